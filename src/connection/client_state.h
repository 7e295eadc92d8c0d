#pragma once
// Program-wide values of the client thread that the shared state does not
// already hold. Numbers and flags are atomics; strings and the running
// counters are read and written under ClientLock.
#include <atomic>
#include <string>

#include "app/sharedu.h"

// Written by the client thread and, on the communication window's requests,
// by the GUI thread (run-time reset and set, output word, sequencer action).
extern std::atomic<int> ThRunTimeSec;
extern std::atomic<int> ThIoOutBits;
extern std::atomic<int> DeviceSeqState;   // asked action before a sequencer request, state read after it
extern std::atomic<int> SeqStep;

// Identity and equipment beyond the shared state (strings under ClientLock).
extern std::string PsuModel, PsuFirmware, MsErrorText, SequenceCatalog;
extern std::atomic<int> SlotSerial, SlotIsoAna, SlotMS;
// The power supply's own ratings as read at connection (0 stays 0 here).
extern std::atomic<double> MaxVolt, MaxCurr, MaxPower, MaxNegCurr, MaxNegPower;

// Running counters and the current filter: they belong to the program run,
// not to one connection, so they outlive every client thread. Under ClientLock.
extern double ThEnergySourceWh, ThEnergySinkWh, ThChargeSourceAh, ThChargeSinkAh;
extern double ThMeasCurrFilt;

// Zeroes the energy and charge counters (under ClientLock; any thread).
void ClearClientCounters();
