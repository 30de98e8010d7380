// Test support for the media-framework cameras: a fake node system with MJPG frames encoded
// from a known pattern, a fake clock, the message log and the camera texts recorded.
#pragma once

#include <linux/videodev2.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "imaging/MediaCameras.h"
#include "platform/ProcessClock.h"
#include "tests/imaging/MjpegFrames.h"
#include "tests/sim/FakeVideoDevice.h"
#include "tests/sim/LogCapture.h"

namespace qm::test {

// Keeps the texts a camera reports, in order of arrival, as pairs of control id and text. The
// mutex lets a test read them while another thread reports.
class CameraTextRecorder {
public:
    void Attach(Camera& camera)
    {
        // The camera gets this object's raw address, so the recorder must stay in place and
        // outlive any callback.
        camera.SetControlTextCallback(&Record, reinterpret_cast<intptr_t>(this));
    }
    std::vector<std::pair<int, std::string>> Texts() const
    {
        // Returns a copy made under the lock, so the caller can inspect it while more texts
        // arrive.
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    std::vector<std::string> TextsWithCode(int code) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [c, t] : m_texts) {
            if (c == code) {
                out.push_back(t);
            }
        }
        return out;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_texts.clear();
    }

private:
    static void Record(std::string text, int controlId, intptr_t userData)
    {
        // The callback is a plain function, so the recorder travels as an integer and is turned
        // back into a pointer here.
        auto* self = reinterpret_cast<CameraTextRecorder*>(userData);
        std::lock_guard lock(self->m_mutex);
        self->m_texts.emplace_back(controlId, std::move(text));
    }
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_texts;
};

// The denominator defaults to 1, so a whole rate takes one number: 30 means 30/1.
inline VideoMode Mode(uint32_t format, uint32_t w, uint32_t h, uint32_t num, uint32_t den = 1)
{
    return VideoMode{format, w, h, num, den};
}

// Ranges as a UVC webcam reports them (exposure already in log2-second steps).
inline void SetWebcamRanges(sim::FakeCameraState& node)
{
    // Each range reads minimum, maximum, step, default; focus below runs from 0 to 250 in steps of
    // 5 and defaults to 0.
    node.SetRange(ProcAmpProperty::Brightness, {0, 255, 1, 128});
    node.SetRange(ProcAmpProperty::Contrast, {0, 255, 1, 128});
    node.SetRange(ProcAmpProperty::Saturation, {0, 255, 1, 128});
    node.SetRange(ProcAmpProperty::Sharpness, {0, 255, 1, 128});
    node.SetRange(ProcAmpProperty::Gamma, {100, 500, 1, 300});
    node.SetRange(ProcAmpProperty::WhiteBalance, {2000, 6500, 1, 4000});
    node.SetRange(ProcAmpProperty::Gain, {0, 255, 1, 0});
    // As powers of two in seconds, -11 is 1/2048 s, -2 is 1/4 s and the default -6 is 1/64 s.
    node.SetRange(CameraControlProperty::Exposure, {-11, -2, 1, -6});
    node.SetRange(CameraControlProperty::Focus, {0, 250, 5, 0});
}

class MediaCameraFixture {
public:
    MediaCameraFixture() : clockOverride(clock), devices(system) {}

    // A node with the modes and MJPG frames of the pattern at w x h.
    std::shared_ptr<sim::FakeCameraState> AddCamera(const std::string& name,
                                                    std::vector<VideoMode> modes, uint32_t w,
                                                    uint32_t h)
    {
        auto node = system.AddNode(name);
        node->SetModes(std::move(modes));
        SetWebcamRanges(*node);
        // A width of 0 makes a node that has modes and ranges but is given no frames, and leaves
        // pattern as it was.
        if (w != 0) {
            // Overwritten by each camera added with a size, so pattern matches the latest such
            // node only. JPEG is lossy, so decoded frames come close to it rather than equal it.
            pattern = PatternBgr(w, h);
            node->SetFrames({EncodeBgrJpeg(pattern, w, h, 95, true)});
        }
        return node;
    }

    // The declaration order matters: each override is built from the member just before it, and
    // destruction in reverse order ends the override while that member still exists.
    FakeClock clock{1000};
    ScopedClockOverride clockOverride;
    sim::FakeVideoSystem system;
    ScopedVideoDevices devices;
    LogCapture log;
    std::vector<uint8_t> pattern;
};

inline std::vector<VideoMode> WebcamModes()
{
    // 1920x1080 is listed twice with the slower rate first, so taking the first match of that size
    // gives 5, not 30.
    return {Mode(V4L2_PIX_FMT_YUYV, 640, 480, 30), Mode(V4L2_PIX_FMT_MJPEG, 1280, 720, 10),
            Mode(V4L2_PIX_FMT_MJPEG, 1920, 1080, 5), Mode(V4L2_PIX_FMT_MJPEG, 1920, 1080, 30)};
}

}  // namespace qm::test
