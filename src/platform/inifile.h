#pragma once
// INI files as people edit them and the program writes them: every line of a
// file is kept as it was (comments, blank lines, lines without "=", repeated
// keys and sections, keys before the first section, LF, CRLF or CR line ends
// and a UTF-8 byte-order mark), and only the lines of keys whose value the
// program changes are rewritten. Saving never leaves a half-written file
// behind, and never replaces a file that may not be written.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat {

class IniFile {
public:
    IniFile() = default;

    // Reads a file; a missing or unreadable file gives an empty INI (returns false).
    bool LoadFromFile(const std::string& path);
    void LoadFromText(std::string_view text);
    // The file's lines as read, with the changes made since. New lines end
    // as the file's first line does (LF, CRLF or CR; a line feed in a new file).
    std::string ToText() const;
    // Writes a temporary file beside the target and renames it over the
    // target; through a symbolic link the file it points to is replaced and
    // the link stays. Temporary files that an interrupted save of the same
    // file left behind are removed. A file that this process may not write
    // (read-only) is not replaced, although its folder would allow it. On
    // failure the old file is untouched and `error` says why.
    bool SaveToFile(const std::string& path, std::string* error = nullptr) const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;
    // Removes the section's header and every line below it up to the next section.
    void EraseSection(std::string_view section);
    // Removes every line of the key in the section.
    void DeleteKey(std::string_view section, std::string_view key);
    // Removes every key line of the section whose key passes `doomed`.
    void DeleteKeysWhere(std::string_view section, const std::function<bool(std::string_view key)>& doomed);
    void Clear();

    // Section and key names match case-insensitively, as INI readers do. A
    // repeated key reads as its first value; blanks around keys and values
    // are not part of them.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // The value exactly as written after "=", blanks included; for records
    // whose blanks carry meaning, not for files that people edit.
    std::string ReadExact(std::string_view section, std::string_view key, std::string_view def) const;
    // As ReadString, but without one enclosing pair of double or single quotes.
    std::string ReadText(std::string_view section, std::string_view key, std::string_view def) const;
    // A missing, empty or non-numeric value gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // True only when the value begins with "1"; a missing key or empty value gives the default.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    // Fractional values are stored as integers of thousandths.
    double ReadThousandths(std::string_view section, std::string_view key, double def) const;

    // A key that is there keeps its line, its spelling and the blanks around
    // "=": only its value changes, and a line whose value is already the
    // one written stays as it is. A new key goes below the section's last
    // key; a new section goes to the end of the file.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);            // "1" / "0"
    void WriteThousandths(std::string_view section, std::string_view key, double value);   // rounded half to even

private:
    struct Line {
        std::string text;   // as in the file, without the line end
        std::string eol;    // "\n", "\r\n", "\r", or "" for a last line without one
        bool isKey = false;
        std::string key;         // without the blanks around it
        size_t afterEq = 0;      // where the text after "=" begins
        size_t valueBegin = 0;   // the value within text, without blanks around it
        size_t valueEnd = 0;
        std::string_view Value() const { return std::string_view(text).substr(valueBegin, valueEnd - valueBegin); }
    };
    struct Block {
        bool preamble = false;   // the lines before the first section
        std::string name;        // as written in the header
        Line header;
        std::vector<Line> lines;
    };
    struct Where {
        size_t block = 0, line = 0;
    };
    struct SectionIndex {
        std::string name;                              // as first written
        size_t firstBlock = 0;                         // where new keys go
        std::unordered_map<std::string, Where> keys;   // lower-case key -> first line
        std::vector<std::string> keyOrder;             // keys as first written
    };

    static void FindValue(Line& l);   // valueBegin and valueEnd from afterEq
    static Line KeyLine(std::string_view key, std::string_view value, const std::string& eol);
    const SectionIndex* section(std::string_view name) const;
    const Line* findLine(std::string_view section, std::string_view key) const;
    Block& blockToAddTo(std::string_view section);
    void rebuildIndex() const;
    void changed() { indexValid_ = false; }

    std::vector<Block> blocks_;
    bool bom_ = false;
    std::string newline_ = "\n";
    mutable bool indexValid_ = false;
    mutable std::unordered_map<std::string, SectionIndex> index_;   // lower-case name
    mutable std::vector<std::string> sectionOrder_;                 // lower-case names
};

}   // namespace plat
