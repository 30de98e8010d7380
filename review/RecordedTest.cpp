#include "review/RecordedTest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/DirUtil.h"
#include "platform/GuardedFile.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/TextFile.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "protocol/DataFile.h"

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

// The times of the images the run recorded of each camera: the compression run writes a
// tracking-point line with every image; without that table, the first image due when the
// data table reaches its time. Empty when the run recorded none.
std::vector<int> RecordedImageTimes(const CReviewData& data, const SetTable& sets)
{
    std::vector<int> times;
    for (const auto& [time, point] : data.m_trackingTable) {
        times.push_back(time);
    }
    if (!times.empty() || data.m_dataTable.empty()) {
        return times;
    }
    const std::optional<double> first = FirstImageDue(data, sets);
    const int last = data.m_dataTable.rbegin()->first;
    if (first && *first >= 0.0 && *first <= static_cast<double>(last)) {
        times.push_back(static_cast<int>(*first));
    }
    return times;
}

// The times of the images of one folder that the run's log says were not written: captures
// of camera 1 it skipped ("...; the image at 400 ms is not written") and image files whose
// writing failed (which ends the run). A sample the compression run could not write for want
// of a new frame hands its image on to the next sample: no image is lost there.
std::set<int> ImagesLoggedAsNotWritten(const std::string& logText, const std::string& folderName,
                                       bool firstCamera)
{
    std::set<int> times;
    constexpr std::string_view kSkipped = "The camera 1 gave no new frame at test time ";
    constexpr std::string_view kImageAt = "; the image at ";
    constexpr std::string_view kNotWritten = " ms is not written";
    constexpr std::string_view kWriting = "Writing ";
    constexpr std::string_view kFailed = " failed at test time ";
    for (const std::string& line : SplitLines(logText)) {
        const std::string_view text(line);
        if (firstCamera && text.starts_with(kSkipped)) {
            const std::size_t at = text.find(kImageAt);
            const std::size_t end = text.find(kNotWritten);
            if (at != std::string_view::npos && end != std::string_view::npos && end > at) {
                const std::string_view ms =
                    text.substr(at + kImageAt.size(), end - at - kImageAt.size());
                if (const auto time = WholeNumberWord(ms, 0, std::numeric_limits<int>::max())) {
                    times.insert(static_cast<int>(*time));
                }
            }
        } else if (text.starts_with(kWriting)) {
            const std::size_t end = text.find(kFailed);
            if (end == std::string_view::npos) {
                continue;
            }
            const std::filesystem::path file(
                std::string(text.substr(kWriting.size(), end - kWriting.size())));
            const ImageRecord image(file.string());
            if (file.parent_path().filename() == folderName &&
                image.number != kUnmatchedImageNumber) {
                times.insert(image.number);
            }
        }
    }
    return times;
}

// The first of the times that is not among those the log says were not written.
std::optional<int> FirstNotSkipped(const std::vector<int>& times, const std::set<int>& skipped)
{
    for (const int time : times) {
        if (!skipped.contains(time)) {
            return time;
        }
    }
    return std::nullopt;
}

bool IsFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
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
    data.SetTest(collection->testName, &collection->setTable);
    data.ReadPhaseTiming(testFolder);
    data.ReadDataTable(testFolder);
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
    // header) when it starts, the phase timing with its data rows and the tracking points with
    // its images; the log says which images it could not write.
    const std::string dataName = collection->testName + "Data.csv";
    const bool dataTable = dirs.Exists(testFolder + "/" + dataName);
    const std::string logs = testFolder + "/Logs/" + collection->testName;
    const bool phaseTiming = IsFile(logs + "_PhaseTiming.csv");
    const bool trackingPoints = IsFile(logs + "_TrackingPoint.csv");
    const bool recorded = dataTable || phaseTiming || trackingPoints;
    // A biaxial run of tab-separated tables writes "<test>Data.xls" instead, which the review
    // does not read.
    const bool tabSeparated = dirs.Exists(testFolder + "/" + collection->testName + "Data.xls");
    if (!dataTable && recorded && !tabSeparated) {
        data.AddNote(dataName, "no such file, so no data, although the run wrote its other tables");
    }
    std::string runLog;
    if (ReadRegularFile(logs + ".log", kMaxTextFileBytes, runLog) != FileRead::Ok) {
        runLog.clear();
    }
    const std::vector<int> imageTimes = RecordedImageTimes(data, collection->setTable);
    const auto imagesExpected = [&](const std::string& folder, bool firstCamera, bool found) {
        Expected expected;
        const std::string name = std::filesystem::path(folder).filename().string();
        const std::optional<int> first =
            FirstNotSkipped(imageTimes, ImagesLoggedAsNotWritten(runLog, name, firstCamera));
        expected.files = first.has_value();
        expected.foundNone = !found;
        expected.what =
            "images the run recorded from " + std::to_string(first.value_or(0)) + " ms on";
        return expected;
    };
    Expected images = imagesExpected(imageFolder, true, !data.m_images.empty());
    // Without an Images folder the images may stand in the test folder itself.
    images.files = images.files && images.foundNone;
    NoteFolder(data, testFolder, collection->imagesFolderName, images, "images");
    Expected second = imagesExpected(auxFolder, false, !data.m_auxImages.empty());
    second.files = second.files && collection->cameras.size() >= 2;
    NoteFolder(data, testFolder, collection->auxImagesFolderName, second, "second camera's images");
    Expected tables;
    tables.files = dataTable;
    tables.foundNone = !data.m_dataTable.empty() && !phaseTiming && !trackingPoints;
    tables.what = "tables the run wrote with its data rows";
    NoteFolder(data, testFolder, "Logs", tables, "phase timing or tracked points");
    NoteFolder(data, testFolder, collection->tracingFolderName, Expected{}, "tracing layers");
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
