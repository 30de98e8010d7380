// The set parameter editor, driven through OnInitDialog and OnClickedOK without its modal loop.
#include "app/dialogs/SetParmEditDlg.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/shared/ControlIds.h"
#include "app/shared/DlgOccManager.h"
#include "devices/MakerSupport.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/VirtualCamera.h"
#include "platform/UiPrompts.h"
#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

// Keeps the rows in list order, so comparing the result checks the order of the entries as well as
// their texts.
std::vector<std::string> Items(const QComboBox* list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) {
        items.push_back(list->itemText(i).toStdString());
    }
    return items;
}

// The starting set for most tests, with index 2 filled as the part the dialog edits. Its 50 um
// over 10 s is 5 um/s, below the 70 and 200 um/s limits, and 10 s meets the longest recommended
// minimum checked here. OK therefore raises no motion warning until a test changes something.
SetParameters RampSet()
{
    SetParameters set;
    set.name = "Crimble1";
    set.function[2] = SetFunction::RAMP;
    set.units[2] = SetUnits::um;
    set.magnitude[2] = 50.0;
    set.stretchDuration = 10.0;
    set.recoveryDuration = 10.0;
    set.holdTime = 2.0;
    set.restTime = 1.0;
    set.repetitions = 3;
    set.dataFrequency = DataFrequency::Hz5;
    set.imageFrequency = ImageFrequency::Hz1;
    return set;
}

// Lets a fresh table compare the two sets, so the table's own idea of a difference is used. The
// preload types are compared separately on top of that.
bool SameSet(const SetParameters& a, const SetParameters& b)
{
    SetTable table;
    table.InsertSet(0, a);
    return !table.SetDiffers(0, b, 3) && a.preloadType == b.preloadType;
}

// Gives each test a prompt recorder in place of real message boxes and installs the font manager
// as an event filter on the whole application. The filter has to be in place before a dialog is
// opened and comes off again before the member is destroyed.
class SetEditorTest : public ::testing::Test {
protected:
    void SetUp() override { qApp->installEventFilter(&fonts); }
    void TearDown() override
    {
        qApp->removeEventFilter(&fonts);
        // One test installs a lookup that captures a local engine by reference. That engine is
        // gone once the test body returns, so the lookup is emptied here before another test can
        // call it.
        SetActiveLiveCollectionLookup({});
    }

    // Calls OnInitDialog by hand because no modal loop runs to do it. OK writes its results into
    // the set passed in, so that set must outlive the returned dialog.
    std::unique_ptr<CSetParmEditDlg> Open(SetParameters& set, int family, bool sensor = false)
    {
        auto dialog = std::make_unique<CSetParmEditDlg>(set, sensor, family);
        dialog->OnInitDialog();
        return dialog;
    }
    // The default QWidget is enough for checks on enabled or hidden state. Name the concrete type
    // when a text, a check mark or list rows are needed.
    template <class T = QWidget>
    static T* Control(CSetParmEditDlg& dialog, int id)
    {
        return FindControl<T>(&dialog, id);
    }
    static QString Text(CSetParmEditDlg& dialog, int id)
    {
        return Control<QLineEdit>(dialog, id)->text();
    }
    static void SetText(CSetParmEditDlg& dialog, int id, const char* text)
    {
        Control<QLineEdit>(dialog, id)->setText(QString::fromUtf8(text));
    }
    // Selects by exact text. A text that is not in the list fails inside this helper, which ends
    // the helper but not the calling test. Where the dialog has to react to the new choice, the
    // test calls the matching OnSelChange handler afterwards.
    static void Choose(CSetParmEditDlg& dialog, int id, const char* text)
    {
        auto* list = Control<QComboBox>(dialog, id);
        const int index = list->findText(QString::fromUtf8(text));
        ASSERT_GE(index, 0) << text;
        list->setCurrentIndex(index);
    }

    // The recorder is declared before the scope that refers to it. Members are destroyed in
    // reverse order, so the scope ends while the recorder still exists.
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    CDlgOccManager fonts;
};

TEST(SetEditorTables, CodesAndTexts)
{
    EXPECT_EQ(CSetParmEditDlg::FunctionText(1), "True Strain");
    EXPECT_EQ(CSetParmEditDlg::FunctionText(9), "InvalidFunction");
    EXPECT_EQ(CSetParmEditDlg::FunctionCode("Step"), 3);
    EXPECT_EQ(CSetParmEditDlg::FunctionCode(""), -1);
    EXPECT_EQ(CSetParmEditDlg::UnitsText(0), "%");
    EXPECT_EQ(CSetParmEditDlg::UnitsText(4), "InvalidUnits");
    EXPECT_EQ(CSetParmEditDlg::UnitsCode("uN"), 3);
    // The range runs past both ends of the rate tables on purpose. A valid code must survive the
    // trip to text and back, and a code without a text must come back as -1. Data code 5, for
    // example, gives "InvalidDataFreq", which decodes to -1 and not to 5.
    for (int code = -1; code <= 16; ++code) {
        const std::string data = CSetParmEditDlg::DataRateText(code);
        const std::string image = CSetParmEditDlg::ImageRateText(code);
        EXPECT_EQ(CSetParmEditDlg::DataRateCode(data), data == "InvalidDataFreq" ? -1 : code);
        EXPECT_EQ(CSetParmEditDlg::ImageRateCode(image), image == "InvalidImageFreq" ? -1 : code);
    }
    EXPECT_EQ(CSetParmEditDlg::DataRateText(5), "InvalidDataFreq");  // 50 Hz is not offered
    EXPECT_EQ(CSetParmEditDlg::ImageRateText(6), "InvalidImageFreq");
    // Family 0 allows shorter and faster motion, 2 s and 200 um/s, than the 10 s and 70 um/s
    // checked for the others. The warning tests below rely on these numbers.
    EXPECT_DOUBLE_EQ(CSetParmEditDlg::LimitsOf(0).minDurationS, 2.0);
    EXPECT_DOUBLE_EQ(CSetParmEditDlg::LimitsOf(0).maxVelocityUmPerS, 200.0);
    EXPECT_DOUBLE_EQ(CSetParmEditDlg::LimitsOf(2).minDurationS, 10.0);
    EXPECT_DOUBLE_EQ(CSetParmEditDlg::LimitsOf(1).maxVelocityUmPerS, 70.0);
}

TEST_F(SetEditorTest, ListsByFamily)
{
    SetParameters set = RampSet();
    // 15 Hz is in the data rate list of family 0 but not in that of family 1, so one set shows
    // both a selected and an unselected rate.
    set.dataFrequency = DataFrequency::Hz15;
    auto family0 = Open(set, 0);
    EXPECT_EQ(family0->windowTitle(), QStringLiteral("Set Parameter Editor"));
    EXPECT_EQ(Control<QCheckBox>(*family0, CSetParmEditDlg::kDoNotRecover)->text(),
              QStringLiteral("Do Not Recover"));
    // The dialog has not been shown yet, so isVisible would be false for every control.
    // isVisibleTo asks whether the control would appear once the dialog does.
    EXPECT_FALSE(Control(*family0, CSetParmEditDlg::kPreloadFirst)->isVisibleTo(family0.get()));
    EXPECT_EQ(Items(Control<QComboBox>(*family0, CSetParmEditDlg::kFunction)),
              (std::vector<std::string>{"Ramp", "Sinusoid"}));
    // isHidden reports an explicit hide of the control itself, so it gives a useful answer before
    // the dialog is shown.
    EXPECT_TRUE(Control(*family0, CSetParmEditDlg::kTolerance)->isHidden());
    EXPECT_TRUE(Control(*family0, CSetParmEditDlg::kToleranceLabel)->isHidden());
    EXPECT_TRUE(Control(*family0, CSetParmEditDlg::kCorrectOvershoot)->isEnabled());
    const std::vector<std::string> allRates{"15", "5", "1", "0.1", "0.01", "0.001", "None"};
    EXPECT_EQ(Items(Control<QComboBox>(*family0, CSetParmEditDlg::kDataRate)), allRates);
    EXPECT_EQ(Items(Control<QComboBox>(*family0, CSetParmEditDlg::kImageRate)), allRates);
    EXPECT_EQ(Control<QComboBox>(*family0, CSetParmEditDlg::kDataRate)->currentText(),
              QStringLiteral("15"));
    // Opened without the sensor flag, the axis list has the compression entry alone. The family 1
    // dialog below passes true and gets "X-Shear" as well.
    EXPECT_EQ(Items(Control<QComboBox>(*family0, CSetParmEditDlg::kAxis)),
              std::vector<std::string>{"Z-Compress"});
    EXPECT_EQ(Items(Control<QComboBox>(*family0, CSetParmEditDlg::kUnits)),
              (std::vector<std::string>{"%", "um"}));
    EXPECT_EQ(Control<QLabel>(*family0, CSetParmEditDlg::kMagnitudeLabel)->text(),
              QStringLiteral("Compress Magnitude"));
    EXPECT_EQ(Text(*family0, CSetParmEditDlg::kLoading), QStringLiteral("10"));
    EXPECT_FALSE(Control(*family0, CSetParmEditDlg::kDoNotLoad)->isEnabled());
    EXPECT_TRUE(Control(*family0, CSetParmEditDlg::kPreloadMagnitude)->isHidden());
    family0->show();
    test::Shot(*family0, "input_set_editor_family0");

    // Uses the same set again. OK was not pressed in the first dialog, so the set still holds the
    // 15 Hz it started with.
    auto family1 = Open(set, 1, true);
    EXPECT_EQ(Items(Control<QComboBox>(*family1, CSetParmEditDlg::kFunction)),
              (std::vector<std::string>{"Ramp", "Step"}));
    EXPECT_FALSE(Control(*family1, CSetParmEditDlg::kTolerance)->isHidden());
    EXPECT_FALSE(Control(*family1, CSetParmEditDlg::kTolerance)->isEnabled());  // Ramp
    EXPECT_EQ(Items(Control<QComboBox>(*family1, CSetParmEditDlg::kDataRate)),
              (std::vector<std::string>{"5", "1", "0.1", "0.01", "0.001", "None"}));
    // 15 Hz is gone from the list, so nothing is selected.
    EXPECT_EQ(Control<QComboBox>(*family1, CSetParmEditDlg::kDataRate)->currentIndex(), -1);
    EXPECT_EQ(Control<QComboBox>(*family1, CSetParmEditDlg::kImageRate)->currentText(),
              QStringLiteral("1"));
    EXPECT_EQ(Items(Control<QComboBox>(*family1, CSetParmEditDlg::kAxis)),
              (std::vector<std::string>{"Z-Compress", "X-Shear"}));
    // OK keeps the 15 Hz the list could not show.
    EXPECT_TRUE(family1->OnClickedOK());
    EXPECT_EQ(set.dataFrequency, DataFrequency::Hz15);
}

TEST_F(SetEditorTest, StepOutsideFamilyZero)
{
    SetParameters set = RampSet();
    set.function[2] = SetFunction::STEP;
    // These times differ from what Step stores, so the checks after OK can tell a written value
    // from one left alone: 7 becomes 5, and 4 and 3 both become 0.
    set.stretchDuration = 7.0;
    set.recoveryDuration = 4.0;
    set.restTime = 3.0;
    auto dialog = Open(set, 1);
    EXPECT_EQ(Text(*dialog, CSetParmEditDlg::kLoading), QStringLiteral("Fast"));
    EXPECT_EQ(Text(*dialog, CSetParmEditDlg::kRecovery), QStringLiteral("0"));
    EXPECT_EQ(Text(*dialog, CSetParmEditDlg::kRest), QStringLiteral("0"));
    // Step fixes the loading, recovery and rest values, so their fields and the "Do Not Recover"
    // box are locked, while tolerance, which a ramp leaves disabled, opens up.
    for (int id : {CSetParmEditDlg::kLoading, CSetParmEditDlg::kRecovery, CSetParmEditDlg::kRest,
                   CSetParmEditDlg::kDoNotRecover}) {
        EXPECT_FALSE(Control(*dialog, id)->isEnabled()) << id;
    }
    EXPECT_TRUE(Control<QCheckBox>(*dialog, CSetParmEditDlg::kDoNotRecover)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*dialog, CSetParmEditDlg::kDoNotLoad)->isChecked());
    EXPECT_TRUE(Control(*dialog, CSetParmEditDlg::kTolerance)->isEnabled());
    EXPECT_TRUE(Control(*dialog, CSetParmEditDlg::kCorrectOvershoot)->isEnabled());
    dialog->show();
    test::Shot(*dialog, "input_set_editor_step");
    EXPECT_TRUE(dialog->OnClickedOK());
    // The stored 5 s loading and 0 s recovery are both under the 10 s minimum of family 1, yet a
    // step raises no duration warning.
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(set.stretchDuration, 5.0);
    EXPECT_EQ(set.recoveryDuration, 0.0);
    EXPECT_EQ(set.restTime, 0.0);
    EXPECT_EQ(set.function[2], SetFunction::STEP);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(SetEditorTest, RampAfterStep)
{
    SetParameters set = RampSet();
    set.function[2] = SetFunction::STEP;
    auto dialog = Open(set, 2);
    // The handler takes no argument, so the new choice must be in the list before it is called.
    Choose(*dialog, CSetParmEditDlg::kFunction, "Ramp");
    dialog->OnSelChangeFunction();
    // Leaving Step has to undo all of its effects: "Fast" and "0" give way to numbers, the four
    // locked controls open and "Do Not Recover" loses its tick. Going back to Step below must lock
    // them again.
    EXPECT_EQ(Text(*dialog, CSetParmEditDlg::kLoading), QStringLiteral("10"));
    EXPECT_EQ(Text(*dialog, CSetParmEditDlg::kRecovery), QStringLiteral("10"));
    for (int id : {CSetParmEditDlg::kLoading, CSetParmEditDlg::kRecovery, CSetParmEditDlg::kRest,
                   CSetParmEditDlg::kDoNotRecover}) {
        EXPECT_TRUE(Control(*dialog, id)->isEnabled()) << id;
    }
    EXPECT_FALSE(Control<QCheckBox>(*dialog, CSetParmEditDlg::kDoNotRecover)->isChecked());
    EXPECT_FALSE(Control(*dialog, CSetParmEditDlg::kTolerance)->isEnabled());
    Choose(*dialog, CSetParmEditDlg::kFunction, "Step");
    dialog->OnSelChangeFunction();
    EXPECT_EQ(Text(*dialog, CSetParmEditDlg::kLoading), QStringLiteral("Fast"));
    EXPECT_FALSE(Control(*dialog, CSetParmEditDlg::kRecovery)->isEnabled());
}

TEST_F(SetEditorTest, MotionWarnings)
{
    SetParameters set = RampSet();
    // With the loading time set to 1 s below, 300 um means 300 um/s, over the 200 um/s limit, and
    // 1 s is under the 2 s minimum. The recovery stays at 30 um/s over 10 s and adds nothing, so
    // the prompt has one duration line and one velocity line.
    set.magnitude[2] = 300.0;
    set.recoveryDuration = 10.0;
    const SetParameters before = set;
    auto dialog = Open(set, 0);
    SetText(*dialog, CSetParmEditDlg::kLoading, "1");
    // Answers have to be scripted before OK, because the prompt is raised and answered inside that
    // call.
    prompts.ScriptAnswer(IDNO);
    EXPECT_FALSE(dialog->OnClickedOK());
    ASSERT_EQ(prompts.Requests().size(), 1U);
    const PromptRequest box = prompts.Requests()[0];
    EXPECT_EQ(box.text,
              "\nRecommended Minimum 2 S Compress Duration\n\nExceeding Maximum Velocity \nof "
              "Approximately 200 um/s\n\nDesired motions may not be achieved\nDo you wish to "
              "proceed?");
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.icon, PromptIcon::Warning);
    EXPECT_EQ(box.buttons, PromptButtons::YesNo);
    EXPECT_EQ(box.defaultAnswer, IDNO);
    // Answering No must leave the caller's set as it was, although the loading field already reads
    // "1".
    EXPECT_TRUE(SameSet(set, before));
    EXPECT_NE(dialog->result(), QDialog::Accepted);

    // Drops the recorded requests, so that later counts and index 0 refer to the next attempt. The
    // same dialog is still open, and with Yes the refused values are written.
    prompts.Clear();
    prompts.ScriptAnswer(IDYES);
    EXPECT_TRUE(dialog->OnClickedOK());
    EXPECT_EQ(set.stretchDuration, 1.0);

    // Recovery too short and too fast: b and d; family 1 limits.
    prompts.Clear();
    SetParameters other = RampSet();
    // The loading is 100 um over 20 s, 5 um/s, and passes. The recovery is 100 um over 1 s, so it
    // breaks both the 10 s minimum and the 70 um/s limit. Both complaints arrive in a single
    // prompt.
    other.magnitude[2] = 100.0;
    other.stretchDuration = 20.0;
    other.recoveryDuration = 1.0;
    auto family1 = Open(other, 1);
    EXPECT_FALSE(family1->OnClickedOK());  // the recorder answers the default, No
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text,
              "\nRecommended Minimum 10 S Recovery Duration\n\nExceeding Maximum Velocity \nof "
              "Approximately 70 um/s\n\nDesired motions may not be achieved\nDo you wish to "
              "proceed?");
    // Under "%" only the durations count; "Do Not Recover" silences the recovery.
    prompts.Clear();
    Choose(*family1, CSetParmEditDlg::kUnits, "%");
    Control<QCheckBox>(*family1, CSetParmEditDlg::kDoNotRecover)->setChecked(true);
    // Ticking the box through code is followed by the handler, which puts "0" in the recovery
    // field. That 0 s would be under the minimum, but an unticked box is what makes the recovery
    // count.
    family1->OnDoNotRecover();
    EXPECT_EQ(Text(*family1, CSetParmEditDlg::kRecovery), QStringLiteral("0"));
    EXPECT_TRUE(family1->OnClickedOK());
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(other.recoveryDuration, 0.0);
    EXPECT_EQ(other.units[2], SetUnits::Percent);
}

TEST_F(SetEditorTest, AuxiliaryCameraAllowsFiveHertz)
{
    VirtualCamera second;  // outlives the engine that points at it
    CollectTessivaneCrimble engine;
    // The rate limit needs both this collection type and a second camera. The end of the test
    // takes away one condition at a time to show that either missing one lifts the limit.
    engine.collectionType = 17;
    engine.camera2 = &second;
    SetActiveLiveCollectionLookup([&engine] { return static_cast<Collection*>(&engine); });

    SetParameters set = RampSet();
    set.dataFrequency = DataFrequency::Hz5;
    set.imageFrequency = ImageFrequency::Hz5;
    auto dialog = Open(set, 0);
    // Exactly 5 Hz for both images and data is still allowed; the limit refuses what lies above
    // it.
    EXPECT_TRUE(dialog->OnClickedOK());
    EXPECT_TRUE(prompts.Requests().empty());

    auto fast = Open(set, 0);
    Choose(*fast, CSetParmEditDlg::kImageRate, "15");
    EXPECT_FALSE(fast->OnClickedOK());
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text,
              "\nMaximum 5 Hz Images and Data allowed\nwhen using Auxiliary Camera\n\nFor more "
              "information on using 2 Camera System\nat higher image and data frequencies\n"
              "Please Contact " +
                  MakerSupportAddress() + "\n");
    EXPECT_EQ(set.imageFrequency, ImageFrequency::Hz5);
    prompts.Clear();
    // Puts the images back to 5 Hz and raises the data rate instead, which shows that either rate
    // is enough for a refusal.
    Choose(*fast, CSetParmEditDlg::kImageRate, "5");
    Choose(*fast, CSetParmEditDlg::kDataRate, "15");
    EXPECT_FALSE(fast->OnClickedOK());
    EXPECT_EQ(prompts.Requests().size(), 1U);

    // No second camera, another collection type, or no live test at all: no limit.
    prompts.Clear();
    // The dialog was opened while the camera was present and still has 15 Hz data chosen.
    // Accepting it now shows that the camera is looked up when OK is pressed and not remembered
    // from opening.
    engine.camera2 = nullptr;
    EXPECT_TRUE(fast->OnClickedOK());
    engine.camera2 = &second;
    engine.collectionType = 16;
    auto again = Open(set, 0);
    Choose(*again, CSetParmEditDlg::kImageRate, "15");
    EXPECT_TRUE(again->OnClickedOK());
    // A lookup that returns null stands for having no live test, which is a different case from
    // the empty lookup set in TearDown.
    SetActiveLiveCollectionLookup([] { return static_cast<Collection*>(nullptr); });
    auto none = Open(set, 0);
    Choose(*none, CSetParmEditDlg::kImageRate, "15");
    EXPECT_TRUE(none->OnClickedOK());
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(SetEditorTest, ValuesTheListsCannotShowAreKept)
{
    // Gives the set values that have no row in the family 0 lists. Such a list has index -1, and
    // OK must take that as "leave the field alone" and not as a value to store.
    SetParameters set = RampSet();
    set.function[2] = SetFunction::STRAIN;
    set.dataFrequency = DataFrequency::Hz100;
    set.units[2] = SetUnits::mN;
    set.mode[2] = ControlMode::DISPFROMIMAGE;
    set.axis = 1;  // a shear set on an installation without the X sensor
    auto dialog = Open(set, 0);
    EXPECT_EQ(Control<QComboBox>(*dialog, CSetParmEditDlg::kFunction)->currentIndex(), -1);
    EXPECT_EQ(Control<QComboBox>(*dialog, CSetParmEditDlg::kAxis)->currentIndex(), -1);
    // No answer is scripted, and the recorder would answer a warning with its default, No. A true
    // result therefore also means that no warning came up.
    EXPECT_TRUE(dialog->OnClickedOK());
    EXPECT_EQ(set.function[2], SetFunction::STRAIN);
    EXPECT_EQ(set.dataFrequency, DataFrequency::Hz100);
    EXPECT_EQ(set.units[2], SetUnits::mN);
    EXPECT_EQ(set.mode[2], ControlMode::DISPFROMIMAGE);
    EXPECT_EQ(set.axis, 1);
}

// Each rate list opens on a click at its place in the shown dialog (the click reaches the
// widget under it, as a user's does), and an item of the open list is taken with the mouse. A
// rate the list does not offer (a template's 2 Hz images, 15 Hz data outside family 0) is
// shown in the list's place until another is chosen.
TEST_F(SetEditorTest, RateListsOpenOnAClickAndShowARateTheyDoNotOffer)
{
    struct Case {
        const char* name;
        int family;
        int list;
        const char* shown;  // what the unselected list shows
    };
    for (const Case& c : {Case{"2 Hz images", 0, CSetParmEditDlg::kImageRate, "2"},
                          Case{"15 Hz data, family 1", 1, CSetParmEditDlg::kDataRate, "15"}}) {
        SCOPED_TRACE(c.name);
        SetParameters set = RampSet();
        set.imageFrequency = ImageFrequency::Invalid;  // the template's word, outside the table
        set.imageFrequencyWord = "2";
        set.dataFrequency = DataFrequency::Hz15;
        // Leaves one rate per case that the list cannot show: 2 Hz images in family 0 and 15 Hz
        // data in family 1. The other rate is set to a listed value so that it does not disturb
        // the case.
        if (c.family == 0) {
            set.dataFrequency = DataFrequency::Hz5;
        } else {
            set.imageFrequency = ImageFrequency::Hz1;
        }
        auto dialog = Open(set, c.family);
        // The clicks below are sent through windowHandle, which exists only once the dialog has a
        // native window, so the dialog must be shown first.
        ASSERT_TRUE(test::ShowAwayFromPointer(*dialog));
        auto* list = Control<QComboBox>(*dialog, c.list);
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_EQ(list->placeholderText(), QString::fromUtf8(c.shown));
        EXPECT_NE(list->toolTip().indexOf(QString::fromUtf8(c.shown) + " Hz"), -1);
        test::Shot(*dialog, c.family == 0 ? "set_editor_2hz_images" : "set_editor_15hz_data");

        for (int id : {CSetParmEditDlg::kDataRate, CSetParmEditDlg::kImageRate}) {
            auto* rates = Control<QComboBox>(*dialog, id);
            const QPoint at = rates->mapTo(dialog.get(), rates->rect().center());
            // childAt returns the child that would receive a click at this point. If another
            // control lay over the list, this check would name it before the click is tried.
            EXPECT_EQ(dialog->childAt(at), rates) << id;
            // The click goes to the window and not to the list, so Qt chooses the receiver by
            // position, as it does for a real mouse.
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, at);
            ASSERT_TRUE(QTest::qWaitFor([rates] { return rates->view()->isVisible(); }, 2000))
                << id;
            if (id == c.list) {
                test::Shot(*rates->view()->window(), "set_editor_rate_list_open");
                // visualRect gives the row's place in viewport coordinates, which is why the move
                // and the click below are sent to the viewport and not to the view. The move puts
                // the highlight on the row before the click takes it.
                const QModelIndex five = rates->model()->index(rates->findText("5"), 0);
                QAbstractItemView* items = rates->view();
                // A list takes no release as fast as a double click after it opened.
                QTest::qWait(QApplication::doubleClickInterval() + 50);
                QTest::mouseMove(items->viewport(), items->visualRect(five).center());
                QTest::mouseClick(items->viewport(), Qt::LeftButton, {},
                                  items->visualRect(five).center());
            } else {
                // Closes the list that is not under test without choosing anything, so its rate
                // stays as it was.
                rates->hidePopup();
            }
            // An open popup takes the mouse for itself, so it must be gone before the next list is
            // clicked.
            ASSERT_TRUE(QTest::qWaitFor([rates] { return !rates->view()->isVisible(); }, 2000));
        }
        // Once a listed rate is chosen, the selection replaces the placeholder, the tooltip about
        // the unlisted rate goes away and OK stores the new rate.
        EXPECT_EQ(list->currentText(), QStringLiteral("5"));
        EXPECT_TRUE(list->toolTip().isEmpty());
        EXPECT_TRUE(dialog->OnClickedOK());
        if (c.list == CSetParmEditDlg::kImageRate) {
            EXPECT_EQ(set.imageFrequency, ImageFrequency::Hz5);
        } else {
            EXPECT_EQ(set.dataFrequency, DataFrequency::Hz5);
        }
    }
}

TEST_F(SetEditorTest, WritesTheSetInSinglePrecision)
{
    SetParameters set = RampSet();
    // OK is expected to reset this preload type to NONE while keeping the preload magnitude of
    // 3.0.
    set.preloadType[2] = PreloadType::EVERY;
    set.preloadMagnitude[2] = 3.0;
    set.magnitude[1] = 77.0;  // the X and Y parts are not edited
    set.mode[0] = ControlMode::FORCE;
    auto dialog = Open(set, 1, true);
    // 0.1 has no exact binary form, so its single precision value widened to double differs from
    // the double 0.1. The exact comparison below would fail if the text were stored in double
    // precision. 12.5 and 2.25 are exact in both.
    SetText(*dialog, CSetParmEditDlg::kMagnitude, "0.1");
    SetText(*dialog, CSetParmEditDlg::kLoading, "12.5");
    // The blanks around the number must be accepted and ignored.
    SetText(*dialog, CSetParmEditDlg::kHold, " 2.25 ");
    SetText(*dialog, CSetParmEditDlg::kName, "Shear 2");
    SetText(*dialog, CSetParmEditDlg::kRepetitions, "4");
    Choose(*dialog, CSetParmEditDlg::kAxis, "X-Shear");
    dialog->OnSelChangeAxis();
    EXPECT_EQ(Control<QLabel>(*dialog, CSetParmEditDlg::kMagnitudeLabel)->text(),
              QStringLiteral("Shear Magnitude"));
    Choose(*dialog, CSetParmEditDlg::kDataRate, "0.1");
    EXPECT_TRUE(dialog->OnClickedOK());
    EXPECT_EQ(set.magnitude[2], static_cast<double>(0.1F));
    EXPECT_EQ(set.stretchDuration, 12.5);
    EXPECT_EQ(set.holdTime, 2.25);
    EXPECT_EQ(set.name, "Shear 2");
    EXPECT_EQ(set.repetitions, 4);
    EXPECT_EQ(set.axis, 1);
    EXPECT_EQ(set.dataFrequency, DataFrequency::Hz0_1);
    EXPECT_EQ(set.preloadType[2], PreloadType::NONE);
    EXPECT_EQ(set.preloadMagnitude[2], 3.0);
    EXPECT_EQ(set.magnitude[1], 77.0);
    EXPECT_EQ(set.mode[0], ControlMode::FORCE);
}

TEST_F(SetEditorTest, DoNotRecoverAndRefusedNumbers)
{
    SetParameters set = RampSet();
    // A recovery time of 0 is how a set records "Do Not Recover", so opening it ticks the box and
    // locks the field.
    set.recoveryDuration = 0.0;
    auto dialog = Open(set, 0);
    EXPECT_TRUE(Control<QCheckBox>(*dialog, CSetParmEditDlg::kDoNotRecover)->isChecked());
    EXPECT_FALSE(Control(*dialog, CSetParmEditDlg::kRecovery)->isEnabled());
    Control<QCheckBox>(*dialog, CSetParmEditDlg::kDoNotRecover)->setChecked(false);
    dialog->OnDoNotRecover();
    // The set still holds 0 here, so the 10 is a value the dialog fills in when the box is
    // cleared. It reaches the set with the last OK of this test.
    EXPECT_EQ(Text(*dialog, CSetParmEditDlg::kRecovery), QStringLiteral("10"));
    EXPECT_TRUE(Control(*dialog, CSetParmEditDlg::kRecovery)->isEnabled());

    const SetParameters before = set;
    // The number must fill the whole field. "12abc" is refused outright and not read as 12, and
    // nothing is written to the set.
    SetText(*dialog, CSetParmEditDlg::kMagnitude, "12abc");
    EXPECT_FALSE(dialog->OnClickedOK());
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text, "Please enter a number.");
    EXPECT_TRUE(SameSet(set, before));
    prompts.Clear();
    // The magnitude is put right first, so the one prompt that follows can come only from the
    // repetitions, which accept whole numbers and have their own message.
    SetText(*dialog, CSetParmEditDlg::kMagnitude, "12");
    SetText(*dialog, CSetParmEditDlg::kRepetitions, "2.5");
    EXPECT_FALSE(dialog->OnClickedOK());
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text, "Please enter an integer.");
    // A loading text that is no number counts as 0.
    prompts.Clear();
    SetText(*dialog, CSetParmEditDlg::kRepetitions, "2");
    SetText(*dialog, CSetParmEditDlg::kLoading, "soon");
    // A loading time of 0 s is under the 2 s minimum of family 0, so OK asks for confirmation, and
    // Yes lets the 0 through.
    prompts.ScriptAnswer(IDYES);
    EXPECT_TRUE(dialog->OnClickedOK());
    EXPECT_EQ(set.stretchDuration, 0.0);
    EXPECT_EQ(set.recoveryDuration, 10.0);
}

TEST_F(SetEditorTest, ModeChangeRefillsTheLists)
{
    SetParameters set = RampSet();
    auto dialog = Open(set, 1);
    // Force mode offers "uN" alone, so the "um" of the set cannot stay selected. The refill has to
    // pick the new unit, keep "Ramp" and change both labels, and OK then stores mode and unit
    // together.
    Choose(*dialog, CSetParmEditDlg::kMode, "Force");
    dialog->OnSelChangeMode();
    EXPECT_EQ(Items(Control<QComboBox>(*dialog, CSetParmEditDlg::kUnits)),
              std::vector<std::string>{"uN"});
    EXPECT_EQ(Control<QComboBox>(*dialog, CSetParmEditDlg::kFunction)->currentText(),
              QStringLiteral("Ramp"));
    EXPECT_EQ(Control<QLabel>(*dialog, CSetParmEditDlg::kMagnitudeLabel)->text(),
              QStringLiteral("Load Magnitude"));
    EXPECT_EQ(Control<QLabel>(*dialog, CSetParmEditDlg::kToleranceLabel)->text(),
              QStringLiteral("Tolerance (uN)"));
    EXPECT_TRUE(dialog->OnClickedOK());
    EXPECT_EQ(set.mode[2], ControlMode::FORCE);
    EXPECT_EQ(set.units[2], SetUnits::uN);
}

}  // namespace
}  // namespace qm
