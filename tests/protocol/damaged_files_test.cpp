// Hand-edited and damaged data files: each kind of damage users produce (short entry lines,
// Windows line ends and byte-order marks, folders and FIFOs given as files, ids that are no
// numbers) loads with a clear result and message and keeps every block it still holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/SerialPortInfo.h"
#include "devices/instruments/ThorTempControlTC200.h"
#include "display/Display.h"
#include "imaging/Camera.h"
#include "platform/Numbers.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "protocol/DataFile.h"
#include "protocol/ObjectFactories.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

// The path comes from __FILE__, so the tests read their fixtures from the source tree as it was
// named at build time. The tree has to be there, at that path, when the tests run.
const fs::path kFixtures = fs::path(__FILE__).parent_path() / "damaged";
const fs::path kCorpus = fs::path(__FILE__).parent_path() / "corpus";

// In the refusals at open, this line follows the one that gives the path and the reason, so those
// rows expect two log lines for one failed load.
constexpr const char* kCannotOpen = "Cannot open input file.\n";

// The message of a value that does not parse, and the line naming the refused file: file is
// its kind and "{hardware}" or "{test}", which the rows fill in with the file's path.
std::string Unreadable(const std::string& block, const std::string& after, const std::string& file,
                       int line, const std::string& word)
{
    return "Unreadable value in data file (" + block + ", after " + after + ")\n...Exiting\n\n" +
           "Cannot load " + file + ": line " + std::to_string(line) + ": unreadable value in " +
           block + " after " + after + ": \"" + word + "\"\n";
}

// The expected logs are put together before the files are written, so they carry marks in place of
// paths, and the real paths go in only when a row is checked. Text without a mark, such as an
// empty log, comes back unchanged.
std::string WithPaths(std::string text, const std::string& hardware, const std::string& test)
{
    for (const auto& [mark, path] : {std::pair<std::string, std::string>{"{hardware}", hardware},
                                     std::pair<std::string, std::string>{"{test}", test}}) {
        // The search starts again from the front after each replacement, so a path must not
        // contain its own mark or the loop would not end. The hardware path goes in first, which
        // means it must not contain "{test}" either.
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), path);
        }
    }
    return text;
}

// What a loaded collection holds: devices (id, type, port; a temperature controller's set
// point), cameras (id, type code), optics, display windows (id, type), charts, sets.
std::string DeviceSummary(const Collection& c)
{
    // The parts come out in the order the containers iterate, not in file order: a file that lists
    // device 6 before device 3 is expected as "D3... D6...". Expected strings have to follow that
    // order.
    std::string s;
    // The separator goes in front of a part only when something is already there, so an empty
    // collection gives "" and no string starts or ends with a space.
    const auto add = [&s](const std::string& part) { s += (s.empty() ? "" : " ") + part; };
    for (const auto& [id, device] : c.devices) {
        std::string part =
            "D" + std::to_string(id) + ":" + device->GetTypeName() + ":" + device->GetPortName();
        // The set point belongs to this one device type, hence the cast; for other devices it
        // yields null and the part ends at the port. A device without a port still keeps its last
        // colon, as in "D1:tvGen2:".
        if (const auto* tc200 = dynamic_cast<const ThorTempControlTC200*>(device.get())) {
            // The default format keeps whole numbers short: the rows expect "@37" and "@38", with
            // no trailing decimals.
            part += "@" + FormatDefault(tc200->GetSetPoint());
        }
        add(part);
    }
    for (const auto& [id, camera] : c.cameras) {
        add("C" + std::to_string(id) + ":" + std::to_string(camera->GetTypeCode()));
    }
    // A type of -1 stands for no optics read, so a lost optics block shows as a missing "O" part.
    if (c.opticsType != -1) {
        add("O" + std::to_string(c.opticsType));
    }
    for (const auto& [id, display] : c.displays) {
        add("W" + std::to_string(id) + ":" + std::to_string(display->displayType));
    }
    for (const auto& [id, chart] : c.charts) {
        add("G" + std::to_string(id));
    }
    // Only the number of sets is reported, and no part is added for zero, so rows without sets
    // need not mention them.
    if (c.setTable.GetSetCount() > 0) {
        add("S" + std::to_string(c.setTable.GetSetCount()));
    }
    return s;
}

// Every test here loads through the one DataFile and the one collection pointer below, often many
// times in a row. That also checks that a refused load leaves the reader fit for the next one.
class DamagedFiles : public ::testing::Test {
protected:
    // Reset is called without an object, so what it clears lives outside the fixture and would
    // otherwise carry over into the next test.
    void TearDown() override { HardwareIdentity::Reset(); }

    // Writing to a name already in use replaces that file, which the row loops rely on when they
    // reuse "Hardware.ini" or "damaged.tst".
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir / name).string();
        // Binary mode keeps \r\n, lone \r and NUL bytes exactly as given. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before a loader
        // opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Hardware(const std::string& blocks)
    {
        return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n"
               "\r\n" +
               blocks;
    }
    // The collection as the program writes it back into a test file.
    std::string Written(Collection& collection)
    {
        // Comparing these bytes is stricter than comparing DeviceSummary, which leaves out most of
        // what an entry holds, such as window sizes and camera words.
        return test::CrlfBytes([&](std::ostream& out) { file.WriteTestFile(out, collection); });
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes last, after
    // the DataFile that may have read from it.
    test::TempDir dir;
    DataFile file;
    // The loaders fill this pointer. It is expected to be set even after a value was refused, and
    // then to hold just the entries read before that value, with nothing left from the load
    // before.
    std::unique_ptr<Collection> out;
    // Passed to the loaders by reference and cleared before it is used again, so that no word from
    // one load reaches the next.
    std::string token;

private:
    // The makers, the empty port list and the detector that finds 0 cameras take the place of the
    // real ones for the life of the fixture. Results then do not depend on what is plugged into
    // the machine running the tests.
    ScopedCollectionMaker m_crimble{17, [] { return std::make_unique<test::FakeCrimble>(); }};
    ScopedCollectionMaker m_biaxial{16, [] { return std::make_unique<test::FakeCollection>(16); }};
    ScopedSerialPorts m_noPorts{{}};
    ScopedCameraDetector m_noCamera{[] { return 0; }};
};

// A template with two protocol blocks and no BEGIN_FILE header. It is enough for a load to return
// 1, and it sets no temperature, so a controller keeps its own set point.
const std::string kHardwareTemplate =
    "\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\nZoom\t1.75\r\n";

// Each row loads one pair of files and compares the result, the whole log and the blocks that
// survived. A short line that is accepted must be silent: those rows expect an empty log.
TEST_F(DamagedFiles, HardwareFileRows)
{
    struct Row {
        const char* name;
        std::string hardware;  // the hardware file's blocks
        std::string test;      // the test file read as template; kHardwareTemplate when empty
        // 1 when both files loaded, 0 when a value in either was refused.
        int result;
        std::string log;
        const char* holds;
    };
    // A camera line without its line end, so a row can append a tab and a keyword and make that
    // keyword the last word. Where a second camera is needed, "2" + dmk.substr(1) swaps the id in
    // front.
    const std::string dmk = "1\tDMKCamera\tUSB\tAuto\tAuto";
    // The leading \r\n ends the entry line before it. The block serves as a witness: if a short
    // camera line took its missing words from the lines below, "O1" would be gone from the
    // summary.
    const std::string optics = "\r\n\r\nBEGIN_OPTICS\r\n1\tZoom45\r\n";
    // Two rows show where a set point comes from. A controller without words and without a
    // template value reports 37; in the last row the hardware file says 37.5 and the template's
    // TemperatureSetPoint says 38, and the template wins, giving "@38".
    const Row rows[] = {
        // Short entry lines keep the next entry and the next block.
        {"camera without words", "BEGIN_CAMERAS\r\n1\tDMKCamera\r\n" + optics, "", 1, "",
         "C1:5 O1"},
        {"camera before the windows",
         "BEGIN_CAMERAS\r\n1\tDMKCamera\tUSB\r\n\r\nBEGIN_DISPLAYS\r\n"
         "1\tVideo\t1\tLive_Video\t640\t480\t200\t200\tFixedAspectRatio\r\n",
         "", 1, "", "C1:5 W1:2"},
        {"Maxfps last", "BEGIN_CAMERAS\r\n" + dmk + "\tMaxfps" + optics, "", 1, "", "C1:5 O1"},
        {"PixPerUmPerZoom last", "BEGIN_CAMERAS\r\n" + dmk + "\tPixPerUmPerZoom" + optics, "", 1,
         "", "C1:5 O1"},
        {"CameraIndex last", "BEGIN_CAMERAS\r\n" + dmk + "\tCameraIndex" + optics, "", 1, "",
         "C1:5 O1"},
        {"Resolution last", "BEGIN_CAMERAS\r\n" + dmk + "\tResolution" + optics, "", 1, "",
         "C1:5 O1"},
        {"ROI cut short", "BEGIN_CAMERAS\r\n" + dmk + "\tROI 1 2" + optics, "", 1, "", "C1:5 O1"},
        {"webcam Focus last", "BEGIN_CAMERAS\r\n1\tLogitechWebCam\tFocus\r\n2" + dmk.substr(1), "",
         1, "", "C1:6 C2:5"},
        {"See3Cam Maxfps last", "BEGIN_CAMERAS\r\n1\tSee3Cam\tMaxfps" + optics, "", 1, "",
         "C1:9 O1"},
        {"the old corpus camera line", "BEGIN_CAMERAS\r\n1\tDMKCamera\tMaxfps\t15" + optics, "", 1,
         "", "C1:5 O1"},
        {"tvGen2 without port", "BEGIN_DEVICES\r\n1\ttvGen2\r\n2\tKeyenceGT\tCOM5\r\n", "", 1, "",
         "D1:tvGen2: D2:KeyenceGT:COM5"},
        {"Quellometer without port",
         "BEGIN_DEVICES\r\n1\tQuellometer\r\n\r\nBEGIN_CAMERAS\r\n" + dmk + "\r\n", "", 1, "",
         "D1:Quellometer: C1:5"},
        {"LabviewDevice without words",
         "BEGIN_DEVICES\r\n6\tLabviewDevice\r\n3\tKeyenceGT\tCOM5\r\n", "", 1, "",
         "D3:KeyenceGT:COM5 D6:LabviewDevice:"},
        {"KeyenceGT Location last",
         "BEGIN_DEVICES\r\n3\tKeyenceGT\tCOM5\tLocation\r\n\r\nBEGIN_CAMERAS\r\n" + dmk + "\r\n",
         "", 1, "", "D3:KeyenceGT:COM5 C1:5"},
        {"KeyenceGT Axis last",
         "BEGIN_DEVICES\r\n3\tKeyenceGT\tCOM5\tAxis\r\n4\tKeyenceGT\tCOM6\r\n", "", 1, "",
         "D3:KeyenceGT:COM5 D4:KeyenceGT:COM6"},
        {"temperature controller without words",
         "BEGIN_DEVICES\r\n5\tThorTempControlTC200\r\n6\tLabviewDevice\tCOM7\t115200\r\n", "", 1,
         "", "D5:ThorTempControlTC200:@37 D6:LabviewDevice:COM7"},
        {"piezo without words", "BEGIN_DEVICES\r\n2\tPiezoXYZ\r\n3\tKeyenceGT\tCOM5\r\n", "", 1, "",
         "D2:PiezoXYZ: D3:KeyenceGT:COM5"},
        {"console without its numbers",
         "BEGIN_DISPLAYS\r\n0\tConsole\r\n1\tVideo\t1\tLive\t640\t480\t200\t200\r\n", "", 1, "",
         "W0:0 W1:2"},
        // Ids that are no whole numbers fail the read instead of merging entries under 0.
        {"device ids no numbers", "BEGIN_DEVICES\r\nnan\ttvGen2\tCOM3\r\nx\ttvGen2\tCOM4\r\n", "",
         0, Unreadable("BEGIN_DEVICES", "BEGIN_DEVICES", "hardware file {hardware}", 8, "nan"), ""},
        {"second device id no number", "BEGIN_DEVICES\r\n1\ttvGen2\tCOM3\r\nx\ttvGen2\tCOM4\r\n",
         "", 0, Unreadable("BEGIN_DEVICES", "1", "hardware file {hardware}", 9, "x"), "D1:tvGen2:COM3"},
        {"camera id no number", "BEGIN_CAMERAS\r\none\tDMKCamera\tUSB\tAuto\tAuto" + optics, "", 0,
         Unreadable("BEGIN_CAMERAS", "BEGIN_CAMERAS", "hardware file {hardware}", 8, "one"), ""},
        {"display id no number", "BEGIN_DISPLAYS\r\n1.5\tVideo\t1\tLive\t640\t480\t200\t200\r\n",
         "", 0, Unreadable("BEGIN_DISPLAYS", "BEGIN_DISPLAYS", "hardware file {hardware}", 8, "1.5"), ""},
        {"optics id no number", "BEGIN_OPTICS\r\nI\tZoom45\r\n", "", 0,
         Unreadable("BEGIN_OPTICS", "BEGIN_OPTICS", "hardware file {hardware}", 8, "I"), ""},
        {"chart id no number", "", "\r\nBEGIN_CHARTS\r\nfirst\tForce_mN\r\n" + kHardwareTemplate, 0,
         Unreadable("BEGIN_CHARTS", "BEGIN_CHARTS", "test file {test}", 3, "first"), ""},
        // Reading a file sends nothing to an instrument: the set point waits for the connect.
        {"set point of a closed temperature controller",
         "BEGIN_DEVICES\r\n5\tThorTempControlTC200\tCOM6\tAutoDetectCOM\tTemperature\t37.5\r\n",
         "\r\nBEGIN_HARDWAREOPTS\r\nTemperatureSetPoint\t38\r\n\r\nBEGIN_CONTROLS\r\nZoom\t1."
         "75\r\n",
         1, "", "D5:ThorTempControlTC200:COM6@38"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string hardwareBytes = Hardware(row.hardware);
        // Most rows damage only the hardware file and leave the template empty, which picks the
        // default. An empty template file therefore cannot be tested here; that case has its own
        // row in EveryRefusalNamesItsFileAndWhy.
        const std::string testBytes = row.test.empty() ? kHardwareTemplate : row.test;
        const std::string hardware = Write("Hardware.ini", hardwareBytes);
        const std::string test = Write("run1.tst", testBytes);
        // Created anew for each row, so the comparison below sees the messages of this load alone.
        LogCapture log;
        token.clear();
        EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, test, token), row.result);
        EXPECT_EQ(log.Text(), WithPaths(row.log, hardware, test));
        // An ASSERT rather than an EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(DeviceSummary(*out), row.holds);
        // Loading must not rewrite, complete or normalise the user's files, whether it succeeds or
        // refuses them.
        EXPECT_EQ(test::ReadBytes(hardware), hardwareBytes);
        EXPECT_EQ(test::ReadBytes(test), testBytes);
        // The input has to be closed on the refusal path as well as after a full read.
        EXPECT_FALSE(file.IsInputOpen());
    }
}

// Windows editors: CR-only line ends and a UTF-8 byte-order mark read as the clean file does.
TEST_F(DamagedFiles, LineEndsAndByteOrderMarkReadAsTheCleanFile)
{
    // Erasing every \n turns \r\n into a lone \r, so the line count stays the same while a reader
    // that splits at \n alone would see a single line.
    const auto crOnly = [](std::string bytes) {
        std::erase(bytes, '\n');
        return bytes;
    };
    // The mark sits directly before the first keyword, so a reader that kept it would not
    // recognise BEGIN_FILE.
    const auto withMark = [](const std::string& bytes) { return "\xEF\xBB\xBF" + bytes; };
    const std::string hardwareBytes = test::ReadBytes(kFixtures / "hardware_crimble.ini");
    const std::string crimbleBytes = test::ReadBytes(kFixtures / "crimble.tst");
    const std::string biaxialBytes = test::ReadBytes(kFixtures / "biaxial.tst");

    // The clean files, as they read.
    const std::string hardware = Write("Hardware.ini", hardwareBytes);
    const std::string crimble = Write("crimble.tst", crimbleBytes);
    // The clean results are the measure for the damaged ones, so a failure here stops the test
    // instead of comparing against nothing.
    ASSERT_EQ(file.LoadHardwareAndTemplate(out, hardware, crimble, token), 1);
    const std::string hardwareRead = Written(*out);
    // The later checks only compare damaged with clean. Spelling out the content here keeps them
    // from passing on two equally empty collections.
    EXPECT_EQ(DeviceSummary(*out),
              "D1:Quellometer:COM4 D3:KeyenceGT:COM5 D5:ThorTempControlTC200:COM6@38 "
              "D6:LabviewDevice:COM7 C1:5 C2:6 O1 W0:0 W1:2 W2:2");
    token.clear();
    // The same file is read a second time as a test file, since that loader takes the devices from
    // the file itself and needs its own reference bytes.
    ASSERT_TRUE(file.LoadTestFile(out, crimble, token));
    const std::string crimbleRead = Written(*out);
    const std::string biaxial = Write("biaxial.tst", biaxialBytes);
    token.clear();
    ASSERT_TRUE(file.LoadTestFile(out, biaxial, token));
    const std::string biaxialRead = Written(*out);
    EXPECT_EQ(DeviceSummary(*out), "D1:tvGen2:COM3 O2 W0:0 W2:2 S1");

    for (const bool mark : {false, true}) {
        SCOPED_TRACE(mark ? "byte-order mark" : "CR-only line ends");
        // The damage is a pure function of the bytes, so calling it again further down gives the
        // exact content that was written.
        const auto damage = [&](const std::string& bytes) {
            return mark ? withMark(bytes) : crOnly(bytes);
        };
        const std::string damagedHardware = Write("Hardware2.ini", damage(hardwareBytes));
        const std::string damagedCrimble = Write("crimble2.tst", damage(crimbleBytes));
        const std::string damagedBiaxial = Write("biaxial2.tst", damage(biaxialBytes));
        LogCapture log;
        token.clear();
        EXPECT_EQ(file.LoadHardwareAndTemplate(out, damagedHardware, damagedCrimble, token), 1);
        EXPECT_EQ(Written(*out), hardwareRead);
        token.clear();
        EXPECT_TRUE(file.LoadTestFile(out, damagedCrimble, token));
        EXPECT_EQ(Written(*out), crimbleRead);
        token.clear();
        EXPECT_TRUE(file.LoadTestFile(out, damagedBiaxial, token));
        EXPECT_EQ(Written(*out), biaxialRead);
        // One capture spans the three loads: neither kind of damage may cause even a warning.
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(test::ReadBytes(damagedHardware), damage(hardwareBytes));
        EXPECT_EQ(test::ReadBytes(damagedBiaxial), damage(biaxialBytes));
    }
}

// Runs load on a thread of its own and waits at most a second for it. A load that blocks is
// released by unblock, so that the test ends either way; false when it had to be.
bool FinishesWithinASecond(const std::function<void()>& load, const std::function<void()>& unblock)
{
    // Guards finished, which the worker writes and the waiting thread reads. The locals are
    // captured by reference, which is sound because the worker is joined before the function
    // returns.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread worker([&] {
        // Runs before the lock is taken; with the lock held during a blocked load, the waiting
        // thread could not get it back when its second is up.
        load();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock lock(mutex);
        // The predicate covers a load that ends before the wait begins, when the notification has
        // already gone by, and spurious wake-ups.
        inTime = done.wait_for(lock, std::chrono::seconds(1), [&] { return finished; });
    }
    if (!inTime) {
        // Called after the lock is released, since the freed worker needs the mutex to set
        // finished and end.
        unblock();
    }
    // Joined in both cases, as destroying a joinable thread would end the whole program. A load
    // released late still counts as too slow, because inTime was settled before.
    worker.join();
    return inTime;
}

// A folder, a FIFO without a writer and a file over the size bound are refused at open, with
// the loaders' own cannot-open results, at once.
TEST_F(DamagedFiles, PathsThatAreNoDataFileAreRefusedAtOnce)
{
    // The folder has a test file's ending, so its name gives no reason to refuse it.
    const std::string folder = (dir / "x.tst").string();
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string fifo = (dir / "fifo.tst").string();
    // Nobody opens the FIFO for writing, so a plain blocking open for reading would wait without
    // end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (dir / "large.tst").string();
    {
        std::ofstream(large, std::ios::binary) << Hardware(kHardwareTemplate);
        // One byte over the bound is the smallest size to be refused. The file begins with
        // readable content, so the size is the only ground for refusing it.
        fs::resize_file(large, kMaxDataFileBytes + 1);  // sparse: no 64 MiB written
    }
    // The sound partner files: each load below pairs one of these with the bad path, or takes the
    // bad path alone, so the refusal can come only from the path under test.
    const std::string hardware = Write("Hardware.ini", Hardware(""));
    const std::string good = Write("run1.tst", Hardware(kHardwareTemplate));

    struct Row {
        const char* name;
        std::string path;
        std::string log;
    };
    const Row rows[] = {
        {"folder", folder, "Cannot read " + folder + ": not a regular file\n" + kCannotOpen},
        {"FIFO", fifo, "Cannot read " + fifo + ": not a regular file\n" + kCannotOpen},
        {"over the bound", large, "Cannot read " + large + ": larger than 64 MiB\n" + kCannotOpen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Should the open block on the FIFO after all, a writer that comes and goes ends it.
        const auto unblock = [&row] {
            // With O_NONBLOCK an open for writing fails at once when no reader waits, instead of
            // blocking the test itself. When one does, its open completes and the close gives it
            // end of file. On a folder the open fails, and without O_TRUNC the large file keeps
            // its content.
            const int fd = ::open(row.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        };
        LogCapture log;
        // asHardware and asTestFile start at values other than those expected below, so a load
        // that never assigned them would show.
        int asHardware = 0;
        int asTemplate = 0;
        bool asTestFile = true;
        EXPECT_TRUE(FinishesWithinASecond(
            [&] {
                // The worker uses a string of its own. It does write the fixture's out and the
                // three results, which are read only after the join.
                std::string t;
                asHardware = file.LoadHardwareAndTemplate(out, row.path, good, t);
                t.clear();
                asTemplate = file.LoadHardwareAndTemplate(out, hardware, row.path, t);
                t.clear();
                asTestFile = file.LoadTestFile(out, row.path, t);
            },
            unblock));
        // The same cause gives different results by role: -2 for a hardware file that cannot be
        // opened, 0 for a template, false for a test file.
        EXPECT_EQ(asHardware, -2);
        EXPECT_EQ(asTemplate, 0);
        EXPECT_FALSE(asTestFile);
        // Three loads of one path leave the same pair of lines three times, six lines in order and
        // nothing else.
        EXPECT_EQ(log.Text(), row.log + row.log + row.log);
        EXPECT_FALSE(file.IsInputOpen());
    }
    // The refused paths must still be what they were: not replaced, emptied or cut.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(fs::file_size(large), kMaxDataFileBytes + 1);
}

// Every refused hardware file, template and test file leaves one line naming the file and what
// was wrong with it, with the line and the word where there is one, and hands it to the
// command that opened it.
TEST_F(DamagedFiles, EveryRefusalNamesItsFileAndWhy)
{
    const std::string hardwareBytes = test::ReadBytes(kFixtures / "hardware_crimble.ini");
    const std::string testBytes = test::ReadBytes(kFixtures / "crimble.tst");
    // The same damage at the first place a word occurs.
    const auto replaced = [](std::string bytes, const std::string& from, const std::string& to) {
        const std::size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
    };
    const auto cut = [](const std::string& bytes, const std::string& before) {
        // Keeps what stands before the first occurrence. Cutting at "Crimble" leaves the header
        // ending in "Tessivane", the word the first row expects in its message. If the word is
        // absent, the bytes stay whole.
        return bytes.substr(0, bytes.find(before));
    };
    // Computed rather than drawn, so a failure repeats exactly. The sequence starts 13, 151; as
    // 251 is prime and does not divide 7919, the first 251 bytes are all different, so 300 bytes
    // cover every value from 0 to 250, NUL and line ends included.
    std::string random(300, '\0');
    for (std::size_t i = 0; i < random.size(); ++i) {
        random[i] = static_cast<char>((i * 7919 + 13) % 251);
    }
    // kUnrun: a test file read for its protocol blocks (a test never run is its template's
    // copy), named as a test file.
    enum Kind { kHardware, kTemplate, kTest, kUnrun };
    struct Row {
        const char* name;
        Kind kind;
        std::string bytes;
        // The text after the path, to the end of the line. Bytes that do not print are expected as
        // \x and two hex digits.
        std::string why;  // after "Cannot load <kind> <path>: "
    };
    // Built from a count and a character, because a "\0" literal would convert to an empty string.
    const std::string nul(1, '\0');
    // Line numbers such as 39, 7 and 13 are positions in crimble.tst and move when lines are added
    // to that fixture. The literal "Coll\xC3" "ection" is split because a hex escape takes every
    // hex digit after it, and "ec" would become part of it.
    const Row rows[] = {
        {"hardware cut in the header", kHardware, cut(hardwareBytes, "Crimble"),
         "line 3: unknown collection type: \"Tessivane\""},
        {"hardware cut before its Collection", kHardware, cut(hardwareBytes, "\tCollection"),
         "no Collection word in the header"},
        {"hardware BEGIN_FILE replaced", kHardware, replaced(hardwareBytes, "BEGIN_FILE", "BEGIN_FILM"),
         "no BEGIN_FILE line"},
        {"hardware NUL in the collection type", kHardware,
         replaced(hardwareBytes, "Tessivane", "Tess" + nul + "ivane"),
         "line 3: unknown collection type: \"Tess\\x00ivaneCrimble\""},
        {"hardware invalid UTF-8 in Collection", kHardware,
         replaced(hardwareBytes, "Collection", "Coll\xC3" "ection"), "no Collection word in the header"},
        {"hardware empty", kHardware, "", "the file is empty"},
        {"hardware blank", kHardware, " \r\n\t\r\n", "the file is empty"},
        {"hardware random bytes", kHardware, random, "no BEGIN_FILE line"},
        {"hardware 100,000 BEGIN_FILE lines", kHardware, [] {
             // The lambda is called in place to build the bytes: 100,000 lines of 12 bytes are 1.2
             // million, well below the size bound, so the refusal comes from the missing
             // Collection word.
             std::string many;
             for (int i = 0; i < 100000; ++i) {
                 many += "BEGIN_FILE\r\n";
             }
             return many;
         }(), "no Collection word in the header"},
        // A template is read as far as it goes: cut short or with a keyword replaced it still
        // loads (without the blocks it lost), so a value that does not parse refuses it, and a
        // file that holds no protocol block at all.
        {"template empty", kTemplate, "", "the file is empty"},
        {"template blank", kTemplate, " \r\n\t\r\n", "the file is empty"},
        {"template random bytes", kTemplate, random, "no protocol block in the file"},
        {"template cut before its first block", kTemplate, cut(testBytes, "BEGIN_BLOCK"),
         "no protocol block in the file"},
        {"template NUL before a number", kTemplate, replaced(testBytes, "1.75", nul + "1.75"),
         "line 39: unreadable value in BEGIN_CONTROLS after Zoom: \"\\x001.75\""},
        {"template invalid UTF-8 in a number", kTemplate, replaced(testBytes, "1.75", "\xFF.75"),
         "line 39: unreadable value in BEGIN_CONTROLS after Zoom: \"\\xFF.75\""},
        {"test never run, a word for a number", kUnrun, replaced(testBytes, "1.75", "abc"),
         "line 39: unreadable value in BEGIN_CONTROLS after Zoom: \"abc\""},
        {"test cut before BEGIN_BLOCK", kTest, cut(testBytes, "BEGIN_BLOCK"), "no BEGIN_BLOCK line"},
        {"test cut in the header", kTest, cut(testBytes, "Collection"),
         "no Collection word in the header"},
        {"test BEGIN_BLOCK replaced", kTest, replaced(testBytes, "BEGIN_BLOCK", "BEGIN_BLOK"),
         "no BEGIN_BLOCK line"},
        {"test BEGIN_DEVICES replaced", kTest, replaced(testBytes, "BEGIN_DEVICES", "BEGIN_DEVICE"),
         "line 7: not a block keyword: \"BEGIN_DEVICE\""},
        {"test NUL in a keyword", kTest, replaced(testBytes, "BEGIN_CAMERAS", "BEGIN_CAM" + nul + "ERAS"),
         "line 13: not a block keyword: \"BEGIN_CAM\\x00ERAS\""},
        {"test invalid UTF-8 in the collection type", kTest,
         replaced(testBytes, "Crimble", "Crimbl\xE9"),
         "line 3: unknown collection type: \"TessivaneCrimbl\\xE9\""},
        {"test empty", kTest, "", "the file is empty"},
        {"test random bytes", kTest, random, "no BEGIN_FILE line"},
    };
    const std::string goodHardware = Write("Hardware.ini", hardwareBytes);
    const std::string goodTest = Write("good.tst", testBytes);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The ending matters: kTemplate and kUnrun go through the same load, and the expected
        // message says "template" for .tmt and "test file" for .tst.
        const std::string path = Write(row.kind == kHardware   ? "damaged.ini"
                                       : row.kind == kTemplate ? "damaged.tmt"
                                                               : "damaged.tst",
                                       row.bytes);
        LogCapture log;
        token.clear();
        bool refused = false;
        const char* kind = "test file";
        if (row.kind == kHardware) {
            // Compared with 0 and not just tested for failure, since -2, a file that could not be
            // opened, would be a different outcome.
            refused = file.LoadHardwareAndTemplate(out, path, goodTest, token) == 0;
            kind = "hardware file";
        } else if (row.kind == kTemplate || row.kind == kUnrun) {
            refused = file.LoadHardwareAndTemplate(out, goodHardware, path, token) == 0;
            kind = row.kind == kTemplate ? "template" : "test file";
        } else {
            refused = !file.LoadTestFile(out, path, token);
        }
        EXPECT_TRUE(refused);
        const std::string line = std::string("Cannot load ") + kind + " " + path + ": " + row.why + "\n";
        EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
        // The line must come last, but others may precede it: an unreadable value first logs its
        // "...Exiting" message.
        EXPECT_TRUE(log.Text().ends_with(line)) << log.Text();
        // The list must hold exactly this one line, newline included. Taking it also empties it,
        // as the next check shows, so no refusal is carried into the following row.
        EXPECT_EQ(file.TakeRefusals(), std::vector<std::string>{line});
        EXPECT_TRUE(file.TakeRefusals().empty());
        EXPECT_EQ(test::ReadBytes(path), row.bytes);
        EXPECT_FALSE(file.IsInputOpen());
    }

    // A file that does not open is named with its reason as well.
    const std::string missing = (dir / "none.tst").string();
    token.clear();
    EXPECT_FALSE(file.LoadTestFile(out, missing, token));
    EXPECT_EQ(file.TakeRefusals(),
              std::vector<std::string>{"Cannot read " + missing + ": no such file\n"});
}

// The program's own files of each installation kind read back byte for byte; the hand-made
// corpus files write, read and write to the same bytes.
TEST_F(DamagedFiles, WrittenFilesReadBackByteForByte)
{
    // These fixtures have the form the program writes, so the output is compared with the file's
    // own bytes. Any change to the written format needs new fixtures.
    for (const char* name : {"biaxial.tst", "crimble.tst"}) {
        SCOPED_TRACE(name);
        const std::string bytes = test::ReadBytes(kFixtures / name);
        token.clear();
        ASSERT_TRUE(file.LoadTestFile(out, Write(name, bytes), token));
        EXPECT_EQ(Written(*out), bytes);
    }
    const std::string hardwareBytes = test::ReadBytes(kFixtures / "hardware_crimble.ini");
    const std::string crimble = Write("crimble.tst", test::ReadBytes(kFixtures / "crimble.tst"));
    token.clear();
    // A hardware file loads only together with a template. The comparison below then also shows
    // that nothing taken from the template gets into the hardware file.
    ASSERT_EQ(
        file.LoadHardwareAndTemplate(out, Write("Hardware.ini", hardwareBytes), crimble, token), 1);
    EXPECT_EQ(test::CrlfBytes([&](std::ostream& o) { file.WriteHardwareFile(o, *out); }),
              hardwareBytes);

    // Hand-made files need not have the program's own layout, so they are not compared with their
    // own bytes. The first write sets the form, and reading and writing that must change nothing
    // more.
    for (const char* name : {"test_biaxial.tst", "hardware_crimble.ini"}) {
        SCOPED_TRACE(name);
        const std::string path = Write(name, test::ReadBytes(kCorpus / name));
        token.clear();
        // The ending picks the loader; the .ini file borrows the crimble test file written above
        // as its template.
        if (std::string(name).ends_with(".tst")) {
            ASSERT_TRUE(file.LoadTestFile(out, path, token));
        } else {
            ASSERT_EQ(file.LoadHardwareAndTemplate(out, path, crimble, token), 1);
        }
        const std::string first = Written(*out);
        token.clear();
        // Whichever loader ran first, the bytes are in test file form, so the second read is a
        // test file load in both passes.
        ASSERT_TRUE(file.LoadTestFile(out, Write("again.tst", first), token));
        EXPECT_EQ(Written(*out), first);
    }
}

}  // namespace
}  // namespace qm
