// The pixel/physical mapping of an image as the trackers read it. The tracker's images carry a
// mapping; one without answers as the identity (scale 1, centre 0), as Image itself does.
#pragma once

#include "imaging/Image.h"

namespace qm::tracking_detail {

inline double ToPixelX(const Image& image, double x)
{
    const CImageDistort* m = image.GetDistortion();
    return m != nullptr ? m->ToPixelX(x) : x;
}
inline double ToPixelY(const Image& image, double y)
{
    const CImageDistort* m = image.GetDistortion();
    return m != nullptr ? m->ToPixelY(y) : y;
}
inline double FromPixelX(const Image& image, double x)
{
    const CImageDistort* m = image.GetDistortion();
    return m != nullptr ? m->FromPixelX(x) : x;
}
inline double FromPixelY(const Image& image, double y)
{
    const CImageDistort* m = image.GetDistortion();
    return m != nullptr ? m->FromPixelY(y) : y;
}
inline double ScaleX(const Image& image)
{
    const CImageDistort* m = image.GetDistortion();
    return m != nullptr ? m->GetScaleX() : 1.0;
}
inline double ScaleY(const Image& image)
{
    const CImageDistort* m = image.GetDistortion();
    return m != nullptr ? m->GetScaleY() : 1.0;
}

}  // namespace qm::tracking_detail
