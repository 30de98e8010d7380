// The way back from a palette colour to the program's colour value.
#pragma once

#include <QColor>
#include <cstdint>

#include "display/OverlaySettings.h"

namespace qm {

inline COLORREF ColorRefOf(const QColor& colour)
{
    return RGB(static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
               static_cast<uint8_t>(colour.blue()));
}

}  // namespace qm
