// Scores candidate locations of one search: CNCCTracker::Correlate with the template's
// offsets worked out once. Where every sample falls on a whole pixel (identity matrix, unit
// mapping scales on whole centres, a whole location) the samples are gathered directly and
// the sums taken in one integer pass; elsewhere the general bilinear sampling runs. Both give
// the same scores bit for bit.
//
// One scorer per thread: it owns its scratch lists. It reads the image and the template,
// which must outlive it and stay unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/Matrix.h"
#include "platform/math/Vector2.h"
#include "tracking/TrackingTypes.h"

namespace qm {
class Image;
}

namespace qm::tracking_detail {

class CorrelationScorer {
public:
    CorrelationScorer(const Image& current, const std::vector<CfPixel>& templatePixels,
                      int32_t templateMean, const math::Vector2& templateCentre,
                      const math::matrixT& matrix);

    double Score(double x, double y);

private:
    using Gather = double (*)(const CorrelationScorer&, int64_t px, int64_t py);
    template <typename Pixels>
    static double GatherScore(const CorrelationScorer& scorer, int64_t px, int64_t py);

    const Image& m_current;
    const std::vector<CfPixel>& m_templatePixels;
    int32_t m_templateMean;
    math::Vector2 m_templateCentre;
    const math::matrixT& m_matrix;
    std::vector<CfPixel> m_samples;  // the general path's scratch

    // The whole-pixel path; m_gather is null where it does not apply.
    Gather m_gather = nullptr;
    int64_t m_centreX = 0;  // pixel of physical (0, 0)
    int64_t m_centreY = 0;
    std::vector<int32_t> m_dx;  // per template pixel: whole offset from the centre
    std::vector<int32_t> m_dy;
    std::vector<int64_t> m_offset;  // dy * width + dx
    std::vector<int64_t> m_t;       // template value - template mean
    int64_t m_sumT = 0;             // over all template pixels
    int64_t m_sumTT = 0;
    int32_t m_dxMin = 0;
    int32_t m_dxMax = 0;
    int32_t m_dyMin = 0;
    int32_t m_dyMax = 0;
};

}  // namespace qm::tracking_detail
