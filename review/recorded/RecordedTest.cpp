#include "review/recorded/RecordedTest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "model/CollectionType.h"
#include "platform/DirUtil.h"
#include "platform/GuardedFile.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/TextFile.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "protocol/DataFile.h"
#include "protocol/RunLogLines.h"

namespace qm {

namespace {
constexpr int kReviewMode = 2;
constexpr const char* kNoDataMessage = "ERROR\nSelected test contains no data\n";

// One log line per file that lost something, and one box listing them.
void ReportSkipped(const std::vector<ReadNote>& notes)
{
    if (notes.empty()) {
        return;
    }
    std::string list;
    for (const ReadNote& note : notes) {
        const std::string line = note.fileName + ": " + note.text + "\n";
        MessageLog::GetInstance()->Write(line);
        list += line;
    }
    ShowMessage(
        "Some recorded data is missing or could not be read and is left out of the review:\n" +
            list,
        "Quellometer", PromptIcon::Warning);
}

enum class FolderState { Ok, Missing, NotFolder, Unreadable, BrokenLink };

struct Folder {
    FolderState state = FolderState::Missing;
    std::string linkTarget;  // where a link in the folder's place leads; empty for a folder
};

Folder StateOf(const std::string& path)
{
    Folder folder;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        folder.state =
            errno == ENOENT || errno == ENOTDIR ? FolderState::Missing : FolderState::Unreadable;
        return folder;
    }
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        folder.linkTarget = std::filesystem::read_symlink(path, error).string();
        if (::stat(path.c_str(), &info) != 0) {
            // A link to a folder that was moved or deleted; a loop cannot be followed.
            folder.state = errno == ENOENT || errno == ENOTDIR ? FolderState::BrokenLink
                                                               : FolderState::Unreadable;
            return folder;
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        folder.state = FolderState::NotFolder;
        return folder;
    }
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) {
        folder.state = FolderState::Unreadable;
        return folder;
    }
    ::closedir(listing);
    folder.state = FolderState::Ok;
    return folder;
}

// What the test's own files say a folder of it holds.
struct Expected {
    bool files = false;      // the run put files in it
    bool foundNone = false;  // and none of them was found there
    std::string what;        // "images the run recorded from 0 ms on"
};

// A folder of the test that is in the way: one that is there but is no folder, cannot be
// listed or is a link that leads nowhere; one that is missing although the recorded test put
// files in it; one that holds none of them.
void NoteFolder(CReviewData& data, const std::string& testFolder, const std::string& name,
                const Expected& expected, const char* holds)
{
    const Folder folder = StateOf(testFolder + "/" + name);
    const std::string so = std::string(", so no ") + holds;
    switch (folder.state) {
        case FolderState::Ok:
            if (expected.files && expected.foundNone) {
                const std::string link =
                    folder.linkTarget.empty() ? "" : "a link to " + folder.linkTarget + ", which ";
                data.AddNote(name, link + "holds none of the " + expected.what + so);
            }
            return;
        case FolderState::Missing:
            if (expected.files) {
                data.AddNote(name, "no such folder" + so);
            }
            return;
        case FolderState::NotFolder:
            data.AddNote(name, "not a folder" + so);
            return;
        case FolderState::Unreadable:
            data.AddNote(name, "the folder cannot be read" + so);
            return;
        case FolderState::BrokenLink:
            data.AddNote(name, "a link to " + folder.linkTarget + ", which is not there" + so);
            return;
    }
}

// When the run's first image was due: at the first sample of the first set that saves
// images, from the recorded phases (a set the run did not reach saved none), or from the
// planned ones when the phase timing is gone. None when no such set was reached.
std::optional<double> FirstImageDue(const CReviewData& data, const SetTable& sets)
{
    std::optional<double> first;
    for (int k = 0; k < sets.GetSetCount(); ++k) {
        if (!(sets.GetImageRateHz(k) > 0.0)) {
            continue;
        }
        std::optional<double> start;
        if (data.m_phases.empty()) {
            start = data.GetPhaseStart(k, 0, -1);
        }
        for (const PhaseRecord& record : data.m_phases) {
            if (record.set == k) {
                start = record.start;
                break;
            }
        }
        if (start && std::isfinite(*start) && (!first || *start < *first)) {
            first = start;
        }
    }
    return first;
}

// When the run's first image was due, once its data table reached that time; none when the
// run recorded no image (no row, or no set with images reached).
std::optional<int> FirstImageRecorded(const CReviewData& data, const SetTable& sets)
{
    if (data.m_dataTable.empty()) {
        return std::nullopt;
    }
    const std::optional<double> first = FirstImageDue(data, sets);
    const int last = data.m_dataTable.rbegin()->first;
    if (first && *first >= 0.0 && *first <= static_cast<double>(last)) {
        return static_cast<int>(*first);
    }
    return std::nullopt;
}

// The times of the images a run recorded of each camera. Exact: the compression run writes a
// tracking-point line with every image (also without a camera), the biaxial run a capture-log
// row with every image it saved. Without those, only that images were recorded from the first
// one due on: the planned phases need not meet the run's sample times to the ms.
struct RecordedImages {
    std::vector<int> times;
    bool exact = true;
};
RecordedImages RecordedImageTimes(const CReviewData& data, const SetTable& sets)
{
    RecordedImages recorded;
    for (const auto& [time, point] : data.m_trackingTable) {
        recorded.times.push_back(time);
    }
    if (recorded.times.empty()) {
        if (const std::optional<int> first = FirstImageRecorded(data, sets)) {
            recorded.times.push_back(*first);
            recorded.exact = false;
        }
    }
    return recorded;
}

// The times of the images the biaxial run saved: its capture log has a row for every image
// on disk, its test time first ("TestTime(mS)\tImageTime\t" above them).
RecordedImages CapturedImageTimes(const std::string& logText)
{
    RecordedImages recorded;
    std::vector<int>& times = recorded.times;
    const std::vector<std::string> lines = SplitLines(logText);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line(lines[i]);
        if (const auto time = WholeNumberWord(line.substr(0, line.find('\t')), 0,
                                              std::numeric_limits<int>::max())) {
            times.push_back(static_cast<int>(*time));
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return recorded;
}

// The times of the images of one folder that the run's log says were not written: captures
// of camera 1 it skipped and image files whose writing failed (which ends the run). A sample
// the compression run could not write for want of a new frame hands its image on to the next
// sample: no image is lost there.
std::set<int> ImagesLoggedAsNotWritten(const std::string& logText, const std::string& folderName,
                                       bool firstCamera)
{
    std::set<int> times;
    for (const std::string& line : SplitLines(logText)) {
        if (const std::optional<ImageNotWritten> skipped = ImageNotWrittenIn(line)) {
            if (firstCamera && skipped->camera == "camera 1" &&
                skipped->testMs <= std::numeric_limits<int>::max()) {
                times.insert(static_cast<int>(skipped->testMs));
            }
        } else if (const std::optional<std::string> path = FailedWriteIn(line)) {
            const std::filesystem::path file(*path);
            const ImageRecord image(file.string());
            if (file.parent_path().filename() == folderName &&
                image.number != kUnmatchedImageNumber) {
                times.insert(image.number);
            }
        }
    }
    return times;
}

// The images a camera's folder lacks: the times the run recorded an image at, less those the
// log says were not written, that no image of the folder has.
struct MissingImages {
    std::size_t recorded = 0;  // images the run wrote
    std::vector<int> missing;  // their times, rising
};
MissingImages MissingOf(const RecordedImages& recorded, const std::set<int>& notWritten,
                        const std::vector<ImageRecord>& images)
{
    std::set<int> found;
    for (const ImageRecord& image : images) {
        found.insert(image.number);
    }
    MissingImages out;
    for (const int time : recorded.times) {
        if (notWritten.contains(time)) {
            continue;
        }
        ++out.recorded;
        // A time that is not exact is found by any image.
        if (recorded.exact ? !found.contains(time) : images.empty()) {
            out.missing.push_back(time);
        }
    }
    return out;
}

// The lines of a table after its header that hold anything.
std::size_t RowsOf(const std::string& path)
{
    std::string text;
    if (ReadRegularFile(path, kMaxTextFileBytes, text) != FileRead::Ok) {
        return 0;
    }
    const std::vector<std::string> lines = SplitLines(text);
    return static_cast<std::size_t>(
        std::count_if(lines.begin() + (lines.empty() ? 0 : 1), lines.end(),
                      [](const std::string& line) { return !TrimWord(line).empty(); }));
}

bool IsFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The folder of the image folder that holds the meshes of its images ("Images/Tracking"):
// named when it is in the way (a file, unreadable, a link that leads nowhere), or when it is a
// link to a folder that holds no mesh, which hides every mesh (a link to ".." leads back to
// the test folder). A folder of its own that holds no mesh is a test nobody meshed.
void NoteMeshFolder(CReviewData& data, const std::string& testFolder,
                    const std::string& imageFolder, const std::string& name)
{
    const std::string shown =
        imageFolder == testFolder
            ? name
            : std::filesystem::path(imageFolder).filename().string() + "/" + name;
    Expected meshes;
    meshes.what = "meshes";
    const Folder folder = StateOf(testFolder + "/" + shown);
    if (folder.state == FolderState::Ok && !folder.linkTarget.empty()) {
        std::vector<std::string> found;
        DirUtilL().FindFiles(found, testFolder + "/" + shown, "", ".O", nullptr);
        meshes.files = found.empty();
        meshes.foundNone = true;
    }
    NoteFolder(data, testFolder, shown, meshes, "meshes");
}

// A test file renamed in a folder of another test: the folder's tables stand under that
// test's name, and this one reads none of them.
void NoteOtherTestsTables(CReviewData& data, const std::string& testFolder,
                          const std::string& testName, const std::string& testPath)
{
    std::vector<std::string> tables;
    const DirUtilL dirs;
    for (const char* suffix : {"Data.csv", "Data.xls"}) {
        dirs.FindFiles(tables, testFolder, "", suffix, nullptr);
    }
    std::sort(tables.begin(), tables.end());
    for (const std::string& table : tables) {
        const std::string file = std::filesystem::path(table).filename().string();
        const std::string other = file.substr(0, file.size() - std::string_view("Data.csv").size());
        if (other.empty() || other == testName || !IsFile(table)) {
            continue;
        }
        data.AddNote(std::filesystem::path(testPath).filename().string(),
                     "the folder's tables stand under another test's name, " + other + " (" + file +
                         "), so the review of " + testName + " has no data");
        return;
    }
}

// What the loader said of the file at path ("line 9: not a block keyword: ..."), from its
// refusal line "Cannot load test file <path>: <reason>\n".
std::string RefusalReason(const std::vector<std::string>& refusals, const std::string& path)
{
    const std::string head = "Cannot load test file " + path + ": ";
    for (const std::string& line : refusals) {
        if (line.starts_with(head)) {
            std::string reason = line.substr(head.size());
            while (!reason.empty() && reason.back() == '\n') {
                reason.pop_back();
            }
            return reason;
        }
    }
    return "it cannot be read as a test file";
}

bool EndsInsideALine(const std::string& path)
{
    std::string bytes;
    return ReadRegularFile(path, kMaxDataFileBytes, bytes) == FileRead::Ok && !bytes.empty() &&
           bytes.back() != '\n' && bytes.back() != '\r';
}

}  // namespace

bool OpenRecordedTest(const std::string& path, std::unique_ptr<Collection>& collection,
                      CReviewData& data, const RecordedTestHooks& hooks)
{
    if (hooks.setMode) {
        hooks.setMode(kReviewMode);
    }
    // The box says why: the lines that named the file and what was wrong with it.
    const auto refuse = [&hooks, &collection](const std::vector<std::string>& why) {
        collection.reset();
        if (hooks.appendMessageLog) {
            hooks.appendMessageLog(kNoDataMessage);
        }
        std::string text = kNoDataMessage;
        text += why.empty() ? "" : "\n";
        for (const std::string& line : why) {
            text += line;
        }
        ShowMessage(text, "Quellometer", PromptIcon::Warning);
        return false;
    };
    // A test file that is missing, or there but unreadable (a folder, FIFO or device in its
    // place, no permission), is no test: a review against the installation's default protocol
    // would show the recorded tables against the wrong sets. The guarded open logs why.
    FileRead readable = FileRead::Ok;
    if (const int fd = OpenInputDescriptor(path, kMaxDataFileBytes, readable); fd >= 0) {
        ::close(fd);
    }
    if (readable != FileRead::Ok) {
        const std::string line =
            "Cannot read " + path + ": " + FileReadReason(readable, kMaxDataFileBytes) + "\n";
        if (readable == FileRead::Missing) {
            MessageLog::GetInstance()->Write(line);  // the guarded open logs the others
        }
        return refuse({line});
    }
    std::string localToken;
    std::string& token = hooks.token != nullptr ? *hooks.token : localToken;
    DataFile file;
    file.SetForReview(true);
    const bool testFileRead = file.LoadTestFile(collection, path, token);
    if (!testFileRead) {
        // The loaders leave what they built after a failure; a half-read test is no base.
        collection.reset();
        file.LoadHardwareAndTemplate(collection, hooks.hardwareIniPath, path, token);
    }
    std::vector<std::string> why = file.TakeRefusals();
    if (collection == nullptr) {
        return refuse(why);
    }
    // Without a set table (an empty file, or one cut before it, read as a template) there is
    // no protocol to show the recorded data against.
    if (collection->setTable.GetSetCount() == 0) {
        const std::string line = path + ": no set table, the file holds no test protocol\n";
        MessageLog::GetInstance()->Write(line);
        why.push_back(line);
        return refuse(why);
    }

    const std::string& testFolder = collection->testFolder;
    const bool biaxial = collection->collectionType == CollectionType::TessivaneBiaxial;
    data.SetTest(collection->testName, &collection->setTable,
                 biaxial ? RecordedBy::Biaxial : RecordedBy::Compression);
    data.ReadPhaseTiming(testFolder);
    // The biaxial run's data table holds the columns its protocol chose, timed in seconds,
    // with forces per axis in mN or N and no tip displacement: nothing of it is a row of the
    // compression table the review matches its images with, so it is not read as one.
    if (!biaxial) {
        data.ReadDataTable(testFolder);
    }
    data.ReadTrackingPoints(testFolder);

    ReviewImageSizes localSizes;
    ReviewImageSizes& sizes = hooks.sizes != nullptr ? *hooks.sizes : localSizes;
    const DirUtilL dirs;
    std::string imageFolder = testFolder + "/" + collection->imagesFolderName;
    if (!dirs.Exists(imageFolder)) {
        imageFolder = testFolder;
    }
    collection->imageFolder = imageFolder;
    data.LoadImageList(imageFolder, false, sizes);

    const std::string auxFolder = testFolder + "/" + collection->auxImagesFolderName;
    const bool split = dirs.Exists(auxFolder);
    if (hooks.setReviewSplit) {
        hooks.setReviewSplit(split);
    }
    if (split) {
        collection->auxImageFolder = auxFolder;
        data.LoadImageList(auxFolder, true, sizes);
    }
    // What the run wrote, by its own files: a run writes its data table (at least its
    // header) when it starts, the phase timing with its data rows, the compression run the
    // tracking points with its images (also without a camera), the biaxial run a capture-log
    // row with each image it saved; the log says which images it could not write.
    const std::string& testName = collection->testName;
    const std::string dataName = testName + "Data.csv";
    const bool dataTable = dirs.Exists(testFolder + "/" + dataName);
    // A biaxial run of tab-separated tables writes "<test>Data.xls" instead.
    const std::string xlsName = testName + "Data.xls";
    const bool tabSeparated = dirs.Exists(testFolder + "/" + xlsName);
    const std::string logs = testFolder + "/Logs/" + testName;
    const std::string phaseName = testName + "_PhaseTiming.csv";
    const std::string trackingName = testName + "_TrackingPoint.csv";
    const bool phaseTiming = IsFile(testFolder + "/Logs/" + phaseName);
    const bool trackingPoints = IsFile(testFolder + "/Logs/" + trackingName);
    const bool recorded = dataTable || tabSeparated || phaseTiming || trackingPoints;
    if (!dataTable && !tabSeparated && (phaseTiming || trackingPoints)) {
        data.AddNote(dataName, "no such file, so no data, although the run wrote its other tables");
    }
    const bool dataRows = biaxial ? RowsOf(testFolder + "/" + (dataTable ? dataName : xlsName)) > 0
                                  : !data.m_dataTable.empty();
    std::string runLog;
    if (ReadRegularFile(logs + ".log", kMaxTextFileBytes, runLog) != FileRead::Ok) {
        runLog.clear();
    }
    std::string captureLog;
    if (biaxial && ReadRegularFile(logs + "_ImageCapture.log", kMaxTextFileBytes, captureLog) !=
                       FileRead::Ok) {
        captureLog.clear();
    }
    const RecordedImages imageTimes =
        biaxial ? CapturedImageTimes(captureLog) : RecordedImageTimes(data, collection->setTable);
    // A camera's images: none when the installation has no such camera; one note for the
    // folder holding none of them, one naming how many of them it lacks.
    const auto imagesExpected = [&](const std::string& folder, bool firstCamera,
                                    const std::vector<ImageRecord>& images, bool camera) {
        const std::string name = std::filesystem::path(folder).filename().string();
        const MissingImages missing =
            MissingOf(camera ? imageTimes : RecordedImages{},
                      ImagesLoggedAsNotWritten(runLog, name, firstCamera), images);
        Expected expected;
        expected.files = missing.recorded > 0;
        expected.foundNone = missing.missing.size() == missing.recorded;
        expected.what = "images the run recorded from " +
                        std::to_string(missing.missing.empty() ? 0 : missing.missing.front()) +
                        " ms on";
        if (!missing.missing.empty() && !expected.foundNone) {
            data.AddNote(name, std::to_string(missing.missing.size()) + " of the " +
                                   std::to_string(missing.recorded) +
                                   " images the run recorded are missing, first at " +
                                   std::to_string(missing.missing.front()) + " ms");
        }
        return expected;
    };
    Expected images =
        imagesExpected(imageFolder, true, data.m_images, !collection->cameras.empty());
    // Without an Images folder the images may stand in the test folder itself.
    images.files = images.files && images.foundNone;
    NoteFolder(data, testFolder, collection->imagesFolderName, images, "images");
    Expected second =
        imagesExpected(auxFolder, false, data.m_auxImages, collection->cameras.size() >= 2);
    NoteFolder(data, testFolder, collection->auxImagesFolderName, second, "second camera's images");
    NoteMeshFolder(data, testFolder, imageFolder, collection->trackingFolderName);
    Expected tables;
    tables.files = dataTable || tabSeparated;
    tables.foundNone = dataRows && !phaseTiming && !trackingPoints;
    tables.what = "tables the run wrote with its data rows";
    NoteFolder(data, testFolder, "Logs", tables, "phase timing or tracked points");
    if (StateOf(testFolder + "/Logs").state == FolderState::Ok) {
        // One of the two log tables is there: the other is named when the run wrote it.
        const std::optional<int> due =
            biaxial ? std::nullopt : FirstImageRecorded(data, collection->setTable);
        if (!tables.foundNone && dataRows && !phaseTiming) {
            data.AddNote(phaseName, "no such file, so no phases, although the data table has rows");
        }
        if (!tables.foundNone && due && !trackingPoints) {
            data.AddNote(trackingName,
                         "no such file, so no tracked points, although the run recorded images "
                         "from " +
                             std::to_string(*due) + " ms on");
        }
        // The biaxial run opens its capture log with its data table.
        if (biaxial && tables.files && !collection->cameras.empty() &&
            !IsFile(logs + "_ImageCapture.log")) {
            data.AddNote(testName + "_ImageCapture.log",
                         "no such file, so which images the run saved is not known");
        }
    }
    NoteFolder(data, testFolder, collection->tracingFolderName, Expected{}, "tracing layers");
    if (!recorded) {
        NoteOtherTestsTables(data, testFolder, testName, path);
    }
    // A run writes its test file before its first line: when the test file of a recorded run
    // is read as a template, its hardware (cameras, scale, optics) is the installation's, not
    // the run's, and the box says why.
    const std::string testFileName = std::filesystem::path(path).filename().string();
    if (!testFileRead && recorded) {
        data.AddNote(testFileName, RefusalReason(why, path) +
                                       "; read as a template, with the installation's hardware");
    } else if (recorded && EndsInsideALine(path)) {
        // The writer ends every line: the last values may have lost digits or be missing.
        data.AddNote(testFileName, "the file ends inside a line, so its last values may be cut");
    }
    ReportSkipped(data.m_readNotes);
    if (hooks.arrangeViews) {
        hooks.arrangeViews();
    }
    if (hooks.openReviewFrames) {
        hooks.openReviewFrames();
    }
    // The document's own open of the path: the file must still be there.
    return dirs.Exists(path);
}

}  // namespace qm
