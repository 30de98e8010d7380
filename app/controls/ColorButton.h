// A push button whose face shows a colour (the review side's colour pickers): a pushed or raised
// frame, the face in its background colour (or the hover colour while the pointer is over it)
// and the caption centred on it, one pixel right and down while pushed. GUI thread only.
#pragma once

#include <QBasicTimer>
#include <QPushButton>

#include "app/controls/ColorControl.h"

namespace qm {

class CColorButton : public QPushButton, public CColorControl {
    Q_OBJECT
public:
    // The frame's width on each side (the system's edge width and height).
    static constexpr int kEdge = 2;

    explicit CColorButton(QWidget* parent = nullptr);
    explicit CColorButton(const QString& text, QWidget* parent = nullptr);

    // Repaints after SetColors.
    void SetColorsAndUpdate(COLORREF text, COLORREF back, COLORREF hoverText, COLORREF hoverBack);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void DrawItem(QPainter& painter);
    void StartHover(bool poll);
    void EndHover();

    QBasicTimer m_poll;  // runs while hovering after a mouse move
};

}  // namespace qm
