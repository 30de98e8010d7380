// Helpers shared by the trackers' sources (not part of the layer's interface).
#pragma once

#include <cmath>
#include <cstdint>

#include "imaging/Image.h"

namespace qm::tracking_detail {

// The pixel/physical mapping of an image as the trackers read it. The tracker's images carry a
// mapping; one without answers as the identity (scale 1, centre 0), as Image itself does.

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

// The mean of sampled values: trunc(sum / count + 0.5) with the division in single precision;
// 0 for no value (a location at the border), which makes the score -2.
inline int32_t RoundedMean(int64_t sum, int64_t count)
{
    if (count == 0) {
        return 0;
    }
    const float quotient = static_cast<float>(sum) / static_cast<float>(count);
    // The conversion truncates toward zero as trunc does; means of 16-bit values fit. (trunc
    // itself is a function call on the baseline instruction set, and this runs per location.)
    const double rounded = static_cast<double>(quotient) + 0.5;
    if (std::abs(rounded) < 2.0e9) {
        return static_cast<int32_t>(rounded);
    }
    return static_cast<int32_t>(std::trunc(rounded));
}

// r = sct / sqrt(scc * stt); -2 without variance on either side (no valid sample, a flat
// patch or a flat template); above 1 by rounding only it is 1, beyond that -3.
inline double ScoreFromSums(int64_t sct, int64_t scc, int64_t stt)
{
    if (scc == 0 || stt == 0) {
        return -2.0;
    }
    const double r =
        static_cast<double>(sct) / std::sqrt(static_cast<double>(scc) * static_cast<double>(stt));
    if (r > 1.0) {
        return r <= 1.0 + 1e-12 ? 1.0 : -3.0;
    }
    return r;
}

}  // namespace qm::tracking_detail
