// A camera for the ring tests: each Grab fills the frame with one counter value; grabs can be
// made to fail. Capture uses the vendor body (half the shutter added to the stamp).
#pragma once

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/Camera.h"

namespace qm::test {

// Drives a camera's frame ring without a device or a real timer. StartLive builds the ring first
// and then hands a timer request to the host, which just records it; no tick ever fires, so a test
// calls Capture itself. Capture passes half the shutter to the base class, and each good Grab
// stamps the next counter value into every byte, so a test can tell which grab a slot holds and
// whether it is whole. The host's call list keeps set and kill requests in order.
class FakeTimerHost : public TimerHost {
public:
    int SetTimer(int timerId, int periodMs) override
    {
        calls.emplace_back(timerId, periodMs);
        return timerId;
    }
    int KillTimer(int timerId) override
    {
        calls.emplace_back(timerId, -1);
        return 1;
    }
    std::vector<std::pair<int, int>> calls;  // (id, period), period -1 for a kill
};

class CounterCamera : public Camera {
public:
    explicit CounterCamera(int kind = kKindMono8, int width = 64, int height = 48)
        : Camera(CameraTypes::DMK33UX), m_kind(kind), m_width(width), m_height(height)
    {
        shutter = 7.0;
        gain = 12.5;
    }
    ~CounterCamera() override = default;

    void Read(std::istream&, int newId, std::string&) override { id = newId; }
    std::ostream& Write(std::ostream& out) override { return out; }
    int Open() override { return 1; }
    int Initialize() override { return 1; }
    void Close() override {}
    int Grab(Image* target) override
    {
        // Held for the whole fill, so grabs from the capture thread and from a direct caller run
        // one after the other.
        std::lock_guard<std::mutex> device(DeviceMutex());
        // Returns before the counter moves or the target is touched, so counter numbers the good
        // grabs alone.
        if (fail.load() || target == nullptr || !target->HasBuffer()) {
            return 0;
        }
        // The cast wraps: grab 255 writes 255 and grab 256 writes 0, so long runs can compare
        // bytes within a frame but not identify the frame by its value.
        const auto value = static_cast<uint8_t>(++counter);
        std::memset(target->GetBuffer(), value, static_cast<size_t>(target->GetByteSize()));
        return 1;
    }
    // The cast drops the fraction: the default shutter of 7.0 gives 3.5, so 3 ms are added.
    int Capture(Image*) override { return CaptureFrame(static_cast<int64_t>(GetShutter() / 2.0)); }
    int StartLive(TimerHost& host) override
    {
        SetBufferCount(kRingSize);
        return host.SetTimer(1234, 100);
    }
    int StopLive(TimerHost& host) override { return host.KillTimer(1234); }
    void Reserved() override {}
    int CreateFrameImage(std::unique_ptr<Image>& target, int calibrationId) override
    {
        // Lets a test see whether a ring was kept or rebuilt.
        ++framesMade;
        return CreateFrameImageOfKind(target, m_kind, calibrationId);
    }
    bool GetStatusFlag() override { return false; }
    void StepGain(double) override {}
    void StepShutter(double) override {}
    double ReportGain() override
    {
        SendControlText("gain", 42);
        return gain;
    }
    double ReportShutter() override { return ReportShutterShared(); }
    double GetFocus() override { return 0.0; }
    int SetFocus(unsigned) override { return 0; }
    double GetAspectRatio() override { return static_cast<double>(m_width) / m_height; }
    int SetOption(unsigned) override { return -1; }
    int SetGain(unsigned) override { return 0; }
    double GetShutter() override { return shutter; }
    int SetShutter(double ms) override
    {
        shutter = ms;
        return 0;
    }
    std::string GetModeText() override { return "counter"; }
    double GetMaxFps() override { return 15.0; }
    void SetAutoShutter(bool) override {}
    void SetAutoGain(bool) override {}
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* stamp) override
    {
        return NearestFrameAtTime(clockMs, out, stamp);
    }
    int GetMsToNextFrame() override { return 0; }
    std::string GetName() override { return "CounterCamera"; }
    int GetWidth() override { return m_width; }
    int GetHeight() override { return m_height; }
    std::string GetHintText(int) override { return std::string(); }
    void SetResolutionIndex(uint8_t) override {}

    std::atomic<bool> fail{false};
    std::atomic<int> counter{0};
    int framesMade = 0;

private:
    int m_kind;
    int m_width;
    int m_height;
};

// True when every byte of the image's pixels has the same value.
inline bool IsUniform(const Image& image)
{
    const uint8_t* p = image.GetBuffer();
    const size_t n = static_cast<size_t>(image.GetByteSize());
    // Starts at 1 because byte 0 is the reference; with no bytes the loop is skipped and the
    // result is true.
    for (size_t i = 1; i < n; ++i) {
        if (p[i] != p[0]) {
            return false;
        }
    }
    return true;
}

}  // namespace qm::test
