// Empty stand-ins for routines that belong to work not done yet. Each one is
// called from where it will be needed, so filling it in is the only change
// left: move the definition to its proper file and delete it here.
#include "frontpanel/frontpanel.h"
#include "frontpanel/pending_routines.h"

// Display refresh, statistics and status decoding. The creation also expects
// the statistics point counter at -1 before its first full refresh.
void TPsuFrontpF::RefreshDisplays(bool /*full*/, int /*commMs*/) {}
// Statistics reset without the energy counters (creation; the menu item adds
// CW_CLEARENERGY itself).
void TPsuFrontpF::ResetStatistics() {}
void TPsuFrontpF::ResetDataLogAccumulators() {}

// Device information, ratings and the start-up picture.
void TPsuFrontpF::ApplyPsuInfo() {}
void TPsuFrontpF::DrawStartupPicture() {}

// Set-points and output.
void TPsuFrontpF::RampSetpoints(bool /*slow*/) {}
void TPsuFrontpF::OutputSwitched() {}

// Program tables, stepping and the device sequencer.
void TPsuFrontpF::StepProgram() {}
void TPsuFrontpF::restartmClick() {}
void TPsuFrontpF::ShowSequencerState() {}
void TPsuFrontpF::GridToTimingTable() {}
void TPsuFrontpF::GridToCurveTable() {}

// Settings file.
void TPsuFrontpF::LoadConfiguration() {}

// Measurement files.
int SaveMeasurements() { return 0; }
bool MeasurementWriterBusy() { return false; }
