// Menu handlers that the dispatcher runs as well: connect/disconnect, the
// discovery window and the statistics reset.
#include <QLineEdit>

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/commwindow.h"
#include "discovery/discoverywindow.h"
#include "frontpanel/frontpanel.h"

void TPsuFrontpF::connectmiClick()
{
    // Without an address there is nothing to connect to: let the operator find
    // a power supply on the network instead.
    if (!psucomf || psucomf->hoste->text().isEmpty()) {
        SearchPSuMNClick();
        return;
    }
    // Caption and tag change only when the communication window reports the
    // new state (FW_CONNECTED, FW_DISCONNECTED).
    if (connectmiTag == 1) {
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_DISCONNECT, 0);
    } else if (connectmiTag == 2) {
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_CONNECT, 0);
        plat::Delay(1);
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_LOGGINGOFF, 0);
    }
}

void TPsuFrontpF::SearchPSuMNClick()
{
    OpenDiscoveryWindow();
}

void TPsuFrontpF::clearstatmnClick()
{
    ResetStatistics();
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_CLEARENERGY, 0);
}
