// Test support for the end-to-end runs: the specimen between the beam's base and tip, a camera
// that watches the tip, and simulators whose readings follow the base.
//
// The specimen model: the tip makes half of the base's travel (tip = 0.5 x base). The camera
// draws a seeded speckle field shifted along y by (pixels per um) x tip, whole pixels, so
// the engine's tracker finds the tip again.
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
#include "tests/tracking/TrackingTestImages.h"

namespace qm::test {

// The base displacement (um, positive compresses) as an installation's simulator gives it,
// and the tip it gives. The source is called from the camera's threads: it reads atomics or
// takes the simulator's lock.
class SpecimenModel {
public:
    static constexpr double kTipPerBase = 0.5;

    // Set before the camera grabs.
    void SetBaseSource(std::function<double()> source) { m_base = std::move(source); }
    double BaseUm() const { return m_base ? m_base() : 0.0; }
    double TipUm() const { return kTipPerBase * BaseUm(); }

private:
    std::function<double()> m_base;
};

// A camera of the simulated kind (1280 x 960, grey) whose frames show the tip: a speckle field
// shifted along y by round(scale x zoom x tip) pixels. Registered as the factory's row of the
// simulated camera, so a "VirtualCamera" line makes it.
class SpeckleCamera : public VirtualCamera {
public:
    static constexpr int kMargin = 64;  // rows above and below the frame: the largest shift

    SpeckleCamera(const SpecimenModel& model, double scale, double zoom, uint64_t seed = 7)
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
        const int shift = ShiftPixels();
        uint8_t* out = target->GetBuffer();
        const size_t rowBytes = target->GetRowBytes();
        for (int row = 0; row < kFrameHeight; ++row) {
            std::memcpy(out + static_cast<size_t>(row) * rowBytes,
                        m_field.ptr<uint8_t>(row + kMargin - shift), kFrameWidth);
        }
        grabs.fetch_add(1);
        return 1;
    }
    // The y shift of the pattern (pixels) the current tip gives.
    int ShiftPixels() const
    {
        const double shift = std::round(m_pixelsPerUm * m_model.TipUm());
        return static_cast<int>(
            std::clamp(shift, -static_cast<double>(kMargin), static_cast<double>(kMargin)));
    }

    std::atomic<int> grabs{0};

private:
    const SpecimenModel& m_model;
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
