// What the tracker sees on the bench, through the whole program: a tracking point left on the
// plain grey field stops the run at its first sample and says why; a beam jogged up into the
// air moves its tip with its base until it touches the specimen; every line a run writes, on
// clean pictures or on noisy and blurred ones, with fresh or old frames, also when the whole
// program is held up, is what its own sample's frame showed (BenchOracle.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/document/DocCommands.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "resources/Resource.h"
#include "tests/sim/BeamContactModel.h"
#include "tests/simbench/BenchOracle.h"
#include "tests/simbench/BenchProgramFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The template's tracking area (TrackingControl 5 21 3 30): the template's half width and
// height, and the search's reach across and along the motion.
constexpr int kTemplateHalfWidth = 5;
constexpr int kTemplateHalfHeight = 21;
constexpr int kSearchAcross = 3;
constexpr int kSearchAlong = 30;
// The sampling and the camera's frame rate: 15 Hz.
constexpr double kBenchSamplePeriodMs = 1000.0 / 15.0;
constexpr int64_t kOnePeriodMs = 67;

class BenchTracking : public benchtest::BenchProgramFixture {
protected:
    // Stamped frames: each written image names the frame its sample tracked.
    simbench::BenchOptions Options() override
    {
        simbench::BenchOptions options = benchtest::BenchProgramFixture::Options();
        options.frameStamp = true;
        return options;
    }
    fs::path TestFolder() const { return folder / "Data" / simbench::kFirstTestName; }
    fs::path LogFile() const
    {
        return TestFolder() / "Logs" / (std::string(simbench::kFirstTestName) + ".log");
    }
    // The data lines with their images' stamps.
    std::vector<benchtest::BenchLine> WrittenLines() const
    {
        std::vector<benchtest::BenchLine> lines;
        for (const std::vector<std::string>& row : DataRows()) {
            benchtest::BenchLine line;
            line.timeMs = std::stoll(row[2]);
            line.tipUm = std::stod(row[4]);
            char name[64];
            std::snprintf(name, sizeof name, "%s.%08lld.jpg", simbench::kFirstTestName,
                          static_cast<long long>(line.timeMs));
            line.sceneMs = benchtest::FrameStampOfImage(TestFolder() / "Images" / name);
            lines.push_back(line);
        }
        return lines;
    }
    // Every line against its frame; the same lines moved a period later or earlier than they
    // were measured must fail (one of the two at every phase of the camera, see the oracle's
    // window). With the figures.
    benchtest::BenchVerdict CheckLines(const CollectTessivaneCrimble& engine, int frameDelayMs,
                                       const std::string& name) const
    {
        const std::vector<benchtest::BenchLine> lines = WrittenLines();
        if (const char* dir = std::getenv("QM_SHOT_DIR"); dir != nullptr && !lines.empty()) {
            // A written image to look at: its stamp in the corner, the speckle it tracked.
            char image[64];
            std::snprintf(image, sizeof image, "%s.%08lld.jpg", simbench::kFirstTestName,
                          static_cast<long long>(lines[lines.size() / 2].timeMs));
            std::error_code ignored;
            fs::copy_file(TestFolder() / "Images" / image, fs::path(dir) / (name + ".jpg"),
                          fs::copy_options::overwrite_existing, ignored);
        }
        benchtest::BenchRunFacts facts;
        facts.samplingStartMs = static_cast<int64_t>(engine.samplingStartMs);
        facts.frameDelayMs = frameDelayMs;
        facts.samplePeriodMs = kBenchSamplePeriodMs;
        facts.writtenPixelsPerUm = engine.pixelsPerMicron;
        facts.benchPixelsPerUm = bench->PixelsPerUm();
        facts.tolerancePixels = 2.0;
        const std::vector<sim::SpecimenModel::DrawnFrame> frames =
            bench->Installation().Specimen().FramesDrawn();
        const benchtest::BenchVerdict verdict =
            benchtest::CheckLinesAgainstFrames(lines, frames, facts);
        const bool laterCaught = !benchtest::CheckLinesAgainstFrames(
                                      benchtest::LinesMovedBy(lines, kOnePeriodMs), frames, facts)
                                      .Honest();
        const bool earlierCaught = !benchtest::CheckLinesAgainstFrames(
                                        benchtest::LinesMovedBy(lines, -kOnePeriodMs), frames,
                                        facts)
                                        .Honest();
        std::printf("[ figures  ] %s: %s; frames at %+.0f ms from the lines' times; the first "
                    "line %s the last frame before sampling began; moved a period later %s, "
                    "earlier %s\n",
                    name.c_str(), verdict.Summary().c_str(), verdict.MedianArrivalMs(),
                    verdict.firstOnReference ? "tracked" : "did not track",
                    laterCaught ? "caught" : "not caught", earlierCaught ? "caught" : "not caught");
        if (verdict.offTime > 0) {
            std::printf("[ figures  ] %s: lines off their window, with their frames' arrival: %s\n",
                        name.c_str(), verdict.OffTimeLines().c_str());
        }
        EXPECT_TRUE(verdict.Honest()) << verdict.Summary();
        if (verdict.Honest() && lines.size() >= 10) {
            EXPECT_TRUE(laterCaught || earlierCaught)
                << "the oracle let lines a period off their time through";
        }
        return verdict;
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
    // The area the tracker reads around each tracking point the run logged (the template and
    // its search) stays clear of the frame stamp in the picture's corner.
    void ExpectTrackerClearOfTheStamp() const
    {
        const std::vector<std::string> points = benchtest::Lines(test::ReadBytes(
            TestFolder() / "Logs" /
            (std::string(simbench::kFirstTestName) + "_TrackingPoint.csv")));
        for (std::size_t n = 1; n < points.size(); ++n) {
            const std::vector<std::string> f = benchtest::Fields(points[n]);
            ASSERT_EQ(f.size(), 3u) << points[n];
            const double x = std::stod(f[1]);
            const double y = std::stod(f[2]);
            EXPECT_TRUE(x - kTemplateHalfWidth - kSearchAcross >= kFrameStampWidth ||
                        y - kTemplateHalfHeight - kSearchAlong >= kFrameStampHeight)
                << points[n];
        }
    }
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

// The camera's own frame, larger than the speckle: the settings' tracking point lies on grey
// (and no stamp draws anything on it).
class BenchTrackingOnGrey : public BenchTracking {
protected:
    simbench::BenchOptions Options() override
    {
        simbench::BenchOptions options = BenchTracking::Options();
        options.cameraSide = 0;
        options.frameStamp = false;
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
    ASSERT_TRUE(benchtest::WaitFor([&] { return EndBox().has_value(); }, 30000)) << "no end of test";
    const PromptRequest box = *EndBox();
    EXPECT_EQ(box.text.rfind("Test Stopped by a Fault.\n", 0), 0u) << box.text;
    EXPECT_EQ(box.icon, PromptIcon::Warning);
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

// What the camera adds in a row: sensor noise (grey levels) and blur (pixels).
struct CameraLook {
    double sensorNoise = 0.0;
    double blurPixels = 0.0;
};
constexpr CameraLook kClean{};
constexpr CameraLook kNoisy{16.0, 1.5};      // a real camera's
constexpr CameraLook kVeryNoisy{40.0, 1.5};  // a dim scene at high gain
constexpr CameraLook kOutOfFocusVeryNoisy{40.0, 3.0};

// The shipped protocol's speed (10 um/s) for 40 um, 4 s back, 1 s hold, with an image at every
// data line: the stage, about 20 um up, runs well past the contact.
constexpr const char* kFreeBeamRow =
    "Data1\t1\tDisp\tRamp\tum\t40\tNone\t0\t4\t4\t1\t0\t1\t15\t15\t5\t0\t";

// The free beam with frames 40 ms old, clean and through noise and blur.
class BenchFreeBeam : public BenchTracking, public ::testing::WithParamInterface<CameraLook> {
protected:
    static constexpr int kFrameDelayMs = 40;
    simbench::BenchOptions Options() override
    {
        simbench::BenchOptions options = BenchTracking::Options();
        options.frameDelayMs = kFrameDelayMs;
        options.sensorNoiseGreyLevels = GetParam().sensorNoise;
        options.blurPixels = GetParam().blurPixels;
        return options;
    }
};

TEST_P(BenchFreeBeam, AJoggedUpBeamMovesItsTipWithItsBaseUntilItTouches)
{
    WriteTemplate("FreeBeam", "4", kFreeBeamRow);
    CCrimblerQuibDoc* document = CollectNew("FreeBeam");
    ASSERT_NE(document, nullptr);
    auto* engine = dynamic_cast<CollectTessivaneCrimble*>(document->GetCollection());
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(benchtest::WaitFor([&] { return document->m_executeEnabled.load(); }, 30000));

    // The Z stage up by about 20 um, as the control panel's jog does: the beam leaves the
    // specimen, and its tip, in the picture, goes up with it.
    const sim::SpecimenModel& specimen = bench->Installation().Specimen();
    engine->RequestJogAxis3(true, 1);
    ASSERT_TRUE(benchtest::WaitFor([&] { return specimen.Now().baseUm < -20.0; }, 20000))
        << "the stage did not go up: " << specimen.Now().baseUm;
    engine->RequestJogAxis3(true, 0);
    ASSERT_TRUE(benchtest::WaitFor(
        [&] {
            const double at = specimen.Now().baseUm;
            QTest::qWait(200);
            return specimen.Now().baseUm == at;
        },
        10000));
    const double airUm = -specimen.Now().baseUm;
    EXPECT_DOUBLE_EQ(specimen.Now().tipUm, -airUm);
    EXPECT_DOUBLE_EQ(specimen.Now().forceMn, 0.0);
    std::printf("[ figures  ] free beam: %.1f um in the air\n", airUm);

    ASSERT_EQ(ReadyToExecute(*document), engine);
    EXPECT_TRUE(RunDocCommand(*document, res::ID_EXECUTE));
    ASSERT_TRUE(benchtest::WaitFor([&] { return EndBox().has_value(); }, 60000)) << "no end of test";
    EXPECT_EQ(EndBox()->text.rfind("Test has been Successfully Completed.\n", 0), 0u)
        << EndBox()->text;

    // Base and tip from the start of the run. In the air the tip moves with the base: it is
    // where the base was when the camera took the sample's frame, up to a period and a half
    // and the frame's age before the base's reading (at 10 um/s, 1.5 um) and to the tracker's
    // pixel (0.4 um); the force, built on the reading before, stays as small. Past contact the
    // tip lags and the beam bends.
    const double kUnPerUm = specimen.Options().beamStiffnessMnPerUm * 1000.0;
    constexpr double kFrameAgeUm = 1.5 + 0.5;
    const std::vector<std::vector<std::string>> rows = DataRows();
    ASSERT_GE(rows.size(), 30u);
    int inAir = 0;
    int pressing = 0;
    double heldBase = std::stod(rows.front()[5]);
    for (const std::vector<std::string>& row : rows) {
        const double force = std::stod(row[3]);
        const double tip = std::stod(row[4]);
        const double base = std::stod(row[5]);
        if (row[1] == "1-Compress" && base < airUm - 2.0) {
            ++inAir;
            EXPECT_NEAR(tip, base, kFrameAgeUm) << "at " << row[2] << " ms";
            EXPECT_LE(std::fabs(force), kUnPerUm * (std::fabs(base - heldBase) + kFrameAgeUm))
                << "at " << row[2] << " ms";
        } else if (row[1] == "1-Compress" && base > airUm + 5.0) {
            ++pressing;
            EXPECT_LT(tip, base - 1.0) << "at " << row[2] << " ms";
            EXPECT_GT(force, 0.0) << "at " << row[2] << " ms";
        }
        heldBase = base;
    }
    std::printf("[ figures  ] free beam: %d lines in the air, %d pressing\n", inAir, pressing);
    EXPECT_GE(inAir, 5);
    EXPECT_GE(pressing, 5);
    // Every tip is the one its own sample's frame showed.
    CheckLines(*engine, kFrameDelayMs, "free beam");
    ExpectTrackerClearOfTheStamp();
}

INSTANTIATE_TEST_SUITE_P(CleanAndNoisy, BenchFreeBeam, ::testing::Values(kClean, kNoisy),
                         [](const auto& info) {
                             return std::string(info.param.sensorNoise > 0.0 ? "Noisy" : "Clean");
                         });

// A template written for another objective or a fast protocol, with frames of each age, on
// clean pictures and through noise and blur: the shipped template with its Zoom and its
// protocol row replaced, an image at every data line. At a zoom below the bench's 4 the
// velocity loop's gain is that many times too high and, with older frames, swings wider every
// period until the tip moves farther between two frames than the tracker searches. Every line
// written is the tip its own sample's frame showed; a run that lost the tip ends at that
// sample, before the base runs away; at the optics' zoom every run completes, noisy or clean.
struct BenchProtocolCase {
    const char* name;
    const char* zoom;
    int frameDelayMs;
    const char* row;  // the protocol row
    bool completes;   // must complete (else it may end with the tracking failure)
    CameraLook look;
    bool focusOrNoise = false;  // a stop must name the picture's focus or noise
};

// Disp, Ramp, 5 um, 3 s compress, 3 s hold, 3 s recover; 30 um in 1 s each way; and the 5 um
// protocol of 4 s each, one cycle. Data and images at 15 Hz.
constexpr const char* kSlowRow =
    "Data1\t1\tDisp\tRamp\tum\t5\tNone\t0\t3\t3\t3\t0\t1\t15\t15\t5\t0\t";
constexpr const char* kFastRow =
    "Data1\t1\tDisp\tRamp\tum\t30\tNone\t0\t1\t1\t1\t0\t1\t15\t15\t5\t0\t";
constexpr const char* kOneCycleRow =
    "Data1\t1\tDisp\tRamp\tum\t5\tNone\t0\t4\t4\t4\t0\t1\t15\t15\t5\t0\t";

class BenchRunRows : public BenchTracking {
protected:
    virtual const BenchProtocolCase& Case() const = 0;
    simbench::BenchOptions Options() override
    {
        simbench::BenchOptions options = BenchTracking::Options();
        options.frameDelayMs = Case().frameDelayMs;
        options.sensorNoiseGreyLevels = Case().look.sensorNoise;
        options.blurPixels = Case().look.blurPixels;
        return options;
    }
    // Runs the case's protocol from a right click at the live video's centre and checks what
    // it wrote; duringRun is called once the run is under way.
    void RunAndCheck(const std::function<void()>& duringRun = nullptr)
    {
        const BenchProtocolCase& c = Case();
        WriteTemplate(c.name, c.zoom, c.row);
        CCrimblerQuibDoc* document = CollectNew(c.name);
        ASSERT_NE(document, nullptr);
        CollectTessivaneCrimble* engine = ReadyToExecute(*document);
        ASSERT_NE(engine, nullptr);
        const sim::SpecimenModel& specimen = bench->Installation().Specimen();
        const double baseBefore = specimen.Now().baseUm;
        // Only the bench knows its optics: it says so once, and the test runs all the same.
        EXPECT_EQ(
            benchtest::CountOf(test::ReadBytes(LogFile()), "Simulated bench: the protocol's Zoom"),
            std::string(c.zoom) == "4" ? 0 : 1);

        EXPECT_TRUE(RunDocCommand(*document, res::ID_EXECUTE));
        if (duringRun) {
            ASSERT_TRUE(benchtest::WaitFor([&] { return document->m_stopEnabled.load(); }, 10000));
            duringRun();
        }
        double farthestUm = 0.0;
        ASSERT_TRUE(benchtest::WaitFor(
            [&] {
                farthestUm = std::max(farthestUm, std::fabs(specimen.Now().baseUm - baseBefore));
                return EndBox().has_value();
            },
            60000))
            << "no end of test";
        const std::string text = EndBox()->text;
        const std::string log = test::ReadBytes(LogFile());
        const bool completed = text.rfind("Test has been Successfully Completed.\n", 0) == 0;
        const std::vector<std::vector<std::string>> rows = DataRows();
        std::printf("[ figures  ] %s: %s, %zu lines, the base at most %.1f um from its start\n",
                    c.name, completed ? "completed" : "stopped", rows.size(), farthestUm);
        CheckLines(*engine, c.frameDelayMs, c.name);
        ExpectTrackerClearOfTheStamp();
        if (c.completes) {
            EXPECT_TRUE(completed) << text;
        }
        if (completed) {
            EXPECT_EQ(benchtest::CountOf(log, "Tip Tracking Failure"), 0) << log;
        } else {
            // Stopped at the reading refused: no line from that sample or after it.
            EXPECT_EQ(text.rfind("Test Stopped by a Fault.\n", 0), 0u) << text;
            EXPECT_EQ(EndBox()->icon, PromptIcon::Warning);
            EXPECT_EQ(benchtest::CountOf(log, "ERROR - Tip Tracking Failure at test time"), 1)
                << log;
            EXPECT_NE(log.find("ABORTING TEST"), std::string::npos) << log;
            const std::size_t at = log.find("Tip Tracking Failure at test time ");
            ASSERT_NE(at, std::string::npos);
            const double failedS = std::stod(log.substr(at + 34));
            std::printf("[ figures  ] %s: stopped at %.3f s: %s\n", c.name, failedS,
                        log.substr(at, 200).c_str());
            if (c.focusOrNoise) {
                EXPECT_NE(text.find("out of focus or too noisy"), std::string::npos) << text;
            }
            // A run stopped at its first reading, before the base moved, wrote no line.
            if (!rows.empty()) {
                EXPECT_LT(std::stod(rows.back()[2]) / 1000.0, failedS) << log;
            }
        }
        EXPECT_LT(farthestUm, 1000.0);
        EXPECT_LT(std::fabs(specimen.Now().baseUm - baseBefore), 1000.0);
    }
};

class BenchProtocols : public BenchRunRows,
                       public ::testing::WithParamInterface<BenchProtocolCase> {
protected:
    const BenchProtocolCase& Case() const override { return GetParam(); }
};

TEST_P(BenchProtocols, EveryLineIsItsFramesTipAndALostTipEndsTheRun)
{
    RunAndCheck();
}

INSTANTIATE_TEST_SUITE_P(
    ZoomsAndFrameAges, BenchProtocols,
    ::testing::Values(
        BenchProtocolCase{"ZoomTwoFifths", "0.6", 0, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomTwoFifthsOldFrames", "0.6", 40, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomTwoFifthsOlderFrames", "0.6", 65, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomOne", "1", 0, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomOneOldFrames", "1", 40, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomOneOlderFrames", "1", 65, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomTwo", "2", 0, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomTwoOldFrames", "2", 40, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomTwoOlderFrames", "2", 65, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomThree", "3", 0, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomThreeOldFrames", "3", 40, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomThreeOlderFrames", "3", 65, kSlowRow, false, kClean},
        BenchProtocolCase{"ZoomOfTheOptics", "4", 0, kSlowRow, true, kClean},
        BenchProtocolCase{"ZoomOfTheOpticsOldFrames", "4", 40, kSlowRow, true, kClean},
        BenchProtocolCase{"ZoomOfTheOpticsOlderFrames", "4", 65, kSlowRow, true, kClean},
        BenchProtocolCase{"ThirtyMicronsInASecond", "4", 40, kFastRow, true, kClean},
        BenchProtocolCase{"OneCycleAtZoomTwoOldFrames", "2", 40, kOneCycleRow, false, kClean},
        BenchProtocolCase{"NoisyZoomTwoFifths", "0.6", 0, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomTwoFifthsOldFrames", "0.6", 40, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomTwoFifthsOlderFrames", "0.6", 65, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomOne", "1", 0, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomOneOldFrames", "1", 40, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomOneOlderFrames", "1", 65, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomTwo", "2", 0, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomTwoOldFrames", "2", 40, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomTwoOlderFrames", "2", 65, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomThree", "3", 0, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomThreeOldFrames", "3", 40, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomThreeOlderFrames", "3", 65, kSlowRow, false, kNoisy},
        BenchProtocolCase{"NoisyZoomOfTheOptics", "4", 0, kSlowRow, true, kNoisy},
        BenchProtocolCase{"NoisyZoomOfTheOpticsOldFrames", "4", 40, kSlowRow, true, kNoisy},
        BenchProtocolCase{"NoisyZoomOfTheOpticsOlderFrames", "4", 65, kSlowRow, true, kNoisy},
        BenchProtocolCase{"NoisyThirtyMicronsInASecond", "4", 40, kFastRow, true, kNoisy},
        BenchProtocolCase{"NoisyOneCycleAtZoomTwoOldFrames", "2", 40, kOneCycleRow, false,
                          kNoisy},
        BenchProtocolCase{"VeryNoisyZoomOfTheOpticsOldFrames", "4", 40, kSlowRow, true,
                          kVeryNoisy},
        // Out of focus as well: it completes with every line true or stops, saying why.
        BenchProtocolCase{"OutOfFocusVeryNoisyZoomOfTheOptics", "4", 0, kSlowRow, false,
                          kOutOfFocusVeryNoisy, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Stops this whole process, threads and simulators alike, for holdMs from firstAfterMs on and
// again betweenMs after it goes on, as a busy or swapping machine holds a program up: a child
// of the fork that calls only what is safe there (nanosleep, kill, _exit). The destructor
// waits for the child, so no hold reaches what comes after.
class ProcessHolds {
public:
    ProcessHolds(int firstAfterMs, int betweenMs, int holdMs)
    {
        m_child = ::fork();
        if (m_child == 0) {
            const pid_t parent = ::getppid();
            SleepInChild(firstAfterMs);
            ::kill(parent, SIGSTOP);
            SleepInChild(holdMs);
            ::kill(parent, SIGCONT);
            SleepInChild(betweenMs);
            ::kill(parent, SIGSTOP);
            SleepInChild(holdMs);
            ::kill(parent, SIGCONT);
            ::_exit(0);
        }
    }
    ~ProcessHolds() { Wait(); }
    ProcessHolds(const ProcessHolds&) = delete;
    ProcessHolds& operator=(const ProcessHolds&) = delete;
    bool Started() const { return m_child > 0; }
    // True when the child went through both holds.
    bool Wait()
    {
        if (m_child <= 0) {
            return false;
        }
        int status = 0;
        while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
        }
        m_child = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    static void SleepInChild(int ms)
    {
        timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    pid_t m_child = -1;
};

// A healthy Zoom-4 run held up twice for 0.6 s: the samples that fell behind are measured
// after the hold, so a line written with the time it was due would show a frame from well
// after it. Every line is still its own sample's frame, and the run completes.
class BenchHeldUp : public BenchRunRows {
protected:
    const BenchProtocolCase& Case() const override { return m_case; }
    const BenchProtocolCase m_case{"HeldUpTwice", "4", 40, kSlowRow, true, kClean};
};

TEST_F(BenchHeldUp, ARunHeldUpTwiceWritesNoLineOffItsTime)
{
    std::unique_ptr<ProcessHolds> holds;
    RunAndCheck([&] {
        // In the compression and again in the recovery, while the base moves.
        holds = std::make_unique<ProcessHolds>(1500, 4000, 600);
        ASSERT_TRUE(holds->Started());
    });
    ASSERT_TRUE(holds);
    EXPECT_TRUE(holds->Wait());
}

}  // namespace
}  // namespace qm
