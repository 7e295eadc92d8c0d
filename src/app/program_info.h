#pragma once
// What the whole program knows about its run: the command line, the
// application title and the usage text.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// An option the program knows: "/letter", "/name" or "//name" (a value
// option takes "/letter value" or "//name=value").
struct TOption {
    char letter;
    const char* name;
    bool takesValue;
};

// Every option the program reads; the usage text's "/w" is none of them.
namespace cmdopt {
inline constexpr TOption Left{'l', "left", true};
inline constexpr TOption Upper{'u', "upper", true};
inline constexpr TOption Address{'a', "address", true};
inline constexpr TOption Port{'p', "port", true};
inline constexpr TOption Title{'t', "title", true};
inline constexpr TOption Fast{'f', "fast", false};
inline constexpr TOption NoConnect{'n', "noconnect", false};
inline constexpr TOption Connect{'c', "connect", false};
inline constexpr TOption Discovery{'d', "discovery", false};
inline constexpr TOption All[] = {Left, Upper, Address, Port, Title, Fast, NoConnect, Connect, Discovery};
}   // namespace cmdopt

// The command line without the program name, as the operator typed it. Options
// begin with "/": "/x value" (the value is the next argument unless that begins
// with "/") or "//name=value". Lookups search from the last argument to the
// first, first for the letter and only then for the name, so a later
// occurrence wins and the letter wins over the name; names are case-sensitive.
class TCommandLine {
public:
    TCommandLine() = default;
    explicit TCommandLine(std::vector<std::string> args) : args_(std::move(args)) {}
    // argv[1..argc-1]; take it before QApplication removes its own options.
    static TCommandLine FromArgv(int argc, const char* const* argv);

    const std::vector<std::string>& Args() const { return args_; }
    // Whether the option occurs, and its value (empty when it has none).
    bool Find(char letter, const std::string& name, std::string* value = nullptr) const;
    // A value option counts only with a non-empty value; "" otherwise.
    std::string Value(char letter, const std::string& name) const;
    // A flag counts whenever it occurs.
    bool Flag(char letter, const std::string& name) const { return Find(letter, name); }
    std::string Value(const TOption& o) const { return Value(o.letter, o.name); }
    bool Flag(const TOption& o) const { return Find(o.letter, o.name); }
    // "?" anywhere in the first argument asks for the usage text.
    bool UsageRequested() const;
    // "--help" or "-h" as any argument: the usage text on the terminal only.
    bool HelpRequested() const;
    // The positions (in Args()) of the arguments the program has no use
    // for, in order: options it does not know, and arguments that are no
    // option and no option's value (a flag takes none).
    std::vector<size_t> IgnoredArguments() const;

private:
    std::vector<std::string> args_;
};

// The line that names the ignored arguments `ignored` for the terminal
// (without its line feed); `program` is the program's name.
std::string IgnoredArgumentsLine(const std::string& program, const std::vector<std::string>& ignored);

// The command line of this run; set by ProgramMain before the first window
// (the main window reads the title option when it is created).
extern TCommandLine ProgramCommandLine;

// The application title: the caption of the usage and About boxes and the
// taskbar's label of the program, shown as the main window's icon text (the
// X11 icon name). Our own string, not Qt's display name.
extern const char* const kDefaultApplicationTitle;   // "Vost KV-Tessera power supply controller"
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& title);

// The thirteen lines of the usage text, joined by LF (no LF after the last).
std::string UsageText();

// Who shows the application title (the main window sets itself); a null
// receiver shows it nowhere. GUI thread.
using TApplicationTitleReceiver = void (*)(const std::string& title);
void SetApplicationTitleReceiver(TApplicationTitleReceiver receiver);
