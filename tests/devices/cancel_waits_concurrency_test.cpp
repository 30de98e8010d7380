// Waits bounded by a controller that never reports the end of a motion: the close of the test
// (the cancel source set to Closing from another thread, as the engine's shutdown does) ends
// each within a moment, sends the controller's stop, logs one line and returns the wait's
// failure. Without the close the same waits keep going.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "devices/gen2/CQuellometer.h"
#include "devices/CancelSource.h"
#include "platform/ProfileStore.h"
#include "tests/devices/gen2/Gen2Fixture.h"
#include "tests/devices/TestControllers.h"
#include "tests/devices/board/TolvexFixture.h"
#include "tests/engines/shared/DeadlineWait.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Runs wait on a thread; once started() holds, the source is set to Closing. True when the
// wait returned within 2 s of that; its result in result.
bool CloseDuring(const std::function<int()>& wait, const std::function<bool()>& started,
                 CancelSource& source, int& result)
{
    std::promise<int> promise;
    std::future<int> done = promise.get_future();
    std::thread waiter([&] { promise.set_value(wait()); });
    const bool running = test::WaitUntil(started, 10000);
    source.Request(CancelReason::Closing);
    const bool ended = done.wait_for(2s) == std::future_status::ready;
    waiter.join();
    result = done.get();
    return running && ended;
}

template <typename Controller>
class Gen2NeverStops : public test::Gen2PtyTest<Controller> {
protected:
    void SetUp() override
    {
        test::Gen2PtyTest<Controller>::SetUp();
        this->simulator.InstallMotorModel();
        // The motor never reports its stop, and the move time-out lies far away.
        this->simulator.SetHandler(sim::Gen2Key::Command('\\'), [](const sim::Gen2Frame&) {
            return sim::Gen2Answer::Line("1");
        });
        ASSERT_TRUE(AppProfile().WriteInt("Tessivane", "MoveTimeoutS", 1000000));
        this->OpenPort();
        this->controller.SetCancelSource(source);
    }
    std::shared_ptr<CancelSource> source = std::make_shared<CancelSource>();
};

using Gen2WaitTest = Gen2NeverStops<test::TestGen2>;
using QuellometerWaitTest = Gen2NeverStops<test::TestQuellometer>;

TEST_F(Gen2WaitTest, ClosingEndsTheWaitForTheMotionsEndAndStopsTheMotors)
{
    int result = 0;
    ASSERT_TRUE(CloseDuring([&] { return controller.WaitWhileMoving(); },
                            [&] { return Count('\\') >= 3; }, *source, result));
    EXPECT_EQ(result, -1);
    // The simulator records a frame once it has read it from the pty.
    EXPECT_TRUE(test::WaitUntil([&] { return Count('@') == 1; }, 2000));
    EXPECT_TRUE(
        log.InFile("tvGen2: the wait for the motion's end cut short, the test is "
                   "closing\n"));
    EXPECT_EQ(controller.ErrorWord(), 0);  // the controller did not fail
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(QuellometerWaitTest, ClosingEndsTheWaitAfterAJogIsReleased)
{
    HardwareIdentity::model = 3;  // a jog stop waits for the motor's end
    controller.StartAxisJog(4, 3, 1);
    int result = 0;
    ASSERT_TRUE(CloseDuring(
        [&] {
            controller.StartAxisJog(4, 0, 1);
            return 0;
        },
        [&] { return Count('\\') >= 3; }, *source, result));
    EXPECT_TRUE(test::WaitUntil([&] { return Count('@') == 1; }, 2000));
    EXPECT_TRUE(log.InFile("the wait for the motion's end cut short, the test is closing\n"));
}

TEST_F(QuellometerWaitTest, ClosingEndsATimedJogAndStopsItsMotor)
{
    HardwareIdentity::model = 3;
    const int motor = controller.GetMotorChannel(4);
    int result = 0;
    double moved = -1.0;
    ASSERT_TRUE(CloseDuring(
        [&] {
            moved = controller.MoveAxisBy(4, 1.0e6, 1.0f);  // about 11 days
            return 0;
        },
        [&] { return Count('Z') >= 1; }, *source, result));
    EXPECT_EQ(moved, 0.0);
    ASSERT_TRUE(test::WaitUntil([&] { return Count('Z') == 2; }, 2000));
    EXPECT_EQ(Args('Z').back(), std::to_string(motor) + ",0,1,0.0");
    // The close may come while the start's reply is still being read (that read is cut short
    // too) or once the jog's wait has begun: either way the motor is stopped and it is said.
    EXPECT_TRUE(log.InFile("the timed jog cut short, the test is closing\n") ||
                log.InFile("the start failed (error word 0); stop sent once more"))
        << log.File();
}

class TolvexWaitTest : public test::TolvexOverPty {};

TEST_F(TolvexWaitTest, ClosingEndsTheWaitForAnAxisThatKeepsMoving)
{
    OpenBoard();
    auto source = std::make_shared<CancelSource>();
    m_board.SetCancelSource(source);
    m_board.SetWaitForStopLimitMs(1000000);
    m_sim.SetStatus(2, 1);  // moving, for ever
    int result = 0;
    ASSERT_TRUE(CloseDuring([&] { return m_board.WaitForStop(2); },
                            [&] { return m_sim.FrameCount() >= 3; }, *source, result));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(m_sim.WaitForFrame("0X 2", 2000));
    EXPECT_TRUE(
        m_log.InFile("TolvexController: the wait for the axis's stop cut short, the "
                     "test is closing\n"));
}

}  // namespace
}  // namespace qm
