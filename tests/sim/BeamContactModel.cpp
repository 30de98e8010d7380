#include "tests/sim/BeamContactModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ProcessClock.h"

namespace qm::sim {

namespace {
// A long run at 15 frames a second stays inside; older frames are dropped first.
constexpr std::size_t kJournalFrames = 100000;
}  // namespace

SpecimenModel::SpecimenModel(SpecimenOptions options) : m_options(options) {}

double SpecimenModel::TipPerBase() const
{
    const double sum = m_options.beamStiffnessMnPerUm + m_options.specimenStiffnessMnPerUm;
    // A specimen of no stiffness lets the tip follow the base all the way.
    return sum > 0.0 ? m_options.beamStiffnessMnPerUm / sum : 1.0;
}

SpecimenState SpecimenModel::At(double baseUm) const
{
    SpecimenState state;
    state.baseUm = baseUm;
    const double past = baseUm - m_options.contactUm;
    // Before contact the beam is free: its tip moves with its base and it does not bend. Past
    // contact the specimen holds the tip back and the beam bends by the rest.
    state.tipUm = past <= 0.0 ? baseUm : m_options.contactUm + past * TipPerBase();
    state.forceMn = m_options.beamStiffnessMnPerUm * (baseUm - state.tipUm);
    // The specimen is pressed by the tip, never pulled.
    state.sizeUm = m_options.sizeUm - std::max(0.0, state.tipUm - m_options.contactUm);
    return state;
}

SpecimenState SpecimenModel::Now() const
{
    return At(m_base ? m_base() : 0.0);
}

double SpecimenModel::Noise(double amplitude)
{
    if (amplitude <= 0.0) {
        return 0.0;
    }
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    return uniform(m_random);
}

double SpecimenModel::ReadBaseUm()
{
    const double base = m_base ? m_base() : 0.0;
    std::lock_guard lock(m_noiseMutex);
    return base + Noise(m_options.readingNoiseUm);
}

double SpecimenModel::ReadTemperatureC()
{
    std::lock_guard lock(m_noiseMutex);
    return m_options.setPointC + Noise(m_options.temperatureNoiseC);
}

void SpecimenModel::RecordFrame(double tipUm)
{
    RecordFrame(NowMs(), tipUm);
}

void SpecimenModel::RecordFrame(int64_t takenMs, double tipUm)
{
    std::lock_guard lock(m_journalMutex);
    if (m_frames.size() >= kJournalFrames) {
        m_frames.erase(m_frames.begin(), m_frames.begin() + kJournalFrames / 2);
    }
    m_frames.push_back({takenMs, tipUm, -1});
}

void SpecimenModel::RecordDelivery(int64_t takenMs, int64_t deliveredMs)
{
    // Frames reach the program in the order their scenes were taken; a camera that fell behind
    // takes two in one ms, and each has its own delivery.
    std::lock_guard lock(m_journalMutex);
    for (DrawnFrame& frame : m_frames) {
        if (frame.takenMs == takenMs && frame.deliveredMs < 0) {
            frame.deliveredMs = deliveredMs;
            return;
        }
    }
}

std::vector<double> SpecimenModel::FrameTips() const
{
    std::lock_guard lock(m_journalMutex);
    std::vector<double> tips;
    tips.reserve(m_frames.size());
    for (const DrawnFrame& frame : m_frames) {
        tips.push_back(frame.tipUm);
    }
    return tips;
}

std::vector<SpecimenModel::DrawnFrame> SpecimenModel::FramesDrawn() const
{
    std::lock_guard lock(m_journalMutex);
    return m_frames;
}

bool TipsFollowFrames(const std::vector<double>& tips, const std::vector<double>& frames,
                      double toleranceUm, std::string& why)
{
    std::size_t frame = 0;
    for (std::size_t i = 0; i < tips.size(); ++i) {
        std::size_t at = frame;
        while (at < frames.size() && std::fabs(frames[at] - tips[i]) > toleranceUm) {
            ++at;
        }
        if (at == frames.size()) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "tip %zu (%.3f um) is no drawn frame's tip from frame %zu on (%zu "
                          "frames; there %.3f um)",
                          i, tips[i], frame, frames.size(),
                          frame < frames.size() ? frames[frame] : 0.0);
            why = text;
            return false;
        }
        frame = at;
    }
    return true;
}

}  // namespace qm::sim
