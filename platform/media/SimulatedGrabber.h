// The simulated grabber: devices of the two vendor models without hardware, for tests and for
// the simulated bench. A device is the simulated hardware (formats, rates, properties, frames);
// the grabber opened on it fills its sink either on its own thread (free-running) or when a
// test pushes a frame with chosen sample times (stepped). Hooks refuse a property call, a
// format, the rate or live start. Sample times come from the process clock.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Grabber.h"

namespace qm {

struct SimulatedFormat {
    std::string name;  // as SetVideoFormat names it
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    std::string colorFormat;
};

class SimulatedGrabberDevice {
public:
    // The 33UX model: YUY2 2048 x 2048 and 1024 x 1024 (skipping), any region "YUY2 (WxH)",
    // exposure as log2 seconds -13..-2, gain 0..1023, partial scan. The 27AU model: RGB24
    // 1536 x 1536 and 1024 x 1024, exposure in tenths of ms 1..10000, gain 0..1023. A side
    // other than 0 makes the named formats that size (and half of it for the second one), so
    // tests keep their frames small.
    static std::shared_ptr<SimulatedGrabberDevice> Make33UX(
        std::wstring uniqueName = L"DMK 33UX264", std::wstring serial = L"33000001",
        int32_t side = 0);
    static std::shared_ptr<SimulatedGrabberDevice> Make27AU(
        std::wstring uniqueName = L"DMK 27AUJ003", std::wstring serial = L"27000001",
        int32_t side = 0);

    SimulatedGrabberDevice(std::wstring uniqueName, std::wstring serial,
                           std::vector<SimulatedFormat> formats, bool regionFormats);

    const std::wstring& UniqueName() const { return m_uniqueName; }
    const std::wstring& SerialNumber() const { return m_serial; }
    // The named formats (region formats not included).
    const std::vector<SimulatedFormat>& Formats() const { return m_formats; }

    // Script.
    void SetFps(std::vector<double> fps);
    void RefuseFormat(const std::string& name);
    void RefuseFps(bool refuse);
    void RefuseStartLive(bool refuse);
    void RefuseProperties(bool refuse);
    void SetRange(const VcdGuid& item, const VcdGuid& element, int32_t minimum, int32_t maximum,
                  int32_t value);
    void SetAbsolute(const VcdGuid& item, const VcdGuid& element, double minimum, double maximum,
                     double value, std::string dimension);
    void SetSwitchElement(const VcdGuid& item, const VcdGuid& element, bool on);
    void RemoveElement(const VcdGuid& item, const VcdGuid& element);
    // Free-running: the open grabber's thread fills the sink at the set rate while live.
    // Switched off while live, the thread stops filling the sink and the grabber stays live.
    void SetFreeRunning(bool on);
    // Unplugged: the grabber live on the device stops at once (it is no longer live nor open)
    // and no grabber starts live on it again.
    void Unplug();
    // The picture free-running frames show in a named format: one grey byte per pixel, row by
    // row from the top (width x height bytes); an RGB24 sink gets each byte three times, its
    // rows bottom-up. Without a picture
    // of the current format's size, each frame is filled with its frame number.
    void SetFramePicture(const std::string& formatName, std::vector<uint8_t> grey);
    // Free-running frames show the picture moved down by this many pixels (fractions drawn by
    // linear interpolation between rows; rows moved in from outside are the picture's first or
    // last). Called on the grabber's thread for every frame, with no lock held, with the time
    // its scene is taken (the process clock's ms, the time the frame stamp shows): whatever
    // simulates the scene (the simulated bench's specimen) answers it. Empty: no shift.
    using PictureShift = std::function<double(int64_t sceneMs)>;
    void SetPictureShift(PictureShift shiftYPixels);
    // Told of each free-running frame as it reaches the sink: its scene's time (as the
    // picture shift was asked with) and when the sink published it (process clock, ms). On the
    // grabber's thread, with no lock held. Empty: nothing told.
    using FrameDelivered = std::function<void(int64_t sceneMs, int64_t deliveredMs)>;
    void SetFrameDelivered(FrameDelivered delivered);
    // What a real camera adds to the scene, off until set. The optics' blur: the pictures are
    // seen through a Gaussian of this standard deviation in pixels (0 to 10 accepted; 0
    // sharp); each picture is blurred once, when it or the blur is set, since a blur and the
    // frame's shift commute. Sensor noise: Gaussian noise of this standard deviation in grey
    // levels (0 to 100 accepted; 0 none) on every pixel of every free-running frame, new each
    // frame. Values outside the range are brought into it (no number: 0).
    void SetBlur(double pixels);
    void SetSensorNoise(double greyLevels);
    // Free-running frames carry their scene's time in their top-left corner, drawn over the
    // noise (DrawFrameStamp), as industrial cameras can stamp a counter or a time into their
    // first pixels; off until set.
    void SetFrameStamp(bool on);
    // Free-running frames reach the sink this many ms after their scene was taken (the
    // picture shift asked), as a camera's readout and transfer delay them, in the order the
    // scenes were taken; their sample times stay those of the scene. Scenes are taken on the
    // frame grid whatever the delay (0 to 10 s accepted).
    void SetFrameDelay(int32_t delayMs);

    // Stepped frames: fills the next sink buffer of the open, live grabber with one value (each
    // pixel byte) and the sample times. False when no grabber is live on the device.
    bool PushFrame(uint8_t fill, int64_t start100ns, int64_t end100ns, uint64_t further);
    // The same with the bytes given (they must be the sink's frame size).
    bool PushFrameBytes(const std::vector<uint8_t>& bytes, int64_t start100ns, int64_t end100ns,
                        uint64_t further);

    // Observation.
    bool RangeValue(const VcdGuid& item, const VcdGuid& element, int32_t& value) const;
    bool AbsoluteValue(const VcdGuid& item, const VcdGuid& element, double& value) const;
    bool SwitchValue(const VcdGuid& item, const VcdGuid& element, bool& on) const;
    std::string CurrentFormat() const;

private:
    friend class SimulatedGrabber;
    struct Element {
        bool hasRange = false;
        int32_t minimum = 0;
        int32_t maximum = 0;
        int32_t value = 0;
        bool hasSwitch = false;
        bool on = false;
        bool hasAbsolute = false;
        double absMinimum = 0.0;
        double absMaximum = 0.0;
        double absValue = 0.0;
        std::string dimension;
    };
    using Key = std::pair<std::array<uint8_t, 16>, std::array<uint8_t, 16>>;
    static Key MakeKey(const VcdGuid& item, const VcdGuid& element);
    Element* Find(const VcdGuid& item, const VcdGuid& element);  // m_mutex held
    // The picture as the optics show it (m_mutex not held: a blur takes a while).
    std::shared_ptr<const std::vector<uint8_t>> ShownPicture(
        const std::string& formatName, const std::shared_ptr<const std::vector<uint8_t>>& sharp,
        double blurPixels) const;

    const std::wstring m_uniqueName;
    const std::wstring m_serial;
    const std::vector<SimulatedFormat> m_formats;
    const bool m_regionFormats;

    mutable std::mutex m_mutex;
    std::vector<double> m_fps;  // guarded by m_mutex
    std::vector<std::string> m_refusedFormats;
    bool m_refuseFps = false;
    bool m_refuseStartLive = false;
    bool m_refuseProperties = false;
    bool m_freeRunning = false;
    std::map<Key, Element> m_elements;
    std::string m_currentFormat;
    // The pictures as set, and as the camera shows them (blurred; the same when sharp).
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> m_sharpPictures;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> m_pictures;
    std::shared_ptr<const PictureShift> m_shift;
    std::shared_ptr<const FrameDelivered> m_delivered;
    int32_t m_frameDelayMs = 0;
    double m_blurPixels = 0.0;
    std::shared_ptr<const std::vector<int16_t>> m_noise;  // null: no sensor noise
    bool m_frameStamp = false;
    // Lock order: m_linkMutex, then the grabber's mutex, then m_mutex.
    std::mutex m_linkMutex;
    class SimulatedGrabber* m_liveGrabber = nullptr;  // guarded by m_linkMutex
};

// Draws picture (width x height grey bytes, top row first) moved down by shiftY pixels into out
// (resized to width x height x bytesPerPixel, each grey byte repeated bytesPerPixel times),
// its rows in the given order (RGB24 sinks hold them bottom-up).
enum class RowOrder { TopDown, BottomUp };
void DrawShiftedPicture(const std::vector<uint8_t>& picture, int32_t width, int32_t height,
                        double shiftY, int bytesPerPixel, RowOrder order,
                        std::vector<uint8_t>& out);

// The optics' blur of a grey picture (width x height bytes): a Gaussian of sigma pixels, the
// edge pixels repeated beyond the edges; the picture itself when sigma is not above 0 or the
// size does not match.
std::vector<uint8_t> BlurPicture(const std::vector<uint8_t>& grey, int32_t width, int32_t height,
                                 double sigmaPixels);

// Sensor noise: a table of Gaussian values of that standard deviation (grey levels, rounded),
// long enough that every row of a frame up to the largest side reads its own stretch from a
// random offset. AddSensorNoise adds a stretch to each row of frame (width x height pixels of
// bytesPerPixel equal bytes, the grey repeated), clipped to 0..255; random is the caller's
// generator state, advanced once a row. The table's rows overlap no more than chance does, so
// the noise of one frame is no shifted copy of another's.
std::vector<int16_t> MakeSensorNoiseTable(double sigmaGreyLevels);
void AddSensorNoise(const std::vector<int16_t>& table, int32_t width, int32_t height,
                    int bytesPerPixel, uint64_t& random, std::vector<uint8_t>& frame);

// The frame stamp: a 32-bit value in blocks of 8 x 8 pixels (255 a one, 0 a zero) from the
// picture's top-left corner, four rows of eight blocks, most significant bit first, then a
// fifth row holding the complement of the four bytes' exclusive or: 64 x 40 pixels. The
// blocks lie on the 8-pixel grid of a JPEG file's blocks, so they come through its
// compression. Drawn into frame (width x height pixels of bytesPerPixel equal bytes, rows in
// the given order); nothing on a frame smaller than the stamp.
inline constexpr int kFrameStampBlock = 8;
inline constexpr int kFrameStampWidth = 8 * kFrameStampBlock;
inline constexpr int kFrameStampHeight = 5 * kFrameStampBlock;
void DrawFrameStamp(uint32_t value, int32_t width, int32_t height, int bytesPerPixel,
                    RowOrder order, std::vector<uint8_t>& frame);
// The stamp read from a grey picture (top row first, rowBytes apart): false when the picture
// is smaller than the stamp, a block is neither dark (mean below 64) nor bright (above 191),
// or the check row does not match.
bool ReadFrameStamp(const uint8_t* grey, int32_t width, int32_t height, size_t rowBytes,
                    uint32_t& value);

// The simulated devices attached to this process, in attach order: the simulated grabber's
// device list, and names in the video-input list. Empty unless a test or the simulated bench
// attaches devices.
void AttachSimulatedGrabberDevice(std::shared_ptr<SimulatedGrabberDevice> device);
void DetachSimulatedGrabberDevices();
std::vector<std::shared_ptr<SimulatedGrabberDevice>> SimulatedGrabberDevices();

// Attaches devices for one scope (tests).
class ScopedSimulatedGrabberDevices {
public:
    explicit ScopedSimulatedGrabberDevices(
        std::vector<std::shared_ptr<SimulatedGrabberDevice>> devices);
    ~ScopedSimulatedGrabberDevices();
    ScopedSimulatedGrabberDevices(const ScopedSimulatedGrabberDevices&) = delete;
    ScopedSimulatedGrabberDevices& operator=(const ScopedSimulatedGrabberDevices&) = delete;
};

class SimulatedGrabber final : public Grabber {
public:
    SimulatedGrabber() = default;
    ~SimulatedGrabber() override;

    std::vector<VideoCaptureDeviceItem> GetAvailableVideoCaptureDevices() override;
    bool OpenDev(const VideoCaptureDeviceItem& device) override;
    bool CloseDev() override;
    bool IsDevOpen() const override;
    std::string GetVideoNorm() override { return std::string(); }
    std::vector<std::wstring> GetAvailableVideoFormats() override;
    bool SetVideoFormat(const std::string& formatName) override;
    VideoFormatItem GetVideoFormat() const override;
    std::vector<double> GetAvailableFPS() override;
    bool SetFPS(double fps) override;
    bool SetSinkType(std::shared_ptr<FrameHandlerSink> sink) override;
    bool StartLive(bool showWindow) override;
    bool StopLive() override;
    bool IsLive() const override;
    int32_t GetAcqSizeMaxX() const override;
    int32_t GetAcqSizeMaxY() const override;
    int64_t GetGraphStartReferenceTime() const override;
    int64_t GetCurReferenceTime() const override;
    bool HasInterface(const VcdGuid& item, const VcdGuid& element,
                      const VcdGuid& interfaceId) override;
    bool GetRange(const VcdGuid& item, const VcdGuid& element, int32_t& minimum,
                  int32_t& maximum) override;
    bool GetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t& value) override;
    bool SetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t value) override;
    bool GetSwitch(const VcdGuid& item, const VcdGuid& element, bool& on) override;
    bool SetSwitch(const VcdGuid& item, const VcdGuid& element, bool on) override;
    bool GetAbsoluteRange(const VcdGuid& item, const VcdGuid& element, double& minimum,
                          double& maximum) override;
    bool GetAbsoluteValue(const VcdGuid& item, const VcdGuid& element, double& value) override;
    bool SetAbsoluteValue(const VcdGuid& item, const VcdGuid& element, double value) override;
    bool GetAbsoluteDimension(const VcdGuid& item, const VcdGuid& element,
                              std::string& dimension) override;

    // Called by the device when it is unplugged (the device's link mutex held).
    void Unplugged();
    // Called by the device for stepped frames (device mutex not held).
    bool Push(const uint8_t* fill, const std::vector<uint8_t>* bytes, const SampleTimes& times);

private:
    void Run();  // the free-running thread
    void StopThread();
    size_t FrameBytes() const;  // of the sink's frame type at the current size
    template <typename F>
    bool WithElement(const VcdGuid& item, const VcdGuid& element, F f);

    mutable std::mutex m_mutex;  // guards everything below except the thread handle
    std::shared_ptr<SimulatedGrabberDevice> m_device;
    SimulatedFormat m_format;
    double m_fps = 0.0;
    std::shared_ptr<FrameHandlerSink> m_sink;
    bool m_live = false;
    bool m_unplugged = false;
    int64_t m_graphStartMs = 0;
    uint64_t m_frameNumber = 0;
    bool m_stopThread = false;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace qm
