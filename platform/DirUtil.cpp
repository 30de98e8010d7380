#include "platform/DirUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    std::string upper;
    bool isFolder = false;      // a folder, or a link to one
    bool isRealFolder = false;  // a folder that is not reached through a link
};

// The folder's entries, sorted by upper-cased name, then name. A folder that cannot be read
// gives what was read before the failure (nothing when it cannot be opened).
std::vector<Entry> ReadFolder(const std::string& folder)
{
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        Entry entry;
        entry.name = it->path().filename().string();
        if (entry.name == "." || entry.name == "..") {
            continue;
        }
        entry.upper = ToUpper(entry.name);
        std::error_code typeEc;
        entry.isFolder = it->is_directory(typeEc);
        entry.isRealFolder = entry.isFolder && !it->is_symlink(typeEc);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
    });
    return entries;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool DirUtilL::Exists(std::string path) const
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool DirUtilL::SplitPath(const std::string& path, std::string& folder, std::string& name) const
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

void DirUtilL::SplitFolders(const std::string& path, std::vector<std::string>& out) const
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            parts.push_back(path.substr(start));
            break;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    out.insert(out.begin(), parts.begin(), parts.end());
}

bool DirUtilL::ListSubfolders(std::vector<std::string>& out, const std::string& folder) const
{
    for (const Entry& entry : ReadFolder(folder)) {
        if (entry.isFolder) {
            out.push_back(entry.name);
        }
    }
    return true;
}

bool DirUtilL::ListFiles(std::vector<std::string>& out, const std::string& folder,
                         const std::string& extension, bool recursive) const
{
    const std::string mark = "." + ToUpper(extension);
    for (const Entry& entry : ReadFolder(folder)) {
        const std::string path = folder + "/" + entry.name;
        // Links to folders are listed but not entered: a link back up would never end.
        if (recursive && entry.isRealFolder) {
            ListFiles(out, path, extension, true);
        }
        if (entry.upper.find(mark, 1) != std::string::npos) {
            out.push_back(path);
        }
    }
    return true;
}

bool DirUtilL::FindFiles(std::vector<std::string>& out, const std::string& folder,
                         const std::string& prefix, const std::string& suffix,
                         std::string* exclude) const
{
    if (exclude != nullptr) {
        *exclude = ToUpper(*exclude);
    }
    const std::string upperPrefix = ToUpper(prefix);
    const std::string upperSuffix = ToUpper(suffix);
    for (const Entry& entry : ReadFolder(folder)) {
        // The '*' between prefix and suffix matches any run, the empty one included, but the
        // two never overlap.
        if (entry.upper.size() < upperPrefix.size() + upperSuffix.size() ||
            !StartsWith(entry.upper, upperPrefix) || !EndsWith(entry.upper, upperSuffix)) {
            continue;
        }
        if (exclude != nullptr && entry.upper.find(*exclude) != std::string::npos) {
            continue;
        }
        out.push_back(folder + "/" + entry.name);
    }
    return true;
}

int DirUtilL::MakeDir(const std::string& path, int* errnoOut) const
{
    const int result = ::mkdir(path.c_str(), 0777);
    const int error = result == 0 ? 0 : errno;
    if (errnoOut != nullptr) {
        *errnoOut = error;
    }
    return result == 0 ? 0 : -1;
}

int DirUtilL::MakePath(const std::string& path, int* errnoOut) const
{
    if (path.empty()) {
        return -1;
    }
    std::vector<std::string> parts;
    SplitFolders(path, parts);
    // The first component (the root of an absolute path, or the first folder of a relative
    // one) is never created.
    std::string running = parts.front();
    int result = -1;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        running += "/" + parts[i];
        if (!Exists(running)) {
            result = MakeDir(running, errnoOut);
        }
    }
    return result;
}

bool DirUtilL::DeleteFolder(const std::string& folder) const
{
    // A link in the folder's place is not followed: its target's files are not ours.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec || status.type() != fs::file_type::directory) {
        return false;
    }
    for (const Entry& entry : ReadFolder(folder)) {
        if (entry.isRealFolder) {
            continue;
        }
        // Files and links (removed as links, whatever they point to).
        std::error_code removeEc;
        fs::remove(fs::path(folder) / entry.name, removeEc);
    }
    return ::rmdir(folder.c_str()) == 0;
}

std::string ToUpper(std::string_view text)
{
    std::string upper;
    upper.reserve(text.size());
    for (const char c : text) {
        if (c == '\0') {
            break;
        }
        upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return upper;
}

std::wstring ToUpperW(std::wstring_view text)
{
    std::wstring upper;
    upper.reserve(text.size());
    for (const wchar_t c : text) {
        if (c == L'\0') {
            break;
        }
        upper.push_back(c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c);
    }
    return upper;
}

}  // namespace qm
