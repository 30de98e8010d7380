/*
 * Keeps a colour record for each cell beside the table widget's own items and paints from those
 * records. Row and column changes reach m_records through model signals connected in the
 * constructor, so inserting and deleting code never touches the records itself. SetColumnHeader
 * sets up the columns and has to come before InsertItem, which refuses a table without columns.
 * When a cell is drawn, the delegate asks GetItemRecord for its colours unless the row is
 * selected. The key and mouse handlers turn two user actions into notifyParent codes and leave the
 * reaction to the receiver.
 */
#include "app/controls/ReportCtrl.h"

#include <QAbstractItemModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <string_view>

#include "app/controls/ControlColours.h"
#include "app/controls/TessivaneHeaderCtrl.h"
#include "display/OverlayDrawing.h"
#include "platform/Numbers.h"

namespace qm {
namespace {

constexpr int kDefaultColumnWidth = 100;

// Pieces of text between separators, empty pieces dropped.
std::vector<std::string_view> SplitNonEmpty(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // When no separator is left, end becomes the text size and start one more than that, which
    // ends the loop. The text ";A;;B" gives A and B.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

// The width field: its leading decimal number; a field without one gives the default, and a
// negative width an empty column.
int ColumnWidth(std::string_view field)
{
    const ParseResult<long> parsed = ParseLeadingInt(field);
    if (!parsed.ok()) {
        return kDefaultColumnWidth;
    }
    // A field of "-5" gives 0.
    return static_cast<int>(std::max(0L, parsed.value));
}

Qt::Alignment ColumnAlignment(std::string_view field)
{
    const ParseResult<long> parsed = ParseLeadingInt(field);
    if (parsed.ok() && parsed.value == 1) {
        return Qt::AlignHCenter;
    }
    if (parsed.ok() && parsed.value == 2) {
        return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

// Paints a cell in its record's colours, or a selected row in the program's selection colours;
// the style's own selection look is never used.
class ReportCellDelegate : public QStyledItemDelegate {
public:
    explicit ReportCellDelegate(CReportCtrl* table) : QStyledItemDelegate(table), m_table(table) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call fills the option from the model, so it has to come first; the colours and
        // alignment set below would otherwise be overwritten.
        QStyledItemDelegate::initStyleOption(option, index);
        COLORREF text = 0;
        COLORREF back = 0xFFFFFF;
        if (option->state.testFlag(QStyle::State_Selected)) {
            text = CReportCtrl::kSelectedText;
            back = CReportCtrl::kSelectedBack;
        } else if (const auto* record = m_table->GetItemRecord(index.row());
                   record != nullptr && index.column() < static_cast<int>(record->size())) {
            const ReportCellColours& cell = (*record)[static_cast<std::size_t>(index.column())];
            text = cell.text;
            back = cell.back;
        }
        // The selected state has been read above and is cleared now, so the style draws an
        // ordinary cell with the brush and text colour given here and no focus frame.
        option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        option->backgroundBrush = QBrush(ToQColor(back));
        option->palette.setColor(QPalette::Text, ToQColor(text));
        // Cells take their column's alignment from the header item that AppendColumn set up, so it
        // is stored once per column and not in each cell.
        const QVariant alignment =
            m_table->model()->headerData(index.column(), Qt::Horizontal, Qt::TextAlignmentRole);
        if (alignment.isValid()) {
            option->displayAlignment =
                Qt::Alignment(alignment.toInt()) | Qt::AlignVCenter;
        }
    }

private:
    CReportCtrl* m_table;
};

}  // namespace

std::string TrimmedNumber(double value)
{
    std::string text = FormatC("%f", value);
    // Zero, or a value too small for six decimals: no text at all.
    if (text.find_first_not_of("-0.") == std::string::npos) {
        return {};
    }
    // Only text with a decimal point is stripped, which keeps the zeros of a whole number: 100.0
    // is "100.000000", loses its six zeros and then the point, and stays "100". Infinity and NaN
    // have no point and pass unchanged.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') {
            text.pop_back();
        }
        while (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

CReportCtrl::CReportCtrl(QWidget* parent) : QTableWidget(parent)
{
    m_header = new CTessivaneHeaderCtrl(this);
    setHorizontalHeader(m_header);
    verticalHeader()->hide();
    setItemDelegate(new ReportCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    // Rows as tall as a line of text and a small margin, as a report list has them.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    QAbstractItemModel* table = model();
    // A new row starts with default colours, one entry per column present at that moment. The
    // model gives first and last inclusively, so rows 2 to 4 mean three records inserted before
    // position 2.
    connect(table, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                const std::vector<ReportCellColours> fresh(
                    static_cast<std::size_t>(std::max(0, columnCount())));
                m_records.insert(m_records.begin() + first,
                                 static_cast<std::size_t>(last - first + 1), fresh);
            });
    connect(table, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // The end of an erase range is exclusive while last is inclusive, hence the + 1.
                m_records.erase(m_records.begin() + first, m_records.begin() + last + 1);
            });
    // Existing records grow and shrink at the same position as the columns, so a colour stays with
    // its cell when a column is inserted before it.
    connect(table, &QAbstractItemModel::columnsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (auto& record : m_records) {
                    record.insert(record.begin() + first,
                                  static_cast<std::size_t>(last - first + 1), ReportCellColours{});
                }
            });
    connect(table, &QAbstractItemModel::columnsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (auto& record : m_records) {
                    record.erase(record.begin() + first, record.begin() + last + 1);
                }
            });
    // A reset does not say what changed, so all records are rebuilt at the current size and
    // earlier cell colours are lost.
    connect(table, &QAbstractItemModel::modelReset, this, [this] {
        m_records.assign(static_cast<std::size_t>(rowCount()),
                         std::vector<ReportCellColours>(static_cast<std::size_t>(columnCount())));
    });
}

CReportCtrl::~CReportCtrl()
{
    // The rows go while m_records still exists, because the rowsRemoved handler erases from it.
    DeleteAllItems();
    // The model outlives this part of the object (the widget base deletes it), and resets
    // itself on the way out.
    model()->disconnect(this);
}

bool CReportCtrl::SetColumnHeader(const std::string& columns)
{
    // Rows, columns and the header's own name list are emptied together. AppendColumn adds to the
    // table and to that list in step, so names left over would no longer match the column numbers.
    DeleteAllItems();
    setColumnCount(0);
    m_header->ClearNames();
    bool inserted = false;
    // For example, "ID,60,2;;Name" makes two columns: ID, 60 wide and right aligned, and Name, 100
    // wide and left aligned.
    for (std::string_view entry : SplitNonEmpty(columns, ';')) {
        const std::vector<std::string_view> fields = SplitNonEmpty(entry, ',');
        // An entry made only of commas has no name left and adds no column.
        if (fields.empty()) {
            continue;
        }
        const int width = fields.size() > 1 ? ColumnWidth(fields[1]) : kDefaultColumnWidth;
        const Qt::Alignment alignment =
            fields.size() > 2 ? ColumnAlignment(fields[2]) : Qt::AlignLeft;
        AppendColumn(QString::fromStdString(std::string(fields[0])), alignment, width);
        inserted = true;
    }
    return inserted;
}

void CReportCtrl::AppendColumn(const QString& name, Qt::Alignment alignment, int width)
{
    const int column = columnCount();
    // The column has to exist before its header item and width can be set. The table then owns the
    // header item.
    insertColumn(column);
    auto* headerItem = new QTableWidgetItem(name);
    headerItem->setTextAlignment(alignment);
    setHorizontalHeaderItem(column, headerItem);
    setColumnWidth(column, width);
    m_header->AddName(name);
}

int CReportCtrl::InsertItem(int index, const std::string& text)
{
    if (columnCount() == 0) {
        return -1;
    }
    // In a table of three rows, index 99 becomes 3 and appends, and a negative index inserts at
    // the top. Callers should use the returned row, not the index they passed.
    const int row = std::clamp(index, 0, rowCount());
    insertRow(row);
    SetItemText(row, 0, text);
    return row;
}

bool CReportCtrl::SetItemText(int row, int column, const std::string& text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return false;
    }
    const QString value = QString::fromStdString(text);
    // Cells are created on first write. A later write changes only the text of the existing item,
    // so its flags and check state survive.
    if (QTableWidgetItem* cell = item(row, column)) {
        cell->setText(value);
    } else {
        setItem(row, column, new QTableWidgetItem(value));
    }
    return true;
}

bool CReportCtrl::SetItemTextNumber(int row, int column, double value)
{
    // Zero writes an empty text, so the cell looks blank and any earlier number in it is gone.
    return SetItemText(row, column, TrimmedNumber(value));
}

std::string CReportCtrl::GetItemText(int row, int column) const
{
    // A cell that was never written and a position outside the table both have no item, and both
    // read as an empty text.
    const QTableWidgetItem* cell = item(row, column);
    return cell != nullptr ? cell->text().toStdString() : std::string();
}

void CReportCtrl::SetItemBkColor(int row, int column, COLORREF colour)
{
    // The palette colour is looked up now and stored as a plain colour, so a later palette change
    // does not reach cells already set.
    if (colour == kWindowColour) {
        colour = ColorRefOf(palette().color(QPalette::Base));
    }
    const int rows = static_cast<int>(m_records.size());
    // One loop serves both cases: a negative row starts at 0 and runs through all records, any
    // other value gives one pass, or none when it is past the end. The column loop works the same
    // way.
    for (int r = row < 0 ? 0 : row; r < rows && (row < 0 || r == row); ++r) {
        auto& record = m_records[static_cast<std::size_t>(r)];
        const int columns = static_cast<int>(record.size());
        for (int c = column < 0 ? 0 : column; c < columns && (column < 0 || c == column); ++c) {
            record[static_cast<std::size_t>(c)].back = colour;
        }
    }
    // The records are not model data, so no model signal would repaint the cells.
    viewport()->update();
}

const std::vector<ReportCellColours>* CReportCtrl::GetItemRecord(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_records.size())) {
        return nullptr;
    }
    // Points into m_records, so it must not be kept across inserting or deleting rows.
    return &m_records[static_cast<std::size_t>(row)];
}

bool CReportCtrl::DeleteItem(int row)
{
    if (row < 0 || row >= rowCount()) {
        return false;
    }
    removeRow(row);
    return true;
}

int CReportCtrl::DeleteAllItems()
{
    const int count = rowCount();
    // The earlier setting is put back, not simply true, so a caller that has already suspended
    // repainting keeps it suspended.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    setRowCount(0);
    setUpdatesEnabled(updates);
    return count;
}

int CReportCtrl::GetItemStates(int row) const
{
    if (row < 0 || row >= rowCount()) {
        return 0;
    }
    // An existing row gets exactly one flag of each pair, so callers can ask for either side. A
    // selected, unchecked row with the focus gives 2 + 16 + 32 = 50. Column 0 stands for the whole
    // row, as selection works by rows.
    int states = 0;
    const bool selected = selectionModel() != nullptr &&
                          columnCount() > 0 &&
                          selectionModel()->isSelected(model()->index(row, 0));
    states |= selected ? kSelected : kUnselected;
    const QTableWidgetItem* first = item(row, 0);
    const bool checked = first != nullptr && (first->flags() & Qt::ItemIsUserCheckable) &&
                         first->checkState() == Qt::Checked;
    states |= checked ? kChecked : kUnchecked;
    states |= currentIndex().isValid() && currentIndex().row() == row ? kFocused : kUnfocused;
    return states;
}

int CReportCtrl::GetFirstItem(int flags) const
{
    for (int row = 0; row < rowCount(); ++row) {
        // kFirstRow is added here and is not part of what GetItemStates returns. Asking for
        // selected and checked, 2 + 8 = 10, accepts a row with states 74, since 74 & 10 is 10.
        // Flags of 0 match the first row there is.
        const int states = GetItemStates(row) | (row == 0 ? kFirstRow : 0);
        if ((states & flags) == flags) {
            return row;
        }
    }
    return -1;
}

void CReportCtrl::keyPressEvent(QKeyEvent* event)
{
    // Space is consumed so the base class cannot change the selection with it.
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        event->accept();
        // No row is removed here; whoever receives the code decides what to delete.
        emit notifyParent(kNotifyDelete);
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void CReportCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // The base class does not see a left double click, so the table's own double-click signals
        // are not emitted for it.
        emit notifyParent(kNotifyDoubleClick);
        return;
    }
    QTableWidget::mouseDoubleClickEvent(event);
}

}  // namespace qm
