#include "review/RecordedTest.h"

#include <unistd.h>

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
}  // namespace

bool OpenRecordedTest(const std::string& path, std::unique_ptr<Collection>& collection,
                      CReviewData& data, const RecordedTestHooks& hooks)
{
    if (hooks.setMode) {
        hooks.setMode(kReviewMode);
    }
    const auto refuse = [&hooks] {
        if (hooks.appendMessageLog) {
            hooks.appendMessageLog(kNoDataMessage);
        }
        ShowMessage(kNoDataMessage, "Quellometer", PromptIcon::Warning);
        return false;
    };
    // A test file that is there but cannot be read (a folder, FIFO or device in its place, no
    // permission) is no test: a review against the installation's default protocol would show
    // the recorded tables against the wrong sets. The guarded open logs why.
    FileRead readable = FileRead::Ok;
    if (const int fd = OpenInputDescriptor(path, kMaxDataFileBytes, readable); fd >= 0) {
        ::close(fd);
    }
    if (readable != FileRead::Ok && readable != FileRead::Missing) {
        collection.reset();
        return refuse();
    }
    std::string localToken;
    std::string& token = hooks.token != nullptr ? *hooks.token : localToken;
    DataFile file;
    if (!file.LoadTestFile(collection, path, token)) {
        // The loaders leave what they built after a failure; a half-read test is no base.
        collection.reset();
        file.LoadHardwareAndTemplate(collection, hooks.hardwareIniPath, path, token);
    }
    if (collection == nullptr) {
        return refuse();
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
