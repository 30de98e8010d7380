/*
 * Pins the word-to-code tables and the code-to-word functions to literal values, in both
 * directions. Reading goes through CodeOf and Find, where several words may share a code; the name
 * functions go the other way, pick one word for a code and answer an Invalid word for a code they
 * do not write. The last test joins the two: what a writer produces must read back to the code it
 * came from.
 */
#include "model/NameTables.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(NameTables, RowCounts)
{
    EXPECT_EQ(CollectionTypeTable().Size(), 18u);
    EXPECT_EQ(DisplayTable().Size(), 5u);
    EXPECT_EQ(CameraTable().Size(), 12u);
    EXPECT_EQ(OpticsTable().Size(), 4u);
    EXPECT_EQ(DeviceTable().Size(), 46u);
}

// The table is held as a pointer to its accessor function, so the list stores functions and the
// loop calls them.
struct WordCase {
    const NameTable& (*table)();
    const char* word;
    int code;  // -1: not in the table
};

TEST(NameTables, Lookups)
{
    const WordCase cases[] = {
        {CollectionTypeTable, "TessivaneBiaxial", 16},
        {CollectionTypeTable, "TessivaneCrimble", 17},
        {CollectionTypeTable, "Tissue", 0},
        {CollectionTypeTable, "Zentrel", 9},
        {CollectionTypeTable, "tessivanecrimble", -1},  // exact case
        {CollectionTypeTable, "", -1},
        {DisplayTable, "Console", 0},
        {DisplayTable, "Video", 2},
        {DisplayTable, "video", -1},
        {CameraTable, "DMKCamera", 5},
        {CameraTable, "DMK33UXCamera", 5},
        {CameraTable, "DMK27AUCamera", 10},
        {CameraTable, "AutoDetectCamera", 8},
        {CameraTable, "DageCamera", 0},
        {CameraTable, "WebCam", -1},  // GetName's text, never a CAMERAS word
        {OpticsTable, "Zoom4XDetent", 3},
        {OpticsTable, "ZOOM45", -1},
        {DeviceTable, "Strainvex5000", 36},
        {DeviceTable, "EmbeddedRev1", 36},
        {DeviceTable, "AMPChickPhi", 17},
        {DeviceTable, "tvGen2", 66},
        {DeviceTable, "TVGEN2", -1},
        {DeviceTable, "Quellometer", 69},
        {DeviceTable, "LabviewDevice", 65},
        {DeviceTable, "NeatPhi", 0},
        {DeviceTable, "tvGen1", 67},
        {DeviceTable, "tvVirtual", 68},
    };
    for (const WordCase& c : cases) {
        EXPECT_EQ(c.table().CodeOf(c.word), c.code) << c.word;
        // CodeOf turns a miss into -1, so Find must be empty for just those words; code 0, as for
        // Tissue, is a hit.
        EXPECT_EQ(c.table().Find(c.word).has_value(), c.code != -1) << c.word;
    }
}

TEST(NameTables, InsertionOrderIsKept)
{
    const auto& rows = CollectionTypeTable().Rows();
    // Stops the test on a wrong count, because front and back are undefined on an empty list.
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows.front().first, "Test");
    EXPECT_EQ(rows.back().first, "Zentrel");
    // Row position and code are separate things: this word sits at index 14 but has code 17.
    EXPECT_EQ(DeviceTable().Rows()[14].first, "AMPChickPhi");
}

TEST(NameTables, CollectionTypeNames)
{
    // Each of the 18 codes needs a row of its own to read back, and the table has 18 rows, so no
    // two words share a code here.
    for (int code = 0; code <= 17; ++code) {
        EXPECT_EQ(CollectionTypeTable().CodeOf(CollectionTypeName(code)), code);
    }
    EXPECT_EQ(CollectionTypeName(16), "TessivaneBiaxial");
    EXPECT_EQ(CollectionTypeName(-1), "Invalid");
    EXPECT_EQ(CollectionTypeName(18), "Invalid");
}

TEST(NameTables, WriterNames)
{
    // DMKCamera also reads as 5, but the writer settles on this word.
    EXPECT_EQ(CameraName(5), "DMK33UXCamera");
    EXPECT_EQ(CameraName(6), "LogitechWebCam");
    EXPECT_EQ(CameraName(9), "See3Cam");
    EXPECT_EQ(CameraName(10), "DMK27AUCamera");
    EXPECT_EQ(CameraName(7), "InvalidCamera");
    // AutoDetectCamera reads as 8, yet 8 has no written word, so a code that was read can still be
    // written as InvalidCamera. Device code 69 below behaves the same way.
    EXPECT_EQ(CameraName(8), "InvalidCamera");

    EXPECT_EQ(DeviceName(36), "Strainvex5000");
    EXPECT_EQ(DeviceName(39), "PiezoXYZ");
    EXPECT_EQ(DeviceName(40), "KeyenceGT");
    EXPECT_EQ(DeviceName(63), "TolvexController");
    EXPECT_EQ(DeviceName(66), "tvGen2");
    EXPECT_EQ(DeviceName(37), "InvalidDevice");
    EXPECT_EQ(DeviceName(69), "InvalidDevice");

    for (int code = 0; code <= 3; ++code) {
        EXPECT_EQ(OpticsTable().CodeOf(OpticsName(code)), code);
    }
    EXPECT_EQ(OpticsName(4), "InvalidOptics");
    EXPECT_EQ(OpticsName(-1), "InvalidOptics");

    // Every writer word reads back to its code.
    for (int code : {5, 6, 9, 10}) {
        EXPECT_EQ(CameraTable().CodeOf(CameraName(code)), code);
    }
    for (int code : {36, 39, 40, 63, 66}) {
        EXPECT_EQ(DeviceTable().CodeOf(DeviceName(code)), code);
    }
}

}  // namespace
}  // namespace qm
