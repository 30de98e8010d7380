/*
 * Checks the dialog that names a test template, and the save that uses it, on real files in a
 * temporary folder. The fixture writes the folder into the profile first, since the dialog takes
 * its folder from there when OnInitDialog runs. Prompts are recorded and answered from a script,
 * so an answer must be queued before the call that asks. The dialog tests call the handlers
 * directly without a modal loop; the last test runs the real modal dialog and steers it by timers
 * queued beforehand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/shared/ControlIds.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/dialogs/SaveAsTemplateDlg.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Returns the texts in the order shown, so a comparison checks sorting as well as content.
std::vector<std::string> ListEntries(const QListWidget& list)
{
    std::vector<std::string> entries;
    for (int i = 0; i < list.count(); ++i) {
        entries.push_back(list.item(i)->text().toStdString());
    }
    return entries;
}

class SaveTemplateDlgTest : public test::ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        AppProfile().WriteString("Settings", "TemplateDir", templates.Path().string());
        // The names are created out of order and one has another extension, so a sorted and
        // filtered list must be the dialog's own work. Each file holds its own name as content,
        // which makes an overwrite visible.
        for (const char* name : {"beta.tmt", "Alpha.tmt", "gamma.tmt", "skip.txt"}) {
            // The stream is a temporary that closes at the end of the statement, so the file is
            // complete before a dialog lists the folder.
            std::ofstream(templates / name) << name;
        }
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const PromptRequest& r : prompts.Requests()) {
            texts.push_back(r.text);
        }
        return texts;
    }

    test::TempDir templates;
    RecordingPrompts prompts;
    // Declared after the recorder, so it is destroyed first and the prompts are never routed to a
    // recorder that is gone.
    ScopedPrompts scope{prompts};
};

TEST_F(SaveTemplateDlgTest, ListsTheTemplatesSortedAndDoubleClickFillsTheName)
{
    CSaveAsTemplateDlg dialog;
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_templateDir, templates.Path().string());
    EXPECT_EQ(FindControl<QLineEdit>(&dialog, 1310)->text().toStdString(),
              templates.Path().string());
    EXPECT_TRUE(FindControl<QLineEdit>(&dialog, 1310)->isReadOnly());
    EXPECT_EQ(ListEntries(dialog.m_templateList),
              (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    // Row 1 is "beta" after sorting. The double click fills both the member and the edit, and does
    // not close the dialog by itself.
    dialog.m_templateList.setCurrentRow(1);
    dialog.OnDblClkTemplateList();
    EXPECT_EQ(dialog.m_templateName, "beta");
    EXPECT_EQ(FindControl<QLineEdit>(&dialog, 1309)->text(), "beta");
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // "beta" exists, yet OK asks nothing here: the overwrite question belongs to
    // SaveDocumentAsTemplate, not to the dialog.
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(SaveTemplateDlgTest, DeleteAsksAndYesDeletesFileAndEntry)
{
    CSaveAsTemplateDlg dialog;
    dialog.OnInitDialog();
    dialog.OnDeleteTemplate();  // nothing selected: nothing asked
    EXPECT_TRUE(prompts.Requests().empty());
    dialog.m_templateList.setCurrentRow(0);
    // No comes first, so the file and all three entries must survive before the same row is
    // deleted with Yes.
    prompts.ScriptAnswer(IDNO);
    dialog.OnDeleteTemplate();
    EXPECT_TRUE(fs::exists(templates / "Alpha.tmt"));
    EXPECT_EQ(dialog.m_templateList.count(), 3);
    prompts.ScriptAnswer(IDYES);
    dialog.OnDeleteTemplate();
    EXPECT_FALSE(fs::exists(templates / "Alpha.tmt"));
    EXPECT_EQ(ListEntries(dialog.m_templateList), (std::vector<std::string>{"beta", "gamma"}));
    // The question came twice, once for No and once for Yes; the call with no selection added
    // none.
    EXPECT_EQ(Texts(), (std::vector<std::string>(2, "Are you sure you want to Delete\nThis Template?")));
    EXPECT_EQ(prompts.Requests()[0].buttons, PromptButtons::YesNo);
}

TEST_F(SaveTemplateDlgTest, AFailedDeleteIsSilentAndTheEntryGoes)
{
    CSaveAsTemplateDlg dialog;
    dialog.OnInitDialog();
    // The list was filled before this, so it still shows an entry whose file no longer exists.
    fs::remove(templates / "gamma.tmt");  // gone behind the dialog's back
    dialog.m_templateList.setCurrentRow(2);
    prompts.ScriptAnswer(IDYES);
    dialog.OnDeleteTemplate();
    // The one request is the question itself. The failed delete adds no message, and the entry
    // goes just as after a successful one.
    EXPECT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(ListEntries(dialog.m_templateList), (std::vector<std::string>{"Alpha", "beta"}));
}

TEST_F(SaveTemplateDlgTest, EmptyOrPathNamesAreRefused)
{
    CSaveAsTemplateDlg dialog;
    dialog.OnInitDialog();
    // No name has been typed, so OK asks for one and the dialog is not accepted.
    dialog.OnOK();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Please Specify a Template Name"});
    EXPECT_EQ(prompts.Requests()[0].buttons, PromptButtons::Ok);
    // A template name must stay a plain file name inside the template folder. The dots and both
    // kinds of slash could lead elsewhere, so each is refused with one message.
    for (const char* name : {".", "..", "../x", "a/b", "a\\b"}) {
        prompts.Clear();
        FindControl<QLineEdit>(&dialog, 1309)->setText(name);
        dialog.OnOK();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << name;
        EXPECT_EQ(prompts.Requests().size(), 1u) << name;
    }
    // The same dialog accepts a good name afterwards, so a refusal leaves it usable.
    FindControl<QLineEdit>(&dialog, 1309)->setText("fresh");
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_templateName, "fresh");
}

TEST_F(SaveTemplateDlgTest, LooksLikeItsTemplate)
{
    CSaveAsTemplateDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    test::Shot(dialog, "save_template_dialog");
    // The template folder shows whole, from its start.
    const QLineEdit* folder = FindControl<QLineEdit>(&dialog, CSaveAsTemplateDlg::IDC_TEMPLATE_DIR);
    // The edit must be at least 8 pixels wider than the text, room for its frame and margins.
    EXPECT_GE(folder->width(), folder->fontMetrics().horizontalAdvance(folder->text()) + 8);
    // With the cursor at the end, a line edit scrolls a long text and hides its start.
    EXPECT_EQ(folder->cursorPosition(), 0);
    EXPECT_EQ(dialog.windowTitle(), "Save Test As Template");
    EXPECT_EQ(FindControl<QPushButton>(&dialog, 1428)->text(), "Delete Template");
    EXPECT_EQ(FindControl<QPushButton>(&dialog, IDOK)->text(), "Save");
    EXPECT_EQ(FindControl<QPushButton>(&dialog, IDCANCEL)->text(), "Cancel");
}

// Runs act on the save dialog once it is shown.
void OnSaveDialog(std::function<void(CSaveAsTemplateDlg&)> act)
{
    // The timer fires once an event loop runs, which is the modal loop of the dialog, so this has
    // to be called before the call that blocks. The action is captured by copy because this
    // function has returned by then.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<CSaveAsTemplateDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
}

TEST_F(SaveTemplateDlgTest, SaveAsTemplateWritesTheFileAfterTheOverwriteQuestion)
{
    CCrimblerQuibDoc document(nullptr, nullptr);
    document.m_collection = std::make_unique<test::FakeCollection>(16);
    // Set so that the test can tell a save, which clears the flag, from a cancelled one, which
    // must leave it.
    document.m_collection->modified = true;
    const std::string before = test::ReadBytes(templates / "beta.tmt");

    // "beta" exists: No shows the dialog again, where Cancel ends it with nothing written.
    OnSaveDialog([](CSaveAsTemplateDlg& d) {
        FindControl<QLineEdit>(&d, 1309)->setText("beta");
        d.OnOK();
        // Queued after OK has ended the first dialog, so it fires in the loop of the dialog that
        // No brings back. Without it that second dialog would wait for ever.
        OnSaveDialog([](CSaveAsTemplateDlg& again) { again.reject(); });
    });
    prompts.ScriptAnswer(IDNO);
    SaveDocumentAsTemplate(document);
    EXPECT_EQ(test::ReadBytes(templates / "beta.tmt"), before);
    EXPECT_TRUE(document.m_collection->modified);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text,
              "This Template Name Already Exists\nDo you want to Overwrite the Existing Template?");
    // No is the default answer, so a hasty Enter does not overwrite a template.
    EXPECT_EQ(prompts.Requests()[0].defaultAnswer, IDNO);

    OnSaveDialog([](CSaveAsTemplateDlg& d) {
        FindControl<QLineEdit>(&d, 1309)->setText("fresh");
        d.OnOK();
    });
    SaveDocumentAsTemplate(document);
    EXPECT_TRUE(fs::exists(templates / "fresh.tmt"));
    // The header text shows that the document really was written, not just an empty file created.
    EXPECT_NE(test::ReadBytes(templates / "fresh.tmt").find("BEGIN_HEADER"), std::string::npos);
    EXPECT_FALSE(document.m_collection->modified);
    document.Close();
}

}  // namespace
}  // namespace qm
