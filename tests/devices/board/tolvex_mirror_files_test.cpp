// The board controller's calibration mirror files: formats, readers with their fallbacks,
// writers, the board's hardware-info block and the uploads.
#include "devices/board/TolvexMirrorFiles.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "tests/devices/board/TolvexFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using test::TolvexOverPty;

// Golden texts, written by hand from the file layouts.
const char* const kPiezoDefaults =
    "0.3\t0.7\n0.2\t0.44\n0.12\t0.28\n0.08\t0.11\n0.57\t0.71\n0.37\t0.38\n0.16\t0.28\n0.09\t0.1";
const char* const kPidDefaults = "37\n0.85\n0.035\n0\n-0.092\n90.249\n";
// The order is a flag, camera 1, camera 2, a flag, the optics, the device and four numbers. Unlike
// the PID file, this one ends without a line break.
const char* const kHardwareDefaults =
    "0\nInvalidCamera\nInvalidCamera\n0\nZoom4XDetent\nTolvexController\n0\n0\n0\n0";

// Binary mode keeps the bytes as given, so that CR LF in a sample reaches the reader unchanged on
// each platform. The folder is made first because the controller's readers do not create it.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(TolvexMirrorFormats, DefaultsAsFiles)
{
    EXPECT_EQ(tolvex::FormatPiezoFile(tolvex::DefaultPiezoCalibration()), kPiezoDefaults);
    EXPECT_EQ(tolvex::FormatPidFile(tolvex::DefaultPid()), kPidDefaults);
    // The file shows six significant digits, which hides the tail of the widened float checked on
    // the next line.
    EXPECT_EQ(tolvex::FormatOpticsFile(tolvex::DefaultOpticsPixPerUm()), "0.33\n");
    EXPECT_EQ(tolvex::DefaultOpticsPixPerUm(), 0.33000001311302185);
    TolvexHardwareInfo info;
    // These file defaults are not those of a new object: the device is 63 here, and 39 in a
    // freshly constructed block.
    tolvex::SetHardwareInfoFileDefaults(info);
    EXPECT_EQ(tolvex::FormatHardwareInfoFile(info), kHardwareDefaults);
}

TEST(TolvexMirrorFormats, HardwareInfoRoundTripAndUnknownNames)
{
    // The struct holds numbers and the file holds names: 5 is DMK33UXCamera, 9 is See3Cam, optics
    // 2 is Microspin and device 40 is KeyenceGT.
    const TolvexHardwareInfo info{true, 5, 9, true, 2, 40, {1, -2, 3, 40000}};
    const std::string text = tolvex::FormatHardwareInfoFile(info);
    EXPECT_EQ(text, "1\nDMK33UXCamera\nSee3Cam\n1\nMicrospin\nKeyenceGT\n1\n-2\n3\n40000");
    TolvexHardwareInfo back;
    tolvex::ParseHardwareInfoFile(text, back);
    EXPECT_EQ(back, info);

    // Names outside the tables: camera 1, optics and device keep their values, camera 2 is
    // none. Line ends may be CR LF; a token that is no number keeps its field.
    TolvexHardwareInfo read{true, 9, 6, true, 1, 36, {7, 7, 7, 7}};
    tolvex::ParseHardwareInfoFile(
        "0\r\nNoSuchCamera\r\nNoSuchCamera\r\nx\r\nZoom99\r\nNoDevice\r\n1\r\n2\r\n", read);
    // The text ends after two of the four numbers, so the last two keep their 7.
    EXPECT_EQ(read, (TolvexHardwareInfo{false, 9, -1, true, 1, 36, {1, 2, 7, 7}}));

    // Words of the camera table that the writer does not name still read.
    tolvex::ParseHardwareInfoFile("1 DMKCamera VirtualCamera 0 Zoom70XL PiezoXYZ", read);
    EXPECT_EQ(read, (TolvexHardwareInfo{true, 5, 7, false, 0, 39, {1, 2, 7, 7}}));
    // Reading accepts more names than writing gives back: 5 comes out under its other name, and
    // camera 7 as InvalidCamera, so it does not survive a round trip. The first three lines are 2
    // + 14 + 14 = 30 characters.
    EXPECT_EQ(tolvex::FormatHardwareInfoFile(read).substr(0, 30), "1\nDMK33UXCamera\nInvalidCamera\n");
}

TEST(TolvexMirrorFormats, NumberFilesReadInOrderUntilTheFirstBadValue)
{
    struct Case {
        const char* text;
        TolvexPid expected;
    };
    // Six different start values show which entries a reader left alone.
    const TolvexPid before = {1, 2, 3, 4, 5, 6};
    // Values already read before the bad one are kept, so a damaged file gives a mix of new and
    // old. A number too large for a double and "nan" both stop the reading, and values after the
    // sixth are ignored.
    const Case cases[] = {
        {"38\r\n0.9\r\n0.04\r\n0\r\n-0.1\r\n91\r\n", {38, 0.9, 0.04, 0, -0.1, 91}},
        {"38\n0.9\nabc\n0.5\n", {38, 0.9, 3, 4, 5, 6}},
        {"38\n0.9x\n0.5\n", {38, 0.9, 3, 4, 5, 6}},  // the stream stops at the 'x'
        {"38\n1e999\n0.5\n", {38, 2, 3, 4, 5, 6}},
        {"nan 7", {1, 2, 3, 4, 5, 6}},
        {"", {1, 2, 3, 4, 5, 6}},
        {"9 8 7 6 5 4 3 2 1", {9, 8, 7, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        TolvexPid pid = before;
        tolvex::ParsePidFile(c.text, pid);
        EXPECT_EQ(pid, c.expected) << c.text;
    }

    TolvexPiezoCalibration piezo;
    tolvex::ParsePiezoFile(kPiezoDefaults, piezo);
    EXPECT_EQ(piezo, tolvex::DefaultPiezoCalibration());
    double scale = 0.0;
    tolvex::ParseOpticsFile("0.5123\r\n", scale);
    EXPECT_EQ(scale, 0.5123);
}

TEST(TolvexMirrorFormats, BoardBlock)
{
    struct Case {
        const char* line;
        TolvexHardwareInfo expected;
    };
    const TolvexHardwareInfo before{true, 9, 9, true, 2, 40, {5, 5, 5, 5}};
    // The six codes are single characters with optional blanks, so "113142" reads as 1, 1, 3, 1,
    // 4, 2. Cameras 1, 2 and 3 become 5, 6 and 9, optics codes are one above their index, and
    // devices 2, 3 and 4 become 39, 40 and 63. Unknown codes give -1. A number that is negative or
    // too large, such as 4000000000, leaves the four numbers as they were.
    const Case cases[] = {
        {"0 2 1 0 1 4 7 8 9 10", {false, 6, 5, false, 0, 63, {7, 8, 9, 10}}},
        {"113142 1 2 3 4", {true, 5, 9, true, 3, 39, {1, 2, 3, 4}}},
        {"  1 3 3 0 3 3   4000000000 1 2 3", {true, 9, 9, false, 2, 40, {5, 5, 5, 5}}},
        {"0 9 x 0 7 5 -1 2 3 4", {false, -1, -1, false, -1, -1, {5, 5, 5, 5}}},
        {"1 3", {true, 9, 9, true, 2, 40, {5, 5, 5, 5}}},
        {"", before},
    };
    for (const Case& c : cases) {
        TolvexHardwareInfo info = before;
        tolvex::ParseHardwareInfoBlock(c.line, info);
        EXPECT_EQ(info, c.expected) << c.line;
    }

    // Cameras 9 and 6 in this order keep their values along with the optics and device. The same
    // two swapped, below, have these replaced by fixed ones. The first flag and the four numbers
    // are cleared in both cases.
    TolvexHardwareInfo kept{true, 9, 6, true, 2, 40, {1, 2, 3, 4}};
    tolvex::SanitizeHardwareInfo(kept);
    EXPECT_EQ(kept, (TolvexHardwareInfo{false, 9, 6, true, 2, 40, {0, 0, 0, 0}}));
    TolvexHardwareInfo replaced{true, 6, 9, true, 2, 40, {1, 2, 3, 4}};
    tolvex::SanitizeHardwareInfo(replaced);
    EXPECT_EQ(replaced, (TolvexHardwareInfo{false, 5, -1, false, 3, 39, {0, 0, 0, 0}}));
}

TEST(TolvexMirrorFormats, UploadLines)
{
    std::vector<std::string> lines;
    ASSERT_TRUE(tolvex::PiezoUploadLines(tolvex::DefaultPiezoCalibration(), lines));
    // The board gets the values in another order than the file: the second column of the lower
    // four rows, their first column, then the second and first columns of the upper four. Sorting
    // them like the file would load wrong constants.
    EXPECT_EQ(lines, (Texts{"0F 5\r", "0.710000\r", "0.380000\r", "0.280000\r", "0.100000\r",
                            "0.570000\r", "0.370000\r", "0.160000\r", "0.090000\r", "0.700000\r",
                            "0.440000\r", "0.280000\r", "0.110000\r", "0.300000\r", "0.200000\r",
                            "0.120000\r", "0.080000\r"}));
    ASSERT_TRUE(tolvex::OpticsUploadLines(tolvex::DefaultOpticsPixPerUm(), lines));
    EXPECT_EQ(lines, (Texts{"0F 6\r", "0.330000\r"}));
    // This is the reverse of the block's codes: camera 9 goes out as 3, optics 1 as 2 and device
    // 63 as 4. Camera 10 has no code and becomes 0.
    ASSERT_TRUE(tolvex::HardwareInfoUploadLines({true, 9, 10, false, 1, 63, {3, 0, -1, 12}}, lines));
    EXPECT_EQ(lines, (Texts{"0F 4\r", "1\r", "3\r", "0\r", "0\r", "2\r", "4\r", "3\r", "0\r",
                            "-1\r", "12\r"}));

    // A value whose line would overflow the line buffer, or that is no number, stops the whole
    // upload before its header.
    TolvexPid pid = tolvex::DefaultPid();
    pid[4] = 1e60;
    // 1e60 needs 61 + 7 + 1 = 69 characters where 63 fit. The list is emptied as well, so no half
    // upload is left for a caller to send.
    EXPECT_FALSE(tolvex::PidUploadLines(pid, lines));
    EXPECT_TRUE(lines.empty());
    pid[4] = 1e50;  // 51 digits and ".000000\r" still fit
    EXPECT_TRUE(tolvex::PidUploadLines(pid, lines));
    // "nan" and "-inf" would fit the buffer easily, so they need a check of their own.
    EXPECT_FALSE(tolvex::OpticsUploadLines(std::nan(""), lines));
    EXPECT_FALSE(tolvex::OpticsUploadLines(-std::numeric_limits<double>::infinity(), lines));
}

// --- The controller's files ---

class TolvexFiles : public ::testing::Test {
protected:
    // The controller looks for its files beside the executable, so that folder is redirected to a
    // temporary one. It must be set back afterwards, or later tests would use a folder that is
    // gone.
    void SetUp() override { SetExecutableDirOverride(m_dir.Path()); }
    void TearDown() override { SetExecutableDirOverride({}); }
    fs::path Flash() const { return m_dir / "FlashMemory"; }

    test::MessageLogCapture m_log;
    test::TempDir m_dir;
    CTolvexController m_board;
};

TEST_F(TolvexFiles, WritersCreateTheFolderAndWriteExactBytes)
{
    // Neither "bin" nor "release" exists yet, so the writers have to create the whole path and not
    // just the last folder.
    SetExecutableDirOverride(m_dir / "bin" / "release");
    const fs::path flash = m_dir / "bin" / "release" / "FlashMemory";
    EXPECT_EQ(m_board.GetFlashMemoryFolder(), flash.string());
    m_board.PiezoCalibration() = tolvex::DefaultPiezoCalibration();
    m_board.TemperaturePid() = tolvex::DefaultPid();
    m_board.ReadHardwareInfoFile();  // missing: the file defaults

    EXPECT_EQ(m_board.WritePiezoCalibrationFile(), 1);
    EXPECT_EQ(m_board.WriteTemperaturePIDFile(), 1);
    EXPECT_EQ(m_board.WriteOpticsPixPerUmFile(), 1);
    EXPECT_EQ(m_board.WriteHardwareInfoFile(), 1);
    EXPECT_EQ(test::ReadBytes(flash / "PiezoCalibration.ini"), kPiezoDefaults);
    EXPECT_EQ(test::ReadBytes(flash / "TemperaturePID.ini"), kPidDefaults);
    EXPECT_EQ(test::ReadBytes(flash / "OpticsPixPerUm.ini"), "0.33\n");
    EXPECT_EQ(test::ReadBytes(flash / "HardwareInfo.ini"), kHardwareDefaults);
    // Exactly four entries also means that no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(flash), fs::directory_iterator()), 4);

    // Read back into another controller.
    CTolvexController other;
    // This call does more than count: it loads the four files into the controller, and 0 means
    // that none was missing.
    EXPECT_EQ(other.GetMissingSettingsFiles(), 0);
    EXPECT_EQ(other.PiezoCalibration(), tolvex::DefaultPiezoCalibration());
    EXPECT_EQ(other.TemperaturePid(), tolvex::DefaultPid());
    EXPECT_EQ(other.GetOpticsPixPerUm(), 0.33);  // six digits were kept
    EXPECT_EQ(other.HardwareInfo(), m_board.HardwareInfo());
}

TEST_F(TolvexFiles, AWriterThatCannotWriteFailsAndLeavesNothing)
{
    WriteBytes(m_dir / "FlashMemory", "not a folder");
    // A plain file stands where the folder should be, so the folder cannot be created; the writer
    // must report -1 and leave that file as it is.
    EXPECT_EQ(m_board.WriteOpticsPixPerUmFile(), -1);
    EXPECT_EQ(test::ReadBytes(m_dir / "FlashMemory"), "not a folder");
    EXPECT_TRUE(m_log.InFile("Cannot write calibration file"));
}

TEST_F(TolvexFiles, MissingFilesGiveTheirDefaultsAndTheMask)
{
    // Each missing file sets one bit, 2 + 4 + 8 + 16 = 30. The 16 belongs to the PID file, as the
    // check after the other three are written shows.
    EXPECT_EQ(m_board.GetMissingSettingsFiles(), 30);
    EXPECT_FALSE(fs::exists(Flash()));  // readers never create the folder
    EXPECT_EQ(m_board.TemperaturePid(), tolvex::DefaultPid());
    EXPECT_EQ(m_board.PiezoCalibration(), tolvex::DefaultPiezoCalibration());
    EXPECT_EQ(m_board.GetOpticsPixPerUm(), 0.33000001311302185);
    EXPECT_EQ(m_board.HardwareInfo(), (TolvexHardwareInfo{false, -1, -1, false, 3, 63, {}}));

    m_board.WritePiezoCalibrationFile();
    m_board.WriteOpticsPixPerUmFile();
    m_board.WriteHardwareInfoFile();
    // Values that differ from the defaults show that a missing file resets the set in memory and
    // does not just leave it alone.
    m_board.TemperaturePid() = {50, 1, 1, 1, 1, 1};
    EXPECT_EQ(m_board.GetMissingSettingsFiles(), 16);
    EXPECT_EQ(m_board.TemperaturePid(), tolvex::DefaultPid());

    fs::create_directory(Flash() / "TemperaturePID.ini");  // a folder does not open as a file
    EXPECT_EQ(m_board.GetMissingSettingsFiles(), 16);
}

TEST_F(TolvexFiles, RangeChecks)
{
    struct OpticsCase {
        double value;
        double expected;
    };
    // Both limits, 0.01 and 100, are still valid. A value outside them becomes 0.496, which is not
    // the 0.33 used when the file is missing, and the check returns 1 either way.
    for (const OpticsCase c : {OpticsCase{0.33, 0.33}, {0.01, 0.01}, {100.0, 100.0},
                               {0.009, 0.496}, {500.0, 0.496}, {-1.0, 0.496}}) {
        m_board.SetOpticsPixPerUm(c.value);
        EXPECT_EQ(m_board.CheckOpticsPixPerUm(), 1);
        EXPECT_EQ(m_board.GetOpticsPixPerUm(), c.expected) << c.value;
    }
    // 100.0 is still accepted as a set point, and the constants of 9 pass with it. Once the set
    // point is 0.5, the whole set is replaced, not just that value.
    m_board.TemperaturePid() = {100.0, 9, 9, 9, 9, 9};
    m_board.CheckTemperaturePID();
    EXPECT_EQ(m_board.TemperaturePid()[1], 9.0);
    m_board.TemperaturePid()[0] = 0.5;
    m_board.CheckTemperaturePID();
    EXPECT_EQ(m_board.TemperaturePid(), tolvex::DefaultPid());

    m_board.PiezoCalibration().a[0] = 10.0;
    // 42.0 passes because the first value, at 10.0, is still in range. Raising that one to 10.5
    // resets the complete calibration.
    m_board.PiezoCalibration().d[3] = 42.0;
    m_board.CheckPiezoCalibration();
    EXPECT_EQ(m_board.PiezoCalibration().d[3], 42.0);
    m_board.PiezoCalibration().a[0] = 10.5;
    m_board.CheckPiezoCalibration();
    EXPECT_EQ(m_board.PiezoCalibration(), tolvex::DefaultPiezoCalibration());
}

// --- Initialize and uploads against the board ---

TEST_F(TolvexOverPty, InitializeFromFourFilesOnlyDisablesTheAxes)
{
    WriteBytes(Flash() / "HardwareInfo.ini",
               "1\r\nSee3Cam\r\nLogitechWebCam\r\n1\r\nZoom45\r\nPiezoXYZ\r\n1\r\n2\r\n3\r\n4\r\n");
    WriteBytes(Flash() / "OpticsPixPerUm.ini", "500\n");  // read at once: no range check
    // 0.5 and the 20 below would fail the range checks tested above, yet they are expected back
    // unchanged: settings read from files are taken as they stand.
    WriteBytes(Flash() / "TemperaturePID.ini", "0.5\n1\n2\n3\n4\n5\n");
    WriteBytes(Flash() / "PiezoCalibration.ini", "20\t1\n");
    OpenBoard();
    // The move enables axis 2, so that the effect of Initialize on it can be seen.
    m_board.MoveStepsC(2, 5);
    m_sim.ClearReceived();
    EXPECT_EQ(m_board.Initialize(), 1);
    // With the files present the board is not asked for its hardware block. Axis number 0 in the
    // line stands for every axis, which is why axis 2 counts as disabled afterwards.
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0E 0 0"}));
    EXPECT_FALSE(m_board.IsAxisEnabled(2));
    EXPECT_EQ(m_board.HardwareInfo(), (TolvexHardwareInfo{true, 9, 6, true, 1, 39, {1, 2, 3, 4}}));
    EXPECT_EQ(m_board.GetOpticsPixPerUm(), 500.0);
    EXPECT_EQ(m_board.TemperaturePid(), (TolvexPid{0.5, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m_board.PiezoCalibration().a[0], 20.0);
    EXPECT_EQ(m_board.PiezoCalibration().b[0], 1.0);
}

TEST_F(TolvexOverPty, InitializeWithoutFolderAsksTheBoardAndSanitises)
{
    // Parsed alone, this block would give cameras 6 and 5, optics 0, device 63 and the numbers 7
    // to 10. The result below shows that the sanitising step runs after the parsing.
    m_sim.SetHardwareBlock("0 2 1 0 1 4 7 8 9 10");
    OpenBoard();
    EXPECT_EQ(m_board.Initialize(), 1);
    EXPECT_EQ(m_sim.FrameTexts(), (Texts{"0I 4", "0E 0 0"}));
    EXPECT_EQ(m_board.HardwareInfo(), (TolvexHardwareInfo{false, 5, -1, false, 3, 39, {0, 0, 0, 0}}));
    EXPECT_EQ(m_board.GetOpticsPixPerUm(), 0.33000001311302185);
    EXPECT_EQ(m_board.TemperaturePid(), tolvex::DefaultPid());
    EXPECT_EQ(m_board.PiezoCalibration(), tolvex::DefaultPiezoCalibration());
    // Initialising from the board writes nothing to disk, so the next start asks the board again.
    EXPECT_FALSE(fs::exists(Flash()));
    EXPECT_EQ(m_board.GetMissingSettingsFiles(), 30);
}

TEST_F(TolvexOverPty, UploadsRewriteTheFileAndSendTheValues)
{
    OpenBoard();
    m_board.GetMissingSettingsFiles();  // every set at its default
    EXPECT_EQ(m_board.UploadPiezoCalibration(), 1);
    EXPECT_EQ(m_board.UploadTemperaturePID(), 1);
    EXPECT_EQ(m_board.UploadOpticsPixPerUm(), 1);
    EXPECT_EQ(m_board.UploadHardwareInfo(), 1);

    const std::vector<sim::TolvexSimulator::Upload> uploads = m_sim.Uploads();
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[0].block, 5);
    // The size is asserted first because front and back of an empty vector are undefined.
    ASSERT_EQ(uploads[0].values.size(), 16u);
    EXPECT_EQ(uploads[0].values.front(), "0.710000");
    EXPECT_EQ(uploads[0].values.back(), "0.080000");
    EXPECT_EQ(uploads[1].block, 3);
    EXPECT_EQ(uploads[1].values, (Texts{"37.000000", "0.850000", "0.035000", "0.000000",
                                        "-0.092000", "90.249000"}));
    EXPECT_EQ(uploads[2].block, 6);
    EXPECT_EQ(uploads[2].values, (Texts{"0.330000"}));
    EXPECT_EQ(uploads[3].block, 4);
    EXPECT_EQ(uploads[3].values, (Texts{"0", "0", "0", "0", "4", "4", "0", "0", "0", "0"}));
    // Each upload is one header line and its values: 1 + 16, 1 + 6, 1 + 1 and 1 + 10.
    EXPECT_EQ(m_sim.FrameCount(), 17u + 7u + 2u + 11u);

    EXPECT_EQ(test::ReadBytes(Flash() / "PiezoCalibration.ini"), kPiezoDefaults);
    EXPECT_EQ(test::ReadBytes(Flash() / "TemperaturePID.ini"), kPidDefaults);
    EXPECT_EQ(test::ReadBytes(Flash() / "OpticsPixPerUm.ini"), "0.33\n");
    EXPECT_EQ(test::ReadBytes(Flash() / "HardwareInfo.ini"), kHardwareDefaults);
}

TEST_F(TolvexOverPty, AnUploadWithAValueThatCannotBeSentSendsNothing)
{
    OpenBoard();
    m_board.GetMissingSettingsFiles();
    // -1e70 prints as a sign, 71 digits, ".000000" and the carriage return, 80 characters in all.
    // It sits in the middle of the set, so a check made line by line while sending would already
    // have started the upload.
    m_board.PiezoCalibration().c[2] = -1e70;
    EXPECT_EQ(m_board.UploadPiezoCalibration(), -1);
    EXPECT_EQ(m_sim.FrameCount(), 0u);
    EXPECT_TRUE(m_log.InFile("piezo calibration upload refused"));

    // A file that cannot be written does not stop an upload of good values.
    m_board.PiezoCalibration() = tolvex::DefaultPiezoCalibration();
    fs::remove_all(Flash());
    WriteBytes(Flash(), "blocked");
    // The return value speaks for the transfer to the board alone; 17 frames are the header and 16
    // values.
    EXPECT_EQ(m_board.UploadPiezoCalibration(), 1);
    EXPECT_EQ(m_sim.FrameCount(), 17u);
}

}  // namespace
}  // namespace qm
