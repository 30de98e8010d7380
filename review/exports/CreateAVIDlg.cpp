/*
 * Lets the user pick images and options for an AVI movie, then gathers the per-image data and has
 * the shared writer produce the file. A state object on the main frame holds the settings and the
 * writer, and each dialog borrows both, so choices outlive the dialog. Input runs from the
 * controls through UpdateData and ValidateInput to OnOK, which optionally asks for a compressor,
 * stores the settings, builds parallel lists with one element per image and calls CreateMovie with
 * a progress callback. RegisterMovieExport connects this to the shell and ties the dialog's life
 * to the review it reads from.
 */
#include "review/exports/CreateAVIDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QProgressDialog>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "app/shared/ControlIds.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/document/DocCommands.h"
#include "app/shared/ImageViewSettings.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ShellDocument.h"
#include "app/dialogs/ToolDialogs.h"
#include "app/shared/UiText.h"
#include "imaging/ImageLoader.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "review/session/DocumentReview.h"
#include "review/session/ReviewServices.h"
#include "review/overlays/SimpleGraph.h"

namespace qm {

namespace {

using namespace movie_dlg;

// Bounds both the stored size code and the zoom lookup. The table is indexed by code minus one and
// runs in the order of the size box's entries, so the three must change together.
constexpr int kSizeCodes = 4;
// The zoom of each size code, both directions.
constexpr double kZoomOfSizeCode[kSizeCodes] = {1.0, 0.5, 0.33333333, 0.25};

// The movie settings and the writer, kept by the main frame for the life of the program.
class CMovieFrameState : public IReviewFrameState {
public:
    // Both members are held by value, so the pointers handed to a dialog stay good for as long as
    // this state object lives.
    MovieSettings m_movieSettings;
    CAviCreator2 m_aviCreator;
};

// Null when the frame has no review state or one of another type; callers must test the result.
CMovieFrameState* MovieStateOf(CMainFrame& frame)
{
    return dynamic_cast<CMovieFrameState*>(frame.ReviewState());
}

// The function-local static makes one observer for the whole process, empty until
// SetProgressObserver fills it, so it must be tested before it is called.
std::function<void(QProgressDialog&, int)>& ProgressObserver()
{
    static std::function<void(QProgressDialog&, int)> observer;
    return observer;
}

// The wait cursor for a scope.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each push here needs exactly one pop in the
    // destructor. A copy would pop twice, which is why copying is deleted.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QLabel* PlaceLabel(QWidget* parent, const char* text, int x, int y, int w, int h,
                   Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = PlaceControl<QLabel>(parent, 0, x, y, w, h);
    label->setText(text);
    label->setAlignment(alignment);
    return label;
}

// The box is a sibling of the controls it frames, not their parent, so all coordinates are the
// dialog's own. It therefore doesn't group radio buttons either.
QGroupBox* PlaceGroup(QWidget* parent, const char* title, int x, int y, int w, int h)
{
    auto* group = PlaceControl<QGroupBox>(parent, 0, x, y, w, h);
    group->setTitle(title);
    group->lower();  // behind the controls placed over it
    return group;
}

// Dialogs paint on 0xFAFAFA.
void PaintDialogBackground(QWidget* dialog)
{
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, QColor(0xFA, 0xFA, 0xFA));
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
}

// Works for push buttons, radio buttons and check boxes alike, since it needs only setText beyond
// what PlaceControl asks.
template <class T>
T* PlaceButton(QWidget* parent, int id, const char* text, int x, int y, int w, int h)
{
    auto* button = PlaceControl<T>(parent, id, x, y, w, h);
    button->setText(text);
    return button;
}

}  // namespace

// --- The compressor choice ---

std::vector<MovieCompressor> AvailableMovieCompressors()
{
    // The first two entries are fixed and their order matters: the chooser leaves the quality row
    // after index 1, and encoders start at index 2. The 90 is only the starting quality; the
    // chooser replaces it with the spin box's value.
    std::vector<MovieCompressor> compressors = {
        {"Uncompressed", MovieCompression{}},
        {"Motion-JPEG", MovieCompression{MovieCompression::Kind::MotionJpeg, 90}}};
    // A codec is offered only when an encoder for its handler is found on this machine, so the
    // list's length varies and the chooser sizes itself from it.
    for (const char* codec : CAviCreator2::CompressorCodecNames()) {
        const uint32_t handler = CAviCreator2::CodecFourCC(codec);
        const std::string encoder = FindAviEncoder(handler);
        if (!encoder.empty()) {
            compressors.push_back({std::string(codec) + " (" + encoder + ")",
                                   MovieCompression{MovieCompression::Kind::Encoder, 0, handler}});
        }
    }
    return compressors;
}

// Builds the chooser around the options passed in, which it keeps by reference: the caller's
// object must outlive the dialog, and it changes only in OnOK.
CMovieCompressorDlg::CMovieCompressorDlg(MovieCompression& options, QWidget* parent)
    : QDialog(parent), m_options(options), m_compressors(AvailableMovieCompressors())
{
    constexpr int kRow = 24;
    setWindowTitle("Video Compression");
    PaintDialogBackground(this);
    // Uncompressed, Motion-JPEG and its quality, then the encoders.
    const int rows = static_cast<int>(m_compressors.size()) + 1;
    // One row is added for the quality box. With just the two fixed entries there are 3 rows, so
    // the group is 24 + 3 x 24 = 96 high, the buttons start at 8 + 24 + 72 + 10 = 114 and the
    // dialog is 150 high.
    PlaceGroup(this, "Compressor", 10, 8, 240, 24 + rows * kRow);
    for (std::size_t i = 0; i < m_compressors.size(); ++i) {
        // Entries from index 2 on move down one row to make room for the quality box. Index 1 sits
        // at 28 + 24 = 52, the quality at 76 and index 2 at 100.
        const int row = static_cast<int>(i) + (i >= 2 ? 1 : 0);
        m_buttons.push_back(PlaceButton<QRadioButton>(this, 0, m_compressors[i].caption.c_str(), 22,
                                                      28 + row * kRow, 210, 22));
    }
    PlaceLabel(this, "Quality", 40, 28 + 2 * kRow, 60, 22);
    m_quality = PlaceControl<QSpinBox>(this, 0, 110, 28 + 2 * kRow, 60, 22);
    m_quality->setRange(1, 100);
    const bool motionJpeg = options.kind == MovieCompression::Kind::MotionJpeg;
    m_quality->setValue(motionJpeg && options.quality >= 1 ? options.quality : 90);
    // Uncompressed stays checked when nothing in the list matches, for example an encoder that is
    // no longer found. Quality is not compared, so Motion-JPEG is recognised at whatever quality
    // was set.
    QRadioButton* checked = Uncompressed();
    for (std::size_t i = 0; i < m_compressors.size(); ++i) {
        const MovieCompression& listed = m_compressors[i].options;
        if (listed.kind == options.kind && listed.handler == options.handler) {
            checked = m_buttons[i];
        }
    }
    checked->setChecked(true);
    // The toggled signal is connected only after the initial check, so the starting state of the
    // quality box has to be set by hand here.
    m_quality->setEnabled(motionJpeg);
    connect(MotionJpeg(), &QRadioButton::toggled, m_quality, &QWidget::setEnabled);
    const int buttonsY = 8 + 24 + rows * kRow + 10;
    auto* ok = PlaceButton<QPushButton>(this, IDOK, "OK", 70, buttonsY, 85, 26);
    ok->setDefault(true);
    auto* cancel = PlaceButton<QPushButton>(this, IDCANCEL, "Cancel", 165, buttonsY, 85, 26);
    setFixedSize(260, buttonsY + 36);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Starts from default options and copies the checked entry over them, so no handler or quality
// from an earlier choice remains.
void CMovieCompressorDlg::OnOK()
{
    m_options = MovieCompression{};
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i]->isChecked()) {
            m_options = m_compressors[i].options;
        }
    }
    if (m_options.kind == MovieCompression::Kind::MotionJpeg) {
        m_options.quality = m_quality->value();
    }
    accept();
}

// --- The movie dialog ---

CCreateAVIDlg::CCreateAVIDlg(CMainFrame* owner, CAviCreator2* writer, MovieSettings* settings,
                             const MovieDocument& document, SelectedImageNamesSource names)
    : QDialog(owner),
      m_owner(owner),
      m_aviCreator(writer),
      m_movieSettings(settings),
      m_document(document)
{
    // Closing deletes the dialog, so it must be made with new, and a handler that calls close()
    // should do nothing with the members afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Create Avi Video");
    setFixedSize(470, 352);
    PaintDialogBackground(this);

    PlaceGroup(this, "Image List", 8, 8, 200, 230);
    m_list = PlaceControl<QListWidget>(this, kImageList, 16, 28, 110, 200);
    auto* set = PlaceButton<QPushButton>(this, kSet, "Set", 134, 28, 66, 24);
    auto* add = PlaceButton<QPushButton>(this, kAdd, "Add", 134, 58, 66, 24);
    auto* remove = PlaceButton<QPushButton>(this, kDelete, "Delete", 134, 88, 66, 24);
    auto* clear = PlaceButton<QPushButton>(this, kClear, "Clear", 134, 118, 66, 24);
    auto* reduce = PlaceButton<QPushButton>(this, kReduce, "Reduce", 134, 156, 66, 24);
    PlaceLabel(this, "(Remove", 130, 182, 74, 16, Qt::AlignCenter);
    PlaceLabel(this, "Every Other", 130, 198, 74, 16, Qt::AlignCenter);
    PlaceLabel(this, "Frame)", 130, 214, 74, 16, Qt::AlignCenter);

    PlaceGroup(this, "Appearance", 216, 8, 246, 150);
    PlaceLabel(this, "Frame Rate (fps)", 228, 30, 110, 22);
    m_rateEdit = PlaceControl<QLineEdit>(this, kFrameRate, 344, 30, 60, 22);
    PlaceLabel(this, "Image Size", 228, 60, 110, 22);
    m_sizeBox = PlaceControl<QComboBox>(this, kImageSize, 344, 60, 80, 22);
    m_sizeBox->addItems(QStringList{"100%", "50%", "33%", "25%"});
    m_titlesCheck =
        PlaceButton<QCheckBox>(this, kTitles, "Add Image Titles (Filenames)", 228, 92, 226, 22);
    m_grayscale = PlaceButton<QRadioButton>(this, kGrayscale, "Grayscale", 228, 124, 100, 22);
    m_color = PlaceButton<QRadioButton>(this, kColor, "Color", 344, 124, 100, 22);
    // The ids match m_colorIndex: 0 is grey, 1 is colour.
    m_colorGroup.addButton(m_grayscale, 0);
    m_colorGroup.addButton(m_color, 1);

    PlaceGroup(this, "Compression", 216, 166, 246, 72);
    m_compressCheck = PlaceButton<QCheckBox>(this, kCompress, "Compress", 228, 194, 100, 22);
    m_advanced = PlaceButton<QPushButton>(this, kAdvanced, "Advanced", 344, 192, 90, 26);

    PlaceGroup(this, "Output Filename", 8, 246, 454, 58);
    m_outputEdit = PlaceControl<QLineEdit>(this, kOutputFile, 16, 268, 350, 24);
    auto* browse = PlaceButton<QPushButton>(this, kBrowse, "Browse", 374, 267, 80, 26);

    auto* ok = PlaceButton<QPushButton>(this, IDOK, "OK", 282, 316, 86, 26);
    ok->setDefault(true);
    auto* cancel = PlaceButton<QPushButton>(this, IDCANCEL, "Cancel", 376, 316, 86, 26);

    // The tab order of the dialog's table.
    QWidget* order[] = {
        m_list,     set,          add,           remove,      clear,   reduce,
        m_rateEdit, m_sizeBox,    m_titlesCheck, m_grayscale, m_color, m_compressCheck,
        m_advanced, m_outputEdit, browse,        ok,          cancel};
    // setTabOrder links only two widgets at a time, so the whole order is built as a chain of
    // neighbouring pairs.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    m_listCommands = new CImageListCommands(m_list, this, std::move(names));
    m_listCommands->ConnectButtons(set, add, remove, clear, reduce);
    // The clicked signal answers the user only. UpdateData's setChecked does not raise it, so
    // filling the controls never runs OnCompress.
    connect(m_compressCheck, &QCheckBox::clicked, this, [this] { OnCompress(); });
    connect(m_advanced, &QPushButton::clicked, this, [this] { OnAdvanced(); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);

    // Without settings the members keep their initial values. A stored size code of 1 to 4 becomes
    // a box index of 0 to 3; one outside that range is ignored.
    if (m_movieSettings != nullptr) {
        m_titles = m_movieSettings->titles;
        m_frameRate = m_movieSettings->frameRate;
        m_compress = m_movieSettings->compress;
        m_colorIndex = m_movieSettings->color ? 1 : 0;
        if (m_movieSettings->sizeCode >= 1 && m_movieSettings->sizeCode <= kSizeCodes) {
            m_sizeIndex = m_movieSettings->sizeCode - 1;
        }
    }
    // The path must be set before OnInitDialog, which copies it into the edit box, and the list
    // commands must exist by then because OnInitDialog uses them.
    m_outputPath = GetDefaultFileName();
    OnInitDialog();
}

CCreateAVIDlg::~CCreateAVIDlg()
{
    // The frame's slot is free again and the frame takes the focus back.
    // A frame past its own destructor (deleting its child windows) is no frame any more.
    if (auto* owner = qobject_cast<CMainFrame*>(m_owner.data())) {
        // The slot is released only if it is empty or still holds this dialog. If another movie
        // dialog has taken it over, its open flag must stay set.
        const QPointer<QDialog>& slot = owner->DialogIn(DialogSlot::Movie);
        if (!slot || slot == this) {
            owner->DialogOpen(DialogSlot::Movie) = false;
        }
        if (owner->isVisible()) {
            owner->activateWindow();
        }
    }
}

// Passing an empty function removes the observer again.
void CCreateAVIDlg::SetProgressObserver(std::function<void(QProgressDialog&, int)> observer)
{
    ProgressObserver() = std::move(observer);
}

// Moves values between members and controls: false fills the controls, true reads them back. The
// frame rate is not read here, because ValidateInput has to parse and accept it first.
void CCreateAVIDlg::UpdateData(bool save)
{
    if (!save) {
        m_titlesCheck->setChecked(m_titles);
        m_sizeBox->setCurrentIndex(m_sizeIndex);
        m_rateEdit->setText(QString::number(m_frameRate));
        m_compressCheck->setChecked(m_compress);
        (m_colorIndex == 0 ? m_grayscale : m_color)->setChecked(true);
        m_outputEdit->setText(ToUiText(m_outputPath));
        return;
    }
    m_titles = m_titlesCheck->isChecked();
    // A combo box without a selection reports -1, which would become size code 0; it is taken as
    // 100 % instead.
    m_sizeIndex = std::max(m_sizeBox->currentIndex(), 0);
    m_compress = m_compressCheck->isChecked();
    m_colorIndex = m_color->isChecked() ? 1 : 0;
    m_outputPath = m_outputEdit->text().toStdString();
}

void CCreateAVIDlg::OnInitDialog()
{
    UpdateData(false);
    m_listCommands->OnSetList();
    // The writer keeps its options between movies, so an earlier movie's compressor is dropped
    // here. The Compress tick itself is remembered in the settings, and OnOK then asks for the
    // compressor again.
    if (m_aviCreator != nullptr) {
        m_aviCreator->ClearCompressionOptions();
    }
    m_advanced->setEnabled(false);
}

void CCreateAVIDlg::OnCompress()
{
    if (m_aviCreator != nullptr) {
        m_aviCreator->ClearCompressionOptions();
    }
    m_advanced->setEnabled(false);
}

// Runs the chooser modally on the writer's own options. OnOK calls it too, when Compress is
// ticked.
void CCreateAVIDlg::OnAdvanced()
{
    if (m_aviCreator == nullptr) {
        return;
    }
    // The choice writes the writer's options itself; Cancel leaves them cleared.
    m_aviCreator->ClearCompressionOptions();
    CMovieCompressorDlg chooser(m_aviCreator->CompressionOptions(), this);
    chooser.exec();
}

void CCreateAVIDlg::OnBrowse()
{
    // The typed path is read first, so that a cancelled file chooser puts the same text back
    // rather than an older one.
    UpdateData(true);
    QFileDialog chooser(this);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setDefaultSuffix("avi");
    chooser.setNameFilter("Avi Files (*.avi)");
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
        m_outputPath = chooser.selectedFiles().front().toStdString();
    }
    UpdateData(false);
}

std::string CCreateAVIDlg::GetDefaultFileName() const
{
    const Collection* collection =
        m_document.document != nullptr ? m_document.document->GetCollection() : nullptr;
    const std::string folder = collection != nullptr ? collection->testFolder : std::string();
    return NextNumberedFileName(folder, "movie", "avi", "Movie1", ".avi");
}

// Collects every problem into one text so that the user sees them together. An empty result means
// the input is good and the members are ready for OnOK.
std::string CCreateAVIDlg::ValidateInput()
{
    UpdateData(true);
    std::string lines;
    if (m_outputPath.empty()) {
        lines += "Error:  Output Filename is Required \n";
    }
    if (m_listCommands->Count() == 0) {
        lines += "Error:  No Images Selected \n";
    }
    // The movie's frame time divides by the rate.
    bool number = false;
    // Text that is not a whole number, such as an empty box or "12.5", clears the flag and is
    // reported just like 0. m_frameRate changes only for an accepted rate.
    const int rate = m_rateEdit->text().trimmed().toInt(&number);
    if (!number || rate < 1) {
        lines += "Error:  Frame Rate must be 1 or more \n";
    } else {
        m_frameRate = rate;
    }
    if (!lines.empty()) {
        return lines;
    }
    // The length test comes first because size() - 4 would wrap around for a shorter name. "clip"
    // has four characters, fails the comparison and becomes "clip.avi"; the edit box is updated to
    // show the name really used.
    if (m_outputPath.size() < 4 || m_outputPath.compare(m_outputPath.size() - 4, 4, ".avi") != 0) {
        m_outputPath += ".avi";
        m_outputEdit->setText(ToUiText(m_outputPath));
    }
    return {};
}

// Returns the image's path and, as a second result, leaves its tracing layer in m_layer. The next
// call overwrites that layer, so the caller must copy it first.
std::string CCreateAVIDlg::LoadListEntry(const std::string& fileName)
{
    const Collection* collection =
        m_document.document != nullptr ? m_document.document->GetCollection() : nullptr;
    const std::string imagePath =
        (collection != nullptr ? collection->imageFolder : std::string()) + "/" + fileName;
    // Cleared before anything can be skipped, so an image without a layer file doesn't inherit the
    // layer of the one before it.
    m_layer.Clear();
    if (collection != nullptr && m_document.services != nullptr) {
        const std::string layerPath =
            m_document.services->GetLayerPath(collection->testFolder, fileName);
        if (!layerPath.empty()) {
            m_layer.Read(layerPath);  // a missing file leaves the layer empty
        }
    }
    return imagePath;
}

void CCreateAVIDlg::OnOK()
{
    if (const std::string lines = ValidateInput(); !lines.empty()) {
        ShowMessage(lines, kToolBoxCaption, PromptIcon::None, PromptButtons::Ok);
        return;
    }
    // The compressor is chosen before any work starts. Without the tick the options are still the
    // defaults left by OnInitDialog or OnCompress.
    if (m_compress) {
        OnAdvanced();
    }
    if (m_movieSettings == nullptr || m_aviCreator == nullptr) {
        close();
        return;
    }
    // Written to the frame's own settings before the movie is made, so the next dialog opens with
    // these choices even if this movie fails.
    MovieSettings& settings = *m_movieSettings;
    settings.frameRate = m_frameRate;
    settings.titles = m_titles;
    settings.sizeCode = m_sizeIndex + 1;
    settings.compress = m_compress;
    settings.color = m_colorIndex == 1;

    const CImageViewSettings* documentSettings =
        m_document.document != nullptr ? m_document.document->GetImageViewSettings() : nullptr;
    // A copy, so that setting the movie's zoom leaves the document's view alone. Index 1, for
    // example, gives 0.5. The graph will point at this object, so it must live until CreateMovie
    // returns.
    CImageViewSettings zoomed =
        documentSettings != nullptr ? *documentSettings : CImageViewSettings();
    zoomed.m_zoomX = zoomed.m_zoomY = kZoomOfSizeCode[std::clamp(m_sizeIndex, 0, kSizeCodes - 1)];

    std::vector<std::string> imagePaths;
    std::vector<std::string> titles;
    std::vector<CLayerData> layers;
    std::vector<int> indices;
    std::vector<std::pair<double, double>> points;
    const std::vector<std::string> entries = m_listCommands->Entries();
    // The document's graph is copied because filling it and drawing the frames would otherwise
    // change what the review shows.
    CSimpleGraph graph = m_document.graph != nullptr ? *m_document.graph : CSimpleGraph();
    int done = 0;
    MovieReport report;
    {
        // The block ends the wait cursor and the progress dialog before any message box below
        // appears.
        WaitCursor wait;
        const CImageLoader loader;
        for (const std::string& entry : entries) {
            const std::string fileName = m_document.services != nullptr
                                             ? m_document.services->MakeImageFileName(entry)
                                             : entry;
            const std::string imagePath = LoadListEntry(fileName);
            int kind = kKindNone;
            // The file is examined only while the movie is still grey, so the check stops at the
            // first colour image. A result of 0 means the kind was read; an unreadable file leaves
            // the choice as it is.
            if (!settings.color && loader.GetImageKind(imagePath, kind) == 0 && kind == kKindRGB8) {
                // A colour image makes a colour movie, and the next dialog opens with Color.
                settings.color = true;
            }
            imagePaths.push_back(imagePath);
            titles.push_back(fileName);
            layers.push_back(m_layer);
            const int index = m_document.services != nullptr
                                  ? m_document.services->FindImageIndexByName(fileName)
                                  : -1;
            indices.push_back(index);
            const TrackedPoint* point = m_document.services != nullptr
                                            ? m_document.services->FindImageData(index)
                                            : nullptr;
            // An image without a tracked point gets (-100, -100), which lies outside the picture
            // as image pixels start at 0.
            points.emplace_back(point != nullptr ? point->x : -100.0,
                                point != nullptr ? point->y : -100.0);
        }

        // The copied graph still carries the document's settings pointer, so it is redirected to
        // the zoomed copy before the graph is filled and drawn.
        graph.m_settings = &zoomed;
        // The graph covers the range from the first listed image's index to the last one's;
        // front() and back() need a non-empty list.
        if (m_document.services != nullptr && !indices.empty()) {
            m_document.services->FillGraph(indices.front(), indices.back(), &graph);
        }

        QProgressDialog progress("Writing the movie...", "Cancel", 0,
                                 static_cast<int>(imagePaths.size()), this);
        progress.setWindowTitle("Create Avi Video");
        progress.setWindowModality(Qt::ApplicationModal);
        progress.setMinimumDuration(500);
        // With automatic reset on, reaching the last value would also clear the cancelled state
        // before the callback reads it.
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        // Points at a dialog on the stack, so it is set back to null before the block ends.
        m_progress = &progress;
        const MovieProgress onFrame = [&](int frames, int) {
            done = frames;
            // For a modal progress dialog setValue also handles waiting events. That is how a
            // click on Cancel arrives before wasCanceled is read below.
            progress.setValue(frames);
            if (ProgressObserver()) {
                ProgressObserver()(progress, frames);
            }
            return !progress.wasCanceled();
        };
        // Layers are passed only when the document's view shows them; null makes the writer leave
        // them out.
        const bool showLayer = documentSettings != nullptr && documentSettings->m_showLayer;
        m_aviCreator->CreateMovie(m_outputPath, settings, titles, graph, indices,
                                  showLayer ? &layers : nullptr, points, imagePaths, onFrame,
                                  &report);
        m_progress = nullptr;
    }
    // The order matters: a library failure has had its box from CreateMovie, a write failure is
    // shown with its error text, and what then remains is a file that could not be opened.
    // Left-out images are mentioned only for a movie that was finished.
    if (report.fileFailed && report.fileError.code == AviError::Library) {
        // The writer has said why already.
    } else if (report.fileFailed && report.fileError.code != AviError::Open) {
        ShowMessage(FormatC("Cannot write the movie %s: %s", m_outputPath.c_str(),
                            report.fileError.text.c_str()),
                    kToolBoxCaption, PromptIcon::None, PromptButtons::Ok);
    } else if (report.fileFailed) {
        ShowMessage(FormatC("Cannot open output file: %s", m_outputPath.c_str()), kToolBoxCaption,
                    PromptIcon::None, PromptButtons::Ok);
    } else if (!report.cancelled && report.framesLeftOut > 0) {
        ShowMessage(FormatC("%d of %d images could not be read and were left out of the movie",
                            report.framesLeftOut, static_cast<int>(imagePaths.size())),
                    kToolBoxCaption, PromptIcon::Warning, PromptButtons::Ok);
    }
    // The dialog closes after a failure or a cancel as well, and goes away with it, so this must
    // stay the last step.
    close();
}

// --- Registration ---

MovieSettings* FrameMovieSettings(CMainFrame& frame)
{
    CMovieFrameState* state = MovieStateOf(frame);
    return state != nullptr ? &state->m_movieSettings : nullptr;
}

CAviCreator2* FrameMovieWriter(CMainFrame& frame)
{
    CMovieFrameState* state = MovieStateOf(frame);
    return state != nullptr ? &state->m_aviCreator : nullptr;
}

void RegisterMovieExport()
{
    // A factory rather than an object is registered, so each frame state made through it has its
    // own settings and writer.
    RegisterReviewFrameState([] { return std::make_unique<CMovieFrameState>(); });
    RegisterMovieDialog([](CCrimblerQuibDoc& document, CMainFrame& frame) -> QDialog* {
        CDocumentReview* review = DocumentReviewOf(&document);
        MovieSettings* settings = FrameMovieSettings(frame);
        CAviCreator2* writer = FrameMovieWriter(frame);
        // No dialog is made for a document without a review or a frame without movie state; the
        // null result tells the caller so.
        if (review == nullptr || settings == nullptr || writer == nullptr) {
            return nullptr;
        }
        auto* dialog =
            new CCreateAVIDlg(&frame, writer, settings,
                              MovieDocument{&document, &review->m_services, &review->m_graph},
                              ActiveDocumentImageNames(&frame));
        // The dialog goes with the review: its tree view, or the document itself.
        for (IShellView* view : document.GetViews()) {
            if (view->Kind() == ViewKind::ReviewTree) {
                // IShellView gives no access to signals, so the view has to be cast to QObject
                // before its destruction can be watched.
                if (auto* object = dynamic_cast<QObject*>(view)) {
                    QObject::connect(object, &QObject::destroyed, dialog, &QWidget::close);
                }
            }
        }
        // The dialog holds plain pointers into the document and its review, so it must not outlast
        // them. With the dialog as receiver, Qt drops the connection by itself if the dialog goes
        // first.
        QObject::connect(&document, &QObject::destroyed, dialog, &QObject::deleteLater);
        return dialog;
    });
}

}  // namespace qm
