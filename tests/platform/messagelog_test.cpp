/*
 * Checks the message log from the outside: what each write leaves in the log file, on captured
 * standard output and in a registered callback. The log is one instance for the whole process, so
 * the fixture ends it before and after each test and gives each test a temporary folder of its
 * own. The callbacks append to one global record under a mutex, and the tests compare a copy of
 * it. Capture of standard output has to start before the log is opened, because opening already
 * writes a line.
 */
#include "platform/MessageLog.h"

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

// The callbacks are free functions with no object of their own to keep results in, so the results
// live here. Hold mutex for any access to texts.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<std::string, intptr_t>> texts;
};
Received g_received;

void RecordText(std::string text, intptr_t userData)
{
    std::lock_guard<std::mutex> lock(g_received.mutex);
    g_received.texts.emplace_back(std::move(text), userData);
}

// Logs from inside the callback, as a window side may: must not deadlock.
void EchoingCallback(std::string text, intptr_t userData)
{
    // Two things stop the recursion: the true argument below keeps "echo\n" away from the
    // callback, and this comparison would end it even if that text did arrive here.
    if (text != "echo\n") {
        MessageLog::GetInstance()->Write("echo\n", true);
    }
    RecordText(std::move(text), userData);
}

// Binary mode keeps "\r\n" and "\n" as they are on disk. A file that cannot be opened yields an
// empty string, so a missing log shows up as a text mismatch.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MessageLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ends the earlier instance before the record is cleared, so that its callback is out of
        // use by the time the new test starts counting entries.
        MessageLog::EndInstance();
        {
            std::lock_guard<std::mutex> lock(g_received.mutex);
            g_received.texts.clear();
        }
        // The process id keeps runs side by side apart, and the test name keeps the tests of one
        // run apart.
        m_dir = fs::temp_directory_path() /
                ("qm_messagelog_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        // Logs has to exist beforehand, since opening a log does not create its folder; the
        // NoSuchFolder test below relies on that.
        fs::create_directories(m_dir / "Logs");
    }
    void TearDown() override
    {
        // The instance goes first, so the log file is no longer in use when its folder is deleted.
        MessageLog::EndInstance();
        fs::remove_all(m_dir);
    }
    // Returns a copy made under the lock, so a test can index into it without holding the mutex.
    std::vector<std::pair<std::string, intptr_t>> Received()
    {
        std::lock_guard<std::mutex> lock(g_received.mutex);
        return g_received.texts;
    }
    // Path without an extension: the log appends ".log" itself.
    std::string Base() const { return (m_dir / "Logs" / "T").string(); }

    fs::path m_dir;
};

TEST_F(MessageLogTest, InitializeWritesFirstLineToFileConsoleAndCallback)
{
    ::testing::internal::CaptureStdout();
    // Opening sends its first line, trailing blank included, through the same three outputs as
    // later text. The callback therefore has one entry before any Write.
    MessageLog* log = MessageLog::Initialize(Base(), RecordText, 42);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(log, MessageLog::GetInstance());
    EXPECT_EQ(log->LogPath(), Base() + ".log");
    EXPECT_EQ(ReadAll(Base() + ".log"), "New Log File \n");
    EXPECT_EQ(out, "New Log File \n");
    const auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "New Log File \n");
    EXPECT_EQ(received[0].second, 42);
}

TEST_F(MessageLogTest, UserDataHoldsAPointer)
{
    int document = 0;
    // The round trip through intptr_t must keep the full pointer; a narrower integer in between
    // would cut it on a 64-bit system.
    const auto userData = reinterpret_cast<intptr_t>(&document);
    ::testing::internal::CaptureStdout();
    MessageLog::Initialize(Base(), RecordText, userData);
    ::testing::internal::GetCapturedStdout();
    const auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(reinterpret_cast<int*>(received[0].second), &document);
}

TEST_F(MessageLogTest, FileOnlySkipsTheCallback)
{
    ::testing::internal::CaptureStdout();
    MessageLog* log = MessageLog::Initialize(Base(), RecordText, 1);
    // The second argument set to true leaves out the callback alone; file and console still get
    // the text. The record then holds the opening line and "shown\n", which is why index 1 is
    // checked.
    log->Write("serial time-out\n", true);
    log->Write("shown\n", false);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "New Log File \nserial time-out\nshown\n");
    EXPECT_EQ(ReadAll(Base() + ".log"), "New Log File \nserial time-out\nshown\n");
    const auto received = Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].first, "shown\n");
}

TEST_F(MessageLogTest, SecondOpenFailsOnConsoleOnlyAndFirstFileKeepsReceiving)
{
    ::testing::internal::CaptureStdout();
    MessageLog* log = MessageLog::Initialize(Base(), RecordText, 7);
    const std::string second = (m_dir / "Logs" / "U").string();
    // With a file already open the call returns 0 and creates nothing. LogPath nevertheless names
    // the second file from here on, while text keeps going to the first. The failure line reaches
    // the console only, so the callback ends up with two entries.
    const int result = log->OpenFile(second);
    log->Write("after\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log->LogPath(), second + ".log");
    EXPECT_FALSE(fs::exists(second + ".log"));
    EXPECT_EQ(out, "New Log File \nCannot Create or Open Zindle Message Log file.\nafter\n");
    EXPECT_EQ(ReadAll(Base() + ".log"), "New Log File \nafter\n");
    const auto received = Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].first, "after\n");
}

TEST_F(MessageLogTest, OpenFailureKeepsConsoleAndCallbackAndAllowsALaterOpen)
{
    ::testing::internal::CaptureStdout();
    // The parent folder does not exist, so Initialize cannot open the file but still returns a log
    // that serves console and callback. A later OpenFile then succeeds, and text written before it
    // is not added to the file afterwards.
    const std::string missing = (m_dir / "NoSuchFolder" / "T").string();
    MessageLog* log = MessageLog::Initialize(missing, RecordText, 3);
    log->Write("still shown\n");
    const int reopened = log->OpenFile(Base());
    log->Write("in file\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Cannot Create or Open Zindle Message Log file.\nstill shown\nNew Log File \n"
              "in file\n");
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(ReadAll(Base() + ".log"), "New Log File \nin file\n");
    const auto received = Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].first, "still shown\n");
}

TEST_F(MessageLogTest, OpenTruncatesAndKeepsADottedTestName)
{
    // The dot is part of the name: ".log" must be appended, giving run1.5.log, whereas replacing
    // an extension would give run1.log.
    const std::string base = (m_dir / "Logs" / "run1.5").string();
    {
        std::ofstream old(base + ".log");
        old << "old content that must go\n";
    }
    ::testing::internal::CaptureStdout();
    // No Initialize has run since SetUp, so this also shows that GetInstance alone gives a log
    // that can open a file.
    EXPECT_EQ(MessageLog::GetInstance()->OpenFile(base), 1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadAll(base + ".log"), "New Log File \n");
}

TEST_F(MessageLogTest, EndedLogWritesToConsoleOnly)
{
    ::testing::internal::CaptureStdout();
    MessageLog::Initialize(Base(), RecordText, 5);
    MessageLog::EndInstance();
    // After the end, GetInstance hands out a log with no file, path or callback. "late\n" thus
    // appears on the console, while the old file and the record keep just the opening line.
    MessageLog* fresh = MessageLog::GetInstance();
    fresh->Write("late\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "New Log File \nlate\n");
    EXPECT_FALSE(fresh->IsFileOpen());
    EXPECT_TRUE(fresh->LogPath().empty());
    EXPECT_EQ(ReadAll(Base() + ".log"), "New Log File \n");
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(MessageLogTest, TextsRunTogetherWithoutLineEnds)
{
    ::testing::internal::CaptureStdout();
    // A null callback is accepted. The log adds no line end of its own, so "a" and "b\n" join into
    // "ab\n", and "\r\n" is stored unchanged.
    MessageLog* log = MessageLog::Initialize(Base(), nullptr, 0);
    log->Write("a");
    log->Write("b\n");
    log->Write("c\r\n");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadAll(Base() + ".log"), "New Log File \nab\nc\r\n");
}

TEST_F(MessageLogTest, CallbackMayWriteToTheLog)
{
    ::testing::internal::CaptureStdout();
    MessageLog* log = MessageLog::Initialize(Base(), EchoingCallback, 9);
    log->Write("x\n");
    ::testing::internal::GetCapturedStdout();
    // The callback runs before its text reaches the file. For the opening line it first writes
    // "echo\n", then the opening line follows, and "x\n" repeats the pattern. Swapping file write
    // and callback in the log would change this order.
    EXPECT_EQ(ReadAll(Base() + ".log"), "echo\nNew Log File \necho\nx\n");
}

TEST_F(MessageLogTest, PrintfWritesLongTextWhole)
{
    const std::string longText(2000, 'q');
    ::testing::internal::CaptureStdout();
    MessageLog::Initialize(Base(), RecordText, 0);
    // The result has 2005 characters: 2000 letters, two brackets, two digits and the line end. It
    // must arrive uncut and as a single callback entry.
    MessageLog::Printf("<%s>%d\n", longText.c_str(), 12);
    ::testing::internal::GetCapturedStdout();
    const std::string expected = "<" + longText + ">12\n";
    EXPECT_EQ(ReadAll(Base() + ".log"), "New Log File \n" + expected);
    const auto received = Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].first, expected);
}

TEST_F(MessageLogTest, PrintfIgnoresADecimalCommaLocale)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that previous points
    // to.
    const std::string saved = previous != nullptr ? previous : "C";
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed (scripts/setup installs it)";
    }
    ::testing::internal::CaptureStdout();
    MessageLog::Initialize(Base(), nullptr, 0);
    MessageLog::Printf("%.1f\n", 36.96);
    ::testing::internal::GetCapturedStdout();
    // The locale belongs to the whole process, so it is put back before the check. Under the
    // German locale plain printf would write "37,0".
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(ReadAll(Base() + ".log"), "New Log File \n37.0\n");
}

}  // namespace
}  // namespace qm
