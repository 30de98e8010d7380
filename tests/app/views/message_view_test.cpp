/*
 * Drives the real panel widget with synthetic mouse events and status codes, then checks what
 * comes out: engine posts, prompts, log texts, callbacks and rendered pixels. Input enters as a
 * press or as OnStatus(code, text); the panel reaches its collection and engine through link
 * lambdas, which read the fixture's switches anew on every call, so a test can alter the hardware
 * under a live panel. Most tests call ConfigureForHardware after setting those switches and before
 * pressing anything. The later tests drop the fixture and run the panel over a real compression
 * engine or document, and the last one paints the gain slider by itself.
 */
#include "app/views/MessageView.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/shell/MainWindow.h"
#include "app/controls/CustomDrawSliderCtrl.h"
#include "app/controls/TessivaneButton.h"
#include "display/OverlayDrawing.h"
#include "display/VideoWindow.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

// What the panel asked of the engine: a jog (code, direction, speed), a zoom move (11, from,
// to), the pause (16) and its end (0), the heater (-1, on), each with the clock time.
struct Post {
    // For a jog, a is the direction as 1 or 0 and b the speed, with b = 0 meaning stop. For a zoom
    // move they are the row left and the row entered.
    int code;
    int a;
    int b;
    int64_t atMs = 0;
    // The time stays out of the comparison, so expected posts can be written as plain triples; the
    // one test that cares about timing reads atMs itself.
    bool operator==(const Post& o) const { return code == o.code && a == o.a && b == o.b; }
};

// Found by GoogleTest through argument-dependent lookup, so a failed comparison prints the triple
// and its time instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Post& p)
{
    return out << "(" << p.code << ", " << p.a << ", " << p.b << " @" << p.atMs << ")";
}

// Answers the panel's hardware questions from plain fields and appends each request to posts in
// order of arrival. No request changes any other field, so a test stays in charge of what the
// panel reads next.
class FakePanelEngine : public IPanelEngine {
public:
    int HardwareFamily() const override { return family; }
    int MotionSubtype() const override { return subtype; }
    int ModelIndex() const override { return model; }
    void RequestJog(int code, bool direction, int speed) override
    {
        Add({code, direction ? 1 : 0, speed});
    }
    void RequestZoomChange(int fromRow, int toRow) override { Add({11, fromRow, toRow}); }
    int TemperatureDeviceType() const override { return temperatureType; }
    bool RunStarted() const override { return runStarted; }
    VideoWindow* LiveWindow() const override { return window; }
    bool RequestPause() override
    {
        // Any nonzero long request refuses the pause, whatever its code; the caller must then not
        // go on to the heater.
        if (longRequest != 0) {
            return false;  // refused: nothing written
        }
        Add({16, 0, 0});
        return true;
    }
    void EndPause() override { Add({0, 0, 0}); }
    void SetHeater(bool on) override { Add({-1, on ? 1 : 0, 0}); }
    int LongRequest() const override { return longRequest; }

    void Add(Post p)
    {
        // Stamped on arrival from the process clock, so under a fake clock the gap between two
        // posts is exact.
        p.atMs = NowMs();
        posts.push_back(p);
    }

    // The defaults matter to many expectations below: family 0 with model 0 inverts all the jogs
    // of group 0, and subtype 1 shows all three group buttons.
    int family = 0;
    int subtype = 1;
    int model = 0;
    int temperatureType = 63;
    bool runStarted = false;
    int longRequest = 0;
    // Not owned. A test that points this at a local window must set it back to null before that
    // window dies, because the panel lives on until TearDown.
    VideoWindow* window = nullptr;
    std::vector<Post> posts;
};

// A camera whose gain report and gain setting are recorded.
class GainCamera : public test::FakeCamera {
public:
    double ReportGain() override
    {
        ++reports;
        return gain;
    }
    // Records the value but leaves the reported gain as it was, so a test decides by hand whether
    // camera and slider agree.
    int SetGain(unsigned value) override
    {
        gains.push_back(static_cast<int>(value));
        return 1;
    }
    int reports = 0;
    std::vector<int> gains;
};

// The log callback is a plain function without captures, so its texts go to a function-local
// static. It outlives each test, which is why SetUp clears it.
std::vector<std::string>& LoggedTexts()
{
    static std::vector<std::string> texts;
    return texts;
}

void CaptureLog(std::string text, intptr_t /*userData*/)
{
    LoggedTexts().push_back(std::move(text));
}

// Owns the fakes and one panel linked to them. The two switches withCollection and withEngine make
// the link return null without destroying anything.
class MessageViewTest : public test::ProfileFixture {
protected:
    // The log callback and the optics type are in place before the panel is built, so the panel
    // starts as type 2 and anything it logs from its first moment is captured.
    void SetUp() override
    {
        ProfileFixture::SetUp();
        LoggedTexts().clear();
        MessageLog::GetInstance()->SetCallback(CaptureLog, 0);
        collection.opticsType = 2;
        MakeView();
    }
    // The panel goes first, while the log callback and the base fixture's state are still there
    // for its destructor.
    void TearDown() override
    {
        view.reset();
        MessageLog::GetInstance()->SetCallback(nullptr, 0);
        ProfileFixture::TearDown();
    }

    // Also called in the middle of a test to get a fresh panel: the once-only temperature errors
    // are remembered per panel, and a new one can report them again.
    void MakeView()
    {
        view.reset();
        MessageViewDocument link;
        // Evaluated at each call, not once at construction, so clearing withCollection takes the
        // collection away from a panel that is already open.
        link.collection = [this]() -> Collection* {
            return withCollection ? &collection : nullptr;
        };
        link.engine = [this]() -> IPanelEngine* {
            // No collection implies no engine; withEngine alone models a collection that is
            // present but of another kind.
            return withCollection && withEngine ? &engine : nullptr;
        };
        link.setOutputFlag = [this](int index, bool on) { outputFlags.emplace_back(index, on); };
        link.setTemperatureOutOfTolerance = [this](bool on) { outOfTolerance.push_back(on); };
        view = std::make_unique<CMessageView>(std::move(link));
        // A fatal failure here leaves only this helper. From SetUp it still keeps the test body
        // from running.
        ASSERT_TRUE(test::ShowAwayFromPointer(*view));
        view->OnInitialUpdate();
    }

    // An unknown id is reported with its number, but null is returned all the same, so a
    // dereference in the caller comes after that message.
    template <class T = QWidget>
    T* Control(int id)
    {
        T* control = FindControl<T>(view.get(), id);
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }
    QPushButton* Zoom(int index) { return Control<QPushButton>(CMessageView::kZoomIds[index]); }

    void Press(int id) { QTest::mousePress(Control(id), Qt::LeftButton); }
    void Release(int id) { QTest::mouseRelease(Control(id), Qt::LeftButton); }
    void Click(int id) { QTest::mouseClick(Control(id), Qt::LeftButton); }
    void ChooseGroup(int group)
    {
        // The group radio ids are consecutive from IDC_GROUP_BEAM, so group must be 0, 1 or 2.
        Control<QRadioButton>(CMessageView::IDC_GROUP_BEAM + group)->setChecked(true);
    }

    test::FakeCollection collection{17};
    FakePanelEngine engine;
    bool withCollection = true;
    bool withEngine = true;
    std::vector<std::pair<int, bool>> outputFlags;
    std::vector<bool> outOfTolerance;
    // Declared last, hence destroyed first: the link lambdas capture this and reach the members
    // above.
    std::unique_ptr<CMessageView> view;
};

// ---- Press and hold ----

struct JogCase {
    int button;
    int group;
    int family;
    int model;
    int code;
    int direction;
};

// Pairs each press with its stop. The group picks the code block (1 to 3, 7 to 9, 13 to 15), the
// button axis picks the code within it, and family and model decide whether the nominal direction
// is flipped.
TEST_F(MessageViewTest, EveryJogButtonGroupAndFamilyPostsItsKindAndStopsOnRelease)
{
    // Nominal directions: Backward, L, Up 0; Forward, R, Down 1. Inverted kinds: family 0
    // model 0 {1, 2, 3, 5}, other models {1, 2, 3, 6}, family 1 {4, 5}, others none.
    const int B = CMessageView::IDC_JOG_BACKWARD, F = CMessageView::IDC_JOG_FORWARD;
    const int L = CMessageView::IDC_JOG_LEFT, R = CMessageView::IDC_JOG_RIGHT;
    const int U = CMessageView::IDC_JOG_UP, D = CMessageView::IDC_JOG_DOWN;
    // Example: Backward in group 1 gives code 8, which is kind 5. Its nominal direction is 0;
    // family 0 model 0 inverts kind 5, so 1 is expected, while model 3 does not, so the same press
    // expects 0. Codes 13 to 15 keep their nominal direction in every row.
    const std::vector<JogCase> cases = {
        // family 0, model 0
        {F, 2, 0, 0, 14, 1},
        {B, 2, 0, 0, 14, 0},
        {L, 0, 0, 0, 1, 1},
        {R, 0, 0, 0, 1, 0},
        {B, 0, 0, 0, 2, 1},
        {F, 0, 0, 0, 2, 0},
        {U, 0, 0, 0, 3, 1},
        {D, 0, 0, 0, 3, 0},
        {L, 1, 0, 0, 7, 0},
        {B, 1, 0, 0, 8, 1},
        {F, 1, 0, 0, 8, 0},
        {U, 1, 0, 0, 9, 0},
        {D, 1, 0, 0, 9, 1},
        {L, 2, 0, 0, 13, 0},
        {R, 2, 0, 0, 13, 1},
        {U, 2, 0, 0, 15, 0},
        {D, 2, 0, 0, 15, 1},
        // family 0, another model: kind 6 inverted, kind 5 not
        {B, 1, 0, 3, 8, 0},
        {F, 1, 0, 3, 8, 1},
        {U, 1, 0, 3, 9, 1},
        {D, 1, 0, 3, 9, 0},
        {F, 0, 0, 3, 2, 0},
        {R, 2, 0, 3, 13, 1},
        // family 1: kinds 4 and 5 inverted
        {B, 1, 1, 0, 8, 1},
        {F, 1, 1, 0, 8, 0},
        {L, 1, 1, 0, 7, 1},
        {R, 1, 1, 0, 7, 0},
        {U, 1, 1, 0, 9, 0},
        {F, 0, 1, 0, 2, 1},
        {L, 0, 1, 0, 1, 0},
        {D, 2, 1, 0, 15, 1},
        // family 2: none inverted
        {B, 0, 2, 0, 2, 0},
        {F, 0, 2, 0, 2, 1},
        {L, 1, 2, 0, 7, 0},
        {R, 1, 2, 0, 7, 1},
        {U, 2, 2, 0, 15, 0},
        {B, 1, 2, 0, 8, 0},
    };
    // Configured once, before family and model change in the loop. The rows therefore pass only if
    // the direction is worked out at the time of the press.
    view->ConfigureForHardware();
    for (const JogCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << " group " << c.group
                                        << " family " << c.family << " model " << c.model);
        engine.family = c.family;
        engine.model = c.model;
        engine.posts.clear();
        ChooseGroup(c.group);
        Press(c.button);
        Release(c.button);
        // Fatal, because the next two lines index into posts.
        ASSERT_EQ(engine.posts.size(), 2u);
        // Speed 3 is what the untouched spin box gives.
        EXPECT_EQ(engine.posts[0], (Post{c.code, c.direction, 3}));
        // The stop repeats the code and direction of its jog and differs only in speed 0.
        EXPECT_EQ(engine.posts[1], (Post{c.code, c.direction, 0}));
    }
}

TEST_F(MessageViewTest, JogSpeedComesFromTheSpinAndAPressElsewhereResetsTheKind)
{
    view->ConfigureForHardware();
    Control<QSpinBox>(CMessageView::IDC_JOG_SPIN)->setValue(4);
    Press(CMessageView::IDC_JOG_FORWARD);
    EXPECT_EQ(view->m_activeKind, 2);
    Release(CMessageView::IDC_JOG_FORWARD);
    EXPECT_EQ(view->m_activeKind, 2);  // kept until the next press
    ASSERT_EQ(engine.posts.size(), 2u);
    // Forward is nominally 1; kind 2 is inverted on the default family 0 model 0, hence direction
    // 0. The 4 is the spin value set above.
    EXPECT_EQ(engine.posts[0], (Post{2, 0, 4}));

    // A zoom button: the kind goes, and its release posts no stop.
    Press(CMessageView::kZoomIds[0]);
    // -1 means no jog kind is active, and it is what keeps the following release from posting a
    // stop.
    EXPECT_EQ(view->m_activeKind, -1);
    Release(CMessageView::kZoomIds[0]);
    EXPECT_EQ(engine.posts.size(), 2u);
}

// With no collection the link yields no engine either, so a press has nowhere to post, yet the
// button must still look pressed.
TEST_F(MessageViewTest, WithoutACollectionOnlyTheIconsChange)
{
    withCollection = false;
    view->ConfigureForHardware();
    auto* forward = Control<QPushButton>(CMessageView::IDC_JOG_FORWARD);
    // The cache key identifies the icon's shared data. Getting the same key back after the release
    // shows that the original icon was restored.
    const qint64 normal = forward->icon().cacheKey();
    Press(CMessageView::IDC_JOG_FORWARD);
    EXPECT_NE(forward->icon().cacheKey(), normal);
    test::SaveShot(*view, "message_view_jog_held");
    Release(CMessageView::IDC_JOG_FORWARD);
    EXPECT_EQ(forward->icon().cacheKey(), normal);
    EXPECT_TRUE(engine.posts.empty());
}

// Checks that one hold yields exactly one stop, whichever event ends it, and that a release
// arriving afterwards adds nothing. Each part clears posts first, so index 0 is the jog and index
// 1 its stop.
TEST_F(MessageViewTest, AJogStopsOnceWhenAModalWindowOpensOrTheWindowDeactivates)
{
    view->ConfigureForHardware();
    // A modal dialog opens during the hold (the release goes to the dialog's owner).
    Press(CMessageView::IDC_JOG_FORWARD);
    {
        // Showing an application-modal dialog blocks the other windows at once, so the stop is
        // expected right after show(), with no event loop in between. The scope ends the dialog
        // before the late release is sent.
        QDialog dialog;
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        ASSERT_EQ(engine.posts.size(), 2u);
        EXPECT_EQ(engine.posts[1], (Post{2, 0, 0}));
    }
    Release(CMessageView::IDC_JOG_FORWARD);
    EXPECT_EQ(engine.posts.size(), 2u);

    // The window deactivates during the hold.
    engine.posts.clear();
    Press(CMessageView::IDC_JOG_FORWARD);
    QEvent deactivate(QEvent::WindowDeactivate);
    // sendEvent delivers synchronously, so the stop is already recorded when the next line looks.
    QApplication::sendEvent(view.get(), &deactivate);
    ASSERT_EQ(engine.posts.size(), 2u);
    EXPECT_EQ(engine.posts[1], (Post{2, 0, 0}));
    // A later request of another window is not overwritten by a stale stop.
    engine.RequestJog(4, false, 0);
    Release(CMessageView::IDC_JOG_FORWARD);
    // Jog, stop and the request added by hand make three; a fourth post would be a second stop
    // sent after another window's request.
    EXPECT_EQ(engine.posts.size(), 3u);

    // The release lands in another window of the application.
    engine.posts.clear();
    Press(CMessageView::IDC_JOG_UP);
    QLabel other(QStringLiteral("elsewhere"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The panel's own button never gets this release, so the stop has to come from somewhere other
    // than the button's release event. Up is nominally 0 and inverted here, which gives direction
    // 1.
    QTest::mouseRelease(&other, Qt::LeftButton);
    ASSERT_EQ(engine.posts.size(), 2u);
    EXPECT_EQ(engine.posts[1], (Post{3, 1, 0}));

    // A press in the panel while the release of a jog never arrived.
    engine.posts.clear();
    Press(CMessageView::IDC_JOG_LEFT);
    Press(CMessageView::kZoomIds[0]);
    ASSERT_EQ(engine.posts.size(), 2u);
    // The new press first ends the unfinished jog: code 1 with Left's inverted direction 1. The
    // zoom button adds no post of its own.
    EXPECT_EQ(engine.posts[1], (Post{1, 1, 0}));
    Release(CMessageView::kZoomIds[0]);
    EXPECT_EQ(engine.posts.size(), 2u);

    // The application becomes inactive.
    engine.posts.clear();
    Press(CMessageView::IDC_JOG_DOWN);
    QEvent inactive(QEvent::ApplicationDeactivate);
    // Sent to the application object and not to the panel, so the panel must be listening there as
    // well.
    QApplication::sendEvent(qApp, &inactive);
    ASSERT_EQ(engine.posts.size(), 2u);
    EXPECT_EQ(engine.posts[1], (Post{3, 0, 0}));
}

// ---- Zoom ----

TEST_F(MessageViewTest, ZoomMovesOnlyWhenTheRowChanges)
{
    collection.controls.autoOpticsCentering = true;
    // With optics type 2 the zoom code is 19 plus the button's row: 19 is row 0, and clicking
    // button 2 gives 21 and the move from row 0 to row 2.
    collection.controls.zoomCode = 19;
    view->ConfigureForHardware();
    // Selecting the loaded code during configuration must not count as a change of row.
    EXPECT_TRUE(engine.posts.empty());
    Click(CMessageView::kZoomIds[2]);
    EXPECT_EQ(collection.controls.zoomCode, 21);
    ASSERT_EQ(engine.posts.size(), 1u);
    EXPECT_EQ(engine.posts[0], (Post{11, 0, 2}));
    Click(CMessageView::kZoomIds[2]);
    EXPECT_EQ(engine.posts.size(), 1u);

    // Without automatic centring, or with optics type 3, nothing moves.
    collection.controls.autoOpticsCentering = false;
    Click(CMessageView::kZoomIds[4]);
    collection.controls.autoOpticsCentering = true;
    collection.opticsType = 3;
    // The optics type is changed on a live panel, so it has to be configured again before the
    // buttons map to the new codes; for type 3 button 0 stands for code 0.
    view->ConfigureForHardware();
    Click(CMessageView::kZoomIds[0]);
    EXPECT_EQ(collection.controls.zoomCode, 0);
    EXPECT_EQ(engine.posts.size(), 1u);
}

// A code already in the controls record is the present state of the optics, so the panel shows it
// as selected and sends no move.
TEST_F(MessageViewTest, LoadedZoomCodeIsSelectedWithoutAMove)
{
    collection.controls.autoOpticsCentering = true;
    collection.controls.zoomCode = 21;
    view->ConfigureForHardware();
    EXPECT_TRUE(engine.posts.empty());
    // Code 21 is row 2, whose magnification is 30. Previous and current are set alike, so no
    // difference is left that could trigger a move.
    EXPECT_EQ(view->m_currentZoom, 30);
    EXPECT_EQ(view->m_previousZoom, 30);
    const QImage shot = test::Shot(*view, "message_view_optics2");
    // Sampled 3 px in from the corner, which keeps the point off both the border and the centred
    // caption.
    const QPoint inside = Zoom(2)->geometry().topLeft() + QPoint(3, 3);
    EXPECT_EQ(shot.pixelColor(inside), QColor(184, 217, 145));
    const QPoint other = Zoom(1)->geometry().topLeft() + QPoint(3, 3);
    EXPECT_EQ(shot.pixelColor(other), QColor(230, 230, 230));
    // The form's colours: background, read-only fields.
    EXPECT_EQ(shot.pixelColor(2, shot.height() - 2), QColor(250, 250, 250));
    const QRect size = Control(CMessageView::IDC_INITIAL_SIZE)->geometry();
    EXPECT_EQ(shot.pixelColor(size.center()), QColor(238, 238, 238));

    // Optics type 2: 70X and 80X hidden, the others 8 px wider and moved 10 px apart.
    EXPECT_FALSE(Zoom(6)->isVisible());
    EXPECT_FALSE(Zoom(7)->isVisible());
    // The hidden button 6 keeps its original width and so serves as the reference for the
    // widening.
    EXPECT_EQ(Zoom(0)->width(), Zoom(6)->width() + 8);
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(Zoom(i)->x() - Zoom(i - 1)->x(), 40) << i;
    }
    // A second configuration lays them out the same.
    view->ConfigureForHardware();
    // The layout must not build on its own result: if a second run widened or shifted the buttons
    // again, the distance from button 0 to button 5 would exceed 200 px.
    EXPECT_EQ(Zoom(5)->x(), Zoom(0)->x() + 5 * 40);
}

TEST_F(MessageViewTest, OpticsTypesShowTheirZoomButtons)
{
    collection.opticsType = 3;
    // The same panel is configured twice in this test, so captions and visibility have to be set
    // on each configuration and not just when the controls are created.
    view->ConfigureForHardware();
    QStringList captions;
    for (int i = 0; i < 8; ++i) {
        captions << Zoom(i)->text();
        EXPECT_TRUE(Zoom(i)->isVisible());
    }
    EXPECT_EQ(captions.join(' '), QStringLiteral("0.6 1.0 1.5 2.0 2.5 3.0 3.5 4.0"));
    test::SaveShot(*view, "message_view_optics3");

    collection.opticsType = 1;
    view->ConfigureForHardware();
    // Optics type 1 has no zoom choice, so the label goes along with the buttons.
    EXPECT_FALSE(Control(CMessageView::IDC_ZOOM_LABEL)->isVisible());
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(Zoom(i)->isVisible());
    }
}

TEST_F(MessageViewTest, ZoomReportsTheLiveWindowAndSetsItsGridInPixels)
{
    auto camera = std::make_unique<GainCamera>();
    camera->pixPerUmPerZoom = 0.5;
    // Key 1 holds the main camera, whose scale turns micrometres into pixels.
    collection.cameras[1] = std::move(camera);
    VideoWindow window;
    window.EditOverlays([](OverlaySettings& o) { o.gridSpacingUm = 100.0f; });
    engine.window = &window;
    view->ConfigureForHardware();
    Click(CMessageView::kZoomIds[2]);
    // Spacing in micrometres times zoom factor times pixels per micrometre: here 50 times the
    // factor of code 21, the code that button 2 selects.
    const double expected = 100.0 * ControlParameters::ZoomFactorOf(21) * 0.5;
    EXPECT_FLOAT_EQ(window.GetOverlays().gridSpacingPx, static_cast<float>(expected));
    // The window is a local and is destroyed before the panel is, so the engine must stop handing
    // it out.
    engine.window = nullptr;
}

TEST_F(MessageViewTest, RadioButtonsFollowTheMotionSubtype)
{
    // Encodes the three group buttons as one string of 1 and 0, so a failure shows the whole
    // pattern at once.
    const auto visible = [this] {
        std::string v;
        for (int i = 0; i < 3; ++i) {
            v += Control(CMessageView::IDC_GROUP_BEAM + i)->isVisible() ? '1' : '0';
        }
        return v;
    };
    engine.subtype = 0;
    view->ConfigureForHardware();
    EXPECT_EQ(visible(), "000");
    engine.subtype = 2;
    view->ConfigureForHardware();
    EXPECT_EQ(visible(), "110");
    engine.subtype = 1;
    view->ConfigureForHardware();
    EXPECT_EQ(visible(), "111");
    EXPECT_EQ(Control<QSlider>(CMessageView::IDC_GAIN_SLIDER)->maximum(), 100);
    withEngine = false;  // a collection of another kind reads as subtype 0
    view->ConfigureForHardware();
    EXPECT_EQ(visible(), "000");
}

// ---- Temperature ----

TEST_F(MessageViewTest, ProbeAndHeaterErrorsAreGivenOnceEach)
{
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts(prompts);
    // Time stands under the test's control, so the wait between pause and heater can be checked to
    // the millisecond.
    FakeClock clock(1000);
    ScopedClockOverride scopedClock(clock);
    engine.family = 1;
    view->ConfigureForHardware();

    // Code 44 carries the temperature. Negative readings act as signals: -5.0 reports the probe,
    // -1.0 the heater, and -2.0 passes without a word.
    view->OnStatus(44, "-2.0");
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_TRUE(LoggedTexts().empty());

    view->OnStatus(44, "-5.0");
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text,
              "Temperature Probe Error\nTemperature Probe not Detected\nCheck Connections\n");
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Error);
    ASSERT_EQ(LoggedTexts().size(), 1u);
    EXPECT_EQ(LoggedTexts()[0], prompts.Requests()[0].text);
    view->OnStatus(44, "-5.0");
    EXPECT_EQ(prompts.Requests().size(), 1u);

    // Scripted beforehand because the question is asked and answered inside the OnStatus call.
    prompts.ScriptAnswer(IDYES);
    view->OnStatus(44, "-1.0");
    ASSERT_EQ(prompts.Requests().size(), 2u);
    EXPECT_EQ(prompts.Requests()[1].text,
              "Heater has reached an unsafe temperature\nCheck temperature probe.\n\nHeater has "
              "been turned off\n\n Do you want to reenable the heater?");
    EXPECT_EQ(prompts.Requests()[1].buttons, PromptButtons::YesNo);
    ASSERT_EQ(LoggedTexts().size(), 2u);
    EXPECT_EQ(LoggedTexts()[1],
              "\nHeater has reached an unsafe temperature\ncheck temperature probe.\nHeater has "
              "been turned off\nHeater will be reenabled\non Collect New or a device power "
              "cycle\n");
    // The order is the point: pause, heater on, pause end. The heater is switched only while the
    // pause holds, 500 ms after it was asked for.
    ASSERT_EQ(engine.posts.size(), 3u);
    EXPECT_EQ(engine.posts[0], (Post{16, 0, 0}));
    EXPECT_EQ(engine.posts[1], (Post{-1, 1, 0}));
    EXPECT_EQ(engine.posts[2], (Post{0, 0, 0}));
    EXPECT_EQ(engine.posts[1].atMs - engine.posts[0].atMs, 500);
    EXPECT_EQ(engine.posts[2].atMs, engine.posts[1].atMs);

    view->OnStatus(44, "-1.0");
    // Neither a repeat nor another reading in between makes the panel report again; prompts and
    // posts stay as they were.
    view->OnStatus(44, "-2.0");
    EXPECT_EQ(prompts.Requests().size(), 2u);
    EXPECT_EQ(engine.posts.size(), 3u);
}

// The heater question answered Yes while the worker carries out a long request: the pause
// would take the request word from it, so nothing is written, the heater stays off and a box
// says so.
TEST_F(MessageViewTest, HeaterYesDuringALongRequestIsRefusedWithAWord)
{
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts(prompts);
    engine.family = 1;
    engine.longRequest = RequestCodes::PiezoCalibration;
    view->ConfigureForHardware();
    prompts.ScriptAnswer(IDYES);
    view->OnStatus(44, "-1.0");
    // The first request is the heater question, the second the refusal that follows the Yes.
    ASSERT_EQ(prompts.Requests().size(), 2u);
    EXPECT_EQ(prompts.Requests()[1].text,
              "The tester is busy with the piezo calibration: the heater was not reenabled.\n"
              "It will be reenabled on Collect New or a device power cycle.");
    EXPECT_EQ(prompts.Requests()[1].icon, PromptIcon::Warning);
    EXPECT_TRUE(engine.posts.empty());
}

TEST_F(MessageViewTest, TemperatureErrorsAfterTheRunStartAndWhereTheyDoNotApply)
{
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts(prompts);
    engine.family = 1;
    // Once the run has started no box may interrupt it: each error is still logged, but nothing is
    // asked and the heater is left alone.
    engine.runStarted = true;
    view->OnStatus(44, "-5.0");
    view->OnStatus(44, "-1.0");
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(LoggedTexts().size(), 2u);
    EXPECT_TRUE(engine.posts.empty());

    // Heater messages only on family 1; nothing with heater errors disabled or subtype 0.
    MakeView();
    engine.runStarted = false;
    engine.family = 0;
    view->OnStatus(44, "-1.0");
    collection.controls.disableHeaterErrors = true;
    view->OnStatus(44, "-5.0");
    collection.controls.disableHeaterErrors = false;
    engine.subtype = 0;
    view->OnStatus(44, "-5.0");
    EXPECT_TRUE(prompts.Requests().empty());
    // Still the two texts from the first part: in these cases the errors are not even logged.
    EXPECT_EQ(LoggedTexts().size(), 2u);

    // No: nothing is posted.
    MakeView();
    engine.family = 1;
    engine.subtype = 1;
    prompts.ScriptAnswer(IDNO);
    // -0.5 raises the heater question just as -1.0 does.
    view->OnStatus(44, "-0.5");
    EXPECT_EQ(prompts.Requests().size(), 1u);
    EXPECT_TRUE(engine.posts.empty());
}

TEST_F(MessageViewTest, TemperatureOutOfToleranceShowsTheMark)
{
    // The accepted band is 36.5 to 37.5. 36.4 lies 0.6 below the set point and is marked, 36.6
    // lies 0.4 below and is not, and 37.6 is marked on the upper side.
    collection.controls.temperatureSetPoint = 37.0;
    collection.controls.temperatureToleranceC = 0.5f;
    auto* mark = Control(CMessageView::IDC_TEMPERATURE_MARK);
    view->OnStatus(44, "36.4");
    EXPECT_EQ(Control<QLineEdit>(CMessageView::IDC_TEMPERATURE)->text(), QStringLiteral("36.4"));
    EXPECT_TRUE(mark->isVisible());
    test::SaveShot(*view, "message_view_temperature_mark");
    view->OnStatus(44, "36.6");
    EXPECT_FALSE(mark->isVisible());
    view->OnStatus(44, "37.6");
    EXPECT_TRUE(mark->isVisible());

    // Warnings off, or a device of another type: no mark.
    collection.controls.temperatureWarnings = false;
    view->OnStatus(44, "30.0");
    EXPECT_FALSE(mark->isVisible());
    collection.controls.temperatureWarnings = true;
    engine.temperatureType = 0;
    view->OnStatus(44, "30.0");
    EXPECT_FALSE(mark->isVisible());
    // The callback fires on every reading, not only on a change. The last two are false although
    // 30.0 is 7 degrees off, so switching warnings off also clears a state set before.
    EXPECT_EQ(outOfTolerance, (std::vector<bool>{true, false, true, false, false}));
}

// ---- Status codes and log ----

TEST_F(MessageViewTest, StatusCodesFillTheirFields)
{
    auto camera = std::make_unique<GainCamera>();
    camera->pixPerUmPerZoom = 0.5;
    // The collection takes ownership; this raw pointer is kept only to alter the scale later.
    GainCamera* main = camera.get();
    collection.cameras[1] = std::move(camera);
    collection.controls.SetZoomFactor(2.0);
    // Checked first because the size below rests on it: 100 pixels / (2.0 x 0.5 pixels per
    // micrometre) = 100.0.
    ASSERT_DOUBLE_EQ(collection.controls.GetZoomFactor(), 2.0);
    auto* size = Control<QLineEdit>(CMessageView::IDC_INITIAL_SIZE);
    view->OnStatus(79, "100");
    EXPECT_EQ(size->text(), QStringLiteral("100.0"));
    // A scale of 0 (or no zoom factor) measures nothing: the old text stays.
    main->pixPerUmPerZoom = 0.0;
    view->OnStatus(79, "300");
    EXPECT_EQ(size->text(), QStringLiteral("100.0"));
    main->pixPerUmPerZoom = 0.5;
    // A negative code gives no zoom factor, so the division is skipped and the old text is kept.
    collection.controls.zoomCode = -1;
    view->OnStatus(79, "300");
    EXPECT_EQ(size->text(), QStringLiteral("100.0"));

    view->OnStatus(42, "12.0");
    EXPECT_EQ(Control<QLineEdit>(CMessageView::IDC_GAIN)->text(), QStringLiteral("12.0"));
    // The field keeps the text as received, while the slider takes the whole number.
    EXPECT_EQ(Control<QSlider>(CMessageView::IDC_GAIN_SLIDER)->value(), 12);

    view->OnStatus(52, "1");
    view->OnStatus(53, "0");
    view->OnStatus(54, "2");
    view->OnStatus(49, "1");
    // Code 52 sets flag 0 alone, and the single code 53 sets flags 1 to 5 together, in ascending
    // order.
    const std::vector<std::pair<int, bool>> flags = {{0, true},  {1, false}, {2, false}, {3, false},
                                                     {4, false}, {5, false}, {6, true}};
    EXPECT_EQ(outputFlags, flags);
}

TEST_F(MessageViewTest, FrameRateGoesToTheMainFrame)
{
    {
        CMainFrame frame;
        view->m_mainWindow = &frame;
        view->OnStatus(64, "15.0");
        EXPECT_EQ(frame.StatusText(), "15.0 fps");

        // The panel closes the optics calibration dialogs that are open.
        auto* zoomDialog = new QDialog(&frame);
        // With this attribute a close deletes the dialog, but only through a deferred event.
        zoomDialog->setAttribute(Qt::WA_DeleteOnClose);
        zoomDialog->show();
        frame.DialogIn(DialogSlot::OpticsZoom) = zoomDialog;
        frame.DialogOpen(DialogSlot::OpticsZoom) = true;
        view.reset();
        // No event loop runs here, so the deferred deletion is carried out by hand; after it the
        // slot's guarded pointer reads null.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(frame.DialogIn(DialogSlot::OpticsZoom).isNull());
    }
}

TEST_F(MessageViewTest, LogCountsItsLinesAndShowsTheNewest)
{
    view->AppendLog("first line\nsecond line\n");
    EXPECT_EQ(view->m_logLineCount, 2);
    auto* log = Control<QPlainTextEdit>(CMessageView::IDC_LOG);
    EXPECT_EQ(log->toPlainText(), QStringLiteral("first line\nsecond line\n"));
    // The final newline opens a third, empty block, whereas m_logLineCount counts the two finished
    // lines.
    EXPECT_EQ(log->document()->blockCount(), 3);
    for (int i = 0; i < 40; ++i) {
        view->AppendLog("more " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(view->m_logLineCount, 42);
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    // Makes the line above meaningful: without overflow both values would be 0 and equal without
    // any scrolling.
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
    test::SaveShot(*view, "message_view_log");
}

// The tracking failure's words and a long path are longer than the pane is wide: each is
// wrapped inside the pane, nothing runs past its edge.
TEST_F(MessageViewTest, ALineLongerThanThePaneIsShownWhole)
{
    auto* log = Control<QPlainTextEdit>(CMessageView::IDC_LOG);
    const std::string failure =
        "ERROR - Tip Tracking Failure at test time 0.019 s: test aborted\n";
    const std::string path =
        "Cannot write /home/operator/Data/Bench001/Images/Bench001.00001234.jpg_and_more\n";
    view->AppendLog(failure + path);
    // A maximum of 0 means there is nothing to scroll to sideways.
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0);
    // The wrapping belongs to the layout alone; no line breaks are put into the text itself.
    EXPECT_EQ(log->toPlainText().toStdString(), failure + path);
    const int width = log->viewport()->width();
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        // The empty block after the last newline has nothing to wrap and would fail the line count
        // check.
        if (block.text().isEmpty()) {
            continue;
        }
        const QTextLayout* layout = block.layout();
        ASSERT_NE(layout, nullptr);
        // Shows that the sample lines really are too long for the pane; otherwise the width check
        // would pass without any wrapping.
        EXPECT_GT(layout->lineCount(), 1) << block.text().toStdString();
        for (int i = 0; i < layout->lineCount(); ++i) {
            EXPECT_LE(layout->lineAt(i).naturalTextWidth(), width) << block.text().toStdString();
        }
    }
    test::SaveShot(*log, "message_view_long_lines");
}

// While the worker carries out a long request the jog and zoom buttons are off, and a press
// on a jog button (hit-tested by the panel itself) posts nothing; on again when it ends.
TEST_F(MessageViewTest, JogAndZoomAreOffWhileALongRequestRuns)
{
    view->ConfigureForHardware();
    engine.longRequest = RequestCodes::ZoomChange;
    const auto off = [this] {
        return !Control(CMessageView::IDC_JOG_UP)->isEnabled() && !Zoom(2)->isEnabled();
    };
    // Nothing tells the panel about the long request, so it has to notice by itself; the test
    // allows it up to 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor(off, 5000));
    for (int id : {CMessageView::IDC_JOG_BACKWARD, CMessageView::IDC_JOG_FORWARD,
                   CMessageView::IDC_JOG_LEFT, CMessageView::IDC_JOG_RIGHT,
                   CMessageView::IDC_JOG_UP, CMessageView::IDC_JOG_DOWN}) {
        EXPECT_FALSE(Control(id)->isEnabled()) << id;
        Press(id);
        Release(id);
    }
    Click(CMessageView::kZoomIds[2]);
    EXPECT_TRUE(engine.posts.empty());
    // No kind was taken up by the presses, so no later release can post a stop for a jog that
    // never began.
    EXPECT_EQ(view->m_activeKind, -1);
    test::SaveShot(*view, "message_view_long_request");

    engine.longRequest = 0;
    ASSERT_TRUE(QTest::qWaitFor([this] { return Control(CMessageView::IDC_JOG_UP)->isEnabled(); },
                                5000));
    EXPECT_TRUE(Zoom(2)->isEnabled());
    Press(CMessageView::IDC_JOG_UP);
    Release(CMessageView::IDC_JOG_UP);
    // The jog and its stop, which shows that the panel works normally again.
    EXPECT_EQ(engine.posts.size(), 2u);
}

TEST_F(MessageViewTest, FitLogToViewUsesTheViewSize)
{
    auto* log = Control(CMessageView::IDC_LOG);
    const int top = log->y();
    view->resize(500, 900);
    view->FitLogToView();
    EXPECT_EQ(log->width(), 400);
    // The log keeps its top and ends 14 px above the bottom edge of the view.
    EXPECT_EQ(log->height(), 900 - top - 14);
    EXPECT_EQ(log->y(), top);
    view->resize(200, top + 20);
    view->FitLogToView();
    EXPECT_EQ(log->width(), 400);  // never narrower than it is
    // The view leaves only 20 - 14 = 6 px below the log's top, so the minimum height of 100
    // applies.
    EXPECT_EQ(log->height(), 100);
}

// ---- Gain and equipment ----

TEST_F(MessageViewTest, GainReleaseSetsTheGainAndMarksAChange)
{
    auto camera = std::make_unique<GainCamera>();
    GainCamera* main = camera.get();
    collection.cameras[1] = std::move(camera);
    auto* slider = Control<CCustomDrawSliderCtrl>(CMessageView::IDC_GAIN_SLIDER);
    main->gain = 10.0;
    slider->setValue(12);
    QTest::mouseClick(slider, Qt::LeftButton, {}, slider->ThumbRect().center());
    EXPECT_EQ(slider->value(), 12);
    EXPECT_EQ(Control<QLineEdit>(CMessageView::IDC_GAIN)->text(), QStringLiteral("12"));
    // The camera reported 10 and the slider stands at 12, so the collection counts as changed.
    EXPECT_TRUE(collection.modified);
    EXPECT_EQ(main->gains, std::vector<int>{12});

    collection.modified = false;
    main->gain = 12.0;
    QTest::mouseClick(slider, Qt::LeftButton, {}, slider->ThumbRect().center());
    EXPECT_FALSE(collection.modified);
    // An equal gain is still sent to the camera; only the modified mark depends on a difference.
    EXPECT_EQ(main->gains, (std::vector<int>{12, 12}));

    // Without a camera only the number changes.
    collection.cameras.clear();
    slider->setValue(5);
    QTest::mouseClick(slider, Qt::LeftButton, {}, slider->ThumbRect().center());
    EXPECT_EQ(Control<QLineEdit>(CMessageView::IDC_GAIN)->text(), QStringLiteral("5"));
    EXPECT_FALSE(collection.modified);
}

TEST_F(MessageViewTest, EquipmentButtonOpensTheRegisteredDialog)
{
    collection.cameras[1] = std::make_unique<GainCamera>();
    collection.cameras[4] = std::make_unique<GainCamera>();
    std::vector<std::string> calls;
    // The registration is global and the lambda refers to locals of this test, so it has to be
    // withdrawn before the test returns. The unsaved flag and the controls arrive by reference,
    // and changes to them reach the collection.
    RegisterEquipmentDialog([&](QWidget*, bool& unsaved, ControlParameters& controls,
                                Camera* mainCamera, Camera* second) {
        calls.push_back(std::to_string(mainCamera ? mainCamera->id : -1) + " " +
                        std::to_string(second ? second->id : -1));
        unsaved = true;
        controls.zoomCode = 5;
        return true;
    });
    collection.cameras[4]->id = 4;
    Click(CMessageView::IDC_EQUIPMENT);
    EXPECT_EQ(calls, std::vector<std::string>{"1 4"});
    EXPECT_TRUE(collection.modified);
    EXPECT_EQ(collection.controls.zoomCode, 5);

    withCollection = false;
    Click(CMessageView::IDC_EQUIPMENT);
    // Without a collection the click does not get as far as the dialog.
    EXPECT_EQ(calls.size(), 1u);
    RegisterEquipmentDialog(nullptr);
}

// ---- The compression engine behind the panel ----

class StillActuator : public BaseActuator {
public:
    void ApplySettings() override {}
    void EnableAxis(int, bool) override {}
};

// Runs the same clicks over the same engine class with two collection types: type 17 receives the
// jog requests, while type 16 receives none, although the object behind it is equally capable.
TEST(MessageViewEngine, RequestsReachOnlyTheCompressionEngine)
{
    StillActuator actuator;
    for (int type : {17, 16}) {
        SCOPED_TRACE(type);
        CollectTessivaneCrimble crimble;
        crimble.collectionType = type;
        // Family 2 inverts no jog.
        crimble.hardwareFamily = 2;
        crimble.motionSubtype = 1;
        crimble.opticsType = 2;
        crimble.controls.autoOpticsCentering = true;
        crimble.motionDevice = &actuator;
        test::StandInDocument document;
        document.collection = &crimble;
        CMessageView view(LinkMessageViewTo(&document, std::make_shared<MessageViewFlags>()));
        ASSERT_TRUE(test::ShowAwayFromPointer(view));
        view.OnInitialUpdate();
        view.ConfigureForHardware();

        std::vector<int> codes;
        for (int id : {CMessageView::IDC_JOG_FORWARD, CMessageView::IDC_JOG_LEFT,
                       CMessageView::IDC_JOG_UP}) {
            QWidget* button = FindControl(&view, id);
            QTest::mousePress(button, Qt::LeftButton);
            // Read while the button is held, since this is when the jog code stands in the
            // request.
            codes.push_back(crimble.requestCode.load());
            QTest::mouseRelease(button, Qt::LeftButton);
            // After the release the request carries speed 0, which is the stop.
            codes.push_back(crimble.requestSpeed.load());
            // Clears the request, so the code read for the next button cannot be left over from
            // this one.
            crimble.ClearRequest(crimble.requestCode.load());
        }
        for (int id : CMessageView::kZoomIds) {
            // Optics type 2 hides two of the buttons, and those must not be clicked.
            if (QWidget* zoom = FindControl(&view, id); zoom->isVisible()) {
                QTest::mouseClick(zoom, Qt::LeftButton);
            }
        }
        if (type == 17) {
            // Code and stop speed alternate: Forward 2, Left 1, Up 3, each followed by 0.
            EXPECT_EQ(codes, (std::vector<int>{2, 0, 1, 0, 3, 0}));
        } else {
            EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(crimble.requestCode.load(), 0);
            // The zoom code still goes into the controls record.
            EXPECT_EQ(crimble.controls.zoomCode, 24);
        }
        // The actuator belongs to the test and serves both rounds, so it is detached before the
        // engine goes out of scope.
        crimble.motionDevice = nullptr;
    }
}

// Checks the registration path: the frame factory, asked for template 2, must build this panel
// class and link it to the given document.
TEST(MessageViewEngine, TheSecondTemplateMakesThePanelOverTheDocument)
{
    RegisterMessageView();
    test::FakeCollection collection(17);
    test::StandInDocument document;
    document.collection = &collection;
    QMdiArea area;
    CChildFrame* frame = MakeViewFrame(&area, 2, &document);
    ASSERT_NE(frame, nullptr);
    auto* view = dynamic_cast<CMessageView*>(frame->View());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Kind(), ViewKind::ControlPanel);
    // A collection that only claims type 17 is no compression engine: nothing is posted,
    // while the flags still reach the link's record.
    view->OnStatus(54, "1");
    view->OnStatus(44, "1");
    ASSERT_NE(view->Flags(), nullptr);
    EXPECT_TRUE(view->Flags()->outputFlags[6]);
    EXPECT_FALSE(view->Flags()->outputFlags[0]);
    EXPECT_FALSE(view->Flags()->temperatureOutOfTolerance);  // no temperature device
    // The engine is chosen by what the collection is, not by the type number it reports.
    EXPECT_EQ(MakePanelEngine(&collection), nullptr);
}

// Here the document itself is the receiver: the panel holds no flag record, and status codes must
// show up in the document's own state.
TEST(MessageViewEngine, TheLiveDocumentFindsThePanelAndKeepsItsFlags)
{
    RegisterMessageView();
    QMdiArea area;
    CCrimblerQuibDoc document(nullptr, &area);
    ASSERT_NE(document.OpenViewFrame(CCrimblerQuibDoc::kControlPanelTemplate, nullptr, 0), nullptr);
    IDocMessageView* panel = document.FindMessageView();
    ASSERT_NE(panel, nullptr);
    auto* view = dynamic_cast<CMessageView*>(panel);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Flags(), nullptr);  // the document keeps them
    panel->OnStatus(53, "1");
    for (int i = 0; i < CCrimblerQuibDoc::kOutputFlagCount; ++i) {
        EXPECT_EQ(document.OutputFlag(i), i >= 1 && i <= 5) << i;
    }
    // Set to true first, so the false below proves that the reading wrote it.
    document.m_temperatureOutOfTolerance = true;
    panel->OnStatus(44, "20.0");
    EXPECT_FALSE(document.m_temperatureOutOfTolerance.load());
    panel->AppendLog("line\n");
    EXPECT_EQ(view->m_logLineCount, 1);
    view->OnStatus(79, "12");  // no collection: 1 pixel per micrometre
    EXPECT_EQ(panel->GetInitialSizeText(), "12.0");
}

// ---- The gain trackbar ----

TEST(CustomDrawSlider, ThumbIsGreenAtRestAndGreyWhileHot)
{
    const SliderThumbLook rest = CCustomDrawSliderCtrl::ThumbLook(false);
    EXPECT_EQ(rest.fill, RGB(138, 193, 73));
    EXPECT_EQ(rest.pen, AdjustLuma(0x49C18A, -333));
    const SliderThumbLook hot = CCustomDrawSliderCtrl::ThumbLook(true);
    EXPECT_EQ(hot.fill, RGB(230, 230, 230));
    // The same green as above in COLORREF byte order, blue first: 0x49 is 73, 0xC1 is 193 and 0x8A
    // is 138.
    EXPECT_EQ(hot.back, 0x49C18Au);
    EXPECT_EQ(hot.text, AdjustLuma(0x49C18A, 500));

    QWidget host;
    host.resize(200, 40);
    CCustomDrawSliderCtrl slider(&host);
    slider.setGeometry(10, 8, 180, 24);
    slider.setRange(0, 25);
    slider.setValue(10);
    slider.setTickPosition(QSlider::TicksBelow);
    slider.setFocusPolicy(Qt::NoFocus);
    ASSERT_TRUE(test::ShowAwayFromPointer(host));
    const QPoint centre = slider.ThumbRect().center();
    QImage shot = test::Shot(slider, "slider_rest");
    EXPECT_EQ(shot.pixelColor(centre), QColor(138, 193, 73));
    // The leftmost column of the thumb is its outline, drawn in the pen colour and not the fill.
    EXPECT_EQ(shot.pixelColor(slider.ThumbRect().left(), centre.y()),
              ToQColor(AdjustLuma(0x49C18A, -333)));

    // Sent directly to the slider, so the real pointer stays where it is and cannot make the thumb
    // hot at the wrong time.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre), slider.mapToGlobal(QPointF(centre)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
    EXPECT_TRUE(slider.ThumbHot());
    shot = test::Shot(slider, "slider_hot");
    EXPECT_EQ(shot.pixelColor(centre), QColor(230, 230, 230));
    // Leaving must clear the hot state, or the thumb would stay grey with no pointer over it.
    test::SendLeave(slider);
    EXPECT_FALSE(slider.ThumbHot());
}

}  // namespace
}  // namespace qm
