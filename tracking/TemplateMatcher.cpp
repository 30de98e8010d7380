/*
 * Finds where a small patch of one image reappears in another and returns the place with sub-pixel
 * precision. A rectangle is cut from the reference image, a search region is laid around the
 * predicted point and clipped to the current image, and the patch is scored at each position in
 * it. The best score's position is refined with parabolas and then shifted back to image
 * coordinates by the region's start and the template's half-size. That shift needs the clipped
 * start, so clipping comes before matching. The scaled variant differs in resizing the patch
 * first. No state is kept between calls; everything passes through parameters.
 */
#include "tracking/TemplateMatcher.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include "imaging/Image.h"

namespace qm {
namespace {

// Scores this close to the peak count as tied with it, so a flat top is stepped over rather than
// fitted.
constexpr double kScoreTolerance = 1.1920929e-6;

// Nearest integer, halves away from zero.
double UsableStretch(double s)
{
    // A NaN, infinite, zero or negative stretch becomes 1, so the rounding and resizing that
    // follow get a positive finite factor.
    return std::isfinite(s) && s > 0.0 ? s : 1.0;
}

// Whole numbers beyond the int32 range (or NaN) are clamped before the conversion.
int32_t ToInt(double whole)
{
    // std::clamp hands a NaN back unchanged and converting NaN to an integer is undefined, so it
    // is caught first.
    if (std::isnan(whole)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(whole, -2147483648.0, 2147483647.0));
}

// matchTemplate takes 8-bit or single-precision samples; 16-bit frames are matched as floats.
cv::Mat Matchable(const cv::Mat& m)
{
    // These depths come back as a header on the same pixels, without a copy. An 8-bit image paired
    // with a 16-bit one still ends up as 8-bit against float, which matchTemplate refuses by
    // throwing.
    if (m.depth() == CV_8U || m.depth() == CV_32F) {
        return m;
    }
    cv::Mat converted;
    m.convertTo(converted, CV_32F);
    return converted;
}

// The template rows ry - h .. ry + h and columns rx - w .. rx + w, or nothing when that
// rectangle is not inside the reference.
bool CutTemplate(const cv::Mat& reference, const MatcherSizes& sizes, const CfPixelF& point,
                 cv::Mat& templ)
{
    // The fraction of the reference point is dropped: x = 100.9 cuts around column 100. The 64-bit
    // values keep the sums below from overflowing for extreme points or sizes.
    const int64_t rx = ToInt(std::trunc(point.x));
    const int64_t ry = ToInt(std::trunc(point.y));
    const int64_t w = sizes.templateHalfWidth;
    const int64_t h = sizes.templateHalfHeight;
    if (w < 0 || h < 0 || rx - w < 0 || ry - h < 0 || rx + w >= reference.cols ||
        ry + h >= reference.rows) {
        return false;
    }
    // cv::Range excludes its end, hence the + 1: half-width 10 around column 100 gives 90 to 111,
    // which is 21 columns. The result is a view into the reference's pixels, so it must not be
    // written to.
    templ = reference(cv::Range(static_cast<int>(ry - h), static_cast<int>(ry + h + 1)),
                      cv::Range(static_cast<int>(rx - w), static_cast<int>(rx + w + 1)));
    return true;
}

// The peak's margin over the best score at least the template's smaller half-size from it
// (2 when the region has no such location).
double MarginOf(const cv::Mat& scores, const cv::Point& peak, double best, const cv::Mat& templ)
{
    // A 21 x 21 template gives radius 10. The lower limit of 1 keeps the peak itself out of the
    // comparison even for a one-pixel template.
    const double radius = std::max(std::min(templ.cols, templ.rows) / 2, 1);
    double elsewhere = -2.0;
    for (int row = 0; row < scores.rows; ++row) {
        const float* line = scores.ptr<float>(row);
        for (int column = 0; column < scores.cols; ++column) {
            if (std::hypot(column - peak.x, row - peak.y) >= radius) {
                elsewhere = std::max(elsewhere, static_cast<double>(line[column]));
            }
        }
    }
    // Normalised scores start at -1, so a value still at -2 means that no location was far enough
    // away.
    return elsewhere >= -1.0 ? best - elsewhere : 2.0;
}

// Clips the region, matches, refines. False when the region is empty or smaller than the
// template, or the library refuses the inputs.
bool MatchRegion(const cv::Mat& current, const cv::Mat& templ, int32_t& y0, int32_t& y1,
                 int32_t& x0, int32_t& x1, int32_t& clipped, double& peakX, double& peakY,
                 double& best, double* margin)
{
    // Clipping changes the caller's edges in place; the callers later add x0 and y0 to the peak,
    // so they must see the clipped values.
    clipped = TemplateMatcher::ClipRoi(y0, y1, x0, x1, current.cols, current.rows);
    // Clipping does not move a start that lies past the image. With 480 rows, edges 500 and 540
    // become 500 and 479, and the negative height is rejected here before a range is built from
    // it.
    if (y1 - y0 < templ.rows || x1 - x0 < templ.cols || y0 < 0 || x0 < 0 || y1 > current.rows ||
        x1 > current.cols || templ.empty()) {
        return false;
    }
    try {
        const cv::Mat region = Matchable(current(cv::Range(y0, y1), cv::Range(x0, x1)));
        cv::Mat scores;
        // Each score belongs to the template's top-left corner at that offset in the region. A
        // 61-column region and a 21-column template give 61 - 21 + 1 = 41 score columns.
        cv::matchTemplate(region, Matchable(templ), scores, cv::TM_CCOEFF_NORMED);
        cv::Point peak;
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &peak);
        // The status is ignored on purpose of the contract: an unrefined peak still holds the
        // integer position and is a valid match.
        TemplateMatcher::RefinePeak(scores, peak.x, peak.y, peakX, peakY);
        if (margin != nullptr) {
            *margin = MarginOf(scores, peak, best, templ);
        }
    } catch (const std::exception&) {
        return false;  // cv::Exception: mismatched types or channels
    }
    return true;
}

// A failed match keeps the previous point and counts as one clipped side, so that the image
// limit stops the test.
int32_t Failed(int32_t clipped)
{
    // No clipped side gives 1; with all four already clipped the count stays 4.
    return std::min(clipped + 1, 4);
}

}  // namespace

int32_t TemplateMatcher::ClipRoi(int32_t& rowStart, int32_t& rowEnd, int32_t& columnStart,
                                 int32_t& columnEnd, int32_t columns, int32_t rows)
{
    int32_t changed = 0;
    if (rowStart < 0) {
        rowStart = 0;
        ++changed;
    }
    // An end equal to the size already counts as clipped: with 480 rows, 480 becomes 479 and adds
    // one, while 479 passes unchanged.
    if (rowEnd >= rows) {
        rowEnd = rows - 1;
        ++changed;
    }
    if (columnStart < 0) {
        columnStart = 0;
        ++changed;
    }
    if (columnEnd >= columns) {
        columnEnd = columns - 1;
        ++changed;
    }
    return changed;
}

// Solves y = a x² + b x + c through three points and returns its extremum. The three x values must
// differ, or d is 0. For (0, 0.5), (1, 0.9), (2, 0.7): d = -2, a = -0.3, b = 0.7, c = 0.5, so the
// vertex lies at x = 0.7 / 0.6, about 1.17, with y about 0.91. Points on a line give a = 0 and a
// result that is infinite or NaN.
void TemplateMatcher::ParabolaVertex(double x1, double y1, double x2, double y2, double x3,
                                     double y3, double& vertexX, double& vertexY)
{
    const double d = (x1 - x2) * (x1 - x3) * (x2 - x3);
    const double a = (x3 * (y2 - y1) + x2 * (y1 - y3) + x1 * (y3 - y2)) / d;
    const double b = (x3 * x3 * (y1 - y2) + x2 * x2 * (y3 - y1) + x1 * x1 * (y2 - y3)) / d;
    const double c =
        (x2 * x3 * (x2 - x3) * y1 + x3 * x1 * (x3 - x1) * y2 + x1 * x2 * (x1 - x2) * y3) / d;
    vertexX = -b / (2.0 * a);
    vertexY = c - b * b / (4.0 * a);
}

int32_t TemplateMatcher::RefinePeak(const cv::Mat& scores, int32_t x, int32_t y, double& outX,
                                    double& outY)
{
    // The integer peak is stored first, so every early return leaves usable coordinates.
    outX = x;
    outY = y;
    if (scores.type() != CV_32FC1 || x < 0 || y < 0 || x >= scores.cols || y >= scores.rows) {
        return 1;
    }
    const int xLow = std::max(x - 2, 0);
    const int xHigh = std::min(x + 2, scores.cols - 1);
    const int yLow = std::max(y - 2, 0);
    const int yHigh = std::min(y + 2, scores.rows - 1);
    auto at = [&](int row, int column) {
        return static_cast<double>(scores.at<float>(row, column));
    };
    const double peak = at(y, x);
    auto differs = [&](int row, int column) {
        return std::abs(at(row, column) - peak) > kScoreTolerance;
    };
    int xr = -1;
    // Takes the nearest column that is not tied with the peak. With the peak at 10, an equal score
    // at 11 and a lower one at 12, xr becomes 12. The other three searches work alike.
    for (int c = x + 1; c <= xHigh && xr < 0; ++c) {
        xr = differs(y, c) ? c : -1;
    }
    int xl = -1;
    for (int c = x - 1; c >= xLow && xl < 0; --c) {
        xl = differs(y, c) ? c : -1;
    }
    int yd = -1;
    for (int r = y + 1; r <= yHigh && yd < 0; ++r) {
        yd = differs(r, x) ? r : -1;
    }
    int yu = -1;
    for (int r = y - 1; r >= yLow && yu < 0; --r) {
        yu = differs(r, x) ? r : -1;
    }
    // A side stays -1 when the peak lies on the matrix border or its neighbours in the window are
    // all tied. One missing side leaves both axes unrefined.
    if (xr < 0 || xl < 0 || yd < 0 || yu < 0) {
        return 1;
    }
    int32_t held = 0;
    auto hold = [&held](double v, double low, double high, double fallback) {
        if (std::isnan(v)) {
            ++held;  // no vertex (collinear scores): stay on the integer peak
            return fallback;
        }
        // This also catches an infinite vertex, which is pulled to the nearer supporting point.
        if (v < low || v > high) {
            ++held;
            return std::clamp(v, low, high);
        }
        return v;
    };
    double vx = 0;
    double vy = 0;
    double unused = 0;
    // The axes are fitted independently, along the row and the column through the peak. The
    // supporting points may lie at unequal distances, which the general three-point formula
    // allows.
    ParabolaVertex(xl, at(y, xl), x, peak, xr, at(y, xr), vx, unused);
    ParabolaVertex(yu, at(yu, x), y, peak, yd, at(yd, x), vy, unused);
    outX = hold(vx, xl, xr, x);
    outY = hold(vy, yu, yd, y);
    return held > 0 ? 1 : 0;
}

int32_t TemplateMatcher::MatchInRoi(const cv::Mat& reference, const cv::Mat& current,
                                    const MatcherSizes& sizes, const CfPixelF& referencePoint,
                                    const CfPixelF& predicted, CfPixelF& result, double* margin)
{
    cv::Mat templ;
    const int64_t w = sizes.templateHalfWidth;
    const int64_t h = sizes.templateHalfHeight;
    const int64_t px = ToInt(std::trunc(predicted.x));
    const int64_t py = ToInt(std::trunc(predicted.y));
    // Half the int32 range leaves room for the differences of two edges taken later in 32 bits.
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    // The region extends the template by the margin on each side. With px = 100, w = 10 and margin
    // 20, x0 = 70 and x1 = 131, giving 41 horizontal positions.
    int32_t y0 = narrow(py - sizes.searchMarginY - h);
    int32_t y1 = narrow(py + sizes.searchMarginY + h + 1);
    int32_t x0 = narrow(px - sizes.searchMarginX - w);
    int32_t x1 = narrow(px + sizes.searchMarginX + w + 1);
    int32_t clipped = 0;
    double peakX = 0;
    double peakY = 0;
    double best = 0;
    // Without a template the region is clipped only to obtain the count to report; result and
    // margin stay untouched.
    if (!CutTemplate(reference, sizes, referencePoint, templ)) {
        return Failed(ClipRoi(y0, y1, x0, x1, current.cols, current.rows));
    }
    if (!MatchRegion(current, templ, y0, y1, x0, x1, clipped, peakX, peakY, best, margin)) {
        return Failed(clipped);
    }
    // Turns the template's top-left position in the region into its centre in the image: peak 20
    // with x0 = 70 and w = 10 gives 100.
    result.x = static_cast<float>(peakX) + static_cast<float>(x0) + static_cast<float>(w);
    result.y = static_cast<float>(peakY) + static_cast<float>(y0) + static_cast<float>(h);
    result.value = best;
    return clipped;
}

int32_t TemplateMatcher::MatchScaledInRoi(const cv::Mat& reference, const cv::Mat& current,
                                          const MatcherSizes& sizes, const CfPixelF& referencePoint,
                                          const CfPixelF& predicted, CfPixelF& result,
                                          double stretchX, double stretchY, double* margin)
{
    const double w = sizes.templateHalfWidth;
    const double h = sizes.templateHalfHeight;
    // Divided in double: as whole numbers every stretch below 1 + 0.5 / w would give 1.
    const double fx = w >= 1.0 ? std::round(w * UsableStretch(stretchX)) / w : 1.0;
    // The factor is adjusted so that the scaled half-size is a whole number: h = 10 with stretch
    // 1.07 gives round(10.7) / 10 = 1.1, and 1.04 gives 1. A half-size of 0 has nothing to divide
    // by and keeps factor 1.
    const double fy = h >= 1.0 ? std::round(h * UsableStretch(stretchY)) / h : 1.0;
    const double px = std::trunc(predicted.x);
    const double py = std::trunc(predicted.y);
    // The limit of 1e9 keeps the difference of two edges within int32.
    auto edge = [](double v) { return ToInt(std::trunc(std::clamp(v, -1e9, 1e9))); };
    int32_t y0 = edge(py - h * fy - sizes.searchMarginY);
    int32_t y1 = edge(py + h * fy + sizes.searchMarginY + 1);
    int32_t x0 = edge(px - w * fx - sizes.searchMarginX);
    int32_t x1 = edge(px + w * fx + sizes.searchMarginX + 1);

    cv::Mat templ;
    if (!CutTemplate(reference, sizes, referencePoint, templ)) {
        return Failed(ClipRoi(y0, y1, x0, x1, current.cols, current.rows));
    }
    cv::Mat resized;
    try {
        // With an empty size the output dimensions follow from the factors: 21 pixels at 1.1
        // become 23. A stretch small enough to round the half-size to 0 gives factor 0, which
        // resize rejects with an exception, handled as a failed match.
        cv::resize(templ, resized, cv::Size(), fx, fy, cv::INTER_LINEAR);
    } catch (const std::exception&) {
        return Failed(ClipRoi(y0, y1, x0, x1, current.cols, current.rows));
    }
    int32_t clipped = 0;
    double peakX = 0;
    double peakY = 0;
    double best = 0;
    if (!MatchRegion(current, resized, y0, y1, x0, x1, clipped, peakX, peakY, best, margin)) {
        return Failed(clipped);
    }
    // Summed in single precision as in the plain match, so that stretch 1 gives its result.
    result.x = static_cast<float>(peakX) + static_cast<float>(x0) + static_cast<float>(w * fx);
    // The offset to the centre uses the scaled half-height, 11 for h = 10 and factor 1.1.
    result.y = static_cast<float>(peakY) + static_cast<float>(y0) + static_cast<float>(h * fy);
    result.value = best;
    return clipped;
}

// The matrices are locals that outlive the match, as the template cut from the reference is a view
// into its matrix.
int32_t TemplateMatcher::Track(const Image& reference, const Image& current,
                               const MatcherSizes& sizes, const CfPixelF& referencePoint,
                               const CfPixelF& predicted, CfPixelF& result,
                               double* margin) const
{
    cv::Mat referenceMat;
    cv::Mat currentMat;
    reference.ToMat(referenceMat);
    current.ToMat(currentMat);
    return MatchInRoi(referenceMat, currentMat, sizes, referencePoint, predicted, result, margin);
}

int32_t TemplateMatcher::TrackScaled(const Image& reference, const Image& current,
                                     const MatcherSizes& sizes, const CfPixelF& referencePoint,
                                     const CfPixelF& predicted, CfPixelF& result, double stretchX,
                                     double stretchY, double* margin) const
{
    cv::Mat referenceMat;
    cv::Mat currentMat;
    reference.ToMat(referenceMat);
    current.ToMat(currentMat);
    return MatchScaledInRoi(referenceMat, currentMat, sizes, referencePoint, predicted, result,
                            stretchX, stretchY, margin);
}

}  // namespace qm
