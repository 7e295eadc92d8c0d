#pragma once
// The text files that recording appends to (measurement files, the data log)
// get whole lines under their header lines: a full disk or a file-size limit
// may cost the lines of one write, never the shape of the file that a reader
// relies on, and never a byte that was in the file before (an operator's
// note, an editor's line ends).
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
// Whatever the file holds already stays, byte for byte, in front of what
// this call adds: a file that ends inside a line gets an LF first (a line
// may end in LF, CRLF or CR alone), and a file that is new, empty or holds
// fewer lines than `header` gets `header` after its content. When a write
// fails, only bytes of this call are taken back: the whole lines of the body
// that reached the file stay (with what this call put before them), anything
// less goes again, and a file that this call created and that got none of
// the body is removed. No message is shown here.
TTextAppend AppendTextLines(const std::string& path, const std::string& header, std::string_view lines);
