// The document's commands: the zoom operations, Execute's checks on both engine types, the
// requests to the compression engine and which commands another collection type disables.
#include "app/document/DocCommands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <optional>

#include "app/views/MessageView.h"
#include "app/dialogs/ToolDialogs.h"
#include "devices/tvVirtual.h"
#include "engines/manual/LongRequest.h"
#include "engines/biaxial/QuibControlTessivane.h"
#include "platform/ProfileStore.h"
#include "engines/compression/CompressionRoles.h"
#include "resources/Resource.h"
#include "tests/app/document/DocFakes.h"

namespace qm {
namespace {

// One row of the zoom table: the state before, the command, and the state expected after it. A
// single number serves both axes.
struct ZoomCase {
    const char* name;
    double zoom;
    double prev;
    int command;
    double expectedZoom;
    double expectedPrev;
};

TEST(DocZoom, Table)
{
    // The row at 0.25 shows that the step out shrinks for small zooms: taking off 0.25 would reach
    // zero, but 0.125 is expected. At 0.5 halving and subtracting agree on 0.25, while 1.0 loses a
    // quarter. In every row the old zoom becomes the previous one, so going to the previous zoom
    // is a swap.
    const ZoomCase cases[] = {
        {"0.25 out", 0.25, 1.0, res::ID_ZOOM_OUT, 0.125, 0.25},
        {"0.5 out", 0.5, 1.0, res::ID_ZOOM_OUT, 0.25, 0.5},
        {"1.0 out", 1.0, 2.0, res::ID_ZOOM_OUT, 0.75, 1.0},
        {"1.0 in", 1.0, 2.0, res::ID_ZOOM_IN, 1.25, 1.0},
        {"previous swaps", 2.0, 0.5, res::ID_ZOOM_PREVIOUS, 0.5, 2.0},
        {"100 %", 3.0, 0.5, res::ID_ZOOM_RESET, 1.0, 3.0},
    };
    for (const ZoomCase& c : cases) {
        // Fresh settings for each row, so no row depends on the one before.
        CImageViewSettings s;
        s.m_zoomX = s.m_zoomY = c.zoom;
        s.m_prevZoomX = s.m_prevZoomY = c.prev;
        switch (c.command) {
            case res::ID_ZOOM_OUT:
                ZoomOut(s);
                break;
            case res::ID_ZOOM_IN:
                EXPECT_TRUE(ZoomIn(s, 640, 480)) << c.name;
                break;
            case res::ID_ZOOM_PREVIOUS:
                ZoomPrevious(s);
                break;
            // The 100 % row lands here. A row with a new command needs its own case, or it would
            // be run as a reset.
            default:
                ZoomReset(s);
        }
        EXPECT_DOUBLE_EQ(s.m_zoomX, c.expectedZoom) << c.name;
        EXPECT_DOUBLE_EQ(s.m_zoomY, c.expectedZoom) << c.name;
        EXPECT_DOUBLE_EQ(s.m_prevZoomX, c.expectedPrev) << c.name;
        EXPECT_DOUBLE_EQ(s.m_prevZoomY, c.expectedPrev) << c.name;
    }
}

// Current Image's proposed name: the image's name with the PDF extension (it begins with the
// test's name), else the test's name.
TEST(DocExport, ProposedNameFromTheTestAndTheImage)
{
    struct Case {
        const char* test;
        const char* image;
        const char* name;
    };
    // Only the last extension is replaced, so the number in "Bench007.002500.jpg" stays. A name
    // without an extension gets one added, and with neither name the result is empty, not a bare
    // ".pdf".
    for (const Case& c : {Case{"Bench007", "Bench007.002500.jpg", "Bench007.002500.pdf"},
                          Case{"Bench007", "", "Bench007.pdf"},
                          Case{"Bench007", "noextension", "noextension.pdf"},
                          Case{"", "", ""}}) {
        EXPECT_EQ(ExportImageFileName(c.test, c.image), c.name) << c.image;
    }
}

TEST(DocZoom, InRefusedAtTheLargestImage)
{
    CImageViewSettings s;
    s.m_zoomX = s.m_zoomY = 4.0;
    s.m_prevZoomX = s.m_prevZoomY = 2.0;
    EXPECT_FALSE(ZoomIn(s, 4096, 100));  // 4096 x 4 x 2 = 32768
    // A refusal must change nothing: neither the zoom nor the previous zoom that the user can go
    // back to.
    EXPECT_DOUBLE_EQ(s.m_zoomX, 4.0);
    EXPECT_DOUBLE_EQ(s.m_prevZoomX, 2.0);
    EXPECT_FALSE(ZoomIn(s, 100, 4096));  // the height alone
    // One pixel less fits: 4095 x 4 x 2 = 32760, below the 32768 refused above. The zoom is still
    // 4.0 from the start, so the step of 0.25 gives 4.25.
    EXPECT_TRUE(ZoomIn(s, 4095, 4095));
    EXPECT_DOUBLE_EQ(s.m_zoomX, 4.25);
}

TEST(DocZoom, BoxTexts)
{
    CImageViewSettings s;
    // The box holds percent, so 250 becomes a factor of 2.5 on both axes, and the starting zoom of
    // 1.0 moves to the previous one.
    EXPECT_TRUE(ZoomFromText(s, "250"));
    EXPECT_DOUBLE_EQ(s.m_zoomX, 2.5);
    EXPECT_DOUBLE_EQ(s.m_zoomY, 2.5);
    EXPECT_DOUBLE_EQ(s.m_prevZoomX, 1.0);
    EXPECT_EQ(ZoomBoxText(s), "250%");
    // The percent sign is optional, so the text ZoomBoxText writes can be read back.
    EXPECT_TRUE(ZoomFromText(s, "50%"));
    EXPECT_DOUBLE_EQ(s.m_zoomX, 0.5);
    EXPECT_EQ(ZoomBoxText(s), "50%");

    // No number, zero, negative, empty, too large for a double, and not a number: each is refused.
    // The settings stay as they were, so the box shows the old 100% again.
    for (const char* bad : {"abc", "0", "-5", "", "1e999", "nan"}) {
        CImageViewSettings t;
        EXPECT_FALSE(ZoomFromText(t, bad)) << bad;
        EXPECT_DOUBLE_EQ(t.m_zoomX, 1.0) << bad;
        EXPECT_DOUBLE_EQ(t.m_prevZoomX, 1.0) << bad;
        EXPECT_EQ(ZoomBoxText(t), "100%") << bad;
    }
}

TEST(DocZoom, RectangleKeepsTheOldModeOnce)
{
    CImageViewSettings s;
    // Two different modes, so the checks can tell whether the current mode 3 replaced the saved 4.
    s.m_mouseMode = 3;
    s.m_savedMouseMode = 4;
    ZoomToRectangle(s);
    EXPECT_EQ(s.m_mouseMode, 8);
    EXPECT_EQ(s.m_savedMouseMode, 3);
    // The mode is already 8 now. Saving it again would overwrite the 3, and the mode to return to
    // after the rectangle would be lost.
    ZoomToRectangle(s);
    EXPECT_EQ(s.m_mouseMode, 8);
    EXPECT_EQ(s.m_savedMouseMode, 3);
}

// Gives the engine a motion device that does nothing, so the commands can be tested without a
// stage.
class NullActuator final : public BaseActuator {
public:
    void ApplySettings() override {}
    void EnableAxis(int, bool) override {}
};

class DocCommands : public test::DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        // The hook reads freeMb at each call, so a test can change the free space between two
        // commands. The folder asked about is ignored.
        SetFreeMegabytesHook([this](const std::string&) { return freeMb; });
    }
    void TearDown() override
    {
        // The hook holds this fixture's address, so it is taken out before the fixture goes.
        SetFreeMegabytesHook({});
        DocFixture::TearDown();
    }
    // A biaxial document whose collection has a simulated tester controller.
    CCrimblerQuibDoc& Biaxial()
    {
        auto collection = std::make_unique<test::ScriptedBiaxial>(script);
        auto device = std::make_unique<tvVirtual>();
        // The pointer is taken before the move. The collection owns the device from then on, so
        // controller is valid only while the document keeps that collection.
        controller = device.get();
        collection->devices[0] = std::move(device);
        CCrimblerQuibDoc& d = MakeDocument(std::move(collection));
        // Most tests here need Execute available; a test of the disabled state clears the flag
        // itself.
        d.m_executeEnabled = true;
        return d;
    }
    CCrimblerQuibDoc& Crimble(bool withMotion = true)
    {
        auto collection = std::make_unique<test::ScriptedCrimble>(script);
        // Borrowed like controller: the document owns the engine once it is moved in.
        engine = collection.get();
        if (withMotion) {
            // The address of a fixture member. TearDown destroys the document, and the engine with
            // it, before the fixture's members go.
            engine->motionDevice = &actuator;
        }
        CCrimblerQuibDoc& d = MakeDocument(std::move(collection));
        d.m_executeEnabled = true;
        return d;
    }
    // The boxes' texts in the order they were shown. Comparing the whole list checks the wording
    // and also that no further box appeared.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const PromptRequest& r : prompts.Requests()) {
            texts.push_back(r.text);
        }
        return texts;
    }

    NullActuator actuator;
    std::shared_ptr<test::RunScript> script = std::make_shared<test::RunScript>();
    uint64_t freeMb = 100000;
    // Set by Biaxial() and null until then, as engine is until Crimble() runs.
    tvVirtual* controller = nullptr;
    test::ScriptedCrimble* engine = nullptr;
};

TEST_F(DocCommands, ExecuteAsksBelow300FreeMegabytes)
{
    CCrimblerQuibDoc& d = Biaxial();
    // The limit itself: exactly 300 megabytes still starts without a question.
    freeMb = 300;
    EXPECT_TRUE(d.OnCommand(res::ID_EXECUTE));
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(controller->pendingCommand.load(), kPendingExecute);
    // An accepted Execute switches off what is offered after a run. The checks below use this flag
    // to tell an accepted click from a refused one.
    EXPECT_FALSE(d.m_afterRunEnabled.load());

    // Both put back by hand; otherwise the refusal below would be judged on what the first Execute
    // left.
    controller->pendingCommand = 0;
    d.m_afterRunEnabled = true;
    // The first value below the limit, which brings up the question.
    freeMb = 299;
    // The answer is scripted ahead because the question is asked and answered within OnCommand.
    prompts.ScriptAnswer(IDNO);
    d.OnCommand(res::ID_EXECUTE);
    ASSERT_EQ(prompts.Requests().size(), 1U);
    const PromptRequest r = prompts.Requests()[0];
    EXPECT_EQ(r.text,
              "There are Less than 299MB Free Drive Space\nIn the Current Data Directory\n\nAre "
              "you sure you want to Execute the test?\n");
    EXPECT_EQ(r.caption, "Low Hard Drive Space");
    EXPECT_EQ(r.buttons, PromptButtons::YesNo);
    // No stops without a change.
    EXPECT_EQ(controller->pendingCommand.load(), 0);
    EXPECT_TRUE(d.m_afterRunEnabled.load());

    prompts.ScriptAnswer(IDYES);
    // The same click with Yes posts the command, so only the answer made the difference above.
    d.OnCommand(res::ID_EXECUTE);
    EXPECT_EQ(controller->pendingCommand.load(), kPendingExecute);
    EXPECT_FALSE(d.m_afterRunEnabled.load());
}

TEST_F(DocCommands, ExecuteAsksWhenTheTemperatureIsOut)
{
    CCrimblerQuibDoc& d = Biaxial();
    d.m_temperatureOutOfTolerance = true;
    // Low enough for the disk question as well. A single box after No shows that the temperature
    // comes first and that No ends the command there.
    freeMb = 10;
    prompts.ScriptAnswer(IDNO);
    d.OnCommand(res::ID_EXECUTE);
    ASSERT_EQ(Texts(), std::vector<std::string>{"Are you sure you want to Execute the test?\n"});
    EXPECT_EQ(prompts.Requests()[0].caption, "Temperature not within Setpoint Tolerance");
    EXPECT_EQ(controller->pendingCommand.load(), 0);
    EXPECT_TRUE(d.m_afterRunEnabled.load());

    // Yes goes on to the disk check.
    prompts.Clear();
    // Two answers, used in order: the first for the temperature, the second for the disk space.
    prompts.ScriptAnswer(IDYES);
    prompts.ScriptAnswer(IDYES);
    d.OnCommand(res::ID_EXECUTE);
    EXPECT_EQ(prompts.Requests().size(), 2U);
    EXPECT_EQ(controller->pendingCommand.load(), kPendingExecute);
}

TEST_F(DocCommands, ExecuteNeedsTheTrackingPoint)
{
    CCrimblerQuibDoc& d = Crimble();
    // The new document has no tracking point, so Execute ends in an error box and posts no
    // request.
    d.OnCommand(res::ID_EXECUTE);
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text,
              "Tracking Point Not Specified\n\nTracking Point can be specified by Right "
              "Clicking\nLocation on live video window\n");
    EXPECT_EQ(prompts.Requests()[0].caption, "Error");
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Error);
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::None);
    EXPECT_TRUE(d.m_afterRunEnabled.load());
}

TEST_F(DocCommands, DisabledExecuteDoesNothing)
{
    CCrimblerQuibDoc& d = Biaxial();
    d.m_executeEnabled = false;
    // This would raise the disk question if the command got that far. No box means the flag is
    // looked at before anything is asked.
    freeMb = 1;
    d.OnCommand(res::ID_EXECUTE);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(controller->pendingCommand.load(), 0);
}

TEST_F(DocCommands, PiezoCalibrationAsksFirst)
{
    CCrimblerQuibDoc& d = Crimble();
    prompts.ScriptAnswer(IDNO);
    d.OnCommand(res::ID_PIEZO_CALIBRATION);
    ASSERT_EQ(prompts.Requests().size(), 1U);
    const PromptRequest r = prompts.Requests()[0];
    // Searching backwards from position 0 can only match at the start, so this checks how the text
    // begins and leaves its end open.
    EXPECT_EQ(r.text.rfind("This Operaration\nWill Raise then Lower the Z Stage\nBy about 1 mm "
                           "Multiple Times.\n\nEnsure Tip",
                           0),
              0U);
    EXPECT_EQ(r.icon, PromptIcon::Warning);
    // No is the default, so moving the stage takes a deliberate Yes.
    EXPECT_EQ(r.defaultAnswer, IDNO);
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::None);
    prompts.ScriptAnswer(IDYES);
    d.OnCommand(res::ID_PIEZO_CALIBRATION);
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::PiezoCalibration);
}

TEST_F(DocCommands, EngineRequests)
{
    CCrimblerQuibDoc& d = Crimble();
    d.OnCommand(res::ID_SNAP_IMAGE);
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::SnapImages);

    // Nothing here carries out the request, so the snap is cleared by hand. Left standing it would
    // count as a long request, and the reset would be refused for that reason instead of the
    // subtype.
    engine->requestCode = RequestCodes::None;
    // With motion subtype 0 the reset posts no request.
    engine->motionSubtype = 0;
    d.OnCommand(res::ID_RESET_ALL_ACTUATORS);
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::None);

    d.OnCommand(res::ID_SKIP_PHASE);
    EXPECT_FALSE(engine->skipFlag.load());  // Skip follows Stop's flag
    d.m_stopEnabled = true;
    d.OnCommand(res::ID_SKIP_PHASE);
    EXPECT_TRUE(engine->skipFlag.load());
}

TEST_F(DocCommands, OpticsNeedCameraAndLiveVideo)
{
    CCrimblerQuibDoc& d = Crimble();
    d.OnCommand(res::ID_OPTICS_ZOOM_CALIBRATION);
    d.OnCommand(res::ID_OPTICS_CENTER_CALIBRATION);
    // One box for each command, in the order of the clicks: both end at the camera check, since
    // the engine was given no camera.
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"Cannot complete requested Action.\nError with camera",
                                        "Cannot complete requested Action.\nError with camera"}));
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Warning);
}

TEST_F(DocCommands, UpdateHandlers)
{
    CCrimblerQuibDoc& d = Crimble();
    // The flags are set to differ, so the answers below show which flag each command follows.
    d.m_executeEnabled = false;
    d.m_stopEnabled = true;
    d.m_afterRunEnabled = false;
    // Execute and the piezo calibration follow the execute flag, Stop and Skip the stop flag, Save
    // As Template and Analyze the flag for after a run.
    EXPECT_EQ(d.OnUpdateCommand(res::ID_EXECUTE), false);
    EXPECT_EQ(d.OnUpdateCommand(res::ID_PIEZO_CALIBRATION), false);
    EXPECT_EQ(d.OnUpdateCommand(res::ID_STOP), true);
    EXPECT_EQ(d.OnUpdateCommand(res::ID_SKIP_PHASE), true);
    EXPECT_EQ(d.OnUpdateCommand(res::ID_SAVE_AS_TEMPLATE), false);
    EXPECT_EQ(d.OnUpdateCommand(res::ID_ANALYZE), false);
    // These two stay on although Execute is off.
    EXPECT_EQ(d.OnUpdateCommand(res::ID_HARDWARE_OPTIONS), true);
    EXPECT_EQ(d.OnUpdateCommand(res::ID_FACTORY_FLASH), true);
    // No value is not the same as false: the document gives no answer of its own for this command.
    EXPECT_EQ(d.OnUpdateCommand(res::ID_SETTINGS_EQUIPMENT), std::nullopt);
    d.m_executeEnabled = true;
    EXPECT_EQ(d.OnUpdateCommand(res::ID_RESET_ALL_ACTUATORS), true);
}

// While the manual-control worker carries out a long request, a click on Execute would be
// kept for its next tick and start the run, unseen, when the request ends: Execute and what it
// enables are off until the worker has cleared the request.
TEST_F(DocCommands, ALongRequestTurnsExecuteAndTheStageRequestsOffUntilItEnds)
{
    CCrimblerQuibDoc& d = Crimble();
    // Used twice below: for the state shown to the user, and for clicks that arrive in spite of
    // it.
    const std::vector<int> offDuring = {res::ID_EXECUTE,
                                        res::ID_SNAP_IMAGE,
                                        res::ID_PIEZO_CALIBRATION,
                                        res::ID_OPTICS_ZOOM_CALIBRATION,
                                        res::ID_OPTICS_CENTER_CALIBRATION,
                                        res::ID_RESET_ALL_ACTUATORS};
    for (int code : {RequestCodes::SnapImages, RequestCodes::PiezoCalibration,
                     RequestCodes::ZoomChange, RequestCodes::ResetActuators}) {
        SCOPED_TRACE(code);
        // Stored directly, as if it had just been posted. No worker takes it here, so it stands
        // until the next round.
        engine->requestCode = code;
        EXPECT_TRUE(LongRequestRunning(d.GetCollection()));
        for (int id : offDuring) {
            EXPECT_EQ(d.OnUpdateCommand(id), false) << id;
        }
        // A click sent all the same takes nothing: the request stays the worker's.
        for (int id : offDuring) {
            // True although nothing was done: the command counts as handled.
            EXPECT_TRUE(d.OnCommand(id)) << id;
        }
        // The request word is unchanged after all six clicks, so none of them replaced the waiting
        // request.
        EXPECT_EQ(engine->requestCode.load(), code);
        EXPECT_TRUE(prompts.Requests().empty());
    }
    // The worker's mark alone (the word cleared under it) keeps them off too.
    {
        engine->requestCode = RequestCodes::None;
        // The mark lasts as long as this object. The enclosing block ends it before the checks
        // that expect Execute to be on again.
        const LongRequestScope held(&engine->runtime, RequestCodes::ZoomChange);
        EXPECT_EQ(d.OnUpdateCommand(res::ID_EXECUTE), false);
        d.OnCommand(res::ID_EXECUTE);
        EXPECT_EQ(engine->requestCode.load(), RequestCodes::None);
    }
    // Done (the worker cleared the word and its mark), or a jog standing: Execute is on.
    for (int code : {RequestCodes::None, RequestCodes::JogAxis3}) {
        // A jog is a request but not a long one, so it must not hold Execute back.
        engine->requestCode = code;
        EXPECT_FALSE(LongRequestRunning(d.GetCollection())) << code;
        EXPECT_EQ(d.OnUpdateCommand(res::ID_EXECUTE), true) << code;
        EXPECT_EQ(d.OnUpdateCommand(res::ID_PIEZO_CALIBRATION), true) << code;
    }
    // Without a collection nothing can be running; the null pointer is accepted.
    EXPECT_FALSE(LongRequestRunning(nullptr));
}

// Each writer of the pause during a long request (posted, or in the worker's hands): refused
// with a word, the long request keeps the word, Execute stays off and a click on it posts
// nothing. Once the worker is done, a click posts Execute.
TEST_F(DocCommands, APauseAskedDuringALongRequestIsRefusedAndLeavesExecuteOff)
{
    CCrimblerQuibDoc& d = Crimble();
    engine->hardwareFamily = ToInt(HardwareFamily::BoardController);
    engine->motionSubtype = ToInt(MotionSubtype::AllAxes);
    AppProfile().WriteInt("Settings", "FactoryAccess", 1);
    // A dialog opened by mistake would hold the test: it is closed, and counted.
    int dialogs = 0;
    // A modal dialog runs its own event loop, in which this timer still fires. Within about 20 ms
    // the dialog is rejected and the test goes on.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&dialogs] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++dialogs;
            dialog->reject();
        }
    });
    closer.start(20);
    // The start both boxes share; each writer adds what was not done because of it.
    const std::string busy = "The tester is busy with the piezo calibration: ";
    struct Writer {
        const char* name;
        std::function<void()> ask;
        std::string word;  // the box's text, empty for none
    };
    const std::vector<Writer> writers = {
        {"Program Factory Flash Settings", [&] { d.OnCommand(res::ID_FACTORY_FLASH); },
         busy + "the factory settings were not opened.\n" + kTryAgainWhenDone},
        // Hardware Options' Apply, the Advanced settings' PID, the zoom calibration's Apply,
        // the factory uploads and the optics centering's Save And Close pause through this.
        {"a tool dialog's pause",
         [&] {
             LiveTools tools = ToolsOf(d.GetCollection());
             // The callback stands for the sending. It fails the test if it runs at all, since a
             // refused pause must not reach the controller.
             EXPECT_FALSE(WithEnginePaused(*tools.engine, [] { ADD_FAILURE() << "sent"; }));
         },
         busy + "nothing was sent to the controller.\n" + kTryAgainWhenDone},
        {"the heater question's Yes",
         [&] { EXPECT_FALSE(MakePanelEngine(d.GetCollection())->RequestPause()); }, ""},
        {"the optics centering's Calibrate",
         [&] { EXPECT_FALSE(ToolsOf(d.GetCollection()).engine->RequestPositionReadback()); },
         ""},
    };
    // First the request is only posted, then it is also marked as taken by the worker. Every
    // writer must be refused in both states.
    for (const bool taken : {false, true}) {
        engine->requestCode = RequestCodes::PiezoCalibration;
        // Optional because only the second pass holds the mark. It is released at the end of the
        // pass, so nothing is marked after the loop.
        std::optional<LongRequestScope> held;
        if (taken) {
            held.emplace(&engine->runtime, RequestCodes::PiezoCalibration);
        }
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(w.name) + (taken ? ", calibration running" : ", posted"));
            prompts.Clear();
            w.ask();
            // Without a word the list must be empty. A list holding one empty text would instead
            // expect a blank box.
            EXPECT_EQ(Texts(), w.word.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{w.word});
            // Checked right after the writer and again after the click on Execute, so a failure
            // shows which of the two replaced the request.
            EXPECT_EQ(engine->requestCode.load(), RequestCodes::PiezoCalibration);
            EXPECT_EQ(d.OnUpdateCommand(res::ID_EXECUTE), false);
            d.OnCommand(res::ID_EXECUTE);
            EXPECT_EQ(engine->requestCode.load(), RequestCodes::PiezoCalibration);
        }
    }
    // No writer opened a dialog, so the timer had nothing to close.
    EXPECT_EQ(dialogs, 0);
    // The worker is done: it clears the word, then its mark; Execute is on and taken.
    EXPECT_TRUE(engine->ClearRequest(RequestCodes::PiezoCalibration));
    EXPECT_EQ(d.OnUpdateCommand(res::ID_EXECUTE), true);
    // Asked of the engine directly: this document has no tracking point, so the command itself
    // would stop at the error box.
    EXPECT_TRUE(engine->RequestExecute());
}

TEST_F(DocCommands, AnotherCollectionTypeDisablesTheEngineCommands)
{
    CCrimblerQuibDoc& d = Biaxial();
    // Skip follows the stop flag, so with the flag set its false below can only come from the
    // collection type.
    d.m_stopEnabled = true;
    for (int id : {res::ID_PIEZO_CALIBRATION, res::ID_OPTICS_ZOOM_CALIBRATION,
                   res::ID_OPTICS_CENTER_CALIBRATION, res::ID_RESET_ALL_ACTUATORS,
                   res::ID_SKIP_PHASE, res::ID_FACTORY_FLASH}) {
        EXPECT_EQ(d.OnUpdateCommand(id), false) << id;
        // A click is still taken as handled, but it shows no box and posts nothing, as the checks
        // after the loop confirm.
        EXPECT_TRUE(d.OnCommand(id)) << id;
    }
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(controller->pendingCommand.load(), 0);
    EXPECT_EQ(d.OnUpdateCommand(res::ID_HARDWARE_OPTIONS), true);
    EXPECT_EQ(d.OnUpdateCommand(res::ID_EXECUTE), true);

    // Snap Image works for this type too, but goes to the tester controller's pending command
    // instead of an engine request.
    d.OnCommand(res::ID_SNAP_IMAGE);
    EXPECT_EQ(controller->pendingCommand.load(), kPendingSnapImage);
}

// The tester controller's long commands (a reset of the actuators here) keep Execute and Snap
// Image off, and a click sent all the same writes nothing over them.
TEST_F(DocCommands, ALongBiaxialCommandKeepsExecuteOffUntilItIsDone)
{
    CCrimblerQuibDoc& d = Biaxial();
    controller->pendingCommand = PendingCodes::ResetActuators;
    // The same question works for both engine types; here the answer comes from the controller's
    // pending command.
    EXPECT_EQ(LongRequestOf(d.GetCollection()), PendingCodes::ResetActuators);
    for (int id : {res::ID_EXECUTE, res::ID_SNAP_IMAGE}) {
        EXPECT_EQ(d.OnUpdateCommand(id), false) << id;
        EXPECT_TRUE(d.OnCommand(id));
        // Checked after each click, because either command would write its own code into this one
        // word.
        EXPECT_EQ(controller->pendingCommand.load(), PendingCodes::ResetActuators) << id;
    }
    controller->pendingCommand = 0;  // the worker is done
    EXPECT_EQ(d.OnUpdateCommand(res::ID_EXECUTE), true);
    // The click ignored a moment ago is now accepted. Nothing else changed, so the standing
    // command alone had held it back.
    d.OnCommand(res::ID_EXECUTE);
    EXPECT_EQ(controller->pendingCommand.load(), kPendingExecute);
}

}  // namespace
}  // namespace qm
