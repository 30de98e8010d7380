/*
 * Stresses the shared MessageLog instance from several threads. One test has eight writers fill a
 * single log, then compares the file, the captured stdout and the callback count with exact
 * totals. The other keeps four writers going while the main thread repeatedly initializes and ends
 * the instance. Both begin with EndInstance, so that an instance left by earlier code does not
 * affect them, and use a directory named after the process id.
 */
#include "platform/MessageLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Relaxed increments are enough because the total is read after the writers are joined.
std::atomic<int> g_callbackCount{0};

void CountingCallback(std::string text, intptr_t userData)
{
    // Checking for 77 makes a lost or altered userData show up as a low count.
    if (!text.empty() && userData == 77) {
        g_callbackCount.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST(MessageLogConcurrency, EightWritersLeaveEveryLineWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    const fs::path dir =
        fs::temp_directory_path() / ("qm_messagelog_conc_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = (dir / "T").string();

    MessageLog::EndInstance();
    g_callbackCount = 0;
    ::testing::internal::CaptureStdout();
    MessageLog::Initialize(base, CountingCallback, 77);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Each thread pads with its own letter, so text mixed in from another thread
                // spoils the tail.
                const std::string line = "thread " + std::to_string(t) + " line " +
                                         std::to_string(i) + " " + std::string(40, 'a' + t) + "\n";
                // Odd lines go through Printf and even ones through Write; multiples of 4 are
                // file-only, a quarter of all.
                if (i % 2 == 0) {
                    MessageLog::GetInstance()->Write(line, i % 4 == 0);
                } else {
                    MessageLog::Printf("%s", line.c_str());
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Ending the instance after the joins means the file is read once all writing is over.
    MessageLog::EndInstance();
    const std::string out = ::testing::internal::GetCapturedStdout();

    std::ifstream in(base + ".log", std::ios::binary);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "New Log File ");
    std::set<std::string> seen;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        int t = -1;
        int i = -1;
        char tail[64] = {};
        // The width 63 leaves room in tail for the terminator.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(std::string(tail), std::string(40, static_cast<char>('a' + t))) << line;
        EXPECT_TRUE(seen.insert(line).second) << "duplicate " << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
    // Every message but the fileOnly quarter, plus the first line, reached the callback.
    EXPECT_EQ(g_callbackCount.load(), kThreads * kLines * 3 / 4 + 1);
    // File-only lines still reach stdout, so it holds 8 * 1000 lines plus the opening one, 8001.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kThreads * kLines + 1);
    fs::remove_all(dir);
}

TEST(MessageLogConcurrency, EndingWhileOthersWriteIsSafe)
{
    const fs::path dir =
        fs::temp_directory_path() / ("qm_messagelog_end_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    MessageLog::EndInstance();
    ::testing::internal::CaptureStdout();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&stop] {
            while (!stop.load()) {
                // Writers may call this between EndInstance and the next Initialize, so
                // GetInstance must return a usable object then too.
                MessageLog::GetInstance()->Write("w\n");
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        MessageLog::Initialize((dir / ("T" + std::to_string(round))).string(), CountingCallback,
                               77);
        MessageLog::EndInstance();
    }
    // Set after the last round so writers overlap every switch; they hold a reference to stop, so
    // they must be joined before it goes out of scope.
    stop = true;
    for (auto& writer : writers) {
        writer.join();
    }
    ::testing::internal::GetCapturedStdout();
    // After the final EndInstance, GetInstance still answers, but with no file open.
    EXPECT_FALSE(MessageLog::GetInstance()->IsFileOpen());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qm
