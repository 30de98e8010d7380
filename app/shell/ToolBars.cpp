/*
 * Provides the zoom box with its history and callbacks, and cuts toolbar bitmaps into single
 * pictures. The box itself applies no zoom: it reports Enter and the loss of focus through its two
 * callbacks, which may be left empty.
 */
#include "app/shell/ToolBars.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "app/shared/ControlIds.h"
#include "resources/Resource.h"

namespace qm {

CSmartComboBox::CSmartComboBox(QWidget* parent) : QComboBox(parent)
{
    SetControlId(this, res::IDC_ZOOM_COMBO);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    m_font.setFamily(m_faceName);
    // The height is stored negative, so -13 becomes 13 pixels.
    m_font.setPixelSize(-m_fontHeight);
    m_font.setWeight(static_cast<QFont::Weight>(m_fontWeight));
    setFont(m_font);
}

int CSmartComboBox::AddToHistory(const QString& text)
{
    if (text.isEmpty()) {
        return -1;
    }
    // The equal entry goes before the length check, so choosing an old text again in a full
    // history of ten drops nothing else.
    const int existing = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (existing >= 0) {
        removeItem(existing);
    }
    if (count() >= m_historySize) {
        removeItem(count() - 1);
    }
    insertItem(0, text);
    return 0;
}

void CSmartComboBox::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onEnter) {
        onEnter();
    }
    QComboBox::keyPressEvent(event);
}

void CSmartComboBox::focusOutEvent(QFocusEvent* event)
{
    // The base class finishes its own focus handling before the callback runs.
    QComboBox::focusOutEvent(event);
    if (onKillFocus) {
        onKillFocus();
    }
}

CToolBarWithCombo::CToolBarWithCombo(QWidget* parent) : QToolBar(parent)
{
}

QList<QPixmap> LoadToolBarImageList(const QImage& bitmap, int width, int height, int count,
                                    const QColor& buttonColour)
{
    QImage strip = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(216, 233, 236);
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < strip.width(); ++x) {
            // The alpha is forced to opaque for the comparison, so only red, green and blue
            // decide.
            const QRgb rgb = line[x] | 0xFF000000u;
            if (rgb == key) {
                // The two replacements exclude each other, so a black button colour stays opaque.
                line[x] = buttonColour.rgba();
            } else if (rgb == qRgb(0, 0, 0)) {
                line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    QList<QPixmap> images;
    for (int i = 0; i < count; ++i) {
        QImage one(width, height, QImage::Format_ARGB32);
        one.fill(Qt::transparent);
        if (!strip.isNull()) {
            // Picture i starts at i * width: with a width of 16, picture 3 starts at column 48.
            // Whatever lies beyond the strip is copied as transparent pixels.
            one = strip.copy(i * width, 0, width, height);
        }
        images.append(QPixmap::fromImage(one));
    }
    return images;
}

}  // namespace qm
