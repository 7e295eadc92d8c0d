#pragma once
// Routines of the recording subsystem that the front panel calls and that are
// still empty (see pending_routines.cpp). Whoever writes one removes it here.

// Hands the buffered measurement samples to a measurement-file writer; the
// result code is shown in the status bar (1 started, negative: refused).
int SaveMeasurements();
// A measurement-file writer is still working (closing waits for it).
bool MeasurementWriterBusy();
