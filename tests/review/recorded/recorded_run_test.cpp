// Recorded folders as the engines leave them: a short run of each installation (the
// compression tester with and without a camera, the board alone, the biaxial tester) on the
// engines' own writers, with its message log and its test file from the program's writer,
// opened for review; then changed as a user or a disk might, each change named in one box.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/tvVirtual.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/ImageLoader.h"
#include "platform/MessageLog.h"
#include "platform/TextFile.h"
#include "platform/UiPrompts.h"
#include "protocol/CollectionFactory.h"
#include "protocol/DataFile.h"
#include "protocol/RunLogLines.h"
#include "review/tracing/LayerData.h"
#include "review/recorded/RecordedTest.h"
#include "tests/engines/compression/CrimbleRig.h"
#include "tests/engines/biaxial/biaxial_run_fakes.h"
#include "tests/platform/ReaderFixtures.h"
#include "tests/platform/TempDir.h"
#include "tests/review/recorded/RecordedTables.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

enum class Installation { TesterWithCamera, TesterWithoutCamera, BoardAlone, Biaxial };

// The run's message log goes to <folder>/Logs/<test>.log, as the document opens it.
class RunLogFile {
public:
    RunLogFile(const fs::path& folder, const std::string& testName)
    {
        MessageLog::GetInstance()->OpenFile((folder / "Logs" / testName).string());
    }
    ~RunLogFile() { MessageLog::EndInstance(); }
    RunLogFile(const RunLogFile&) = delete;
    RunLogFile& operator=(const RunLogFile&) = delete;
};

// A compression run of one set (2 s compress, 1 s hold, 2 s recover; data at 5 Hz, images at
// 1 Hz) on the rig's roles, a speckle frame standing still in the camera. Before the run,
// prepare may put things in its way. The folder goes to `into`; where the run wrote it.
fs::path RecordCompression(Installation installation, const fs::path& into,
                           const std::function<void(const fs::path& folder)>& prepare = {})
{
    const bool board = installation == Installation::BoardAlone;
    test::CrimbleRig rig(board ? 1 : 0, board ? 1 : 2);
    SetParameters set;
    set.name = "Data1";
    set.stretchDuration = 2.0;
    set.holdTime = 1.0;
    set.recoveryDuration = 2.0;
    set.repetitions = 1;
    set.magnitude[2] = 10.0;
    set.dataFrequency = DataFrequency::Hz5;
    set.imageFrequency = ImageFrequency::Hz1;
    rig.engine.setTable.sets = {set};
    rig.engine.controls.beamLengthMm = 10.0;  // k = 0.25 mN/um
    rig.engine.controls.beamWidthMm = 1.0;
    rig.engine.controls.beamThicknessMm = 1.0;
    rig.engine.controls.beamModulusMpa = 1000.0;
    if (board) {
        rig.engine.contactSensorZ = nullptr;  // the board's steps are the base
    }
    if (installation != Installation::TesterWithoutCamera) {
        // With a heater the table has its temperature column; the tester without a camera
        // writes the table without one.
        rig.heater.reading.store(37.0);
        rig.engine.temperatureDevice = &rig.heater;
    }
    if (installation != Installation::TesterWithoutCamera) {
        const std::shared_ptr<Image> frame =
            test::SpeckleFrame(testimages::NoiseField(80, 80, 7), 0, 0, 64, 48);
        test::ScriptedCamera& camera = rig.AddCamera1({frame});
        camera.pixPerUmPerZoom = 1.0;
        rig.engine.controls.zoomCode = 5;
        rig.engine.referencePoint.x = rig.engine.currentPoint.x = 32;
        rig.engine.referencePoint.y = rig.engine.currentPoint.y = 24;
    }
    const fs::path folder = rig.dir / "T1";
    if (prepare) {
        prepare(folder);
    }
    {
        RunLogFile logFile(folder, "T1");
        bool runFlag = true;
        EXPECT_EQ(rig.engine.OpenDataFile(rig.engine.dataPath), 1);
        rig.engine.Run(&runFlag);
        rig.engine.EndTest();
    }
    EXPECT_EQ(DataFile().WriteTestFile(rig.engine.dataPath, rig.engine), 1);
    fs::copy(folder, into, fs::copy_options::recursive);
    return folder;
}

// Camera 1 of the biaxial run: a frame of each time asked for, or with a period the newest
// frame of a camera taking one every periodMs.
class StampedCamera : public test::FakeCamera {
public:
    explicit StampedCamera(int64_t periodMs) : m_periodMs(periodMs)
    {
        CImageLoader::CreateFilledImage(m_frame, kKindMono8, kFormatJpeg, 8, 8, 40);
        SetBufferCount(2);
        Capture(nullptr);  // a frame in the ring: captures come from it by time
    }
    double GetMaxFps() override
    {
        return m_periodMs > 0 ? 1000.0 / static_cast<double>(m_periodMs) : 15.0;
    }
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* stamp) override
    {
        out = m_frame.get();
        *stamp = m_periodMs > 0 ? clockMs / m_periodMs * m_periodMs : clockMs;
        return 1;
    }

private:
    const int64_t m_periodMs;
    std::unique_ptr<Image> m_frame;
};

// The scripted tester, written into the test file as the simulated tester it stands for.
class SimulatedTester : public test::ScriptedTester {
public:
    using ScriptedTester::ScriptedTester;
    void WriteConfig(std::ostream& out) override
    {
        tvVirtual written;
        written.SetId(GetId());
        written.WriteConfig(out);
    }
};

// A biaxial run of 2 s (a stretch; data at 10 Hz, images at 5 Hz) on the scripted tester in
// virtual time. A camera with a period skips the images it has no new frame for.
class BiaxialRecorder : public test::BiaxialRunFixture {
public:
    void TestBody() override {}
    void Record(const fs::path& into, int64_t cameraPeriodMs)
    {
        test::ScopedRunKindCalls kinds(calls);
        SimulatedTester& tester = Install<SimulatedTester>(DeviceTypes::TvVirtual, calls);
        tester.positionX = 5000;
        tester.positionY = 5000;
        auto camera = std::make_unique<StampedCamera>(cameraPeriodMs);
        camera->id = 1;
        engine->cameras.emplace(1, std::move(camera));
        SetParameters set = test::RunSet();
        set.name = "Data1";
        set.stretchDuration = 2.0;
        set.imageFrequency = ImageFrequency::Hz5;
        set.dataFrequency = DataFrequency::Hz10;
        engine->setTable.sets = {set};
        {
            RunLogFile logFile(dir.Path(), "T");
            ASSERT_TRUE(Prepare());
            StartRun();
            constexpr uint16_t kRunning = 0x80;  // the controller runs its move table
            int counter = 0;
            for (int tick = 0; tick < 40; ++tick) {
                tester.Queue(test::Samples(counter, 5, kRunning, 0));
                counter += 5;
                ASSERT_TRUE(Tick());
            }
            tester.Queue({test::Sample(counter, 0, 1)});  // the controller is done
            ASSERT_TRUE(Tick());
            ASSERT_EQ(JoinRun(), 1);
            runLog = log.Text();
            ASSERT_EQ(DataFile().WriteTestFile(engine->dataPath, *engine), 1);
            engine.reset();  // its end of the test closes the tables
        }
        fs::copy(dir.Path(), into, fs::copy_options::recursive);
    }
    std::string runLog;  // what the run logged
};

struct InstallationRow {
    const char* name;
    Installation installation;
    const char* testName;
};
void PrintTo(const InstallationRow& row, std::ostream* out)
{
    *out << row.name;
}
const InstallationRow kInstallations[] = {
    {"TesterWithCamera", Installation::TesterWithCamera, "T1"},
    {"TesterWithoutCamera", Installation::TesterWithoutCamera, "T1"},
    {"BoardAlone", Installation::BoardAlone, "T1"},
    {"Biaxial", Installation::Biaxial, "T"},
};

// The folder of each installation's run, recorded once.
class RecordedRuns {
public:
    static RecordedRuns& Get()
    {
        static RecordedRuns runs;
        return runs;
    }
    fs::path Folder(Installation installation)
    {
        const fs::path folder = m_dir / std::to_string(static_cast<int>(installation));
        if (!fs::exists(folder)) {
            if (installation == Installation::Biaxial) {
                BiaxialRecorder().Record(folder, 0);
            } else {
                RecordCompression(installation, folder);
            }
        }
        return folder;
    }

private:
    test::TempDir m_dir;
};

std::vector<std::string> FileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of a table after its header.
std::size_t RowsOf(const fs::path& table)
{
    const std::vector<std::string> lines = SplitLines(ReadBytes(table));
    return lines.empty() ? 0 : lines.size() - 1;
}

// A copy of a recorded folder opened for review, with the engines the test file names.
class RecordedRun : public ::testing::Test {
protected:
    RecordedRun()
        : m_crimble(17, [] { return std::make_unique<CollectTessivaneCrimble>(); }),
          m_biaxial(16, [] { return std::make_unique<CollectTessivaneBiaxial>(); })
    {
    }
    void SetUp() override { ProfileStore::SetFolderOverride(m_profile.Path()); }
    void TearDown() override { ProfileStore::SetFolderOverride({}); }

    // A fresh copy of the installation's recorded folder.
    fs::path CopyOf(Installation installation)
    {
        const fs::path folder = m_dir / ("copy" + std::to_string(++m_copies));
        fs::copy(RecordedRuns::Get().Folder(installation), folder, fs::copy_options::recursive);
        return folder;
    }
    // Opens the test file; what the open logged, and the one box's text ("" without one).
    bool Open(const fs::path& testFile)
    {
        prompts.Clear();
        test::LogCapture messages;
        collection.reset();
        data = CReviewData{};
        RecordedTestHooks hooks;
        hooks.hardwareIniPath = (m_dir / "Hardware.ini").string();
        hooks.token = &token;
        hooks.sizes = &sizes;
        const bool opened = OpenRecordedTest(testFile.string(), collection, data, hooks);
        logged = messages.Text();
        box.clear();
        for (const PromptRequest& request : prompts.Requests()) {
            box += request.text;
        }
        boxes = prompts.Requests().size();
        return opened;
    }

    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    std::unique_ptr<Collection> collection;
    CReviewData data;
    std::string token;
    ReviewImageSizes sizes;
    std::string logged;
    std::string box;
    std::size_t boxes = 0;

private:
    test::TempDir m_dir;
    test::TempDir m_profile;
    int m_copies = 0;
    ScopedCollectionMaker m_crimble;
    ScopedCollectionMaker m_biaxial;
};

class HealthyRecordedRun : public RecordedRun,
                           public ::testing::WithParamInterface<InstallationRow> {};

// What each installation's run wrote opens with no box and no log line, and all of it is
// loaded: every image, every data row of a compression table, every phase and tracked point.
TEST_P(HealthyRecordedRun, OpensWithNoBoxAndLoadsWhatTheRunWrote)
{
    const InstallationRow& row = GetParam();
    const fs::path folder = CopyOf(row.installation);
    const std::string name = row.testName;
    ASSERT_TRUE(Open(folder / (name + ".tst")));
    EXPECT_EQ(boxes, 0u) << box;
    EXPECT_EQ(logged, "");
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->testName, name);

    const std::vector<std::string> images = FileNames(folder / "Images");
    EXPECT_EQ(data.m_images.size(), images.size());
    for (const ImageRecord& image : data.m_images) {
        EXPECT_NE(image.number, kUnmatchedImageNumber) << image.fileName;
    }
    EXPECT_FALSE(data.m_phases.empty());
    if (row.installation == Installation::Biaxial) {
        // Its table is the protocol's columns in s: not read as the compression table.
        EXPECT_TRUE(data.m_dataTable.empty());
        EXPECT_GE(RowsOf(folder / (name + "Data.csv")), 20u);
        EXPECT_GE(images.size(), 10u);
        return;
    }
    EXPECT_EQ(data.m_dataTable.size(), RowsOf(folder / (name + "Data.csv")));
    EXPECT_GE(data.m_dataTable.size(), 20u);
    EXPECT_EQ(data.m_phases.size(), RowsOf(folder / "Logs" / (name + "_PhaseTiming.csv")));
    EXPECT_EQ(data.m_trackingTable.size(), RowsOf(folder / "Logs" / (name + "_TrackingPoint.csv")));
    EXPECT_GE(data.m_trackingTable.size(), 5u);
    if (row.installation == Installation::TesterWithoutCamera) {
        // A tracking row each time an image was due, and no image: none is missing.
        EXPECT_TRUE(images.empty());
        return;
    }
    // Every image under the time of its tracking row.
    ASSERT_EQ(data.m_images.size(), data.m_trackingTable.size());
    for (const ImageRecord& image : data.m_images) {
        EXPECT_TRUE(data.m_trackingTable.contains(image.number)) << image.fileName;
        EXPECT_TRUE(data.m_dataTable.contains(image.number)) << image.fileName;
    }
}

INSTANTIATE_TEST_SUITE_P(Installations, HealthyRecordedRun, ::testing::ValuesIn(kInstallations),
                         [](const auto& info) { return std::string(info.param.name); });

// The times of the run's tracking rows, rising.
std::vector<int> TrackedTimes(const fs::path& folder)
{
    std::vector<int> times;
    const std::vector<std::string> lines =
        SplitLines(ReadBytes(folder / "Logs" / "T1_TrackingPoint.csv"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        times.push_back(std::stoi(lines[i].substr(0, lines[i].find(','))));
    }
    return times;
}

std::string ImageName(int ms)
{
    return FormatC("T1.%08d.jpg", ms);
}

void Rewrite(const fs::path& path,
             const std::function<std::vector<std::string>(std::vector<std::string>)>& change)
{
    WriteBytes(path, test::Crlf(change(SplitLines(ReadBytes(path)))));
}

// What the compression tester's folder lacks against what the run wrote is named, each on a
// line of its own in the log and in one box, and what the folder still holds is loaded.
TEST_F(RecordedRun, EachThingTheFolderLacksIsNamedInOneBox)
{
    struct Case {
        const char* name;
        std::function<std::string(const fs::path& folder, const std::vector<int>& times)> damage;
        std::function<void(const CReviewData& read, const CReviewData& whole)> loaded;
        std::string testFile = "T1.tst";
    };
    const auto phases = [](const fs::path& folder) {
        return folder / "Logs" / "T1_PhaseTiming.csv";
    };
    const auto points = [](const fs::path& folder) {
        return folder / "Logs" / "T1_TrackingPoint.csv";
    };
    const auto withoutHeader = [](std::vector<std::string> lines) {
        lines.erase(lines.begin());
        return lines;
    };
    const auto moveAway = [](const fs::path& folder, const std::vector<int>& times) {
        fs::create_directories(folder / "moved");
        for (const int ms : times) {
            fs::rename(folder / "Images" / ImageName(ms), folder / "moved" / ImageName(ms));
        }
    };
    const Case cases[] = {
        {"the phase timing missing alone",
         [&](const fs::path& f, const std::vector<int>&) {
             fs::remove(phases(f));
             return "T1_PhaseTiming.csv: no such file, so no phases, although the data table has "
                    "rows";
         },
         [](const CReviewData& read, const CReviewData& whole) {
             EXPECT_TRUE(read.m_phases.empty());
             EXPECT_EQ(read.m_dataTable.size(), whole.m_dataTable.size());
         }},
        {"the tracking points missing alone",
         [&](const fs::path& f, const std::vector<int>&) {
             fs::remove(points(f));
             return "T1_TrackingPoint.csv: no such file, so no tracked points, although the run "
                    "recorded images from 0 ms on";
         },
         [](const CReviewData& read, const CReviewData& whole) {
             EXPECT_TRUE(read.m_trackingTable.empty());
             EXPECT_EQ(read.m_images.size(), whole.m_images.size());
         }},
        {"Images/Tracking a file",
         [](const fs::path& f, const std::vector<int>&) {
             WriteBytes(f / "Images" / "Tracking", "a file");
             return "Images/Tracking: not a folder, so no meshes";
         },
         {}},
        {"Images/Tracking a link to ..",
         [](const fs::path& f, const std::vector<int>&) {
             fs::create_directory_symlink("..", f / "Images" / "Tracking");
             return "Images/Tracking: a link to .., which holds none of the meshes, so no meshes";
         },
         {}},
        {"3 of the images moved away",
         [&](const fs::path& f, const std::vector<int>& times) {
             moveAway(f, {times[1], times[2], times[4]});
             return "Images: 3 of the " + std::to_string(times.size()) +
                    " images the run recorded are missing, first at " + std::to_string(times[1]) +
                    " ms";
         },
         [](const CReviewData& read, const CReviewData& whole) {
             EXPECT_EQ(read.m_images.size(), whole.m_images.size() - 3);
             EXPECT_EQ(read.m_trackingTable.size(), whole.m_trackingTable.size());
         }},
        {"all but one image moved away",
         [&](const fs::path& f, const std::vector<int>& times) {
             moveAway(f, std::vector<int>(times.begin() + 1, times.end()));
             return "Images: " + std::to_string(times.size() - 1) + " of the " +
                    std::to_string(times.size()) +
                    " images the run recorded are missing, first at " + std::to_string(times[1]) +
                    " ms";
         },
         [](const CReviewData& read, const CReviewData&) { EXPECT_EQ(read.m_images.size(), 1u); }},
        {"the two traced images moved away with their layers and meshes",
         [&](const fs::path& f, const std::vector<int>& times) {
             fs::create_directories(f / "Tracing");
             fs::create_directories(f / "Images" / "Tracking");
             fs::create_directories(f / "moved");
             for (const int ms : {times[2], times[3]}) {
                 const std::string base = FormatC("T1.%08d", ms);
                 CLayerData layer;
                 layer.AppendPoint({10, 20}, -1);
                 EXPECT_EQ(layer.Write((f / "Tracing" / (base + ".lay")).string(), ImageName(ms)),
                           1);
                 WriteBytes(f / "Images" / "Tracking" / (base + ".O"), "Node List\r\n0 x y\r\n");
                 for (const fs::path& file : {f / "Tracing" / (base + ".lay"),
                                              f / "Images" / "Tracking" / (base + ".O")}) {
                     fs::rename(file, f / "moved" / file.filename());
                 }
             }
             moveAway(f, {times[2], times[3]});
             return "Images: 2 of the " + std::to_string(times.size()) +
                    " images the run recorded are missing, first at " + std::to_string(times[2]) +
                    " ms";
         },
         {}},
        {"the test file renamed",
         [](const fs::path& f, const std::vector<int>&) {
             fs::rename(f / "T1.tst", f / "T2.tst");
             return "T2.tst: the folder's tables stand under another test's name, T1 "
                    "(T1Data.csv), so the review of T2 has no data";
         },
         [](const CReviewData& read, const CReviewData&) {
             EXPECT_TRUE(read.m_dataTable.empty());
             EXPECT_TRUE(read.m_images.empty());
         },
         "T2.tst"},
        {"the phase rows doubled",
         [&](const fs::path& f, const std::vector<int>&) {
             std::size_t rows = 0;
             Rewrite(phases(f), [&rows](std::vector<std::string> lines) {
                 std::vector<std::string> doubled = {lines[0]};
                 for (std::size_t i = 1; i < lines.size(); ++i) {
                     doubled.insert(doubled.end(), {lines[i], lines[i]});
                     ++rows;
                 }
                 return doubled;
             });
             return "T1_PhaseTiming.csv: " + std::to_string(rows) +
                    " lines skipped (the phase of the line before again, first at line 3)";
         },
         [](const CReviewData& read, const CReviewData& whole) {
             ASSERT_EQ(read.m_phases.size(), whole.m_phases.size());
             for (std::size_t i = 0; i < read.m_phases.size(); ++i) {
                 EXPECT_EQ(read.m_phases[i].start, whole.m_phases[i].start);
                 EXPECT_EQ(read.m_phases[i].end, whole.m_phases[i].end);
             }
         }},
        {"the first phase row repeated after the last",
         [&](const fs::path& f, const std::vector<int>&) {
             std::size_t line = 0;
             Rewrite(phases(f), [&line](std::vector<std::string> lines) {
                 lines.push_back(lines[1]);
                 line = lines.size();
                 return lines;
             });
             return "T1_PhaseTiming.csv: 1 line skipped (a start before the line before, line " +
                    std::to_string(line) + ")";
         },
         [](const CReviewData& read, const CReviewData& whole) {
             ASSERT_EQ(read.m_phases.size(), whole.m_phases.size());
             EXPECT_EQ(read.m_phases.back().end, whole.m_phases.back().end);
         }},
        {"the phase timing without its header",
         [&](const fs::path& f, const std::vector<int>&) {
             Rewrite(phases(f), withoutHeader);
             return "T1_PhaseTiming.csv: no header row, line 1 read as a row";
         },
         [](const CReviewData& read, const CReviewData& whole) {
             ASSERT_EQ(read.m_phases.size(), whole.m_phases.size());
             EXPECT_EQ(read.m_phases.front().start, whole.m_phases.front().start);
         }},
        {"the tracking points without their header",
         [&](const fs::path& f, const std::vector<int>&) {
             Rewrite(points(f), withoutHeader);
             return "T1_TrackingPoint.csv: no header row, line 1 read as a row";
         },
         [](const CReviewData& read, const CReviewData& whole) {
             EXPECT_EQ(read.m_trackingTable.size(), whole.m_trackingTable.size());
         }},
        {"the data table without its header",
         [&](const fs::path& f, const std::vector<int>&) {
             Rewrite(f / "T1Data.csv", withoutHeader);
             return "T1Data.csv: no header row, so its columns are not known and no rows are read";
         },
         [](const CReviewData& read, const CReviewData&) {
             EXPECT_TRUE(read.m_dataTable.empty());
         }},
    };
    const fs::path wholeFolder = CopyOf(Installation::TesterWithCamera);
    ASSERT_TRUE(Open(wholeFolder / "T1.tst"));
    ASSERT_EQ(boxes, 0u) << box;
    const CReviewData whole = data;
    const std::vector<int> times = TrackedTimes(wholeFolder);
    ASSERT_GE(times.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = CopyOf(Installation::TesterWithCamera);
        const std::string note = c.damage(folder, times);
        ASSERT_TRUE(Open(folder / c.testFile));
        EXPECT_EQ(logged, note + "\n");
        EXPECT_EQ(boxes, 1u);
        EXPECT_NE(box.find("\n" + note + "\n"), std::string::npos) << box;
        if (c.loaded) {
            c.loaded(data, whole);
        }
    }
}

// Of a copy beside the run's own image that sorts before it, the run's own keeps the time
// (with its data row, tracked point and layer), and the box names the copy.
TEST_F(RecordedRun, TheRunsOwnImageKeepsItsTimeOverACopyBesideIt)
{
    const std::vector<int> times = TrackedTimes(CopyOf(Installation::TesterWithCamera));
    ASSERT_GE(times.size(), 3u);
    const int ms = times[1];
    const std::string own = ImageName(ms);
    for (const std::string& copy : {FormatC("T1.%09d.jpg", ms), FormatC("T1.%08d.JPG", ms),
                                    FormatC("T1.%06d.%03d.jpg", ms / 1000, ms % 1000)}) {
        SCOPED_TRACE(copy);
        const fs::path folder = CopyOf(Installation::TesterWithCamera);
        ASSERT_LT(copy, own);  // the copy comes first in the listing
        fs::copy_file(folder / "Images" / own, folder / "Images" / copy);
        ASSERT_TRUE(Open(folder / "T1.tst"));
        const std::string note =
            "Images: 1 image with another's time (left unmatched, " + copy + ")\n";
        EXPECT_EQ(logged, note);
        EXPECT_EQ(boxes, 1u);
        const auto kept = std::find_if(data.m_images.begin(), data.m_images.end(),
                                       [ms](const ImageRecord& r) { return r.number == ms; });
        ASSERT_NE(kept, data.m_images.end());
        EXPECT_EQ(kept->fileName, own);
        EXPECT_EQ(data.m_images.back().fileName, copy);
        EXPECT_EQ(data.m_images.back().number, kUnmatchedImageNumber);
    }
}

// An image the run logged as not written (its write failed and ended the run) is no image
// the folder lacks: the engine's own log line says so, in the one wording both sides share.
TEST_F(RecordedRun, AnImageTheRunCouldNotWriteIsNotNamed)
{
    const test::TempDir where;
    const fs::path folder = where / "T1";
    const std::vector<int> times = TrackedTimes(CopyOf(Installation::TesterWithCamera));
    ASSERT_GE(times.size(), 3u);
    const int ms = times[2];
    // A folder in the image's place: its write fails.
    const fs::path ranIn = RecordCompression(
        Installation::TesterWithCamera, folder,
        [ms](const fs::path& f) { fs::create_directories(f / "Images" / ImageName(ms)); });
    fs::remove(folder / "Images" / ImageName(ms));
    const std::string log = ReadBytes(folder / "Logs" / "T1.log");
    std::size_t failures = 0;
    for (const std::string& line : SplitLines(log)) {
        if (const std::optional<std::string> path = FailedWriteIn(line)) {
            EXPECT_EQ(*path, (ranIn / "Images" / ImageName(ms)).string());
            // The engine's line is the shared one (the image's sample time in s on the rig's
            // clock).
            EXPECT_EQ(line + "\n",
                      WriteFailedLine(*path, ms / 1000.0, "the image could not be written"));
            ++failures;
        }
    }
    EXPECT_EQ(failures, 1u) << log;
    ASSERT_TRUE(Open(folder / "T1.tst"));
    EXPECT_EQ(boxes, 0u) << box;
    EXPECT_TRUE(data.m_trackingTable.contains(ms));  // its tracked point was written
    EXPECT_EQ(data.m_images.size(), 2u);             // the images before it
}

// The biaxial run's folder: images moved away are named by its capture log, which has a row
// for each image it saved; images a slow camera had no new frame for are skipped, logged in
// the shared wording, and not named.
TEST_F(RecordedRun, BiaxialImagesAreCountedByItsCaptureLog)
{
    {
        const fs::path folder = CopyOf(Installation::Biaxial);
        const std::vector<std::string> images = FileNames(folder / "Images");
        ASSERT_GE(images.size(), 10u);
        for (std::size_t i = 1; i < 4; ++i) {
            fs::remove(folder / "Images" / images[i]);
        }
        ASSERT_TRUE(Open(folder / "T.tst"));
        const ImageRecord first((folder / "Images" / images[1]).string());
        EXPECT_EQ(logged, "Images: 3 of the " + std::to_string(images.size()) +
                              " images the run recorded are missing, first at " +
                              std::to_string(first.number) + " ms\n");
        EXPECT_EQ(boxes, 1u);
        for (const std::string& image : images) {
            fs::remove(folder / "Images" / image);
        }
        ASSERT_TRUE(Open(folder / "T.tst"));
        EXPECT_EQ(logged,
                  "Images: holds none of the images the run recorded from 0 ms on, so no "
                  "images\n");
        // Without its capture log the images it saved are not known: that is named.
        fs::remove(folder / "Logs" / "T_ImageCapture.log");
        ASSERT_TRUE(Open(folder / "T.tst"));
        EXPECT_EQ(logged,
                  "T_ImageCapture.log: no such file, so which images the run saved is not "
                  "known\n");
        EXPECT_EQ(boxes, 1u);
    }
    const test::TempDir where;
    const fs::path slow = where / "T";
    BiaxialRecorder recorder;
    recorder.Record(slow, 450);  // a frame every 450 ms for an image every 200 ms
    std::size_t skipped = 0;
    for (const std::string& line : SplitLines(recorder.runLog)) {
        if (const std::optional<ImageNotWritten> image = ImageNotWrittenIn(line)) {
            EXPECT_EQ(image->camera, "camera 1");
            const auto ms = static_cast<int>(image->testMs);
            EXPECT_FALSE(
                fs::exists(slow / "Images" / FormatC("T.%06d.%03d.jpg", ms / 1000, ms % 1000)));
            ++skipped;
        }
    }
    EXPECT_GE(skipped, 3u) << recorder.runLog;
    ASSERT_TRUE(Open(slow / "T.tst"));
    EXPECT_EQ(boxes, 0u) << box;
    EXPECT_EQ(data.m_images.size(), FileNames(slow / "Images").size());
}

// The biaxial run's phase times bound its images: the set, its cycle and its phases hold
// every image the run saved, so the review's groups add up.
TEST_F(RecordedRun, BiaxialPhaseTimesBoundItsImages)
{
    ASSERT_TRUE(Open(CopyOf(Installation::Biaxial) / "T.tst"));
    ASSERT_GE(data.m_images.size(), 10u);
    const double last = data.m_images.back().number;
    EXPECT_DOUBLE_EQ(data.GetPhaseStart(0, 0, -1), 0.0);
    EXPECT_GE(data.GetSetEnd(0), last);
    EXPECT_GE(data.GetCycleEnd(0, 0), last);
    ASSERT_FALSE(data.m_phases.empty());
    EXPECT_DOUBLE_EQ(data.m_phases.front().end, 2000.0);  // the 2 s stretch
}

// A review needs no instrument: a biaxial test file whose tester is not among its devices (none
// was attached when it was written) opens without a word of the tester, although reading its
// options and its protocol's axes looks the controller up.
TEST_F(RecordedRun, ABiaxialTestWithoutItsTesterOpensSayingNothingOfIt)
{
    const fs::path folder = CopyOf(Installation::Biaxial);
    bool inDevices = false;
    std::size_t dropped = 0;
    Rewrite(folder / "T.tst", [&](std::vector<std::string> lines) {
        std::vector<std::string> kept;
        for (const std::string& line : lines) {
            if (line.starts_with("BEGIN_")) {
                inDevices = line == "BEGIN_DEVICES";
            } else if (inDevices && !line.empty()) {
                ++dropped;
                continue;
            }
            kept.push_back(line);
        }
        return kept;
    });
    ASSERT_GE(dropped, 1u);
    ASSERT_TRUE(Open(folder / "T.tst"));
    EXPECT_EQ(boxes, 0u) << box;
    EXPECT_EQ(logged, "");
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->FindController(false), Collection::kNone);
    EXPECT_FALSE(data.m_images.empty());
}

}  // namespace
}  // namespace qm
