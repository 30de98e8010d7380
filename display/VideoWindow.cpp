/*
 * Runs the live view of one camera: a timer thread captures frames and posts repaints, and the
 * painting and input hooks then read the newest ring frame or a stored still image. The camera
 * starts and stops that timer itself, through the CaptureThread handed to StartLive and StopLive.
 * Overlays, frame image, window title and band results are shared between threads under Mutex(),
 * while the camera pointer and the state flags are atomics that can be read without it. Methods
 * that post to the widget do so after releasing the mutex. AttachCamera has to come before Open
 * for Open to start live pictures.
 */
#include "display/VideoWindow.h"

#include <QString>
#include <QWidget>
#include <cstdio>

#include "imaging/Image.h"
#include "display/DisplayGeometry.h"
#include "model/Tokens.h"
#include "tracking/BandProfile.h"

namespace qm {
namespace {

constexpr int32_t kBandWindowWidth = 5;

}  // namespace

// The tick runs on the timer's thread, so whatever it captures must stay alive until Stop() has
// returned.
CaptureThread::CaptureThread(std::function<void()> tick) : m_tick(std::move(tick)) {}

CaptureThread::~CaptureThread()
{
    // Stopped while the object is still whole, because the timer calls back through this.
    Stop();
}

// The caller chooses the id and gets it back on success. 0 means both failure and not running, so
// it cannot serve as an id.
int CaptureThread::SetTimer(int timerId, int periodMs)
{
    int error = 0;
    if (!m_timer.Start(periodMs, error, 1)) {
        m_timerId = 0;
        return 0;
    }
    m_timerId = timerId;
    return timerId;
}

int CaptureThread::KillTimer(int timerId)
{
    // 0 is refused before the comparison because an idle host holds 0 and would match. Any other
    // mismatch leaves the timer alone, so a late kill cannot end a timer started under a different
    // id.
    if (timerId == 0 || m_timerId.load() != timerId) {
        return 0;
    }
    Stop();
    return 1;
}

void CaptureThread::Stop()
{
    // The id is cleared after the timer has stopped, so Running() stays true until then.
    m_timer.Stop();
    m_timerId = 0;
}

bool CaptureThread::OnTimer()
{
    m_tick();
    return true;
}

// The lambda may capture this early, since no tick runs until a camera calls SetTimer.
VideoWindow::VideoWindow() : m_capture([this] { Tick(); })
{
    displayType = 2;
    title = "Live_Video";
    width = 640;
    height = 480;
    x = 200;
    y = 200;
}

VideoWindow::~VideoWindow()
{
    Camera* camera = m_camera.load();
    if (m_threadFlag.load() && camera != nullptr) {
        camera->StopLive(m_capture);
    }
    // Needed as well as StopLive, which is skipped without a camera or an Open. The join comes
    // before DetachWidget so that no tick is still posting repaints while the widget is let go.
    m_capture.Stop();
    DetachWidget();
    std::lock_guard lock(Mutex());
    m_overlays.trackingOverlay = false;
    m_threadFlag = false;
    m_frameImage.reset();
}

void VideoWindow::Read(std::istream& in, int newId, std::string& token)
{
    id = newId;
    // Missing words (a short or hand-edited line) keep their defaults.
    EntryLine entry(in, token);
    std::string word;
    // The chain ends at the first missing word: without a camera id no title is read, and without
    // a title no size or place.
    if (entry.Value(cameraId) && entry.Word(word)) {
        title = word;
        entry.Values(width, height, x, y);
    }
    entry.Next();
    // Tests the current token once and moves on only after a match, so the words count only in the
    // order of the calls below. With "ChangeAfterSetup CloseAfterSetup" the first word is taken
    // and the second stays in token.
    const auto flagWord = [&](const char* w, bool& flag) {
        if (token == w) {
            flag = true;
            entry.Next();
        }
    };
    flagWord("CloseAfterSetup", closeAfterSetup);
    flagWord("ChangeAfterSetup", changeAfterSetup);
    flagWord("FixedAspectRatio", fixedAspectRatio);
    // Collected in locals so that the stream is read without holding the mutex.
    bool markers = false;
    bool selection = false;
    flagWord("WithMouseOverlays", markers);
    flagWord("WithSelectionRect", selection);
    if (markers || selection) {
        mouseOverlays = true;
        std::lock_guard lock(Mutex());
        if (markers) {
            m_overlays.marker1Shown = m_overlays.marker2Shown = true;
        }
        if (selection) {
            m_overlays.selectionShown = true;
        }
    }
}

std::ostream& VideoWindow::Write(std::ostream& out)
{
    std::lock_guard lock(Mutex());
    out << FormatInt(id) << "\tVideo\t" << FormatUnsigned(cameraId) << '\t' << title << '\t'
        << FormatInt(width) << '\t' << FormatInt(height) << '\t' << FormatInt(x) << '\t'
        << FormatInt(y);
    if (closeAfterSetup) {
        out << "\tCloseAfterSetup";
    }
    if (changeAfterSetup) {
        out << "\tChangeAfterSetup";
    }
    if (fixedAspectRatio) {
        out << "\tFixedAspectRatio";
    }
    // The overlay words are written only with the mouse flag set, since reading either of them
    // sets it.
    if (mouseOverlays) {
        if (m_overlays.marker1Shown) {
            out << "\tWithMouseOverlays";
        } else if (m_overlays.selectionShown) {
            out << "\tWithSelectionRect";
        }
    }
    out << '\n';
    return out;
}

int VideoWindow::Open()
{
    Camera* camera = m_camera.load();
    {
        std::lock_guard lock(Mutex());
        m_sizingAspect = fixedAspectRatio;
        // A separate copy for the caption on screen: SetWindowTitle changes this one and leaves
        // title alone, which lets ResumeLive restore it.
        m_windowTitle = title;
        if (childWindow) {
            m_frame = kChildFrame;
        }
        // 0.0 stands for no shape to keep, and FitToPicture then leaves the size as it is.
        m_placeAspect = fixedAspectRatio && camera != nullptr ? camera->GetAspectRatio() : 0.0;
        AskPlace(x, y, width, height);
    }
    // A failed start is only printed; the widget is still made and Open still returns 1.
    if (camera != nullptr && camera->StartLive(m_capture) == 0) {
        std::fputs("CreateThread failed.\n", stdout);
        std::fflush(stdout);
    }
    // Set whether or not a camera is ticking; from here on the destructor calls StopLive on an
    // attached camera.
    m_threadFlag = true;
    CreateWidgetLater(childWindow);
    return 1;
}

// Ends the ticks only. The widget and the frame image stay, so ShowLastCaptured can go on painting
// afterwards.
void VideoWindow::Close()
{
    if (Camera* camera = m_camera.load()) {
        camera->StopLive(m_capture);
    }
}

void VideoWindow::ShowImage(const Image* image)
{
    // Outside captured mode the painter reads the camera's ring, so an image handed in then is
    // dropped.
    if (image == nullptr || !m_showingCaptured.load()) {
        return;
    }
    {
        std::lock_guard lock(Mutex());
        // After a failed copy the image is dropped, so no partial or outdated picture is painted.
        if (!CopyImageInto(*image, m_frameImage)) {
            m_frameImage.reset();
        }
        // An atomic mirror of the pointer, so that Tick can test it without the mutex. It has to
        // be updated wherever m_frameImage is replaced.
        m_hasFrameImage = m_frameImage != nullptr;
    }
    PostRepaint(Link());
}

void VideoWindow::ToggleOverlay()
{
    EditOverlays([](OverlaySettings& o) { o.trackingOverlay = !o.trackingOverlay; });
}

void VideoWindow::AttachCamera(Camera* camera)
{
    std::unique_ptr<Image> frame;
    std::string caption;
    if (camera != nullptr) {
        // Sends the shutter and gain texts: not under the mutex.
        camera->CreateFrameImage(frame, 0);
        // A 640 by 480 camera gives "640x480 ", with the blank at the end.
        caption = FormatInt(camera->GetWidth()) + "x" + FormatInt(camera->GetHeight()) + " ";
    }
    {
        // Image, flag and camera change under one lock, so code holding the mutex does not see the
        // new camera with the old image. A null camera empties the frame image but leaves the
        // caption as it was.
        std::lock_guard lock(Mutex());
        m_frameImage = std::move(frame);
        m_hasFrameImage = m_frameImage != nullptr;
        m_camera = camera;
        if (camera != nullptr) {
            m_overlays.captionShown = true;
            m_overlays.caption = caption;
        }
    }
    PostRepaint(Link());
}

void VideoWindow::ShowLastCaptured()
{
    // The ticks end before the mode switches; the present frame image is shown until ShowImage
    // brings another.
    Close();
    SetWindowTitle("Last Captured");
    m_showingCaptured = true;
    PostRepaint(Link());
}

void VideoWindow::ResumeLive()
{
    // Without an earlier ShowLastCaptured the camera was not stopped here, so it is not started a
    // second time.
    if (!m_showingCaptured.load()) {
        return;
    }
    if (Camera* camera = m_camera.load()) {
        camera->StartLive(m_capture);
    }
    SetWindowTitle(title);
    m_showingCaptured = false;
    PostRepaint(Link());
    // The run is over: a window minimized during it comes back with the live picture.
    PostComeBack(Link());
}

void VideoWindow::SetWindowTitle(const std::string& text)
{
    {
        std::lock_guard lock(Mutex());
        m_windowTitle = text;
    }
    PostTitle(Link(), text);
}

std::string VideoWindow::WindowTitle() const
{
    std::lock_guard lock(Mutex());
    return m_windowTitle;
}

bool VideoWindow::GetTrackingPoint(int32_t& px, int32_t& py) const
{
    std::lock_guard lock(Mutex());
    if (!m_overlays.trackingOverlay) {
        return true;
    }
    px = m_overlays.trackingX;
    py = m_overlays.trackingY;
    return false;
}

void VideoWindow::SetTrackingPoint(int32_t px, int32_t py)
{
    EditOverlays([&](OverlaySettings& o) {
        o.trackingX = px;
        o.trackingY = py;
    });
}

void VideoWindow::SetTrackingHalfSize(int32_t halfWidth, int32_t halfHeight)
{
    EditOverlays([&](OverlaySettings& o) {
        o.trackingHalfWidth = halfWidth;
        o.trackingHalfHeight = halfHeight;
    });
}

// Each marker flips by itself: one shown and one hidden swap places instead of becoming equal.
void VideoWindow::ToggleMarkers()
{
    EditOverlays([](OverlaySettings& o) {
        o.marker1Shown = !o.marker1Shown;
        o.marker2Shown = !o.marker2Shown;
    });
}

int VideoWindow::SetupBandProbe(int32_t columnCount)
{
    std::lock_guard lock(Mutex());
    // The qualifier selects the free function; the bare name would find this member.
    return qm::SetupBandProbe(m_overlays, columnCount);
}

void VideoWindow::SetWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_hasWindow.load()) {
        return;
    }
    Camera* camera = m_camera.load();
    {
        std::lock_guard lock(Mutex());
        // Unlike Open, this does not ask fixedAspectRatio: an attached camera's shape applies in
        // any case.
        m_placeAspect = camera != nullptr ? camera->GetAspectRatio() : 0.0;
        // Subtracting in 64 bits keeps far-apart corners from overflowing. Left 200 and right 840
        // give a width of 640.
        AskPlace(left, top, static_cast<int32_t>(int64_t{right} - left),
                 static_cast<int32_t>(int64_t{bottom} - top));
    }
    PostPlacement(Link());
}

// Takes no lock although m_placeAspect is guarded, so the caller must hold Mutex().
void VideoWindow::FitToPicture(int32_t& w, int32_t& h, FrameAllowance frame)
{
    if (m_placeAspect != 0.0) {
        ApplyAspectRule(w, h, m_placeAspect, frame);
    }
}

// Gathers callback, user data and texts into a value while the state is locked, so that the caller
// can deliver them after unlocking.
PendingReports VideoWindow::CollectReports() const
{
    PendingReports reports;
    Camera* camera = m_camera.load();
    if (camera == nullptr || !mouseOverlays || camera->GetControlTextCallback() == nullptr) {
        return reports;
    }
    reports.callback = camera->GetControlTextCallback();
    reports.userData = camera->GetCallbackUserData();
    reports.texts = MeasurementTexts(m_overlays, m_meanBandWidth);
    return reports;
}

void VideoWindow::ReportMeasurements()
{
    PendingReports reports;
    {
        std::lock_guard lock(Mutex());
        reports = CollectReports();
    }
    // Delivered outside the lock, so a callback that asks this window for values does not meet a
    // mutex its own caller holds.
    reports.Deliver();
}

std::vector<double> VideoWindow::GetBandWidths() const
{
    std::lock_guard lock(Mutex());
    return m_bandWidths;
}

double VideoWindow::GetMeanBandWidth() const
{
    std::lock_guard lock(Mutex());
    return m_meanBandWidth;
}

std::unique_ptr<Image> VideoWindow::CopyFrameImage() const
{
    std::lock_guard lock(Mutex());
    std::unique_ptr<Image> copy;
    if (m_frameImage) {
        CopyImageInto(*m_frameImage, copy);
    }
    return copy;
}

void VideoWindow::MeasureBand()
{
    Camera* camera = m_camera.load();
    const int last = camera != nullptr ? camera->GetLastIndex() : -1;
    // With no ring frame yet, or after a failed copy, the previous widths and edges stay in place.
    if (last < 0 || !camera->CopyRingFrame(last, m_measureImage, nullptr)) {
        return;
    }
    // Columns whose window or rows leave the frame are skipped by the measurement.
    const std::vector<BandEdgePair> edges =
        MeasureBandEdges(*m_measureImage, m_overlays.bandProbe.Columns(),
                         m_overlays.bandProbe.bottom, kBandWindowWidth);
    ComputeBandWidths(edges, 1.0, &m_bandWidths, &m_meanBandWidth);
    m_overlays.bandProbe.SetEdges(edges);
}

// Expects Mutex() held, as CollectReports and MeasureBand do, and returns the reports instead of
// calling out under the lock.
PendingReports VideoWindow::HandleInput(const WidgetInput& in)
{
    if (!mouseOverlays || !m_frameImage) {
        return {};
    }
    const ImagePoint p = MapClientToImage(in.clientX, in.clientY, in.clientWidth, in.clientHeight,
                                          m_frameImage->GetWidth(), m_frameImage->GetHeight());
    // Only a button release or an arrow key fills this in, so dragging moves overlays without
    // measuring or reporting at every step.
    InputEffect effect;
    switch (in.kind) {
        case WidgetInput::Kind::RightDown:
            m_input.RightButtonDown(m_overlays, p);
            break;
        case WidgetInput::Kind::LeftDown:
            m_input.LeftButtonDown(m_overlays, p);
            break;
        case WidgetInput::Kind::Move:
            m_input.MouseMove(m_overlays, p);
            break;
        case WidgetInput::Kind::LeftUp:
            effect = m_input.LeftButtonUp(m_overlays, p);
            break;
        case WidgetInput::Kind::Arrow:
            effect = m_input.Arrow(m_overlays, in.key);
            break;
    }
    // Measured before the reports are collected, because their texts use the mean width that this
    // updates.
    if (effect.measureBand) {
        MeasureBand();
    }
    return effect.report ? CollectReports() : PendingReports{};
}

bool VideoWindow::CopyForPaint(std::unique_ptr<Image>& image, OverlaySettings& overlays)
{
    // Copied before a picture is looked for, so the overlays are filled in even when false is
    // returned.
    overlays = m_overlays;
    if (m_showingCaptured.load()) {
        return m_frameImage && CopyImageInto(*m_frameImage, image);
    }
    Camera* camera = m_camera.load();
    const int last = camera != nullptr ? camera->GetLastIndex() : -1;
    return last >= 0 && camera->CopyRingFrame(last, image, nullptr);
}

double VideoWindow::SizingAspect()
{
    Camera* camera = m_camera.load();
    // m_sizingAspect holds what fixedAspectRatio was at Open, so a later change of the setting
    // does not affect an open window.
    return m_sizingAspect && camera != nullptr ? camera->GetAspectRatio() : 0.0;
}

void VideoWindow::Tick()
{
    Camera* camera = m_camera.load();
    // Runs on the capture thread. Without a camera or a frame image the tick captures nothing and
    // only asks for a repaint.
    if (camera != nullptr && m_hasFrameImage.load()) {
        // Cameras capture into their ring; the argument is not used.
        camera->Capture(nullptr);
    }
    PostRepaint(Link());
}

}  // namespace qm
