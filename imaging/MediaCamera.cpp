/*
 * Drives a video capture device that delivers Motion-JPEG frames and turns them into RGB8 images.
 * Open finds and opens the node and lists its modes; Initialize, which needs a successful Open,
 * selects a mode, checks that it can be decoded, allocates the buffers, starts streaming and
 * applies the controls. After that a frame goes from the device through the decoder into m_bgr,
 * and from there into the caller's image or m_ownImage. The device and its frame state are guarded
 * by DeviceMutex(), a plain std::mutex, so a method that locks it must not be called while it is
 * already held.
 */
#include "imaging/MediaCamera.h"

#include <algorithm>
#include <cmath>

#include "imaging/CameraNumbers.h"
#include "platform/DirUtil.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/media/VideoInputs.h"

namespace qm {

namespace {

// The exposure steps' nominal times in ms; the two shortest are single-precision values.
double NominalExposureMs(int step)
{
    if (step <= -13) {
        return static_cast<double>(0.1f);
    }
    // Steps outside the table take the value at its edge: -15 reports the time of -13, and -5 and
    // everything above it report 30.0.
    switch (step) {
    case -12: return static_cast<double>(0.2f);
    case -11: return 0.5;
    case -10: return 1.0;
    case -9: return 2.0;
    case -8: return 4.0;
    case -7: return 8.0;
    case -6: return 15.0;
    default: return 30.0;
    }
}

void LogText(const char* text)
{
    MessageLog::GetInstance()->Write(text);
}

}  // namespace

MediaCamera::MediaCamera(int typeCode, double defaultGain, double defaultFocus, double frameRate)
    : Camera(typeCode), m_frameRate(frameRate)
{
    // The nominal time of step -6. It stands until SetExposureStep succeeds and replaces it.
    shutter = 15.0;
    gain = defaultGain;
    focus = defaultFocus;
    pixPerUmPerZoom = 0.468;
}

MediaCamera::~MediaCamera()
{
    // Waits for a read or control call in progress before the device is released.
    std::lock_guard<std::mutex> device(DeviceMutex());
    m_device.reset();  // stops streaming and closes the node
}

int MediaCamera::Open()
{
    std::vector<std::string> names;
    const int index = FindSource(names);
    if (index == -1) {
        LogText("Error:  Camera Not Found\n    Check Connections\n");
        return -1;
    }
    // The mode list follows at once because SelectMode accepts nothing but an index into it. If
    // opening failed, ListNativeModes finds no device and returns without listing.
    live = OpenSource(index);
    std::vector<std::string> texts;
    ListNativeModes(0, texts);
    return live ? 1 : -1;
}

int MediaCamera::Initialize()
{
    if (!live) {
        return -1;
    }
    // The order of the steps matters. SelectMode sets the frame size and subtype and clears
    // m_decodersReady, SetupDecoders tests those fields and sets the flag again, and
    // PrepareSamples refuses to run without it. Each step takes the device lock for itself, so it
    // cannot be held across them.
    const int mode = ChooseMode();
    if (mode < 0) {
        LogText("Error:  Camera Mode Not Found\n");
        return -1;
    }
    if (SelectMode(0, mode) != kMediaOk) {
        LogText("Error:  Camera Mode Not Selected\n");
        return -1;
    }
    if (SetupDecoders() != kMediaOk) {
        LogText("Error:  Setting Camera Decoders\n");
        return -1;
    }
    {
        std::unique_ptr<Image> own;
        // Made before PrepareSamples, whose first read has no target and so needs m_ownImage. The
        // lock is taken for the handover alone, since reads use the pointer under the same lock.
        CreateFrameImage(own, 0);
        std::lock_guard<std::mutex> device(DeviceMutex());
        m_ownImage = std::move(own);
    }
    PrepareSamples();
    LogText(InitializedText());
    ApplyControls();
    return 1;
}

int MediaCamera::Grab(Image* target)
{
    bool report = false;
    double rate = 0.0;
    int32_t result;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        // The clock starts before the first read of a group, so the measured time spans all
        // kMeterFrames reads.
        if (m_meterCount == 0) {
            m_meterStartMs = NowMs();
        }
        result = ReadFrameLocked(target);
        ++m_meterCount;
        if (m_meterCount >= kMeterFrames) {
            m_meterCount = 0;
            const int64_t elapsedMs = NowMs() - m_meterStartMs;
            // Fifteen failing reads can take under a millisecond: no rate then.
            if (elapsedMs > 0) {
                // Rounded to one decimal by scaling: 15 reads in 700 ms are 21.43 per second,
                // 214.3 after the factor 10, 214 after adding 0.5 and flooring, so 21.4.
                m_measuredFrameRate =
                    std::floor(kMeterFrames * 1000.0 / static_cast<double>(elapsedMs) * 10.0 + 0.5) / 10.0;
                rate = m_measuredFrameRate;
                report = true;
            }
        }
    }
    // Sent after the lock is released, so the device is not held up while the text is delivered.
    if (report) {
        SendControlText(FormatC("%.1f fps", rate), 64);
    }
    // A failed read must not pass the old frame off as a new one.
    return result == kMediaOk ? 1 : -1;
}

int MediaCamera::Capture(Image*)
{
    return CaptureFrame(2);
}

int MediaCamera::StartLive(TimerHost& host)
{
    // The buffer count is set first so that it is in place when the first timer tick arrives.
    SetBufferCount(kRingSize);
    return host.SetTimer(kTimerId, kTimerPeriodMs);
}

int MediaCamera::StopLive(TimerHost& host)
{
    return host.KillTimer(kTimerId);
}

int MediaCamera::CreateFrameImage(std::unique_ptr<Image>& target, int calibrationId)
{
    return CreateFrameImageOfKind(target, kKindRGB8, calibrationId);
}

double MediaCamera::ReportGain()
{
    // The value is copied under the lock and reported outside it. The text shows it rounded to a
    // whole number, 12.5 as 13, while the caller gets it unrounded.
    double value = 0.0;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        value = gain;
    }
    SendControlText(FormatC("%d", TruncSetting(std::floor(value + 0.5))), 42);
    return value;
}

double MediaCamera::GetShutter()
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    return shutter;
}

double MediaCamera::ReportShutter()
{
    // GetShutter takes the device lock itself, so this method must not hold it.
    const double value = GetShutter();
    SendControlText(FormatC("%.1f", value), 43);
    return value;
}

double MediaCamera::GetAspectRatio()
{
    // Uses the stored width, not the source width: a 1920 x 1080 mode is kept as 1440 x 1080 and
    // gives 1.333. Before a mode is selected a zero height yields 0.0 instead of a division by
    // zero.
    return m_height != 0 ? static_cast<double>(m_storedWidth) / m_height : 0.0;
}

int MediaCamera::SetGain(unsigned value)
{
    // Capping first keeps the cast from turning a large unsigned value negative: 4000000000
    // becomes 2147483647.
    return SetGainValue(static_cast<int>(std::min<unsigned>(value, INT32_MAX)));
}

// Picks the exposure step whose nominal time lies near ms: 5 ms is below 7, so step -8, nominally
// 4 ms. The fractional limits are single-precision values, which decides exact hits: 0.15 is just
// under 0.15f and takes -13, while 0.35 is just over 0.35f and takes -11. SetExposureStep may
// still clamp the step to the device's range.
int MediaCamera::SetShutter(double ms)
{
    int step;
    if (ms < static_cast<double>(0.15f)) {
        step = -13;
    } else if (ms < static_cast<double>(0.35f)) {
        step = -12;
    } else if (ms < static_cast<double>(0.7f)) {
        step = -11;
    } else if (ms < static_cast<double>(1.6f)) {
        step = -10;
    } else if (ms < 3) {
        step = -9;
    } else if (ms < 7) {
        step = -8;
    } else if (ms < 12) {
        step = -7;
    } else if (ms < 20) {
        step = -6;
    } else if (LongestExposureStep() > -5 && ms < 40) {
        step = -5;
    } else {
        // Reached from 20 ms up when the longest step is -5 or below, and otherwise from 40 ms up.
        step = LongestExposureStep();
    }
    SetExposureStep(step);
    return 1;
}

std::string MediaCamera::GetModeText()
{
    return FormatC("%dx%d 24 bit color", m_storedWidth, m_height);
}

int MediaCamera::GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* frameClockMs)
{
    if (!live) {
        return -7;
    }
    return NearestFrameAtTime(clockMs, out, frameClockMs);
}

std::string MediaCamera::GetHintText(int kind)
{
    switch (kind) {
    case 1: return "Shutter can be .1,.2,.5,1,2,4,8,15,30 mS ";
    case 2: return "Recommended Maximum Shutter = 15 mS ";
    case 3: return "Gain (1-100) ";
    default: return std::string();
    }
}

int MediaCamera::FindSource(std::vector<std::string>& names)
{
    int found = -1;
    int index = 0;
    for (const VideoNodeInfo& node : VideoDevices().ListCaptureNodes()) {
        names.push_back(node.friendlyName);
        // The search goes on after a match, so with several matching nodes the last one is used.
        // The index counts nodes in listing order, as OpenSource expects.
        if (TakesSource(node.friendlyName)) {
            found = index;
        }
        ++index;
    }
    return found;
}

bool MediaCamera::OpenSource(int index)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    // The old device is closed before the new one is opened, since both may be the same node.
    // Clearing the flag makes reads fail until SetupDecoders has run again.
    m_device.reset();
    m_decodersReady = false;
    const std::vector<VideoNodeInfo> nodes = VideoDevices().ListCaptureNodes();
    if (index < 0 || static_cast<size_t>(index) >= nodes.size()) {
        return false;
    }
    m_device = VideoDevices().Open(nodes[static_cast<size_t>(index)]);
    return m_device != nullptr;
}

int32_t MediaCamera::ListNativeModes(int stream, std::vector<std::string>& texts)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    if (!m_device || stream != 0) {
        return kMediaInvalidArgument;
    }
    // The list and the indexes noted from it are cleared together, because an index into the old
    // list would mean nothing in the new one.
    m_modes.clear();
    ClearModeIndexes();
    for (const VideoMode& m : m_device->ListModes()) {
        CameraMode mode;
        mode.width = static_cast<int32_t>(std::min<uint32_t>(m.width, INT32_MAX));
        mode.height = static_cast<int32_t>(std::min<uint32_t>(m.height, INT32_MAX));
        mode.rateNumerator = m.rateNumerator;
        mode.rateDenominator = m.rateDenominator;
        mode.subtype = SubtypeForPixelFormat(m.pixelFormat);
        mode.pixelFormat = m.pixelFormat;
        mode.text = FormatModeText(mode.width, mode.height, mode.rateNumerator,
                                   mode.rateDenominator, mode.subtype);
        texts.push_back(mode.text);
        m_modes.push_back(mode);
        // Passes the position just filled, the number SelectMode takes. This runs under the device
        // lock, so NoteMode must not lock it again.
        NoteMode(static_cast<int>(m_modes.size()) - 1, mode);
    }
    return kMediaOk;
}

std::string MediaCamera::FormatModeText(int width, int height, uint32_t numerator,
                                        uint32_t denominator, const MediaGuid& subtype)
{
    // One space of padding for each side below 1000 keeps the columns level: 640 x 480 gets two,
    // 1280 x 720 one, 1920 x 1080 none. A rate of 30000/1001 prints as 30.0.
    const int below = (width < 1000 ? 1 : 0) + (height < 1000 ? 1 : 0);
    const char* padding = below == 2 ? "  " : below == 1 ? " " : "";
    const double rate = denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    return FormatC("%d x %d%s  %s   %.1f fps", width, height, padding,
                   WideToAnsi(MediaGuidName(subtype)).c_str(), rate);
}

int32_t MediaCamera::SelectMode(int stream, int modeIndex)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    if (!m_device || stream != 0 || modeIndex < 0 ||
        static_cast<size_t>(modeIndex) >= m_modes.size()) {
        return kMediaInvalidArgument;
    }
    const CameraMode& mode = m_modes[static_cast<size_t>(modeIndex)];
    m_sourceWidth = mode.width;
    // Modes 1920 wide are stored 1440 wide; ReadFrameLocked cuts off the sides. Other widths are
    // kept whole.
    m_storedWidth = mode.width == 1920 ? 1440 : mode.width;
    m_height = mode.height;
    m_stride = static_cast<uint32_t>(mode.width) * 3;  // the decoded frame's row
    m_frameRate = mode.rateDenominator != 0
                      ? static_cast<double>(mode.rateNumerator) / mode.rateDenominator
                      : 0.0;
    m_subtype = mode.subtype;
    // The mode may have changed size or format, so reads are barred until SetupDecoders accepts
    // it. Streaming is stopped before the device is asked to switch.
    m_decodersReady = false;
    m_device->StopStreaming();
    m_selected = VideoMode{mode.pixelFormat, static_cast<uint32_t>(mode.width),
                           static_cast<uint32_t>(mode.height), mode.rateNumerator,
                           mode.rateDenominator};
    return m_device->SetMode(m_selected) ? kMediaOk : kMediaModeRefused;
}

int32_t MediaCamera::SetupDecoders()
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    m_decodersReady = false;
    // Only Motion-JPEG modes have a decoder here.
    if (!(m_subtype == kVideoFormatMJPG)) {
        return kMediaNotFound;
    }
    // The sign test must come first, as the casts would turn a negative size into a huge one.
    // Passing here also bounds the buffer that PrepareSamples allocates from the same two fields.
    if (m_sourceWidth <= 0 || m_height <= 0 ||
        ImageByteCount(static_cast<uint32_t>(m_sourceWidth), static_cast<uint32_t>(m_height), 3,
                       8) > kMaxImageBytes) {
        return kMediaInvalidArgument;
    }
    m_decodersReady = true;
    return kMediaOk;
}

int32_t MediaCamera::PrepareSamples()
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    if (!m_device || !m_decodersReady) {
        return kMediaFail;
    }
    // Made once here and reused by every read.
    m_bgr.assign(size_t{static_cast<uint32_t>(m_sourceWidth)} * static_cast<uint32_t>(m_height) * 3, 0);
    if (!m_device->StartStreaming()) {
        return kMediaFail;
    }
    // Reads one frame straight away into m_ownImage, so the result tells whether the whole path
    // from device to image works.
    return ReadFrameLocked(nullptr);
}

int32_t MediaCamera::ReadFrame(Image* target)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    return ReadFrameLocked(target);
}

// The caller must hold the device lock, which protects m_bgr and m_ownImage as well as the device.
// Grab, ReadFrame and PrepareSamples all come through here.
int32_t MediaCamera::ReadFrameLocked(Image* target)
{
    if (!live || !m_device || !m_decodersReady || m_bgr.empty()) {
        return kMediaFail;
    }
    VideoFrame frame;
    if (!m_device->ReadFrame(frame, kReadTimeoutMs)) {
        return kMediaFail;
    }
    const auto width = static_cast<uint32_t>(m_sourceWidth);
    const auto height = static_cast<uint32_t>(m_height);
    // A damaged frame fails here and leaves the target as it was.
    if (!m_decoder.DecodeBgr(frame.data, frame.size, width, height, m_bgr.data())) {
        return kMediaFail;
    }
    // Without a target the frame goes to the camera's own image. Either one must be RGB8, since
    // the decoded data has three bytes per pixel.
    Image* image = target != nullptr ? target : m_ownImage.get();
    if (image == nullptr || image->GetKind() != kKindRGB8) {
        return kMediaFail;
    }
    // A wider source is cropped evenly: 1920 to 1440 starts at column (1920 - 1440) / 2 = 240 and
    // drops 240 columns on each side. Otherwise the image must have exactly the decoded byte
    // count, and one of another size is refused.
    if (m_sourceWidth > m_storedWidth) {
        if (image->CopyFromBuffer(m_bgr.data(), (m_sourceWidth - m_storedWidth) / 2, 0,
                                  m_sourceWidth, m_height) != 0) {
            return kMediaFail;
        }
    } else if (image->GetByteSize() != m_bgr.size() ||
               image->SetPixelData(m_bgr.data(), static_cast<int64_t>(m_bgr.size())) != 0) {
        return kMediaFail;
    }
    return kMediaOk;
}

bool MediaCamera::SetProcAmp(ProcAmpProperty property, int value, bool readBack, double* field)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    PropertyRange range;
    // A device that gives no range for the property is not asked to set it.
    if (!m_device || !m_device->GetRange(property, range)) {
        return false;
    }
    const bool ok = m_device->Set(property, value, kPropertyFlagManual);
    if (ok && field != nullptr) {
        *field = value;
    }
    if (ok && readBack) {
        int32_t v = 0;
        int32_t flags = 0;
        m_device->Get(property, v, flags);
    }
    return ok;
}

int MediaCamera::SetGainValue(int value)
{
    // Passing the field down lets it change under the device lock, and only if the device accepted
    // the value.
    SetProcAmp(ProcAmpProperty::Gain, value, false, &gain);
    SendControlText(FormatC("%d", value), 42);
    return 1;
}

int MediaCamera::SetContrast(int value)
{
    SetProcAmp(ProcAmpProperty::Contrast, value, false);
    return 1;
}

int MediaCamera::SetBrightness(int value)
{
    SetProcAmp(ProcAmpProperty::Brightness, value, false);
    return 1;
}

int MediaCamera::SetWhiteBalance(int value)
{
    SetProcAmp(ProcAmpProperty::WhiteBalance, value, false);
    return 1;
}

int MediaCamera::SetSaturation(int value)
{
    SetProcAmp(ProcAmpProperty::Saturation, value, true);
    return 1;
}

int MediaCamera::SetSharpness(int value)
{
    SetProcAmp(ProcAmpProperty::Sharpness, value, false);
    return 1;
}

int MediaCamera::SetGamma(int value)
{
    SetProcAmp(ProcAmpProperty::Gamma, value, true);
    return 1;
}

int MediaCamera::SetExposureStep(int value)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    PropertyRange range;
    if (!m_device || !m_device->GetRange(CameraControlProperty::Exposure, range)) {
        return 1;
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A request for -13 on a range of -11 to -5 becomes -11.
    const int v = std::clamp(value, range.minimum, std::max(range.minimum, range.maximum));
    if (m_device->Set(CameraControlProperty::Exposure, v, ExposureFlag())) {
        m_exposureStep = v;
        // Follows the clamped step, not the request, so the -11 of that example is reported as 0.5
        // ms.
        shutter = NominalExposureMs(v);
    }
    return 1;
}

int MediaCamera::SetFocusValue(int focusValue)
{
    std::lock_guard<std::mutex> device(DeviceMutex());
    PropertyRange range;
    if (!m_device || !m_device->GetRange(CameraControlProperty::Focus, range)) {
        return 1;
    }
    // A node that names no step counts as step 1, rather than dividing by zero.
    const int64_t step = range.step > 0 ? range.step : 1;
    // Scales by 2.5, then rounds to the nearest multiple of the step by adding half a step before
    // the integer division. A focus of 33 gives 82.5, cut to 82; with step 5, (2 + 82) / 5 is 16,
    // so 80 is sent. The maximum is applied last.
    const int64_t scaled = static_cast<int64_t>(std::trunc(focusValue * 2.5));
    const int64_t value = std::min<int64_t>(step * ((step / 2 + scaled) / step), range.maximum);
    m_device->Set(CameraControlProperty::Focus,
                  static_cast<int32_t>(std::max<int64_t>(value, INT32_MIN)), kPropertyFlagManual);
    return 1;
}

void MediaCamera::ReadNumber(EntryLine& entry, double& value)
{
    std::string word;
    if (!entry.Word(word)) {
        return;  // no value on the line: the default stays
    }
    const ParseResult<double> parsed = ParseLeadingDouble(word);
    if (parsed.ok()) {
        value = parsed.value;
    }
}

void MediaCamera::ReadScaleWords(EntryLine& entry, std::string& token)
{
    if (token == "PixPerUmPerZoom") {
        ReadNumber(entry, pixPerUmPerZoom);
        // Records that the word was present, even if ReadNumber found no usable value and kept the
        // default.
        m_pixelScaleGiven = true;
        entry.Next();
    }
    if (token == "Maxfps") {
        ReadNumber(entry, m_frameRate);
        entry.Next();
    }
}

void MediaCamera::WriteScaleWords(std::ostream& out) const
{
    // Writes the two words ReadScaleWords understands, in the order it tests them. SelectMode
    // overwrites m_frameRate, so after it has run Maxfps carries the selected mode's rate.
    out << "\tPixPerUmPerZoom " << FormatDefault(pixPerUmPerZoom) << "\tMaxfps "
        << FormatDefault(m_frameRate);
}

}  // namespace qm
