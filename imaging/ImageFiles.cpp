// TIFF and JPEG files of CImageLoader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "imaging/ImageLoader.h"
#include "platform/JpegErrors.h"
#include "platform/DirUtil.h"
#include "platform/GuardedFile.h"
#include "platform/MessageLog.h"

namespace qm {

namespace {

// Results of the helpers below, which the CImageLoader methods at the end hand to their callers
// unchanged. Zero is success; a changed value would change what those callers see.
constexpr int kOk = 0;
constexpr int kNoMemory = 1;
constexpr int kWriteFailed = 2;
constexpr int kUnsupported = 3;
constexpr int kUnreadable = 4;

// libtiff reports through process-wide handlers; switch both off once, before first use.
void SilenceTiff()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    });
}

// unique_ptr does not call its deleter for a null pointer, so TIFFClose runs only on a handle that
// opened. It also closes the descriptor under it.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A TIFF file for reading through the guarded open (a FIFO named like an image must not block
// the review); null when refused or not a TIFF.
TiffHandle OpenTiffForReading(const std::string& path)
{
    // The open needs somewhere to put its reason, but that reason goes no further: callers see
    // only a null handle and turn it into kUnreadable.
    FileRead result = FileRead::Ok;
    const int fd = OpenInputDescriptor(path, kMaxImageFileBytes, result);
    if (fd < 0) {
        return nullptr;
    }
    TiffHandle tif(TIFFFdOpen(fd, path.c_str(), "r"));
    if (!tif) {
        ::close(fd);  // only a TIFF that opened owns its descriptor
    }
    return tif;
}

// Only these four pairs have a kind. For example 8 bits with 3 samples gives kKindRGB8, while 8
// bits with 4 samples, or 12 bits with 1, gives kKindNone.
int KindFromSampleFormat(uint16_t bitsPerSample, uint16_t samplesPerPixel)
{
    if (bitsPerSample == 8 && samplesPerPixel == 1) {
        return kKindMono8;
    }
    if (bitsPerSample == 16 && samplesPerPixel == 1) {
        return kKindMono16;
    }
    if (bitsPerSample == 8 && samplesPerPixel == 3) {
        return kKindRGB8;
    }
    if (bitsPerSample == 16 && samplesPerPixel == 3) {
        return kKindRGB16;
    }
    return kKindNone;
}

// Opens a file for writing and tells whether this call created it, so that a failed write
// removes only a file of its own making.
int OpenForWrite(const std::string& name, bool& created)
{
    created = false;
    // O_EXCL makes this open succeed only when the name did not exist, which is what proves that
    // the file is ours. Testing for the file first and opening it afterwards would leave a gap for
    // another process.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    if (errno != EEXIST) {
        return -1;
    }
    // Without O_CREAT on purpose: if the file vanished since the first open, this fails instead of
    // making a file that created does not report. Truncation happens here, so the old content is
    // gone even if the write fails later.
    return ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
}

// Cleans up after a failed write and does nothing for a file that was there before. lstat does not
// follow a symbolic link, so a name that has since become a link, or anything but a regular file,
// is left in place.
void RemoveCreatedFile(const std::string& name, bool created)
{
    struct stat st {};
    if (created && ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(name.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// TIFF

int ReadTiff(const std::string& path, std::unique_ptr<Image>& result)
{
    SilenceTiff();
    TiffHandle tif = OpenTiffForReading(path);
    if (!tif) {
        return kUnreadable;
    }
    uint16_t bitsPerSample = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) != 1) {
        return kUnreadable;
    }
    // A missing SamplesPerPixel tag counts as one sample, the TIFF default. A missing
    // BitsPerSample tag, in contrast, makes the file unreadable.
    uint16_t samplesPerPixel = 1;
    if (TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel) != 1) {
        samplesPerPixel = 1;
    }
    const int kind = KindFromSampleFormat(bitsPerSample, samplesPerPixel);
    // Narrower than KindFromSampleFormat: 16-bit colour has a kind, and TiffKind reports it, but
    // it is not read here.
    if (kind != kKindMono8 && kind != kKindMono16 && kind != kKindRGB8) {
        return kUnreadable;
    }
    // Only one contiguous strip layout is read; tiles and separate planes would not fill the
    // buffer in pixel order.
    uint16_t planar = PLANARCONFIG_CONTIG;
    if (TIFFIsTiled(tif.get()) ||
        (TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planar) == 1 &&
         planar != PLANARCONFIG_CONTIG)) {
        return kUnreadable;
    }
    if (TIFFStripSize(tif.get()) <= 0 || TIFFNumberOfStrips(tif.get()) == 0) {
        return kUnreadable;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
        return kUnreadable;
    }
    // The size comes from tags in the file, so it is held against the limit before anything is
    // allocated from it.
    const uint64_t bytes = ImageByteCount(width, height, samplesPerPixel, bitsPerSample);
    if (bytes > kMaxImageBytes) {
        return kUnreadable;
    }
    AcquisitionSettings settings;
    // libtiff keeps ownership of this string. It stays valid while tif is open and must not be
    // freed here.
    char* description = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description) == 1 &&
        description != nullptr) {
        settings.ParseLine(description);
    }
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    const bool minIsWhite = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                            photometric == PHOTOMETRIC_MINISWHITE && bitsPerSample == 8;

    std::unique_ptr<Image> image;
    CImageLoader::CreateImage(image, kind);
    image->SetFileFormat(kFormatTiff);
    image->SetSignificantBits(image->GetBitsPerSample());
    image->SetDimensions(width, height);
    image->Settings() = settings;
    image->AttachDistortion();
    if (!image->AllocateBuffer(bytes)) {
        return kNoMemory;
    }
    // Strips in order into the buffer, each bounded by the space left, so a strip layout that
    // disagrees with the image size can neither overrun nor leave a gap unnoticed.
    uint8_t* buffer = image->GetBuffer();
    // Counts the bytes in place so far and is also the offset of the next strip. With 1000 bytes
    // expected and strips of 400, the reads are limited to 1000, 600 and 200, and the third one
    // ends exactly at 1000. With only two such strips the loop ends at 800 and the file is refused
    // below.
    uint64_t filled = 0;
    const tstrip_t strips = TIFFNumberOfStrips(tif.get());
    for (tstrip_t s = 0; s < strips && filled < bytes; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif.get(), s, buffer + filled,
                                                  static_cast<tmsize_t>(bytes - filled));
        if (got < 0) {
            return kUnreadable;
        }
        // Turns white-is-zero samples into black-is-zero: 0 becomes 255 and 200 becomes 55. This
        // runs before filled moves on, so it touches just the bytes of this strip and inverts none
        // twice.
        if (minIsWhite) {
            for (tmsize_t i = 0; i < got; ++i) {
                buffer[filled + static_cast<uint64_t>(i)] =
                    static_cast<uint8_t>(255 - buffer[filled + static_cast<uint64_t>(i)]);
            }
        }
        filled += static_cast<uint64_t>(got);
    }
    if (filled != bytes) {
        return kUnreadable;
    }
    result = std::move(image);
    return kOk;
}

// Reads the two size tags and no pixels. Both are fetched into locals first, so width and height
// change only when the result is kOk.
int TiffSize(const std::string& path, uint32_t& width, uint32_t& height)
{
    SilenceTiff();
    TiffHandle tif = OpenTiffForReading(path);
    uint32_t w = 0;
    uint32_t h = 0;
    if (!tif || TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) != 1 ||
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) != 1) {
        return kUnreadable;
    }
    width = w;
    height = h;
    return kOk;
}

// Uses the same tags and the same default as ReadTiff but decodes nothing. A sample format without
// a kind is still kOk, with kind set to kKindNone, so callers must look at both.
int TiffKind(const std::string& path, int& kind)
{
    SilenceTiff();
    TiffHandle tif = OpenTiffForReading(path);
    uint16_t bitsPerSample = 0;
    if (!tif || TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) != 1) {
        return kUnreadable;
    }
    uint16_t samplesPerPixel = 1;
    if (TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel) != 1) {
        samplesPerPixel = 1;
    }
    kind = KindFromSampleFormat(bitsPerSample, samplesPerPixel);
    return kOk;
}

// Sets all tags, then writes the rows. The tags must come first because libtiff fixes the layout
// once data is written. False means that a tag, the buffer check, a row or the final flush failed;
// the caller then closes and removes the file.
bool WriteTiffTagsAndRows(TIFF* tif, const Image& image, bool compress)
{
    const uint16_t samples = image.GetSamplesPerPixel() == 1 ? 1 : 3;
    const std::string description = image.Settings().FormatLine();
    // One row per strip makes the strip number equal to the row number, which the write loop
    // relies on. TIFFSetField takes variable arguments, so the type of each value must match its
    // tag; hence the explicit uint32_t.
    bool ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t{1}) == 1 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.GetBitsPerSample()) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.GetWidth()) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.GetHeight()) == 1 &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                           samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    // The Predictor tag exists only with a predicting codec, so Compression comes first and an
    // uncompressed file has no Predictor tag (which reads as 1).
    if (compress) {
        ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
             TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
    } else {
        ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1;
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) == 1;
    // The rows are copied by offset below, so a buffer shorter than the dimensions call for would
    // be read past its end.
    if (!ok || !image.HasBuffer() || image.GetBufferBytes() < image.GetByteSize()) {
        return false;
    }
    // Every row goes through a row buffer: the codec may work in place, and colour and 16-bit
    // rows are rearranged on the way, so the image's own pixels are never touched.
    const size_t rowBytes = image.GetRowBytes();
    std::vector<uint8_t> row(rowBytes);
    // The kind is tested first because the cast to ImageRGB8 is valid only for an image of that
    // kind.
    const bool swapColour = image.GetKind() == kKindRGB8 && static_cast<const ImageRGB8&>(image).IsBGR();
    // Moves 16-bit samples up so that their top bit lands in bit 15. A bit depth of 12 gives a
    // shift of 4, and 0x0FFF is stored as 0xFFF0; a depth of 16 gives 0 and the rows stay as they
    // are.
    const int shift = image.GetBitsPerSample() == 16 ? 16 - image.GetBitDepth() : 0;
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        std::memcpy(row.data(), image.GetBuffer() + size_t{y} * rowBytes, rowBytes);
        if (swapColour) {
            for (size_t i = 0; i + 2 < rowBytes; i += 3) {
                std::swap(row[i], row[i + 2]);
            }
        }
        if (shift > 0) {
            for (size_t i = 0; i + 1 < rowBytes; i += 2) {
                uint16_t v = 0;
                // The row is a byte array, so each sample is copied out and back with memcpy
                // rather than read through a uint16_t pointer, which would break the aliasing
                // rules.
                std::memcpy(&v, &row[i], 2);
                v = static_cast<uint16_t>(v << shift);
                std::memcpy(&row[i], &v, 2);
            }
        }
        // The call returns the number of bytes taken, or -1 on error, so anything but a full row
        // ends the write.
        if (TIFFWriteEncodedStrip(tif, y, row.data(), static_cast<tmsize_t>(rowBytes)) !=
            static_cast<tmsize_t>(rowBytes)) {
            return false;
        }
    }
    // TIFFClose returns nothing, so flushing here is what lets a late failure, such as a full
    // disk, reach the caller.
    return TIFFFlush(tif) == 1;
}

// Owns the descriptor until TIFFFdOpen succeeds; from then on TIFFClose closes it. A file that
// this call created is removed on failure, while one that existed before stays, already truncated.
int WriteTiff(const Image& image, const std::string& name, bool compress)
{
    SilenceTiff();
    bool created = false;
    const int fd = OpenForWrite(name, created);
    if (fd < 0) {
        return kWriteFailed;
    }
    TIFF* tif = TIFFFdOpen(fd, name.c_str(), "w");
    if (tif == nullptr) {
        ::close(fd);
        RemoveCreatedFile(name, created);
        return kWriteFailed;
    }
    const bool ok = WriteTiffTagsAndRows(tif, image, compress);
    TIFFClose(tif);  // closes fd
    if (!ok) {
        RemoveCreatedFile(name, created);
        return kWriteFailed;
    }
    return kOk;
}

// ---------------------------------------------------------------------------------------------
// JPEG, with the error manager of JpegErrors.h.

struct JpegHeader {
    // Size and kind as JpegStart reports them. A header-only call leaves kind as the caller set
    // it; a full start replaces the size with the decoder's output size.
    uint32_t width;
    uint32_t height;
    int kind;
};

// Creates the decoder, reads the header and starts decompressing. 0 or kUnreadable.
int JpegStart(jpeg_decompress_struct* d, JpegErrorManager* err, FILE* file, JpegHeader* header,
              bool headerOnly)
{
    // A fatal library error jumps back here instead of returning. The jump runs no destructors, so
    // this function holds only plain pointers and leaves the cleanup to the JpegDecoder of its
    // caller. Keep objects with destructors out of it.
    if (setjmp(err->jump) != 0) {
        return kUnreadable;
    }
    jpeg_create_decompress(d);
    jpeg_stdio_src(d, file);
    jpeg_read_header(d, TRUE);
    header->width = d->image_width;
    header->height = d->image_height;
    if (headerOnly) {
        return kOk;
    }
    // Bound what the decoder may allocate before it allocates anything large.
    if (ImageByteCount(d->image_width, d->image_height,
                       static_cast<uint32_t>(std::max(d->num_components, 1)), 8) > kMaxImageBytes) {
        return kUnreadable;
    }
    // The check above covers the decoded image; this sets a limit for the library's own working
    // memory. It must follow jpeg_create_decompress, which sets up d->mem.
    d->mem->max_memory_to_use = static_cast<long>(kMaxImageBytes);
    jpeg_start_decompress(d);
    header->width = d->output_width;
    header->height = d->output_height;
    // The kind follows what the decoder will put out, not what the file stores. Any other output,
    // such as four-component CMYK, gets kKindNone, which ReadJpeg refuses.
    if (d->out_color_space == JCS_RGB && d->output_components == 3) {
        header->kind = kKindRGB8;
    } else if (d->out_color_space == JCS_GRAYSCALE && d->output_components == 1) {
        header->kind = kKindMono8;
    } else {
        header->kind = kKindNone;
    }
    return kOk;
}

// Decodes every row into its place in the buffer and finishes. 0 or kUnreadable.
int JpegDecodeRows(jpeg_decompress_struct* d, JpegErrorManager* err, uint8_t* buffer,
                   size_t rowBytes)
{
    // The jump target set in JpegStart died when that function returned, so each function that
    // calls the library needs a setjmp of its own.
    if (setjmp(err->jump) != 0) {
        return kUnreadable;
    }
    while (d->output_scanline < d->output_height) {
        // The library advances output_scanline with each row it delivers, so it serves both as
        // loop counter and as row index. The buffer must hold output_height rows of rowBytes,
        // which ReadJpeg checks beforehand.
        JSAMPROW row = buffer + size_t{d->output_scanline} * rowBytes;
        if (jpeg_read_scanlines(d, &row, 1) != 1) {
            return kUnreadable;
        }
    }
    jpeg_finish_decompress(d);
    return kOk;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The decoder and its error manager; destroyed on every path.
struct JpegDecoder {
    JpegDecoder()
    {
        // With the struct zeroed, the destructor has nothing to free if the decoder was never
        // created. The error manager is attached before any library call because creation itself
        // can already report an error.
        std::memset(&d, 0, sizeof d);
        InitJpegErrors(err);
        d.err = &err.base;
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&d); }
    // d.err points into this same object, so a copy would still use the error manager of the first
    // one.
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    jpeg_decompress_struct d;
    JpegErrorManager err;
};

// Unlike the TIFF side, a failed open is also reported on stderr. The returned handle owns the
// stream.
FileHandle OpenJpegForReading(const std::string& path)
{
    FileRead result = FileRead::Ok;
    FileHandle file(OpenInputStdio(path, kMaxImageFileBytes, result));
    if (!file) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
    }
    return file;
}

// Takes three steps: start the decoder, build an image from its output format, decode the rows.
// The caller's pointer is replaced only after the last row and the finish have succeeded.
int ReadJpeg(const std::string& path, std::unique_ptr<Image>& result)
{
    FileHandle file = OpenJpegForReading(path);
    if (!file) {
        return kUnreadable;
    }
    // Declared after file, so it is destroyed first and the stream outlives the decoder that reads
    // from it.
    JpegDecoder decoder;
    JpegHeader header{0, 0, kKindNone};
    if (JpegStart(&decoder.d, &decoder.err, file.get(), &header, false) != kOk ||
        header.kind == kKindNone) {
        return kUnreadable;
    }
    std::unique_ptr<Image> image;
    CImageLoader::CreateImage(image, header.kind);
    image->SetFileFormat(kFormatJpeg);
    image->SetSignificantBits(image->GetBitsPerSample());
    image->SetDimensions(header.width, header.height);
    image->AttachDistortion();
    const uint64_t bytes = image->GetByteSize();
    const size_t rowBytes =
        size_t{decoder.d.output_width} * static_cast<size_t>(decoder.d.output_components);
    // JpegDecodeRows places rows by the decoder's row length, while the buffer is sized by the
    // image. If the two lengths differed, rows would land in the wrong place or past the end.
    if (bytes > kMaxImageBytes || rowBytes != image->GetRowBytes()) {
        return kUnreadable;
    }
    if (!image->AllocateBuffer(bytes)) {
        return kNoMemory;
    }
    if (JpegDecodeRows(&decoder.d, &decoder.err, image->GetBuffer(), rowBytes) != kOk) {
        return kUnreadable;
    }
    result = std::move(image);
    return kOk;
}

// The header of a JPEG file: its size and its number of components. 0 or kUnreadable.
int JpegReadHeader(const std::string& path, JpegHeader& header, int& components)
{
    FileHandle file = OpenJpegForReading(path);
    if (!file) {
        return kUnreadable;
    }
    JpegDecoder decoder;
    // With headerOnly true no decompression starts, so the size limit is not applied and an image
    // too large to read can still be asked for its size.
    if (JpegStart(&decoder.d, &decoder.err, file.get(), &header, true) != kOk) {
        return kUnreadable;
    }
    components = decoder.d.num_components;
    return kOk;
}

int JpegSize(const std::string& path, uint32_t& width, uint32_t& height)
{
    JpegHeader header{0, 0, kKindNone};
    int components = 0;
    if (JpegReadHeader(path, header, components) != kOk) {
        return kUnreadable;
    }
    width = header.width;
    height = header.height;
    return kOk;
}

// A file with another number of components, such as four, returns kOk with kKindNone; ReadJpeg
// would refuse it.
int JpegKind(const std::string& path, int& kind)
{
    JpegHeader header{0, 0, kKindNone};
    int components = 0;
    if (JpegReadHeader(path, header, components) != kOk) {
        return kUnreadable;
    }
    // What the reader decodes to: colour for three components, grey for one.
    kind = components == 3 ? kKindRGB8 : components == 1 ? kKindMono8 : kKindNone;
    return kOk;
}

// What JpegCompressRows needs, as plain values, so that an error jump skips no destructor. The
// pixels are borrowed and must outlive the call.
struct JpegInput {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    int components;
    J_COLOR_SPACE space;
    int quality;
};

// Compresses every row into the file. 0 or kWriteFailed.
int JpegCompressRows(jpeg_compress_struct* c, JpegErrorManager* err, FILE* file,
                     const JpegInput* in)
{
    // Errors in any library call below, including a failed write to the file, land here. The
    // encoder is then destroyed by its owner, WriteJpegFile.
    if (setjmp(err->jump) != 0) {
        return kWriteFailed;
    }
    jpeg_create_compress(c);
    jpeg_stdio_dest(c, file);
    c->image_width = in->width;
    c->image_height = in->height;
    c->input_components = in->components;
    c->in_color_space = in->space;
    // The defaults depend on in_color_space, so that field must be set before this call, and the
    // quality after it, or the defaults would overwrite it.
    jpeg_set_defaults(c);
    jpeg_set_quality(c, in->quality, TRUE);
    jpeg_start_compress(c, TRUE);
    const size_t rowBytes = size_t{in->width} * static_cast<size_t>(in->components);
    for (uint32_t y = 0; y < in->height; ++y) {
        // The library reads the rows only.
        JSAMPROW row = const_cast<uint8_t*>(in->pixels + size_t{y} * rowBytes);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return kOk;
}

struct JpegEncoder {
    JpegEncoder()
    {
        std::memset(&c, 0, sizeof c);
        InitJpegErrors(err);
        c.err = &err.base;
    }
    ~JpegEncoder() { jpeg_destroy_compress(&c); }
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    jpeg_compress_struct c;
    JpegErrorManager err;
};

// Takes over fd and closes it on every path: directly if fdopen fails, otherwise through the
// stream. The caller must not close it again.
bool WriteJpegFile(const Image& image, int fd, int quality)
{
    FileHandle file(::fdopen(fd, "wb"));
    if (!file) {
        ::close(fd);
        return false;
    }
    if (!image.HasBuffer() || image.GetBufferBytes() < image.GetByteSize()) {
        return false;
    }
    JpegInput in{image.GetBuffer(), image.GetWidth(), image.GetHeight(), 1, JCS_GRAYSCALE,
                 quality};
    if (image.GetKind() == kKindRGB8) {
        in.components = 3;
        // The library accepts either byte order as input, so blue-first pixels need no swapped
        // copy as they do for TIFF.
        in.space = static_cast<const ImageRGB8&>(image).IsBGR() ? JCS_EXT_BGR : JCS_EXT_RGB;
    }
    int result = kWriteFailed;
    {
        // The inner block destroys the encoder before the stream it writes to is flushed and
        // closed.
        JpegEncoder encoder;
        result = JpegCompressRows(&encoder.c, &encoder.err, file.get(), &in);
    }
    const bool flushed = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
    // fclose stands first so that it runs even when compression or the flush has failed. release()
    // gives up the handle, so the stream is not closed a second time.
    return std::fclose(file.release()) == 0 && flushed && result == kOk;
}

// Converts if needed before opening the file, so a failed conversion leaves an existing file
// untouched.
int WriteJpeg(const Image& image, const std::string& name, int quality)
{
    // A 16-bit image goes out as its 8-bit reduction.
    std::unique_ptr<Image> reduced;
    const Image* source = &image;
    if (image.GetKind() == kKindMono16) {
        // The conversion changes the image it is given, so it works on a clone. reduced owns that
        // clone and keeps it alive until the write is done.
        if (CImageLoader::CloneImage(reduced, &image) != 0 || !reduced ||
            CImageLoader::ConvertToMono8(reduced) != 0) {
            return kWriteFailed;
        }
        source = reduced.get();
    }
    bool created = false;
    const int fd = OpenForWrite(name, created);
    // If the open failed, created is false and the removal below does nothing.
    if (fd < 0 || !WriteJpegFile(*source, fd, quality)) {
        RemoveCreatedFile(name, created);
        // One write with its line end: the next line of the log starts on a line of its own,
        // and a second saver's line cannot come between the two texts.
        MessageLog::GetInstance()->Write("Error writing jpg file:\n\t" + name + "\n");
        return kWriteFailed;
    }
    return kOk;
}

}  // namespace

// The keys must be upper case, because GetFormatFromExtension converts the extension before
// looking it up.
CImageLoader::CImageLoader() : m_formats{{"F", kFormatTiff}, {"TIF", kFormatTiff}, {"JPG", kFormatJpeg}}
{
}

// Takes the text after the last dot, in any case: "a.b.tif" gives TIF. Without a dot the whole
// path is looked up, so a file named just "jpg" counts as JPEG. Returns -1 for an unknown
// extension, which the callers turn into kUnsupported.
int CImageLoader::GetFormatFromExtension(const std::string& path) const
{
    const size_t dot = path.rfind('.');
    const std::string extension =
        ToUpper(dot == std::string::npos ? std::string_view(path)
                                         : std::string_view(path).substr(dot + 1));
    const auto it = m_formats.find(extension);
    return it == m_formats.end() ? -1 : it->second;
}

int CImageLoader::GetImageSize(const std::string& path, uint32_t& width, uint32_t& height) const
{
    switch (GetFormatFromExtension(path)) {
    case kFormatTiff:
        return TiffSize(path, width, height);
    case kFormatJpeg:
        return JpegSize(path, width, height);
    default:
        return kUnsupported;
    }
}

int CImageLoader::GetImageKind(const std::string& path, int& kind) const
{
    switch (GetFormatFromExtension(path)) {
    case kFormatTiff:
        return TiffKind(path, kind);
    case kFormatJpeg:
        return JpegKind(path, kind);
    default:
        return kUnsupported;
    }
}

// The extension alone picks the reader. A JPEG file named .tif therefore goes to libtiff and comes
// back as kUnreadable, with p unchanged.
int CImageLoader::ReadImage(std::unique_ptr<Image>& p, const std::string& path) const
{
    switch (GetFormatFromExtension(path)) {
    case kFormatTiff:
        return ReadTiff(path, p);
    case kFormatJpeg:
        return ReadJpeg(path, p);
    default:
        return kUnsupported;
    }
}

// Swaps a known extension for the given one, which comes without its dot. Cutting three characters
// keeps the dot: "a.tif" becomes "a." and then "a.jpg". Other endings are kept and extended, so
// "scan.v2" gives "scan.v2.jpg". The match is case-sensitive and at most one ending is cut:
// "A.TIF" gives "A.TIF.jpg".
std::string CImageLoader::ImageFileName(const std::string& path, const std::string& extension)
{
    std::string name = path;
    for (const char* cut : {".tif", ".jpg", ".png"}) {
        const size_t n = std::strlen(cut);
        if (name.size() >= n && name.compare(name.size() - n, n, cut) == 0) {
            name.resize(name.size() - 3);
            break;
        }
    }
    if (name.empty() || name.back() != '.') {
        name += '.';
    }
    return name + extension;
}

// The image's own file format decides how it is written; the extension in path is replaced to
// match. quality matters only for JPEG and compress only for TIFF.
int CImageLoader::WriteImage(const Image* image, const std::string& path, int quality,
                             bool compress, bool inPlace) const
{
    if (image == nullptr) {
        return kWriteFailed;
    }
    const int format = image->GetFileFormat();
    if (format == kFormatPng) {
        return kOk;  // PNG is named but never written
    }
    if (format != kFormatTiff && format != kFormatJpeg) {
        return kUnsupported;
    }
    const std::string name = ImageFileName(path, image->GetFileExtension());
    std::unique_ptr<Image> copy;
    // Unless inPlace is set, the writers work from a clone, at the cost of a second pixel buffer.
    // copy owns it and must live until the write returns, since image points into it from here on.
    if (!inPlace) {
        if (CloneImage(copy, image) != 0 || !copy) {
            return kWriteFailed;
        }
        image = copy.get();
    }
    return format == kFormatTiff ? WriteTiff(*image, name, compress)
                                 : WriteJpeg(*image, name, quality);
}

}  // namespace qm
