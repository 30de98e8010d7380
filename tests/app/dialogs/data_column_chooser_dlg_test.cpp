// The output column chooser on a column list.
#include "app/dialogs/DataColumnChooserDlg.h"

#include <gtest/gtest.h>
#include <QPushButton>

#include "app/shared/ControlIds.h"
#include "app/shared/UiText.h"
#include "platform/UiPrompts.h"
#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

// Drives the chooser through its two lists, m_used and m_available, and checks what reaches the
// caller's vector. The dialog is built on that vector, and OnInitDialog has to run before a test
// touches the lists. Adding, removing and moving change the lists alone; OK carries the result
// into the vector and Cancel leaves it as it was. Lists are compared by their display texts, made
// by the same conversion from column ids.
OutputColumn Column(OutputColumnId id, int channel = 0)
{
    OutputColumn c(id);
    c.channel = channel;
    return c;
}

QStringList Texts(const QListWidget& list)
{
    QStringList texts;
    for (int row = 0; row < list.count(); ++row) {
        texts << list.item(row)->text();
    }
    return texts;
}

QString Name(OutputColumnId id)
{
    return ToUiText(Column(id).GetDisplayName());
}

TEST(DataColumnChooser, UsedColumnsAreNotOffered)
{
    std::vector<OutputColumn> columns = {Column(OutputColumnIds::Cycle),
                                         Column(OutputColumnIds::Force_mN, 1)};
    CDataColumnChooserDlg d(columns);
    d.OnInitDialog();
    // Name() builds its column on channel 0, yet matches the one on channel 1: the channel is not
    // part of the text.
    EXPECT_EQ(Texts(d.m_used),
              (QStringList{Name(OutputColumnIds::Cycle), Name(OutputColumnIds::Force_mN)}));
    // Five columns exist in total, so two used ones leave three, still in their fixed order.
    EXPECT_EQ(Texts(d.m_available),
              (QStringList{Name(OutputColumnIds::Time_mS), Name(OutputColumnIds::SetName),
                           Name(OutputColumnIds::Temperature_C)}));
    // The degree sign must survive the conversion to the interface's text.
    EXPECT_TRUE(Name(OutputColumnIds::Temperature_C).contains(QChar(0x00B0)));
    test::SaveShot(d, "data_column_chooser");
}

TEST(DataColumnChooser, AddAppendsTheSelectedInListOrder)
{
    std::vector<OutputColumn> columns = {Column(OutputColumnIds::Force_mN, 1)};
    CDataColumnChooserDlg d(columns);
    d.OnInitDialog();
    ASSERT_EQ(d.m_available.count(), 4);
    // Selected as 3, 0, 2 but appended as 0, 2, 3: the order of the list counts, not that of the
    // clicks.
    d.m_available.item(3)->setSelected(true);
    d.m_available.item(0)->setSelected(true);
    d.m_available.item(2)->setSelected(true);
    FindControl<QPushButton>(&d, CDataColumnChooserDlg::kAdd)->click();
    EXPECT_EQ(Texts(d.m_used),
              (QStringList{Name(OutputColumnIds::Force_mN), Name(OutputColumnIds::Cycle),
                           Name(OutputColumnIds::SetName), Name(OutputColumnIds::Temperature_C)}));
    EXPECT_EQ(Texts(d.m_available), QStringList{Name(OutputColumnIds::Time_mS)});
    EXPECT_TRUE(d.m_available.selectedItems().isEmpty());
    FindControl<QPushButton>(&d, IDOK)->click();
    ASSERT_EQ(columns.size(), 4U);
    // Compares the whole column, so the channel 1 it came with must outlast the trip through the
    // dialog.
    EXPECT_EQ(columns[0], Column(OutputColumnIds::Force_mN, 1));
    EXPECT_EQ(columns[3].id, OutputColumnIds::Temperature_C);
}

TEST(DataColumnChooser, MovesAtTheEndsDoNothing)
{
    std::vector<OutputColumn> columns = {Column(OutputColumnIds::Cycle),
                                         Column(OutputColumnIds::Time_mS),
                                         Column(OutputColumnIds::SetName)};
    CDataColumnChooserDlg d(columns);
    d.OnInitDialog();
    const QStringList before = Texts(d.m_used);
    d.m_used.setCurrentRow(0);
    d.OnMoveUp();
    EXPECT_EQ(Texts(d.m_used), before);
    d.m_used.setCurrentRow(2);
    d.OnMoveDown();
    EXPECT_EQ(Texts(d.m_used), before);
    d.OnMoveUp();
    // Moving row 2 up swaps it with row 1: Cycle, Time, SetName becomes Cycle, SetName, Time.
    EXPECT_EQ(Texts(d.m_used), (QStringList{before[0], before[2], before[1]}));
    // The current row follows the moved entry, so the OnMoveDown below takes the same entry back.
    EXPECT_EQ(d.m_used.currentRow(), 1);
    d.OnMoveDown();
    EXPECT_EQ(Texts(d.m_used), before);
    EXPECT_EQ(d.m_used.currentRow(), 2);
}

TEST(DataColumnChooser, RemovingAllEmptiesTheList)
{
    std::vector<OutputColumn> columns = {Column(OutputColumnIds::Cycle),
                                         Column(OutputColumnIds::Force_mN, 1)};
    CDataColumnChooserDlg d(columns);
    d.OnInitDialog();
    d.OnRemove();  // no current entry: nothing
    EXPECT_EQ(d.m_used.count(), 2);
    while (d.m_used.count() > 0) {
        // A removal needs a current row, so one is set on each pass; without it the loop might
        // never end.
        d.m_used.setCurrentRow(0);
        d.OnRemove();
    }
    EXPECT_EQ(d.m_available.count(), 5);
    FindControl<QPushButton>(&d, IDOK)->click();
    // An empty choice is accepted and stored as such.
    EXPECT_TRUE(columns.empty());
}

TEST(DataColumnChooser, CancelKeepsTheList)
{
    std::vector<OutputColumn> columns = {Column(OutputColumnIds::Cycle)};
    CDataColumnChooserDlg d(columns);
    d.OnInitDialog();
    d.m_used.setCurrentRow(0);
    d.OnRemove();
    FindControl<QPushButton>(&d, IDCANCEL)->click();
    ASSERT_EQ(columns.size(), 1U);
    EXPECT_EQ(columns[0], Column(OutputColumnIds::Cycle));
}

}  // namespace
}  // namespace qm
