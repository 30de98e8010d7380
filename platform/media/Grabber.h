// The grabber: this system's layer for the vendor-library cameras. It offers the calls those
// cameras make: the device list, video formats by name, frame rates, a frame-handler sink of
// time-stamped buffers that the grabber fills on its own thread, live start and stop, reference
// times, and the camera properties by item, element and interface identifiers.
//
// Backends: the simulated grabber (SimulatedGrabber.h) for tests and the simulated bench; the
// capture-node grabber (V4l2Grabber.h) where a device exists.
//
// Thread rules: a grabber is driven by one thread at a time (its camera's device mutex); its
// own thread writes the sink. Sink readers copy a buffer, data and times together, under the
// sink's lock. No call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/MediaTypes.h"

namespace qm {

using VcdGuid = MediaGuid;

constexpr VcdGuid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4)
{
    VcdGuid g{d1, d2, d3, {}};
    for (int i = 0; i < 8; ++i) {
        g.data4[static_cast<size_t>(i)] = static_cast<uint8_t>(d4 >> (8 * (7 - i)));
    }
    return g;
}

// Property items, elements and interfaces.
namespace Vcd {
constexpr VcdGuid ItemExposure = MakeGuid(0x90D5702E, 0xE43B, 0x4366, 0xAAEB7A7A10B448B4);
constexpr VcdGuid ItemGain = MakeGuid(0x284C0E0F, 0x010B, 0x45BF, 0x829109D90A459B28);
constexpr VcdGuid ItemPartialScan = MakeGuid(0x2CED6FD6, 0xAB4D, 0x4C74, 0x904CD682E53B9CC5);
constexpr VcdGuid ElementValue = MakeGuid(0xB57D3000, 0x0AC6, 0x4819, 0xA609272A33140ACA);
constexpr VcdGuid ElementAuto = MakeGuid(0xB57D3001, 0x0AC6, 0x4819, 0xA609272A33140ACA);
constexpr VcdGuid ElementAutoCenter = MakeGuid(0x36EAA683, 0x3321, 0x44BE, 0x9D73E1FD4C3FDB87);
constexpr VcdGuid ElementOffsetX = MakeGuid(0x5E59F654, 0x7B47, 0x4458, 0xB4C65D4F0D175FC1);
constexpr VcdGuid ElementOffsetY = MakeGuid(0x87FB6C02, 0x98A8, 0x46B0, 0xB18D6442D9775CD3);
constexpr VcdGuid InterfaceRange = MakeGuid(0x99B44940, 0xBFE1, 0x4083, 0xADA1BE703F4B8E03);
constexpr VcdGuid InterfaceSwitch = MakeGuid(0x99B44940, 0xBFE1, 0x4083, 0xADA1BE703F4B8E04);
constexpr VcdGuid InterfaceAbsoluteValue = MakeGuid(0x99B44940, 0xBFE1, 0x4083, 0xADA1BE703F4B8E08);
}  // namespace Vcd

struct VideoCaptureDeviceItem {
    std::wstring uniqueName;
    std::wstring serialNumber;
};

// The current video format: frame size, bits per pixel and colour format ("Y800", "RGB24",
// "RGB32", "YUY2").
struct VideoFormatItem {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    std::string colorFormat;
};

enum class SinkFrameType { Y800, RGB24 };

// What a sink buffer carries besides its pixels: sample start and end, in 100 ns from the
// stream start, a further value (the device's frame number), and when the buffer was published
// on the process clock (ms; -1 before). The last is the sink's own: a reader can tell how fresh
// its copy is whatever held it up on the way.
struct SampleTimes {
    int64_t start = 0;
    int64_t end = 0;
    uint64_t further = 0;
    int64_t publishedMs = -1;
};

// The frame-handler sink: a ring of buffers filled in order, each with its sample times. Y800
// frames are one byte a pixel; RGB24 frames B, G, R with their rows bottom-up.
class FrameHandlerSink {
public:
    static constexpr int kMaxBuffers = 64;

    // Buffer counts outside [1, kMaxBuffers] are brought into it.
    FrameHandlerSink(SinkFrameType frameType, int bufferCount);

    SinkFrameType GetFrameType() const { return m_frameType; }
    int GetBufferCount() const { return static_cast<int>(m_buffers.size()); }
    // The times of a buffer; all 0 for one never filled or an index outside the ring.
    SampleTimes GetTimes(int index) const;
    // The newest filled buffer, or -1 before the first frame.
    int GetLastAcqIndex() const;
    // Calls reader (data, size, times) with the buffer under the sink's lock; false, and no
    // call, for an index outside the ring or a buffer never filled.
    bool ReadBuffer(int index,
                    const std::function<void(const uint8_t*, size_t, const SampleTimes&)>& reader) const;
    bool ReadLastBuffer(
        const std::function<void(const uint8_t*, size_t, const SampleTimes&)>& reader) const;

    // The grabber's side: fill (data, size) the spare buffer outside the lock, then publish it
    // as the next ring buffer with its times. The spare keeps its allocation across frames.
    std::vector<uint8_t>& Spare() { return m_spare; }
    // Returns the time it stamped the buffer with (times' own publishedMs is not kept).
    int64_t Publish(const SampleTimes& times);
    void Clear();  // every buffer unfilled again (a new stream)

private:
    struct Buffer {
        std::vector<uint8_t> data;
        SampleTimes times;
        bool filled = false;
    };
    const SinkFrameType m_frameType;
    mutable std::mutex m_mutex;
    std::vector<Buffer> m_buffers;  // guarded by m_mutex
    int m_next = 0;                 // guarded by m_mutex
    int m_last = -1;                // guarded by m_mutex
    std::vector<uint8_t> m_spare;   // the grabber thread's only
};

class Grabber {
public:
    virtual ~Grabber() = default;

    virtual std::vector<VideoCaptureDeviceItem> GetAvailableVideoCaptureDevices() = 0;
    virtual bool OpenDev(const VideoCaptureDeviceItem& device) = 0;
    virtual bool CloseDev() = 0;
    virtual bool IsDevOpen() const = 0;

    // Listed by the cameras; not used further.
    virtual std::string GetVideoNorm() = 0;
    virtual std::vector<std::wstring> GetAvailableVideoFormats() = 0;

    virtual bool SetVideoFormat(const std::string& formatName) = 0;
    virtual VideoFormatItem GetVideoFormat() const = 0;
    virtual std::vector<double> GetAvailableFPS() = 0;
    virtual bool SetFPS(double fps) = 0;
    virtual bool SetSinkType(std::shared_ptr<FrameHandlerSink> sink) = 0;

    virtual bool StartLive(bool showWindow) = 0;
    virtual bool StopLive() = 0;
    virtual bool IsLive() const = 0;

    virtual int32_t GetAcqSizeMaxX() const = 0;
    virtual int32_t GetAcqSizeMaxY() const = 0;
    // 100 ns units of the process clock.
    virtual int64_t GetGraphStartReferenceTime() const = 0;
    virtual int64_t GetCurReferenceTime() const = 0;

    // Properties; false when the device lacks the item, element or interface, or refuses.
    virtual bool HasInterface(const VcdGuid& item, const VcdGuid& element,
                              const VcdGuid& interfaceId) = 0;
    virtual bool GetRange(const VcdGuid& item, const VcdGuid& element, int32_t& minimum,
                          int32_t& maximum) = 0;
    virtual bool GetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t& value) = 0;
    virtual bool SetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t value) = 0;
    virtual bool GetSwitch(const VcdGuid& item, const VcdGuid& element, bool& on) = 0;
    virtual bool SetSwitch(const VcdGuid& item, const VcdGuid& element, bool on) = 0;
    virtual bool GetAbsoluteRange(const VcdGuid& item, const VcdGuid& element, double& minimum,
                                  double& maximum) = 0;
    virtual bool GetAbsoluteValue(const VcdGuid& item, const VcdGuid& element, double& value) = 0;
    virtual bool SetAbsoluteValue(const VcdGuid& item, const VcdGuid& element, double value) = 0;
    virtual bool GetAbsoluteDimension(const VcdGuid& item, const VcdGuid& element,
                                      std::string& dimension) = 0;
};

// Makes the grabber the vendor-library cameras use: the simulated grabber while simulated
// devices are attached, else the capture-node grabber.
std::unique_ptr<Grabber> MakeGrabber();

// The process start-up and shut-down of the grabber library; nothing to do here, both succeed.
bool InitGrabberLibrary();
void ExitGrabberLibrary();

}  // namespace qm
