/*
 * Paints the whole header itself, first the fill and then, for each section that is not hidden, a
 * line at its right edge and the name stored under the same index, while QHeaderView keeps the
 * section positions and sizes.
 */
#include "app/controls/TessivaneHeaderCtrl.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include "display/OverlayDrawing.h"

namespace qm {

CTessivaneHeaderCtrl::CTessivaneHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setFont(QFont(QStringLiteral("Segoe UI"), 8));
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSortIndicatorShown(false);
}

QSize CTessivaneHeaderCtrl::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    size.setHeight(size.height() + kExtraHeight);
    return size;
}

void CTessivaneHeaderCtrl::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(viewport());
    const int height = viewport()->height();
    painter.fillRect(viewport()->rect(), ToQColor(kFillColour));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int textTop = (height - metrics.height()) / 2;
    for (int column = 0; column < count(); ++column) {
        if (isSectionHidden(column)) {
            continue;
        }
        const int left = sectionViewportPosition(column);
        const int width = sectionSize(column);
        painter.setPen(ToQColor(kLineColour));
        // The line takes the section's own last pixel column: a section at 100 that is 50 wide
        // gets it at x = 149.
        painter.drawLine(left + width - 1, 0, left + width - 1, height - 1);
        // A section without a stored name still gets its line. One narrower than the indent gets a
        // text width of 0, not a negative one.
        if (column < static_cast<int>(m_names.size())) {
            painter.setPen(Qt::black);
            const QRect textRect(left + kTextIndent, textTop, std::max(0, width - kTextIndent),
                                 metrics.height());
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                             m_names[static_cast<std::size_t>(column)]);
        }
    }
}

}  // namespace qm
