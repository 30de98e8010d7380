/*
 * Keeps the ring of timed frames and the grab helpers that concrete cameras build on. CaptureFrame
 * grabs into a spare image under the capture mutex alone and takes the ring mutex only to swap it
 * in, so a slow grab does not hold up threads that copy frames out. SetBufferCount has to build
 * the ring first: before that a capture grabs nothing and NearestFrameAtTime returns -7. Code that
 * needs both mutexes takes the capture mutex first; the opposite order could deadlock.
 */
#include "imaging/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/ImageLoader.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

namespace {

struct CameraTypeNames {
    int code;
    const char* lineName;
    const char* className;
};

constexpr CameraTypeNames kCameraTypeNames[] = {
    {CameraTypes::DMK33UX, "DMKCamera", "DMK33UXCamera"},
    {CameraTypes::LogitechWebCam, "LogitechWebCam", "WebCam"},
    {CameraTypes::Virtual, "VirtualCamera", "VirtualCamera"},
    {CameraTypes::See3Cam, "See3Cam", "See3Cam"},
    {CameraTypes::DMK27AU, "DMKCamera", "DMK27AUCamera"},
};

const CameraTypeNames* FindCameraType(int code)
{
    for (const CameraTypeNames& t : kCameraTypeNames) {
        if (t.code == code) {
            return &t;
        }
    }
    return nullptr;
}

// Subtracts as unsigned because the signed difference of two int64_t values can overflow. Unsigned
// wrap-around still gives the right distance across zero: 5 and -3 give 8.
uint64_t Distance(int64_t a, int64_t b)
{
    return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                 : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

int32_t TruncToInt32(double v)
{
    // NaN and the infinities become 0. Other values are cut toward zero and clamped, since casting
    // a double out of range is undefined: -2.9 gives -2 and 3e9 gives 2147483647.
    if (!std::isfinite(v)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(std::trunc(v),
                                           double{std::numeric_limits<int32_t>::min()},
                                           double{std::numeric_limits<int32_t>::max()}));
}

// A copy into target, reusing its buffer when it is a frame of the same kind.
bool CopyImage(const Image& source, std::unique_ptr<Image>& target)
{
    if (target && target->CopyFrom(source)) {
        return true;
    }
    return CImageLoader::CloneImage(target, &source) == 0 && target != nullptr;
}

}  // namespace

std::string CameraLineName(int typeCode)
{
    const CameraTypeNames* t = FindCameraType(typeCode);
    return t != nullptr ? t->lineName : std::string();
}

std::string CameraClassName(int typeCode)
{
    const CameraTypeNames* t = FindCameraType(typeCode);
    return t != nullptr ? t->className : std::string();
}

Camera::Camera(int typeCode) : m_typeCode(typeCode) {}

Camera::~Camera() = default;

std::vector<std::string> Camera::GetResolutionList()
{
    return {GetModeText()};
}

// The new images are made first and put in under both mutexes, so a capture under way finishes on
// the old ring before it is replaced. A negative count is taken as 0.
void Camera::SetBufferCount(int n)
{
    if (n < 0) {
        n = 0;
    }
    {
        std::lock_guard<std::mutex> ring(m_ringMutex);
        if (m_ring.size() == static_cast<size_t>(n)) {
            return;
        }
    }
    // Built without a lock: making a frame image reports shutter and gain through the callback.
    std::vector<std::unique_ptr<Image>> images(static_cast<size_t>(n));
    for (std::unique_ptr<Image>& image : images) {
        CreateFrameImage(image, 0);
        // Unfilled slots take part in the nearest-stamp search: they show black, never
        // whatever the allocator left in the buffer.
        if (image && image->HasBuffer()) {
            std::memset(image->GetBuffer(), 0, static_cast<size_t>(image->GetBufferBytes()));
        }
    }
    // One image more than there are slots: a ring of 30 needs 31, because CaptureFrame must have
    // one outside the ring to grab into.
    std::unique_ptr<Image> spare;
    CreateFrameImage(spare, 0);

    std::lock_guard<std::mutex> capture(m_captureMutex);
    std::lock_guard<std::mutex> ring(m_ringMutex);
    m_ring = std::move(images);
    m_stamps.assign(static_cast<size_t>(n), 0);
    m_nextIndex = 0;
    // A rebuilt ring holds no frame yet; an old newest index could lie beyond the new ring.
    m_lastIndex.store(-1, std::memory_order_release);
    m_ringReady = true;
    m_spare = std::move(spare);
}

void Camera::FreeBuffers()
{
    // Declared outside the locked block, so the images are destroyed only after both mutexes are
    // released.
    std::vector<std::unique_ptr<Image>> old;
    std::unique_ptr<Image> oldSpare;
    {
        std::lock_guard<std::mutex> capture(m_captureMutex);
        std::lock_guard<std::mutex> ring(m_ringMutex);
        old.swap(m_ring);
        oldSpare.swap(m_spare);
        m_stamps.clear();
        m_ringReady = false;
        m_lastIndex.store(-1, std::memory_order_release);
        m_nextIndex = 0;
    }
}

// Moves on without filling the slot it passes: stamps and newest index stay. In a ring of 30, 29
// is followed by 0; in an empty ring the index stays 0.
void Camera::AdvanceRing()
{
    std::lock_guard<std::mutex> ring(m_ringMutex);
    ++m_nextIndex;
    if (m_nextIndex >= static_cast<int>(m_ring.size())) {
        m_nextIndex = 0;
    }
}

bool Camera::GetCalibration(int, double*, double*) const
{
    return false;
}

int Camera::GetNextIndex() const
{
    std::lock_guard<std::mutex> ring(m_ringMutex);
    return m_nextIndex;
}

bool Camera::IsRingReady() const
{
    std::lock_guard<std::mutex> ring(m_ringMutex);
    return m_ringReady;
}

int Camera::GetRingCount() const
{
    std::lock_guard<std::mutex> ring(m_ringMutex);
    return static_cast<int>(m_ring.size());
}

int64_t Camera::GetStamp(int slot) const
{
    std::lock_guard<std::mutex> ring(m_ringMutex);
    // A slot outside the ring gives 0, the same as one not yet filled, so the result alone cannot
    // tell them apart.
    if (slot < 0 || static_cast<size_t>(slot) >= m_stamps.size()) {
        return 0;
    }
    return m_stamps[static_cast<size_t>(slot)];
}

// The mutex covers the lookup, not the use of the pointer. A later capture can swap this image out
// as the spare, and the capture after that writes into it.
const Image* Camera::GetRingImage(int slot) const
{
    std::lock_guard<std::mutex> ring(m_ringMutex);
    if (slot < 0 || static_cast<size_t>(slot) >= m_ring.size()) {
        return nullptr;
    }
    return m_ring[static_cast<size_t>(slot)].get();
}

// Image and stamp are read under one lock, so they belong to the same frame. On failure the stamp
// is left untouched.
bool Camera::CopyRingFrame(int slot, std::unique_ptr<Image>& target, int64_t* stamp) const
{
    std::lock_guard<std::mutex> ring(m_ringMutex);
    if (slot < 0 || static_cast<size_t>(slot) >= m_ring.size() ||
        !m_ring[static_cast<size_t>(slot)]) {
        return false;
    }
    if (!CopyImage(*m_ring[static_cast<size_t>(slot)], target)) {
        return false;
    }
    if (stamp != nullptr) {
        *stamp = m_stamps[static_cast<size_t>(slot)];
    }
    return true;
}

void Camera::SetControlTextCallback(ControlTextCallback callback, intptr_t userData)
{
    // Both fields are written without a lock, so no other thread may be sending control text
    // meanwhile.
    m_callback = callback;
    m_callbackUserData = userData;
}

void Camera::SendControlText(const std::string& text, int controlId) const
{
    if (m_callback != nullptr) {
        m_callback(text, controlId, m_callbackUserData);
    }
}

int Camera::GrabNumbered(Image* target, uint64_t& frameNumber)
{
    const int result = Grab(target);
    if (result >= 1) {
        // fetch_add returns the old count, so the first good grab gets number 1, and grabs on two
        // threads get different numbers.
        frameNumber = m_grabNumber.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    return result;
}

int Camera::GrabNumberedArrived(Image* target, uint64_t& frameNumber, int64_t& arrivedMs)
{
    arrivedMs = -1;
    return GrabNumbered(target, frameNumber);
}

GrabbedFrame GrabFrameAfter(Camera& camera, Image* target, uint64_t previous, int64_t untilMs,
                            const std::function<bool()>& stopped)
{
    constexpr int64_t kPollMs = 5;
    GrabbedFrame got;
    // A camera that finds no newer frame must leave a number equal to previous, which is what the
    // loop below waits on.
    got.number = previous;
    auto grab = [&] {
        got.askedAtMs = NowMs();
        got.result = camera.GrabNumberedArrived(target, got.number, got.arrivedMs);
    };
    grab();
    // The first grab is made even when untilMs has passed or a stop was asked for. With the
    // default GrabNumbered each good grab has a new number, so a previous taken from that camera
    // ends the wait at once.
    while (got.result >= 1 && got.number == previous && NowMs() < untilMs && !stopped()) {
        // With 3 ms left the wait asked for is 3 ms instead of 5, so that it does not aim past
        // untilMs.
        SleepMs(std::min(kPollMs, untilMs - NowMs()));
        grab();
    }
    return got;
}

int Camera::CaptureFrame(int64_t stampOffsetMs)
{
    bool logError = false;
    {
        std::lock_guard<std::mutex> capture(m_captureMutex);
        if (!m_spare) {
            return 1;  // no ring yet: StartLive builds it
        }
        const int64_t stamp = NowMs() + stampOffsetMs;
        if (Grab(m_spare.get()) < 1) {
            // One line per run of failures: an unplugged camera would flood the log otherwise.
            logError = !m_captureFailing;
            m_captureFailing = true;
        } else {
            m_captureFailing = false;
            std::lock_guard<std::mutex> ring(m_ringMutex);
            if (!m_ring.empty()) {
                const auto slot = static_cast<size_t>(m_nextIndex);
                // The slot's old image becomes the spare for the next grab, so no frame image is
                // allocated per capture. Image, stamp and indices change under one lock, so a
                // reader never sees a new frame with an old stamp.
                m_ring[slot].swap(m_spare);
                m_stamps[slot] = stamp;
                m_lastIndex.store(m_nextIndex, std::memory_order_release);
                ++m_nextIndex;
                if (m_nextIndex >= static_cast<int>(m_ring.size())) {
                    m_nextIndex = 0;
                }
            }
        }
    }
    if (logError) {
        MessageLog::GetInstance()->Write("Camera Capture Error\n");
    }
    return 1;
}

int Camera::CreateFrameImageOfKind(std::unique_ptr<Image>& target, int kind, int calibrationId)
{
    // Emptied first: the result is 1 even when no image could be made, so a caller has to check
    // target.
    target.reset();
    std::unique_ptr<Image> image;
    CImageLoader::CreateImage(image, kind);
    if (!image) {
        return 1;
    }
    if (kind == kKindRGB8) {
        static_cast<ImageRGB8&>(*image).SetBGR(true);
    }
    image->SetSignificantBits(8);
    image->SetFileFormat(kFormatJpeg);
    // Negative sizes become 0; cast directly, -1 would ask for 4294967295 pixels.
    image->SetSize(static_cast<uint32_t>(std::max(GetWidth(), 0)),
                   static_cast<uint32_t>(std::max(GetHeight(), 0)));
    AcquisitionSettings& s = image->Settings();
    s.cameraCode = m_typeCode;
    // The report calls can run the control-text callback, so callers must hold no lock here. The
    // settings keep whole numbers: 33.3 is stored as 33.
    s.shutter = TruncToInt32(ReportShutter());
    s.gain = TruncToInt32(ReportGain());
    double xScale = 0.0;
    double yScale = 0.0;
    if (GetCalibration(calibrationId, &xScale, &yScale)) {
        s.xScale = static_cast<float>(xScale);
        s.yScale = static_cast<float>(yScale);
    }
    image->AttachDistortion();
    target = std::move(image);
    return 1;
}

// The text shows GetShutter with one decimal, while the result is the stored field, so the two can
// differ. Without a callback GetShutter is not called.
double Camera::ReportShutterShared()
{
    if (m_callback != nullptr) {
        SendControlText(FormatC("%.1f", GetShutter()), 43);
    }
    return shutter;
}

int Camera::NearestFrameAtTime(int64_t clockMs, const Image*& out, int64_t* frameClockMs)
{
    std::lock_guard<std::mutex> ring(m_ringMutex);
    if (!m_ringReady || m_ring.empty()) {
        return -7;
    }
    size_t best = 0;
    for (size_t i = 1; i < m_stamps.size(); ++i) {
        // With stamps 100, 140 and 180, time 125 has the distances 25, 15 and 55 and gives slot 1;
        // time 120 is 20 from both slot 0 and slot 1 and stays with slot 0.
        if (Distance(m_stamps[i], clockMs) < Distance(m_stamps[best], clockMs)) {
            best = i;
        }
    }
    // Copied into an image the camera owns, so later captures cannot change what out points to.
    // When the copy fails, out and frameClockMs are not set.
    if (!m_ring[best] || !CopyImage(*m_ring[best], m_frameOut)) {
        return -1;
    }
    out = m_frameOut.get();
    if (frameClockMs != nullptr) {
        *frameClockMs = m_stamps[best];
    }
    return 1;
}

}  // namespace qm
