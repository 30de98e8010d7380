/*
 * Checks the folder helpers of DirUtilL on real files and the two upper-casing functions on plain
 * strings. The fixture gives each test an empty folder of its own, in which Touch and Folder lay
 * out a tree; P builds the path strings that go in and are expected back. Listings are compared as
 * whole vectors, so their order is part of what is checked. Several tests pin down results a
 * caller may not expect, such as -1 for a path that already exists or true for a folder that does
 * not.
 */
#include "platform/DirUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class DirUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep the folders apart when several test processes run
        // at once.
        m_root = fs::temp_directory_path() /
                 ("qm_dirutil_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have left a folder behind after a crash.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_dir = m_root.string();
    }
    void TearDown() override
    {
        std::error_code ec;
        // One test moves the working directory into m_root, so it is moved back before the folder
        // is removed. The error code overloads keep the cleanup from throwing.
        fs::current_path(m_saved, ec);
        fs::remove_all(m_root, ec);
    }
    void Touch(const std::string& relative) { std::ofstream(m_root / relative) << "x"; }
    void Folder(const std::string& relative) { fs::create_directories(m_root / relative); }
    std::string P(const std::string& relative) const { return m_dir + "/" + relative; }

    fs::path m_root;
    std::string m_dir;
    // Taken when the fixture is constructed, before a test body can change the working directory.
    fs::path m_saved = fs::current_path();
    DirUtilL m_util;
};

TEST_F(DirUtilTest, ExistsAndSplitPath)
{
    Touch("f");
    EXPECT_TRUE(m_util.Exists(P("f")));
    EXPECT_TRUE(m_util.Exists(m_dir));
    EXPECT_FALSE(m_util.Exists(P("g")));
    EXPECT_FALSE(m_util.Exists(""));

    std::string folder = "keep";
    std::string name = "keep";
    // Without a slash there is nothing to split: the call returns false and leaves both outputs
    // alone. A trailing slash does count as a split and gives an empty name.
    EXPECT_FALSE(m_util.SplitPath("plain", folder, name));
    EXPECT_EQ(folder, "keep");
    EXPECT_EQ(name, "keep");
    EXPECT_TRUE(m_util.SplitPath("/a/b/c.txt", folder, name));
    EXPECT_EQ(folder, "/a/b");
    EXPECT_EQ(name, "c.txt");
    EXPECT_TRUE(m_util.SplitPath("a/", folder, name));
    EXPECT_EQ(folder, "a");
    EXPECT_EQ(name, "");
}

TEST_F(DirUtilTest, SplitFoldersPutsComponentsInFront)
{
    // A leading or trailing slash gives an empty component, and an empty path gives a single empty
    // one, so joining the parts with slashes restores the path.
    struct Case {
        std::string path;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {"/a/b", {"", "a", "b"}}, {"a/b", {"a", "b"}}, {"a", {"a"}},
        {"a/b/", {"a", "b", ""}}, {"", {""}},
    };
    for (const Case& c : cases) {
        Strings out;
        m_util.SplitFolders(c.path, out);
        EXPECT_EQ(out, c.expected) << c.path;
    }
    // New components go before those already in the vector, in path order.
    Strings out = {"old"};
    m_util.SplitFolders("x/y", out);
    EXPECT_EQ(out, (Strings{"x", "y", "old"}));
}

TEST_F(DirUtilTest, MakePathCreatesOnlyWhatIsMissing)
{
    Folder("T");
    int err = -99;
    EXPECT_EQ(m_util.MakePath(P("T/Logs"), &err), 0);
    EXPECT_TRUE(fs::is_directory(m_root / "T" / "Logs"));
    // A path that already exists gives -1, as an empty one does, so -1 alone does not mean that
    // the folder is missing. The error pointer may be null.
    EXPECT_EQ(m_util.MakePath(P("T/Logs"), &err), -1);
    EXPECT_EQ(m_util.MakePath("", &err), -1);
    EXPECT_EQ(m_util.MakePath(P("N/a/b"), nullptr), 0);
    EXPECT_TRUE(fs::is_directory(m_root / "N" / "a" / "b"));
}

TEST_F(DirUtilTest, MakePathNeverCreatesTheFirstComponent)
{
    // With a relative path the first component is "a", which is taken to exist. Since it doesn't,
    // making "a/b" fails with ENOENT. In an absolute path the first component is the empty one
    // before the slash, so nothing is lost there.
    fs::current_path(m_root);
    int err = 0;
    EXPECT_EQ(m_util.MakePath("a/b", &err), -1);
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(fs::exists(m_root / "a"));
    EXPECT_TRUE(fs::is_empty(m_root));
}

TEST_F(DirUtilTest, MakePathWalksOnAfterAFailure)
{
    Touch("file");
    int err = 0;
    // "file" is no folder: its children cannot be made, and the last error is kept.
    EXPECT_EQ(m_util.MakePath(P("file/x/y"), &err), -1);
    EXPECT_EQ(err, ENOTDIR);
}

TEST_F(DirUtilTest, MakeDirReportsTheErrorNumber)
{
    int err = -1;
    EXPECT_EQ(m_util.MakeDir(P("d"), &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(m_util.MakeDir(P("d"), &err), -1);
    EXPECT_EQ(err, EEXIST);
}

TEST_F(DirUtilTest, ListFilesMatchesTheMarkAfterTheFirstCharacter)
{
    Touch("x.TIF");
    Touch("y.tif.bak");
    Touch("tif");
    Touch(".tif");
    Touch("w.jpg");
    Folder("z.tif");
    Strings out;
    EXPECT_TRUE(m_util.ListFiles(out, m_dir, "tif", false));
    // Case is ignored and the mark may stand in the middle, as in y.tif.bak. The names "tif" and
    // ".tif" drop out because nothing stands before the extension. A folder whose name matches is
    // listed like a file.
    EXPECT_EQ(out, (Strings{P("x.TIF"), P("y.tif.bak"), P("z.tif")}));
}

TEST_F(DirUtilTest, ListFilesRecursesFirstAndSkipsLinkedFolders)
{
    Folder("b.lay");
    Touch("b.lay/inner.lay");
    Touch("a.lay");
    Folder("sub");
    Touch("sub/deep.LAY");
    // The link points back to the root, so following it would never end.
    fs::create_directory_symlink(m_root, m_root / "loop");
    Strings out;
    EXPECT_TRUE(m_util.ListFiles(out, m_dir, "lay", true));
    // The contents of b.lay come before b.lay itself. The folder sub is searched but not listed,
    // as its own name has no mark.
    EXPECT_EQ(out, (Strings{P("a.lay"), P("b.lay/inner.lay"), P("b.lay"), P("sub/deep.LAY")}));
}

TEST_F(DirUtilTest, ListingsAppendInUpperCasedNameOrder)
{
    Touch("Coords2.csv");
    Touch("Coords10.csv");
    Touch("Coords1.csv");
    Touch("coords3.csv");
    Touch("other.csv");
    Strings out = {"before"};
    EXPECT_TRUE(m_util.FindFiles(out, m_dir, "Coords", "csv", nullptr));
    // Names sort as text, not by number: '.' comes before '0', so Coords1 precedes Coords10, and
    // '1' comes before '2', so Coords10 precedes Coords2. The entry already in the vector stays
    // first and is not sorted in.
    EXPECT_EQ(out, (Strings{"before", P("Coords1.csv"), P("Coords10.csv"), P("Coords2.csv"),
                            P("coords3.csv")}));
}

TEST_F(DirUtilTest, FindFilesExcludesAndUpperCasesTheCallersText)
{
    Touch("IMG_001.jpg");
    Touch("IMG_THUMB_001.jpg");
    Touch("IMG_002.png");
    Touch("IMGjpg");
    Touch("IMjpg");
    std::string exclude = "thumb";
    Strings out;
    // The name needs only the right start and ending, with no dot between them, so IMGjpg matches;
    // IMjpg lacks the full start. The excluded text is found without regard to case, and the
    // caller's string is left upper-cased.
    EXPECT_TRUE(m_util.FindFiles(out, m_dir, "IMG", "jpg", &exclude));
    // Upper-cased name order: 'J' sorts before '_'.
    EXPECT_EQ(out, (Strings{P("IMGjpg"), P("IMG_001.jpg")}));
    EXPECT_EQ(exclude, "THUMB");

    std::string empty;
    out.clear();
    // An empty text occurs in any name, so an empty exclusion drops them all. To exclude nothing,
    // pass a null pointer.
    EXPECT_TRUE(m_util.FindFiles(out, m_dir, "IMG", "jpg", &empty));
    EXPECT_TRUE(out.empty());
}

TEST_F(DirUtilTest, FindFilesTreatsPatternCharactersLiterally)
{
    Touch("a[1].jpg");
    Touch("a1.jpg");
    Touch("a*b.jpg");
    Strings out;
    m_util.FindFiles(out, m_dir, "a[", "jpg", nullptr);
    EXPECT_EQ(out, (Strings{P("a[1].jpg")}));
    out.clear();
    // As a wildcard, "a*" would also take a[1].jpg and a1.jpg. The empty ending accepts any name
    // that starts right.
    m_util.FindFiles(out, m_dir, "a*", "", nullptr);
    EXPECT_EQ(out, (Strings{P("a*b.jpg")}));
}

TEST_F(DirUtilTest, ListSubfoldersGivesNamesOfFoldersOnly)
{
    Folder("beta");
    Folder("Alpha");
    Touch("file");
    Strings out;
    EXPECT_TRUE(m_util.ListSubfolders(out, m_dir));
    EXPECT_EQ(out, (Strings{"Alpha", "beta"}));
}

TEST_F(DirUtilTest, MissingFolderListsNothing)
{
    Strings out;
    // A missing folder still gives true, so the result does not tell whether the folder exists.
    EXPECT_TRUE(m_util.ListSubfolders(out, P("none")));
    EXPECT_TRUE(m_util.ListFiles(out, P("none"), "tif", true));
    EXPECT_TRUE(m_util.FindFiles(out, P("none"), "", "", nullptr));
    EXPECT_TRUE(out.empty());
}

TEST_F(DirUtilTest, DeleteFolderRemovesFilesButNotSubfolders)
{
    Folder("T/sub");
    Touch("T/a.txt");
    Touch("T/sub/kept.txt");
    // The files are already gone when the call returns false: the subfolder remains, so the folder
    // can't be removed. A false result therefore does not mean that nothing changed.
    EXPECT_FALSE(m_util.DeleteFolder(P("T")));
    EXPECT_FALSE(fs::exists(m_root / "T" / "a.txt"));
    EXPECT_TRUE(fs::exists(m_root / "T" / "sub" / "kept.txt"));

    Folder("U");
    Touch("U/a");
    Touch("U/b");
    EXPECT_TRUE(m_util.DeleteFolder(P("U")));
    EXPECT_FALSE(fs::exists(m_root / "U"));
    EXPECT_FALSE(m_util.DeleteFolder(P("U")));
}

TEST_F(DirUtilTest, DeleteFolderRemovesLinksAsLinks)
{
    Folder("outside");
    Touch("outside/precious");
    Touch("outside/file");
    Folder("T");
    Touch("T/a");
    fs::create_directory_symlink(m_root / "outside", m_root / "T" / "link");
    fs::create_symlink(m_root / "outside" / "file", m_root / "T" / "filelink");
    // Both links are removed as entries of T, so T ends up empty and can go, while the folder and
    // the file they point to stay.
    EXPECT_TRUE(m_util.DeleteFolder(P("T")));
    EXPECT_FALSE(fs::exists(m_root / "T"));
    EXPECT_TRUE(fs::exists(m_root / "outside" / "precious"));
    EXPECT_TRUE(fs::exists(m_root / "outside" / "file"));

    // A link in the folder's own place is not followed either.
    fs::create_directory_symlink(m_root / "outside", m_root / "V");
    EXPECT_FALSE(m_util.DeleteFolder(P("V")));
    EXPECT_TRUE(fs::exists(m_root / "outside" / "precious"));
}

TEST_F(DirUtilTest, SecondNameIsTheSameUtility)
{
    Folder("T");
    DirUtil util;
    EXPECT_EQ(util.MakePath(P("T/X"), nullptr), 0);
    const DirUtilL& base = util;
    EXPECT_TRUE(base.Exists(P("T/X")));
}

TEST(TextHelpers, ToUpperChangesOnlyAsciiLetters)
{
    EXPECT_EQ(ToUpper("a1-z\xE9"), "A1-Z\xE9");
    // The characters next to the letter ranges, '`' and '{' around a to z and '@' and '[' around A
    // to Z, show an off-by-one in the range test.
    EXPECT_EQ(ToUpper("`az{AZ@[ 09"), "`AZ{AZ@[ 09");
    // The text ends at the first zero character, even though the string holds five characters.
    EXPECT_EQ(ToUpper(std::string("ab\0cd", 5)), "AB");
    // The long input would show a fixed-size buffer inside the function.
    EXPECT_EQ(ToUpper(std::string(5000, 'q')), std::string(5000, 'Q'));
    EXPECT_EQ(ToUpper(""), "");
}

TEST(TextHelpers, ToUpperWLeavesNonAsciiUnchanged)
{
    EXPECT_EQ(ToUpperW(L"caf\u00e9"), L"CAF\u00e9");
    // The letter at 0101 has an upper-case form in Unicode, but only the z between the others
    // changes.
    EXPECT_EQ(ToUpperW(L"\u0101z\u4e2d"), L"\u0101Z\u4e2d");
    EXPECT_EQ(ToUpperW(std::wstring(L"ab\0cd", 5)), L"AB");
    EXPECT_EQ(ToUpperW(std::wstring(3000, L'x')), std::wstring(3000, L'X'));
}

}  // namespace
}  // namespace qm
