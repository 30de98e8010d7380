// The optics centering dialog against recording fakes of the engine and the board controller.
#include "app/dialogs/OpticsCenterCalibDlg.h"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>

#include "app/shared/DlgOccManager.h"
#include "app/shell/MainWindow.h"
#include "app/controls/ColorStatic.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/app/shared/Shots.h"
#include "tests/app/dialogs/hardware_options_fakes.h"

namespace qm {
namespace {

using Entries = std::vector<std::string>;

// The dialog is created in the constructor, so each test starts at the first step. Moves are
// simulated by Positions: the values given there reach the board when the engine is asked for a
// read-back, not before.
class OpticsCenter : public test::ToolDialogFixture {
protected:
    OpticsCenter() { dialog->Create(nullptr); }
    // Runs before the members are destroyed, so the dialog goes while its document is still there.
    // If the dialog has already been deleted the pointer is null and nothing happens.
    ~OpticsCenter() override { delete dialog.data(); }

    void Positions(std::array<double, 6> p)
    {
        // The positions are captured by copy because the callback outlives this call. The board
        // counts its positions from 1, hence the shift by one.
        engine.onReadback = [this, p] {
            for (std::size_t i = 0; i < 6; ++i) {
                board.positions[i + 1] = p[i];
            }
        };
    }
    QPushButton* Button(int id) { return FindControl<QPushButton>(dialog.data(), id); }
    std::string Title() { return dialog->m_group->text().toStdString(); }
    // Calibrate, Next, Save And Close enabled.
    std::array<bool, 3> States()
    {
        return {Button(2452)->isEnabled(), Button(2455)->isEnabled(), Button(2453)->isEnabled()};
    }
    QString Edit(int id) { return FindControl<QLineEdit>(dialog.data(), id)->text(); }

    test::StandInDocument document;
    CDlgOccManager fonts;
    // Declared after the document because its initializer takes the document's address.
    QPointer<COpticsCenterCalibDlg> dialog = new COpticsCenterCalibDlg(&document);
};

TEST_F(OpticsCenter, WalksTheSixZoomPositions)
{
    EXPECT_EQ(Title(), "1. Rotate Optics to 10X");
    EXPECT_EQ(States(), (std::array<bool, 3>{true, false, false}));
    test::Shot(*dialog, "optics_center_step1");

    // The first calibration is the reference that later positions are compared with, so its own
    // offsets come out as 0.
    Positions({100, 200, 300, 150, 260, 310});
    Button(2452)->click();
    EXPECT_EQ(Edit(2416), "0");  // offsets at 10X are 0
    EXPECT_EQ(Edit(2417), "0");
    EXPECT_EQ(Edit(2415), "0");
    // The buttons take turns: Calibrate enables Next and disables itself, and Next turns that
    // round for the following position.
    EXPECT_EQ(States(), (std::array<bool, 3>{false, true, false}));
    Button(2455)->click();
    EXPECT_EQ(Title(), "2. Rotate Optics to 20X");
    EXPECT_EQ(States(), (std::array<bool, 3>{true, false, false}));

    // The first three positions repeat those of 10X and the last three move: 160 - 150 = 10, 250 -
    // 260 = -10, 330 - 310 = 20.
    Positions({100, 200, 300, 160, 250, 330});
    Button(2452)->click();
    EXPECT_EQ(Edit(2416), "10");
    EXPECT_EQ(Edit(2417), "-10");
    EXPECT_EQ(Edit(2415), "20");
    Button(2455)->click();
    // Next is what stores the offsets shown. The first index is the axis, the second the zoom step
    // counted from 0, so 20X is step 1.
    EXPECT_EQ(board.presets[0][1], 10);
    EXPECT_EQ(board.presets[1][1], -10);
    EXPECT_EQ(board.presets[2][1], 20);
    EXPECT_EQ(board.presets[0][0], 0);

    for (int step = 2; step < 6; ++step) {
        EXPECT_EQ(Title(), COpticsCenterCalibDlg::StepTitle(step));
        // At step 2 the position is 152.9, which is 2.9 from the reference 150. It is stored as 2,
        // where rounding would give 3.
        Positions({100, 200, 300, 150.9 + step, 260, 310});  // cut to whole um
        Button(2452)->click();
        Button(2455)->click();
        EXPECT_EQ(board.presets[0][static_cast<std::size_t>(step)], step) << step;
    }
    EXPECT_EQ(Title(), "6. Rotate Optics to 60X");  // the sixth Next keeps the last title
    EXPECT_EQ(States(), (std::array<bool, 3>{false, false, true}));

    // Emptied so that the comparison holds just what Save And Close sends: a pause request, the
    // wait for it and the release.
    journal.entries.clear();
    Button(2453)->click();
    EXPECT_EQ(journal.entries, (Entries{"request 16", "wait pause", "sleep 500", "request 0"}));
    EXPECT_FALSE(dialog->isVisible());
}

// While a run goes no position is read and no table entry is set: each button says why.
TEST_F(OpticsCenter, NothingIsReadOrSetWhileARunGoes)
{
    Positions({100, 200, 300, 150, 260, 310});
    Button(2452)->click();
    journal.entries.clear();
    document.runUnderWay = true;
    // If these were read, the first offset would become 10. The edit still showing "0" at the end
    // proves that the refused Calibrate took no reading.
    Positions({100, 200, 300, 160, 250, 330});
    Button(2455)->click();
    EXPECT_EQ(Texts(), Entries{kWaitForTheRun});
    EXPECT_EQ(Title(), "1. Rotate Optics to 10X");
    EXPECT_EQ(board.presets[0][0], 0);
    EXPECT_TRUE(journal.entries.empty());
    document.runUnderWay = false;
    // The same click goes through once the run has ended, so the refusal has cost neither the
    // reading nor the step.
    Button(2455)->click();
    EXPECT_EQ(Title(), "2. Rotate Optics to 20X");
    document.runUnderWay = true;
    Button(2452)->click();
    EXPECT_EQ(Edit(2416), "0");  // not read again
    // One message for the refused Next and one for the refused Calibrate.
    EXPECT_EQ(Texts().size(), 2U);
}

TEST_F(OpticsCenter, HighlightedTitleIsYellowOnBlack)
{
    QImage shot = test::Shot(*dialog->m_group, "optics_center_highlight");
    int yellow = 0;
    int black = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // The mask drops the alpha byte, leaving plain RGB to compare.
            const QRgb p = shot.pixel(x, y) & 0xFFFFFF;
            yellow += p == 0xFFFF00 ? 1 : 0;
            black += p == 0 ? 1 : 0;
        }
    }
    // Smoothed letter edges blend into other colours, so pure yellow needs just a few pixels,
    // while the black ground must fill more than half the picture.
    EXPECT_GT(yellow, 10);
    EXPECT_GT(black, shot.width() * shot.height() / 2);

    // Calibrating ends the highlight: the title falls back to black text on the dialog's button
    // colour, sampled in a corner away from the letters.
    Positions({0, 0, 0, 0, 0, 0});
    Button(2452)->click();
    shot = test::Shot(*dialog->m_group, "optics_center_plain");
    EXPECT_EQ(shot.pixel(1, 1) & 0xFFFFFF,
              dialog->palette().color(QPalette::Button).rgb() & 0xFFFFFF);
    EXPECT_EQ(dialog->m_group->m_textColour, RGB(0, 0, 0));
}

TEST_F(OpticsCenter, ReadBackTimeOutKeepsTheStep)
{
    // The read-back gets no answer. Calibrate stays enabled and the step stays at 0, so the user
    // can try the same position again.
    engine.readbackAnswers = false;
    Button(2452)->click();
    EXPECT_EQ(Texts(), (Entries{COpticsCenterCalibDlg::kReadbackFailed}));
    EXPECT_EQ(States(), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(dialog->m_step, 0);

    hasBoard = false;  // the board gone: the step does nothing
    prompts.Clear();
    journal.entries.clear();
    Button(2452)->click();
    EXPECT_EQ(Texts(), (Entries{"Cannot Connect to TolvexController"}));
    EXPECT_TRUE(journal.entries.empty());
}

TEST_F(OpticsCenter, CommandOpensOneWithTheBoard)
{
    CMainFrame frame;
    ASSERT_TRUE(OpenOpticsCenterCalibration(frame, document));
    EXPECT_TRUE(frame.DialogOpen(DialogSlot::OpticsCenter));
    EXPECT_FALSE(OpenOpticsCenterCalibration(frame, document));
    QPointer<QDialog> open = frame.DialogIn(DialogSlot::OpticsCenter);
    ASSERT_NE(open, nullptr);
    FindControl<QPushButton>(open.data(), 2456)->click();
    EXPECT_FALSE(frame.DialogOpen(DialogSlot::OpticsCenter));
    // Closing frees the slot right away, but the object waits for its deferred deletion, which is
    // delivered here because no event loop runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(open, nullptr);

    hasBoard = false;
    EXPECT_FALSE(OpenOpticsCenterCalibration(frame, document));
    EXPECT_EQ(Texts(), (Entries{"Cannot Connect to TolvexController"}));
    EXPECT_FALSE(frame.DialogOpen(DialogSlot::OpticsCenter));
}

}  // namespace
}  // namespace qm
