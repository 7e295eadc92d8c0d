#pragma once
// The client thread's status lines waiting for the communication log, joined
// by CR LF. GUI thread only: ShowStatus appends and sends CW_FLUSHLOG, whose
// handler writes the text to the log and empties it.
#include <string>

extern std::string PendingLog;
