// The microcontroller-board controller: pure conversions and parsers, and the driver against
// the board simulator over a pty pair, on the fake clock.
#include "devices/board/TolvexController.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ExecutableDir.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/devices/gen2/ControlTextRecorder.h"
#include "tests/devices/SerialFixture.h"
#include "tests/devices/board/TolvexFixture.h"

namespace qm {
namespace {

using test::TolvexOverPty;
using test::WaitForQueuedInput;

using Texts = std::vector<std::string>;

// --- Without a port ---

TEST(TolvexConversions, MoveStepsRoundAndTruncatedStepsDoNot)
{
    // The factor is 0.666666667 * 8, about 5.3333 steps per um, so 1.0 um gives 5.33 and rounds to
    // 5. The result comes back through the reference, and the bool says whether it may be used.
    int steps = 0;
    ASSERT_TRUE(tolvex::MoveSteps(1.0, steps));
    EXPECT_EQ(steps, 5);  // 5.33 rounded
    ASSERT_TRUE(tolvex::MoveSteps(-1.0, steps));
    EXPECT_EQ(steps, -5);
    ASSERT_TRUE(tolvex::MoveSteps(0.1875, steps));
    EXPECT_EQ(steps, 1);  // 1.0000000016: half-up
    // 9000 * 5.333333336 is just above 48000, so rounding absorbs the small excess of the
    // constant. ExerciseAxes below sends this same step count.
    ASSERT_TRUE(tolvex::MoveSteps(9000.0, steps));
    EXPECT_EQ(steps, 48000);
    // 1e12 um would be about 5.3e12 steps, beyond an int. Such a value, like NaN or infinity, is
    // refused instead of clamped, so no wrong distance can go out as a move.
    for (const double bad : {1e12, -1e12, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(tolvex::MoveSteps(bad, steps)) << bad;
    }

    // This conversion cuts toward zero: 0.18 um is 0.96 steps and gives 0, where rounding would
    // give 1. It has no way to report failure, so it clamps to the int limits and turns NaN into
    // 0.
    EXPECT_EQ(tolvex::TruncatedSteps(1.0), 5);
    EXPECT_EQ(tolvex::TruncatedSteps(-1.0), -5);
    EXPECT_EQ(tolvex::TruncatedSteps(0.18), 0);
    EXPECT_EQ(tolvex::TruncatedSteps(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(tolvex::TruncatedSteps(-1e300), std::numeric_limits<int>::min());
    EXPECT_EQ(tolvex::TruncatedSteps(std::nan("")), 0);

    // 16 / 5.333333336 is about 2.9999999985, close to 3 but not equal to it. The next check pins
    // the exact expression, so a factor tidied to 16.0 / 3 would show up.
    EXPECT_NEAR(tolvex::StepsToUm(16), 3.0, 1e-8);
    EXPECT_DOUBLE_EQ(tolvex::StepsToUm(16), 16 / 0.666666667 / 8);
}

TEST(TolvexParsers, LinesFitTheBufferOrAreRefused)
{
    std::string line;
    EXPECT_TRUE(tolvex::FormatLine(line, "0C %d %d\r", 2, -5));
    EXPECT_EQ(line, "0C 2 -5\r");
    // 63 characters and the terminating zero fill a 64-byte buffer exactly; one character more is
    // refused and leaves the line empty, so a cut command cannot be sent by mistake.
    EXPECT_TRUE(tolvex::FormatLine(line, "%s", std::string(63, 'x').c_str()));
    EXPECT_FALSE(tolvex::FormatLine(line, "%s", std::string(64, 'x').c_str()));
    EXPECT_EQ(line, "");
    // 1e60 prints as 61 digits, then ".000000" and the carriage return: 69 characters, more than
    // the 63 that fit.
    EXPECT_FALSE(tolvex::FormatLine(line, "%f\r", 1e60));
}

TEST(TolvexParsers, FirmwareVersion)
{
    struct Case {
        Texts identity;
        int version;
    };
    // The version is the number after the word "version", in either case, in the third string,
    // times 1000: 1.25 becomes 1250. Whatever cannot be read that way gives the fallback 1000.
    const Case cases[] = {
        {{"a", "b", "Tolvex Firmware Version 1.25"}, 1250},
        {{"a", "b", "version 2.01 build 4", "d"}, 2010},  // rounded, not truncated to 2009
        {{"a", "b", "VeRsIoN:3"}, 1000},                  // no number after it
        {{"a", "b", "VERSION3.5"}, 3500},
        {{"a", "b", "VERSION        4.5"}, 1000},  // the number lies beyond eight characters
        {{"a", "b", "VERSION 99999999"}, 1000},    // 9999999 * 1000 does not fit an int
        {{"a", "b", "Firmware 1.25"}, 1000},
        {{"a", "Version 1.25"}, 1000},  // fewer than three strings
        {{}, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tolvex::ParseFirmwareVersion(c.identity), c.version)
            << (c.identity.size() > 2 ? c.identity[2] : "");
    }
}

TEST(TolvexDevice, Defaults)
{
    CTolvexController board;
    EXPECT_EQ(board.GetId(), 0);
    EXPECT_EQ(board.GetDeviceType(), 63);
    EXPECT_EQ(board.GetTypeName(), "TolvexController");
    EXPECT_EQ(board.GetFirmwareVersion(), 1000);
    EXPECT_EQ(board.GetIdleTimeMs(), 10000);
    // The default is the float 0.33f widened to double, about 0.3300000131, so a comparison with
    // the double literal 0.33 would fail.
    EXPECT_EQ(board.GetOpticsPixPerUm(), static_cast<double>(0.33f));
    const TolvexPid pid = board.TemperaturePid();
    // The first five defaults are multiples of 0.33f, from 0.66 for the first to 1.98 for the
    // fifth. The product is formed in float before it is widened, and the exact comparison depends
    // on that order.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(pid[i], static_cast<double>(0.33f * static_cast<float>(i + 2))) << i;
    }
    EXPECT_FLOAT_EQ(static_cast<float>(pid[4]), 1.98f);
    EXPECT_EQ(board.HardwareInfo(), TolvexHardwareInfo{});
    EXPECT_EQ(board.HardwareInfo().device, 39);
    EXPECT_EQ(board.HardwareInfo().camera1, -1);
    EXPECT_FALSE(board.IsAxisEnabled(1));
    EXPECT_EQ(board.UmToSteps(9, 1.0), 5);  // the axis is not used

    // 20..24: set point and constants 1..4; anything else the optics scale.
    board.TemperaturePid() = {37.0, 0.85, 0.035, 0.0, -0.092, 90.249};
    // 0.5 differs from each PID value set above, so a parameter number that falls through to the
    // optics scale can be told from one that reads the table.
    board.SetOpticsPixPerUm(0.5);
    EXPECT_EQ(board.GetParameter(20), 37.0f);
    EXPECT_EQ(board.GetParameter(21), 0.85f);
    EXPECT_EQ(board.GetParameter(24), -0.092f);
    EXPECT_EQ(board.GetParameter(19), 0.5f);
    // 25 does not reach the sixth PID value, 90.249; the range ends at 24 and the optics scale
    // comes back.
    EXPECT_EQ(board.GetParameter(25), 0.5f);
}

TEST(TolvexConfig, DevicesLineHasNoPortWord)
{
    CTolvexController board;
    board.SetId(4);
    std::ostringstream plain;
    board.WriteConfig(plain);
    EXPECT_EQ(plain.str(), "4\tTolvexController\n");
    board.SetLogging(true);
    std::ostringstream logged;
    board.WriteConfig(logged);
    EXPECT_EQ(logged.str(), "4\tTolvexController\tLogging\n");

    std::string token;
    CTolvexController a;
    // The stream starts behind the type word, and the id comes in as an argument. After "Logging"
    // the reader takes one word more, the id of the next device line, and hands it back in token,
    // since the caller can no longer get it from the stream.
    std::istringstream withLogging("\tLogging\n5\tPiezoXYZ\n");
    a.ReadConfig(withLogging, 7, token);
    EXPECT_EQ(a.GetId(), 7);
    EXPECT_TRUE(a.GetLogging());
    EXPECT_EQ(token, "5");

    CTolvexController b;
    std::istringstream without("\n5\tPiezoXYZ\n");
    b.ReadConfig(without, 8, token);
    EXPECT_FALSE(b.GetLogging());
    EXPECT_EQ(token, "5");  // the caller's lookahead
}

TEST(TolvexDetect, ArduinoDescriptionFirstThenTheBoardIds)
{
    test::MessageLogCapture log;
    // The four samples separate the two rules: one matches neither, one matches by vendor and
    // product id, one by its description, and one has the description in the wrong case.
    const SerialPortInfo plain{"p0", "USB Serial", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
                               "/dev/ttyUSB0"};
    const SerialPortInfo ids{"p1", "Generic CDC", "USB\\VID_2341&PID_0036&REV_0001",
                             "/dev/ttyACM0"};
    const SerialPortInfo named{"p2", "Arduino Owl", "USB\\VID_1A86&PID_7523", "/dev/ttyACM1"};
    const SerialPortInfo lower{"p3", "arduino", "USB\\VID_1A86&PID_7523", "/dev/ttyACM2"};

    CTolvexController board;  // the auto-detect flag stays clear: it is not consulted
    // The id match stands earlier in the list, yet the port described as Arduino wins. The
    // descriptions of the whole list are therefore tried before any id.
    EXPECT_TRUE(board.Detect({plain, ids, named}));
    EXPECT_EQ(board.GetBoardPortName(), "/dev/ttyACM1");
    EXPECT_TRUE(log.InCallback("CTolvexController Controller\n\tDetected on /dev/ttyACM1\n"));
    EXPECT_EQ(board.GetPortName(), "");  // the Device port is not used

    CTolvexController second;
    EXPECT_TRUE(second.Detect({plain, lower, ids}));  // the description test has case
    EXPECT_EQ(second.GetBoardPortName(), "/dev/ttyACM0");
    const std::string file = log.File();
    // Equal first and last positions mean that the word occurs no more than once, so the second
    // detection added no line of its own.
    EXPECT_EQ(file.find("Detected"), file.rfind("Detected"));  // the id match is not logged

    CTolvexController none;
    // The vendor matches here but the product does not, which is not enough; the port name then
    // stays empty.
    const SerialPortInfo otherBoard{"p4", "CDC", "USB\\VID_2341&PID_0043", "/dev/ttyACM3"};
    EXPECT_FALSE(none.Detect({plain, lower, otherBoard}));
    EXPECT_EQ(none.GetBoardPortName(), "");
}

// The box and the exit go to stderr in the child of the death test.
class ExitingPrompts : public IUiPrompts {
public:
    using IUiPrompts::Beep;
    PromptAnswer ShowMessage(const PromptRequest& request) override
    {
        std::string text = request.text;
        // Line breaks become a visible mark, so that the box is one line of stderr and the
        // expected pattern can name them. The search may restart at the beginning each time
        // because the replacement holds no line break.
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n')) {
            text.replace(at, 1, "<NL>");
        }
        std::fprintf(stderr, "BOX %s %d %s\n", request.caption.c_str(),
                     static_cast<int>(request.icon), text.c_str());
        return PromptAnswer{};
    }
    // Overriding one Beep hides any other overloads of the base class, which the using-declaration
    // above brings back into view.
    void Beep(const BeepRequest&) override {}
    [[noreturn]] void Terminate(int exitCode) override
    {
        std::fprintf(stderr, "EXIT %d\n", exitCode);
        // _Exit runs no destructors or exit handlers and need not flush streams, so the text the
        // parent matches is flushed by hand first.
        std::fflush(stderr);
        std::_Exit(exitCode);
    }
};

TEST(TolvexOpenDeathTest, MissingPortShowsTheBoxAndEndsWithCodeOne)
{
    // In this style the child runs the test program anew up to the death statement instead of
    // going on from a bare fork, so threads already running in the parent do not matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is a regular expression matched against the child's stderr, hence the escaped full
    // stops. The icon number is taken from the enum, so renumbering it does not break the pattern.
    const std::string expected =
        "BOX Error " + std::to_string(static_cast<int>(PromptIcon::Error)) +
        " Tolvex Arduino device not found\\.<NL>Please check connections and try again\\.\n"
        "EXIT 1";
    // If Open came back, the child would reach the end of the block without exiting with code 1,
    // and the death test would fail.
    EXPECT_EXIT(
        {
            ExitingPrompts prompts;
            ScopedPrompts scope(prompts);
            CTolvexController board;
            board.SetBoardPortName("/nonexistent/tolvex-board");
            board.Open();
            std::fprintf(stderr, "Open returned\n");
        },
        ::testing::ExitedWithCode(1), expected);
}

// --- Over a pty pair ---

TEST_F(TolvexOverPty, OpenPausesForTheRebootPurgesTheBannerAndReadsTheIdentity)
{
    // 99 and -1 mean "not recorded yet". Neither is an expected result, so a pause that never came
    // would fail the checks below.
    std::size_t framesAtIdentityPause = 99;
    int queuedAfterPurge = -1;
    // The fake clock calls this at each pause of the driver, which gives the test a foothold
    // inside Open: 700 ms is the wait for the reboot, 600 ms comes after the purge, and the first
    // 100 ms comes before the first identity query.
    m_clock.onPause = [&](int64_t ms) {
        if (ms == 700) {
            // The board answers the reset of the open with its banner.
            m_sim.SendBootBanner();
            // The banner must be fully queued before the driver goes on. Otherwise part of it
            // could arrive after the purge and be read as the first identity answer.
            EXPECT_TRUE(WaitForQueuedInput(m_sim.Pty(),
                                           static_cast<int>(std::strlen(m_sim.BootBanner())), 2000));
        } else if (ms == 600) {
            m_sim.Pty().SlaveQueuedInput(queuedAfterPurge);
        } else if (ms == 100 && framesAtIdentityPause == 99) {
            framesAtIdentityPause = m_sim.FrameCount();
        }
    };
    EXPECT_EQ(m_board.Open(), 1);
    // The hook refers to locals of this test, while the clock belongs to the fixture and outlives
    // them, so it is taken off before they go.
    m_clock.onPause = nullptr;

    EXPECT_EQ(m_sim.Pty().SlaveBaud(), 115200);
    const std::vector<int64_t> pauses = m_clock.Pauses();
    // Three pauses must exist before the iterator range below is formed; going past the end of a
    // shorter vector would be undefined.
    ASSERT_GE(pauses.size(), 3u);
    EXPECT_EQ((std::vector<int64_t>(pauses.begin(), pauses.begin() + 3)),
              (std::vector<int64_t>{700, 600, 100}));
    EXPECT_EQ(queuedAfterPurge, 0);
    EXPECT_EQ(framesAtIdentityPause, 0u);

    // Open reads the four identity strings twice over, and the heater line comes last, when the
    // identity is known to be readable.
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0?R 0", "0?R 1", "0?R 2", "0?R 3", "0?R 0", "0?R 1",
                                         "0?R 2", "0?R 3", "0H 1"}));
    EXPECT_EQ(m_board.IdentityStrings(), (Texts{"Tolvex Board Rev B", "Serial 20417",
                                                "Firmware Version 1.25", "Axes 6 Heater 1"}));
    EXPECT_EQ(m_board.GetFirmwareVersion(), 1250);
    EXPECT_TRUE(m_log.InCallback("Firmware Version 1.25\n"));
    EXPECT_TRUE(m_sim.HeaterOn());
    EXPECT_TRUE(m_prompts.Requests().empty());
}

TEST_F(TolvexOverPty, UnreadableIdentityShowsTheBoxAndLeavesTheHeaterOff)
{
    // Two characters are too short for an identity string. Open still returns 1, so a caller has
    // to ask IdentityFailed to learn of it.
    m_sim.SetIdentity(0, "ab");
    EXPECT_EQ(m_board.Open(), 1);
    const std::vector<PromptRequest> boxes = m_prompts.Requests();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text,
              "Device Communication Error\nPlease power cycle the Quellometer\nand restart this "
              "software.");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].icon, PromptIcon::Error);
    EXPECT_TRUE(m_board.IdentityFailed());
    // A wait of 0 ms looks at what has arrived so far. The heater state is checked as well, since
    // that is what the missing line is meant to keep off.
    EXPECT_FALSE(m_sim.WaitForFrame("0H 1", 0));
    EXPECT_FALSE(m_sim.HeaterOn());
    EXPECT_TRUE(m_log.InFile("heater left off"));
    EXPECT_EQ(m_board.IdentityStrings().at(0), "ab");  // connecting goes on

    // The control panel switches it on by itself.
    m_board.SetHeater(true);
    EXPECT_TRUE(m_sim.HeaterOn());
}

TEST_F(TolvexOverPty, ShortFirstIdentityIsAskedOnceMore)
{
    OpenBoard();
    // The scripted answer is used once, so the second query gets the simulator's normal string.
    m_sim.Script("0?R 0", sim::Reply{"ab\r"}, 1);
    std::string text;
    m_clock.ClearPauses();
    EXPECT_EQ(m_board.ReadIdentityString(0, text), 0);
    EXPECT_EQ(text, "Tolvex Board Rev B");
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0?R 0", "0?R 0"}));
    // One pause for two queries: the 100 ms belong to the call, and the repeat goes out without
    // another.
    EXPECT_EQ(m_clock.Pauses(), (std::vector<int64_t>{100}));
    EXPECT_TRUE(m_prompts.Requests().empty());

    m_sim.ClearReceived();
    // Index 5 is refused with 2 before anything is sent, while 4 is still valid although Open does
    // not read it. The single frame below proves both.
    EXPECT_EQ(m_board.ReadIdentityString(5, text), 2);
    EXPECT_EQ(m_board.ReadIdentityString(4, text), 0);
    EXPECT_EQ(text, "Spare");
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0?R 4"}));
}

TEST_F(TolvexOverPty, SilentBoardGivesTwoSeriesOfFiveAndStatus1024)
{
    // Shortened time-outs keep the ten failing attempts of each command brief. The guard restores
    // the former settings at the end of the test.
    ScopedSerialTimeouts fast{SerialTimeoutSettings{30, 20, 1000, 2000}};
    OpenBoard();
    m_sim.SetSilent(true);
    m_sim.ClearReceived();
    const std::size_t logBefore = m_log.File().size();  // a slow open may have timed out too

    // SendCommand reports failure as 1 and success as 0, whereas Query below reports failure as
    // -1.
    EXPECT_EQ(m_board.SendCommand("0H 1\r"), 1);
    // The simulator reads the far end of the pty at its own pace, so the last lines may still be
    // under way when the call returns.
    ASSERT_TRUE(m_sim.WaitForFrames(10, 2000));
    EXPECT_EQ(m_sim.FrameTexts(), Texts(10, "0H 1"));
    // Only the first attempt waits twice for a late reply: once neither read saw a byte the
    // board is silent, and each later attempt reads once (ten reads and one more, plus one
    // line for each series), so that a silent board fails within the retry budget.
    const std::string timedOut = "\nReadFile Timed Out Waiting for Response\n";
    const std::string file = m_log.File();
    int timeOuts = 0;
    // Counting starts at the log size noted above and skips past each match, so earlier messages
    // stay out of the total.
    for (std::size_t at = file.find(timedOut, logBefore); at != std::string::npos;
         at = file.find(timedOut, at + timedOut.size())) {
        ++timeOuts;
    }
    EXPECT_EQ(timeOuts, 11 + 2);
    EXPECT_EQ(m_board.GetStatusWord(), 1024);
    EXPECT_TRUE(m_log.InCallback("\nReadFile Timed Out Waiting for Response\n"));
    EXPECT_TRUE(m_log.InCallback("\nOK Timed Out Waiting for Response\n"));
    // A return of 1 from SetHeater is no proof that the board took the line; the status word or
    // LastExchangeFailed tells that.
    EXPECT_EQ(m_board.SetHeater(false), 1);  // the operations still report 1

    std::string reply;
    int length = 0;
    // The heater line just above used up ten frames of its own, which must be gone before those of
    // the query are counted.
    m_sim.ClearReceived();
    EXPECT_EQ(m_board.Query("0?T\r", reply, 64, length), -1);
    ASSERT_TRUE(m_sim.WaitForFrames(10, 2000));
    EXPECT_EQ(m_sim.FrameCount(), 10u);
    m_sim.SetSilent(false);
}

// A board that never answers: with the program's own read time-out and pauses, every query of
// the identity and the heater line fail their two series of five attempts, each logged, and the
// open ends in about 47 s, within the minute a silent board is allowed.
TEST_F(TolvexOverPty, SilentBoardOpenFailsWithinAMinuteWithItsMessages)
{
    ScopedSerialTimeouts defaults{SerialTimeoutSettings{}};
    // The fixture's clock is fake and its pauses take no time, so the real clock is put in for the
    // measured duration to mean anything.
    ScopedClockOverride realClock{RealClock()};
    m_sim.SetSilent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_board.Open(), 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::printf("silent board open: %lld ms\n", static_cast<long long>(elapsedMs));
    EXPECT_LT(elapsed, std::chrono::seconds(60));

    Texts expected;
    // Both passes over the four strings are made even when no query is answered: eight queries of
    // ten lines, and ten for the heater, make 90 frames.
    for (int n : {0, 1, 2, 3, 0, 1, 2, 3}) {
        expected.insert(expected.end(), 10, "0?R " + std::to_string(n));
    }
    // The heater line goes out here, unlike after a short identity: failed queries leave the
    // strings empty but do not count as an unreadable identity.
    expected.insert(expected.end(), 10, "0H 1");
    ASSERT_TRUE(m_sim.WaitForFrames(expected.size(), 2000));
    EXPECT_EQ(m_sim.FrameTexts(), expected);

    const auto count = [](const std::string& all, const std::string& text) {
        int found = 0;
        // The search continues behind each match, so the text must not be empty, or the position
        // would never advance.
        for (std::size_t at = all.find(text); at != std::string::npos;
             at = all.find(text, at + text.size())) {
            ++found;
        }
        return found;
    };
    const std::string shown = m_log.Callback();
    // Two series for each of the eight identity queries and for the heater line.
    EXPECT_EQ(count(shown, "\nReadFile Timed Out Waiting for Response\n"), 18);
    // Queries do not wait for an OK, so this message comes from the heater line alone, once for
    // the command and not once for each series.
    EXPECT_EQ(count(shown, "\nOK Timed Out Waiting for Response\n"), 1);
    EXPECT_EQ(m_board.GetStatusWord(), 1024);
    EXPECT_EQ(m_board.IdentityStrings(), Texts(4, ""));
    // With four empty strings there is no version to find, and the fallback 1000 applies.
    EXPECT_EQ(m_board.GetFirmwareVersion(), 1000);
    // A failed query is no short identity: no box, as the board's own rules give it.
    EXPECT_TRUE(m_prompts.Requests().empty());
    m_sim.SetSilent(false);
}

TEST_F(TolvexOverPty, LinesThatDoNotFitTheBufferAreNotSent)
{
    OpenBoard();
    std::string reply;
    int length = 0;
    // 63 digits and the carriage return make 64 characters, one too many. The line with 62 digits
    // below makes 63 and is the longest that goes out; an empty query is refused too.
    EXPECT_EQ(m_board.SendCommand(std::string(63, '1') + "\r"), 1);
    EXPECT_EQ(m_board.Query("", reply, 64, length), -1);
    EXPECT_EQ(m_board.TransactAck(std::string(100, '2')), 1);
    EXPECT_EQ(m_board.SendCommand(std::string(62, '3') + "\r"), 0);
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{std::string(62, '3')}));
    EXPECT_TRUE(m_log.InFile("a command line of 64 bytes refused"));
}

TEST_F(TolvexOverPty, LostAcknowledgementResendsTheLine)
{
    OpenBoard();
    // An empty reply sends no bytes at all, which the driver sees as a time-out and not as a wrong
    // answer.
    m_sim.ScriptNext(sim::Reply{});  // the first answer is lost
    EXPECT_EQ(m_board.MoveStepsC(1, 40), 1);
    // The lost answer belongs to the enable line, which can be repeated without effect on the
    // position. The relative move goes out once, so the axis ends at 40 and not at 80.
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 1 1", "0E 1 1", "0C 1 40"}));
    // An attempt that succeeds after a retry leaves no error in the status word.
    EXPECT_EQ(m_board.GetStatusWord(), 0);
    EXPECT_EQ(m_sim.Steps(1), 40);
}

// A garbled line confirms nothing: the move failed, and it is not sent again (the board heard
// it). The next exchange starts afresh.
TEST_F(TolvexOverPty, GarbledAcknowledgementFailsTheMoveWhichGoesOutOnce)
{
    OpenBoard();
    m_sim.SetTemperatureText("36.84");
    // The garbage ends with a carriage return, so it is read as a complete line and judged by its
    // content, not as a time-out.
    m_sim.ScriptPrefix("0D", sim::Reply{"#\x01~?\r"}, 1);
    m_board.MoveRelative(1, 100.0);
    EXPECT_TRUE(m_board.LastExchangeFailed());
    // A wrong answer sets the same 1024 as a silent board, so the status word cannot tell the two
    // apart.
    EXPECT_EQ(m_board.GetStatusWord(), 1024);
    EXPECT_DOUBLE_EQ(m_board.ReadTemperature(false), 36.84);
    // The flag describes the latest exchange, so a later success clears it. Callers must look at
    // it straight after the move.
    EXPECT_FALSE(m_board.LastExchangeFailed());
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 1 1", "0D 1 533", "0?T"}));
}

TEST_F(TolvexOverPty, LateRepliesAnswerTheirOwnLineWhichGoesOutOnce)
{
    OpenBoard();
    m_sim.SetSteps(2, 1500);
    m_sim.SetTemperatureText("36.84");
    // The read time-out is 200 ms: both answers come after it.
    m_sim.DelayAnswer("0D 1 533", 300);
    m_sim.DelayAnswer("0?P 2", 300);
    // 100 um is 533.33 steps and 533 go out, so the value returned is about 99.94 um. The answer
    // at 300 ms misses the first read of 200 ms but falls within the second, which ends at 400 ms.
    EXPECT_DOUBLE_EQ(m_board.MoveRelative(1, 100.0), tolvex::StepsToUm(533));
    EXPECT_DOUBLE_EQ(m_board.ReadPosition(2), tolvex::StepsToUm(1500));  // 281.25 um
    EXPECT_DOUBLE_EQ(m_board.ReadTemperature(false), 36.84);
    EXPECT_DOUBLE_EQ(m_board.ReadPosition(1), tolvex::StepsToUm(533));
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 1 1", "0D 1 533", "0?P 2", "0?T", "0?P 1"}));
    EXPECT_EQ(m_sim.Steps(1), 533);  // moved 100 um, not 200
    EXPECT_EQ(m_board.GetStatusWord(), 0);
}

TEST_F(TolvexOverPty, StrayLinesArePurgedBeforeEveryAttempt)
{
    OpenBoard();
    m_sim.SetTemperatureText("36.84");
    m_sim.SetSteps(2, 1500);
    // An answer the driver never waited for, and the rest of a cut line.
    const std::string stray = "OK\r1500\r12";
    m_sim.Send(stray);
    // Without this wait the stray bytes could arrive after the purge. The leftover "12" would then
    // stand in front of the answer and could turn 36.84 into 1236.84.
    ASSERT_TRUE(WaitForQueuedInput(m_sim.Pty(), static_cast<int>(stray.size()), 2000));
    EXPECT_DOUBLE_EQ(m_board.ReadTemperature(false), 36.84);

    // An answer later than both reads of its attempt: the line goes out again, and the first
    // answer, when it comes, is purged before the next command.
    m_sim.ClearReceived();
    // 500 ms lies beyond the two reads of 200 ms each, which forces the resend. A position query
    // may be repeated freely because it moves nothing.
    m_sim.DelayAnswer("0?P 2", 500);
    EXPECT_DOUBLE_EQ(m_board.ReadPosition(2), tolvex::StepsToUm(1500));  // 281.25 um
    ASSERT_TRUE(m_sim.WaitForOutputDrained(2000));
    ASSERT_TRUE(WaitForQueuedInput(m_sim.Pty(), 5, 2000));  // "1500\r" waits unread
    EXPECT_DOUBLE_EQ(m_board.ReadTemperature(false), 36.84);
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0?P 2", "0?P 2", "0?T"}));
    EXPECT_EQ(m_board.GetStatusWord(), 0);
}

TEST_F(TolvexOverPty, RelativeMovesEnableFirstAndCountWholeSteps)
{
    OpenBoard();
    EXPECT_EQ(m_board.MoveRelativeC(2, 1.0), 1);
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 2 1", "0C 2 5"}));
    EXPECT_TRUE(m_board.IsAxisEnabled(2));
    // The commanded position counts the steps sent, not the distance asked for: 5 steps are 0.9375
    // um, not 1.0.
    EXPECT_DOUBLE_EQ(m_board.GetCommandedPosition(2), tolvex::StepsToUm(5));
    EXPECT_FALSE(m_board.GetLastDirectionNegative());

    m_sim.ClearReceived();
    EXPECT_EQ(m_board.MoveRelativeC(2, -2.0), 1);  // enabled: no enable line
    // -2.0 um is -10.67 steps and rounds to -11.
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0C 2 -11"}));
    EXPECT_TRUE(m_board.GetLastDirectionNegative());

    m_sim.ClearReceived();
    // 65537 is 65536 + 1 and would pass for axis 1 if it were cut to 16 bits. MoveRelative reports
    // a refusal as 0.0 because it returns the distance moved, and the others return -1.
    for (const int axis : {0, 7, -1, 65537}) {
        EXPECT_EQ(m_board.MoveRelativeC(axis, 1.0), -1) << axis;
        EXPECT_EQ(m_board.MoveRelativeD(axis, 1.0), -1) << axis;
        EXPECT_EQ(m_board.MoveRelative(axis, 1.0), 0.0) << axis;
        EXPECT_EQ(m_board.MoveStepsC(axis, 5), -1) << axis;
        EXPECT_EQ(m_board.StartJog(axis, 3, false), -1) << axis;
    }
    // The distance is checked before the axis is enabled: not even an enable line for axis 3 goes
    // out, and the commanded position stays at 0.
    EXPECT_EQ(m_board.MoveRelativeC(3, 1e12), -1);
    EXPECT_EQ(m_board.MoveRelativeC(3, std::nan("")), -1);
    EXPECT_EQ(m_board.GetCommandedPosition(3), 0.0);
    EXPECT_EQ(m_sim.FrameCount(), 0u);
    EXPECT_TRUE(m_log.InFile("refused"));
}

TEST_F(TolvexOverPty, EngineMoveReturnsTheWholeStepsCommanded)
{
    OpenBoard();
    // 0.1 um is 0.53 steps: one step goes out, 0.1875 um, and the caller's remainder is what
    // the board did not get.
    EXPECT_DOUBLE_EQ(m_board.MoveRelative(3, 0.1), tolvex::StepsToUm(1));
    EXPECT_EQ(m_board.MoveRelative(3, 0.05), 0.0);  // 0.27 steps: nothing moves
    // A move of zero steps is still sent as a line; the axis was enabled by the first move and is
    // not enabled again.
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 3 1", "0D 3 1", "0D 3 0"}));
    EXPECT_DOUBLE_EQ(m_board.GetCommandedPosition(3), tolvex::StepsToUm(1));
}

TEST_F(TolvexOverPty, JogsAndTheirDirection)
{
    OpenBoard();
    // The last argument asks for the negative direction and becomes the final 1 of the jog line.
    // Like a move, a jog enables its axis first, but stopping it sends no line to disable it.
    EXPECT_EQ(m_board.StartJog(5, 10, true), 1);
    EXPECT_TRUE(m_board.GetLastDirectionNegative());
    EXPECT_EQ(m_board.StopJog(5), 1);
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 5 1", "0J 5 10 1", "0X 5"}));
}

TEST_F(TolvexOverPty, ReadBackAndFailedQueriesKeepTheLastValue)
{
    OpenBoard();
    m_sim.SetSteps(1, 16);
    m_sim.SetTemperatureText("36.84");
    EXPECT_NEAR(m_board.ReadPosition(1), 3.0, 1e-8);
    EXPECT_NEAR(m_board.GetReadPosition(1), 3.0, 1e-8);
    EXPECT_EQ(m_board.ReadAxisStatus(1), 0);
    EXPECT_DOUBLE_EQ(m_board.ReadTemperature(true), 36.84);
    // With true the reading also goes to text control 44, shown to one decimal place: 36.84
    // becomes 36.8.
    EXPECT_EQ(m_text.Texts(), (std::vector<std::pair<int, std::string>>{{44, "36.8"}}));
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0?P 1", "0?S 1", "0?T"}));

    // Replies that are no number are failed queries too.
    m_sim.Script("0?P 1", sim::Reply{"garbage\r"});
    m_sim.Script("0?S 1", sim::Reply{"x\r"});
    m_sim.Script("0?T", sim::Reply{"\r"});
    EXPECT_NEAR(m_board.ReadPosition(1), 3.0, 1e-8);
    EXPECT_EQ(m_board.ReadPositionSteps(1), 16);
    // Position and temperature fall back to the last good value, but the status gives -1. The
    // earlier 0 would read as "standing still" and could end a wait too soon.
    EXPECT_EQ(m_board.ReadAxisStatus(1), -1);
    EXPECT_DOUBLE_EQ(m_board.ReadTemperature(false), 36.84);
    EXPECT_EQ(m_board.GetLastTemperature(), 36.84);
}

TEST_F(TolvexOverPty, IdleAxesAreSwitchedOffAfterTenSeconds)
{
    OpenBoard();
    // The fake clock sets the idle times exactly. With the default limit of 10000 ms, 111000 -
    // 100000 = 11000 is over it and 111000 - 102000 = 9000 is not.
    m_clock.Set(100000);
    m_board.MoveStepsC(1, 8);  // 11 s before the check
    m_clock.Set(102000);
    m_board.MoveStepsC(2, 8);  // 9 s before
    m_clock.Set(111000);
    m_sim.ClearReceived();
    EXPECT_EQ(m_board.DisableIdleAxes(), 1);
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 1 0"}));
    EXPECT_FALSE(m_board.IsAxisEnabled(1));
    EXPECT_TRUE(m_board.IsAxisEnabled(2));
    EXPECT_FALSE(m_sim.Enabled(1));
    EXPECT_TRUE(m_sim.Enabled(2));
    // Axis 1 is already off and is not counted or switched off again, and axis 2 is still within
    // its limit.
    EXPECT_EQ(m_board.DisableIdleAxes(), 0);
}

TEST_F(TolvexOverPty, WaitForStopPollsUntilStillAndGivesUp)
{
    OpenBoard();
    m_sim.SetMovingPolls(4);
    m_board.MoveRelativeC(4, 10.0);
    m_sim.ClearReceived();
    EXPECT_EQ(m_board.WaitForStop(4), 1);
    EXPECT_EQ(m_sim.FrameTexts(), Texts(5, "0?S 4"));  // one dropped, three moving, one still
    // The polls follow one another without a pause; the exchange with the board is what spaces
    // them.
    EXPECT_TRUE(m_clock.Pauses().empty());

    // Status 1 means moving, and here it never changes, so the time limit has to end the loop.
    m_sim.SetStatus(4, 1);  // stuck
    m_board.SetWaitForStopLimitMs(150);
    EXPECT_EQ(m_board.WaitForStop(4), -1);
    EXPECT_TRUE(m_log.InFile("axis 4 still moving after 150 ms"));

    m_sim.Script("0?S 6", sim::Reply{"?\r"});
    // An unreadable status gives up with -1 and is not taken for a stopped axis.
    EXPECT_EQ(m_board.WaitForStop(6), -1);
}

TEST_F(TolvexOverPty, PresetMovesTakeTheTableDifferences)
{
    OpenBoard();
    m_board.PresetTable(0) = {0, 10, 20, 30, 40, 50};
    m_board.PresetTable(1) = {5, 5, 5, 5, 5, 5};
    m_board.PresetTable(2) = {0, -3, 0, 0, 0, 0};
    // Tables 0 to 2 belong to axes 4 to 6, with one column for each preset. Axis 4 takes the old
    // preset minus the new, (0 - 10) um or -53 steps; axis 6 takes the new minus the old, -3 um or
    // -16 steps. The three axes are then waited for in turn, even axis 5, which did not move.
    EXPECT_EQ(m_board.MoveBetweenPresets(0, 1), 1);
    // Axis 4 by 0 - 10, axis 5 not at all, axis 6 by -3 - 0.
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 4 1", "0C 4 -53", "0E 6 1", "0C 6 -16", "0?S 4",
                                         "0?S 4", "0?S 5", "0?S 5", "0?S 6", "0?S 6"}));

    m_sim.ClearReceived();
    // Presets run from 0 to 5, and a bad one at either end is refused before any axis moves.
    EXPECT_EQ(m_board.MoveBetweenPresets(0, 6), -1);
    EXPECT_EQ(m_board.MoveBetweenPresets(-1, 2), -1);
    EXPECT_EQ(m_sim.FrameCount(), 0u);
}

TEST_F(TolvexOverPty, ExerciseAxesMovesEachAxisOutAndHalfBack)
{
    OpenBoard();
    EXPECT_EQ(m_board.ExerciseAxes(), 1);
    for (int axis = 1; axis <= 6; ++axis) {
        EXPECT_EQ(m_sim.Steps(axis), 48000 - 24000) << axis;
    }
    const Texts frames = m_sim.FrameTexts();
    ASSERT_GE(frames.size(), 7u);
    // The driver waits for the outward move to stop before it sends the way back. Each wait takes
    // two polls because the first answer is dropped.
    EXPECT_EQ((Texts(frames.begin(), frames.begin() + 7)),
              (Texts{"0E 1 1", "0C 1 48000", "0?S 1", "0?S 1", "0C 1 -24000", "0?S 1", "0?S 1"}));
}

TEST_F(TolvexOverPty, SetTemperatureUploadsThePidOnlyWhenTheSetPointChanges)
{
    OpenBoard();
    m_board.TemperaturePid() = {37.0, 0.85, 0.035, 0.0, -0.092, 90.249};
    // The set point goes out in tenths: 37.04 becomes 370, the same as the 37.0 in the PID table.
    // So it does not count as a change, and neither the table, the file nor the board's constants
    // are touched.
    EXPECT_EQ(m_board.SetTemperature(37.04), 1);
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0T 370"}));
    EXPECT_EQ(m_board.GetSetPoint(), 37.04);
    EXPECT_EQ(m_board.TemperaturePid()[0], 37.0);
    EXPECT_FALSE(std::filesystem::exists(Flash()));

    m_sim.ClearReceived();
    EXPECT_EQ(m_board.SetTemperature(38.5), 1);
    // The new set point replaces the first PID value before the upload, and the block header is
    // followed by one line for each value. The lines carry six fixed decimals, while the file
    // below uses the short form.
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0T 385", "0F 3", "38.500000", "0.850000", "0.035000",
                                         "0.000000", "-0.092000", "90.249000"}));
    EXPECT_EQ(test::ReadBytes(Flash() / "TemperaturePID.ini"),
              "38.5\n0.85\n0.035\n0\n-0.092\n90.249\n");

    m_sim.ClearReceived();
    // In tenths these values do not fit an int or are no number. The refusal leaves the old set
    // point in force.
    for (const double bad : {1e300, -1e10, std::nan("")}) {
        EXPECT_EQ(m_board.SetTemperature(bad), -1) << bad;
    }
    EXPECT_EQ(m_board.GetSetPoint(), 38.5);
    // Constants go out in thousandths: 2.5e6 would become 2.5e9, above the int limit of
    // 2147483647, while -0.0925 below goes out as -92.
    EXPECT_EQ(m_board.SetTemperatureConstant(1, 2.5e6), -1);
    EXPECT_EQ(m_board.SetTemperatureConstant(1, std::nan("")), -1);
    EXPECT_EQ(m_sim.FrameCount(), 0u);
    EXPECT_EQ(m_board.SetTemperatureConstant(3, -0.0925), 1);
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0K 3 -92"}));
}

TEST_F(TolvexOverPty, SettingsAndClose)
{
    OpenBoard();
    m_board.ApplySettings();
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0V 0 40000", "0A 0 30000"}));
    m_sim.ClearReceived();
    m_board.Close();
    // Close sends its line twice and then shuts the port. Its two pauses are recorded by the fake
    // clock, so the test does not really wait.
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0R", "0R"}));
    EXPECT_FALSE(m_board.BoardPort().IsOpen());
    EXPECT_EQ(m_clock.Pauses(), (std::vector<int64_t>{10, 200}));
}

TEST_F(TolvexOverPty, DeviceLogTracesTheTraffic)
{
    // File name and logging are set before the port opens, so that the identity queries of Open
    // are traced too. The type name is appended to the base name given here.
    m_board.SetLogFileName((m_dir / "run1").string());
    m_board.SetLogging(true);
    OpenBoard();
    m_board.Close();
    const std::string trace = test::ReadBytes(m_dir / "run1_TolvexController.log");
    // One text was sent and the other received, so together they show that both directions are
    // traced.
    EXPECT_NE(trace.find("0?R 0"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Firmware Version 1.25"), std::string::npos);
}

}  // namespace
}  // namespace qm
