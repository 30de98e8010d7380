/*
 * Runs a directory-only file dialog, built anew for each call, and keeps the chosen folder as a
 * string for the caller to fetch after IDOK.
 */
#include "app/dialogs/FolderDialog.h"

#include <QFileDialog>

#include "platform/UiPrompts.h"

namespace qm {

CFolderDialog::CFolderDialog(std::string title, const char* initialFolder, QWidget* owner)
    : m_title(std::move(title)),
      m_initialFolder(initialFolder != nullptr ? initialFolder : ""),
      m_owner(owner)
{
}

int CFolderDialog::DoModal()
{
    QFileDialog dialog(m_owner, QString::fromStdString(m_title),
                       QString::fromStdString(m_initialFolder));
    dialog.setObjectName(QString::fromLatin1(kObjectName));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) {
        return IDCANCEL;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return -1;
    }
    // Written only on success, so after a cancelled or empty choice the path of an earlier
    // successful run is still there.
    m_chosenPath = chosen.front().toStdString();
    return IDOK;
}

}  // namespace qm
