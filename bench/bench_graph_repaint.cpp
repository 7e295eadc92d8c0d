// What one repaint of the graph costs: the graph buffer is filled through
// AddGraphPoint with 8193 points of four series, the program's windows are
// laid out narrow and then wide, and at each size the graph window takes a
// new point and repaints (GraphNewPoint, then the image widget paints the
// bitmap), as the program does for every announced point. The reference, in
// the same run and at the same image size, is the plainest drawing of the same
// four lines: fill the image, then one QPainter::drawPolyline per series of
// rows computed beforehand. Graph and reference take turns in short slices so
// that load from elsewhere on the machine hits both alike. Times are the GUI
// thread's CPU time (wall time is printed beside it). Runs about 10 s.
//
//   bench_graph_repaint
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/events.h"
#include "app/program_start.h"
#include "app/sharedu.h"
#include "frontpanel/frontpanel.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "recording/graph_buffer.h"
#include "recording/graph_plot.h"
#include "recording/graphwindow.h"

#include "bench_util.h"

using namespace bench;

namespace {

double ThreadCpuMs()
{
    return 1e3 * CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double WallMs()
{
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// A supply regulating 12 V into a load that drifts slowly, with the noise of
// a real measurement, so that the scales move now and then as they do live.
struct Waveform {
    long i = 0;
    void Append()
    {
        const double t = static_cast<double>(i++);
        const double volt = 12.0 + 0.02 * std::sin(t * 0.013) + 0.003 * std::sin(t * 1.7);
        const double curr = 1.5 + 0.4 * std::sin(t * 0.002) + 0.002 * std::sin(t * 2.3);
        AddGraphPoint(volt, curr, volt * curr, volt / curr);
    }
};

struct Cost {
    double cpuMs = 0;
    double wallMs = 0;
    double widgetCpuMs = 0;   // of cpuMs: the image widget painting the bitmap
};

// One slice of repaints as the program does them for each announced point.
// Appending the point is the client thread's work and is not counted.
Cost GraphSlice(Waveform& wave, int repaints)
{
    Cost c;
    for (int i = 0; i < repaints; ++i) {
        wave.Append();
        const double c0 = ThreadCpuMs();
        const double w0 = WallMs();
        NgrafF->GraphNewPoint();
        const double c1 = ThreadCpuMs();
        NgrafF->GrafIM->repaint();
        const double c2 = ThreadCpuMs();
        c.cpuMs += c2 - c0;
        c.widgetCpuMs += c2 - c1;
        c.wallMs += WallMs() - w0;
    }
    c.cpuMs /= repaints;
    c.wallMs /= repaints;
    c.widgetCpuMs /= repaints;
    return c;
}

// The same points as four plain polylines in an image of the same size.
struct PlainLines {
    QImage image;
    std::vector<QPolygon> lines;
    QColor background;
};

PlainLines PreparePlain(QSize size)
{
    PlainLines plain;
    plain.image = QImage(size, QImage::Format_RGB32);
    plain.background = NgrafF->palette().color(QPalette::Window);
    std::vector<TGraphPoint> drawn;
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        const int n = std::min(size.width(), ValidGraphPoints());
        GraphPoints.CopyOut(0, static_cast<size_t>(n), drawn);
    }
    const GraphRanges ranges = ComputeScales(GraphScaleMode::Dynamic, drawn, {}, {});
    for (int j = 0; j < GraphSeriesCount; ++j) {
        const double factor = ScaleFactor(size.height(), ranges[j]);
        QPolygon line;
        const int last = static_cast<int>(drawn.size()) - 1;
        for (int k = 0; k <= last; ++k)
            line << QPoint(last - k,
                           ValueRow(SeriesValue(drawn[static_cast<size_t>(k)], j), ranges[j], factor, size.height()));
        plain.lines.push_back(line);
    }
    return plain;
}

Cost PlainSlice(PlainLines& plain, int repaints)
{
    Cost c;
    for (int i = 0; i < repaints; ++i) {
        const double c0 = ThreadCpuMs();
        const double w0 = WallMs();
        plain.image.fill(plain.background);
        QPainter p(&plain.image);
        for (int j = GraphSeriesCount - 1; j >= 0; --j) {
            QPen pen(QColor::fromRgb(SeriesColor(j)));
            pen.setWidth(1);
            pen.setCosmetic(true);
            p.setPen(pen);
            p.drawPolyline(plain.lines[static_cast<size_t>(j)]);
        }
        p.end();
        c.cpuMs += ThreadCpuMs() - c0;
        c.wallMs += WallMs() - w0;
    }
    c.cpuMs /= repaints;
    c.wallMs /= repaints;
    return c;
}

struct LayoutResult {
    const char* name = "";
    QSize size;
    double graphCpu = 0, graphWall = 0, widgetCpu = 0, plainCpu = 0, plainWall = 0, ratio = 0;
};

LayoutResult MeasureLayout(const char* name, Waveform& wave)
{
    plat::ProcessMessages();
    LayoutResult r;
    r.name = name;
    r.size = NgrafF->GrafIM->size();
    GraphSlice(wave, 100);   // warm the caches and the bitmap's size
    PlainLines plain = PreparePlain(r.size);
    PlainSlice(plain, 100);
    std::vector<double> gc, gw, wc, pc, pw, ratios;
    for (int round = 0; round < 15; ++round) {
        const Cost g = GraphSlice(wave, 200);
        const Cost p = PlainSlice(plain, 200);
        gc.push_back(g.cpuMs);
        gw.push_back(g.wallMs);
        wc.push_back(g.widgetCpuMs);
        pc.push_back(p.cpuMs);
        pw.push_back(p.wallMs);
        ratios.push_back(p.cpuMs > 0 ? g.cpuMs / p.cpuMs : 0);
    }
    r.graphCpu = Median(gc);
    r.graphWall = Median(gw);
    r.widgetCpu = Median(wc);
    r.plainCpu = Median(pc);
    r.plainWall = Median(pw);
    r.ratio = Median(ratios);
    return r;
}

}   // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    const PrivateHome home;
    if (!home.Made())
        return 1;
    InitSharedState();

    {
        QApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        plat::SetGuiThread();
        CreateProgramWindows();
        PsuFrontpF->show();
        plat::SendMessage(FrontWnd, plat::LM_FRONTWND, FW_SHOWGRAPH, 0);
        plat::ProcessMessages();

        Waveform wave;
        for (int i = 0; i < GraphPointSlots; ++i)
            wave.Append();

        std::vector<LayoutResult> results;
        PsuFrontpF->narrowMNClick();
        results.push_back(MeasureLayout("narrow", wave));
        PsuFrontpF->wideMNClick();
        results.push_back(MeasureLayout("wide", wave));

        std::printf("graph repaint with %d points in the buffer, four series, dynamic scale\n", GraphPointSlots);
        std::printf("%-8s %10s %16s %10s %16s %8s\n", "layout", "image", "graph ms", "widget ms", "plain lines ms",
                    "ratio");
        for (const LayoutResult& r : results) {
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", r.size.width(), r.size.height());
            std::printf("%-8s %10s %7.3f (%6.3f) %10.3f %7.3f (%6.3f) %8.2f\n", r.name, size, r.graphCpu, r.graphWall,
                        r.widgetCpu, r.plainCpu, r.plainWall, r.ratio);
        }
        std::printf("graph ms: a new point drawn into the bitmap and the image widget painted, per repaint;\n"
                    "widget ms: the part of it that the image widget takes to paint the bitmap;\n"
                    "plain lines ms: the image filled and the same four lines drawn with drawPolyline.\n"
                    "GUI-thread CPU time, wall time in brackets; ratio = graph / plain (median of 15 rounds).\n");
        DestroyProgramWindows();
    }
    return 0;
}
