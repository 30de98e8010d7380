// The flat push button of the live views: a grey face that darkens under the mouse and when
// pressed, a thin grey border, centred text or a centred icon, and no focus rectangle.
#pragma once

#include <QPushButton>

#include "display/OverlaySettings.h"

namespace qm {

class CTessivaneButton : public QPushButton {
    Q_OBJECT
public:
    explicit CTessivaneButton(QWidget* parent = nullptr);
    explicit CTessivaneButton(const QString& text, QWidget* parent = nullptr);

    // The face for a state: pressed with the mouse over it, under the mouse, else normal (also
    // when the button is held down but the mouse has left it).
    COLORREF FaceColor(bool pressed, bool hover) const;
    bool IsHovering() const { return m_hover; }
    // The faces at rest, under the mouse and pressed, and the border.
    void SetFaceColours(COLORREF normal, COLORREF hover, COLORREF pressed, COLORREF border)
    {
        m_normalColour = normal;
        m_hoverColour = hover;
        m_pressedColour = pressed;
        m_borderColour = border;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void SetHover(bool hover);

    COLORREF m_normalColour = 0xE6E6E6;
    COLORREF m_hoverColour = 0xE0E0E0;
    COLORREF m_pressedColour = 0xBDBDBD;
    COLORREF m_borderColour = 0xBDBDBD;
    bool m_hover = false;  // the pointer is over the button
};

}  // namespace qm
