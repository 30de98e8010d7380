// The run log's lines of what a run could not write, read back as they were written.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/RunLogLines.h"

namespace qm {
namespace {

TEST(RunLogLines, WhatIsWrittenReadsBack)
{
    const std::string skipped = FrameMissingLine("camera 1", 1.5, ImageNotWrittenConsequence(1400));
    EXPECT_EQ(skipped,
              "The camera 1 gave no new frame at test time 1.500 s; the image at 1400 ms is not "
              "written\n");
    const std::optional<ImageNotWritten> image = ImageNotWrittenIn(skipped);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->camera, "camera 1");
    EXPECT_EQ(image->testMs, 1400);
    // As the log file keeps it, with "\r\n" or without its line end.
    EXPECT_EQ(ImageNotWrittenIn(skipped.substr(0, skipped.size() - 1) + "\r\n")->testMs, 1400);
    EXPECT_EQ(ImageNotWrittenIn(skipped.substr(0, skipped.size() - 1))->testMs, 1400);

    const std::string path = "/data/A failed at test time B/Images/T1.00001000.jpg";
    const std::string failed = WriteFailedLine(path, 2.0, "the image could not be written");
    EXPECT_EQ(failed, "Writing " + path +
                          " failed at test time 2.000 s: the image could not be written: test "
                          "aborted\n");
    EXPECT_EQ(FailedWriteIn(failed), path);
}

// Lines that only look like them name no image.
TEST(RunLogLines, OtherLinesNameNoImage)
{
    for (const char* line :
         {"The camera 1 gave no new frame at test time 0.120 s; the sample is not written\n",
          "The camera 1 gave no new frame at test time 0.120 s; the image at x ms is not written",
          "The camera 1 gave no new frame at test time 0.120 s; the image at -5 ms is not written",
          "The camera 1 gave no reading at test time 0.120 s: test aborted", "", "Writing ",
          "Writing T1Data.csv failed at test time 1.000 s: No space left on device"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ImageNotWrittenIn(line).has_value());
        EXPECT_FALSE(FailedWriteIn(line).has_value());
    }
    EXPECT_EQ(FailedWriteIn("Writing T1Data.csv failed at test time 1.000 s: No space left on "
                            "device: test aborted"),
              "T1Data.csv");
}

}  // namespace
}  // namespace qm
