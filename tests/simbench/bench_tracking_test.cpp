// What the tracker sees on the bench, through the whole program: a tracking point left on the
// plain grey field stops the run at its first sample and says why; a beam jogged up into the
// air moves its tip with its base until it touches the specimen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// The frames a written tip may have come from: those the camera took from a quarter of a
// second (plus its delay) before the line's time to a quarter after it, as the sample's grab
// may be late on a busy machine. A written tip (um of the protocol's scale, from the run's
// reference frame) is one of them when it is within tolerance pixels of that frame's tip; the
// lines match frames in drawing order. Empty when every line does, else the first that does
// not.
struct WrittenTip {
    int64_t timeMs;
    double tipUm;
};

std::string FirstTipNoFrameShowed(const std::vector<WrittenTip>& lines,
                                  const std::vector<sim::SpecimenModel::DrawnFrame>& frames,
                                  int64_t samplingStartMs, int frameDelayMs,
                                  double writtenPixelsPerUm, double benchPixelsPerUm,
                                  double tolerancePixels)
{
    constexpr int64_t kWindowMs = 250;
    // The reference frame: the newest the camera had delivered when sampling started.
    double referenceUm = frames.empty() ? 0.0 : frames.front().tipUm;
    for (const sim::SpecimenModel::DrawnFrame& frame : frames) {
        if (frame.takenMs + frameDelayMs <= samplingStartMs) {
            referenceUm = frame.tipUm;
        }
    }
    std::size_t from = 0;
    for (const WrittenTip& line : lines) {
        const int64_t at = samplingStartMs + line.timeMs;
        const double writtenPx = line.tipUm * writtenPixelsPerUm;
        std::size_t match = frames.size();
        double nearestPx = 1e9;
        for (std::size_t i = from; i < frames.size(); ++i) {
            if (frames[i].takenMs < at - frameDelayMs - kWindowMs) {
                continue;
            }
            if (frames[i].takenMs > at + kWindowMs) {
                break;
            }
            const double off = std::fabs((frames[i].tipUm - referenceUm) * benchPixelsPerUm -
                                         writtenPx);
            nearestPx = std::min(nearestPx, off);
            if (off <= tolerancePixels) {
                match = i;
                break;
            }
        }
        if (match == frames.size()) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "the line at %lld ms shows the tip %.1f px from the reference; the "
                          "nearest frame of that time showed it %.1f px from there",
                          static_cast<long long>(line.timeMs), writtenPx, nearestPx);
            return text;
        }
        from = match;
    }
    return std::string();
}

// A template written for another objective or a fast protocol, with frames of each age: the
// shipped template with its Zoom and its protocol row replaced. At a zoom below the bench's 4
// the velocity loop's gain is that many times too high and, with older frames, swings wider
// every period until the tip moves farther between two frames than the tracker searches. Every
// line written is a tip a frame showed; a run that lost the tip ends at that sample, before
// the base runs away; at the optics' zoom every run completes.
struct BenchProtocolCase {
    const char* name;
    const char* zoom;
    int frameDelayMs;
    const char* row;  // the protocol row
    bool completes;   // must complete (else it may end with the tracking failure)
};

// Disp, Ramp, 5 um, 3 s compress, 3 s hold, 3 s recover; and 30 um in 1 s each way.
constexpr const char* kSlowRow =
    "Data1\t1\tDisp\tRamp\tum\t5\tNone\t0\t3\t3\t3\t0\t1\t15\t1\t5\t0\t";
constexpr const char* kFastRow =
    "Data1\t1\tDisp\tRamp\tum\t30\tNone\t0\t1\t1\t1\t0\t1\t15\t1\t5\t0\t";

class BenchProtocols : public BenchTracking,
                       public ::testing::WithParamInterface<BenchProtocolCase> {
protected:
    simbench::BenchOptions Options() override
    {
        simbench::BenchOptions options = BenchTracking::Options();
        options.frameDelayMs = GetParam().frameDelayMs;
        return options;
    }
    // The shipped template with the zoom and the protocol row replaced.
    void WriteTemplate(const std::string& name, const std::string& zoom,
                       const std::string& row) const
    {
        std::string text = test::ReadBytes(bench->TemplateFolder() /
                                           (std::string(simbench::kDemoTemplate) + ".tmt"));
        const std::size_t zoomAt = text.find("Zoom\t4");
        ASSERT_NE(zoomAt, std::string::npos);
        text.replace(zoomAt, 6, "Zoom\t" + zoom);
        const std::size_t rowAt = text.find("Data1\t");
        ASSERT_NE(rowAt, std::string::npos);
        text.replace(rowAt, std::string::npos, row + "\r\n");
        std::ofstream(bench->TemplateFolder() / (name + ".tmt"), std::ios::binary) << text;
    }
};

TEST_P(BenchProtocols, EveryLineIsATipTheCameraShowedAndALostTipEndsTheRun)
{
    const BenchProtocolCase& c = GetParam();
    WriteTemplate(c.name, c.zoom, c.row);
    CCrimblerQuibDoc* document = CollectNew(c.name);
    ASSERT_NE(document, nullptr);
    CollectTessivaneCrimble* engine = ReadyToExecute(*document);
    ASSERT_NE(engine, nullptr);
    const sim::SpecimenModel& specimen = bench->Installation().Specimen();
    const double baseBefore = specimen.Now().baseUm;
    const fs::path logFile =
        TestFolder() / "Logs" / (std::string(simbench::kFirstTestName) + ".log");
    // Only the bench knows its optics: it says so once, and the test runs all the same.
    EXPECT_EQ(benchtest::CountOf(test::ReadBytes(logFile), "Simulated bench: the protocol's Zoom"),
              std::string(c.zoom) == "4" ? 0 : 1);

    EXPECT_TRUE(RunDocCommand(*document, res::ID_EXECUTE));
    double farthestUm = 0.0;
    ASSERT_TRUE(test::WaitFor(
        [&] {
            farthestUm = std::max(farthestUm, std::fabs(specimen.Now().baseUm - baseBefore));
            return EndBox().has_value();
        },
        60000))
        << "no end of test";
    const std::string text = EndBox()->text;
    const std::string log = test::ReadBytes(logFile);
    const bool completed = text.rfind("Test has been Successfully Completed.\n", 0) == 0;
    std::vector<WrittenTip> lines;
    for (const std::vector<std::string>& row : DataRows()) {
        lines.push_back({std::stoll(row[2]), std::stod(row[4])});
    }
    std::printf("[ figures  ] %s: %s, %zu lines, the base at most %.1f um from its start\n",
                c.name, completed ? "completed" : "stopped", lines.size(), farthestUm);
    const std::string unseen = FirstTipNoFrameShowed(
        lines, specimen.FramesDrawn(), static_cast<int64_t>(engine->samplingStartMs),
        c.frameDelayMs, engine->pixelsPerMicron, bench->PixelsPerUm(), 2.0);
    EXPECT_EQ(unseen, "");
    if (c.completes) {
        EXPECT_TRUE(completed) << text;
    }
    if (completed) {
        EXPECT_EQ(benchtest::CountOf(log, "Tip Tracking Failure"), 0) << log;
    } else {
        // Stopped at the reading refused: no line from that sample or after it.
        EXPECT_EQ(text.rfind("Test has been Successfully Stopped.\n", 0), 0u) << text;
        EXPECT_EQ(benchtest::CountOf(log, "ERROR - Tip Tracking Failure at test time"), 1) << log;
        EXPECT_NE(log.find("ABORTING TEST"), std::string::npos) << log;
        const std::size_t at = log.find("Tip Tracking Failure at test time ");
        ASSERT_NE(at, std::string::npos);
        const double failedS = std::stod(log.substr(at + 34));
        ASSERT_FALSE(lines.empty());
        EXPECT_LT(static_cast<double>(lines.back().timeMs) / 1000.0, failedS) << log;
    }
    EXPECT_LT(farthestUm, 1000.0);
    EXPECT_LT(std::fabs(specimen.Now().baseUm - baseBefore), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    ZoomsAndFrameAges, BenchProtocols,
    ::testing::Values(BenchProtocolCase{"ZoomTwoFifths", "0.6", 0, kSlowRow, false},
                      BenchProtocolCase{"ZoomTwoFifthsOldFrames", "0.6", 40, kSlowRow, false},
                      BenchProtocolCase{"ZoomTwoFifthsOlderFrames", "0.6", 65, kSlowRow, false},
                      BenchProtocolCase{"ZoomOne", "1", 0, kSlowRow, false},
                      BenchProtocolCase{"ZoomOneOldFrames", "1", 40, kSlowRow, false},
                      BenchProtocolCase{"ZoomOneOlderFrames", "1", 65, kSlowRow, false},
                      BenchProtocolCase{"ZoomTwo", "2", 0, kSlowRow, false},
                      BenchProtocolCase{"ZoomTwoOldFrames", "2", 40, kSlowRow, false},
                      BenchProtocolCase{"ZoomTwoOlderFrames", "2", 65, kSlowRow, false},
                      BenchProtocolCase{"ZoomThree", "3", 0, kSlowRow, false},
                      BenchProtocolCase{"ZoomThreeOldFrames", "3", 40, kSlowRow, false},
                      BenchProtocolCase{"ZoomThreeOlderFrames", "3", 65, kSlowRow, false},
                      BenchProtocolCase{"ZoomOfTheOptics", "4", 0, kSlowRow, true},
                      BenchProtocolCase{"ZoomOfTheOpticsOldFrames", "4", 40, kSlowRow, true},
                      BenchProtocolCase{"ZoomOfTheOpticsOlderFrames", "4", 65, kSlowRow, true},
                      BenchProtocolCase{"ThirtyMicronsInASecond", "4", 40, kFastRow, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
