// The compression engine's expiry tick against its jog requests on one Quellometer: the
// enable flags and stamps cross the two threads, the transactions share the busy flag.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "devices/gen2/CQuellometer.h"
#include "tests/devices/gen2/Gen2Fixture.h"
#include "tests/devices/TestControllers.h"

namespace qm {
namespace {

using QuellometerConcurrencyTest = test::Gen2PtyTest<test::TestQuellometer>;

TEST_F(QuellometerConcurrencyTest, ExpiryTickAgainstJogs)
{
    OpenPort();
    HardwareIdentity::model = 0;
    constexpr int kRounds = 60;
    std::atomic<int> expired{0};
    std::thread tick([&] {
        for (int i = 0; i < kRounds; ++i) {
            clock.Advance(1000);
            expired += controller.ExpireAxisEnable(2);
        }
    });
    std::thread jogs([&] {
        for (int i = 0; i < kRounds; ++i) {
            controller.StartAxisJog(2, i % 3, 1);
        }
    });
    tick.join();
    jogs.join();
    int switchedOff = 0;
    for (const std::string& frame : Wire()) {
        switchedOff += frame == "\x1Cw(40,4,0)";
    }
    EXPECT_EQ(switchedOff, expired.load());
    EXPECT_GT(Count('Z'), 0);
}

}  // namespace
}  // namespace qm
