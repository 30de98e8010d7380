// Execute's check of the settings a compression run divides by: a beam, zoom or optics factor
// that would make every force or tip displacement meaningless is named in a box, and the test
// start is refused before the test file is rewritten or a table opened.
#include "app/document/RunSettingsCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "app/document/CrimblerQuibDoc.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/VirtualCamera.h"
#include "platform/UiPrompts.h"
#include "tests/app/document/DocFakes.h"

namespace qm {
namespace {

// The bench template's beam and zoom, on camera 1 with the bench's optics factor.
void GiveSoundSettings(CollectTessivaneCrimble& engine)
{
    engine.collectionType = 17;
    engine.controls.beamShape = BeamShape::Rectangular;
    engine.controls.beamLengthMm = 10.0;
    engine.controls.beamWidthMm = 1.0;
    engine.controls.beamThicknessMm = 0.1;
    engine.controls.beamModulusMpa = 200000.0;
    engine.controls.zoomCode = 12;  // 4.0
}

struct RefusalCase {
    const char* what;
    void (*change)(CollectTessivaneCrimble&);
    const char* begins;  // "" for no refusal
};

const RefusalCase kRefusals[] = {
    {"sound", [](CollectTessivaneCrimble&) {}, ""},
    {"length 0", [](CollectTessivaneCrimble& e) { e.controls.beamLengthMm = 0.0; },
     "Error:  The cantilever beam's Length (mm) is 0:\nit must be a number above 0.\n\n"
     "Every force of the test would be meaningless.\n"
     "Please correct the beam in Settings > Equipment before executing."},
    {"modulus 0", [](CollectTessivaneCrimble& e) { e.controls.beamModulusMpa = 0.0; },
     "Error:  The cantilever beam's Modulus (MPa) is 0:"},
    {"negative modulus", [](CollectTessivaneCrimble& e) { e.controls.beamModulusMpa = -200000.0; },
     "Error:  The cantilever beam's Modulus (MPa) is -200000:"},
    {"no zoom", [](CollectTessivaneCrimble& e) { e.controls.zoomCode = -1; },
     "Error:  Zoom is not set to one of the optics' zoom levels.\n\n"
     "Every tip displacement of the test would be meaningless.\n"
     "Please choose the Zoom in the Test Sequence before executing."},
    {"no zoom on detent optics",
     [](CollectTessivaneCrimble& e) {
         e.controls.zoomCode = -1;
         e.opticsType = 3;
     },
     "Error:  Zoom is not set to one of the optics' zoom levels.\n\nEvery tip displacement of "
     "the test would be meaningless.\nPlease choose the zoom with the control panel's zoom "
     "buttons before executing."},
    {"optics factor 0", [](CollectTessivaneCrimble& e) { e.camera1->pixPerUmPerZoom = 0.0; },
     "Error:  The main camera's Pixels Per um Per Zoom is 0:\nit must be a number above 0.\n\n"
     "Every tip displacement of the test would be meaningless.\nPlease perform an Optics Zoom "
     "Calibration\n(Tools > Calibration) before executing."},
    // Without a camera nothing is tracked: zoom and optics are not the run's scales then.
    {"no camera, no zoom",
     [](CollectTessivaneCrimble& e) {
         e.camera1 = nullptr;
         e.controls.zoomCode = -1;
     },
     ""},
    {"no camera, beam still counts",
     [](CollectTessivaneCrimble& e) {
         e.camera1 = nullptr;
         e.controls.beamWidthMm = std::numeric_limits<double>::quiet_NaN();
     },
     "Error:  The cantilever beam's Width (mm) is not a number:"},
};

TEST(RunSettingsRefusal, NamesTheSettingAndWhereToCorrectIt)
{
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        CollectTessivaneCrimble engine;
        GiveSoundSettings(engine);
        VirtualCamera camera;
        camera.pixPerUmPerZoom = 0.625;
        engine.camera1 = &camera;
        c.change(engine);
        const std::string refusal = RunSettingsRefusal(&engine);
        if (*c.begins == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(refusal.rfind(c.begins, 0), 0U) << refusal;
        }
        engine.camera1 = nullptr;
    }
    // Only the compression engine divides by a beam.
    CollectTessivaneCrimble biaxial;
    biaxial.collectionType = 16;
    EXPECT_EQ(RunSettingsRefusal(&biaxial), "");
    EXPECT_EQ(RunSettingsRefusal(nullptr), "");
}

class RunSettingsAtExecute : public test::DocFixture {};

// The refusal comes after the sequence's own check and before anything is written: the test
// file stays as it was, the form is not locked and the worker goes back to manual control.
TEST_F(RunSettingsAtExecute, AZeroBeamIsRefusedBeforeTheTestFileIsRewritten)
{
    auto owned = std::make_unique<test::ScriptedCrimble>(std::make_shared<test::RunScript>());
    test::ScriptedCrimble& engine = *owned;
    GiveSoundSettings(engine);
    engine.controls.beamLengthMm = 0.0;
    engine.setTable.InsertSet(0, SetParameters());
    engine.dataPath = (Dir().Path() / "T1.tst").string();
    MakeDocument(std::move(owned));
    ASSERT_NE(Form(), nullptr);

    EXPECT_EQ(CCrimblerQuibDoc::TestStartCallback(doc->Key()), -1);
    EXPECT_EQ(Form()->checks, 1);
    EXPECT_TRUE(Form()->runningCalls.empty());
    EXPECT_FALSE(std::filesystem::exists(engine.dataPath));
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(
        prompts.Requests()[0].text.rfind(
            "Error:  The cantilever beam's Length (mm) is 0:\nit must be a number above 0.", 0),
        0U);
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Warning);

    // Corrected, the same start goes ahead and rewrites the test file.
    prompts.Clear();
    engine.controls.beamLengthMm = 10.0;
    EXPECT_EQ(CCrimblerQuibDoc::TestStartCallback(doc->Key()), 1);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(Form()->runningCalls, std::vector<bool>{true});
    EXPECT_TRUE(std::filesystem::exists(engine.dataPath));
}

}  // namespace
}  // namespace qm
