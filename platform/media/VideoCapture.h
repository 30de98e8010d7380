// Video capture nodes: the device layer under the media-framework cameras and the grabber's
// capture backend. The real implementation speaks V4L2 to /dev/video*; tests install a fake
// system whose devices serve scripted modes, frames and controls.
//
// Thread rules: one device object is used by one thread at a time (its camera serialises reads
// with its device mutex). The system in force may be swapped only while no device is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm {

// One native mode: pixel format (V4L2 FOURCC), frame size, and frames per second as a reduced
// fraction (numerator / denominator; 0 / 1 when the node names no rate).
struct VideoMode {
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 1;

    friend bool operator==(const VideoMode&, const VideoMode&) = default;
};

// A frame handed out by ReadFrame. The bytes stay valid until the device's next ReadFrame,
// StopStreaming or destruction.
struct VideoFrame {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t sequence = 0;
    int64_t timestampUs = 0;  // the node's capture time stamp
};

// Camera properties by the numbers the camera code uses for them.
enum class ProcAmpProperty : int {
    Brightness = 0,
    Contrast = 1,
    Hue = 2,
    Saturation = 3,
    Sharpness = 4,
    Gamma = 5,
    WhiteBalance = 7,  // colour temperature in kelvin; a manual set turns automatic balance off
    BacklightCompensation = 8,
    Gain = 9,
};
enum class CameraControlProperty : int {
    Pan = 0,
    Tilt = 1,
    Zoom = 3,
    Exposure = 4,  // log2 of the exposure time in seconds (whole steps)
    Iris = 5,
    Focus = 6,
    ExposureAbsolute = 104,  // the node's own exposure unit, 100 us (not a step)
};

constexpr int32_t kPropertyFlagAuto = 1;
constexpr int32_t kPropertyFlagManual = 2;

struct PropertyRange {
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 1;
    int32_t defaultValue = 0;
};

class IVideoDevice {
public:
    virtual ~IVideoDevice() = default;

    // The native modes in the node's order: formats, then their sizes, then their rates.
    virtual std::vector<VideoMode> ListModes() = 0;
    // Sets format, size and rate (streaming must be off). False when the node refuses or
    // substitutes another format or size.
    virtual bool SetMode(const VideoMode& mode) = 0;
    virtual bool StartStreaming() = 0;
    virtual void StopStreaming() = 0;
    virtual bool IsStreaming() const = 0;
    // Waits at most timeoutMs (capped at 500) for a frame and hands out the newest one ready;
    // older ready frames go back to the node. False on time-out, a damaged buffer or when not
    // streaming.
    virtual bool ReadFrame(VideoFrame& frame, int timeoutMs) = 0;

    // Properties. False when the node lacks the property or refuses the call.
    virtual bool GetRange(ProcAmpProperty property, PropertyRange& range) = 0;
    virtual bool Set(ProcAmpProperty property, int32_t value, int32_t flags) = 0;
    virtual bool Get(ProcAmpProperty property, int32_t& value, int32_t& flags) = 0;
    virtual bool GetRange(CameraControlProperty property, PropertyRange& range) = 0;
    virtual bool Set(CameraControlProperty property, int32_t value, int32_t flags) = 0;
    virtual bool Get(CameraControlProperty property, int32_t& value, int32_t& flags) = 0;
};

struct VideoNodeInfo {
    std::string path;      // "/dev/video0"
    std::string name;      // the node's name as sysfs lists it
    std::string friendlyName;  // the capability query's card name
};

class IVideoDeviceSystem {
public:
    virtual ~IVideoDeviceSystem() = default;
    // The nodes that can capture video, in node order.
    virtual std::vector<VideoNodeInfo> ListCaptureNodes() = 0;
    // Opens one node; null when it cannot be opened or cannot capture.
    virtual std::unique_ptr<IVideoDevice> Open(const VideoNodeInfo& node) = 0;
};

// The V4L2 system, and the system in force (V4L2 unless a test installed another).
IVideoDeviceSystem& V4l2VideoDevices();
IVideoDeviceSystem& VideoDevices();
// The caller keeps the system alive until it is replaced; nullptr restores V4L2. Returns the
// previous one (null for V4L2).
IVideoDeviceSystem* InstallVideoDevices(IVideoDeviceSystem* system);

class ScopedVideoDevices {
public:
    explicit ScopedVideoDevices(IVideoDeviceSystem& system)
        : m_previous(InstallVideoDevices(&system))
    {
    }
    ~ScopedVideoDevices() { InstallVideoDevices(m_previous); }
    ScopedVideoDevices(const ScopedVideoDevices&) = delete;
    ScopedVideoDevices& operator=(const ScopedVideoDevices&) = delete;

private:
    IVideoDeviceSystem* m_previous;
};

// The process start-up and shut-down of the capture framework, called by the main frame before
// any camera exists and when it goes. V4L2 needs neither: both succeed.
bool StartMediaFramework();
void StopMediaFramework();

// Conversions of the V4L2 layer, exposed for tests.
// A frame interval of n / d seconds as a reduced rate d / n; 0 / 1 for a zero interval part.
void IntervalToRate(uint32_t intervalNumerator, uint32_t intervalDenominator,
                    uint32_t& rateNumerator, uint32_t& rateDenominator);
// Exposure step (log2 seconds) to EXPOSURE_ABSOLUTE in 100 us units: round(2^step x 10^4).
int32_t ExposureStepToAbsolute(int32_t step);
// The nearest step of an absolute exposure (values below 1 count as 1).
int32_t ExposureAbsoluteToStep(int32_t absolute);
// The steps whose absolute values lie inside [minimum, maximum]; false when none does.
bool ExposureAbsoluteRangeToSteps(int32_t minimum, int32_t maximum, int32_t& minStep,
                                  int32_t& maxStep);
// "MJPG", "YUYV", ...; non-printable bytes as '?'.
std::string PixelFormatText(uint32_t pixelFormat);

}  // namespace qm
