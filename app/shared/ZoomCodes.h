// The texts of the optics zoom codes, as the zoom lists of the live form and the optics dialogs
// show them. The codes are those of the controls record's zoom code (ControlParameters).
#pragma once

#include <string>
#include <string_view>

namespace qm {

// "0.6" for 0 ... "7.0" for 18, "10X" ... "60X" for 19 to 24; "-1" for any other code.
std::string ZoomCodeText(int code);
// The code whose text equals the text exactly; -1 for any other text.
int ParseZoomText(std::string_view text);

}  // namespace qm
