// The camera-gain trackbar of the control panel: the groove and ticks are the style's, the
// thumb is painted here as a green rectangle at rest and a grey one while it is under the
// mouse, held or focused.
#pragma once

#include <QSlider>

#include "display/OverlaySettings.h"

namespace qm {

// The thumb's colours for a state.
struct SliderThumbLook {
    COLORREF pen = 0;  // 1-pixel outline
    COLORREF fill = 0;
    COLORREF text = 0;
    COLORREF back = 0;
};

class CCustomDrawSliderCtrl : public QSlider {
    Q_OBJECT
public:
    static constexpr COLORREF kBaseColour = 0x49C18A;
    static constexpr COLORREF kStateColour = 0xE6E6E6;

    explicit CCustomDrawSliderCtrl(QWidget* parent = nullptr);

    // At rest: outline the base colour darkened by 333 thousandths, filled with the base
    // colour. With any state (hot, pressed, focused): filled 0xE6E6E6 on the base colour, text
    // the base colour lightened by 500 thousandths.
    static SliderThumbLook ThumbLook(bool anyState);

    bool ThumbHot() const { return m_thumbHot; }
    bool AnyThumbState() const;
    // The thumb's rectangle, as the style places it.
    QRect ThumbRect() const;

signals:
    // The left button was released after a press on the control (thumb or groove), as the
    // trackbar releases its capture.
    void ReleasedCapture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetThumbHot(bool hot);

    bool m_thumbHot = false;  // the pointer is over the thumb
    bool m_captured = false;  // a left press on the control is held
};

}  // namespace qm
