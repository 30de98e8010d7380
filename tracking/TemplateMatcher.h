// Template matching in pixel coordinates through the image-processing library's normalised
// correlation coefficient: a rectangle around the reference point is searched for in a region
// around the predicted point, the best match refined below a pixel with parabolas through the
// neighbouring scores. The result of every call is the number of clipped region sides; a
// template or region that cannot be matched counts as a clipped side and leaves the result
// point as it was. No library exception leaves the matcher. A margin asked for gets how far the
// best score stands out from the best at least the template's smaller half-size from its peak
// (2 when the region has no such location); a failed match leaves it.
#pragma once

#include <cstdint>

#include "tracking/TrackingTypes.h"

namespace cv {
class Mat;
}

namespace qm {

class Image;

struct MatcherSizes {
    int32_t templateHalfWidth = 10;   // w
    int32_t templateHalfHeight = 10;  // h
    int32_t searchMarginX = 20;       // mx
    int32_t searchMarginY = 20;       // my
};

class TemplateMatcher {
public:
    // Points in pixel coordinates. The result gets x, y and the best score as value.
    int32_t Track(const Image& reference, const Image& current, const MatcherSizes& sizes,
                  const CfPixelF& referencePoint, const CfPixelF& predicted, CfPixelF& result,
                  double* margin = nullptr) const;
    // With the template resized by the stretches (each not finite or not positive counts 1).
    int32_t TrackScaled(const Image& reference, const Image& current, const MatcherSizes& sizes,
                        const CfPixelF& referencePoint, const CfPixelF& predicted, CfPixelF& result,
                        double stretchX, double stretchY, double* margin = nullptr) const;

    static int32_t MatchInRoi(const cv::Mat& reference, const cv::Mat& current,
                              const MatcherSizes& sizes, const CfPixelF& referencePoint,
                              const CfPixelF& predicted, CfPixelF& result,
                              double* margin = nullptr);
    static int32_t MatchScaledInRoi(const cv::Mat& reference, const cv::Mat& current,
                                    const MatcherSizes& sizes, const CfPixelF& referencePoint,
                                    const CfPixelF& predicted, CfPixelF& result, double stretchX,
                                    double stretchY, double* margin = nullptr);
    // Start below 0 becomes 0, end at or beyond the size becomes size - 1 (so a clipped end
    // leaves out the last row or column). Result: how many of the four values changed.
    static int32_t ClipRoi(int32_t& rowStart, int32_t& rowEnd, int32_t& columnStart,
                           int32_t& columnEnd, int32_t columns, int32_t rows);
    // Sub-pixel peak of a single-precision score matrix from the integer peak (x, y) within a
    // +-2 window: 0 refined, 1 kept integer or held to the window.
    static int32_t RefinePeak(const cv::Mat& scores, int32_t x, int32_t y, double& outX,
                              double& outY);
    static void ParabolaVertex(double x1, double y1, double x2, double y2, double x3, double y3,
                               double& vertexX, double& vertexY);
};

}  // namespace qm
