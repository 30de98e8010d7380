// The V4L2 capture layer: nodes from /sys/class/video4linux, modes from the format, frame-size
// and frame-interval enumerations, four mmap buffers, and the camera properties mapped to V4L2
// controls.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/media/VideoCapture.h"

namespace qm {
namespace {
// Steps outside these are far beyond any sensor; the clamp keeps 2^step x 10^4 an int32.
constexpr int32_t kMinExposureStep = -40;
// At the top step 2^17 x 10^4 is 1,310,720,000, which still fits an int32; one step more would
// give 2,621,440,000 and overflow.
constexpr int32_t kMaxExposureStep = 17;
}  // namespace

// Swaps the fraction and reduces it: an interval of 2/60 s becomes the rate 30/1. A zero on either
// side gives 0/1, which SetMode takes as no rate to set.
void IntervalToRate(uint32_t intervalNumerator, uint32_t intervalDenominator,
                    uint32_t& rateNumerator, uint32_t& rateDenominator)
{
    if (intervalNumerator == 0 || intervalDenominator == 0) {
        rateNumerator = 0;
        rateDenominator = 1;
        return;
    }
    const uint32_t g = std::gcd(intervalNumerator, intervalDenominator);
    rateNumerator = intervalDenominator / g;
    rateDenominator = intervalNumerator / g;
}

// Converts a log2-second step to units of 100 us, halves rounded away from zero: step -5 is
// 0.03125 s, 312.5 units, so 313. Steps of -15 and below round to 0.
int32_t ExposureStepToAbsolute(int32_t step)
{
    const int32_t s = std::clamp(step, kMinExposureStep, kMaxExposureStep);
    return static_cast<int32_t>(std::lround(std::ldexp(1.0, s) * 1e4));
}

// The inverse, rounded to the nearest step: 313 gives log2(0.0313), about -5. Values below 1 are
// raised to 1 because the logarithm needs a positive number, so the lowest result is -13 and step
// -14 (1 unit) does not come back as itself.
int32_t ExposureAbsoluteToStep(int32_t absolute)
{
    const double seconds = std::max(absolute, 1) / 1e4;
    return static_cast<int32_t>(std::lround(std::log2(seconds)));
}

// Finds the steps whose converted value lies within the control's limits. The conversion never
// falls as the step rises, so the first hit is the lowest step and the last hit the highest:
// limits 3..2047 give -11 (5 units) to -3 (1250 units). Limits that fall between two steps, such
// as 6..9, return false and leave both outputs untouched.
bool ExposureAbsoluteRangeToSteps(int32_t minimum, int32_t maximum, int32_t& minStep,
                                  int32_t& maxStep)
{
    bool any = false;
    for (int32_t s = kMinExposureStep; s <= kMaxExposureStep; ++s) {
        const int32_t a = ExposureStepToAbsolute(s);
        if (a < minimum || a > maximum) {
            continue;
        }
        if (!any) {
            minStep = s;
            any = true;
        }
        maxStep = s;
    }
    return any;
}

// Reads the code from its lowest byte up, as V4L2 packs it: 0x56595559 gives "YUYV". Bytes that
// are not printable ASCII stay '?', so the text is always four characters long.
std::string PixelFormatText(uint32_t pixelFormat)
{
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(pixelFormat >> (8 * i));
        if (c >= 0x20 && c < 0x7F) {
            text[static_cast<size_t>(i)] = static_cast<char>(c);
        }
    }
    return text;
}

namespace {

// Enumeration loops are bounded: no node lists more than this many formats, sizes or rates.
constexpr uint32_t kMaxEnumeration = 512;
// Both the number of buffers asked of the driver and the size of m_buffers. ReadFrame keeps one
// back for its caller, so the driver has the others to fill meanwhile.
constexpr uint32_t kBufferCount = 4;
// ReadFrame cuts longer timeouts to this, so a caller that wants to wait longer has to call again.
constexpr int kMaxWaitMs = 500;

// Repeats a call that a signal interrupted. Any other failure returns with errno intact, which
// SetMode relies on to recognise ENOTTY.
int Xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Accepts a node only if it can both capture video and stream, since frames are read through mmap
// buffers alone. card may be null when the name is not wanted.
bool QueryCapture(int fd, std::string* card)
{
    v4l2_capability cap{};
    if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
        return false;
    }
    // One device can have several nodes; capabilities then describes the device as a whole and
    // device_caps the node that was opened. Without this choice a node that delivers no video
    // could pass for a capture node.
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
        return false;
    }
    if (card != nullptr) {
        // The length is bounded by the array, so a name that fills it without a terminating zero
        // is not read past its end.
        const auto* p = reinterpret_cast<const char*>(cap.card);
        *card = std::string(p, strnlen(p, sizeof cap.card));
    }
    return true;
}

// How one property maps to controls: the value control and an optional automatic switch.
struct ControlMap {
    // 0 marks a property without a control; Query refuses that id without asking the driver.
    uint32_t valueId = 0;
    uint32_t autoId = 0;     // 0: no automatic switch
    // The defaults suit on/off switches. Exposure overrides them because its switch is a menu in
    // which manual is not 0.
    int32_t autoOn = 1;      // switch values for automatic and manual
    int32_t autoOff = 0;
    bool exposureSteps = false;  // values are log2-second steps over 100 us units
};

// A property outside the cases gets an empty map, whose valueId of 0 makes Range and SetMapped
// return false.
ControlMap MapProcAmp(ProcAmpProperty p)
{
    switch (p) {
    case ProcAmpProperty::Brightness: return {V4L2_CID_BRIGHTNESS};
    case ProcAmpProperty::Contrast: return {V4L2_CID_CONTRAST};
    case ProcAmpProperty::Hue: return {V4L2_CID_HUE, V4L2_CID_HUE_AUTO};
    case ProcAmpProperty::Saturation: return {V4L2_CID_SATURATION};
    case ProcAmpProperty::Sharpness: return {V4L2_CID_SHARPNESS};
    case ProcAmpProperty::Gamma: return {V4L2_CID_GAMMA};
    case ProcAmpProperty::WhiteBalance:
        return {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE};
    case ProcAmpProperty::BacklightCompensation: return {V4L2_CID_BACKLIGHT_COMPENSATION};
    case ProcAmpProperty::Gain: return {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN};
    }
    return {};
}

ControlMap MapCameraControl(CameraControlProperty p)
{
    switch (p) {
    case CameraControlProperty::Pan: return {V4L2_CID_PAN_ABSOLUTE};
    case CameraControlProperty::Tilt: return {V4L2_CID_TILT_ABSOLUTE};
    case CameraControlProperty::Zoom: return {V4L2_CID_ZOOM_ABSOLUTE};
    case CameraControlProperty::Exposure:
        return {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY,
                V4L2_EXPOSURE_MANUAL, true};
    case CameraControlProperty::ExposureAbsolute:
        // Same controls as Exposure, but exposureSteps stays false, so values pass through in the
        // control's own 100 us units.
        return {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY,
                V4L2_EXPOSURE_MANUAL};
    case CameraControlProperty::Iris: return {V4L2_CID_IRIS_ABSOLUTE};
    case CameraControlProperty::Focus: return {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO};
    }
    return {};
}

// One opened capture node, whose descriptor it owns. SetMode has to come before StartStreaming,
// and ReadFrame works only between StartStreaming and StopStreaming. The frame handed out points
// into a mapped driver buffer and holds good until the next ReadFrame or StopStreaming. There is
// no lock here, so calls must not overlap.
class V4l2Device final : public IVideoDevice {
public:
    explicit V4l2Device(int fd) : m_fd(fd) {}
    ~V4l2Device() override
    {
        // Has to come before the close: stopping the stream and freeing the buffers still need the
        // descriptor.
        StopStreaming();
        ::close(m_fd);
    }
    // A copy would close the same descriptor and unmap the same buffers a second time.
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    // Crosses each format with its sizes and each size with its rates, ending each list at the
    // first index the driver refuses. A size without listed rates still gives one mode, with rate
    // 0/1; a format without listed sizes gives none.
    std::vector<VideoMode> ListModes() override
    {
        std::vector<VideoMode> modes;
        for (uint32_t f = 0; f < kMaxEnumeration; ++f) {
            v4l2_fmtdesc desc{};
            desc.index = f;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (Xioctl(m_fd, VIDIOC_ENUM_FMT, &desc) != 0) {
                break;
            }
            for (const auto& [w, h] : Sizes(desc.pixelformat)) {
                for (const auto& [num, den] : Rates(desc.pixelformat, w, h)) {
                    modes.push_back(VideoMode{desc.pixelformat, w, h, num, den});
                }
            }
        }
        return modes;
    }

    bool SetMode(const VideoMode& mode) override
    {
        // The mapped buffers were sized for the current format, so the mode stays fixed until
        // StopStreaming.
        if (m_streaming) {
            return false;
        }
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.pixelformat = mode.pixelFormat;
        fmt.fmt.pix.width = mode.width;
        fmt.fmt.pix.height = mode.height;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        // The driver may succeed and yet adjust the request to the nearest thing it supports, so
        // the answer is compared with what was asked. The format may therefore have changed even
        // when this returns false.
        if (Xioctl(m_fd, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != mode.pixelFormat ||
            fmt.fmt.pix.width != mode.width || fmt.fmt.pix.height != mode.height) {
            return false;
        }
        if (mode.rateNumerator == 0) {
            return true;
        }
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // V4L2 takes the time per frame, so the fraction is turned over: a rate of 30/1 is set as
        // 1/30 s.
        parm.parm.capture.timeperframe.numerator = mode.rateDenominator;
        parm.parm.capture.timeperframe.denominator = mode.rateNumerator;
        // A node without rate control (ENOTTY) streams at its own rate.
        return Xioctl(m_fd, VIDIOC_S_PARM, &parm) == 0 || errno == ENOTTY;
    }

    // Has the driver allocate buffers, maps and queues each one, then turns the stream on. Each
    // failure after the allocation goes through ReleaseBuffers, so a failed start leaves nothing
    // mapped and can be tried again.
    bool StartStreaming() override
    {
        if (m_streaming) {
            return true;
        }
        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (Xioctl(m_fd, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
            return false;
        }
        // The driver may grant more or fewer than asked; those beyond the array are left unused.
        // The count is set before the loop so that ReleaseBuffers frees the allocation even if the
        // first buffer fails.
        m_count = std::min<uint32_t>(req.count, kBufferCount);
        for (uint32_t i = 0; i < m_count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (Xioctl(m_fd, VIDIOC_QUERYBUF, &b) != 0) {
                ReleaseBuffers();
                return false;
            }
            void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd,
                             b.m.offset);
            if (p == MAP_FAILED) {
                ReleaseBuffers();
                return false;
            }
            // Recorded before queueing, so that a failed Queue still gets this mapping undone.
            m_buffers[i] = {static_cast<uint8_t*>(p), b.length};
            if (!Queue(i)) {
                ReleaseBuffers();
                return false;
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(m_fd, VIDIOC_STREAMON, &type) != 0) {
            ReleaseBuffers();
            return false;
        }
        m_streaming = true;
        return true;
    }

    // STREAMOFF takes the buffers back from the driver before they are unmapped. Calling this when
    // not streaming does no harm: with no mappings and a count of 0, ReleaseBuffers only resets
    // its fields.
    void StopStreaming() override
    {
        if (m_streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Xioctl(m_fd, VIDIOC_STREAMOFF, &type);
            m_streaming = false;
        }
        ReleaseBuffers();
    }

    bool IsStreaming() const override { return m_streaming; }

    // Hands out the newest ready frame without copying it. False means no usable frame this time:
    // not streaming, a timeout, or a damaged buffer; the stream itself goes on.
    bool ReadFrame(VideoFrame& frame, int timeoutMs) override
    {
        if (!m_streaming) {
            return false;
        }
        // The buffer lent by the last call goes back first, so its data must no longer be used
        // even if this call then returns false.
        if (m_held >= 0) {
            Queue(static_cast<uint32_t>(m_held));
            m_held = -1;
        }
        if (!WaitReadable(std::clamp(timeoutMs, 0, kMaxWaitMs))) {
            return false;
        }
        // Take every ready buffer, keep the newest, give the older ones back.
        v4l2_buffer newest{};
        bool have = false;
        // The descriptor is non-blocking, so DQBUF fails once no buffer is ready, which ends the
        // loop. The bound matters because buffers given back here can fill again while the loop
        // runs.
        for (uint32_t i = 0; i <= m_count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (Xioctl(m_fd, VIDIOC_DQBUF, &b) != 0 || b.index >= m_count) {
                break;
            }
            if (have) {
                Queue(newest.index);
            }
            newest = b;
            have = true;
        }
        if (!have) {
            return false;
        }
        const Buffer& buf = m_buffers[newest.index];
        // A frame marked damaged, empty or larger than its mapping is not handed out; its buffer
        // goes straight back to the driver.
        if ((newest.flags & V4L2_BUF_FLAG_ERROR) != 0 || newest.bytesused == 0 ||
            newest.bytesused > buf.length) {
            Queue(newest.index);
            return false;
        }
        m_held = static_cast<int>(newest.index);
        frame.data = buf.start;
        frame.size = newest.bytesused;
        frame.sequence = newest.sequence;
        // Widened to 64 bits before multiplying, so a 32-bit seconds field cannot overflow: 12 s
        // and 345678 us give 12345678.
        frame.timestampUs = int64_t{newest.timestamp.tv_sec} * 1000000 + newest.timestamp.tv_usec;
        return true;
    }

    bool GetRange(ProcAmpProperty p, PropertyRange& r) override { return Range(MapProcAmp(p), r); }
    bool Set(ProcAmpProperty p, int32_t v, int32_t f) override { return SetMapped(MapProcAmp(p), v, f); }
    bool Get(ProcAmpProperty p, int32_t& v, int32_t& f) override { return GetMapped(MapProcAmp(p), v, f); }
    bool GetRange(CameraControlProperty p, PropertyRange& r) override
    {
        return Range(MapCameraControl(p), r);
    }
    bool Set(CameraControlProperty p, int32_t v, int32_t f) override
    {
        return SetMapped(MapCameraControl(p), v, f);
    }
    bool Get(CameraControlProperty p, int32_t& v, int32_t& f) override
    {
        return GetMapped(MapCameraControl(p), v, f);
    }

private:
    struct Buffer {
        uint8_t* start = nullptr;
        size_t length = 0;
    };

    // A discrete list is read index by index. A range is a single entry, so it ends the loop after
    // adding its two ends, or one size if both ends are equal.
    std::vector<std::pair<uint32_t, uint32_t>> Sizes(uint32_t pixelFormat)
    {
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        for (uint32_t i = 0; i < kMaxEnumeration; ++i) {
            v4l2_frmsizeenum s{};
            s.index = i;
            s.pixel_format = pixelFormat;
            if (Xioctl(m_fd, VIDIOC_ENUM_FRAMESIZES, &s) != 0) {
                break;
            }
            if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(s.discrete.width, s.discrete.height);
                continue;
            }
            // A size range: its smallest and largest sizes stand for it.
            sizes.emplace_back(s.stepwise.min_width, s.stepwise.min_height);
            if (s.stepwise.max_width != s.stepwise.min_width ||
                s.stepwise.max_height != s.stepwise.min_height) {
                sizes.emplace_back(s.stepwise.max_width, s.stepwise.max_height);
            }
            break;
        }
        return sizes;
    }

    // Rates for one format and size, as reduced fractions in frames per second. A range of
    // intervals from 1/60 s to 1/5 s gives 60/1 and 5/1.
    std::vector<std::pair<uint32_t, uint32_t>> Rates(uint32_t pixelFormat, uint32_t w, uint32_t h)
    {
        std::vector<std::pair<uint32_t, uint32_t>> rates;
        auto add = [&](const v4l2_fract& interval) {
            uint32_t num = 0;
            uint32_t den = 1;
            IntervalToRate(interval.numerator, interval.denominator, num, den);
            rates.emplace_back(num, den);
        };
        for (uint32_t i = 0; i < kMaxEnumeration; ++i) {
            v4l2_frmivalenum iv{};
            iv.index = i;
            iv.pixel_format = pixelFormat;
            iv.width = w;
            iv.height = h;
            if (Xioctl(m_fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0) {
                break;
            }
            if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                add(iv.discrete);
                continue;
            }
            // An interval range: its fastest and slowest rates stand for it.
            add(iv.stepwise.min);
            add(iv.stepwise.max);
            break;
        }
        // Keeps a size whose rates the driver does not list in ListModes; SetMode then leaves the
        // rate alone.
        if (rates.empty()) {
            rates.emplace_back(0, 1);
        }
        return rates;
    }

    bool Queue(uint32_t index)
    {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        return Xioctl(m_fd, VIDIOC_QBUF, &b) == 0;
    }

    // Undoes any part of StartStreaming. The mappings go first because a driver may refuse to free
    // buffers that are still mapped; a request for 0 buffers then frees them, which also lets the
    // format be changed again.
    void ReleaseBuffers()
    {
        for (Buffer& b : m_buffers) {
            if (b.start != nullptr) {
                ::munmap(b.start, b.length);
                // Cleared so that a second call does not unmap the same address again.
                b = Buffer{};
            }
        }
        if (m_count != 0) {
            v4l2_requestbuffers req{};
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            Xioctl(m_fd, VIDIOC_REQBUFS, &req);
        }
        m_count = 0;
        m_held = -1;
    }

    bool WaitReadable(int timeoutMs)
    {
        // A fixed deadline, so that signals interrupting poll do not lengthen the wait: each retry
        // waits only for the time left, and at 0 it just checks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (r > 0) {
                // poll also wakes for errors such as an unplugged device; without POLLIN there is
                // no frame to take.
                return (p.revents & POLLIN) != 0;
            }
            if (r == 0 || errno != EINTR) {
                return false;
            }
        }
    }

    // Fetches a control's limits, step and default. False for id 0, for a control the node lacks
    // and for one flagged disabled.
    bool Query(uint32_t id, v4l2_queryctrl& q)
    {
        q = v4l2_queryctrl{};
        q.id = id;
        return id != 0 && Xioctl(m_fd, VIDIOC_QUERYCTRL, &q) == 0 &&
               (q.flags & V4L2_CTRL_FLAG_DISABLED) == 0;
    }

    bool GetControl(uint32_t id, int32_t& value)
    {
        v4l2_control c{};
        c.id = id;
        if (Xioctl(m_fd, VIDIOC_G_CTRL, &c) != 0) {
            return false;
        }
        value = c.value;
        return true;
    }

    bool SetControl(uint32_t id, int32_t value)
    {
        v4l2_control c{};
        c.id = id;
        c.value = value;
        return Xioctl(m_fd, VIDIOC_S_CTRL, &c) == 0;
    }

    bool Range(const ControlMap& map, PropertyRange& range)
    {
        v4l2_queryctrl q{};
        if (!Query(map.valueId, q)) {
            return false;
        }
        // The limits become the steps that fit inside them, and the default its nearest step,
        // clamped because rounding can leave the range: with limits 3..2047 a default of 3 rounds
        // to step -12, and the clamp makes it -11.
        if (map.exposureSteps) {
            int32_t lo = 0;
            int32_t hi = 0;
            if (!ExposureAbsoluteRangeToSteps(q.minimum, q.maximum, lo, hi)) {
                return false;
            }
            range = {lo, hi, 1, std::clamp(ExposureAbsoluteToStep(q.default_value), lo, hi)};
            return true;
        }
        // A step of 0 or less is reported as 1, so callers can divide by it.
        range = {q.minimum, q.maximum, std::max(q.step, 1), q.default_value};
        return true;
    }

    // Writes a value in the property's own units. Asking for automatic on a property without a
    // switch falls through to a plain manual write.
    bool SetMapped(const ControlMap& map, int32_t value, int32_t flags)
    {
        v4l2_queryctrl q{};
        if (!Query(map.valueId, q)) {
            return false;
        }
        // Values outside the limits are brought to the nearest one, not refused. With limits
        // 3..2047, exposure step -5 is written as 313 and step 0 (10000) as 2047.
        const int32_t raw = std::clamp(map.exposureSteps ? ExposureStepToAbsolute(value) : value,
                                       q.minimum, q.maximum);
        if ((flags & kPropertyFlagAuto) != 0 && map.autoId != 0) {
            SetControl(map.valueId, raw);  // refused by some nodes while automatic; harmless
            if (SetControl(map.autoId, map.autoOn)) {
                return true;
            }
            // Nodes differ in which automatic exposure modes they offer, so full automatic is
            // tried when aperture priority is refused.
            return map.exposureSteps && SetControl(map.autoId, V4L2_EXPOSURE_AUTO);
        }
        // Manual mode comes first, because a node may refuse the value while its automatic is
        // still on.
        if (map.autoId != 0) {
            SetControl(map.autoId, map.autoOff);  // a node without the switch is manual anyway
        }
        return SetControl(map.valueId, raw);
    }

    bool GetMapped(const ControlMap& map, int32_t& value, int32_t& flags)
    {
        int32_t raw = 0;
        if (!GetControl(map.valueId, raw)) {
            return false;
        }
        value = map.exposureSteps ? ExposureAbsoluteToStep(raw) : raw;
        // Starts as manual, and a switch that cannot be read reports manual. Any setting other
        // than autoOff counts as automatic, so both exposure modes SetMapped may choose read back
        // as automatic.
        int32_t a = map.autoOff;
        flags = (map.autoId != 0 && GetControl(map.autoId, a) && a != map.autoOff)
                    ? kPropertyFlagAuto
                    : kPropertyFlagManual;
        return true;
    }

    int m_fd;
    std::array<Buffer, kBufferCount> m_buffers{};
    // Not 0 exactly while the driver holds an allocation for this descriptor; ReadFrame also
    // checks buffer indexes against it.
    uint32_t m_count = 0;
    int m_held = -1;  // the buffer handed out by the last ReadFrame
    bool m_streaming = false;
};

// Gives an empty string when the file is missing or cannot be read.
std::string ReadFirstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// Finds and opens the capture nodes. It keeps no state between calls, so each listing shows the
// nodes present at that moment.
class V4l2System final : public IVideoDeviceSystem {
public:
    std::vector<VideoNodeInfo> ListCaptureNodes() override
    {
        namespace fs = std::filesystem;
        std::vector<std::pair<int, std::string>> entries;
        // The error code keeps the iteration from throwing: without the directory the list is
        // simply empty.
        std::error_code ec;
        for (fs::directory_iterator it("/sys/class/video4linux", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Only "video" followed by one to four digits passes, so stoi below gets at most 9999
            // and cannot throw.
            if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 9 ||
                !std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                continue;
            }
            entries.emplace_back(std::stoi(name.substr(5)), name);
            if (entries.size() >= kMaxEnumeration) {
                break;
            }
        }
        // Sorted by number and not by text, so video2 comes before video10.
        std::sort(entries.begin(), entries.end());
        std::vector<VideoNodeInfo> nodes;
        for (const auto& [number, entry] : entries) {
            VideoNodeInfo info;
            info.path = "/dev/" + entry;
            info.name = ReadFirstLine(fs::path("/sys/class/video4linux") / entry / "name");
            const int fd = ::open(info.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            // A node that cannot be opened, for example for lack of permission, is left out of the
            // list.
            if (fd < 0) {
                continue;
            }
            const bool capture = QueryCapture(fd, &info.friendlyName);
            ::close(fd);
            if (capture) {
                nodes.push_back(std::move(info));
            }
        }
        return nodes;
    }

    std::unique_ptr<IVideoDevice> Open(const VideoNodeInfo& node) override
    {
        // O_NONBLOCK is needed by ReadFrame, whose loop would otherwise block in DQBUF once the
        // ready buffers are taken.
        const int fd = ::open(node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        // Checked again, since the path may lead to a different device than when it was listed.
        if (!QueryCapture(fd, nullptr)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<V4l2Device>(fd);
    }
};

// Null means the V4L2 system is used. The pointer is not owned, so whoever installs a system keeps
// it alive while it is in use.
std::atomic<IVideoDeviceSystem*> g_videoDevices{nullptr};

}  // namespace

// V4L2 needs no setup for the process as a whole, so there is nothing to start or to stop.
bool StartMediaFramework()
{
    return true;
}

void StopMediaFramework() {}

IVideoDeviceSystem& V4l2VideoDevices()
{
    // Built on first use; C++ makes this initialisation thread-safe.
    static V4l2System system;
    return system;
}

IVideoDeviceSystem& VideoDevices()
{
    IVideoDeviceSystem* installed = g_videoDevices.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : V4l2VideoDevices();
}

// Returns the system installed before, or null if there was none, so a caller can put it back
// afterwards. Installing null returns to V4L2. Devices already opened are not affected.
IVideoDeviceSystem* InstallVideoDevices(IVideoDeviceSystem* system)
{
    return g_videoDevices.exchange(system, std::memory_order_acq_rel);
}

}  // namespace qm
