// The biaxial manual-control worker: every pending-command code against a recording
// controller, the pause, the poll and the snap series.
#include "engines/biaxial/QuibControlTessivane.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "engines/shared/EngineRuntime.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/engines/biaxial/biaxial_fakes.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

// Member order matters here: the clock, prompt and call-log overrides each hold a reference to the
// object declared just before them, so the fakes are built first and destroyed last.
class BiaxialWorker : public ::testing::Test {
protected:
    FakeClock clock;
    ScopedClockOverride useClock{clock};
    RecordingPrompts prompts;
    ScopedPrompts usePrompts{prompts};
    test::CallLog calls;
    test::ScopedRecordingKindCalls kindCalls{calls};
    // The worker gets these two by pointer. They differ on purpose, so a call that mixed up X and
    // Y would show in the logged arguments.
    double sizeX = 4000.0;
    double sizeY = 6000.0;
};

TEST_F(BiaxialWorker, EveryCodeRunsItsCallAndIsClearedOrKept)
{
    struct Case {
        int code;
        int deviceType;
        std::vector<std::string> expected;
        // False means the code is still in pendingCommand after the tick: the jogs 13 to 16, the
        // pause 24, codes 25 and 27, and code 2 on a gen1 device, where it runs nothing.
        bool cleared;
    };
    const int gen2 = DeviceTypes::TvGen2;
    const int gen1 = DeviceTypes::TvGen1;
    // In the reset rows the last number is the size of the axis: codes 3 and 4 pass X (4000),
    // codes 5 and 6 pass Y (6000). The channel numbers do not rise with the codes: 3 goes to
    // channel 5 and 4 to channel 4, then 5 to 7 and 6 to 6.
    const Case cases[] = {
        {1, gen1, {"ZeroLoadCells"}, true},
        {2, gen2, {"ZeroPressureSensor"}, true},
        {2, gen1, {}, false},
        {3, gen1, {"ResetActuator 5 4000"}, true},
        {4, gen1, {"ResetActuator 4 4000"}, true},
        {5, gen1, {"ResetActuator 7 6000"}, true},
        {6, gen1, {"ResetActuator 6 6000"}, true},
        {7, gen1, {"ResetActuators 4000 6000 0 0"}, true},
        {8, gen1, {"MoveToSize 4000 6000 1 0"}, true},
        {9, gen1, {"ZeroSize"}, true},
        {10, gen1, {"MoveToSize 0 0 1 0"}, true},
        {11, gen1, {"Preload"}, true},
        {12, gen1, {}, true},
        {13, gen1, {"JogAxis 4"}, false},
        {14, gen1, {"JogAxis 5"}, false},
        {15, gen1, {"JogAxis 6"}, false},
        {16, gen1, {"JogAxis 7"}, false},
        {17, gen1, {"CalibrateLoadCellPlanes"}, true},
        {17, gen2, {}, true},
        {18, gen1, {}, true},  // no camera: nothing to snap
        {19, gen1, {"MeasureStiffnessX"}, true},
        {20, gen1, {"MeasureStiffnessY"}, true},
        {21, gen1, {"AverageReadings 5"}, true},
        {22, gen1, {"FindContactZero"}, true},
        {23, gen1, {"CalibrateSystemStiffness"}, true},
        {24, gen1, {}, false},
        {25, gen1, {"RefreshJog"}, false},
        {26, gen1, {"ApplyCompensationSetting"}, true},
        {27, gen1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " type " + std::to_string(c.deviceType));
        test::RecordingTester controller(c.deviceType, calls);
        CQuibControlTessivane worker(0, 0, nullptr, &controller, nullptr, &sizeX, &sizeY,
                                     nullptr, 0);
        // Starts at the opposite of the value expected after the tick, so the later check proves
        // that the tick wrote it. The pause goes from 0 to 1, the other codes from 1 to 0.
        controller.commandBusy = c.code == 24 ? 0 : 1;
        controller.pendingCommand = c.code;
        // Drops whatever construction logged, so the comparison below sees the calls of this one
        // tick.
        calls.Take();
        worker.OnTick();
        EXPECT_EQ(calls.Take(), c.expected);
        EXPECT_EQ(controller.pendingCommand.load(), c.cleared ? 0 : c.code);
        EXPECT_EQ(controller.commandBusy.load(), c.code == 24 ? 1 : 0);
        EXPECT_EQ(worker.stopFlag.load(), c.code == 12);
    }
}

// One worker serves both ticks. The second MoveToSize shows 4500, so the worker follows its size
// pointers at each tick and keeps no copy from construction.
TEST_F(BiaxialWorker, SizesAreReadAtEveryTick)
{
    test::RecordingTester controller(DeviceTypes::TvGen1, calls);
    CQuibControlTessivane worker(0, 0, nullptr, &controller, nullptr, &sizeX, &sizeY, nullptr,
                                 0);
    controller.pendingCommand = 8;
    worker.OnTick();
    sizeX = 4500.0;
    // The code has to be posted again because the first tick set the word back to 0.
    controller.pendingCommand = 8;
    worker.OnTick();
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"MoveToSize 4000 6000 1 0",
                                                      "MoveToSize 4500 6000 1 0"}));
}

// The worker may clear the word only while it still holds the code that was run. Here code 1 is
// running when 9 is written: the first tick must leave the 9, and the second runs ZeroSize and
// clears it. An unconditional clear would lose the 9.
TEST_F(BiaxialWorker, ACodeWrittenDuringItsExecutionStaysForTheNextTick)
{
    class Rewriting : public test::RecordingTester {
    public:
        using RecordingTester::RecordingTester;
        int ZeroLoadCells() override
        {
            // Stands in for another thread that posts a command in the middle of this one. The
            // override logs nothing, so ZeroLoadCells does not appear in the call log.
            pendingCommand = 9;
            return 0;
        }
    } controller(DeviceTypes::TvGen1, calls);
    CQuibControlTessivane worker(0, 0, nullptr, &controller, nullptr, &sizeX, &sizeY, nullptr,
                                 0);
    controller.pendingCommand = 1;
    worker.OnTick();
    EXPECT_EQ(controller.pendingCommand.load(), 9);
    worker.OnTick();
    EXPECT_EQ(controller.pendingCommand.load(), 0);
    EXPECT_EQ(calls.Count("ZeroSize"), 1);
}

// A long command is the worker's until it is done: Execute (the pending command 12) written
// while it runs is refused and the next tick starts no run; once it is done Execute is taken.
// The worker's own mark holds also when the word is cleared under it (the controller's jog
// clears it).
TEST_F(BiaxialWorker, EveryLongCommandRefusesExecuteUntilItIsDone)
{
    struct Case {
        int code;
        int deviceType;
    };
    // Gen1 is used throughout because code 17 makes no controller call on gen2, and without a call
    // the probe below would not run.
    const int gen1 = DeviceTypes::TvGen1;
    const Case cases[] = {{3, gen1},  {4, gen1},  {5, gen1},  {6, gen1},  {7, gen1},
                          {8, gen1},  {10, gen1}, {11, gen1}, {17, gen1}, {18, gen1},
                          {19, gen1}, {20, gen1}, {22, gen1}, {23, gen1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        test::RecordingTester controller(c.deviceType, calls);
        // Code 18 needs a camera to get as far as its dialog, which is where its probe runs.
        test::FakeCamera camera;
        EngineRuntime runtime;
        CQuibControlTessivane worker(0, 0, nullptr, &controller, &camera, &sizeX, &sizeY,
                                     nullptr, 0);
        // The same runtime goes to the worker and to the posting functions. Through it they can
        // still see the running command after the word itself has been set to 0.
        worker.AttachRuntime(&runtime);
        std::vector<bool> posted;
        std::vector<int> standing;
        // Runs inside the command. It tries Execute once with the code standing and once with the
        // word cleared, and both must be refused. It then puts the code back, so the worker finds
        // its own code when it finishes and clears it.
        auto probe = [&] {
            posted.push_back(PostPendingCommand(controller, PendingCodes::EndSetup, &runtime));
            standing.push_back(LongPendingCommand(controller, &runtime));
            controller.pendingCommand = 0;  // a write that bypasses the rule
            posted.push_back(PostPendingCommand(controller, PendingCodes::EndSetup, &runtime));
            controller.pendingCommand = c.code;
        };
        calls.onCall = [&](const std::string& call) {
            // A prefix test: rfind from position 0 matches only at the start, so "AverageReadings
            // 5" is skipped. Each command must give exactly one probe, or the two-entry comparison
            // of posted fails.
            if (call.rfind("AverageReadings", 0) != 0) {
                probe();
            }
        };
        // The snap series asks its dialog first: the operator cancels it after the probe.
        SnapImagesDialogFunction previous = InstallSnapImagesDialog([&](SnapImagesChoice&) {
            probe();
            return false;
        });
        controller.pendingCommand = c.code;
        worker.OnTick();
        // Both hooks capture locals of this iteration by reference, so they are taken out before
        // those locals go out of scope.
        InstallSnapImagesDialog(std::move(previous));
        calls.onCall = nullptr;

        EXPECT_EQ(posted, (std::vector<bool>{false, false}));
        EXPECT_EQ(standing, std::vector<int>{c.code});
        EXPECT_EQ(controller.pendingCommand.load(), 0);
        EXPECT_EQ(LongPendingCommand(controller, &runtime), 0);
        // This tick runs with the word at 0. If a refused Execute had been kept for later, it
        // would set the stop flag here.
        worker.OnTick();
        EXPECT_FALSE(worker.stopFlag.load());
        EXPECT_TRUE(PostPendingCommand(controller, PendingCodes::EndSetup, &runtime));
        worker.OnTick();
        EXPECT_TRUE(worker.stopFlag.load());
        calls.Take();
    }
}

// What is not long is replaced as before: a jog, a zero, the pause.
TEST_F(BiaxialWorker, ShortCommandsAreNoLongRequest)
{
    // With no runtime there is no worker mark to consult, so the word alone decides whether a
    // command counts as long.
    test::RecordingTester controller(DeviceTypes::TvGen1, calls);
    for (int code : {0, 1, 2, 9, 13, 16, 21, 24, 25, 26}) {
        SCOPED_TRACE(code);
        controller.pendingCommand = code;
        EXPECT_EQ(LongPendingCommand(controller, nullptr), 0);
        EXPECT_TRUE(PostPendingCommand(controller, PendingCodes::EndSetup, nullptr));
        EXPECT_EQ(controller.pendingCommand.load(), PendingCodes::EndSetup);
    }
}

// The limit is strict: 500 ms after the start there is no poll, and 1030 is exactly 500 ms after
// the poll at 530, so there is none either. The poll at 530 also shows that the ticks at 510 and
// 520 did not restart the interval.
TEST_F(BiaxialWorker, PollAveragesFiveSamplesPastHalfASecondButNotWhilePausedOrEnding)
{
    test::RecordingTester controller(DeviceTypes::TvGen1, calls);
    CQuibControlTessivane worker(0, 0, nullptr, &controller, nullptr, &sizeX, &sizeY, nullptr,
                                 0);
    auto tickAt = [&](int64_t ms, int code) {
        clock.Set(ms);
        // Written at every tick, also as 0, because the pause code is not cleared by the worker
        // and would otherwise stand into the next step.
        controller.pendingCommand = code;
        worker.OnTick();
        return calls.Take();
    };
    const std::vector<std::string> none;
    const std::vector<std::string> poll{"AverageReadings 5"};
    EXPECT_EQ(tickAt(500, 0), none);
    EXPECT_EQ(tickAt(510, 24), none);  // paused: no poll at all
    // The stop flag set here does not stop the later steps, since the test calls OnTick itself and
    // no loop is there to read the flag.
    EXPECT_EQ(tickAt(520, 12), none);  // ends the loop without the poll
    EXPECT_EQ(tickAt(530, 0), poll);
    EXPECT_EQ(controller.commandBusy.load(), 0);
    EXPECT_EQ(tickAt(1030, 0), none);
    EXPECT_EQ(tickAt(1040, 0), poll);
}

TEST_F(BiaxialWorker, ConstructionReportsManualControlAndTheCameraSettings)
{
    test::RecordingTester controller(DeviceTypes::TvGen1, calls);
    test::FakeCamera camera;
    std::vector<std::pair<int, std::string>> texts;
    // Without captures the lambda converts to a plain function pointer, so the vector has to
    // travel through the user value.
    auto record = [](std::string text, int code, intptr_t user) {
        reinterpret_cast<std::vector<std::pair<int, std::string>>*>(user)->emplace_back(code,
                                                                                       text);
    };
    // Camera and worker report into the same list, which lets the test check the order of their
    // texts together.
    camera.SetControlTextCallback(record, reinterpret_cast<intptr_t>(&texts));
    CQuibControlTessivane worker(0, 0, nullptr, &controller, &camera, &sizeX, &sizeY, record,
                                 reinterpret_cast<intptr_t>(&texts));
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], (std::pair<int, std::string>{55, "1"}));
    EXPECT_EQ(texts[1].first, 42);
    EXPECT_EQ(texts[2].first, 43);
    worker.OnButton18();
    worker.OnButton18();
    // Two presses toggle the mode to "2" and back to "1". The second press may add just one text,
    // or the "2" would not be next to last.
    EXPECT_EQ(texts[texts.size() - 2], (std::pair<int, std::string>{55, "2"}));
    EXPECT_EQ(texts.back(), (std::pair<int, std::string>{55, "1"}));
}

class BiaxialSnap : public BiaxialWorker {
protected:
    // Runs one series of two images with a dialog that accepts the given folder. The snap number
    // is copied to the fixture because the worker is gone when this returns.
    void Snap(const std::filesystem::path& folder)
    {
        SnapImagesDialogFunction previous = InstallSnapImagesDialog([folder](SnapImagesChoice& s) {
            s.folder = folder.string();
            return true;
        });
        test::RecordingTester controller(DeviceTypes::TvGen1, calls);
        test::FakeCamera camera;
        CQuibControlTessivane worker(0, 0, nullptr, &controller, &camera, &sizeX, &sizeY,
                                     nullptr, 0);
        worker.imagesPerSnap = 2;
        controller.pendingCommand = 18;
        worker.OnTick();
        number = worker.snap.number;
        EXPECT_EQ(controller.pendingCommand.load(), 0);
        InstallSnapImagesDialog(std::move(previous));
    }
    test::TempDir dir;
    uint32_t number = 0;
};

TEST_F(BiaxialSnap, IntoAMissingFolderShowsTheBoxAndWritesNothing)
{
    Snap(dir / "missing");
    const auto boxes = prompts.Requests();
    // One box for each of the two images: the series goes on after the first failed write, and the
    // number stays at 1 because nothing was written.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Invalid File Location\nSnapped Image not written\nPlease Try Again");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompts.BeepCount(), 0);
    EXPECT_EQ(number, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(NowMs(), 0);  // no interval kept
}

TEST_F(BiaxialSnap, IntoAFolderWritesNumberedImagesOneIntervalApart)
{
    Snap(dir.Path());
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "Setup.001.jpg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "Setup.002.jpg"));
    EXPECT_GT(std::filesystem::file_size(dir / "Setup.001.jpg"), 0u);
    EXPECT_EQ(prompts.BeepCount(), 2);
    EXPECT_EQ(number, 3u);
    // The test never sets the clock, so these 2000 ms come from the waits of the series on the
    // fake clock.
    EXPECT_EQ(NowMs(), 2000);
}

}  // namespace
}  // namespace qm
