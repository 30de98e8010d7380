// Small image utilities without state.
#pragma once

#include "imaging/Image.h"

namespace qm {

class ImageFunc {
public:
    // Resamples the image in place with linear interpolation to floor(width x fx) by
    // floor(height x fy) pixels. 1 when done; 0, image unchanged, when the new size is below one
    // pixel, a factor is not finite, or the size is above the image cap.
    static int Resize(Image& image, double fx, double fy);
};

}  // namespace qm
