// The tracing-results export: its default file name, OK's checks, the table's bytes from layer
// files written by the layer's own writer, and the dialog on a recorded test.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

#include "app/document/DocCommands.h"
#include "app/controls/MyNewTreeCtrl.h"
#include "review/exports/ExportPointsDlg.h"
#include "review/exports/ImageListCommands.h"
#include "review/tracing/LayerData.h"
#include "review/session/TreeImageView.h"
#include "tests/app/shared/Shots.h"
#include "tests/review/dialogs/ReviewDialogFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

// Checks the CSV export of traced shapes at three levels: the functions that pick a file name and
// check OK's input, the table writer fed from real layer files, and the dialog that joins them.
// The table tests supply force, tip and layer path through lookups backed by the fixture, so a row
// can be worked out by hand from the test's own numbers. The dialog tests follow the same path
// from a button click to the bytes on disk. The expected tables begin with this text, so a change
// of columns has to be made here and in the expected rows.
constexpr const char* kTableStart =
    "Tracing Shapes\nFileName,Time(mS),R1 (um),R2 (um),R3 (um),Contact Angle (deg.),Volume "
    "(um^3),Surface Tension (mN/m),Plate Separation (um),Force(uN),Initial Plate "
    "Separation(um),Initial Plate Separation From Volume(um)\n";

// --- Default file name ---

struct DefaultNameCase {
    std::vector<std::string> files;
    std::string expected;
};

class DefaultFileName : public ::testing::TestWithParam<DefaultNameCase> {};

// The files hold one byte because just their names count. Gaps in the numbers are not filled:
// Coords1 and Coords9 give Coords10, not Coords2. Files with another stem or ending, such as
// Other.csv and Coords.txt, do not affect the count.
TEST_P(DefaultFileName, CountsOnPastTheLastListedAndPastExistingNames)
{
    // Each case gets its own folder, so the files of one case cannot raise the number of the next.
    const test::TempDir dir;
    for (const std::string& name : GetParam().files) {
        WriteBytes(dir / name, "x");
    }
    EXPECT_EQ(CExportPointsDlg::GetDefaultFileName(dir.Path().string()),
              (dir / GetParam().expected).string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultFileName,
    ::testing::Values(DefaultNameCase{{}, "Coords1.csv"},
                      DefaultNameCase{{"Other.csv", "Coords.txt"}, "Coords1.csv"},
                      DefaultNameCase{{"Coords1.csv", "Coords2.csv"}, "Coords3.csv"},
                      DefaultNameCase{{"Coords1.csv", "Coords9.csv"}, "Coords10.csv"},
                      // Coords9 lists last; Coords10 exists, so the count goes on.
                      DefaultNameCase{{"Coords1.csv", "Coords2.csv", "Coords3.csv", "Coords4.csv",
                                       "Coords5.csv", "Coords6.csv", "Coords7.csv", "Coords8.csv",
                                       "Coords9.csv", "Coords10.csv"},
                                      "Coords11.csv"},
                      // No trailing digits: the stem gets a 1 (then 2 while that exists).
                      DefaultNameCase{{"CoordsB.csv"}, "CoordsB1.csv"},
                      DefaultNameCase{{"CoordsB.csv", "CoordsB1.csv"}, "CoordsB2.csv"},
                      // A digit run too long for 64 bits counts as no digits.
                      DefaultNameCase{{"Coords123456789012345678901234.csv"},
                                      "Coords1234567890123456789012341.csv"}));

// --- OK's checks ---

TEST(ExportCheck, MessagesInOneTextAndTheCsvEnding)
{
    // The second argument says that the image list is empty, the third that something to export is
    // chosen. With false and true, nothing but the name can fail.
    EXPECT_EQ(CheckExport("out", false, true).fileName, "out.csv");
    // The ending is compared with its case, so out.CSV counts as having none and gets a second
    // one.
    EXPECT_EQ(CheckExport("out.CSV", false, true).fileName, "out.CSV.csv");
    EXPECT_EQ(CheckExport("a/out.csv", false, true).fileName, "a/out.csv");
    EXPECT_EQ(CheckExport(".csv", false, true).fileName, ".csv");
    EXPECT_TRUE(CheckExport("out", false, true).ok);

    // Each failed check adds a line of its own instead of stopping at the first, so the user sees
    // all that is wrong after one press.
    const ExportCheck none = CheckExport("", false, false);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.messages,
              "Error:  Output Filename is Required \nError:  Please Select something to Export \n");
    const ExportCheck both = CheckExport("", true, true);
    EXPECT_FALSE(both.ok);
    EXPECT_EQ(both.messages, "Error:  Output Filename is Required \nError:  No Images Selected \n");
    EXPECT_EQ(CheckExport("out", false, false).messages,
              "Error:  Please Select something to Export \n");
}

// --- The table ---

class TracingShapesTable : public ::testing::Test {
protected:
    // A layer file for the image name, written by the layer itself.
    void Trace(const std::string& name, ShapeValues values)
    {
        CLayerData layer;
        layer.AppendPoint({10.0, 10.0}, CLayerData::kEditorLabel);
        // The values are three radii, contact angle, volume, plate separation and surface tension,
        // in that order. The table puts the tension before the separation, so the last two change
        // places in a row.
        layer.Shapes() = values;
        // Write returns 1 on success. A failed ASSERT leaves this helper alone, and the test body
        // that called it goes on.
        ASSERT_EQ(layer.Write(LayerPath(name), name), 1);
    }
    std::string LayerPath(const std::string& name) const
    {
        // Cuts at the last dot, since an image name has two: Test.00012300.jpg becomes
        // Tracing/Test.00012300.lay.
        return (dir / "Tracing" / (name.substr(0, name.find_last_of('.')) + ".lay")).string();
    }
    TracingShapeLookups Lookups()
    {
        // The lambdas refer back to the fixture, so a test can fill the maps up to the moment it
        // calls Write, and the lookups must not outlive the fixture.
        TracingShapeLookups l;
        l.makeImageFileName = [](const std::string& t) { return "Test." + t; };
        // The key is counted first because operator[] on a map would add a missing one. A time
        // without data gives -11111, which the table prints as it stands.
        l.forceAt = [this](const std::string& t) {
            return forces.count(t) != 0 ? forces[t] : -11111.0;
        };
        // A missing tip counts as 0, which leaves the initial plate separation equal to the plate
        // separation.
        l.tipAt = [this](const std::string& t) { return tips.count(t) != 0 ? tips[t] : 0.0; };
        l.layerPath = [this](const std::string& name) { return LayerPath(name); };
        return l;
    }
    std::string Write(const std::vector<std::string>& times)
    {
        const fs::path out = dir / "out.csv";
        // EXPECT is used because ASSERT does not compile in a function that returns a value.
        EXPECT_TRUE(WriteTracingShapes(out.string(), times, Lookups()).ok);
        return ReadBytes(out);
    }

    test::TempDir dir;
    std::map<std::string, double> forces;
    std::map<std::string, double> tips;
};

TEST_F(TracingShapesTable, RowOfATracedImage)
{
    // The maps are keyed by the time text, while the layer file goes by the image name that
    // makeImageFileName builds from it with the Test. prefix.
    forces["00012300.jpg"] = 10.5;
    tips["00012300.jpg"] = 2.25;
    Trace("Test.00012300.jpg", {100, 80, 60, 30, 1234567, 50, 72.5});
    // The last two cells are derived. Plate separation plus tip gives 50 + 2.25 = 52.25. The
    // separation from volume is the diameter of a sphere of that volume, the cube root of 6V/pi,
    // which is 133.098 for 1234567. Numbers are printed with six significant digits, hence
    // 1.23457e+06.
    EXPECT_EQ(Write({"00012300.jpg"}),
              std::string(kTableStart) +
                  "Test.00012300.jpg,12300,100,80,60,30,1.23457e+06,72.5,50,10.5,52.25,133.098\n");
}

// A round outline has no surface tension: its layer file keeps no number for it (read back as
// not a number), and the table leaves the cell empty; the row's other cells are as always.
TEST_F(TracingShapesTable, ATensionThatIsNoNumberIsAnEmptyCell)
{
    forces["00012300.jpg"] = 10.5;
    const double none = std::numeric_limits<double>::quiet_NaN();
    // The last value is the tension. No tip is set here, so the initial separation is 200 + 0 =
    // 200.
    Trace("Test.00012300.jpg", {100, 100, 70, 44.4, 1234567, 200, none});
    CLayerData read;
    ASSERT_TRUE(read.Read(LayerPath("Test.00012300.jpg")));
    // isnan is needed because NaN compares unequal even to itself. Checking the layer first tells
    // a fault in its file from one in the table.
    EXPECT_TRUE(std::isnan(read.Shapes()[6]));
    EXPECT_EQ(Write({"00012300.jpg"}),
              std::string(kTableStart) +
                  "Test.00012300.jpg,12300,100,100,70,44.4,1.23457e+06,,200,10.5,200,133.098\n");
}

TEST_F(TracingShapesTable, TimesOfAMillionMsAndMoreAreWrittenWhole)
{
    // The leading zeros and the ending are dropped. Printed like the volume, this time would lose
    // digits and become 1.23457e+06.
    EXPECT_EQ(TimeCell("01234567.jpg"), "1234567");
    EXPECT_EQ(TimeCell("00012300.jpg"), "12300");
    // This is more than a signed 32-bit integer can hold (2147483647), so the time must not pass
    // through one.
    EXPECT_EQ(TimeCell("3000000000.jpg"), "3000000000");
    // Text that does not start with digits gives time 0.
    EXPECT_EQ(TimeCell("jpg"), "0");
    // The row of an untraced image without a data row.
    EXPECT_EQ(Write({"01234567.jpg"}),
              std::string(kTableStart) + "Test.01234567.jpg,1234567,0,0,0,0,0,0,0,-11111,0,0\n");
}

// An untraced image between two traced ones repeats the shape values of the row before it,
// with its own name, time, force and tip.
TEST_F(TracingShapesTable, AnImageWithoutALayerFileRepeatsTheShapesOfTheRowBefore)
{
    forces = {{"00000100.jpg", 1}, {"00000200.jpg", 2}, {"00000300.jpg", 3}};
    // The tips differ so that a repeated shape can be told from a fresh tip: the traced row gives
    // 60 + 0.5 = 60.5, the untraced one after it 60 + 0.25 = 60.25.
    tips = {{"00000100.jpg", 0.5}, {"00000200.jpg", 0.25}, {"00000300.jpg", 0.125}};
    Trace("Test.00000100.jpg", {10, 20, 30, 40, 50, 60, 70});
    // A layer file of its own ends the repeating: 6 + 0.125 = 6.125, and the volume 5 gives
    // 2.12157 where 50 gave 4.57078.
    Trace("Test.00000300.jpg", {1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(Write({"00000100.jpg", "00000200.jpg", "00000300.jpg"}),
              std::string(kTableStart) +
                  "Test.00000100.jpg,100,10,20,30,40,50,70,60,1,60.5,4.57078\n"
                  "Test.00000200.jpg,200,10,20,30,40,50,70,60,2,60.25,4.57078\n"
                  "Test.00000300.jpg,300,1,2,3,4,5,7,6,3,6.125,2.12157\n");
}

TEST_F(TracingShapesTable, AFolderThatDoesNotExistWritesNothing)
{
    const fs::path out = dir / "missing" / "out.csv";
    // The failure comes back in ok, which is how the dialog can learn that it has to stay open.
    EXPECT_FALSE(WriteTracingShapes(out.string(), {"00000100.jpg"}, Lookups()).ok);
    EXPECT_FALSE(fs::exists(out));
}

// --- The dialog ---

class ExportPointsDialog : public test::ReviewDialogFixture {
protected:
    CExportPointsDlg* OpenDialog()
    {
        // Goes through the export command instead of building the dialog directly, so the frame's
        // slot is filled as in use. The tests check the returned pointer for null before they work
        // with it.
        OnExportTracingResults(*doc);
        return Open<CExportPointsDlg>(DialogSlot::Export);
    }
    void Press(CExportPointsDlg& dialog, int id)
    {
        // click() runs the connected handlers before it returns, so a test can check the effect on
        // its next line.
        test::Control<QPushButton>(dialog, id)->click();
    }
};

TEST_F(ExportPointsDialog, OpensOnceWithItsDefaultsAndLooksRight)
{
    // This file must exist before the dialog opens, because the default name is taken from the
    // folder's content: Coords4 leads to Coords5.
    WriteBytes(folder / "Coords4.csv", "x");
    OpenTest();
    CExportPointsDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Export Tracing Shapes");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), frame.get());
    EXPECT_EQ(test::Control<QLineEdit>(*dialog, CExportPointsDlg::kFileName)->text().toStdString(),
              (folder / "Coords5.csv").string());
    QCheckBox* shapes = test::Control<QCheckBox>(*dialog, CExportPointsDlg::kExportShapes);
    ASSERT_NE(shapes, nullptr);
    EXPECT_TRUE(shapes->isChecked());
    EXPECT_EQ(shapes->text(), "Radii, Contact Angles,");
    const std::vector<std::pair<int, const char*>> buttons = {{CExportPointsDlg::kSet, "Set"},
                                                              {CExportPointsDlg::kAdd, "Add"},
                                                              {CExportPointsDlg::kDelete, "Delete"},
                                                              {CExportPointsDlg::kClear, "Clear"},
                                                              {CExportPointsDlg::kBrowse, "Browse"},
                                                              {IDOK, "OK"},
                                                              {IDCANCEL, "Cancel"}};
    for (const auto& [id, text] : buttons) {
        QPushButton* button = test::Control<QPushButton>(*dialog, id);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->text(), text);
    }
    QListWidget* list = test::Control<QListWidget>(*dialog, CExportPointsDlg::kList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::MultiSelection);
    dialog->ListCommands().AddEntry("00012400.jpg");
    dialog->ListCommands().AddEntry("00012300.jpg");
    test::SaveShot(*dialog, "export_points_dialog");

    // A second request while it is open does nothing.
    OnExportTracingResults(*doc);
    EXPECT_EQ(Open<CExportPointsDlg>(DialogSlot::Export), dialog);

    Press(*dialog, IDCANCEL);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Export));
    // Closing frees the slot at once, but the dialog object waits for a deferred delete, and no
    // event loop is running here to carry it out. Sending those events by hand destroys the
    // dialog, after which the slot's pointer is null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame->DialogIn(DialogSlot::Export).isNull());
    // Cancel leaves the proposed file unwritten.
    EXPECT_FALSE(fs::exists(folder / "Coords5.csv"));
}

TEST_F(ExportPointsDialog, OkChecksWritesAndCloses)
{
    OpenTest();
    {
        // Traces the first of the two images exported below; 00012400 gets no layer file.
        CLayerData layer;
        layer.AppendPoint({1.0, 1.0}, CLayerData::kEditorLabel);
        layer.Shapes() = {100, 80, 60, 30, 1234567, 50, 72.5};
        ASSERT_EQ(
            layer.Write((folder / "Tracing" / "Test.00012300.lay").string(), "Test.00012300.jpg"),
            1);
    }
    CExportPointsDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    QLineEdit* name = test::Control<QLineEdit>(*dialog, CExportPointsDlg::kFileName);
    QCheckBox* shapes = test::Control<QCheckBox>(*dialog, CExportPointsDlg::kExportShapes);

    // Nothing chosen and no name: both lines in one box, the dialog stays.
    dialog->List().clear();
    name->clear();
    shapes->setChecked(false);
    Press(*dialog, IDOK);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    // Three checks fail at once, since the list was emptied too. Their lines keep the order name,
    // images, choice.
    EXPECT_EQ(prompts.Requests()[0].text,
              "Error:  Output Filename is Required \nError:  No Images Selected \nError:  Please "
              "Select something to Export \n");
    EXPECT_EQ(Open<CExportPointsDlg>(DialogSlot::Export), dialog);

    // A folder that does not exist: nothing written, no box, still open.
    prompts.Clear();
    shapes->setChecked(true);
    dialog->ListCommands().AddEntry("00012300.jpg");
    dialog->ListCommands().AddEntry("00012400.jpg");
    // The name has no ending. OK puts the completed name back into the edit, so it shows out.csv
    // even though the write fails.
    name->setText(QString::fromStdString((folder / "none" / "out").string()));
    Press(*dialog, IDOK);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(name->text().toStdString(), (folder / "none" / "out.csv").string());
    EXPECT_FALSE(fs::exists(folder / "none"));
    EXPECT_EQ(Open<CExportPointsDlg>(DialogSlot::Export), dialog);

    // The same dialog is used again: the failed attempt has kept its entries and its ticked box,
    // so a usable folder is all it needs.
    name->setText(QString::fromStdString((folder / "out").string()));
    Press(*dialog, IDOK);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Export));
    // Force and tip come from the opened test. The first row has 50 + 2.25 = 52.25 and the second
    // 50 + 3 = 53, so a repeated shape is still combined with the image's own tip.
    EXPECT_EQ(ReadBytes(folder / "out.csv"),
              std::string(kTableStart) +
                  "Test.00012300.jpg,12300,100,80,60,30,1.23457e+06,72.5,50,10.5,52.25,133.098\n"
                  // Untraced: the shapes of the row before.
                  "Test.00012400.jpg,12400,100,80,60,30,1.23457e+06,72.5,50,11,53,133.098\n");
}

TEST_F(ExportPointsDialog, StartsWithTheTreesSelectionAndSharesTheListCommands)
{
    OpenTest();
    CTreeImageView* tree = review->FindTreeImageView();
    ASSERT_NE(tree, nullptr);
    auto* item = tree->Tree().AddItem(std::make_unique<MyNewTreeCtrl::NewTreeCtrlItem>(
        "images", 1, 2, 0, 0, 1, 0, nullptr, nullptr));
    // The item is selected before the dialog opens, because the list takes its first entries from
    // the tree at that moment.
    tree->Tree().SelectAsUser(item);
    CExportPointsDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->ListCommands().Entries(),
              (std::vector<std::string>{"00012400.jpg", "00012500.jpg"}));
    // Clear and Set are the shared commands; the Delete key anywhere deletes the chosen entries.
    Press(*dialog, CExportPointsDlg::kClear);
    EXPECT_EQ(dialog->List().count(), 0);
    // Clear empties the list but not the tree's selection, so Set brings the same two entries
    // back.
    Press(*dialog, CExportPointsDlg::kSet);
    EXPECT_EQ(dialog->List().count(), 2);
    dialog->List().item(0)->setSelected(true);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The key goes to the name edit, not to the list, to show that the dialog watches its other
    // controls too. sendEvent delivers at once and does not take ownership, so the event can live
    // on the stack.
    QApplication::sendEvent(test::Control<QLineEdit>(*dialog, CExportPointsDlg::kFileName), &del);
    EXPECT_EQ(dialog->ListCommands().Entries(), std::vector<std::string>{"00012500.jpg"});
}

TEST_F(ExportPointsDialog, BrowseReplacesTheName)
{
    OpenTest();
    CExportPointsDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    const std::string chosen = (folder / "Chosen.csv").string();
    // Records that a file chooser came up, since the checks inside the lambda do not run
    // otherwise.
    bool asked = false;
    // The answer has to be prepared before the click, because the modal chooser holds up Press
    // until it is closed.
    test::AnswerNextModal([&](QWidget& modal) {
        auto* chooser = qobject_cast<QFileDialog*>(&modal);
        ASSERT_NE(chooser, nullptr);
        asked = true;
        EXPECT_EQ(chooser->objectName(), CExportPointsDlg::kBrowseDialogName);
        EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(chooser->defaultSuffix(), "csv");
        EXPECT_EQ(chooser->nameFilters(), QStringList{"Comma-separated values Files (*.csv)"});
        // The chooser itself has to ask before an existing file is replaced.
        EXPECT_FALSE(chooser->testOption(QFileDialog::DontConfirmOverwrite));
        chooser->selectFile(QString::fromStdString(chosen));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(chooser)->accept();
    });
    Press(*dialog, CExportPointsDlg::kBrowse);
    EXPECT_TRUE(asked);
    EXPECT_EQ(test::Control<QLineEdit>(*dialog, CExportPointsDlg::kFileName)->text().toStdString(),
              chosen);
}

}  // namespace
}  // namespace qm
