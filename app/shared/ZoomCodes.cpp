/*
 * Converts between zoom codes and their list texts through one constexpr table, in which the
 * position of a text is its code.
 */
#include "app/shared/ZoomCodes.h"

#include <array>

#include "model/ControlParameters.h"

namespace qm {
namespace {

// Index = zoom code; one text per factor of the controls record's table.
constexpr std::array<std::string_view, ControlParameters::kZoomCodes> kZoomTexts = {
    "0.6", "0.7", "1.0", "1.25", "1.5", "1.75", "2.0", "2.25", "2.5", "2.75", "3.0", "3.5", "4.0",
    "4.5", "5.0", "5.5", "6.0", "6.5", "7.0", "10X", "20X", "30X", "40X", "50X", "60X"};

}  // namespace

std::string ZoomCodeText(int code)
{
    // Checked before the cast, as a negative code would turn into a huge index.
    if (code < 0 || code >= ControlParameters::kZoomCodes) {
        return "-1";
    }
    return std::string(kZoomTexts[static_cast<std::size_t>(code)]);
}

int ParseZoomText(std::string_view text)
{
    // The match is exact: "1.0" gives 2, while "1" gives -1.
    for (std::size_t code = 0; code < kZoomTexts.size(); ++code) {
        if (kZoomTexts[code] == text) {
            return static_cast<int>(code);
        }
    }
    return -1;
}

}  // namespace qm
