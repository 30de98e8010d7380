// The display windows listed in the DISPLAYS block: the abstract Display and the Console
// entry. VideoWindow.h and ImageWindow.h hold the two window kinds.
//
// Threads: a display is made, read, opened and deleted by the collection's thread; engines
// call it from theirs; its widget lives on the GUI thread. One mutex per display (in the
// DisplayLink the widget shares) guards the overlay record and what the widget paints.
// Engines use the accessors; painting works on a copy. Nothing is called out while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "devices/Device.h"
#include "display/DisplayGeometry.h"
#include "display/OverlayInput.h"
#include "display/OverlaySettings.h"

class QWidget;

namespace qm {

class Display;
class Image;

// What a display and the widget that shows it share. The widget keeps it alive, so it can
// always lock the mutex; the display pointer tells it whether its display still exists.
// Other threads reach the widget only through requests here, which the widget's own timer
// on the GUI thread applies: asking never blocks and never calls into Qt.
struct DisplayLink {
    std::mutex mutex;
    Display* display = nullptr;  // guarded by mutex; cleared by the display's teardown
    QWidget* widget = nullptr;   // guarded by mutex; set and cleared by the widget (GUI thread)
    std::optional<std::string> pendingTitle;  // guarded by mutex
    bool placementPending = false;            // guarded by mutex: the display has a new place
    bool comeBackPending = false;             // guarded by mutex: a minimized window comes back
    std::atomic<bool> repaintPending{false};
    std::atomic<bool> requestsPending{false};  // a title or a place waits
};

// Asks the widget for a repaint, a new title or the display's new place (applied within one
// poll period of the GUI thread; kept until the widget exists).
void PostRepaint(const std::shared_ptr<DisplayLink>& link);
void PostTitle(const std::shared_ptr<DisplayLink>& link, const std::string& title);
void PostPlacement(const std::shared_ptr<DisplayLink>& link);
// Asks a minimized window to come back as it was (once its owner is not minimized itself).
void PostComeBack(const std::shared_ptr<DisplayLink>& link);
// True when a QApplication exists, so widgets can be made.
bool HaveWidgetApplication();

// One input event of a display's widget, in client pixels of the painted area.
struct WidgetInput {
    enum class Kind { RightDown, LeftDown, Move, LeftUp, Arrow };
    Kind kind = Kind::Move;
    int32_t clientX = 0;
    int32_t clientY = 0;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    ArrowKey key = ArrowKey::Up;
};

// Texts for the control-text callback, gathered under the display's mutex and delivered
// after it is released.
struct PendingReports {
    ControlTextCallback callback = nullptr;
    intptr_t userData = 0;
    std::vector<std::pair<int, std::string>> texts;  // (control code, text)

    void Deliver() const;
};

class Display {
public:
    static constexpr uint32_t kNoneId = 999888777;

    // The seven operations, in slot order.
    virtual ~Display();
    // id is the line's id; reads the rest of the line word by word and leaves the first word
    // after it in token for the block reader.
    virtual void Read(std::istream& in, int id, std::string& token) = 0;
    virtual std::ostream& Write(std::ostream& out) = 0;
    virtual int Open() = 0;
    virtual void Close() = 0;
    // Shows a copy of the image (the caller keeps its own).
    virtual void ShowImage(const Image* image) = 0;
    virtual void ToggleOverlay() = 0;

    // The overlay record: a copy, and an edit under the display's mutex. f runs with the mutex
    // held and must not call back into the display.
    OverlaySettings GetOverlays() const;
    void EditOverlays(const std::function<void(OverlaySettings&)>& f);
    // The window showing the display, or null (GUI thread only: it may go at any moment).
    QWidget* GetWidget() const;

    int32_t id = 0;
    int32_t displayType = -1;  // 0 console, 1 image window, 2 video window
    std::string title;
    int32_t width = 0;  // outer window size and position
    int32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool closeAfterSetup = false;
    bool changeAfterSetup = false;
    bool fixedAspectRatio = false;
    // False: the window has no close box and a close from the window manager is refused (a
    // live test's video window, which nothing would show again), with closeRefusal in a box
    // when it has one. Set before Open.
    bool closable = true;
    std::string closeRefusal;
    QWidget* parentWindow = nullptr;  // owner of a top-level window, parent of a child
    // Runs on the GUI thread once the window first shows. Placements asked for before the
    // window existed moved nothing, so the owner places it here. Set before Open.
    std::function<void()> onWindowShown;

protected:
    Display();

    // For the widget, with the link's mutex held: the image to paint (copied into image) and
    // the overlays; false when there is nothing to paint.
    virtual bool CopyForPaint(std::unique_ptr<Image>& image, OverlaySettings& overlays) = 0;
    // For the widget, with the mutex held: the ratio a user's resize keeps, or 0 for none.
    virtual double SizingAspect() = 0;
    // For the widget, with the mutex held: an input event; the reports to deliver after.
    virtual PendingReports HandleInput(const WidgetInput&) { return {}; }
    // With the mutex held: a kind's shape rule for an outer size inside a frame (none here).
    virtual void FitToPicture(int32_t& /*width*/, int32_t& /*height*/, FrameAllowance /*frame*/) {}

    // With the mutex held: the outer rectangle the window is to take. x, y, width and height
    // become it, fitted to the picture with the frame known so far; the widget fits it again
    // to the frame the window manager really draws (PlaceFrame).
    void AskPlace(int32_t left, int32_t top, int32_t outerWidth, int32_t outerHeight);
    // For the widget, with the mutex held: the place asked for, fitted inside the frame the
    // window manager draws around the window, becomes the display's place and comes back. The
    // frame is kept for the places asked for later.
    OuterRect PlaceFrame(FrameAllowance frame);
    // Ends the widget's reach into this display and deletes the widget (queued). Every kind
    // calls it in its destructor, before its own members go.
    void DetachWidget();
    // Makes the widget on the GUI thread (queued) when a QApplication exists.
    void CreateWidgetLater(bool child);

    std::mutex& Mutex() const { return m_link->mutex; }
    const std::shared_ptr<DisplayLink>& Link() const { return m_link; }

    OverlaySettings m_overlays;  // guarded by Mutex()
    std::atomic<bool> m_hasWindow{false};
    // The frame around the window: the allowance of an overlapped window until its widget
    // has measured the real one (a child window has none). Guarded by Mutex().
    FrameAllowance m_frame = kOverlappedFrame;

private:
    friend class CDisplayWidget;
    std::shared_ptr<DisplayLink> m_link;
    OuterRect m_askedPlace;     // guarded by Mutex()
    bool m_placeAsked = false;  // guarded by Mutex()
};

// The console entry: places and titles the program's terminal.
class Console final : public Display {
public:
    Console();
    ~Console() override;
    void Read(std::istream& in, int id, std::string& token) override;
    std::ostream& Write(std::ostream& out) override;
    // Sets the terminal's title when standard output is a terminal; a terminal cannot be
    // moved or sized from here. 1.
    int Open() override;
    void Close() override {}
    void ShowImage(const Image*) override {}
    void ToggleOverlay() override {}

    // The escape sequence that sets a terminal's title to the text, control characters
    // dropped so the title cannot carry sequences of its own.
    static std::string TitleSequence(const std::string& text);

protected:
    bool CopyForPaint(std::unique_ptr<Image>&, OverlaySettings&) override { return false; }
    double SizingAspect() override { return 0.0; }
};

// Copies source into target, reusing target's buffer when it has the same kind and size.
bool CopyImageInto(const Image& source, std::unique_ptr<Image>& target);

}  // namespace qm
