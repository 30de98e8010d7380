// Platform services used from several threads at once (also built under ThreadSanitizer).
#include "platform/ManualResetEvent.h"
#include "platform/ProcessClock.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "tests/platform/ProfileFixture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace qm {
namespace {

TEST(ManualResetEventThreads, SetOnOneThreadReleasesWaitersOnTwoOthers)
{
    // The event stays set after Set, so a waiter that arrives late passes as well and the result
    // does not depend on which thread runs first.
    ManualResetEvent event;
    std::atomic<int> released{0};
    std::atomic<int> timedOut{0};
    auto waiter = [&] {
        // The limit of ten seconds turns a lost wake-up into a counted failure instead of a test
        // that hangs.
        if (event.WaitMs(10000)) {
            ++released;
        } else {
            ++timedOut;
        }
    };
    std::thread a(waiter);
    std::thread b(waiter);
    std::thread setter([&] { event.Set(); });
    setter.join();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(timedOut.load(), 0);
}

TEST(ManualResetEventThreads, ResetThenWaitBlocksUntilTheNextSet)
{
    ManualResetEvent ready;
    ManualResetEvent go;
    std::atomic<bool> passed{false};
    std::thread worker([&] {
        ready.Set();
        go.Wait();
        passed = true;
    });
    // Shows that the worker is running, though perhaps not yet inside go.Wait. Either way passed
    // must stay false until go is set.
    ASSERT_TRUE(ready.WaitMs(10000));
    EXPECT_FALSE(go.WaitMs(20));  // nobody set it yet
    EXPECT_FALSE(passed.load());
    go.Set();
    worker.join();
    EXPECT_TRUE(passed.load());
}

TEST(FakeClockThreads, ConcurrentSleepsAddUp)
{
    FakeClock fake(0);
    // Sends SleepMs and NowMs, on the worker threads too, to the fake clock, so no real time has
    // to pass.
    ScopedClockOverride scope(fake);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) {
                SleepMs(1);
                (void)NowMs();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Four threads with 250 sleeps of 1 ms each make 1000. A lost update between threads would
    // leave the sum short.
    EXPECT_EQ(NowMs(), 1000);
}

TEST(PromptsThreads, RecorderAnswersAWorkerFromItsScriptAndRecordsEveryField)
{
    // Declared before the scope, so it is destroyed after it and outlives its use as the active
    // prompt target.
    RecordingPrompts recorder;
    ScopedPrompts scope(recorder);
    // The scripted IDNO differs from the request's default IDYES, which tells a scripted answer
    // from the fallback. One answer is queued for two boxes, so the second box must fall back to
    // the default.
    recorder.ScriptAnswer(PromptAnswer{IDNO, true});

    PromptRequest request;
    request.text = "LoadCell 1 ID Chip Not Detected\n";
    request.caption = "Load Cell Communication Error";
    request.icon = PromptIcon::Warning;
    request.buttons = PromptButtons::Custom;
    request.customCaptions = {"Retry", "Exit", ""};
    request.defaultAnswer = IDYES;
    request.hasCheckBox = true;
    request.checkBoxCaption = "Do not ask again";

    // The worker writes both answers and this thread reads them after join, which orders the
    // accesses without a lock.
    PromptAnswer scripted;
    PromptAnswer unscripted;
    std::thread worker([&] {
        scripted = Prompts().ShowMessage(request);
        unscripted = Prompts().ShowMessage(request);
        Prompts().Beep({1000, 200});
    });
    worker.join();

    EXPECT_EQ(scripted.code, IDNO);
    EXPECT_TRUE(scripted.checkBoxChecked);
    EXPECT_EQ(unscripted.code, IDYES);  // the first custom button is the default
    EXPECT_FALSE(unscripted.checkBoxChecked);
    const std::vector<PromptRequest> seen = recorder.Requests();
    ASSERT_EQ(seen.size(), 2u);
    const PromptRequest& r = seen[0];
    EXPECT_EQ(r.text, request.text);
    EXPECT_EQ(r.caption, request.caption);
    EXPECT_EQ(r.icon, PromptIcon::Warning);
    EXPECT_EQ(r.buttons, PromptButtons::Custom);
    EXPECT_EQ(r.customCaptions, request.customCaptions);
    EXPECT_EQ(r.defaultAnswer, IDYES);
    EXPECT_TRUE(r.hasCheckBox);
    EXPECT_EQ(r.checkBoxCaption, "Do not ask again");
    // The scripted answer had its box ticked; the recorded request must still show the state that
    // was asked for.
    EXPECT_FALSE(r.checkBoxChecked);
    ASSERT_EQ(recorder.Beeps().size(), 1u);
    EXPECT_EQ(recorder.Beeps()[0].frequencyHz, 1000);
    EXPECT_EQ(recorder.Beeps()[0].durationMs, 200);
}

TEST(PromptsThreads, BoxesFromManyThreadsAreAllRecorded)
{
    RecordingPrompts recorder;
    ScopedPrompts scope(recorder);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                ShowMessage("box " + std::to_string(t), "Error", PromptIcon::Error);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Four threads with 25 boxes each; a lost entry would make the count fall below 100.
    EXPECT_EQ(recorder.Requests().size(), 100u);
}

using ProfileStoreThreads = test::ProfileFixture;

TEST_F(ProfileStoreThreads, FourThreadsWritingDifferentKeysLeaveAllKeys)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Each thread its own store object: the file is what they share.
            ProfileStore store("Quellometer.ini");
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
                // Even threads write to Settings and odd ones to Data, so two threads compete
                // within each section. A rewrite based on stale content would drop another
                // thread's keys. The value t * 100 + k is unique because k stays below 20: thread
                // 2 writes 205 for key T2K5.
                if (!store.WriteInt(t % 2 == 0 ? "Settings" : "Data", key, t * 100 + k)) {
                    ++failures;
                }
                (void)store.GetInt("Settings", key, 0);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // A fresh store checks what is in the file, and the lower-case section names below check that
    // lookup ignores case. The default -1 cannot be mistaken for a written value.
    ProfileStore store("Quellometer.ini");
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
            EXPECT_EQ(store.GetInt(t % 2 == 0 ? "settings" : "data", key, -1), t * 100 + k) << key;
        }
    }
}

}  // namespace
}  // namespace qm
