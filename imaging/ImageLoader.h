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

    // File side. Formats by extension: the text after the last "." (the whole path without
    // one), upper-cased: "F" and "TIF" are TIFF (0), "JPG" is JPEG (1), anything else -1.
    int GetFormatFromExtension(const std::string& path) const;
    // 0 and the size from the file's header; 3 for an unsupported extension; 4, outputs
    // untouched, when the file cannot be read.
    int GetImageSize(const std::string& path, uint32_t& width, uint32_t& height) const;
    // 0 and the image kind the file's header describes (JPEG components, TIFF samples and
    // bits; kKindNone for a layout no image kind holds), without reading the pixels; 3 for an
    // unsupported extension; 4, kind untouched, when the header cannot be read.
    int GetImageKind(const std::string& path, int& kind) const;
    // 0: p holds the new image (the old one is deleted). 3: unsupported extension. 4: not
    // opened, damaged, a required tag missing, an unsupported layout or sample format, or a
    // size above the image cap. 1: allocation failed. On any failure p is left as it was.
    int ReadImage(std::unique_ptr<Image>& p, const std::string& path) const;
    // Writes the image in its file format under path with that format's extension (see
    // ImageFileName). 0 written (PNG: nothing is written, also 0); 2 the file could not be
    // written (a file this call created is removed again); 3 a format other than TIFF, JPEG
    // or PNG. The quality applies to JPEG, the compression flag (LZW with horizontal
    // differencing) to TIFF. Without the in-place flag a clone is written. The image's pixels
    // are never changed.
    int WriteImage(const Image* image, const std::string& path, int quality, bool compress,
                   bool inPlace) const;
    // The name WriteImage writes: a path ending in ".tif", ".jpg" or ".png" loses those three
    // letters, a "." is added unless the name ends with one, then the extension follows.
    static std::string ImageFileName(const std::string& path, const std::string& extension);

private:
    std::map<std::string, int> m_formats;  // upper-case extension -> file format
};

}  // namespace qm
