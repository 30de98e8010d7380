// A long bench run through the whole program (15 minutes; QM_LONG_RUN_SECONDS sets another
// length): every data line and image is written, and the process's threads and open files do
// not grow from the first minute to the end. Run alone (ctest -L large), not in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "resources/Resource.h"
#include "tests/simbench/BenchProgramFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

int EntriesOf(const char* folder)
{
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        ++n;
    }
    return n;
}

struct ProcessLoad {
    int threads = 0;
    int files = 0;
};

ProcessLoad LoadNow()
{
    return {EntriesOf("/proc/self/task"), EntriesOf("/proc/self/fd")};
}

class BenchLongRun : public benchtest::BenchProgramFixture {
protected:
    // The run's length in seconds: the shipped template's ramps (3 s each) and a hold filling
    // the rest.
    static int RunSeconds()
    {
        int seconds = 900;
        if (const char* text = std::getenv("QM_LONG_RUN_SECONDS"); text != nullptr) {
            EXPECT_TRUE(ParseWholeInt(text, seconds) && seconds >= 90) << text;
        }
        return seconds;
    }
    // The shipped template with its hold made long, as "LongHold" in the bench's templates.
    bool WriteLongTemplate(int holdSeconds)
    {
        const std::string shipped = test::ReadBytes(
            bench->TemplateFolder() / (std::string(simbench::kDemoTemplate) + ".tmt"));
        const std::string row = "Data1\t1\tDisp\tRamp\tum\t30\tNone\t0\t3\t3\t1\t0\t";
        const std::size_t at = shipped.find(row);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the shipped template's set row changed:\n" << shipped;
            return false;
        }
        std::string text = shipped;
        text.replace(at, row.size(),
                     "Data1\t1\tDisp\tRamp\tum\t30\tNone\t0\t3\t3\t" + std::to_string(holdSeconds) +
                         "\t0\t");
        std::ofstream out(bench->TemplateFolder() / "LongHold.tmt", std::ios::binary);
        out << text;
        return static_cast<bool>(out.flush());
    }
};

TEST_F(BenchLongRun, DISABLED_EveryLineAndImageIsWrittenAndNothingGrows)
{
    const int seconds = RunSeconds();
    ASSERT_TRUE(WriteLongTemplate(seconds - 6));
    CCrimblerQuibDoc* document = CollectNew("LongHold");
    ASSERT_NE(document, nullptr);
    CollectTessivaneCrimble* engine = ReadyToExecute(*document);
    ASSERT_NE(engine, nullptr);
    const fs::path test = folder / "Data" / simbench::kFirstTestName;
    const fs::path table = test / (std::string(simbench::kFirstTestName) + "Data.csv");
    EXPECT_TRUE(RunDocCommand(*document, res::ID_EXECUTE));
    ASSERT_TRUE(benchtest::WaitFor([&] { return document->m_stopEnabled.load(); }, 10000));

    // The load after the first minute of test time, then the most seen until the run ends.
    // Test time from the first line on (the worker keeps its own clock).
    ASSERT_TRUE(
        benchtest::WaitFor([&] { return benchtest::Lines(test::ReadBytes(table)).size() >= 2; }, 30000));
    const int64_t firstLineMs = NowMs();
    const auto testMs = [&] { return NowMs() - firstLineMs; };
    // The load at the first minute and near the end: the least seen over 2 s each (a
    // sample's worker threads and the image writer's come and go), and the most meanwhile.
    const int64_t runEndMs = static_cast<int64_t>(seconds) * 1000;
    const auto inWindow = [&](int64_t from) {
        const int64_t ms = testMs();
        return ms >= from && ms < from + 2000;
    };
    const auto least = [](ProcessLoad& into, const ProcessLoad& now) {
        into.threads = into.threads == 0 ? now.threads : std::min(into.threads, now.threads);
        into.files = into.files == 0 ? now.files : std::min(into.files, now.files);
    };
    ProcessLoad first;
    ProcessLoad last;
    ProcessLoad most;
    const bool ended = benchtest::WaitFor(
        [&] {
            const ProcessLoad now = LoadNow();
            if (inWindow(60000)) {
                least(first, now);
            } else if (inWindow(runEndMs - 5000)) {
                least(last, now);
            }
            most.threads = std::max(most.threads, now.threads);
            most.files = std::max(most.files, now.files);
            return EndBox().has_value();
        },
        static_cast<int>(runEndMs) + 120000);
    ASSERT_TRUE(ended) << "no end of test";
    std::printf(
        "[ figures  ] a %d s run: threads %d at the first minute, %d at the end (at most "
        "%d); open files %d, %d (at most %d)\n",
        seconds, first.threads, last.threads, most.threads, first.files, last.files, most.files);
    EXPECT_EQ(EndBox()->text, "Test has been Successfully Completed.\n");
    ASSERT_GT(first.threads, 0);
    ASSERT_GT(last.threads, 0);
    EXPECT_LE(last.threads, first.threads);
    EXPECT_LE(last.files, first.files);

    // Every sample slot a line (15 Hz) but those the log names as without a new frame, every
    // second an image (at the first sample of the second that had one).
    const std::vector<std::string> lines = benchtest::Lines(test::ReadBytes(table));
    ASSERT_GE(lines.size(), 2u);
    std::set<int64_t> times;
    std::vector<int64_t> gridTimes;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::vector<std::string> fields = benchtest::Fields(lines[n]);
        ASSERT_GE(fields.size(), 8u) << lines[n];
        const int64_t time = std::stoll(fields[2]);
        times.insert(time);
        if (n + 1 < lines.size()) {
            gridTimes.push_back(time);
        }
    }
    const std::string log = test::ReadBytes(test / "Logs" /
                                            (std::string(simbench::kFirstTestName) + ".log"));
    const int skipped = benchtest::SkippedSlots(gridTimes);
    EXPECT_EQ(skipped, benchtest::CountOf(log, "gave no new frame at test time"));
    std::printf("[ figures  ] %d sample slots without a new frame\n", skipped);
    EXPECT_GE(*times.rbegin(), runEndMs - 1000);
    std::map<int64_t, int> imagesPerSecond;
    size_t imageCount = 0;
    for (const auto& entry : fs::directory_iterator(test / "Images")) {
        const int64_t ms =
            benchtest::ImageTimeMs(entry.path().filename().string(), simbench::kFirstTestName);
        ASSERT_GE(ms, 0) << entry.path();
        EXPECT_EQ(times.count(ms), 1u) << entry.path();
        ++imagesPerSecond[ms / 1000];
        ++imageCount;
    }
    for (int64_t second = 0; (second + 1) * 1000 <= *times.rbegin(); ++second) {
        EXPECT_EQ(imagesPerSecond[second], 1) << "second " << second;
    }
    std::printf("[ figures  ] %zu data lines, %zu images\n", lines.size() - 1, imageCount);
}

}  // namespace
}  // namespace qm
