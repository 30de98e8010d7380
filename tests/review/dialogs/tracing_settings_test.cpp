// The tracing settings dialog on a recorded test: the four values in and out of the document's
// display settings, the repaint of the trace, the profile on OK only, refused numbers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColorDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/ChildFrame.h"
#include "app/views/ImageView.h"
#include "app/shared/ImageViewSettings.h"
#include "app/controls/ColorButton.h"
#include "platform/ProfileStore.h"
#include "review/dialogs/TracingSettingsDlg.h"
#include "review/session/TreeImageView.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/TempDir.h"
#include "tests/review/dialogs/ReviewDialogFixture.h"
#include "tests/review/tracing/TracedLayers.h"

namespace qm {
namespace {

// Follows the line width, point size and two colours of a trace between the document's
// m_imageViewSettings, the tracing settings dialog and the profile. SetUp opens a recorded test,
// and each case then opens the dialog, works its controls and reads the values back. Apply changes
// the document and repaints its view, OK also writes the profile and closes the dialog, and Cancel
// closes it without undoing an earlier Apply. A newly made CImageViewSettings takes its values
// from the profile, so it stands for a document opened later.
constexpr COLORREF kGreen = 0x00FF00;

class TracingSettings : public test::ReviewDialogFixture {
protected:
    // The base comes first, since OpenTest needs the main frame it makes. If an assertion in
    // OpenTest fails, gtest does not run the test body.
    void SetUp() override
    {
        ReviewDialogFixture::SetUp();
        OpenTest();
    }
    // The base closes the document and the frame first. The view maker is registered outside the
    // fixture and would outlast it, so an empty one takes its place.
    void TearDown() override
    {
        ReviewDialogFixture::TearDown();
        RegisterViewMaker(CCrimblerQuibDoc::kImageTemplate, {});
    }
    // Expects the slot to be free: with a dialog already open, OpenTracingSettings returns false
    // and the check fails.
    CTracingSettingsDlg* OpenDialog()
    {
        EXPECT_TRUE(OpenTracingSettings(*frame, *doc));
        return Open<CTracingSettingsDlg>(DialogSlot::TracingSettings);
    }
    static void Press(QWidget& dialog, int id) { test::Control<QPushButton>(dialog, id)->click(); }
    static QLineEdit* Edit(QWidget& dialog, int id) { return test::Control<QLineEdit>(dialog, id); }
    // Counts exact matches only, so a pixel blended with the background at a line's edge is left
    // out.
    static int CountPixels(const QImage& image, QColor colour)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += image.pixelColor(x, y) == colour ? 1 : 0;
            }
        }
        return count;
    }
    // The colour picker answers with a colour.
    static void PickNext(QColor colour)
    {
        // Queued before the button is pressed, because the press does not return until the picker
        // has closed.
        test::AnswerNextModal([colour](QWidget& modal) {
            auto* picker = qobject_cast<QColorDialog*>(&modal);
            ASSERT_NE(picker, nullptr);
            picker->setCurrentColor(colour);
            picker->accept();
        });
    }
    std::string Stored(const char* key)
    {
        return AppProfile().GetString("DisplaySettings", key, "none");
    }
};

TEST_F(TracingSettings, ShowsTheDocumentsValuesAndLooksRight)
{
    CImageViewSettings& s = doc->m_imageViewSettings;
    // Three of the four values are changed. The line colour is left alone, so the checks below see
    // both the document's own values and the default 0x4A33CC.
    s.m_layerLineWidth = 3;
    s.m_layerPointSize = 5;
    s.m_layerPointColor = 0x112233;
    CTracingSettingsDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Tracing Settings");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(Edit(*dialog, CTracingSettingsDlg::kLineWidth)->text(), "3");
    EXPECT_EQ(Edit(*dialog, CTracingSettingsDlg::kPointSize)->text(), "5");
    auto* lineColour = test::Control<CColorButton>(*dialog, CTracingSettingsDlg::kLineColor);
    auto* pointColour = test::Control<CColorButton>(*dialog, CTracingSettingsDlg::kPointColor);
    ASSERT_NE(lineColour, nullptr);
    ASSERT_NE(pointColour, nullptr);
    EXPECT_EQ(lineColour->BackColour(), 0x4A33CCu);
    EXPECT_EQ(lineColour->HoverBackColour(), 0x4A33CCu);
    EXPECT_EQ(pointColour->BackColour(), 0x112233u);
    QStringList groups;
    for (const QGroupBox* group : dialog->findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    EXPECT_EQ(groups, (QStringList{"Lines", "Points"}));
    for (const auto& [id, text] :
         std::vector<std::pair<int, QString>>{{IDOK, "OK"}, {IDCANCEL, "Cancel"}, {3, "Apply"}}) {
        ASSERT_NE(test::Control<QPushButton>(*dialog, id), nullptr);
        EXPECT_EQ(test::Control<QPushButton>(*dialog, id)->text(), text);
    }
    test::SaveShot(*dialog, "tracing_settings_dialog");
    EXPECT_FALSE(OpenTracingSettings(*frame, *doc));  // a second one is not made
}

TEST_F(TracingSettings, TheReviewTreesSettingsButtonMakesIt)
{
    // Not the default width of 2, so finding 4 in the dialog shows that the tree's button opened
    // it on this document.
    doc->m_imageViewSettings.m_layerLineWidth = 4;
    CTreeImageView* tree = review->FindTreeImageView();
    ASSERT_NE(tree, nullptr);
    test::Control<QAbstractButton>(*tree, CTreeImageView::kTracingSettingsId)->click();
    CTracingSettingsDlg* dialog = Open<CTracingSettingsDlg>(DialogSlot::TracingSettings);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->m_lineWidth, 4);
    Press(*dialog, IDOK);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::TracingSettings));
}

TEST_F(TracingSettings, ApplyRepaintsTheTraceAndCancelKeepsItForTheOpenDocumentOnly)
{
    // Has to come before OpenViewFrame, which needs a maker for the image template. TearDown takes
    // it away again.
    RegisterImageView();
    theApp().imageView0Rect = {0, 0, 200, 200};
    ASSERT_NE(doc->OpenViewFrame(CCrimblerQuibDoc::kImageTemplate, nullptr, 0), nullptr);
    QWidget* view = doc->FindViewWidget(ViewKind::Image, 0);
    ASSERT_NE(view, nullptr);
    // In a process that showed and closed a main frame before, the frame of a view opened in
    // this hidden MDI area can be left at 0 x 0, and a view without area is never painted.
    view->parentWidget()->setGeometry(0, 0, 200, 200);
    // The circle spans 10 to 70 in both directions, so at zoom 1 it lies well inside the 200 x 200
    // view.
    review->m_layer = test::TracedCircle(40.0, 40.0, 30.0);
    doc->m_imageViewSettings.m_zoomX = doc->m_imageViewSettings.m_zoomY = 1.0;
    // No pure green beforehand, so any that is counted after Apply comes from the trace.
    EXPECT_EQ(CountPixels(view->grab().toImage(), QColor(0, 255, 0)), 0);

    CTracingSettingsDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    PickNext(QColor(0, 255, 0));
    Press(*dialog, CTracingSettingsDlg::kLineColor);
    // Green is the middle byte, so the value reads the same in a COLORREF as in red-green-blue
    // order.
    EXPECT_EQ(test::Control<CColorButton>(*dialog, CTracingSettingsDlg::kLineColor)->BackColour(),
              kGreen);
    EXPECT_EQ(doc->m_imageViewSettings.m_layerLineColor, 0x4A33CCu);  // not before Apply

    Press(*dialog, CTracingSettingsDlg::kApply);
    EXPECT_EQ(doc->m_imageViewSettings.m_layerLineColor, kGreen);
    // Twelve sides of about 15.5 pixels make an outline of some 186, so 20 is a low bound that
    // leaves room for blended pixels.
    EXPECT_GT(CountPixels(test::Shot(*view, "tracing_settings_applied"), QColor(0, 255, 0)), 20);

    Press(*dialog, IDCANCEL);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::TracingSettings));
    // Cancel drops only what was not applied; the green from Apply stays in this document, and the
    // profile has no key for it.
    EXPECT_EQ(doc->m_imageViewSettings.m_layerLineColor, kGreen);
    EXPECT_EQ(Stored("LayerLineColor"), "none");
    EXPECT_EQ(CImageViewSettings().m_layerLineColor, 0x4A33CCu);  // a document opened later
}

TEST_F(TracingSettings, OkWritesAllFourKeysInOrderAndCloses)
{
    CTracingSettingsDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // The blanks around the number are accepted and dropped: the value is 9.
    Edit(*dialog, CTracingSettingsDlg::kPointSize)->setText(" 9 ");
    Press(*dialog, IDOK);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::TracingSettings));
    EXPECT_EQ(doc->m_imageViewSettings.m_layerPointSize, 9);
    // All four keys are written although only the point size was edited. 4862924 is the default
    // colour 0x4A33CC in decimal.
    EXPECT_EQ(Stored("LayerLineWidth"), "2");
    EXPECT_EQ(Stored("LayerPointSize"), "9");
    EXPECT_EQ(Stored("LayerLineColor"), "4862924");
    EXPECT_EQ(Stored("LayerPointColor"), "4862924");
    // The order of the keys shows only in the file's text, not through GetString.
    const std::string ini = test::ReadBytes(AppProfile().FilePath());
    EXPECT_LT(ini.find("LayerLineWidth"), ini.find("LayerPointSize"));
    EXPECT_LT(ini.find("LayerPointSize"), ini.find("LayerLineColor"));
    EXPECT_LT(ini.find("LayerLineColor"), ini.find("LayerPointColor"));
    // The next document starts with what was written.
    EXPECT_EQ(CImageViewSettings().m_layerPointSize, 9);
}

TEST_F(TracingSettings, ANumberThatIsNotWholeOrANegativeSizeIsRefused)
{
    CTracingSettingsDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // The text typed into the field with that id, and the message expected for it. The two fields
    // differ in their message, as only the point size has a lower limit.
    struct Case {
        int id;
        const char* text;
        const char* message;
    };
    for (const Case& c :
         {Case{CTracingSettingsDlg::kPointSize, "-3", "Please enter an integer of 0 or more."},
          Case{CTracingSettingsDlg::kPointSize, "2.5", "Please enter an integer of 0 or more."},
          Case{CTracingSettingsDlg::kLineWidth, "abc", "Please enter an integer."},
          Case{CTracingSettingsDlg::kLineWidth, "", "Please enter an integer."}}) {
        // Each case counts its own message box, so those of the case before have to go.
        prompts.Clear();
        // Both fields first get valid numbers that differ from the document's 2 and 6, then one is
        // spoilt. With "abc" as line width, the valid point size 7 must not be stored either, so
        // the document still has 2 and 6.
        Edit(*dialog, CTracingSettingsDlg::kLineWidth)->setText("4");
        Edit(*dialog, CTracingSettingsDlg::kPointSize)->setText("7");
        Edit(*dialog, c.id)->setText(c.text);
        Press(*dialog, IDOK);
        ASSERT_EQ(prompts.Requests().size(), 1u) << c.text;
        EXPECT_EQ(prompts.Requests()[0].text, c.message);
        // The refused OK leaves the same dialog open, and the next case goes on using it.
        EXPECT_EQ(Open<CTracingSettingsDlg>(DialogSlot::TracingSettings), dialog);
        EXPECT_EQ(doc->m_imageViewSettings.m_layerLineWidth, 2) << c.text;
        EXPECT_EQ(doc->m_imageViewSettings.m_layerPointSize, 6) << c.text;
        EXPECT_EQ(Stored("LayerLineWidth"), "none");
    }
    // A negative line width is a signed value and is taken.
    Edit(*dialog, CTracingSettingsDlg::kLineWidth)->setText("-1");
    // Zero is the smallest point size accepted, one above the negative sizes refused before.
    Edit(*dialog, CTracingSettingsDlg::kPointSize)->setText("0");
    Press(*dialog, CTracingSettingsDlg::kApply);
    EXPECT_EQ(doc->m_imageViewSettings.m_layerLineWidth, -1);
    EXPECT_EQ(doc->m_imageViewSettings.m_layerPointSize, 0);
}

}  // namespace
}  // namespace qm
