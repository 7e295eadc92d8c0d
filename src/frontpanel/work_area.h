#pragma once
// Keeping the program's top-level windows on their screen's work area: the
// part of the screen that the desktop's panels leave free.
#include <functional>

class QSize;
class QWidget;

// The largest size a top-level window may take (its frame not included) so
// that the window with its frame lies within its screen's work area. The
// frame is the window's own once the desktop has framed it, else that of
// another framed window of the program (the desktop frames them alike).
QSize RoomOnWorkArea(const QWidget* window);
// Shrinks a top-level window to RoomOnWorkArea (never below its minimum
// size) and, unless keepPlace, moves a shown window that lies partly off the
// work area back onto it.
void FitToWorkArea(QWidget* window, bool keepPlace = false);
// Keeps a top-level window on its screen's work area from now on: fitted on
// every show before it reaches the screen, and again once the desktop has
// framed it (WhenFramed), as the frame is known only then. `onShow` runs
// first at every show (a window may grow to its content there).
void KeepOnWorkArea(QWidget* window, std::function<void()> onShow = {});
// Runs `framed` once after every show of a top-level window, as soon as the
// frame the desktop puts around it is known: the frame the window manager
// announces where it announces frames (until then the toolkit only guesses
// it), else the first frame the toolkit reports. Later changes of the frame
// are the desktop's own (a maximize, a restore), and so is the window's size
// while the window manager holds it: `framed` waits while it does.
void WhenFramed(QWidget* window, std::function<void()> framed);
// Whether the window manager holds the window's size: maximized or full
// screen. A resize of the program's own then becomes the window's normal
// size, the one the window manager gives back when it restores the window.
bool DesktopHoldsSize(const QWidget* window);
