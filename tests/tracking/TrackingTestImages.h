// Test images for the trackers: seeded, smoothed noise shifted by known amounts.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <memory>

#include "imaging/Image.h"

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

}  // namespace qm::testimages
