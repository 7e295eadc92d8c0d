// The sample buffer and the hand-over to the measurement-file writer. All of
// it runs on the GUI thread; the writer gets its own copy of the samples, so
// the buffer can fill again while a file is being written.
#include "recording/meas_samples.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/log_sink.h"
#include "app/pathsu.h"
#include "app/sharedu.h"
#include "platform/numbers.h"
#include "platform/ticks.h"
#include "recording/meas_file.h"

std::array<TMeasSample, kMeasBufferSize> MeasBuffer{};
int32_t MeasCount = -1;
int64_t MeasLastSample = 0;
int64_t MeasNextFlush = 0;
int64_t MeasDropped = 0;
std::atomic<bool> MeasWriterBusy{false};

namespace {

constexpr int64_t kFlushEveryMs = 300000;
constexpr int64_t kFirstFlushMs = 66000;
// 0.0006 day = 51.84 s: no hand-over that early in a program run.
constexpr double kEarliestSaveDays = 0.0006;

int64_t NowTick()
{
    return static_cast<int64_t>(plat::GetTickCount64());
}

// The buffer is full and could not be handed over: the oldest sample makes
// room, so the newest measurements are always kept. The first drop of such a
// stretch is logged, the total with the next accepted hand-over.
void DropOldestSample()
{
    std::move(MeasBuffer.begin() + 1, MeasBuffer.end(), MeasBuffer.begin());
    MeasBuffer[kMeasLastIndex] = TMeasSample{};
    MeasCount = kMeasLastIndex - 1;
    if (MeasDropped++ == 0)
        RecordingLog("Measurement buffer full: the oldest samples are dropped until the next write");
}

}   // namespace

void RecordingLog(const std::string& line)
{
    if (DisplayLost.load()) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return;
    }
    PostLogLine(line);
}

int BufferMeasurement(int32_t flags, double volt, double curr)
{
    const int interval = MeasInterval.load();
    if (interval < 0)
        return kMeasNoHandOver;
    const int64_t now = NowTick();
    if (now < MeasLastSample + static_cast<int64_t>(interval) * 1000)
        return kMeasNoHandOver;
    MeasLastSample = now;

    if (MeasCount >= kMeasLastIndex)
        DropOldestSample();
    MeasCount = std::max(MeasCount, -1) + 1;
    MeasBuffer[static_cast<size_t>(MeasCount)] = TMeasSample{plat::Now(), static_cast<uint32_t>(flags), volt, curr};

    int result = kMeasNoHandOver;
    if (MeasNextFlush < now)
        result = FlushMeasurements();
    if (MeasCount >= kMeasLastIndex)
        result = FlushMeasurements();
    return result;
}

int FlushMeasurements()
{
    MeasNextFlush = NowTick() + kFlushEveryMs;
    return SaveMeasurements();
}

namespace {

// The rules of every hand-over and, when the samples may go, the job that
// carries a copy of them. kMeasSaveStarted when there is a job.
int PrepareHandOver(TMeasWriteJob& job, int32_t& writeCount)
{
    if (MeasInterval.load() < 0)
        return kMeasSaveDisabled;
    if (plat::Now() < StartTime + kEarliestSaveDays)
        return kMeasSaveTooEarly;
    if (MeasCount < 2)
        return kMeasSaveTooFew;
    if (MeasWriterBusy.load()) {
        RecordingLog("Measurements to file Error: thread conflict...");
        return kMeasSaveBusy;
    }

    writeCount = std::min(MeasCount, static_cast<int32_t>(kMeasLastIndex));
    const std::string serial = LockedCopy(PsuSerial);
    CreateMeasurementFolders(DataDir, DirForSN, serial, &job.folderError);

    job.samples.assign(MeasBuffer.begin(), MeasBuffer.begin() + writeCount + 1);
    job.fileName = MeasurementFileName(MeasurementFolder(DataDir, DirForSN, serial), StartTime);
    job.caption = FrontCaption;
    job.idn = LockedCopy(IdnText);
    job.pud = LockedCopy(PsuPud);
    return kMeasSaveStarted;
}

// The samples are on their way to the file: the buffer starts again.
void HandedOver(int32_t writeCount, const std::string& fileName)
{
    MeasCount = -1;
    if (MeasDropped > 0) {
        RecordingLog("Measurements dropped while the buffer was full: " + plat::IntToStr(MeasDropped));
        MeasDropped = 0;
    }
    RecordingLog("Measurements to file: " + plat::IntToStr(writeCount) + " " + fileName);
}

}   // namespace

int SaveMeasurements()
{
    TMeasWriteJob job;
    int32_t writeCount = 0;
    if (const int ready = PrepareHandOver(job, writeCount); ready != kMeasSaveStarted)
        return ready;
    const std::string fileName = job.fileName;

    // Busy before the thread exists: the flag is what keeps a second
    // hand-over away from a writer that is still working.
    MeasWriterBusy = true;
    std::shared_ptr<TSaveLogTH> writer = plat::TThread::Create<TSaveLogTH>(true, std::move(job));
    writer->Start();
    if (writer->Finished() && !writer->Ran()) {
        // No thread could be started: nothing was handed over.
        MeasWriterBusy = false;
        RecordingLog("Measurements to file Error: the writer could not be started");
        return kMeasSaveBusy;
    }
    writer.reset();   // it frees itself when done

    HandedOver(writeCount, fileName);
    return kMeasSaveStarted;
}

int WriteMeasurementsNow()
{
    TMeasWriteJob job;
    int32_t writeCount = 0;
    if (const int ready = PrepareHandOver(job, writeCount); ready != kMeasSaveStarted)
        return ready;
    WriteMeasurementFile(job);
    HandedOver(writeCount, job.fileName);
    return kMeasSaveStarted;
}

bool MeasurementWriterBusy()
{
    return MeasWriterBusy.load();
}

void MeasBufferDeviceReady()
{
    // Samples that an earlier refused hand-over left behind belong to the
    // previous connection; they go, but not without a trace.
    if (MeasCount >= 0 || MeasDropped > 0)
        RecordingLog("Measurements not written to file: " + plat::IntToStr(int64_t{MeasCount} + 1 + MeasDropped));
    MeasNextFlush = NowTick() + kFirstFlushMs;
    MeasCount = -1;
    MeasDropped = 0;
}
