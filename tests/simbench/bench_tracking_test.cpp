// What the tracker sees on the bench, through the whole program: a tracking point left on the
// plain grey field stops the run at its first sample and says why; a beam jogged up into the
// air moves its tip with its base until it touches the specimen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/DocCommands.h"
#include "engines/CollectTessivaneCrimble.h"
#include "resources/Resource.h"
#include "tests/sim/BeamContactModel.h"
#include "tests/simbench/BenchProgramFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class BenchTracking : public benchtest::BenchProgramFixture {
protected:
    fs::path TestFolder() const { return folder / "Data" / simbench::kFirstTestName; }
    std::vector<std::vector<std::string>> DataRows() const
    {
        std::vector<std::vector<std::string>> rows;
        const fs::path table =
            TestFolder() / (std::string(simbench::kFirstTestName) + "Data.csv");
        for (const std::string& line : benchtest::Lines(test::ReadBytes(table))) {
            std::vector<std::string> fields = benchtest::Fields(line);
            if (fields.size() >= 7 && fields[0] == "Data1") {
                rows.push_back(std::move(fields));
            }
        }
        return rows;
    }
};

// The camera's own frame, larger than the speckle: the settings' tracking point lies on grey.
class BenchTrackingOnGrey : public BenchTracking {
protected:
    simbench::BenchOptions Options() override
    {
        simbench::BenchOptions options = BenchTracking::Options();
        options.cameraSide = 0;
        return options;
    }
};

TEST_F(BenchTrackingOnGrey, WithoutARightClickTheRunStopsAtItsFirstSampleAndSaysWhy)
{
    CCrimblerQuibDoc* document = CollectNew();
    ASSERT_NE(document, nullptr);
    CollectTessivaneCrimble* engine = ReadyToExecute(*document, TrackingClick::None);
    ASSERT_NE(engine, nullptr);
    const double baseBefore = bench->Installation().Specimen().Now().baseUm;

    EXPECT_TRUE(RunDocCommand(*document, res::ID_EXECUTE));
    ASSERT_TRUE(test::WaitFor([&] { return EndBox().has_value(); }, 30000)) << "no end of test";
    const PromptRequest box = *EndBox();
    EXPECT_EQ(box.text.rfind("Test has been Successfully Stopped.\n", 0), 0u) << box.text;
    EXPECT_NE(box.text.find("ERROR - Tip Tracking Failure at test time 0."), std::string::npos)
        << box.text;
    EXPECT_NE(box.text.find("The tracking point shows no texture the tracker can follow."),
              std::string::npos)
        << box.text;
    // What to do next in this program: Execute is off after the run, so the words lead to a
    // new test and the right click on the speckle before its Execute.
    EXPECT_NE(box.text.find("To test again: Start a New Test (or File > Collect New),\n"
                            "then right-click on the speckle of the live video\n"
                            "to place the tracking point there, and Execute.\n"),
              std::string::npos)
        << box.text;
    EXPECT_EQ(box.customCaptions.at(0), "Start a New Test");
    EXPECT_FALSE(document->m_executeEnabled.load());

    const std::string log = test::ReadBytes(TestFolder() / "Logs" /
                                            (std::string(simbench::kFirstTestName) + ".log"));
    EXPECT_NE(log.find("ERROR - Tip Tracking Failure at test time 0."), std::string::npos) << log;
    EXPECT_NE(log.find("ABORTING TEST"), std::string::npos) << log;
    // Nothing was measured, and the stage stayed where it was (within one jog step).
    EXPECT_TRUE(DataRows().empty());
    EXPECT_TRUE(fs::is_empty(TestFolder() / "Images"));
    EXPECT_NEAR(bench->Installation().Specimen().Now().baseUm, baseBefore, 1.0);
}

TEST_F(BenchTracking, ABeamJoggedIntoTheAirMovesItsTipWithItsBaseUntilItTouches)
{
    CCrimblerQuibDoc* document = CollectNew();
    ASSERT_NE(document, nullptr);
    auto* engine = dynamic_cast<CollectTessivaneCrimble*>(document->GetCollection());
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return document->m_executeEnabled.load(); }, 30000));

    // The Z stage up by about 20 um, as the control panel's jog does: the beam leaves the
    // specimen, and its tip, in the picture, goes up with it.
    const sim::SpecimenModel& specimen = bench->Installation().Specimen();
    engine->RequestJogAxis3(true, 1);
    ASSERT_TRUE(test::WaitFor([&] { return specimen.Now().baseUm < -20.0; }, 20000))
        << "the stage did not go up: " << specimen.Now().baseUm;
    engine->RequestJogAxis3(true, 0);
    ASSERT_TRUE(test::WaitFor(
        [&] {
            const double at = specimen.Now().baseUm;
            QTest::qWait(200);
            return specimen.Now().baseUm == at;
        },
        10000));
    const double airUm = -specimen.Now().baseUm;
    EXPECT_DOUBLE_EQ(specimen.Now().tipUm, -airUm);
    EXPECT_DOUBLE_EQ(specimen.Now().forceMn, 0.0);

    ASSERT_EQ(ReadyToExecute(*document), engine);
    EXPECT_TRUE(RunDocCommand(*document, res::ID_EXECUTE));
    ASSERT_TRUE(test::WaitFor([&] { return EndBox().has_value(); }, 60000)) << "no end of test";
    EXPECT_EQ(EndBox()->text.rfind("Test has been Successfully Completed.\n", 0), 0u)
        << EndBox()->text;

    // Base and tip from the start of the run. In the air the tip is where the base was when
    // the camera drew the sample's frame: between the reading before and this one (to the
    // tracker's pixel, 0.4 um), and the force, built on the reading before, is no more than
    // the beam's stiffness times what the base moved between them. Past contact the tip lags.
    const double kUnPerUm = specimen.Options().beamStiffnessMnPerUm * 1000.0;
    const std::vector<std::vector<std::string>> rows = DataRows();
    ASSERT_GE(rows.size(), 30u);
    int inAir = 0;
    int pressing = 0;
    std::vector<double> tips;
    double heldBase = std::stod(rows.front()[5]);
    for (const std::vector<std::string>& row : rows) {
        const double force = std::stod(row[3]);
        const double tip = std::stod(row[4]);
        const double base = std::stod(row[5]);
        tips.push_back(tip);
        if (row[1] == "1-Compress" && base < airUm - 1.0) {
            ++inAir;
            EXPECT_GE(tip, std::min(heldBase, base) - 0.5) << "at " << row[2] << " ms";
            EXPECT_LE(tip, std::max(heldBase, base) + 0.5) << "at " << row[2] << " ms";
            EXPECT_LE(std::fabs(force), kUnPerUm * (std::fabs(base - heldBase) + 0.5))
                << "at " << row[2] << " ms";
        } else if (row[1] == "1-Compress" && base > airUm + 5.0) {
            ++pressing;
            EXPECT_LT(tip, base - 1.0) << "at " << row[2] << " ms";
            EXPECT_GT(force, 0.0) << "at " << row[2] << " ms";
        }
        heldBase = base;
    }
    EXPECT_GE(inAir, 5);
    EXPECT_GE(pressing, 5);
    // Every tip is one the camera drew, relative to the run's first frame (the beam at -air).
    for (double& tip : tips) {
        tip -= airUm;
    }
    std::string why;
    EXPECT_TRUE(sim::TipsFollowFrames(tips, specimen.FrameTips(), 0.25, why)) << why;
}

}  // namespace
}  // namespace qm
