// The advanced settings dialog against recording fakes of the engine and both controllers.
#include "app/dialogs/AdvancedDlg.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/shared/DlgOccManager.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/app/shared/Shots.h"
#include "tests/app/dialogs/hardware_options_fakes.h"

namespace qm {
namespace {

using Entries = std::vector<std::string>;

// The largest vertical gap between the rows of the dialog's own shown controls, and between
// the last one and the dialog's bottom edge.
int LargestBlankGap(const QWidget& dialog)
{
    std::vector<std::pair<int, int>> spans;
    for (const QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // isHidden() asks about the control itself, so it also works before the dialog is shown,
        // when isVisible() is false throughout.
        if (!w->isHidden() && !w->isWindow()) {
            // QRect::bottom() is top + height - 1, so the added 1 makes the span end just past the
            // control: top 10 and height 20 give 10 to 30.
            spans.emplace_back(w->geometry().top(), w->geometry().bottom() + 1);
        }
    }
    std::sort(spans.begin(), spans.end());
    int largest = 0;
    // Starting at 0 makes the blank above the first control count as a gap too.
    int reached = 0;
    for (const auto& [top, bottom] : spans) {
        largest = std::max(largest, top - reached);
        // A tall control may reach below one that starts later. Spans 0-100, 10-30 and 110-120
        // give a gap of 10; taking the last bottom instead of the largest would give 80.
        reached = std::max(reached, bottom);
    }
    return std::max(largest, dialog.height() - reached);
}

// Fixture whose fakes start with differing values, so that a field filled from the wrong source
// shows. Tests choose the family and the controllers present first and then call Open, because the
// dialog takes its texts when it is initialised.
class AdvancedSettings : public test::ToolDialogFixture {
protected:
    AdvancedSettings()
    {
        controls.holdPhaseControl = true;
        controls.holdPhaseMaxSteps = 50.0;
        controls.holdPhaseSlowRatio = 0.5;
        controls.trackingControl = {5, 21, 3, 30};
        // Field 2426 shows entry 1, field 2428 entry 4 and field 2429 entry 5. Entry 0 has to come
        // through an upload unchanged.
        board.pid = {25.0, 37.0, 0.85, 0.035, -0.092, 90.249};
        // The four factors run from the cubic one down to the constant, followed by the three
        // gains. The 4711 turns up again in the SROM entry of the journal.
        heater = {-2.5e-9, 2.0e-5, -0.07, 122.0, 1.5, 0.25, 0.125, 1, true, 4711};
    }
    std::unique_ptr<CAdvancedDlg> Open(bool factoryAccess)
    {
        auto dialog = std::make_unique<CAdvancedDlg>(controls, &document, factoryAccess);
        dialog->OnInitDialog();
        // Without a modal loop both steps are done by hand. The dialog has to be shown, or
        // isVisible() would be false for its controls whatever the family.
        dialog->show();
        return dialog;
    }
    static QLineEdit* Edit(QWidget& dialog, int id) { return FindControl<QLineEdit>(&dialog, id); }
    static QString Caption(QWidget& dialog)
    {
        return FindControl<QGroupBox>(&dialog, CAdvancedDlg::kFactorsGroup)->title();
    }
    // An edit as the operator makes it.
    static void Type(QLineEdit* edit, const char* text)
    {
        // The selection makes the typed keys replace the old text. Key events raise textEdited,
        // which setText() does not.
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(text));
    }
    // Puts the heater controller in place of the board. With fromRom 1 the dialog has the SROM
    // caption and its program button; with 0 that button is hidden and the settings are sent in
    // another form.
    void UseFamily0(int fromRom)
    {
        engine.family = 0;
        hasBoard = false;
        hasHeater = true;
        heater.fromRom = fromRom;
    }

    ControlParameters controls;
    test::StandInDocument document;
    CDlgOccManager fonts;
};

TEST_F(AdvancedSettings, CaptionsAndPartsByFamily)
{
    UseFamily0(1);
    auto srom = Open(true);
    // Parts hidden for a family must not leave a hole: no blank may be higher than 16 pixels.
    EXPECT_LE(LargestBlankGap(*srom), 16);
    EXPECT_EQ(Caption(*srom).toStdString(),
              "Conversion Factors (SROM) [C0 +C1x + C2x\u00b2 + C3x\u00b3]");
    EXPECT_EQ(FindControl<QLabel>(srom.get(), 2511)->text(), "um/S");
    EXPECT_FALSE(Edit(*srom, 2418)->isVisible());
    EXPECT_TRUE(FindControl<QPushButton>(srom.get(), 2516)->isEnabled());
    EXPECT_EQ(Edit(*srom, 2426)->text(), "1.5");
    EXPECT_EQ(Edit(*srom, 2429)->text(), "122");
    // Opening reads the heater once and sends nothing.
    EXPECT_EQ(journal.entries, (Entries{"get heater"}));
    test::Shot(*srom, "advanced_family0_srom");

    UseFamily0(0);
    auto plain = Open(true);
    EXPECT_LE(LargestBlankGap(*plain), 16);
    EXPECT_EQ(Caption(*plain).toStdString(),
              "Conversion Factors [C0 +C1x + C2x\u00b2 + C3x\u00b3]");
    EXPECT_FALSE(Edit(*plain, 2431)->isEnabled());
    EXPECT_FALSE(FindControl<QPushButton>(plain.get(), 2516)->isVisible());

    // From here the factors come from board.pid, so the quadratic and cubic fields and the SROM
    // caption go.
    engine.family = 1;
    hasBoard = true;
    hasHeater = false;
    auto board1 = Open(true);
    EXPECT_LE(LargestBlankGap(*board1), 16);
    EXPECT_EQ(Caption(*board1), "Conversion Factors [C0 + C1x]");
    EXPECT_FALSE(Edit(*board1, 2431)->isVisible());
    EXPECT_FALSE(Edit(*board1, 2432)->isVisible());
    EXPECT_FALSE(FindControl<QPushButton>(board1.get(), 2517)->isVisible());
    EXPECT_EQ(FindControl<QLabel>(board1.get(), 2511)->text(), "Steps Per 200 mS Interval");
    EXPECT_EQ(Edit(*board1, 2426)->text(), "37");
    EXPECT_EQ(Edit(*board1, 2428)->text(), "-0.092");
    EXPECT_EQ(Edit(*board1, 2429)->text(), "90.249");
    // The fields do not follow the array's order: 2421 shows entry 2 of trackingControl and 2424
    // entry 1, while 2423 edits entry 0.
    EXPECT_EQ(Edit(*board1, 2421)->text(), "3");
    EXPECT_EQ(Edit(*board1, 2424)->text(), "21");
    test::Shot(*board1, "advanced_family1");

    // The board is still present, so it is the family that hides the factors here.
    engine.family = 2;
    auto other = Open(true);
    EXPECT_LE(LargestBlankGap(*other), 16);
    EXPECT_FALSE(FindControl<QGroupBox>(other.get(), 2480)->isVisible());
    EXPECT_TRUE(Edit(*other, 2418)->isVisible());
    test::Shot(*other, "advanced_family2");
}

TEST_F(AdvancedSettings, SetDefaultsThenCancelTouchesNothing)
{
    UseFamily0(1);
    auto dialog = Open(true);
    // The defaults go into the edits alone; the heater still holds its own factors, such as 122
    // against the 122.161 shown.
    FindControl<QPushButton>(dialog.get(), 2517)->click();
    EXPECT_EQ(Edit(*dialog, 2429)->text(), "122.161");
    EXPECT_EQ(Edit(*dialog, 2428)->text(), "-0.0704227");
    EXPECT_EQ(Edit(*dialog, 2431)->text(), "2.05415e-05");
    EXPECT_EQ(Edit(*dialog, 2432)->text(), "-2.97285e-09");
    FindControl<QPushButton>(dialog.get(), 2)->click();
    EXPECT_EQ(journal.entries, (Entries{"get heater"}));
    EXPECT_EQ(controls.holdPhaseSlowRatio, 0.5);
}

TEST_F(AdvancedSettings, WithoutFactoryAccessOnlyTheControlsChange)
{
    for (int family : {0, 1}) {
        journal.entries.clear();
        engine.family = family;
        hasHeater = family == 0;
        hasBoard = family == 1;
        const TolvexPid before = board.pid;
        auto dialog = Open(false);
        // The three gains and four factors are locked for both families, while the hold and
        // tracking fields stay open to typing.
        for (int id : {2426, 2427, 2425, 2429, 2428, 2431, 2432}) {
            EXPECT_FALSE(Edit(*dialog, id)->isEnabled()) << family << " " << id;
        }
        Type(Edit(*dialog, 2420), "80");
        Type(Edit(*dialog, 2423), "7");
        ASSERT_TRUE(dialog->OnOK());
        EXPECT_EQ(controls.holdPhaseMaxSteps, 80.0);
        EXPECT_EQ(controls.trackingControl[0], 7);
        EXPECT_EQ(board.pid, before);
        // Family 0 leaves the read made on opening and family 1 leaves nothing, so OK itself sent
        // nothing in either round.
        EXPECT_EQ(journal.entries, family == 0 ? Entries{"get heater"} : Entries{}) << family;
    }
}

TEST_F(AdvancedSettings, TemperatureEditsReachTheController)
{
    UseFamily0(1);
    auto srom = Open(true);
    Type(Edit(*srom, 2425), "0.5");  // Kd only
    ASSERT_TRUE(srom->OnOK());
    // With the factors in SROM, a gain edit sends the three gains together, the two untouched ones
    // as they were read.
    EXPECT_EQ(journal.entries, (Entries{"get heater", "pid 1.5 0.25 0.5"}));

    UseFamily0(0);
    journal.entries.clear();
    auto plain = Open(true);
    Type(Edit(*plain, 2426), "2");
    ASSERT_TRUE(plain->OnOK());
    // Without SROM the factors travel along with the gains: the typed 2 replaces 1.5 and the other
    // six values are those read.
    EXPECT_EQ(journal.entries,
              (Entries{"get heater", "settings -2.5e-09 2e-05 -0.07 122 2 0.25 0.125"}));

    // C2 alone is no temperature edit.
    journal.entries.clear();
    auto c2Only = Open(true);
    Type(Edit(*c2Only, 2431), "3e-05");
    ASSERT_TRUE(c2Only->OnOK());
    EXPECT_EQ(journal.entries, (Entries{"get heater"}));
}

TEST_F(AdvancedSettings, BoardKpEditUploadsWhilePaused)
{
    auto dialog = Open(true);
    EXPECT_TRUE(journal.entries.empty());  // filling the fields is no edit
    ASSERT_TRUE(dialog->OnOK());
    EXPECT_TRUE(journal.entries.empty());

    auto edited = Open(true);
    Type(Edit(*edited, 2426), "40");
    ASSERT_TRUE(edited->OnOK());
    // Builds the expected entry through a float, since the constants are journalled in single
    // precision: 90.249 becomes "90.249001", where the double would print "90.249000".
    const auto c = [](int i, double v) {
        return "constant " + std::to_string(i) + " " +
               std::to_string(static_cast<double>(float(v)));
    };
    // Constants 1 to 5 go out first, without entry 0. The upload and the write then lie between
    // request 16 with its wait and request 0, so a change of this order fails the test.
    EXPECT_EQ(journal.entries,
              (Entries{c(1, 40), c(2, 0.85), c(3, 0.035), c(4, -0.092), c(5, 90.249), "request 16",
                       "wait pause", "sleep 500", "upload pid", "write pid", "request 0"}));
    EXPECT_EQ(board.pid[1], 40.0);
    EXPECT_EQ(board.pid[0], 25.0);
}

TEST_F(AdvancedSettings, ProgramSromOnlyAnnouncesSuccess)
{
    UseFamily0(1);
    auto dialog = Open(true);
    FindControl<QPushButton>(dialog.get(), 2517)->click();
    FindControl<QPushButton>(dialog.get(), 2516)->click();
    ASSERT_EQ(journal.entries.size(), 2u);
    // The factors are taken from the edits, which hold the defaults by now, and not from the
    // heater: linear, constant, then quadratic and cubic further on.
    EXPECT_EQ(journal.entries[1], "srom 6 -0.0704227 122.161 4711 5 2.05415e-05 -2.97285e-09 0 0");
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text, CAdvancedDlg::kSromProgrammed);
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Information);

    // Without the guard programming fails, and the same button on the same dialog has to answer
    // with an error box instead of the success text.
    heater.hasGuard = false;
    prompts.Clear();
    FindControl<QPushButton>(dialog.get(), 2516)->click();
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_NE(prompts.Requests()[0].text, CAdvancedDlg::kSromProgrammed);
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Error);
}

TEST_F(AdvancedSettings, NoCompressionTestLeavesOnlyTheControls)
{
    hasEngine = false;
    auto dialog = Open(true);
    EXPECT_FALSE(FindControl<QGroupBox>(dialog.get(), 2480)->isVisible());
    Type(Edit(*dialog, 2418), "x");
    EXPECT_FALSE(dialog->OnOK());  // a field that does not read keeps the dialog open
    EXPECT_EQ(controls.holdPhaseSlowRatio, 0.5);
    // The refused dialog stays usable: correcting the one field is enough for the next OK to store
    // it.
    Type(Edit(*dialog, 2418), "0.75");
    EXPECT_TRUE(dialog->OnOK());
    EXPECT_EQ(controls.holdPhaseSlowRatio, 0.75);
    EXPECT_TRUE(journal.entries.empty());
}

}  // namespace
}  // namespace qm
