/*
 * Edits the JPEG quality and the image sub-folder choice, and on OK carries them to the profile
 * and to the open test's folder on disk. The constructor builds the controls and fills them, so
 * the dialog can be shown at once. OnOK checks the quality before it changes a member, then writes
 * the profile, then updates the collection and creates or removes the images folder. Without a
 * collection it stops after the profile.
 */
#include "app/dialogs/DataOutputSettingsDlg.h"

#include <QLabel>
#include <filesystem>
#include <system_error>

#include "app/shared/ControlIds.h"
#include "app/dialogs/DataColumnChooserDlg.h"
#include "app/dialogs/ToolDialogs.h"
#include "platform/DirUtil.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"

namespace qm {

namespace {

constexpr const char* kSection = "DataPreferences";

}  // namespace

CDataOutputSettingsDlg::CDataOutputSettingsDlg(int imageQuality, int imageSubFolder,
                                               Collection* collection, QWidget* parent)
    : QDialog(parent),
      m_imageQuality(imageQuality),
      m_imageSubFolder(imageSubFolder != 0),
      m_collection(collection)
{
    setWindowTitle("Data Output Settings");
    setFixedSize(330, 200);
    auto* columns = PlaceControl<QGroupBox>(this, 0, 10, 8, 310, 86);
    columns->setTitle("Output Columns");
    // Shares its place with the comma button and is hidden. Both buttons are disabled, so the
    // format stays at the initial 1, comma delimited, which UpdateData checks.
    m_tabRadio = PlaceControl<QRadioButton>(this, kTabDelimited, 20, 30, 190, 22);
    m_tabRadio->setText("tab delimitted (.xls)");
    m_tabRadio->hide();
    m_tabRadio->setEnabled(false);
    m_commaRadio = PlaceControl<QRadioButton>(this, kCommaDelimited, 20, 30, 190, 22);
    m_commaRadio->setText("comma delimitted (.csv)");
    m_commaRadio->setEnabled(false);
    m_formatGroup.addButton(m_tabRadio, 0);
    m_formatGroup.addButton(m_commaRadio, 1);
    // The column chooser is reached from the unit tests only.
    m_configure = PlaceControl<QPushButton>(this, kConfigureColumns, 20, 58, 100, 26);
    m_configure->setText("Configure");
    m_configure->setEnabled(false);

    auto* quality = PlaceControl<QLabel>(this, 0, 20, 104, 150, 36);
    quality->setText("JPEG Quality\n(0-100) ");
    m_qualityEdit = PlaceControl<QLineEdit>(this, kImageQuality, 180, 110, 70, 22);
    m_subFolderCheck = PlaceControl<QCheckBox>(this, kImageSubFolder, 20, 140, 300, 22);
    m_subFolderCheck->setText("Store in a SubFolder \"Images\"     ");

    m_ok = PlaceControl<QPushButton>(this, IDOK, 130, 168, 90, 26);
    m_ok->setText("OK");
    m_ok->setDefault(true);
    m_cancel = PlaceControl<QPushButton>(this, IDCANCEL, 230, 168, 90, 26);
    m_cancel->setText("Cancel");
    connect(m_configure, &QPushButton::clicked, this, [this] {
        if (m_collection != nullptr) {
            // The chooser works on the collection's own list, so its OK takes effect apart from
            // this dialog's OK or Cancel.
            CDataColumnChooserDlg chooser(m_collection->controls.outputColumns, this);
            chooser.DoModal();
        }
    });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateData(false);
}

int CDataOutputSettingsDlg::DoModal()
{
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// The quality is only shown here, not read back: its text can fail to convert, and OnOK does that
// step where it can still keep the dialog open.
void CDataOutputSettingsDlg::UpdateData(bool save)
{
    if (!save) {
        (m_format == 0 ? m_tabRadio : m_commaRadio)->setChecked(true);
        m_qualityEdit->setText(QString::number(m_imageQuality));
        m_subFolderCheck->setChecked(m_imageSubFolder);
        return;
    }
    m_format = m_tabRadio->isChecked() ? 0 : 1;
    m_imageSubFolder = m_subFolderCheck->isChecked();
}

void CDataOutputSettingsDlg::OnOK()
{
    bool ok = false;
    // An empty field or a text such as 90.5 clears ok. The return below then leaves members,
    // profile and collection as they were.
    const int quality = m_qualityEdit->text().trimmed().toInt(&ok);
    if (!ok) {
        ShowMessage("Please enter an integer.", kToolBoxCaption, PromptIcon::Warning);
        return;
    }
    m_imageQuality = quality;
    UpdateData(true);
    ProfileStore& profile = AppProfile();
    profile.WriteInt(kSection, "ImageQuality", m_imageQuality);
    profile.WriteInt(kSection, "ImageSubFolder", m_imageSubFolder ? 1 : 0);
    if (m_collection != nullptr) {
        m_collection->imageSubFolder = m_imageSubFolder ? 1 : 0;
        // With an empty test folder the joined path would begin with a slash and point to the root
        // of the file system, so the folder is handled only when the test has one.
        if (!m_collection->testFolder.empty()) {
            const std::string folder =
                m_collection->testFolder + "/" + m_collection->imagesFolderName;
            if (m_imageSubFolder) {
                DirUtilL().MakePath(folder, nullptr);
            } else {
                // Only an empty folder goes; one with images stays as it is.
                std::error_code error;
                // The overloads with an error code do not throw. A missing folder fails the first
                // test, and a folder that cannot be read counts as not empty, so it stays.
                if (std::filesystem::is_directory(folder, error) &&
                    std::filesystem::is_empty(folder, error)) {
                    std::filesystem::remove(folder, error);
                }
            }
        }
    }
    accept();
}

void RunDataOutputSettings(Collection* collection, QWidget* parent)
{
    ProfileStore& profile = AppProfile();
    CDataOutputSettingsDlg dialog(profile.GetInt(kSection, "ImageQuality", 90),
                                  profile.GetInt(kSection, "ImageSubFolder", 1), collection,
                                  parent);
    // The result is not needed: OnOK has already stored what was accepted.
    dialog.DoModal();
}

}  // namespace qm
