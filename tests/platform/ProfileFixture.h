// Test support: every profile store of the test points at a fresh temporary folder.
#pragma once

#include "platform/ProfileStore.h"
#include "tests/platform/TempDir.h"

#include <gtest/gtest.h>

namespace qm::test {

class ProfileFixture : public ::testing::Test {
protected:
    void SetUp() override { ProfileStore::SetFolderOverride(m_dir.Path()); }
    void TearDown() override { ProfileStore::SetFolderOverride({}); }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
};

}  // namespace qm::test
