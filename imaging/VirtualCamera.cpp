/*
 * Composes grey frames without hardware: a plain background, the stretched texture centred on it,
 * and dark hooks reaching in from the four frame edges. Open loads the texture; Grab then asks
 * GetStretchFactors for the two factors, caps them, rebuilds the stretched copy if they changed,
 * and draws. Open and Grab share the texture, the copy and its factors under the device mutex,
 * while the engine link is an atomic pointer.
 */
#include "imaging/VirtualCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/ImageFunc.h"
#include "imaging/ImageLoader.h"
#include "model/Tokens.h"
#include "platform/ExecutableDir.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"

namespace qm {

namespace {

constexpr uint8_t kBackground = 200;
constexpr uint32_t kHook = 50;
constexpr double kStretchPerPixel = 7.5;
// A stretched side is capped at this many frames' sides: beyond it the copy could exhaust
// memory and shows nothing more anyway.
constexpr double kMaxStretchFrames = 8.0;

double Finite(double v)
{
    // Turns the infinity or NaN of a division by a zero texture side into 0, a factor for which no
    // texture is drawn.
    return std::isfinite(v) ? v : 0.0;
}

// The factor for one side, capped so that the stretched side stays within the cap.
double CapFactor(double f, uint32_t textureSide, int frameSide)
{
    // Non-finite values go first, since a NaN would fail the comparison below and pass uncapped.
    // Example: a texture side of 1000 in a frame side of 1280 may reach 10240 pixels, so a factor
    // of 12 becomes 10.24.
    f = Finite(f);
    if (textureSide > 0 && f * textureSide > kMaxStretchFrames * frameSide) {
        f = kMaxStretchFrames * frameSide / textureSide;
    }
    return f;
}

// The hooks at the rows (left and right) or columns (top and bottom) of step 4.
void DrawHooks(Image& frame, int ox, int oy, int w, int h)
{
    const int W = static_cast<int>(frame.GetWidth());
    const int H = static_cast<int>(frame.GetHeight());
    // Top edges of the five 30-pixel-high hooks, spread along the texture's height. With h = 600
    // in a 960-high frame, oy is 180 and the rows are 220, 343, 465, 588 and 710.
    const int rows[] = {oy + 40, oy + h / 4 + 13, oy + h / 2 - 15, oy + 3 * h / 4 - 42,
                        oy + h - 70};
    // Hooks that a tall texture pushes to the frame's edge or beyond are left out; the middle one
    // stays near the frame's centre and is drawn for any size. With h = 1200 in 960 rows, oy is
    // -120: the first row (-80) and the last (1010) are skipped.
    const bool rowDrawn[] = {rows[0] > 0, rows[1] > 0, true, rows[3] < H - 30, rows[4] < H - 30};
    for (int i = 0; i < 5; ++i) {
        if (!rowDrawn[i]) {
            continue;
        }
        const int y = rows[i];
        // Each hook is a bar from the frame's edge to 30 pixels inside the texture, rounded off by
        // an ellipse centred on the bar's end.
        frame.FillRectangle(0, ox + 30, y, y + 30, kHook);
        frame.FillEllipse(ox + 15, ox + 45, y, y + 30, kHook);
        frame.FillRectangle(ox + w - 30, W - 1, y, y + 30, kHook);
        frame.FillEllipse(ox + w - 45, ox + w - 15, y, y + 30, kHook);
    }
    const int columns[] = {ox + 40, ox + w / 4 + 13, ox + w / 2 - 15, ox + 3 * w / 4 - 42,
                           ox + w - 70};
    const bool columnDrawn[] = {columns[0] > 0, columns[1] > 0, true, columns[3] < W - 30,
                                columns[4] < W - 30};
    for (int i = 0; i < 5; ++i) {
        if (!columnDrawn[i]) {
            continue;
        }
        const int x = columns[i];
        frame.FillRectangle(x, x + 30, 0, oy + 30, kHook);
        frame.FillEllipse(x, x + 30, oy + 15, oy + 45, kHook);
        frame.FillRectangle(x, x + 30, oy + h - 30, H - 1, kHook);
        frame.FillEllipse(x, x + 30, oy + h - 45, oy + h - 15, kHook);
    }
}

// Copies the stretched texture centred into the frame, clipped; a copy larger than the frame
// shows its middle part.
void PlaceTexture(Image& frame, const Image& copy, int ox, int oy)
{
    const int64_t W = frame.GetWidth();
    const int64_t H = frame.GetHeight();
    const int64_t w = copy.GetWidth();
    const int64_t h = copy.GetHeight();
    const int64_t x0 = std::max<int64_t>(ox, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{ox} + w, W);
    // Without a shared column the length below would be zero or negative, and a negative one would
    // turn into a huge size_t.
    if (x1 <= x0) {
        return;
    }
    for (int64_t row = 0; row < h; ++row) {
        const int64_t y = oy + row;
        if (y < 0 || y >= H) {
            continue;
        }
        // Counts one byte a pixel and no row padding in both images. For a copy 1500 wide in a
        // 1280 frame, ox is -110: x0 is 0, and 1280 bytes are taken from column 110 of the copy.
        std::memcpy(frame.GetBuffer() + static_cast<size_t>(y * W + x0),
                    copy.GetBuffer() + static_cast<size_t>(row * w + (x0 - ox)),
                    static_cast<size_t>(x1 - x0));
    }
}

}  // namespace

VirtualCamera::VirtualCamera() : Camera(CameraTypes::Virtual)
{
    id = 1;
    shutter = 10.0;
    gain = 20.0;
}

VirtualCamera::~VirtualCamera() = default;

void VirtualCamera::Read(std::istream& in, int newId, std::string& token)
{
    id = newId;
    ReadToken(in, token);
}

std::ostream& VirtualCamera::Write(std::ostream& out)
{
    out << id << "\tVirtualCamera\n";
    return out;
}

std::filesystem::path VirtualCamera::GetTexturePath() const
{
    return m_texturePath.empty() ? ExecutableDir() / "texture.jpg" : m_texturePath;
}

int VirtualCamera::Open()
{
    const std::string path = GetTexturePath().string();
    std::unique_ptr<Image> texture;
    CImageLoader loader;
    // File reading and conversion run before the mutex is taken, so a Grab on another thread waits
    // only for the swap.
    const bool read = loader.ReadImage(texture, path) == 0 && texture != nullptr;
    // A colour texture would be copied into the grey frame three bytes a pixel.
    const bool grey = read && CImageLoader::ConvertToMono8(texture) == 0;
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        m_texture = grey ? std::move(texture) : nullptr;
        // The stretched copy was made from the previous texture, so it has to go with it;
        // otherwise unchanged factors would keep showing the old picture.
        m_stretched.reset();
        m_stretchedFx = m_stretchedFy = -1.0;
    }
    if (!grey) {
        MessageLog::GetInstance()->Write("VirtualCamera: no texture image " + path + "\n");
    }
    return 1;
}

int VirtualCamera::Initialize()
{
    live = true;
    return 1;
}

// Takes no lock itself although it reads m_texture; Grab calls it with the device mutex held.
void VirtualCamera::GetStretchFactors(double& fx, double& fy) const
{
    // The link is loaded once, so the null test and all reads below use the same engine even if
    // the link changes meanwhile.
    const SimulatedStretchSource* engine = m_engine.load();
    const uint32_t tw = m_texture ? m_texture->GetWidth() : 0;
    const uint32_t th = m_texture ? m_texture->GetHeight() : 0;
    if (engine == nullptr) {
        fx = 1.0;
        fy = 1.0;
        return;
    }
    double x = engine->GetAxisX();
    double y = engine->GetAxisY();
    // The newest sample replaces both axis values, but only once the ring holds at least two
    // samples.
    const bool fromSample = engine->HasSampleRing() && engine->GetSampleCount() > 1;
    if (fromSample) {
        x = engine->GetNewestSampleX();
        y = engine->GetNewestSampleY();
    }
    // Example: an x of 7500 gives 1000 pixels, which on a texture 1000 wide is a factor of 1.0.
    // When it came from a sample, it is then moved to 1.0001.
    fx = Finite(x / kStretchPerPixel / tw);
    fy = Finite(y / kStretchPerPixel / th);
    if (fromSample) {
        if (fx == 1.0) {
            fx = 1.0001;
        }
        if (fy == 1.0) {
            fy = 1.0001;
        }
    }
}

int VirtualCamera::Grab(Image* target)
{
    // The fill and the row copies below write without further checks, so the buffer must hold the
    // whole frame.
    if (target == nullptr || target->GetKind() != kKindMono8 || !target->HasBuffer() ||
        target->GetBufferBytes() < target->GetByteSize()) {
        return 0;
    }
    std::lock_guard<std::mutex> device(DeviceMutex());
    Image& frame = *target;
    std::memset(frame.GetBuffer(), kBackground, static_cast<size_t>(frame.GetByteSize()));
    const int W = static_cast<int>(frame.GetWidth());
    const int H = static_cast<int>(frame.GetHeight());

    const Image* copy = nullptr;
    if (m_texture) {
        double fx = 1.0;
        double fy = 1.0;
        GetStretchFactors(fx, fy);
        fx = CapFactor(fx, m_texture->GetWidth(), W);
        fy = CapFactor(fy, m_texture->GetHeight(), H);
        // A missing copy also leads here, so a size that failed is tried again on the next frame.
        if (!m_stretched || fx != m_stretchedFx || fy != m_stretchedFy) {
            // A side below one pixel draws no texture (Resize refuses it).
            std::unique_ptr<Image> stretched;
            // Resize works in place, so it gets a clone. Stretching m_texture itself would add
            // each frame's factor to the last.
            if (CImageLoader::CloneImage(stretched, m_texture.get()) == 0 && stretched &&
                ImageFunc::Resize(*stretched, fx, fy) == 1) {
                m_stretched = std::move(stretched);
            } else {
                m_stretched.reset();
            }
            m_stretchedFx = fx;
            m_stretchedFy = fy;
        }
        copy = m_stretched.get();
    }
    // Without a texture both sides are 0, and the offsets become the frame's centre, 640 and 480
    // for 1280 x 960, so the hooks reach to the middle.
    const int w = copy ? static_cast<int>(copy->GetWidth()) : 0;
    const int h = copy ? static_cast<int>(copy->GetHeight()) : 0;
    // Floor rounds the same way on both sides of zero: a difference of -4 gives -1.5 and then -2,
    // where a plain cast would give -1.
    const int ox = static_cast<int>(std::floor((W - w) * 0.5 + 0.5));
    const int oy = static_cast<int>(std::floor((H - h) * 0.5 + 0.5));
    if (copy != nullptr) {
        PlaceTexture(frame, *copy, ox, oy);
    }
    DrawHooks(frame, ox, oy, w, h);
    return 1;
}

int VirtualCamera::Capture(Image*)
{
    // The vendor body: half the shutter, and this camera's shutter reads 0.
    return CaptureFrame(static_cast<int64_t>(GetShutter() / 2.0));
}

int VirtualCamera::StartLive(TimerHost& host)
{
    // The ring gets its size before the timer starts, so no tick of this timer comes ahead of it.
    SetBufferCount(kRingSize);
    return host.SetTimer(kTimerId, kTimerPeriodMs);
}

int VirtualCamera::StopLive(TimerHost& host)
{
    return host.KillTimer(kTimerId);
}

int VirtualCamera::CreateFrameImage(std::unique_ptr<Image>& target, int)
{
    // The old image is freed before the new one is built, and target receives the new one only
    // when it is fully set up.
    target.reset();
    std::unique_ptr<Image> frame = std::make_unique<ImageMono8>();
    frame->SetSignificantBits(8);
    frame->SetFileFormat(kFormatJpeg);
    frame->SetSize(kFrameWidth, kFrameHeight);
    AcquisitionSettings& s = frame->Settings();
    s.cameraCode = CameraTypes::Virtual;
    s.shutter = 0;
    s.gain = 0;
    s.xScale = 1000.0f;
    s.yScale = 1000.0f;
    target = std::move(frame);  // no mapping: the frames carry none
    return 1;
}

double VirtualCamera::ReportGain()
{
    SendControlText(FormatC("%.1f", gain), 42);
    return gain;
}

}  // namespace qm
