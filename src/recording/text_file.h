#pragma once
// The text files that recording appends to (measurement files, the data log)
// hold whole lines under their header lines and nothing else: a full disk or
// a file-size limit may cost the lines of one write, never the shape of the
// file that a reader relies on.
#include <string>
#include <string_view>

// A text for one field of a header line. Control characters go (C0, DEL, the
// C1 range and the Unicode line and paragraph separators), so a text that
// comes from the power supply cannot end its line and start another one.
std::string HeaderFieldText(std::string_view text);

struct TTextAppend {
    enum class Failure {
        None,
        Append,    // the file exists but could not be opened
        ReWrite,   // the file could not be created
        Write,     // a write (or the closing) failed
    };
    Failure failure = Failure::None;
    int err = 0;                  // errno of the failure
    bool headerWritten = false;   // the file got its header lines in this call
    int linesWritten = 0;         // lines of the body that are in the file
    int linesTotal = 0;           // lines in the body
};

// The warning for a failed append to the file at `path`: "Error in file
// operation " + APPEND, ReWrite or Write + ": " + the system's text + LF + path.
std::string AppendFailureText(const TTextAppend& r, const std::string& path);

// Appends `lines` (whole lines, each ended by LF) to the file at `path`.
// A file that does not exist yet, or is empty, gets `header` first. A file
// that ends inside a line is first cut back to its last whole line; one that
// then holds fewer lines than the header (a header cut short) is emptied and
// gets the header again. When a
// write fails the file is cut back to the last whole line that reached it; a
// file that got its header in this call but none of the body is removed
// again (emptied when it cannot be removed), so the next call starts it
// afresh with its header. No message is shown here.
TTextAppend AppendTextLines(const std::string& path, const std::string& header, std::string_view lines);
