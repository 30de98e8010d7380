// The widget that shows a display: paints what its display hands it through its own renderer,
// puts its window's frame on the display's place, keeps the picture's aspect ratio while the
// user resizes it, and passes mouse and arrow keys to its display. Lives on the GUI thread;
// reaches its display only through the shared DisplayLink, under its mutex, so a display that
// is gone is simply no longer painted.
//
// Placement: a display's place is the outer rectangle of its window, frame included. The
// frame is the window manager's, of a size only it knows, and on X11 it tells it only after
// the window is shown. So the widget measures the frame (the window's frame margins) whenever
// it places the window, sizes the picture area to the place less that frame, and places the
// window again when the frame it measures changes. Until a window manager has reported a frame
// the one it drew around the last display window stands in for it.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "display/Display.h"
#include "display/DisplayGeometry.h"
#include "display/ImageRenderer.h"

namespace qm {

class CDisplayWidget : public QWidget {
public:
    CDisplayWidget(std::shared_ptr<DisplayLink> link, QWidget* parent, Qt::WindowFlags flags);
    ~CDisplayWidget() override;

    // The window's background, shown while there is nothing to paint.
    static QColor BackgroundColour() { return QColor(250, 250, 250); }

    // Puts the window's frame on the display's place (fitted to the picture inside the frame
    // measured now).
    void Place();
    // The frame around this window as measured now (none for a child widget).
    FrameMargins CurrentFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The window manager's close (its close box, its key) of a display that is not closable
    // is refused, with the display's words for it in a box; the program's own hide and delete
    // are no close.
    void closeEvent(QCloseEvent* event) override;

private:
    // Applies what other threads asked for (repaint, title, geometry).
    void Poll();
    void Input(WidgetInput::Kind kind, const QPoint& at, ArrowKey key = ArrowKey::Up);
    // Where the picture is painted: the whole area, or in a maximized window the picture's
    // shape (aspect, 0 for none) centred in it.
    QRect PictureArea(double aspect) const;

    std::shared_ptr<DisplayLink> m_link;
    CImageRenderer m_renderer;
    std::unique_ptr<Image> m_paintImage;  // the copy being painted, reused from paint to paint
    std::unique_ptr<Image> m_shownImage;  // the copy the renderer's kept frame was scaled from
    bool m_correcting = false;            // our own corrective resize is under way
    bool m_placed = false;                // Place has run
    FrameMargins m_placedFrame;           // the frame the last Place sized the window for
    bool m_placePending = false;          // a place asked for waits for a maximized window
    bool m_comeBackPending = false;       // a minimized window comes back once its owner is
    QPointer<QMessageBox> m_refusalBox;   // the box saying why a close was refused
    QTimer* m_poll = nullptr;             // child of this widget
};

}  // namespace qm
