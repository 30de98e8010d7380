/*
 * Builds, copies, cuts, enlarges and converts images held in a caller's unique_ptr. A new image
 * starts in MakeImage, directly or by way of MakeLike or CreateSized, then gets its size and takes
 * its pixels from Fill, memcpy, CopyBlock or CopyAs8Bit. The operations with a source build the
 * result in a local pointer and move it into p as the last step, because the source may be the
 * very image p owns. A status of 0 does not promise an image: cloning, cropping or padding nothing
 * empties p and still returns 0, so callers must look at p as well.
 */
#include "imaging/ImageLoader.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

std::unique_ptr<Image> MakeImage(int kind)
{
    switch (kind) {
    case kKindMono8:
        return std::make_unique<ImageMono8>();
    case kKindMono16:
        return std::make_unique<ImageMono16>();
    case kKindRGB8:
        return std::make_unique<ImageRGB8>();
    default:
        return nullptr;
    }
}

// A new empty image with the source's kind, format, significant bits, settings and BGR flag.
std::unique_ptr<Image> MakeLike(const Image& source)
{
    std::unique_ptr<Image> image = MakeImage(source.GetKind());
    if (!image) {
        return nullptr;
    }
    image->SetFileFormat(source.GetFileFormat());
    image->SetSignificantBits(source.GetSignificantBits());
    image->Settings() = source.Settings();
    // The casts rely on MakeImage pairing kKindRGB8 with ImageRGB8. The flag has to travel with
    // the image because cloning, cropping and padding copy colour bytes in their stored order.
    if (source.GetKind() == kKindRGB8) {
        static_cast<ImageRGB8&>(*image).SetBGR(static_cast<const ImageRGB8&>(source).IsBGR());
    }
    return image;
}

// Copies the w x h block of source starting at (sx, sy) to target at (tx, ty). Both images have
// the same pixel format, so a byte copy keeps every byte (and so every colour) in its place.
void CopyBlock(const Image& source, int sx, int sy, Image& target, int tx, int ty, uint32_t w,
               uint32_t h)
{
    // Three samples of 8 bits give 3 bytes, one sample of 16 bits gives 2.
    const size_t bytesPerPixel =
        static_cast<size_t>(source.GetSamplesPerPixel()) * source.GetBitsPerSample() / 8;
    const size_t sourceRow = source.GetRowBytes();
    const size_t targetRow = target.GetRowBytes();
    // Rows are copied one at a time because the two images can differ in row length. Nothing is
    // clipped here: the caller must pass a block that lies inside both images.
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* from = source.GetBuffer() + (static_cast<size_t>(sy) + row) * sourceRow +
                              static_cast<size_t>(sx) * bytesPerPixel;
        uint8_t* to = target.GetBuffer() + (static_cast<size_t>(ty) + row) * targetRow +
                      static_cast<size_t>(tx) * bytesPerPixel;
        std::memcpy(to, from, w * bytesPerPixel);
    }
}

// Pixel values of source as 8-bit values into a target of the same size: 16-bit grey reduced to
// its top significant bits, colour as its luminance, 8-bit grey as it is.
void CopyAs8Bit(const Image& source, Image& target)
{
    // Without source pixels the target keeps the 0 that both converters filled it with.
    if (!source.HasBuffer()) {
        return;
    }
    const bool grey16 = source.GetKind() == kKindMono16;
    const int w = static_cast<int>(source.GetWidth());
    const int h = static_cast<int>(source.GetHeight());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            target.SetPixel(x, y, grey16 ? source.GetPixelBits(x, y, 8) : source.GetPixel(x, y));
        }
    }
}

}  // namespace

void CImageLoader::DeleteImage(std::unique_ptr<Image>& p)
{
    p.reset();
}

int CImageLoader::CreateImage(std::unique_ptr<Image>& p, int kind)
{
    p.reset();
    p = MakeImage(kind);
    return 1;
}

namespace {

// CreateImage, the file format and SetSize; false when the kind is unknown or allocation fails.
bool CreateSized(std::unique_ptr<Image>& p, int kind, int format, uint32_t width,
                 uint32_t height)
{
    // CreateImage returns 1 even for an unknown kind, so p itself is what has to be tested.
    CImageLoader::CreateImage(p, kind);
    if (!p) {
        return false;
    }
    p->SetFileFormat(format);
    return p->SetSize(width, height);
}

}  // namespace

int CImageLoader::CreateFilledImage(std::unique_ptr<Image>& p, int kind, int format,
                                    uint32_t width, uint32_t height, uint32_t v)
{
    // On failure p is either empty (unknown kind) or holds the new image whose SetSize failed; the
    // image it held before is gone in both cases. The converters therefore pass a local pointer.
    if (!CreateSized(p, kind, format, width, height)) {
        return 1;
    }
    p->Fill(v);
    return 0;
}

int CImageLoader::CreateScaledImage(std::unique_ptr<Image>& p, int kind, int format,
                                    uint32_t width, uint32_t height, float xScale, float yScale,
                                    uint32_t v)
{
    if (!CreateSized(p, kind, format, width, height)) {
        return 1;
    }
    p->Settings().xScale = xScale;
    p->Settings().yScale = yScale;
    // Size and scales are set before the mapping is attached; CloneImage, CropImage and PadImage
    // likewise attach it after the settings and the size.
    p->AttachDistortion();
    p->Fill(v);
    return 0;
}

int CImageLoader::CloneImage(std::unique_ptr<Image>& p, const Image* source)
{
    if (source == nullptr) {
        p.reset();
        return 0;
    }
    std::unique_ptr<Image> copy = MakeLike(*source);
    if (!copy) {
        p.reset();
        return 0;
    }
    int result = 0;
    if (source->HasBuffer()) {
        if (!copy->SetSize(source->GetWidth(), source->GetHeight())) {
            result = 1;
        } else {
            // Taking the smaller byte count keeps the copy inside both buffers should their sizes
            // differ.
            std::memcpy(copy->GetBuffer(), source->GetBuffer(),
                        static_cast<size_t>(
                            std::min(copy->GetBufferBytes(), source->GetBufferBytes())));
        }
    } else {
        copy->SetDimensions(source->GetWidth(), source->GetHeight());  // size fields, no pixels
    }
    copy->AttachDistortion();
    // The source is read for the last time before this move, which deletes it if p was its owner.
    // After a failed SetSize p still receives the copy, and the result is 1.
    p = std::move(copy);
    return result;
}

int CImageLoader::CropImage(std::unique_ptr<Image>& p, const Image* source, ImageRect* rect)
{
    if (rect == nullptr) {
        return CloneImage(p, source);
    }
    // The swap writes to the caller's rectangle and happens before the source is checked, so the
    // caller sees it normalised even when there is nothing to crop.
    if (rect->left > rect->right) {
        std::swap(rect->left, rect->right);
    }
    if (rect->top > rect->bottom) {
        std::swap(rect->top, rect->bottom);
    }
    if (source == nullptr || !source->HasBuffer()) {
        p.reset();
        return 0;
    }
    // The part of the rectangle inside the source.
    const int64_t left = std::max<int64_t>(rect->left, 0);
    const int64_t top = std::max<int64_t>(rect->top, 0);
    // Right and bottom are exclusive. On a source 20 wide, a rectangle from -5 to 30 becomes 0 to
    // 20, a width of 20. The 64-bit type lets signed edges and unsigned sizes be compared without
    // wrapping.
    const int64_t right = std::min<int64_t>(rect->right, source->GetWidth());
    const int64_t bottom = std::min<int64_t>(rect->bottom, source->GetHeight());
    if (right <= left || bottom <= top) {
        p.reset();
        return 0;
    }
    std::unique_ptr<Image> copy = MakeLike(*source);
    if (!copy) {
        p.reset();
        return 0;
    }
    const auto w = static_cast<uint32_t>(right - left);
    const auto h = static_cast<uint32_t>(bottom - top);
    const bool sized = copy->SetSize(w, h);
    copy->AttachDistortion();
    if (sized) {
        CopyBlock(*source, static_cast<int>(left), static_cast<int>(top), *copy, 0, 0, w, h);
    }
    p = std::move(copy);
    return sized ? 0 : 1;
}

int CImageLoader::PadImage(std::unique_ptr<Image>& p, const Image* source,
                           const ImageRect* border, uint32_t v)
{
    if (source == nullptr || !source->HasBuffer()) {
        p.reset();
        return 0;
    }
    ImageRect b;
    if (border != nullptr) {
        b.left = std::max(border->left, 0);
        b.top = std::max(border->top, 0);
        b.right = std::max(border->right, 0);
        b.bottom = std::max(border->bottom, 0);
    }
    // Summed in 64 bits so that a huge border cannot wrap to a small size; the limit is tested
    // before the cast back. A width of 100 with 10 on the left and 5 on the right gives 115, and
    // the source starts at column 10.
    const uint64_t w = uint64_t{source->GetWidth()} + static_cast<uint64_t>(b.left) +
                       static_cast<uint64_t>(b.right);
    const uint64_t h = uint64_t{source->GetHeight()} + static_cast<uint64_t>(b.top) +
                       static_cast<uint64_t>(b.bottom);
    std::unique_ptr<Image> copy = MakeLike(*source);
    if (!copy) {
        p.reset();
        return 0;
    }
    bool sized = false;
    if (w <= UINT32_MAX && h <= UINT32_MAX) {
        sized = copy->SetSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    }
    copy->AttachDistortion();
    if (sized) {
        // Fill covers the whole enlarged image and the source is then laid over it, which leaves v
        // in the border alone. The reverse order would wipe the copied pixels.
        copy->Fill(v);
        CopyBlock(*source, 0, 0, *copy, b.left, b.top, source->GetWidth(), source->GetHeight());
    }
    p = std::move(copy);
    return sized ? 0 : 1;
}

int CImageLoader::ConvertToMono8(std::unique_ptr<Image>& p)
{
    if (!p || (p->GetKind() != kKindMono16 && p->GetKind() != kKindRGB8)) {
        return 0;
    }
    std::unique_ptr<Image> mono;
    // Built beside the original, so a failure returns 1 with p still holding its image.
    if (CreateScaledImage(mono, kKindMono8, p->GetFileFormat(), p->GetWidth(), p->GetHeight(),
                          p->Settings().xScale, p->Settings().yScale, 0) != 0) {
        return 1;
    }
    // Must come before the move, which deletes the image being read.
    CopyAs8Bit(*p, *mono);
    p = std::move(mono);
    return 0;
}

int CImageLoader::ConvertToRGB8(std::unique_ptr<Image>& p)
{
    if (!p || (p->GetKind() != kKindMono8 && p->GetKind() != kKindMono16)) {
        return 0;
    }
    std::unique_ptr<Image> colour;
    // The fill of 0 is what remains if the source has a size but no pixels.
    if (CreateFilledImage(colour, kKindRGB8, p->GetFileFormat(), p->GetWidth(), p->GetHeight(),
                          0) != 0) {
        return 1;
    }
    CopyAs8Bit(*p, *colour);
    p = std::move(colour);
    return 0;
}

}  // namespace qm
