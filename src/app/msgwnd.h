#pragma once
// The hidden message window: an invisible top-level window that lives for the
// whole run and answers the window-arrangement request LM_MSGWND. Requests
// come only from inside this program; nothing listens for other processes.
#include <QWidget>

#include "platform/messages.h"

class TWVostMsg : public QWidget, public plat::MessageReceiver {
    Q_OBJECT
public:
    explicit TWVostMsg(QWidget* parent = nullptr);
    ~TWVostMsg() override;

    intptr_t HandleMessage(int msg, intptr_t wParam, intptr_t lParam) override;
    // lParam: the handle of the asking main window, which gets FW_ARRANGEREPLY.
    void MsgWndMessage(intptr_t asker);

private:
    plat::HWND handle_ = 0;
};

extern TWVostMsg* WVostMsg;
