#include "app/program_info.h"

TCommandLine ProgramCommandLine;
const char* const kDefaultApplicationTitle = "Vost KV-Tessera power supply controller";

namespace {

std::string g_applicationTitle = kDefaultApplicationTitle;
TApplicationTitleReceiver g_titleReceiver = nullptr;

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

}   // namespace

// --- Command line ----------------------------------------------------------

TCommandLine TCommandLine::FromArgv(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return TCommandLine(std::move(args));
}

bool TCommandLine::Find(char letter, const std::string& name, std::string* value) const
{
    const auto search = [this, value](const std::string& key) {
        for (size_t i = args_.size(); i-- > 0;) {
            const std::string& a = args_[i];
            if (a.size() < 2 || a[0] != '/')
                continue;
            if (a[1] == '/') {
                // "//key" or "//key=value"
                const std::string body = a.substr(2);
                const size_t eq = body.find('=');
                if (body.substr(0, eq) == key) {
                    if (value)
                        *value = eq == std::string::npos ? std::string() : body.substr(eq + 1);
                    return true;
                }
            } else if (a.compare(1, std::string::npos, key) == 0) {
                // "/key value": the value is the next argument unless it is an option.
                if (value) {
                    const bool hasValue = i + 1 < args_.size() && !StartsWith(args_[i + 1], "/");
                    *value = hasValue ? args_[i + 1] : std::string();
                }
                return true;
            }
        }
        return false;
    };
    if (value)
        value->clear();
    return search(std::string(1, letter)) || search(name);
}

std::string TCommandLine::Value(char letter, const std::string& name) const
{
    std::string v;
    Find(letter, name, &v);
    return v;
}

bool TCommandLine::UsageRequested() const
{
    return !args_.empty() && args_[0].find('?') != std::string::npos;
}

bool TCommandLine::HelpRequested() const
{
    for (const std::string& a : args_)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

// --- Title and usage -----------------------------------------------------------

std::string ApplicationTitle()
{
    return g_applicationTitle;
}

void SetApplicationTitle(const std::string& title)
{
    g_applicationTitle = title;
    if (g_titleReceiver)
        g_titleReceiver(title);
}

void SetApplicationTitleReceiver(TApplicationTitleReceiver receiver)
{
    g_titleReceiver = receiver;
}

std::string UsageText()
{
    return "Command line options: \n"
           " /t - application \"title\"\n"
           " /a - ip \"address\" of device\n"
           " /p - TCP \"port\" of device\n"
           " /c - connect on startup\n"
           " /n - do not autoconnect on startup\n"
           " /l - left position of window\n"
           " /u - upper position of window\n"
           " /f - fast reading mode\n"
           " /d - show PSU Discovery window after start\n"
           " /w - allow in Windows firewall (no effect on Linux)\n"
           "\n"
           "psukvtes /a 192.168.0.151";
}
