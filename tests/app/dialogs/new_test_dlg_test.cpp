/*
 * Tests the dialog that creates a test from a template, mostly by setting its members, calling
 * OnInitDialog to fill the controls and then calling handlers such as OnOK directly. The fixture
 * supplies temporary data and template folders and a recorder that answers prompts from a script,
 * so outcomes are read from the prompts, the dialog result and the disk. Accepting an existing
 * test name deletes that folder, so several tests check what is left afterwards. The folder
 * chooser does run a modal loop, and its tests queue an action that closes it from inside.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/shared/ControlIds.h"
#include "app/dialogs/FolderDialog.h"
#include "app/dialogs/NewTestDlg.h"
#include "platform/UiPrompts.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/TempDir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders as well, so one call can build a nested test folder. The
// temporary stream is closed at the end of its statement, so the file is complete on return.
void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

std::vector<std::string> Items(const QComboBox& box)
{
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i) {
        items.push_back(box.itemText(i).toStdString());
    }
    return items;
}

struct NameCase {
    const char* name;
    const char* next;
};

class NextName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NextName, CountsTheTrailingDigitsUp)
{
    EXPECT_EQ(CNewTestDlg::NextTestName(GetParam().name), GetParam().next);
}

// The counter is written with at least three digits: "Test0007" shrinks to "Test008" and "Test999"
// grows to "Test1000". A name without a usable counter gets "002" appended. That covers digits
// that are not at the end, a name made only of digits, an empty name and a run of nineteen digits.
INSTANTIATE_TEST_SUITE_P(Names, NextName,
                         ::testing::Values(NameCase{"Test001", "Test002"},
                                           NameCase{"Test009", "Test010"},
                                           NameCase{"Test099", "Test100"},
                                           NameCase{"Test0007", "Test008"},
                                           NameCase{"Test999", "Test1000"},
                                           NameCase{"Test", "Test002"},
                                           NameCase{"123", "123002"}, NameCase{"", "002"},
                                           NameCase{"a1b", "a1b002"},
                                           NameCase{"T1234567890123456789",
                                                    "T1234567890123456789002"}));

class NewTestDlgTest : public ::testing::Test {
protected:
    // The folders must be set before a test calls OnInitDialog, which reads the templates from
    // them. The folders and the recorder are declared before the dialog, so they outlive it.
    NewTestDlgTest() : m_scope(prompts)
    {
        dialog.m_dataDir = data.Path().string();
        dialog.m_templateDir = templates.Path().string();
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const PromptRequest& r : prompts.Requests()) {
            texts.push_back(r.text);
        }
        return texts;
    }
    // No modal loop runs, so there is no return value to look at and the dialog's own result shows
    // whether OK went through.
    bool Accepted() const { return dialog.result() == QDialog::Accepted; }

    test::TempDir data;
    test::TempDir templates;
    RecordingPrompts prompts;
    CNewTestDlg dialog;

private:
    ScopedPrompts m_scope;
};

TEST_F(NewTestDlgTest, SuggestsTheNextNameOnlyWhenTheFolderExists)
{
    // There is no Test001 folder yet, so the name is free and must stay as it is.
    dialog.m_testName = "Test001";
    dialog.SuggestNextTestName();
    EXPECT_EQ(dialog.m_testName, "Test001");
    fs::create_directory(data / "Test001");
    fs::create_directory(data / "Test002");
    dialog.SuggestNextTestName();
    EXPECT_EQ(dialog.m_testName, "Test002");  // not tested again
    dialog.m_testName = "";                    // joins to the data folder itself
    dialog.SuggestNextTestName();
    EXPECT_EQ(dialog.m_testName, "002");
}

TEST_F(NewTestDlgTest, EmptyTemplateFolderGivesNoListAndOkAsksForATemplate)
{
    dialog.m_testName = "Test001";
    dialog.m_templateName = "NotSpecified";
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_templateList.count(), 0);
    dialog.OnOK();
    ASSERT_EQ(Texts(), std::vector<std::string>{"Please Select a Template"});
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Warning);
    EXPECT_FALSE(Accepted());
}

// Pairs the remembered template name with the row expected to be selected, where -1 means no row.
struct SelectCase {
    const char* remembered;
    int selected;
};

// The fixture is already a gtest Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class TemplateSelection : public NewTestDlgTest,
                          public ::testing::WithParamInterface<SelectCase> {};

TEST_P(TemplateSelection, SelectsTheRememberedTemplateIgnoringCase)
{
    // The files are created out of order, one has an upper case extension and one is no template.
    // The list must be sorted, accept ".TMT", drop the extensions and leave out notes.txt.
    for (const char* name : {"zeta.tmt", "tpl.tmt", "Alpha.TMT", "notes.txt"}) {
        Touch(templates / name);
    }
    dialog.m_templateName = GetParam().remembered;
    dialog.OnInitDialog();
    EXPECT_EQ(Items(dialog.m_templateList), (std::vector<std::string>{"Alpha", "tpl", "zeta"}));
    EXPECT_EQ(dialog.m_templateList.currentIndex(), GetParam().selected);
}

// "NotSpecified" in either spelling selects the first row. "TPL" finds "tpl" in row 1, and a name
// without a file selects nothing.
INSTANTIATE_TEST_SUITE_P(Remembered, TemplateSelection,
                         ::testing::Values(SelectCase{"NotSpecified", 0},
                                           SelectCase{"notspecified", 0}, SelectCase{"TPL", 1},
                                           SelectCase{"zeta", 2}, SelectCase{"other", -1}));

TEST_F(NewTestDlgTest, TemplateFolderLosingFocusRefillsTheList)
{
    dialog.m_templateName = "b";
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_templateList.count(), 0);
    test::TempDir other;
    Touch(other / "a.tmt");
    Touch(other / "b.tmt");
    // Changes the control alone. The member m_templateDir follows when the focus handler runs,
    // which also selects the remembered "b" although the first folder had no such template.
    FindControl<QLineEdit>(&dialog, CNewTestDlg::IDC_TEMPLATE_DIR)
        ->setText(QString::fromStdString(other.Path().string()));
    dialog.OnKillFocusTemplateDir();
    EXPECT_EQ(Items(dialog.m_templateList), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dialog.m_templateList.currentText(), "b");
    EXPECT_EQ(dialog.m_templateDir, other.Path().string());
}

TEST_F(NewTestDlgTest, OkTakesTheSelectedTemplateAndANewFolder)
{
    Touch(templates / "Tpl.tmt");
    dialog.m_testName = "Test001";
    dialog.m_templateName = "tpl";
    dialog.OnInitDialog();
    dialog.OnOK();
    EXPECT_TRUE(Accepted());
    // The remembered "tpl" matched without regard to case, and OK replaces it with the spelling of
    // the file.
    EXPECT_EQ(dialog.m_templateName, "Tpl");
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(NewTestDlgTest, OverwriteYesDeletesTheWholeOldTest)
{
    Touch(templates / "tpl.tmt");
    Touch(data / "Test001" / "Logs" / "x");
    Touch(data / "Test001" / "Images" / "y.jpg");
    Touch(data / "Test001" / "Test001.tst");
    Touch(data / "Keep" / "k");
    dialog.m_testName = "Test001";
    dialog.m_templateName = "tpl";
    dialog.OnInitDialog();

    // Answers No first to prove that asking deletes nothing. The Yes that follows removes the
    // whole Test001 folder but not its neighbour Keep.
    prompts.ScriptAnswer(IDNO);
    dialog.OnOK();
    EXPECT_FALSE(Accepted());
    EXPECT_TRUE(fs::exists(data / "Test001" / "Logs" / "x"));

    prompts.ScriptAnswer(IDYES);
    dialog.OnOK();
    EXPECT_TRUE(Accepted());
    EXPECT_FALSE(fs::exists(data / "Test001"));
    EXPECT_TRUE(fs::exists(data / "Keep" / "k"));
    const std::vector<PromptRequest> asked = prompts.Requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, "Selected Test Directory Exists.  Overwrite?");
    EXPECT_EQ(asked[0].icon, PromptIcon::Warning);
    EXPECT_EQ(asked[0].buttons, PromptButtons::YesNo);
}

TEST_F(NewTestDlgTest, NamesOutsideOneFolderAreRefusedWithNothingDeleted)
{
    Touch(templates / "tpl.tmt");
    const fs::path parent = data.Path();
    fs::create_directories(parent / "D" / "a" / "b");
    Touch(parent / "D" / "file");
    Touch(parent / "D" / "a" / "b" / "deep");
    Touch(parent / "outside");
    // The data folder lies one level down, so each bad name would point at something that exists:
    // "" and "." at D itself, ".." at its parent and "a/b" at a nested folder.
    dialog.m_dataDir = (parent / "D").string();
    dialog.m_templateName = "tpl";
    dialog.OnInitDialog();
    for (const char* name : {"", ".", "..", "a/b", "a\\b"}) {
        prompts.Clear();
        // Yes is scripted so that an overwrite question, if one came, would be confirmed and the
        // loss would show in the checks after the loop.
        prompts.ScriptAnswer(IDYES);
        FindControl<QLineEdit>(&dialog, CNewTestDlg::IDC_TEST_NAME)->setText(name);
        // Clears the result of the previous round, so Accepted reports on this name alone.
        dialog.setResult(0);
        dialog.OnOK();
        EXPECT_FALSE(Accepted()) << name;
        ASSERT_EQ(prompts.Requests().size(), 1u) << name;
        EXPECT_NE(prompts.Requests()[0].text.find("one folder name"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(parent / "D" / "file"));
    EXPECT_TRUE(fs::exists(parent / "D" / "a" / "b" / "deep"));
    EXPECT_TRUE(fs::exists(parent / "outside"));
}

TEST_F(NewTestDlgTest, ALinkedTestFolderLosesTheLinkNotTheTarget)
{
    Touch(templates / "tpl.tmt");
    test::TempDir elsewhere;
    Touch(elsewhere / "Logs" / "precious");
    fs::create_directory_symlink(elsewhere.Path(), data / "Test001");
    dialog.m_testName = "Test001";
    dialog.m_templateName = "tpl";
    dialog.OnInitDialog();
    prompts.ScriptAnswer(IDYES);
    dialog.OnOK();
    EXPECT_TRUE(Accepted());
    // symlink_status looks at the link itself, where a plain exists on the path would follow it to
    // the target. The link must be gone while the linked folder keeps its files.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "Test001")));
    EXPECT_TRUE(fs::exists(elsewhere / "Logs" / "precious"));
}

TEST_F(NewTestDlgTest, LooksLikeItsTemplate)
{
    Touch(templates / "tpl.tmt");
    Touch(templates / "Other.tmt");
    dialog.m_testName = "Test001";
    dialog.m_templateName = "tpl";
    dialog.OnInitDialog();
    dialog.show();
    const QImage shot = test::Shot(dialog, "new_test_dialog");
    EXPECT_EQ(dialog.windowTitle(), "Create Test From Template");
    // Looks the controls up by plain numbers, so a change to one of these ids shows up here.
    for (int id : {1232, 1234, 1236, 1237, 1238, 1240, IDOK, IDCANCEL}) {
        EXPECT_NE(FindControl<QWidget>(&dialog, id), nullptr) << id;
    }
    EXPECT_EQ(FindControl<QPushButton>(&dialog, 1237)->text(), "Browse");
    EXPECT_EQ(FindControl<QPushButton>(&dialog, IDOK)->text(), "OK");
    EXPECT_FALSE(shot.isNull());
}

// Acts on the folder chooser once it runs.
void OnFolderDialog(const std::function<void(QFileDialog&)>& act)
{
    // A zero timer fires when an event loop next runs, which is the chooser's own modal loop. This
    // must therefore be called before the call that opens the chooser and blocks. The action is
    // captured by copy because the caller's temporary is gone by then.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), CFolderDialog::kObjectName);
        act(*dialog);
    });
}

TEST_F(NewTestDlgTest, CancelledFolderChooserLeavesTheFields)
{
    dialog.m_testName = "Test001";
    dialog.OnInitDialog();
    QString title;
    QString start;
    OnFolderDialog([&](QFileDialog& chooser) {
        title = chooser.windowTitle();
        start = chooser.directory().absolutePath();
        chooser.reject();
    });
    // Blocks until the queued action rejects the chooser, so the locals it captured by reference
    // are still alive and already filled on return.
    dialog.OnBrowseDataDir();
    EXPECT_EQ(title, "Select Data Directory");
    EXPECT_EQ(start.toStdString(), fs::canonical(data.Path()).string());
    EXPECT_EQ(dialog.m_dataDir, data.Path().string());
    OnFolderDialog([](QFileDialog& chooser) { chooser.reject(); });
    dialog.OnBrowseTemplateDir();
    EXPECT_EQ(dialog.m_templateDir, templates.Path().string());
}

TEST_F(NewTestDlgTest, ChosenFolderBecomesTheField)
{
    dialog.OnInitDialog();
    test::TempDir other;
    Touch(other / "new.tmt");
    OnFolderDialog([&](QFileDialog& chooser) {
        chooser.selectFile(QString::fromStdString(other.Path().string()));
        // QFileDialog makes accept protected while QDialog has it public, so the call goes through
        // the base class. It is virtual and still runs the file dialog's version.
        static_cast<QDialog&>(chooser).accept();
    });
    dialog.OnBrowseTemplateDir();
    EXPECT_EQ(fs::canonical(dialog.m_templateDir), fs::canonical(other.Path()));
    // Choosing a folder refills the template list, just as leaving the edited field does.
    EXPECT_EQ(Items(dialog.m_templateList), std::vector<std::string>{"new"});
}

TEST(FolderDialog, AnswersCancelAndOk)
{
    test::TempDir folder;
    CFolderDialog chooser("Pick", folder.Path().string().c_str(), nullptr);
    OnFolderDialog([](QFileDialog& d) { d.reject(); });
    EXPECT_EQ(chooser.DoModal(), IDCANCEL);
    // After a cancel the path is empty and not the start folder that was passed in. The same
    // chooser object is then run a second time.
    EXPECT_EQ(chooser.GetFolderPath(), "");
    OnFolderDialog([&](QFileDialog& d) {
        d.selectFile(QString::fromStdString(folder.Path().string()));
        static_cast<QDialog&>(d).accept();
    });
    EXPECT_EQ(chooser.DoModal(), IDOK);
    EXPECT_EQ(fs::canonical(chooser.GetFolderPath()), fs::canonical(folder.Path()));
}

}  // namespace
}  // namespace qm
