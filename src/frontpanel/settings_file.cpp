// Reading and writing the settings file.
#include "frontpanel/settings_file.h"

#include <QAction>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/events.h"
#include "app/pathsu.h"
#include "app/sharedu.h"
#include "connection/commwindow.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/inifile.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "programs/program_file.h"
#include "programs/program_grid_util.h"
#include "programs/program_tables.h"

// Starts true and stays so unless the file's Program section sets it false; LoadConfiguration
// applies it to the search menu item, and SaveConfiguration writes it back unchanged.
bool EnableSearchPSU = true;
bool EnableComm = true;
bool EnableAllowFirewall = true;
// The same 32 points that LoadConfiguration uses when the key is missing or holds 0 or less.
int DisplaysFontSize = 32;
// When set, InstalledFontFamilies returns its list instead of asking the font database.
std::function<std::vector<std::string>()> FontFamiliesHook;

namespace {

// ConfigFileName adds no separator, so the full path is ConfigDir's text followed directly by this
// name.
const char* const kSettingsFile = "VostPSUtes.ini";
const char* const kDevice = "Device";
const char* const kOutput = "Output";
const char* const kProgram = "Program";
// Used only as the default for InitString0; the other init strings default to empty.
const char* const kDefaultInitString0 = "syst:fro:hig";

// LoadConfiguration clamps the output-check delay to this range after reading it. For example, 0
// becomes 10 and 9000 becomes 5000.
constexpr int kCheckDelayMinMs = 10;
constexpr int kCheckDelayMaxMs = 5000;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string S(const QString& s)
{
    return s.toStdString();
}

// Gives the keys InitString0, InitString1 and so on, one for each entry of InitStrings.
std::string InitStringKey(int i)
{
    return "InitString" + std::to_string(i);
}

// Texts are written unchanged, and the reader drops the blanks around a
// value and then one enclosing pair of quotes. A text that begins or ends with
// a blank or is itself enclosed in quotes therefore gets a pair of quotes, so
// that it reads back as it was saved. A text that already reads back as the
// one to be written keeps its line as the operator wrote it.
void WriteText(plat::IniFile& ini, const char* section, const std::string& key, const std::string& value)
{
    // The existence test matters because ReadText falls back to "" for a missing key. Without it,
    // an empty value would never create its key.
    if (ini.ValueExists(section, key) && ini.ReadText(section, key, "") == value)
        return;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // For example, 'x' (quotes included) counts as enclosed and is written as "'x'". The reader
    // removes the outer pair and gets 'x' back.
    const bool enclosed = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                          value.back() == value.front();
    // For example, " a" is written as " a" inside double quotes, so the leading blank survives the
    // reader's trimming.
    const bool padded = !value.empty() && (blank(value.front()) || blank(value.back()));
    ini.WriteString(section, key, enclosed || padded ? "\"" + value + "\"" : value);
}

// A null action is skipped, so a missing menu item or communication window leaves its setting
// unread.
void SetChecked(QAction* a, bool on)
{
    if (a)
        a->setChecked(on);
}

// A null action reads as unchecked. On save, a missing item therefore writes false.
bool Checked(const QAction* a)
{
    return a && a->isChecked();
}

// A null widget is ignored, which covers the communication log when there is no communication
// window.
void SetFontFamily(QWidget* w, const std::string& family)
{
    if (!w)
        return;
    QFont f = w->font();
    f.setFamily(Q(family));
    w->setFont(f);
}

void SetPointSize(QWidget* w, int points)
{
    QFont f = w->font();
    f.setPointSize(points);
    w->setFont(f);
}

std::vector<std::string> InstalledFontFamilies()
{
    // Lets the detection run without the real font database.
    if (FontFamiliesHook)
        return FontFamiliesHook();
    std::vector<std::string> out;
    for (const QString& family : QFontDatabase::families())
        out.push_back(S(family));
    return out;
}

// The font found and the display sizes tried, one line per start; a start
// stays quiet unless QT_LOGGING_RULES="psukvtes.fonts.info=true" asks for it
// (on stderr).
Q_LOGGING_CATEGORY(lcFonts, "psukvtes.fonts", QtWarningMsg)

}   // namespace

std::string ConfigFileName()
{
    return ConfigDir + kSettingsFile;
}

// For example, "0123456" passes, while "012345a", "123456" and "" fail. Only the ASCII digits '0'
// to '9' count.
bool IsConfigAccessCode(std::string_view code)
{
    if (code.size() != 7)
        return false;
    for (char c : code)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string ConfigAccessCodeOrDefault(std::string_view code)
{
    // The code is checked both when it is read and when it is written. An invalid code in memory
    // is therefore saved as the default.
    return IsConfigAccessCode(code) ? std::string(code) : std::string(kDefaultConfigAccessCode);
}

std::string DetectMonospaceFont(const std::vector<std::string>& families)
{
    // The order matters. Each installed candidate overwrites found, so a later entry wins. With
    // "dejavu sans mono" and "Noto Mono" both installed, the result is "DejaVu Sans Mono".
    static const char* const kCandidates[] = {"Noto Sans Mono", "Noto Mono", "Liberation Mono", "DejaVu Sans Mono"};
    std::string found;
    for (const char* candidate : kCandidates) {
        // Both sides are lowered, so the comparison ignores ASCII case. The stored result keeps
        // the candidate's own spelling.
        const std::string wanted = plat::ToLowerAscii(candidate);
        for (const std::string& family : families)
            if (plat::ToLowerAscii(family) == wanted) {
                found = candidate;
                break;
            }
    }
    return found;
}

void TPsuFrontpF::LoadConfiguration()
{
    // A folder that cannot be made only means that the file reads as missing.
    std::error_code ec;
    // The error code form does not throw. Any failure shows up only as LoadFromFile returning
    // false.
    std::filesystem::create_directories(ConfigDir, ec);

    const QString fromConfig = QStringLiteral("Program loaded from Program configuration...");
    selprgl->setText(fromConfig);
    selprgmn->setText(fromConfig);

    plat::IniFile ini;
    // The flag decides below whether the program tables are read and the "Loaded" message is
    // shown. All other settings fall back to their defaults whether or not the file exists.
    const bool exists = ini.LoadFromFile(ConfigFileName());
    Tpsucomf* const comm = psucomf;

    // Device
    if (comm) {
        comm->hoste->setText(Q(ini.ReadText(kDevice, "Address", "")));
        // 8462 is also what SaveConfiguration writes when there is no communication window, so a
        // load and save round trip keeps it.
        comm->porte->setText(Q(ini.ReadText(kDevice, "Port", "8462")));
    }
    for (int i = 0; i < static_cast<int>(InitStrings.size()); ++i)
        InitStrings[static_cast<size_t>(i)] = ini.ReadText(kDevice, InitStringKey(i),
                                                           i == 0 ? kDefaultInitString0 : "");
    ResetOnConnect = ini.ReadBool(kDevice, "ResetOnConnect", true);
    DoDiscoveryAfterShow = ini.ReadBool(kDevice, "DoDiscoveryAfterShow", false);
    SetChecked(comm ? comm->prgrestartmn : nullptr, ini.ReadBool(kDevice, "RestartProgramAtEnd", false));
    SetChecked(comm ? comm->fastmodecb : nullptr, ini.ReadBool(kDevice, "FastMode", false));
    SetChecked(cur_filter_mn, ini.ReadBool(kDevice, "CurrentFilter", false));
    SetChecked(comm ? comm->autoconnectmn : nullptr, ini.ReadBool(kDevice, "ConnectAutomatically", false));
    SetChecked(comm ? comm->psuwebstmn : nullptr, ini.ReadBool(kDevice, "GetWebStatus", false));
    WebPort = ini.ReadText(kDevice, "WebPort", "80");
    PUD2Title = ini.ReadBool(kDevice, "PUD2Title", true);
    // Copied from the menu check just set above. If cur_filter_mn is null, the filter starts off.
    CurrentFilterOn = Checked(cur_filter_mn);
    // The check mark alone does not change the poll timing; the window's own
    // handler does, once the event loop runs.
    if (comm && Checked(comm->fastmodecb))
        plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_FASTMODEON, 0);
    MeasInterval = ini.ReadInteger(kDevice, "SaveMeasEvery", 10);
    GraphSampleMs = ini.ReadInteger(kDevice, "GraphAddEvery", 20);
    // A stored value that is not exactly seven digits, such as "12345", falls back to the default
    // code.
    ConfigAccessCode = ConfigAccessCodeOrDefault(ini.ReadText(kDevice, "ConfigAccessCode", kDefaultConfigAccessCode));

    // Output check
    OutputCheckOn = ini.ReadBool(kOutput, "OutputCheck", false);
    CheckResOn = ini.ReadBool(kOutput, "CheckRES", false);
    CheckPowOn = ini.ReadBool(kOutput, "CheckPOW", false);
    CheckVoltOn = ini.ReadBool(kOutput, "CheckVOLT", false);
    CheckAmpOn = ini.ReadBool(kOutput, "CheckAMP", false);
    CheckDelayMs = ini.ReadInteger(kOutput, "MeasDelay", 200);
    ResMin = ini.ReadThousandths(kOutput, "ResMIN", 0.4);
    ResMax = ini.ReadThousandths(kOutput, "ResMAX", 1.2);
    PowMin = ini.ReadThousandths(kOutput, "PowMIN", 1.3);
    PowMax = ini.ReadThousandths(kOutput, "PowMAX", 1.4);
    VoltMin = ini.ReadThousandths(kOutput, "VoltMIN", 1.5);
    VoltMax = ini.ReadThousandths(kOutput, "VoltMAX", 1.6);
    AmpMin = ini.ReadThousandths(kOutput, "AmpMIN", 1.7);
    AmpMax = ini.ReadThousandths(kOutput, "AmpMAX", 1.8);
    CheckTestVolt = ini.ReadThousandths(kOutput, "SetVolt", 1.9);
    CheckTestCurr = ini.ReadThousandths(kOutput, "SetAMP", 2.0);

    // Program
    SetChecked(vatittlemn, ini.ReadBool(kProgram, "TaskbarVAW", false));
    SetChecked(OnOutpuClearStatMN, ini.ReadBool(kProgram, "OnOutClearStat", false));
    DirForSN = ini.ReadBool(kProgram, "DirForSN", true);
    EnableSearchPSU = ini.ReadBool(kProgram, "EnableSearchPSU", true);
    EnableComm = ini.ReadBool(kProgram, "EnableComm", true);
    EnableAllowFirewall = ini.ReadBool(kProgram, "EnableAllowFirewall", true);
    // Only posted here. The front window's own handler switches the layout once the event loop
    // runs.
    if (ini.ReadBool(kProgram, "WideWindow", false))
        plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_WIDELAYOUT, 0);
    DefaultWatt = ini.ReadThousandths(kProgram, "DefaultWatt", -1.0);
    DefNegWatt = ini.ReadThousandths(kProgram, "DefNegWatt", 1.0);
    DefNegAmp = ini.ReadThousandths(kProgram, "DefNegAmp", 1.0);
    // This is read before the display fitting below, which starts from it.
    DisplaysFontSize = ini.ReadInteger(kProgram, "DisplaysFontSize", 32);
    // A hand-edited size of 0 or less is as unusable as one that is no number.
    if (DisplaysFontSize <= 0)
        DisplaysFontSize = 32;

    // The default argument is computed first, so the installed families are scanned on every load,
    // even when the file names a font.
    MonospaceFontName = ini.ReadText(kProgram, "MonospaceFont", DetectMonospaceFont(InstalledFontFamilies()));
    // The log line starts with the configured size and the font name. The fitting loop appends
    // each smaller size it tries, for example "32 Found Monospace Font: Noto Mono 31 30".
    std::string fontLine = std::to_string(DisplaysFontSize) + " Found Monospace Font: " + MonospaceFontName;

    // The check delay is probably atomic, given the .load(). The clamp runs after both the file
    // read and its default.
    CheckDelayMs = std::clamp(CheckDelayMs.load(), kCheckDelayMinMs, kCheckDelayMaxMs);

    // Without a file the program tables keep what they hold.
    if (exists) {
        ReadProgramSections(*this, ini);
        frontstb->showMessage(QStringLiteral(" Loaded configuration: ") + QString::fromLatin1(kSettingsFile));
    }

    StepProgram();

    // These three items take their enabled state only from the file's flags, not from any device
    // state.
    SearchPSuMN->setEnabled(EnableSearchPSU);
    commmn->setEnabled(EnableComm);
    allowinfirewallMN->setEnabled(EnableAllowFirewall);

    // An empty name keeps the toolkit's default font.
    if (!MonospaceFontName.empty()) {
        for (QWidget* w : std::initializer_list<QWidget*>{psuwebinfl, psustatusl, sruntime, psuinfost, frontstb, statv,
                                                          stata, statr, statp})
            SetFontFamily(w, MonospaceFontName);
        if (comm)
            SetFontFamily(comm->LogMemo, MonospaceFontName);
    }

    // Shrink the large displays' font until a character fits the display.
    int size = std::clamp(DisplaysFontSize, kDisplayFontMinPt, kDisplayFontMaxPt);
    SetPointSize(stata, size);
    // The loop steps down one point at a time while the font's pixel size plus one is not below
    // the display's height. For example, a display 40 pixels high keeps shrinking until a size
    // gives 38 pixels or fewer.
    while (size > kDisplayFontMinPt && std::abs(QFontInfo(stata->font()).pixelSize()) + 1 >= stata->height()) {
        --size;
        SetPointSize(stata, size);
        fontLine += ' ';
        fontLine += std::to_string(size);
    }
    qCInfo(lcFonts).noquote() << QString::fromStdString(fontLine);
    // The other three displays take stata's final size, so all four large displays match. Only
    // stata is measured.
    for (QWidget* w : {static_cast<QWidget*>(statv), static_cast<QWidget*>(statr), static_cast<QWidget*>(statp)})
        SetPointSize(w, stata->font().pointSize());
}

void TPsuFrontpF::SaveConfiguration()
{
    const std::string path = ConfigFileName();
    // SaveToFile fills this when it fails, and it then feeds the error message.
    std::string error;
    // A curve cell that is not a number: nothing is written.
    if (!CopyGridsForSave(*this))
        return;

    std::string folderError;
    // Any folder failure is kept and shown only if the save itself fails below.
    ForceDirectoriesLogged(ConfigDir, &folderError);

    // Keys and sections the program does not write survive a save, so the
    // file's current content is the starting point. A file that is there but
    // cannot be read is not replaced by one without that content.
    plat::IniFile ini;
    // A failed load of a file that does not exist is fine: the save starts from an empty file. A
    // file that exists, or whose existence cannot be checked (existsEc set), stops the save.
    if (!ini.LoadFromFile(path)) {
        std::error_code existsEc;
        if (std::filesystem::exists(path, existsEc) || existsEc) {
            ShowProgramError("Cannot read settings file:\n" + path + "\nThe file was not changed.");
            return;
        }
    }

    // Without a communication window, the address is written empty and the port as 8462. These
    // match LoadConfiguration's defaults.
    WriteText(ini, kDevice, "Address", psucomf ? S(psucomf->hoste->text()) : std::string());
    WriteText(ini, kDevice, "Port", psucomf ? S(psucomf->porte->text()) : std::string("8462"));
    ini.WriteBool(kDevice, "ResetOnConnect", ResetOnConnect);
    ini.WriteBool(kDevice, "RestartProgramAtEnd", psucomf && Checked(psucomf->prgrestartmn));
    ini.WriteBool(kDevice, "FastMode", psucomf && Checked(psucomf->fastmodecb));
    ini.WriteBool(kDevice, "CurrentFilter", Checked(cur_filter_mn));
    ini.WriteBool(kDevice, "ConnectAutomatically", psucomf && Checked(psucomf->autoconnectmn));
    ini.WriteBool(kDevice, "GetWebStatus", psucomf && Checked(psucomf->psuwebstmn));
    WriteText(ini, kDevice, "WebPort", WebPort);
    ini.WriteBool(kDevice, "PUD2Title", PUD2Title);
    ini.WriteBool(kDevice, "DoDiscoveryAfterShow", DoDiscoveryAfterShow);
    // The values are written as loaded. The interval settings get no range check on either path.
    ini.WriteInteger(kDevice, "SaveMeasEvery", MeasInterval.load());
    ini.WriteInteger(kDevice, "GraphAddEvery", GraphSampleMs.load());
    ini.WriteString(kDevice, "ConfigAccessCode", ConfigAccessCodeOrDefault(ConfigAccessCode));

    ini.WriteBool(kProgram, "TaskbarVAW", Checked(vatittlemn));
    ini.WriteBool(kProgram, "OnOutClearStat", Checked(OnOutpuClearStatMN));
    ini.WriteBool(kProgram, "DirForSN", DirForSN);
    ini.WriteBool(kProgram, "EnableSearchPSU", EnableSearchPSU);
    ini.WriteBool(kProgram, "EnableComm", EnableComm);
    ini.WriteBool(kProgram, "EnableAllowFirewall", EnableAllowFirewall);
    // Saves the layout currently in use, not the value that was read from the file at start.
    ini.WriteBool(kProgram, "WideWindow", WideLayout);
    WriteText(ini, kProgram, "MonospaceFont", MonospaceFontName);
    ini.WriteInteger(kProgram, "DisplaysFontSize", DisplaysFontSize);
    ini.WriteThousandths(kProgram, "DefaultWatt", DefaultWatt);
    ini.WriteThousandths(kProgram, "DefNegWatt", DefNegWatt);
    ini.WriteThousandths(kProgram, "DefNegAmp", DefNegAmp);

    ini.WriteBool(kOutput, "OutputCheck", OutputCheckOn);
    ini.WriteBool(kOutput, "CheckRES", CheckResOn);
    ini.WriteBool(kOutput, "CheckPOW", CheckPowOn);
    ini.WriteBool(kOutput, "CheckVOLT", CheckVoltOn);
    ini.WriteBool(kOutput, "CheckAMP", CheckAmpOn);
    ini.WriteInteger(kOutput, "MeasDelay", CheckDelayMs.load());
    ini.WriteThousandths(kOutput, "ResMIN", ResMin);
    ini.WriteThousandths(kOutput, "ResMAX", ResMax);
    ini.WriteThousandths(kOutput, "PowMIN", PowMin);
    ini.WriteThousandths(kOutput, "PowMAX", PowMax);
    ini.WriteThousandths(kOutput, "VoltMIN", VoltMin);
    ini.WriteThousandths(kOutput, "VoltMAX", VoltMax);
    ini.WriteThousandths(kOutput, "AmpMIN", AmpMin);
    ini.WriteThousandths(kOutput, "AmpMAX", AmpMax);
    ini.WriteThousandths(kOutput, "SetVolt", CheckTestVolt);
    ini.WriteThousandths(kOutput, "SetAMP", CheckTestCurr);

    // Written through WriteText so that blanks at either end and enclosing quotes survive a
    // reload.
    for (int i = 0; i < static_cast<int>(InitStrings.size()); ++i)
        WriteText(ini, kDevice, InitStringKey(i), InitStrings[static_cast<size_t>(i)]);

    WriteTimingSection(ini, TimingTable);
    // The section holds exactly the steps of the grid.
    WriteCurveSection(ini, CurveTable, vacurvesg->RowCount() - 1);

    // On failure the status bar is left alone and only the error dialog appears.
    if (!ini.SaveToFile(path, &error)) {
        ShowProgramError(SaveFailureCause(path, error, folderError));
        return;
    }

    frontstb->showMessage(QStringLiteral(" Saved configuration: ") + QString::fromLatin1(kSettingsFile));
    // Paints the message straight away, then the thread sleeps 10 ms, which holds the GUI thread
    // for that time.
    frontstb->repaint();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TPsuFrontpF::WireSettingsAndAbout()
{
    aboutmn->setToolTip(QStringLiteral(" about this application "));
    aboutmn->setStatusTip(aboutmn->toolTip());
    connect(aboutmn, &QAction::triggered, this, [this] { aboutmnClick(); });
    // The hook captures nothing and looks up PsuFrontpF each time it runs. If that pointer is null
    // when called, the hook does nothing.
    SaveConfigurationHook = [] {
        if (PsuFrontpF)
            PsuFrontpF->SaveConfiguration();
    };
}
