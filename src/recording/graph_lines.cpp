#include "recording/graph_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// Line ends lie on a grid of 1/64 pixel; along a line's longer axis (its
// major axis) every pixel row or column gets one pixel, whose place on the
// other axis is carried in 16.16 fixed point.
constexpr int64_t kGrid = 64;
constexpr int64_t kHalfGrid = kGrid / 2;
constexpr int kGridShift = 6;
constexpr int kFixedShift = 16;
constexpr int kGridToFixedShift = kFixedShift - kGridShift;
// Segments of up to this many rows are walked row by row, taller ones
// column by column.
constexpr int64_t kShortRun = 16;
// A step below a quarter of a pixel per row counts as nearly straight.
constexpr int64_t kNearAxisStep = int64_t{1} << (kFixedShift - 2);

// Which way a segment runs along its major axis.
enum class Heading { None, Down, Up, Right, Left };

Heading Reverse(Heading h)
{
    switch (h) {
    case Heading::Down:
        return Heading::Up;
    case Heading::Up:
        return Heading::Down;
    case Heading::Right:
        return Heading::Left;
    case Heading::Left:
        return Heading::Right;
    default:
        return Heading::None;
    }
}

struct Pixel {
    int64_t x = 0, y = 0;
};

// Cuts a segment on one axis (a) to [lo, hi], moving the other coordinate (b)
// along. False when the whole segment lies beyond one side.
bool CutAxis(double& a1, double& b1, double& a2, double& b2, double lo, double hi, bool& cut)
{
    if (a1 < lo) {
        if (a2 < lo)
            return false;
        b1 += (b2 - b1) / (a2 - a1) * (lo - a1);
        a1 = lo;
        cut = true;
    } else if (a1 > hi) {
        if (a2 > hi)
            return false;
        b1 += (b2 - b1) / (a2 - a1) * (hi - a1);
        a1 = hi;
        cut = true;
    }
    if (a2 < lo) {
        b2 += (b2 - b1) / (a2 - a1) * (lo - a2);
        a2 = lo;
        cut = true;
    } else if (a2 > hi) {
        b2 += (b2 - b1) / (a2 - a1) * (hi - a2);
        a2 = hi;
        cut = true;
    }
    return true;
}

class LineRaster {
public:
    LineRaster(QImage& bitmap, QRgb rgb)
        : bits_(reinterpret_cast<QRgb*>(bitmap.bits())),
          stride_(bitmap.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb))), w_(bitmap.width()),
          h_(bitmap.height()), rgb_(rgb)
    {
    }

    void Polyline(const QPolygon& points)
    {
        joined_ = false;
        heading_ = Heading::None;
        const qsizetype count = points.size();
        for (qsizetype i = 0; i + 1 < count; ++i) {
            const QPoint& a = points[i];
            const QPoint& b = points[i + 1];
            // Only the polyline's own two ends are squared off.
            Segment(a.x(), a.y(), b.x(), b.y(), i == 0, i + 2 == count);
        }
    }

private:
    void Segment(int x1, int y1, int x2, int y2, bool squareStart, bool squareEnd)
    {
        int64_t gx1, gy1, gx2, gy2;
        if (InBand(x1, y1) && InBand(x2, y2)) {
            gx1 = x1 * kGrid;
            gy1 = y1 * kGrid;
            gx2 = x2 * kGrid;
            gy2 = y2 * kGrid;
        } else {
            // Lines are cut to a band one pixel wider than the image on
            // every side. A segment that lies wholly beyond it draws nothing
            // and leaves the joints as they were; one that it cuts keeps its
            // squared ends but is not joined to the segment before it.
            double fx1 = x1, fy1 = y1, fx2 = x2, fy2 = y2;
            bool cut = false;
            if (!CutAxis(fx1, fy1, fx2, fy2, -1.0, w_ + 1.0, cut) || !CutAxis(fy1, fx1, fy2, fx2, -1.0, h_ + 1.0, cut))
                return;
            if (cut)
                joined_ = false;
            const auto onGrid = [](double v) { return static_cast<int64_t>(v * kGrid); };
            gx1 = onGrid(fx1);
            gy1 = onGrid(fy1);
            gx2 = onGrid(fx2);
            gy2 = onGrid(fy2);
        }
        if (std::llabs(gx2 - gx1) < std::llabs(gy2 - gy1))
            Walk(gx1, gy1, gx2, gy2, squareStart, squareEnd, true);
        else
            Walk(gy1, gx1, gy2, gx2, squareStart, squareEnd, false);
    }

    bool InBand(int x, int y) const { return x >= -1 && x <= w_ + 1 && y >= -1 && y <= h_ + 1; }

    // One segment along its major axis m (rows when vertical, else columns),
    // with n the other coordinate; all four in grid units.
    void Walk(int64_t n1, int64_t m1, int64_t n2, int64_t m2, bool squareStart, bool squareEnd, bool vertical)
    {
        // The walk always goes towards larger m; a segment drawn the other
        // way swaps its ends (and which of them is squared).
        const bool backwards = m1 > m2;
        if (backwards) {
            std::swap(n1, n2);
            std::swap(m1, m2);
            std::swap(squareStart, squareEnd);
        }
        if (m1 == m2)
            return;
        const Heading heading = vertical ? (backwards ? Heading::Up : Heading::Down)
                                         : (backwards ? Heading::Left : Heading::Right);
        const int64_t step = Step(n2 - n1, m2 - m1);
        int64_t n = n1 << kGridToFixedShift;
        // Where the line turns back on itself, the joint gets a square end
        // too (also after a cut: only the heading counts here).
        if (Reverse(heading_) == heading) {
            if (backwards)
                squareEnd = true;
            else
                squareStart = true;
        }
        // A square end reaches half a pixel beyond the end point.
        if (squareStart) {
            m1 -= kHalfGrid;
            n -= step >> 1;
        }
        if (squareEnd)
            m2 += kHalfGrid;
        int64_t first = (m1 + kHalfGrid) >> kGridShift;
        int64_t stop = (m2 + kHalfGrid) >> kGridShift;
        if (first == stop)
            return;
        const int64_t bias = step > 0 ? kHalfGrid : 0;
        n += ((first * kGrid + bias - m1) * step) >> kGridShift;

        // The pixels at both ends, in drawing order.
        Pixel head = Place(vertical, n >> kFixedShift, first);
        Pixel tail = Place(vertical, (n + (stop - first - 1) * step) >> kFixedShift, stop - 1);
        if (backwards)
            std::swap(head, tail);
        const bool nearAxis = std::llabs(step) < kNearAxisStep;

        // Where a nearly straight line turns into another one and their end
        // pixels meet only at a corner, the painter fills the corner with one
        // more pixel of the new segment, before its first.
        if (joined_ && heading != heading_ && nearAxis && nearAxis_ && end_.x != head.x && end_.y != head.y) {
            if (backwards) {
                ++stop;
            } else {
                --first;
                n -= step;
            }
        }
        joined_ = true;
        heading_ = heading;
        nearAxis_ = nearAxis;
        end_ = tail;

        // Only the part inside the image is written.
        const int64_t limit = vertical ? h_ : w_;
        if (first < 0) {
            n += -first * step;
            first = 0;
        }
        if (stop > limit)
            stop = limit;
        if (first >= stop)
            return;
        if (vertical) {
            // Locals: the pixels written could otherwise be taken for members.
            const QRgb rgb = rgb_;
            const qsizetype stride = stride_;
            const int64_t width = w_;
            QRgb* row = bits_ + first * stride;
            if (stop - first <= kShortRun) {
                for (int64_t m = first; m < stop; ++m, n += step, row += stride) {
                    const int64_t x = n >> kFixedShift;
                    if (x >= 0 && x < width)
                        row[x] = rgb;
                }
                return;
            }
            // A tall step stays in one column for many rows: each column's
            // rows go in a run of their own.
            for (int64_t m = first; m < stop;) {
                const int64_t x = n >> kFixedShift;
                int64_t rows = stop - m;
                if (step > 0)
                    rows = std::min(rows, (((x + 1) << kFixedShift) - n + step - 1) / step);
                else if (step < 0)
                    rows = std::min(rows, (n - (x << kFixedShift)) / -step + 1);
                if (x >= 0 && x < width) {
                    QRgb* at = row + x;
                    for (int64_t k = 0; k < rows; ++k, at += stride)
                        *at = rgb;
                }
                m += rows;
                n += rows * step;
                row += rows * stride;
            }
        } else {
            for (int64_t m = first; m < stop; ++m, n += step)
                Plot(m, n >> kFixedShift);
        }
    }

    // (across << 16) / along, truncated; in 32 bits where it fits, which is
    // nearly always (across is at most a column or a row) and quicker.
    static int64_t Step(int64_t across, int64_t along)
    {
        constexpr int64_t kFits = int64_t{1} << (31 - kFixedShift);
        if (across > -kFits && across < kFits && along <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(across << kFixedShift) / static_cast<int32_t>(along);
        return (across << kFixedShift) / along;
    }

    static Pixel Place(bool vertical, int64_t across, int64_t along)
    {
        return vertical ? Pixel{across, along} : Pixel{along, across};
    }

    void Plot(int64_t x, int64_t y)
    {
        if (x >= 0 && x < w_ && y >= 0 && y < h_)
            bits_[y * stride_ + x] = rgb_;
    }

    QRgb* bits_;
    qsizetype stride_;
    int w_, h_;
    QRgb rgb_;
    // The previous segment drawn, for the joints: its heading, whether it
    // ran nearly straight, and (unless a cut came between) its last pixel.
    bool joined_ = false;
    Pixel end_;
    Heading heading_ = Heading::None;
    bool nearAxis_ = false;
};

}   // namespace

bool BitmapTakesDirectLines(const QImage& bitmap)
{
    if (bitmap.isNull() || bitmap.devicePixelRatio() != 1.0)
        return false;
    switch (bitmap.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

void DrawPolylineIntoBits(QImage& bitmap, const QPolygon& points, QRgb rgb)
{
    if (points.size() < 2 || bitmap.isNull())
        return;
    LineRaster(bitmap, rgb).Polyline(points);
}
