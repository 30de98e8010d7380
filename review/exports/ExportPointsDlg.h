// Dialog 183 "Export Tracing Shapes", modeless: one comma-separated table with a row of shape
// results per chosen image, read from the images' layer files and completed with the recorded
// force and tip displacement of each image. The image list is filled from the review tree's
// selection with the list commands the movie export shares. GUI thread only.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "review/dialogs/ReviewModelessDlg.h"

namespace qm {

class CCrimblerQuibDoc;
class CImageListCommands;

// What a row needs of the recorded test.
struct TracingShapeLookups {
    // "<test name>.<time text>".
    std::function<std::string(const std::string& timeText)> makeImageFileName;
    // The recorded force (-11111 without a row) and tip displacement (0 without a row).
    std::function<double(const std::string& timeText)> forceAt;
    std::function<double(const std::string& timeText)> tipAt;
    // The layer file of an image name.
    std::function<std::string(const std::string& imageName)> layerPath;
};

// The table's first two lines.
inline constexpr const char* kTracingShapesTitle = "Tracing Shapes\n";
inline constexpr const char* kTracingShapesHeader =
    "FileName,Time(mS),R1 (um),R2 (um),R3 (um),Contact Angle (deg.),Volume (um^3),Surface "
    "Tension (mN/m),Plate Separation (um),Force(uN),Initial Plate Separation(um),Initial Plate "
    "Separation From Volume(um)\n";

// The diameter of a sphere of that volume (um^3 -> um).
double SphereDiameter(double volumeUm3);
// The time cell of a time text: its leading decimal number, as the whole number it is (a time
// of 10^6 ms or more is not cut to six digits); any other number in the default notation.
std::string TimeCell(const std::string& timeText);
// The table for the time texts, in their order, written over path as one rewrite (an existing
// file is untouched when it fails). Each image's layer is read afresh: an image without a layer
// file or without shape values has zeros, not the values of the image before.
RewriteResult WriteTracingShapes(const std::string& path, const std::vector<std::string>& timeTexts,
                                 const TracingShapeLookups& lookups);

// OK's checks: the messages (each ending in a line break) and whether the export may go on; the
// file name with ".csv" appended when it does not end in it (case-sensitive).
struct ExportCheck {
    bool ok = false;
    std::string messages;
    std::string fileName;
};
ExportCheck CheckExport(const std::string& fileName, bool listEmpty, bool exportShapes);

class CExportPointsDlg : public CReviewModelessDlg {
    Q_OBJECT
public:
    static constexpr int IDD = 183;
    enum Id : int {
        kList = 1417,
        kSet = 1418,
        kAdd = 1419,
        kDelete = 1420,
        kClear = 1421,
        kFileName = 1422,
        kBrowse = 1423,
        kExportShapes = 2282,
    };

    // The file name starts as the default one, the shapes box on.
    CExportPointsDlg(CCrimblerQuibDoc& document, CMainFrame* frame);

    // <test folder>/Coords<n>.csv: one past the number of the last "Coords…csv" file the
    // folder lists, counted on while that name exists; Coords1.csv without such files (the
    // export dialogs' numbered-name rule).
    static std::string GetDefaultFileName(const std::string& testFolder);

    void OnInitDialog();
    void UpdateData(bool save);
    // The save-file chooser; a chosen path replaces the file name.
    void OnBrowse();
    // The checks, then the export; the window goes once the table is written.
    void OnOK();

    QListWidget& List() { return *m_list; }
    CImageListCommands& ListCommands() { return *m_listCommands; }

    std::string m_fileName;
    bool m_exportShapes = true;

    // The object name of the save-file chooser while it runs (tests find it by this).
    static constexpr const char* kBrowseDialogName = "qmExportBrowse";

private:
    TracingShapeLookups Lookups() const;

    QPointer<CCrimblerQuibDoc> m_document;
    QListWidget* m_list;
    CImageListCommands* m_listCommands;  // a child of the dialog
    QLineEdit* m_fileNameEdit;
    QCheckBox* m_shapesCheck;
};

// The Tracing Results command: the dialog for the document in the main frame's slot; nothing
// (false) while one is open.
bool OpenExportPoints(CMainFrame& frame, CCrimblerQuibDoc& document);

}  // namespace qm
