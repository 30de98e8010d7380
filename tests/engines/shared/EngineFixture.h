// Test support: points every profile store at a fresh folder from construction on, so that
// members made before SetUp (an engine's overlay record reads the display settings) never
// touch the user's stores.
#pragma once

#include "platform/ProfileStore.h"
#include "tests/platform/TempDir.h"

namespace qm::test {

class ProfileFolder {
public:
    ProfileFolder() { ProfileStore::SetFolderOverride(m_dir.Path()); }
    ~ProfileFolder() { ProfileStore::SetFolderOverride({}); }
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
};

}  // namespace qm::test
