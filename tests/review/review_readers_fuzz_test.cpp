// The review readers over the fuzz seeds and deterministic damage to them: cuts at every
// byte, and every byte in turn replaced by a line end, a NUL, a sign, a separator or a letter.
// The promises are those of the libFuzzer target (tests/review/ReviewReadersFuzz.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/UiPrompts.h"
#include "tests/platform/TempDir.h"
#include "tests/review/ReviewReadersFuzz.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";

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
    EXPECT_EQ(seeds, 5);
}

}  // namespace
}  // namespace qm
