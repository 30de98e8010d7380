/*
 * Keeps named integers under one section of a profile file and opens on demand: a read or write on
 * a closed store tries Open, and if the store is still closed gives the default or false.
 */
#include "model/DisplaySettingsStore.h"

#include <filesystem>
#include <system_error>

#include "platform/ProfileStore.h"

namespace qm {

namespace {

constexpr const char* kSection = "DisplaySettings";

}  // namespace

int DisplaySettingsStore::Open()
{
    const std::filesystem::path folder = ProfileStore::Folder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // This overwrites the error from creating the folder: what counts is that it exists now.
    m_open = std::filesystem::is_directory(folder, error);
    return 1;
}

void DisplaySettingsStore::Close()
{
    m_open = false;
}

int DisplaySettingsStore::ReadInt(const std::string& name, int defaultValue)
{
    if (!m_open) {
        Open();
    }
    if (!m_open) {
        return defaultValue;
    }
    return DisplayProfile().GetInt(kSection, name, defaultValue);
}

bool DisplaySettingsStore::WriteInt(const std::string& name, int value)
{
    if (!m_open) {
        Open();
    }
    if (!m_open) {
        return false;
    }
    return DisplayProfile().WriteInt(kSection, name, value);
}

}  // namespace qm
