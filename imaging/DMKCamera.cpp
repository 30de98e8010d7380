/*
 * Runs a video capture device through a grabber that fills a ring of buffers, the sink, and hands
 * frames out as images: the newest, or the one nearest a clock time. Open makes the grabber and
 * finds the device; Initialize then sets format, sink, rate, gain and shutter and starts the
 * stream. Sink times become clock times through m_clockOffset, measured once the stream runs. The
 * device mutex guards grabber, sink and working image; it is not recursive, so methods that take
 * it are called, and messages shown, with it released. The subclasses supply format names and
 * exposure units.
 */
#include "imaging/DMKCamera.h"

#include "imaging/CameraNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "model/Tokens.h"
#include "platform/DirUtil.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "platform/media/VideoInputs.h"

namespace qm {

namespace {

void ShowBox(const char* text)
{
    PromptRequest request;
    request.text = text;
    request.buttons = PromptButtons::Ok;
    Prompts().ShowMessage(request);
}

void LogText(const std::string& text)
{
    MessageLog::GetInstance()->Write(text);
}

// The match is exact and case-sensitive. ReadBackFormat uses it to choose between three bytes per
// pixel, bottom row first, and one byte, top row first.
bool IsColourFormat(const std::string& colorFormat)
{
    return colorFormat == "RGB32" || colorFormat == "RGB24" || colorFormat == "YUY2";
}

// The device value of a conversion, truncated and clamped; a value that is not finite (the
// log of a shutter of 0 or less) takes the minimum.
int32_t ClampedDeviceValue(double v, int32_t minimum, int32_t maximum)
{
    if (!std::isfinite(v)) {
        return minimum;
    }
    // std::clamp needs its low bound not above the high one, so a reversed range collapses to
    // minimum. Truncation goes toward zero: -6.64 becomes -6, not -7.
    return static_cast<int32_t>(
        std::clamp(std::trunc(v), static_cast<double>(minimum), static_cast<double>(std::max(minimum, maximum))));
}

}  // namespace

// These defaults hold until Read finds other values in the entry. Shutter is in milliseconds and
// gain in percent.
DMKCamera::DMKCamera(int typeCode) : Camera(typeCode)
{
    shutter = 10.0;
    gain = 10.0;
    focus = 0.0;
    pixPerUmPerZoom = 0.305;
}

DMKCamera::~DMKCamera()
{
    // Waits for a frame copy or settings call that still holds the mutex before the grabber goes.
    std::lock_guard<std::mutex> device(DeviceMutex());
    m_grabber.reset();  // stops its thread before the sink goes
    m_sink.reset();
}

// Takes the interface, shutter and gain words by position, then optional keys in the order in
// which Write puts them out. An absent key is passed over; a key out of that order is not picked
// up. The three leading words are kept as text and applied at the end.
void DMKCamera::Read(std::istream& in, int newId, std::string& token)
{
    id = newId;
    // Missing words (a short or hand-edited line) keep their defaults.
    EntryLine entry(in, token);
    std::string interfaceWord;
    std::string shutterWord;
    std::string gainWord;
    if (entry.Word(interfaceWord) && entry.Word(shutterWord)) {
        entry.Word(gainWord);
    }
    entry.Next();
    if (token == "CameraIndex") {
        std::string word;
        if (entry.Word(word)) {
            const int index = std::atoi(word.c_str());
            // An index outside 0 to 255, such as -1 or 300, becomes kNoDevice, which makes
            // FindDevice search for the camera.
            m_deviceIndex = index >= 0 && index <= 255 ? static_cast<uint8_t>(index) : kNoDevice;
        }
        entry.Next();
    }
    auto number = [&](double& field) {
        std::string word;
        if (!entry.Word(word)) {
            return;
        }
        const ParseResult<double> parsed = ParseLeadingDouble(word);
        if (parsed.ok()) {
            field = parsed.value;
        }
    };
    if (token == "PixPerUmPerZoom") {
        number(pixPerUmPerZoom);
        entry.Next();
    }
    if (token == "Maxfps") {
        number(m_frameRate);
        entry.Next();
    }
    std::string resolution;
    if (token == "Resolution") {
        entry.Word(resolution);
        entry.Next();
    }
    // This runs without a Resolution key too. A name that neither subclass knows gives 255, and
    // their GetVideoFormat treats any index but 1 as the full-size format.
    resolutionIndex = ResolutionToIndex(resolution);
    if (token == "ROI") {
        // Starts from the present region, so a word that is no number leaves its own value as it
        // was but still counts as given.
        int values[4] = {m_roiX, m_roiY, m_roiWidth, m_roiHeight};
        int given = 0;
        std::string word;
        while (given < 4 && entry.Word(word)) {
            const ParseResult<long> parsed = ParseLeadingInt(word);
            if (parsed.ok()) {
                values[given] = static_cast<int>(parsed.value);
            }
            ++given;
        }
        if (given == 4) {  // a region cut short is no region
            SetROI(true, values[0], values[1], values[2], values[3]);
        }
        entry.Next();
    }
    if (!interfaceWord.empty()) {
        // Any other word selects the USB path, in which exposure is set as a device step and not
        // as an absolute time.
        m_fireWire = ToUpper(interfaceWord) == "FIREWIRE";
    }
    if (!shutterWord.empty()) {
        autoShutter = ToUpper(shutterWord) == "AUTO";
        // With "Auto" the numeric field keeps its earlier value; the same goes for gain below.
        if (!autoShutter) {
            shutter = std::atof(shutterWord.c_str());
        }
    }
    if (!gainWord.empty()) {
        autoGain = ToUpper(gainWord) == "AUTO";
        if (!autoGain) {
            gain = std::atof(gainWord.c_str());
        }
    }
}

// Writes one entry line that Read can take back. In auto mode the word "Auto" stands in place of
// the number, so the last shutter or gain value is not saved. The region is written only when it
// is on, because Read switches it on whenever it finds four values.
std::ostream& DMKCamera::Write(std::ostream& out)
{
    out << id << "\tDMKCamera\t" << (m_fireWire ? "Firewire" : "USB") << "\t"
        << (autoShutter ? std::string("Auto") : FormatDefault(shutter)) << "\t"
        << (autoGain ? std::string("Auto") : FormatDefault(gain)) << "\tCameraIndex "
        << static_cast<int>(m_deviceIndex) << "\tPixPerUmPerZoom\t" << FormatDefault(pixPerUmPerZoom)
        << "\tMaxfps\t" << FormatDefault(m_frameRate) << "\tResolution "
        << IndexToResolution(resolutionIndex);
    if (m_roiOn) {
        out << " ROI " << m_roiX << " " << m_roiY << " " << m_roiWidth << " " << m_roiHeight;
    }
    out << "\n";
    return out;
}

int DMKCamera::Open()
{
    {
        // The lock must end before FindDevice, which takes the same mutex. The old grabber is
        // destroyed before its successor is made.
        std::lock_guard<std::mutex> device(DeviceMutex());
        m_grabber.reset();
        m_grabber = MakeGrabber();
    }
    const int found = FindDevice();
    return found >= 0 && found != kNoDevice ? 1 : -1;
}

// Returns a negative value, kNoDevice or a usable result; the value 2 for an index already set
// only means success and is not an index. Open reduces all of these to 1 or -1.
int DMKCamera::FindDevice()
{
    // A set index is taken without a look at the device list; Initialize checks it against the
    // list later.
    if (m_deviceIndex != kNoDevice) {
        return 2;
    }
    std::lock_guard<std::mutex> device(DeviceMutex());
    if (!m_grabber) {
        return -1;
    }
    const std::vector<VideoCaptureDeviceItem> devices = m_grabber->GetAvailableVideoCaptureDevices();
    if (devices.empty()) {
        return -1;
    }
    // The bound keeps a found index below kNoDevice, so that it cannot be mistaken for "not
    // found".
    for (size_t i = 0; i < devices.size() && i < kNoDevice; ++i) {
        if (!m_grabber->OpenDev(devices[i])) {
            continue;
        }
        const std::string name = WideToUtf8(devices[i].uniqueName);
        // Any device without "27AU" in its name counts as a 33UX here.
        const int model = name.find("27AU") != std::string::npos ? CameraTypes::DMK27AU
                                                                  : CameraTypes::DMK33UX;
        if (model == GetTypeCode()) {
            m_deviceIndex = static_cast<uint8_t>(i);
            // The matching device stays open, and Initialize then skips its own OpenDev. Devices
            // that do not match are closed again below.
            break;
        }
        m_grabber->CloseDev();
    }
    return m_deviceIndex;
}

// Entries that are not finite or not positive are skipped, so 0.0 means that there is no usable
// rate; callers test for that before they divide by it.
double DMKCamera::HighestFps(const std::vector<double>& fps) const
{
    double best = 0.0;
    for (const double f : fps) {
        if (std::isfinite(f) && f > best) {
            best = f;
        }
    }
    return best;
}

// The caller holds the device mutex and has a grabber. m_bitsPerPixel describes the camera's
// format while m_bytesPerPixel describes the sink's buffers: all three colour formats arrive as
// RGB24, so YUY2 also counts 3 bytes.
void DMKCamera::ReadBackFormat()
{
    const VideoFormatItem format = m_grabber->GetVideoFormat();
    m_frameWidth = format.width;
    m_frameHeight = format.height;
    m_bitsPerPixel = format.bitsPerPixel;
    m_bytesPerPixel = 1;
    m_bottomUp = false;
    if (IsColourFormat(format.colorFormat)) {
        m_bytesPerPixel = 3;
        m_bottomUp = true;
    }
}

// Brings the device from closed, or opened by FindDevice, to streaming, and returns 1 or -1. The
// order matters: the format decides the sink type, the rates are asked for once the format is set,
// and the clock offset comes after the last start. The lock is taken in pieces, because the gain,
// shutter, region and clock methods lock for themselves.
int DMKCamera::Initialize()
{
    PreselectResolution(resolutionIndex);
    bool colour = false;
    {
        std::unique_lock<std::mutex> device(DeviceMutex());
        if (!m_grabber) {
            m_grabber = MakeGrabber();
        }
        const std::vector<VideoCaptureDeviceItem> devices = m_grabber->GetAvailableVideoCaptureDevices();
        if (devices.empty()) {
            // Released first, so that no other thread waits on the device while the box is open.
            device.unlock();
            ShowBox("No Camera Detected\nCheck Connections...");
            return -1;
        }
        if (m_deviceIndex >= devices.size()) {
            device.unlock();
            ShowBox("Specified Camera Not Detected\nCheck Connections...");
            return -1;
        }
        const VideoCaptureDeviceItem& item = devices[m_deviceIndex];
        // FindDevice may have left the device open when it searched for it.
        if (!m_grabber->IsDevOpen()) {
            m_grabber->OpenDev(item);
        }
        const std::string serial = WideToUtf8(item.serialNumber);  // read; not used further
        (void)serial;
        m_grabber->GetVideoNorm();
        m_grabber->GetAvailableVideoFormats();
        m_grabber->SetVideoFormat(GetVideoFormat(resolutionIndex));
        ReadBackFormat();
        // Copied while the lock is held, since the sink is created in a later locked block.
        colour = m_bottomUp;
    }
    std::unique_ptr<Image> working;
    // Has to follow ReadBackFormat, because the image kind depends on m_bitsPerPixel.
    CreateFrameImage(working, 0);
    double rate = 0.0;
    {
        std::unique_lock<std::mutex> device(DeviceMutex());
        m_workingImage = std::move(working);
        // The sink type must agree with m_bytesPerPixel, 3 for RGB24 and 1 for Y800, or the length
        // that CopyBuffer works out would not fit the buffers.
        m_sink = std::make_shared<FrameHandlerSink>(colour ? SinkFrameType::RGB24 : SinkFrameType::Y800,
                                                    m_bufferCount);
        m_grabber->SetSinkType(m_sink);
        // Only a positive rate is a rate: 1000 / rate sizes every frame search.
        rate = HighestFps(m_grabber->GetAvailableFPS());
        if (rate <= 0.0) {
            device.unlock();
            ShowBox("No FrameRates Detected\n");
            return -1;
        }
        // Replaces a Maxfps value that Read took from the entry by the highest rate the device
        // offers.
        m_frameRate = rate;
        if (!m_grabber->SetFPS(rate)) {
            device.unlock();
            ShowBox("Error Setting Frame Rate\n");
            return -1;
        }
    }
    // These setters send the stored settings to the device, which Read could only keep in fields
    // as long as there was no grabber.
    if (autoGain) {
        SetAutoGain(true);
    } else {
        SetGainPercent(gain);
    }
    if (autoShutter) {
        SetAutoShutter(true);
    } else {
        SetShutter(shutter);
    }
    bool started = false;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        started = m_grabber->StartLive(false);
        if (started) {
            m_grabber->StopLive();
            // The stream is started, stopped and started again; the result of the second start is
            // the one that counts.
            started = m_grabber->StartLive(false);
        }
    }
    if (!started) {
        LogText("ERROR: DMKCamera startLive Failed\n");
        live = false;
        return -1;
    }
    // With the region off this only stores the same values again. With it on, the stream is
    // stopped and restarted in the region's format.
    ApplyROI(m_roiOn, m_roiX, m_roiY, m_roiWidth, m_roiHeight);
    StartClockOffset();
    // Set last: until then GetFrameAtTime answers -7.
    live = true;
    return 1;
}

// Sets the number of milliseconds that turns a sink time into a clock time: clock = m_clockOffset
// + sink time. Call it after the stream has started and with the mutex free.
void DMKCamera::StartClockOffset()
{
    int64_t b = 0;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        m_clockOffset = NowMs();
        if (m_grabber) {
            const int64_t start = m_grabber->GetGraphStartReferenceTime();
            const int64_t current = m_grabber->GetCurReferenceTime();
            // Reference times count units of 100 ns, so 10000 of them make one millisecond.
            b = current / 10000 - start / 10000;
        }
    }
    LogText(FormatC("DMKCamera startLive (%d)\n", static_cast<int>(std::clamp<int64_t>(b, INT32_MIN, INT32_MAX))));
    std::lock_guard<std::mutex> device(DeviceMutex());
    // A gap of 1 to 99 ms is added as it is, and 7 is added for any other: b = 12 adds 12, b = 0
    // or 250 adds 7.
    m_clockOffset += b > 0 && b < 100 ? b : 7;
}

// The grabber object is kept, so Initialize can open the device again. Grabs fail from here on,
// because they ask the grabber whether it is live.
void DMKCamera::Close()
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    if (m_grabber) {
        m_grabber->StopLive();
        m_grabber->CloseDev();
    }
}

// Copies one sink buffer into target; a negative index means the newest. The caller holds the
// device mutex and has checked both grabber and sink. times is filled before the size test, so it
// is set even when the pixels are skipped.
bool DMKCamera::CopyBuffer(int index, Image& target, SampleTimes* times)
{
    // Starting from size_t keeps the product from being worked out in int. A 2048x2048 colour
    // frame gives 2048 * 2048 * 3 = 12582912 bytes; a negative dimension counts as 0.
    const size_t length = size_t{static_cast<uint32_t>(std::max(m_grabber->GetAcqSizeMaxY(), 0))} *
                          static_cast<uint32_t>(std::max(m_grabber->GetAcqSizeMaxX(), 0)) *
                          static_cast<uint32_t>(std::max(m_bytesPerPixel, 0));
    const bool bottomUp = m_bottomUp;
    auto copy = [&](const uint8_t* data, size_t size, const SampleTimes& t) {
        if (times != nullptr) {
            *times = t;
        }
        // A length that does not match the image (or the buffer) is skipped.
        if (size < length) {
            return;
        }
        if (bottomUp) {
            target.SetPixelDataBottomUp(data, static_cast<int64_t>(length));
        } else {
            target.SetPixelData(data, static_cast<int64_t>(length));
        }
    };
    return index < 0 ? m_sink->ReadLastBuffer(copy) : m_sink->ReadBuffer(index, copy);
}

int DMKCamera::Grab(Image* target)
{
    uint64_t frameNumber = 0;
    return GrabNumbered(target, frameNumber);
}

int DMKCamera::GrabNumbered(Image* target, uint64_t& frameNumber)
{
    int64_t arrivedMs = -1;
    return GrabNumberedArrived(target, frameNumber, arrivedMs);
}

// Does the work for Grab and GrabNumbered, which only drop the outputs they do not need. Returns 1
// with the newest frame, or -1 with arrivedMs at -1 and frameNumber untouched.
int DMKCamera::GrabNumberedArrived(Image* target, uint64_t& frameNumber, int64_t& arrivedMs)
{
    arrivedMs = -1;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        // Not streaming (a failed start, or after Close): no new frame to hand out.
        if (!m_grabber || !m_sink || !m_grabber->IsLive() || target == nullptr) {
            return -1;
        }
        SampleTimes times;
        if (CopyBuffer(-1, *target, &times)) {
            // The sink's newest buffer is the same frame as long as its times are: a grabber
            // that stopped filling the sink hands out that one frame again and again.
            if (m_grabbedFrames == 0 || times.start != m_grabbedTimes.start ||
                times.end != m_grabbedTimes.end || times.further != m_grabbedTimes.further) {
                m_grabbedTimes = times;
                // Counts the distinct frames that grabs have seen, not those the camera delivered.
                // Three grabs that meet frames A, A and B yield 1, 1 and 2, and a frame that
                // arrives and goes between two grabs leaves no gap.
                ++m_grabbedFrames;
            }
            frameNumber = m_grabbedFrames;
            arrivedMs = times.publishedMs;
            return 1;
        }
    }
    LogText("Error capturing image.\n");
    return -1;
}

// Passes on half the shutter time in whole milliseconds: 10.0 gives 5 and 15.625 gives 7. In auto
// mode GetShutter first asks the device for the present exposure.
int DMKCamera::Capture(Image*)
{
    return CaptureFrame(TruncSetting(GetShutter() / 2.0));
}

// Starts the display timer, not the device stream, which Initialize has started. The host is
// remembered so that ReapplyVideoFormat can stop and restart the timer; it must outlive that use.
int DMKCamera::StartLive(TimerHost& host)
{
    m_displayWindow = &host;
    SetBufferCount(kRingSize);
    return host.SetTimer(kTimerId, kTimerPeriodMs);
}

// Stops the timer alone; the device goes on filling the sink. m_displayWindow stays set, as
// ReapplyVideoFormat needs it to start the timer again.
int DMKCamera::StopLive(TimerHost& host)
{
    return host.KillTimer(kTimerId);
}

// The image kind follows the sink: 8 bits or fewer go with one-byte Y800 buffers, and more, such
// as the 16 bits of YUY2, with RGB24 buffers.
int DMKCamera::CreateFrameImage(std::unique_ptr<Image>& target, int calibrationId)
{
    return CreateFrameImageOfKind(target, m_bitsPerPixel <= 8 ? kKindMono8 : kKindRGB8,
                                  calibrationId);
}

// Steps from the stored gain, which in auto mode is the value last read or set. SetGainPercent
// limits the sum, so 95 plus 10 ends at 100, and tries to switch auto gain off.
void DMKCamera::StepGain(double delta)
{
    double current = 0.0;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        current = gain;
    }
    SetGainPercent(current + delta);
}

// Reads the gain, asking the device in auto mode, and sends it to the same control that
// SetGainPercent writes. ReportShutter does the like for the shutter.
double DMKCamera::ReportGain()
{
    const double value = ReadGainPercent();
    SendControlText(FormatC("%.1f", value), 42);
    return value;
}

double DMKCamera::ReportShutter()
{
    const double value = GetShutter();
    SendControlText(FormatC("%.1f", value), 43);
    return value;
}

double DMKCamera::GetAspectRatio()
{
    // A height of 0 yields 0.0 instead of a division by zero.
    return m_frameHeight != 0 ? static_cast<double>(m_frameWidth) / m_frameHeight : 0.0;
}

// The value is a percentage; anything above 100 is taken as 100. The result is 1 whatever the
// device answers.
int DMKCamera::SetGain(unsigned value)
{
    SetGainPercent(value);
    return 1;
}

// Gives the shutter in milliseconds. In manual mode that is the stored field; in auto mode the
// device is asked and the field refreshed, and a failed query leaves the last known value.
double DMKCamera::GetShutter()
{
    bool dimensionError = false;
    double result = 0.0;
    {
        // The flags and fields are written under the device mutex by the settings calls.
        std::lock_guard<std::mutex> device(DeviceMutex());
        if (!autoShutter || !m_grabber) {
            return shutter;
        }
        if (m_fireWire) {
            std::string dimension;
            double value = 0.0;
            if (m_grabber->GetAbsoluteDimension(Vcd::ItemExposure, Vcd::ElementValue, dimension) &&
                m_grabber->GetAbsoluteValue(Vcd::ItemExposure, Vcd::ElementValue, value)) {
                if (dimension == "sec") {
                    // FireWire devices report an absolute time in seconds: 0.01 becomes 10 ms.
                    shutter = value * 1000.0;
                } else {
                    dimensionError = true;
                }
            }
        } else {
            int32_t value = 0;
            if (m_grabber->GetRangeValue(Vcd::ItemExposure, Vcd::ElementValue, value)) {
                // USB devices report a step whose meaning depends on the model: -6 is 15.625 ms on
                // a 33UX, and 100 is 10 ms on a 27AU.
                const double ms = ExposureFromDevice(value);
                if (std::isfinite(ms)) {
                    shutter = ms;
                }
            }
        }
        result = shutter;
    }
    // The error is only noted under the lock and logged once it is released; SetShutter does the
    // same.
    if (dimensionError) {
        LogText("Error getting camera shutter\n");
    }
    return result;
}

// Switches auto exposure off where the device allows it, then sets the time as an absolute value
// (FireWire) or as a device step (USB). The text control gets the limited value on FireWire and
// the requested one on USB.
int DMKCamera::SetShutter(double ms)
{
    bool dimensionError = false;
    double reported = ms;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        if (m_grabber) {
            if (m_grabber->HasInterface(Vcd::ItemExposure, Vcd::ElementAuto, Vcd::InterfaceSwitch) &&
                m_grabber->SetSwitch(Vcd::ItemExposure, Vcd::ElementAuto, false)) {
                autoShutter = false;
            }
            if (m_fireWire) {
                double minimum = 0.0;
                double maximum = 0.0;
                std::string dimension;
                if (m_grabber->GetAbsoluteRange(Vcd::ItemExposure, Vcd::ElementValue, minimum, maximum) &&
                    m_grabber->GetAbsoluteDimension(Vcd::ItemExposure, Vcd::ElementValue, dimension)) {
                    // The range is brought to milliseconds so that it can be compared with ms: a
                    // minimum of 0.0001 s becomes 0.1.
                    const bool seconds = dimension == "sec";
                    if (seconds) {
                        minimum *= 1000.0;
                        maximum *= 1000.0;
                    }
                    // A value that is not finite takes the minimum, and the inner max keeps the
                    // bounds in the order std::clamp needs.
                    const double clamped =
                        std::isfinite(ms) ? std::clamp(ms, minimum, std::max(minimum, maximum)) : minimum;
                    if (!seconds) {
                        dimensionError = true;
                        shutter = clamped;
                    } else if (m_grabber->SetAbsoluteValue(Vcd::ItemExposure, Vcd::ElementValue,
                                                           clamped / 1000.0)) {
                        shutter = clamped;
                    }
                    reported = clamped;
                }
            } else {
                int32_t minimum = 0;
                int32_t maximum = 0;
                // The step is coarser than the request. For 10 ms a 33UX computes -6.64 and is
                // sent -6, if its range allows, while a 27AU is sent 100. The field keeps the
                // requested milliseconds.
                if (m_grabber->GetRange(Vcd::ItemExposure, Vcd::ElementValue, minimum, maximum) &&
                    m_grabber->SetRangeValue(Vcd::ItemExposure, Vcd::ElementValue,
                                             ClampedDeviceValue(ExposureToDevice(ms), minimum, maximum))) {
                    shutter = ms;
                }
            }
        }
    }
    if (dimensionError) {
        LogText("Error setting camera shutter\n");
    }
    SendControlText(FormatC("%.1f", reported), 43);
    return 1;
}

// Maps 0 to 100 percent linearly onto the device's gain range. Values outside are limited, and one
// that is not finite becomes 0.
void DMKCamera::SetGainPercent(double percent)
{
    const double x = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    bool refused = false;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        if (m_grabber) {
            // Assumes failure until SetRangeValue succeeds, so a failed GetRange also counts as
            // refused.
            refused = true;
            if (m_grabber->HasInterface(Vcd::ItemGain, Vcd::ElementAuto, Vcd::InterfaceSwitch) &&
                m_grabber->SetSwitch(Vcd::ItemGain, Vcd::ElementAuto, false)) {
                autoGain = false;
            }
            int32_t minimum = 0;
            int32_t maximum = 0;
            if (m_grabber->GetRange(Vcd::ItemGain, Vcd::ElementValue, minimum, maximum)) {
                // Adding 0.5 before floor rounds to the nearest step: 10 percent of the range 34
                // to 1023 is 98.9 + 34 = 132.9, which gives 133. Working in double keeps maximum -
                // minimum from overflowing int32.
                const double v = std::floor((static_cast<double>(maximum) - minimum) * x / 100.0 + minimum + 0.5);
                refused = !m_grabber->SetRangeValue(Vcd::ItemGain, Vcd::ElementValue,
                                                    ClampedDeviceValue(v, minimum, maximum));
            }
        }
        // A set the grabber refused (or could not make) leaves the field as it was; before
        // Open there is no grabber and the field takes the value.
        if (!refused) {
            gain = x;
        }
    }
    SendControlText(FormatC("%.1f", x), 42);
}

// The inverse of the mapping in SetGainPercent, rounded to whole percent: step 133 in the range 34
// to 1023 gives 10. The device is asked in auto mode only, and the answer is stored in gain; a
// failed query returns the stored value.
double DMKCamera::ReadGainPercent()
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    if (!autoGain) {
        return gain;
    }
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t value = 0;
    // A range without width has no percent: the field is kept.
    if (m_grabber && m_grabber->GetRange(Vcd::ItemGain, Vcd::ElementValue, minimum, maximum) &&
        maximum != minimum && m_grabber->GetRangeValue(Vcd::ItemGain, Vcd::ElementValue, value)) {
        gain = std::floor((static_cast<double>(value) - minimum) * 100.0 /
                              (static_cast<double>(maximum) - minimum) + 0.5);
    }
    return gain;
}

// The flag is set even without a grabber, and Initialize passes it to the device later.
// SetAutoGain works the same way.
void DMKCamera::SetAutoShutter(bool on)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    autoShutter = on;
    if (m_grabber) {
        m_grabber->SetSwitch(Vcd::ItemExposure, Vcd::ElementAuto, on);
    }
}

void DMKCamera::SetAutoGain(bool on)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    autoGain = on;
    if (m_grabber) {
        m_grabber->SetSwitch(Vcd::ItemGain, Vcd::ElementAuto, on);
    }
}

// Has the same form as the entries of the 33UX resolution list; the depth is fixed text and not
// taken from m_bitsPerPixel.
std::string DMKCamera::GetModeText()
{
    return FormatC("%dx%d 24 bit color", m_frameWidth, m_frameHeight);
}

// Finds the buffered frame nearest to clockMs and copies it into the working image. Returns 1 when
// found, -7 when not running, -2 when the last slot looked at is older than the wanted time, and
// otherwise -1, which counts as an overload. On success out points to an image the camera owns:
// the next call may overwrite it, and a change of format or region replaces it.
int DMKCamera::GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* frameClockMs)
{
    bool firstOverload = false;
    int result = -1;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        if (!live || !m_sink || !m_workingImage || !(m_frameRate > 0.0)) {
            return -7;
        }
        const int64_t half = static_cast<int64_t>(std::trunc(1000.0 / m_frameRate * 0.5));
        // Half a period is added so that the nearest frame start wins, not the one before. At 20
        // fps, with frames at 1000 and 1050 on the sink's time scale, a request for 1030 becomes
        // 1055 and picks the frame at 1050.
        const int64_t target = clockMs - m_clockOffset + half;
        const int count = m_sink->GetBufferCount();
        auto after = [count](int i) { return i + 1 >= count ? 0 : i + 1; };
        // Begins behind the slot returned last, since the next frame in time usually follows it.
        // The clamp brings an index left over from a larger ring back into range; the ring must
        // hold at least one buffer.
        int cur = after(std::clamp(lastBufferIndex, 0, count - 1));
        int64_t s = 0;
        for (int k = 0; k < count; ++k) {
            const int nxt = after(cur);
            const SampleTimes tc = m_sink->GetTimes(cur);
            s = tc.start / 10000;
            // A frame lasts until the next slot's start, which leaves no gaps between neighbours.
            // For the newest frame the next slot is the oldest one, so its own end is used.
            int64_t e = m_sink->GetTimes(nxt).start / 10000;
            if (e < s) {
                e = tc.end / 10000;  // nxt is older or empty
            }
            if (s <= target && target < e) {
                SampleTimes copied;
                // The sink may refill the slot between GetTimes and the copy; equal start times
                // show that the pixels belong to the frame that was chosen.
                if (CopyBuffer(cur, *m_workingImage, &copied) && copied.start == tc.start) {
                    if (frameClockMs != nullptr) {
                        *frameClockMs = m_clockOffset + s;
                    }
                    lastBufferIndex = cur;
                    m_frameNumber = copied.further;
                    out = m_workingImage.get();
                    return 1;
                }
                break;  // overwritten while we looked
            }
            cur = nxt;
        }
        if (s < target) {
            return -2;
        }
        // fetch_add returns the count before the increment, so the message appears for the first
        // overload and not for those that follow while the count stays above 0.
        firstOverload = overloadCount.fetch_add(1) == 0;
        result = -1;
    }
    if (firstOverload) {
        LogText("Image buffer overloaded\n\tsome images have not been saved.\n");
    }
    return result;
}

// Estimates the wait as the period minus the age of the newest frame, then shifts it by whole
// periods into 0 to one period. At 20 fps a frame that began 30 ms ago gives 20; one of 130 ms ago
// gives -80, then -30, then 20. Without a sink or a rate the answer is 0.
int DMKCamera::GetMsToNextFrame()
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    if (!m_sink || !(m_frameRate > 0.0)) {
        return 0;
    }
    const double period = 1000.0 / m_frameRate;
    const int last = m_sink->GetLastAcqIndex();
    // Before the first frame the time is counted from m_clockOffset itself.
    const int64_t s = last >= 0 ? m_sink->GetTimes(last).start / 10000 : 0;
    double r = std::trunc(period - static_cast<double>(NowMs() - m_clockOffset - s));
    // A stale newest frame lies many periods back: step from within one period of it.
    if (std::fabs(r) > 1000.0 * period) {
        r = std::trunc(std::fmod(r, period));
    }
    while (r < 0) {
        r = std::trunc(r + period);
    }
    while (r > period) {
        r = std::trunc(r - period);
    }
    return static_cast<int>(r);
}

std::string DMKCamera::GetHintText(int kind)
{
    switch (kind) {
    case 2: return "Recommended Maximum Shutter = 10 mS ";
    case 3: return "Gain (0-100) ";
    default: return std::string();
    }
}

void DMKCamera::SetResolutionIndex(uint8_t index)
{
    // An unchanged index returns early, as a change stops and restarts the stream.
    if (index == resolutionIndex) {
        return;
    }
    resolutionIndex = index;
    ReapplyVideoFormat();
}

// Switches a device to the format of resolutionIndex: timer and stream stop, format, size and rate
// are renewed, the working image is replaced, then stream, clock offset and timer start again. The
// sink from Initialize is kept, so m_bytesPerPixel and m_bottomUp stay as they are.
void DMKCamera::ReapplyVideoFormat()
{
    if (m_displayWindow != nullptr) {
        StopLive(*m_displayWindow);
    }
    double rate = 0.0;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        if (!m_grabber) {
            return;
        }
        m_grabber->StopLive();
        m_grabber->SetVideoFormat(GetVideoFormat(resolutionIndex));
        m_grabber->StartLive(false);
        m_grabber->StopLive();
        const VideoFormatItem format = m_grabber->GetVideoFormat();
        m_frameWidth = format.width;
        m_frameHeight = format.height;
        rate = HighestFps(m_grabber->GetAvailableFPS());
    }
    if (rate <= 0.0) {
        ShowBox("No FrameRates Detected\n");
        return;
    }
    m_frameRate = rate;
    std::unique_ptr<Image> working;
    CreateFrameImage(working, 0);
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        // Swapped under the lock because GetFrameAtTime copies into this image. The old one is
        // destroyed here, and pointers it handed out end with it.
        m_workingImage = std::move(working);
    }
    FreeBuffers();
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        m_grabber->StartLive(false);
    }
    // The restarted stream has a new start time, so the old offset would no longer match the
    // sink's times.
    StartClockOffset();
    if (m_displayWindow != nullptr) {
        StartLive(*m_displayWindow);
    }
}

// Only stores the region; Read calls it before there is a device. ApplyROI is what changes the
// camera.
void DMKCamera::SetROI(bool on, int x, int y, int width, int height)
{
    m_roiOn = on;
    m_roiX = x;
    m_roiY = y;
    m_roiWidth = width;
    m_roiHeight = height;
}

// All five pointers are written without a test and must not be null.
void DMKCamera::GetROI(bool* on, int* x, int* y, int* width, int* height) const
{
    *on = m_roiOn;
    *x = m_roiX;
    *y = m_roiY;
    *width = m_roiWidth;
    *height = m_roiHeight;
}

// Stores the region and, if it is on, restarts the stream with a video format of the region's size
// and the matching offsets. Without a grabber the values are just kept, and Initialize applies
// them.
void DMKCamera::ApplyROI(bool on, int x, int y, int width, int height)
{
    SetROI(on, x, y, width, height);
    if (!on) {
        return;
    }
    double rate = 0.0;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        if (!m_grabber) {
            return;
        }
        m_grabber->StopLive();
        m_grabber->SetVideoFormat(FormatVideoFormat(width, height));
        m_grabber->GetAvailableVideoFormats();
        // A device without partial scan keeps its offsets.
        m_grabber->SetSwitch(Vcd::ItemPartialScan, Vcd::ElementAutoCenter, false);
        // x is sent with 200 added, so 100 becomes 300, while y goes out as given. The sum is made
        // in 64 bits and capped, so an x near INT32_MAX cannot overflow.
        m_grabber->SetRangeValue(Vcd::ItemPartialScan, Vcd::ElementOffsetX,
                                 static_cast<int32_t>(std::min<int64_t>(int64_t{x} + 200, INT32_MAX)));
        m_grabber->SetRangeValue(Vcd::ItemPartialScan, Vcd::ElementOffsetY, y);
        rate = HighestFps(m_grabber->GetAvailableFPS());
    }
    if (rate <= 0.0) {
        ShowBox("No FrameRates Detected\n");
        return;
    }
    // The size is taken from the request here, not read back from the device as in
    // ReapplyVideoFormat.
    m_frameWidth = width;
    m_frameHeight = height;
    m_frameRate = rate;
    std::unique_ptr<Image> working;
    CreateFrameImage(working, 0);
    std::lock_guard<std::mutex> device(DeviceMutex());
    m_workingImage = std::move(working);
    // This restart is why Initialize measures the clock offset only after ApplyROI.
    m_grabber->StartLive(false);
}

DMK33UXCamera::DMK33UXCamera() : DMKCamera(CameraTypes::DMK33UX)
{
    resolutionIndex = 0;
}

// The position in the list is the resolution index, so the order must agree with
// ResolutionToIndex, IndexToResolution and GetVideoFormat.
std::vector<std::string> DMK33UXCamera::GetResolutionList()
{
    return {"2048x2048 24 bit color", "1024x1024 24 bit color"};
}

// Matches the bare size only; a full list entry with its "24 bit color" ending gives 255.
uint8_t DMK33UXCamera::ResolutionToIndex(std::string name)
{
    return name == "2048x2048" ? 0 : name == "1024x1024" ? 1 : 255;
}

std::string DMK33UXCamera::IndexToResolution(uint8_t index)
{
    return index == 0 ? "2048x2048" : index == 1 ? "1024x1024" : "undefined";
}

// Index 1 covers the full field by skipping pixels, 2048 / 2 = 1024. A 1024x1024 region uses the
// name from FormatVideoFormat, which has no skipping.
std::string DMK33UXCamera::GetVideoFormat(uint8_t index)
{
    return index == 1 ? "YUY2 (1024x1024) [Skipping 2x]" : "YUY2 (2048x2048)";
}

std::string DMK33UXCamera::FormatVideoFormat(int width, int height)
{
    return FormatC("YUY2 (%dx%d)", width, height);
}

double DMK33UXCamera::ExposureFromDevice(double deviceValue)
{
    return std::pow(2.0, deviceValue) * 1000.0;
}

// The base-2 logarithm of the time in seconds: 1000 ms gives 0 and 10 ms about -6.64. Zero or a
// negative time gives no finite result, which ClampedDeviceValue turns into the minimum.
double DMK33UXCamera::ExposureToDevice(double ms)
{
    return std::log(ms / 1000.0) / std::log(2.0);
}

DMK27AUCamera::DMK27AUCamera() : DMKCamera(CameraTypes::DMK27AU)
{
    resolutionIndex = 0;
}

uint8_t DMK27AUCamera::ResolutionToIndex(std::string name)
{
    return name == "1536x1536" ? 0 : name == "1024x1024" ? 1 : 255;
}

std::string DMK27AUCamera::IndexToResolution(uint8_t index)
{
    return index == 0 ? "1536x1536" : index == 1 ? "1024x1024" : "undefined";
}

// Any index but 1 selects the full size, including the 255 of an unknown name.
std::string DMK27AUCamera::GetVideoFormat(uint8_t index)
{
    return index == 1 ? "RGB24 (1024x1024)" : "RGB24 (1536x1536)";
}

std::string DMK27AUCamera::FormatVideoFormat(int width, int height)
{
    return FormatC("RGB24 (%dx%d)", width, height);
}

// The device counts tenths of a millisecond, so 100 means 10 ms.
double DMK27AUCamera::ExposureFromDevice(double deviceValue)
{
    return deviceValue / 10.0;
}

// 10 ms gives 100. A time under 0.1 ms is cut to 0 by ClampedDeviceValue and then raised to the
// device's minimum if that is higher.
double DMK27AUCamera::ExposureToDevice(double ms)
{
    return ms * 10.0;
}

}  // namespace qm
