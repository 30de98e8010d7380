// The image factory (create, clone, crop, pad, convert) and the reader and writer of TIFF and
// JPEG image files. Make one wherever images are made, read or written; it holds no open file
// between calls. Results are the status codes the callers compare.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "imaging/Image.h"

namespace qm {

class CImageLoader {
public:
    CImageLoader();

    // Factory operations. Each replaces the image held by p; where a source is read, the new
    // image is complete before the old one is let go, so p may hold the source itself.
    static void DeleteImage(std::unique_ptr<Image>& p);
    // A new empty image of kind 0, 1 or 2; any other kind leaves p empty. Always 1.
    static int CreateImage(std::unique_ptr<Image>& p, int kind);
    // Sized and filled with v, without a mapping. 0, or 1 when the kind is unknown or the
    // size cannot be allocated.
    static int CreateFilledImage(std::unique_ptr<Image>& p, int kind, int format, uint32_t width,
                                 uint32_t height, uint32_t v);
    // As CreateFilledImage, with the settings' scales set and the mapping attached. 0 or 1.
    static int CreateScaledImage(std::unique_ptr<Image>& p, int kind, int format, uint32_t width,
                                 uint32_t height, float xScale, float yScale, uint32_t v);
    // A full copy (format, bits, settings, size, BGR flag, mapping, pixels). An empty source
    // gives an empty p and 0; 1 when allocation fails.
    static int CloneImage(std::unique_ptr<Image>& p, const Image* source);
    // No rectangle: CloneImage. Otherwise the rectangle is normalised in place and the copy is
    // the part of it inside the source. An empty source, or no overlap with the source, gives an
    // empty p and 0; 1 when allocation fails.
    static int CropImage(std::unique_ptr<Image>& p, const Image* source, ImageRect* rect);
    // A copy enlarged by the border (left, top, right, bottom; a negative side counts as 0), the
    // border pixels set to v. No border: a plain copy. Empty source: empty p and 0.
    static int PadImage(std::unique_ptr<Image>& p, const Image* source, const ImageRect* border,
                        uint32_t v);
    // Mono16 and RGB8 become Mono8 (reduced to 8 bits, or luminance); others unchanged. 0 or 1.
    static int ConvertToMono8(std::unique_ptr<Image>& p);
    // Mono8 and Mono16 become RGB8 with three equal bytes; others unchanged. 0 or 1.
    static int ConvertToRGB8(std::unique_ptr<Image>& p);

private:
    std::map<std::string, int> m_formats;  // upper-case extension -> file format
};

}  // namespace qm
