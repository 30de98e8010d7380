/*
 * Paints a word-wrapped label in two colours of its own, filling the whole widget before the text.
 * SetColours stores both and requests the repaint; a direct write to the public fields shows only
 * at the next paint.
 */
#include "app/controls/ColorStatic.h"

#include <QPainter>

#include "display/OverlayDrawing.h"

namespace qm {

namespace {
COLORREF FromQColor(const QColor& c)
{
    return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
               static_cast<uint8_t>(c.blue()));
}
}  // namespace

CColorStatic::CColorStatic(QWidget* parent)
    : QLabel(parent), m_backgroundColour(FromQColor(palette().color(QPalette::Button)))
{
}

void CColorStatic::SetColours(COLORREF background, COLORREF text)
{
    m_backgroundColour = background;
    m_textColour = text;
    update();
}

void CColorStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(m_backgroundColour));
    painter.setPen(ToQColor(m_textColour));
    painter.setFont(font());
    // The text keeps to the contents rectangle, so margins stay plain background.
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
}

}  // namespace qm
