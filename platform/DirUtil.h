// Folders and files: existence, path splitting, listings, creating a folder path, deleting a
// folder's files; and ASCII upper-casing for keyword and name tests.
//
// Paths use '/'. Listings return entries sorted by their ASCII-upper-cased names (then by
// the names themselves), the order every caller relies on; "." and ".." never appear.
// Stateless: any thread may use its own object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

class DirUtilL {
public:
    virtual ~DirUtilL() = default;

    // The path names an existing file or folder (symbolic links followed).
    bool Exists(std::string path) const;

    // Splits at the last '/'; false, outputs untouched, when there is none.
    bool SplitPath(const std::string& path, std::string& folder, std::string& name) const;

    // The path's components, root first, inserted in front of what the list holds.
    // "/a/b" gives "", "a", "b"; "a" gives "a"; a trailing '/' gives an empty last component.
    void SplitFolders(const std::string& path, std::vector<std::string>& out) const;

    // Appends the names (not paths) of the folder's subfolders. Always true.
    bool ListSubfolders(std::vector<std::string>& out, const std::string& folder) const;

    // Appends the full paths of the entries (folders too) whose upper-cased names hold
    // "." + ToUpper(extension) after their first character; with recursive, a subfolder's
    // entries come before the subfolder itself. Always true.
    bool ListFiles(std::vector<std::string>& out, const std::string& folder,
                   const std::string& extension, bool recursive) const;

    // Appends the full paths of the entries named prefix*suffix (literal text, ASCII case
    // ignored). A non-null exclude is upper-cased in place, and names whose upper-cased form
    // contains it are dropped (an empty exclude drops every entry). Always true.
    bool FindFiles(std::vector<std::string>& out, const std::string& folder,
                   const std::string& prefix, const std::string& suffix,
                   std::string* exclude) const;

    // Creates one folder: 0, or -1 on failure. errnoOut (may be null) gets the error number
    // after the attempt (0 on success).
    int MakeDir(const std::string& path, int* errnoOut) const;

    // Creates every missing folder of the path after its first component (never created).
    // -1 for an empty path or when nothing had to be created, else the result of the last
    // MakeDir; the walk goes on after a failure, errnoOut keeps the last attempt's number.
    int MakePath(const std::string& path, int* errnoOut) const;

    // Deletes the files (and symbolic links, as links) directly inside the folder, then the
    // folder. True only when the folder itself went; subfolders are left alone.
    bool DeleteFolder(const std::string& folder) const;
};

// The same utility under its second name.
class DirUtil : public DirUtilL {
public:
    ~DirUtil() override = default;
};

// 'a'..'z' become 'A'..'Z', every other byte or character is kept; the text ends at its
// first NUL.
std::string ToUpper(std::string_view text);
std::wstring ToUpperW(std::wstring_view text);

}  // namespace qm
