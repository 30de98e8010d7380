/*
 * Runs two threads against one settings file, each with its own store object and its own key, and
 * checks through a third store after both joins that neither thread's last value, 49, was lost.
 */
#include "model/DisplaySettingsStore.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

using DisplaySettingsConcurrency = test::ProfileFixture;

// Two owners on two threads, each with its own store object, on the one file.
TEST_F(DisplaySettingsConcurrency, TwoOwnersReadAndWriteAtOnce)
{
    constexpr int kRounds = 50;
    auto owner = [](const std::string& name, bool* ok) {
        DisplaySettingsStore store;
        for (int i = 0; i < kRounds; ++i) {
            *ok = store.WriteInt(name, i) && *ok;
            *ok = store.ReadInt(name, -1) == i && *ok;
            // Closing at i = 0, 10, 20, 30 and 40 makes the next write open the store again while
            // the other thread may be using the file.
            if (i % 10 == 0) {
                store.Close();
            }
        }
    };
    bool okA = true;
    bool okB = true;
    std::thread a(owner, "ResizeRectColor", &okA);
    std::thread b(owner, "ShowStrainControlMsg", &okB);
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    DisplaySettingsStore store;
    EXPECT_EQ(store.ReadInt("ResizeRectColor", -1), kRounds - 1);
    EXPECT_EQ(store.ReadInt("ShowStrainControlMsg", -1), kRounds - 1);
}

}  // namespace
}  // namespace qm
