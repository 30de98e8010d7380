/*
 * Scales an image in place through OpenCV: the new size is checked first, the pixels are resampled
 * into a separate matrix, and the image is reshaped and refilled last, so a failure before that
 * leaves it unchanged.
 */
#include "imaging/ImageFunc.h"

#include <cmath>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace qm {

int ImageFunc::Resize(Image& image, double fx, double fy)
{
    if (!std::isfinite(fx) || !std::isfinite(fy) || !image.HasBuffer()) {
        return 0;
    }
    // Fractions are dropped, so 101 pixels at 0.5 give 50. A large finite factor can still
    // overflow to infinity here, which the UINT32_MAX test catches.
    const double w = std::floor(image.GetWidth() * fx);
    const double h = std::floor(image.GetHeight() * fy);
    // Below one pixel OpenCV throws; above the cap the buffer could not be had anyway.
    if (!(w >= 1.0 && h >= 1.0) || w > UINT32_MAX || h > UINT32_MAX) {
        return 0;
    }
    const auto newWidth = static_cast<uint32_t>(w);
    const auto newHeight = static_cast<uint32_t>(h);
    // cv::Size takes int, so each side must also fit in INT32_MAX before the casts below.
    if (ImageByteCount(newWidth, newHeight, image.GetSamplesPerPixel(),
                       image.GetBitsPerSample()) > kMaxImageBytes ||
        newWidth > INT32_MAX || newHeight > INT32_MAX) {
        return 0;
    }
    cv::Mat source;
    image.ToMat(source);
    if (source.empty()) {
        return 0;
    }
    cv::Mat resized;
    try {
        cv::resize(source, resized,
                   cv::Size(static_cast<int>(newWidth), static_cast<int>(newHeight)), 0.0, 0.0,
                   cv::INTER_LINEAR);
    } catch (const std::exception&) {
        return 0;  // cv::Exception or memory: the image is untouched
    }
    if (!image.Reshape(newWidth, newHeight)) {
        return 0;
    }
    image.FromMat(resized);
    return 1;
}

}  // namespace qm
