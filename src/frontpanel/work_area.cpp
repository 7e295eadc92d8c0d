#include "frontpanel/work_area.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "frontpanel/desktop_frame.h"

namespace {

// The frame around a top-level window as the toolkit knows it now. The
// widget keeps a copy of its own, renewed only at the window's next move or
// resize; the native window has the newest, the window manager's own once
// it has announced it.
QMargins FrameMargins(const QWidget* w)
{
    const QWindow* native = w->windowHandle();
    return native ? native->frameMargins() : QMargins();
}

// Until the window manager has framed a window, its frame counts as none.
bool FrameKnown(const QSize& frame)
{
    return frame.width() > 0 || frame.height() > 0;
}

QSize FrameOf(const QWidget* w)
{
    const QMargins m = FrameMargins(w);
    return QSize(m.left() + m.right(), m.top() + m.bottom());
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

// Runs its callback once after every show of its window, when the frame
// around the window is known (see WhenFramed).
class TFrameWatch : public QObject, public QAbstractNativeEventFilter {
public:
    TFrameWatch(QWidget* window, std::function<void()> onShow, std::function<void()> framed)
        : QObject(window), window_(window), onShow_(std::move(onShow)), framed_(std::move(framed))
    {
        window->installEventFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TFrameWatch() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (IsFrameAnnouncement(eventType, message, window_->internalWinId())) {
            // The toolkit takes the new frame when it handles this event;
            // the window may say nothing more (its place and size unchanged).
            announced_ = true;
            QMetaObject::invokeMethod(
                this, [this] { Check(); }, Qt::QueuedConnection);
        }
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != window_)
            return false;
        const QEvent::Type t = e->type();
        if (t == QEvent::Show && !e->spontaneous()) {
            done_ = false;
            announced_ = false;
            announces_ = DesktopAnnouncesFrames(window_);
            if (onShow_)
                onShow_();
        } else if (t == QEvent::Move || t == QEvent::Resize) {
            Check();
        }
        return false;
    }

private:
    void Check()
    {
        if (done_ || !window_->isVisible() || DesktopHoldsSize(window_))
            return;
        if (announces_ ? !announced_ : !FrameKnown(FrameOf(window_)))
            return;
        done_ = true;
        framed_();
    }

    QWidget* window_;
    std::function<void()> onShow_;
    std::function<void()> framed_;
    // Since the last show: the callback has run; the window manager has
    // announced the frame; it announces frames at all.
    bool done_ = false;
    bool announced_ = false;
    bool announces_ = false;
};

}   // namespace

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
    const QRect f = window->geometry().marginsAdded(FrameMargins(window));
    const int x = std::clamp(f.x(), work.left(), std::max(work.left(), work.right() + 1 - f.width()));
    const int y = std::clamp(f.y(), work.top(), std::max(work.top(), work.bottom() + 1 - f.height()));
    // Moved by the difference, which is the same for the window and its
    // frame: the widget's own copy of its frame may be older.
    if (x != f.x() || y != f.y())
        window->move(window->pos() + QPoint(x - f.x(), y - f.y()));
}

void KeepOnWorkArea(QWidget* window, std::function<void()> onShow)
{
    // The size the window had before the fit at its show, and the size that
    // fit gave it.
    struct TSizes {
        QSize wanted;
        QSize fitted;
    };
    auto sizes = std::make_shared<TSizes>();
    // Fitted at every show before the window reaches the screen, where the
    // frame is estimated: from the frames of the other windows, which may
    // still be half built.
    const auto shown = [window, sizes, onShow = std::move(onShow)] {
        if (onShow)
            onShow();
        sizes->wanted = window->size();
        FitToWorkArea(window);
        sizes->fitted = window->size();
    };
    // Once the frame is known the fit is made again from the size the
    // window wanted, so a frame guessed too large does not leave it smaller
    // than the work area has room for. A size changed in between stays; the
    // desktop's answer on a scaled screen may be a pixel off.
    const auto framed = [window, sizes] {
        const QSize off = window->size() - sizes->fitted;
        if (std::abs(off.width()) <= 1 && std::abs(off.height()) <= 1 && sizes->wanted != sizes->fitted) {
            const QSize room = RoomOnWorkArea(window).expandedTo(window->minimumSize());
            const QSize size = sizes->wanted.boundedTo(room).expandedTo(window->minimumSize());
            if (size != window->size())
                window->resize(size);
        }
        FitToWorkArea(window);
    };
    new TFrameWatch(window, shown, framed);
}

void WhenFramed(QWidget* window, std::function<void()> framed)
{
    new TFrameWatch(window, {}, std::move(framed));
}
