// The shortest text of a number shown to the operator (implemented with the other number
// texts in Numbers.cpp), in the classic ("C") locale.
#pragma once

#include <string>

namespace qm {

// The shortest text that reads back as the same number. A value that is exactly a single-
// precision number (a float widened to double) is written as that float: 0.45f gives "0.45",
// not "0.449999988079071"; 1.0 gives "1". Not finite: "inf", "-inf", "nan".
std::string FormatShortest(double value);
std::string FormatShortest(float value);

}  // namespace qm
