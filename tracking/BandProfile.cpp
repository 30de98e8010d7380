/*
 * Measures a band in an RGB image along vertical probe columns. For each column that fits, the
 * brightness of a small window is summed row by row into a profile, a step kernel is slid along
 * it, and the strongest fall and rise become the two edge rows. The resulting pairs are then
 * turned into scaled widths and their mean in a separate call. No state is kept between calls.
 */
#include "tracking/BandProfile.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace qm {

namespace {

// The kernel changes sign between its fifth and sixth entries, so this offset moves a response
// index to the first row after the step.
constexpr int32_t kHalfKernel = 5;
constexpr int32_t kMinimumSpan = 10;  // the kernel's length: shorter spans have no edges

// The window's columns and the rows y .. last row inside the image, with enough rows.
bool BandWindowInside(const Image& image, int32_t x, int32_t y, int32_t lastRow,
                      int32_t windowWidth)
{
    // An even width loses a column: 4 gives k = 1, a window of 3. A width of 0 would also give k =
    // 0, hence the separate test for at least 1.
    const int64_t k = (int64_t{windowWidth} - 1) / 2;
    return windowWidth >= 1 && x - k >= 0 && x + k < int64_t{image.GetWidth()} && y >= 0 &&
           lastRow < int64_t{image.GetHeight()} && int64_t{lastRow} - y + 1 >= kMinimumSpan;
}

}  // namespace

std::vector<uint32_t> BandProfile(const Image& image, int32_t x, int32_t y, int32_t lastRow,
                                  int32_t windowWidth)
{
    std::vector<uint32_t> profile;
    if (image.GetKind() != kKindRGB8 || !image.HasBuffer() || lastRow < y || y < 0 ||
        lastRow >= int64_t{image.GetHeight()}) {
        return profile;
    }
    const int64_t k = (int64_t{windowWidth} - 1) / 2;
    if (x - k < 0 || x + k >= int64_t{image.GetWidth()}) {
        return profile;
    }
    profile.resize(static_cast<size_t>(lastRow - y + 1));
    const size_t rowBytes = image.GetRowBytes();
    for (size_t i = 0; i < profile.size(); ++i) {
        const uint8_t* row = image.GetBuffer() + (static_cast<size_t>(y) + i) * rowBytes;
        uint64_t sum = 0;
        for (int64_t c = x - k; c <= x + k; ++c) {
            const uint8_t* p = row + static_cast<size_t>(c) * 3;
            sum += uint64_t{p[0]} + p[1] + p[2];
        }
        // The sum is kept in 64 bits and capped, so a very wide window saturates instead of
        // wrapping round to a dark value.
        profile[i] = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    }
    return profile;
}

std::vector<int32_t> FilterProfile(const std::vector<uint32_t>& profile,
                                   const std::vector<int32_t>& kernel)
{
    std::vector<int32_t> response(profile.size(), 0);
    if (kernel.empty() || kernel.size() > profile.size()) {
        return response;
    }
    // Only full overlaps are computed. With 12 rows and 10 kernel entries n runs from 0 to 2, and
    // the last nine responses stay 0.
    for (size_t n = 0; n + kernel.size() <= profile.size(); ++n) {
        int64_t sum = 0;
        for (size_t k = 0; k < kernel.size(); ++k) {
            sum += int64_t{kernel[k]} * profile[n + k];
        }
        response[n] = static_cast<int32_t>(std::clamp<int64_t>(
            sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    return response;
}

BandEdgePair FindBandEdges(const std::vector<uint32_t>& profile, int32_t x, int32_t y)
{
    // The response is the sum of five rows minus that of the five before. If rows 0-9 hold 300,
    // 10-19 hold 0 and 20-29 hold 300, the minimum -1500 is at index 5 and the maximum 1500 at 15,
    // giving edges y + 10 and y + 20.
    static const std::vector<int32_t> kKernel = {-1, -1, -1, -1, -1, 1, 1, 1, 1, 1};
    const std::vector<int32_t> response = FilterProfile(profile, kKernel);
    size_t imin = 0;
    size_t imax = 0;
    for (size_t i = 1; i < response.size(); ++i) {
        // Strict comparisons keep the first of equal extremes. A flat profile leaves both indices
        // at 0, so both edges fall on y + 5 and the width is 0.
        if (response[i] < response[imin]) {
            imin = i;
        }
        if (response[i] > response[imax]) {
            imax = i;
        }
    }
    return {x, static_cast<int32_t>(y + static_cast<int64_t>(imin) + kHalfKernel), x,
            static_cast<int32_t>(y + static_cast<int64_t>(imax) + kHalfKernel)};
}

std::vector<BandEdgePair> MeasureBandEdges(const Image& image,
                                           const std::vector<BandColumnPoint>& columns,
                                           int32_t lastRow, int32_t windowWidth)
{
    std::vector<BandEdgePair> pairs;
    if (image.GetKind() != kKindRGB8 || !image.HasBuffer()) {
        return pairs;
    }
    for (const BandColumnPoint& c : columns) {
        // Columns come from the operator's mouse: one whose window or span leaves the image
        // gives no pair rather than reading outside it.
        if (!BandWindowInside(image, c.x, c.y, lastRow, windowWidth)) {
            continue;
        }
        // Skipped columns leave no placeholder, so a pair must be matched to its column by x, not
        // by index.
        pairs.push_back(
            FindBandEdges(BandProfile(image, c.x, c.y, lastRow, windowWidth), c.x, c.y));
    }
    return pairs;
}

void ComputeBandWidths(const std::vector<BandEdgePair>& pairs, double scale,
                       std::vector<double>* widths, double* mean)
{
    double sum = 0.0;
    if (widths != nullptr) {
        widths->clear();
    }
    for (const BandEdgePair& p : pairs) {
        // The rise may lie above the fall, so the absolute distance is taken. Rows 10 and 20 at
        // scale 0.5 give 5.
        const double w = std::abs(static_cast<double>(p.y1) - p.y0) * scale;
        sum += w;
        if (widths != nullptr) {
            widths->push_back(w);
        }
    }
    if (mean != nullptr) {
        // No pairs (a grey frame, or every column outside): 0 rather than 0 / 0.
        *mean = pairs.empty() ? 0.0 : sum / static_cast<double>(pairs.size());
    }
}

}  // namespace qm
