// Test support for the compression engine's run and sample step: a base actuator that records
// its calls and makes scripted moves, a camera that plays scripted frames, speckle frames
// shifted by known amounts, and an engine with its roles bound by hand and a test folder.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/Image.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/tracking/TrackingTestImages.h"

namespace qm::test {

// Moves make `moveFactor` of what is asked (or what `onMove` answers); positions come from a
// list (the last repeats; an entry of NaN is a failed read).
class RecordingActuator : public BaseActuator, public JournalNotes {
public:
    void ApplySettings() override { Note("apply"); }
    void EnableAxis(int axis, bool on) override
    {
        Note("axis " + std::to_string(axis) + (on ? " on" : " off"));
    }
    double MoveBaseBy(int channel, double um) override
    {
        Note("move " + std::to_string(channel) + " " + FormatDefault(um));
        std::lock_guard lock(m_mutex);
        requests.push_back(um);
        return onMove ? onMove(channel, um) : um * moveFactor;
    }
    bool ReadAxisPosition(int axis, double& um) override
    {
        Note("position " + std::to_string(axis));
        if (onRead) {
            onRead();
        }
        std::lock_guard lock(m_mutex);
        if (positions.empty()) {
            return false;
        }
        const double value = positions.front();
        if (positions.size() > 1) {
            positions.pop_front();
        }
        if (std::isnan(value)) {
            return false;
        }
        um = value;
        return true;
    }
    double GetCommandedPosition(int axis) override
    {
        Note("commanded " + std::to_string(axis));
        return axis == 1 ? commandedX : commandedZ;
    }
    bool LastMoveConfirmed() override { return moveConfirmed.load(); }

    void JogByCode(int channel, double velocity, bool last) override
    {
        Note("jog code " + std::to_string(channel) + " " + FormatDefault(velocity) +
             (last ? " last" : ""));
        std::lock_guard lock(m_mutex);
        jogs.push_back(velocity);
    }
    void JogSigned(int channel, double velocity) override
    {
        Note("jog " + std::to_string(channel) + " " + FormatDefault(velocity));
        std::lock_guard lock(m_mutex);
        jogs.push_back(velocity);
    }
    void StopJogging(int axis) override
    {
        Note("stop " + std::to_string(axis));
        std::lock_guard lock(m_mutex);
        stopsAtMs.push_back(NowMs());
    }
    void ClearAxisW() override { Note("clear w"); }
    int UmToSteps(int, double um) override { return static_cast<int>(um * stepsPerUm); }

    std::vector<double> jogs;
    std::vector<int64_t> stopsAtMs;  // the clock at each StopJogging
    double stepsPerUm = 10.0;
    std::function<double(int, double)> onMove;
    std::function<void()> onRead;
    double moveFactor = 1.0;
    std::deque<double> positions;
    double commandedZ = 0.0;
    double commandedX = 0.0;
    std::atomic<bool> moveConfirmed{true};
    std::vector<double> requests;

private:
    std::mutex m_mutex;
};

// Each grab copies the next scripted frame (the last repeats) and notes "grab <id>"; a frozen
// camera (its frames stopped coming) copies the frame it gave last.
class ScriptedCamera : public FakeCamera {
public:
    int Grab(Image* target) override
    {
        std::lock_guard lock(m_mutex);
        if (journal != nullptr) {
            journal->Add("grab " + std::to_string(id));
        }
        if (frames.empty() || target == nullptr) {
            return 0;
        }
        if (frozen.load() && m_next > 0) {
            --m_next;
        }
        target->CopyFrom(*frames[std::min(m_next, frames.size() - 1)]);
        ++m_next;
        return 1;
    }
    // Numbered as a camera whose frames stopped coming once frozen: the last number again.
    int GrabNumbered(Image* target, uint64_t& frameNumber) override
    {
        const int result = Grab(target);
        if (result >= 1) {
            if (!frozen.load()) {
                ++m_number;
            }
            frameNumber = m_number;
        }
        return result;
    }

    std::vector<std::shared_ptr<Image>> frames;
    std::atomic<bool> frozen{false};
    RoleJournal* journal = nullptr;

private:
    std::mutex m_mutex;
    size_t m_next = 0;
    std::atomic<uint64_t> m_number{0};
};

// A speckle frame of width x height cut from a larger field shifted by (dx, dy) pixels, JPEG
// format, with the mapping of a pixel scale 1 around the frame centre.
inline std::shared_ptr<Image> SpeckleFrame(const cv::Mat& field, double dx, double dy, int width,
                                           int height)
{
    cv::Mat shifted;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::warpAffine(field, shifted, shift, field.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    const int x = (field.cols - width) / 2;
    const int y = (field.rows - height) / 2;
    std::shared_ptr<Image> frame = testimages::Cut(shifted, x, y, width, height);
    frame->SetFileFormat(kFormatJpeg);
    return frame;
}

// An engine with a test folder (its Logs and Images folders made), callbacks, the fake clock
// and roles bound by hand: family `family`, a Z sensor and an actuator.
class CrimbleRig {
public:
    explicit CrimbleRig(int family = 1, int subtype = 2)
    {
        std::filesystem::create_directories(dir / "T1" / "Logs");
        std::filesystem::create_directories(dir / "T1" / "Images");
        engine.testFolder = (dir / "T1").string();
        engine.testName = "T1";
        engine.dataPath = (dir / "T1" / "T1.tst").string();
        engine.imagePrefix = (dir / "T1" / "Images" / "T1").string();
        engine.sampleSizeUm = 5000.0;
        engine.hardwareFamily = family;
        engine.motionSubtype = subtype;
        engine.samplingRateHz = family == 0 ? 15.0 : 5.0;
        engine.imageTimeUnit = TimeUnits::MilliSeconds;
        engine.contactSensorZ = &sensorZ;
        engine.motionDevice.store(&actuator);
        actuator.journal = &journal;
        actuator.name = "base";
        // A beam of 0.5 mN/um, as the run computes it from the settings.
        engine.controls.beamLengthMm = 10.0;
        engine.controls.beamWidthMm = 2.0;
        engine.controls.beamThicknessMm = 1.0;
        engine.controls.beamModulusMpa = 1000.0;
        engine.beamStiffness.mnPerUm = 0.5;
        engine.beamStiffness.valid = true;
        engine.InitTrackerSearch();
        engine.setTable.sets = {SetParameters{}};
        callbacks.Install(engine);
        sensorZ.onRead = [this] { journal.Add("sensor z"); };
        sensorX.onRead = [this] { journal.Add("sensor x"); };
    }
    ~CrimbleRig() { engine.JoinSampleThreads(); }

    // Camera 1 playing frames, with the reference and current images of its size.
    ScriptedCamera& AddCamera1(std::vector<std::shared_ptr<Image>> frames)
    {
        auto camera = std::make_unique<ScriptedCamera>();
        camera->id = 1;
        camera->journal = &journal;
        camera->frames = std::move(frames);
        ScriptedCamera& ref = *camera;
        engine.cameras.emplace(1, std::move(camera));
        engine.camera1 = &ref;
        engine.referenceImage1 = std::make_unique<ImageMono8>();
        engine.currentImage1 = std::make_unique<ImageMono8>();
        engine.referenceImage1->CopyFrom(*ref.frames.front());
        engine.currentImage1->CopyFrom(*ref.frames.front());
        return ref;
    }
    std::string Table(const std::string& suffix) const
    {
        return ReadBytes(dir / "T1" / "Logs" / ("T1" + suffix));
    }

    FakeClock clock;
    ScopedClockOverride useClock{clock};
    ProfileFolder profiles;
    LockedLogCapture log;
    TempDir dir;
    RoleJournal journal;
    RecordingActuator actuator;
    FakeSensor sensorZ;
    FakeSensor sensorX;
    FakeHeater heater;
    CallbackRecorder callbacks;
    CollectTessivaneCrimble engine;
};

}  // namespace qm::test
