// Dialog 175 "Save Test As Template": the name under which the open test's protocol is saved
// as a template, the templates the template folder holds already, and deleting one of them.
// The dialog writes nothing; after IDOK the caller saves <folder>/<name>.tmt. GUI thread.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <string>

namespace qm {

class CCrimblerQuibDoc;

class CSaveAsTemplateDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 175;
    static constexpr int IDC_TEMPLATE_NAME = 1309;
    static constexpr int IDC_TEMPLATE_DIR = 1310;
    static constexpr int IDC_TEMPLATE_LIST = 1311;
    static constexpr int IDC_DELETE_TEMPLATE = 1428;

    // The template folder is the application's.
    explicit CSaveAsTemplateDlg(QWidget* parent = nullptr);

    // Lists the templates, then runs the dialog: IDOK (with a name) or IDCANCEL.
    int DoModal();
    // The strings into the controls and the list filled (what showing does first).
    void OnInitDialog();
    void UpdateData(bool save);
    void OnDblClkTemplateList();
    void OnDeleteTemplate();
    // Closes with IDOK when the name is a single file name.
    void OnOK();

    // Members in order.
    QListWidget m_templateList;
    std::string m_templateDir;
    std::string m_templateName;

private:
    QLineEdit m_templateNameEdit;
    QLineEdit m_templateDirEdit;
    QPushButton m_delete;
    QPushButton m_save;
    QPushButton m_cancel;
};

// The document's Save As Template: the dialog, the test-sequence form's check, the overwrite
// question (No shows the dialog again), the template file, and the protocol marked as saved.
void SaveDocumentAsTemplate(CCrimblerQuibDoc& document);

}  // namespace qm
