// The settings store: INI files under $XDG_CONFIG_HOME/Fenmarrow (default ~/.config).
// Sections are groups; section and key names match without regard to case and are written in
// the caller's spelling. Integers are decimal text. Every write is persisted at once by an
// atomic rewrite of the file. Safe from several threads.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

class ProfileStore {
public:
    // fileName is relative to the store folder, e.g. "Quellometer.ini".
    explicit ProfileStore(std::string fileName);

    // A missing key, or a value whose text does not begin with a number, gives the default.
    int GetInt(const std::string& section, const std::string& key, int defaultValue);
    double GetDouble(const std::string& section, const std::string& key, double defaultValue);
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue);
    bool WriteInt(const std::string& section, const std::string& key, int value);
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);

    std::filesystem::path FilePath() const;

    // The store folder: $XDG_CONFIG_HOME/Fenmarrow, or ~/.config/Fenmarrow.
    static std::filesystem::path Folder();
    // Tests point every store at a folder of their own; empty restores the default.
    static void SetFolderOverride(const std::filesystem::path& folder);

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    void LoadLocked();
    bool SaveLocked();
    const std::string* FindLocked(const std::string& section, const std::string& key);

    std::string m_fileName;
    std::mutex m_mutex;
    std::vector<Section> m_sections;  // guarded by m_mutex; reloaded from the file on each read
};

// The program's two stores.
ProfileStore& AppProfile();      // Quellometer.ini
ProfileStore& DisplayProfile();  // Tallomer.ini

}  // namespace qm
