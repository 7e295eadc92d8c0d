#pragma once
// INI files as the program writes them: sections and keys keep their file order,
// values are exact text (no quoting or escaping), and saving never leaves a
// half-written file behind.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class IniFile {
public:
    IniFile() = default;

    // Reads a file; a missing or unreadable file gives an empty INI (returns false).
    bool LoadFromFile(const std::string& path);
    void LoadFromText(std::string_view text);
    std::string ToText() const;              // lines ended by LF
    // Writes a temporary file beside the target and renames it over the target.
    // On failure the old file is untouched and `error` says why.
    bool SaveToFile(const std::string& path, std::string* error = nullptr) const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);
    void Clear();

    // Section and key names match case-insensitively, as INI readers do.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // As ReadString, but without one enclosing pair of double or single quotes.
    std::string ReadText(std::string_view section, std::string_view key, std::string_view def) const;
    // A missing, empty or non-numeric value gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // True only when the value begins with "1"; a missing key or empty value gives the default.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    // Fractional values are stored as integers of thousandths.
    double ReadThousandths(std::string_view section, std::string_view key, double def) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);   // "1" / "0"
    void WriteThousandths(std::string_view section, std::string_view key, double value); // rounded half to even

private:
    struct Entry { std::string key, value; };
    struct Section { std::string name; std::vector<Entry> entries; };
    const Section* find(std::string_view section) const;
    Section& findOrAdd(std::string_view section);
    std::vector<Section> sections_;
};

} // namespace plat
