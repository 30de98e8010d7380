// Test support: small grey JPEG files standing in for a recorded test's images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"

namespace qm::test {

// A grey (60) JPEG of width x 4 pixels at path.
inline void WriteJpeg(const std::filesystem::path& path, uint32_t width)
{
    std::unique_ptr<Image> image;
    ASSERT_EQ(CImageLoader::CreateFilledImage(image, kKindMono8, kFormatJpeg, width, 4, 60), 0);
    ASSERT_EQ(CImageLoader().WriteImage(image.get(), path.string(), 90, false, false), 0);
}

}  // namespace qm::test
