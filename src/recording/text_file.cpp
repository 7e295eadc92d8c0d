// Whole lines under a header: appending to the recording's text files.
#include "recording/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/numbers.h"
#include "platform/plain_text.h"

namespace {

// Writes all of `text`; the number of bytes that reached the file, with
// `err` set when it stopped early.
size_t WriteAll(int fd, std::string_view text, int& err)
{
    size_t done = 0;
    err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// Offset just past the last LF among the first `size` bytes of the file (0
// when there is none); -1 when the file cannot be read.
off_t LastLineEnd(int fd, off_t size)
{
    char buf[4096];
    off_t end = size;
    while (end > 0) {
        const off_t start = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
        const auto want = static_cast<size_t>(end - start);
        const ssize_t n = ::pread(fd, buf, want, start);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(want))
            return -1;
        for (size_t i = want; i-- > 0;) {
            if (buf[i] == '\n')
                return start + static_cast<off_t>(i) + 1;
        }
        end = start;
    }
    return 0;
}

int OpenExisting(const std::string& path)
{
    // Reading is only needed to find the last whole line; a file that may
    // be written but not read is still appended to.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd;
}

int CountLines(std::string_view text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Whether the first `size` bytes of the file hold fewer than `lines` lines:
// header lines that were never finished, with nothing after them. Every
// hand-over asks, so only the head of the file is read: the count stops as
// soon as it reaches `lines`.
bool ShorterThan(int fd, off_t size, int lines)
{
    // A file this large is past its header whatever it holds.
    constexpr off_t kMaxHeaderBytes = 256 * 1024;
    if (size > kMaxHeaderBytes)
        return false;
    char buf[4096];
    int found = 0;
    off_t done = 0;
    while (done < size && found < lines) {
        const auto want = static_cast<size_t>(std::min<off_t>(size - done, static_cast<off_t>(sizeof buf)));
        const ssize_t n = ::pread(fd, buf, want, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        found += CountLines(std::string_view(buf, static_cast<size_t>(n)));
        done += n;
    }
    return found < lines;
}

std::string ErrorText(int err)
{
    char buf[256] = {};
    // GNU strerror_r: thread-safe, returns the text (maybe not in buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : plat::IntToStr(err);
}

} // namespace

std::string HeaderFieldText(std::string_view text)
{
    // TAB goes too: it separates the header's label from its field.
    return plat::WithoutControlChars(text, false);
}

TTextAppend AppendTextLines(const std::string& path, const std::string& header, std::string_view lines)
{
    TTextAppend out;
    out.linesTotal = CountLines(lines);

    struct stat st {};
    bool created = false;
    int fd = -1;
    if (::stat(path.c_str(), &st) == 0) {
        fd = OpenExisting(path);
        if (fd < 0) {
            out.failure = TTextAppend::Failure::Append;
            out.err = errno;
            return out;
        }
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            out.failure = TTextAppend::Failure::ReWrite;
            out.err = errno;
            return out;
        }
        created = true;
    }

    // Only a plain file can be measured and cut back; anything else (a
    // device, a pipe) just takes the lines.
    bool regular = created;
    off_t start = 0;
    if (!created && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        regular = true;
        start = st.st_size;
        // A write cut short that could not be undone then: the rest of that
        // line goes before anything is appended to it.
        const off_t whole = start > 0 ? LastLineEnd(fd, start) : 0;
        if (whole >= 0 && whole < start) {
            if (::ftruncate(fd, whole) != 0) {
                out.failure = TTextAppend::Failure::Write;
                out.err = errno;
                ::close(fd);
                return out;
            }
            start = whole;
        }
        // The header cut short: the file starts afresh.
        if (start > 0 && whole >= 0 && ShorterThan(fd, start, CountLines(header))) {
            if (::ftruncate(fd, 0) != 0) {
                out.failure = TTextAppend::Failure::Write;
                out.err = errno;
                ::close(fd);
                return out;
            }
            start = 0;
        }
    }
    const bool needHeader = regular && start == 0;

    std::string text;
    if (needHeader)
        text = header;
    const size_t headerSize = text.size();
    text.append(lines);

    int err = 0;
    const size_t written = WriteAll(fd, text, err);
    if (err == 0) {
        if (::close(fd) != 0 && errno != EINTR) {
            // What the file system kept is unknown; none of it counts.
            out.failure = TTextAppend::Failure::Write;
            out.err = errno;
            out.headerWritten = needHeader;
            return out;
        }
        out.headerWritten = needHeader;
        out.linesWritten = out.linesTotal;
        return out;
    }

    // Keep the whole lines that made it, drop the piece of the next one.
    size_t keepBody = 0;
    if (written > headerSize) {
        const std::string_view reached = lines.substr(0, written - headerSize);
        const size_t lastLf = reached.rfind('\n');
        keepBody = lastLf == std::string_view::npos ? 0 : lastLf + 1;
    }
    out.linesWritten = CountLines(lines.substr(0, keepBody));
    out.failure = TTextAppend::Failure::Write;
    out.err = err;
    if (regular) {
        if (needHeader && out.linesWritten == 0) {
            // Header lines alone, or a part of them: the file starts afresh
            // at the next write.
            if (!created || ::unlink(path.c_str()) != 0) {
                const int truncated = ::ftruncate(fd, 0);
                (void)truncated;
            }
        } else {
            out.headerWritten = needHeader;
            // Should this fail, the next call cuts the file back before it appends.
            const int truncated = ::ftruncate(fd, start + static_cast<off_t>(headerSize + keepBody));
            (void)truncated;
        }
    }
    ::close(fd);
    return out;
}

std::string AppendFailureText(const TTextAppend& r, const std::string& path)
{
    const char* operation = "Write";
    if (r.failure == TTextAppend::Failure::Append)
        operation = "APPEND";
    else if (r.failure == TTextAppend::Failure::ReWrite)
        operation = "ReWrite";
    return std::string("Error in file operation ") + operation + ": " + ErrorText(r.err) + "\n" + path;
}
