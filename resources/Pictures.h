// The program's pictures, by bitmap id (Resource.h): toolbar strips and the start-up picture.
#pragma once

#include <QImage>

namespace qm::res {

// The picture as stored (an 8-bit picture stays indexed); a null image for an unknown id.
QImage LoadBitmap(int bitmapId);

}  // namespace qm::res
