// The review readers over the fuzz seeds and deterministic damage to them: cuts at every
// byte, and every byte in turn replaced by a line end, a NUL, a sign, a separator or a letter.
// The promises are those of the libFuzzer target (tests/review/recorded/ReviewReadersFuzz.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/UiPrompts.h"
#include "tests/platform/TempDir.h"
#include "tests/review/recorded/ReviewReadersFuzz.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus";

TEST(ReviewReadersFuzz, SeedsAndTheirDamageKeepEveryPromise)
{
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    test::LogCapture quiet;
    int seeds = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus)) {
        if (!entry.path().filename().string().starts_with("review_")) {
            continue;
        }
        ++seeds;
        const std::string seed = test::ReadBytes(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        ASSERT_EQ(fuzz::RunReviewReadersInput(seed), "");
        for (std::size_t cut = 0; cut < seed.size(); ++cut) {
            ASSERT_EQ(fuzz::RunReviewReadersInput(seed.substr(0, cut)), "") << "cut at " << cut;
        }
        for (std::size_t at = 0; at < seed.size(); ++at) {
            for (const char c : {'\r', '\n', '\0', '-', ',', 'n', '9', '#'}) {
                std::string damaged = seed;
                damaged[at] = c;
                ASSERT_EQ(fuzz::RunReviewReadersInput(damaged), "")
                    << "byte " << at << " as " << static_cast<int>(c);
            }
        }
    }
    EXPECT_EQ(seeds, 6);
}

// A number word of a seed replaced by a word that is no number costs records at most: it is
// never read as a number, so no record appears that the seed did not give.
TEST(ReviewReadersFuzz, AWordThatIsNoNumberIsNeverReadAsOne)
{
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    test::LogCapture quiet;
    const std::string nul(1, '\0');
    const std::string notNumbers[] = {"nan", "inf", "x", "1e309", "0x10", "+1", "1.5.5", "1e",
                                      "12abc", nul, "1" + nul, "+inf"};
    std::size_t replaced = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus)) {
        if (!entry.path().filename().string().starts_with("review_")) {
            continue;
        }
        const std::string seed = test::ReadBytes(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        const std::set<std::string> clean = fuzz::ReviewRecords(seed);
        ASSERT_FALSE(clean.empty());
        const std::string_view separators = " \t\r\n,()";
        for (std::size_t at = seed.find_first_not_of(separators); at != std::string::npos;) {
            const std::size_t end = std::min(seed.find_first_of(separators, at), seed.size());
            const std::string_view word = std::string_view(seed).substr(at, end - at);
            if (fuzz::reference::Real(word) || fuzz::reference::Whole(word)) {
                for (const std::string& bad : notNumbers) {
                    std::string damaged = seed;
                    damaged.replace(at, end - at, bad);
                    ++replaced;
                    // Lines and circles take the writer's "nan" and "inf" of a failed fit.
                    const bool nonFinite = bad == "nan" || bad.ends_with("inf");
                    for (const std::string& record : fuzz::ReviewRecords(damaged)) {
                        const bool fit = record.starts_with("line ") || record.starts_with("circle ");
                        ASSERT_TRUE(clean.contains(record) || (nonFinite && fit))
                            << "\"" << word << "\" at " << at << " as \"" << bad << "\" gave "
                            << record;
                    }
                }
            }
            at = seed.find_first_not_of(separators, end);
        }
    }
    EXPECT_GT(replaced, 500u);
}

}  // namespace
}  // namespace qm
