#pragma once
// The communication log as the code below the windows sees it: one function
// that posts a line, and the receiver that shows it. The communication window
// installs itself as the receiver; tests install their own. The newest
// receiver gets the lines; when it is uninstalled the one before it gets them
// again.
#include <functional>
#include <string>

using TLogReceiver = std::function<void(const std::string&)>;

// `owner` names the receiver for UninstallLogReceiver. Any thread.
void InstallLogReceiver(const void* owner, TLogReceiver receiver);
void UninstallLogReceiver(const void* owner);

// Posts one line to the receiver. On the GUI thread the receiver gets it at
// once; a worker waits until the GUI thread has handed it over (the lines of
// one worker arrive in the order posted), and returns at once at application
// exit. Without a receiver the line goes nowhere.
void PostLogLine(const std::string& line);
