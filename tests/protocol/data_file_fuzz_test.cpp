// The deterministic mutation run over the data-file readers: fixed seed, fixed budget, every
// cut of every corpus file, and the regression inputs. Runs in the sanitizer build of CI.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/TempDir.h"
#include "tests/protocol/DataFileFuzz.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The corpus and regressions folders are found through the path the compiler recorded for this
// source, so the source tree must still be there when the test runs.
const fs::path kHere = fs::path(__FILE__).parent_path();

std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            paths.push_back(entry.path());
        }
    }
    // A directory iterator gives its entries in no fixed order. Sorting ties each index to the
    // same file on every run, which the seeded mutations need because they pick corpus files by
    // index.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> files;
    for (const fs::path& path : paths) {
        files.push_back(test::ReadBytes(path));
    }
    return files;
}

// The message log echoes to standard output; thousands of runs would flood the test log.
class QuietStdout {
public:
    // Points descriptor 1 at /dev/null until the destructor runs. Failures reported while an
    // object of this class lives would vanish as well, so the tests collect their problems first
    // and report them after its scope.
    QuietStdout()
    {
        // Text still in the stdio buffer must leave before the switch, or it would end up in
        // /dev/null.
        std::fflush(stdout);
        m_saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null cannot be opened, output stays where it was and the test merely becomes
        // noisy.
        if (null >= 0) {
            ::dup2(null, 1);
            ::close(null);
        }
    }
    ~QuietStdout()
    {
        // What the runs left in the buffer has to go to /dev/null now. Flushed after the restore,
        // it would reach the test log.
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, 1);
            ::close(m_saved);
        }
    }

private:
    int m_saved = -1;
};

// A half-open range of byte offsets: end is one past the last byte, so the length is end - begin.
struct Span {
    std::size_t begin;
    std::size_t end;
};

// Splits at spaces, tabs and line ends, keeping offsets rather than copies so that a mutation can
// edit in place. For "ab  c" the spans are {0, 2} and {4, 5}.
std::vector<Span> WordSpans(const std::string& text)
{
    std::vector<Span> spans;
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) {
            ++i;
        }
        const std::size_t begin = i;
        while (i < text.size() && !blank(text[i])) {
            ++i;
        }
        // Trailing blanks bring the scan to the end with no word begun; without this test they
        // would add an empty span.
        if (i > begin) {
            spans.push_back({begin, i});
        }
    }
    return spans;
}

// Words likely to upset a reader: values that are not finite or lie outside 32 bits, such as
// -2147483649, one below the smallest int32_t, misplaced keywords, a very long word, a huge count
// and bare blanks.
const std::vector<std::string> kHostile = {
    "nan", "1e999", "-2147483649", "BEGIN_X", std::string(3000, 'W'),
    "RangePosLimits 2000000000", "BEGIN_HEADER", "BEGIN_BLOCK", "-1", "4294967296", "\t\r\n",
};

// Applies one to three edits to a copy of the input. Choices come from the generator by remainder
// and not through a standard distribution, whose results differ between libraries, so a seed gives
// the same inputs everywhere.
std::string Mutate(const std::string& input, const std::vector<std::string>& corpus,
                   std::mt19937& random)
{
    std::string text = input;
    const int steps = 1 + static_cast<int>(random() % 3);
    for (int step = 0; step < steps; ++step) {
        // The spans are found afresh for each step because the edit before it moved the offsets.
        const std::vector<Span> spans = WordSpans(text);
        const unsigned op = random() % 5;
        // Text without a word can only take an insertion. The edits below pick from the spans, and
        // a remainder by zero spans is undefined.
        if (text.empty() || spans.empty() || op == 0) {
            const std::string& word = kHostile[random() % kHostile.size()];
            // The word goes in front of an existing one: with "nan" before the second word, "Zoom
            // 1.75" becomes "Zoom nan 1.75".
            const std::size_t at = spans.empty() ? 0 : spans[random() % spans.size()].begin;
            text.insert(at, word + " ");
            continue;
        }
        // Drawn for the byte flip too, which ignores it. Moving this draw would shift the sequence
        // and change the inputs that follow.
        const Span span = spans[random() % spans.size()];
        switch (op) {
            case 1: {  // flip a byte
                const std::size_t at = random() % text.size();
                text[at] = static_cast<char>(text[at] ^ (1u << (random() % 8)));
                break;
            }
            case 2:  // delete a word
                // The blanks on both sides stay, so the neighbouring words do not run together.
                text.erase(span.begin, span.end - span.begin);
                break;
            case 3:  // duplicate a word
                text.insert(span.end, " " + text.substr(span.begin, span.end - span.begin));
                break;
            default: {  // splice in a word of another file
                const std::string& other = corpus[random() % corpus.size()];
                const std::vector<Span> words = WordSpans(other);
                // A corpus file of blanks alone has no word to lend, and the step then leaves the
                // text as it is.
                if (!words.empty()) {
                    const Span from = words[random() % words.size()];
                    text.replace(span.begin, span.end - span.begin,
                                 other.substr(from.begin, from.end - from.begin));
                }
                break;
            }
        }
    }
    return text;
}

TEST(DataFileFuzz, CorpusAndRegressionsHoldTheOracles)
{
    const std::vector<std::string> corpus = FilesIn(kHere / "corpus");
    // Guards against a run that passes because hardly any corpus file was found.
    ASSERT_GE(corpus.size(), 4u);
    std::vector<std::string> inputs = corpus;
    for (const std::string& regression : FilesIn(kHere / "regressions")) {
        inputs.push_back(regression);
    }
    std::vector<std::string> problems;
    {
        QuietStdout quiet;
        for (const std::string& input : inputs) {
            // RunDataFileInput answers with an empty string when the input holds; other text
            // describes the problem.
            if (std::string problem = fuzz::RunDataFileInput(input); !problem.empty()) {
                problems.push_back(problem + "\ninput:\n" + input);
            }
        }
    }
    for (const std::string& problem : problems) {
        ADD_FAILURE() << problem;
    }
}

// The mutation run starts from files that load: each corpus file reads as its kind without a
// complaint.
TEST(DataFileFuzz, CorpusFilesLoad)
{
    // Replacing the port list and the camera detector keeps the result independent of the hardware
    // attached to the test machine.
    ScopedSerialPorts noPorts({});
    ScopedCameraDetector noCamera([] { return 0; });
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(kHere / "corpus")) {
        const fs::path& path = entry.path();
        SCOPED_TRACE(path.filename().string());
        std::istringstream in(test::ReadBytes(path));
        test::LogCapture log;
        // The collection type has to suit the file: a name containing "biaxial" gets type 16,
        // other names type 17.
        test::FakeCollection collection(path.filename().string().find("biaxial") !=
                                                std::string::npos
                                            ? 16
                                            : 17);
        DataFile file;
        std::string token;
        int type = -1;
        double version = 0.0;
        bool loaded = false;
        // The extension picks the reader. Templates go straight to their blocks, while the other
        // kinds need the header read first, which leaves its last word in the token for the block
        // reader.
        if (path.extension() == ".tmt") {
            loaded = file.ReadTemplateBlocks(in, token, collection);
        } else if (path.extension() == ".ini") {
            loaded = file.ReadHeader(in, token, type, version) &&
                     file.ReadHardwareBlocks(in, token, collection);
        } else {
            loaded = file.ReadHeader(in, token, type, version) &&
                     file.ReadTestFileBlocks(in, token, collection);
        }
        EXPECT_TRUE(loaded);
        // A biaxial template on its own has no controller to take its settings; that is said.
        for (const char* complaint :
             {"Unreadable", "Unknown BEGIN_", "Unrecognized", "Unknown C"}) {
            EXPECT_EQ(log.Text().find(complaint), std::string::npos) << log.Text();
        }
        // The identity is static and a device can set it when it is made, so it must not carry
        // over to the next file.
        HardwareIdentity::Reset();
        ++files;
    }
    EXPECT_GE(files, 4u);
}

TEST(DataFileFuzz, EveryCutOfEveryCorpusFile)
{
    const std::vector<std::string> corpus = FilesIn(kHere / "corpus");
    std::vector<std::string> problems;
    {
        QuietStdout quiet;
        for (const std::string& file : corpus) {
            // The bound is inclusive, so a file of n bytes gives n + 1 inputs, from the empty one
            // to the whole file. The limit of 40 problems is shared by all the files and keeps one
            // broad failure from flooding the report.
            for (std::size_t cut = 0; cut <= file.size() && problems.size() < 40; ++cut) {
                const std::string input = file.substr(0, cut);
                if (std::string problem = fuzz::RunDataFileInput(input); !problem.empty()) {
                    problems.push_back(problem + "\ninput:\n" + input);
                }
            }
        }
    }
    for (const std::string& problem : problems) {
        ADD_FAILURE() << problem;
    }
}

TEST(DataFileFuzz, SeededMutations)
{
    const std::vector<std::string> corpus = FilesIn(kHere / "corpus");
    // One generator serves all the runs, so the input of a run depends on the draws of those
    // before it. A changed corpus or an added draw gives different inputs from there on.
    std::mt19937 random(20261215);
    std::vector<std::string> problems;
    {
        QuietStdout quiet;
        for (int run = 0; run < 10000 && problems.size() < 40; ++run) {
            // Runs take the corpus files in turn: with four files, run 5 starts from index 1.
            const std::string input = Mutate(corpus[run % corpus.size()], corpus, random);
            if (std::string problem = fuzz::RunDataFileInput(input); !problem.empty()) {
                // The input is printed in full, so a failing case can be kept as a regression file
                // without replaying the earlier runs.
                problems.push_back("run " + std::to_string(run) + ": " + problem +
                                   "\ninput:\n" + input);
            }
        }
    }
    for (const std::string& problem : problems) {
        ADD_FAILURE() << problem;
    }
}

}  // namespace
}  // namespace qm
