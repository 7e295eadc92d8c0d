/*
 * Defines the status-line buffer declared in pending_log.h.
 */
#include "connection/pending_log.h"

std::string PendingLog;
