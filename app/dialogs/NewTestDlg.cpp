/*
 * Asks for a template, a test name and two folders, and accepts only when the test folder is free
 * or has been deleted with the operator's consent. The string members hold the state: UpdateData
 * copies them to and from the edits, so handlers save the edits before they use or change a
 * string. The template list is derived from the template folder and is refilled when that folder
 * is browsed or its edit loses the focus. OnOK makes the checks in order and deletes an old folder
 * last; creating the new one is left to the caller.
 */
#include "app/dialogs/NewTestDlg.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/shared/ControlIds.h"
#include "app/dialogs/FolderDialog.h"
#include "platform/DirUtil.h"
#include "platform/PathRules.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

constexpr const char* kBadTestName =
    "The test name must be one folder name: not empty, not \".\" or \"..\", and without "
    "'/' or '\\'.";

// Ui and Text convert between the strings' UTF-8 and Qt's text, so names with non-ASCII letters
// survive the round trip.
QString Ui(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Text(const QLineEdit& edit)
{
    return edit.text().toStdString();
}

}  // namespace

// A dot before the last slash belongs to a folder and is ignored: "/t/Steel.v2.tmt" gives
// "Steel.v2", and "/a.b/Steel" gives "Steel".
std::string TemplateNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    const std::size_t end = dot == std::string::npos || dot < begin ? path.size() : dot;
    return path.substr(begin, end - begin);
}

void ApplyDialogColours(QWidget& dialog)
{
    // Changes a copy and sets it back; child widgets inherit the colours from the dialog.
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, QColor(0xFA, 0xFA, 0xFA));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    dialog.setPalette(palette);
}

CNewTestDlg::CNewTestDlg(QWidget* parent) : QDialog(parent)
{
    SetControlId(this, IDD);
    setWindowTitle(QStringLiteral("Create Test From Template"));
    ApplyDialogColours(*this);
    SetControlId(&m_templateList, IDC_TEMPLATE_LIST);
    SetControlId(&m_testNameEdit, IDC_TEST_NAME);
    SetControlId(&m_dataDirEdit, IDC_DATA_DIR);
    SetControlId(&m_templateDirEdit, IDC_TEMPLATE_DIR);
    m_browseDataDir.setText(QStringLiteral("Browse"));
    SetControlId(&m_browseDataDir, IDC_BROWSE_DATA_DIR);
    m_browseTemplateDir.setText(QStringLiteral("Browse"));
    SetControlId(&m_browseTemplateDir, IDC_BROWSE_TEMPLATE_DIR);
    m_ok.setText(QStringLiteral("OK"));
    SetControlId(&m_ok, IDOK);
    m_ok.setDefault(true);
    m_cancel.setText(QStringLiteral("Cancel"));
    SetControlId(&m_cancel, IDCANCEL);
    m_templateList.setEditable(false);
    m_templateList.setMinimumWidth(260);
    // Buttons in a QDialog are auto-default, so a focused one would take the Enter key. Turning
    // this off for the others keeps Enter on OK.
    m_browseDataDir.setAutoDefault(false);
    m_browseTemplateDir.setAutoDefault(false);
    m_cancel.setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Select Template"), this), 0, 0);
    grid->addWidget(&m_templateList, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Test Name "), this), 1, 0);
    grid->addWidget(&m_testNameEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Data Directory"), this), 2, 0);
    grid->addWidget(&m_dataDirEdit, 2, 1);
    grid->addWidget(&m_browseDataDir, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Template Directory"), this), 3, 0);
    grid->addWidget(&m_templateDirEdit, 3, 1);
    grid->addWidget(&m_browseTemplateDir, 3, 2);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(&m_ok);
    buttons->addWidget(&m_cancel);
    // The layout makes the member widgets children of the dialog. They are destroyed as members
    // before the QDialog base deletes its children, and so leave the child list in time. The
    // labels and nested layouts made with new are deleted through the dialog.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(&m_browseDataDir, &QPushButton::clicked, this, [this] { OnBrowseDataDir(); });
    connect(&m_browseTemplateDir, &QPushButton::clicked, this, [this] { OnBrowseTemplateDir(); });
    connect(&m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_templateDirEdit.installEventFilter(this);
}

// Splits the name into a prefix and its trailing digits, then counts up: "Test009" becomes
// "Test010", "Run7" becomes "Run008" and "A1234" becomes "A1235". Leading zeros beyond three
// digits are not kept: "A0007" becomes "A008". Digits alone have no prefix, so "2024" becomes
// "2024002".
std::string CNewTestDlg::NextTestName(std::string_view name)
{
    std::size_t digits = name.size();
    // The cast is needed because isdigit is undefined for negative values, which bytes of UTF-8
    // letters can have as plain char.
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) != 0) {
        --digits;
    }
    const std::string prefix(name.substr(0, digits));
    const std::string_view run = name.substr(digits);
    if (prefix.empty() || run.empty()) {
        return std::string(name) + "002";
    }
    // A run longer than a 64-bit count holds is no number to count up: it is kept and
    // "002" appended, like a name without digits.
    if (run.size() > 18) {
        return std::string(name) + "002";
    }
    // At most 18 digits arrive here, so even 999999999999999999 plus one fits a long long.
    long long n = 0;
    for (const char c : run) {
        n = n * 10 + (c - '0');
    }
    ++n;
    const char* format = n < 10 ? "%s00%lld" : (n < 100 ? "%s0%lld" : "%s%lld");
    // The first call only measures. The second gets one byte more than size() for the terminating
    // zero, which falls on the string's own terminator.
    const int length = std::snprintf(nullptr, 0, format, prefix.c_str(), n);
    std::string result(static_cast<std::size_t>(length), '\0');
    std::snprintf(result.data(), result.size() + 1, format, prefix.c_str(), n);
    return result;
}

void CNewTestDlg::SuggestNextTestName()
{
    if (!DirUtilL().Exists(m_dataDir + "/" + m_testName)) {
        return;
    }
    m_testName = NextTestName(m_testName);
}

int CNewTestDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CNewTestDlg::OnInitDialog()
{
    UpdateData(false);
    FillTemplateList();
}

void CNewTestDlg::UpdateData(bool save)
{
    if (save) {
        m_testName = Text(m_testNameEdit);
        m_dataDir = Text(m_dataDirEdit);
        m_templateDir = Text(m_templateDirEdit);
        return;
    }
    m_testNameEdit.setText(Ui(m_testName));
    m_dataDirEdit.setText(Ui(m_dataDir));
    m_templateDirEdit.setText(Ui(m_templateDir));
}

// Reads m_templateDir, not the edit, so callers save the edits first when the operator may have
// typed a folder.
void CNewTestDlg::FillTemplateList()
{
    m_templateList.clear();
    std::vector<std::string> files;
    DirUtilL().ListFiles(files, m_templateDir, "tmt", false);
    const std::string wanted = ToUpper(m_templateName);
    int selected = -1;
    for (const std::string& file : files) {
        const std::string name = TemplateNameOf(file);
        // Case is ignored and the first match wins. The count before addItem is the index this
        // file is about to get.
        if (selected < 0 && ToUpper(name) == wanted) {
            selected = m_templateList.count();
        }
        m_templateList.addItem(Ui(name));
    }
    // Only the remembered name "NotSpecified", in any case, falls back to the first template;
    // another name that is not found leaves nothing selected.
    if (selected < 0 && wanted == "NOTSPECIFIED" && m_templateList.count() > 0) {
        selected = 0;
    }
    // Needed for -1 too: Qt selects the first item added to an empty box by itself, and OnOK
    // relies on -1 to refuse a missing choice.
    m_templateList.setCurrentIndex(selected);
}

void CNewTestDlg::OnBrowseDataDir()
{
    // Saves a test name or folder typed so far, which UpdateData(false) would otherwise overwrite
    // with the old strings.
    UpdateData(true);
    CFolderDialog chooser("Select Data Directory", m_dataDir.c_str(), this);
    if (chooser.DoModal() == IDOK) {
        m_dataDir = chooser.GetFolderPath();
    }
    UpdateData(false);
}

void CNewTestDlg::OnBrowseTemplateDir()
{
    UpdateData(true);
    CFolderDialog chooser("Select Template Directory", m_templateDir.c_str(), this);
    if (chooser.DoModal() == IDOK) {
        m_templateDir = chooser.GetFolderPath();
        UpdateData(false);
        FillTemplateList();
    }
}

void CNewTestDlg::OnKillFocusTemplateDir()
{
    UpdateData(true);
    FillTemplateList();
}

bool CNewTestDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed: it still goes on to the base class and the edit, which needs it
    // to end its own focus handling.
    if (watched == &m_templateDirEdit && event->type() == QEvent::FocusOut) {
        OnKillFocusTemplateDir();
    }
    return QDialog::eventFilter(watched, event);
}

void CNewTestDlg::OnOK()
{
    UpdateData(true);
    if (m_templateList.currentIndex() < 0) {
        ShowMessage("Please Select a Template", kProgramName, PromptIcon::Warning);
        return;
    }
    m_templateName = m_templateList.currentText().toStdString();
    // The name becomes a folder to create and, on Yes below, a folder to delete: it must not
    // reach the data folder itself, its parent or anywhere else.
    if (!IsSinglePathComponent(m_testName)) {
        ShowMessage(kBadTestName, kProgramName, PromptIcon::Warning);
        return;
    }
    // Built only after the name check, so a name such as ".." cannot turn this path into the
    // parent folder.
    const std::string testFolder = m_dataDir + "/" + m_testName;
    if (!DirUtilL().Exists(testFolder)) {
        accept();
        return;
    }
    if (ShowMessage("Selected Test Directory Exists.  Overwrite?", kProgramName,
                    PromptIcon::Warning, PromptButtons::YesNo, IDYES) != IDYES) {
        return;
    }
    // A second check on the joined path, directly before the deletion.
    if (!IsDirectChildOf(m_dataDir, testFolder)) {
        ShowMessage("The test folder " + testFolder + " is not inside the data folder.",
                    kProgramName, PromptIcon::Warning);
        return;
    }
    // The whole tree goes, so an overwritten test keeps none of the old run's logs and images
    // (a link goes as a link; its target is left alone).
    std::error_code error;
    // The error_code form reports failure instead of throwing. A failure can come after part of
    // the tree has gone; the dialog then stays open.
    std::filesystem::remove_all(testFolder, error);
    if (error) {
        ShowMessage("Cannot delete the test folder " + testFolder + "\n" + error.message(),
                    kProgramName, PromptIcon::Warning);
        return;
    }
    accept();
}

}  // namespace qm
