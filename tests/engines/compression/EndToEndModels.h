// Test support for the end-to-end runs: the specimen between the beam's base and tip (the
// simulators' shared model), a camera that watches the tip, and simulators whose readings
// follow the base.
//
// The camera draws a seeded speckle field shifted along y by (pixels per um) x tip, between
// rows by linear interpolation, so the engine's tracker finds the tip to a fraction of a pixel.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "imaging/VirtualCamera.h"
#include "model/Tokens.h"
#include "platform/Numbers.h"
#include "tests/sim/InstrumentSimulators.h"
#include "tests/sim/PiezoSimulator.h"
#include "tests/sim/BeamContactModel.h"
#include "tests/tracking/TrackingTestImages.h"

namespace qm::test {

// A camera of the simulated kind (1280 x 960, grey) whose frames show the tip: a speckle field
// shifted along y by scale x zoom x tip pixels, drawn when grabbed. Each frame's tip goes into
// the model's journal. Registered as the factory's row of the simulated camera, so a
// "VirtualCamera" line makes it.
class SpeckleCamera : public VirtualCamera {
public:
    static constexpr int kMargin = 128;  // rows above and below the frame: the largest shift

    SpeckleCamera(sim::SpecimenModel& model, double scale, double zoom, uint64_t seed = 7)
        : m_model(model), m_pixelsPerUm(scale * zoom)
    {
        pixPerUmPerZoom = scale;
        m_field = testimages::NoiseField(kFrameWidth, kFrameHeight + 2 * kMargin, seed, 2.0);
    }
    // No texture file: the speckle is the picture.
    int Open() override { return 1; }
    int Grab(Image* target) override
    {
        if (target == nullptr || target->GetKind() != kKindMono8 || !target->HasBuffer() ||
            target->GetWidth() != kFrameWidth || target->GetHeight() != kFrameHeight) {
            return 0;
        }
        std::lock_guard<std::mutex> device(DeviceMutex());
        const double tipUm = m_model.Now().tipUm;
        m_model.RecordFrame(tipUm);
        const double limit = kMargin - 1;
        const double shift = std::clamp(m_pixelsPerUm * tipUm, -limit, limit);
        const double whole = std::floor(shift);
        const double part = shift - whole;
        uint8_t* out = target->GetBuffer();
        const size_t rowBytes = target->GetRowBytes();
        for (int row = 0; row < kFrameHeight; ++row) {
            // Row y shows the field at y - shift: rows y - whole (weight 1 - part) and the one
            // above it.
            const int from = row + kMargin - static_cast<int>(whole);
            const uint8_t* a = m_field.ptr<uint8_t>(from);
            const uint8_t* b = m_field.ptr<uint8_t>(from - 1);
            uint8_t* line = out + static_cast<size_t>(row) * rowBytes;
            for (int x = 0; x < kFrameWidth; ++x) {
                line[x] = static_cast<uint8_t>(std::lround((1.0 - part) * a[x] + part * b[x]));
            }
        }
        grabs.fetch_add(1);
        return 1;
    }

    std::atomic<int> grabs{0};

private:
    sim::SpecimenModel& m_model;
    const double m_pixelsPerUm;
    cv::Mat m_field;
};

// The piezo stage's controller with its Z travel: every relative move ("01PR<steps>") on
// channel 3 (selected with "CC3") adds steps x the step size of the fixture.
class TravellingPiezoSimulator : public sim::PiezoSimulator {
public:
    explicit TravellingPiezoSimulator(double stepUm) : m_stepUm(stepUm) {}
    ~TravellingPiezoSimulator() override { Stop(); }

    double TravelUm() const { return m_travelUm.load(); }

protected:
    void OnFrame(const sim::ReceivedFrame& frame) override
    {
        const std::string& text = frame.text;
        if (text.rfind("CC", 0) == 0 && text.size() == 3) {
            m_channel = text[2] - '0';
        } else if (text.rfind("01PR", 0) == 0 && m_channel == 3) {
            int steps = 0;
            if (ParseWholeInt(text.substr(4), steps)) {
                m_travelUm.store(m_travelUm.load() + steps * m_stepUm);
            }
        }
        sim::PiezoSimulator::OnFrame(frame);
    }

private:
    const double m_stepUm;
    int m_channel = 0;  // simulator thread only
    std::atomic<double> m_travelUm{0.0};
};

// The contact sensor's amplifier reading its zero plus the stage's net Z travel: "M0" answers
// the value in millimetres; every other command is the simulator's own.
class TravelGtSimulator : public sim::GtSimulator {
public:
    TravelGtSimulator(std::function<double()> travelUm, double zeroUm)
        : m_travelUm(std::move(travelUm)), m_zeroUm(zeroUm)
    {
    }
    ~TravelGtSimulator() override { Stop(); }

    std::atomic<int> reads{0};

protected:
    void OnFrame(const sim::ReceivedFrame& frame) override
    {
        if (frame.text == "M0") {
            reads.fetch_add(1);
            Send("M0," + FormatC("%+08.4f", (m_zeroUm + m_travelUm()) / 1000.0) + "\r\n");
            return;
        }
        sim::GtSimulator::OnFrame(frame);
    }

private:
    std::function<double()> m_travelUm;
    const double m_zeroUm;
};

}  // namespace qm::test
