// Dialog 161 "Create Test From Template": the template, the test name and the data folder
// under which Collect New creates the test folder. The caller sets the four strings, calls
// SuggestNextTestName, runs the dialog and, after IDOK, reads the strings back (the template
// name is then the chosen template's name without folder and extension). GUI thread.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <string_view>

namespace qm {

// A template file's name without folder and extension: between the last '/' and the last '.'.
std::string TemplateNameOf(const std::string& path);
// The dialogs' colours: 0xFAFAFA behind, white writable edits, black text.
void ApplyDialogColours(QWidget& dialog);

class CNewTestDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 161;
    static constexpr int IDC_TEMPLATE_LIST = 1232;
    static constexpr int IDC_TEST_NAME = 1234;
    static constexpr int IDC_DATA_DIR = 1236;
    static constexpr int IDC_BROWSE_DATA_DIR = 1237;
    static constexpr int IDC_TEMPLATE_DIR = 1238;
    static constexpr int IDC_BROWSE_TEMPLATE_DIR = 1240;

    explicit CNewTestDlg(QWidget* parent = nullptr);

    // The name after name when a test of that name exists: its trailing digit run counted up
    // with at least three digits, or "002" appended when it has no digits or is digits only.
    static std::string NextTestName(std::string_view name);
    // When the folder <data folder>/<test name> exists, the test name becomes the next one
    // (not tested again: OK asks before overwriting).
    void SuggestNextTestName();

    // Shows the strings and fills the list, then runs the dialog: IDOK or IDCANCEL.
    int DoModal();
    // The strings into the controls and the template list filled (what showing does first).
    void OnInitDialog();
    // Refills the template list from the template folder and selects the remembered one.
    void FillTemplateList();
    // Controls to strings (save) or strings to controls.
    void UpdateData(bool save);

    void OnBrowseDataDir();
    void OnBrowseTemplateDir();
    void OnKillFocusTemplateDir();
    // Closes with IDOK once a template is selected, the test name is one folder name and the
    // test folder is free (or the operator agreed to delete it and it went).
    void OnOK();

    // Members in order.
    QComboBox m_templateList;
    std::string m_testName;
    std::string m_dataDir;
    std::string m_templateDir;
    std::string m_templateName;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit m_testNameEdit;
    QLineEdit m_dataDirEdit;
    QLineEdit m_templateDirEdit;
    QPushButton m_browseDataDir;
    QPushButton m_browseTemplateDir;
    QPushButton m_ok;
    QPushButton m_cancel;
};

}  // namespace qm
