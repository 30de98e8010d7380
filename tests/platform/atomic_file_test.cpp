/*
 * Checks RewriteFile against a real file system, with a fresh temporary folder for each test. A
 * test passes a path and a callback that fills a stream and returns whether the contents are good;
 * it then looks at ok and error in the result, at the target's bytes and, in several tests, at
 * what else is in the folder. A success has to put the new contents in place in full, while a
 * failure has to leave the target and the folder listing as they were.
 */
#include "platform/AtomicFile.h"
#include "tests/platform/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Names in the folder other than the ones given: a left-over temporary file shows here.
std::vector<std::string> Others(const fs::path& folder, const std::vector<std::string>& known)
{
    // The listing is not recursive and its order is unspecified, so callers only test whether the
    // result is empty.
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            others.push_back(name);
        }
    }
    return others;
}

TEST(RewriteFile, ReplacesContentsAndKeepsMode0640)
{
    test::TempDir dir;
    const fs::path target = dir / "Hardware.ini";
    test::WriteBytes(target, "old contents\n");
    // The mode is set explicitly because the umask decides what a new file gets; a replacement
    // that did not copy the bits would normally come out different.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    const RewriteResult result = RewriteFile(target, [](std::ostream& out) {
        out << "new " << 2.5 << "\n";
        return true;
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(test::ReadBytes(target), "new 2.5\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask 07777 drops the file-type bits from st_mode and keeps the permission, setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(Others(dir.Path(), {"Hardware.ini"}).empty());
}

TEST(RewriteFile, CreatesAMissingTarget)
{
    test::TempDir dir;
    const fs::path target = dir / "new.tst";
    const RewriteResult result = RewriteFile(target, [](std::ostream& out) {
        out << std::string(200000, 'x');
        return true;
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(test::ReadBytes(target), std::string(200000, 'x'));
}

// These failures do not depend on permissions, so they hold when the tests run as root.
TEST(RewriteFile, FailingCallbackChangesNothing)
{
    test::TempDir dir;
    const fs::path target = dir / "a.lay";
    test::WriteBytes(target, "keep me");
    // A callback can fail in two ways, by returning false or by throwing. The exception must not
    // escape from RewriteFile: it has to come back as an ordinary failed result that names the
    // target.
    for (const bool throws : {false, true}) {
        const RewriteResult result = RewriteFile(target, [throws](std::ostream& out) -> bool {
            out << std::string(100000, 'y');  // more than one buffer reaches the disk
            if (throws) {
                throw std::runtime_error("writer broke");
            }
            return false;
        });
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("a.lay"), std::string::npos) << result.error;
        EXPECT_EQ(test::ReadBytes(target), "keep me");
        EXPECT_TRUE(Others(dir.Path(), {"a.lay"}).empty());
    }
}

TEST(RewriteFile, TargetThatIsAFolderIsRefusedWithItsErrnoText)
{
    test::TempDir dir;
    const fs::path target = dir / "folder";
    fs::create_directory(target);
    // The folder gets a file inside, so that removing or replacing the folder would be noticed.
    test::WriteBytes(target / "inside", "x");
    bool called = false;
    const RewriteResult result = RewriteFile(target, [&called](std::ostream& out) {
        called = true;
        out << "data";
        return true;
    });
    EXPECT_FALSE(result.ok);
    // The refusal comes before the callback runs, so a caller's writer has no side effects for a
    // target that can't be written.
    EXPECT_FALSE(called);
    EXPECT_NE(result.error.find("Is a directory"), std::string::npos) << result.error;
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(test::ReadBytes(target / "inside"), "x");
    EXPECT_TRUE(Others(dir.Path(), {"folder"}).empty());
}

TEST(RewriteFile, MissingFolderReportsTheErrnoText)
{
    test::TempDir dir;
    const RewriteResult result = RewriteFile(dir / "no" / "file", [](std::ostream&) { return true; });
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("No such file or directory"), std::string::npos) << result.error;
}

TEST(RewriteFile, ALinkStaysALinkToTheRewrittenFile)
{
    test::TempDir dir;
    const fs::path real = dir / "real.ini";
    const fs::path link = dir / "link.ini";
    test::WriteBytes(real, "old");
    fs::create_symlink(real, link);
    const RewriteResult result = RewriteFile(link, [](std::ostream& out) {
        out << "new";
        return true;
    });
    ASSERT_TRUE(result.ok) << result.error;
    // is_symlink looks at the link itself. Replacing the link with a regular file would fail here,
    // and real.ini would still hold "old".
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::ReadBytes(real), "new");
}

}  // namespace
}  // namespace qm
