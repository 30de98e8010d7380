// Dialog 169 "Data Output Settings" of a live test: the JPEG quality of saved images and
// whether the test's images go into its "Images" sub-folder. OK keeps both in the profile's
// "DataPreferences" and applies the sub-folder choice to the open test. GUI thread.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace qm {

class Collection;

class CDataOutputSettingsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 169;
    enum Id : int {
        kTabDelimited = 1294,
        kCommaDelimited = 1308,
        kConfigureColumns = 1295,
        kImageQuality = 1451,
        kImageSubFolder = 2439,
    };

    // collection may be null (then only the profile is written).
    CDataOutputSettingsDlg(int imageQuality, int imageSubFolder, Collection* collection,
                           QWidget* parent = nullptr);

    int DoModal();
    void UpdateData(bool save);
    // Stays open, after the box, when the quality is not a number.
    void OnOK();

    int m_format = 1;
    int m_imageQuality;
    bool m_imageSubFolder;

private:
    Collection* m_collection;
    QButtonGroup m_formatGroup;
    QRadioButton* m_tabRadio;
    QRadioButton* m_commaRadio;
    QPushButton* m_configure;
    QLineEdit* m_qualityEdit;
    QCheckBox* m_subFolderCheck;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// The Settings > Data Output command: the dialog from the profile's values.
void RunDataOutputSettings(Collection* collection, QWidget* parent);

}  // namespace qm
