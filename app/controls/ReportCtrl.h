// The program's table: a read-only report list whose columns are declared by one text, whose
// cells carry their own colours, and whose selected rows are painted in the program's blue.
// Delete and a left double click go to the owner as notifyParent(46) and notifyParent(515).
// GUI thread only.
#pragma once

#include <QTableWidget>
#include <string>
#include <vector>

#include "display/OverlaySettings.h"

namespace qm {

class CTessivaneHeaderCtrl;

// A number as the tables show it: "%f" in the classic locale, then trailing "0" and then
// trailing "." characters removed (10.5 -> "10.5", 3.0 -> "3"). A value whose "%f" text is all
// zeros (0.0, -0.0, 0.0000004) gives an empty text.
std::string TrimmedNumber(double value);

// One cell's colours in a row's record.
struct ReportCellColours {
    COLORREF text = 0;
    COLORREF back = 0xFFFFFF;
};

class CReportCtrl : public QTableWidget {
    Q_OBJECT
public:
    // What notifyParent carries.
    static constexpr int kNotifyDelete = 46;
    static constexpr int kNotifyDoubleClick = 515;
    // The colour SetItemBkColor reads as "the palette's window colour".
    static constexpr COLORREF kWindowColour = 0xFFFFFFFF;
    // Row states of GetItemStates, and the flag GetFirstItem matches on the first row only.
    enum State : int {
        kFirstRow = 1,
        kSelected = 2,
        kUnselected = 4,
        kChecked = 8,
        kUnchecked = 16,
        kFocused = 32,
        kUnfocused = 64,
    };
    static constexpr COLORREF kSelectedText = 0xEEEEEE;
    static constexpr COLORREF kSelectedBack = 0xCC974A;

    explicit CReportCtrl(QWidget* parent = nullptr);
    ~CReportCtrl() override;

    // Replaces all rows and columns by the columns the text declares: entries separated by ";",
    // fields of an entry by ","; name, width (100 when not given) and alignment (1 centre,
    // 2 right, else left). Empty entries and fields are dropped. True when a column was inserted.
    bool SetColumnHeader(const std::string& columns);

    // Inserts a row at index (clamped to the rows there are) with text in column 0; returns its
    // index, -1 when the table has no column.
    int InsertItem(int index, const std::string& text);
    bool SetItemText(int row, int column, const std::string& text);
    bool SetItemTextNumber(int row, int column, double value);
    std::string GetItemText(int row, int column) const;

    // Background of one cell; row or column -1 means every row or column. Out-of-range rows and
    // columns are left alone.
    void SetItemBkColor(int row, int column, COLORREF colour);
    // The record of a row, or null for a row that does not exist.
    const std::vector<ReportCellColours>* GetItemRecord(int row) const;

    bool DeleteItem(int row);
    // Deletes every row; returns how many there were.
    int DeleteAllItems();

    int GetItemStates(int row) const;
    // The first row whose states contain every flag of flags, -1 when none.
    int GetFirstItem(int flags) const;

    CTessivaneHeaderCtrl* Header() const { return m_header; }

signals:
    void notifyParent(int code);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void AppendColumn(const QString& name, Qt::Alignment alignment, int width);

    CTessivaneHeaderCtrl* m_header = nullptr;  // owned by the table as its header
    // One record per row, in row order; each holds one entry per column. The model's row and
    // column signals keep it in step, whichever way rows and columns change.
    std::vector<std::vector<ReportCellColours>> m_records;
};

}  // namespace qm
