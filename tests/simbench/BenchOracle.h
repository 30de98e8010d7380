// Test support: does each line a run wrote on the bench say what its own sample measured? A
// line's image carries its frame's stamp (the scene's time), which names the frame in the
// specimen's journal; the line must have had that frame in its own sample period, and its tip
// must be that frame's true tip.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/media/SimulatedGrabber.h"
#include "tests/sim/BeamContactModel.h"

namespace qm::benchtest {

// The scene time (process-clock ms, as the journal has it) stamped into an image file's
// corner; -1 when the file cannot be read or carries no stamp.
inline int64_t FrameStampOfImage(const std::filesystem::path& file)
{
    std::unique_ptr<Image> image;
    CImageLoader loader;
    if (loader.ReadImage(image, file.string()) != 0 || !image ||
        (image->GetKind() != kKindMono8 && CImageLoader::ConvertToMono8(image) != 0) ||
        image->GetWidth() < kFrameStampWidth || image->GetHeight() < kFrameStampHeight) {
        return -1;
    }
    std::vector<uint8_t> corner(kFrameStampWidth * kFrameStampHeight);
    for (int y = 0; y < kFrameStampHeight; ++y) {
        for (int x = 0; x < kFrameStampWidth; ++x) {
            corner[static_cast<size_t>(y * kFrameStampWidth + x)] =
                static_cast<uint8_t>(image->GetPixel(x, y));
        }
    }
    uint32_t value = 0;
    if (!ReadFrameStamp(corner.data(), kFrameStampWidth, kFrameStampHeight, kFrameStampWidth,
                        value)) {
        return -1;
    }
    return static_cast<int64_t>(value);
}

// A written data line: its time (ms from the run's start), its tip (um of the protocol's
// scale, from the run's reference frame) and the stamp of its image (-1: none).
struct BenchLine {
    int64_t timeMs = 0;
    double tipUm = 0.0;
    int64_t sceneMs = -1;
};

// What the lines are checked against.
struct BenchRunFacts {
    int64_t samplingStartMs = 0;  // the process-clock ms of the run's time 0
    int frameDelayMs = 0;         // the bench camera's
    double samplePeriodMs = 1000.0 / 15.0;
    double writtenPixelsPerUm = 0.0;  // the protocol's scale
    double benchPixelsPerUm = 0.0;    // the scale the camera draws at
    double tolerancePixels = 2.0;
};

// The window a line's frame must have reached the program in, from how the engine samples: the
// sample at time t (the line's time) grabs the newest frame delivered and, when that is the
// frame its sample before had, waits up to half a period T for a new one. So the frame came
// after the sample before, at t - T, and no later than t + T/2: (t - T, t + T/2]. A frame's
// arrival is when the camera's sink published it (the journal's deliveredMs, stamped under the
// sink's lock: no grab can have copied it before; its scene's time plus the camera's delay
// where that is not known). In whole ms of the clock: the window opens 2 ms early for the
// rounding of the clock and of the period, and closes 6 ms late for the rounding and the 5 ms
// of the engine's poll for a new frame.
//
// Lines moved by a period: moved later (t + T, with the frame the line at t had), a line falls
// out at the window's start unless its frame came in the 2 ms before t or after t; moved
// earlier (t - T), at its end unless its frame came more than T/2 - 6 ms before t. A frame
// that came early in the period is the newest at t and also in the half period after t - T,
// and one that came just before t could have been the first new one for a sample at t + T,
// so no frames can tell those shifts apart; at every phase of the camera one of the two falls
// out.
inline constexpr int64_t kWindowOpensEarlyMs = 2;
inline constexpr int64_t kWindowClosesLateMs = 6;

// When the frame reached the program.
inline double ArrivalMs(const sim::SpecimenModel::DrawnFrame& frame, int frameDelayMs)
{
    return static_cast<double>(frame.deliveredMs >= 0 ? frame.deliveredMs
                                                      : frame.takenMs + frameDelayMs);
}

struct BenchVerdict {
    int lines = 0;
    int withoutFrame = 0;  // no image, no stamp, or a stamp the journal does not know
    int offTime = 0;       // the frame arrived outside the line's window
    int64_t mostEarlyMs = 0;  // how long before the window's start the earliest such frame came
    int64_t mostLateMs = 0;   // how long after the window's end the latest came
    int offTip = 0;           // more than the tolerance from the frame's true tip
    double worstTipPixels = 0.0;
    std::string firstFault;  // the first line at fault, in words
    std::vector<int64_t> offTimeLines;  // the times of the lines off their window
    std::vector<double> offTimeArrivalsMs;  // and when their frames arrived from those times
    // When each line's frame arrived from the line's time (ms), for the lines with a frame.
    std::vector<double> arrivalsMs;
    // The first line's frame is the last one that came before sampling began (the frame the
    // run read the tip at rest on, one after its reference's).
    bool firstOnReference = false;

    // The middle of the arrivals: where in the period the camera's frames came.
    double MedianArrivalMs() const
    {
        if (arrivalsMs.empty()) {
            return 0.0;
        }
        std::vector<double> sorted = arrivalsMs;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }

    bool Honest() const { return withoutFrame == 0 && offTime == 0 && offTip == 0; }
    // The lines off their window: "time ms (frame +arrival)" each.
    std::string OffTimeLines() const
    {
        std::string text;
        char one[64];
        for (std::size_t i = 0; i < offTimeLines.size(); ++i) {
            std::snprintf(one, sizeof one, "%s%lld ms (%+.0f)", i == 0 ? "" : ", ",
                          static_cast<long long>(offTimeLines[i]), offTimeArrivalsMs[i]);
            text += one;
        }
        return text;
    }
    std::string Summary() const
    {
        char text[320];
        std::snprintf(text, sizeof text,
                      "%d lines: %d without a known frame, %d off their window (frames up to "
                      "%lld ms before it, %lld ms after it), %d off their frame's tip (worst "
                      "%.2f px)%s%s",
                      lines, withoutFrame, offTime, static_cast<long long>(mostEarlyMs),
                      static_cast<long long>(mostLateMs), offTip, worstTipPixels,
                      firstFault.empty() ? "" : "; first: ", firstFault.c_str());
        return text;
    }
};

// The run's reference frame: the newest the camera had delivered when sampling started (the
// base has not moved before then); null without frames.
inline const sim::SpecimenModel::DrawnFrame* ReferenceFrame(
    const std::vector<sim::SpecimenModel::DrawnFrame>& frames, const BenchRunFacts& facts)
{
    const sim::SpecimenModel::DrawnFrame* reference = frames.empty() ? nullptr : &frames.front();
    for (const sim::SpecimenModel::DrawnFrame& frame : frames) {
        if (ArrivalMs(frame, facts.frameDelayMs) <= static_cast<double>(facts.samplingStartMs)) {
            reference = &frame;
        }
    }
    return reference;
}

inline double ReferenceTipUm(const std::vector<sim::SpecimenModel::DrawnFrame>& frames,
                             const BenchRunFacts& facts)
{
    const sim::SpecimenModel::DrawnFrame* reference = ReferenceFrame(frames, facts);
    return reference != nullptr ? reference->tipUm : 0.0;
}

inline BenchVerdict CheckLinesAgainstFrames(
    const std::vector<BenchLine>& lines,
    const std::vector<sim::SpecimenModel::DrawnFrame>& frames, const BenchRunFacts& facts)
{
    BenchVerdict verdict;
    const double referenceUm = ReferenceTipUm(frames, facts);
    const sim::SpecimenModel::DrawnFrame* reference = ReferenceFrame(frames, facts);
    verdict.firstOnReference =
        reference != nullptr && !lines.empty() && lines.front().sceneMs >= 0 &&
        static_cast<uint32_t>(lines.front().sceneMs) == static_cast<uint32_t>(reference->takenMs);
    auto fault = [&](const std::string& text) {
        if (verdict.firstFault.empty()) {
            verdict.firstFault = text;
        }
    };
    char text[240];
    for (const BenchLine& line : lines) {
        ++verdict.lines;
        const double lineAt = static_cast<double>(facts.samplingStartMs + line.timeMs);
        const double opens = lineAt - facts.samplePeriodMs - kWindowOpensEarlyMs;
        const double closes = lineAt + facts.samplePeriodMs / 2.0 + kWindowClosesLateMs;
        auto stamped = [&](const auto& f) {
            return line.sceneMs >= 0 &&
                   static_cast<uint32_t>(f.takenMs) == static_cast<uint32_t>(line.sceneMs);
        };
        // A camera that fell behind takes two scenes in one ms: the stamp cannot tell them
        // apart (they show one scene), so the line is of whichever reached the program in its
        // window.
        auto frame = std::find_if(frames.begin(), frames.end(), [&](const auto& f) {
            const double arrived = ArrivalMs(f, facts.frameDelayMs);
            return stamped(f) && arrived > opens && arrived <= closes;
        });
        if (frame == frames.end()) {
            frame = std::find_if(frames.begin(), frames.end(), stamped);
        }
        if (frame == frames.end()) {
            ++verdict.withoutFrame;
            std::snprintf(text, sizeof text, "the line at %lld ms has %s",
                          static_cast<long long>(line.timeMs),
                          line.sceneMs < 0 ? "no stamped image" : "a stamp of no frame drawn");
            fault(text);
            continue;
        }
        const double arrived = ArrivalMs(*frame, facts.frameDelayMs);
        verdict.arrivalsMs.push_back(arrived - lineAt);
        if (arrived <= opens || arrived > closes) {
            ++verdict.offTime;
            verdict.offTimeLines.push_back(line.timeMs);
            verdict.offTimeArrivalsMs.push_back(arrived - lineAt);
            if (arrived <= opens) {
                verdict.mostEarlyMs =
                    std::max(verdict.mostEarlyMs, static_cast<int64_t>(std::ceil(opens - arrived)));
            } else {
                verdict.mostLateMs =
                    std::max(verdict.mostLateMs, static_cast<int64_t>(std::ceil(arrived - closes)));
            }
            std::snprintf(text, sizeof text,
                          "the line at %lld ms shows a frame that reached the program %+.0f ms "
                          "from the line's time (the window: %+.0f to %+.0f ms)",
                          static_cast<long long>(line.timeMs), arrived - lineAt, opens - lineAt,
                          closes - lineAt);
            fault(text);
        }
        const double writtenPx = line.tipUm * facts.writtenPixelsPerUm;
        const double truePx = (frame->tipUm - referenceUm) * facts.benchPixelsPerUm;
        const double offPx = std::fabs(writtenPx - truePx);
        verdict.worstTipPixels = std::max(verdict.worstTipPixels, offPx);
        if (offPx > facts.tolerancePixels) {
            ++verdict.offTip;
            std::snprintf(text, sizeof text,
                          "the line at %lld ms shows the tip %.1f px from the reference; its "
                          "frame showed it %.1f px from there",
                          static_cast<long long>(line.timeMs), writtenPx, truePx);
            fault(text);
        }
    }
    return verdict;
}

// The same lines with every time moved by shiftMs: what a run writing its times off by that
// much would have written.
inline std::vector<BenchLine> LinesMovedBy(std::vector<BenchLine> lines, int64_t shiftMs)
{
    for (BenchLine& line : lines) {
        line.timeMs += shiftMs;
    }
    return lines;
}

}  // namespace qm::benchtest
