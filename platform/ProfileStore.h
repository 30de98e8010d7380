// The settings store: INI files under $XDG_CONFIG_HOME/Fenmarrow (default ~/.config).
// Sections are groups; section and key names match without regard to case. A new section or
// key is written in the caller's spelling; an existing one keeps the spelling it has (as the
// registry keeps a value's name). Integers are decimal text. Every write is persisted at once
// by an atomic rewrite of the file. Safe from several threads: reads and writes of all stores
// of the process are serialised, so two stores on one file do not lose each other's writes.
//
// File format: "[Section]" lines, then "Key=Value" lines. A value is everything after the first
// '='; in it "\\" stands for a backslash and "\n", "\r", "\0" for those bytes, so any string
// round-trips on one line. Lines the store does not understand are kept as they are.
// A file that cannot be read, or is larger than the store accepts, gives defaults, and writes to
// it fail without touching it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qm {

class ProfileStore {
public:
    // fileName is relative to the store folder, e.g. "Quellometer.ini".
    explicit ProfileStore(std::string fileName);

    // A missing key, or a value whose text does not begin with a number (or whose number is
    // out of range), gives the default.
    int GetInt(const std::string& section, const std::string& key, int defaultValue);
    double GetDouble(const std::string& section, const std::string& key, double defaultValue);
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue);
    // False when the names are not valid (empty, or holding a line end, NUL, '=' in a key, ']'
    // in a section) or the file could not be written; the file is then unchanged.
    bool WriteInt(const std::string& section, const std::string& key, int value);
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);

    std::filesystem::path FilePath() const;

    // The store folder: $XDG_CONFIG_HOME/Fenmarrow, or ~/.config/Fenmarrow.
    static std::filesystem::path Folder();
    // Tests point every store at a folder of their own; empty restores the default.
    static void SetFolderOverride(const std::filesystem::path& folder);

    // Largest file the store reads (bytes).
    static constexpr std::uintmax_t kMaxFileBytes = 4u << 20;

private:
    std::string m_fileName;
};

// The program's two stores.
ProfileStore& AppProfile();      // Quellometer.ini
ProfileStore& DisplayProfile();  // Tallomer.ini

}  // namespace qm
