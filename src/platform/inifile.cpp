#include "platform/inifile.h"
#include "platform/numbers.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A line break inside a value would split it into a second, bogus line of the
// file; a blank keeps the rest of the file readable.
std::string OneLine(std::string_view v)
{
    std::string s(v);
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

std::string ErrnoText(const char* what, const std::string& path, int err)
{
    return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

bool WriteAll(int fd, const char* data, size_t size, int& err)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string DirOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::atomic<unsigned> g_tempCounter{0};

} // namespace

const IniFile::Section* IniFile::find(std::string_view section) const
{
    for (const Section& s : sections_)
        if (EqualNoCase(s.name, section))
            return &s;
    return nullptr;
}

IniFile::Section& IniFile::findOrAdd(std::string_view section)
{
    for (Section& s : sections_)
        if (EqualNoCase(s.name, section))
            return s;
    sections_.push_back(Section{OneLine(section), {}});
    return sections_.back();
}

bool IniFile::LoadFromFile(const std::string& path)
{
    Clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        return false;
    LoadFromText(text);
    return true;
}

void IniFile::LoadFromText(std::string_view text)
{
    Clear();
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#')
            continue;
        if (trimmed[0] == '[') {
            size_t close = trimmed.find(']');
            std::string name = Trim(std::string_view(trimmed).substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // A section repeated further down continues the first one.
            current = &findOrAdd(name);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || current == nullptr)
            continue;   // not a key line, or a key before any section
        std::string key = Trim(line.substr(0, eq));
        if (key.empty())
            continue;
        // A repeated key keeps its first value, which is also the one read.
        bool seen = false;
        for (const Entry& e : current->entries)
            if (EqualNoCase(e.key, key)) {
                seen = true;
                break;
            }
        if (!seen)
            current->entries.push_back(Entry{std::move(key), std::string(line.substr(eq + 1))});
    }
}

std::string IniFile::ToText() const
{
    std::string out;
    bool first = true;
    for (const Section& s : sections_) {
        if (!first)
            out += '\n';
        first = false;
        out += '[';
        out += s.name;
        out += "]\n";
        for (const Entry& e : s.entries) {
            out += e.key;
            out += '=';
            out += e.value;
            out += '\n';
        }
    }
    return out;
}

bool IniFile::SaveToFile(const std::string& path, std::string* error) const
{
    auto fail = [&](std::string msg) {
        if (error)
            *error = std::move(msg);
        return false;
    };
    if (error)
        error->clear();
    if (path.empty() || path.back() == '/')
        return fail("Cannot save \"" + path + "\": not a file name");

    const std::string text = ToText();
    // The temporary file sits beside the target so the final rename stays on
    // one file system and is atomic.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "-" +
                            std::to_string(g_tempCounter.fetch_add(1));

    // Keep the permissions of the file being replaced.
    mode_t mode = 0644;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(ErrnoText("Cannot create", tmp, errno));
    int err = 0;
    bool ok = WriteAll(fd, text.data(), text.size(), err);
    // The umask may have narrowed the mode; failing to widen it again is no reason to fail the save.
    if (ok)
        (void)::fchmod(fd, mode);
    if (ok && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(ErrnoText("Cannot write", tmp, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return fail(ErrnoText("Cannot replace", path, err));
    }
    // Make the rename itself durable; a failure here leaves a complete file
    // either way, so it is not reported.
    int dfd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool IniFile::SectionExists(std::string_view section) const
{
    return find(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const
{
    const Section* s = find(section);
    if (!s)
        return false;
    for (const Entry& e : s->entries)
        if (EqualNoCase(e.key, key))
            return true;
    return false;
}

std::vector<std::string> IniFile::Sections() const
{
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& s : sections_)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    if (const Section* s = find(section))
        for (const Entry& e : s->entries)
            keys.push_back(e.key);
    return keys;
}

void IniFile::EraseSection(std::string_view section)
{
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (EqualNoCase(it->name, section)) {
            sections_.erase(it);
            return;
        }
}

void IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    for (Section& s : sections_)
        if (EqualNoCase(s.name, section)) {
            for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
                if (EqualNoCase(it->key, key)) {
                    s.entries.erase(it);
                    return;
                }
            return;
        }
}

void IniFile::Clear()
{
    sections_.clear();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const
{
    if (const Section* s = find(section))
        for (const Entry& e : s->entries)
            if (EqualNoCase(e.key, key))
                return e.value;
    return std::string(def);
}

std::string IniFile::ReadText(std::string_view section, std::string_view key, std::string_view def) const
{
    if (!ValueExists(section, key))
        return std::string(def);
    std::string v = ReadString(section, key, def);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const
{
    if (!ValueExists(section, key))
        return def;
    return StrToIntDef(ReadString(section, key, ""), def);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const
{
    if (!ValueExists(section, key))
        return def;
    const std::string v = ReadString(section, key, "");
    if (v.empty())
        return def;
    return v[0] == '1';
}

double IniFile::ReadThousandths(std::string_view section, std::string_view key, double def) const
{
    if (!ValueExists(section, key))
        return def;
    int64_t v;
    if (!TryStrToInt64(ReadString(section, key, ""), v))
        return def;
    return static_cast<double>(v) / 1000.0;   // nearer to the written value than * 0.001
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    Section& s = findOrAdd(section);
    for (Entry& e : s.entries)
        if (EqualNoCase(e.key, key)) {
            e.value = OneLine(value);
            return;
        }
    s.entries.push_back(Entry{Trim(OneLine(key)), OneLine(value)});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value)
{
    WriteString(section, key, IntToStr(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::WriteThousandths(std::string_view section, std::string_view key, double value)
{
    WriteInteger(section, key, RoundHalfEven(value * 1000.0));
}

} // namespace plat
