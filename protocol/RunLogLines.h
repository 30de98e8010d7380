// The lines of a run's message log that say what the run could not write: the engines log
// them, and the review reads them back to tell an image the run never wrote from one that was
// lost afterwards. One wording for both sides, so that neither can change it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// "The <camera> gave no new frame at test time <s> s; <consequence>\n" (seconds to the ms).
std::string FrameMissingLine(std::string_view camera, double testSeconds,
                             std::string_view consequence);
// The consequence of a capture the camera gave no new frame for: "the image at <ms> ms is not
// written".
std::string ImageNotWrittenConsequence(int64_t testMs);
// "Writing <path> failed at test time <s> s: <error>: test aborted\n".
std::string WriteFailedLine(std::string_view path, double testSeconds, std::string_view error);

// What a FrameMissingLine with ImageNotWrittenConsequence says (its line end may be gone):
// the camera ("camera 1") and the test time of the image. None for any other line.
struct ImageNotWritten {
    std::string camera;
    int64_t testMs = 0;
};
std::optional<ImageNotWritten> ImageNotWrittenIn(std::string_view line);
// The path a WriteFailedLine names; none for any other line.
std::optional<std::string> FailedWriteIn(std::string_view line);

}  // namespace qm
