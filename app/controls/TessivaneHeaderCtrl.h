// The flat grey header of the program's tables: it paints the column names it keeps itself, in
// "Segoe UI" 8 points, and is 7 pixels taller than a plain header. Clicking it does nothing.
#pragma once

#include <QHeaderView>
#include <QString>
#include <vector>

#include "display/OverlaySettings.h"

namespace qm {

class CTessivaneHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    static constexpr COLORREF kFillColour = 0xE0E0E0;
    static constexpr COLORREF kLineColour = 0xBDBDBD;
    static constexpr int kExtraHeight = 7;
    static constexpr int kTextIndent = 6;  // from the column's left edge

    explicit CTessivaneHeaderCtrl(QWidget* parent = nullptr);

    // The names painted, in column order; the table fills the list when it declares columns.
    void ClearNames() { m_names.clear(); }
    void AddName(const QString& name) { m_names.push_back(name); }
    const std::vector<QString>& Names() const { return m_names; }

    // The height a plain header of the same font would have.
    int DefaultHeight() const { return QHeaderView::sizeHint().height(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QString> m_names;
};

}  // namespace qm
