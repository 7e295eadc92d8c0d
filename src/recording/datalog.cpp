// The data log: aggregates of the refreshed measurements, condensed into one
// line per 360 s of program run time.
#include "recording/datalog.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/notice_sink.h"
#include "app/pathsu.h"
#include "app/sharedu.h"
#include "platform/numbers.h"
#include "recording/meas_samples.h"
#include "recording/text_file.h"

double LogVoltMax = -1e14, LogVoltMin = 1e14, LogVoltSum = 0;
double LogCurrMax = -1e14, LogCurrMin = 1e14, LogCurrSum = 0;
int64_t LogPoints = 0;
int32_t LogFlags = 0;
int64_t LogLastSecond = 0;

namespace {

double MeanOf(double sum)
{
    if (LogPoints == 0 || sum == 0.0)
        return 0.0;
    return sum / static_cast<double>(LogPoints);
}

}   // namespace

void AddDataLogPoint(double volt, double curr)
{
    ++LogPoints;
    if (volt > LogVoltMax)
        LogVoltMax = volt;
    if (volt < LogVoltMin)
        LogVoltMin = volt;
    LogVoltSum += volt;
    if (curr > LogCurrMax)
        LogCurrMax = curr;
    if (curr < LogCurrMin)
        LogCurrMin = curr;
    LogCurrSum += curr;
}

void SetDataLogFlags(int32_t ioOutShown)
{
    LogFlags = static_cast<int32_t>(static_cast<uint32_t>(ioOutShown) << 16);
}

void ResetDataLogAggregates()
{
    LogVoltSum = 0;
    LogCurrSum = 0;
    LogVoltMax = -1e14;
    LogCurrMax = -1e14;
    LogVoltMin = 1e14;
    LogCurrMin = 1e14;
    LogPoints = 0;
}

std::string DataLogFolder()
{
    std::string dir = DataDir;
    if (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return dir + "/data";
}

std::string DataLogFileName(plat::TDateTime programStart)
{
    return DataLogFolder() + "/" + plat::FormatDateTime("yyyy-mm-dd_hh-nn-ss", programStart) + ".txt";
}

std::string DataLogHeader(const DataLogInfo& info)
{
    return "# File: \t" + HeaderFieldText(info.programFile) + "\n" + "# Title: \t" + HeaderFieldText(info.title) +
           "\n" + "# IP Address: \t" + HeaderFieldText(info.address) + "\n" + "# PSU IDN: \t" +
           HeaderFieldText(info.idn) + "\n" + "# PSU PUD: \t" + HeaderFieldText(info.pud) + "\n" + "# date time\t" +
           "max V\t" + "mean V\tmin V\tmax A\tmean A\tmin A\tflag" + "\n";
}

std::string DataLogDataLine(plat::TDateTime now)
{
    return plat::DateTimeToPlainText(now) + "\t" +
           plat::Format(
               "%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%x",
               {LogVoltMax, MeanOf(LogVoltSum), LogVoltMin, LogCurrMax, MeanOf(LogCurrSum), LogCurrMin, LogFlags}) +
           "\n";
}

DataLogResult WriteDataLogFile(plat::TDateTime programStart, plat::TDateTime now, const DataLogInfo& info)
{
    // A folder that cannot be made shows up as the file failing to open.
    std::error_code folderEc;
    std::filesystem::create_directories(DataLogFolder(), folderEc);

    const std::string fileName = DataLogFileName(programStart);
    TTextAppend r = AppendTextLines(fileName, DataLogHeader(info), DataLogDataLine(now));
    if (r.failure != TTextAppend::Failure::None) {
        // The file is missing its folder: why the folder could not be made
        // (a read-only home, say) is what the operator needs to hear.
        if (folderEc && r.err == ENOENT)
            r.err = folderEc.value();
        // The aggregates stay, so the next line still covers this stretch.
        PostNotice(TNoticeKind::Message, AppendFailureText(r, fileName));
        return DataLogResult::Failed;
    }
    if (r.headerWritten)
        RecordingLog("Log to file: " + fileName);
    ResetDataLogAggregates();
    return r.headerWritten ? DataLogResult::Created : DataLogResult::Appended;
}
