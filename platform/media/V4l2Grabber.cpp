/*
 * Drives a V4L2 capture node as a live camera with selectable format, rate, exposure and gain. A
 * caller opens a node, picks a format and optionally a rate, attaches a sink and starts live mode;
 * format, rate and sink are refused while live. A reader thread then pulls frames, converts them
 * to what the sink asks for and publishes them with times relative to the start. Node, mode and
 * sink are shared with the callers under one mutex, which the reader holds from the read to the
 * publish. Stopping must join the reader before that mutex is taken and the stream is turned off.
 */
#include "platform/media/V4l2Grabber.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/DirUtil.h"
#include "platform/ProcessClock.h"
#include "platform/media/VideoInputs.h"

namespace qm {

namespace {

constexpr int kReadWaitMs = 50;  // short, so property calls never wait long for the reader

// The fixed-point conversion can leave the byte range: luma 255 with neutral chroma gives 278 and
// is held at 255, luma 0 gives -19 and is held at 0.
uint8_t Clip(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// "YUY2 (WxH)...", "RGB24 (WxH)", "Y800 (WxH)": colour format and size.
bool ParseFormatName(const std::string& name, std::string& colorFormat, uint32_t& w, uint32_t& h)
{
    const size_t open = name.find(" (");
    if (open == std::string::npos) {
        return false;
    }
    unsigned width = 0;
    unsigned height = 0;
    char close = 0;
    if (std::sscanf(name.c_str() + open + 2, "%5ux%5u%c", &width, &height, &close) != 3 ||
        close != ')' || width == 0 || height == 0) {
        return false;
    }
    colorFormat = name.substr(0, open);
    w = width;
    h = height;
    return true;
}

// Frames per second as a plain number, 30/1 giving 30.0. A zero denominator gives 0.0, which Run
// treats as an unknown rate.
double RateOf(const VideoMode& m)
{
    return m.rateDenominator != 0 ? static_cast<double>(m.rateNumerator) / m.rateDenominator : 0.0;
}

}  // namespace

void YuyvToBgrBottomUp(const uint8_t* yuyv, uint32_t width, uint32_t height, uint8_t* bgr)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = yuyv + size_t{y} * width * 2;
        // Source row 0 lands in the last output row, so with height 480 it goes to row 479. Rows
        // are packed without padding: 640 pixels take 1280 bytes in and 1920 out.
        uint8_t* d = bgr + size_t{height - 1 - y} * width * 3;
        // Four bytes Y0 U Y1 V make two pixels that share one U and V. The bound x + 1 < width
        // keeps the loop from reading half a pair, so the last column of an odd width would stay
        // unwritten.
        for (uint32_t x = 0; x + 1 < width; x += 2, s += 4, d += 6) {
            const int u = s[1] - 128;
            const int v = s[3] - 128;
            for (int k = 0; k < 2; ++k) {
                // Coefficients are scaled by 256; adding 128 before the shift rounds. Y = 235 with
                // U = V = 128 gives 298 * 219 + 128 = 65390, and 65390 >> 8 = 255 in each channel;
                // Y = 16 gives 0.
                const int c = 298 * (s[2 * k] - 16);
                d[3 * k + 0] = Clip((c + 516 * u + 128) >> 8);
                d[3 * k + 1] = Clip((c - 100 * u - 208 * v + 128) >> 8);
                d[3 * k + 2] = Clip((c + 409 * v + 128) >> 8);
            }
        }
    }
}

void GreyToBgrBottomUp(const uint8_t* grey, uint32_t width, uint32_t height, uint8_t* bgr)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = grey + size_t{y} * width;
        uint8_t* d = bgr + size_t{height - 1 - y} * width * 3;
        for (uint32_t x = 0; x < width; ++x, d += 3) {
            d[0] = d[1] = d[2] = s[x];
        }
    }
}

bool IsVendorCameraName(const std::string& name)
{
    const std::string upper = ToUpper(name);
    for (const char* part : {"DMK", "DFK", "TIS UVC", "33U", "27AU"}) {
        if (upper.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The reader thread must be joined before the members go, since destroying a joinable std::thread
// ends the process; CloseDev does that through StopLive.
V4l2Grabber::~V4l2Grabber()
{
    CloseDev();
}

// Each item carries the node's card name and its path, the pair OpenDev compares to find the node
// again.
std::vector<VideoCaptureDeviceItem> V4l2Grabber::GetAvailableVideoCaptureDevices()
{
    std::vector<VideoCaptureDeviceItem> items;
    for (const VideoNodeInfo& node : VideoDevices().ListCaptureNodes()) {
        if (IsVendorCameraName(node.friendlyName)) {
            items.push_back({Utf8ToWide(node.friendlyName), Utf8ToWide(node.path)});
        }
    }
    return items;
}

// The current device is closed first, so a failed call leaves the grabber closed. The path is
// compared only when the item has one; it tells two cameras with the same name apart. The first
// match decides: if it cannot be opened, later nodes are not tried.
bool V4l2Grabber::OpenDev(const VideoCaptureDeviceItem& device)
{
    CloseDev();
    for (const VideoNodeInfo& node : VideoDevices().ListCaptureNodes()) {
        if (Utf8ToWide(node.friendlyName) != device.uniqueName ||
            (!device.serialNumber.empty() && Utf8ToWide(node.path) != device.serialNumber)) {
            continue;
        }
        std::unique_ptr<IVideoDevice> opened = VideoDevices().Open(node);
        if (!opened) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_device = std::move(opened);
        m_modes = m_device->ListModes();
        m_is27AU = node.friendlyName.find("27AU") != std::string::npos;
        // A zero width marks that no format is chosen yet; StartLive and GetAvailableFPS rely on
        // it.
        m_mode = VideoMode{};
        m_format = VideoFormatItem{};
        return true;
    }
    return false;
}

// StopLive comes before the lock because it takes the same non-recursive mutex, and before the
// reset so that the reader no longer uses the device. Returns whether a device was open.
bool V4l2Grabber::CloseDev()
{
    StopLive();
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool wasOpen = m_device != nullptr;
    m_device.reset();
    m_modes.clear();
    return wasOpen;
}

bool V4l2Grabber::IsDevOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device != nullptr;
}

std::vector<std::wstring> V4l2Grabber::GetAvailableVideoFormats()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> names;
    for (const VideoMode& m : m_modes) {
        const std::string name = PixelFormatText(m.pixelFormat) + " (" + std::to_string(m.width) +
                                 "x" + std::to_string(m.height) + ")";
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

bool V4l2Grabber::SetVideoFormat(const std::string& formatName)
{
    std::string colorFormat;
    uint32_t w = 0;
    uint32_t h = 0;
    if (!ParseFormatName(formatName, colorFormat, w, h)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_device || m_live) {
        return false;
    }
    // Grey nodes serve Y800; YUYV nodes serve the colour formats.
    const bool grey = colorFormat == "Y800";
    const uint32_t wanted = grey ? V4L2_PIX_FMT_GREY : V4L2_PIX_FMT_YUYV;
    if (!grey && colorFormat != "YUY2" && colorFormat != "RGB24") {
        return false;
    }
    // Modes differ by rate too, so the first entry of this format and size is taken, with its
    // rate, until SetFPS picks another.
    const auto it = std::find_if(m_modes.begin(), m_modes.end(), [&](const VideoMode& m) {
        return m.pixelFormat == wanted && m.width == w && m.height == h;
    });
    if (it == m_modes.end() || !m_device->SetMode(*it)) {
        return false;
    }
    // Stored only once the node has accepted the mode, so a refusal keeps the former selection.
    // RGB24 also runs the node in YUYV; m_format records the requested name and its 8, 16 or 24
    // bits per pixel.
    m_mode = *it;
    m_format = VideoFormatItem{static_cast<int32_t>(w), static_cast<int32_t>(h),
                               grey ? 8 : colorFormat == "YUY2" ? 16 : 24, colorFormat};
    return true;
}

VideoFormatItem V4l2Grabber::GetVideoFormat() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

// Rates of the modes sharing the selected format and size, in node order; empty until a format is
// set.
std::vector<double> V4l2Grabber::GetAvailableFPS()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<double> rates;
    for (const VideoMode& m : m_modes) {
        if (m.pixelFormat == m_mode.pixelFormat && m.width == m_mode.width &&
            m.height == m_mode.height && m_mode.width != 0) {
            rates.push_back(RateOf(m));
        }
    }
    return rates;
}

bool V4l2Grabber::SetFPS(double fps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_device || m_live) {
        return false;
    }
    for (const VideoMode& m : m_modes) {
        // The tolerance absorbs only rounding, so pass a value from GetAvailableFPS: a mode of
        // 30000/1001 is about 29.97003, and asking for 29.97 misses it by 0.00003.
        if (m.pixelFormat == m_mode.pixelFormat && m.width == m_mode.width &&
            m.height == m_mode.height && std::fabs(RateOf(m) - fps) < 1e-6 && m_device->SetMode(m)) {
            m_mode = m;
            return true;
        }
    }
    return false;
}

bool V4l2Grabber::SetSinkType(std::shared_ptr<FrameHandlerSink> sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_live) {
        return false;
    }
    m_sink = std::move(sink);
    return true;
}

bool V4l2Grabber::StartLive(bool)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_live) {
            return true;
        }
        // StartStreaming stands last, so the node starts only when device, sink and format are in
        // place.
        if (!m_device || !m_sink || m_mode.width == 0 || !m_device->StartStreaming()) {
            return false;
        }
        m_sink->Clear();
        m_live = true;
        m_graphStartMs = NowMs();
        m_stop = false;
    }
    // The thread starts after the lock is released, as Run needs it, and after m_stop is cleared,
    // or the loop could end at once. StopLive has joined any earlier thread by then; assigning
    // over a joinable one would end the process.
    m_thread = std::thread([this] { Run(); });
    return true;
}

bool V4l2Grabber::StopLive()
{
    // Joining must happen without m_mutex: the reader may be waiting for it and would never
    // finish. Once it has ended, no frame bytes are in use when StopStreaming invalidates them.
    StopThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool was = m_live;
    if (m_device) {
        m_device->StopStreaming();
    }
    m_live = false;
    return was;
}

void V4l2Grabber::StopThread()
{
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool V4l2Grabber::IsLive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live;
}

// Width of the selected format, not the largest size the node lists.
int32_t V4l2Grabber::GetAcqSizeMaxX() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format.width;
}

int32_t V4l2Grabber::GetAcqSizeMaxY() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format.height;
}

// Milliseconds times 10000 gives units of 100 ns, on the same clock as GetCurReferenceTime. Run's
// sample times count from this point.
int64_t V4l2Grabber::GetGraphStartReferenceTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_graphStartMs * 10000;
}

int64_t V4l2Grabber::GetCurReferenceTime() const
{
    return NowMs() * 10000;
}

void V4l2Grabber::Run()
{
    while (!m_stop) {
        // The lock lasts for the whole pass and is released by every continue. It keeps the frame
        // bytes valid, since another caller cannot stop or close the node meanwhile.
        std::unique_lock<std::mutex> lock(m_mutex);
        VideoFrame frame;
        if (!m_device || !m_sink || !m_device->ReadFrame(frame, kReadWaitMs)) {
            lock.unlock();
            // No frame within the wait: let the property calls have the node for a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const uint32_t w = m_mode.width;
        const uint32_t h = m_mode.height;
        const bool grey = m_mode.pixelFormat == V4L2_PIX_FMT_GREY;
        // One byte per pixel for grey, two for YUYV: 640x480 needs 307200 or 614400 bytes.
        // Converting a shorter frame would read past its end; surplus bytes are ignored.
        const size_t need = size_t{w} * h * (grey ? 1 : 2);
        if (frame.size < need) {
            continue;  // a short frame is dropped
        }
        std::vector<uint8_t>& spare = m_sink->Spare();
        if (m_sink->GetFrameType() == SinkFrameType::RGB24) {
            spare.resize(size_t{w} * h * 3);
            if (grey) {
                GreyToBgrBottomUp(frame.data, w, h, spare.data());
            } else {
                YuyvToBgrBottomUp(frame.data, w, h, spare.data());
            }
        } else if (grey) {
            // Sinks of a type other than RGB24 get one byte per pixel in the node's row order,
            // without the bottom-up flip.
            spare.assign(frame.data, frame.data + need);
        } else {
            spare.resize(size_t{w} * h);
            for (size_t i = 0; i < spare.size(); ++i) {
                spare[i] = frame.data[2 * i];  // the luma of YUYV
            }
        }
        const double rate = RateOf(m_mode);
        // Times are in 100 ns units and taken when the frame is processed, not from the node's
        // time stamp. At 30 fps the period is 333333; with an unknown rate the end equals the
        // start.
        const int64_t start = (NowMs() - m_graphStartMs) * 10000;
        const int64_t period = rate > 0.0 ? static_cast<int64_t>(1e7 / rate) : 0;
        // Publish runs with m_mutex held, so code it runs on this thread must not call a grabber
        // method that locks.
        m_sink->Publish(SampleTimes{start, start + period, m_frameNumber++});
    }
}

bool V4l2Grabber::MapItem(const VcdGuid& item, Property& property) const
{
    if (item == Vcd::ItemExposure) {
        property.cameraControl = true;
        // The 33UX counts log2 seconds; the 27AU tenths of ms, the node's own unit.
        property.control = m_is27AU ? CameraControlProperty::ExposureAbsolute
                                    : CameraControlProperty::Exposure;
        return true;
    }
    if (item == Vcd::ItemGain) {
        property.cameraControl = false;
        property.procAmp = ProcAmpProperty::Gain;
        return true;
    }
    return false;  // partial scan has no node counterpart
}

// This and the next two helpers pick the device overload by property family. They need m_mutex
// held and m_device non-null, which callers test first.
bool V4l2Grabber::RangeOf(const Property& p, PropertyRange& range)
{
    return p.cameraControl ? m_device->GetRange(p.control, range)
                           : m_device->GetRange(p.procAmp, range);
}

bool V4l2Grabber::GetOf(const Property& p, int32_t& value, int32_t& flags)
{
    return p.cameraControl ? m_device->Get(p.control, value, flags)
                           : m_device->Get(p.procAmp, value, flags);
}

bool V4l2Grabber::SetOf(const Property& p, int32_t value, int32_t flags)
{
    return p.cameraControl ? m_device->Set(p.control, value, flags)
                           : m_device->Set(p.procAmp, value, flags);
}

bool V4l2Grabber::HasInterface(const VcdGuid& item, const VcdGuid& element,
                               const VcdGuid& interfaceId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Property p;
    PropertyRange range;
    if (!m_device || !MapItem(item, p) || !RangeOf(p, range)) {
        return false;
    }
    // Once the node has answered a range query for the item, two pairs are offered: value with
    // range, and auto with switch.
    return (element == Vcd::ElementValue && interfaceId == Vcd::InterfaceRange) ||
           (element == Vcd::ElementAuto && interfaceId == Vcd::InterfaceSwitch);
}

bool V4l2Grabber::GetRange(const VcdGuid& item, const VcdGuid& element, int32_t& minimum,
                           int32_t& maximum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Property p;
    PropertyRange range;
    if (!m_device || element != Vcd::ElementValue || !MapItem(item, p) || !RangeOf(p, range)) {
        return false;
    }
    minimum = range.minimum;
    maximum = range.maximum;
    return true;
}

bool V4l2Grabber::GetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Property p;
    int32_t flags = 0;
    return m_device && element == Vcd::ElementValue && MapItem(item, p) && GetOf(p, value, flags);
}

bool V4l2Grabber::SetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Property p;
    // The manual flag goes with each value written, so setting exposure or gain also asks the node
    // to leave automatic mode.
    return m_device && element == Vcd::ElementValue && MapItem(item, p) &&
           SetOf(p, value, kPropertyFlagManual);
}

bool V4l2Grabber::GetSwitch(const VcdGuid& item, const VcdGuid& element, bool& on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Property p;
    int32_t value = 0;
    int32_t flags = 0;
    if (!m_device || element != Vcd::ElementAuto || !MapItem(item, p) || !GetOf(p, value, flags)) {
        return false;
    }
    on = flags == kPropertyFlagAuto;
    return true;
}

bool V4l2Grabber::SetSwitch(const VcdGuid& item, const VcdGuid& element, bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Property p;
    int32_t value = 0;
    int32_t flags = 0;
    // The device sets value and mode in one call, so the current value is read first and written
    // back with the new flag. If that read fails, the mode is left alone.
    if (!m_device || element != Vcd::ElementAuto || !MapItem(item, p) || !GetOf(p, value, flags)) {
        return false;
    }
    return SetOf(p, value, on ? kPropertyFlagAuto : kPropertyFlagManual);
}

}  // namespace qm
