// The "Create Avi Video" dialog: a list of recorded review images (their time texts), the frame
// rate, size, colour, titles and compression of the movie, and the output file. OK collects per
// listed image its file, tracing layer, image index and tracked point, and a copy of the data
// graph at the movie's zoom, and hands them to the movie writer; then the dialog closes. The
// dialog is modeless, made at most once by the document's Movie command and kept in the main
// frame's movie slot. GUI thread only.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <functional>
#include <string>
#include <vector>

#include "review/exports/AviCreator2.h"
#include "review/exports/ImageListCommands.h"
#include "review/tracing/LayerData.h"

class QProgressDialog;

namespace qm {

class CMainFrame;
class CReviewServices;
class CSimpleGraph;
class IShellDocument;

// Control ids of dialog 179.
namespace movie_dlg {
inline constexpr int kImageList = 1374;
inline constexpr int kSet = 1375;
inline constexpr int kAdd = 1376;
inline constexpr int kDelete = 1377;
inline constexpr int kClear = 1378;
inline constexpr int kReduce = 1382;
inline constexpr int kFrameRate = 1113;
inline constexpr int kImageSize = 1114;
inline constexpr int kTitles = 1379;
inline constexpr int kGrayscale = 1447;
inline constexpr int kColor = 1449;
inline constexpr int kCompress = 1383;
inline constexpr int kAdvanced = 1386;
inline constexpr int kOutputFile = 1380;
inline constexpr int kBrowse = 1381;
}  // namespace movie_dlg

// One compressor of the choice: its caption and the options it gives (Motion-JPEG's quality
// comes from the chooser).
struct MovieCompressor {
    std::string caption;
    MovieCompression options;
};

// The compressors this build writes: uncompressed, Motion-JPEG, and the encoders present at
// run time for the codec names of CodecFourCC. Opens the movie writer.
std::vector<MovieCompressor> AvailableMovieCompressors();

// The compressor choice: one of AvailableMovieCompressors, Motion-JPEG with its quality. OK
// writes the writer's options.
class CMovieCompressorDlg : public QDialog {
    Q_OBJECT
public:
    CMovieCompressorDlg(MovieCompression& options, QWidget* parent);

    QRadioButton* Uncompressed() const { return m_buttons.front(); }
    QRadioButton* MotionJpeg() const { return m_buttons.at(1); }
    QSpinBox* Quality() const { return m_quality; }
    // The listed compressors, in order, and their buttons.
    const std::vector<MovieCompressor>& Compressors() const { return m_compressors; }
    const std::vector<QRadioButton*>& Buttons() const { return m_buttons; }

private:
    void OnOK();

    MovieCompression& m_options;
    std::vector<MovieCompressor> m_compressors;
    std::vector<QRadioButton*> m_buttons;
    QSpinBox* m_quality;
};

// What the dialog reads of the document under review; none of it is owned.
struct MovieDocument {
    IShellDocument* document = nullptr;  // the collection (folders, test name) and the settings
    CReviewServices* services = nullptr;
    const CSimpleGraph* graph = nullptr;  // the document's data graph
};

class CCreateAVIDlg : public QDialog {
    Q_OBJECT
public:
    // Takes from settings the titles, rate, compress flag, colour and size; the output path is
    // GetDefaultFileName. names: the review tree's selection. The writer, the settings and the
    // owner (may be null) outlive the dialog.
    CCreateAVIDlg(CMainFrame* owner, CAviCreator2* writer, MovieSettings* settings,
                  const MovieDocument& document, SelectedImageNamesSource names);
    ~CCreateAVIDlg() override;

    // Fills the list from the review tree, clears the compression options, disables Advanced.
    void OnInitDialog();
    void OnCompress();
    void OnAdvanced();
    void OnBrowse();
    void OnOK();

    // <test folder>/Movie1.avi, or the last movie file of the test folder counted on by one.
    std::string GetDefaultFileName() const;

    CImageListCommands& ListCommands() { return *m_listCommands; }
    QProgressDialog* Progress() const { return m_progress; }

    // Tests: called at every frame of a movie with the progress window (which may be
    // cancelled there) and the frames done.
    static void SetProgressObserver(std::function<void(QProgressDialog&, int)> observer);

private:
    void UpdateData(bool save);
    // The lines of the validation box, empty when the fields are good; the output path gets
    // ".avi" when it lacks it.
    std::string ValidateInput();
    // The image path and layer of one list entry's file name into the working layer.
    std::string LoadListEntry(const std::string& fileName);

    QPointer<QWidget> m_owner;  // the main frame
    QListWidget* m_list;
    bool m_titles = false;
    int m_sizeIndex = 1;
    std::string m_outputPath;
    int m_frameRate = 10;
    bool m_compress = false;
    int m_colorIndex = 1;
    CAviCreator2* m_aviCreator;
    MovieSettings* m_movieSettings;

    MovieDocument m_document;
    CLayerData m_layer;                     // the working layer of the entry being collected
    CImageListCommands* m_listCommands;     // a child of the dialog
    QProgressDialog* m_progress = nullptr;  // while a movie is written

    QLineEdit* m_rateEdit;
    QComboBox* m_sizeBox;
    QCheckBox* m_titlesCheck;
    QRadioButton* m_grayscale;
    QRadioButton* m_color;
    QButtonGroup m_colorGroup;
    QCheckBox* m_compressCheck;
    QPushButton* m_advanced;
    QLineEdit* m_outputEdit;
};

// The review layer's share of the main frame (the movie settings and the movie writer), and
// the Movie command's dialog maker; called once at start-up with the document review.
void RegisterMovieExport();

// The frame's movie settings and writer; null while the frame has no review state.
MovieSettings* FrameMovieSettings(CMainFrame& frame);
CAviCreator2* FrameMovieWriter(CMainFrame& frame);

}  // namespace qm
