// Band profiles: where a horizontal band begins and ends at a few columns of a colour image.
// The video window's band probe shows the mean width, the biaxial engine uses it as a strain
// feedback. Pure functions of the image; safe from any thread on an image nobody writes.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Image.h"

namespace qm {

// The two edges found at one column: (x0, y0) where the band begins, (x1, y1) where it ends.
struct BandEdgePair {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
};

// The top end of one probe column.
struct BandColumnPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// One edge pair per column point whose window (x - k .. x + k, k = (window width - 1) / 2) and
// rows (y .. last row, at least 10 of them) lie inside the image; other columns give none.
// Empty for images other than ImageRGB8.
std::vector<BandEdgePair> MeasureBandEdges(const Image& image,
                                           const std::vector<BandColumnPoint>& columns,
                                           int32_t lastRow, int32_t windowWidth);

// Width i = |y1 - y0| x scale; the mean of no pairs is 0. Either output may be null.
void ComputeBandWidths(const std::vector<BandEdgePair>& pairs, double scale,
                       std::vector<double>* widths, double* mean);

// last row - y + 1 values: the sum of the three bytes of each pixel over the window's columns,
// row by row from y. Empty when the image is not ImageRGB8 or the window or rows leave it.
std::vector<uint32_t> BandProfile(const Image& image, int32_t x, int32_t y, int32_t lastRow,
                                  int32_t windowWidth);

// Correlation with the kernel: response n = sum over k of kernel k x profile (n + k) for
// n = 0 .. N - K; the last K - 1 entries stay 0. Saturates at the int32 range.
std::vector<int32_t> FilterProfile(const std::vector<uint32_t>& profile,
                                   const std::vector<int32_t>& kernel);

// Steepest fall (first edge) and steepest rise (second edge) of the profile, from a ten-tap
// step kernel over the whole response (zero tail included); indices are shifted by 5.
BandEdgePair FindBandEdges(const std::vector<uint32_t>& profile, int32_t x, int32_t y);

}  // namespace qm
