/*
 * Checks the rules and button commands that maintain a list of image time texts, and the function
 * that picks the next numbered file name. The rule tests call plain functions for order, prefix
 * search and the positions to drop. The command tests press real buttons on a small dialog, whose
 * scripted selection takes the place of the tree. Entries carry over from one press to the next,
 * so the steps within a test depend on their order.
 */
#include "review/exports/ImageListCommands.h"
#include "tests/platform/TempDir.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace qm {
namespace {

using Names = std::vector<std::string>;

// A dialog with the list, an edit and the five buttons, fed from a scripted tree selection.
struct ListDialog {
    // Parent of the widgets below, which it deletes with itself. It is declared first so that it
    // is destroyed last, after the commands object that was given the dialog and the list.
    QDialog dialog;
    QListWidget* list = new QListWidget(&dialog);
    QLineEdit* edit = new QLineEdit(&dialog);
    QPushButton* set = new QPushButton("Set", &dialog);
    QPushButton* add = new QPushButton("Add", &dialog);
    QPushButton* remove = new QPushButton("Delete", &dialog);
    QPushButton* clear = new QPushButton("Clear", &dialog);
    QPushButton* reduce = new QPushButton("Reduce", &dialog);
    Names selection;
    // Must stay below list, dialog and selection, since members are built in the order they are
    // declared. The lambda reads selection when it is called, so a test can change it between
    // presses.
    CImageListCommands commands{list, &dialog, [this] { return selection; }};

    ListDialog()
    {
        auto* layout = new QVBoxLayout(&dialog);
        for (QWidget* w : std::initializer_list<QWidget*>{list, edit, set, add, remove, clear, reduce}) {
            layout->addWidget(w);
        }
        commands.ConnectButtons(set, add, remove, clear, reduce);
    }

    void Select(std::initializer_list<int> rows)
    {
        // In multi-selection mode setSelected adds to the choice, so the old one is dropped first.
        // The rows must exist, as item() returns null past the end.
        list->clearSelection();
        for (int row : rows) {
            list->item(row)->setSelected(true);
        }
    }
};

TEST(ImageListRules, OrderIsAsciiCaseFoldedThenBytes)
{
    // '_' lies between the upper- and lower-case letters: folded it sorts after 'a'..'z' would
    // not, so a locale-aware order would differ.
    Names texts{"b.jpg", "B.jpg", "a_x", "A.jpg", "ab", "a.jpg", "00000200.jpg", "00001000.jpg"};
    // Folding goes to lower case: '_' (0x5F) comes before 'b' (0x62), so a_x sorts before ab,
    // while folding to upper case would turn them round. A.jpg and a.jpg fold alike, and then the
    // bytes put 'A' first.
    std::sort(texts.begin(), texts.end(), ImageListLess);
    EXPECT_EQ(texts, (Names{"00000200.jpg", "00001000.jpg", "A.jpg", "a.jpg", "a_x", "ab", "B.jpg",
                            "b.jpg"}));
    // std::sort needs a strict order, in which no text is less than itself.
    EXPECT_FALSE(ImageListLess("x", "x"));
}

TEST(ImageListRules, PrefixSearchIgnoresCase)
{
    const Names entries{"00000500.JPG", "00000600.jpg"};
    EXPECT_TRUE(ImageListHasEntryBeginningWith(entries, "00000500.jpg"));
    EXPECT_TRUE(ImageListHasEntryBeginningWith(entries, "0000060"));
    // The entry must begin with the text, not the text with the entry; this one is a character too
    // long.
    EXPECT_FALSE(ImageListHasEntryBeginningWith(entries, "00000600.jpg2"));
    EXPECT_FALSE(ImageListHasEntryBeginningWith({}, ""));
}

TEST(ImageListRules, ReducePositions)
{
    // want[n] is the answer for n entries. It names every second position, highest first, so that
    // removing one does not move those still to be removed.
    const std::vector<std::vector<int>> want{{}, {}, {1}, {1}, {3, 1}, {3, 1}, {5, 3, 1}};
    for (int n = 0; n < static_cast<int>(want.size()); ++n) {
        EXPECT_EQ(ImageListReducePositions(n), want[static_cast<std::size_t>(n)]) << n;
    }
}

TEST(ImageListCommands, SetTakesEachTimeTextOnceInOrder)
{
    ListDialog d;
    // The entries keep the part after the T. prefix, in its own case.
    d.selection = {"T.00001000.jpg", "T.00000200.jpg", "T.00000300.JPG"};
    d.set->click();
    d.set->click();
    EXPECT_EQ(d.commands.Entries(), (Names{"00000200.jpg", "00000300.JPG", "00001000.jpg"}));
    EXPECT_EQ(d.list->item(0)->text(), QString("00000200.jpg"));
    // ListDialog does not set a mode and Qt's default is single selection, so this comes from the
    // commands object.
    EXPECT_EQ(d.list->selectionMode(), QAbstractItemView::MultiSelection);
}

TEST(ImageListCommands, AddSkipsTextsAnEntryBeginsWith)
{
    ListDialog d;
    d.selection = {"T.00000200.JPG", "T.00000300.jpg"};
    d.set->click();
    // The same images in another case, and one new.
    d.selection = {"T.00000200.jpg", "T.00000300.JPG", "T.00000250.jpg"};
    // The first two match entries apart from case and are skipped, so the old spelling stays. 250
    // is new and goes to its sorted place, not to the end.
    d.add->click();
    EXPECT_EQ(d.commands.Entries(), (Names{"00000200.JPG", "00000250.jpg", "00000300.jpg"}));
    d.add->click();
    EXPECT_EQ(d.commands.Count(), 3);
}

TEST(ImageListCommands, DeleteClearAndReduce)
{
    ListDialog d;
    d.selection = {"T.1.jpg", "T.2.jpg", "T.3.jpg", "T.4.jpg", "T.5.jpg", "T.6.jpg"};
    d.set->click();
    d.reduce->click();
    EXPECT_EQ(d.commands.Entries(), (Names{"1.jpg", "3.jpg", "5.jpg"}));
    d.set->click();
    // These are rows, not names: 1, 2 and 4 hold 2.jpg, 3.jpg and 5.jpg.
    d.Select({1, 2, 4});
    d.remove->click();
    EXPECT_EQ(d.commands.Entries(), (Names{"1.jpg", "4.jpg", "6.jpg"}));
    d.set->click();
    d.commands.OnDeleteFromList();  // nothing selected
    EXPECT_EQ(d.commands.Count(), 6);
    // Reduce goes by position and not by selection, so the selected 1.jpg stays.
    d.Select({0});
    d.reduce->click();  // 6 entries: positions 5, 3 and 1
    EXPECT_EQ(d.commands.Entries(), (Names{"1.jpg", "3.jpg", "5.jpg"}));
    d.clear->click();
    EXPECT_EQ(d.commands.Count(), 0);
    // On an empty list both commands must do nothing.
    d.reduce->click();
    d.remove->click();
    EXPECT_EQ(d.commands.Count(), 0);
}

// The Delete key in the output name's edit deletes the selected entries and a character.
TEST(ImageListCommands, DeleteKeyAnywhereInTheDialog)
{
    ListDialog d;
    d.selection = {"T.1.jpg", "T.2.jpg", "T.3.jpg"};
    d.set->click();
    d.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d.dialog));
    d.edit->setText("clip");
    d.edit->setFocus();
    // setText leaves the cursor at the end, where Delete would find no character to remove.
    d.edit->setCursorPosition(0);
    d.Select({0, 2});
    // The commands act on the key without using it up, so the edit still handles it.
    QTest::keyClick(d.edit, Qt::Key_Delete);
    EXPECT_EQ(d.commands.Entries(), (Names{"2.jpg"}));
    EXPECT_EQ(d.edit->text(), QString("lip"));

    // In the list itself; other keys delete nothing.
    d.Select({0});
    QTest::keyClick(d.edit, Qt::Key_Backspace);
    EXPECT_EQ(d.commands.Count(), 1);
    QTest::keyClick(d.list, Qt::Key_Delete);
    EXPECT_EQ(d.commands.Count(), 0);

    // A window outside the dialog is not watched.
    ListDialog other;
    other.selection = {"T.1.jpg"};
    other.set->click();
    // The entry is selected, so it would be lost if keys from another window reached these
    // commands.
    other.Select({0});
    QTest::keyClick(d.edit, Qt::Key_Delete);
    EXPECT_EQ(other.commands.Count(), 1);
}

TEST(NextNumberedFileName, CountsOnFromTheLastListed)
{
    namespace fs = std::filesystem;
    struct Case {
        Names files;
        const char* want;
    };
    const std::vector<Case> cases{
        {{}, "Movie1.avi"},
        {{"other.avi", "movie.txt"}, "Movie1.avi"},
        {{"movie1.avi", "movie3.avi"}, "movie4.avi"},
        {{"movieA.avi"}, "movieA1.avi"},
        {{"Movie1.avi", "Movie2.avi", "Movie3.avi", "Movie4.avi", "Movie5.avi", "Movie6.avi",
          "Movie7.avi", "Movie8.avi", "Movie9.avi", "Movie10.avi"},
         "Movie11.avi"},
        {{"MOVIE7.AVI"}, "MOVIE8.avi"},
        // Too many digits for 64 bits: they stay part of the name.
        {{"movie99999999999999999999.avi"}, "movie999999999999999999991.avi"},
        {{"movie18446744073709551615.avi"}, "movie184467440737095516151.avi"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh folder, since leftover files would change the count.
        test::TempDir dir;
        for (const std::string& f : c.files) {
            test::WriteBytes(dir / f, "x");
        }
        // The search ignores case and keeps the stem as found, while the ending comes from the
        // last argument: MOVIE7.AVI gives MOVIE8.avi. Among ten movies Movie9 sorts last and
        // Movie10 is taken, which leads to Movie11. 18446744073709551615 is the largest 64-bit
        // number; one more would overflow, so a 1 is appended instead.
        EXPECT_EQ(NextNumberedFileName(dir.Path().string(), "movie", "avi", "Movie1", ".avi"),
                  (dir / c.want).string())
            << c.want;
    }
    // A folder that does not exist lists nothing.
    EXPECT_EQ(NextNumberedFileName("/nonexistent-qm", "Coords", "csv", "Coords1", ".csv"),
              "/nonexistent-qm/Coords1.csv");
}

}  // namespace
}  // namespace qm
