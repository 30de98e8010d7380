// The guarded open every reader uses: regular files only, without blocking, within a cap,
// with a log line naming the file and the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/GuardedFile.h"
#include "platform/UiPrompts.h"
#include "tests/platform/ReaderFixtures.h"
#include "tests/platform/TempDir.h"
#include "tests/platform/WithoutFileOverride.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ReturnsWithinASecond;
using test::TempDir;
using test::WriteBytes;

// Each case goes through both entry points, ReadInputFile for the bytes and OpenInputStdio for a
// stream, and must give the same result and log text from each. Opening a pipe for reading
// normally waits for a writer, so the calls run under ReturnsWithinASecond, which is handed the
// pipe's path.
TEST(GuardedFile, RefusesWhatIsNoRegularFileAtOnceAndSaysWhy)
{
    TempDir dir;
    const fs::path fifo = dir / "fifo.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder.csv");
    // The link itself is small; what it leads to is a device that never ends, so the check has to
    // look at the target of the link.
    fs::create_symlink("/dev/zero", dir / "zero.csv");
    WriteBytes(dir / "large.csv", "x");
    // 2 * 1024 * 1024 + 1 is 2097153 bytes, one more than the cap the reads below pass.
    fs::resize_file(dir / "large.csv", 2 * 1024 * 1024 + 1);  // sparse
    WriteBytes(dir / "good.csv", "a,b\r\n");

    struct Case {
        const char* name;
        FileRead result;
        const char* reason;
    };
    const Case cases[] = {
        {"fifo.csv", FileRead::NotRegular, "not a regular file"},
        {"folder.csv", FileRead::NotRegular, "not a regular file"},
        {"zero.csv", FileRead::NotRegular, "not a regular file"},
        {"large.csv", FileRead::TooLarge, "larger than 2 MiB"},
        {"missing.csv", FileRead::Missing, nullptr},  // no line: a missing table is normal
        {"good.csv", FileRead::Ok, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        // A null reason means that the log must stay empty.
        const std::string expectedLog =
            c.reason != nullptr ? "Cannot read " + path + ": " + c.reason + "\n" : "";
        {
            test::LogCapture log;
            // The buffer starts filled so that a refused read is seen to empty it, and a good one
            // to replace what it held.
            std::string bytes = "old";
            // The starting value is Ok, so a refusal shows up only if the call really sets the
            // result.
            FileRead result = FileRead::Ok;
            ASSERT_TRUE(ReturnsWithinASecond(
                fifo, [&] { result = ReadInputFile(path, 2 * 1024 * 1024, bytes); }));
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(bytes, c.result == FileRead::Ok ? "a,b\r\n" : "");
            EXPECT_EQ(log.Text(), expectedLog);
        }
        {
            test::LogCapture log;
            FileRead result = FileRead::Ok;
            std::FILE* file = nullptr;
            ASSERT_TRUE(ReturnsWithinASecond(
                fifo, [&] { file = OpenInputStdio(path, 2 * 1024 * 1024, result); }));
            EXPECT_EQ(result, c.result);
            // The stream is non-null exactly when the result is Ok, and the caller then has to
            // close it.
            EXPECT_EQ(file != nullptr, c.result == FileRead::Ok);
            if (file != nullptr) {
                // The first character is still unread, so the checks made on opening have not
                // moved the position.
                EXPECT_EQ(std::fgetc(file), 'a');
                std::fclose(file);
            }
            EXPECT_EQ(log.Text(), expectedLog);
        }
    }
    // The missing file is named when the reader asks for it.
    test::LogCapture log;
    std::string bytes;
    const std::string missing = (dir / "missing.csv").string();
    EXPECT_EQ(ReadInputFile(missing, 10, bytes, MissingFile::Logged), FileRead::Missing);
    EXPECT_EQ(log.Text(), "Cannot read " + missing + ": no such file\n");
}

TEST(GuardedFile, FileWithoutReadPermissionIsRefused)
{
    TempDir dir;
    const fs::path path = dir / "locked.csv";
    WriteBytes(path, "a\r\n");
    fs::permissions(path, fs::perms::none);
    test::LogCapture log;
    std::string bytes;
    // Declared last, so it is destroyed first, before the log and the folder.
    const test::WithoutFileOverride user;  // root would read it all the same
    EXPECT_EQ(ReadInputFile(path.string(), 100, bytes), FileRead::Unreadable);
    EXPECT_EQ(log.Text(), "Cannot read " + path.string() + ": cannot be read\n");
}

TEST(GuardedFile, ByteOrderMarkIsSkippedOnlyInFront)
{
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: unsplit, the B and E of BEGIN would join \xBF.
    std::string text =
        "\xEF\xBB\xBF"
        "BEGIN_FILE\xEF\xBB\xBF";
    SkipByteOrderMark(text);
    EXPECT_EQ(text, "BEGIN_FILE\xEF\xBB\xBF");
    // The text now starts with B, so a second call changes nothing and the mark at the end stays.
    SkipByteOrderMark(text);
    EXPECT_EQ(text, "BEGIN_FILE\xEF\xBB\xBF");
    // Two of the mark's three bytes are no mark, and the text is shorter than what is looked for.
    std::string shortText = "\xEF\xBB";
    SkipByteOrderMark(shortText);
    EXPECT_EQ(shortText, "\xEF\xBB");
}

TEST(GuardedFile, DamagedFileIsLoggedEveryTimeAndShownOnce)
{
    TempDir dir;
    const std::string path = (dir / "a.lay").string();
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    test::LogCapture log;
    ReportDamagedFile(path, "layer", 7, "nan", "");
    ReportDamagedFile(path, "layer", 7, "nan", "");
    // An empty token selects the wording about a record cut short, and the last argument is added
    // after a comma.
    ReportDamagedFile(path + "x", "mesh", 3, "", "2 polygons dropped");
    ReportDamagedFile(path + "y", "mesh", 0, "", "");  // nothing left out: nothing said
    EXPECT_EQ(log.Text(),
              path + ": line 7: cannot read \"nan\"; the layer keeps what comes before it\n" +
                  path + ": line 7: cannot read \"nan\"; the layer keeps what comes before it\n" +
                  path +
                  "x: line 3: the file ends inside a record; the mesh keeps what comes before "
                  "it, 2 polygons dropped\n");
    const std::vector<PromptRequest> shown = prompts.Requests();
    // Four calls give two prompts: the repeat of the first and the call with nothing to report add
    // none.
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_NE(shown[0].text.find(path), std::string::npos);
    EXPECT_NE(shown[0].text.find("line 7"), std::string::npos);
    EXPECT_EQ(shown[0].icon, PromptIcon::Warning);
    EXPECT_NE(shown[1].text.find("2 polygons dropped"), std::string::npos);
}

}  // namespace
}  // namespace qm
