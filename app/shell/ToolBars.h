// The zoom toolbar with its editable zoom box, and the toolbar images.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QToolBar>
#include <functional>

namespace qm {

// An editable zoom box that keeps a most-recent-first history.
class CSmartComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CSmartComboBox(QWidget* parent = nullptr);

    // "" gives -1. An equal entry is removed first; a full history (10) loses its last entry;
    // the text goes to the top. Returns its index (0).
    int AddToHistory(const QString& text);

    // Enter in the box first calls this (the document applies the typed zoom), then the key is
    // handled as usual. Losing the focus calls onKillFocus.
    std::function<void()> onEnter;
    std::function<void()> onKillFocus;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QFont m_font;
    int m_historySize = 10;
    int m_fontHeight = -13;  // character height in pixels, as a negative font height
    int m_fontWeight = 400;
    QString m_faceName = QStringLiteral("Segoe UI");
};

class CToolBarWithCombo : public QToolBar {
    Q_OBJECT
public:
    explicit CToolBarWithCombo(QWidget* parent = nullptr);
    CSmartComboBox m_zoomBox;
};

// A toolbar bitmap cut into count images of width x height: the key colour RGB(216, 233, 236)
// becomes the button colour, black becomes transparent. Missing pictures give blank images.
QList<QPixmap> LoadToolBarImageList(const QImage& bitmap, int width, int height, int count,
                                    const QColor& buttonColour);

}  // namespace qm
