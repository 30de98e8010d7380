/*
 * Keeps named settings in INI-style text files in the user's configuration folder. Each read or
 * write loads the file afresh and looks up section and key without regard to ASCII case; a write
 * then puts all lines back with the entry changed or added. GetInt and GetDouble parse what
 * GetString returns, and WriteInt goes through WriteString. g_fileMutex holds load and rewrite
 * together, but only among the threads of this process.
 */
#include "platform/ProfileStore.h"

#include "platform/AtomicFile.h"
#include "platform/Numbers.h"
#include "platform/TextFile.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qm {

namespace fs = std::filesystem;

namespace {

// One lock for the files of every store: writes are rare, and two store objects on one
// file (the program's and a dialog's) must not interleave their read-modify-write.
std::mutex g_fileMutex;

// FilePath is resolved before g_fileMutex is taken, so the two mutexes are never held together and
// need no locking order.
std::mutex g_folderMutex;
fs::path g_folderOverride;  // guarded by g_folderMutex

// Folds ASCII letters only, whatever the locale; the bytes of other characters must match exactly.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Keeps an entry on one line by turning line breaks and NUL into two-character escapes. The
// backslash is doubled so that Unescape can tell a stored backslash followed by n from a line
// break.
std::string Escape(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Unknown escapes stay as they are, so a hand-written "C:\data" reads back unchanged.
std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[i + 1]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        default:
            // Emits just the backslash. The continue belongs to the for loop and skips the
            // increment below, so the next character is handled on its own round.
            out += text[i];
            continue;
        }
        ++i;
    }
    return out;
}

// A "[name]" line gives the name.
std::optional<std::string_view> SectionName(std::string_view line)
{
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') {
        return std::nullopt;
    }
    // Text after the first ']' is ignored, and "[]" yields an empty name rather than none.
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(1, close - 1));
}

// Both views point into the line they were cut from and are invalid once that line changes.
struct EntryView {
    std::string_view key;
    std::string_view value;  // still escaped
};

std::optional<EntryView> Entry(std::string_view line)
{
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#' ||
        trimmed.front() == '[') {
        return std::nullopt;
    }
    // The first '=' splits the line, so a value may contain more of them. Blanks are trimmed from
    // the key but kept in the value: "a = b" gives key "a" and value " b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) {
        return std::nullopt;
    }
    return EntryView{key, line.substr(equals + 1)};
}

// The file as its lines, kept verbatim so a rewrite keeps what the store does not understand.
struct IniFile {
    std::vector<std::string> lines;

    // Index of the entry line of section/key, if any. Sections that appear twice are one.
    std::optional<std::size_t> FindEntry(std::string_view section, std::string_view key) const
    {
        bool inSection = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Entries above the first heading belong to no section and are never found. When a key
            // occurs twice, the first one wins.
            if (const auto name = SectionName(lines[i])) {
                inSection = SameName(*name, section);
                continue;
            }
            if (!inSection) {
                continue;
            }
            const auto entry = Entry(lines[i]);
            if (entry && SameName(entry->key, key)) {
                return i;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> Get(std::string_view section, std::string_view key) const
    {
        const auto index = FindEntry(section, key);
        if (!index) {
            return std::nullopt;
        }
        // FindEntry returns only lines that Entry accepts, so the result can be dereferenced
        // without a test.
        return Unescape(Entry(lines[*index])->value);
    }

    void Set(std::string_view section, std::string_view key, std::string_view value)
    {
        const std::string escaped = Escape(value);
        if (const auto index = FindEntry(section, key)) {
            // The stored spelling of the key stays, as the registry keeps a value's name.
            const std::string stored(Entry(lines[*index])->key);
            // stored is a copy because the key it came from is a view into the line being replaced
            // here.
            lines[*index] = stored + "=" + escaped;
            return;
        }
        const std::string line = std::string(key) + "=" + escaped;
        // After the last non-blank line of the first section of that name.
        std::optional<std::size_t> insertAt;
        bool inSection = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (const auto name = SectionName(lines[i])) {
                if (insertAt) {
                    break;
                }
                inSection = SameName(*name, section);
                if (inSection) {
                    insertAt = i + 1;
                }
                continue;
            }
            // Blank lines do not move the insertion point, so the gap before the next heading
            // survives: for "[A]", "x=1", "", "[B]" a new entry of A goes in at index 2, ahead of
            // the blank line.
            if (inSection && !Trim(lines[i]).empty()) {
                insertAt = i + 1;
            }
        }
        if (insertAt) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), line);
            return;
        }
        // Sets a new section off with a blank line, unless the file is empty or already ends in
        // one.
        if (!lines.empty() && !Trim(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(line);
    }
};

// On Unreadable the getters fall back to their default and WriteString refuses, so a file that
// could not be loaded is not replaced by one holding just the new entry.
enum class LoadResult { Ok, Unreadable };

LoadResult Load(const fs::path& path, IniFile& file)
{
    file.lines.clear();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file counts as an empty one, which lets the first write create it. This test
    // precedes the one on ec, because ec may be set for a missing file too.
    if (status.type() == fs::file_type::not_found) {
        return LoadResult::Ok;
    }
    if (ec || status.type() != fs::file_type::regular) {
        return LoadResult::Unreadable;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    // The limit is checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size > ProfileStore::kMaxFileBytes) {
        return LoadResult::Unreadable;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return LoadResult::Unreadable;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have changed size since; what was read is what counts.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A short read sets only the end and fail bits; bad() singles out a real read error.
    if (in.bad()) {
        return LoadResult::Unreadable;
    }
    file.lines = SplitLines(text);
    return LoadResult::Ok;
}

// forbidden is the character that would end the name early on reading: ']' for a section, '=' for
// a key. Names with blanks around them are refused because reading trims them, so such a name
// would never be found again.
bool ValidName(std::string_view name, char forbidden)
{
    if (Trim(name).empty() || Trim(name).size() != name.size()) {
        return false;
    }
    for (const char c : name) {
        if (c == '\n' || c == '\r' || c == '\0' || c == forbidden) {
            return false;
        }
    }
    return true;
}

fs::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        // pw_dir points into buffer; the returned path takes its own copy before buffer is
        // destroyed.
        return found->pw_dir;
    }
    return "/tmp";
}

}  // namespace

ProfileStore::ProfileStore(std::string fileName) : m_fileName(std::move(fileName)) {}

fs::path ProfileStore::FilePath() const
{
    return Folder() / m_fileName;
}

fs::path ProfileStore::Folder()
{
    {
        std::lock_guard lock(g_folderMutex);
        // Setting an empty override brings back the lookup through the environment.
        if (!g_folderOverride.empty()) {
            return g_folderOverride;
        }
    }
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return fs::path(config) / "Fenmarrow";
    }
    return HomeFolder() / ".config" / "Fenmarrow";
}

void ProfileStore::SetFolderOverride(const fs::path& folder)
{
    std::lock_guard lock(g_folderMutex);
    g_folderOverride = folder;
}

std::string ProfileStore::GetString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue)
{
    const fs::path path = FilePath();
    IniFile file;
    std::lock_guard lock(g_fileMutex);
    if (Load(path, file) != LoadResult::Ok) {
        return defaultValue;
    }
    return file.Get(section, key).value_or(defaultValue);
}

int ProfileStore::GetInt(const std::string& section, const std::string& key, int defaultValue)
{
    const std::string text = GetString(section, key, std::string());
    // A missing entry, a value with no leading number and one beyond int32 all give defaultValue,
    // while "12abc" gives 12.
    const ParseResult<long> parsed = ParseLeadingInt(text);
    return parsed.ok() ? static_cast<int>(parsed.value) : defaultValue;
}

double ProfileStore::GetDouble(const std::string& section, const std::string& key,
                               double defaultValue)
{
    const std::string text = GetString(section, key, std::string());
    const ParseResult<double> parsed = ParseLeadingDouble(text);
    return parsed.ok() ? parsed.value : defaultValue;
}

bool ProfileStore::WriteString(const std::string& section, const std::string& key,
                               const std::string& value)
{
    // A key starting with '[', ';' or '#' would be read back as a heading or a comment. ValidName
    // has already refused an empty key when front() is called.
    if (!ValidName(section, ']') || !ValidName(key, '=') || key.front() == '[' ||
        key.front() == ';' || key.front() == '#') {
        return false;
    }
    const fs::path path = FilePath();
    IniFile file;
    // Held from the load through the rewrite, so a change made by another thread in between cannot
    // be lost.
    std::lock_guard lock(g_fileMutex);
    if (Load(path, file) != LoadResult::Ok) {
        return false;
    }
    file.Set(section, key, value);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const RewriteResult result = RewriteFile(path, [&file](std::ostream& out) {
        for (const std::string& line : file.lines) {
            out << line << '\n';
        }
        return bool(out);
    });
    return result.ok;
}

bool ProfileStore::WriteInt(const std::string& section, const std::string& key, int value)
{
    return WriteString(section, key, std::to_string(value));
}

ProfileStore& AppProfile()
{
    // Creating the store touches no file; the path is worked out anew on each access, so a later
    // folder override still takes effect.
    static ProfileStore store("Quellometer.ini");
    return store;
}

ProfileStore& DisplayProfile()
{
    static ProfileStore store("Tallomer.ini");
    return store;
}

}  // namespace qm
