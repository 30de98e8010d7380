// The program's folder chooser: a directory-mode file dialog (non-native, so it looks and
// behaves the same on every desktop and can be driven in tests) with a title and a starting
// folder.
#pragma once

#include <QWidget>
#include <string>

namespace qm {

class CFolderDialog {
public:
    // initialFolder may be null (the chooser then starts where the file dialog likes).
    CFolderDialog(std::string title, const char* initialFolder, QWidget* owner);

    // IDOK (1) with the folder in GetFolderPath(); -1 when the chooser was left with a choice
    // that names no folder; IDCANCEL (2) when it was cancelled.
    int DoModal();
    const std::string& GetFolderPath() const { return m_chosenPath; }

    // The object name of the file dialog while it runs (tests find it by this).
    static constexpr const char* kObjectName = "qmFolderDialog";

private:
    std::string m_title;
    std::string m_initialFolder;
    std::string m_chosenPath;
    QWidget* m_owner;  // not owned
};

}  // namespace qm
