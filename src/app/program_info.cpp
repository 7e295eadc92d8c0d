/*
 * Holds what the whole run knows about itself: the command line, the application title and the
 * usage text. TCommandLine keeps the arguments as typed. Find answers lookups, while
 * IgnoredArguments checks each argument against cmdopt::All through KnownOption, and both use the
 * same rule for when the next argument is a value. IgnoredArgumentsLine formats the leftovers for
 * the terminal through ShownArgument. The title lives in g_applicationTitle, and each change is
 * passed to the receiver when one is set.
 */
#include "app/program_info.h"

TCommandLine ProgramCommandLine;
const char* const kDefaultApplicationTitle = "Vost KV-Tessera power supply controller";

namespace {

std::string g_applicationTitle = kDefaultApplicationTitle;
TApplicationTitleReceiver g_titleReceiver = nullptr;

bool StartsWith(const std::string& s, const char* prefix)
{
    // rfind starting at 0 can match only at the very start, so a match anywhere later in the
    // string does not count.
    return s.rfind(prefix, 0) == 0;
}

const TOption* KnownOption(const std::string& key)
{
    // Both spellings lead to the same option: "a" and "address" give Address, while "a10" matches
    // nothing.
    for (const TOption& o : cmdopt::All)
        if (key == std::string(1, o.letter) || key == o.name)
            return &o;
    return nullptr;
}

// An argument as the terminal shows it: in double quotes when it is empty
// or holds a blank or a quote, control characters as "?", so that the
// line stays one line and each argument can be told apart.
std::string ShownArgument(const std::string& a)
{
    bool quote = a.empty();
    std::string shown;
    for (const char ch : a) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '"' || c == '\'')
            quote = true;
        shown += c < 0x20 || c == 0x7F ? '?' : ch;
    }
    return quote ? "\"" + shown + "\"" : shown;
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
        // Scanning from the back makes the last occurrence win: "/p 1 /p 2" gives "2".
        for (size_t i = args_.size(); i-- > 0;) {
            const std::string& a = args_[i];
            if (a.size() < 2 || a[0] != '/')
                continue;
            if (a[1] == '/') {
                // "//key" or "//key=value"
                const std::string body = a.substr(2);
                const size_t eq = body.find('=');
                // With no '=', eq is npos and the whole body is the key: "//port=8462" gives
                // "8462", while "//port" gives an empty value.
                if (body.substr(0, eq) == key) {
                    if (value)
                        *value = eq == std::string::npos ? std::string() : body.substr(eq + 1);
                    return true;
                }
            } else if (a.compare(1, std::string::npos, key) == 0) {
                // "/key value": the value is the next argument unless it is an option.
                if (value) {
                    // "/a /c" gives /a an empty value, and /c still counts as its own option.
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
    // The letter is searched across every argument before the name is tried, so "/a x //address=y"
    // yields "x" even though the name comes later.
    return search(std::string(1, letter)) || search(name);
}

std::string TCommandLine::Value(char letter, const std::string& name) const
{
    std::string v;
    // Find's result is dropped, so an option that is absent and one given without a value both
    // give "".
    Find(letter, name, &v);
    return v;
}

bool TCommandLine::UsageRequested() const
{
    return !args_.empty() && args_[0].find('?') != std::string::npos;
}

bool TCommandLine::HelpRequested() const
{
    // Only exact matches count: "--help=x" or "-help" does not.
    for (const std::string& a : args_)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

std::vector<size_t> TCommandLine::IgnoredArguments() const
{
    std::vector<size_t> ignored;
    for (size_t i = 0; i < args_.size(); ++i) {
        const std::string& a = args_[i];
        // A lone "/" and any argument not starting with "/" are ignored, unless an earlier short
        // value option consumed it.
        if (a.size() < 2 || a[0] != '/') {
            ignored.push_back(i);
            continue;
        }
        const bool longForm = a[1] == '/';
        std::string key = a.substr(longForm ? 2 : 1);
        if (longForm)
            key = key.substr(0, key.find('='));   // "//port=8462"
        const TOption* option = KnownOption(key);
        if (!option) {
            ignored.push_back(i);
            continue;
        }
        // "/a 10.0.0.5": the next argument is the value, unless it is an option.
        if (!longForm && option->takesValue && i + 1 < args_.size() && !StartsWith(args_[i + 1], "/"))
            ++i;
    }
    return ignored;
}

std::string IgnoredArgumentsLine(const std::string& program, const std::vector<std::string>& ignored)
{
    // For program "psukvtes" and {"x", ""}, this builds: psukvtes: ignored arguments: x ""
    // (options begin with "/"; psukvtes --help lists them).
    std::string line = program + ": ignored argument" + (ignored.size() == 1 ? "" : "s") + ":";
    for (const std::string& a : ignored) {
        line += ' ';
        line += ShownArgument(a);
    }
    return line + " (options begin with \"/\"; " + program + " --help lists them)";
}

// --- Title and usage -----------------------------------------------------------

std::string ApplicationTitle()
{
    return g_applicationTitle;
}

void SetApplicationTitle(const std::string& title)
{
    // The title is stored even when no receiver is set, so ApplicationTitle still returns it.
    g_applicationTitle = title;
    if (g_titleReceiver)
        g_titleReceiver(title);
}

void SetApplicationTitleReceiver(TApplicationTitleReceiver receiver)
{
    // A new receiver is not told the current title; it only hears later changes.
    g_titleReceiver = receiver;
}

std::string UsageText()
{
    // The /w listed here matches no cmdopt entry, so IgnoredArguments reports "/w" as ignored.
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
