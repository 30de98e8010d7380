// The abstract source of frames, with its ring of timed frame images.
//
// While a camera is live, its video window's capture thread calls Capture on a timer: the newest
// frame is grabbed into a spare image, which is then swapped into the next ring slot and stamped
// with the process clock. The engines take frames directly with Grab or by time with
// GetFrameAtTime.
//
// Thread rules:
// - Capture, StartLive and StopLive run on the capture thread (the window's timer loop); the
//   ring images it swaps in are never written again while in the ring. That thread may read ring
//   slots (GetRingImage) without a lock; every other thread copies (GetFrameAtTime,
//   CopyRingFrame), under the ring mutex.
// - Every read from the device, that is every Grab, holds the device mutex (concrete Grab
//   bodies lock DeviceMutex()), so the window's capture and an engine's grab never interleave.
// - The output image of GetFrameAtTime belongs to the camera and stays valid until the next
//   GetFrameAtTime; one engine thread uses it at a time.
// - No lock is held while calling back or logging.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "imaging/Image.h"

namespace qm {

// Camera type codes: the factory's codes and the CAMERA codes of the image settings line.
namespace CameraTypes {
constexpr int DMK33UX = 5;
constexpr int LogitechWebCam = 6;
constexpr int Virtual = 7;
constexpr int AutoDetect = 8;  // the factory makes the detected kind (5, 6 or 10)
constexpr int See3Cam = 9;
constexpr int DMK27AU = 10;
}  // namespace CameraTypes

// The name a camera of the code writes in its CAMERAS line ("DMKCamera" for both vendor
// models), and the name its GetName returns; empty for codes without a class (8, unknown).
std::string CameraLineName(int typeCode);
std::string CameraClassName(int typeCode);

// The window of a live display: StartLive and StopLive set and kill the capture timer on it.
// Results are the host's (non-zero for done).
class TimerHost {
public:
    virtual ~TimerHost() = default;
    virtual int SetTimer(int timerId, int periodMs) = 0;
    virtual int KillTimer(int timerId) = 0;
};

class Camera {
public:
    static constexpr int kRingSize = 30;

    virtual ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // The 36 operations, in their slot order. Only the destructor and GetResolutionList have
    // bodies here; the shared bodies of Capture, CreateFrameImage, ReportShutter and the
    // nearest-stamp GetFrameAtTime are the protected helpers below.
    // Stores id and reads the camera's own words of its CAMERAS line; token returns the next
    // unread word.
    virtual void Read(std::istream& in, int id, std::string& token) = 0;
    // The whole CAMERAS line, id first, ending with "\n".
    virtual std::ostream& Write(std::ostream& out) = 0;
    virtual int Open() = 0;
    virtual int Initialize() = 0;
    virtual void Close() = 0;
    // Copies the newest frame into target: 1, or a value below 1 on failure.
    virtual int Grab(Image* target) = 0;
    // Grabs into the next ring slot and stamps it; 1 always.
    virtual int Capture(Image* ignored) = 0;
    // Builds the ring (SetBufferCount (30)) and starts the capture timer on the host.
    virtual int StartLive(TimerHost& host) = 0;
    virtual int StopLive(TimerHost& host) = 0;
    virtual void Reserved() = 0;
    // Replaces target by a new frame image of the camera's size and kind; 1.
    virtual int CreateFrameImage(std::unique_ptr<Image>& target, int calibrationId) = 0;
    virtual bool GetStatusFlag() = 0;
    virtual void StepGain(double delta) = 0;
    virtual void StepShutter(double delta) = 0;
    // Send the gain (code 42) or shutter (code 43) text when a callback is set; return the field.
    virtual double ReportGain() = 0;
    virtual double ReportShutter() = 0;
    virtual double GetFocus() = 0;
    virtual int SetFocus(unsigned value) = 0;
    virtual double GetAspectRatio() = 0;
    virtual int SetOption(unsigned value) = 0;
    virtual int SetGain(unsigned value) = 0;
    virtual double GetShutter() = 0;
    virtual int SetShutter(double ms) = 0;
    virtual std::string GetModeText() = 0;
    virtual double GetMaxFps() = 0;
    virtual void SetAutoShutter(bool on) = 0;
    virtual void SetAutoGain(bool on) = 0;
    // 1: out is the frame taken nearest the clock time (an image the camera owns, valid until
    // the next call) and frameClockMs its stamp; -2 not arrived yet; -1 overwritten; -7 the
    // camera has no live frames.
    virtual int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* frameClockMs) = 0;
    virtual int GetMsToNextFrame() = 0;
    virtual std::string GetName() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    // Kind 1 shutter values, 2 recommended maximum shutter, 3 gain range; others empty.
    virtual std::string GetHintText(int kind) = 0;
    virtual void SetResolutionIndex(uint8_t index) = 0;
    virtual std::vector<std::string> GetResolutionList();
    // Grab, and the number of the frame it copied (untouched on failure). Two grabs that give
    // the same number copied the same frame: none came between them (a camera that reports
    // itself live but stopped delivering). A camera that makes its frame at the grab numbers
    // every successful grab. Any thread, like Grab.
    virtual int GrabNumbered(Image* target, uint64_t& frameNumber);
    // GrabNumbered, and when the frame it copied reached the program (process clock, ms; -1
    // where the camera cannot tell). A grab held up on its way copies a frame newer than the
    // moment it was asked for: this says which moment the copy shows.
    virtual int GrabNumberedArrived(Image* target, uint64_t& frameNumber, int64_t& arrivedMs);

    // The ring. SetBufferCount keeps a ring that already has n images (stamps and indices
    // included); otherwise it rebuilds it with n new frame images, stamps 0, next index 0 and no
    // newest frame.
    void SetBufferCount(int n);
    void FreeBuffers();
    void AdvanceRing();
    // The pixel-scale calibration query of CreateFrameImage: false, outputs untouched.
    bool GetCalibration(int calibrationId, double* xScale, double* yScale) const;

    int GetLastIndex() const { return m_lastIndex.load(std::memory_order_acquire); }
    int GetNextIndex() const;
    bool IsRingReady() const;
    int GetRingCount() const;
    int64_t GetStamp(int slot) const;
    // A ring slot for the capture thread (and tests): valid until that thread's next Capture.
    const Image* GetRingImage(int slot) const;
    // A copy of a ring slot into target (reusing its buffer when kind and size agree); false
    // for a slot outside the ring.
    bool CopyRingFrame(int slot, std::unique_ptr<Image>& target, int64_t* stamp) const;

    void SetControlTextCallback(ControlTextCallback callback, intptr_t userData);
    ControlTextCallback GetControlTextCallback() const { return m_callback; }
    intptr_t GetCallbackUserData() const { return m_callbackUserData; }
    int GetTypeCode() const { return m_typeCode; }

    // Settings the files store for the camera, set before the camera goes live.
    int32_t id = 1;
    double shutter = 0.0;  // ms
    double gain = 0.0;     // the camera's own units
    bool autoShutter = false;
    bool autoGain = false;
    int32_t lastBufferIndex = 0;
    double focus = 0.0;
    double pixPerUmPerZoom = 0.0;
    std::string typeName;
    uint8_t resolutionIndex = 0;
    bool autoDetected = false;
    int32_t orientation = 0;
    std::atomic<bool> live{false};
    std::atomic<int32_t> overloadCount{0};

protected:
    explicit Camera(int typeCode);

    // The shared Capture: the stamp is the clock plus the offset, read before the grab. A failed
    // grab leaves indices and stamps; its error text is written once per run of failures.
    int CaptureFrame(int64_t stampOffsetMs);
    // The shared CreateFrameImage for frames of the given kind (RGB8 with the BGR flag set).
    int CreateFrameImageOfKind(std::unique_ptr<Image>& target, int kind, int calibrationId);
    // The shared ReportShutter body.
    double ReportShutterShared();
    // The nearest-stamp search of the media and simulated cameras: slot 0 first, a later slot
    // only when strictly nearer (unfilled slots, stamp 0, take part). -7 without a ring.
    int NearestFrameAtTime(int64_t clockMs, const Image*& out, int64_t* frameClockMs);
    // Sends a text through the control-text callback, if one is set.
    void SendControlText(const std::string& text, int controlId) const;
    std::mutex& DeviceMutex() { return m_deviceMutex; }

private:
    const int m_typeCode;
    ControlTextCallback m_callback = nullptr;
    intptr_t m_callbackUserData = 0;

    std::mutex m_deviceMutex;  // held around every read from the device
    std::mutex m_captureMutex;  // one Capture at a time; guards m_spare and m_captureFailing
    std::unique_ptr<Image> m_spare;
    bool m_captureFailing = false;

    mutable std::mutex m_ringMutex;  // guards the ring, stamps, indices and m_frameOut
    std::vector<std::unique_ptr<Image>> m_ring;
    std::vector<int64_t> m_stamps;
    std::atomic<int> m_lastIndex{-1};  // written under m_ringMutex; read without it for polls
    int m_nextIndex = 0;
    bool m_ringReady = false;
    std::unique_ptr<Image> m_frameOut;  // what GetFrameAtTime hands out
    std::atomic<uint64_t> m_grabNumber{0};  // the default GrabNumbered's count
};

// What GrabFrameAfter's last grab gave: its result, the frame's number (previous when none
// came), when that grab was asked for and when its frame reached the program (-1: unknown).
struct GrabbedFrame {
    int result = 0;
    uint64_t number = 0;
    int64_t askedAtMs = 0;
    int64_t arrivedMs = -1;
};

// Grabs camera into target until a frame other than previous comes, the process clock reaches
// untilMs or stopped() says so, a grab every 5 ms; a failed grab ends it. A frame that came
// before would measure nothing new.
GrabbedFrame GrabFrameAfter(Camera& camera, Image* target, uint64_t previous, int64_t untilMs,
                            const std::function<bool()>& stopped);

}  // namespace qm
