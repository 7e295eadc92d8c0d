#pragma once
// What the code below the windows asks of the operator's screen besides the
// log: a box to read, or the beep. It names what it wants and the receiver
// shows it, so nothing below the windows opens a window itself. The program
// installs the receiver that shows real boxes (app/notice_boxes.h); tests
// install their own. The newest receiver gets the notices; when it is
// uninstalled the one before it gets them again.
#include <functional>
#include <string>

enum class TNoticeKind {
    Warning,   // a warning box with one OK button, captioned FrontCaption
    Message,   // a plain box with one OK button, captioned ApplicationTitle()
    Beep,      // the system beep
};

struct TNotice {
    TNoticeKind kind = TNoticeKind::Beep;
    std::string text;      // what a box says
    std::string caption;   // filled in on the GUI thread as the kind says
};

using TNoticeReceiver = std::function<void(const TNotice&)>;

// `owner` names the receiver for UninstallNoticeReceiver. Any thread.
void InstallNoticeReceiver(const void* owner, TNoticeReceiver receiver);
void UninstallNoticeReceiver(const void* owner);

// Asks for a notice. On the GUI thread the receiver gets it at once (a box
// is modal: the call returns when the operator has closed it). A worker never
// waits for the operator: its notice is queued for the GUI thread, behind
// what it posted before, and the call returns at once. So is a notice asked
// for inside a worker's synchronous call on the GUI thread (a box there
// would hold the worker, and the client thread with it). Once the display has
// gone, or without a receiver or an application to run it, a box's text
// goes to standard error and a beep nowhere.
void PostNotice(TNoticeKind kind, const std::string& text = {});
