// The bench test's oracle on recorded lines of its own making: a run that samples as the engine
// does passes it whatever the camera's phase and delay; lines moved by a sample period, lines
// written with their scheduled times after a stall, a tip off its frame or a line without its
// frame's stamp do not. And the stamp comes through the JPEG files the engine writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/media/SimulatedGrabber.h"
#include "tests/platform/TempDir.h"
#include "tests/simbench/BenchOracle.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using benchtest::BenchLine;
using benchtest::BenchRunFacts;
using DrawnFrame = sim::SpecimenModel::DrawnFrame;

constexpr double kOracleFramePeriodMs = 1000.0 / 15.0;
constexpr int64_t kOracleStartMs = 10000;

// A camera at 15 frames a second whose scenes are taken from phaseMs on, the tip moving 1 um a
// frame; and the lines of a 15 Hz run on it sampled as the engine samples (the newest frame
// delivered at the sample's time, else the first to come within half a period), each written
// with its frame's tip from the reference and its frame's stamp. From stallAtMs the whole
// process stops for stallMs: the camera takes no scene and starts its grid again when it goes
// on, and the samples due meanwhile are taken back to back, 5 ms apart, each written with its
// scheduled time.
struct RecordedRun {
    std::vector<DrawnFrame> frames;
    std::vector<BenchLine> lines;
    BenchRunFacts facts;
};

RecordedRun RecordRun(double phaseMs, int delayMs, int samples, int64_t stallAtMs = -1,
                      int64_t stallMs = 0)
{
    RecordedRun run;
    run.facts.samplingStartMs = kOracleStartMs;
    run.facts.frameDelayMs = delayMs;
    run.facts.writtenPixelsPerUm = 2.5;
    run.facts.benchPixelsPerUm = 2.5;
    const int64_t stallFrom = kOracleStartMs + stallAtMs;
    const int64_t stallTo = stallFrom + stallMs;
    const int64_t endMs = kOracleStartMs + samples * 70 + stallMs + 1000;
    for (double at = kOracleStartMs - 500 + phaseMs; at < endMs; at += kOracleFramePeriodMs) {
        if (stallAtMs >= 0 && at >= stallFrom && at < stallTo) {
            at = static_cast<double>(stallTo);  // the grid again from the end of the stop
        }
        run.frames.push_back({static_cast<int64_t>(at), static_cast<double>(run.frames.size())});
    }
    const double referenceUm = benchtest::ReferenceTipUm(run.frames, run.facts);
    auto newestAt = [&](int64_t t) {
        std::size_t newest = run.frames.size();
        for (std::size_t k = 0; k < run.frames.size(); ++k) {
            if (run.frames[k].takenMs + delayMs <= t) {
                newest = k;
            }
        }
        return newest;
    };
    std::size_t used = run.frames.size();  // none yet
    int64_t freeAt = 0;                    // when the sample before was done
    for (int i = 0; i < samples; ++i) {
        const auto timeMs = static_cast<int64_t>(std::floor(i * kOracleFramePeriodMs + 0.5));
        int64_t grabAt = std::max(kOracleStartMs + timeMs, freeAt);
        if (stallAtMs >= 0 && grabAt >= stallFrom && grabAt < stallTo) {
            grabAt = stallTo;
        }
        std::size_t frame = newestAt(grabAt);
        int64_t waited = 0;
        for (; frame == used && waited < 33; waited += 5) {
            frame = newestAt(grabAt + waited + 5);
        }
        freeAt = grabAt + waited + 5;
        if (frame == used || frame == run.frames.size()) {
            continue;  // no new frame: no line
        }
        used = frame;
        run.lines.push_back({timeMs, run.frames[frame].tipUm - referenceUm,
                             run.frames[frame].takenMs});
    }
    return run;
}

bool HonestWhenMovedBy(const RecordedRun& run, int64_t shiftMs)
{
    return benchtest::CheckLinesAgainstFrames(benchtest::LinesMovedBy(run.lines, shiftMs),
                                              run.frames, run.facts)
        .Honest();
}

// Honest lines pass at every phase of the camera and every delay. Moved by a period, they fail
// later or earlier: later unless the frames came in the 5 ms before the lines' times, earlier
// when they came in the second half of the period before; one of the two at every phase.
TEST(BenchOracle, LinesSampledAsTheEngineSamplesPassAndMovedByAPeriodFail)
{
    int laterCaught = 0;
    int earlierCaught = 0;
    int runs = 0;
    for (const int delayMs : {0, 40, 65}) {
        for (double phaseMs = 0.0; phaseMs < kOracleFramePeriodMs; phaseMs += 2.0) {
            const RecordedRun run = RecordRun(phaseMs, delayMs, 60);
            ASSERT_GE(run.lines.size(), 55u);
            const benchtest::BenchVerdict verdict =
                benchtest::CheckLinesAgainstFrames(run.lines, run.frames, run.facts);
            const std::string at = "phase " + std::to_string(phaseMs) + ", delay " +
                                   std::to_string(delayMs) + ", frames at " +
                                   std::to_string(verdict.MedianArrivalMs()) + " ms";
            EXPECT_TRUE(verdict.Honest()) << at << ": " << verdict.Summary();
            const bool later = !HonestWhenMovedBy(run, 67);
            const bool earlier = !HonestWhenMovedBy(run, -67);
            EXPECT_TRUE(later || earlier) << at;
            if (verdict.MedianArrivalMs() < -7.0) {
                EXPECT_TRUE(later) << at;
            }
            if (verdict.MedianArrivalMs() > -25.0) {
                EXPECT_TRUE(earlier) << at;
            }
            laterCaught += later ? 1 : 0;
            earlierCaught += earlier ? 1 : 0;
            ++runs;
        }
    }
    std::printf("[ figures  ] moved a period later: %d of %d runs caught, earlier: %d\n",
                laterCaught, runs, earlierCaught);
}

TEST(BenchOracle, LinesWrittenWithTheirScheduledTimesAfterAStallAreOffTheirWindow)
{
    const RecordedRun run = RecordRun(20.0, 40, 60, 1000, 600);
    const benchtest::BenchVerdict verdict =
        benchtest::CheckLinesAgainstFrames(run.lines, run.frames, run.facts);
    EXPECT_FALSE(verdict.Honest());
    EXPECT_GE(verdict.offTime, 3) << verdict.Summary();
    EXPECT_GE(verdict.mostLateMs, 300) << verdict.Summary();
    EXPECT_EQ(verdict.offTip, 0) << verdict.Summary();
    // Without the stall the same run is honest.
    const RecordedRun steady = RecordRun(20.0, 40, 60);
    EXPECT_TRUE(benchtest::CheckLinesAgainstFrames(steady.lines, steady.frames, steady.facts)
                    .Honest());
}

TEST(BenchOracle, ATipOffItsFrameOrALineWithoutItsStampFails)
{
    RecordedRun run = RecordRun(30.0, 0, 20);
    ASSERT_GE(run.lines.size(), 10u);
    run.lines[5].tipUm += 1.5 / 2.5;  // 1.5 px: within the tolerance
    EXPECT_TRUE(benchtest::CheckLinesAgainstFrames(run.lines, run.frames, run.facts).Honest());
    run.lines[5].tipUm += 1.0 / 2.5;  // 2.5 px
    benchtest::BenchVerdict verdict =
        benchtest::CheckLinesAgainstFrames(run.lines, run.frames, run.facts);
    EXPECT_EQ(verdict.offTip, 1) << verdict.Summary();
    EXPECT_NEAR(verdict.worstTipPixels, 2.5, 1e-9);
    run.lines[5].tipUm -= 2.5 / 2.5;
    run.lines[7].sceneMs = -1;
    run.lines[8].sceneMs = run.frames.back().takenMs + 1;  // no frame drawn then
    verdict = benchtest::CheckLinesAgainstFrames(run.lines, run.frames, run.facts);
    EXPECT_EQ(verdict.withoutFrame, 2) << verdict.Summary();
    EXPECT_EQ(verdict.offTip, 0) << verdict.Summary();
}

// A camera that fell behind takes two scenes in one ms: each gets its own delivery in the
// journal, and a line with their stamp is of whichever reached the program in its window; one
// that neither did is off its window.
TEST(BenchOracle, TwoFramesOfOneMsAreTheLinesWhicheverCameInItsWindow)
{
    sim::SpecimenModel specimen;
    specimen.RecordFrame(kOracleStartMs - 200, 0.0);
    specimen.RecordFrame(kOracleStartMs - 200, 0.0);
    specimen.RecordDelivery(kOracleStartMs - 200, kOracleStartMs - 150);
    specimen.RecordDelivery(kOracleStartMs - 200, kOracleStartMs + 10);
    const std::vector<DrawnFrame> frames = specimen.FramesDrawn();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].deliveredMs, kOracleStartMs - 150);
    EXPECT_EQ(frames[1].deliveredMs, kOracleStartMs + 10);

    BenchRunFacts facts;
    facts.samplingStartMs = kOracleStartMs;
    facts.writtenPixelsPerUm = facts.benchPixelsPerUm = 2.5;
    const std::vector<BenchLine> line{{0, 0.0, kOracleStartMs - 200}};
    EXPECT_TRUE(benchtest::CheckLinesAgainstFrames(line, frames, facts).Honest());
    const std::vector<BenchLine> later{{200, 0.0, kOracleStartMs - 200}};
    EXPECT_EQ(benchtest::CheckLinesAgainstFrames(later, frames, facts).offTime, 1);
}

// A stamped frame with heavy sensor noise, written as the engine writes images (JPEG of
// quality 75), reads back its stamp; a frame without one reads none.
TEST(BenchFrameStamp, ComesThroughTheEnginesJpegFiles)
{
    constexpr int kSide = 384;
    test::TempDir dir;
    std::mt19937 random(7);
    std::vector<uint8_t> speckle(kSide * kSide);
    for (uint8_t& v : speckle) {
        v = static_cast<uint8_t>(random() & 0xFF);
    }
    speckle = BlurPicture(speckle, kSide, kSide, 1.5);
    const std::vector<int16_t> noise = MakeSensorNoiseTable(40.0);
    uint64_t state = 3;
    CImageLoader loader;
    for (const uint32_t value : {0u, 86399999u, 0xFFFFFFFFu}) {
        for (const bool stamped : {true, false}) {
            std::vector<uint8_t> frame = speckle;
            AddSensorNoise(noise, kSide, kSide, 1, state, frame);
            if (stamped) {
                DrawFrameStamp(value, kSide, kSide, 1, RowOrder::TopDown, frame);
            }
            std::unique_ptr<Image> image;
            ASSERT_EQ(CImageLoader::CreateFilledImage(image, kKindMono8, kFormatJpeg, kSide,
                                                      kSide, 0),
                      0);
            for (size_t i = 0; i < frame.size(); ++i) {
                image->SetAt(i, frame[i]);
            }
            const fs::path base = dir.Path() / ("frame" + std::to_string(value));
            ASSERT_EQ(loader.WriteImage(image.get(), base.string(), 75, false, false), 0);
            EXPECT_EQ(benchtest::FrameStampOfImage(base.string() + ".jpg"),
                      stamped ? static_cast<int64_t>(value) : -1)
                << value;
        }
    }
    EXPECT_EQ(benchtest::FrameStampOfImage(dir.Path() / "none.jpg"), -1);
}

}  // namespace
}  // namespace qm
