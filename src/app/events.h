/*
 * Groups the codes by the window message that carries them, one unscoped int-based enum per
 * window, so a code converts to the message's integer parameter without a cast. Values repeat
 * across the enums (FW_REFRESH and CW_MEASURE are both 0), so a code means something only together
 * with its message.
 */
#pragma once
// Event codes of the window messages. The code travels in the first message
// parameter, one integer argument in the second.

// Front panel (LM_FRONTWND)
enum FrontEvent : int {
    FW_REFRESH = 0,
    FW_CONNECTED = 1,
    FW_DISCONNECTED = 2,
    FW_NOOP = 3,
    FW_SENDNEGDELAYED = 9,
    FW_CONNECTTOGGLE = 50,
    FW_SHOWGRAPH = 80,
    FW_WIDELAYOUT = 82,
    FW_CLEARSTATS = 83,
    FW_DEVICEREADY = 101,
    FW_MEASUREMENT = 102,
    FW_DEVICEERROR = 103,
    FW_CLIENTENDED = 105,
    FW_SEQSTATE = 110,
    FW_SEQSTEP = 111,
    FW_SEQLIST = 112,
    FW_GRAPHPAUSED = 120,
    FW_CHECKRUNNING = 121,
    FW_CHECKOK = 122,
    FW_CHECKLIMIT = 123,
    FW_HIDELABEL = 124,
    // The values 125 through 129 all belong to this countdown, so no other front-panel code may
    // take 125 to 128; FW_HIDELABEL at 124 sits just below them.
    FW_LABELCOUNTDOWN = 129,   // counts down through 125
    FW_RESTARTPROGRAM = 201,
    FW_WEBSTATUS = 310,
    FW_STARTSEARCH = 400,
    FW_OPENDISCOVERY = 401,
    FW_SHOWMS = 500,
    FW_GRAPHREADOUT = 501,
    FW_GRAPHPOINT = 600,
    // The message window sends this with the front panel's x position as the argument.
    FW_ARRANGEREPLY = 1024,
    // The message window's constructor posts this only when no position was given.
    FW_MSGWNDCREATED = 1026,
    FW_STARTUP = 2048,
    FW_DEFERREDPOLL = 8192,
};

// Communication window (LM_COMMWND)
enum CommEvent : int {
    CW_MEASURE = 0,
    CW_CONNECT = 1,
    CW_LOGGINGOFF = 2,
    CW_DISCONNECT = 3,
    CW_FASTMODEON = 5,
    CW_FASTMODETOGGLE = 40,
    CW_RUNTIMERESET = 50,
    CW_RUNTIMESET = 51,
    CW_SETPOINTS = 101,
    CW_IOOUTPUTS = 102,
    CW_RESEND = 103,
    CW_RELAYS = 104,
    CW_POWERSINK = 105,
    CW_SEQSELECT = 107,
    CW_SEQCONTROL = 108,
    CW_OUTPUT = 109,
    CW_NEGSETPOINTS = 110,
    CW_SEQTRIGGER = 111,
    CW_OUTPUTCHECK = 120,
    CW_CLEARENERGY = 121,
    CW_CLOCKMENUON = 124,
    CW_READCLOCK = 125,
    CW_SETCLOCK = 126,
    CW_LABELCOUNTDOWN = 130,
    CW_FLUSHLOG = 201,
    CW_WEBPOLL = 310,
};

// Discovery window (LM_DISCOVERYWND)
enum DiscoveryEvent : int {
    DW_CONNSTATE = 40,
    DW_LOGLINE = 210,
    DW_RESPONSEFROM = 211,
    DW_SENDERDONE = 212,
    DW_NEWRESPONSE = 216,
    DW_HEXDUMP = 217,
    DW_SEARCHINGON = 218,
    DW_CLOSE = 400,
};

// Graph window (LM_GRAPHWND)
enum GraphEvent : int {
    GW_REDRAW = 1,
    GW_RESIZE = 2,
};
