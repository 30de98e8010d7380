// Opening a recorded test for review: the collection from its test file, the recorded
// tables and both cameras' image lists.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "review/recorded/ReviewData.h"

namespace qm {

class Collection;

// What the open needs from, and changes in, the document and the application that own it.
struct RecordedTestHooks {
    std::string hardwareIniPath;  // the installation file beside the program
    std::string* token = nullptr;  // the document's token text (null: a local one)
    ReviewImageSizes* sizes = nullptr;  // the cameras' sizes and the marker radius
    std::function<void(int mode)> setMode;
    std::function<void(const std::string& line)> appendMessageLog;
    std::function<void(bool split)> setReviewSplit;
    std::function<void()> arrangeViews;
    // The review tree and the image views, once the views are arranged and before the
    // document's own open.
    std::function<void()> openReviewFrames;
};

// Reads the test file at path (or, when it is no test, the installation file with it as a
// template) into collection, then the tables and image lists into data. False, before any view
// opens, with "ERROR\nSelected test contains no data\n" in the log and a warning box that
// adds the lines naming the file and what was wrong, when the file is missing or unreadable,
// no collection could be built, or it holds no set table; false without one when the test
// file has gone by the end. What the open left out (table rows, images, a folder of the test
// that is in the way) is logged per file and listed in one warning box.
bool OpenRecordedTest(const std::string& path, std::unique_ptr<Collection>& collection,
                      CReviewData& data, const RecordedTestHooks& hooks);

}  // namespace qm
