/*
 * Checks the profile store through its calls and through the exact bytes of its file. Some tests
 * write with the store and compare the file, others lay down a file by hand and read it back, so
 * both directions are pinned on their own. Lookup ignores letter case, numbers that cannot be read
 * give the caller's default, and a rewrite keeps lines that are not entries. The last test changes
 * the environment to check the folder the files go to.
 */
#include "platform/ProfileStore.h"
#include "tests/platform/ProfileFixture.h"

#include <cstdlib>

namespace qm {
namespace {

using ProfileStoreTest = test::ProfileFixture;

TEST_F(ProfileStoreTest, WriteIsOnDiskInTheCallersSpellingAndFoundInAnyCase)
{
    {
        // The inner scope destroys this store before the next one is made, so the value can only
        // come back from the file.
        ProfileStore store("Quellometer.ini");
        ASSERT_TRUE(store.WriteInt("Settings", "LastCameraWidth", 2448));
    }
    ProfileStore again("Quellometer.ini");
    EXPECT_EQ(again.GetInt("Settings", "LastCameraWidth", 0), 2448);
    EXPECT_EQ(again.GetInt("settings", "lastcamerawidth", 0), 2448);
    EXPECT_EQ(test::ReadBytes(Dir() / "Quellometer.ini"), "[Settings]\nLastCameraWidth=2448\n");

    // Another spelling updates the same value and keeps the stored names.
    ASSERT_TRUE(again.WriteInt("SETTINGS", "lastCAMERAwidth", -5));
    EXPECT_EQ(test::ReadBytes(Dir() / "Quellometer.ini"), "[Settings]\nLastCameraWidth=-5\n");
}

TEST_F(ProfileStoreTest, SectionsAndKeysAreKeptApartAndInOrder)
{
    ProfileStore store("Quellometer.ini");
    ASSERT_TRUE(store.WriteString("Settings", "A", "1"));
    ASSERT_TRUE(store.WriteString("Data", "PointX", "10"));
    // Settings is no longer the last section, so the new key has to go to its end, ahead of the
    // blank line and [Data], and not to the end of the file.
    ASSERT_TRUE(store.WriteString("Settings", "B", "two words"));
    EXPECT_EQ(store.GetString("Data", "A", "none"), "none");
    EXPECT_EQ(store.GetString("settings", "b", ""), "two words");
    EXPECT_EQ(test::ReadBytes(Dir() / "Quellometer.ini"),
              "[Settings]\nA=1\nB=two words\n\n[Data]\nPointX=10\n");
    // The two stores are two files.
    ProfileStore display("Tallomer.ini");
    EXPECT_EQ(display.GetString("Settings", "A", "none"), "none");
}

TEST_F(ProfileStoreTest, AnyStringRoundTripsOnOneLine)
{
    ProfileStore store("Tallomer.ini");
    // Holds what could break a line-based file: line breaks, a false section header, a backslash
    // followed by n, a zero byte, a byte above 127 and a backslash at the end.
    const char raw[] = "a=b\n[Settings]\r\nX=1\\n\0\x01\xB0 end \\";
    // The explicit length keeps the embedded zero byte and drops just the terminator.
    const std::string awkward(raw, sizeof raw - 1);
    ASSERT_TRUE(store.WriteString("DisplaySettings", "Raw", awkward));
    ASSERT_TRUE(store.WriteString("DisplaySettings", "Next", "n"));
    EXPECT_EQ(store.GetString("DisplaySettings", "Raw", ""), awkward);
    // Had the line breaks been written unescaped, X=1 would now be an entry of Settings.
    EXPECT_EQ(store.GetString("Settings", "X", "none"), "none");
    EXPECT_EQ(store.GetString("DisplaySettings", "Next", ""), "n");
}

TEST_F(ProfileStoreTest, NumbersReadFromTheLeadingTextElseTheDefault)
{
    test::WriteBytes(Dir() / "Quellometer.ini",
                     "[Settings]\r\nW= 12px\r\nBad=abc\r\nHex=0x10\r\nHuge=99999999999\r\n"
                     "D=2.5e1x\r\nNan=nan\r\nEmpty=\r\n");
    ProfileStore store("Quellometer.ini");
    // The blank before 12 and the px after it are ignored. Hex reads as 0 because parsing stops at
    // the x, and Huge gives the default instead of being clamped to the integer range.
    EXPECT_EQ(store.GetInt("Settings", "W", 7), 12);
    EXPECT_EQ(store.GetInt("Settings", "Bad", 7), 7);
    EXPECT_EQ(store.GetInt("Settings", "Hex", 7), 0);
    EXPECT_EQ(store.GetInt("Settings", "Huge", 7), 7);
    EXPECT_EQ(store.GetInt("Settings", "Empty", 7), 7);
    EXPECT_EQ(store.GetInt("Settings", "Missing", 7), 7);
    EXPECT_DOUBLE_EQ(store.GetDouble("Settings", "D", 1.0), 25.0);
    EXPECT_DOUBLE_EQ(store.GetDouble("Settings", "Nan", 1.0), 1.0);
    // An entry with an empty value exists, so the string read returns it and not the default. The
    // numeric read above does fall back, as there are no digits to parse.
    EXPECT_EQ(store.GetString("Settings", "Empty", "x"), "");
}

TEST_F(ProfileStoreTest, HandWrittenLinesSurviveARewrite)
{
    test::WriteBytes(Dir() / "Quellometer.ini",
                     "; comment\n[Settings]\n  Path = C:\\data\\x\nnot an entry\n\n[Other]\nK=v\n");
    ProfileStore store("Quellometer.ini");
    // Blanks around the key are dropped, while the one after the equals sign belongs to the value.
    // The backslashes before d and x come back as written.
    EXPECT_EQ(store.GetString("Settings", "path", ""), " C:\\data\\x");
    ASSERT_TRUE(store.WriteInt("Settings", "New", 3));
    // The new key goes after the last non-blank line of its section, and the comment, the spacing
    // and the stray line stay untouched.
    EXPECT_EQ(test::ReadBytes(Dir() / "Quellometer.ini"),
              "; comment\n[Settings]\n  Path = C:\\data\\x\nnot an entry\nNew=3\n\n[Other]\nK=v\n");
}

TEST_F(ProfileStoreTest, DamagedFileGivesDefaults)
{
    std::string garbage;
    for (int i = 0; i < 4096; ++i) {
        // Since 131 is odd, the low byte runs through all 256 values every 256 steps, so line
        // breaks, brackets and zero bytes are among the garbage.
        garbage += static_cast<char>((i * 131) & 0xFF);
    }
    // Adds nearly valid lines: unclosed and doubled brackets, empty names, and the wanted key
    // without an equals sign, which does not count as an entry.
    garbage += "\n[Settings\n=x\n[]\n=\n[Settings]]\nLastCameraWidth\n";
    test::WriteBytes(Dir() / "Quellometer.ini", garbage);
    ProfileStore store("Quellometer.ini");
    EXPECT_EQ(store.GetInt("Settings", "LastCameraWidth", 640), 640);
    EXPECT_EQ(store.GetString("", "", "d"), "d");
    // Still writable.
    ASSERT_TRUE(store.WriteInt("Settings", "LastCameraWidth", 1));
    EXPECT_EQ(store.GetInt("Settings", "LastCameraWidth", 640), 1);
}

TEST_F(ProfileStoreTest, UnreadableFileGivesDefaultsAndIsNotOverwritten)
{
    // A folder in the file's place, then a file larger than the store reads.
    std::filesystem::create_directory(Dir() / "Quellometer.ini");
    ProfileStore store("Quellometer.ini");
    EXPECT_EQ(store.GetInt("Settings", "A", 4), 4);
    // The write must fail instead of replacing something the store could not read, otherwise
    // existing content would be lost.
    EXPECT_FALSE(store.WriteInt("Settings", "A", 5));
    EXPECT_TRUE(std::filesystem::is_directory(Dir() / "Quellometer.ini"));

    const std::string big(ProfileStore::kMaxFileBytes + 1, 'z');
    test::WriteBytes(Dir() / "Tallomer.ini", "[S]\nA=1\n" + big);
    ProfileStore large("Tallomer.ini");
    // A=1 stands at the very start, yet the default comes back: a file above the limit is not read
    // in part.
    EXPECT_EQ(large.GetInt("S", "A", 4), 4);
    EXPECT_FALSE(large.WriteInt("S", "A", 5));
    // The prefix "[S]\nA=1\n" is 8 bytes, so an unchanged size means that the refused write left
    // the file alone.
    EXPECT_EQ(std::filesystem::file_size(Dir() / "Tallomer.ini"), big.size() + 8);
}

TEST_F(ProfileStoreTest, InvalidNamesAreRefused)
{
    ProfileStore store("Quellometer.ini");
    EXPECT_FALSE(store.WriteInt("", "K", 1));
    EXPECT_FALSE(store.WriteInt("S", "", 1));
    // An equals sign in a key, a closing bracket in a section, a line break or a leading bracket
    // would make the line read back as something else. The names are refused before a file is
    // created, as the last check shows.
    EXPECT_FALSE(store.WriteInt("S", "a=b", 1));
    EXPECT_FALSE(store.WriteInt("S]", "K", 1));
    EXPECT_FALSE(store.WriteInt("S", "K\nX", 1));
    EXPECT_FALSE(store.WriteInt("S", "[K", 1));
    EXPECT_FALSE(std::filesystem::exists(Dir() / "Quellometer.ini"));
}

TEST(ProfileStoreFolder, FollowsXdgConfigHomeElseHome)
{
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    // Copied because the setenv calls below may invalidate the pointer. Afterwards oldXdg is only
    // compared with null, which tells an unset variable from an empty one.
    const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
    ::setenv("XDG_CONFIG_HOME", "/some/config", 1);
    EXPECT_EQ(ProfileStore::Folder(), "/some/config/Fenmarrow");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative XDG_CONFIG_HOME is ignored, so the folder falls back to HOME. The check is made
    // only where HOME itself is an absolute path.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        EXPECT_EQ(ProfileStore::Folder(), std::filesystem::path(home) / ".config/Fenmarrow");
    }
    EXPECT_EQ(AppProfile().FilePath().filename(), "Quellometer.ini");
    EXPECT_EQ(DisplayProfile().FilePath().filename(), "Tallomer.ini");
    // The environment is shared by the whole process, so the variable is restored, or removed if
    // it was not set before.
    if (oldXdg != nullptr) {
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace qm
