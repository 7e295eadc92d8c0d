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

int OpenExisting(const std::string& path)
{
    // Reading is only needed to see how the file ends; a file that may be
    // written but not read is still appended to.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd;
}

int CountLines(std::string_view text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Reads one byte at `at`; false when it cannot be read.
bool ByteAt(int fd, off_t at, char& c)
{
    for (;;) {
        const ssize_t n = ::pread(fd, &c, 1, at);
        if (n == 1)
            return true;
        if (!(n < 0 && errno == EINTR))
            return false;
    }
}

// How a file found on disk ends and begins, as far as an append needs it.
struct TFileShape {
    bool readable = false;
    bool endsInsideLine = false;   // its last byte ends no line
    bool shortOfHeader = false;    // fewer lines than the header has
};

// A file's lines may end in LF, CRLF or CR alone (editors on other systems
// leave them so): each of them ends a line. Only the head of the file is
// counted, and only up to `headerLines`, since every hand-over asks.
TFileShape FileShape(int fd, off_t size, int headerLines)
{
    TFileShape shape;
    if (size == 0) {
        shape.readable = true;
        shape.shortOfHeader = headerLines > 0;
        return shape;
    }
    char last = 0;
    if (!ByteAt(fd, size - 1, last))
        return shape;
    shape.readable = true;
    shape.endsInsideLine = last != '\n' && last != '\r';

    // A file this large is past its header whatever it holds.
    constexpr off_t kMaxHeaderBytes = 256 * 1024;
    if (size > kMaxHeaderBytes)
        return shape;
    char buf[4096];
    int found = 0;
    bool afterCr = false;
    off_t done = 0;
    while (done < size && found < headerLines) {
        const auto want = static_cast<size_t>(std::min<off_t>(size - done, static_cast<off_t>(sizeof buf)));
        const ssize_t n = ::pread(fd, buf, want, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return shape;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n' && !afterCr)
                ++found;
            else if (buf[i] == '\r')
                ++found;
            afterCr = buf[i] == '\r';
        }
        done += n;
    }
    // The last line counts even without its line end.
    if (shape.endsInsideLine && done == size)
        ++found;
    shape.shortOfHeader = found < headerLines;
    return shape;
}

std::string ErrorText(int err)
{
    char buf[256] = {};
    // GNU strerror_r: thread-safe, returns the text (maybe not in buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : plat::IntToStr(err);
}

}   // namespace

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
    TFileShape shape;
    if (created) {
        shape.readable = true;
        shape.shortOfHeader = true;
    } else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        regular = true;
        start = st.st_size;
        shape = FileShape(fd, start, CountLines(header));
    }
    // What the file holds stays as it is, in front of whatever this call
    // adds: a last line without its line end gets one, and header lines
    // that are missing or cut short follow what is there.
    const bool needHeader = regular && (start == 0 || (shape.readable && shape.shortOfHeader));
    std::string text;
    if (regular && shape.readable && shape.endsInsideLine)
        text = "\n";
    if (needHeader)
        text += header;
    const size_t leadSize = text.size();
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
    if (written > leadSize) {
        const std::string_view reached = lines.substr(0, written - leadSize);
        const size_t lastLf = reached.rfind('\n');
        keepBody = lastLf == std::string_view::npos ? 0 : lastLf + 1;
    }
    out.linesWritten = CountLines(lines.substr(0, keepBody));
    out.failure = TTextAppend::Failure::Write;
    out.err = err;
    if (regular) {
        // Only bytes of this call go: without a whole line of the body none
        // of them stays (a file this call created goes altogether), so the
        // next call starts from the file as it was found.
        const size_t keep = out.linesWritten > 0 ? leadSize + keepBody : 0;
        out.headerWritten = needHeader && keep > 0;
        if (keep > 0 || !created || ::unlink(path.c_str()) != 0) {
            // Should this fail, the piece stays; the next call then ends its line first.
            const int truncated = ::ftruncate(fd, start + static_cast<off_t>(keep));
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
