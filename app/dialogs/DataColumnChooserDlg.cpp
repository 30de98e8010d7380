/*
 * Lets the operator pick and order a test's output columns by moving entries between two list
 * widgets. The lists hold only display names; a map filled when the dialog starts leads from a
 * name back to its column. The buttons and the mouse change nothing but the lists, and OK rebuilds
 * the caller's vector from the used list, top to bottom. DoModal fills the lists before it shows
 * the dialog, and the vector must outlive the dialog, which holds a reference to it.
 */
#include "app/dialogs/DataColumnChooserDlg.h"

#include <QLabel>
#include <algorithm>

#include "app/shared/ControlIds.h"
#include "app/shared/UiText.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// The quantities offered besides the used ones, each on channel 0.
constexpr OutputColumnId kCatalogue[] = {OutputColumnIds::Cycle, OutputColumnIds::Time_mS,
                                         OutputColumnIds::SetName, OutputColumnIds::Temperature_C};

// The name is both the text of a list entry and its key in m_byName, so both uses must go through
// here or OnOK would not find the column again.
QString NameOf(const OutputColumn& column)
{
    return ToUiText(column.GetDisplayName());
}

// The placed widgets are members of the dialog, not heap objects: they are destroyed before the
// QDialog base and leave their parent then, so Qt does not delete them a second time.
void Place(QWidget* w, QWidget* parent, int id, int x, int y, int width, int height)
{
    w->setParent(parent);
    SetControlId(w, id);
    w->setGeometry(x, y, width, height);
}

QLabel* Caption(QWidget* parent, const char* text, int x, int y, int w, int h = 20)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setGeometry(x, y, w, h);
    return label;
}

}  // namespace

CDataColumnChooserDlg::CDataColumnChooserDlg(std::vector<OutputColumn>& columns, QWidget* parent)
    : QDialog(parent), m_columns(columns)
{
    setWindowTitle("Data Output Column Chooser");
    setFixedSize(560, 330);
    Caption(this, "Available Output Columns", 10, 8, 200);
    Place(&m_available, this, kAvailable, 10, 30, 200, 250);
    m_available.setSelectionMode(QAbstractItemView::MultiSelection);
    Caption(this, "Use These Output Columns\nIn This Order", 350, 2, 200, 34);
    Place(&m_used, this, kUsed, 350, 38, 200, 242);
    m_used.setSelectionMode(QAbstractItemView::SingleSelection);
    m_used.setDragDropMode(QAbstractItemView::InternalMove);
    m_used.setDefaultDropAction(Qt::MoveAction);
    Place(&m_add, this, kAdd, 225, 60, 110, 26);
    m_add.setText("Add -->");
    Place(&m_remove, this, kRemove, 225, 96, 110, 26);
    m_remove.setText("<-- Remove");
    Place(&m_moveUp, this, kMoveUp, 225, 160, 110, 26);
    m_moveUp.setText("Move Up");
    Place(&m_moveDown, this, kMoveDown, 225, 196, 110, 26);
    m_moveDown.setText("Move Down");
    Caption(this, "(Or Drag Selections With Mouse)", 225, 228, 120, 40)->setWordWrap(true);
    Place(&m_ok, this, IDOK, 360, 294, 90, 26);
    m_ok.setText("OK");
    m_ok.setDefault(true);
    Place(&m_cancel, this, IDCANCEL, 460, 294, 90, 26);
    m_cancel.setText("Cancel");
    connect(&m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(&m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(&m_moveUp, &QPushButton::clicked, this, [this] { OnMoveUp(); });
    connect(&m_moveDown, &QPushButton::clicked, this, [this] { OnMoveDown(); });
    connect(&m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int CDataColumnChooserDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDataColumnChooserDlg::Enter(const QString& name, const OutputColumn& column)
{
    m_byName.emplace(name, column);
}

void CDataColumnChooserDlg::OnInitDialog()
{
    m_used.clear();
    m_available.clear();
    m_byName.clear();
    for (const OutputColumn& column : m_columns) {
        m_used.addItem(NameOf(column));
        Enter(NameOf(column), column);
    }
    for (OutputColumnId id : kCatalogue) {
        OutputColumn column(id);
        column.channel = 0;
        // Quantity and channel must both match. A used Temperature_C on channel 1, for example,
        // does not keep the one on channel 0 from being offered.
        const bool used = std::any_of(m_columns.begin(), m_columns.end(), [&](const auto& c) {
            return c.id == column.id && c.channel == column.channel;
        });
        if (used) {
            continue;
        }
        m_available.addItem(NameOf(column));
        Enter(NameOf(column), column);
    }
}

void CDataColumnChooserDlg::OnAdd()
{
    std::vector<int> rows;
    for (int row = 0; row < m_available.count(); ++row) {
        if (m_available.item(row)->isSelected()) {
            rows.push_back(row);
        }
    }
    for (int row : rows) {
        m_used.addItem(m_available.item(row)->text());
    }
    // From the bottom up, so that the remaining row numbers stay valid: with rows 1 and 3
    // selected, taking 1 first would turn 3 into 2. The texts were copied before this, in list
    // order.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        delete m_available.takeItem(*it);
    }
    m_available.clearSelection();
}

void CDataColumnChooserDlg::OnRemove()
{
    const int row = m_used.currentRow();
    if (row >= 0) {
        m_available.addItem(m_used.item(row)->text());
        delete m_used.takeItem(row);
    }
    // With no current row left, a second click on Remove does nothing until the operator picks
    // another entry.
    m_used.setCurrentRow(-1);
    m_used.clearSelection();
}

void CDataColumnChooserDlg::OnMoveUp()
{
    const int row = m_used.currentRow();
    // Covers both the top row and -1, which means no current row.
    if (row <= 0) {
        return;
    }
    QListWidgetItem* item = m_used.takeItem(row);
    // takeItem gave up the item and insertItem takes it back, so nothing is deleted here, unlike
    // in OnAdd and OnRemove.
    m_used.insertItem(row - 1, item);
    m_used.setCurrentRow(row - 1);
}

void CDataColumnChooserDlg::OnMoveDown()
{
    const int row = m_used.currentRow();
    if (row < 0 || row >= m_used.count() - 1) {
        return;
    }
    QListWidgetItem* item = m_used.takeItem(row);
    // Taking the item moved the lower ones up by one, so row + 1 lies behind the former neighbour:
    // B at row 1 of A, B, C leaves A, C and goes in at 2, giving A, C, B.
    m_used.insertItem(row + 1, item);
    m_used.setCurrentRow(row + 1);
}

void CDataColumnChooserDlg::OnOK()
{
    std::vector<OutputColumn> columns;
    for (int row = 0; row < m_used.count(); ++row) {
        const auto it = m_byName.find(m_used.item(row)->text());
        // An entry whose text has no column in the map is left out of the result.
        if (it != m_byName.end()) {
            columns.push_back(it->second);
        }
    }
    m_columns = std::move(columns);
    accept();
}

}  // namespace qm
