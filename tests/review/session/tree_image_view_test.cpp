// The review tree view on recorded test folders written here: the tree built from the
// protocol and the recorded phases, image selection with the forces and the graph range,
// playback through the timer's tick slot, the tracing questions, the switches in the profile,
// the colours of the form and the review dialogs it closes.
#include "review/session/TreeImageView.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/views/ImageView.h"
#include "app/shell/MainWindow.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "model/SetTable.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/CollectionFactory.h"
#include "resources/Icons.h"
#include "resources/Resource.h"
#include "review/session/DocumentReview.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/review/session/SavedAppFields.h"
#include "tests/review/tracing/TracedLayers.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using NewTreeCtrlItem = MyNewTreeCtrl::NewTreeCtrlItem;
using TreeCtrlItem = CSimpleTreeCtrl::TreeCtrlItem;

// What opening a recorded test changes in the application object, put back afterwards, on a
// screen of its own so the review rectangles have a size.
struct SavedLayout {
    // The member below is constructed before this body runs, so it captures the application's
    // fields before the work area is replaced.
    SavedLayout() { theApp().workArea = {0, 0, 1280, 900}; }
    test::SavedAppFields saved;
};

// Only the stretch has a duration, so each set gives a single cycle with a single Compress phase
// in the tree. Tests that need more phases raise the other durations, and more repetitions give
// more cycles.
SetParameters CompressSet(const char* name)
{
    SetParameters set;
    set.name = name;
    set.stretchDuration = 10.0;
    set.holdTime = 0.0;
    set.recoveryDuration = 0.0;
    set.restTime = 0.0;
    set.repetitions = 1;
    return set;
}

// A recorded test folder: the test file with its protocol, the phase timing, the data table
// and the images of both cameras, each named Test.<time, 8 digits>.jpg.
struct RecordedTest {
    // The sets make up the protocol and alone decide which set, cycle and phase items the tree
    // has. The phase lines only give those items their times, and without them every count stays
    // 0.
    std::vector<SetParameters> sets;
    // "set number,set name,cycle number,phase word,start" lines of the phase timing.
    std::vector<std::string> phases;
    // Times in milliseconds, in ascending order; an image's position in this list is the index the
    // tests use for it.
    std::vector<int> images;
    std::vector<int> auxImages;
    // Without this flag no auxiliary folder is written, whatever auxImages holds.
    bool withAux = false;
    // Adds an XForce column to the data table and names the force column ZForce instead of Force.
    bool shear = false;

    void WriteTo(const fs::path& folder) const
    {
        // The protocol is written by the program's own SetTable and appended after the
        // BEGIN_MULTISET line, so the test file follows that class's format without a copy of it
        // here.
        SetTable table;
        table.sets = sets;
        std::ostringstream multiset;
        table.Write(multiset, 17, 1);
        test::WriteBytes(folder / "Test.tst",
                         "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\n"
                         "BEGIN_BLOCK\r\n\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\n\r\n"
                         "BEGIN_MULTISET\r\n" +
                             multiset.str());
        fs::create_directories(folder / "Logs");
        std::string timing = "Set,Name,Cycle,Phase,Start\r\n";
        for (const std::string& line : phases) {
            timing += line + "\r\n";
        }
        test::WriteBytes(folder / "Logs" / "Test_PhaseTiming.csv", timing);
        std::string data = shear ? "Time(ms),ZForce(uN),XForce(uN)\r\n" : "Time(ms),Force(uN)\r\n";
        for (int t : images) {
            // The force is a hundredth of the time and the X force minus a two-hundredth of it, so
            // expected field texts can be worked out from the image time: 10 ms gives 0.10 and
            // -0.05.
            data += std::to_string(t) + "," + std::to_string(t / 100.0) +
                    (shear ? "," + std::to_string(-t / 200.0) : std::string()) + "\r\n";
        }
        test::WriteBytes(folder / "TestData.csv", data);
        // A tracking-point row with each image, as the run writes it.
        std::string points = "Time (mS),XPixel,YPixel\r\n";
        for (int t : images) {
            points += std::to_string(t) + ",32,24\r\n";
        }
        test::WriteBytes(folder / "Logs" / "Test_TrackingPoint.csv", points);
        WriteImages(folder / "Images", images);
        if (withAux) {
            WriteImages(folder / "AuxiliaryImages", auxImages);
        }
    }

    static std::string Name(int time)
    {
        // A name takes 17 characters with an eight-digit time. The digits are padded with zeros,
        // so the order of names is the order of times.
        char name[32];
        std::snprintf(name, sizeof name, "Test.%08d.jpg", time);
        return name;
    }

private:
    static void WriteImages(const fs::path& folder, const std::vector<int>& times)
    {
        fs::create_directories(folder);
        for (int t : times) {
            std::unique_ptr<Image> image;
            // The grey value varies with the time, 50 ms giving 5 and 400 ms giving 40, and the
            // remainder keeps it below 200. ASSERT needs a function returning void and ends only
            // this helper, so the caller carries on after a failure.
            ASSERT_EQ(CImageLoader::CreateFilledImage(image, kKindMono8, kFormatJpeg, 64, 48,
                                                      (t / 10) % 200),
                      0);
            ASSERT_EQ(CImageLoader().WriteImage(image.get(), (folder / Name(t)).string(), 90, false,
                                                false),
                      0);
        }
    }
};

// The tree as text, one line per item, two blanks of indent per level.
std::string Dump(const MyNewTreeCtrl& tree, int deepest = MyNewTreeCtrl::kImageLevel)
{
    std::string text;
    // A std::function rather than a plain lambda, because the walk has to call itself by name
    // through the captured reference.
    const std::function<void(const TreeCtrlItem*)> walk = [&](const TreeCtrlItem* item) {
        // An item below the wanted depth is left out together with everything under it.
        if (item->m_level > deepest) {
            return;
        }
        text += std::string(static_cast<std::size_t>(item->m_level) * 2, ' ') + item->m_text + "\n";
        for (const TreeCtrlItem* child : item->m_children) {
            walk(child);
        }
    };
    for (const TreeCtrlItem* item : tree.m_items) {
        walk(item);
    }
    return text;
}

// Finds an item by its position at each level: {0, 0, 1} is the second phase of the first cycle of
// the first set, and a fourth number picks an image. A position that does not exist gives null, as
// does an empty path, so tests compare or dereference the result directly.
NewTreeCtrlItem* Node(const MyNewTreeCtrl& tree, std::initializer_list<int> path)
{
    const TreeCtrlItem* at = nullptr;
    for (int index : path) {
        const std::vector<TreeCtrlItem*>& list = at == nullptr ? tree.m_items : at->m_children;
        if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
            return nullptr;
        }
        at = list[static_cast<std::size_t>(index)];
    }
    return dynamic_cast<NewTreeCtrlItem*>(const_cast<TreeCtrlItem*>(at));
}

class TreeViewTest : public test::ProfileFixture {
protected:
    TreeViewTest() : m_crimble(17, [] { return std::make_unique<test::FakeCrimble>(); }) {}

    void SetUp() override
    {
        ProfileFixture::SetUp();
        // Both registrations have to come before Open, which relies on the document having a
        // review session and being able to create image views.
        RegisterDocumentReview();
        RegisterImageView();
        frame = std::make_unique<CMainFrame>();
        frame->resize(1280, 900);
    }
    void TearDown() override
    {
        // The document was built on the frame's pointer, so it has to be destroyed while the frame
        // still exists.
        document.reset();
        frame.reset();
        ProfileFixture::TearDown();
    }

    // Opens the folder's test in a new document; the tree view, or null.
    CTreeImageView* Open(const RecordedTest& test)
    {
        // The folder is complete before the document opens it, because opening already builds the
        // tree and selects image 0.
        test.WriteTo(folder.Path());
        document = std::make_unique<CCrimblerQuibDoc>(frame.get());
        // The hook runs between construction and opening, so its settings are already in force
        // when the first image is shown and the graph is first filled.
        if (configure) {
            configure(document->m_imageViewSettings);
        }
        if (!document->OpenRecordedTest((folder / "Test.tst").string())) {
            return nullptr;
        }
        return Review()->FindTreeImageView();
    }
    CDocumentReview* Review() const { return DocumentReviewOf(document.get()); }

    template <class T = QWidget>
    T* Control(CTreeImageView* view, int id) const
    {
        return FindControl<T>(view, id);
    }
    void SetText(CTreeImageView* view, int id, const char* text) const
    {
        Control<QLineEdit>(view, id)->setText(QString::fromLatin1(text));
    }
    std::string Text(CTreeImageView* view, int id) const
    {
        return Control<QLineEdit>(view, id)->text().toStdString();
    }
    // The default -999 is none of the values the tests expect, so a missing key cannot pass for a
    // stored 0 or 1.
    int Stored(const char* key) const { return AppProfile().GetInt("DisplaySettings", key, -999); }
    fs::path LayerFile(int time) const
    {
        std::string base = RecordedTest::Name(time);
        // Drops the four characters of ".jpg" so that the layer file shares the image's base name.
        base.resize(base.size() - 4);
        return folder / ("Tracing/" + base + ".lay");
    }
    void WriteTrace(int time) const
    {
        // Call this before the image is selected, since the layer is read at selection. For the
        // first image that means before Open.
        fs::create_directories(folder / "Tracing");
        ASSERT_EQ(test::TracedCircle(20, 20, 8).Write(LayerFile(time).string(), "Layer"), 1);
    }

    test::TempDir folder;
    SavedLayout saved;
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<CCrimblerQuibDoc> document;
    // Set this before calling Open; later changes have no effect on a document already opened.
    std::function<void(CImageViewSettings&)> configure;

private:
    ScopedCollectionMaker m_crimble;
};

// --- The protocol's tree ---

struct ProtocolCase {
    const char* name;
    // The z type comes first because it is the one that decides whether the tree has a Preload
    // item; x and y are there to show that they do not.
    PreloadType z;
    PreloadType x;
    PreloadType y;
    const char* tree;
};

class TreeProtocol : public TreeViewTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(TreeProtocol, PhasesFollowThePreloadTypeAndTheDurations)
{
    const ProtocolCase& c = GetParam();
    SetParameters set = CompressSet("Data1");
    // Three cycles tell FIRST, with Preload in cycle 1 only, from EVERY. The hold time stays 0, so
    // no Hold item is expected, while the recovery and rest durations bring their items into each
    // cycle.
    set.repetitions = 3;
    set.recoveryDuration = 10.0;
    set.restTime = 5.0;
    // The array is ordered x, y, z, unlike the fields of the case; index 2 is z.
    set.preloadType = {c.x, c.y, c.z};
    RecordedTest test;
    test.sets = {set};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Dump(view->Tree()), c.tree);
}

// Each case's name becomes the suffix of its test, so it has to be unique and free of blanks and
// punctuation. No phase times or images are recorded, hence the zeros throughout.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeProtocol,
    ::testing::Values(
        ProtocolCase{"ZFirst", PreloadType::FIRST, PreloadType::NONE, PreloadType::NONE,
                     "Set Data1 (0)\n  Cycle 1 (0)\n    Preload (0)\n    Compress (0)\n"
                     "    Recover (0)\n    Rest (0)\n  Cycle 2 (0)\n    Compress (0)\n"
                     "    Recover (0)\n    Rest (0)\n  Cycle 3 (0)\n    Compress (0)\n"
                     "    Recover (0)\n    Rest (0)\n"},
        ProtocolCase{"ZEvery", PreloadType::EVERY, PreloadType::NONE, PreloadType::NONE,
                     "Set Data1 (0)\n  Cycle 1 (0)\n    Preload (0)\n    Compress (0)\n"
                     "    Recover (0)\n    Rest (0)\n  Cycle 2 (0)\n    Preload (0)\n"
                     "    Compress (0)\n    Recover (0)\n    Rest (0)\n  Cycle 3 (0)\n"
                     "    Preload (0)\n    Compress (0)\n    Recover (0)\n    Rest (0)\n"},
        ProtocolCase{"XYEveryZNone", PreloadType::NONE, PreloadType::EVERY, PreloadType::EVERY,
                     "Set Data1 (0)\n  Cycle 1 (0)\n    Compress (0)\n    Recover (0)\n"
                     "    Rest (0)\n  Cycle 2 (0)\n    Compress (0)\n    Recover (0)\n"
                     "    Rest (0)\n  Cycle 3 (0)\n    Compress (0)\n    Recover (0)\n"
                     "    Rest (0)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The run takes the image at a phase's border at the next phase's first sample: it is listed
// under that phase only, so the phases add up to their cycle and set.
TEST_F(TreeViewTest, AnImageOnAWindowBorderBelongsToTheWindowThatStartsThere)
{
    SetParameters set = CompressSet("Data1");
    set.preloadType[2] = PreloadType::FIRST;
    set.recoveryDuration = 10.0;
    set.restTime = 5.0;
    RecordedTest test;
    test.sets = {set};
    test.phases = {"1,Data1,1,Preload,0", "1,Data1,1,Compress,100", "1,Data1,1,Recover,300",
                   "1,Data1,1,Rest,500"};
    // The images at 100 and 300 ms lie exactly on a border. Each counts for the phase starting
    // there, so Compress, from 100 to 300, holds 100 and 200 but not 300.
    test.images = {50, 100, 200, 300, 400};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Dump(view->Tree()),
              "Set Data1 (5)\n  Cycle 1 (5)\n"
              "    Preload (1)\n      Test.00000050.jpg\n"
              "    Compress (2)\n      Test.00000100.jpg\n      Test.00000200.jpg\n"
              "    Recover (2)\n      Test.00000300.jpg\n      Test.00000400.jpg\n"
              "    Rest (0)\n");
    const NewTreeCtrlItem* compress = Node(view->Tree(), {0, 0, 1});
    // The indices are positions in the whole test's image list: 1 and 2 are the images at 100 and
    // 200 ms.
    EXPECT_EQ(compress->m_firstImage, 1);
    EXPECT_EQ(compress->m_lastImage, 2);
    // A group without images has -1 here, so its first image must be checked before it is used as
    // an index.
    EXPECT_EQ(Node(view->Tree(), {0, 0, 3})->m_firstImage, -1);

    // Image 0 is shown as the user's selection: its item is the caret and the selection.
    const auto* current = dynamic_cast<NewTreeCtrlItem*>(view->Tree().m_currentItem);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->m_level, MyNewTreeCtrl::kImageLevel);
    EXPECT_EQ(current->m_firstImage, 0);
    EXPECT_EQ(view->Tree().m_selection, std::vector<TreeCtrlItem*>{view->Tree().m_currentItem});
    EXPECT_EQ(Review()->CurrentImage(), 0);
    EXPECT_NE(Review()->ReviewImage(), nullptr);
    // The first image is at 50 ms, and its row in the data table holds 50 / 100.
    EXPECT_EQ(Text(view, CTreeImageView::kForceId), "0.50");
    EXPECT_EQ(view->m_lastSet, 0);
    EXPECT_EQ(view->m_lastPhase, -1);
}

// Borders between cycles and sets likewise; the run's last image, taken at its end (the "End"
// line of the phase timing), stays with the last phase, which no other follows.
TEST_F(TreeViewTest, EachImageIsListedOnceAndTheGroupsAddUp)
{
    SetParameters first = CompressSet("A");
    first.repetitions = 2;
    first.recoveryDuration = 10.0;
    RecordedTest test;
    test.sets = {first, CompressSet("B")};
    // The images fall exactly on the starts of the phases, so a range that included both ends
    // would list most of them twice.
    test.phases = {"1,A,1,Compress,0",  "1,A,1,Recover,100",  "1,A,2,Compress,200",
                   "1,A,2,Recover,300", "2,B,1,Compress,400", "2,B,1,End,500"};
    test.images = {0, 100, 200, 300, 400, 500};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Dump(view->Tree()),
              "Set A (4)\n"
              "  Cycle 1 (2)\n    Compress (1)\n      Test.00000000.jpg\n"
              "    Recover (1)\n      Test.00000100.jpg\n"
              "  Cycle 2 (2)\n    Compress (1)\n      Test.00000200.jpg\n"
              "    Recover (1)\n      Test.00000300.jpg\n"
              "Set B (2)\n"
              "  Cycle 1 (2)\n    Compress (2)\n      Test.00000400.jpg\n"
              "      Test.00000500.jpg\n");
    const NewTreeCtrlItem* second = Node(view->Tree(), {1});
    // Image indices run on through the sets: set A holds 0 to 3, so set B begins at 4.
    EXPECT_EQ(second->m_firstImage, 4);
    EXPECT_EQ(second->m_lastImage, 5);
}

TEST_F(TreeViewTest, ATestWithoutImagesShowsCountsOfZeroAndNothingSelected)
{
    RecordedTest test;
    test.sets = {CompressSet("A"), CompressSet("B")};
    test.phases = {"1,A,1,Compress,0", "2,B,1,Compress,1000"};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Dump(view->Tree()),
              "Set A (0)\n  Cycle 1 (0)\n    Compress (0)\n"
              "Set B (0)\n  Cycle 1 (0)\n    Compress (0)\n");
    EXPECT_EQ(view->Tree().m_currentItem, nullptr);
    EXPECT_EQ(Review()->ReviewImage(), nullptr);
    EXPECT_EQ(view->m_lastSet, -1);
    // Nothing to step to: the buttons and the tick stop.
    QTest::mouseClick(Control(view, CTreeImageView::kNextImageId), Qt::LeftButton);
    QTest::mouseClick(Control(view, CTreeImageView::kPlayId), Qt::LeftButton);
    // The slot is called directly, as if a tick were still pending after the timer had stopped.
    view->OnTimer();
    EXPECT_FALSE(view->m_playing);
    EXPECT_FALSE(view->TimerActive());
}

TEST(TreeViewIcons, SixSquareDrawingsOnATransparentGround)
{
    // The loop relies on the icon ids being consecutive from IDI_PLAY to IDI_FASTER.
    for (int id = res::IDI_PLAY; id <= res::IDI_FASTER; ++id) {
        const QImage icon = res::LoadIconPicture(id, 20).toImage();
        ASSERT_EQ(icon.size(), QSize(20, 20)) << id;
        // A transparent corner and an opaque centre show that something was drawn and that the
        // ground was not filled.
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << id;
        EXPECT_EQ(qAlpha(icon.pixel(10, 10)), 255) << id;
    }
    // An id outside the range or a size of 0 gives a null picture.
    EXPECT_TRUE(res::LoadIconPicture(res::IDI_PLAY - 1, 20).isNull());
    EXPECT_TRUE(res::LoadIconPicture(res::IDI_PLAY, 0).isNull());
}

// --- Playback ---

TEST(TreeViewPeriod, TruncatedInSinglePrecisionWithTheRateAtLeastOne)
{
    // The period is 1000 / rate with the fraction cut off: 1000 / 7 = 142.86 gives 142. Rates
    // below 1 count as 1, and 5000, which would truncate to 0, still gives 1 ms.
    const std::pair<int, int> cases[] = {{10, 100}, {3, 333},   {7, 142},  {1, 1000},
                                         {0, 1000}, {-4, 1000}, {1000, 1}, {5000, 1}};
    for (const auto& [rate, period] : cases) {
        EXPECT_EQ(CTreeImageView::PlaybackPeriodMs(rate), period) << rate;
    }
}

class Playback : public TreeViewTest {
protected:
    // One set whose one Compress phase holds seven images.
    CTreeImageView* OpenSeven()
    {
        RecordedTest test;
        test.sets = {CompressSet("Data1")};
        test.phases = {"1,Data1,1,Compress,0"};
        test.images = {10, 20, 30, 40, 50, 60, 70};
        CTreeImageView* view = Open(test);
        if (view != nullptr) {
            // Opening leaves the first image's item selected. Selecting the phase instead makes
            // its seven images the range to play, and puts the caret before the first of them.
            view->Tree().SelectAsUser(Node(view->Tree(), {0, 0, 0}));  // the phase
        }
        return view;
    }
    void Click(CTreeImageView* view, int id) const
    {
        QTest::mouseClick(Control(view, id), Qt::LeftButton);
    }
    // The image the document shows and the tree's caret are checked separately because they can
    // differ: after a rewind the caret is on the phase, and Caret gives -1 while an image is still
    // shown.
    int Shown() const { return Review()->CurrentImage(); }
    int Caret(CTreeImageView* view) const
    {
        const auto* item = dynamic_cast<NewTreeCtrlItem*>(view->Tree().m_currentItem);
        return item != nullptr && item->m_level == MyNewTreeCtrl::kImageLevel ? item->m_firstImage
                                                                              : -1;
    }
};

TEST_F(Playback, PlayEveryThreeSkipsTwoImagesPerTickAndStopsAtTheEnd)
{
    CTreeImageView* view = OpenSeven();
    ASSERT_NE(view, nullptr);
    // The values are typed into the fields and take effect when Play is clicked.
    SetText(view, CTreeImageView::kPlayEveryId, "3");
    SetText(view, CTreeImageView::kRateId, "3");
    Click(view, CTreeImageView::kPlayId);
    EXPECT_TRUE(view->m_playing);
    EXPECT_EQ(view->TimerIntervalMs(), 333);
    std::vector<int> shown;
    for (int tick = 0; tick < 3; ++tick) {
        // Ticks are made by calling the slot, so the test does not wait for the real timer.
        view->OnTimer();
        shown.push_back(Shown());
    }
    // The first tick shows the phase's first image and the later ones move on by 3, giving 0, 3
    // and 6.
    EXPECT_EQ(shown, (std::vector<int>{0, 3, 6}));
    // Reaching the last image does not end playback yet. The next tick looks for image 9, finds
    // none among the seven and stops, leaving image 6 on display.
    EXPECT_TRUE(view->m_playing);
    view->OnTimer();
    EXPECT_FALSE(view->m_playing);
    EXPECT_FALSE(view->TimerActive());
    EXPECT_EQ(Shown(), 6);
}

TEST_F(Playback, PlayAtTheLastImageRewindsAtOnceWithoutLoop)
{
    CTreeImageView* view = OpenSeven();
    ASSERT_NE(view, nullptr);
    // Seven clicks are needed for seven images, because the caret starts on the phase and the
    // first click goes to image 0.
    for (int i = 0; i < 7; ++i) {
        Click(view, CTreeImageView::kNextImageId);
    }
    ASSERT_EQ(Caret(view), 6);
    Click(view, CTreeImageView::kNextImageId);  // nothing after the last
    EXPECT_EQ(Shown(), 6);

    Click(view, CTreeImageView::kPlayId);
    EXPECT_EQ(Shown(), 0);  // the first selected node's first image
    // The rewind puts the caret back on the phase, not on the image, which is why the first tick
    // shows image 0 a second time instead of going on to image 1.
    EXPECT_EQ(view->Tree().m_currentItem, Node(view->Tree(), {0, 0, 0}));
    EXPECT_TRUE(view->m_playing);
    view->OnTimer();
    EXPECT_EQ(Caret(view), 0);  // the first image again
    view->OnTimer();
    EXPECT_EQ(Caret(view), 1);
    // Previous stops playback and steps back.
    Click(view, CTreeImageView::kPrevImageId);
    EXPECT_FALSE(view->m_playing);
    EXPECT_EQ(Caret(view), 0);
}

TEST_F(Playback, WithLoopTheProbeWrapsToTheFirstSelectedNode)
{
    CTreeImageView* view = OpenSeven();
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < 7; ++i) {
        Click(view, CTreeImageView::kNextImageId);
    }
    QTest::mouseClick(Control(view, CTreeImageView::kLoopId), Qt::LeftButton);
    EXPECT_TRUE(view->m_loop);
    Click(view, CTreeImageView::kPlayId);
    // With Loop on, Play finds no next image and moves the caret to the phase without showing
    // anything, so image 6 stays until the first tick. Without Loop, image 0 appears at once.
    EXPECT_EQ(view->Tree().m_currentItem, Node(view->Tree(), {0, 0, 0}));
    EXPECT_EQ(Shown(), 6);  // the probe shows nothing
    view->OnTimer();
    EXPECT_EQ(Caret(view), 0);
    Click(view, CTreeImageView::kStopId);
    EXPECT_FALSE(view->m_playing);
    EXPECT_FALSE(view->TimerActive());
}

TEST_F(Playback, FasterAndSlowerStepTheRateAndPlaySlowerStopsAtOne)
{
    CTreeImageView* view = OpenSeven();
    ASSERT_NE(view, nullptr);
    Click(view, CTreeImageView::kFasterId);
    // One step up from 10, and the click starts playback as well. The interval is 1000 / 11 =
    // 90.9, cut to 90.
    EXPECT_EQ(view->m_frameRate, 11);
    EXPECT_EQ(Text(view, CTreeImageView::kRateId), "11");
    EXPECT_EQ(view->TimerIntervalMs(), 90);
    EXPECT_TRUE(view->m_playing);
    SetText(view, CTreeImageView::kRateId, "1");
    Click(view, CTreeImageView::kSlowerId);
    // One step down from the typed 1 would be 0; the rate and the field both stay at 1.
    EXPECT_EQ(view->m_frameRate, 1);
    EXPECT_EQ(Text(view, CTreeImageView::kRateId), "1");
    EXPECT_EQ(view->TimerIntervalMs(), 1000);
    // A typed rate of 0 is read as 1.
    SetText(view, CTreeImageView::kRateId, "0");
    Click(view, CTreeImageView::kPlayId);
    EXPECT_EQ(view->m_frameRate, 1);
    EXPECT_EQ(view->TimerIntervalMs(), 1000);
}

// --- Graph range and sets ---

TEST_F(TreeViewTest, PerSetRangeRefillsTheGraphOnlyWhenTheSetChanges)
{
    // Set before opening, so that selecting image 0 already fills the graph with the range of its
    // set.
    configure = [](CImageViewSettings& s) {
        s.m_showGraphOveralay = 1;
        s.m_graphRangeType = 0;
    };
    RecordedTest test;
    test.sets = {CompressSet("A"), CompressSet("B")};
    test.phases = {"1,A,1,Compress,0", "2,B,1,Compress,1000"};
    test.images = {100, 200, 300, 1100, 1200};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    CSimpleGraph& graph = Review()->m_graph;
    EXPECT_EQ(graph.m_points.size(), 3u);  // set A, filled at the first image
    EXPECT_FALSE(document->m_imageViewSettings.m_graphRangeChanged);

    // The graph is emptied by hand so that a refill would be noticed: moving to another image of
    // set A must leave it empty.
    graph.m_points.clear();
    MyNewTreeCtrl& tree = view->Tree();
    tree.SelectAsUser(Node(tree, {0, 0, 0, 2}));
    EXPECT_EQ(Review()->CurrentImage(), 2);
    EXPECT_TRUE(graph.m_points.empty());
    // The marker still follows the selection even though the points were not refilled.
    EXPECT_EQ(graph.m_currentIndex, 2);

    tree.SelectAsUser(Node(tree, {1, 0, 0, 1}));
    EXPECT_EQ(Review()->CurrentImage(), 4);
    EXPECT_EQ(graph.m_points.size(), 2u);
    // Set B starts at image 3, and the current index counts from there: image 4 is point 4 - 3 =
    // 1.
    EXPECT_EQ(graph.m_firstIndex, 3);
    EXPECT_EQ(graph.m_currentIndex, 1);

    // Prev Set: the same place in the other set.
    tree.SelectAsUser(Node(tree, {1, 0, 0}));
    // Starting from a phase, the button goes to the phase at the same cycle and phase position of
    // set A and shows its first image.
    QTest::mouseClick(Control(view, CTreeImageView::kPrevSetId), Qt::LeftButton);
    EXPECT_EQ(tree.m_currentItem, Node(tree, {0, 0, 0}));
    EXPECT_EQ(Review()->CurrentImage(), 0);
    EXPECT_EQ(view->m_lastSet, 0);
}

// --- Tracing questions ---

TEST_F(TreeViewTest, DeleteAsksWithoutATraceAndYesRemovesTheLayerFile)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    test.phases = {"1,Data1,1,Compress,0"};
    test.images = {10, 20};
    // Only the second image gets a trace, so the same button can be tried without a trace and then
    // with one.
    WriteTrace(20);
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Review()->m_layer.Points().empty());  // image 0 has no trace

    // The answer has to be scripted before the click, because the prompt is raised and answered
    // while the click is handled.
    prompts.ScriptAnswer(IDNO);
    QTest::mouseClick(Control(view, CTreeImageView::kDeleteTraceId), Qt::LeftButton);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text, "Are you sure you want to Delete\nThis Trace?");
    EXPECT_EQ(prompts.Requests()[0].buttons, PromptButtons::YesNo);

    // Selecting the image loads its layer from the file, which gives the Yes answer something to
    // delete.
    view->Tree().SelectAsUser(Node(view->Tree(), {0, 0, 0, 1}));
    ASSERT_FALSE(Review()->m_layer.Points().empty());
    prompts.ScriptAnswer(IDYES);
    QTest::mouseClick(Control(view, CTreeImageView::kDeleteTraceId), Qt::LeftButton);
    EXPECT_EQ(prompts.Requests().size(), 2u);
    EXPECT_FALSE(fs::exists(LayerFile(20)));
    EXPECT_TRUE(Review()->m_layer.Points().empty());  // reloaded
}

TEST_F(TreeViewTest, CreateOnATracedImageAsksAndOpensTheEditorInCreateMode)
{
    std::vector<std::pair<bool, std::string>> requested;
    // The factory records what the view asks for and returns a plain dialog. It holds a reference
    // to the local list, so it has to be unregistered before the test ends.
    RegisterTracingDialog([&requested](CMainFrame*, bool edit, const std::string& name) {
        requested.emplace_back(edit, name);
        return new QDialog;
    });
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    test.phases = {"1,Data1,1,Compress,0"};
    test.images = {10};
    WriteTrace(10);
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(Review()->m_layer.Points().empty());
    // A hidden layer is shown first.
    QTest::mouseClick(Control(view, CTreeImageView::kDisplayLayerId), Qt::LeftButton);
    ASSERT_FALSE(document->m_imageViewSettings.m_showLayer);

    prompts.ScriptAnswer(IDNO);
    QTest::mouseClick(Control(view, CTreeImageView::kCreateTraceId), Qt::LeftButton);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text, "Trace Already Exists.\nDelete This Trace?");
    // After No nothing is deleted and no editor is requested, but the layer has been switched back
    // on so that the user can see the trace the question is about.
    EXPECT_TRUE(fs::exists(LayerFile(10)));
    EXPECT_TRUE(requested.empty());
    EXPECT_TRUE(document->m_imageViewSettings.m_showLayer);
    EXPECT_TRUE(Control<QCheckBox>(view, CTreeImageView::kDisplayLayerId)->isChecked());

    // Edit with a trace opens the editor in edit mode.
    QTest::mouseClick(Control(view, CTreeImageView::kEditTraceId), Qt::LeftButton);
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_TRUE(requested[0].first);
    // Deleting the dialog frees its slot; while it is occupied, a further click would not open
    // another editor.
    delete frame->DialogIn(DialogSlot::Tracing).data();

    prompts.ScriptAnswer(IDYES);
    QTest::mouseClick(Control(view, CTreeImageView::kCreateTraceId), Qt::LeftButton);
    // After Yes the file is removed first, and the editor then opens in create mode, with edit
    // false and an empty name.
    EXPECT_FALSE(fs::exists(LayerFile(10)));
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_FALSE(requested[1].first);
    EXPECT_EQ(requested[1].second, "");
    // Without a trace Edit opens nothing and Create asks nothing.
    delete frame->DialogIn(DialogSlot::Tracing).data();
    QTest::mouseClick(Control(view, CTreeImageView::kEditTraceId), Qt::LeftButton);
    EXPECT_EQ(requested.size(), 2u);
    QTest::mouseClick(Control(view, CTreeImageView::kCreateTraceId), Qt::LeftButton);
    EXPECT_EQ(prompts.Requests().size(), 2u);
    EXPECT_EQ(requested.size(), 3u);
    // Removes the factory whose captured list is about to go out of scope.
    RegisterTracingDialog(nullptr);
}

TEST_F(TreeViewTest, TracingSettingsOpensOneDialogInItsSlot)
{
    int made = 0;
    RegisterTracingSettingsDialog([&made](CMainFrame* owner, CImageViewSettings& settings) {
        ++made;
        // The default line width of 2 shows that the settings handed over are usable and filled
        // in.
        EXPECT_EQ(settings.m_layerLineWidth, 2);
        return new QDialog(owner);
    });
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(Control(view, CTreeImageView::kTracingSettingsId), Qt::LeftButton);
    QTest::mouseClick(Control(view, CTreeImageView::kTracingSettingsId), Qt::LeftButton);
    // The second click finds the slot occupied and does not call the factory again.
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(frame->DialogOpen(DialogSlot::TracingSettings));
    // Deleting the dialog also clears its open flag, so the next click makes a new one.
    delete frame->DialogIn(DialogSlot::TracingSettings).data();
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::TracingSettings));
    QTest::mouseClick(Control(view, CTreeImageView::kTracingSettingsId), Qt::LeftButton);
    EXPECT_EQ(made, 2);
    // The factory refers to the local counter, so it must not stay registered after this test.
    RegisterTracingSettingsDialog(nullptr);
}

// --- Switches ---

TEST_F(TreeViewTest, EachSwitchWritesItsKeyAndTheLayerDisplayNone)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    test.phases = {"1,Data1,1,Compress,0"};
    test.images = {10};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    CImageViewSettings& s = document->m_imageViewSettings;
    // The whole profile file is compared, so a write under any key would be noticed when the layer
    // display changes.
    const std::string before = test::ReadBytes(AppProfile().FilePath());
    QTest::mouseClick(Control(view, CTreeImageView::kDisplayLayerId), Qt::LeftButton);
    EXPECT_FALSE(s.m_showLayer);
    EXPECT_EQ(test::ReadBytes(AppProfile().FilePath()), before);

    // Joins a control to its profile key and to the setting it changes, since the keys and the
    // members are named differently. The test reads the setting through a function because the
    // graph switch is a number compared with 1 while the others are true or false.
    struct Switch {
        int id;
        const char* key;
        std::function<bool()> on;
    };
    const Switch switches[] = {
        {CTreeImageView::kShowGraphId, "m_showGraphOveralay",
         [&s] { return s.m_showGraphOveralay == 1; }},
        {CTreeImageView::kShowTrackedPointId, "ShowTrackedPoint",
         [&s] { return s.m_showTrackedPoint; }},
        {CTreeImageView::kShowCrossHairsId, "ShowCrossHairs", [&s] { return s.m_showCrossHairs; }},
        {CTreeImageView::kShowGridId, "ShowGrid", [&s] { return s.m_showGrid; }},
    };
    for (const Switch& sw : switches) {
        // Each switch starts off, so the first click turns it on and the second off. The stored
        // value and the setting are checked after both clicks, as either could fail to follow.
        QTest::mouseClick(Control(view, sw.id), Qt::LeftButton);
        EXPECT_EQ(Stored(sw.key), 1) << sw.key;
        EXPECT_TRUE(sw.on()) << sw.key;
        QTest::mouseClick(Control(view, sw.id), Qt::LeftButton);
        EXPECT_EQ(Stored(sw.key), 0) << sw.key;
        EXPECT_FALSE(sw.on()) << sw.key;
    }
}

TEST_F(TreeViewTest, CrossHairsOnMeasureInImageViewZeroAndOffEmptyTheField)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    test.phases = {"1,Data1,1,Compress,0"};
    test.images = {10};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    // The key must be missing at the start, otherwise the check after the click would prove
    // nothing.
    EXPECT_EQ(AppProfile().GetInt("MeasureSettings", "pt1X", -999), -999);
    QTest::mouseClick(Control(view, CTreeImageView::kShowCrossHairsId), Qt::LeftButton);
    // Only the presence of the point is checked, since its value depends on the view's layout.
    EXPECT_NE(AppProfile().GetInt("MeasureSettings", "pt1X", -999), -999);
    // The text is put in by hand so that there is something to clear when the cross hairs go off.
    SetText(view, CTreeImageView::kMeasurementId, "12.5");
    QTest::mouseClick(Control(view, CTreeImageView::kShowCrossHairsId), Qt::LeftButton);
    EXPECT_EQ(Text(view, CTreeImageView::kMeasurementId), "");
}

TEST_F(TreeViewTest, GridSpacingIsStoredInTruncatedHundredthsOfItsDecimal)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    auto* spacing = Control<QLineEdit>(view, CTreeImageView::kGridSpacingId);
    EXPECT_EQ(spacing->text(), "100");
    // The digits as typed decide: 12.345 gives 1234.5, cut to 1234. The nearest float to 1.3 lies
    // just below it, so truncating that value times 100 at higher precision would give 129 instead
    // of 130.
    const std::pair<const char*, int> cases[] = {{"1.3", 130}, {"25.5", 2550}, {"12.345", 1234}};
    for (const auto& [text, stored] : cases) {
        spacing->setText(QString::fromLatin1(text));
        QFocusEvent out(QEvent::FocusOut);
        // The event is sent straight to the field, so the test does not depend on the window
        // really having the keyboard focus.
        QApplication::sendEvent(spacing, &out);
        EXPECT_EQ(Stored("GridSpacing"), stored) << text;
    }
    // The setting in memory keeps all the typed digits; only the stored value is cut to
    // hundredths.
    EXPECT_EQ(document->m_imageViewSettings.m_gridSpacingUm, 12.345f);
    // Text that is no number keeps the spacing.
    spacing->setText(QStringLiteral("abc"));
    view->OnGridSpacingKillFocus();
    EXPECT_EQ(Stored("GridSpacing"), 1234);
}

TEST_F(TreeViewTest, WithoutShearDataTheXForceFieldIsEmptyAndShowGraphLeavesTheSecondLineOff)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    test.phases = {"1,Data1,1,Compress,0"};
    test.images = {10, 20};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Text(view, CTreeImageView::kForceId), "0.10");
    // The field stays empty instead of showing 0.00, which would look like a measured value.
    EXPECT_EQ(Text(view, CTreeImageView::kShearForceId), "");
    for (int id : {int(CTreeImageView::kShearForceId), int(CTreeImageView::kShearLabelId),
                   int(CTreeImageView::kShearCaptionId)}) {
        EXPECT_FALSE(Control(view, id)->isEnabled()) << id;
    }
    CImageViewSettings& s = document->m_imageViewSettings;
    // The second line has to be on beforehand, or finding it off after the click would prove
    // nothing.
    ASSERT_TRUE(s.m_graphShowY);
    QTest::mouseClick(Control(view, CTreeImageView::kShowGraphId), Qt::LeftButton);
    EXPECT_FALSE(s.m_graphShowY);
    EXPECT_EQ(Review()->m_graph.m_points.size(), 2u);  // the set's range
    EXPECT_EQ(Review()->m_graph.m_currentIndex, 0);
}

TEST_F(TreeViewTest, WithShearDataTheXForceIsShown)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    test.phases = {"1,Data1,1,Compress,0"};
    test.images = {10, 20};
    test.shear = true;
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    // The first image is at 10 ms, so its X force is -10 / 200.
    EXPECT_EQ(Text(view, CTreeImageView::kShearForceId), "-0.05");
    EXPECT_TRUE(Control(view, CTreeImageView::kShearForceId)->isEnabled());
    QTest::mouseClick(Control(view, CTreeImageView::kShowGraphId), Qt::LeftButton);
    // The same click that turns the second line off without shear data leaves it on here.
    EXPECT_TRUE(document->m_imageViewSettings.m_graphShowY);
}

// --- The form and the open ---

TEST_F(TreeViewTest, OpeningShowsTheTreeAndImageViewZeroAndTheFormsColours)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    test.phases = {"1,Data1,1,Compress,0"};
    test.images = {10, 20, 30};
    // The frame has to be visible for the layout and the pictures taken below.
    frame->show();
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(document->FindView(ViewKind::Image, 0), nullptr);
    // View 2 is for the auxiliary camera and is not opened without its images.
    EXPECT_EQ(document->FindView(ViewKind::Image, 2), nullptr);
    const QRect treeFrame = view->parentWidget()->geometry();
    const UiRect& r = theApp().treeRect;
    // The geometry is that of the parent, the MDI window around the view, since the layout places
    // the frame and not the form inside it.
    EXPECT_EQ(treeFrame, QRect(r.left, r.top, r.Width(), r.Height()));
    EXPECT_EQ(Review()->CurrentImage(), 0);

    for (int id : {int(CTreeImageView::kPlayId), int(CTreeImageView::kStopId),
                   int(CTreeImageView::kPrevImageId), int(CTreeImageView::kNextImageId),
                   int(CTreeImageView::kSlowerId), int(CTreeImageView::kFasterId)}) {
        const auto* button = Control<QAbstractButton>(view, id);
        EXPECT_FALSE(button->icon().isNull()) << id;
        // The icon is square and fits the button's shorter side less 8 pixels, so it changes with
        // the button's size.
        EXPECT_EQ(button->iconSize().width(), std::min(button->width(), button->height()) - 8)
            << id;
    }
    EXPECT_EQ(Control<QAbstractButton>(view, CTreeImageView::kPlayId)->toolTip(), "Play");
    EXPECT_FALSE(Control(view, CTreeImageView::kSelectImagesId)->isEnabled());

    // Lets the pending layout and paint events run before the pictures are taken.
    QApplication::processEvents();
    test::Shot(*frame->MdiArea(), "review_tree_beside_image_view");
    const QImage shot = test::Shot(*view, "review_tree_form");
    // The mask drops the alpha byte, leaving red, green and blue to compare.
    EXPECT_EQ(shot.pixel(1, 1) & 0xFFFFFF, 0xFAFAFAu);
    const auto inside = [view](int id) {
        const QWidget* w = FindControl(view, id);
        // Samples near the right edge at half height, away from the text at the left, and maps the
        // point into the view's coordinates because the picture is of the whole form.
        return w->mapTo(view, QPoint(w->width() - 5, w->height() / 2));
    };
    EXPECT_EQ(shot.pixel(inside(CTreeImageView::kForceId)) & 0xFFFFFF, 0xEEEEEEu);
    EXPECT_EQ(shot.pixel(inside(CTreeImageView::kRateId)) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(TreeViewTest, AuxiliaryImagesOpenTheSecondImageView)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    // One image per camera is enough, and no phase times are needed: the second view depends on
    // the auxiliary images alone.
    test.images = {10};
    test.auxImages = {10};
    test.withAux = true;
    ASSERT_NE(Open(test), nullptr);
    EXPECT_NE(document->FindView(ViewKind::Image, 0), nullptr);
    EXPECT_NE(document->FindView(ViewKind::Image, 2), nullptr);
}

TEST_F(TreeViewTest, SelectedImageNamesFollowTheTreesSelection)
{
    RecordedTest test;
    test.sets = {CompressSet("A"), CompressSet("B")};
    test.phases = {"1,A,1,Compress,0", "2,B,1,Compress,1000"};
    test.images = {100, 200, 1100};
    CTreeImageView* view = Open(test);
    ASSERT_NE(view, nullptr);
    // The stale entry shows that the list is emptied before it is filled.
    std::vector<std::string> names{"stale"};
    Review()->GetSelectedImageNames(names);
    // Opening selects the first image's item, so its name is the only one.
    EXPECT_EQ(names, std::vector<std::string>{"Test.00000100.jpg"});
    // Set B, then set A with Ctrl: index order, not selection order.
    MyNewTreeCtrl& tree = view->Tree();
    tree.SelectAsUser(Node(tree, {1}));
    // Adds to the selection list directly, leaving set B before set A, so names collected in
    // selection order would begin with the image at 1100 ms.
    tree.m_selection.push_back(Node(tree, {0}));
    Review()->GetSelectedImageNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Test.00000100.jpg", "Test.00000200.jpg",
                                               "Test.00001100.jpg"}));
}

TEST_F(TreeViewTest, ClosingTheViewDestroysTheOpenReviewDialogsInOrder)
{
    RecordedTest test;
    test.sets = {CompressSet("Data1")};
    ASSERT_NE(Open(test), nullptr);
    std::vector<std::string> destroyed;
    // The dialogs are created in the reverse of the expected closing order, so an order that
    // merely followed their creation would fail.
    const std::pair<DialogSlot, const char*> dialogSlots[] = {
        {DialogSlot::TracingSettings, "tracing settings"},
        {DialogSlot::Tracing, "tracing"},
        {DialogSlot::DataOverlay, "data overlay"},
        {DialogSlot::Export, "export"},
        {DialogSlot::Movie, "movie"}};
    for (const auto& [slot, name] : dialogSlots) {
        auto* dialog = new QDialog(frame.get());
        // The signal is sent while the dialog is being destroyed, so the list records the real
        // order. It outlives the five dialogs, which are gone once the document has been reset.
        QObject::connect(dialog, &QObject::destroyed,
                         [&destroyed, n = std::string(name)] { destroyed.push_back(n); });
        frame->DialogIn(slot) = dialog;
        // The flag is set by hand because a plain QDialog knows nothing of the slots. Closing goes
        // by this flag and not by the pointer alone.
        frame->DialogOpen(slot) = true;
    }
    // A dialog whose flag is clear is left alone.
    auto* closedOptics = new QDialog(frame.get());
    // The slot is filled but its flag is not set, so closing the view must pass it over. The frame
    // is its Qt parent and deletes it in TearDown.
    frame->DialogIn(DialogSlot::OpticsZoom) = closedOptics;

    // Destroying the document takes the tree view with it, and that closes the dialogs.
    document.reset();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"movie", "export", "data overlay", "tracing",
                                                   "tracing settings"}));
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Tracing));
    EXPECT_NE(frame->DialogIn(DialogSlot::OpticsZoom), nullptr);
    for (DialogSlot slot : {DialogSlot::Movie, DialogSlot::Export, DialogSlot::DataOverlay,
                            DialogSlot::TracingSettings}) {
        frame->DialogOpen(slot) = false;  // the dialogs themselves would have cleared them
    }
}

}  // namespace
}  // namespace qm
