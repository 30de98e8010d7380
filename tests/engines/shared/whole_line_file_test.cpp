// The tables' file: each flushed line reaches the disk whole or not at all. The disk fault is
// a file size limit in a child process (the limit never touches the test's own files).
#include "engines/shared/WholeLineFile.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/TextFile.h"
#include "tests/platform/TempDir.h"

namespace qm {
namespace {

TEST(WholeLineFile, LinesGetCrLfAndAFailedOpenTellsWhy)
{
    test::TempDir dir;
    {
        WholeLineFile file((dir / "t.csv").string());
        ASSERT_TRUE(file.IsOpen());
        file << "a,1\n" << std::flush;
        file << 2.5 << ",b\n" << std::flush;
        EXPECT_TRUE(file.good());
        EXPECT_TRUE(file.ErrorText().empty());
    }
    EXPECT_EQ(test::ReadBytes(dir / "t.csv"), "a,1\r\n2.5,b\r\n");

    WholeLineFile missing((dir / "no" / "t.csv").string());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.good());
    EXPECT_EQ(missing.ErrorText(), "No such file or directory");
}

// Writes 22-byte lines under a 4096-byte size limit: the file ends with the last whole line
// (4092 bytes), the stream fails and stays failed, and its error names the cause.
TEST(WholeLineFile, AFullDiskCutsTheFileBackToItsLastWholeLine)
{
    test::TempDir dir;
    const std::string path = (dir / "t.csv").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(10);
        }
        WholeLineFile file(path);
        int written = 0;
        for (int i = 0; i < 1000 && file.good(); ++i) {
            file << "Data1,1-Hold," << 1000000 + i << "\n" << std::flush;
            written += file.good() ? 1 : 0;
        }
        file << "more\n" << std::flush;
        const bool failedAtLimit = written == 186 && !file.good();
        const bool named = file.ErrorText() == "File too large";
        _exit(failedAtLimit && named ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string table = test::ReadBytes(path);
    EXPECT_EQ(table.size(), 186u * 22u);
    EXPECT_EQ(table.substr(table.size() - 22), "Data1,1-Hold,1000185\r\n");
}

}  // namespace
}  // namespace qm
