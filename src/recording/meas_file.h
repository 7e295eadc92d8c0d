#pragma once
// Measurement files: names, folders, the text of their lines, and the writer
// thread TSaveLogTH that appends a handed-over batch of samples to the file
// off the GUI thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/thread.h"
#include "recording/meas_samples.h"

// The serial number as a single folder name: printable ASCII only, no "/" or
// "\", never "." or ".." or a hidden name, trimmed, at most 64 characters.
// "" when nothing usable is left (then no sub-folder is used).
std::string SerialFolderName(const std::string& serial);

// DataDir + "Measured/" [+ SerialFolderName(serial) + "/"] when bySerial.
std::string MeasurementFolder(const std::string& dataDir, bool bySerial, const std::string& serial);
// The folder + "yyyy-mm-dd_hh-nn-ss_zzz" of the program's start + ".txt".
std::string MeasurementFileName(const std::string& folder, plat::TDateTime startTime);
// Creates the folder(s) of a hand-over, the parents first; every folder that
// cannot be created adds "Error while creating directory: " + its path to the
// communication log. True when all exist; `firstError` gets the errno of the
// first that could not be made (0 when none).
bool CreateMeasurementFolders(const std::string& dataDir, bool bySerial, const std::string& serial,
                              int* firstError = nullptr);

// The four header lines, each ended by LF; the texts lose their control
// characters, so each stays on its line.
std::string MeasurementHeader(const std::string& caption, const std::string& idn, const std::string& pud);
// One sample line ended by LF: plain date-time, tab, "%.3f\t%.3f\t%u".
std::string MeasurementLine(const TMeasSample& s);
// Records above 10 days after the epoch count; unset ones are skipped.
bool MeasurementSampleSet(const TMeasSample& s);

// One hand-over: everything the writer needs, copied on the GUI thread before
// the writer starts, so nothing the GUI thread changes later reaches it.
struct TMeasWriteJob {
    std::vector<TMeasSample> samples;   // MeasWriteBuffer[0..MeasWriteCount]
    std::string fileName;               // MeasFileName
    std::string caption, idn, pud;      // header texts at the hand-over
    int folderError = 0;                // errno of the file's folder that could not be made
};

// What a writer did, for tests and the warning texts.
struct TMeasWriteOutcome {
    bool created = false;   // the file got its header (new, empty, or short of it)
    bool ok = false;        // every line written and the file closed cleanly
    int linesWritten = 0;   // sample lines that are in the file
    int linesLost = 0;      // sample lines that are not
    std::string error;      // the warning text shown, "" when ok
};

// The writer body without the thread: appends to or creates the file, writes
// the lines and reports a failure with the warning box (from any thread).
// What the file held stays; the new lines are whole, whatever fails.
TMeasWriteOutcome WriteMeasurementFile(const TMeasWriteJob& job);

class TSaveLogTH : public plat::TThread {
public:
    explicit TSaveLogTH(TMeasWriteJob job);
    // The body has begun (false after a failed start).
    bool Ran() const { return ran_.load(); }

protected:
    void Execute() override;

private:
    TMeasWriteJob job_;
    std::atomic<bool> ran_{false};
};

// Tests: while set, every writer thread calls the gate first (on its own
// thread), so a test can hold a writer busy.
void SetMeasWriterGateForTest(std::function<void()> gate);
