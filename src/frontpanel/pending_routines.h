#pragma once
#include <cstdint>
// Routines of the recording subsystem that the front panel calls.

// The measurement sample buffer and files: SaveMeasurements,
// MeasurementWriterBusy, BufferMeasurement, MeasNextFlush, MeasCount,
// MeasBufferDeviceReady.
#include "recording/meas_samples.h"
// The data log and its aggregates.
#include "recording/datalog.h"
