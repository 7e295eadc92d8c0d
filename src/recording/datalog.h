#pragma once
// The data log: one tab-separated line every 360 s of program run time with
// the maximum, mean and minimum of voltage and current since the previous
// line and the displayed output word. The display refresh gathers the
// aggregates (AddDataLogPoint); TPsuFrontpF::WriteDataLogLine writes the line.
// GUI thread only.
#include <cstdint>
#include <string>

#include "platform/datetime.h"

// Aggregates since the last line.
extern double LogVoltMax, LogVoltMin, LogVoltSum;   // V
extern double LogCurrMax, LogCurrMin, LogCurrSum;   // A, the displayed current
extern int64_t LogPoints;                           // refreshes aggregated
extern int32_t LogFlags;                            // IoOutShown << 16, as of the last refresh
extern int64_t LogLastSecond;                       // RunTimeSec of the last line

// One refresh into the aggregates: count, maxima (strictly larger), minima
// (strictly smaller) and sums of the voltage and the displayed current.
void AddDataLogPoint(double volt, double curr);
// The output word as the data log keeps it (IoOutShown shifted left 16 bits).
void SetDataLogFlags(int32_t ioOutShown);
// Back to the values after a line: sums 0, maxima -1e14, minima 1e14, point
// count 0. LogFlags and LogLastSecond are not touched.
void ResetDataLogAggregates();

// "<DataDir without its trailing />/data"
std::string DataLogFolder();
// DataLogFolder() + "/" + "yyyy-mm-dd_hh-nn-ss" of programStart + ".txt"
std::string DataLogFileName(plat::TDateTime programStart);

// What the header names.
struct DataLogInfo {
    std::string programFile;   // ProgramFileName
    std::string title;         // the command-line option "title", "" when not given
    std::string address;       // the communication window's address edit
    std::string idn;           // IdnText
    std::string pud;           // PsuPud
};
// The six header lines, each ended by LF; the texts lose their control
// characters, so each stays on its line.
std::string DataLogHeader(const DataLogInfo& info);
// The data line for the current aggregates, ended by LF.
std::string DataLogDataLine(plat::TDateTime now);

enum class DataLogResult { Created, Appended, Failed };
// Steps of one data-log line after the run-time check: writes the line (and
// the header to a new or empty file, or after the lines of one short of it)
// to DataLogFileName(programStart), resets
// the aggregates on success and keeps them on failure, with the file as it
// was; a failure asks for a plain box with its message (TNoticeKind::Message
// of the notice sink); a file that got its header also adds
// "Log to file: " + its name to the log.
DataLogResult WriteDataLogFile(plat::TDateTime programStart, plat::TDateTime now, const DataLogInfo& info);
