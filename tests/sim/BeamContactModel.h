// The specimen under test on a simulated installation: a cantilever beam of stiffness k_beam
// whose tip presses on a linear specimen of stiffness k_spec. The beam's base moves with the
// stage. Before contact the beam is free: its tip moves with the base, one to one, and carries
// no force. Once the base has travelled past the contact position the tip follows at
// k_beam / (k_beam + k_spec) of the travel past contact, and the beam's bending carries the
// force k_beam x (base - tip). Shared by the simulated bench and the end-to-end runs: the
// simulators read the base from the stage, the camera draws the tip, the contact sensor reads
// the stage, the heater reads a temperature near its set point.
//
// Thread rule: the base source is called from the camera's and the simulators' threads; it
// reads atomics or takes its simulator's lock. The frame journal has its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace qm::sim {

struct SpecimenOptions {
    double beamStiffnessMnPerUm = 0.05;  // 3EI/L^3 of the protocol's beam
    double specimenStiffnessMnPerUm = 0.05 / 3.0;
    double contactUm = 0.0;  // base travel at which the tip meets the specimen
    double sizeUm = 444.4;   // the specimen's unloaded size
    // Uniform noise of the stage reading (um) and the temperature (degC), plus or minus; 0 off.
    double readingNoiseUm = 0.0;
    double temperatureNoiseC = 0.0;
    double setPointC = 37.0;
};

// One state of the specimen at a base travel.
struct SpecimenState {
    double baseUm = 0.0;  // positive compresses
    double tipUm = 0.0;
    double forceMn = 0.0;
    double sizeUm = 0.0;
};

class SpecimenModel {
public:
    explicit SpecimenModel(SpecimenOptions options = {});

    const SpecimenOptions& Options() const { return m_options; }
    // The base travel (um, positive compresses) from the stage; set before anything reads.
    void SetBaseSource(std::function<double()> source) { m_base = std::move(source); }

    // The state at a base travel, and at the stage's present one.
    SpecimenState At(double baseUm) const;
    SpecimenState Now() const;
    double TipPerBase() const;

    // What the instruments read: the base travel with the reading noise, the temperature near
    // the set point.
    double ReadBaseUm();
    double ReadTemperatureC();

    // The camera's journal: the tip each drawn frame shows and when its scene was taken (the
    // process clock's ms: now, or the time the camera gives), in drawing order (bounded).
    void RecordFrame(double tipUm);
    void RecordFrame(int64_t takenMs, double tipUm);
    // When the frame of the scene taken at takenMs reached the program (the oldest such frame
    // not yet delivered).
    void RecordDelivery(int64_t takenMs, int64_t deliveredMs);
    std::vector<double> FrameTips() const;
    struct DrawnFrame {
        int64_t takenMs = 0;
        double tipUm = 0.0;
        int64_t deliveredMs = -1;  // -1: not known
    };
    std::vector<DrawnFrame> FramesDrawn() const;

private:
    double Noise(double amplitude);  // m_noiseMutex held by the caller

    const SpecimenOptions m_options;
    std::function<double()> m_base;
    std::mutex m_noiseMutex;
    std::minstd_rand m_random{12345};  // guarded by m_noiseMutex
    mutable std::mutex m_journalMutex;
    std::vector<DrawnFrame> m_frames;  // guarded by m_journalMutex
};

// Whether a table's tips follow the frames the camera drew: every tip within tolerance of a
// drawn frame, the frames matched in drawing order (a sample never shows an older frame than
// the sample before it). False with why set to the first line that does not.
bool TipsFollowFrames(const std::vector<double>& tips, const std::vector<double>& frames,
                      double toleranceUm, std::string& why);

}  // namespace qm::sim
