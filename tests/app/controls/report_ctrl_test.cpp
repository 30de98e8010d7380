/*
 * Tests a table control from the declaration of its columns to the keys and clicks a user sends
 * it. A declaration string is split into columns with a name, a width and an alignment, and doing
 * so again empties the table. The ReportTable fixture then shows four rows of three columns, on
 * which the tests read back the colour record of each row, the item states, the pixels drawn and
 * the notifyParent signal. Columns have to be declared before rows, since InsertItem returns -1 on
 * a table without columns.
 */
#include "app/controls/ReportCtrl.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/controls/TessivaneHeaderCtrl.h"
#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

// The three lists run in parallel, one entry per expected column. Empty lists stand for a
// declaration that yields no column, for which SetColumnHeader must return false.
struct ColumnCase {
    const char* declaration;
    std::vector<std::string> names;
    std::vector<int> widths;
    std::vector<Qt::Alignment> alignments;
};

class ColumnHeader : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnHeader, DeclaresTheColumns)
{
    const ColumnCase& expected = GetParam();
    CReportCtrl table;
    EXPECT_EQ(table.SetColumnHeader(expected.declaration), !expected.names.empty());
    // These two sizes are asserted because the loop below uses the column number as an index into
    // the header's names and the expected lists.
    ASSERT_EQ(table.columnCount(), static_cast<int>(expected.names.size()));
    ASSERT_EQ(table.Header()->Names().size(), expected.names.size());
    for (int c = 0; c < table.columnCount(); ++c) {
        const auto i = static_cast<std::size_t>(c);
        EXPECT_EQ(table.Header()->Names()[i].toStdString(), expected.names[i]);
        EXPECT_EQ(table.horizontalHeaderItem(c)->text().toStdString(), expected.names[i]);
        EXPECT_EQ(table.columnWidth(c), expected.widths[i]) << c;
        // The comparison is exact, so a vertical flag added to the horizontal one would fail it.
        EXPECT_EQ(Qt::Alignment(table.horizontalHeaderItem(c)->textAlignment()),
                  expected.alignments[i])
            << c;
    }
}

constexpr Qt::Alignment kL = Qt::AlignLeft;
// Semicolons part the columns and commas the fields: name, width, alignment code. Without a usable
// width a column gets 100, as "w, abc" does; code 1 centres, 2 aligns right, and 7 or no code
// aligns left. Empty pieces are skipped at both levels: "a;;b" gives two columns, " Set Name
// ,,120" takes 120 as its width, and ", 80" becomes a column named " 80" with the default width.
// Names keep their spaces.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ColumnHeader,
    ::testing::Values(
        ColumnCase{"Pix/um/zoom, 80;Zoom, 80", {"Pix/um/zoom", "Zoom"}, {80, 80}, {kL, kL}},
        ColumnCase{"a;;b", {"a", "b"}, {100, 100}, {kL, kL}},
        ColumnCase{"a;b;", {"a", "b"}, {100, 100}, {kL, kL}},
        ColumnCase{"x, 50, 1;y, 60, 2;z, 70, 7",
                   {"x", "y", "z"},
                   {50, 60, 70},
                   {Qt::AlignHCenter, Qt::AlignRight, kL}},
        ColumnCase{", 80", {" 80"}, {100}, {kL}},
        ColumnCase{" Set Name ,,120", {" Set Name "}, {120}, {kL}},
        ColumnCase{"w, abc", {"w"}, {100}, {kL}},
        ColumnCase{"", {}, {}, {}}, ColumnCase{";;,;", {}, {}, {}}));

TEST(ReportCtrl, DeclaringColumnsAgainReplacesRowsAndColumns)
{
    CReportCtrl table;
    ASSERT_TRUE(table.SetColumnHeader("a;b;c"));
    table.InsertItem(0, "r0");
    table.InsertItem(1, "r1");
    EXPECT_TRUE(table.SetColumnHeader("only, 40"));
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.columnCount(), 1);
    EXPECT_EQ(table.Header()->Names().size(), 1u);
    // An empty declaration returns false but still removes the columns that were there.
    EXPECT_FALSE(table.SetColumnHeader(""));
    EXPECT_EQ(table.columnCount(), 0);
    EXPECT_EQ(table.InsertItem(0, "x"), -1);
}

TEST(TrimmedNumber, DropsTrailingZerosAndAllZeroTexts)
{
    // The cases fit a text of six decimals with its trailing zeros cut: 0.000001 survives, while
    // 0.0000004 would read 0.000000 and comes out empty. Negative values that vanish must leave no
    // minus sign behind, and 100 must keep the zeros before the decimal point.
    const std::pair<double, const char*> cases[] = {
        {10, "10"},     {10.5, "10.5"},   {2.5, "2.5"}, {3.0, "3"},      {0.25, "0.25"},
        {-1.5, "-1.5"}, {0.0, ""},        {-0.0, ""},   {0.0000004, ""}, {-0.0000004, ""},
        {100, "100"},   {0.000001, "0.000001"},         {1234567.125, "1234567.125"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(TrimmedNumber(value), text) << value;
    }
}

class ReportTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With 60 pixels each, the first two columns end at offsets 59 and 119, where the header
        // test looks for their edges.
        ASSERT_TRUE(m_table.SetColumnHeader("A, 60;B, 60;C, 60"));
        for (int r = 0; r < 4; ++r) {
            ASSERT_EQ(m_table.InsertItem(r, "row " + std::to_string(r)), r);
        }
        m_table.resize(240, 160);
        m_table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_table));
    }
    // A point inside row r, column c of the viewport.
    QPoint CellPoint(int r, int c) const
    {
        // visualRect answers in viewport coordinates, which suits the mouse events sent to the
        // viewport.
        return m_table.visualRect(m_table.model()->index(r, c)).center();
    }
    // A point of the cell away from its text: near its right edge.
    QPoint ShotPoint(int r, int c) const
    {
        const QRect cell = m_table.visualRect(m_table.model()->index(r, c));
        // Shots are taken of the whole table, so the point is mapped from the viewport to the
        // table, past the header.
        return m_table.viewport()->mapTo(&m_table, QPoint(cell.right() - 3, cell.center().y()));
    }

    CReportCtrl m_table;
};

TEST_F(ReportTable, RowRecordsFollowRowsAndColumns)
{
    constexpr COLORREF c = RGB(10, 200, 30);
    // Column -1 means every column of the row; further down, row -1 means every row of the column.
    m_table.SetItemBkColor(2, -1, c);
    for (int col = 0; col < 3; ++col) {
        EXPECT_EQ((*m_table.GetItemRecord(2))[col].back, c);
        EXPECT_EQ((*m_table.GetItemRecord(1))[col].back, 0xFFFFFFu);
        EXPECT_EQ((*m_table.GetItemRecord(2))[col].text, 0u);
    }
    m_table.SetItemBkColor(-1, 0, RGB(1, 2, 3));
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ((*m_table.GetItemRecord(r))[0].back, RGB(1, 2, 3)) << r;
        EXPECT_NE((*m_table.GetItemRecord(r))[1].back, RGB(1, 2, 3)) << r;
    }
    // kWindowColour is not stored as it is: the record holds the palette's base colour in its
    // place.
    m_table.SetItemBkColor(0, 1, CReportCtrl::kWindowColour);
    const QColor base = m_table.palette().color(QPalette::Base);
    EXPECT_EQ((*m_table.GetItemRecord(0))[1].back,
              RGB(base.red(), base.green(), base.blue()));
    m_table.SetItemBkColor(9, 9, c);  // no such cell: nothing happens

    // A column inserted in the middle gets a fresh entry in every record, the others keep theirs.
    m_table.insertColumn(1);
    for (int r = 0; r < 4; ++r) {
        ASSERT_EQ(m_table.GetItemRecord(r)->size(), 4u);
        EXPECT_EQ((*m_table.GetItemRecord(r))[1].back, 0xFFFFFFu);
    }
    // The coloured cell of row 2 moved from column 2 to 3 with the insertion; removing column 0
    // puts it back at 2.
    EXPECT_EQ((*m_table.GetItemRecord(2))[3].back, c);
    m_table.removeColumn(0);
    EXPECT_EQ(m_table.GetItemRecord(0)->size(), 3u);

    EXPECT_TRUE(m_table.DeleteItem(1));
    EXPECT_EQ((*m_table.GetItemRecord(1))[2].back, c);  // former row 2
    EXPECT_EQ(m_table.GetItemRecord(3), nullptr);
    // A row number past the end appends: three rows are left after the deletion, so the new one is
    // row 3.
    EXPECT_EQ(m_table.InsertItem(99, "end"), 3);
    EXPECT_EQ(m_table.GetItemRecord(3)->size(), 3u);
    EXPECT_EQ(m_table.DeleteAllItems(), 4);
    EXPECT_EQ(m_table.rowCount(), 0);
    EXPECT_EQ(m_table.GetItemRecord(0), nullptr);
    EXPECT_EQ(m_table.DeleteAllItems(), 0);
}

TEST_F(ReportTable, CellTextsAndNumbers)
{
    // Zero is a valid number with an empty text, so setting it succeeds and clears the cell.
    EXPECT_TRUE(m_table.SetItemTextNumber(1, 2, 12.50));
    EXPECT_EQ(m_table.GetItemText(1, 2), "12.5");
    EXPECT_TRUE(m_table.SetItemTextNumber(1, 2, 0.0));
    EXPECT_EQ(m_table.GetItemText(1, 2), "");
    // Row 4 and column 3 are the first indices outside the table.
    EXPECT_FALSE(m_table.SetItemText(4, 0, "x"));
    EXPECT_FALSE(m_table.SetItemText(0, 3, "x"));
    EXPECT_EQ(m_table.GetItemText(0, 0), "row 0");
}

TEST_F(ReportTable, StatesAndFirstItem)
{
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kSelected), -1);
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kFirstRow), 0);
    m_table.selectRow(1);
    // selectRow also makes the row current, hence kFocused. The states carry one flag of each
    // pair, while a row that does not exist gives 0.
    EXPECT_EQ(m_table.GetItemStates(1),
              CReportCtrl::kSelected | CReportCtrl::kUnchecked | CReportCtrl::kFocused);
    EXPECT_EQ(m_table.GetItemStates(2),
              CReportCtrl::kUnselected | CReportCtrl::kUnchecked | CReportCtrl::kUnfocused);
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kSelected), 1);
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kSelected | CReportCtrl::kFocused), 1);
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kChecked), -1);
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kFirstRow), 0);
    // Combined flags must all fit the same row: row 1 is selected, but row 0 is not, so nothing
    // matches.
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kFirstRow | CReportCtrl::kSelected), -1);
    EXPECT_EQ(m_table.GetItemStates(7), 0);
    m_table.DeleteAllItems();
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kFirstRow), -1);
}

TEST_F(ReportTable, SelectedRowsInTheProgramsColoursOthersInTheirOwn)
{
    constexpr COLORREF c = RGB(145, 217, 184);
    m_table.SetItemBkColor(1, -1, c);
    m_table.selectRow(1);
    QImage shot = test::Shot(m_table, "report_selected");
    // The selection colour covers the row's own colour, in the first column as in the last.
    EXPECT_EQ(shot.pixelColor(ShotPoint(1, 2)), QColor(74, 151, 204));
    EXPECT_EQ(shot.pixelColor(ShotPoint(1, 0)), QColor(74, 151, 204));
    EXPECT_EQ(shot.pixelColor(ShotPoint(2, 2)), QColor(255, 255, 255));

    m_table.clearSelection();
    shot = test::Shot(m_table, "report_unselected");
    // The row's own colour returns, so painting the selection has not touched the record.
    EXPECT_EQ(shot.pixelColor(ShotPoint(1, 2)), QColor(145, 217, 184));
    EXPECT_EQ(shot.pixelColor(ShotPoint(0, 2)), QColor(255, 255, 255));
}

TEST_F(ReportTable, HeaderIsFlatGreyTallerAndInSegoeUi)
{
    CTessivaneHeaderCtrl* header = m_table.Header();
    EXPECT_EQ(header->font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(header->font().pointSize(), 8);
    EXPECT_EQ(header->height(), header->DefaultHeight() + 7);
    EXPECT_FALSE(header->sectionsClickable());

    const QImage shot = test::Shot(m_table, "report_header");
    const QPoint origin = header->mapTo(&m_table, QPoint(0, 0));
    const int y = origin.y() + 2;  // above the text
    // Column 0 covers offsets 0 to 59, and its edge is the last of these pixels. Offsets 1 and 30
    // must show the plain grey, so there is no edge on the left.
    EXPECT_EQ(shot.pixelColor(origin.x() + 30, y), QColor(224, 224, 224));
    EXPECT_EQ(shot.pixelColor(origin.x() + 59, y), QColor(189, 189, 189));  // column 0's edge
    EXPECT_EQ(shot.pixelColor(origin.x() + 119, y), QColor(189, 189, 189));
    EXPECT_EQ(shot.pixelColor(origin.x() + 1, y), QColor(224, 224, 224));
}

TEST_F(ReportTable, DeleteAndDoubleClickGoToTheParent)
{
    QSignalSpy notified(&m_table, &CReportCtrl::notifyParent);
    m_table.setFocus();
    QTest::mouseClick(m_table.viewport(), Qt::LeftButton, Qt::NoModifier, CellPoint(1, 0));
    QTest::mouseClick(m_table.viewport(), Qt::LeftButton, Qt::ControlModifier, CellPoint(3, 0));
    ASSERT_EQ(m_table.GetItemStates(1) & CReportCtrl::kSelected, CReportCtrl::kSelected);
    ASSERT_EQ(m_table.GetItemStates(3) & CReportCtrl::kSelected, CReportCtrl::kSelected);

    // Delete only emits the signal. The table keeps its four rows, and removing any is left to the
    // receiver.
    QTest::keyClick(&m_table, Qt::Key_Delete);
    ASSERT_EQ(notified.count(), 1);
    EXPECT_EQ(notified.at(0).at(0).toInt(), 46);
    EXPECT_EQ(m_table.rowCount(), 4);

    // Space selects nothing and unselects nothing.
    QTest::keyClick(&m_table, Qt::Key_Space);
    // In a stock Qt item view Ctrl+Space toggles the current row, here row 3 after the last click,
    // so this step would unselect it.
    QTest::keyClick(&m_table, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(m_table.GetItemStates(1) & CReportCtrl::kSelected, CReportCtrl::kSelected);
    EXPECT_EQ(m_table.GetItemStates(3) & CReportCtrl::kSelected, CReportCtrl::kSelected);
    EXPECT_EQ(m_table.GetItemStates(0) & CReportCtrl::kUnselected, CReportCtrl::kUnselected);

    QTest::mouseDClick(m_table.viewport(), Qt::LeftButton, Qt::NoModifier, CellPoint(2, 1));
    ASSERT_EQ(notified.count(), 2);
    EXPECT_EQ(notified.at(1).at(0).toInt(), 515);
    // Item views open an editor on a double click by default; here it must lead to the signal
    // alone.
    EXPECT_TRUE(m_table.viewport()->findChildren<QLineEdit*>().isEmpty());  // no cell editor
    EXPECT_EQ(notified.count(), 2);
}

TEST_F(ReportTable, HeaderClickLeavesTheRowOrder)
{
    m_table.SetItemText(0, 1, "z");
    m_table.SetItemText(1, 1, "a");
    // This is x = 70, inside column 1, whose texts "z" above "a" are out of ascending order.
    const QPoint onHeader(m_table.columnWidth(0) + 10, m_table.Header()->height() / 2);
    QTest::mouseClick(m_table.Header()->viewport(), Qt::LeftButton, Qt::NoModifier, onHeader);
    QTest::mouseClick(m_table.Header()->viewport(), Qt::LeftButton, Qt::NoModifier, onHeader);
    EXPECT_EQ(m_table.GetItemText(0, 0), "row 0");
    EXPECT_EQ(m_table.GetItemText(1, 0), "row 1");
    EXPECT_EQ(m_table.GetItemText(0, 1), "z");
    // A header click must not select the column's cells either.
    EXPECT_EQ(m_table.GetFirstItem(CReportCtrl::kSelected), -1);
}

}  // namespace
}  // namespace qm
