// The movie dialog on a recorded test opened for review: its controls, the settings it starts
// from and stores, validation, the default name, the movies OK writes, and the Movie command.
#include "review/exports/CreateAVIDlg.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QProgressDialog>
#include <QTimer>

#include <sstream>
#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/shared/DlgOccManager.h"
#include "app/document/DocCommands.h"
#include "app/shell/MainWindow.h"
#include "app/controls/MyNewTreeCtrl.h"
#include "engines/BothEngines.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "model/SetTable.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "resources/Resource.h"
#include "review/session/DocumentReview.h"
#include "review/session/TreeImageView.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/media/MovieTools.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/review/recorded/RecordedTestFile.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace movie_dlg;
using Names = std::vector<std::string>;
using test::WriteBytes;

// Image times in milliseconds as they appear in the file names, zero-filled to eight digits. Tests
// pick images by index into this table.
constexpr const char* kTimes[] = {"00000100", "00000200", "00000300", "00000400", "00000500"};

// Writes one filled 64 x 48 JPEG; both loader calls return 0 on success. The function returns void
// because the ASSERT macros need that, and a failed one leaves only this helper, not the calling
// test.
void WriteImage(const fs::path& path, int kind, uint8_t value)
{
    std::unique_ptr<Image> image;
    ASSERT_EQ(CImageLoader::CreateFilledImage(image, kind, kFormatJpeg, 64, 48, value), 0);
    ASSERT_EQ(CImageLoader().WriteImage(image.get(), path.string(), 90, false, false), 0);
}

// The review tree's stand-in, so the dialog can go with it.
class TreeStandIn : public QWidget, public IShellView {
public:
    ViewKind Kind() const override { return ViewKind::ReviewTree; }
    void MoveFrameTo(const UiRect&) override {}
};

// Test "Test": five colour 64 x 48 images at 100 .. 500 ms (or grey ones), opened for review in
// a document of a main frame.
class MovieDialog : public test::ProfileFixture {
protected:
    // Lays out a recorded test on disk and registers the process-wide makers and hooks the
    // document needs. The images are left to Open, since their kind differs between tests.
    // Whatever is registered here has to be undone in TearDown, as it would outlive the fixture.
    void SetUp() override
    {
        ProfileFixture::SetUp();
        RegisterEngines();
        RegisterDocumentReview();
        DocumentHooks hooks;
        // The hook captures this, so it must be cleared before the fixture object goes away.
        hooks.hardwareIniPath = [this] { return (Dir().Path() / "Hardware.ini").string(); };
        SetDocumentHooks(hooks);
        // Has to follow RegisterDocumentReview, which registers the real review tree for the same
        // template; the later registration wins. MovieCommandListsTheTreesSelection relies on the
        // same rule to bring the real tree back.
        RegisterViewMaker(CCrimblerQuibDoc::kReviewTreeTemplate,
                          [](IShellDocument*) -> std::pair<QWidget*, IShellView*> {
                              // The same object is handed out twice, once as the widget and once
                              // as the view interface.
                              auto* tree = new TreeStandIn;
                              return {tree, tree};
                          });
        // From here until the reset in TearDown, message boxes are recorded in prompts instead of
        // being shown, so a test can read their texts.
        scoped = std::make_unique<ScopedPrompts>(prompts);

        folder = Dir().Path() / "Test";
        fs::create_directories(folder);
        WriteBytes(folder / "Test.tst", test::RecordedTestFileText());
        fs::create_directories(folder / "Logs");
        fs::create_directories(folder / "Images");
        WriteBytes(folder / "TestData.csv",
                   "Time(ms),Force(uN),Tip Displacement(um),XForce(uN)\r\n100,1.5,0.25,-1\r\n"
                   "300,3.5,0.75,-3\r\n");
        WriteBytes(folder / "Logs" / "Test_TrackingPoint.csv",
                   "Time (mS),XPixel,YPixel\r\n300,30,20\r\n");
        // The run writes its phase timing with its first data row.
        WriteBytes(folder / "Logs" / "Test_PhaseTiming.csv",
                   "Set,SetName,Cycle,Phase,StartTime(s)\r\n1,Data1,1,Compress,100\r\n");
    }

    // inFrame: the document's views in the main frame's own area, so it is the frame's active
    // document.
    void Open(int kind = kKindRGB8, bool inFrame = false)
    {
        // The images must be on disk before OpenRecordedTest, and the count of 5 checked below
        // confirms that they were found. Tests that change the recorded files on purpose do it
        // before calling Open, or after it when the document should already know the image.
        for (const char* time : kTimes) {
            WriteImage(folder / "Images" / ("Test." + std::string(time) + ".jpg"), kind, 90);
        }
        frame = std::make_unique<CMainFrame>();
        area = std::make_unique<QMdiArea>();
        doc = std::make_unique<CCrimblerQuibDoc>(frame.get(), inFrame ? nullptr : area.get());
        ASSERT_TRUE(doc->OpenRecordedTest((folder / "Test.tst").string()));
        ASSERT_EQ(doc->Review()->ImageCount(), 5);
        // A reference cast throws if the review is of another type, so a wrong factory shows up
        // here and not later through a bad pointer.
        review = &dynamic_cast<CDocumentReview&>(*doc->Review());
        // Both belong to the frame's state and are only borrowed by the tests; they must not be
        // used after the frame is reset.
        settings = FrameMovieSettings(*frame);
        writer = FrameMovieWriter(*frame);
        ASSERT_NE(settings, nullptr);
        ASSERT_NE(writer, nullptr);
    }

    // Takes things down in order of dependence: the dialog first, since it was given pointers into
    // the document's review, then the document, then the area and frame that hosted its views, and
    // last the prompts and registrations.
    void TearDown() override
    {
        // The observer is static and may hold references to a finished test's local variables, so
        // it is dropped before anything else can run it.
        CCreateAVIDlg::SetProgressObserver({});
        // The pointer is null when the dialog has already closed itself, and deleting null does
        // nothing.
        delete dialog.data();
        doc.reset();
        // Objects released with deleteLater only go when their event is delivered. No event loop
        // runs here, so the events are pushed through by hand while the frame and area still
        // exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        area.reset();
        frame.reset();
        scoped.reset();
        // Registering an empty function takes the earlier one out again.
        RegisterViewMaker(CCrimblerQuibDoc::kReviewTreeTemplate, {});
        RegisterMovieDialog({});
        RegisterReviewFrameState({});
        RegisterReviewSessionFactory({});
        SetDocumentHooks({});
        ProfileFixture::TearDown();
    }

    // The dialog over the selection "Test.<time>.jpg" of the given times.
    CCreateAVIDlg& Make(std::initializer_list<int> selected = {0, 1, 2})
    {
        // The dialog gets a callback and not a copy of the list, so a test can change selection
        // afterwards and then press Set or Add to have the new names read. The order of the
        // indexes is the order of the names: {0, 2, 3, 4, 1} puts the image at 200 ms last.
        selection.clear();
        for (int i : selected) {
            selection.push_back("Test." + std::string(kTimes[i]) + ".jpg");
        }
        // Created with a bare new because the dialog disposes of itself when it closes; the
        // guarded pointer turns null then, and tests read that as "closed".
        dialog = new CCreateAVIDlg(frame.get(), writer, settings,
                                   MovieDocument{doc.get(), &review->m_services, &review->m_graph},
                                   [this] { return selection; });
        return *dialog;
    }
    // Finds a control by its id and type. ASSERT cannot be used in a function that returns a
    // value, so a missing control is reported and null is returned; a test that goes on to use the
    // result must expect that.
    template <class T = QWidget>
    T* Control(int id) const
    {
        T* control = FindControl<T>(dialog.data(), id);
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    void SetOutput(const std::string& path) const
    {
        Control<QLineEdit>(kOutputFile)->setText(QString::fromStdString(path));
    }
    void PressOK() const
    {
        // The click runs the whole OK handler before it returns, including a modal chooser if one
        // opens. Anything that has to act on that chooser must be scheduled before this call.
        Control<QPushButton>(IDOK)->click();
        // Delivers the dialog's own deferred deletion, so that dialog is null right after PressOK
        // if it closed and still set if validation refused.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const PromptRequest& r : prompts.Requests()) {
            texts.push_back(r.text);
        }
        return texts;
    }
    // Returns what ffprobe prints about the movie and expects it to print no errors. Callers check
    // for the programs first with HaveFfmpeg.
    std::string Probe(const fs::path& movie) const
    {
        const test::ProgramOutput probe = test::ProbeMovie(movie);
        EXPECT_EQ(probe.err, "");
        return probe.out;
    }
    bool HaveFfmpeg() const { return test::HaveMoviePrograms(); }

    // Declared before scoped, so the recorder outlives the object that points the program's
    // prompts at it.
    RecordingPrompts prompts;
    std::unique_ptr<ScopedPrompts> scoped;
    fs::path folder;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<QMdiArea> area;
    std::unique_ptr<CCrimblerQuibDoc> doc;
    // Points into doc and dangles once the document is reset.
    CDocumentReview* review = nullptr;
    MovieSettings* settings = nullptr;
    CAviCreator2* writer = nullptr;
    Names selection;
    // Guarded, because the dialog may be deleted by its own OK or Cancel, by the document or by
    // the frame.
    QPointer<CCreateAVIDlg> dialog;
};

// Controls, captions and their order as the dialog shows them; the start values.
TEST_F(MovieDialog, ControlsAndStartValues)
{
    Open();
    // Options left over from an earlier movie, set before the dialog is made, so that the cleared
    // values checked further down prove the dialog's opening did it.
    writer->CompressionOptions() = MovieCompression{MovieCompression::Kind::MotionJpeg, 50};
    CCreateAVIDlg& d = Make();
    EXPECT_EQ(d.windowTitle(), QString("Create Avi Video"));
    const std::vector<std::pair<int, const char*>> buttons{
        {kSet, "Set"},
        {kAdd, "Add"},
        {kDelete, "Delete"},
        {kClear, "Clear"},
        {kReduce, "Reduce"},
        {kTitles, "Add Image Titles (Filenames)"},
        {kGrayscale, "Grayscale"},
        {kColor, "Color"},
        {kCompress, "Compress"},
        {kAdvanced, "Advanced"},
        {kBrowse, "Browse"},
        {IDOK, "OK"},
        {IDCANCEL, "Cancel"}};
    for (const auto& [id, text] : buttons) {
        auto* button = Control<QAbstractButton>(id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString(text)) << id;
    }
    QStringList groups;
    for (auto* group : d.findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    // Sorted so that the comparison does not depend on the order in which the boxes were created.
    groups.sort();
    EXPECT_EQ(groups, (QStringList{"Appearance", "Compression", "Image List", "Output Filename"}));
    QStringList labels;
    for (auto* label : d.findChildren<QLabel*>()) {
        labels << label->text();
    }
    for (const char* text :
         {"(Remove", "Every Other", "Frame)", "Frame Rate (fps)", "Image Size"}) {
        EXPECT_TRUE(labels.contains(text)) << text;
    }
    auto* size = Control<QComboBox>(kImageSize);
    ASSERT_EQ(size->count(), 4);
    EXPECT_EQ(size->itemText(2), QString("33%"));

    // Table start values: 10 fps, 50 %, colour, no titles, no compression.
    EXPECT_EQ(Control<QLineEdit>(kFrameRate)->text(), QString("10"));
    EXPECT_EQ(size->currentIndex(), 1);
    EXPECT_TRUE(Control<QRadioButton>(kColor)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(kTitles)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(kCompress)->isChecked());
    // Opened: the tree's selection listed, the options cleared, Advanced disabled.
    EXPECT_EQ(d.ListCommands().Entries(), (Names{"00000100.jpg", "00000200.jpg", "00000300.jpg"}));
    EXPECT_EQ(writer->CompressionOptions().kind, MovieCompression::Kind::None);
    EXPECT_EQ(writer->CompressionOptions().quality, 0);
    EXPECT_FALSE(Control<QPushButton>(kAdvanced)->isEnabled());
    // No movie exists in the test's folder yet, so the proposal starts at 1.
    EXPECT_EQ(Control<QLineEdit>(kOutputFile)->text().toStdString(),
              (folder / "Movie1.avi").string());

    // Tab order follows the table.
    QWidget* w = Control(kImageList);
    for (int id : {kSet, kAdd, kDelete, kClear, kReduce, kFrameRate, kImageSize, kTitles}) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus) {
            w = w->nextInFocusChain();
        }
        EXPECT_EQ(ControlIdOf(w), id);
    }

    // As the program shows it: in the dialog font.
    CDlgOccManager fonts;
    // Installed on the application before the dialog is polished and shown, so that the filter
    // sees those events and the screenshot and the size checked below are made with its font.
    qApp->installEventFilter(&fonts);
    d.ensurePolished();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QImage shot = test::Shot(d, "create_avi_dlg");
    qApp->removeEventFilter(&fonts);
    EXPECT_EQ(shot.size(), QSize(470, 352));
    EXPECT_EQ(shot.pixelColor(200, 340), QColor(0xFA, 0xFA, 0xFA));

    // Delete in the output name's edit removes the selected entries as well as a character.
    auto* output = Control<QLineEdit>(kOutputFile);
    output->setFocus();
    // With the cursor at the start, Delete takes the first character of the path, which is why the
    // expected text is substr(1). The same key press removes the selected row, the image at 200
    // ms.
    output->setCursorPosition(0);
    Control<QListWidget>(kImageList)->item(1)->setSelected(true);
    QTest::keyClick(output, Qt::Key_Delete);
    EXPECT_EQ(d.ListCommands().Entries(), (Names{"00000100.jpg", "00000300.jpg"}));
    EXPECT_EQ(output->text().toStdString(), (folder / "Movie1.avi").string().substr(1));
}

TEST_F(MovieDialog, SettingsComeInAndGoOut)
{
    Open();
    struct Case {
        int sizeCode;
        int index;
    };
    // Codes 1 to 4 stand for list rows 0 to 3, so 3 gives row 2. A stored code outside that range,
    // here 0 and 7, falls back to row 1, the 50 % entry.
    for (const Case c : {Case{1, 0}, Case{3, 2}, Case{4, 3}, Case{0, 1}, Case{7, 1}}) {
        // The dialog reads the settings when it is made, so they are changed before Make. Each
        // value differs from the table's start value, which shows that it really came from here.
        settings->sizeCode = c.sizeCode;
        settings->color = false;
        settings->titles = true;
        settings->frameRate = 25;
        settings->compress = true;
        Make({});
        EXPECT_EQ(Control<QComboBox>(kImageSize)->currentIndex(), c.index) << c.sizeCode;
        EXPECT_TRUE(Control<QRadioButton>(kGrayscale)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(kTitles)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(kCompress)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(kFrameRate)->text(), QString("25"));
        // Deleting the dialog directly, without OK or Cancel, must leave the frame's slot free as
        // well.
        delete dialog.data();
        EXPECT_FALSE(frame->DialogOpen(DialogSlot::Movie));
    }
}

TEST_F(MovieDialog, ValidationInOneBox)
{
    Open();
    Make({});
    SetOutput("");
    PressOK();
    // A refused OK keeps the dialog open so the user can correct the input.
    ASSERT_TRUE(dialog);  // it stays
    EXPECT_EQ(Texts(),
              (Names{"Error:  Output Filename is Required \nError:  No Images Selected \n"}));

    prompts.Clear();
    Control<QLineEdit>(kFrameRate)->setText("0");
    PressOK();
    // All complaints are collected into one text, in the fixed order name, images, rate, and shown
    // in a single box.
    EXPECT_EQ(Texts(), (Names{"Error:  Output Filename is Required \nError:  No Images Selected \n"
                              "Error:  Frame Rate must be 1 or more \n"}));
    prompts.Clear();
    // Text that is no number is treated like a rate below 1.
    Control<QLineEdit>(kFrameRate)->setText("ten");
    SetOutput("clip");
    // The dialog was made with nothing selected; changing the list and pressing Set brings in one
    // image, so only the rate is left to complain about.
    selection = {"Test.00000100.jpg"};
    Control<QPushButton>(kSet)->click();
    PressOK();
    EXPECT_EQ(Texts(), (Names{"Error:  Frame Rate must be 1 or more \n"}));
    EXPECT_FALSE(fs::exists(folder / "clip.avi"));
    // Settings are stored only once validation has passed.
    EXPECT_EQ(settings->frameRate, 10);  // nothing stored

    // The ending, compared exactly.
    for (const auto& [typed, want] : std::vector<std::pair<std::string, std::string>>{
             {"clip", "clip.avi"}, {"clip.AVI", "clip.AVI.avi"}, {"clip.avi", "clip.avi"}}) {
        Make({0});
        Control<QLineEdit>(kFrameRate)->setText("-3");
        SetOutput((folder / typed).string());
        PressOK();  // refused for the rate: the name is not touched yet
        EXPECT_EQ(Control<QLineEdit>(kOutputFile)->text().toStdString(), (folder / typed).string());
        Control<QLineEdit>(kFrameRate)->setText("10");
        PressOK();
        EXPECT_FALSE(dialog);
        EXPECT_TRUE(fs::exists(folder / want)) << want;
    }
}

TEST_F(MovieDialog, DefaultNameCountsOn)
{
    Open();
    // Ten files take the numbers into two digits. Names compared as text would put Movie9 last and
    // propose Movie10, which is already there; the right answer is 11.
    for (int i = 1; i <= 10; ++i) {
        WriteBytes(folder / ("Movie" + std::to_string(i) + ".avi"), "x");
    }
    Make({});
    EXPECT_EQ(Control<QLineEdit>(kOutputFile)->text().toStdString(),
              (folder / "Movie11.avi").string());
}

// OK: three frames of a colour test at 50 % with their titles; the settings kept; the dialog
// gone and the frame's slot free.
TEST_F(MovieDialog, OkWritesTheMovieAndCloses)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    Open();
    // Make bypasses the Movie command, which normally marks the slot as taken. It is set by hand
    // so the check after OK shows that closing frees it.
    frame->DialogOpen(DialogSlot::Movie) = true;
    Make();
    Control<QCheckBox>(kTitles)->setChecked(true);
    // Row 0 is the full size, hence frames of 64 x 48 and the stored size code 1.
    Control<QComboBox>(kImageSize)->setCurrentIndex(0);
    Control<QLineEdit>(kFrameRate)->setText("5");
    const fs::path movie = folder / "Movie1.avi";
    PressOK();
    EXPECT_FALSE(dialog);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Movie));
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(Probe(movie),
              "codec_name=rawvideo\nwidth=64\nheight=48\npix_fmt=bgr24\n"
              "r_frame_rate=5/1\nnb_read_frames=3\n");
    EXPECT_EQ(settings->frameRate, 5);
    EXPECT_TRUE(settings->titles);
    EXPECT_EQ(settings->sizeCode, 1);
    EXPECT_FALSE(settings->compress);
    EXPECT_EQ(writer->CompressionOptions().kind, MovieCompression::Kind::None);

    // The next dialog offers the next name.
    Make({});
    // The proposal takes the movie just written into account.
    EXPECT_EQ(Control<QLineEdit>(kOutputFile)->text().toStdString(),
              (folder / "Movie2.avi").string());
}

// Grey chosen for colour images gives a colour movie, and the next dialog opens with Color.
TEST_F(MovieDialog, GreyChoiceWithColourImages)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    Open();
    Make({0, 1});
    // The choice is overruled by the images: the movie comes out as 24-bit colour, and the stored
    // setting is corrected to colour too. The 32 x 24 frames are the 50 % start value at work.
    Control<QRadioButton>(kGrayscale)->setChecked(true);
    PressOK();
    EXPECT_EQ(Probe(folder / "Movie1.avi"),
              "codec_name=rawvideo\nwidth=32\nheight=24\n"
              "pix_fmt=bgr24\nr_frame_rate=10/1\nnb_read_frames=2\n");
    EXPECT_TRUE(settings->color);
    Make({});
    EXPECT_TRUE(Control<QRadioButton>(kColor)->isChecked());
}

TEST_F(MovieDialog, GreyImagesStayGrey)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    // With 8-bit images the grey choice holds: the stream has a palette, and the setting stays
    // grey for the next dialog.
    Open(kKindMono8);
    Make({0, 1});
    Control<QRadioButton>(kGrayscale)->setChecked(true);
    PressOK();
    EXPECT_EQ(Probe(folder / "Movie1.avi"),
              "codec_name=rawvideo\nwidth=32\nheight=24\n"
              "pix_fmt=pal8\nr_frame_rate=10/1\nnb_read_frames=2\n");
    EXPECT_FALSE(settings->color);
}

// Compress: the chooser opens at OK; Motion-JPEG gives an mjpeg stream. Clicking Compress
// clears the options.
TEST_F(MovieDialog, CompressorChoice)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    Open();
    Make({0, 1});
    auto* compress = Control<QCheckBox>(kCompress);
    // Set after Make, because making the dialog clears the options. The click that follows must be
    // what clears them this time.
    writer->CompressionOptions() = MovieCompression{MovieCompression::Kind::MotionJpeg, 50};
    compress->click();
    EXPECT_TRUE(compress->isChecked());
    EXPECT_EQ(writer->CompressionOptions().kind, MovieCompression::Kind::None);
    EXPECT_FALSE(Control<QPushButton>(kAdvanced)->isEnabled());

    bool chosen = false;
    // The timer is queued first and fires inside the chooser's modal loop, which runs within
    // PressOK. The lambda uses local variables by reference, which is fine as long as it runs
    // before PressOK returns.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<CMovieCompressorDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(chooser->Uncompressed()->isChecked());
        EXPECT_EQ(chooser->Quality()->value(), 90);
        test::Shot(*chooser, "movie_compressor_dlg");
        chooser->MotionJpeg()->setChecked(true);
        FindControl<QPushButton>(chooser, IDOK)->click();
        // Set last, so the flag is true only if every step before it was reached; a failed ASSERT
        // leaves just the lambda.
        chosen = true;
    });
    PressOK();
    EXPECT_TRUE(chosen);
    EXPECT_EQ(writer->CompressionOptions().kind, MovieCompression::Kind::MotionJpeg);
    EXPECT_EQ(writer->CompressionOptions().quality, 90);
    EXPECT_TRUE(settings->compress);
    EXPECT_EQ(Probe(folder / "Movie1.avi"),
              "codec_name=mjpeg\nwidth=32\nheight=24\n"
              "pix_fmt=yuvj420p\nr_frame_rate=10/1\nnb_read_frames=2\n");

    // Cancel in the chooser leaves the cleared options: uncompressed.
    Make({0});
    // Given a value again, so that None after the rejected chooser shows it was cleared and not
    // simply never set.
    writer->CompressionOptions() = MovieCompression{MovieCompression::Kind::MotionJpeg, 50};
    QTimer::singleShot(0, [&] {
        if (auto* chooser = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            chooser->reject();
        }
    });
    PressOK();
    // Cancelling the chooser does not cancel the movie: one uncompressed frame is still written,
    // under the next free name.
    EXPECT_EQ(writer->CompressionOptions().kind, MovieCompression::Kind::None);
    EXPECT_EQ(Probe(folder / "Movie2.avi"),
              "codec_name=rawvideo\nwidth=32\nheight=24\n"
              "pix_fmt=bgr24\nr_frame_rate=10/1\nnb_read_frames=1\n");
}

// Every compressor the chooser lists writes a movie at every size the dialog makes of the
// 64 x 48 images (100, 50, 33 and 25 %): the block encoders (cinepak and msvideo1 work in
// blocks of 4) take the odd 21 x 16 padded to 24 x 16; ffmpeg decodes every frame.
TEST_F(MovieDialog, EveryListedCompressorWritesEverySize)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    Open();
    struct Size {
        int width;
        int height;
    };
    const Size sizes[] = {{64, 48}, {32, 24}, {21, 16}, {16, 12}};
    std::vector<MovieCompressor> listed;
    std::vector<std::string> captions;
    int movies = 0;
    for (int sizeIndex = 0; sizeIndex < 4; ++sizeIndex) {
        // The number of compressors is known only once the chooser is open, so the loop has no
        // bound of its own. With four listed, passes 0 to 3 pick one each, and pass 4 finds
        // nothing left, rejects the chooser and ends the loop.
        for (std::size_t i = 0;; ++i) {
            Make({0, 1, 2});
            Control<QCheckBox>(kCompress)->setChecked(true);
            Control<QComboBox>(kImageSize)->setCurrentIndex(sizeIndex);
            // The name the dialog proposes (a rejected chooser writes one too, uncompressed).
            const fs::path movie = Control<QLineEdit>(kOutputFile)->text().toStdString();
            bool chosen = false;
            QTimer::singleShot(0, [&] {
                auto* chooser =
                    qobject_cast<CMovieCompressorDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(chooser, nullptr);
                // Copied out, because the chooser is gone by the time the movie is checked.
                listed = chooser->Compressors();
                ASSERT_EQ(chooser->Buttons().size(), listed.size());
                if (i < listed.size()) {
                    // The captions are the same at every size, so they are collected during the
                    // first size only.
                    if (sizeIndex == 0) {
                        captions.push_back(chooser->Buttons()[i]->text().toStdString());
                    }
                    chooser->Buttons()[i]->setChecked(true);
                    if (sizeIndex == 0 && i == listed.size() - 1) {
                        test::Shot(*chooser, "movie_compressor_dlg_choices");
                    }
                    FindControl<QPushButton>(chooser, IDOK)->click();
                    chosen = true;
                } else {
                    chooser->reject();
                }
            });
            PressOK();
            // The pass that rejected the chooser has written a movie too, but it is neither
            // counted nor probed.
            if (!chosen) {
                break;
            }
            ++movies;
            const MovieCompression& options = listed[i].options;
            // The codec name ffprobe should report. Raw is the default, and for an encoder entry
            // it is looked up from the handler code the list carries.
            std::string codec = "rawvideo";
            if (options.kind == MovieCompression::Kind::MotionJpeg) {
                codec = "mjpeg";
            } else if (options.kind == MovieCompression::Kind::Encoder) {
                codec = FindAviEncoder(options.handler);
            }
            const bool blocks = codec == "cinepak" || codec == "msvideo1";
            const Size& size = sizes[sizeIndex];
            // Integer division rounds up to the next multiple of 4: 21 gives 24 / 4 x 4 = 24,
            // while 16 gives 19 / 4 = 4 and so stays 16. Of the four sizes only the width of 21
            // changes.
            const int width = blocks ? (size.width + 3) / 4 * 4 : size.width;
            const int height = blocks ? (size.height + 3) / 4 * 4 : size.height;
            const std::string what = listed[i].caption + " at " + std::to_string(size.width) +
                                     " x " + std::to_string(size.height);
            EXPECT_TRUE(prompts.Requests().empty()) << what;
            const std::string probe = Probe(movie);
            // Searching backwards from position 0 can only match at the very start, so this is a
            // "begins with" test. The pixel format is left out of it, since it differs from codec
            // to codec.
            EXPECT_EQ(probe.rfind("codec_name=" + codec + "\nwidth=" + std::to_string(width) +
                                      "\nheight=" + std::to_string(height) + "\n",
                                  0),
                      0u)
                << what << ": " << probe;
            EXPECT_NE(probe.find("nb_read_frames=3\n"), std::string::npos) << what << ": " << probe;
            const test::ProgramOutput decoded = test::DecodeMovieRgb(movie);
            EXPECT_EQ(decoded.err, "") << what;
            // The decoder delivers 3 bytes per pixel for 3 frames. At 24 x 16 that is 3 x 3 x 384
            // = 3456 bytes; a frame that failed to decode would make it less.
            EXPECT_EQ(decoded.out.size(), std::size_t{3} * 3 * width * height) << what;
        }
    }
    EXPECT_EQ(captions,
              (Names{"Uncompressed", "Motion-JPEG", "CVID (cinepak)", "MSVC (msvideo1)"}));
    // Four sizes times four compressors, so 16 movies. This catches a chooser that listed fewer
    // entries at one of the later sizes.
    EXPECT_EQ(movies, 4 * static_cast<int>(captions.size()));
}

// A size the block encoders do not take as it is (64 x 48 images at 33 %: 21 x 16): the movie
// is written, its frames padded to the encoder's block of 4.
TEST_F(MovieDialog, BlockEncodersTakeOddFrameSizes)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    Open();
    Make({0, 1});
    Control<QCheckBox>(kCompress)->setChecked(true);
    // Row 2 is 33 %, the one size whose width is not a multiple of 4.
    Control<QComboBox>(kImageSize)->setCurrentIndex(2);
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<CMovieCompressorDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(chooser, nullptr);
        // Checked before the index is used below; entries 0 and 1 are the uncompressed and
        // Motion-JPEG choices.
        ASSERT_GE(chooser->Buttons().size(), 3u);
        chooser->Buttons()[2]->setChecked(true);  // the first encoder: cinepak
        FindControl<QPushButton>(chooser, IDOK)->click();
    });
    PressOK();
    EXPECT_FALSE(dialog);
    // The message is evaluated only when the check fails, so taking the first text is fine
    // although the list is normally empty.
    EXPECT_TRUE(Texts().empty()) << Texts()[0];
    EXPECT_EQ(Probe(folder / "Movie1.avi"),
              "codec_name=cinepak\nwidth=24\nheight=16\n"
              "pix_fmt=rgb24\nr_frame_rate=10/1\nnb_read_frames=2\n");
}

// A movie library older than the build supports: the box of the old library, and no file.
TEST_F(MovieDialog, OldMovieLibraryIsShown)
{
    Open();
    Make({0, 1});
    {
        // Major version in the bits from 16 up, minor in those from 8. The replacement holds for
        // this block only, so OK has to be pressed inside it.
        const ScopedAviLibraryVersion old((1u << 16) | (10u << 8));  // 1.10.0
        PressOK();
    }
    // This is no input error the user could correct in the dialog, so unlike a failed validation
    // it closes the dialog after the box.
    EXPECT_FALSE(dialog);
    const std::vector<PromptRequest> requests = prompts.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "Cant't init AVI File - Video for Windows version is to old");
    EXPECT_EQ(requests[0].caption, "Error");
    EXPECT_EQ(requests[0].icon, PromptIcon::Error);
    EXPECT_FALSE(fs::exists(folder / "Movie1.avi"));

    // The library's own version is new enough.
    AviLibraryVersion version;
    // The block has ended, so this asks the real library again and expects it to meet the lowest
    // version accepted.
    ASSERT_TRUE(QueryAviLibraryVersion(version).Ok());
    EXPECT_GE(version.running, version.lowest);
}

// The movie writer cannot be loaded: a box that says so, and no file; an existing movie of
// that name keeps its bytes.
TEST_F(MovieDialog, MissingMovieWriterIsShown)
{
    Open();
    Make({0, 1});
    const fs::path movie = folder / "Movie1.avi";
    WriteBytes(movie, "an older movie");
    // Set explicitly so that the target is certain to be the file with known content.
    SetOutput(movie.string());
    const fs::path empty = Dir().Path() / "no writer here";
    fs::create_directories(empty);
    {
        // Points the loader at a folder that exists but holds no module.
        const ScopedAviModuleFolder missing(empty.string());
        PressOK();
    }
    EXPECT_FALSE(dialog);
    const std::vector<PromptRequest> requests = prompts.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the start of the text is compared: what follows the last colon is the reason for the
    // load failure, whose wording depends on the system.
    EXPECT_EQ(requests[0].text.rfind("Cannot make movies: cannot load the movie writer " +
                                         (empty / "libQmAviModule.so").string() + ": ",
                                     0),
              0u)
        << requests[0].text;
    EXPECT_EQ(requests[0].caption, "Error");
    EXPECT_EQ(requests[0].icon, PromptIcon::Error);
    EXPECT_EQ(test::ReadBytes(movie), "an older movie");
}

TEST_F(MovieDialog, FailuresAreShownAndTheDialogCloses)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    Open();
    Make({0});
    // The parent folder does not exist and must not be created either, which is checked after the
    // box.
    const std::string missing = (folder / "none" / "m.avi").string();
    SetOutput(missing);
    PressOK();
    EXPECT_FALSE(dialog);
    EXPECT_EQ(Texts(), (Names{"Cannot open output file: " + missing}));
    EXPECT_FALSE(fs::exists(folder / "none"));

    prompts.Clear();
    // Damaged only after Open, so the document still lists the image and the failure happens while
    // the movie is being made.
    WriteBytes(folder / "Images" / "Test.00000200.jpg", "damaged");
    Make({0, 1, 2});
    PressOK();
    // Unreadable images are skipped and counted; the two others still make a movie, which takes
    // the name Movie1 because the attempt before it left no file in this folder.
    EXPECT_EQ(Texts(), (Names{"1 of 3 images could not be read and were left out of the movie"}));
    EXPECT_EQ(Probe(folder / "Movie1.avi"),
              "codec_name=rawvideo\nwidth=32\nheight=24\n"
              "pix_fmt=bgr24\nr_frame_rate=10/1\nnb_read_frames=2\n");

    // Cancel at frame 2 of 5: the existing movie of that name stays as it was.
    prompts.Clear();
    const std::string before = test::ReadBytes(folder / "Movie1.avi");
    // The damaged image is put last. Cancelling at the second one means it is never reached, so no
    // box about left-out images may appear.
    Make({0, 2, 3, 4, 1});
    // Without this the dialog would propose Movie2, and the test would not touch an existing file.
    SetOutput((folder / "Movie1.avi").string());
    std::vector<int> seen;
    // Called with the number of images done so far. Cancelling during call 2 must stop the loop
    // before a third call, so seen ends as 1, 2.
    CCreateAVIDlg::SetProgressObserver([&](QProgressDialog& progress, int done) {
        seen.push_back(done);
        EXPECT_EQ(progress.maximum(), 5);
        if (done == 2) {
            progress.cancel();
        }
    });
    PressOK();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_FALSE(dialog);
    // A cancel is the user's own wish and gives no message, and the movie that was there before
    // keeps its bytes.
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(test::ReadBytes(folder / "Movie1.avi"), before);
}

// Browse: the save chooser's ending and filter; the chosen path becomes the output path.
TEST_F(MovieDialog, Browse)
{
    Open();
    Make({});
    Control<QCheckBox>(kTitles)->setChecked(true);  // read before, kept after
    // As with the compressor chooser, queued before the click because the file dialog blocks until
    // it is closed.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->defaultSuffix(), QString("avi"));
        EXPECT_EQ(chooser->nameFilters(), QStringList{"Avi Files (*.avi)"});
        EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(chooser->testOption(QFileDialog::DontConfirmOverwrite));
        chooser->setDirectory(QString::fromStdString(folder.string()));
        // Typed without an ending on purpose; the default suffix makes it chosen.avi.
        chooser->selectFile("chosen");
        // QFileDialog declares accept as protected, while it is public in QDialog. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(chooser)->accept();  // the chooser's own accept
    });
    Control<QPushButton>(kBrowse)->click();
    EXPECT_EQ(Control<QLineEdit>(kOutputFile)->text().toStdString(),
              (folder / "chosen.avi").string());
    EXPECT_TRUE(Control<QCheckBox>(kTitles)->isChecked());
}

// The document's Movie command: one dialog in the frame's slot; a second command does nothing;
// closing the review tree closes it and frees the slot.
TEST_F(MovieDialog, MovieCommand)
{
    Open();
    CChildFrame* tree = doc->OpenViewFrame(CCrimblerQuibDoc::kReviewTreeTemplate, nullptr, 0);
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(RunDocCommand(*doc, res::ID_EXPORT_MOVIE));
    // Guarded, so the deletions below can be seen without touching a dead object.
    QPointer<QDialog> first = frame->DialogIn(DialogSlot::Movie);
    ASSERT_TRUE(first);
    EXPECT_TRUE(frame->DialogOpen(DialogSlot::Movie));
    EXPECT_TRUE(first->isVisible());
    EXPECT_NE(qobject_cast<CCreateAVIDlg*>(first.data()), nullptr);
    RunDocCommand(*doc, res::ID_EXPORT_MOVIE);
    // The second command must neither replace the dialog nor add another child to the frame.
    EXPECT_EQ(frame->DialogIn(DialogSlot::Movie), first);
    EXPECT_EQ(frame->findChildren<CCreateAVIDlg*>().size(), 1);

    delete tree;
    // The dialog may go through a deferred deletion, so the pending events are delivered before it
    // is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Movie));

    // Cancel closes it as well; the next command makes a new one.
    RunDocCommand(*doc, res::ID_EXPORT_MOVIE);
    first = frame->DialogIn(DialogSlot::Movie);
    ASSERT_TRUE(first);
    FindControl<QPushButton>(first.data(), IDCANCEL)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Movie));

    // Closing the document takes an open dialog with it.
    RunDocCommand(*doc, res::ID_EXPORT_MOVIE);
    // Read again, since the Cancel above removed the previous dialog and this command made a new
    // one.
    first = frame->DialogIn(DialogSlot::Movie);
    // From here on review points to a destroyed object; TearDown copes because it only resets doc
    // once more.
    doc.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
}

// With the review tree itself: the command's dialog lists what the tree has selected.
TEST_F(MovieDialog, MovieCommandListsTheTreesSelection)
{
    SetTable table;
    SetParameters set;
    set.name = "A";
    set.stretchDuration = 10.0;
    set.repetitions = 1;
    // A single set with one repetition, written over the recorded file from SetUp before Open
    // reads it, so that the tree has one set item at its front.
    table.sets = {set};
    std::ostringstream multiset;
    table.Write(multiset, 17, 1);
    WriteBytes(folder / "Test.tst",
               "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\n"
               "BEGIN_BLOCK\r\n\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\n\r\n"
               "BEGIN_MULTISET\r\n" +
                   multiset.str());
    // The set's Compress phase starts at 0, ahead of the first image at 100 ms, so all five images
    // fall under it.
    WriteBytes(folder / "Logs" / "Test_PhaseTiming.csv",
               "Set,Name,Cycle,Phase,Start\r\n1,A,1,Compress,0\r\n");
    RegisterDocumentReview();  // the review tree's own maker
    // The views go into the frame's own area this time, so that the frame reports this document as
    // the active one.
    Open(kKindRGB8, true);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    CTreeImageView* tree = review->FindTreeImageView();
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(frame->ActiveDocument(), doc.get());
    ASSERT_FALSE(tree->Tree().m_items.empty());
    tree->Tree().SelectAsUser(tree->Tree().m_items.front());  // the set: all its images
    Names selected;
    review->GetSelectedImageNames(selected);
    // Confirms the selection on the review's side first, so a short list in the dialog can be told
    // from a selection that was never made.
    ASSERT_EQ(selected.size(), 5u);

    RunDocCommand(*doc, res::ID_EXPORT_MOVIE);
    auto* made = qobject_cast<CCreateAVIDlg*>(frame->DialogIn(DialogSlot::Movie).data());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ListCommands().Entries(), (Names{"00000100.jpg", "00000200.jpg", "00000300.jpg",
                                                     "00000400.jpg", "00000500.jpg"}));
    // Adding the selection that is already listed changes nothing: names are not entered twice,
    // and the count stays at 5.
    FindControl<QPushButton>(made, kAdd)->click();
    EXPECT_EQ(made->ListCommands().Count(), 5);
    // Closing the tree takes the dialog with it.
    QPointer<QDialog> guard(made);
    delete tree;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Movie));
}

}  // namespace
}  // namespace qm
