// The widget that shows a display: paints what its display hands it through its own renderer,
// keeps the picture's aspect ratio while the user resizes it, and passes mouse and arrow keys
// to its display. Lives on the GUI thread; reaches its display only through the shared
// DisplayLink, under its mutex, so a display that is gone is simply no longer painted.
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>

#include "display/Display.h"
#include "display/ImageRenderer.h"

namespace qm {

class CDisplayWidget : public QWidget {
public:
    CDisplayWidget(std::shared_ptr<DisplayLink> link, QWidget* parent, Qt::WindowFlags flags);
    ~CDisplayWidget() override;

    // The window's background, shown while there is nothing to paint.
    static QColor BackgroundColour() { return QColor(250, 250, 250); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Applies what other threads asked for (repaint, title, geometry).
    void Poll();
    void Input(WidgetInput::Kind kind, const QPoint& at, ArrowKey key = ArrowKey::Up);

    std::shared_ptr<DisplayLink> m_link;
    CImageRenderer m_renderer;
    std::unique_ptr<Image> m_paintImage;  // the copy being painted, reused from paint to paint
    std::unique_ptr<Image> m_shownImage;  // the copy the renderer's kept frame was scaled from
    bool m_correcting = false;            // our own corrective resize is under way
    QTimer* m_poll = nullptr;             // child of this widget
};

}  // namespace qm
