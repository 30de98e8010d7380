// Test images for the trackers: seeded, smoothed noise shifted by known amounts.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/Image.h"
#include "platform/MessageLog.h"
#include "tests/sim/LogCapture.h"
#include "tracking/TrackingTypes.h"

namespace qm::testimages {

// A smooth 8-bit noise field, 0..255, larger than any image cut from it.
inline cv::Mat NoiseField(int width, int height, uint64_t seed, double sigma = 2.0)
{
    cv::Mat noise(height, width, CV_32F);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), sigma);
    cv::Mat out;
    cv::normalize(smooth, out, 0, 255, cv::NORM_MINMAX, CV_8U);
    return out;
}

// An ImageMono8 of the block of `field` at (x, y), with a mapping of the given scales
// (settings XSCALE / YSCALE; 0 gives scale 1) centred on the image centre, or none.
inline std::unique_ptr<ImageMono8> Cut(const cv::Mat& field, int x, int y, int width, int height,
                                       float xScale = 0.0f, float yScale = 0.0f,
                                       bool mapping = true)
{
    auto image = std::make_unique<ImageMono8>();
    image->SetSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            image->SetPixel(column, row, field.at<uint8_t>(row + y, column + x));
        }
    }
    image->Settings().xScale = xScale;
    image->Settings().yScale = yScale;
    image->Settings().noMapping = mapping ? 0 : 1;
    image->AttachDistortion();
    return image;
}

// The picture a camera makes of an 8-bit scene: blurred by the optics (sigma in pixels, 0 none)
// and with Gaussian sensor noise (grey levels, 0 none) of the seed.
inline cv::Mat AsCameraSees(const cv::Mat& scene, double noise, double blur, uint64_t seed)
{
    cv::Mat picture;
    scene.convertTo(picture, CV_32F);
    if (blur > 0.0) {
        cv::GaussianBlur(picture, picture, cv::Size(0, 0), blur);
    }
    if (noise > 0.0) {
        cv::Mat grain(picture.size(), CV_32F);
        cv::RNG rng(seed);
        rng.fill(grain, cv::RNG::NORMAL, 0.0, noise);
        picture += grain;
    }
    cv::Mat out;
    picture.convertTo(out, CV_8U);  // rounded and held to 0 .. 255
    return out;
}

inline cv::Mat ToMat8(const ImageMono8& image)
{
    cv::Mat out(static_cast<int>(image.GetHeight()), static_cast<int>(image.GetWidth()), CV_8U);
    for (int row = 0; row < out.rows; ++row) {
        for (int column = 0; column < out.cols; ++column) {
            out.at<uint8_t>(row, column) = static_cast<uint8_t>(image.GetPixel(column, row));
        }
    }
    return out;
}

// Template and search area centred on `at`, with half-axes along x and y.
inline CSearchParam SearchParams(math::Vector2 at, double templateX, double templateY,
                                 double searchX, double searchY)
{
    CSearchParam params;
    params.templateShape.centre = at;
    params.templateShape.axis1 = {templateX, 0};
    params.templateShape.axis2 = {0, templateY};
    params.searchArea.centre = at;
    params.searchArea.axis1 = {searchX, 0};
    params.searchArea.axis2 = {0, searchY};
    return params;
}

// The tracked point at `at`, point number 1 (as the engines pass it).
inline Point PointAt(math::Vector2 at)
{
    Point p;
    p.x = at.x;
    p.y = at.y;
    p.pointNumber = 1;
    return p;
}

using qm::test::LogCapture;

}  // namespace qm::testimages
