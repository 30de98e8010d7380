#include "review/RecordedTest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/DirUtil.h"
#include "platform/GuardedFile.h"
#include "platform/MessageLog.h"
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
    ShowMessage("Some recorded data could not be read and is left out of the review:\n" + list,
                "Quellometer", PromptIcon::Warning);
}

enum class FolderState { Ok, Missing, NotFolder, Unreadable };

FolderState StateOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? FolderState::Missing
                                                   : FolderState::Unreadable;  // a link loop
    }
    if (!S_ISDIR(info.st_mode)) {
        return FolderState::NotFolder;
    }
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) {
        return FolderState::Unreadable;
    }
    ::closedir(listing);
    return FolderState::Ok;
}

// A folder of the test that is in the way: one that is there but is no folder or cannot be
// listed, or one that is missing although the recorded test put files in it (expected).
void NoteFolder(CReviewData& data, const std::string& testFolder, const std::string& name,
                bool expected, const char* holds)
{
    switch (StateOf(testFolder + "/" + name)) {
        case FolderState::Ok:
            return;
        case FolderState::Missing:
            if (expected) {
                data.AddNote(name, std::string("no such folder, so no ") + holds);
            }
            return;
        case FolderState::NotFolder:
            data.AddNote(name, std::string("not a folder, so no ") + holds);
            return;
        case FolderState::Unreadable:
            data.AddNote(name, std::string("the folder cannot be read, so no ") + holds);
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

bool RecordsImages(const SetTable& sets)
{
    for (int i = 0; i < sets.GetSetCount(); ++i) {
        if (sets.GetImageRateHz(i) > 0.0) {
            return true;
        }
    }
    return false;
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
    // A run that wrote its data table wrote its logs, and the images its protocol asks for.
    const bool recorded = dirs.Exists(testFolder + "/" + collection->testName + "Data.csv");
    const bool images = recorded && RecordsImages(collection->setTable);
    NoteFolder(data, testFolder, collection->imagesFolderName, images && data.m_images.empty(),
               "images");
    NoteFolder(data, testFolder, collection->auxImagesFolderName,
               images && collection->cameras.size() >= 2, "second camera's images");
    NoteFolder(data, testFolder, "Logs", recorded, "phase timing or tracked points");
    NoteFolder(data, testFolder, collection->tracingFolderName, false, "tracing layers");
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
