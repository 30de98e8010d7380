// A static text painted in its own background and text colours; its owner sets them and
// repaints it (a highlighted group box).
#pragma once

#include <QLabel>

#include "display/OverlaySettings.h"

namespace qm {

class CColorStatic : public QLabel {
    Q_OBJECT
public:
    // The button face as background, black text.
    explicit CColorStatic(QWidget* parent = nullptr);

    void SetColours(COLORREF background, COLORREF text);

    COLORREF m_backgroundColour;
    COLORREF m_textColour = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qm
