// The optics zoom calibration dialog against recording fakes of the engine and the controllers.
#include "app/dialogs/OpticsCalibrateDlg.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/shared/DlgOccManager.h"
#include "app/shell/MainWindow.h"
#include "app/controls/ReportCtrl.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/app/shared/Shots.h"
#include "tests/app/dialogs/hardware_options_fakes.h"

namespace qm {
namespace {

using Entries = std::vector<std::string>;

// The optics kind, zoom code and camera scale show in the dialog as soon as it is open, so a test
// sets them before Open. The crosshair distance is read at Calculate and may change in between.
// With the values set here and the 1000 um the dialog starts with, one Calculate gives 488 / 1000
// / 2.0 = 0.244, the figure many expectations below rest on.
class OpticsCalibrate : public test::ToolDialogFixture {
protected:
    OpticsCalibrate()
    {
        engine.optics = 3;
        engine.controls.zoomCode = 6;  // "2.0"
        engine.cameraScale = 0.3;
        engine.crosshairs = 488.0;
    }
    // Opened without a main frame; Cancel or Apply deletes it later.
    COpticsCalibrateDlg* Open()
    {
        // The dialog enters the list before Create is called, so the fixture's destructor finds it
        // however the test ends.
        auto* dialog = new COpticsCalibrateDlg(&document);
        dialogs.emplace_back(dialog);
        EXPECT_TRUE(dialog->Create(nullptr));
        return dialog;
    }
    static CReportCtrl* Results(QWidget* d) { return FindControl<CReportCtrl>(d, 2502); }
    static QString Average(QWidget* d) { return FindControl<QLineEdit>(d, 2433)->text(); }
    static void Click(QWidget* d, int id) { FindControl<QPushButton>(d, id)->click(); }

    test::StandInDocument document;
    CDlgOccManager fonts;
    std::vector<QPointer<COpticsCalibrateDlg>> dialogs;
    // The body runs before the members are destroyed, so a dialog still open is deleted while the
    // document it was given is alive. One that was deleted earlier reads as null through its
    // QPointer, and deleting null does nothing.
    ~OpticsCalibrate() override
    {
        for (auto& d : dialogs) {
            delete d.data();
        }
    }
};

TEST(OpticsZoomFactors, TextsAndTruncation)
{
    EXPECT_EQ(COpticsCalibrateDlg::ParseZoomFactor("0.6"), 0.6);
    EXPECT_EQ(COpticsCalibrateDlg::ParseZoomFactor("1.25"), 1.25);
    EXPECT_EQ(COpticsCalibrateDlg::ParseZoomFactor("7.0"), 7.0);
    EXPECT_EQ(COpticsCalibrateDlg::ParseZoomFactor("60X"), 60.0);
    // -1 marks a text that is no zoom level. A bare "2" has neither the decimal point nor the X of
    // the texts above, so it is refused just like the empty text.
    EXPECT_EQ(COpticsCalibrateDlg::ParseZoomFactor("2"), -1.0);
    EXPECT_EQ(COpticsCalibrateDlg::ParseZoomFactor(""), -1.0);
    // The value is cut, not rounded: 0.2449999 holds 24499.99 hundred-thousandths, of which 24499
    // stay. Rounding would give 0.245.
    EXPECT_EQ(COpticsCalibrateDlg::TruncateToFiveDecimals(0.2449999), 0.24499);
}

TEST_F(OpticsCalibrate, CalculateAddsRowsAndAverages)
{
    COpticsCalibrateDlg* dialog = Open();
    // Zoom code 6 selects the entry "2.0", so Calculate divides by 2 without the test choosing a
    // level.
    EXPECT_EQ(FindControl<QComboBox>(dialog, 2434)->currentText(), "2.0");
    EXPECT_EQ(FindControl<QComboBox>(dialog, 2434)->count(), 8);
    EXPECT_EQ(FindControl<QGroupBox>(dialog, 2458)->title(), "4.  Pixels Per um Per Zoom");
    EXPECT_FALSE(FindControl<QLineEdit>(dialog, 2459)->isVisible());
    EXPECT_EQ(FindControl<QLineEdit>(dialog, 2435)->text(), "0.3");
    EXPECT_EQ(FindControl<QLineEdit>(dialog, 2415)->text(), "1000");
    CReportCtrl* results = Results(dialog);
    ASSERT_EQ(results->columnCount(), 2);
    EXPECT_EQ(results->horizontalHeaderItem(0)->text(), "Pix/um/zoom");

    Click(dialog, 2432);
    ASSERT_EQ(results->rowCount(), 1);
    // 488 pixels over 1000 um is 0.488 pixels per um, and divided by the zoom of 2 it is 0.244.
    // The second column keeps that zoom, written without its decimals.
    EXPECT_EQ(results->GetItemText(0, 0), "0.244");
    EXPECT_EQ(results->GetItemText(0, 1), "2");
    EXPECT_EQ(Average(dialog), "0.244");

    // A second measurement gives 500 / 1000 / 2 = 0.25. It is added below the first row, and the
    // average becomes (0.244 + 0.25) / 2 = 0.247.
    engine.crosshairs = 500.0;
    Click(dialog, 2432);
    EXPECT_EQ(results->GetItemText(1, 0), "0.25");
    EXPECT_EQ(Average(dialog), "0.247");
    test::Shot(*dialog, "optics_calibrate_rows");

    // Deleting takes the selected row and works the average out again from the rows left, here
    // back to 0.244.
    results->selectRow(1);
    Click(dialog, 2436);
    EXPECT_EQ(results->rowCount(), 1);
    EXPECT_EQ(Average(dialog), "0.244");
    results->selectRow(0);
    Click(dialog, 2436);
    EXPECT_EQ(results->rowCount(), 0);
    // With no rows left the average reads "0", so the empty list must not end in a division by
    // zero.
    EXPECT_EQ(Average(dialog), "0");
    // Calculating and deleting stay inside the dialog: the journal of engine and controller calls
    // is empty until Apply.
    EXPECT_TRUE(journal.entries.empty());
}

// The camera's scale is kept in single precision: shown as that float.
TEST_F(OpticsCalibrate, PreviousValueShowsTheShortestFloatText)
{
    const std::pair<float, const char*> cases[] = {{0.45F, "0.45"}, {1.0F, "1"}, {0.1F, "0.1"}};
    for (const auto& [value, text] : cases) {
        // Widening 0.45F to double gives about 0.449999988, so printing the double would show
        // digits the camera never had. The expected text is the shortest one that reads back as
        // the same float.
        engine.cameraScale = static_cast<double>(value);
        COpticsCalibrateDlg* dialog = Open();
        EXPECT_EQ(FindControl<QLineEdit>(dialog, 2435)->text().toStdString(), text);
    }
}

TEST_F(OpticsCalibrate, ObjectivesAddNoRow)
{
    // This optics kind lists objectives, 10X to 60X, in place of zoom levels. A result is pixels
    // per um without division by the zoom, and it goes to a field of its own objective instead of
    // a list row.
    engine.optics = 2;
    engine.controls.zoomCode = 20;  // "20X"
    COpticsCalibrateDlg* dialog = Open();
    QComboBox* zoom = FindControl<QComboBox>(dialog, 2434);
    ASSERT_EQ(zoom->count(), 6);
    EXPECT_EQ(zoom->itemText(0), "10X");
    EXPECT_EQ(zoom->itemText(5), "60X");
    EXPECT_EQ(zoom->currentText(), "20X");
    EXPECT_EQ(FindControl<QGroupBox>(dialog, 2458)->title(), "4.  Pixels Per um");
    EXPECT_TRUE(FindControl<QLineEdit>(dialog, 2464)->isVisible());
    Click(dialog, 2432);
    EXPECT_EQ(Results(dialog)->rowCount(), 0);
    // 488 / 1000 = 0.488 lands in the field of 20X, the second objective, while the field of 10X
    // before it stays "0". The average equals the one value measured, so untouched objectives do
    // not pull it down.
    EXPECT_EQ(FindControl<QLineEdit>(dialog, 2460)->text(), "0.488");
    EXPECT_EQ(FindControl<QLineEdit>(dialog, 2459)->text(), "0");
    EXPECT_EQ(Average(dialog), "0.488");
    // The camera's scale from before is filed under index 1, the list position of 20X.
    EXPECT_EQ(dialog->m_previousValues[1], 0.3);
    test::Shot(*dialog, "optics_calibrate_objectives");
}

TEST_F(OpticsCalibrate, BadMeasurementsAreRefusedAndNothingApplied)
{
    COpticsCalibrateDlg* dialog = Open();
    // Each click from here has one thing wrong with it: length 0, length -5, no zoom level,
    // crosshairs 0 apart, and finally Apply with nothing to apply. Good values are put back in
    // between so that the fault under test is the one that refuses.
    FindControl<QLineEdit>(dialog, 2415)->setText("0");
    Click(dialog, 2432);
    FindControl<QLineEdit>(dialog, 2415)->setText("-5");
    Click(dialog, 2432);
    FindControl<QLineEdit>(dialog, 2415)->setText("1000");
    FindControl<QComboBox>(dialog, 2434)->setCurrentIndex(-1);  // no zoom level chosen
    Click(dialog, 2432);
    engine.crosshairs = 0.0;
    FindControl<QComboBox>(dialog, 2434)->setCurrentIndex(0);
    Click(dialog, 2432);
    EXPECT_EQ(Results(dialog)->rowCount(), 0);
    Click(dialog, 1);  // an empty list
    // Five refused clicks, five messages. Nothing has reached the engine, and the dialog stays
    // open for another try.
    EXPECT_EQ(prompts.Requests().size(), 5u);
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_EQ(engine.cameraScale, 0.3);
    EXPECT_TRUE(dialog->isVisible());

    engine.controls.zoomCode = -1;  // no list entry
    COpticsCalibrateDlg* unknown = Open();
    EXPECT_EQ(FindControl<QComboBox>(unknown, 2434)->currentIndex(), -1);
    Click(unknown, 2432);
    EXPECT_EQ(Results(unknown)->rowCount(), 0);
}

TEST_F(OpticsCalibrate, ApplyByFamilyAndSubtype)
{
    struct Case {
        int family, subtype;
        bool board, heater;
        Entries expected;
    };
    // Each case expects the whole journal in order. Families 0 and 1 ask for the pause and wait
    // for it before the scale goes to heater or board, and release it with "request 0" at the end.
    // Family 2 saves the hardware file and asks for no pause.
    const Case cases[] = {
        {0,
         1,
         false,
         true,
         {"camera scale 0.244000", "request 16", "wait pause", "sleep 500", "zoom factor 0.244",
          "request 0"}},
        {1,
         1,
         true,
         false,
         {"camera scale 0.244000", "request 16", "wait pause", "sleep 500", "set scale 0.244000",
          "write optics", "upload optics", "request 0"}},
        {1,
         1,
         false,
         false,  // an unmatched controller counts as absent
         {"camera scale 0.244000", "request 16", "wait pause", "sleep 500", "request 0"}},
        {2, 0, false, false, {"camera scale 0.244000", "save hardware file"}},
    };
    for (const Case& c : cases) {
        engine.family = c.family;
        engine.subtype = c.subtype;
        hasBoard = c.board;
        hasHeater = c.heater;
        // The journal is shared by the cases, so it is emptied before each one; otherwise the
        // calls of the case before would be compared too.
        journal.entries.clear();
        COpticsCalibrateDlg* dialog = Open();
        Click(dialog, 2432);
        Click(dialog, 1);
        EXPECT_EQ(journal.entries, c.expected) << c.family << " " << c.subtype;
        EXPECT_FALSE(dialog->isVisible());
    }
    // One case has a board, and the scale it received is still there after the cases without one.
    EXPECT_EQ(board.scale, 0.244);
}

// Opened before Execute, the dialog changes nothing while the run goes: Calculate and Apply say
// why and keep what the dialog holds; once the run has ended Apply applies it.
TEST_F(OpticsCalibrate, NothingIsCalculatedOrAppliedWhileARunGoes)
{
    // This family gives the shortest journal on Apply, two entries, so the later comparison stays
    // simple.
    engine.family = 2;
    engine.subtype = 0;
    COpticsCalibrateDlg* dialog = Open();
    Click(dialog, 2432);
    ASSERT_EQ(Results(dialog)->rowCount(), 1);
    document.runUnderWay = true;
    // A Calculate that got through now would add a row of 0.25 and move the average to 0.247. The
    // 0.244 applied after the run shows that the refused click left the held result alone.
    engine.crosshairs = 500.0;
    Click(dialog, 2432);
    Click(dialog, 1);
    EXPECT_EQ(Texts(), (Entries{kWaitForTheRun, kWaitForTheRun}));
    EXPECT_EQ(Results(dialog)->rowCount(), 1);
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_EQ(engine.cameraScale, 0.3);
    EXPECT_TRUE(dialog->isVisible());
    test::Shot(*dialog, "optics_calibrate_during_run");

    document.runUnderWay = false;
    Click(dialog, 1);
    EXPECT_EQ(journal.entries, (Entries{"camera scale 0.244000", "save hardware file"}));
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(OpticsCalibrate, OneDialogInTheMainFrameSlot)
{
    CMainFrame frame;
    ASSERT_TRUE(OpenOpticsZoomCalibration(frame, document));
    EXPECT_TRUE(frame.DialogOpen(DialogSlot::OpticsZoom));
    // The slot is taken, so a second command is refused instead of opening another dialog.
    EXPECT_FALSE(OpenOpticsZoomCalibration(frame, document));
    QPointer<QDialog> dialog = frame.DialogIn(DialogSlot::OpticsZoom);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Optics Calibration");
    Click(dialog.data(), 2);
    EXPECT_FALSE(frame.DialogOpen(DialogSlot::OpticsZoom));
    // Cancel frees the slot at once, but the dialog object goes by deferred deletion. No event
    // loop runs here, so the deletion has to be delivered by hand before the QPointer can turn
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialog, nullptr);

    engine.camera = false;  // the command needs camera 1 and its window
    EXPECT_FALSE(OpenOpticsZoomCalibration(frame, document));
    EXPECT_FALSE(frame.DialogOpen(DialogSlot::OpticsZoom));
}

}  // namespace
}  // namespace qm
