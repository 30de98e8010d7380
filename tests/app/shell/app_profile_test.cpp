/*
 * Tests the settings that the application and its image views take from the profile: defaults when
 * nothing is stored, stored values, text that is no clean number, and what writing leaves in the
 * file. A test that needs stored values writes the INI text before it constructs the settings,
 * because CImageViewSettings reads its keys during construction. What the store wrote is checked
 * through Python's configparser, so an error shared by the store's own reading and writing would
 * still show.
 */
#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/ImageViewSettings.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/ExecutableDir.h"
#include "platform/ProfileStore.h"
#include "tests/app/shared/IniFile.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

// Pins the executable folder to /opt/qm/bin, whose parent /opt/qm is the base of the default data
// and template folders, so the expected paths do not depend on where the test binary lies. The
// override is cleared again in TearDown so that it does not carry over to tests that run later in
// the same process.
class AppProfileTest : public test::ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        SetExecutableDirOverride("/opt/qm/bin");
    }
    void TearDown() override
    {
        SetExecutableDirOverride({});
        ProfileFixture::TearDown();
    }
    std::string IniPath() const { return (Dir().Path() / "Quellometer.ini").string(); }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the code under test opens it.
    void WriteIni(const std::string& text) const { std::ofstream(IniPath()) << text; }
};

TEST_F(AppProfileTest, EmptyProfileGivesTheDefaultsAndWritesNone)
{
    CCrimblerQuibApp app;
    // Sizes of 1 and a set flag all differ from the expected defaults, so the checks below prove
    // that ReadCameraSizes assigned each of them, rather than finding them right already.
    app.cameraWidth = app.cameraHeight = app.camera2Width = app.camera2Height = 1;
    app.hasAuxCamera = true;
    app.ReadCameraSizes();
    EXPECT_EQ(app.GetTestWorkingDir(), "/opt/qm/Data");
    EXPECT_EQ(app.GetLastUsedDir(), "/opt/qm/Data");
    EXPECT_EQ(app.GetTemplateDir(), "/opt/qm/Templates");
    EXPECT_EQ(app.GetTestFilename(), "Test001");
    EXPECT_EQ(app.GetTestTemplate(), "NotSpecified");
    EXPECT_EQ(app.GetImageSubFolder(), 1);
    EXPECT_EQ(app.GetFactoryAccess(), 0);
    EXPECT_EQ(app.cameraWidth, 2448);
    EXPECT_EQ(app.cameraHeight, 2024);
    EXPECT_EQ(app.camera2Width, 1024);
    EXPECT_EQ(app.camera2Height, 768);
    EXPECT_FALSE(app.hasAuxCamera);
    // Reading must not save the defaults it hands out: after all these calls there is still no
    // section in the file.
    EXPECT_TRUE(test::ReadIniWithPython(IniPath()).empty());
    EXPECT_EQ(CCrimblerQuibApp::GetHardwareIniPath(), "/opt/qm/bin/Hardware.ini");
}

TEST_F(AppProfileTest, StoredValuesAndEmptyOnes)
{
    // The 2 for LastHasAuxCamera shows that a nonzero number counts as true, not just 1.
    // ImageSubFolder is stored as 0 because its default is 1, so a 0 must be told apart from a
    // missing key.
    WriteIni("[Settings]\nTestWorkingDir=\nTemplateDir=/t\nTestFilename=Spec7\nLastCameraWidth=640\n"
             "LastHasAuxCamera=2\nFactoryAccess=1\n[DataPreferences]\nImageSubFolder=0\n");
    CCrimblerQuibApp app;
    app.ReadCameraSizes();
    EXPECT_EQ(app.GetTestWorkingDir(), "/opt/qm/Data");  // empty counts as missing
    EXPECT_EQ(app.GetTemplateDir(), "/t");
    EXPECT_EQ(app.GetTestFilename(), "Spec7");
    EXPECT_EQ(app.cameraWidth, 640);
    EXPECT_TRUE(app.hasAuxCamera);
    EXPECT_EQ(app.GetFactoryAccess(), 1);
    EXPECT_EQ(app.GetImageSubFolder(), 0);
}

TEST_F(AppProfileTest, SetLastUsedDirStoresUnderSettings)
{
    CCrimblerQuibApp app;
    ASSERT_TRUE(app.SetLastUsedDir("/d"));
    EXPECT_EQ(app.GetLastUsedDir(), "/d");
    const test::IniSections ini = test::ReadIniWithPython(IniPath());
    ASSERT_EQ(ini.count("Settings"), 1u);
    EXPECT_EQ(ini.at("Settings").at("LastUsedDir"), "/d");
    // A size of 1 means that storing the folder added no other key to the section.
    EXPECT_EQ(ini.at("Settings").size(), 1u);
}

TEST_F(AppProfileTest, LongExecutableFolderGivesItsWholeParent)
{
    // The slash and 290 letters make a parent of 291 characters, and /bin12345 adds 9 for a total
    // of 300. The parent has to come back whole, not cut at some shorter path length.
    const std::string parent = "/" + std::string(290, 'p');
    SetExecutableDirOverride(parent + "/bin12345");
    ASSERT_EQ(parent.size() + 9, 300u);
    EXPECT_EQ(CCrimblerQuibApp::GetInstallFolder(), parent);
    // The trailing slash must not count as an empty last folder, which would give /opt/qm/bin as
    // the parent.
    SetExecutableDirOverride("/opt/qm/bin/");
    EXPECT_EQ(CCrimblerQuibApp::GetInstallFolder(), "/opt/qm");
}

// --- Image-view settings ---

TEST_F(AppProfileTest, ImageViewSettingsDefaultsFromAnEmptyProfile)
{
    const CImageViewSettings s;
    // Widening to long long lets flags, signed numbers and colours share one table; a flag becomes
    // 0 or 1.
    struct Int {
        const char* key;
        long long value;
        long long expected;
    };
    const Int table[] = {
        {"m_nLineWidth", s.m_nLineWidth, 2},
        {"m_nVertexRadius", s.m_nVertexRadius, 3},
        {"m_LineColor", s.m_LineColor, 0x49C18A},
        {"m_VertexColor", s.m_VertexColor, 0x49C18A},
        {"m_NodeTextPointSize", s.m_NodeTextPointSize, 7},
        {"m_NodeTextColor", s.m_NodeTextColor, 0xFFFFFF},
        {"m_PolygonTextPointSize", s.m_PolygonTextPointSize, 7},
        {"m_PolygonTextColor", s.m_PolygonTextColor, 0xFFFFFF},
        {"m_displayNodeIDs", s.m_displayNodeIDs, 0},
        {"m_displayPolygonIDs", s.m_displayPolygonIDs, 0},
        {"m_ArrowLineColour", s.m_ArrowLineColour, 0xFFFFFF},
        {"m_ArrowHeadColour", s.m_ArrowHeadColour, 0xFFFF},
        {"m_vectorLineThickness", s.m_vectorLineThickness, 2},
        {"m_vectorArrowRadius", s.m_vectorArrowRadius, 4},
        {"m_displacementShowGrid", s.m_displacementShowGrid, 0},
        {"m_displacementAsFlow", s.m_displacementAsFlow, 0},
        {"m_displacementShowPath", s.m_displacementShowPath, 0},
        {"m_polyDataTextColor", s.m_polyDataTextColor, 0xFFFFFF},
        {"m_polyDataTextPointSize", s.m_polyDataTextPointSize, 10},
        {"m_polyDataLineColor", s.m_polyDataLineColor, 0xFFFFFF},
        {"m_polyDataLineWidth", s.m_polyDataLineWidth, 1},
        {"m_polyDataShowGrid", s.m_polyDataShowGrid, 0},
        {"m_polyDataShowText", s.m_polyDataShowText, 0},
        {"m_polyDataTextType", s.m_polyDataTextType, 0},
        {"m_polyDataUseNeighAvg", s.m_polyDataUseNeighAvg, 1},
        {"m_polyDataShowCircles", s.m_polyDataShowCircles, 1},
        {"m_polyDataShowContour", s.m_polyDataShowContour, 1},
        {"m_ContourUseNumIncrements", s.m_ContourUseNumIncrements, 0},
        {"m_ContourNumIncrements", s.m_ContourNumIncrements, 10},
        {"m_ContourAutoMinMax", s.m_ContourAutoMinMax, 1},
        {"m_ContourUseFixedColors", s.m_ContourUseFixedColors, 0},
        {"m_showGraphOveralay", s.m_showGraphOveralay, 0},
        {"GraphSizeX", s.m_graphSizeX, 400},
        {"GraphSizeY", s.m_graphSizeY, 100},
        {"GraphLocX", s.m_graphLocX, 400},
        {"GraphLocY", s.m_graphLocY, 400},
        {"GraphDataColor1", s.m_graphDataColor1, 0xCC974A},
        {"GraphWidth1", s.m_graphWidth1, 2},
        {"GraphDataColor2", s.m_graphDataColor2, 0x4A33CC},
        {"GraphWidth2", s.m_graphWidth2, 2},
        {"GraphShowX", s.m_graphShowX, 1},
        {"GraphShowY", s.m_graphShowY, 1},
        {"m_graphRangeType", s.m_graphRangeType, 0},
        {"GraphSolidBackground", s.m_graphSolidBackground, 0},
        {"GraphBackgroundColor", s.m_graphBackgroundColor, 0xFFFFFF},
        {"GraphBorder", s.m_graphBorder, 1},
        {"GraphBorderColor", s.m_graphBorderColor, 0},
        {"LayerLineColor", s.m_layerLineColor, 0x4A33CC},
        {"LayerPointColor", s.m_layerPointColor, 0x4A33CC},
        {"LayerLineWidth", s.m_layerLineWidth, 2},
        {"LayerPointSize", s.m_layerPointSize, 6},
        {"ShowTrackedPoint", s.m_showTrackedPoint, 0},
        {"ShowCrossHairs", s.m_showCrossHairs, 0},
        {"ShowGrid", s.m_showGrid, 0},
        // view state
        {"m_mouseMode", s.m_mouseMode, 4},
        {"m_editMode", s.m_editMode, 1},
        {"m_showImage", s.m_showImage, 1},
        {"m_showSelection", s.m_showSelection, 1},
        {"m_blackLevel", s.m_blackLevel, 0},
        {"m_backgroundColor", s.m_backgroundColor, 0},
        {"m_showLayer", s.m_showLayer, 1},
        {"m_trackedPointColor", s.m_trackedPointColor, 0x49C18A},
        {"m_trackedPointPenWidth", s.m_trackedPointPenWidth, 2},
        {"m_trackedPointRadius", s.m_trackedPointRadius, 8},
        {"selection colour", s.m_selectionColor, 0x4A33CC},
    };
    // The key text only labels a failure and is not looked up in the profile, so a row may carry a
    // label such as "selection colour".
    for (const Int& row : table) {
        EXPECT_EQ(row.value, row.expected) << row.key;
    }
    const std::pair<double, double> doubles[] = {
        {s.m_vectorScaleFactor, 1.0}, {s.m_polyDataScaleFactor, 1.0}, {s.m_ContourValMin, 1.0},
        {s.m_ContourValMax, 2.0},     {s.m_ContourWavelengthMin, 590.0},
        {s.m_ContourWavelengthMax, 656.0}, {s.m_zoomX, 1.0}, {s.m_zoomY, 1.0},
        {s.m_prevZoomX, 1.0},         {s.m_prevZoomY, 1.0}};
    for (const auto& [value, expected] : doubles) {
        EXPECT_DOUBLE_EQ(value, expected);
    }
    EXPECT_FLOAT_EQ(s.m_gridSpacingUm, 100.0f);
    // One check for six flags: it fails as soon as one part of the overlay starts out shown,
    // without telling which.
    EXPECT_FALSE(s.m_overlay.trackingOverlay || s.m_overlay.selectionShown ||
                 s.m_overlay.marker1Shown || s.m_overlay.marker2Shown || s.m_overlay.gridShown ||
                 s.m_overlay.probeColumnsShown);
    EXPECT_EQ(s.m_dataName, "ObjectDataStrain");
    EXPECT_EQ(s.m_imageFileType, "jpg");
    EXPECT_EQ(s.m_imageQuality, 75);
    EXPECT_TRUE(test::ReadIniWithPython(IniPath()).empty());
}

TEST_F(AppProfileTest, ImageViewSettingsReadStoredKeys)
{
    // The values cover the ways a number is stored. GridSpacing is in hundredths, so 2550 reads as
    // 25.5. Other doubles are text: the leading space and the trailing x of " 7.25x" are passed
    // over and 7.25 remains. ShowGrid=5 reads as true because it is not 0.
    WriteIni("[DisplaySettings]\nGridSpacing=2550\nm_vectorScaleFactor=2.5\n"
             "m_polyDataScaleFactor=abc\nm_ContourValMax= 7.25x\nm_ContourWavelengthMin=600\n"
             "ShowGrid=5\nGraphBorder=0\nLayerLineColor=255\nm_nLineWidth=9\n");
    const CImageViewSettings s;
    EXPECT_FLOAT_EQ(s.m_gridSpacingUm, 25.5f);
    EXPECT_DOUBLE_EQ(s.m_vectorScaleFactor, 2.5);
    EXPECT_DOUBLE_EQ(s.m_polyDataScaleFactor, 0.0);  // no number: 0.0, not the default
    EXPECT_DOUBLE_EQ(s.m_ContourValMax, 7.25);
    EXPECT_DOUBLE_EQ(s.m_ContourWavelengthMin, 600.0);
    EXPECT_TRUE(s.m_showGrid);
    EXPECT_FALSE(s.m_graphBorder);
    EXPECT_EQ(s.m_layerLineColor, 255u);
    EXPECT_EQ(s.m_nLineWidth, 9);
}

TEST_F(AppProfileTest, ImageViewSettingsCopyOwnsItsStringsAndOverlay)
{
    const CImageViewSettings original;
    CImageViewSettings copy(original);
    // The changes come after the copy was made, so a string or overlay shared between the two
    // objects would show up in the original. The caption is compared with that of a fresh object,
    // which spares the test from repeating its text.
    copy.m_imageFileType = "tif";
    copy.m_overlay.caption = "changed";
    copy.m_overlay.gridShown = true;
    EXPECT_EQ(original.m_imageFileType, "jpg");
    EXPECT_EQ(original.m_overlay.caption, CImageViewSettings().m_overlay.caption);
    EXPECT_FALSE(original.m_overlay.gridShown);
}

// Every stored key written from the settings reads back as its value, in the kind the key
// is stored as; a copy takes only the members it is given.
TEST_F(AppProfileTest, ImageViewSettingsKeysWriteAndReadBack)
{
    CImageViewSettings changed;
    std::vector<CImageViewSettings::Member> members;
    // Walks the class's own table of stored keys, so a key added there is covered here without a
    // change. Each entry holds a variant of member pointers, and the visitor is compiled once for
    // each member type.
    for (const CImageViewSettings::StoredKey& key : CImageViewSettings::StoredKeys()) {
        members.push_back(key.member);
        std::visit(
            [&](auto member) {
                auto& value = changed.*member;
                using T = std::remove_reference_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    // Each value has to move off its default; otherwise a key that was never
                    // written would read back as the default and still pass.
                    value = !value;
                } else if constexpr (std::is_same_v<T, double>) {
                    // A double stored as text gets a quarter, so its fraction has to survive the
                    // round trip. Doubles of another kind move by a whole 3.0 and need no fraction
                    // to come back equal.
                    value += key.kind == CImageViewSettings::StoredKind::Text ? 0.25 : 3.0;
                } else {
                    value += 7;
                }
            },
            key.member);
    }
    ASSERT_TRUE(changed.WriteToProfile(members));
    const CImageViewSettings read;
    for (const CImageViewSettings::StoredKey& key : CImageViewSettings::StoredKeys()) {
        std::visit([&](auto member) { EXPECT_EQ(read.*member, changed.*member) << key.name; },
                   key.member);
    }
    // The default 2 plus the 7 added above gives 9. Looking into the file itself shows the section
    // and key name too, which the round trip alone would not.
    EXPECT_EQ(test::ReadIniWithPython(IniPath()).at("DisplaySettings").at("GraphWidth1"), "9");

    CImageViewSettings copy;
    const CImageViewSettings::Member some[] = {&CImageViewSettings::m_graphBorder,
                                               &CImageViewSettings::m_layerLineColor};
    // 1 is neither the default 2 nor the 9 that adding 7 gives, so a copy that took more than the
    // two listed members would be noticed.
    copy.m_nLineWidth = 1;
    copy.CopyFrom(changed, some);
    EXPECT_EQ(copy.m_graphBorder, changed.m_graphBorder);
    EXPECT_EQ(copy.m_layerLineColor, changed.m_layerLineColor);
    EXPECT_EQ(copy.m_nLineWidth, 1);
}

TEST_F(AppProfileTest, GridSpacingStoredAsTypedHundredths)
{
    // The results follow the number as typed, not the float's exact value: 1.3f lies just under
    // 1.3, and cutting 100 times that in double would give 129, yet 130 is expected. Digits past
    // the hundredths are dropped, 12.345 giving 1234, and 1e20 stops at the largest 32-bit int.
    const std::pair<float, int> table[] = {{1.3f, 130},   {25.5f, 2550}, {12.345f, 1234},
                                           {100.0f, 10000}, {0.01f, 1},  {-1.3f, -130},
                                           {1e20f, 2147483647}};
    for (const auto& [um, stored] : table) {
        EXPECT_EQ(CImageViewSettings::GridSpacingHundredths(um), stored) << um;
    }
    // A value that is not a number has no hundredths, so the result must test false, unlike the
    // overflow above, which still gives a number.
    EXPECT_FALSE(CImageViewSettings::GridSpacingHundredths(std::numeric_limits<float>::quiet_NaN()));

    for (const auto& [um, stored] : {std::pair{1.3f, "130"}, std::pair{12.345f, "1234"}}) {
        ASSERT_TRUE(CImageViewSettings::GridSpacingToProfile(um));
        EXPECT_EQ(test::ReadIniWithPython(IniPath()).at("DisplaySettings").at("GridSpacing"),
                  stored);
    }
    // The loop's last pass stored 1234, so a fresh object reads 12.34: the third decimal of 12.345
    // does not survive the profile.
    EXPECT_FLOAT_EQ(CImageViewSettings().m_gridSpacingUm, 12.34f);
}

}  // namespace
}  // namespace qm
