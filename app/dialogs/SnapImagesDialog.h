// The Snap Images dialog (dialog 176): where snapped images go (a base path, a name stem) and
// the number of the next image. The manual-control workers open it from their snap request
// through the engines' dialog seam, on the GUI thread, owned by the main window.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

namespace qm {

class SnapImagesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 176;
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr int kIdBasePath = 1094;
    static constexpr int kIdBrowse = 1095;
    static constexpr int kIdNameStem = 1096;
    static constexpr int kIdImageNumber = 1097;
    static constexpr int kMaxPathChars = 255;
    static constexpr int kMaxStemChars = 24;
    static constexpr const char* kBrowseTitle = "Select Active Directory";

    // Longer texts are cut at 255 (path) and 24 (stem) characters.
    SnapImagesDialog(QWidget* owner, const std::string& basePath, const std::string& stem,
                     uint32_t number);

    // Shows the dialog modally; the result flag (true after OK).
    bool Run();
    bool Result() const { return m_result; }
    void TakeResults(std::string& folder, std::string& stem, uint32_t& number) const;

    // The image number as the dialog reads it: an unsigned 32-bit decimal, blanks around it
    // allowed; anything else (a sign, other characters, a value that does not fit) reads 0.
    static uint32_t ReadImageNumber(const QString& text);

    // OK: reads the three fields; stays open without a message when the path has fewer than
    // 3 characters or the stem is empty, else sets the result flag and closes.
    void accept() override;
    // Cancel: clears the result flag and closes.
    void reject() override;

private:
    void Browse();
    void LayOut();

    QLabel m_pathLabel;
    QLabel m_stemLabel;
    QLabel m_numberLabel;
    QLineEdit m_basePath;
    QLineEdit m_nameStem;
    QLineEdit m_imageNumber;
    QPushButton m_browse;
    QPushButton m_ok;
    QPushButton m_cancel;

    QString m_path;
    QString m_stem;
    uint32_t m_number = 0;
    bool m_result = false;
};

// Browse's folder chooser: (owner, title, start folder) -> the folder chosen, empty when
// cancelled. A directory-mode file dialog unless replaced (tests answer it).
using FolderBrowser = std::function<QString(QWidget* owner, const QString& title,
                                            const QString& startFolder)>;
// Replaces the chooser; an empty function brings the file dialog back. Returns the previous.
FolderBrowser SetFolderBrowser(FolderBrowser browser);
// The chooser with the title; true and out set when a folder was chosen.
bool BrowseForFolder(QString& out, const QString& title, QWidget* owner,
                     const QString& startFolder = {});

// Makes this dialog the one the manual-control workers open (the window side's start-up).
void InstallSnapImagesDialogOnWindowSide();

}  // namespace qm
