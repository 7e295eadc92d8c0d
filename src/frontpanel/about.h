#pragma once
// The About box: what the program is, its version and build, the tools it was
// built with, the machine and system it runs on, and the command-line help.
// Nothing here talks to the power supply.
#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

// --- Version record -----------------------------------------------------------
//
// The record is embedded in the program as a small INI text:
//   [FixedFileInfo]           FileVersion=a.b.c.d (four numbers 0..65535)
//   [StringFileInfo <id>]     one section per string table, in table order,
//                             holding the standard keys (FileDescription, ...)

struct TVersionFixedPart {
    std::array<uint16_t, 4> FileVersion{};
};
using TVersionStringTable = std::vector<std::pair<std::string, std::string>>;

class TVersionInfo {
public:
    TVersionInfo() = default;
    ~TVersionInfo();
    TVersionInfo(const TVersionInfo&) = delete;
    TVersionInfo& operator=(const TVersionInfo&) = delete;

    // Looks up and parses the running program's record; Available tells
    // whether there was one that parsed.
    void ReadFromInstance();
    // Parses a record text; false (and nothing kept) when it is malformed.
    bool Parse(std::string_view recordText);

    const TVersionFixedPart& FixedPart() const { return fixed_; }
    const std::vector<TVersionStringTable>& StringPart() const { return strings_; }

    bool Available = false;

private:
    TVersionFixedPart fixed_;
    std::vector<TVersionStringTable> strings_;
};

// The program-wide instance, created and loaded on first use.
extern std::unique_ptr<TVersionInfo> TheVersionInfo;
void EnsureVersionInfo();
// Where ReadFromInstance finds the record: the embedded text by default.
// Tests return another text, or nothing for a program without a record;
// they reset TheVersionInfo to have it read again.
extern std::function<std::optional<std::string>()> VersionRecordLookupHook;
// The record text built into this program.
std::string EmbeddedVersionRecord();

// A key/value list that, like a string list's Values, replaces the value of a
// key already present (keys match without regard to case).
class TKeyValueList {
public:
    void Clear() { items_.clear(); }
    void SetValue(const std::string& key, const std::string& value);
    // Empty when the key is absent.
    std::string Value(std::string_view key) const;
    size_t Count() const { return items_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

std::string VersionNumberText(const std::array<uint16_t, 4>& v);   // "%d.%d.%d.%d"
std::string FileVersionText();                                     // or "Not available"
bool VersionStringsToList(TKeyValueList& list);
std::string VersionStringValue(std::string_view key);   // "N/A" without a record
std::string DescriptionText();
std::string CompanyText();
std::string LegalRightsText();
std::string TrademarksText();

// --- Texts fixed when the program is built --------------------------------------

std::string CompilerText();
std::string GuiLibraryVersionText();
std::string TargetText();      // "<processor> - <operating system>"
std::string CpuFlagsText();    // " 64b" and/or " VFP"
std::string BuildDateText();   // "yyyy-mm-dd at hh:nn:ss"
std::string BuildLibcVersion();

// --- The running system ------------------------------------------------------------

// Filled by ReadBoardModel: the processor family (at most 12 characters) and
// the board model from the device tree (at most 48 characters).
extern std::string MachineText;
extern std::string BoardModel;
void ReadBoardModel();
void ReadBoardModelFrom(const std::string& modelPath);

// The first line of a text file without NUL characters; empty when the file
// cannot be opened.
std::string FirstLineOfFile(const std::string& path);
std::string OsNameText();
std::string OsNameTextFrom(const std::string& osReleasePath, const std::string& issuePath);
std::string WidgetSetText();
std::string DesktopNameText();     // $XDG_CURRENT_DESKTOP
std::string DisplayServerText();   // $XDG_SESSION_TYPE
std::string LibcVersionText();

// The whole message of the About box (ReadBoardModel must have run).
std::string AboutMessageText();

// Shows the About box. By default a modal information box with an OK button;
// tests replace it so that nothing waits for the operator.
extern std::function<void(const std::string& caption, const std::string& text)> AboutBoxHook;

// The About box: the information icon, the text and an OK button, modal. It
// takes the text's size where the screen's work area has room for it and
// lies within the work area; there the text scrolls, the OK button stays
// in view.
class TAboutBox : public QDialog {
public:
    TAboutBox(const QString& caption, const QString& text, QWidget* parent = nullptr);
    QLabel* TextLabel() const { return textLabel_; }
    QScrollArea* TextScroll() const { return textScroll_; }
    QPushButton* OkButton() const { return okButton_; }

private:
    QLabel* textLabel_ = nullptr;
    QScrollArea* textScroll_ = nullptr;
    QPushButton* okButton_ = nullptr;
};
