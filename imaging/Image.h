// The image model: every picture of the system (camera frames, image files, tracker templates,
// review images) is an Image with one row-major pixel buffer, the camera settings it was taken
// under and an optional pixel/physical mapping.
//
// Thread rules: images carry no lock. A frame that another thread may write is cloned first.
// Pixel operations are unchecked (the hot path of the trackers); callers keep inside the image.
// Debug builds assert.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv {
class Mat;
}

namespace qm {

// Image kinds. Kind 3 (16-bit, three samples) is only a sample format of files and a matrix type.
constexpr int kKindNone = -1;
constexpr int kKindMono8 = 0;
constexpr int kKindMono16 = 1;
constexpr int kKindRGB8 = 2;
constexpr int kKindRGB16 = 3;

// File formats: the format an image is written in.
constexpr int kFormatNone = -1;
constexpr int kFormatTiff = 0;
constexpr int kFormatJpeg = 1;
constexpr int kFormatPng = 2;

// Largest pixel buffer an image may hold. Sizes come from files, cameras and settings, so a size
// above this (or one whose byte count overflows) is refused rather than allocated.
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

constexpr uint64_t kImageTooLarge = ~uint64_t{0};

// Bytes of a w x h image of the given sample format, or kImageTooLarge above kMaxImageBytes.
uint64_t ImageByteCount(uint32_t width, uint32_t height, uint32_t samplesPerPixel,
                        uint32_t bitsPerSample);

// The camera settings a frame was taken under; carried by every image. Scales are pixels per
// 1000 physical units; positions are the frame's offset in the sensor, full the sensor size.
struct AcquisitionSettings {
    int32_t cameraCode = -1;  // camera type code of the camera that made the frame
    int32_t exposure = 0;
    int32_t gain = 0;
    int32_t offset = 0;
    uint16_t bin = 0;
    uint16_t cool = 0;
    int32_t shutter = 0;
    float xScale = 0.0f;
    float yScale = 0.0f;
    int32_t xPosition = 0;
    int32_t yPosition = 0;
    int32_t xFull = 0;
    int32_t yFull = 0;
    int32_t noMapping = 0;  // non-zero: AttachDistortion leaves the image without a mapping
    int32_t lightCode = -1;
    int32_t lightValue1 = -1;
    int32_t lightValue2 = -1;
    float temperature = 0.0f;

    void Reset() { *this = AcquisitionSettings(); }

    // The settings line (kept in the ImageDescription of TIFF files), formatted in the classic
    // locale: "EXPOSE %d GAIN %d ... CAMERA %s LIGHT %s %d %d TEMP %f". The no-mapping flag is
    // not part of it. The buffer form writes at most size - 1 characters and a NUL, and returns
    // the length of the whole line.
    std::string FormatLine() const;
    size_t FormatLine(char* buffer, size_t size) const;
    // Sets the fields the text names; others keep their values. Tokens are separated by white
    // space, keys match exactly and may come in any order, other tokens are skipped. Parsing
    // stops at the first value that cannot be read or lies outside its field's range.
    void ParseLine(std::string_view text);
};

// Camera and light names of the settings line. An unknown code is written "?"; an unknown
// name reads as -1. "DMK" also reads as camera 5.
std::string CameraNameForCode(int code);
int CameraCodeForName(std::string_view name);
std::string LightNameForCode(int code);
int LightCodeForName(std::string_view name);

// A rectangle of int32 sides; CropImage normalises it in place, PadImage reads it as borders.
struct ImageRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Mapping between pixel and physical coordinates.
class CImageDistort {
public:
    virtual ~CImageDistort() = default;
    virtual double ToPixelX(double x) const = 0;  // physical -> pixel
    virtual double ToPixelY(double y) const = 0;
    virtual double FromPixelX(double x) const = 0;  // pixel -> physical
    virtual double FromPixelY(double y) const = 0;
    virtual bool IsIdentity() const = 0;
    virtual double GetScaleX() const = 0;
    virtual double GetScaleY() const = 0;
    virtual void SetScales(const std::vector<double>& scales) = 0;  // first two values
    virtual std::vector<double> GetScales() const = 0;              // {scale x, scale y}
};

// The one mapping: physical = (pixel - centre) x scale, scales in physical units per pixel.
class CImageDistortLinear final : public CImageDistort {
public:
    // Sizes are physical units per pixel; a size <= 0 gives scale 1. Scales closer than 0.001
    // become 1.0 both (a pure shift by the centre); the identity flag is taken before that.
    CImageDistortLinear(double sizeX, double sizeY, double centreX, double centreY);

    double ToPixelX(double x) const override { return x / m_scaleX + m_centreX; }
    double ToPixelY(double y) const override { return y / m_scaleY + m_centreY; }
    double FromPixelX(double x) const override { return (x - m_centreX) * m_scaleX; }
    double FromPixelY(double y) const override { return (y - m_centreY) * m_scaleY; }
    bool IsIdentity() const override { return m_identity; }
    double GetScaleX() const override { return m_scaleX; }
    double GetScaleY() const override { return m_scaleY; }
    void SetScales(const std::vector<double>& scales) override;
    std::vector<double> GetScales() const override { return {m_scaleX, m_scaleY}; }

    double GetCentreX() const { return m_centreX; }
    double GetCentreY() const { return m_centreY; }

private:
    double m_scaleX = 1.0;
    double m_scaleY = 1.0;
    double m_centreX = 0.0;
    double m_centreY = 0.0;
    bool m_identity = false;
};

class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // The pixel operations. An index counts pixels (y x width + x) except for SetAt and AddAt of
    // a colour image, which count bytes. Values are unsigned 16 bits (GetRaw of colour: 24).
    virtual ~Image();
    virtual uint16_t GetChannel(int x, int y, int channel) const = 0;
    virtual uint16_t GetAt(size_t index) const = 0;
    virtual uint16_t GetPixel(int x, int y) const = 0;
    virtual uint16_t GetMeanAt(size_t index) const = 0;
    virtual uint16_t GetMean(int x, int y) const = 0;
    virtual uint32_t GetRaw(int x, int y) const = 0;
    // Reduced to n bits: shifted right only when n is below the significant bits, never widened.
    virtual uint16_t GetAtBits(size_t index, int n) const = 0;
    virtual uint16_t GetPixelBits(int x, int y, int n) const = 0;
    virtual void SetChannel(int x, int y, int code, uint32_t v) = 0;
    virtual void SetAt(size_t index, uint32_t v) = 0;
    virtual void SetPixel(int x, int y, uint32_t v) = 0;
    virtual void AddSaturated(int x, int y, int code, uint32_t v) = 0;
    virtual void AddAt(size_t index, uint32_t v) = 0;  // wraps
    virtual void AddPixel(int x, int y, uint32_t v) = 0;  // wraps
    virtual void InvertPixel(int x, int y) = 0;
    virtual int GetBitDepth() const = 0;
    // Frees any buffer and allocates the bytes uninitialised; false (and no buffer) when the
    // count is above kMaxImageBytes or memory runs out.
    virtual bool AllocateBuffer(uint64_t bytes);
    // Stores the size, then allocates the buffer for it (old pixels are discarded).
    virtual bool SetSize(uint32_t width, uint32_t height);

    int GetKind() const { return m_kind; }
    int GetFileFormat() const { return m_fileFormat; }
    void SetFileFormat(int format) { m_fileFormat = format; }
    uint16_t GetSignificantBits() const { return m_significantBits; }
    void SetSignificantBits(uint16_t bits) { m_significantBits = bits; }
    uint16_t GetBitsPerSample() const { return m_bitsPerSample; }
    uint16_t GetSamplesPerPixel() const { return m_samplesPerPixel; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    // Stores the size fields only; the buffer is left as it is (AllocateBuffer comes next).
    void SetDimensions(uint32_t width, uint32_t height)
    {
        m_width = width;
        m_height = height;
    }
    AcquisitionSettings& Settings() { return m_settings; }
    const AcquisitionSettings& Settings() const { return m_settings; }
    const CImageDistort* GetDistortion() const { return m_mapping.get(); }

    uint8_t* GetBuffer() { return m_buffer.get(); }
    const uint8_t* GetBuffer() const { return m_buffer.get(); }
    bool HasBuffer() const { return m_buffer != nullptr; }
    uint64_t GetBufferBytes() const { return m_bufferBytes; }  // what was allocated
    // height x width x samples x bits / 8, the size the pixels take (kImageTooLarge above the cap).
    uint64_t GetByteSize() const;
    size_t GetRowBytes() const;

    // Replaces the mapping from the settings (none when the no-mapping flag is set); true.
    bool AttachDistortion();
    void Fill(uint32_t v);
    // One value per sampled column (X) or row (Y); see the profile rules in Image.cpp. A start
    // outside the image or an empty region gives an empty profile; a step <= 0 writes nothing.
    void GetProfileX(std::vector<uint32_t>& out, int stepY, int stepX, int x0, int y0, int w,
                     int h) const;
    void GetProfileY(std::vector<uint32_t>& out, int stepY, int stepX, int x0, int y0, int w,
                     int h) const;
    static void InvertProfile(std::vector<uint32_t>& profile);
    // Copies the image's width x height block at (x, y) out of a larger buffer of the same pixel
    // format; -1 and nothing copied when the block does not fit.
    int CopyFromBuffer(const uint8_t* source, int x, int y, int sourceWidth, int sourceHeight);
    // SetPixel on [x0, x1) x [y0, y1), clipped; the last row and column are never drawn.
    void FillRectangle(int x0, int x1, int y0, int y1, uint32_t v);
    // SetPixel strictly inside the ellipse inscribed in the unclipped box, clipped as above.
    void FillEllipse(int x0, int x1, int y0, int y1, uint32_t v);
    std::string GetFileExtension() const;  // "tif", "jpg", "png" or empty
    int GetCentreX() const;
    int GetCentreY() const;
    int64_t GetIndex(int x, int y) const { return int64_t{y} * m_width + x; }
    // Physical coordinates. Without a mapping the image answers as with the identity (scale 1,
    // centre 0), so frames of the simulated camera work too.
    int64_t GetIndexAtPhysical(double px, double py) const;
    int GetPhysicalLeft() const;
    int GetPhysicalTop() const;
    int GetPhysicalRight() const;
    int GetPhysicalBottom() const;
    // Makes this image an exact copy of a source of the same kind (format, bits, settings,
    // size, BGR flag, mapping, pixels), reusing the buffer when its size agrees. False, this
    // image unchanged, for another kind; false without pixels when allocation fails.
    bool CopyFrom(const Image& source);
    // Keeps the pixels when (w, h) is the current size, else SetSize.
    bool Reshape(uint32_t width, uint32_t height);
    // A header over the image's own buffer (no copy); other kinds leave the matrix as it was.
    void ToMat(cv::Mat& matrix) const;
    // Copies a continuous matrix whose row step x rows equals the buffer size; else nothing.
    void FromMat(const cv::Mat& matrix);
    // The length must equal GetByteSize(); otherwise -1 and nothing is copied.
    int SetPixelData(const uint8_t* source, int64_t length);
    // As SetPixelData, with row i taken from source row height - 1 - i.
    int SetPixelDataBottomUp(const uint8_t* source, int64_t length);

protected:
    Image(int kind, uint16_t significantBits, uint16_t bitsPerSample, uint16_t samplesPerPixel)
        : m_kind(kind),
          m_significantBits(significantBits),
          m_bitsPerSample(bitsPerSample),
          m_samplesPerPixel(samplesPerPixel)
    {
    }
    bool SetSizeWithBytesPerPixel(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
    uint16_t Reduce(uint32_t v, int n) const
    {
        if (n >= m_significantBits) {
            return static_cast<uint16_t>(v);
        }
        const int shift = m_significantBits - n;
        return static_cast<uint16_t>(shift >= 16 ? 0 : v >> shift);
    }
    double MapToPixelX(double x) const;
    double MapToPixelY(double y) const;
    double MapFromPixelX(double x) const;
    double MapFromPixelY(double y) const;

    int m_kind = kKindNone;
    int m_fileFormat = kFormatNone;
    uint16_t m_significantBits = 0;
    uint16_t m_bitsPerSample = 0;
    uint16_t m_samplesPerPixel = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    AcquisitionSettings m_settings;
    std::unique_ptr<CImageDistort> m_mapping;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint64_t m_bufferBytes = 0;  // size of m_buffer; 0 without one
};

// Grey images of one sample of T per pixel; ImageMono8 and ImageMono16 differ only in T.
template <typename T>
class ImageGrey : public Image {
public:
    uint16_t GetChannel(int x, int y, int) const override { return GetPixel(x, y); }
    uint16_t GetAt(size_t index) const override { return Samples()[CheckedIndex(index)]; }
    uint16_t GetPixel(int x, int y) const override { return Samples()[PixelIndex(x, y)]; }
    uint16_t GetMeanAt(size_t index) const override { return GetAt(index); }
    uint16_t GetMean(int x, int y) const override { return GetPixel(x, y); }
    uint32_t GetRaw(int x, int y) const override { return GetPixel(x, y); }
    uint16_t GetAtBits(size_t index, int n) const override { return Reduce(GetAt(index), n); }
    uint16_t GetPixelBits(int x, int y, int n) const override
    {
        return Reduce(GetPixel(x, y), n);
    }
    void SetChannel(int x, int y, int, uint32_t v) override { SetPixel(x, y, v); }
    void SetAt(size_t index, uint32_t v) override
    {
        Samples()[CheckedIndex(index)] = static_cast<T>(v);
    }
    void SetPixel(int x, int y, uint32_t v) override
    {
        Samples()[PixelIndex(x, y)] = static_cast<T>(v);
    }
    void AddSaturated(int x, int y, int, uint32_t v) override
    {
        constexpr uint32_t kMax = static_cast<T>(~T{0});
        T& s = Samples()[PixelIndex(x, y)];
        const uint32_t sum = s + (v & kMax);
        s = static_cast<T>(sum > kMax ? kMax : sum);
    }
    void AddAt(size_t index, uint32_t v) override
    {
        T& s = Samples()[CheckedIndex(index)];
        s = static_cast<T>(s + v);
    }
    void AddPixel(int x, int y, uint32_t v) override
    {
        T& s = Samples()[PixelIndex(x, y)];
        s = static_cast<T>(s + v);
    }
    void InvertPixel(int x, int y) override
    {
        // 2^(significant bits x samples) - 1, computed wide so no shift overflows.
        const unsigned bits = static_cast<unsigned>(m_significantBits) * m_samplesPerPixel;
        const uint64_t top = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        SetPixel(x, y, static_cast<uint32_t>(top - GetPixel(x, y)));
    }
    int GetBitDepth() const override { return static_cast<int>(sizeof(T) * 8); }
    bool SetSize(uint32_t width, uint32_t height) override
    {
        return SetSizeWithBytesPerPixel(width, height, sizeof(T));
    }

protected:
    ImageGrey(int kind, uint16_t bits) : Image(kind, bits, bits, 1) {}

    size_t PixelIndex(int x, int y) const
    {
        assert(x >= 0 && y >= 0 && static_cast<uint32_t>(x) < m_width &&
               static_cast<uint32_t>(y) < m_height);
        return static_cast<size_t>(y) * m_width + static_cast<size_t>(x);
    }
    size_t CheckedIndex(size_t index) const
    {
        assert(index < uint64_t{m_width} * m_height);
        return index;
    }
    T* Samples() { return reinterpret_cast<T*>(m_buffer.get()); }
    const T* Samples() const { return reinterpret_cast<const T*>(m_buffer.get()); }
};

class ImageMono8 final : public ImageGrey<uint8_t> {
public:
    ImageMono8() : ImageGrey(kKindMono8, 8) {}
};

class ImageMono16 final : public ImageGrey<uint16_t> {
public:
    ImageMono16() : ImageGrey(kKindMono16, 16) {}
};

// 24-bit colour: bytes b0, b1, b2 per pixel. With the BGR flag byte 0 is blue and byte 2 red
// (camera frames); without it the bytes are R, G, B (images read from files). Copies keep it.
class ImageRGB8 final : public Image {
public:
    ImageRGB8() : Image(kKindRGB8, 8, 8, 3) {}

    bool IsBGR() const { return m_bgr; }
    void SetBGR(bool bgr) { m_bgr = bgr; }

    // Channel 0 is b0, 1 is b2, 2 is b1 (the codes of SetChannel count 0, 1, 2).
    uint16_t GetChannel(int x, int y, int channel) const override;
    uint16_t GetAt(size_t index) const override { return Luminance(PixelBytes(index)); }
    // (30 b0 + 59 b1 + 11 b2) / 100 whatever the BGR flag says: stored results depend on it.
    uint16_t GetPixel(int x, int y) const override { return Luminance(PixelBytes(x, y)); }
    uint16_t GetMeanAt(size_t index) const override { return Mean(PixelBytes(index)); }
    uint16_t GetMean(int x, int y) const override { return Mean(PixelBytes(x, y)); }
    uint32_t GetRaw(int x, int y) const override;
    uint16_t GetAtBits(size_t index, int n) const override { return Reduce(GetAt(index), n); }
    uint16_t GetPixelBits(int x, int y, int n) const override
    {
        return Reduce(GetPixel(x, y), n);
    }
    // Codes: 0 b0, 1 b1, 2 b2, 3 all, 4 b0 b1, 5 b0 b2, 6 b1 b2; other codes change nothing.
    void SetChannel(int x, int y, int code, uint32_t v) override;
    void SetAt(size_t byteIndex, uint32_t v) override;
    void SetPixel(int x, int y, uint32_t v) override;
    void AddSaturated(int x, int y, int code, uint32_t v) override;
    void AddAt(size_t byteIndex, uint32_t v) override;
    void AddPixel(int x, int y, uint32_t v) override;
    void InvertPixel(int x, int y) override;
    int GetBitDepth() const override { return 8; }
    bool SetSize(uint32_t width, uint32_t height) override
    {
        return SetSizeWithBytesPerPixel(width, height, 3);
    }

private:
    static uint16_t Luminance(const uint8_t* p)
    {
        return static_cast<uint16_t>((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
    }
    static uint16_t Mean(const uint8_t* p) { return static_cast<uint16_t>((p[0] + p[1] + p[2]) / 3); }
    // Which of the three bytes a SetChannel/AddSaturated code selects (bit i: byte i).
    static unsigned CodeMask(int code);
    const uint8_t* PixelBytes(size_t index) const;
    const uint8_t* PixelBytes(int x, int y) const;
    uint8_t* PixelBytes(int x, int y);

    bool m_bgr = false;
};

}  // namespace qm
