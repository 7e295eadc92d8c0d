#include "platform/inifile.h"
#include "platform/numbers.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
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

std::string NameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a save must replace: the path itself, or, when it is a
// symbolic link, the file at the end of the chain of links, so that the link
// stays and the file it points to gets the new content.
bool ResolveLinks(const std::string& path, std::string& target, int& err)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;   // a missing file is created where the chain ends
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) {
            err = errno;
            return false;
        }
        if (static_cast<size_t>(n) >= link.size()) {
            err = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<size_t>(n));
        if (link.empty()) {
            err = ENOENT;
            return false;
        }
        target = link[0] == '/' ? link : DirOf(target) + "/" + link;
    }
    err = ELOOP;
    return false;
}

// "<name>.tmp<pid>-<n>": the temporary files that saves of `name` create.
bool IsTemporaryOf(std::string_view entry, std::string_view name)
{
    const std::string prefix = std::string(name) + ".tmp";
    if (!entry.starts_with(prefix))
        return false;
    std::string_view rest = entry.substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size())
        return false;
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != dash && (rest[i] < '0' || rest[i] > '9'))
            return false;
    return true;
}

// A save holds a lock on its temporary file from creation to rename. One that
// nobody holds is what a crash or a kill in the middle of a save left behind:
// remove it, so they do not pile up beside the file.
void RemoveStaleTemporaries(const std::string& target)
{
    const std::string dir = DirOf(target);
    const std::string name = NameOf(target);
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> candidates;
    // Bounded: a folder flooded with such names costs one pass, not a hang.
    for (int i = 0; i < 100000; ++i) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        if (IsTemporaryOf(e->d_name, name))
            candidates.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& entry : candidates) {
        const std::string full = dir + "/" + entry;
        const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        struct stat now {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(full.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
            ::unlink(full.c_str());
        ::close(fd);
    }
}

std::atomic<unsigned> g_tempCounter{0};

// Creates and locks a new temporary file beside `target`. The lock tells a
// concurrent save's clean-up that this file is in use; should that clean-up
// have removed it just before the lock was taken, another name is tried.
int CreateTemporary(const std::string& target, mode_t mode, std::string& tmp, int& err)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        tmp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            err = errno;
            if (err == EEXIST)
                continue;
            return -1;
        }
        struct stat mine {};
        struct stat named {};
        int rc;
        do
            rc = ::flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc == 0 && ::fstat(fd, &mine) == 0 && ::lstat(tmp.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev)
            return fd;
        ::close(fd);
        if (rc != 0) {
            err = errno;
            ::unlink(tmp.c_str());
            return -1;
        }
    }
    err = EEXIST;
    return -1;
}

}   // namespace

// --- reading the text ---------------------------------------------------------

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
    // An editor's byte-order mark is not part of the first line; it is
    // written back in front of the file.
    if (text.starts_with(kBom)) {
        bom_ = true;
        text.remove_prefix(kBom.size());
    }
    blocks_.push_back(Block{});
    blocks_.back().preamble = true;
    bool newlineKnown = false;
    size_t pos = 0;
    while (pos < text.size()) {
        // LF, CRLF and CR alone each end a line: editors on other systems
        // leave files with any of them.
        const size_t eol = text.find_first_of("\r\n", pos);
        Line line;
        if (eol == std::string_view::npos) {
            line.text = std::string(text.substr(pos));
            pos = text.size();
        } else {
            line.text = std::string(text.substr(pos, eol - pos));
            const bool crlf = text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n';
            line.eol = crlf ? "\r\n" : std::string(1, text[eol]);
            pos = eol + line.eol.size();
            if (!newlineKnown) {
                newline_ = line.eol;
                newlineKnown = true;
            }
        }

        const std::string trimmed = Trim(line.text);
        if (!trimmed.empty() && trimmed[0] == '[') {
            const size_t close = trimmed.find(']');
            Block block;
            block.name = Trim(
                std::string_view(trimmed).substr(1, close == std::string::npos ? std::string::npos : close - 1));
            block.header = std::move(line);
            blocks_.push_back(std::move(block));
            continue;
        }
        const size_t eq = line.text.find('=');
        if (!trimmed.empty() && trimmed[0] != ';' && trimmed[0] != '#' && eq != std::string::npos) {
            std::string key = Trim(std::string_view(line.text).substr(0, eq));
            if (!key.empty()) {
                line.isKey = true;
                line.key = std::move(key);
                line.afterEq = eq + 1;
                FindValue(line);
            }
        }
        // Comments, blank lines and lines without "=" stay where they are.
        blocks_.back().lines.push_back(std::move(line));
    }
    changed();
}

std::string IniFile::ToText() const
{
    std::string out;
    if (bom_)
        out += kBom;
    for (const Block& b : blocks_) {
        if (!b.preamble) {
            out += b.header.text;
            out += b.header.eol;
        }
        for (const Line& l : b.lines) {
            out += l.text;
            out += l.eol;
        }
    }
    return out;
}

// --- the index of sections and keys --------------------------------------------

void IniFile::FindValue(Line& l)
{
    size_t b = l.afterEq, e = l.text.size();
    while (b < e && IsBlank(l.text[b]))
        ++b;
    while (e > b && IsBlank(l.text[e - 1]))
        --e;
    l.valueBegin = b;
    l.valueEnd = e;
}

IniFile::Line IniFile::KeyLine(std::string_view key, std::string_view value, const std::string& eol)
{
    Line l;
    l.isKey = true;
    l.key = Trim(OneLine(key));
    l.text = l.key + "=";
    l.afterEq = l.text.size();
    l.text += OneLine(value);
    FindValue(l);
    l.eol = eol;
    return l;
}

void IniFile::rebuildIndex() const
{
    index_.clear();
    sectionOrder_.clear();
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        if (block.preamble)
            continue;   // keys before the first section belong to none
        const std::string lname = ToLowerAscii(block.name);
        auto [it, added] = index_.try_emplace(lname);
        SectionIndex& si = it->second;
        if (added) {
            si.name = block.name;
            si.firstBlock = b;
            sectionOrder_.push_back(lname);
        }
        // A section repeated further down continues the first one.
        for (size_t i = 0; i < block.lines.size(); ++i) {
            const Line& l = block.lines[i];
            // A repeated key keeps its first value.
            if (l.isKey && si.keys.try_emplace(ToLowerAscii(l.key), Where{b, i}).second)
                si.keyOrder.push_back(l.key);
        }
    }
    indexValid_ = true;
}

const IniFile::SectionIndex* IniFile::section(std::string_view name) const
{
    if (!indexValid_)
        rebuildIndex();
    const auto it = index_.find(ToLowerAscii(Trim(name)));
    return it == index_.end() ? nullptr : &it->second;
}

const IniFile::Line* IniFile::findLine(std::string_view sectionName, std::string_view key) const
{
    const SectionIndex* si = section(sectionName);
    if (!si)
        return nullptr;
    const auto it = si->keys.find(ToLowerAscii(Trim(key)));
    if (it == si->keys.end())
        return nullptr;
    return &blocks_[it->second.block].lines[it->second.line];
}

IniFile::Block& IniFile::blockToAddTo(std::string_view sectionName)
{
    if (const SectionIndex* si = section(sectionName))
        return blocks_[si->firstBlock];

    // A new section goes to the end of the file, below a blank line.
    Line* last = nullptr;
    for (auto b = blocks_.rbegin(); b != blocks_.rend() && !last; ++b) {
        if (!b->lines.empty())
            last = &b->lines.back();
        else if (!b->preamble)
            last = &b->header;
    }
    if (last) {
        if (last->eol.empty())
            last->eol = newline_;
        if (!Trim(last->text).empty()) {
            Line blank;
            blank.eol = newline_;
            blocks_.back().lines.push_back(std::move(blank));
        }
    }
    Block block;
    block.name = Trim(OneLine(sectionName));
    block.header.text = "[" + block.name + "]";
    block.header.eol = newline_;
    // Appended lines and blocks move no key: the index stays valid, and the
    // caller enters the new section together with its first key.
    blocks_.push_back(std::move(block));
    return blocks_.back();
}

// --- queries --------------------------------------------------------------------

bool IniFile::SectionExists(std::string_view sectionName) const
{
    return section(sectionName) != nullptr;
}

bool IniFile::ValueExists(std::string_view sectionName, std::string_view key) const
{
    return findLine(sectionName, key) != nullptr;
}

std::vector<std::string> IniFile::Sections() const
{
    if (!indexValid_)
        rebuildIndex();
    std::vector<std::string> names;
    names.reserve(sectionOrder_.size());
    for (const std::string& lname : sectionOrder_)
        names.push_back(index_.at(lname).name);
    return names;
}

std::vector<std::string> IniFile::Keys(std::string_view sectionName) const
{
    const SectionIndex* si = section(sectionName);
    return si ? si->keyOrder : std::vector<std::string>{};
}

// --- changes --------------------------------------------------------------------

void IniFile::EraseSection(std::string_view sectionName)
{
    const std::string lname = ToLowerAscii(Trim(sectionName));
    std::erase_if(blocks_, [&](const Block& b) { return !b.preamble && ToLowerAscii(b.name) == lname; });
    changed();
}

void IniFile::DeleteKey(std::string_view sectionName, std::string_view key)
{
    const std::string lkey = ToLowerAscii(Trim(key));
    DeleteKeysWhere(sectionName, [&](std::string_view k) { return ToLowerAscii(k) == lkey; });
}

void IniFile::DeleteKeysWhere(std::string_view sectionName, const std::function<bool(std::string_view key)>& doomed)
{
    const std::string lname = ToLowerAscii(Trim(sectionName));
    for (Block& b : blocks_) {
        if (b.preamble || ToLowerAscii(b.name) != lname)
            continue;
        std::erase_if(b.lines, [&](const Line& l) { return l.isKey && doomed(l.key); });
    }
    changed();
}

void IniFile::Clear()
{
    blocks_.clear();
    bom_ = false;
    newline_.assign(1, '\n');
    changed();
}

std::string IniFile::ReadString(std::string_view sectionName, std::string_view key, std::string_view def) const
{
    if (const Line* l = findLine(sectionName, key))
        return std::string(l->Value());
    return std::string(def);
}

std::string IniFile::ReadExact(std::string_view sectionName, std::string_view key, std::string_view def) const
{
    if (const Line* l = findLine(sectionName, key))
        return l->text.substr(l->afterEq);
    return std::string(def);
}

std::string IniFile::ReadText(std::string_view sectionName, std::string_view key, std::string_view def) const
{
    const Line* l = findLine(sectionName, key);
    if (!l)
        return std::string(def);
    const std::string_view v = l->Value();
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
}

int IniFile::ReadInteger(std::string_view sectionName, std::string_view key, int def) const
{
    const Line* l = findLine(sectionName, key);
    return l ? StrToIntDef(l->Value(), def) : def;
}

bool IniFile::ReadBool(std::string_view sectionName, std::string_view key, bool def) const
{
    const Line* l = findLine(sectionName, key);
    if (!l || l->Value().empty())
        return def;
    return l->Value()[0] == '1';
}

double IniFile::ReadThousandths(std::string_view sectionName, std::string_view key, double def) const
{
    const Line* l = findLine(sectionName, key);
    int64_t v;
    if (!l || !TryStrToInt64(l->Value(), v))
        return def;
    return static_cast<double>(v) / 1000.0;   // nearer to the written value than * 0.001
}

void IniFile::WriteString(std::string_view sectionName, std::string_view key, std::string_view value)
{
    const std::string v = OneLine(value);
    if (const Line* found = findLine(sectionName, key)) {
        Line& l = const_cast<Line&>(*found);
        // The key's spelling and the blanks around "=" and after the value
        // stay. Blanks at an end of the value take the place of those on
        // that side, so that writing the same value again changes nothing.
        const size_t from = !v.empty() && IsBlank(v.front()) ? l.afterEq : l.valueBegin;
        const size_t to = !v.empty() && IsBlank(v.back()) ? l.text.size() : l.valueEnd;
        std::string text = l.text.substr(0, from) + v + l.text.substr(to);
        if (text == l.text)
            return;
        l.text = std::move(text);
        FindValue(l);
        return;
    }

    Block& block = blockToAddTo(sectionName);
    const size_t b = static_cast<size_t>(&block - blocks_.data());
    // Below the section's last key; in a section without keys, below the
    // comment lines that follow its header.
    size_t at = block.lines.size();
    while (at > 0 && !block.lines[at - 1].isKey)
        --at;
    if (at == 0)
        while (at < block.lines.size() && !Trim(block.lines[at].text).empty())
            ++at;
    Line& above = at == 0 ? block.header : block.lines[at - 1];
    if (above.eol.empty())
        above.eol = newline_;
    block.lines.insert(block.lines.begin() + static_cast<std::ptrdiff_t>(at), KeyLine(key, v, newline_));

    // Only lines that are not keys moved, so the index (valid since the look-up
    // above) needs just the new key, and the new section if there is one.
    const std::string lname = ToLowerAscii(block.name);
    auto [it, isNew] = index_.try_emplace(lname);
    SectionIndex& si = it->second;
    if (isNew) {
        si.name = block.name;
        si.firstBlock = b;
        sectionOrder_.push_back(lname);
    }
    const Line& added = block.lines[at];
    if (si.keys.try_emplace(ToLowerAscii(added.key), Where{b, at}).second)
        si.keyOrder.push_back(added.key);
}

void IniFile::WriteInteger(std::string_view sectionName, std::string_view key, int64_t value)
{
    WriteString(sectionName, key, IntToStr(value));
}

void IniFile::WriteBool(std::string_view sectionName, std::string_view key, bool value)
{
    WriteString(sectionName, key, value ? "1" : "0");
}

void IniFile::WriteThousandths(std::string_view sectionName, std::string_view key, double value)
{
    WriteInteger(sectionName, key, RoundHalfEven(value * 1000.0));
}

// --- saving ---------------------------------------------------------------------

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

    int err = 0;
    std::string target;
    if (!ResolveLinks(path, target, err))
        return fail(ErrnoText("Cannot follow", path, err));
    if (target.empty() || target.back() == '/')
        return fail("Cannot save \"" + path + "\": not a file name");

    // Keep the permissions of the file being replaced.
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        // The rename needs only the folder's permission; the file's own
        // read-only mark is what its owner set against changes.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(ErrnoText("Cannot write", target, errno));
    }

    const std::string text = ToText();
    RemoveStaleTemporaries(target);

    // The temporary file sits beside the target so the final rename stays on
    // one file system and is atomic.
    std::string tmp;
    const int fd = CreateTemporary(target, mode, tmp, err);
    if (fd < 0)
        return fail(ErrnoText("Cannot create", tmp, err));
    bool ok = WriteAll(fd, text.data(), text.size(), err);
    // The umask may have narrowed the mode; failing to widen it again is no reason to fail the save.
    if (ok)
        (void)::fchmod(fd, mode);
    if (ok && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return fail(ErrnoText("Cannot write", tmp, err));
    }
    // Renamed while still locked, so that no clean-up takes it for a leftover.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        ::close(fd);
        return fail(ErrnoText("Cannot replace", target, err));
    }
    ::close(fd);
    // Make the rename itself durable; a failure here leaves a complete file
    // either way, so it is not reported.
    int dfd = ::open(DirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}   // namespace plat
