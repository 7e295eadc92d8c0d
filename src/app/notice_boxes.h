#pragma once
// The program's receiver of the notice sink (app/notice_sink.h): real boxes
// and the real beep. The start-up installs it for the whole run, and the
// tests' main does the same, so a test meets the boxes the program would
// show unless it installs a receiver of its own.
#include "app/notice_sink.h"

// A box modal for the whole application, with the notice's caption and
// plain text, that returns when the operator has closed it; or the beep.
// Without a widget application a box's text goes to standard error. GUI
// thread.
void ShowNoticeOnScreen(const TNotice& notice);
