/*
 * Composes two kinds of run log line, a missing camera frame and a failed write, and recognises
 * them again in a log. Writers and readers share the text constants, so a change of wording
 * reaches both, but lines logged with the old wording are then no longer recognised.
 */
#include "protocol/RunLogLines.h"

#include <limits>
#include <string>

#include "platform/Numbers.h"

namespace qm {
namespace {

constexpr std::string_view kFrameMissingHead = "The ";
constexpr std::string_view kFrameMissingMiddle = " gave no new frame at test time ";
constexpr std::string_view kImageAt = "the image at ";
constexpr std::string_view kNotWritten = " ms is not written";
constexpr std::string_view kWritingHead = "Writing ";
constexpr std::string_view kFailedAt = " failed at test time ";
constexpr std::string_view kAborted = ": test aborted";

// Removes every trailing CR and LF, so "x\r\n" and "x" are read alike.
std::string_view WithoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

// The consequence is free text; ImageNotWrittenIn accepts the line only if it comes from
// ImageNotWrittenConsequence or has the same form.
std::string FrameMissingLine(std::string_view camera, double testSeconds,
                             std::string_view consequence)
{
    return std::string(kFrameMissingHead) + std::string(camera) + std::string(kFrameMissingMiddle) +
           FormatC("%.3f s; ", testSeconds) + std::string(consequence) + "\n";
}

std::string ImageNotWrittenConsequence(int64_t testMs)
{
    return std::string(kImageAt) + std::to_string(testMs) + std::string(kNotWritten);
}

std::string WriteFailedLine(std::string_view path, double testSeconds, std::string_view error)
{
    return std::string(kWritingHead) + std::string(path) + std::string(kFailedAt) +
           FormatC("%.3f s: ", testSeconds) + std::string(error) + std::string(kAborted) + "\n";
}

std::optional<ImageNotWritten> ImageNotWrittenIn(std::string_view line)
{
    line = WithoutLineEnd(line);
    if (!line.starts_with(kFrameMissingHead) || !line.ends_with(kNotWritten)) {
        return std::nullopt;
    }
    const std::size_t middle = line.find(kFrameMissingMiddle);
    // Searching from the middle words on keeps a "; " inside the camera's name from being taken
    // for the separator.
    const std::size_t semicolon = line.find("; ", middle == std::string_view::npos ? 0 : middle);
    if (middle == std::string_view::npos || semicolon == std::string_view::npos ||
        line.substr(semicolon + 2).find(kImageAt) != 0) {
        return std::nullopt;
    }
    const std::size_t from = semicolon + 2 + kImageAt.size();
    const std::string_view ms = line.substr(from, line.size() - kNotWritten.size() - from);
    // A time that is negative or not a whole number makes the line count as not recognised.
    const std::optional<int64_t> time = WholeNumberWord(ms, 0, std::numeric_limits<int64_t>::max());
    if (!time) {
        return std::nullopt;
    }
    ImageNotWritten out;
    out.camera =
        std::string(line.substr(kFrameMissingHead.size(), middle - kFrameMissingHead.size()));
    out.testMs = *time;
    return out;
}

std::optional<std::string> FailedWriteIn(std::string_view line)
{
    line = WithoutLineEnd(line);
    if (!line.starts_with(kWritingHead) || !line.ends_with(kAborted)) {
        return std::nullopt;
    }
    // The path may hold the words itself; the time and the error follow its last mention.
    const std::size_t at = line.rfind(kFailedAt);
    // Head and middle can share one space: in "Writing failed at test time " the match starts at
    // 7, before the head's 8 characters end, and the length below would wrap around.
    if (at == std::string_view::npos || at < kWritingHead.size()) {
        return std::nullopt;
    }
    return std::string(line.substr(kWritingHead.size(), at - kWritingHead.size()));
}

}  // namespace qm
