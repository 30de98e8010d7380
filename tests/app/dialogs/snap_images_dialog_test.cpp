/*
 * Drives the snap images dialog through its numbered controls, with simulated keys and clicks or
 * by setting texts, and reads back what OK accepted. Each test builds its own dialog from a
 * folder, a stem and an image number; OK checks the edits, and TakeResults hands the values out.
 * The folder browser and the installed dialog function are shared by the whole process, so a test
 * that replaces one puts the former back at its end.
 */
#include "app/dialogs/SnapImagesDialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>

#include "app/shared/ControlIds.h"
#include "engines/manual/SnapImagesChoice.h"
#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

QLineEdit* Edit(SnapImagesDialog& dialog, int id)
{
    return FindControl<QLineEdit>(&dialog, id);
}

QPushButton* Button(SnapImagesDialog& dialog, int id)
{
    return FindControl<QPushButton>(&dialog, id);
}

// Types into an edit, replacing its text.
void Type(SnapImagesDialog& dialog, int id, const QString& text)
{
    QLineEdit* edit = Edit(dialog, id);
    ASSERT_NE(edit, nullptr);
    // Typing replaces a selection, so the old text goes with the first key.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    // An empty text sends no key at all, and the selected old text would stay. It has to be
    // cleared directly.
    if (text.isEmpty()) {
        edit->clear();
    }
}

void Click(SnapImagesDialog& dialog, int id)
{
    QPushButton* button = Button(dialog, id);
    // A fatal check ends just this helper, not the test that called it, but it keeps the click
    // from using a null button.
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

TEST(SnapImagesDialog, ControlsByIdWithTheirTextsAndThePicture)
{
    SnapImagesDialog dialog(nullptr, "/data/snaps", "Setup", 1);
    EXPECT_EQ(ControlIdOf(&dialog), 176);
    EXPECT_EQ(dialog.windowTitle(), "Snap Images");
    ASSERT_NE(Button(dialog, 1), nullptr);
    EXPECT_EQ(Button(dialog, 1)->text(), "OK");
    EXPECT_TRUE(Button(dialog, 1)->isDefault());
    EXPECT_EQ(Button(dialog, 2)->text(), "Cancel");
    EXPECT_EQ(Button(dialog, 1095)->text(), "Browse");
    EXPECT_EQ(Edit(dialog, 1094)->text(), "/data/snaps");
    EXPECT_EQ(Edit(dialog, 1096)->text(), "Setup");
    EXPECT_EQ(Edit(dialog, 1097)->text(), "1");
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        labels << label->text();
    }
    // The trailing spaces are part of the label texts, and the list compares whole strings.
    EXPECT_TRUE(labels.contains("Base Path    "));
    EXPECT_TRUE(labels.contains("Name Base    "));
    EXPECT_TRUE(labels.contains("Current Image   "));

    ASSERT_TRUE(test::ShowAwayFromPointer(dialog));
    const QImage shot = test::Shot(dialog, "snap_images_dialog");
    EXPECT_EQ(shot.size(), dialog.size());
    // Label, edit and Browse on one row; OK and Cancel below, right-aligned.
    const QRect path = Edit(dialog, 1094)->geometry();
    const QRect browse = Button(dialog, 1095)->geometry();
    // Right is the last column inside a rectangle, so a smaller value than the next left edge
    // means that the two do not overlap.
    EXPECT_LT(path.right(), browse.left());
    EXPECT_EQ(path.top(), browse.top());
    EXPECT_GT(Button(dialog, 1)->geometry().top(), Edit(dialog, 1097)->geometry().bottom());
    EXPECT_LT(Button(dialog, 1)->geometry().right(), Button(dialog, 2)->geometry().left());
    EXPECT_LE(Button(dialog, 2)->geometry().right(), dialog.width());
}

TEST(SnapImagesDialog, OkStaysOpenForAShortPathOrAnEmptyStem)
{
    struct Case {
        const char* path;
        const char* stem;
        bool accepted;
    };
    // A path needs at least three characters: "/a" is refused and "/ab" passes. An empty stem is
    // refused however good the path is.
    for (const Case& c : {Case{"/a", "Setup", false}, Case{"/ab", "Setup", true},
                          Case{"/data", "", false}, Case{"", "Setup", false}}) {
        SCOPED_TRACE(std::string(c.path) + " | " + c.stem);
        SnapImagesDialog dialog(nullptr, "/start", "Setup", 5);
        dialog.show();
        Type(dialog, 1094, QString::fromUtf8(c.path));
        Type(dialog, 1096, QString::fromUtf8(c.stem));
        Click(dialog, 1);
        // A refused OK leaves the dialog open, an accepted one closes it.
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        EXPECT_EQ(dialog.Result(), c.accepted);
        std::string folder;
        std::string stem;
        uint32_t number = 0;
        dialog.TakeResults(folder, stem, number);
        // After a refusal the results are still those the dialog was built with, so the typed "/a"
        // does not leak out and the folder reads "/start".
        EXPECT_EQ(folder, c.accepted ? c.path : "/start");
        EXPECT_EQ(number, 5u);
    }
}

TEST(SnapImagesDialog, TheNumberReadsAsUnsigned32BitOrZero)
{
    struct Case {
        const char* text;
        uint32_t value;
    };
    // Blanks around the digits are allowed, but a sign or a trailing letter makes the whole text
    // 0; "12x" is not read as 12. 4294967295 is the largest 32-bit value. One more would also give
    // 0 by wrapping round, so the long row of nines is the case that shows large numbers are
    // refused, not wrapped.
    for (const Case& c : {Case{"12", 12}, Case{" 7 ", 7}, Case{"12x", 0}, Case{"-3", 0},
                          Case{"", 0}, Case{"4294967295", 4294967295u}, Case{"4294967296", 0},
                          Case{"99999999999999999999999", 0}, Case{"+4", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SnapImagesDialog::ReadImageNumber(QString::fromUtf8(c.text)), c.value);
    }

    SnapImagesDialog dialog(nullptr, "/data", "Setup", 5);
    dialog.show();
    // Unlike a bad path or stem, an unreadable number does not hold OK back: the dialog closes and
    // the number is 0.
    Type(dialog, 1097, "12x");
    Click(dialog, 1);
    std::string folder;
    std::string stem;
    // Starts at 99 so that the 0 checked below must have come from the dialog.
    uint32_t number = 99;
    ASSERT_TRUE(dialog.Result());
    dialog.TakeResults(folder, stem, number);
    EXPECT_EQ(number, 0u);
}

TEST(SnapImagesDialog, LongTextsAreCut)
{
    // 300 characters, of which 255 are kept; the stem of 30 keeps 24.
    const std::string path = "/" + std::string(299, 'p');
    const std::string stem(30, 's');
    SnapImagesDialog dialog(nullptr, path, stem, 1);
    EXPECT_EQ(Edit(dialog, 1094)->text().size(), 255);
    EXPECT_EQ(Edit(dialog, 1096)->text().size(), 24);
    dialog.show();
    // The limits hold for texts set later as well as for those given to the constructor, and what
    // is handed out is the cut text.
    Edit(dialog, 1094)->setText(QString::fromStdString(path));
    Edit(dialog, 1096)->setText(QString::fromStdString(stem));
    Click(dialog, 1);
    std::string folder;
    std::string taken;
    uint32_t number = 0;
    dialog.TakeResults(folder, taken, number);
    EXPECT_EQ(folder, path.substr(0, 255));
    EXPECT_EQ(taken, stem.substr(0, 24));
}

TEST(SnapImagesDialog, CancelClearsTheResult)
{
    SnapImagesDialog dialog(nullptr, "/data", "Setup", 3);
    dialog.show();
    // The dialog is accepted first so that the result is true. Cancel on the second showing then
    // has something to clear, where a fresh dialog would read false anyway.
    Click(dialog, 1);
    EXPECT_TRUE(dialog.Result());
    dialog.show();
    Type(dialog, 1094, "/elsewhere");
    Click(dialog, 2);
    EXPECT_FALSE(dialog.Result());
    EXPECT_FALSE(dialog.isVisible());
}

TEST(SnapImagesDialog, BrowseFillsThePathWithTheChosenFolder)
{
    QString askedTitle;
    QString answer = "/chosen/folder";
    const FolderBrowser previous =
        SetFolderBrowser([&](QWidget* owner, const QString& title, const QString&) {
            EXPECT_NE(owner, nullptr);
            askedTitle = title;
            return answer;
        });
    SnapImagesDialog dialog(nullptr, "/data", "Setup", 1);
    dialog.show();
    Click(dialog, 1095);
    EXPECT_EQ(askedTitle, "Select Active Directory");
    EXPECT_EQ(Edit(dialog, 1094)->text(), "/chosen/folder");
    // An empty answer is how the browser reports a cancel. The path must keep the folder chosen
    // before, not be emptied.
    answer.clear();  // cancelled: the path stays
    Click(dialog, 1095);
    EXPECT_EQ(Edit(dialog, 1094)->text(), "/chosen/folder");
    SetFolderBrowser(previous);
}

// Installed as the engines' dialog, a run on the GUI thread edits the worker's choice.
TEST(SnapImagesDialog, InstalledDialogEditsTheChoice)
{
    // Kept so that the function installed before can be put back after the test.
    const SnapImagesDialogFunction previous = InstalledSnapImagesDialog();
    InstallSnapImagesDialogOnWindowSide();
    const SnapImagesDialogFunction dialog = InstalledSnapImagesDialog();
    ASSERT_TRUE(static_cast<bool>(dialog));
    SnapImagesChoice choice{"/data/snaps", "Setup", 4};
    // Queued first because the call below blocks until the dialog closes; the timer fires in its
    // event loop and finds the dialog among the top-level windows.
    QTimer::singleShot(0, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* open = qobject_cast<SnapImagesDialog*>(top); open && open->isVisible()) {
                FindControl<QLineEdit>(open, 1096)->setText("Lamina");
                FindControl<QLineEdit>(open, 1097)->setText("12");
                FindControl<QPushButton>(open, 1)->click();
            }
        }
    });
    EXPECT_TRUE(dialog(choice));
    // The choice is edited in place: stem and number take the new texts, and the folder, which was
    // not touched, comes back as it went in.
    EXPECT_EQ(choice.folder, "/data/snaps");
    EXPECT_EQ(choice.stem, "Lamina");
    EXPECT_EQ(choice.number, 12u);
    InstallSnapImagesDialog(previous);
}

}  // namespace
}  // namespace qm
