/*
 * Checks which names count as a single path component, which folders count as direct children of
 * another, and which folder is reported for the running program. The child test works on a real
 * folder tree with a symbolic link, and the last test sets and then clears an override.
 */
#include "platform/ExecutableDir.h"
#include "platform/PathRules.h"
#include "tests/platform/TempDir.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(PathRules, OperatorNamesAreOneComponent)
{
    for (const char* good : {"Test1", "a b", "..x", "x..", ".hidden", "Ä°C"}) {
        EXPECT_TRUE(IsSinglePathComponent(good)) << good;
    }
    // Backslashes are refused too, although Linux allows them in a file name.
    for (const char* bad : {"", ".", "..", "a/b", "/abs", "a\\b", "..\\x", "../up"}) {
        EXPECT_FALSE(IsSinglePathComponent(bad)) << bad;
    }
    // The explicit length keeps the zero byte in the view; without it the view would end after "a"
    // and the name would pass.
    EXPECT_FALSE(IsSinglePathComponent(std::string_view("a\0b", 3)));
}

TEST(PathRules, OnlyADirectChildOfTheDataFolderMayBeDeleted)
{
    test::TempDir dir;
    const fs::path data = dir / "Data";
    fs::create_directories(data / "Test1" / "Images");
    fs::create_directory_symlink(data, dir / "DataLink");

    EXPECT_TRUE(IsDirectChildOf(data, data / "Test1"));
    EXPECT_TRUE(IsDirectChildOf(data, data / "Test1/"));
    EXPECT_TRUE(IsDirectChildOf(data / "", data / "Test1"));
    // The parent is given through a link and the child through the real folder, so links must be
    // resolved before comparing.
    EXPECT_TRUE(IsDirectChildOf(dir / "DataLink", data / "Test1"));
    // The folder x does not exist; the path still has to reduce to Data/Test1.
    EXPECT_TRUE(IsDirectChildOf(data, data / "x" / ".." / "Test1"));
    EXPECT_FALSE(IsDirectChildOf(data, data));
    EXPECT_FALSE(IsDirectChildOf(data, data / "."));
    EXPECT_FALSE(IsDirectChildOf(data, data / "Test1" / "Images"));
    EXPECT_FALSE(IsDirectChildOf(data, data / ".."));
    EXPECT_FALSE(IsDirectChildOf(data, data / "Test1" / ".." / ".."));
    EXPECT_FALSE(IsDirectChildOf(data, dir.Path()));
    EXPECT_FALSE(IsDirectChildOf(data, fs::path("/")));
    EXPECT_FALSE(IsDirectChildOf(data, ""));
    EXPECT_FALSE(IsDirectChildOf("", data / "Test1"));
}

TEST(ExecutableDir, IsTheFolderOfTheRunningProgramUnlessOverridden)
{
    const fs::path real = ExecutableDir();
    // Two program names are accepted, and either one shows that the folder is the right one.
    EXPECT_TRUE(fs::exists(real / "test_platform") || fs::exists(real / "test_platform_concurrency"))
        << real;
    SetExecutableDirOverride("/opt/elsewhere");
    EXPECT_EQ(ExecutableDir(), "/opt/elsewhere");
    // An empty path removes the override, which would otherwise stay in force for later tests.
    SetExecutableDirOverride({});
    EXPECT_EQ(ExecutableDir(), real);
}

}  // namespace
}  // namespace qm
