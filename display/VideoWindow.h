// The live video window of a camera. Its capture thread is the camera's timer host: each tick
// captures a frame into the camera's ring and asks the widget for a queued repaint, which
// never blocks the thread. The widget paints the newest ring frame (or the window's frame
// image while it shows the last captured frame) with the overlays, and its mouse and arrow
// keys move the overlays the engines and live views read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/MultimediaTimer.h"
#include "imaging/Camera.h"
#include "display/Display.h"
#include "display/OverlayInput.h"

namespace qm {

// The capture thread: a periodic timer that the camera starts and stops through the
// TimerHost calls; each tick runs the window's capture.
class CaptureThread final : public TimerHost, private CMultimediaTimerCallback {
public:
    explicit CaptureThread(std::function<void()> tick);
    ~CaptureThread() override;
    // The timer's id on success, 0 when no thread could be started.
    int SetTimer(int timerId, int periodMs) override;
    // 1 when that timer ran and is now stopped (its thread joined), else 0.
    int KillTimer(int timerId) override;
    void Stop();
    bool Running() const { return m_timerId.load() != 0; }
    int PeriodMs() const { return m_timer.DelayMs(); }

private:
    bool OnTimer() override;

    std::function<void()> m_tick;
    std::atomic<int> m_timerId{0};
    CMultimediaTimer m_timer{this};
};

class VideoWindow final : public Display {
public:
    VideoWindow();
    // Stops the live display, joins the capture thread, then lets the widget go.
    ~VideoWindow() override;

    // Camera id, title, width, height, x, y, then in this order any of "CloseAfterSetup",
    // "ChangeAfterSetup", "FixedAspectRatio", "WithMouseOverlays" (both markers shown),
    // "WithSelectionRect" (selection shown); the last two set the mouse flag.
    void Read(std::istream& in, int id, std::string& token) override;
    std::ostream& Write(std::ostream& out) override;
    // Starts the live display of the attached camera on the capture thread and makes the
    // widget (on the GUI thread, when a QApplication exists). "CreateThread failed." on
    // standard output when the thread cannot start. 1.
    int Open() override;
    // Stops the attached camera's live display (the capture thread's timer).
    void Close() override;
    // While showing the last captured frame: copies the image into the frame image and
    // repaints. The caller keeps its image.
    void ShowImage(const Image* image) override;
    void ToggleOverlay() override;

    // The camera's new frame image becomes the window's; caption "<w>x<h> ". Not owned.
    void AttachCamera(Camera* camera);
    Camera* GetCamera() const { return m_camera.load(); }
    void ShowLastCaptured();
    // Live again (the run is over): a minimized window comes back with it.
    void ResumeLive();
    // true, outputs untouched, while the tracking overlay is off; else the point and false.
    bool GetTrackingPoint(int32_t& x, int32_t& y) const;
    void SetTrackingPoint(int32_t x, int32_t y);
    void SetTrackingHalfSize(int32_t halfWidth, int32_t halfHeight);
    void ToggleMarkers();
    int SetupBandProbe(int32_t columnCount);
    // Nothing without a window; else the rectangle becomes the window's place: the outer
    // rectangle of its frame, narrowed or shortened by the aspect rule so the picture area
    // inside the window manager's frame has the camera's shape. x, y, width and height store it.
    void SetWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void ReportMeasurements();

    bool IsShowingCaptured() const { return m_showingCaptured.load(); }
    bool HasWindow() const { return m_hasWindow.load(); }
    bool ThreadStarted() const { return m_threadFlag.load(); }
    std::vector<double> GetBandWidths() const;
    double GetMeanBandWidth() const;
    // The window's current title (the display's, or "Last Captured").
    std::string WindowTitle() const;
    // A copy of the frame image (empty without one).
    std::unique_ptr<Image> CopyFrameImage() const;

    uint32_t cameraId = kNoneId;
    bool childWindow = false;
    bool mouseOverlays = false;  // mouse and arrow keys edit the overlays
    // Set by the biaxial engine before the window opens: the strain arrows (0 none, 1, 2
    // by the camera's orientation) and the controls record's two second-window settings.
    int32_t strainArrowSetting = 0;
    std::array<int32_t, 2> secondWindowSettings{};

protected:
    bool CopyForPaint(std::unique_ptr<Image>& image, OverlaySettings& overlays) override;
    double SizingAspect() override;
    PendingReports HandleInput(const WidgetInput& input) override;
    void FitToPicture(int32_t& width, int32_t& height, FrameAllowance frame) override;

private:
    void Tick();
    void SetWindowTitle(const std::string& text);
    PendingReports CollectReports() const;  // with Mutex() held
    void MeasureBand();                     // with Mutex() held

    std::atomic<Camera*> m_camera{nullptr};
    std::unique_ptr<Image> m_frameImage;  // guarded by Mutex()
    std::atomic<bool> m_hasFrameImage{false};
    std::atomic<bool> m_showingCaptured{false};
    std::atomic<bool> m_threadFlag{false};
    bool m_sizingAspect = false;            // guarded by Mutex()
    double m_placeAspect = 0.0;             // guarded by Mutex(): the place's shape, 0 for none
    std::string m_windowTitle;              // guarded by Mutex()
    std::vector<double> m_bandWidths;       // guarded by Mutex()
    double m_meanBandWidth = 0.0;           // guarded by Mutex()
    OverlayInput m_input;                   // guarded by Mutex()
    std::unique_ptr<Image> m_measureImage;  // guarded by Mutex(): the frame the band is read on
    CaptureThread m_capture;                // last: its thread stops before the members it uses go
};

}  // namespace qm
