/*
 * Asks for a template name, lists and deletes the templates in the application's folder, and saves
 * the open test's protocol under the chosen name. The dialog only collects and checks the name;
 * SaveDocumentAsTemplate drives it in a loop, then checks the sequence form, the path length and
 * an existing file before it writes. The protocol is marked as saved only after the writer reports
 * success. List entries carry bare names, and ".tmt" is added wherever a path is built.
 */
#include "app/dialogs/SaveAsTemplateDlg.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/NewTestDlg.h"
#include "platform/DirUtil.h"
#include "platform/PathRules.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"

namespace qm {

namespace {

// Counted in bytes of the whole path, folder and extension included: 1023 bytes pass and 1024 are
// refused.
constexpr std::size_t kMaxTemplatePath = 1023;

}  // namespace

CSaveAsTemplateDlg::CSaveAsTemplateDlg(QWidget* parent)
    : QDialog(parent), m_templateDir(theApp().GetTemplateDir())
{
    SetControlId(this, IDD);
    setWindowTitle(QStringLiteral("Save Test As Template"));
    ApplyDialogColours(*this);
    SetControlId(&m_templateList, IDC_TEMPLATE_LIST);
    SetControlId(&m_templateNameEdit, IDC_TEMPLATE_NAME);
    SetControlId(&m_templateDirEdit, IDC_TEMPLATE_DIR);
    m_templateDirEdit.setReadOnly(true);
    m_templateDirEdit.setStyleSheet(QStringLiteral("background: #EEEEEE; color: black"));
    m_delete.setText(QStringLiteral("Delete Template"));
    SetControlId(&m_delete, IDC_DELETE_TEMPLATE);
    m_save.setText(QStringLiteral("Save"));
    SetControlId(&m_save, IDOK);
    m_save.setDefault(true);
    m_cancel.setText(QStringLiteral("Cancel"));
    SetControlId(&m_cancel, IDCANCEL);
    // Qt would otherwise make a focused button the default one; with this off for Delete and
    // Cancel, Enter keeps meaning Save.
    m_delete.setAutoDefault(false);
    m_cancel.setAutoDefault(false);
    m_templateList.setMinimumSize(260, 160);

    // The layouts hand the member widgets to the dialog as children. As members they are destroyed
    // before the QDialog base, so they leave the parent before it deletes its remaining children,
    // such as the labels made with new.
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Template Name "), this), 0, 0);
    grid->addWidget(&m_templateNameEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Existing Templates"), this), 1, 0,
                    Qt::AlignTop);
    grid->addWidget(&m_templateList, 1, 1);
    grid->addWidget(&m_delete, 2, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Template Directory"), this), 3, 0);
    grid->addWidget(&m_templateDirEdit, 3, 1);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(&m_save);
    buttons->addWidget(&m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(&m_templateList, &QListWidget::itemDoubleClicked, this,
            [this] { OnDblClkTemplateList(); });
    connect(&m_delete, &QPushButton::clicked, this, [this] { OnDeleteTemplate(); });
    connect(&m_save, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The list is filled before exec starts the event loop. IDOK can come only from OnOK, after the
// name has passed its checks; Cancel and closing the window give IDCANCEL.
int CSaveAsTemplateDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSaveAsTemplateDlg::OnInitDialog()
{
    UpdateData(false);
    m_templateList.clear();
    // The listing comes sorted by upper-cased name: the order of a sorted list box.
    std::vector<std::string> files;
    DirUtilL().ListFiles(files, m_templateDir, "tmt", false);
    for (const std::string& file : files) {
        m_templateList.addItem(QString::fromStdString(TemplateNameOf(file)));
    }
}

// Saving reads the name alone, because the folder field is read-only and m_templateDir never
// changes after construction.
void CSaveAsTemplateDlg::UpdateData(bool save)
{
    if (save) {
        m_templateName = m_templateNameEdit.text().toStdString();
        return;
    }
    m_templateNameEdit.setText(QString::fromStdString(m_templateName));
    const QString folder = QString::fromStdString(m_templateDir);
    m_templateDirEdit.setText(folder);
    // The whole folder shows, as far as the screen allows; its start when it cannot.
    const int needed = m_templateDirEdit.fontMetrics().horizontalAdvance(folder) + 16;
    const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    // On a screen 1920 pixels wide the limit is 1440: a folder text of 700 pixels gets a field of
    // 716, and one of 1500 pixels gets 1440, with the full path left to the tooltip.
    const int most = shown != nullptr ? shown->availableGeometry().width() * 3 / 4 : 1000;
    m_templateDirEdit.setMinimumWidth(std::min(needed, most));
    m_templateDirEdit.setCursorPosition(0);
    m_templateDirEdit.setToolTip(folder);
}

// Only copies the entry into the name field. Nothing is saved until Save is pressed, and an
// existing name then leads to the overwrite question.
void CSaveAsTemplateDlg::OnDblClkTemplateList()
{
    const QListWidgetItem* item = m_templateList.currentItem();
    if (item == nullptr) {
        return;
    }
    m_templateName = item->text().toStdString();
    UpdateData(false);
}

void CSaveAsTemplateDlg::OnDeleteTemplate()
{
    QListWidgetItem* item = m_templateList.currentItem();
    if (item == nullptr) {
        return;
    }
    if (ShowMessage("Are you sure you want to Delete\nThis Template?", kProgramName,
                    PromptIcon::None, PromptButtons::YesNo, IDYES) != IDYES) {
        return;
    }
    // A file that cannot be deleted is not reported; its entry goes all the same.
    std::error_code ignored;
    // The overload with an error code does not throw, so a locked or vanished file cannot send an
    // exception through the Qt event handler.
    std::filesystem::remove(m_templateDir + "/" + item->text().toStdString() + ".tmt", ignored);
    // takeItem removes the entry from the list and passes its ownership to the caller, hence the
    // delete.
    delete m_templateList.takeItem(m_templateList.row(item));
}

void CSaveAsTemplateDlg::OnOK()
{
    // The name must be fetched first, since the checks below look at the member and not at the
    // field. Each refusal returns without accept, so the dialog stays open for a correction.
    UpdateData(true);
    if (m_templateName.empty()) {
        ShowMessage("Please Specify a Template Name", kProgramName, PromptIcon::None);
        return;
    }
    // The name becomes a file in the template folder and nothing else.
    if (!IsSinglePathComponent(m_templateName)) {
        ShowMessage(
            "The template name must be one file name: not \".\" or \"..\", and without "
            "'/' or '\\'.",
            kProgramName, PromptIcon::Warning);
        return;
    }
    accept();
}

void SaveDocumentAsTemplate(CCrimblerQuibDoc& document)
{
    QWidget* owner = document.MainFrame();
    // Each turn builds a new dialog, so after a No to overwriting the folder is listed again and
    // the name has to be entered again.
    for (;;) {
        CSaveAsTemplateDlg dialog(owner);
        if (dialog.DoModal() != IDOK) {
            return;
        }
        // The check runs only when the document has an input view; without one the save goes on. A
        // negative result ends the whole command and does not show the dialog again.
        if (IDocInputView* form = document.FindInputView()) {
            if (form->CheckSequence() < 0) {
                return;  // the form has shown why
            }
        }
        const std::string path = dialog.m_templateDir + "/" + dialog.m_templateName + ".tmt";
        if (path.size() > kMaxTemplatePath) {
            // Cut to the length the file name field holds, it would name another file.
            ShowMessage("The template path is too long:\n" + path, kProgramName,
                        PromptIcon::Warning);
            return;
        }
        if (DirUtilL().Exists(path) &&
            ShowMessage("This Template Name Already Exists\nDo you want to Overwrite the "
                        "Existing Template?",
                        kProgramName, PromptIcon::Warning, PromptButtons::YesNo, IDNO) != IDYES) {
            continue;
        }
        Collection* collection = document.GetCollection();
        if (collection == nullptr) {
            return;
        }
        // Only a result of 1 counts as written.
        if (document.m_dataFile.WriteTemplateFile(path, *collection) != 1) {
            return;  // the writer has logged it; the protocol stays unsaved
        }
        // These two lines go together and must follow the write: the flag is cleared and the
        // current controls become the loaded ones. Done earlier, a failed write would leave an
        // unsaved protocol marked as saved.
        collection->modified = false;
        collection->loadedControls = collection->controls;
        return;
    }
}

}  // namespace qm
