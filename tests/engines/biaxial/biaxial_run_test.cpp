// The biaxial run and its sampling tick, ticked by hand on the fake clock: Run's steps against
// recording first- and second-generation fakes, the feed and the preload hand-shake, the status
// checks and their single abort, the first sample and the ring's wrap, the live values, the
// latency, the end of the test, a stop before the run, the vessel tester's derived values and
// a whole run on the simulated controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/tvVirtual.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "tests/engines/biaxial/biaxial_run_fakes.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

using test::Sample;
using test::Samples;

// The status bit that the queued samples carry while the controller is still at work. A sample
// without it, such as Sample(15, 0, 9), is how these tests tell the tick that the motion has
// ended.
constexpr uint16_t kRunning = 0x80;

// These texts are compared with the whole log taken after a tick, so tabs, blanks and line ends
// count. The second-generation overflow carries a time stamp inside its text, so its test spells
// out its own string.
const std::string kOverflow = "\nERROR - Sample Buffer Overflow\nContinuing Test...\n\n";
const std::string kRangeLimit =
    "\nERROR - Actuator Reached Range Limit\nRange Limits can be changed by selecting\n  Range "
    "Limits from the Settings menu\nExiting Test...\n\n";
const std::string kForceLimit =
    "\nERROR - LoadCell Reached Force Limit\nRange Limits can be changed by selecting\n  Range "
    "Limits from the Settings menu\nExiting Test...\n\n";
const std::string kSlave = "\nERROR - Slave Communication Error\nExiting Test...\n\n";
const std::string kFirmware = "\nERROR - Internal Firmware Error\nExiting Test...\n\n";
const std::string kTrackingFailure =
    "\nERROR - Strain Tracking Failure\nPlease ensure tracking points\nhave sufficient texture "
    "patterns.\nExiting Test...\n\n";
const std::string kImageLimit =
    "\nERROR - Strain Tracking Reached Image Limit\nPlease adjust camera zoom level\nor choose "
    "tracking points\n    that will remain within the image.\nExiting Test...\n\n";
// Expected when a sample's own force value passes the axis limit set in the controls, whereas
// kForceLimit answers the 0x100 bit in the controller's status word.
const std::string kXLoadCell =
    "\nERROR - \n  XLoadCell Reached Force Range Limit\n  Range Limits can be changed by "
    "selecting\n  Range Limits from the Settings menu\nExiting Test...\n\n";

int CountLines(const std::string& text)
{
    // Counts line ends, so a header adds one to the number of samples, and a last line without a
    // line end would not be counted.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The index of the first call from `from` on that starts with the prefix, or -1. A `from` of -1
// (a call that was not found) searches them all.
int IndexOf(const std::vector<std::string>& calls, const std::string& prefix, int from = 0)
{
    for (int i = std::max(from, 0); i < static_cast<int>(calls.size()); ++i) {
        // With position 0, rfind can match at the start of the string and nowhere else, which
        // makes this a prefix test. A bare name therefore finds the call whatever its arguments:
        // "StartMoveTable" matches both "StartMoveTable 0" and "StartMoveTable 1".
        if (calls[static_cast<size_t>(i)].rfind(prefix, 0) == 0) {
            return i;
        }
    }
    return -1;
}

// Uses the same prefix rule as IndexOf. It serves where the number of calls matters, such as a
// single StopAllAxes, because IndexOf would not notice a second one.
int CountOf(const std::vector<std::string>& calls, const std::string& prefix)
{
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

class BiaxialRun : public test::BiaxialRunFixture {
protected:
    // Installs a new engine with a scripted first-generation controller standing at 5000 x 5000,
    // so a 10 % stretch has its target at 5500. The engine's device map owns the controller;
    // calling this again replaces the engine, and a reference from the earlier call must not be
    // used any more.
    test::ScriptedTester& Gen1()
    {
        test::ScriptedTester& c = Install<test::ScriptedTester>(DeviceTypes::TvGen1, calls);
        c.positionX = 5000;
        c.positionY = 5000;
        return c;
    }
    // The status texts under a code, in order.
    std::vector<std::string> Status(int code) const
    {
        std::vector<std::string> out;
        // Keeps repeated texts and their order, so a test can check how often a value was sent as
        // well as what was sent.
        for (const auto& [id, text] : callbacks.Texts()) {
            if (id == code) {
                out.push_back(text);
            }
        }
        return out;
    }
};

TEST_F(BiaxialRun, FirstGenerationRunTakesItsStepsInOrderAndFeedsThreeEntriesATick)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    // Five cycles of stretch and recover: ten entries.
    engine->setTable.sets = {test::RunSet(5)};
    ASSERT_TRUE(Prepare());
    // Empties the call log, so that the calls recorded during Prepare do not mix with those of
    // Run.
    calls.Take();
    // Returns once the timer runs or Run has returned. The calls taken next therefore hold the
    // whole setup, and no tick has happened yet, because the test itself does the ticking.
    StartRun();
    const std::vector<std::string> setup =
        Only(calls.Take(),
             {"GetPosition", "SetMotionParameters", "SetExternalSyncPulse", "SetAxisLimits",
              "SendMoveTableEntry", "BeginMoveTable", "StorePositions", "StartMoveTable"});
    // The order matters as much as the content: the limits are set before any entry is sent, and
    // three entries are in the controller before the table is begun and started. With a start of
    // 5000 and 10 % the targets alternate between 5500 and 5000.
    const std::vector<std::string> expected = {
        "GetPosition",
        "SetMotionParameters 0",
        "SetExternalSyncPulse",
        "SetAxisLimits 4 1 1000 200000",
        "SetAxisLimits 6 1 1000 200000",
        "SetAxisLimits 5 1 1000 200000",
        "SetAxisLimits 7 1 1000 200000",
        "SendMoveTableEntry 15 5500 5500",
        "SendMoveTableEntry 15 5000 5000",
        "SendMoveTableEntry 15 5500 5500",
        "BeginMoveTable 0",
        "StorePositions 0 0 0 0 0",
        "StartMoveTable 1",
    };
    EXPECT_EQ(setup, expected);
    EXPECT_EQ(engine->initialSizes[0], 5000.0);

    // 3, 3 and the last 1 of the ten entries, whatever the controller can take.
    std::vector<int> fed;
    for (int tick = 0; tick < 3; ++tick) {
        // Five samples at 100 Hz cover the 50 ms that Tick advances the clock. The counters go on
        // from tick to tick: 0 to 4, 5 to 9, 10 to 14.
        controller.Queue(Samples(tick * 5, 5, kRunning, tick));
        ASSERT_TRUE(Tick());
        // Taking the log in each round makes every count that of one tick. With the three entries
        // sent by Run the sum is 3 + 3 + 3 + 1 = 10.
        fed.push_back(CountOf(calls.Take(), "SendMoveTableEntry"));
    }
    EXPECT_EQ(fed, (std::vector<int>{3, 3, 1}));
    EXPECT_EQ(engine->samplingContext->feedIndex, 10);

    // The controller goes idle: the end.
    controller.Queue({Sample(15, 0, 9)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    EXPECT_EQ(log.Count("Sampling Finished\n"), 1);
    const std::vector<std::string> end = calls.Take();
    const int saved = IndexOf(end, "SavePositions 1");
    const int quit = IndexOf(end, "QuitControlMode");
    // IndexOf gives the first match, so the check that this lies after QuitControlMode also
    // requires that no earlier read in this list, the last tick's included, used mode 0.
    const int lastRead = IndexOf(end, "ReadSamples 0");
    EXPECT_GE(saved, 0);
    EXPECT_GT(quit, saved);
    EXPECT_GT(lastRead, quit);
    // Header and the 16 samples.
    EXPECT_EQ(CountLines(DataTable()), 17);
    EXPECT_NE(ReadText(dir / "Logs" / "T_ImageCapture.log").find("TestTime(mS)"),
              std::string::npos);
}

// Run is called on the test's own thread here, since it has to return -1 before it starts the
// timer and so needs no ticks.
TEST_F(BiaxialRun, AMoveTableThatCannotBeBuiltEndsTheRunBeforeAnythingStarts)
{
    test::ScopedRunKindCalls kinds(calls);
    Gen1();
    SetParameters set = test::RunSet();
    set.function[0] = SetFunction::STEP;  // a STEP on a displacement axis
    engine->setTable.sets = {set};
    ASSERT_TRUE(Prepare());
    calls.Take();
    EXPECT_EQ(engine->Run(nullptr), -1);
    EXPECT_EQ(log.Count("Error Generating Instruction Set\n...Exiting...\n\n"), 1);
    const std::vector<std::string> after = calls.Take();
    EXPECT_EQ(IndexOf(after, "SendMoveTableEntry"), -1);
    EXPECT_EQ(IndexOf(after, "StartMoveTable"), -1);
    // The timer exists by now but must not be running, or ticks could reach a run that has already
    // given up.
    EXPECT_FALSE(timers->Last()->Running());
}

// A stop requested before Run must survive until Run looks at it. Run then returns -1 without
// configuring the controller, sending an entry or signalling the end of sampling.
TEST_F(BiaxialRun, AStopAfterTheTestStartAcceptanceStartsNothing)
{
    test::ScopedRunKindCalls kinds(calls);
    Gen1();
    ASSERT_TRUE(Prepare());
    // The operator's Stop between the acceptance and the run: it signals the event, and the
    // log says the test was stopped, once for a second Stop too.
    engine->Abort();
    engine->Abort();
    EXPECT_EQ(log.Count("ABORTING TEST\n"), 1);
    calls.Take();
    EXPECT_EQ(engine->Run(nullptr), -1);
    const std::vector<std::string> after = calls.Take();
    EXPECT_EQ(IndexOf(after, "StartMoveTable"), -1);
    EXPECT_EQ(IndexOf(after, "SendMoveTableEntry"), -1);
    // SetMotionParameters is among the first setup calls of a normal run, so its absence shows
    // that the stop is noticed before the configuration and not just before the start.
    EXPECT_EQ(IndexOf(after, "SetMotionParameters"), -1);
    EXPECT_FALSE(engine->endOfSampling.IsSet());
}

TEST_F(BiaxialRun, AStopWhileTheControllerIsConfiguredDoesNotStartIt)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    ASSERT_TRUE(Prepare());
    // The hook fires inside Run, in the middle of the configuration and after any check made on
    // entry. The test passes only if Run looks for a stop again before StartMoveTable.
    controller.onSyncPulse = [this] { engine->Abort(); };
    calls.Take();
    EXPECT_EQ(engine->Run(nullptr), -1);
    EXPECT_EQ(IndexOf(calls.Take(), "StartMoveTable"), -1);
    EXPECT_FALSE(timers->Last()->Running());
}

// The scripted emergency stop makes Run return -1. The check has to be the first call recorded,
// ahead of the program download and the start.
TEST_F(BiaxialRun, SecondGenerationEmergencyStopAtTheStartReturnsMinusOne)
{
    test::RunKindCalls::Script script;
    script.emergencyStop = 1;
    test::ScopedRunKindCalls kinds(calls, {5000.0, 4000.0}, script);
    Install<test::ScriptedTester>(DeviceTypes::TvGen2, calls);
    ASSERT_TRUE(Prepare());
    calls.Take();
    EXPECT_EQ(engine->Run(nullptr), -1);
    const std::vector<std::string> after = calls.Take();
    EXPECT_EQ(IndexOf(after, "CheckEmergencyStop 0"), 0);
    EXPECT_EQ(IndexOf(after, "DownloadTestProgram"), -1);
    EXPECT_EQ(IndexOf(after, "StartMoveTable"), -1);
}

// Faster rates get lower class numbers. The round values show which side they belong to: 8000
// shares class 5 with 5000, 4000 shares class 6 with 2500, and 1000 shares class 8 with 0.
TEST(BiaxialSpeedClass, FollowsTheRateThresholds)
{
    const std::vector<std::pair<double, int>> cases = {
        {10000.0, 4}, {8000.0, 5}, {5000.0, 5}, {4000.0, 6}, {2500.0, 6},
        {2000.0, 7},  {1500.0, 7}, {1000.0, 8}, {0.0, 8},
    };
    for (const auto& [rate, speedClass] : cases) {
        EXPECT_EQ(CollectTessivaneBiaxial::GetSpeedClass(rate), speedClass) << rate;
    }
}

TEST_F(BiaxialRun, SecondGenerationRunSetsLimitsSpeedClassesAndDownloadsTheProgram)
{
    test::RunKindCalls::Script script;
    // X moves 5000 um in 1 s, which is class 5, while parameter 22 reads 6, so a write follows. Y
    // moves 4000 um in 1 s, which is class 6, while parameter 23 reads 5, and nothing is written.
    // Scripting the two the other way round would test neither case.
    script.parameters = {{22, 6}, {23, 5}};
    test::ScopedRunKindCalls kinds(calls, {5000.0, 4000.0}, script);
    test::ScriptedTester& controller = Install<test::ScriptedTester>(DeviceTypes::TvGen2, calls);
    SetParameters fast = test::RunSet();
    fast.magnitude = {100.0, 100.0, 0.0};  // 5000 um in 1 s on X
    engine->setTable.sets = {fast};
    // Switched on for the first axis alone, so the expected calls show both forms: channel 0
    // enabled with 1000 to 200000, channel 1 disabled with zeros.
    engine->controls.axisLimits[0].positionLimitsOn = true;
    ASSERT_TRUE(Prepare());
    calls.Take();
    StartRun();
    const std::vector<std::string> setup = Only(
        calls.Take(), {"SetChannelPositionLimits", "SetChannelForceLimits", "ReadParameter",
                       "WriteSetting", "DownloadTestProgram", "StorePositions", "StartMoveTable"});
    // For each channel the limits come before its speed class, and both channels are done before
    // the program is downloaded. The start positions 5000 and 4000 are those given to the kind
    // calls.
    const std::vector<std::string> expected = {
        "SetChannelPositionLimits 0 1 1000 200000",
        "SetChannelForceLimits 0 1 -2500 2500",
        "ReadParameter 22",
        "WriteSetting 20 5",
        "SetChannelPositionLimits 1 0 0 0",
        "SetChannelForceLimits 1 1 -2500 2500",
        "ReadParameter 23",
        "DownloadTestProgram 2 5000 4000",
        "StorePositions 0 0 0 0 0",
        "StartMoveTable 0",
    };
    EXPECT_EQ(setup, expected);

    // The program's end: the controller reports it is no longer running.
    SampleRecord last = Sample(1, 0, -1);
    last.phase = 3;
    controller.Queue({Sample(0, kRunning, -1), last});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    // Parameter 3 is read once the program has ended. The script has no value for it, so it reads
    // 0; SecondGenerationProtocolNotAchievedBoxes covers a value other than 0.
    EXPECT_EQ(Only(calls.Take(), {"ReadParameter"}), (std::vector<std::string>{"ReadParameter 3"}));
}

// --- Feeding and the preload ---

TEST_F(BiaxialRun, ATableThatBeginsWithAPreloadIsStartedByTheFirstTick)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    SetParameters preloaded = test::RunSet();
    preloaded.preloadType = {PreloadType::FIRST, PreloadType::NONE, PreloadType::NONE};
    preloaded.preloadMagnitude = {50.0, 0.0, 0.0};
    engine->setTable.sets = {preloaded};
    ASSERT_TRUE(Prepare());
    calls.Take();
    StartRun();
    std::vector<std::string> run = calls.Take();
    EXPECT_EQ(IndexOf(run, "SendMoveTableEntry"), -1);
    EXPECT_GE(IndexOf(run, "StartMoveTable 0"), 0);

    SamplingContext& context = *engine->samplingContext;
    controller.Queue(Samples(0, 5, kRunning, 0));
    ASSERT_TRUE(Tick());
    const std::vector<std::string> first =
        Only(calls.Take(), {"SetMotionParameters", "SetForceTargets", "StartForceControl",
                            "RestartEntryCount", "SendMoveTableEntry"});
    // The preload is set for X alone, at 50, which gives the force targets 50 and 0 and force
    // control on X but not on Y.
    EXPECT_EQ(first, (std::vector<std::string>{"SetMotionParameters 0", "SetForceTargets 50 0",
                                               "StartForceControl 1 0", "RestartEntryCount"}));
    // The feed has stepped over the preload at index 0 and waits there until it is done.
    EXPECT_EQ(context.feedIndex, 1);
    EXPECT_TRUE(context.preloadRunning);

    // The preload is done at 5100 x 4100: the table is built from there and fed.
    controller.Queue({Sample(5, 0x8000, 0, 5100, 4100)});
    ASSERT_TRUE(Tick());
    const std::vector<std::string> restart = calls.Take();
    EXPECT_EQ(Only(restart, {"SendMoveTableEntry", "ResetMoveTable"}),
              (std::vector<std::string>{"SendMoveTableEntry 15 5610 4510",
                                        "SendMoveTableEntry 79 5100 4100", "ResetMoveTable"}));
    EXPECT_TRUE(context.restartPending);
    EXPECT_FALSE(context.preloadRunning);
    EXPECT_EQ(runResult.load(), 0);

    controller.Queue(Samples(6, 5, kRunning, 1));
    ASSERT_TRUE(Tick());
    // Running samples leave the restart flag standing; the next sample without the running bit
    // then ends the run.
    EXPECT_TRUE(context.restartPending);
    controller.Queue({Sample(11, 0, 2)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
}

// Follows the three flags through a preload in the middle of a table: pending while the first set
// still moves, running under force control, restart while the rebuilt entries go out, and none at
// the end. At each checked step at most one flag is set.
TEST_F(BiaxialRun, PreloadStatesRunIdlePendingRunningRestartIdle)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    SetParameters preloaded = test::RunSet();
    preloaded.preloadType = {PreloadType::FIRST, PreloadType::FIRST, PreloadType::NONE};
    preloaded.preloadMagnitude = {50.0, 60.0, 0.0};
    // The table holds the first set's two entries at 0 and 1, the preload at 2 and the second
    // set's movement at 3 and 4, which is where the entry numbers in the queued samples come from.
    engine->setTable.sets = {test::RunSet(), preloaded};
    ASSERT_TRUE(Prepare());
    StartRun();
    SamplingContext& context = *engine->samplingContext;
    struct State {
        bool pending;
        bool running;
        bool restart;
    };
    auto state = [&context] {
        return State{context.preloadPending, context.preloadRunning, context.restartPending};
    };
    // Compares the flags one by one and adds the step's name, so a failure tells which flag was
    // wrong and at what point.
    auto expect = [&](State want, const char* when) {
        const State got = state();
        EXPECT_EQ(got.pending, want.pending) << when;
        EXPECT_EQ(got.running, want.running) << when;
        EXPECT_EQ(got.restart, want.restart) << when;
    };
    // The first set's two entries went out; the feed met the preload.
    expect({true, false, false}, "after Run");
    controller.Queue(Samples(0, 5, kRunning, 0));
    ASSERT_TRUE(Tick());
    expect({true, false, false}, "while the first set runs");
    // Idle at the end of the first set's batch: the preload starts.
    controller.Queue({Sample(5, 0, 1)});
    ASSERT_TRUE(Tick());
    expect({false, true, false}, "preload started");
    // Two movement entries and the preload itself have been passed, so the feed stands at index 3.
    EXPECT_EQ(context.feedIndex, 3);
    controller.Queue(Samples(6, 5, kRunning, 2));
    ASSERT_TRUE(Tick());
    expect({false, true, false}, "preload running");
    // Done, and the controller idle in that same sample: the restart tick does not end.
    controller.Queue({Sample(11, 0x8000, 2, 5200, 5300)});
    ASSERT_TRUE(Tick());
    expect({false, false, true}, "restart");
    EXPECT_EQ(runResult.load(), 0);
    EXPECT_TRUE(timers->Last()->Running());
    controller.Queue(Samples(12, 5, kRunning, 3));
    ASSERT_TRUE(Tick());
    controller.Queue({Sample(17, 0, 4)});
    ASSERT_TRUE(Tick());
    expect({false, false, false}, "idle at the end");
    EXPECT_EQ(JoinRun(), 1);
}

// The unusable set lies behind a preload, so the error does not show when Run starts; it appears
// when the table is built from the size the preload reached. By then the axes are under control
// and have to be stopped.
TEST_F(BiaxialRun, ASetThatCannotBeBuiltAfterAPreloadAbortsTheRun)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    SetParameters preloaded = test::RunSet();
    preloaded.preloadType = {PreloadType::FIRST, PreloadType::NONE, PreloadType::NONE};
    preloaded.preloadMagnitude = {50.0, 0.0, 0.0};
    SetParameters bad = test::RunSet();
    bad.function[1] = SetFunction::CUSTOM;
    engine->setTable.sets = {preloaded, bad};
    ASSERT_TRUE(Prepare());
    StartRun();
    controller.Queue(Samples(0, 5, kRunning, 0));
    ASSERT_TRUE(Tick());
    calls.Take();
    controller.Queue({Sample(5, 0x8000, 0, 5100, 4100)});
    ASSERT_TRUE(Tick());
    // The result is 1 and not -1: a run that got as far as its ticks returns 1 even when it was
    // aborted.
    EXPECT_EQ(JoinRun(), 1);
    EXPECT_EQ(log.Count("Error Generating Instruction Set\n...Exiting...\n\n"), 1);
    const std::vector<std::string> after = calls.Take();
    EXPECT_EQ(CountOf(after, "StopAllAxes"), 1);
    // The first set could have been built by itself, but none of its entries may go out either.
    EXPECT_EQ(IndexOf(after, "SendMoveTableEntry"), -1);
}

// --- Status checks ---

TEST_F(BiaxialRun, ASampleBufferOverflowIsLoggedAndNothingElseThatTick)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    ASSERT_TRUE(Prepare());
    StartRun();
    log.Take();
    // 0x40 with the range-limit bit: the overflow hides the rest.
    controller.Queue({Sample(0, kRunning | 0x40 | 0x800, 0)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(log.Take(), kOverflow);
    EXPECT_TRUE(timers->Last()->Running());
    EXPECT_EQ(CountOf(calls.Take(), "StopAllAxes"), 0);
}

TEST_F(BiaxialRun, EachAbortBitLogsItsTextOnceAndAbortsOnce)
{
    struct Case {
        uint16_t status;
        int32_t errorWord;
        std::string text;
        bool strainFailure = false;  // the strain tracker's flags, as on any tester
        bool strainImageLimit = false;
    };
    // 0x900 sets 0x800 and 0x100 together and must log both texts, the range limit first. The case
    // with 0x100 and error word 5 fixes the order of the sources: status bits first, then the
    // error word.
    const std::vector<Case> cases = {
        {0x800, 0, kRangeLimit},
        {0x100, 0, kForceLimit},
        {0x1F, 0, kSlave},
        {0x1000, 0, kFirmware},
        {0x900, 0, kRangeLimit + kForceLimit},
        {0, 1024, "\nERROR - Tallomer Device\nExiting Test...\n\n"},
        {0, 5, "\nERROR - Serial Communication\nExiting Test...\n\n"},
        {0x100, 5, kForceLimit + "\nERROR - Serial Communication\nExiting Test...\n\n"},
        {0, 0, kTrackingFailure, true},
        {0, 0, kImageLimit, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.errorWord);
        // Gen1 replaces the engine, so no run from the round before may still be using the old
        // one.
        StopRun();
        test::ScopedRunKindCalls kinds(calls);
        test::ScriptedTester& controller = Gen1();
        // Ten entries, of which Run sends three. Seven are left to feed, so the check for no entry
        // after the stop would catch a feed that went on.
        engine->setTable.sets = {test::RunSet(5)};
        ASSERT_TRUE(Prepare());
        StartRun();
        log.Take();
        calls.Take();
        // Set once the timer runs but before the tick, which happens on this same thread, so the
        // next tick is the first to see these values.
        controller.errorWord = c.errorWord;
        engine->strainTracker.trackingFailure = c.strainFailure;
        engine->strainTracker.imageLimitReached = c.strainImageLimit;
        controller.Queue({Sample(0, kRunning | c.status, 0)});
        ASSERT_TRUE(Tick());
        EXPECT_EQ(JoinRun(), 1);
        // The error, then the stop the run was ended with.
        EXPECT_EQ(log.Take(), c.text + "ABORTING TEST\nSampling Finished\n");
        const std::vector<std::string> after = calls.Take();
        const int stop = IndexOf(after, "StopAllAxes");
        EXPECT_EQ(CountOf(after, "StopAllAxes"), 1);
        EXPECT_EQ(IndexOf(after, "SendMoveTableEntry", stop), -1);
        // The abort has stopped the timer, so a further tick has nothing to run and cannot log or
        // stop a second time.
        EXPECT_FALSE(Tick());
    }
}

// The limit is found in the samples' forces, not in a status bit. The tick has to store what it
// read, then abort, and not reach the feed, although entries remain.
TEST_F(BiaxialRun, ALoadCellLimitAbortsBeforeTheFeedAndKeepsTheSamplesRead)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    engine->setTable.sets = {test::RunSet(5)};
    engine->controls.axisLimits[0].forceMax = 1000;
    ASSERT_TRUE(Prepare());
    StartRun();
    log.Take();
    calls.Take();
    std::vector<SampleRecord> batch = Samples(0, 4, kRunning, 0);
    // Just forceMax was changed, to 1000, and an X force of -1500 has to trip it, so the limit
    // applies to both directions. Y stays at 20, so its text must not appear.
    batch.push_back(Sample(4, kRunning, 0, 5000, 4000, -1500.0f, 20.0f));
    controller.Queue(batch);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    EXPECT_EQ(log.Take(), kXLoadCell + "ABORTING TEST\nSampling Finished\n");
    const std::vector<std::string> after = calls.Take();
    EXPECT_EQ(CountOf(after, "StopAllAxes"), 1);
    EXPECT_EQ(IndexOf(after, "SendMoveTableEntry"), -1);
    // The header, the four ordinary samples and the one that tripped the limit.
    EXPECT_EQ(CountLines(DataTable()), 6);
}

// The emergency stop is reported after the force limit found in the same status, with a single
// abort for both. The shutdown must still go through all its steps, from stopping the axes to
// storing the positions after the controller's reset.
TEST_F(BiaxialRun, SecondGenerationEmergencyStopStillStoresThePositions)
{
    test::ScopedRunKindCalls kinds(calls, {5000.0, 4000.0});
    test::ScriptedTester& controller = Install<test::ScriptedTester>(DeviceTypes::TvGen2, calls);
    ASSERT_TRUE(Prepare());
    StartRun();
    log.Take();
    calls.Take();
    // The bits are in the second sample of the batch; the first one is an ordinary running sample.
    controller.Queue({Sample(0, kRunning, -1), Sample(1, kRunning | 0x2000 | 0x100, -1)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    EXPECT_EQ(log.Take(), kForceLimit + "\nERROR - Emergency Stop Depressed\nExiting Test...\n\n" +
                              "ABORTING TEST\nSampling Finished\n");
    const std::vector<std::string> after =
        Only(calls.Take(), {"StopAllAxes", "SavePositions", "ResetController", "StorePositions"});
    EXPECT_EQ(after, (std::vector<std::string>{"StopAllAxes", "SavePositions 1", "ResetController",
                                               "StorePositions 0 0 0 0 0"}));
}

// The strain tracker's flags end a run on the second-generation controller too, once.
TEST_F(BiaxialRun, SecondGenerationStrainTrackingFlagsAbortTheRun)
{
    struct Case {
        bool failure;
        bool imageLimit;
        std::string text;
    };
    // With both flags set the image limit is logged before the tracking failure, and the axes are
    // still stopped just once.
    for (const Case& c : {Case{true, false, kTrackingFailure}, Case{false, true, kImageLimit},
                          Case{true, true, kImageLimit + kTrackingFailure}}) {
        SCOPED_TRACE(c.text);
        StopRun();
        test::ScopedRunKindCalls kinds(calls, {5000.0, 4000.0});
        test::ScriptedTester& controller =
            Install<test::ScriptedTester>(DeviceTypes::TvGen2, calls);
        ASSERT_TRUE(Prepare());
        StartRun();
        log.Take();
        calls.Take();
        engine->strainTracker.trackingFailure = c.failure;
        engine->strainTracker.imageLimitReached = c.imageLimit;
        controller.Queue({Sample(0, kRunning, -1), Sample(1, kRunning, -1)});
        ASSERT_TRUE(Tick());
        EXPECT_EQ(JoinRun(), 1);
        EXPECT_EQ(log.Take(), c.text + "ABORTING TEST\nSampling Finished\n");
        EXPECT_EQ(CountOf(calls.Take(), "StopAllAxes"), 1);
        EXPECT_FALSE(Tick());
    }
}

TEST_F(BiaxialRun, SecondGenerationOverflowIsStampedAndTheRunGoesOn)
{
    test::ScopedRunKindCalls kinds(calls, {5000.0, 4000.0});
    test::ScriptedTester& controller = Install<test::ScriptedTester>(DeviceTypes::TvGen2, calls);
    ASSERT_TRUE(Prepare());
    StartRun();
    log.Take();
    controller.Queue({Sample(0, kRunning, -1), Sample(1, kRunning | 0x40, -1)});
    ASSERT_TRUE(Tick());
    // The fixture's wall clock returns 0, which gives the 1970 stamp. It stands between the
    // message and its two line ends, so the text cannot be put together from kOverflow.
    EXPECT_EQ(log.Take(),
              "\nERROR - Sample Buffer Overflow\nContinuing Test...\t"
              "Thu Jan-01-1970 00:00:00.000\n\n");
    EXPECT_TRUE(timers->Last()->Running());
    controller.Queue({Sample(2, 0, -1)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
}

// --- First sample, wrap, live values and latency ---

TEST_F(BiaxialRun, ATickBeforeTheFirstSampleNeitherEndsNorAborts)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    ASSERT_TRUE(Prepare());
    StartRun();
    calls.Take();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Tick());
    }
    EXPECT_FALSE(engine->FirstSampleRead());
    EXPECT_EQ(runResult.load(), 0);
    EXPECT_TRUE(timers->Last()->Running());
    EXPECT_EQ(CountOf(calls.Take(), "StopAllAxes"), 0);
    EXPECT_TRUE(Status(49).empty());
    EXPECT_EQ(engine->skippedTicks, 3);
    // The very first sample already lacks the running bit, and that is enough to end the run.
    controller.Queue({Sample(0, 0, 1)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
}

// The ring wraps during the run, and neither the data file nor the end of the test may suffer.
// Each batch of 6500 is far smaller than the ring, so a tick can write its samples out before
// later ones overwrite them.
TEST_F(BiaxialRun, ARunPastTheRingKeepsItsDataLinesAndItsEndTest)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    ASSERT_TRUE(Prepare());
    StartRun();
    constexpr int kPerTick = 6500;
    constexpr int kTicks = 10;  // 65000 samples: past the ring's 60000
    for (int tick = 0; tick < kTicks; ++tick) {
        controller.Queue(Samples(tick * kPerTick, kPerTick, kRunning, 0));
        ASSERT_TRUE(Tick());
        ASSERT_EQ(runResult.load(), 0) << tick;
    }
    // 65000 samples in a ring of 60000 leave the write index at 5000.
    EXPECT_EQ(engine->samplingContext->writeIndex, (kTicks * kPerTick) % 60000);
    controller.Queue({Sample(kTicks * kPerTick, 0, 1)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    const std::string table = DataTable();
    // 65000 samples, the end sample and the header make 65002 lines.
    EXPECT_EQ(CountLines(table), kTicks * kPerTick + 2);
    // The last sample of the wrapped ring and the end sample, on time.
    EXPECT_NE(table.find(",649.990\n"), std::string::npos);
    // Times follow the sample counter and not the fake clock, which has moved by little more than
    // half a second: 65000 / 100 Hz is 650.000 s. The comma, seven characters and the line end
    // make the nine compared here.
    EXPECT_EQ(table.substr(table.size() - 9), ",650.000\n");
}

TEST_F(BiaxialRun, LiveValuesEveryHalfSecondOfSamples)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    // Set for the Y force axis before Prepare. The same kind of value is then shown without
    // decimals, "20", while the X force keeps one, "10.0".
    controller.axes[1].fullScale = 1000.0;
    ASSERT_TRUE(Prepare());
    StartRun();
    // Drops the texts sent while preparing and starting, so the lists below hold those of the
    // ticks alone.
    callbacks.Clear();
    for (int tick = 0; tick < 20; ++tick) {
        controller.Queue(Samples(tick * 5, 5, kRunning, 0));
        ASSERT_TRUE(Tick());
    }
    // 20 ticks of 5 samples are 100 samples, one second at 100 Hz, so each value is sent twice and
    // the threshold ends at 100.
    EXPECT_EQ(Status(47), (std::vector<std::string>{"10.0", "10.0"}));
    EXPECT_EQ(Status(48), (std::vector<std::string>{"20", "20"}));
    EXPECT_EQ(Status(50), (std::vector<std::string>{"5000", "5000"}));
    EXPECT_EQ(Status(51), (std::vector<std::string>{"4000", "4000"}));
    EXPECT_EQ(Status(44), (std::vector<std::string>{"36.5", "36.5"}));
    const std::vector<std::string> progress = Status(49);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], "1 0 0 1");
    EXPECT_EQ(engine->samplingContext->displayThreshold, 100u);
}

TEST_F(BiaxialRun, LatencyAtAThousandHertzIsNearZero)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    controller.sampleRateCode = 3;  // 1000 Hz
    ASSERT_TRUE(Prepare());
    StartRun();
    for (int tick = 0; tick < 5; ++tick) {
        // 50 samples at 1000 Hz last as long as the 50 ms a tick advances, so samples and clock
        // stay in step. In the fifth tick the newest sample is at 249 ms against 250 ms, the same
        // distance as in the first.
        controller.Queue(Samples(tick * 50, 50, kRunning, 0));
        ASSERT_TRUE(Tick());
    }
    // Each tick's newest sample is 1 ms older than the tick (49 ms at 50 ms) plus 5 ms.
    EXPECT_EQ(engine->samplingContext->latencyMin, -4);
    EXPECT_EQ(engine->samplingContext->latencyCount, 5);
}

// --- End of the test ---

TEST_F(BiaxialRun, TheEndDrainsWritesTheEndRowSavesThePositionsThenSignals)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    test::FakeCamera& camera = test::AddFakeCamera(*engine, 1);
    camera.overloadCount = 3;
    SetParameters set = test::RunSet();
    set.imageFrequency = ImageFrequency::Hz1;
    engine->setTable.sets = {set};
    ASSERT_TRUE(Prepare());
    std::string timingAtSave;
    // Starts as true, so the check below also fails if the hook is never called.
    bool signalledAtSave = true;
    // Looks at the state from inside SavePositions: the end row must already be in the timing file
    // and the end of sampling not yet signalled. Whoever waits for that signal can then count on
    // the positions having been saved.
    controller.onSavePositions = [&] {
        timingAtSave = ReadText(dir / "Logs" / "T_PhaseTiming.csv");
        signalledAtSave = engine->endOfSampling.IsSet();
    };
    StartRun();
    controller.Queue(Samples(0, 30, kRunning, 0));
    ASSERT_TRUE(Tick());
    // The camera's ring never fills: the drain still ends.
    controller.Queue({Sample(30, 0, 1)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    // The end sample has counter 30, which at 100 Hz is 0.3 s.
    EXPECT_NE(timingAtSave.find("\n0,Unknown,0,End,0.3,0.3,1\n"), std::string::npos)
        << timingAtSave;
    EXPECT_FALSE(signalledAtSave);
    const std::vector<PromptRequest> boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Unsaved Images.");
    EXPECT_EQ(boxes[0].text.rfind("Error:\t3 images could not be\n", 0), 0u);
    EXPECT_EQ(Status(49).back(), "3 0 0 1");
}

TEST_F(BiaxialRun, SecondGenerationProtocolNotAchievedBoxes)
{
    test::RunKindCalls::Script script;
    // 0x6000 has two bits set, 0x4000 and 0x2000, and two boxes are expected, the one about
    // displacements before the one about forces.
    script.parameters = {{3, 0x6000}};
    test::ScopedRunKindCalls kinds(calls, {5000.0, 4000.0}, script);
    test::ScriptedTester& controller = Install<test::ScriptedTester>(DeviceTypes::TvGen2, calls);
    ASSERT_TRUE(Prepare());
    StartRun();
    controller.Queue({Sample(0, kRunning, -1), Sample(1, 0, -1)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    const std::vector<PromptRequest> boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Test protocol not achieved.");
    EXPECT_EQ(boxes[0].text.rfind("Error:\tDisplacements were achieved\n", 0), 0u);
    EXPECT_EQ(boxes[1].caption, "Test protocol not achieved.");
    EXPECT_EQ(boxes[1].text.rfind("Error:\nForces were not achieved.\n", 0), 0u);
}

TEST_F(BiaxialRun, BandProbeWithoutItsWindowMeasuresNothing)
{
    test::ScopedRunKindCalls kinds(calls);
    test::ScriptedTester& controller = Gen1();
    test::AddFakeCamera(*engine, 1);
    engine->controls.bandProbeOn = true;
    engine->controls.bandProbeWidth = 3;
    engine->controls.outputColumns.emplace_back(OutputColumnIds::Dilation_um);
    ASSERT_TRUE(Prepare());
    // The test rests on there being no window, so it stops here if Prepare should ever make one.
    ASSERT_EQ(engine->videoWindow1, nullptr);
    StartRun();
    callbacks.Clear();
    controller.Queue(Samples(0, 5, kRunning, 0));
    ASSERT_TRUE(Tick());
    EXPECT_TRUE(engine->bandWidths.empty());
    // The value is still sent, as 0.0, although no width was measured.
    EXPECT_EQ(Status(76), (std::vector<std::string>{"0.0"}));
    controller.Queue({Sample(5, 0, 1)});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    // The header still carries the three probe columns.
    EXPECT_NE(DataTable().find("Dilation_um_3"), std::string::npos);
}

// --- The vessel tester ---

TEST(BiaxialDerivedValues, FromTheSampleAndTheProfileLocator)
{
    test::CallLog calls;
    test::RunKindCalls::Script script;
    script.firstReferences = {1000, 2000};
    test::ScopedRunKindCalls kinds(calls, {}, script);
    test::RecordingTester controller(DeviceTypes::TvGen2, calls);
    CollectTessivaneBiaxial engine;
    engine.controller = &controller;
    engine.controls.springCoefficients = {1.0, 2.0, 3.0, 4.0, 0.0, 0.0};
    engine.profileLocator.displacement = 10.0;
    engine.profileLocator.accumulatedAngle = 5.0;
    SampleRecord sample;
    sample.positions[0] = 1100;
    sample.positions[1] = 2020;
    engine.ComputeDerivedValues(sample);
    EXPECT_DOUBLE_EQ(engine.imageValues[0].load(), 60.0);
    EXPECT_DOUBLE_EQ(engine.imageValues[1].load(), 5.0);
    EXPECT_DOUBLE_EQ(engine.derivedValues[0].load(), 1240.0);
    EXPECT_DOUBLE_EQ(engine.derivedValues[1].load(), 2445000.0);
    // The controller is a local object that the engine's device map does not own, so the engine
    // must let go of it before its destructor runs.
    engine.controller = nullptr;
}

// --- The simulated controller ---

TEST_F(BiaxialRun, SimulatedControllerRunsFromItsSetSizeToTheEnd)
{
    tvVirtual& controller = Install<tvVirtual>();
    // A fixed seed makes the simulated noise the same on each execution.
    controller.SeedNoise(7);
    engine->controls.sampleSizeXUm = 6000.0;
    engine->controls.sampleSizeYUm = 4000.0;
    ASSERT_TRUE(Prepare());
    StartRun();
    // StartRun also returns when Run gives up early, so this is checked before the sampling
    // context is used.
    ASSERT_EQ(runResult.load(), 0);
    // The first entry stretches the set size by 10 %.
    ASSERT_FALSE(engine->samplingContext->moveTable.empty());
    EXPECT_EQ(engine->samplingContext->moveTable[0].xTarget, 6600);
    EXPECT_EQ(engine->samplingContext->moveTable[0].yTarget, 4400);
    int ticks = 0;
    // Tick returns false once the timer has stopped, which ends the loop even if Run has not
    // returned yet; JoinRun waits for that. The limit of 200 keeps a run that never ends from
    // hanging the test.
    while (runResult.load() == 0 && ticks < 200 && Tick()) {
        ++ticks;
    }
    EXPECT_EQ(JoinRun(), 1);
    // 1 s of stretch and 1 s of recover at 100 Hz, and the end sample.
    EXPECT_EQ(CountLines(DataTable()), 1 + 201);
    // Two seconds of movement at 50 ms a tick take 40 ticks; up to three more are allowed for the
    // end to be noticed.
    EXPECT_GE(ticks, 40);
    EXPECT_LE(ticks, 43);
    EXPECT_EQ(engine->GetSampleCount(), 201);
    const std::string timing = ReadText(dir / "Logs" / "T_PhaseTiming.csv");
    EXPECT_NE(timing.find("1,Warm,1,Stretch,"), std::string::npos) << timing;
    EXPECT_NE(timing.find("1,Warm,1,Recover,"), std::string::npos) << timing;
    EXPECT_NE(timing.find("0,Unknown,0,End,"), std::string::npos) << timing;
}

}  // namespace
}  // namespace qm
