// The program's icons, by icon id (Resource.h), drawn at the size asked for so that they stay
// sharp on every button.
#pragma once

#include <QPixmap>

namespace qm::res {

// A square picture of side pixels on a transparent ground; a null pixmap for an unknown id or
// a side below 1.
QPixmap LoadIconPicture(int iconId, int side);

}  // namespace qm::res
