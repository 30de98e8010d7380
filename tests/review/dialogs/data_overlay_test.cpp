// The data overlay dialog on a recorded test: its controls, the shear switch, Apply into the
// display settings, the profile and the graph's range, Cancel and a second open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/document/DocCommands.h"
#include "app/shared/ImageViewSettings.h"
#include "app/controls/ColorButton.h"
#include "platform/ProfileStore.h"
#include "review/dialogs/DataOverlayDlg.h"
#include "review/session/TreeImageView.h"
#include "tests/app/shared/Shots.h"
#include "tests/review/dialogs/ReviewDialogFixture.h"

namespace qm {
namespace {

// Drives the data overlay dialog through its controls and checks where the values land: in the
// document's m_imageViewSettings, in the DisplaySettings section of the profile and in the points
// of the review's graph. The tests open a recorded test first and then the dialog, through
// OpenDialog, the settings command or the review tree's button. A colour pick runs a nested modal
// dialog, so its answer is queued before the button is pressed. The keys below stand in the order
// the profile file must have, and the Apply test pairs them by index with its expected values.
constexpr const char* kGraphKeys[] = {
    "GraphWidth1",          "GraphWidth2",     "GraphSizeX",
    "GraphSizeY",           "GraphLocX",       "GraphLocY",
    "GraphDataColor1",      "GraphDataColor2", "GraphSolidBackground",
    "GraphBackgroundColor", "GraphBorder",     "GraphBorderColor",
    "GraphShowX",           "GraphShowY"};

class DataOverlay : public test::ReviewDialogFixture {
protected:
    // The set and cycle go in as a callable, not as two numbers. It captures copies because the
    // dialog is modeless and still open after this method has returned. The result is null when
    // the dialog is not open, so callers assert on it before use.
    CDataOverlayDlg* OpenDialog(int set = 0, int cycle = 0)
    {
        EXPECT_TRUE(OpenDataOverlay(*frame, *doc, [set, cycle] { return std::pair{set, cycle}; }));
        return Open<CDataOverlayDlg>(DialogSlot::DataOverlay);
    }
    static void Press(QWidget& dialog, int id) { test::Control<QPushButton>(dialog, id)->click(); }
    // Call it before the press that opens the picker: the press comes back only once the picker
    // has closed, and the queued answer runs during that wait. With accept false the colour is not
    // used.
    static void PickNext(bool accept, QColor colour = {})
    {
        test::AnswerNextModal([accept, colour](QWidget& modal) {
            auto* picker = qobject_cast<QColorDialog*>(&modal);
            // A failed ASSERT here leaves only the lambda; the test body goes on.
            ASSERT_NE(picker, nullptr);
            if (accept) {
                picker->setCurrentColor(colour);
                picker->accept();
            } else {
                picker->reject();
            }
        });
    }
    // The default "none" tells a key that was never written from one written as "0" or as empty
    // text.
    std::string Stored(const char* key)
    {
        return AppProfile().GetString("DisplaySettings", key, "none");
    }
};

TEST_F(DataOverlay, ControlsAndTheShearSwitch)
{
    OpenTest();
    // Opens it by the document's settings command, where most other tests call OpenDialog.
    OnSettingsTestData(*doc);
    CDataOverlayDlg* dialog = Open<CDataOverlayDlg>(DialogSlot::DataOverlay);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Data Output Settings");
    EXPECT_FALSE(dialog->isModal());
    auto* combo = test::Control<QComboBox>(*dialog, CDataOverlayDlg::kDataSeries);
    ASSERT_NE(combo, nullptr);
    // The recorded table has a force and a tip displacement column, and only the force is offered
    // as a series.
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "Force (uN)");
    EXPECT_EQ(combo->currentIndex(), 0);
    const std::vector<std::pair<int, QString>> radios = {
        {CDataOverlayDlg::kCurrentSet, "Current Set"},
        {CDataOverlayDlg::kCurrentCycle, "Current Cycle"},
        {CDataOverlayDlg::kEntireTest, "Entire Test"}};
    for (const auto& [id, text] : radios) {
        ASSERT_NE(test::Control<QRadioButton>(*dialog, id), nullptr) << id;
        EXPECT_EQ(test::Control<QRadioButton>(*dialog, id)->text(), text);
    }
    EXPECT_TRUE(test::Control<QRadioButton>(*dialog, CDataOverlayDlg::kCurrentSet)->isChecked());
    const std::vector<std::pair<int, QString>> edits = {
        {CDataOverlayDlg::kSizeX, "400"}, {CDataOverlayDlg::kSizeY, "100"},
        {CDataOverlayDlg::kLocX, "400"},  {CDataOverlayDlg::kLocY, "400"},
        {CDataOverlayDlg::kWidth1, "2"},  {CDataOverlayDlg::kWidth2, "2"}};
    for (const auto& [id, text] : edits) {
        ASSERT_NE(test::Control<QLineEdit>(*dialog, id), nullptr) << id;
        EXPECT_EQ(test::Control<QLineEdit>(*dialog, id)->text(), text);
    }
    const std::vector<std::tuple<int, QString, bool>> checks = {
        {CDataOverlayDlg::kShowX, "Show", true},
        {CDataOverlayDlg::kShowY, "Show", true},
        {CDataOverlayDlg::kSolidBackground, "Show Solid Background", false},
        {CDataOverlayDlg::kBorder, "Show Border", true}};
    for (const auto& [id, text, checked] : checks) {
        ASSERT_NE(test::Control<QCheckBox>(*dialog, id), nullptr) << id;
        EXPECT_EQ(test::Control<QCheckBox>(*dialog, id)->text(), text);
        EXPECT_EQ(test::Control<QCheckBox>(*dialog, id)->isChecked(), checked);
    }
    // A COLORREF keeps red in its low byte and blue in its high one: 13408074 is 0xCC974A, so red
    // 74, green 151 and blue 204.
    const std::vector<std::pair<int, COLORREF>> colours = {
        {CDataOverlayDlg::kColor1, 13408074},
        {CDataOverlayDlg::kColor2, 4862924},
        {CDataOverlayDlg::kBackgroundColor, 0xFFFFFF},
        {CDataOverlayDlg::kBorderColor, 0}};
    for (const auto& [id, colour] : colours) {
        ASSERT_NE(test::Control<CColorButton>(*dialog, id), nullptr) << id;
        EXPECT_EQ(test::Control<CColorButton>(*dialog, id)->BackColour(), colour);
        EXPECT_EQ(test::Control<CColorButton>(*dialog, id)->HoverBackColour(), colour);
    }
    QStringList groups;
    for (const QGroupBox* group : dialog->findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    // The lists are compared in order, so the boxes must also be found in this sequence.
    EXPECT_EQ(groups, (QStringList{"Data", "Range", "Size (Pixels)", "Location (Pixels)",
                                   "ZCompress", "XShear"}));
    // Without shear data the XShear switch is disabled, and still written back.
    EXPECT_FALSE(test::Control<QCheckBox>(*dialog, CDataOverlayDlg::kShowY)->isEnabled());
    test::SaveShot(*dialog, "data_overlay_dialog");

    OnSettingsTestData(*doc);  // a second open does nothing
    EXPECT_EQ(Open<CDataOverlayDlg>(DialogSlot::DataOverlay), dialog);
    Press(*dialog, IDOK);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::DataOverlay));
    EXPECT_EQ(Stored("GraphShowY"), "1");
}

TEST_F(DataOverlay, WithShearDataTheXShearSwitchIsEnabled)
{
    // With shear the recorded table gets an XForce(uN) column, and that is what enables the switch
    // found disabled in the test above.
    OpenTest(true);
    CDataOverlayDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(test::Control<QCheckBox>(*dialog, CDataOverlayDlg::kShowY)->isEnabled());
}

TEST_F(DataOverlay, ApplyAfterOnlyAColourStoresWritesAndRecomputesTheRange)
{
    OpenTest();
    // Set before the dialog opens, so that it starts on Entire Test and Apply meets the same range
    // type again.
    doc->m_imageViewSettings.m_graphRangeType = CDataOverlayDlg::kRangeTest;
    CDataOverlayDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // Cleared after opening, so a flag found set later could come only from the pick or from
    // Apply.
    doc->m_imageViewSettings.m_graphRangeChanged = false;
    // The empty graph is the starting point: the three points counted after Apply show that the
    // range was computed although its type stayed the same.
    ASSERT_TRUE(review->m_graph.m_points.empty());
    // Pure blue, which as a COLORREF is 0xFF0000 and is stored in decimal as 16711680.
    PickNext(true, QColor(0, 0, 255));
    Press(*dialog, CDataOverlayDlg::kColor2);
    EXPECT_EQ(test::Control<CColorButton>(*dialog, CDataOverlayDlg::kColor2)->BackColour(),
              0xFF0000u);
    EXPECT_EQ(Stored("GraphDataColor2"), "none");  // not before Apply

    Press(*dialog, CDataOverlayDlg::kApply);
    EXPECT_EQ(doc->m_imageViewSettings.m_graphDataColor2, 0xFF0000u);
    EXPECT_FALSE(doc->m_imageViewSettings.m_graphRangeChanged);  // the same range type
    EXPECT_EQ(review->m_graph.m_points.size(), 3u);              // the whole test
    // The fourteen values as applied, and never the range type.
    const std::vector<std::string> expected = {"2",   "2",        "400",      "100", "400",
                                               "400", "13408074", "16711680", "0",   "16777215",
                                               "1",   "0",        "1",        "1"};
    // Only index 7, GraphDataColor2, differs from the defaults that the first test reads off the
    // controls. Switches are stored as 1 or 0 and colours as decimal numbers, white being
    // 16777215.
    for (std::size_t i = 0; i < std::size(kGraphKeys); ++i) {
        EXPECT_EQ(Stored(kGraphKeys[i]), expected[i]) << kGraphKeys[i];
    }
    EXPECT_EQ(Stored("m_graphRangeType"), "none");
    const std::string ini = test::ReadBytes(AppProfile().FilePath());
    // Each key must come after its neighbour in the file. The "=" keeps GraphBorder from matching
    // GraphBorderColor. A key that is absent gives npos, the largest position, which would pass on
    // the right-hand side; the loop above covers that case by reading every value.
    for (std::size_t i = 1; i < std::size(kGraphKeys); ++i) {
        EXPECT_LT(ini.find(std::string(kGraphKeys[i - 1]) + "="),
                  ini.find(std::string(kGraphKeys[i]) + "="))
            << kGraphKeys[i];
    }
    EXPECT_TRUE(frame->DialogOpen(DialogSlot::DataOverlay));  // Apply keeps it open
}

TEST_F(DataOverlay, AnotherRangeTypeSetsTheChangedFlagAndShowsTheWholeTest)
{
    OpenTest();
    CDataOverlayDlg* dialog = OpenDialog(0, 0);
    ASSERT_NE(dialog, nullptr);
    doc->m_imageViewSettings.m_graphRangeChanged = false;
    // The dialog starts on Current Set, so this is a real change of type, and that is what has to
    // raise the flag cleared above.
    test::Control<QRadioButton>(*dialog, CDataOverlayDlg::kEntireTest)->setChecked(true);
    test::Control<QLineEdit>(*dialog, CDataOverlayDlg::kSizeX)->setText("250");
    Press(*dialog, IDOK);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::DataOverlay));
    const CImageViewSettings& s = doc->m_imageViewSettings;
    EXPECT_TRUE(s.m_graphRangeChanged);
    EXPECT_EQ(s.m_graphRangeType, CDataOverlayDlg::kRangeTest);
    EXPECT_EQ(s.m_graphSizeX, 250);
    EXPECT_EQ(review->m_graph.m_points.size(), 3u);
    EXPECT_EQ(Stored("GraphSizeX"), "250");
    // The range type reaches the document but not the profile, even when it has changed.
    EXPECT_EQ(Stored("m_graphRangeType"), "none");
}

TEST_F(DataOverlay, TheReviewTreesButtonOpensItOnTheTreesSetAndCycle)
{
    OpenTest();
    CTreeImageView* tree = review->FindTreeImageView();
    ASSERT_NE(tree, nullptr);
    // The click goes through the tree's own handler, so the test passes no set or cycle itself.
    test::Control<QAbstractButton>(*tree, CTreeImageView::kDataSettingsId)->click();
    CDataOverlayDlg* dialog = Open<CDataOverlayDlg>(DialogSlot::DataOverlay);
    ASSERT_NE(dialog, nullptr);
    // The tree has shown no image of a set: Current Set covers the whole test (set -1).
    tree->m_lastSet = -1;
    Press(*dialog, CDataOverlayDlg::kApply);
    // The range type is still Current Set, yet the rows at 12300, 12400 and 12500 ms all count.
    EXPECT_EQ(review->m_graph.m_points.size(), 3u);
}

TEST_F(DataOverlay, CancelAfterAPickAndARefusedNumberStoreNothing)
{
    OpenTest();
    CDataOverlayDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // A cancelled pick changes nothing.
    PickNext(false);
    Press(*dialog, CDataOverlayDlg::kBorderColor);
    EXPECT_EQ(test::Control<CColorButton>(*dialog, CDataOverlayDlg::kBorderColor)->BackColour(),
              0u);
    PickNext(true, QColor(255, 0, 0));
    Press(*dialog, CDataOverlayDlg::kBorderColor);
    // The pick lands in the dialog's own m_values, as 0x0000FF for red, while the document keeps 0
    // until an Apply succeeds.
    EXPECT_EQ(dialog->m_values.m_graphBorderColor, 0x0000FFu);

    // One number that cannot be read refuses the whole Apply: the border colour picked above is
    // valid and still does not reach the document.
    test::Control<QLineEdit>(*dialog, CDataOverlayDlg::kLocY)->setText("12px");
    Press(*dialog, CDataOverlayDlg::kApply);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text, "Please enter an integer.");
    EXPECT_EQ(doc->m_imageViewSettings.m_graphBorderColor, 0u);

    // Escape is Cancel: the window goes, nothing is stored.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the slot can be checked on the next line.
    // The dialog pointer must not be used after this.
    QApplication::sendEvent(dialog, &escape);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::DataOverlay));
    EXPECT_EQ(doc->m_imageViewSettings.m_graphBorderColor, 0u);
    // Neither the accepted pick nor the refused Apply has left a key behind.
    for (const char* key : kGraphKeys) {
        EXPECT_EQ(Stored(key), "none") << key;
    }
    // Open again after it went.
    EXPECT_NE(OpenDialog(), nullptr);
}

}  // namespace
}  // namespace qm
