// Writes the simulated camera's texture: a seeded speckle pattern (smoothed noise stretched to
// a wide grey range), so the trackers find texture wherever they look. Run at build time.
//   qm_make_texture <output path ending in .jpg>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm_make_texture <texture.jpg>\n");
        return 2;
    }
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    std::mt19937 random(20261215u);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    cv::Mat noise(kHeight, kWidth, CV_32FC1);
    for (int y = 0; y < kHeight; ++y) {
        float* row = noise.ptr<float>(y);
        for (int x = 0; x < kWidth; ++x) {
            row[x] = uniform(random);
        }
    }
    // Speckles a few pixels across; then an even spread of grey levels over 20 .. 235.
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    cv::Mat full;
    cv::normalize(smooth, full, 0.0, 255.0, cv::NORM_MINMAX, CV_8UC1);
    cv::Mat even;
    cv::equalizeHist(full, even);
    cv::Mat grey;
    even.convertTo(grey, CV_8UC1, 215.0 / 255.0, 20.0);

    std::unique_ptr<qm::Image> image;
    if (qm::CImageLoader::CreateFilledImage(image, qm::kKindMono8, qm::kFormatJpeg, kWidth,
                                            kHeight, 0) != 0) {
        return 1;
    }
    image->FromMat(grey);
    qm::CImageLoader loader;
    if (loader.WriteImage(image.get(), argv[1], 92, false, true) != 0) {
        std::fprintf(stderr, "qm_make_texture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
