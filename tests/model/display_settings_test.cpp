/*
 * Checks the integer settings store against a real file in the fixture's folder, and the fixed
 * lists of HardwareChoices. The store opens itself on the first read or write, so the tests look
 * at IsOpen around those calls. File bytes are compared as well as values, which also fixes the
 * order of the keys.
 */
#include "model/DisplaySettingsStore.h"
#include "model/HardwareChoices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

using DisplaySettingsStoreTest = test::ProfileFixture;

TEST_F(DisplaySettingsStoreTest, ValuesReadBack)
{
    DisplaySettingsStore store;
    EXPECT_FALSE(store.IsOpen());
    // Reading a missing key returns the default and adds nothing: the byte check below finds only
    // the two written keys.
    EXPECT_EQ(store.ReadInt("ResizeRectColor", 13408074), 13408074);  // never written
    EXPECT_TRUE(store.IsOpen());
    EXPECT_TRUE(store.WriteInt("ShowStrainControlMsg", 7));
    EXPECT_TRUE(store.WriteInt("Offset", -5));
    EXPECT_EQ(store.ReadInt("ShowStrainControlMsg", 1), 7);
    EXPECT_EQ(store.ReadInt("Offset", 0), -5);
    EXPECT_EQ(test::ReadBytes(Dir() / "Tallomer.ini"),
              "[DisplaySettings]\nShowStrainControlMsg=7\nOffset=-5\n");

    // Another owner sees the same values; after Close the next read opens the store again.
    DisplaySettingsStore other;
    EXPECT_EQ(other.ReadInt("Offset", 0), -5);
    store.Close();
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.ReadInt("ShowStrainControlMsg", 1), 7);
    EXPECT_TRUE(store.IsOpen());
    EXPECT_EQ(store.Open(), 1);
}

TEST_F(DisplaySettingsStoreTest, ValuesThatAreNoInt32GiveTheDefault)
{
    // "abc" is no number and 4294967296 is 2^32, too big for an int, so both give the default.
    // 13408074 fits and equals 0x00CC974A.
    test::WriteBytes(Dir() / "Tallomer.ini",
                     "[DisplaySettings]\nBad=abc\nHuge=4294967296\nColor=13408074\n");
    DisplaySettingsStore store;
    EXPECT_EQ(store.ReadInt("Bad", 3), 3);
    EXPECT_EQ(store.ReadInt("Huge", 3), 3);
    EXPECT_EQ(store.ReadInt("Color", 0), 0x00CC974A);
}

TEST_F(DisplaySettingsStoreTest, UnusableFolderIsRetriedOnTheNextCall)
{
    const std::filesystem::path folder = Dir() / "store";
    ProfileStore::SetFolderOverride(folder);
    test::WriteBytes(folder, "not a folder");  // CI runs as root: a file, not chmod
    DisplaySettingsStore store;
    EXPECT_FALSE(store.WriteInt("A", 1));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.ReadInt("A", 9), 9);
    // Open returns 1 here too, although the folder is unusable, so success has to be asked from
    // IsOpen.
    EXPECT_EQ(store.Open(), 1);
    EXPECT_FALSE(store.IsOpen());

    // With the file gone, the same store object succeeds: a failed open is not remembered, and the
    // write creates the folder.
    std::filesystem::remove(folder);
    EXPECT_TRUE(store.WriteInt("A", 1));
    EXPECT_TRUE(store.IsOpen());
    EXPECT_EQ(store.ReadInt("A", 9), 1);
    EXPECT_EQ(test::ReadBytes(folder / "Tallomer.ini"), "[DisplaySettings]\nA=1\n");
}

TEST(HardwareChoices, Lists)
{
    const HardwareChoices choices;
    using List = std::vector<int>;
    // Vector equality compares order too, so sorting a list such as cameras would fail here.
    EXPECT_EQ(choices.zoomDrives, (List{-1, 3, 5}));
    EXPECT_EQ(choices.focusDrives, (List{-1, 4, 6}));
    EXPECT_EQ(choices.choiceList3, (List{-1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(choices.choiceList4, (List{-1, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(choices.cameras, (List{-1, 2, 3, 1, 4, 6, 5, 9, 10}));
    EXPECT_EQ(choices.lights, (List{-1, 24, 25}));
    EXPECT_EQ(choices.optics, (List{-1, 0, 1, 2, 3}));
    EXPECT_EQ(choices.loadCells, (List{-1, 32}));
    EXPECT_EQ(choices.laserSensors, (List{-1, 30}));
}

}  // namespace
}  // namespace qm
