// The About box and the texts it is made of.
#include "frontpanel/about.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStyle>
#include <QVBoxLayout>
#include <QtGlobal>

#include <cstdlib>
#include <fstream>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "app/program_info.h"
#include "app/sharedu.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/work_area.h"
#include "platform/inifile.h"
#include "platform/numbers.h"

// The parsed version record, created on first use by EnsureVersionInfo; it stays null until then,
// and resetting it makes the next text function read and parse the record again.
std::unique_ptr<TVersionInfo> TheVersionInfo;
// When empty, ReadFromInstance falls back to EmbeddedVersionRecord; a hook that returns nullopt
// leaves Available false.
std::function<std::optional<std::string>()> VersionRecordLookupHook;
std::function<void(const std::string& caption, const std::string& text)> AboutBoxHook;
// Both are overwritten by every ReadBoardModelFrom call, so AboutMessageText shows whatever the
// latest call read.
std::string MachineText;
std::string BoardModel;

namespace {

// Byte limits, not character limits: CutUtf8 enforces them and backs off to a UTF-8 lead byte, so
// the result can be a few bytes shorter.
constexpr size_t kMachineTextMax = 12;
constexpr size_t kBoardModelMax = 48;
constexpr size_t kDescriptionTextMax = 255;
// A first line longer than this is not a line of a text file worth showing.
constexpr size_t kFirstLineMax = 4096;

const char* const kFixedSection = "FixedFileInfo";
// Matched case-insensitively as a prefix, so every section whose name begins with it counts as a
// string table, whatever id follows.
const char* const kStringSectionPrefix = "StringFileInfo";

// Cuts to at most `max` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string s, size_t max)
{
    // Because s.size() > max here, s[max] is a valid index: the first byte that would be cut away.
    if (s.size() <= max)
        return s;
    size_t n = max;
    // Steps back over continuation bytes (10xxxxxx). For example, with max 4 and a 3-byte
    // character at bytes 2..4, s[4] is a continuation, so n falls to 2 and the whole character is
    // dropped.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
    return s;
}

// Blanks and control characters at both ends, as a string's Trim drops them.
std::string TrimControls(std::string_view s)
{
    // Every byte up to 0x20 counts as blank, so UTF-8 bytes (0x80 and up) are never trimmed.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return plat::ToLowerAscii(a) == plat::ToLowerAscii(b);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

void RemoveAll(std::string& s, std::string_view what)
{
    // Searching again from p after each erase also catches an occurrence that the erase joined
    // together from the pieces on either side.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p))
        s.erase(p, what.size());
}

std::string EnvText(const char* name)
{
    // An unset variable and an empty one give the same empty text.
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string MonthNumber(std::string_view mon)
{
    // Compared case-sensitively against the three-letter form that __DATE__ uses; any other text
    // gives "00".
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (mon == kMonths[i])
            return plat::Format("%02d", {i + 1});
    return "00";
}

// "Mmm dd yyyy" as the compiler writes its date, to "yyyy-mm-dd".
std::string IsoBuildDate(std::string_view compilerDate)
{
    // Anything shorter than the fixed "Mmm dd yyyy" shape is passed through as it is.
    if (compilerDate.size() < 11)
        return std::string(compilerDate);
    // __DATE__ pads a one-digit day with a space, e.g. " 5", which becomes "05".
    std::string day(compilerDate.substr(4, 2));
    if (day[0] == ' ')
        day[0] = '0';
    return std::string(compilerDate.substr(7, 4)) + "-" + MonthNumber(compilerDate.substr(0, 3)) + "-" + day;
}

}   // namespace

// --- Version record -----------------------------------------------------------------

std::string EmbeddedVersionRecord()
{
    return "[FixedFileInfo]\n"
           "FileVersion=1.0.0.0\n"
           "ProductVersion=1.0.0.0\n"
           "\n"
           "[StringFileInfo 040904E4]\n"
           "CompanyName=Vost Brandel Service\n"
           "FileDescription=KV-Tessera power supply controller\n"
           "FileVersion=1.0.0.0\n"
           "InternalName=psukvtes\n"
           "LegalCopyright=Copyright (C) Vost Brandel Service\n"
           "LegalTrademarks=KV-Tessera\n"
           "OriginalFilename=psukvtes\n"
           "ProductName=KV-Tes Controller\n"
           "ProductVersion=1.0.0.0\n";
}

TVersionInfo::~TVersionInfo() = default;

bool TVersionInfo::Parse(std::string_view recordText)
{
    plat::IniFile ini;
    ini.LoadFromText(recordText);
    // A record without the fixed version is rejected before anything else is read.
    if (!ini.ValueExists(kFixedSection, "FileVersion"))
        return false;
    TVersionFixedPart fixed;
    const std::string version = ini.ReadString(kFixedSection, "FileVersion", "");
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = version.find('.', pos);
        const bool last = i == 3;
        if (last != (dot == std::string::npos))
            return false;
        int n = 0;
        // Each field must be a plain integer that fits in uint16_t; "1.70000.0.0" is rejected.
        if (!plat::TryStrToInt(std::string_view(version).substr(pos, last ? std::string::npos : dot - pos), n) ||
            n < 0 || n > 0xFFFF)
            return false;
        fixed.FileVersion[static_cast<size_t>(i)] = static_cast<uint16_t>(n);
        // On the last field dot is npos, so pos wraps around, but the loop ends before pos is read
        // again.
        pos = dot + 1;
    }
    std::vector<TVersionStringTable> tables;
    for (const std::string& section : ini.Sections()) {
        if (!StartsWithNoCase(section, kStringSectionPrefix))
            continue;
        TVersionStringTable table;
        for (const std::string& key : ini.Keys(section))
            table.emplace_back(key, ini.ReadExact(section, key, ""));
        tables.push_back(std::move(table));
    }
    // Members are assigned only after everything has parsed, so a malformed record leaves the
    // earlier contents untouched.
    fixed_ = fixed;
    strings_ = std::move(tables);
    return true;
}

void TVersionInfo::ReadFromInstance()
{
    // Cleared first, so a missing or bad record leaves an empty, unavailable state rather than
    // stale data.
    Available = false;
    fixed_ = TVersionFixedPart{};
    strings_.clear();
    const std::optional<std::string> record = VersionRecordLookupHook
                                                  ? VersionRecordLookupHook()
                                                  : std::optional<std::string>(EmbeddedVersionRecord());
    if (!record)
        return;
    Available = Parse(*record);
}

void EnsureVersionInfo()
{
    if (TheVersionInfo)
        return;
    TheVersionInfo = std::make_unique<TVersionInfo>();
    TheVersionInfo->ReadFromInstance();
}

void TKeyValueList::SetValue(const std::string& key, const std::string& value)
{
    // A key already present, in any case, keeps its first spelling and position; only its value
    // changes.
    for (auto& item : items_)
        if (EqualNoCase(item.first, key)) {
            item.second = value;
            return;
        }
    items_.emplace_back(key, value);
}

std::string TKeyValueList::Value(std::string_view key) const
{
    for (const auto& item : items_)
        if (EqualNoCase(item.first, key))
            return item.second;
    return {};
}

std::string VersionNumberText(const std::array<uint16_t, 4>& v)
{
    return plat::Format("%d.%d.%d.%d", {int(v[0]), int(v[1]), int(v[2]), int(v[3])});
}

std::string FileVersionText()
{
    EnsureVersionInfo();
    if (!TheVersionInfo->Available)
        return "Not available";
    return VersionNumberText(TheVersionInfo->FixedPart().FileVersion);
}

bool VersionStringsToList(TKeyValueList& list)
{
    // The list is emptied even when there is no record, so the caller never sees entries from
    // before.
    list.Clear();
    EnsureVersionInfo();
    if (!TheVersionInfo->Available)
        return false;
    // A later table overrides an earlier one; blank values override nothing.
    for (const TVersionStringTable& table : TheVersionInfo->StringPart())
        for (const auto& [key, value] : table)
            if (!TrimControls(value).empty())
                list.SetValue(key, value);
    return true;
}

std::string VersionStringValue(std::string_view key)
{
    // Both a missing record and an exception give "N/A"; a record that lacks the key gives an
    // empty string instead.
    try {
        TKeyValueList list;
        if (VersionStringsToList(list))
            return list.Value(key);
    } catch (...) {
    }
    return "N/A";
}

std::string DescriptionText()
{
    return VersionStringValue("FileDescription");
}

std::string CompanyText()
{
    return VersionStringValue("CompanyName");
}

std::string LegalRightsText()
{
    return VersionStringValue("LegalCopyright");
}

std::string TrademarksText()
{
    return VersionStringValue("LegalTrademarks");
}

// --- Texts fixed when the program is built ----------------------------------------------

std::string CompilerText()
{
#if defined(__clang__)
    return plat::Format("Clang %d.%d.%d", {__clang_major__, __clang_minor__, __clang_patchlevel__});
#elif defined(__GNUC__)
    return plat::Format("GCC %d.%d.%d", {__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__});
#else
    return "unknown compiler";
#endif
}

std::string GuiLibraryVersionText()
{
    return std::string("Qt ") + QT_VERSION_STR;
}

std::string TargetText()
{
#if defined(__aarch64__)
    const char* cpu = "aarch64";
#elif defined(__arm__)
    const char* cpu = "arm";
#elif defined(__x86_64__)
    const char* cpu = "x86_64";
#elif defined(__i386__)
    const char* cpu = "i386";
#elif defined(__riscv) && __riscv_xlen == 64
    const char* cpu = "riscv64";
#else
    const char* cpu = "unknown";
#endif
#if defined(__linux__)
    const char* os = "Linux";
#else
    const char* os = "unknown";
#endif
    return std::string(cpu) + " - " + os;
}

std::string CpuFlagsText()
{
    std::string flags;
    // Pointer size decides " 64b"; each flag brings its own leading space, so the text is empty
    // when neither applies.
    if (sizeof(void*) == 8)
        flags += " 64b";
#if defined(__ARM_FP)
    flags += " VFP";
#endif
    return flags;
}

std::string BuildDateText()
{
    // Both values come from the preprocessor at compile time, so they give this file's build time.
    return IsoBuildDate(__DATE__) + " at " + __TIME__;
}

std::string BuildLibcVersion()
{
#if defined(__GLIBC__)
    return plat::Format("%d.%d", {__GLIBC__, __GLIBC_MINOR__});
#else
    return "unknown";
#endif
}

// --- The running system ----------------------------------------------------------------

std::string FirstLineOfFile(const std::string& path)
{
    // Binary mode keeps a '\r' intact so that it can be removed explicitly below.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string line;
    char c;
    // Reads byte by byte and stops at the first newline, at end of file, or after kFirstLineMax
    // bytes, so a file without newlines is never read whole.
    while (line.size() < kFirstLineMax && in.get(c) && c != '\n')
        line += c;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Strips embedded NULs, such as the terminator of a device-tree string, which would otherwise
    // end up inside the shown text.
    RemoveAll(line, std::string_view("\0", 1));
    return line;
}

void ReadBoardModelFrom(const std::string& modelPath)
{
#if defined(__aarch64__)
    // The processor family is fixed at compile time; only BoardModel depends on the file.
    MachineText = "ARM64";
#elif defined(__arm__)
    MachineText = "ARM";
#elif defined(__x86_64__)
    MachineText = "X86_64";
#elif defined(__i386__)
    MachineText = "X86";
#elif defined(__riscv)
    MachineText = "RISC-V";
#else
    MachineText = "unknown";
#endif
    MachineText = CutUtf8(MachineText, kMachineTextMax);
    // A missing model file gives an empty BoardModel.
    BoardModel = CutUtf8(FirstLineOfFile(modelPath), kBoardModelMax);
}

void ReadBoardModel()
{
    ReadBoardModelFrom("/sys/firmware/devicetree/base/model");
}

std::string OsNameTextFrom(const std::string& osReleasePath, const std::string& issuePath)
{
    std::string name;
    std::ifstream release(osReleasePath);
    if (release) {
        std::string line;
        while (std::getline(release, line)) {
            // Every line that contains PRETTY_NAME in any case is taken, and the last one wins.
            // Dropping 13 bytes in front and 1 behind turns PRETTY_NAME="Debian" (20 bytes) into
            // Debian.
            if (plat::ToUpperAscii(line).find("PRETTY_NAME") == std::string::npos)
                continue;
            // PRETTY_NAME="..." : the text between the quotes.
            name = line.size() > 14 ? line.substr(13, line.size() - 14) : std::string();
        }
    } else {
        // The issue file is used only when os-release cannot be opened at all, not when it lacks
        // PRETTY_NAME.
        name = FirstLineOfFile(issuePath) + " ";
    }
    // Removes the two-character \n and \l escapes that getty expands in an issue file, as well as
    // real line breaks.
    RemoveAll(name, "\\n");
    RemoveAll(name, "\\l");
    RemoveAll(name, "\r");
    RemoveAll(name, "\n");
    return name;
}

std::string OsNameText()
{
    return OsNameTextFrom("/etc/os-release", "/etc/issue");
}

std::string WidgetSetText()
{
    const QString platform = QGuiApplication::platformName();
    // E.g. "qt6 xcb"; "qt6" alone when Qt reports no platform name.
    return platform.isEmpty() ? std::string("qt6") : "qt6 " + platform.toStdString();
}

std::string DesktopNameText()
{
    return EnvText("XDG_CURRENT_DESKTOP");
}

std::string DisplayServerText()
{
    return EnvText("XDG_SESSION_TYPE");
}

std::string LibcVersionText()
{
#if defined(__GLIBC__)
    return gnu_get_libc_version();
#else
    return "unknown";
#endif
}

std::string AboutMessageText()
{
    // The cut covers the two line breaks as well, so a description near 255 bytes loses its blank
    // line before "Version:".
    std::string m = CutUtf8(DescriptionText() + "\n\n", kDescriptionTextMax);
    m += "Version:\n";
    m += FileVersionText() + " Build " + BuildDateText() + "\n";
    m += CompanyText() + "\n";
    m += LegalRightsText() + "\n";
    m += TrademarksText() + "\n\n";
    m += "Compiled:\n";
    m += GuiLibraryVersionText() + ", " + CompilerText() + ", " + "libc: " + BuildLibcVersion() + ", " + TargetText() +
         "\n";
    m += CpuFlagsText() + "\n\n";
    m += "Machine:\n";
    m += MachineText + " " + BoardModel + "\n";
    m += OsNameText() + ", Widget: " + WidgetSetText() + ", libc: " + LibcVersionText() + "\n";
    m += DesktopNameText() + " @ " + DisplayServerText() + "\n\n";
    m += NoticeText;
    m += UsageText();
    return m;
}

void TPsuFrontpF::aboutmnClick()
{
    // Read again on every click, so the box shows the current model file's contents.
    ReadBoardModel();
    const std::string text = AboutMessageText();
    const std::string caption = ApplicationTitle();
    // With a hook installed no dialog is built, so nothing blocks on exec().
    if (AboutBoxHook) {
        AboutBoxHook(caption, text);
        return;
    }
    TAboutBox box(QString::fromStdString(caption), QString::fromStdString(text), this);
    box.exec();
}

TAboutBox::TAboutBox(const QString& caption, const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName("AboutBox");
    setWindowTitle(caption);
    // A box: a title and a close button, nothing to maximize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    // The same metric sizes the icon pixmap and goes into the width calculation below.
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    // The system texts come from files anyone may have written.
    textLabel_ = new QLabel(text);
    textLabel_->setObjectName("AboutText");
    // Plain text, so markup-like content from system files is shown as it is and not rendered.
    textLabel_->setTextFormat(Qt::PlainText);
    textLabel_->setWordWrap(true);
    textLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The long text scrolls where the screen is too small for it; the OK
    // button stays in view below it.
    textScroll_ = new QScrollArea(this);
    textScroll_->setObjectName("AboutTextScroll");
    textScroll_->setFrameShape(QFrame::NoFrame);
    textScroll_->setWidgetResizable(true);
    textScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the label, which was created without a parent.
    textScroll_->setWidget(textLabel_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    okButton_->setDefault(true);
    // Only OK exists, so accepting is the single way out besides the title bar's close button.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(textScroll_, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addWidget(buttons);

    // As wide as the text's longest line, up to some 80 characters; as high
    // as the text then is. The work area may allow less.
    const QFontMetrics fm = textLabel_->fontMetrics();
    int longest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        longest = std::max(longest, fm.horizontalAdvance(line));
    // Example: an average char width of 8 caps the width at 640 px; a longest line of 300 px gives
    // 301.
    const int textWidth = std::min(longest + 1, fm.averageCharWidth() * 80);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The minimum is smaller (30 characters, 240 px in that example) so that the work-area fit can
    // shrink the box.
    textScroll_->setMinimumWidth(std::min(textWidth, fm.averageCharWidth() * 30) + scrollBar);
    // The height is the label's wrapped height at the chosen width, so short texts produce short
    // boxes.
    const QSize textSize(textWidth + scrollBar, textLabel_->heightForWidth(textWidth));
    const QMargins m = all->contentsMargins();
    resize(m.left() + iconSize + top->spacing() + textSize.width() + m.right(),
           m.top() + textSize.height() + all->spacing() + buttons->sizeHint().height() + m.bottom());
    // Runs after resize so that it works on the box's final requested size.
    KeepOnWorkArea(this);
}
