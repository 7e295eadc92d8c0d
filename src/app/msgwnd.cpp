/*
 * Implements the hidden message window. The constructor registers it and publishes it in WVostMsg
 * and MsgWnd, and the destructor clears each of these only while it still points at this window.
 * An LM_MSGWND request moves the front panel to the top edge, then replies to the asker with the
 * panel's x.
 */
#include "app/msgwnd.h"

#include "app/events.h"
#include "app/sharedu.h"
#include "frontpanel/frontpanel.h"

TWVostMsg* WVostMsg = nullptr;

TWVostMsg::TWVostMsg(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("WVostMsg"));
    setWindowTitle(QStringLiteral("VostTesPSU_msgw_tmp"));
    setEnabled(false);
    setAttribute(Qt::WA_ShowWithoutActivating);
    WVostMsg = this;
    // FormCreate
    if (!PositionGiven)
        plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_MSGWNDCREATED, 0);
    handle_ = plat::RegisterWindow(this);
    MsgWnd = handle_;
}

TWVostMsg::~TWVostMsg()
{
    if (handle_)
        plat::UnregisterWindow(handle_);
    if (MsgWnd == handle_)
        MsgWnd = 0;
    if (WVostMsg == this)
        WVostMsg = nullptr;
}

intptr_t TWVostMsg::HandleMessage(int msg, intptr_t /*wParam*/, intptr_t lParam)
{
    if (msg == plat::LM_MSGWND)
        MsgWndMessage(lParam);
    return 0;
}

void TWVostMsg::MsgWndMessage(intptr_t asker)
{
    // With a given position or no front panel, nothing moves and the asker gets no reply.
    if (PositionGiven || !PsuFrontpF)
        return;
    // Move to the top edge; the asker places its own main window to our right.
    if (ArrangeMaxLeft == 0)
        PsuFrontpF->move(20, 1);
    else
        PsuFrontpF->move(PsuFrontpF->x(), 1);
    plat::PostMessage(static_cast<plat::HWND>(asker), plat::LM_FRONTWND, FW_ARRANGEREPLY, PsuFrontpF->x());
}
