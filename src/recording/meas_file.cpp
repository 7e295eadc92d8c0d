// Measurement files and their writer thread.
#include "recording/meas_file.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/utilsu.h"
#include "platform/numbers.h"
#include "recording/text_file.h"

namespace {

// SerialFolderName cuts to this many characters and then trims again, so a name can end up shorter
// than this if the cut leaves trailing blanks.
constexpr size_t kMaxSerialFolderLength = 64;
// Records at or below this (days after the epoch) were never set.
constexpr double kUnsetSampleDays = 10.0;

// Guards g_gate; Execute copies the gate under this lock and calls the copy after releasing it, so
// a gate that blocks never holds the mutex.
std::mutex g_gateMutex;
std::function<void()> g_gate;

// 0, or the errno of the failure.
int MakeFolderLogged(const std::string& path)
{
    // Every missing parent too.
    std::error_code ec;
    // The error code is not checked here: a path that already exists as a directory reports no
    // error, and the is_directory test below decides success either way.
    std::filesystem::create_directories(path, ec);
    std::error_code isDirEc;
    if (std::filesystem::is_directory(path, isDirEc))
        return 0;
    RecordingLog("Error while creating directory: " + path);
    // When creation reported nothing but the path is still no directory, for example because a
    // plain file holds that name, ENOTDIR stands for the failure.
    return ec ? ec.value() : ENOTDIR;
}

}   // namespace

std::string SerialFolderName(const std::string& serial)
{
    std::string name;
    for (const char ch : serial) {
        // The cast makes bytes of non-ASCII text compare as 0x80 and above rather than as negative
        // values.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F)
            continue;   // control characters and bytes of non-ASCII text
        // Example: "AB/12" plus a control byte becomes "AB_12".
        name.push_back(ch == '/' || ch == '\\' ? '_' : ch);
    }
    name = plat::Trim(name);
    if (name.size() > kMaxSerialFolderLength)
        name = plat::Trim(name.substr(0, kMaxSerialFolderLength));
    // ".", ".." and hidden names: a leading dot becomes "_".
    if (!name.empty() && name.front() == '.')
        name.front() = '_';
    return name;
}

std::string MeasurementFolder(const std::string& dataDir, bool bySerial, const std::string& serial)
{
    std::string folder = dataDir + "Measured/";
    if (bySerial) {
        const std::string sub = SerialFolderName(serial);
        // An empty name adds no level, the same rule CreateMeasurementFolders uses, so the file
        // lands in a folder that was actually made.
        if (!sub.empty())
            folder += sub + "/";
    }
    return folder;
}

std::string MeasurementFileName(const std::string& folder, plat::TDateTime startTime)
{
    return folder + plat::FormatDateTime("yyyy-mm-dd_hh-nn-ss_zzz", startTime) + ".txt";
}

bool CreateMeasurementFolders(const std::string& dataDir, bool bySerial, const std::string& serial, int* firstError)
{
    int err = MakeFolderLogged(dataDir + "Measured");
    if (bySerial) {
        const std::string sub = SerialFolderName(serial);
        if (!sub.empty()) {
            const int subErr = MakeFolderLogged(dataDir + "Measured/" + sub);
            // Only the first failure is kept: when "Measured" itself fails, the sub-folder's errno
            // is only logged.
            if (err == 0)
                err = subErr;
        }
    }
    if (firstError)
        *firstError = err;
    return err == 0;
}

std::string MeasurementHeader(const std::string& caption, const std::string& idn, const std::string& pud)
{
    return "# Title: \t" + HeaderFieldText(caption) + "\n" + "# PSU IDN: \t" + HeaderFieldText(idn) + "\n" +
           "# PSU PUD: \t" + HeaderFieldText(pud) + "\n" + "# date time\t" + "Voltage V\t" + "Current A\tFlag DEC" +
           "\n";
}

std::string MeasurementLine(const TMeasSample& s)
{
    return plat::DateTimeToPlainText(s.Time) + "\t" + plat::Format("%.3f\t%.3f\t%u", {s.Volt, s.Curr, s.Flags}) + "\n";
}

bool MeasurementSampleSet(const TMeasSample& s)
{
    // Time counts days after the epoch, and a zero-initialised sample has Time 0, so it is
    // skipped.
    return s.Time > kUnsetSampleDays;
}

TMeasWriteOutcome WriteMeasurementFile(const TMeasWriteJob& job)
{
    std::string lines;
    for (const TMeasSample& s : job.samples) {
        if (MeasurementSampleSet(s))
            lines += MeasurementLine(s);
    }
    TTextAppend r = AppendTextLines(job.fileName, MeasurementHeader(job.caption, job.idn, job.pud), lines);

    TMeasWriteOutcome out;
    out.created = r.headerWritten;
    out.linesWritten = r.linesWritten;
    // Counts only set samples, since unset ones never became lines.
    out.linesLost = r.linesTotal - r.linesWritten;
    if (r.failure == TTextAppend::Failure::None) {
        out.ok = true;
        return out;
    }
    // The file is missing its folder: why the folder could not be made (a
    // read-only home, say) is what the operator needs to hear.
    if (r.failure == TTextAppend::Failure::ReWrite && r.err == ENOENT && job.folderError != 0)
        r.err = job.folderError;
    out.error = AppendFailureText(r, job.fileName);
    if (r.failure == TTextAppend::Failure::Write)
        out.error += plat::Format("\n%d of %d measurements not written", {out.linesLost, r.linesTotal});
    ShowWarningBox(out.error);
    return out;
}

TSaveLogTH::TSaveLogTH(TMeasWriteJob job) : job_(std::move(job)) {}

void TSaveLogTH::Execute()
{
    // Set before anything else, so SaveMeasurements can tell a started body from a thread that
    // never ran.
    ran_ = true;
    std::function<void()> gate;
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        gate = g_gate;
    }
    if (gate)
        gate();
    try {
        WriteMeasurementFile(job_);
    } catch (...) {
        // Out of memory while building the text: the flag must still clear.
        MeasWriterBusy = false;
        throw;
    }
    // Cleared only after the file is closed, so the next hand-over cannot start a second writer on
    // the same file.
    MeasWriterBusy = false;
}

void SetMeasWriterGateForTest(std::function<void()> gate)
{
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_gate = std::move(gate);
}
