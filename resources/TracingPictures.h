// The tracing editor's two illustrations, drawn here: the bridge outline with the radii the
// editor reports, and the contact angle with the two parts of the volume.
#pragma once

#include <QImage>

namespace qm::res {

constexpr int IDB_TRACING_RADII = 366;
constexpr int IDB_TRACING_VOLUME = 369;
constexpr int kTracingPictureWidth = 224;
constexpr int kTracingPictureHeight = 156;

// A null image for an id that is neither.
QImage TracingPicture(int bitmapId);

}  // namespace qm::res
