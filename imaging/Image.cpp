/*
 * Implements the pixel storage, the pixel/physical mapping and the drawing, profile and copy
 * operations shared by the image kinds, plus the pixel access of 24-bit colour. Sizes pass through
 * ImageByteCount, whose overflow marker makes AllocateBuffer refuse them, so the size fields can
 * be set while no buffer exists. The whole-image operations therefore check the buffer first, then
 * loop over virtual pixel calls or copy bytes directly. Mapping needs the settings and the size in
 * place before AttachDistortion, because the optical centre is computed from both and then stored
 * in the mapping.
 */
#include "imaging/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <opencv2/core.hpp>

namespace qm {

namespace {

// floor(v) as an int, saturated at the int range; NaN gives 0. Physical coordinates come from
// settings read out of files, so the conversion must not overflow.
int FloorToInt(double v)
{
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) {
        return 0;
    }
    // Floor, not a plain cast: -0.5 must become -1, left of the image, while a cast would give 0
    // and count it into the first column.
    const double f = std::floor(v);
    if (f <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (f >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(f);
}

uint32_t CeilDiv(uint32_t n, uint32_t d)
{
    // The usual (n + d - 1) / d could overflow for a large n; this form cannot. The divisor must
    // not be 0. For example 10 and 4 give 2 + 1 = 3.
    return n / d + (n % d != 0 ? 1 : 0);
}

// The box of FillRectangle and FillEllipse after clipping; false when nothing is drawn.
bool ClipBox(int& x0, int& x1, int& y0, int& y1, uint32_t width, uint32_t height)
{
    // Signed 64-bit copies keep the comparisons with negative corners signed; against uint32_t a
    // corner of -5 would turn into a huge positive number.
    const int64_t w = width;
    const int64_t h = height;
    if (x1 <= x0 || y1 <= y0 || x1 < 0 || y1 < 0 || x0 >= w || y0 >= h) {
        return false;
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    // The callers loop while x < x1, so with width 100 a box from 90 to 120 is cut to x1 = 99 and
    // draws columns 90 to 98. A box starting at 99 still returns true here, but its loop is empty.
    if (x1 >= w) {
        x1 = static_cast<int>(w - 1);
    }
    if (y1 >= h) {
        y1 = static_cast<int>(h - 1);
    }
    return true;
}

// Cuts a profile region to the image: a width or height of -1, or one reaching past the image,
// ends at the image's edge. False when the start lies outside or the region comes out empty.
bool CutProfileRegion(int x0, int y0, int& w, int& h, uint32_t width, uint32_t height)
{
    if (x0 < 0 || y0 < 0 || x0 >= int64_t{width} || y0 >= int64_t{height}) {
        return false;
    }
    // The sum is 64-bit so that a large start plus a large length cannot wrap past the test. With
    // height 100 and y0 = 90, both h = 20 and h = -1 end as 10.
    if (h == -1 || int64_t{y0} + h > height) {
        h = static_cast<int>(height - static_cast<uint32_t>(y0));
    }
    if (w == -1 || int64_t{x0} + w > width) {
        w = static_cast<int>(width - static_cast<uint32_t>(x0));
    }
    // Negative lengths other than -1 were not replaced above and are turned away here, together
    // with zero.
    return w > 0 && h > 0;
}

}  // namespace

uint64_t ImageByteCount(uint32_t width, uint32_t height, uint32_t samplesPerPixel,
                        uint32_t bitsPerSample)
{
    // Every factor is below 2^32 and the cap far below 2^64: checking the running product
    // against the cap before each multiplication keeps every step in range.
    const uint64_t capBits = kMaxImageBytes * 8;
    // Worked example for 2048 x 2048 with 3 samples of 8 bits: 24 bits per pixel, 49152 bits or
    // 6144 bytes per row, 12582912 bytes in all. Testing against the cap divided by the next
    // factor avoids forming a product that could overflow; a zero factor skips its division and
    // gives 0 bytes.
    uint64_t bits = uint64_t{samplesPerPixel} * bitsPerSample;
    if (bits > capBits || (width != 0 && bits > capBits / width)) {
        return kImageTooLarge;
    }
    bits *= width;
    const uint64_t rowBytes = bits / 8;  // rows are width x samples x bits / 8 bytes
    if (height != 0 && rowBytes > kMaxImageBytes / height) {
        return kImageTooLarge;
    }
    return rowBytes * height;
}

// ---------------------------------------------------------------------------------------------
// CImageDistortLinear

CImageDistortLinear::CImageDistortLinear(double sizeX, double sizeY, double centreX,
                                         double centreY)
    : m_centreX(centreX), m_centreY(centreY)
{
    // The mapping keeps the reciprocal of the size passed in: 0.5 gives a scale of 2.0, so one
    // pixel step moves FromPixelX by 2. The test for > 0 also catches the 0 of settings that were
    // never filled and keeps the division defined.
    m_scaleX = sizeX > 0.0 ? 1.0 / sizeX : 1.0;
    m_scaleY = sizeY > 0.0 ? 1.0 / sizeY : 1.0;
    m_identity = m_scaleX == 1.0 && m_scaleY == 1.0;
    // Sizes 0.5 and 0.4 give 2.0 and 2.5, which stay. Two sizes of 0.5 give equal scales, and both
    // are replaced by 1.0.
    if (std::fabs(m_scaleX - m_scaleY) < 0.001) {
        m_scaleX = 1.0;
        m_scaleY = 1.0;
    }
}

void CImageDistortLinear::SetScales(const std::vector<double>& scales)
{
    // Values are taken as they are, with neither the reciprocal nor the levelling of the
    // constructor, so the result of GetScales can be put back unchanged. A list that is too short
    // leaves the mapping alone.
    if (scales.size() < 2) {
        return;
    }
    m_scaleX = scales[0];
    m_scaleY = scales[1];
    m_identity = m_scaleX == 1.0 && m_scaleY == 1.0;
}

// ---------------------------------------------------------------------------------------------
// Image: storage

Image::~Image() = default;

bool Image::AllocateBuffer(uint64_t bytes)
{
    // The old block is released before the new one is requested, so the two never exist together;
    // after a failure the image has no pixels and a byte count of 0.
    m_buffer.reset();
    m_bufferBytes = 0;
    // This also rejects kImageTooLarge, so callers can hand over the result of ImageByteCount
    // without testing it.
    if (bytes > kMaxImageBytes) {
        return false;
    }
    // Uninitialised on purpose: every caller fills the whole buffer.
    m_buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    // The nothrow form reports lack of memory as null instead of throwing. A request for 0 bytes
    // still yields a non-null pointer, so an empty image counts as having a buffer.
    if (!m_buffer) {
        return false;
    }
    m_bufferBytes = bytes;
    return true;
}

bool Image::SetSize(uint32_t width, uint32_t height)
{
    return SetSizeWithBytesPerPixel(width, height,
                                    static_cast<uint32_t>(m_samplesPerPixel) * m_bitsPerSample / 8);
}

bool Image::SetSizeWithBytesPerPixel(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    // The size is stored before the allocation and stays stored if that fails, so a caller that
    // ignores the result has a size without pixels.
    SetDimensions(width, height);
    return AllocateBuffer(ImageByteCount(width, height, bytesPerPixel, 8));
}

uint64_t Image::GetByteSize() const
{
    return ImageByteCount(m_width, m_height, m_samplesPerPixel, m_bitsPerSample);
}

size_t Image::GetRowBytes() const
{
    return static_cast<size_t>(uint64_t{m_width} * m_samplesPerPixel * m_bitsPerSample / 8);
}

bool Image::Reshape(uint32_t width, uint32_t height)
{
    // Matching dimensions are not enough: after a failed allocation or a bare SetDimensions there
    // may be no buffer, and then one must still be made.
    if (width == m_width && height == m_height && m_buffer) {
        return true;
    }
    m_buffer.reset();
    m_bufferBytes = 0;
    return SetSize(width, height);
}

bool Image::CopyFrom(const Image& source)
{
    if (&source == this) {
        return true;
    }
    // Equal kinds are what make the cast to ImageRGB8 and the raw byte copy further down valid.
    if (source.m_kind != m_kind) {
        return false;
    }
    m_fileFormat = source.m_fileFormat;
    m_significantBits = source.m_significantBits;
    m_width = source.m_width;
    m_height = source.m_height;
    m_settings = source.m_settings;
    m_mapping.reset();
    // Each image owns its mapping, so a new object is made rather than the pointer shared. A
    // source without a mapping makes the cast give null, and this image is left without one too.
    if (const auto* linear = dynamic_cast<const CImageDistortLinear*>(source.m_mapping.get())) {
        m_mapping = std::make_unique<CImageDistortLinear>(*linear);
    }
    if (m_kind == kKindRGB8) {
        static_cast<ImageRGB8&>(*this).SetBGR(static_cast<const ImageRGB8&>(source).IsBGR());
    }
    if (!source.m_buffer) {
        m_buffer.reset();
        m_bufferBytes = 0;
        return true;
    }
    // Only the byte count decides on reuse: a 100 x 50 buffer serves a 50 x 100 image of the same
    // kind. The new width and height are already stored, so the pixels are read in the right
    // shape.
    if (m_bufferBytes != source.m_bufferBytes || !m_buffer) {
        if (!AllocateBuffer(source.m_bufferBytes)) {
            return false;
        }
    }
    std::memcpy(m_buffer.get(), source.m_buffer.get(), static_cast<size_t>(m_bufferBytes));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Image: mapping

namespace {

// full / 2 - position when the sensor is larger than the frame (compared unsigned, so a negative
// full counts as larger), else the frame's middle. Wide arithmetic: the settings come from files.
int OpticalCentre(int32_t full, int32_t position, uint32_t frameSize)
{
    // For a sensor of 2048, a frame of 1024 and a position of 512, the centre is 1024 - 512 = 512
    // in frame pixels; at position 0 it is 1024, just past the frame. When the sensor is not
    // larger than the frame, the position is ignored.
    if (static_cast<uint32_t>(full) > frameSize) {
        const int64_t c = int64_t{full / 2} - position;
        return static_cast<int>(std::clamp<int64_t>(c, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
    }
    return static_cast<int>(frameSize / 2);
}

}  // namespace

int Image::GetCentreX() const
{
    return OpticalCentre(m_settings.xFull, m_settings.xPosition, m_width);
}

int Image::GetCentreY() const
{
    return OpticalCentre(m_settings.yFull, m_settings.yPosition, m_height);
}

bool Image::AttachDistortion()
{
    m_mapping.reset();
    if (m_settings.noMapping != 0) {
        return true;
    }
    // The settings hold pixels per 1000 units, so 500 becomes 0.5 pixels per unit, and the
    // constructor turns that into 2 units per pixel. The centre is fixed at this moment: a later
    // change of size, position or scale in the settings needs another call.
    m_mapping = std::make_unique<CImageDistortLinear>(
        static_cast<double>(m_settings.xScale) / 1000.0,
        static_cast<double>(m_settings.yScale) / 1000.0, GetCentreX(), GetCentreY());
    return true;
}

double Image::MapToPixelX(double x) const
{
    return m_mapping ? m_mapping->ToPixelX(x) : x;
}

double Image::MapToPixelY(double y) const
{
    return m_mapping ? m_mapping->ToPixelY(y) : y;
}

double Image::MapFromPixelX(double x) const
{
    return m_mapping ? m_mapping->FromPixelX(x) : x;
}

double Image::MapFromPixelY(double y) const
{
    return m_mapping ? m_mapping->FromPixelY(y) : y;
}

int64_t Image::GetIndexAtPhysical(double px, double py) const
{
    // The index is not checked against the image. A point left of column 0 gives an index in the
    // row above, or a negative one in the first row, so callers must check before using it.
    return GetIndex(FloorToInt(MapToPixelX(px)), FloorToInt(MapToPixelY(py)));
}

int Image::GetPhysicalLeft() const
{
    return FloorToInt(MapFromPixelX(0.0));
}

int Image::GetPhysicalTop() const
{
    return FloorToInt(MapFromPixelY(0.0));
}

int Image::GetPhysicalRight() const
{
    // Uses the width itself, the edge after the last pixel. With width 1024, centre 512 and scale
    // 2.0 the left is -1024 and the right is 1024.
    return FloorToInt(MapFromPixelX(static_cast<double>(m_width)));
}

int Image::GetPhysicalBottom() const
{
    return FloorToInt(MapFromPixelY(static_cast<double>(m_height)));
}

// ---------------------------------------------------------------------------------------------
// Image: whole-image operations

void Image::Fill(uint32_t v)
{
    // The pixel calls do not test for a buffer, so this must come before the loop.
    if (!m_buffer) {
        return;
    }
    for (uint32_t y = 0; y < m_height; ++y) {
        for (uint32_t x = 0; x < m_width; ++x) {
            SetPixel(static_cast<int>(x), static_cast<int>(y), v);
        }
    }
}

namespace {

// The direction in which the profile's entries advance; the other direction is averaged away.
enum class ProfileAxis { X, Y };

// Region means along one direction, one entry per step, each averaged over the other
// direction's steps. A step below 1 leaves out as it is; a region outside the image empties it.
void MeanProfile(const Image& image, uint32_t width, uint32_t height, std::vector<uint32_t>& out,
                 ProfileAxis axis, int stepY, int stepX, int x0, int y0, int w, int h)
{
    if (stepY <= 0 || stepX <= 0) {
        return;
    }
    if (!CutProfileRegion(x0, y0, w, h, width, height)) {
        out.clear();
        return;
    }
    const bool alongX = axis == ProfileAxis::X;
    // From here on only "along" (one entry per step) and "across" (averaged) are used, so a single
    // loop serves both profiles.
    const int stepAlong = alongX ? stepX : stepY;
    const int stepAcross = alongX ? stepY : stepX;
    const int lengthAlong = alongX ? w : h;
    const int lengthAcross = alongX ? h : w;
    const int startAlong = alongX ? x0 : y0;
    const int startAcross = alongX ? y0 : x0;
    // Rounded up so that a last partial step still gets an entry: length 10 with step 4 gives 3
    // entries, at offsets 0, 4 and 8.
    const uint32_t count =
        CeilDiv(static_cast<uint32_t>(lengthAlong), static_cast<uint32_t>(stepAlong));
    // Must equal the number of rounds of the inner loop, since it divides the sum. The cut region
    // is at least 1 long, so it is never 0.
    const uint32_t samples =
        CeilDiv(static_cast<uint32_t>(lengthAcross), static_cast<uint32_t>(stepAcross));
    out.assign(count, 0);
    for (uint32_t k = 0; k < count; ++k) {
        const int along = startAlong + static_cast<int>(k) * stepAlong;
        uint64_t sum = 0;
        // The counter is 64-bit because a large step could carry it past the int range before the
        // loop test ends it.
        for (int64_t across = startAcross; across < int64_t{startAcross} + lengthAcross;
             across += stepAcross) {
            const int a = static_cast<int>(across);
            sum += alongX ? image.GetMean(along, a) : image.GetMean(a, along);
        }
        // The mean is rounded down and capped at 255, also for 16-bit images, which keeps entries
        // in the range InvertProfile needs.
        out[k] = static_cast<uint32_t>(std::min<uint64_t>(sum / samples, 255));
    }
}

}  // namespace

void Image::GetProfileX(std::vector<uint32_t>& out, int stepY, int stepX, int x0, int y0, int w,
                        int h) const
{
    MeanProfile(*this, m_width, m_height, out, ProfileAxis::X, stepY, stepX, x0, y0, w, h);
}

void Image::GetProfileY(std::vector<uint32_t>& out, int stepY, int stepX, int x0, int y0, int w,
                        int h) const
{
    MeanProfile(*this, m_width, m_height, out, ProfileAxis::Y, stepY, stepX, x0, y0, w, h);
}

void Image::InvertProfile(std::vector<uint32_t>& profile)
{
    for (uint32_t& v : profile) {
        // Entries must lie in 0 to 255; a larger one would wrap, the type being unsigned.
        v = 255 - v;
    }
}

int Image::CopyFromBuffer(const uint8_t* source, int x, int y, int sourceWidth, int sourceHeight)
{
    // The sums are 64-bit, so a large offset cannot wrap and pass. The test covers the whole
    // block, so no row needs its own check.
    if (source == nullptr || !m_buffer || x < 0 || y < 0 ||
        int64_t{x} + m_width > sourceWidth || int64_t{y} + m_height > sourceHeight) {
        return -1;
    }
    const size_t bytesPerPixel = static_cast<size_t>(m_samplesPerPixel) * m_bitsPerSample / 8;
    const size_t rowBytes = GetRowBytes();
    const size_t sourceRowBytes = static_cast<size_t>(sourceWidth) * bytesPerPixel;
    for (uint32_t row = 0; row < m_height; ++row) {
        // Source rows must be packed without padding. In a colour source 2048 wide, the block at
        // (100, 512) starts at 512 x 6144 + 100 x 3 = 3146028.
        const uint8_t* from = source + (static_cast<size_t>(y) + row) * sourceRowBytes +
                              static_cast<size_t>(x) * bytesPerPixel;
        std::memcpy(m_buffer.get() + row * rowBytes, from, rowBytes);
    }
    return 0;
}

void Image::FillRectangle(int x0, int x1, int y0, int y1, uint32_t v)
{
    if (!m_buffer || !ClipBox(x0, x1, y0, y1, m_width, m_height)) {
        return;
    }
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            SetPixel(x, y, v);
        }
    }
}

void Image::FillEllipse(int x0, int x1, int y0, int y1, uint32_t v)
{
    // Centre and semi-axes of the box as given; only the loop range is clipped.
    const double cx = (static_cast<double>(x0) + x1) / 2.0;
    const double cy = (static_cast<double>(y0) + y1) / 2.0;
    const double a = (static_cast<double>(x1) - x0) / 2.0;
    const double b = (static_cast<double>(y1) - y0) / 2.0;
    if (!m_buffer || !ClipBox(x0, x1, y0, y1, m_width, m_height)) {
        return;
    }
    for (int y = y0; y < y1; ++y) {
        // ClipBox has rejected empty boxes, so both semi-axes are at least 0.5 and the divisions
        // are defined.
        const double dy = (y - cy) / b;
        for (int x = x0; x < x1; ++x) {
            const double dx = (x - cx) / a;
            // The edge itself is left out: for a box from 0 to 10 the centre and semi-axis are 5,
            // so x = 0 gives dx = -1 and is skipped, and on the middle row columns 1 to 9 are
            // drawn.
            if (dx * dx + dy * dy < 1.0) {
                SetPixel(x, y, v);
            }
        }
    }
}

std::string Image::GetFileExtension() const
{
    switch (m_fileFormat) {
    case kFormatTiff:
        return "tif";
    case kFormatJpeg:
        return "jpg";
    case kFormatPng:
        return "png";
    default:
        return std::string();
    }
}

void Image::ToMat(cv::Mat& matrix) const
{
    int type = -1;
    switch (m_kind) {
    case kKindMono8:
        type = CV_8UC1;
        break;
    case kKindMono16:
        type = CV_16UC1;
        break;
    case kKindRGB8:
        type = CV_8UC3;
        break;
    case kKindRGB16:
        type = CV_16UC3;
        break;
    default:
        return;
    }
    if (m_width == 0 || m_height == 0) {
        matrix = cv::Mat(0, 0, type);
        return;
    }
    // SetDimensions can enlarge the size without touching the buffer; a header built then would
    // reach past the allocation.
    if (!m_buffer || m_bufferBytes < GetByteSize()) {
        return;  // no pixels to show: leave the matrix as it was
    }
    // The header shares the buffer; the image must outlive it and keep its size meanwhile.
    matrix = cv::Mat(static_cast<int>(m_height), static_cast<int>(m_width), type,
                     const_cast<uint8_t*>(m_buffer.get()));
}

void Image::FromMat(const cv::Mat& matrix)
{
    // A matrix with gaps between its rows cannot be copied as one block, hence the demand for
    // continuous data.
    if (!m_buffer || matrix.data == nullptr || !matrix.isContinuous()) {
        return;
    }
    const uint64_t bytes = uint64_t{matrix.step[0]} * static_cast<uint64_t>(matrix.rows);
    // Only the byte count is compared, not the element type, rows or columns, so the caller must
    // see that those agree.
    if (bytes != m_bufferBytes) {
        return;
    }
    std::memcpy(m_buffer.get(), matrix.data, static_cast<size_t>(bytes));
}

int Image::SetPixelData(const uint8_t* source, int64_t length)
{
    const uint64_t bytes = GetByteSize();
    // For an oversized image GetByteSize returns kImageTooLarge, which no non-negative length can
    // equal. The last test guards against a size that was changed without a new buffer.
    if (source == nullptr || !m_buffer || length < 0 || static_cast<uint64_t>(length) != bytes ||
        m_bufferBytes < bytes) {
        return -1;
    }
    std::memcpy(m_buffer.get(), source, static_cast<size_t>(bytes));
    return 0;
}

int Image::SetPixelDataBottomUp(const uint8_t* source, int64_t length)
{
    const uint64_t bytes = GetByteSize();
    if (source == nullptr || !m_buffer || length < 0 || static_cast<uint64_t>(length) != bytes ||
        m_bufferBytes < bytes) {
        return -1;
    }
    // An image without rows has nothing to copy, and the row size below divides by the height.
    if (m_height == 0) {
        return 0;
    }
    const size_t rowBytes = static_cast<size_t>(bytes / m_height);
    for (uint32_t i = 0; i < m_height; ++i) {
        std::memcpy(m_buffer.get() + i * rowBytes, source + (m_height - 1 - i) * rowBytes,
                    rowBytes);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// ImageRGB8

const uint8_t* ImageRGB8::PixelBytes(size_t index) const
{
    assert(index < uint64_t{m_width} * m_height);
    return m_buffer.get() + index * 3;
}

const uint8_t* ImageRGB8::PixelBytes(int x, int y) const
{
    assert(x >= 0 && y >= 0 && static_cast<uint32_t>(x) < m_width &&
           static_cast<uint32_t>(y) < m_height);
    return m_buffer.get() + (static_cast<size_t>(y) * m_width + static_cast<size_t>(x)) * 3;
}

uint8_t* ImageRGB8::PixelBytes(int x, int y)
{
    // Going through the const overload keeps one copy of the offset and its assertion. Dropping
    // const is allowed because this object is not const here.
    return const_cast<uint8_t*>(static_cast<const ImageRGB8*>(this)->PixelBytes(x, y));
}

unsigned ImageRGB8::CodeMask(int code)
{
    // Codes are a numbered list, not bit masks: code 4 gives 3, bits 0 and 1, so the first two
    // bytes. An unknown code gives an empty mask, and the callers' loops then write nothing.
    switch (code) {
    case 0:
        return 1u;
    case 1:
        return 2u;
    case 2:
        return 4u;
    case 3:
        return 7u;
    case 4:
        return 3u;
    case 5:
        return 5u;
    case 6:
        return 6u;
    default:
        return 0u;
    }
}

uint16_t ImageRGB8::GetChannel(int x, int y, int channel) const
{
    const uint8_t* p = PixelBytes(x, y);
    switch (channel) {
    case 0:
        return p[0];
    // Reading and writing number the bytes differently: a value written by SetChannel with code 1
    // lands in byte 1 and is read back here as channel 2.
    case 1:
        return p[2];
    case 2:
        return p[1];
    default:
        return Luminance(p);
    }
}

uint32_t ImageRGB8::GetRaw(int x, int y) const
{
    const uint8_t* p = PixelBytes(x, y);
    // Byte 0 is the lowest, whatever the BGR flag says: bytes 1, 2, 3 give 1 + 512 + 196608 =
    // 197121.
    return p[0] + 256u * p[1] + 65536u * p[2];
}

void ImageRGB8::SetChannel(int x, int y, int code, uint32_t v)
{
    const unsigned mask = CodeMask(code);
    uint8_t* p = PixelBytes(x, y);
    for (int i = 0; i < 3; ++i) {
        if ((mask & (1u << i)) != 0) {
            p[i] = static_cast<uint8_t>(v);
        }
    }
}

void ImageRGB8::SetAt(size_t byteIndex, uint32_t v)
{
    // Byte c of pixel p is at 3p + c, so the middle byte of pixel 10 is index 31, while GetAt
    // would take 10 for the same pixel.
    assert(byteIndex < m_bufferBytes);
    m_buffer[byteIndex] = static_cast<uint8_t>(v);
}

void ImageRGB8::SetPixel(int x, int y, uint32_t v)
{
    uint8_t* p = PixelBytes(x, y);
    p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
}

void ImageRGB8::AddSaturated(int x, int y, int code, uint32_t v)
{
    const unsigned mask = CodeMask(code);
    // Only the low byte is added. Without the mask a value like 0xFFFFFFFF would wrap the sum to
    // one below the old byte instead of saturating.
    const unsigned add = v & 0xFFu;
    uint8_t* p = PixelBytes(x, y);
    for (int i = 0; i < 3; ++i) {
        if ((mask & (1u << i)) != 0) {
            p[i] = static_cast<uint8_t>(std::min(p[i] + add, 255u));
        }
    }
}

void ImageRGB8::AddAt(size_t byteIndex, uint32_t v)
{
    assert(byteIndex < m_bufferBytes);
    // Wraps modulo 256, unlike AddSaturated: 200 + 100 is stored as 44.
    m_buffer[byteIndex] = static_cast<uint8_t>(m_buffer[byteIndex] + v);
}

void ImageRGB8::AddPixel(int x, int y, uint32_t v)
{
    uint8_t* p = PixelBytes(x, y);
    for (int i = 0; i < 3; ++i) {
        // Because each byte wraps on its own, adding 256 - n subtracts n: 50 + 246 = 296 is stored
        // as 40.
        p[i] = static_cast<uint8_t>(p[i] + v);
    }
}

void ImageRGB8::InvertPixel(int x, int y)
{
    uint8_t* p = PixelBytes(x, y);
    for (int i = 0; i < 3; ++i) {
        // Each byte is mirrored separately, so a second call restores the pixel.
        p[i] = static_cast<uint8_t>(255 - p[i]);
    }
}

}  // namespace qm
