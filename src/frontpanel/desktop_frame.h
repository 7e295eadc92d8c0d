#pragma once
// The frame an X window manager announces around a window. Qt takes a
// window's frame from its _NET_FRAME_EXTENTS property once the window
// manager has set it; until then Qt guesses the frame from the window tree,
// and a window manager still building its frame makes that guess a pixel or
// two off (fluxbox reparents the window first and adds its border and the
// title bar's edge afterwards). A window fitted to the screen with the guess
// ends up that much off the work area.
#include <QWindow>   // WId

class QByteArray;
class QWidget;

// Whether the window manager of the window's screen announces the frames it
// puts around windows (an X window manager that supports
// _NET_FRAME_EXTENTS). False on any other platform or desktop: the frame Qt
// reports is then the only one there is.
bool DesktopAnnouncesFrames(const QWidget* window);

// Whether a native event (as a native event filter gets it) is the window
// manager's announcement of the frame around the native window `window`.
// Qt reads the new frame when it handles that event, right after the
// filters have seen it.
bool IsFrameAnnouncement(const QByteArray& eventType, const void* message, WId window);
