#pragma once
// The measurement sample buffer: while a power supply is connected the display
// refresh stores one sample every MeasInterval seconds here, and the buffer is
// handed periodically to a measurement-file writer (meas_file.h).
// Everything in this file runs on the GUI thread, except MeasWriterBusy.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/datetime.h"

struct TMeasSample {
    plat::TDateTime Time = 0;   // local time the sample was stored
    uint32_t Flags = 0;         // StatusRegB << 16 | StatusRegA
    double Volt = 0;            // V
    double Curr = 0;            // A, as displayed (filtered when the filter is on)
};

constexpr int kMeasBufferSize = 3601;
constexpr int kMeasLastIndex = kMeasBufferSize - 1;

// Filled from index 0 upward; MeasCount is the highest used index (-1: empty)
// and never leaves -1..3600.
extern std::array<TMeasSample, kMeasBufferSize> MeasBuffer;
extern int32_t MeasCount;
// Monotonic ticks (ms) of the last stored sample and of the next periodic
// hand-over.
extern int64_t MeasLastSample;
extern int64_t MeasNextFlush;
// Samples dropped (oldest first) because the buffer was full and could not be
// handed over; reported and cleared by the next accepted hand-over.
extern int64_t MeasDropped;
// Set while a writer thread works (set before it starts, cleared by it as its
// last action).
extern std::atomic<bool> MeasWriterBusy;

// Result codes of SaveMeasurements.
constexpr int kMeasSaveStarted = 1;
constexpr int kMeasSaveBusy = -1;
constexpr int kMeasSaveDisabled = -2;
constexpr int kMeasSaveTooEarly = -3;
constexpr int kMeasSaveTooFew = -4;
// BufferMeasurement: no hand-over was due.
constexpr int kMeasNoHandOver = 0;

// Called by the display refresh for every refreshed measurement while a
// power supply is connected and MeasInterval >= 0: stores a sample when one
// is due and hands the buffer over when the periodic time has come or the
// buffer is full. Returns the result of the last hand-over, for the status
// bar, or kMeasNoHandOver.
int BufferMeasurement(int32_t flags, double volt, double curr);
// The periodic / full-buffer hand-over: next periodic time in 300 s, then
// SaveMeasurements, whose result it returns.
int FlushMeasurements();
// Hands the buffered samples to a new writer thread. 1 accepted; -2 recording
// disabled, -3 too soon after program start, -4 fewer than three samples,
// -1 a writer is still busy. A refusal keeps the buffer as it is.
int SaveMeasurements();
// The same hand-over written on the calling (GUI) thread before it returns,
// for an end that leaves no time for a writer thread. Same results.
int WriteMeasurementsNow();
// A measurement-file writer is still working (closing the program waits).
bool MeasurementWriterBusy();
// The power supply has become ready: the buffer starts empty and the first
// periodic hand-over comes 66 s from now. Samples a refused hand-over left in
// the buffer are reported in the communication log before they go.
void MeasBufferDeviceReady();

// The communication-log line of the recording code: the log sink's, or
// standard error once the display has gone.
void RecordingLog(const std::string& line);
