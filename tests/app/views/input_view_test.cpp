// The test-sequence form: cells, columns, progress, countdown, editing the working copy and
// handing it back to the collection.
#include "app/views/InputView.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <cstring>
#include <sstream>

#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/DlgOccManager.h"
#include "app/dialogs/SetParmEditDlg.h"
#include "app/shared/ZoomCodes.h"
#include "app/controls/ReportCtrl.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/VirtualCamera.h"
#include "platform/UiPrompts.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

// A collection of no engine type: what the form reads of it and nothing else.
class FakeCollection : public Collection {
public:
    int Initialize() override { return 1; }
    int Prepare() override { return 1; }
    int Start() override { return 1; }
    int Run(bool*) override { return 1; }
    int Finish() override { return 1; }
    void Reserved() override {}
    void Abort() override {}
};

SetParameters NamedSet(const std::string& name, double stretch, int repetitions = 1)
{
    SetParameters set;
    set.name = name;
    set.stretchDuration = stretch;
    set.recoveryDuration = 10.0;
    set.repetitions = repetitions;
    return set;
}

// The form on a fake collection, on the first rectangle and at 96 dpi.
class InputViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedRect = theApp().sequenceInitialRect;
        m_savedDpi = theApp().screenDpi;
        m_savedMeasured = theApp().dpiMeasured;
        theApp().sequenceInitialRect = {0, 0, 1025, 300};
        theApp().screenDpi = 96;
        theApp().dpiMeasured = true;
        document.collection = &collection;
        qApp->installEventFilter(&fonts);
    }
    void TearDown() override
    {
        qApp->removeEventFilter(&fonts);
        theApp().sequenceInitialRect = m_savedRect;
        theApp().screenDpi = m_savedDpi;
        theApp().dpiMeasured = m_savedMeasured;
    }

    std::unique_ptr<CInputView> MakeView()
    {
        auto view = std::make_unique<CInputView>(&document);
        view->OnInitialUpdate();
        return view;
    }
    void Select(CInputView& view, std::initializer_list<int> rows)
    {
        view.List().clearSelection();
        for (int row : rows) {
            view.List().selectionModel()->select(
                view.List().model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    static std::vector<std::string> Names(CInputView& view)
    {
        std::vector<std::string> names;
        for (int row = 0; row < view.List().rowCount(); ++row) {
            names.push_back(view.List().GetItemText(row, 0));
        }
        return names;
    }

    FakeCollection collection;
    test::StandInDocument document;
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    CDlgOccManager fonts;

private:
    UiRect m_savedRect;
    int m_savedDpi = 0;
    bool m_savedMeasured = false;
};

TEST(SequenceTime, HoursMinutesSeconds)
{
    const std::pair<int, const char*> cases[] = {{3599, "00:59:59"}, {3600, "01:00:00"},
                                                 {360000, "100:00:00"}, {61, "00:01:01"},
                                                 {0, "00:00:00"},       {-5, "00:00:00"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(SequenceTimeText(seconds), text) << seconds;
    }
}

TEST(SequenceZoomCodes, RoundTripAndOutsiders)
{
    for (int code = 0; code < ControlParameters::kZoomCodes; ++code) {
        EXPECT_EQ(ParseZoomText(ZoomCodeText(code)), code) << code;
        // Each text names the factor of its code.
        const std::string text = ZoomCodeText(code);
        const double factor = std::stod(text.back() == 'X' ? text.substr(0, text.size() - 1) : text);
        EXPECT_NEAR(factor, ControlParameters::ZoomFactorOf(code), 1e-6) << code;
    }
    EXPECT_EQ(ZoomCodeText(8), "2.5");
    EXPECT_EQ(ZoomCodeText(19), "10X");
    EXPECT_EQ(ZoomCodeText(25), "-1");
    EXPECT_EQ(ZoomCodeText(-1), "-1");
    EXPECT_EQ(ParseZoomText("abc"), -1);
    EXPECT_EQ(ParseZoomText("2.50"), -1);
    EXPECT_EQ(ParseZoomText(""), -1);
}

TEST(SequenceCells, RulesOfTheColumns)
{
    SetTable table;
    SetParameters step = NamedSet("Step5", 5.0, 4);
    step.function[2] = SetFunction::STEP;
    SetParameters ramp = NamedSet("Ramp5", 5.0);
    ramp.holdTime = 2.5;
    ramp.axis = 1;
    SetParameters stepLonger = step;
    stepLonger.stretchDuration = 5.5;
    stepLonger.axis = 2;
    SetParameters odd = ramp;
    odd.axis = 7;
    for (const SetParameters& set : {step, ramp, stepLonger, odd}) {
        table.InsertSet(table.GetSetCount(), set);
    }
    const auto cells0 = SequenceRowCells(table, 0);
    EXPECT_EQ(cells0[0], "Step5");
    EXPECT_EQ(cells0[1], "Z-Compress");
    EXPECT_EQ(cells0[2], table.GetZMagnitudeLabel(0));
    EXPECT_EQ(cells0[3], "Fast");
    EXPECT_EQ(cells0[4], "");  // a hold of 0
    EXPECT_EQ(cells0[5], "10");
    EXPECT_EQ(cells0[7], "4");
    EXPECT_EQ(cells0[8], table.GetDataFrequencyText(0));
    EXPECT_EQ(cells0[9], table.GetImageFrequencyText(0));
    EXPECT_EQ(cells0[10], table.GetToleranceLabel(0));
    const auto cells1 = SequenceRowCells(table, 1);
    EXPECT_EQ(cells1[1], "X-Shear");
    EXPECT_EQ(cells1[3], "5");
    EXPECT_EQ(cells1[4], "2.5");
    EXPECT_EQ(SequenceRowCells(table, 2)[3], "5.5");
    EXPECT_EQ(SequenceRowCells(table, 2)[1], "Y-Shear");
    EXPECT_EQ(SequenceRowCells(table, 3)[1], "InvalidAxis");
}

TEST(SequenceProgressText, ThreeIntegersOnly)
{
    int phase = 0;
    int cycle = 0;
    int set = 0;
    EXPECT_TRUE(ParseProgressText("1 0 2", phase, cycle, set));
    EXPECT_EQ(phase, 1);
    EXPECT_EQ(cycle, 0);
    EXPECT_EQ(set, 2);
    EXPECT_TRUE(ParseProgressText("5 12 -3\n", phase, cycle, set));
    EXPECT_EQ(set, -3);
    for (const char* bad : {"x", "", "1 0", "1 0 2 3", "1,0,2", "1 0 2x", "1 0 99999999999"}) {
        EXPECT_FALSE(ParseProgressText(bad, phase, cycle, set)) << bad;
    }
    EXPECT_FALSE(ParseProgressText(nullptr, phase, cycle, set));
}

TEST_F(InputViewTest, HeaderScaledToTheFormWidth)
{
    EXPECT_EQ(SequenceColumnHeader(SequenceColumnScale(96, 1025)),
              "Set Name, 126;Axis, 101;Magnitude, 119;Load(S), 101;Hold(S), 69;Recover(S), "
              "88;Rest(S), 69;Reps, 75;Data(Hz), 75;Image(Hz), 75;Parameters, 126");
    EXPECT_EQ(SequenceColumnHeader(SequenceColumnScale(96, 700)),
              "Set Name, 100;Axis, 80;Magnitude, 95;Load(S), 80;Hold(S), 55;Recover(S), "
              "70;Rest(S), 55;Reps, 60;Data(Hz), 60;Image(Hz), 60;Parameters, 100");
    EXPECT_DOUBLE_EQ(SequenceColumnScale(120, 700), 1.35);

    auto view = MakeView();
    CReportCtrl& list = view->List();
    EXPECT_EQ(list.columnCount(), 11);
    EXPECT_EQ(list.columnWidth(0), 126);
    EXPECT_EQ(list.columnWidth(2), 119);
    EXPECT_EQ(list.horizontalHeaderItem(5)->text(), QStringLiteral("Recover(S)"));
    EXPECT_EQ(list.x(), 15);
    EXPECT_EQ(list.width(), 1010);
    EXPECT_EQ(list.y() + list.height(), 300 - 20);
    EXPECT_EQ(view->Frame()->width(), 1025);
    EXPECT_TRUE(list.showGrid());
    EXPECT_EQ(view->m_labelText, "Total Time");

    // Arranged again on a narrower place (a first start learns its camera's shape once it is
    // connected): the list and its columns follow, its rows stay.
    const int rows = list.rowCount();
    view->MoveFrameTo(UiRect{0, 0, 700, 300});
    EXPECT_EQ(list.width(), 685);
    EXPECT_EQ(list.columnWidth(0), 100);
    EXPECT_EQ(list.columnWidth(9), 60);
    EXPECT_EQ(list.columnCount(), 11);
    EXPECT_EQ(list.rowCount(), rows);
}

TEST_F(InputViewTest, RowsTotalTimeZoomAndSetPoint)
{
    SetParameters step = NamedSet("Compress", 5.0, 2);
    step.function[2] = SetFunction::STEP;
    step.recoveryDuration = 0.0;
    collection.setTable.InsertSet(0, step);
    collection.setTable.InsertSet(1, NamedSet("Ramp", 5.0));
    collection.controls.zoomCode = 12;
    collection.controls.temperatureSetPoint = 36.96;
    auto view = MakeView();
    EXPECT_EQ(view->List().rowCount(), 2);
    EXPECT_EQ(view->List().GetItemText(0, 3), "Fast");
    EXPECT_EQ(view->List().GetItemText(1, 3), "5");
    EXPECT_EQ(view->List().GetItemText(0, 7), "2");
    // 2 x 5 s, then 5 + 10 s.
    EXPECT_EQ(FindControl<QLineEdit>(view.get(), CInputView::kTimeEdit)->text(),
              QStringLiteral("00:00:25"));
    EXPECT_EQ(FindControl<QLabel>(view.get(), CInputView::kTimeLabel)->text(),
              QStringLiteral("Total Time"));
    auto* zoom = FindControl<QComboBox>(view.get(), CInputView::kZoomCombo);
    EXPECT_EQ(zoom->count(), 17);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("4.0"));
    EXPECT_DOUBLE_EQ(view->m_tempSetPoint, 37.0);
    EXPECT_EQ(FindControl<QLineEdit>(view.get(), CInputView::kSetPointEdit)->text(),
              QStringLiteral("37"));
    // Read-only fields on grey, the rest of the form on its background.
    EXPECT_EQ(view->OnCtlColor(FindControl<QLineEdit>(view.get(), CInputView::kTimeEdit)),
              0xEEEEEEU);
    EXPECT_EQ(view->OnCtlColor(FindControl<QLabel>(view.get(), CInputView::kTitle)), 0xFAFAFAU);
    EXPECT_FALSE(collection.modified);
}

TEST_F(InputViewTest, ZoomListByOptics)
{
    const std::pair<int, int> counts[] = {{1, 9}, {-1, 17}, {0, 17}, {4, 17}};
    for (const auto& [optics, items] : counts) {
        collection.opticsType = optics;
        auto view = MakeView();
        auto* zoom = FindControl<QComboBox>(view.get(), CInputView::kZoomCombo);
        EXPECT_EQ(zoom->count(), items) << optics;
        EXPECT_FALSE(zoom->isHidden()) << optics;
    }
    for (int optics : {2, 3}) {
        collection.opticsType = optics;
        auto view = MakeView();
        EXPECT_TRUE(FindControl<QComboBox>(view.get(), CInputView::kZoomCombo)->isHidden());
        EXPECT_TRUE(FindControl<QLabel>(view.get(), CInputView::kZoomLabel)->isHidden());
    }
    collection.opticsType = 1;
    collection.controls.zoomCode = 3;  // "1.25" is not a zoom of these optics
    auto view = MakeView();
    auto* zoom = FindControl<QComboBox>(view.get(), CInputView::kZoomCombo);
    EXPECT_EQ(zoom->currentIndex(), -1);
    zoom->setCurrentIndex(zoom->findText(QStringLiteral("2.5")));
    view->OnSelChangeZoom();
    EXPECT_EQ(collection.controls.zoomCode, 8);
}

class ProgressTest : public InputViewTest {
protected:
    void SetUp() override
    {
        InputViewTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            SetParameters set = NamedSet("Set" + std::to_string(i), 4.0, 3);
            set.holdTime = 1.0;
            collection.setTable.InsertSet(i, set);
        }
        view = MakeView();
    }
    std::vector<COLORREF> Backs(int row)
    {
        std::vector<COLORREF> backs;
        for (const ReportCellColours& cell : *view->List().GetItemRecord(row)) {
            backs.push_back(cell.back);
        }
        return backs;
    }
    static std::vector<COLORREF> Painted(std::initializer_list<int> columns)
    {
        std::vector<COLORREF> backs(11, 0xFFFFFF);
        for (int column : columns) {
            backs[static_cast<std::size_t>(column)] = 0x91D9B8;
        }
        return backs;
    }

    std::unique_ptr<CInputView> view;
};

TEST_F(ProgressTest, PhaseCellsRepetitionAndCountdown)
{
    view->ShowProgress("1 0 2");
    EXPECT_EQ(Backs(2), Painted({0, 3}));
    EXPECT_EQ(Backs(1), Painted({}));
    EXPECT_EQ(view->List().GetItemText(2, 7), "1 of 3");
    EXPECT_TRUE(view->CountdownRunning());
    EXPECT_EQ(view->m_remainingSeconds, static_cast<int>(view->WorkingCopy().GetRemainingTime(2, 0)));

    // The same text again: nothing changes, the countdown is not restarted.
    view->m_remainingSeconds = 7;
    view->ShowProgress("1 0 2");
    EXPECT_EQ(Backs(2), Painted({0, 3}));
    EXPECT_EQ(view->m_remainingSeconds, 7);

    view->ShowProgress("2 0 2");
    EXPECT_EQ(Backs(2), Painted({0, 4}));
    EXPECT_EQ(view->m_remainingSeconds, 7);  // same cycle

    view->ShowProgress("1 1 2");
    EXPECT_EQ(view->m_remainingSeconds, static_cast<int>(view->WorkingCopy().GetRemainingTime(2, 1)));
    EXPECT_EQ(view->List().GetItemText(2, 7), "2 of 3");

    view->ShowProgress("7 1 2");
    EXPECT_EQ(Backs(2), Painted({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // A new row takes the colours; the old row is painted back.
    view->ShowProgress("3 0 1");
    EXPECT_EQ(Backs(1), Painted({0, 5}));
    EXPECT_EQ(Backs(2), Painted({}));

    // Texts that do not read, or name a set the form does not list, change nothing.
    view->m_remainingSeconds = 5;
    for (const char* ignored : {"x", "1 0 9", "1 0 -1", "4 2 3", ""}) {
        view->ShowProgress(ignored);
        EXPECT_EQ(Backs(1), Painted({0, 5})) << ignored;
        EXPECT_EQ(view->m_lastRow, 1) << ignored;
        EXPECT_EQ(view->m_remainingSeconds, 5) << ignored;
    }
    view->ShowProgress(nullptr);
    EXPECT_EQ(view->m_lastRow, 1);
    test::Shot(*view, "input_view_progress");
}

TEST_F(ProgressTest, CountdownEndsAtZero)
{
    view->ShowProgress("1 0 0");
    ASSERT_TRUE(view->CountdownRunning());
    view->m_remainingSeconds = 3;
    auto* time = FindControl<QLineEdit>(view.get(), CInputView::kTimeEdit);
    view->OnTimer(CInputView::kCountdownTimer);
    EXPECT_EQ(time->text(), QStringLiteral("00:00:02"));
    view->OnTimer(CInputView::kCountdownTimer);
    EXPECT_TRUE(view->CountdownRunning());
    view->OnTimer(CInputView::kCountdownTimer);
    EXPECT_EQ(time->text(), QStringLiteral("00:00:00"));
    EXPECT_FALSE(view->CountdownRunning());
    EXPECT_EQ(view->m_countdownTimer, 0);
    view->OnTimer(CInputView::kCountdownTimer);
    EXPECT_EQ(view->m_remainingSeconds, 0);
    // Another timer's tick is not the countdown's.
    view->m_remainingSeconds = 9;
    view->OnTimer(5);
    EXPECT_EQ(view->m_remainingSeconds, 9);
}

TEST_F(ProgressTest, RunningLocksTheForm)
{
    Select(*view, {1});
    view->SetRunning(true);
    EXPECT_EQ(view->List().GetFirstItem(CReportCtrl::kSelected), -1);
    EXPECT_EQ(view->List().GetFirstItem(CReportCtrl::kFocused), -1);
    const int ids[] = {CInputView::kSetList,     CInputView::kEditSet,      CInputView::kDeleteSet,
                       CInputView::kInsertAbove, CInputView::kInsertBelow,  CInputView::kZoomCombo,
                       CInputView::kSetPointEdit, CInputView::kSetPointLabel, CInputView::kZoomLabel,
                       CInputView::kTitle};
    for (int id : ids) {
        EXPECT_FALSE(FindControl<QWidget>(view.get(), id)->isEnabled()) << id;
    }
    EXPECT_TRUE(FindControl<QWidget>(view.get(), CInputView::kTimeEdit)->isEnabled());
    EXPECT_FALSE(view->List().item(0, 0)->data(Qt::CheckStateRole).isValid());  // no check box
    EXPECT_EQ(FindControl<QLabel>(view.get(), CInputView::kTimeLabel)->text(),
              QStringLiteral("Est. Time Remaining"));
    view->ShowProgress("2 1 0");
    test::Shot(*view, "input_view_running");
    view->SetRunning(false);
    for (int id : ids) {
        EXPECT_TRUE(FindControl<QWidget>(view.get(), id)->isEnabled()) << id;
    }
    EXPECT_EQ(view->m_labelText, "Est. Time Remaining");
    // The highlight and the repetition text stay after the run.
    EXPECT_EQ(view->List().GetItemText(0, 7), "2 of 3");
}

TEST_F(InputViewTest, InsertAndDelete)
{
    auto empty = MakeView();
    empty->OnInsertBelow();
    EXPECT_EQ(Names(*empty), std::vector<std::string>{"Data1"});
    EXPECT_EQ(empty->WorkingCopy().GetSetCount(), 1);
    EXPECT_TRUE(collection.modified);
    // The collection's own table waits for the check before a run.
    EXPECT_EQ(collection.setTable.GetSetCount(), 0);

    collection.modified = false;
    for (int i = 0; i < 5; ++i) {
        collection.setTable.InsertSet(i, NamedSet("S" + std::to_string(i), 1.0 + i));
    }
    auto view = MakeView();
    view->OnInsertAbove();  // nothing selected: a copy of the first set at the top
    EXPECT_EQ(Names(*view), (std::vector<std::string>{"S0", "S0", "S1", "S2", "S3", "S4"}));
    Select(*view, {2, 4});
    view->OnInsertBelow();  // below the last selected row
    EXPECT_EQ(Names(*view), (std::vector<std::string>{"S0", "S0", "S1", "S2", "S3", "S3", "S4"}));
    Select(*view, {3});
    view->OnInsertAbove();
    EXPECT_EQ(view->List().GetItemText(3, 0), "S2");
    EXPECT_EQ(view->WorkingCopy().GetSetName(3), "S2");
    EXPECT_EQ(view->WorkingCopy().GetSetCount(), 8);

    // Three selected rows go, first to last; the total time is that of the others.
    Select(*view, {0, 2, 7});
    view->OnDeleteSet();
    EXPECT_EQ(Names(*view), (std::vector<std::string>{"S0", "S2", "S2", "S3", "S3"}));
    SetTable rest;
    for (const std::string& name : Names(*view)) {
        rest.InsertSet(rest.GetSetCount(), NamedSet(name, 1.0 + (name[1] - '0')));
    }
    EXPECT_EQ(view->m_remainingSeconds, static_cast<int>(rest.GetTestDuration()));
    EXPECT_EQ(view->m_timeText, SequenceTimeText(static_cast<int>(rest.GetTestDuration())));
    EXPECT_EQ(view->WorkingCopy().GetSetCount(), 5);
    EXPECT_EQ(view->WorkingCopy().GetSetName(1), "S2");
    EXPECT_TRUE(collection.modified);

    // Nothing selected: Delete does nothing, the Delete key likewise; the key's result is 1.
    collection.modified = false;
    view->List().clearSelection();
    EXPECT_EQ(view->OnListKey(46), 1);
    EXPECT_EQ(view->List().rowCount(), 5);
    EXPECT_FALSE(collection.modified);
    Select(*view, {4});
    EXPECT_EQ(view->OnListKey(46), 1);
    EXPECT_EQ(view->List().rowCount(), 4);
    EXPECT_TRUE(collection.modified);
}

TEST_F(InputViewTest, CheckSequenceHandsTheCopyOver)
{
    auto emptyView = MakeView();
    EXPECT_EQ(emptyView->CheckSequence(), -1);
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text, "Please Specify a Test Sequence Before Executing");
    EXPECT_EQ(prompts.Requests()[0].buttons, PromptButtons::Ok);
    prompts.Clear();

    SetParameters still = NamedSet("Still", 0.0);
    still.recoveryDuration = 0.0;
    collection.setTable.InsertSet(0, still);
    collection.setTable.InsertSet(1, still);
    auto zeroView = MakeView();
    EXPECT_EQ(zeroView->CheckSequence(), -1);
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text,
              "Error:  Test Sequence Must Be Greater Than 0 Seconds in Length");
    prompts.Clear();

    collection.setTable.InsertSet(2, NamedSet("Moves", 3.0, 2));
    collection.setTable.repeatAll = 2;
    collection.setTable.SetDefaultColumns(17, 3);
    auto view = MakeView();
    collection.setTable = SetTable{};  // the check writes the whole copy back
    Select(*view, {2});
    view->OnInsertBelow();
    EXPECT_EQ(view->CheckSequence(), 1);
    EXPECT_TRUE(prompts.Requests().empty());
    const SetTable& copy = view->WorkingCopy();
    ASSERT_EQ(collection.setTable.GetSetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(copy.SetDiffers(i, collection.setTable.GetSet(i), 3)) << i;
    }
    EXPECT_EQ(collection.setTable.repeatAll, 2);
    EXPECT_EQ(collection.setTable.columns, copy.columns);
    EXPECT_FALSE(collection.setTable.columns.empty());
}

// A hand-edited rate that is none of the table's would run its set with no line or image:
// Execute's check names the set and the rate, and the engine stays in manual control.
TEST_F(InputViewTest, CheckSequenceNamesARateTheProgramCannotRecordAt)
{
    struct RateRow {
        const char* dataHz;
        const char* imageHz;
        const char* named;
    };
    const RateRow rows[] = {
        {"15", "2", "Set 2 (Slow) asks for images at 2 Hz,\n"},
        {"15", "4", "Set 2 (Slow) asks for images at 4 Hz,\n"},
        {"7", "1", "Set 2 (Slow) asks for data at 7 Hz,\n"},
    };
    for (const RateRow& row : rows) {
        SCOPED_TRACE(row.named);
        std::istringstream in(std::string("Name\tNumReps\tStretchDurationSec\tDataFreqHz\t"
                                          "ImageFreqHz\nFast\t1\t3\t15\t1\nSlow\t1\t3\t") +
                              row.dataHz + "\t" + row.imageHz + "\n");
        std::string token;
        collection.setTable = SetTable{};
        collection.setTable.ReadBlock(in, token);
        ASSERT_EQ(collection.setTable.GetSetCount(), 2);
        auto view = MakeView();
        prompts.Clear();
        EXPECT_EQ(view->CheckSequence(), -1);
        ASSERT_EQ(prompts.Requests().size(), 1U);
        const PromptRequest box = prompts.Requests()[0];
        EXPECT_EQ(box.icon, PromptIcon::Warning);
        EXPECT_EQ(box.text.rfind(std::string("Error:  ") + row.named, 0), 0U) << box.text;
        // The rates it can record at follow, 5 Hz among them.
        EXPECT_NE(box.text.find(" rates: "), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(", 5, "), std::string::npos) << box.text;
    }
}

class EditSetTest : public InputViewTest {
protected:
    void SetUp() override
    {
        InputViewTest::SetUp();
        collection.setTable.InsertSet(0, NamedSet("First", 10.0));
        collection.setTable.InsertSet(1, NamedSet("Second", 10.0));
    }
    // A camera of the installation, ready or not.
    VirtualCamera& AddCamera(int id, bool ready)
    {
        auto camera = std::make_unique<VirtualCamera>();
        camera->id = id;
        camera->live = ready;
        VirtualCamera& added = *camera;
        collection.cameras[id] = std::move(camera);
        return added;
    }
    // Edit Set with a runner that renames the set and presses OK.
    int EditRow(CInputView& view, int row, const std::string& name)
    {
        int runs = 0;
        view.SetEditorRunner([&](CSetParmEditDlg& dialog) {
            ++runs;
            seenSensor = dialog.m_xSensorPresent;
            seenFamily = dialog.m_hardwareFamily;
            dialog.OnInitDialog();
            FindControl<QLineEdit>(&dialog, CSetParmEditDlg::kName)
                ->setText(QString::fromStdString(name));
            return dialog.OnClickedOK() ? IDOK : IDCANCEL;
        });
        Select(view, {row});
        view.OnEditSet();
        return runs;
    }

    bool seenSensor = true;
    int seenFamily = -1;
};

TEST_F(EditSetTest, NeedsAnInitialisedFirstCamera)
{
    auto view = MakeView();
    EXPECT_EQ(EditRow(*view, 0, "X"), 0);  // no camera
    AddCamera(Collection::kNone, true);
    EXPECT_EQ(EditRow(*view, 0, "X"), 0);  // the "none" id
    collection.cameras.clear();
    VirtualCamera& camera = AddCamera(4, false);
    EXPECT_EQ(EditRow(*view, 0, "X"), 0);
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text, "Cannot edit set until camera is initialized.");
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Information);
    camera.id = 5;  // the map's first camera has an id no camera carries
    EXPECT_EQ(EditRow(*view, 0, "X"), 0);
    camera.id = 4;
    camera.live = true;
    view->List().clearSelection();
    view->OnEditSet();  // no selection: nothing
    EXPECT_EQ(view->WorkingCopy().GetSetName(0), "First");
    EXPECT_EQ(EditRow(*view, 1, "Changed"), 1);
    EXPECT_EQ(view->WorkingCopy().GetSetName(1), "Changed");
    EXPECT_EQ(view->List().GetItemText(1, 0), "Changed");
    EXPECT_TRUE(collection.modified);
    // Outside the compression engine, sensor and family read as absent.
    EXPECT_FALSE(seenSensor);
    EXPECT_EQ(seenFamily, 0);

    // OK without a change leaves the flag alone; the double click edits.
    collection.modified = false;
    EXPECT_EQ(EditRow(*view, 0, "First"), 1);
    EXPECT_FALSE(collection.modified);
    int runs = 0;
    view->SetEditorRunner([&](CSetParmEditDlg&) { return ++runs, IDCANCEL; });
    EXPECT_EQ(view->OnListKey(515), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(collection.modified);
}

TEST_F(EditSetTest, NoCollectionOpensTheEditorPlainly)
{
    test::StandInDocument bare;
    CInputView view(&bare);
    view.OnInitialUpdate();
    view.OnInsertBelow();
    EXPECT_EQ(EditRow(view, 0, "Alone"), 1);
    EXPECT_EQ(view.WorkingCopy().GetSetName(0), "Alone");
    EXPECT_EQ(view.CheckSequence(), 1);
}

TEST_F(EditSetTest, CompressionEngineFacts)
{
    CollectTessivaneCrimble engine;
    engine.collectionType = 17;
    engine.hardwareFamily = 2;
    engine.setTable = collection.setTable;
    auto camera = std::make_unique<VirtualCamera>();
    camera->live = true;
    engine.cameras[1] = std::move(camera);
    document.collection = &engine;
    auto view = MakeView();
    EXPECT_EQ(EditRow(*view, 0, "Engine"), 1);
    EXPECT_EQ(seenFamily, 2);
    EXPECT_FALSE(seenSensor);
    EXPECT_TRUE(engine.modified);
    // The same engine object under another type reads as absent.
    engine.collectionType = 16;
    EXPECT_EQ(EditRow(*view, 0, "Engine2"), 1);
    EXPECT_EQ(seenFamily, 0);
    engine.cameras.clear();
}

// A set asking for a rate outside the table shows it as asked, marked; Execute's box names the
// rates the set's editor then offers for that column, for the installation's family, with the
// editor's word for 0 Hz; and the editor offers exactly those.
TEST_F(EditSetTest, TheRateBoxNamesWhatTheEditorOffers)
{
    struct Column {
        const char* dataHz;
        const char* imageHz;
        int cell;
        int list;
        const char* rates;
    };
    const Column columns[] = {{"2", "1", 8, CSetParmEditDlg::kDataRate, "data rates: "},
                              {"15", "2", 9, CSetParmEditDlg::kImageRate, "image rates: "}};
    for (const int family : {0, 2}) {
        for (const Column& column : columns) {
            SCOPED_TRACE(std::to_string(family) + " " + column.rates);
            CollectTessivaneCrimble engine;
            engine.collectionType = 17;
            engine.hardwareFamily = family;
            auto camera = std::make_unique<VirtualCamera>();
            camera->live = true;
            engine.cameras[1] = std::move(camera);
            std::istringstream in(std::string("Name\tNumReps\tStretchDurationSec\tDataFreqHz\t"
                                              "ImageFreqHz\nSlow\t1\t3\t") +
                                  column.dataHz + "\t" + column.imageHz + "\n");
            std::string token;
            engine.setTable.ReadBlock(in, token);
            document.collection = &engine;
            auto view = MakeView();
            EXPECT_EQ(view->List().GetItemText(0, column.cell), "2 (not offered)");
            // Its column shows it whole; the last column gives the room.
            const QFontMetrics metrics(view->List().font());
            EXPECT_GT(view->List().columnWidth(column.cell),
                      metrics.horizontalAdvance(QStringLiteral("2 (not offered)")));
            int total = 0;
            for (int c = 0; c < view->List().columnCount(); ++c) {
                total += view->List().columnWidth(c);
            }
            int fitted = 0;
            for (const int width : SequenceColumnWidths(SequenceColumnScale(96, 1025))) {
                fitted += width;
            }
            EXPECT_EQ(total, fitted);
            if (family == 0 && column.cell == 8) {
                view->resize(1025, 120);
                test::SaveShot(*view, "input_view_unoffered_rate");
            }

            prompts.Clear();
            EXPECT_EQ(view->CheckSequence(), -1);
            ASSERT_EQ(prompts.Requests().size(), 1U);
            const std::string text = prompts.Requests()[0].text;
            const std::size_t from = text.find(column.rates);
            ASSERT_NE(from, std::string::npos) << text;
            std::string named = text.substr(from + std::strlen(column.rates));
            named = named.substr(0, named.find(".\n"));
            EXPECT_EQ(named.find(" 0,"), std::string::npos) << named;  // 0 Hz is "None"

            std::string offered;
            view->SetEditorRunner([&](CSetParmEditDlg& dialog) {
                dialog.OnInitDialog();
                auto* list = FindControl<QComboBox>(&dialog, column.list);
                EXPECT_EQ(list->currentIndex(), -1);  // the set's 2 Hz is no choice
                for (int i = 0; i < list->count(); ++i) {
                    const std::string item = list->itemText(i).toStdString();
                    offered += item == "None" ? " Hz and None" : (i == 0 ? "" : ", ") + item;
                }
                return IDCANCEL;
            });
            Select(*view, {0});
            view->OnEditSet();
            EXPECT_EQ(named, offered);
            EXPECT_EQ(offered.rfind(family == 0 ? "15, 5, " : "5, 1, ", 0), 0U) << offered;
            engine.cameras.clear();
            document.collection = &collection;
        }
    }
}

TEST_F(InputViewTest, RegisteredAsTheFourthTemplate)
{
    DocTemplate* slot = GetDocTemplate(4);
    ASSERT_NE(slot, nullptr);
    const auto saved = slot->makeView;
    RegisterInputView();
    collection.setTable.InsertSet(0, NamedSet("Framed", 3.0));
    QMdiArea area;
    area.resize(1200, 500);
    CChildFrame* frame = MakeViewFrame(&area, 4, &document);
    ASSERT_NE(frame, nullptr);
    auto* view = dynamic_cast<CInputView*>(frame->View());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Kind(), ViewKind::Sequence);
    area.show();
    frame->show();
    // The first showing runs the initial update: rows, and the frame on its rectangle.
    EXPECT_EQ(view->List().rowCount(), 1);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->geometry(), QRect(0, 0, 1025, 300));
    view->MoveFrameTo(UiRect{10, 20, 810, 320});
    EXPECT_EQ(frame->geometry(), QRect(10, 20, 800, 300));
    slot->makeView = saved;
}

TEST_F(InputViewTest, TheDocumentFindsAndFeedsTheForm)
{
    DocTemplate* slot = GetDocTemplate(4);
    const auto saved = slot->makeView;
    RegisterInputView();
    QMdiArea area;
    area.resize(1200, 500);
    area.show();
    {
        CCrimblerQuibDoc doc(nullptr, &area);
        auto owned = std::make_unique<FakeCollection>();
        FakeCollection& fake = *owned;
        for (int i = 0; i < 2; ++i) {
            fake.setTable.InsertSet(i, NamedSet("D" + std::to_string(i), 2.0, 3));
        }
        doc.m_collection = std::move(owned);
        ASSERT_NE(doc.OpenViewFrame(CCrimblerQuibDoc::kSequenceTemplate, nullptr, 0), nullptr);
        IDocInputView* form = doc.FindInputView();
        ASSERT_NE(form, nullptr);
        auto* view = dynamic_cast<CInputView*>(form);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->List().rowCount(), 2);
        // Status 49 from the engine reaches the form on the GUI thread.
        CCrimblerQuibDoc::StatusCallback("1 2 1", CCrimblerQuibDoc::kProgressStatusCode, doc.Key());
        QCoreApplication::processEvents();
        EXPECT_EQ(view->List().GetItemText(1, 7), "3 of 3");
        Select(*view, {0});
        view->OnDeleteSet();
        EXPECT_TRUE(fake.modified);
        EXPECT_EQ(form->CheckSequence(), 1);
        EXPECT_EQ(fake.setTable.GetSetCount(), 1);
        EXPECT_EQ(fake.setTable.GetSetName(0), "D1");
        form->SetRunning(true);
        EXPECT_FALSE(view->List().isEnabled());
    }
    slot->makeView = saved;
}

TEST_F(InputViewTest, Pictures)
{
    for (int i = 0; i < 4; ++i) {
        SetParameters set = NamedSet("Crimble" + std::to_string(i + 1), 10.0 + i, 2 + i);
        set.magnitude[2] = -20.0 * (i + 1);
        set.units[2] = SetUnits::um;
        set.holdTime = i * 2.5;
        if (i == 2) {
            set.function[2] = SetFunction::STEP;
            set.stretchDuration = 5.0;
            set.recoveryDuration = 0.0;
        }
        collection.setTable.InsertSet(i, set);
    }
    collection.controls.zoomCode = 8;
    collection.controls.temperatureSetPoint = 37.0;
    auto wide = MakeView();
    wide->show();
    test::Shot(*wide, "input_view_1025");
    theApp().sequenceInitialRect = {0, 0, 700, 220};
    auto narrow = MakeView();
    narrow->show();
    EXPECT_EQ(narrow->List().columnWidth(0), 100);
    test::Shot(*narrow, "input_view_700");
}

}  // namespace
}  // namespace qm
