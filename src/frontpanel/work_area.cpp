#include "frontpanel/work_area.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

QSize FrameOf(const QWidget* w)
{
    return w->frameGeometry().size() - w->size();
}

// The frame the desktop puts around `window`, as far as it is known yet.
QSize FrameEstimate(const QWidget* window)
{
    QSize frame = FrameOf(window);
    if (!frame.isNull())
        return frame;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible() && other->windowType() == Qt::Window)
            frame = frame.expandedTo(FrameOf(other));
    }
    return frame;
}

// Fits its window at every show and once more when the desktop has framed
// it.
class TWorkAreaKeeper : public QObject {
public:
    TWorkAreaKeeper(QWidget* window, std::function<void()> onShow)
        : QObject(window), window_(window), onShow_(std::move(onShow))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != window_)
            return false;
        const QEvent::Type t = e->type();
        if (t == QEvent::Show && !e->spontaneous()) {
            if (onShow_)
                onShow_();
            Fit();
        } else if ((t == QEvent::Move || t == QEvent::Resize) && window_->isVisible() && !FrameKnown(fitted_) &&
                   FrameKnown(FrameOf(window_)) && !DesktopHoldsSize(window_)) {
            Fit();
        }
        return false;
    }

private:
    void Fit()
    {
        fitted_ = FrameOf(window_);
        FitToWorkArea(window_);
    }
    QWidget* window_;
    std::function<void()> onShow_;
    QSize fitted_;
};

}   // namespace

bool FrameKnown(const QSize& frame)
{
    return frame.width() > 0 || frame.height() > 0;
}

bool DesktopHoldsSize(const QWidget* window)
{
    return (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

QSize RoomOnWorkArea(const QWidget* window)
{
    const QScreen* s = window->screen();
    if (!s)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize room = s->availableGeometry().size() - FrameEstimate(window);
    // On a fractional scale the frame and the work area are rounded to whole
    // pixels of the window's own, which may put its last row of screen
    // pixels off the screen.
    const qreal dpr = window->devicePixelRatioF();
    if (dpr != static_cast<qreal>(static_cast<int>(dpr)))
        room -= QSize(1, 1);
    return room;
}

void FitToWorkArea(QWidget* window, bool keepPlace)
{
    const QScreen* s = window->screen();
    if (!s)
        return;
    const QSize room = RoomOnWorkArea(window).expandedTo(window->minimumSize());
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
    if (keepPlace || !window->isVisible())
        return;
    const QRect work = s->availableGeometry();
    const QRect f = window->frameGeometry();
    const int x = std::clamp(f.x(), work.left(), std::max(work.left(), work.right() + 1 - f.width()));
    const int y = std::clamp(f.y(), work.top(), std::max(work.top(), work.bottom() + 1 - f.height()));
    if (x != f.x() || y != f.y())
        window->move(x, y);
}

void KeepOnWorkArea(QWidget* window, std::function<void()> onShow)
{
    window->installEventFilter(new TWorkAreaKeeper(window, std::move(onShow)));
}
