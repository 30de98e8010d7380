// The graph settings dialog on chart records, and the Graphs command's three-record limit.
#include "app/dialogs/GraphSettingsDlg.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/shared/ControlIds.h"
#include "app/document/DocCommands.h"
#include "model/GraphSettings.h"
#include "platform/UiPrompts.h"
#include "resources/Resource.h"
#include "tests/app/document/DocFakes.h"
#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

// Builds a record with an automatic x axis and a y range of 10 to 500. The tests rely on these
// starting values to tell a written field from an untouched one.
GraphSettings Graph(int id)
{
    GraphSettings g;
    g.id = id;
    g.xUnit = 2;
    g.yUnit = 1;
    g.xAuto = true;
    g.yMin = 10.0;
    g.yMax = 500.0;
    return g;
}

using Ids = CGraphSettingsDlg::GraphIds;

// The records belong to the fixture and the dialog gets pointers to them, so after OK the tests
// read the results straight from g1 to g3.
class GraphSettingsDialog : public ::testing::Test {
protected:
    template <class T>
    static T* Of(QWidget* d, int id)
    {
        return FindControl<T>(d, id);
    }
    // Clicking the real button takes the same route as a user, including the number checks that
    // can refuse to close the dialog.
    static void Ok(QWidget* d) { FindControl<QPushButton>(d, IDOK)->click(); }
    RecordingPrompts prompts;
    ScopedPrompts scoped{prompts};
    GraphSettings g1 = Graph(1);
    GraphSettings g2 = Graph(2);
    GraphSettings g3 = Graph(3);
};

TEST_F(GraphSettingsDialog, UnchangedGivesZero)
{
    CGraphSettingsDlg d(&g1, &g2, &g3);
    // Without a modal loop nobody else calls this, so the tests call it themselves to fill the
    // controls from the records.
    d.OnInitDialog();
    test::SaveShot(d, "graph_settings");
    Ok(&d);
    // The change flag is separate from the dialog result: OK is accepted even when nothing
    // changed.
    EXPECT_EQ(d.ChangedResult(), 0);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(GraphSettingsDialog, ModeOfGraph2ToFixed)
{
    CGraphSettingsDlg d(&g1, &g2, &g3);
    d.OnInitDialog();
    const Ids& ids = CGraphSettingsDlg::kIds[1];
    EXPECT_EQ(Of<QComboBox>(&d, ids.xMode)->currentText(), "Auto");
    // The mode list maps index 0 to automatic, 1 to scrolling and 2 to fixed, so fixed means that
    // both flags are false.
    Of<QComboBox>(&d, ids.xMode)->setCurrentIndex(2);
    Ok(&d);
    EXPECT_EQ(d.ChangedResult(), 1);
    EXPECT_FALSE(g2.xAuto);
    EXPECT_FALSE(g2.xScroll);
    EXPECT_TRUE(g1.xAuto);
}

TEST_F(GraphSettingsDialog, NearlyEqualMinimumIsUnchangedButWritten)
{
    g1.yMin = 1000.0;
    CGraphSettingsDlg d(&g1, nullptr, nullptr);
    d.OnInitDialog();
    // A difference of 0.0005 at 1000 is too small to count as a change, but the typed value is
    // still stored. A result of 0 therefore does not prove that the record is bit for bit the
    // same.
    Of<QLineEdit>(&d, CGraphSettingsDlg::kIds[0].yMin)->setText("1000.0005");
    Ok(&d);
    EXPECT_EQ(d.ChangedResult(), 0);
    // The tolerance of 0.0001 is smaller than the step of 0.0005, so the old value 1000.0 would
    // not pass.
    EXPECT_NEAR(g1.yMin, 1000.0005, 1e-4);
    EXPECT_NE(g1.yMin, 1000.0);
}

TEST_F(GraphSettingsDialog, TemperatureQuantityIsUnit7)
{
    CGraphSettingsDlg d(&g1, nullptr, nullptr);
    d.OnInitDialog();
    QComboBox* y = Of<QComboBox>(&d, CGraphSettingsDlg::kIds[0].yQuantity);
    const int index = y->findText(QString::fromUtf8("Temperature (\u00B0C)"));
    // The position in the list is itself the unit code stored in the record, so inserting or
    // reordering entries would change the meaning of saved units.
    EXPECT_EQ(index, 7);
    y->setCurrentIndex(index);
    Ok(&d);
    EXPECT_EQ(g1.yUnit, 7);
    EXPECT_EQ(d.ChangedResult(), 1);
}

TEST_F(GraphSettingsDialog, OnlyGraph1ShowsOnlyItsControls)
{
    CGraphSettingsDlg d(&g1, nullptr, nullptr);
    d.OnInitDialog();
    // Qt reports a child as visible only while its window is shown, so the checks below need this
    // call.
    d.show();
    test::SaveShot(d, "graph_settings_one");
    for (int i = 0; i < CGraphSettingsDlg::kGraphs; ++i) {
        const Ids& ids = CGraphSettingsDlg::kIds[i];
        for (int id : {ids.xQuantity, ids.xMode, ids.xMin, ids.xMax, ids.yQuantity, ids.yMode,
                       ids.yMin, ids.yMax, ids.clear}) {
            // The null pointers for graphs 2 and 3 must hide their controls, not merely disable
            // them. The id is printed to name the control that failed.
            EXPECT_EQ(FindControl<QWidget>(&d, id)->isVisible(), i == 0) << id;
        }
    }
    for (int id = 2484; id <= 2491; ++id) {
        EXPECT_FALSE(FindControl<QWidget>(&d, id)->isVisible()) << id;
    }
    Of<QCheckBox>(&d, CGraphSettingsDlg::kIds[0].clear)->setChecked(true);
    Ok(&d);
    EXPECT_TRUE(g1.clearBetweenSets);
}

TEST_F(GraphSettingsDialog, BadNumberWritesNothing)
{
    CGraphSettingsDlg d(&g1, &g2, nullptr);
    d.OnInitDialog();
    // The first graph gets a valid 12 and the second an unreadable x. Since g1 keeps 500, all
    // fields must be checked before the first one is stored; writing graph by graph would leave
    // half of the input applied.
    Of<QLineEdit>(&d, CGraphSettingsDlg::kIds[0].yMax)->setText("12");
    Of<QLineEdit>(&d, CGraphSettingsDlg::kIds[1].xMin)->setText("x");
    Ok(&d);
    EXPECT_EQ(prompts.Requests().size(), 1U);
    // The result is still 0, so the refused OK did not accept the dialog.
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(g1.yMax, 500.0);
}

// The Graphs command offers the first three of five charts.
class GraphsCommand : public test::DocFixture {};

TEST_F(GraphsCommand, OffersThreeOfFive)
{
    auto script = std::make_shared<test::RunScript>();
    auto collection = std::make_unique<test::ScriptedBiaxial>(script);
    for (int id = 1; id <= 5; ++id) {
        // The map key equals the record's id, so kIds[2] in the dialog stands for charts[3] in the
        // collection.
        collection->charts[id] = std::make_unique<GraphSettings>(Graph(id));
    }
    CCrimblerQuibDoc& d = MakeDocument(std::move(collection));
    // Set at the end of the callback. It catches a callback that never ran or that left early,
    // since a failed ASSERT only returns from the lambda.
    bool checked = false;
    // OnCommand blocks in the modal dialog, so the steps are queued beforehand and run from the
    // dialog's own event loop. The OK click at the end is what lets OnCommand return.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CGraphSettingsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_NE(FindControl<QWidget>(dialog, CGraphSettingsDlg::kIds[2].clear), nullptr);
        EXPECT_TRUE(FindControl<QWidget>(dialog, CGraphSettingsDlg::kIds[2].clear)->isVisible());
        // Index 1 is the scrolling mode, which the record shows as yScroll.
        FindControl<QComboBox>(dialog, CGraphSettingsDlg::kIds[2].yMode)->setCurrentIndex(1);
        FindControl<QPushButton>(dialog, IDOK)->click();
        checked = true;
    });
    d.OnCommand(res::ID_SETTINGS_GRAPHS);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(d.GetCollection()->modified);
    // The edit reaches the collection's own third chart, while the fourth, which was not offered,
    // keeps its value.
    EXPECT_TRUE(d.GetCollection()->charts[3]->yScroll);
    EXPECT_FALSE(d.GetCollection()->charts[4]->yScroll);
}

}  // namespace
}  // namespace qm
