/*
 * Plays a camera: devices in a shared list carry formats, properties and pictures, and a grabber
 * opened on one fills its sink. Frames are either pushed through the device or made by the
 * grabber's own thread, which takes scenes on a time grid, holds each for the set delay, then
 * draws picture, noise and stamp. Locks nest in the order device link mutex, grabber mutex, device
 * mutex; taking them the other way round can deadlock. The thread releases the grabber mutex
 * around its callbacks.
 */
#include "platform/media/SimulatedGrabber.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/ProcessClock.h"

namespace qm {

namespace {

std::mutex g_attachedMutex;
std::vector<std::shared_ptr<SimulatedGrabberDevice>> g_attached;  // guarded by g_attachedMutex

// Bounds the width and height that a region format may name, and through kNoiseStretch the length
// of the noise table.
constexpr int32_t kMaxRegionSide = 4096;
constexpr double kLargestBlurPixels = 10.0;
constexpr double kLargestNoiseGreyLevels = 100.0;
// The sensor-noise table: offsets from 0 to kNoiseSpan, each followed by a stretch of
// kNoiseStretch values (a row of the largest region reads one stretch).
constexpr size_t kNoiseSpan = size_t{1} << 16;
// The largest offset is 65535 and a read takes at most 4096 values, so the last index read is
// 69630 in a table of 69632.
constexpr size_t kNoiseStretch = kMaxRegionSide;

// splitmix64: a fast generator for the rows' noise offsets.
uint64_t NextRandom(uint64_t& state)
{
    // The caller's state advances on each call, so equal starting states give equal sequences.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The stamp's five rows of eight bits: the value's bytes, most significant first, and the
// complement of their exclusive or.
std::array<uint8_t, 5> StampRows(uint32_t value)
{
    // For 0x01020304 the rows are 01, 02, 03, 04 and FB, the complement of their exclusive or 04.
    // Because of the complement a plain black area does not pass as the value 0, whose fifth row
    // is FF.
    const auto b0 = static_cast<uint8_t>(value >> 24);
    const auto b1 = static_cast<uint8_t>(value >> 16);
    const auto b2 = static_cast<uint8_t>(value >> 8);
    const auto b3 = static_cast<uint8_t>(value);
    return {b0, b1, b2, b3, static_cast<uint8_t>(~(b0 ^ b1 ^ b2 ^ b3))};
}

// The first three fields are copied in the machine's byte order. That is enough here, since the
// bytes serve as map keys within the process and have no other use.
std::array<uint8_t, 16> GuidBytes(const VcdGuid& g)
{
    std::array<uint8_t, 16> b{};
    std::memcpy(b.data(), &g.data1, 4);
    std::memcpy(b.data() + 4, &g.data2, 2);
    std::memcpy(b.data() + 6, &g.data3, 2);
    std::memcpy(b.data() + 8, g.data4.data(), 8);
    return b;
}

// "YUY2 (WxH)" or "RGB24 (WxH)": a region format of the given colour format.
bool ParseRegionFormat(const std::string& name, const std::string& colorFormat, int32_t& w,
                       int32_t& h)
{
    const std::string prefix = colorFormat + " (";
    // An empty name fails the prefix test first, so back() is not reached for it. The test of the
    // last character turns away names with an addition, such as "YUY2 (1024x1024) [Skipping 2x]".
    if (name.rfind(prefix, 0) != 0 || name.back() != ')') {
        return false;
    }
    int width = 0;
    int height = 0;
    char close = 0;
    // Five digits at most keep the numbers within an int; a longer number leaves a digit where the
    // x or the bracket is expected and fails. "YUY2 (640x480)" gives 640, 480 and the bracket,
    // three conversions. w and h are written on success only.
    if (std::sscanf(name.c_str() + prefix.size(), "%5dx%5d%c", &width, &height, &close) != 3 ||
        close != ')' || width <= 0 || height <= 0 || width > kMaxRegionSide ||
        height > kMaxRegionSide) {
        return false;
    }
    w = width;
    h = height;
    return true;
}

}  // namespace

SimulatedGrabberDevice::SimulatedGrabberDevice(std::wstring uniqueName, std::wstring serial,
                                               std::vector<SimulatedFormat> formats,
                                               bool regionFormats)
    : m_uniqueName(std::move(uniqueName)),
      m_serial(std::move(serial)),
      m_formats(std::move(formats)),
      m_regionFormats(regionFormats),
      m_fps{3.75, 7.5, 15.0}
{
}

// The names stay as they are whatever the side, so tests can use small pictures under the usual
// names: with side 256, "YUY2 (2048x2048)" is 256 x 256 and the skipping format 128 x 128. A side
// of 0 or less gives the full 2048. Region formats are on, and those have the size their name
// says.
std::shared_ptr<SimulatedGrabberDevice> SimulatedGrabberDevice::Make33UX(std::wstring uniqueName,
                                                                         std::wstring serial,
                                                                         int32_t side)
{
    const int32_t full = side > 0 ? side : 2048;
    auto d = std::make_shared<SimulatedGrabberDevice>(
        std::move(uniqueName), std::move(serial),
        std::vector<SimulatedFormat>{
            {"YUY2 (2048x2048)", full, full, 16, "YUY2"},
            {"YUY2 (1024x1024) [Skipping 2x]", full / 2, full / 2, 16, "YUY2"}},
        true);
    // The exposure element gets a range, and below it an absolute value, under the same key. The
    // two are stored apart: setting one leaves the other where it was.
    d->SetRange(Vcd::ItemExposure, Vcd::ElementValue, -13, -2, -7);
    d->SetSwitchElement(Vcd::ItemExposure, Vcd::ElementAuto, false);
    d->SetAbsolute(Vcd::ItemExposure, Vcd::ElementValue, 0.0001, 0.25, 0.01, "sec");
    d->SetRange(Vcd::ItemGain, Vcd::ElementValue, 0, 1023, 0);
    d->SetSwitchElement(Vcd::ItemGain, Vcd::ElementAuto, false);
    d->SetSwitchElement(Vcd::ItemPartialScan, Vcd::ElementAutoCenter, true);
    d->SetRange(Vcd::ItemPartialScan, Vcd::ElementOffsetX, 0, 2248, 0);
    d->SetRange(Vcd::ItemPartialScan, Vcd::ElementOffsetY, 0, 2048, 0);
    return d;
}

// This device has no region formats, no absolute exposure and no partial scan, so HasInterface
// answers false for those.
std::shared_ptr<SimulatedGrabberDevice> SimulatedGrabberDevice::Make27AU(std::wstring uniqueName,
                                                                         std::wstring serial,
                                                                         int32_t side)
{
    const int32_t full = side > 0 ? side : 1536;
    // With a given side the second format is half of it, 150 for 300; the defaults 1536 and 1024
    // are not in that ratio.
    const int32_t small = side > 0 ? side / 2 : 1024;
    auto d = std::make_shared<SimulatedGrabberDevice>(
        std::move(uniqueName), std::move(serial),
        std::vector<SimulatedFormat>{{"RGB24 (1536x1536)", full, full, 24, "RGB24"},
                                     {"RGB24 (1024x1024)", small, small, 24, "RGB24"}},
        false);
    d->SetRange(Vcd::ItemExposure, Vcd::ElementValue, 1, 10000, 100);
    d->SetSwitchElement(Vcd::ItemExposure, Vcd::ElementAuto, false);
    d->SetRange(Vcd::ItemGain, Vcd::ElementValue, 0, 1023, 0);
    d->SetSwitchElement(Vcd::ItemGain, Vcd::ElementAuto, false);
    return d;
}

// Both parts are needed: ElementValue and ElementAuto occur under the exposure item and under the
// gain item.
SimulatedGrabberDevice::Key SimulatedGrabberDevice::MakeKey(const VcdGuid& item,
                                                            const VcdGuid& element)
{
    return {GuidBytes(item), GuidBytes(element)};
}

// Takes no lock itself, so the caller must hold m_mutex and use the pointer only while it does:
// RemoveElement may erase the entry afterwards.
SimulatedGrabberDevice::Element* SimulatedGrabberDevice::Find(const VcdGuid& item,
                                                              const VcdGuid& element)
{
    const auto it = m_elements.find(MakeKey(item, element));
    return it != m_elements.end() ? &it->second : nullptr;
}

// Changes the list that SetFPS checks against; a rate that a grabber has already taken stays in
// force.
void SimulatedGrabberDevice::SetFps(std::vector<double> fps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fps = std::move(fps);
}

// Names add up over calls. They are checked in SetVideoFormat, so a format already in use is not
// affected.
void SimulatedGrabberDevice::RefuseFormat(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusedFormats.push_back(name);
}

void SimulatedGrabberDevice::RefuseFps(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseFps = refuse;
}

// Checked when live starts; a grabber that is already live goes on.
void SimulatedGrabberDevice::RefuseStartLive(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseStartLive = refuse;
}

// Makes each property call of the grabber return false, HasInterface included. RangeValue,
// AbsoluteValue and SwitchValue of the device still answer, so a test can see what is stored.
void SimulatedGrabberDevice::RefuseProperties(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseProperties = refuse;
}

void SimulatedGrabberDevice::SetRange(const VcdGuid& item, const VcdGuid& element, int32_t minimum,
                                      int32_t maximum, int32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Creates the element or adds to the one there, so a range, a switch and an absolute value can
    // share one key. The value is stored as given, without a check against the limits.
    Element& e = m_elements[MakeKey(item, element)];
    e.hasRange = true;
    e.minimum = minimum;
    e.maximum = maximum;
    e.value = value;
}

void SimulatedGrabberDevice::SetAbsolute(const VcdGuid& item, const VcdGuid& element,
                                         double minimum, double maximum, double value,
                                         std::string dimension)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Element& e = m_elements[MakeKey(item, element)];
    e.hasAbsolute = true;
    e.absMinimum = minimum;
    e.absMaximum = maximum;
    e.absValue = value;
    e.dimension = std::move(dimension);
}

void SimulatedGrabberDevice::SetSwitchElement(const VcdGuid& item, const VcdGuid& element, bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Element& e = m_elements[MakeKey(item, element)];
    e.hasSwitch = true;
    e.on = on;
}

// Takes away the range, switch and absolute value of the key together.
void SimulatedGrabberDevice::RemoveElement(const VcdGuid& item, const VcdGuid& element)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_elements.erase(MakeKey(item, element));
}

// StartLive reads this to decide whether to make the frame thread, and the thread reads it again
// at each scene. Switching it on after a start without it makes no thread.
void SimulatedGrabberDevice::SetFreeRunning(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_freeRunning = on;
}

void SimulatedGrabberDevice::Unplug()
{
    // Held to the end, so the grabber cannot go away under the pointer: StopLive, which its
    // destructor runs, needs this mutex to unlink it.
    std::lock_guard<std::mutex> link(m_linkMutex);
    {
        // Released before Unplugged takes the grabber's mutex, since the grabber's methods take
        // theirs first and this one second.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuseStartLive = true;
    }
    if (m_liveGrabber != nullptr) {
        m_liveGrabber->Unplugged();
        m_liveGrabber = nullptr;
    }
}

std::shared_ptr<const std::vector<uint8_t>> SimulatedGrabberDevice::ShownPicture(
    const std::string& formatName, const std::shared_ptr<const std::vector<uint8_t>>& sharp,
    double blurPixels) const
{
    // Written so that a NaN also counts as no blur. The sharp picture is then shared, not copied.
    if (!(blurPixels > 0.0)) {
        return sharp;
    }
    // The picture is a bare run of bytes; its width and height come from the format of that name.
    for (const SimulatedFormat& f : m_formats) {
        if (f.name == formatName) {
            return std::make_shared<const std::vector<uint8_t>>(
                BlurPicture(*sharp, f.width, f.height, blurPixels));
        }
    }
    int32_t w = 0;
    int32_t h = 0;
    // A region format is in no list, so its size is read from the name.
    if (m_regionFormats && !m_formats.empty() &&
        ParseRegionFormat(formatName, m_formats.front().colorFormat, w, h)) {
        return std::make_shared<const std::vector<uint8_t>>(BlurPicture(*sharp, w, h, blurPixels));
    }
    return sharp;  // a picture for no format of the device is never shown
}

void SimulatedGrabberDevice::SetFramePicture(const std::string& formatName,
                                             std::vector<uint8_t> grey)
{
    // Held by shared pointers to constant data: a frame already waiting in the grabber's thread
    // keeps the picture it was taken with when this one replaces it.
    auto picture = std::make_shared<const std::vector<uint8_t>>(std::move(grey));
    double blur = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        blur = m_blurPixels;
    }
    // Blurred outside the lock: a large picture takes a while, and frames go on meanwhile.
    auto shown = ShownPicture(formatName, picture, blur);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The sharp picture is kept beside the shown one so that SetBlur starts from it; blurring the
    // shown one again would add blur to blur. The size is not checked here: Run does not draw a
    // picture that disagrees with its format and fills the frame with a grey instead.
    m_sharpPictures[formatName] = std::move(picture);
    m_pictures[formatName] = std::move(shown);
}

void SimulatedGrabberDevice::SetBlur(double pixels)
{
    // A negative value becomes 0, 25 becomes 10, and NaN or infinity becomes 0.
    const double blur = std::isfinite(pixels) ? std::clamp(pixels, 0.0, kLargestBlurPixels) : 0.0;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> sharp;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blurPixels = blur;
        // Copies the map of pointers, not the pixels, so the lock is held briefly and the slow
        // blurring below runs without it.
        sharp = m_sharpPictures;
    }
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> shown;
    for (const auto& [name, picture] : sharp) {
        shown[name] = ShownPicture(name, picture, blur);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_blurPixels == blur) {  // else a later call has set its own
        for (auto& [name, picture] : shown) {
            // A differing pointer means that SetFramePicture has put in another picture meanwhile;
            // the blurred copy of the old one is then dropped.
            if (m_sharpPictures[name] == sharp[name]) {
                m_pictures[name] = std::move(picture);
            }
        }
    }
}

void SimulatedGrabberDevice::SetSensorNoise(double greyLevels)
{
    const double sigma =
        std::isfinite(greyLevels) ? std::clamp(greyLevels, 0.0, kLargestNoiseGreyLevels) : 0.0;
    // The table is computed before the lock is taken, and a null table stands for no noise, which
    // lets the frame thread leave out that step.
    auto table = sigma > 0.0
                     ? std::make_shared<const std::vector<int16_t>>(MakeSensorNoiseTable(sigma))
                     : nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noise = std::move(table);
}

void SimulatedGrabberDevice::SetFrameStamp(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameStamp = on;
}

void SimulatedGrabberDevice::SetPictureShift(PictureShift shiftYPixels)
{
    // An empty function becomes a null pointer, so no shift is asked for. The frame thread copies
    // the pointer and calls the function without a lock, so the function stays alive when
    // replaced, and a call under way may still be running after this returns.
    auto shift =
        shiftYPixels ? std::make_shared<const PictureShift>(std::move(shiftYPixels)) : nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shift = std::move(shift);
}

void SimulatedGrabberDevice::SetFrameDelivered(FrameDelivered delivered)
{
    auto told = delivered ? std::make_shared<const FrameDelivered>(std::move(delivered)) : nullptr;
    // Read when a frame is delivered, unlike the shift, so a change also applies to frames already
    // waiting.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delivered = std::move(told);
}

void SimulatedGrabberDevice::SetFrameDelay(int32_t delayMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each scene takes the delay in force when it is taken. The queue keeps the order of the
    // scenes, so after a shortened delay a new frame still waits behind the older ones.
    m_frameDelayMs = std::clamp(delayMs, 0, 10000);
}

// Draws a grey picture moved down by shiftY rows, or up for a negative value, in one or more equal
// bytes per pixel. Fractions of a row are blended from two neighbouring rows.
void DrawShiftedPicture(const std::vector<uint8_t>& picture, int32_t width, int32_t height,
                        double shiftY, int bytesPerPixel, RowOrder order, std::vector<uint8_t>& out)
{
    const size_t w = static_cast<uint32_t>(std::max(width, 0));
    const size_t h = static_cast<uint32_t>(std::max(height, 0));
    const size_t bpp = static_cast<size_t>(std::max(bytesPerPixel, 1));
    // Sized before the checks, so out has the frame's size even when the picture is too small to
    // be drawn.
    out.resize(w * h * bpp);
    if (w == 0 || h == 0 || picture.size() < w * h) {
        return;
    }
    // No shift past the frame (and no number that is none): the far rows fill the frame.
    const double limit = static_cast<double>(h);
    const double shift = std::isfinite(shiftY) ? std::clamp(shiftY, -limit, limit) : 0.0;
    // Rounding down keeps the fraction in 0 to 1 for negative shifts too: -0.25 gives whole -1 and
    // a fraction of 0.75.
    const double whole = std::floor(shift);
    // Weights in 1/256: row y shows source rows y - whole - 1 and y - whole.
    const auto upper = static_cast<uint32_t>(std::lround((shift - whole) * 256.0));
    // A shift of 1.25 gives whole 1, upper 64 and lower 192: row 10 is three quarters of source
    // row 9 and a quarter of row 8. upper is at most 256, so this cannot go below 0.
    const auto lower = 256u - upper;
    const auto rows = static_cast<int64_t>(h);
    // Rows beyond the picture repeat its first or last row, which fills the strip that a shift
    // uncovers.
    auto sourceRow = [&](int64_t y) {
        return picture.data() + static_cast<size_t>(std::clamp<int64_t>(y, 0, rows - 1)) * w;
    };
    for (int64_t y = 0; y < rows; ++y) {
        const int64_t from = y - static_cast<int64_t>(whole);
        const uint8_t* a = sourceRow(from);      // weight lower
        const uint8_t* b = sourceRow(from - 1);  // weight upper
        // In a bottom-up frame of 4 rows, shown row 0 is stored as row 3.
        const int64_t target = order == RowOrder::BottomUp ? rows - 1 - y : y;
        uint8_t* row = out.data() + static_cast<size_t>(target) * w * bpp;
        for (size_t x = 0; x < w; ++x) {
            // Adding 128 rounds to the nearest grey. With 100 and 200 at weights 192 and 64 the
            // sum is 32128, which gives 125. Two values of 255 give 65408 and so 255, which still
            // fits the byte.
            const auto value = static_cast<uint8_t>((a[x] * lower + b[x] * upper + 128u) >> 8);
            std::fill_n(row + x * bpp, bpp, value);
        }
    }
}

// Gaussian blur in two passes, one along the rows and one down the columns, with the same weights.
// The result is the same as with a square of weights, at far fewer multiplications per pixel.
std::vector<uint8_t> BlurPicture(const std::vector<uint8_t>& grey, int32_t width, int32_t height,
                                 double sigmaPixels)
{
    const size_t w = static_cast<uint32_t>(std::max(width, 0));
    const size_t h = static_cast<uint32_t>(std::max(height, 0));
    // A sigma that is not a positive finite number, or a picture whose size disagrees with width
    // and height, gives back an unchanged copy.
    if (!(sigmaPixels > 0.0) || !std::isfinite(sigmaPixels) || w == 0 || h == 0 ||
        grey.size() != w * h) {
        return grey;
    }
    // Three standard deviations each way hold all but 0.3 % of the weight.
    const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigmaPixels)));
    // A sigma of 2 gives radius 6 and 13 weights, so 26 multiplications a pixel in two passes
    // instead of 169.
    std::vector<float> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        const double weight = std::exp(-0.5 * i * i / (sigmaPixels * sigmaPixels));
        kernel[static_cast<size_t>(i + radius)] = static_cast<float>(weight);
        sum += weight;
    }
    // Scaled to a sum of 1, so an even area keeps its grey although the tails are cut off.
    for (float& weight : kernel) {
        weight = static_cast<float>(weight / sum);
    }
    const auto last = [](size_t n) { return static_cast<int64_t>(n) - 1; };
    // Along the rows, then down the columns.
    std::vector<float> across(w * h);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = grey.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            float value = 0.0f;
            for (int i = -radius; i <= radius; ++i) {
                // Positions outside the row take the edge pixel; counting them as 0 would darken
                // the borders.
                const int64_t at = std::clamp<int64_t>(static_cast<int64_t>(x) + i, 0, last(w));
                value += kernel[static_cast<size_t>(i + radius)] * row[at];
            }
            across[y * w + x] = value;
        }
    }
    std::vector<uint8_t> out(w * h);
    std::vector<float> column(w);
    for (size_t y = 0; y < h; ++y) {
        // Each output row is summed from whole source rows, which reads memory in order instead of
        // jumping a row for every value.
        std::fill(column.begin(), column.end(), 0.0f);
        for (int i = -radius; i <= radius; ++i) {
            const auto from =
                static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(y) + i, 0, last(h)));
            const float weight = kernel[static_cast<size_t>(i + radius)];
            const float* source = across.data() + from * w;
            for (size_t x = 0; x < w; ++x) {
                column[x] += weight * source[x];
            }
        }
        for (size_t x = 0; x < w; ++x) {
            // Adding a half rounds instead of cutting off. The clamp comes before the cast because
            // converting a float outside the byte's range is undefined.
            out[y * w + x] = static_cast<uint8_t>(std::clamp(column[x] + 0.5f, 0.0f, 255.0f));
        }
    }
    return out;
}

// Building the table once moves the costly Gaussian draws out of the frame loop; a frame then
// needs one random offset per stretch and an addition per pixel.
std::vector<int16_t> MakeSensorNoiseTable(double sigmaGreyLevels)
{
    std::vector<int16_t> table(kNoiseSpan + kNoiseStretch);
    // A fixed seed: the table is the same at every start; each frame reads it at new offsets.
    std::mt19937 random(20240611u);
    std::normal_distribution<double> gauss(0.0, std::max(sigmaGreyLevels, 0.0));
    for (int16_t& value : table) {
        // Limited to 255 either way, which already takes any grey to black or white. Rounding to
        // whole greys means that a very small sigma gives almost nothing but zeros.
        value = static_cast<int16_t>(std::clamp(std::lround(gauss(random)), -255L, 255L));
    }
    return table;
}

void AddSensorNoise(const std::vector<int16_t>& table, int32_t width, int32_t height,
                    int bytesPerPixel, uint64_t& random, std::vector<uint8_t>& frame)
{
    const size_t w = static_cast<uint32_t>(std::max(width, 0));
    const size_t h = static_cast<uint32_t>(std::max(height, 0));
    const size_t bpp = static_cast<size_t>(std::max(bytesPerPixel, 1));
    // Also catches a table not made by MakeSensorNoiseTable: with fewer values an offset near the
    // end would read past it.
    if (table.size() < kNoiseSpan + kNoiseStretch || frame.size() < w * h * bpp) {
        return;
    }
    for (size_t y = 0; y < h; ++y) {
        uint8_t* row = frame.data() + y * w * bpp;
        // A row wider than a stretch reads one stretch after another, each from its offset.
        for (size_t x0 = 0; x0 < w; x0 += kNoiseStretch) {
            // A row of 5000 pixels reads 4096 values from one offset and 904 from another.
            const size_t n = std::min(w - x0, kNoiseStretch);
            // Takes the upper 24 bits of the random number. The span is a power of two, so each
            // offset is equally likely.
            const int16_t* noise = table.data() + (NextRandom(random) >> 40) % kNoiseSpan;
            uint8_t* at = row + x0 * bpp;
            if (bpp == 1) {
                for (size_t x = 0; x < n; ++x) {
                    const int value = at[x] + noise[x];
                    // Sums outside 0 to 255 stop at black or white; a plain cast would wrap 260
                    // round to 4.
                    at[x] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
                }
            } else if (bpp == 3) {
                for (size_t x = 0; x < n; ++x) {
                    // Only the first byte of the pixel is read and the result goes to all three.
                    // This relies on the grey pixels of DrawShiftedPicture; a coloured pixel would
                    // turn grey.
                    const int value = at[3 * x] + noise[x];
                    const auto grey =
                        static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
                    at[3 * x] = grey;
                    at[3 * x + 1] = grey;
                    at[3 * x + 2] = grey;
                }
            } else {
                for (size_t x = 0; x < n; ++x) {
                    const int value = at[x * bpp] + noise[x];
                    std::fill_n(at + x * bpp, bpp,
                                static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)));
                }
            }
        }
    }
}

// Writes the value as black and white blocks, eight across and five down, in the upper left corner
// of the picture as shown. ReadFrameStamp gets it back from there. A frame too small for the stamp
// is left as it is.
void DrawFrameStamp(uint32_t value, int32_t width, int32_t height, int bytesPerPixel,
                    RowOrder order, std::vector<uint8_t>& frame)
{
    const size_t bpp = static_cast<size_t>(std::max(bytesPerPixel, 1));
    if (width < kFrameStampWidth || height < kFrameStampHeight ||
        frame.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * bpp) {
        return;
    }
    const std::array<uint8_t, 5> rows = StampRows(value);
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    for (int y = 0; y < kFrameStampHeight; ++y) {
        const uint8_t bits = rows[static_cast<size_t>(y / kFrameStampBlock)];
        // The corner is that of the shown picture, so in a bottom-up frame the first stamp row
        // goes into the last stored row.
        const int stored = order == RowOrder::BottomUp ? height - 1 - y : y;
        uint8_t* row = frame.data() + static_cast<size_t>(stored) * rowBytes;
        for (int block = 0; block < 8; ++block) {
            // The highest bit is the leftmost block: 0x81 gives white, six black, white.
            const uint8_t grey = (bits >> (7 - block)) & 1u ? 255 : 0;
            std::fill_n(row + static_cast<size_t>(block * kFrameStampBlock) * bpp,
                        kFrameStampBlock * bpp, grey);
        }
    }
}

// Expects one byte a pixel with the top row first, so a bottom-up or colour frame must be
// converted before. rowBytes may exceed the width, for rows with padding. value is written only
// when a stamp is found.
bool ReadFrameStamp(const uint8_t* grey, int32_t width, int32_t height, size_t rowBytes,
                    uint32_t& value)
{
    if (grey == nullptr || width < kFrameStampWidth || height < kFrameStampHeight ||
        rowBytes < static_cast<size_t>(kFrameStampWidth)) {
        return false;
    }
    std::array<uint8_t, 5> rows{};
    for (int r = 0; r < 5; ++r) {
        for (int block = 0; block < 8; ++block) {
            int sum = 0;
            for (int y = 0; y < kFrameStampBlock; ++y) {
                const uint8_t* at = grey + static_cast<size_t>(r * kFrameStampBlock + y) * rowBytes +
                                    static_cast<size_t>(block * kFrameStampBlock);
                for (int x = 0; x < kFrameStampBlock; ++x) {
                    sum += at[x];
                }
            }
            // Averaging the whole block lets a stamp survive noise and slight losses on the way. A
            // mean under 64 is a 0 bit, over 191 a 1 bit; anything between ends the search.
            const int mean = sum / (kFrameStampBlock * kFrameStampBlock);
            if (mean >= 64 && mean <= 191) {
                return false;  // no block of a stamp
            }
            if (mean > 191) {
                rows[static_cast<size_t>(r)] |= static_cast<uint8_t>(1u << (7 - block));
            }
        }
    }
    const uint32_t read = (uint32_t{rows[0]} << 24) | (uint32_t{rows[1]} << 16) |
                          (uint32_t{rows[2]} << 8) | rows[3];
    // Recomputes the fifth row from the four bytes read and compares it with the one in the
    // picture, which turns away most picture content that happens to be black and white.
    if (StampRows(read) != rows) {
        return false;
    }
    value = read;
    return true;
}

// The link mutex is held during the push, so StopLive waits for it and the grabber cannot be
// unlinked halfway. False when no grabber is live on this device. Passing the address of fill
// works because Push has used it by the time it returns.
bool SimulatedGrabberDevice::PushFrame(uint8_t fill, int64_t start100ns, int64_t end100ns,
                                       uint64_t further)
{
    std::lock_guard<std::mutex> link(m_linkMutex);
    return m_liveGrabber != nullptr &&
           m_liveGrabber->Push(&fill, nullptr, SampleTimes{start100ns, end100ns, further});
}

// As PushFrame, but the bytes are the frame: their count must match the format and the sink's
// frame type exactly, or nothing is published.
bool SimulatedGrabberDevice::PushFrameBytes(const std::vector<uint8_t>& bytes, int64_t start100ns,
                                            int64_t end100ns, uint64_t further)
{
    std::lock_guard<std::mutex> link(m_linkMutex);
    return m_liveGrabber != nullptr &&
           m_liveGrabber->Push(nullptr, &bytes, SampleTimes{start100ns, end100ns, further});
}

// The test's view of what a camera has set, read past the refusal of RefuseProperties. value is
// left alone when there is no such range.
bool SimulatedGrabberDevice::RangeValue(const VcdGuid& item, const VcdGuid& element,
                                        int32_t& value) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_elements.find(MakeKey(item, element));
    if (it == m_elements.end() || !it->second.hasRange) {
        return false;
    }
    value = it->second.value;
    return true;
}

bool SimulatedGrabberDevice::AbsoluteValue(const VcdGuid& item, const VcdGuid& element,
                                           double& value) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_elements.find(MakeKey(item, element));
    if (it == m_elements.end() || !it->second.hasAbsolute) {
        return false;
    }
    value = it->second.absValue;
    return true;
}

bool SimulatedGrabberDevice::SwitchValue(const VcdGuid& item, const VcdGuid& element,
                                         bool& on) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_elements.find(MakeKey(item, element));
    if (it == m_elements.end() || !it->second.hasSwitch) {
        return false;
    }
    on = it->second.on;
    return true;
}

// The last name that SetVideoFormat accepted. Opening or closing a grabber does not reset it, and
// Run looks up the picture by it.
std::string SimulatedGrabberDevice::CurrentFormat() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentFormat;
}

void AttachSimulatedGrabberDevice(std::shared_ptr<SimulatedGrabberDevice> device)
{
    std::lock_guard<std::mutex> lock(g_attachedMutex);
    g_attached.push_back(std::move(device));
}

void DetachSimulatedGrabberDevices()
{
    // Empties the list only. A grabber with a device open shares ownership of it and goes on
    // working.
    std::lock_guard<std::mutex> lock(g_attachedMutex);
    g_attached.clear();
}

std::vector<std::shared_ptr<SimulatedGrabberDevice>> SimulatedGrabberDevices()
{
    std::lock_guard<std::mutex> lock(g_attachedMutex);
    // Returns a copy of the list, so callers go through it without holding the mutex.
    return g_attached;
}

ScopedSimulatedGrabberDevices::ScopedSimulatedGrabberDevices(
    std::vector<std::shared_ptr<SimulatedGrabberDevice>> devices)
{
    // Replaces whatever was attached before. The destructor empties the list and does not bring
    // earlier devices back, so two of these should not be nested.
    DetachSimulatedGrabberDevices();
    for (auto& d : devices) {
        AttachSimulatedGrabberDevice(std::move(d));
    }
}

ScopedSimulatedGrabberDevices::~ScopedSimulatedGrabberDevices()
{
    DetachSimulatedGrabberDevices();
}

SimulatedGrabber::~SimulatedGrabber()
{
    // Needed before the members go: it takes this grabber out of the device and joins the thread,
    // and destroying a std::thread that is still joinable ends the program.
    CloseDev();
}

std::vector<VideoCaptureDeviceItem> SimulatedGrabber::GetAvailableVideoCaptureDevices()
{
    std::vector<VideoCaptureDeviceItem> items;
    for (const auto& d : SimulatedGrabberDevices()) {
        items.push_back({d->UniqueName(), d->SerialNumber()});
    }
    return items;
}

bool SimulatedGrabber::OpenDev(const VideoCaptureDeviceItem& device)
{
    // An open device is closed first, so after a failed search no device is open, not even the
    // earlier one.
    CloseDev();
    for (const auto& d : SimulatedGrabberDevices()) {
        // The first attached device with the name is taken; a second one of the same name cannot
        // be reached.
        if (d->UniqueName() == device.uniqueName) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_device = d;
            // An empty format has width 0, which makes StartLive and GetAvailableFPS fail until
            // SetVideoFormat succeeds.
            m_format = SimulatedFormat{};
            m_unplugged = false;
            return true;
        }
    }
    return false;
}

bool SimulatedGrabber::CloseDev()
{
    // Comes before the device is dropped, because Run uses m_device without testing it. It also
    // locks m_mutex itself, so it cannot be called under the lock below.
    StopLive();
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool wasOpen = m_device != nullptr;
    m_device.reset();
    return wasOpen;
}

bool SimulatedGrabber::IsDevOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device != nullptr && !m_unplugged;
}

// Called by the device with its link mutex held. m_device is kept, so StopLive and CloseDev still
// find the device, while IsDevOpen reports false.
void SimulatedGrabber::Unplugged()
{
    // The free-running thread idles while not live; StopLive or the close joins it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live = false;
    m_unplugged = true;
}

std::vector<std::wstring> SimulatedGrabber::GetAvailableVideoFormats()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> names;
    if (m_device) {
        for (const SimulatedFormat& f : m_device->m_formats) {
            // Widens character by character, which is right for plain ASCII names like those of
            // the two ready-made devices. Region formats are accepted by SetVideoFormat but not
            // listed here.
            names.emplace_back(f.name.begin(), f.name.end());
        }
    }
    return names;
}

bool SimulatedGrabber::SetVideoFormat(const std::string& formatName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The format must not change while live: Run sizes and draws each frame by m_format.
    if (!m_device || m_live) {
        return false;
    }
    std::lock_guard<std::mutex> device(m_device->m_mutex);
    const auto& refused = m_device->m_refusedFormats;
    // The refusals come first, so they hold for listed and region formats alike.
    if (std::find(refused.begin(), refused.end(), formatName) != refused.end()) {
        return false;
    }
    for (const SimulatedFormat& f : m_device->m_formats) {
        if (f.name == formatName) {
            m_format = f;
            m_device->m_currentFormat = formatName;
            return true;
        }
    }
    int32_t w = 0;
    int32_t h = 0;
    // The listed names had their turn above, so a full-size name keeps the size set for the
    // device. Other names are read as a region: "YUY2 (640x480)" takes 16 bits and YUY2 from the
    // first format and 640 x 480 from the name.
    if (m_device->m_regionFormats && !m_device->m_formats.empty() &&
        ParseRegionFormat(formatName, m_device->m_formats.front().colorFormat, w, h)) {
        m_format = m_device->m_formats.front();
        m_format.name = formatName;
        m_format.width = w;
        m_format.height = h;
        m_device->m_currentFormat = formatName;
        return true;
    }
    return false;
}

VideoFormatItem SimulatedGrabber::GetVideoFormat() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return VideoFormatItem{m_format.width, m_format.height, m_format.bitsPerPixel,
                           m_format.colorFormat};
}

std::vector<double> SimulatedGrabber::GetAvailableFPS()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A width of 0 means that no format has been chosen; there are no rates before one is.
    if (!m_device || m_format.width == 0) {
        return {};
    }
    std::lock_guard<std::mutex> device(m_device->m_mutex);
    return m_device->m_fps;
}

bool SimulatedGrabber::SetFPS(double fps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_device) {
        return false;
    }
    std::lock_guard<std::mutex> device(m_device->m_mutex);
    const auto& list = m_device->m_fps;
    // Compared exactly, so the caller should pass a value taken from GetAvailableFPS: 7.5 is
    // found, 7.49 is not.
    if (m_device->m_refuseFps || std::find(list.begin(), list.end(), fps) == list.end()) {
        return false;
    }
    // Run reads the rate once when it starts, so a change while live takes effect at the next
    // start.
    m_fps = fps;
    return true;
}

bool SimulatedGrabber::SetSinkType(std::shared_ptr<FrameHandlerSink> sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The thread writes into the sink while live, so it cannot be exchanged then. A null sink is
    // accepted here but makes StartLive fail.
    if (m_live) {
        return false;
    }
    m_sink = std::move(sink);
    return true;
}

bool SimulatedGrabber::StartLive(bool)
{
    std::shared_ptr<SimulatedGrabberDevice> device;
    bool freeRunning = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second start changes nothing: the sink is not cleared and the start time stays.
        if (m_live) {
            return true;
        }
        if (!m_device || !m_sink || m_format.width == 0) {
            return false;
        }
        {
            std::lock_guard<std::mutex> d(m_device->m_mutex);
            if (m_device->m_refuseStartLive) {
                return false;
            }
            freeRunning = m_device->m_freeRunning;
        }
        // Removes the frames of an earlier run, so a reader cannot take one of them for a frame of
        // this stream.
        m_sink->Clear();
        m_live = true;
        m_graphStartMs = NowMs();
        // Still true from an earlier stop; left so, the new thread would end at its first wait.
        m_stopThread = false;
        device = m_device;
    }
    {
        // Taken after m_mutex has been released, because Push and Unplug take the link mutex first
        // and the grabber's mutex second.
        std::lock_guard<std::mutex> link(device->m_linkMutex);
        device->m_liveGrabber = this;
    }
    if (freeRunning) {
        // Started last, when all that Run reads has been set.
        m_thread = std::thread([this] { Run(); });
    }
    return true;
}

bool SimulatedGrabber::StopLive()
{
    std::shared_ptr<SimulatedGrabberDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        device = m_device;
    }
    // Unlinking comes first: waiting for the link mutex lets a push in progress finish, and later
    // pushes find no grabber.
    if (device) {
        std::lock_guard<std::mutex> link(device->m_linkMutex);
        // The device may by now belong to another live grabber, whose link must stay.
        if (device->m_liveGrabber == this) {
            device->m_liveGrabber = nullptr;
        }
    }
    // Called without m_mutex: Run needs it to see the stop flag, so joining while holding it would
    // never end. For the same reason a callback from Run must not call StopLive, as the thread
    // would wait for itself.
    StopThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool was = m_live;
    m_live = false;
    return was;
}

void SimulatedGrabber::StopThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the change cannot fall between the thread's test of the flag and
        // its going to sleep, where the wake-up would be lost.
        m_stopThread = true;
    }
    m_wake.notify_all();
    // There is no thread when frames are pushed or after an earlier stop.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool SimulatedGrabber::IsLive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live;
}

int32_t SimulatedGrabber::GetAcqSizeMaxX() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The size of the chosen format, 0 before one is set.
    return m_format.width;
}

int32_t SimulatedGrabber::GetAcqSizeMaxY() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format.height;
}

int64_t SimulatedGrabber::GetGraphStartReferenceTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // One millisecond is 10000 units of 100 ns. The value stays after a stop until the next start.
    return m_graphStartMs * 10000;
}

int64_t SimulatedGrabber::GetCurReferenceTime() const
{
    return NowMs() * 10000;
}

// The common path of the property calls: it finds the element and runs f on it with the grabber
// and device mutexes held, so f must not call back into either. The result is that of f, or false
// when no device is open, properties are refused or the element is missing.
template <typename F>
bool SimulatedGrabber::WithElement(const VcdGuid& item, const VcdGuid& element, F f)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_device) {
        return false;
    }
    std::lock_guard<std::mutex> device(m_device->m_mutex);
    if (m_device->m_refuseProperties) {
        return false;
    }
    SimulatedGrabberDevice::Element* e = m_device->Find(item, element);
    return e != nullptr && f(*e);
}

bool SimulatedGrabber::HasInterface(const VcdGuid& item, const VcdGuid& element,
                                    const VcdGuid& interfaceId)
{
    // An element can offer several interfaces at once, as the exposure value does with range and
    // absolute value. An identifier other than these three gives false.
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        return (interfaceId == Vcd::InterfaceRange && e.hasRange) ||
               (interfaceId == Vcd::InterfaceSwitch && e.hasSwitch) ||
               (interfaceId == Vcd::InterfaceAbsoluteValue && e.hasAbsolute);
    });
}

bool SimulatedGrabber::GetRange(const VcdGuid& item, const VcdGuid& element, int32_t& minimum,
                                int32_t& maximum)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        // The outputs are written even when the element has no range, so they mean something only
        // when the result is true. The other getters work in the same way.
        minimum = e.minimum;
        maximum = e.maximum;
        return e.hasRange;
    });
}

bool SimulatedGrabber::GetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t& value)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        value = e.value;
        return e.hasRange;
    });
}

bool SimulatedGrabber::SetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t value)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        // A value outside the limits is refused, not brought into them: with a gain range of 0 to
        // 1023, 1024 gives false and the old value stays.
        if (!e.hasRange || value < e.minimum || value > e.maximum) {
            return false;
        }
        e.value = value;
        return true;
    });
}

bool SimulatedGrabber::GetSwitch(const VcdGuid& item, const VcdGuid& element, bool& on)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        on = e.on;
        return e.hasSwitch;
    });
}

bool SimulatedGrabber::SetSwitch(const VcdGuid& item, const VcdGuid& element, bool on)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        if (!e.hasSwitch) {
            return false;
        }
        // Only the switch changes. Turning an automatic mode on neither moves the value beside it
        // nor blocks setting it.
        e.on = on;
        return true;
    });
}

bool SimulatedGrabber::GetAbsoluteRange(const VcdGuid& item, const VcdGuid& element,
                                        double& minimum, double& maximum)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        minimum = e.absMinimum;
        maximum = e.absMaximum;
        return e.hasAbsolute;
    });
}

bool SimulatedGrabber::GetAbsoluteValue(const VcdGuid& item, const VcdGuid& element, double& value)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        value = e.absValue;
        return e.hasAbsolute;
    });
}

bool SimulatedGrabber::SetAbsoluteValue(const VcdGuid& item, const VcdGuid& element, double value)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        // Written as a negated test of being inside, so that NaN, which fails every comparison, is
        // refused as well.
        if (!e.hasAbsolute || !(value >= e.absMinimum && value <= e.absMaximum)) {
            return false;
        }
        e.absValue = value;
        return true;
    });
}

bool SimulatedGrabber::GetAbsoluteDimension(const VcdGuid& item, const VcdGuid& element,
                                            std::string& dimension)
{
    return WithElement(item, element, [&](SimulatedGrabberDevice::Element& e) {
        dimension = e.dimension;
        return e.hasAbsolute;
    });
}

// The sink's frame type sets the size, not the bits per pixel of the format: a 640 x 480 YUY2
// format takes 307200 bytes in a Y800 sink and 921600 in an RGB24 one. The caller holds m_mutex.
size_t SimulatedGrabber::FrameBytes() const
{
    const size_t pixels =
        size_t{static_cast<uint32_t>(m_format.width)} * static_cast<uint32_t>(m_format.height);
    return m_sink && m_sink->GetFrameType() == SinkFrameType::RGB24 ? pixels * 3 : pixels;
}

// With bytes given they are the frame and fill is not read; without them fill must point to the
// grey for the whole frame.
bool SimulatedGrabber::Push(const uint8_t* fill, const std::vector<uint8_t>* bytes,
                            const SampleTimes& times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_live || !m_sink) {
        return false;
    }
    // The spare has no lock of its own. Push and Run both write it under m_mutex, which keeps them
    // apart.
    std::vector<uint8_t>& spare = m_sink->Spare();
    if (bytes != nullptr) {
        if (bytes->size() != FrameBytes()) {
            return false;
        }
        spare.assign(bytes->begin(), bytes->end());
    } else {
        spare.resize(FrameBytes());
        std::fill(spare.begin(), spare.end(), *fill);
    }
    m_sink->Publish(times);
    return true;
}

// The free-running camera. It holds m_mutex except while waiting and during the two callbacks, so
// the state may have changed after each of those. One round takes a scene if the grid says so,
// then delivers the waiting frames that are due.
void SimulatedGrabber::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // 7.5 frames a second give 133.33 ms, that is 133333 microseconds for the grid and 1333333
    // units for the sample times. Without a chosen rate the period is 100 ms.
    const double periodMs = m_fps > 0.0 ? 1000.0 / m_fps : 100.0;
    const auto period = std::chrono::microseconds(static_cast<int64_t>(periodMs * 1000.0));
    const auto periodTicks = static_cast<int64_t>(periodMs * 10000.0);
    // A scene taken on the grid and not yet delivered: a camera's readout and transfer delay
    // each frame while the next scenes are taken, so a delay longer than a period holds
    // several (at most the delay over the period, plus one).
    struct PendingFrame {
        // The delivery time: the moment the scene was taken plus the delay then in force.
        std::chrono::steady_clock::time_point due;
        int64_t sceneMs = 0;
        double shiftY = 0.0;
        std::shared_ptr<const std::vector<uint8_t>> picture;
        std::shared_ptr<const std::vector<int16_t>> noise;
        bool stamp = false;
    };
    // Oldest first; it keeps its room from frame to frame (a few frames at most).
    std::vector<PendingFrame> pending;
    pending.reserve(8);
    // The rows' noise offsets: a generator of this thread's own.
    uint64_t noiseState = 0x5EED0000ull + m_frameNumber;
    // Frames on absolute deadlines, as a camera's own clock makes them: a grid that waited a
    // period after each frame's work would run slower than its rate.
    auto next = std::chrono::steady_clock::now() + period;
    for (;;) {
        // Wakes for whichever comes first, the next scene or the oldest waiting frame.
        const auto wakeAt = pending.empty() ? next : std::min(next, pending.front().due);
        // Gives up the mutex while asleep. It returns true only for a stop; reaching the time
        // returns false and the round goes on.
        if (m_wake.wait_until(lock, wakeAt, [this] { return m_stopThread; })) {
            return;
        }
        // The wake-up may have been for a delivery alone, and then no scene is taken.
        if (std::chrono::steady_clock::now() >= next) {
            next += period;
            // A frame made late (a busy machine) is followed by the next one on the grid, at
            // once if that is due already; more than a period behind, the grid starts again
            // from now rather than making up the frames in a burst.
            if (const auto now = std::chrono::steady_clock::now(); next + period <= now) {
                // With a period of 100 ms and a scene due at 1000 but made at 1150, next is 1100
                // and the following scene comes at once, on the old grid. Made at 1250, next
                // becomes 1250 and the grid continues from there.
                next = now;
            }
            PendingFrame frame;
            std::shared_ptr<const SimulatedGrabberDevice::PictureShift> shift;
            bool take = m_live && m_sink;
            int32_t delayMs = 0;
            if (take) {
                // Read before the shift is asked for, so the shift, the stamp and the sample times
                // all refer to the same moment.
                frame.sceneMs = NowMs();
                std::lock_guard<std::mutex> device(m_device->m_mutex);
                // Stopped while live: the grabber still reports live but no frame comes (a
                // camera that stopped delivering).
                take = m_device->m_freeRunning;
                // Looked up by the current format's name; with no picture for it the frame is
                // filled with a plain grey on delivery.
                auto found = m_device->m_pictures.find(m_device->m_currentFormat);
                if (found != m_device->m_pictures.end()) {
                    frame.picture = found->second;
                }
                frame.noise = m_device->m_noise;
                frame.stamp = m_device->m_frameStamp;
                shift = m_device->m_shift;
                delayMs = m_device->m_frameDelayMs;
            }
            // Read before the shift callback runs, so the time that takes does not lengthen the
            // frame's delay.
            const auto taken = std::chrono::steady_clock::now();
            if (take && shift) {
                // The scene is asked without our lock: it may take its own.
                lock.unlock();
                frame.shiftY = (*shift)(frame.sceneMs);
                lock.lock();
                // StopLive may have come while the mutex was released. A grabber that is merely no
                // longer live is caught at delivery.
                if (m_stopThread) {
                    return;
                }
            }
            if (take) {
                frame.due = taken + std::chrono::milliseconds(delayMs);
                pending.push_back(std::move(frame));
            }
        }
        // The frames whose delay has passed reach the sink in the order their scenes were
        // taken, with the scenes' sample times; none reaches a grabber no longer live.
        while (!pending.empty() && pending.front().due <= std::chrono::steady_clock::now()) {
            // Moved out of the queue first: the frame's times are still needed after the entry is
            // erased and the mutex released.
            const PendingFrame frame = std::move(pending.front());
            pending.erase(pending.begin());
            if (!m_live || !m_sink) {
                continue;
            }
            const size_t pixels = size_t{static_cast<uint32_t>(m_format.width)} *
                                  static_cast<uint32_t>(m_format.height);
            std::vector<uint8_t>& spare = m_sink->Spare();
            const size_t bytes = FrameBytes();
            // A picture is drawn only if it has exactly one byte for each pixel of the format.
            if (frame.picture && frame.picture->size() == pixels &&
                (bytes == pixels || bytes == pixels * 3)) {
                const bool grey = bytes == pixels;
                const int bpp = grey ? 1 : 3;
                // The sink's two frame types differ in row order: Y800 is stored top row first,
                // RGB24 bottom row first.
                const RowOrder order = grey ? RowOrder::TopDown : RowOrder::BottomUp;
                DrawShiftedPicture(*frame.picture, m_format.width, m_format.height, frame.shiftY,
                                   bpp, order, spare);
                // Noise goes on after the shift, so it stays with the sensor and does not move
                // with the scene. The stamp comes last and keeps its pure black and white.
                if (frame.noise) {
                    AddSensorNoise(*frame.noise, m_format.width, m_format.height, bpp,
                                   noiseState, spare);
                }
                if (frame.stamp) {
                    // The low 32 bits of the scene's clock time in ms, which repeat after about
                    // 49.7 days.
                    DrawFrameStamp(static_cast<uint32_t>(frame.sceneMs), m_format.width,
                                   m_format.height, bpp, order, spare);
                }
            } else {
                spare.resize(bytes);
                // Each frame gets another grey, so a reader can tell frames apart without a
                // picture: frame 257 is filled with 1.
                std::fill(spare.begin(), spare.end(), static_cast<uint8_t>(m_frameNumber & 0xFF));
            }
            // A scene taken 250 ms after the start gets 2500000. The delay is not in these times;
            // it shows in the publishing time alone.
            const int64_t start = (frame.sceneMs - m_graphStartMs) * 10000;
            const int64_t deliveredMs =
                m_sink->Publish(SampleTimes{start, start + periodTicks, m_frameNumber});
            // Counts delivered frames and is not reset by StartLive. It also seeds the noise
            // offsets, so a later run reads the table at other places.
            ++m_frameNumber;
            std::shared_ptr<const SimulatedGrabberDevice::FrameDelivered> delivered;
            {
                std::lock_guard<std::mutex> device(m_device->m_mutex);
                delivered = m_device->m_delivered;
            }
            if (delivered) {
                // Released so that the callback may ask the grabber for its state, which would
                // otherwise deadlock. It gets the publishing time that sink readers see too.
                lock.unlock();
                (*delivered)(frame.sceneMs, deliveredMs);
                lock.lock();
                if (m_stopThread) {
                    return;
                }
            }
        }
    }
}

}  // namespace qm
