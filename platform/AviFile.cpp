/*
 * Writes video-only AVI files through libavformat, storing 24-bit or 8-bit bottom-up bitmaps raw
 * or as Motion-JPEG. A caller opens a file, creates a stream, may wrap it in a compressed stream,
 * sets the format, writes frames in order and closes. The library's output passes through
 * WritePacket and SeekPacket to the descriptor of a PendingRewrite, so the target is replaced only
 * when Close commits it. State holds the streams and the first lasting failure, which stops
 * further writing; mistakes in arguments or call order are reported without spoiling the file.
 */
#include "platform/AviFile.h"

#include "platform/AtomicFile.h"
#include "platform/JpegErrors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

namespace qm {

namespace {

// Limits that keep every size below in range: a frame stays far inside what one AVI chunk and
// an int packet size can hold.
constexpr int32_t kMaxSide = 65535;
// 512 MiB, or 536870912 bytes, is below the int limit of AVPacket::size, to which Write casts the
// payload size.
constexpr std::size_t kMaxFrameBytes = std::size_t{512} << 20;
constexpr std::size_t kPaletteEntries = 256;
constexpr int kIoBufferBytes = 1 << 16;

// The test seam: -1 while no failure is planted.
std::atomic<int64_t> g_failAfterBytes{-1};

std::string AvText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) != 0) {
        return "error " + std::to_string(error);
    }
    return text;
}

AviStatus Fail(AviError code, std::string text)
{
    return AviStatus{code, std::move(text)};
}

uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void WriteU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void WriteU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void SilenceLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// --- Motion-JPEG ----------------------------------------------------------------------------

struct JpegFrame {
    const uint8_t* rows;  // bottom-up, rowBytes apart
    std::size_t rowBytes;
    uint32_t width;
    uint32_t height;
    int components;  // 3: blue, green, red; 1: grey
    int quality;
};

// Compresses into a buffer the library allocates (freed by the caller with free). Rows are fed
// top-down. Only trivially destructible locals here: the library's errors jump back.
bool CompressJpegRows(jpeg_compress_struct* c, JpegErrorManager* err, const JpegFrame* in,
                      unsigned char** out, unsigned long* outBytes)
{
    // The first pass through setjmp returns 0; a library error jumps back here with another value
    // and skips the rest of the function. What must survive the jump is held by the caller and
    // reached through pointers.
    if (setjmp(err->jump) != 0) {
        return false;
    }
    jpeg_create_compress(c);
    jpeg_mem_dest(c, out, outBytes);
    c->image_width = in->width;
    c->image_height = in->height;
    c->input_components = in->components;
    // JCS_EXT_BGR takes the bitmap's byte order as it is, so no row has to be copied to swap red
    // and blue.
    c->in_color_space = in->components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, in->quality, TRUE);
    jpeg_start_compress(c, TRUE);
    // Bitmaps hold the bottom row first and JPEG wants the top one: with a height of 3, y of 0, 1,
    // 2 reads rows 2, 1, 0. The library uses only width times components bytes of a row, so the
    // padding is skipped.
    for (uint32_t y = 0; y < in->height; ++y) {
        // The library only reads the rows.
        JSAMPROW row = const_cast<uint8_t*>(in->rows + std::size_t{in->height - 1 - y} * in->rowBytes);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

// One encoded frame; empty on failure.
std::vector<uint8_t> EncodeJpeg(const JpegFrame& frame)
{
    jpeg_compress_struct c;
    std::memset(&c, 0, sizeof c);
    JpegErrorManager err;
    InitJpegErrors(err);
    c.err = &err.base;
    // Kept outside the function that calls setjmp, so their values are still defined after a jump
    // back.
    unsigned char* out = nullptr;
    unsigned long outBytes = 0;
    const bool ok = CompressJpegRows(&c, &err, &frame, &out, &outBytes);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> encoded;
    if (ok && out != nullptr) {
        encoded.assign(out, out + outBytes);
    }
    std::free(out);
    return encoded;
}

}  // namespace

// --- Bitmap headers ---------------------------------------------------------------------------

bool BitmapInfoHeader::Read(std::span<const uint8_t> bytes, BitmapInfoHeader& out)
{
    // Fields are decoded byte by byte at their little-endian offsets, 0 through 39, so neither the
    // host's byte order nor struct padding matters. Longer input is accepted here; TakeFormat
    // checks the total length.
    if (bytes.size() < kBytes) {
        return false;
    }
    const uint8_t* p = bytes.data();
    out.size = ReadU32(p);
    out.width = static_cast<int32_t>(ReadU32(p + 4));
    out.height = static_cast<int32_t>(ReadU32(p + 8));
    out.planes = ReadU16(p + 12);
    out.bitCount = ReadU16(p + 14);
    out.compression = ReadU32(p + 16);
    out.sizeImage = ReadU32(p + 20);
    out.xPelsPerMeter = static_cast<int32_t>(ReadU32(p + 24));
    out.yPelsPerMeter = static_cast<int32_t>(ReadU32(p + 28));
    out.clrUsed = ReadU32(p + 32);
    out.clrImportant = ReadU32(p + 36);
    return true;
}

void BitmapInfoHeader::Write(uint8_t* p) const
{
    WriteU32(p, size);
    WriteU32(p + 4, static_cast<uint32_t>(width));
    WriteU32(p + 8, static_cast<uint32_t>(height));
    WriteU16(p + 12, planes);
    WriteU16(p + 14, bitCount);
    WriteU32(p + 16, compression);
    WriteU32(p + 20, sizeImage);
    WriteU32(p + 24, static_cast<uint32_t>(xPelsPerMeter));
    WriteU32(p + 28, static_cast<uint32_t>(yPelsPerMeter));
    WriteU32(p + 32, clrUsed);
    WriteU32(p + 36, clrImportant);
}

// Rows are padded to whole 32-bit words. Five pixels of 24 bits are 120 bits; (120 + 31) / 32 is 4
// words, so 16 bytes hold 15 of pixels. The bound on width keeps the product inside int64_t for
// any int bitCount, and 0 stands for unusable input.
std::size_t BitmapRowBytes(int64_t width, int bitCount)
{
    if (width <= 0 || bitCount <= 0 || width > (int64_t{1} << 32)) {
        return 0;
    }
    return static_cast<std::size_t>((width * bitCount + 31) / 32) * 4;
}

// --- Streams ----------------------------------------------------------------------------------

class AviStream {
public:
    AviStreamHeader header;
    bool released = false;

    // A compressed stream writes through its source; a source stream owns the file's stream.
    AviStream* source = nullptr;
    // Once set, the source takes neither a format nor frames directly; both go through the stream
    // named here.
    AviStream* compressedBy = nullptr;
    MovieCompression options;

    // Set by the format (on the stream that is written to).
    bool formatted = false;
    BitmapInfoHeader format;
    std::vector<uint8_t> formatBytes;
    std::size_t rowBytes = 0;
    std::size_t frameBytes = 0;
    std::vector<uint32_t> palette;  // 256 entries, 0xFFRRGGBB, for 8-bit frames

    // The file's stream (on the source).
    AVStream* av = nullptr;
    // The position the next frame must have; counted on the source, since the file's stream
    // belongs to it.
    int64_t next = 0;
    bool paletteSent = false;
};

// --- The file ---------------------------------------------------------------------------------

struct AviFile::State {
    std::string path;
    std::unique_ptr<PendingRewrite> pending;
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    // Counts every byte written, including header parts rewritten after a seek, so it can exceed
    // the file's size.
    int64_t bytesWritten = 0;
    int ioErrno = 0;
    bool headerWritten = false;
    bool closed = false;
    AviStatus failure;
    std::vector<std::unique_ptr<AviStream>> streams;

    ~State()
    {
        if (context != nullptr) {
            avformat_free_context(context);
        }
        // The library may have replaced the buffer allocated in Open, so it is freed through io;
        // avio_context_free releases only the context itself.
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        // pending, when not committed, removes the temporary file as it goes.
    }

    // Records a failure that ends the file. The first one wins and is returned from then on, so
    // callers see the original cause and not what followed from it.
    AviStatus Broken(AviError code, std::string text)
    {
        if (failure.Ok()) {
            failure = Fail(code, std::move(text));
        }
        return failure;
    }

    // A handle of this file that is still in use, or null.
    AviStream* Find(AviStream* stream) const
    {
        // Only addresses are compared, so a null or foreign handle is not dereferenced.
        for (const auto& s : streams) {
            if (s.get() == stream) {
                return s->released ? nullptr : stream;
            }
        }
        return nullptr;
    }

    // Whether the file takes another call.
    AviStatus Usable() const
    {
        if (closed) {
            return Fail(AviError::Order, "the movie file is closed");
        }
        return failure;
    }

    // Usable, and the stream one of this file's that is still in use.
    AviStatus Usable(AviStream* stream, AviStream*& found) const
    {
        found = nullptr;
        if (AviStatus usable = Usable(); !usable.Ok()) {
            return usable;
        }
        found = Find(stream);
        if (found == nullptr) {
            return Fail(AviError::BadArgument, "not a stream of this file");
        }
        return {};
    }

    // The file's headers, once: written when the first frame comes (or at Close).
    AviStatus BeginFile()
    {
        if (headerWritten) {
            return {};
        }
        // Uncompressed rows are stored bottom-up as given, under a positive height.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "flipped_raw_rgb", "1", 0);
        const int error = avformat_write_header(context, &options);
        av_dict_free(&options);
        if (error < 0) {
            return Broken(AviError::Write, "cannot begin the movie file " + path + ": " + IoText(error));
        }
        headerWritten = true;
        return {};
    }

    // The errno kept by WritePacket names the real cause, such as a full disk, where the library
    // may report only a general error.
    std::string IoText(int error) const
    {
        if (ioErrno != 0) {
            return std::strerror(ioErrno);
        }
        return AvText(error);
    }
};

namespace {

// The write callback of libavformat: it stores all of the block at the descriptor's current offset
// or returns an error. An earlier errno is returned again, so nothing is added after a gap.
int WritePacket(void* opaque, uint8_t* data, int size)
{
    auto* state = static_cast<AviFile::State*>(opaque);
    if (state->ioErrno != 0) {
        return AVERROR(state->ioErrno);
    }
    // A planted failure refuses the whole block that would pass the limit: with a limit of 100 and
    // 80 bytes written, a block of 30 fails with ENOSPC and none of it is stored.
    const int64_t limit = g_failAfterBytes.load();
    if (limit >= 0 && state->bytesWritten + size > limit) {
        state->ioErrno = ENOSPC;
        return AVERROR(ENOSPC);
    }
    const int fd = state->pending->Descriptor();
    int left = size;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            state->ioErrno = errno;
            return AVERROR(state->ioErrno);
        }
        data += written;
        left -= static_cast<int>(written);
    }
    state->bytesWritten += size;
    return size;
}

// Needed because the muxer goes back to fill in sizes and frame counts it did not know when it
// wrote the headers. AVSEEK_SIZE asks for the file's size and must not move the offset;
// AVSEEK_FORCE is masked out because lseek does not know that bit.
int64_t SeekPacket(void* opaque, int64_t offset, int whence)
{
    auto* state = static_cast<AviFile::State*>(opaque);
    const int fd = state->pending->Descriptor();
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return AVERROR(errno);
        }
        return st.st_size;
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        return AVERROR(errno);
    }
    return at;
}

// Checks a format against its stream and itself; fills the stream's format fields.
AviStatus TakeFormat(AviStream& target, std::span<const uint8_t> bytes)
{
    // Nothing in target changes until every check has passed; the fields are filled at the end.
    BitmapInfoHeader h;
    if (!BitmapInfoHeader::Read(bytes, h)) {
        return Fail(AviError::Format, "the format is shorter than a bitmap header (" +
                                          std::to_string(bytes.size()) + " bytes)");
    }
    if (h.size != BitmapInfoHeader::kBytes) {
        return Fail(AviError::Unsupported,
                    "a bitmap header of " + std::to_string(h.size) + " bytes is not written");
    }
    if (h.planes != 1 || h.compression != 0) {
        return Fail(AviError::Unsupported, "only uncompressed single-plane bitmaps are written");
    }
    if (h.bitCount != 24 && h.bitCount != 8) {
        return Fail(AviError::Unsupported,
                    "bitmaps of " + std::to_string(h.bitCount) + " bits are not written");
    }
    // A negative height would mean rows stored top-down, which neither the raw path nor the JPEG
    // row order here handles.
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxSide || h.height > kMaxSide) {
        return Fail(AviError::Unsupported,
                    "a bitmap of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                        " is not written (rows bottom-up, at most 65535 a side)");
    }
    const AviRect& r = target.header.frame;
    // Widened to 64 bits, since right minus left could overflow 32. A left of -10 and a right of
    // 310 give a width of 320.
    if (int64_t{r.right} - r.left != h.width || int64_t{r.bottom} - r.top != h.height) {
        return Fail(AviError::Format, "the bitmap of " + std::to_string(h.width) + " x " +
                                          std::to_string(h.height) +
                                          " does not fit the stream's frame rectangle");
    }
    // Both sides are at most 65535 by now, so with 3 bytes a pixel the product fits a 64-bit
    // size_t. Five by two pixels of 24 bits give 16 bytes a row and 32 a frame.
    const std::size_t rowBytes = BitmapRowBytes(h.width, h.bitCount);
    const std::size_t frameBytes = rowBytes * static_cast<std::size_t>(h.height);
    if (frameBytes > kMaxFrameBytes) {
        return Fail(AviError::Unsupported, "a frame of " + std::to_string(frameBytes) +
                                               " bytes is larger than the layer writes");
    }
    if (h.sizeImage != 0 && h.sizeImage != frameBytes) {
        return Fail(AviError::Format, "the image size " + std::to_string(h.sizeImage) +
                                          " differs from the rows' " + std::to_string(frameBytes));
    }
    std::size_t entries = 0;
    if (h.bitCount == 8) {
        // A count of 0 means the full 256 colours. With 16 colours the format must be exactly the
        // header plus 64 bytes.
        entries = h.clrUsed == 0 ? kPaletteEntries : h.clrUsed;
        if (entries > kPaletteEntries) {
            return Fail(AviError::Format,
                        "a palette of " + std::to_string(h.clrUsed) + " colours is too large");
        }
    } else if (h.clrUsed != 0) {
        return Fail(AviError::Unsupported, "24-bit frames carry no palette here");
    }
    if (bytes.size() != BitmapInfoHeader::kBytes + 4 * entries) {
        return Fail(AviError::Format, "the format has " + std::to_string(bytes.size()) +
                                          " bytes; its header calls for " +
                                          std::to_string(BitmapInfoHeader::kBytes + 4 * entries));
    }
    target.palette.clear();
    if (h.bitCount == 8) {
        // Entries the format does not list become opaque black, so every 8-bit pixel has a colour
        // and Write can copy 256 entries.
        target.palette.assign(kPaletteEntries, 0xFF000000u);
        for (std::size_t i = 0; i < entries; ++i) {
            // Palette entries are stored blue, green, red, unused: the hex bytes 10, 20, 30, 00
            // become 0xFF302010.
            const uint8_t* e = bytes.data() + BitmapInfoHeader::kBytes + 4 * i;
            target.palette[i] = 0xFF000000u | (uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0];
        }
    }
    target.format = h;
    target.formatBytes.assign(bytes.begin(), bytes.end());
    target.rowBytes = rowBytes;
    target.frameBytes = frameBytes;
    target.formatted = true;
    return {};
}

// A Motion-JPEG frame carries the palette indices as grey samples, so index i must mean grey level
// i: entry 128 has to be 0x808080. Alpha is ignored. A grey ramp of 16 colours fails, because
// entry 16 was filled in as black where 0x101010 is needed.
bool IsGreyPalette(const std::vector<uint32_t>& palette)
{
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const uint32_t grey = static_cast<uint32_t>(i);
        if ((palette[i] & 0xFFFFFFu) != ((grey << 16) | (grey << 8) | grey)) {
            return false;
        }
    }
    return true;
}

}  // namespace

AviFile::AviFile(std::unique_ptr<State> state) : m_state(std::move(state)) {}

AviFile::~AviFile() = default;

const AviStatus& AviFile::Failure() const
{
    return m_state->failure;
}

AviStatus AviFile::Open(const std::string& path, std::unique_ptr<AviFile>& out)
{
    out.reset();
    SilenceLibrary();
    auto state = std::make_unique<State>();
    state->path = path;
    RewriteResult begun;
    // The callbacks registered below take their descriptor from pending, so it is set up first.
    state->pending = PendingRewrite::Begin(path, begun);
    if (!state->pending) {
        return Fail(AviError::Open, "cannot open the movie file: " + begun.error);
    }
    int error = avformat_alloc_output_context2(&state->context, nullptr, "avi", nullptr);
    if (error < 0 || state->context == nullptr) {
        return Fail(AviError::Open, "cannot set up the movie file " + path + ": " + AvText(error));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) {
        return Fail(AviError::Open, "cannot set up the movie file " + path + ": out of memory");
    }
    // The callbacks get the address of State itself, which stays the same when the owning pointer
    // moves into the AviFile. Once this call succeeds the buffer belongs to io; if it fails, the
    // buffer is still ours to free.
    state->io = avio_alloc_context(buffer, kIoBufferBytes, 1, state.get(), nullptr, WritePacket,
                                   SeekPacket);
    if (state->io == nullptr) {
        av_free(buffer);
        return Fail(AviError::Open, "cannot set up the movie file " + path + ": out of memory");
    }
    state->context->pb = state->io;
    state->context->flags |= AVFMT_FLAG_CUSTOM_IO;
    out.reset(new AviFile(std::move(state)));
    return {};
}

AviStatus AviFile::CreateStream(const AviStreamHeader& header, AviStream*& out)
{
    out = nullptr;
    State& s = *m_state;
    if (AviStatus usable = s.Usable(); !usable.Ok()) {
        return usable;
    }
    if (s.headerWritten) {
        return Fail(AviError::Order, "no stream can be added once frames are written");
    }
    if (header.type != kStreamTypeVideo) {
        return Fail(AviError::Unsupported, "only video streams are written");
    }
    if (header.handler != kHandlerDib) {
        return Fail(AviError::Unsupported,
                    "no compressor is offered for the stream handler " + std::to_string(header.handler));
    }
    if (header.rate == 0 || header.scale == 0 || header.rate > INT32_MAX || header.scale > INT32_MAX) {
        return Fail(AviError::BadArgument, "a stream needs a rate and a scale of at least 1");
    }
    auto stream = std::make_unique<AviStream>();
    stream->header = header;
    // The handle is the address of a heap object, so it holds when the vector grows. libavformat
    // hears of the stream only in SetFormat, whose calls therefore set the order of the streams in
    // the file.
    out = stream.get();
    s.streams.push_back(std::move(stream));
    return {};
}

AviStatus AviFile::MakeCompressedStream(AviStream* source, const MovieCompression& options,
                                        AviStream*& out)
{
    out = nullptr;
    State& s = *m_state;
    AviStream* src = nullptr;
    if (AviStatus usable = s.Usable(source, src); !usable.Ok()) {
        return usable;
    }
    // A compressed stream cannot be compressed again, so a source chain is one step long;
    // SetFormat and Write rely on that when they look up the file's stream.
    if (src->source != nullptr) {
        return Fail(AviError::BadArgument, "a compressed stream is made from a stream of this file");
    }
    if (src->compressedBy != nullptr || src->formatted) {
        return Fail(AviError::Order, "the stream already has its format");
    }
    if (options.kind == MovieCompression::Kind::MotionJpeg &&
        (options.quality < 1 || options.quality > 100)) {
        return Fail(AviError::BadArgument,
                    "a Motion-JPEG quality of " + std::to_string(options.quality) + " is not 1 to 100");
    }
    if (options.kind != MovieCompression::Kind::None &&
        options.kind != MovieCompression::Kind::MotionJpeg) {
        return Fail(AviError::Unsupported, "unknown compressor");
    }
    auto stream = std::make_unique<AviStream>();
    // The header is copied, because the format check and the time base use the header of the
    // stream that is written to.
    stream->header = src->header;
    stream->source = src;
    stream->options = options;
    src->compressedBy = stream.get();
    out = stream.get();
    s.streams.push_back(std::move(stream));
    return {};
}

AviStatus AviFile::SetFormat(AviStream* stream, std::span<const uint8_t> format)
{
    State& s = *m_state;
    AviStream* target = nullptr;
    if (AviStatus usable = s.Usable(stream, target); !usable.Ok()) {
        return usable;
    }
    if (target->compressedBy != nullptr) {
        return Fail(AviError::Order, "the stream takes its format through its compressed stream");
    }
    if (target->formatted) {
        // The same format again changes nothing; another one would not match the frames.
        if (format.size() == target->formatBytes.size() &&
            std::equal(format.begin(), format.end(), target->formatBytes.begin())) {
            return {};
        }
        return Fail(AviError::Order, "the stream already has another format");
    }
    if (s.headerWritten) {
        return Fail(AviError::Order, "no stream can be added once frames are written");
    }
    // The checks run on a throwaway stream, so a refused format leaves the real one as it was and
    // the caller may try another.
    AviStream probe;
    probe.header = target->header;
    if (AviStatus taken = TakeFormat(probe, format); !taken.Ok()) {
        return taken;
    }
    const bool jpeg = target->options.kind == MovieCompression::Kind::MotionJpeg;
    if (jpeg && probe.format.bitCount == 8 && !IsGreyPalette(probe.palette)) {
        return Fail(AviError::Unsupported, "Motion-JPEG takes 8-bit frames with the grey palette only");
    }

    // The AVStream is kept on the source, while the format stays on the stream the caller writes
    // to.
    AviStream* fileStream = target->source != nullptr ? target->source : target;
    AVStream* av = avformat_new_stream(s.context, nullptr);
    if (av == nullptr) {
        return Fail(AviError::Open, "cannot add a stream to the movie file: out of memory");
    }
    AVCodecParameters* par = av->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->width = probe.format.width;
    par->height = probe.format.height;
    par->bits_per_coded_sample = probe.format.bitCount;
    if (jpeg) {
        par->codec_id = AV_CODEC_ID_MJPEG;
        par->codec_tag = MakeFourCC('M', 'J', 'P', 'G');
        // Matches what the encoder's defaults give: full-range YCbCr with chroma halved in both
        // directions, or a single grey channel.
        par->format = probe.format.bitCount == 8 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUVJ420P;
    } else {
        // An uncompressed bitmap: tag 0, rows stored bottom-up as they come.
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0;
        par->format = probe.format.bitCount == 8 ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR24;
    }
    const AviStreamHeader& h = target->header;
    // A tick is one frame: scale 1 and rate 25 make a time base of 1/25 second, and the frame rate
    // is its inverse.
    av->time_base = AVRational{static_cast<int>(h.scale), static_cast<int>(h.rate)};
    av->avg_frame_rate = AVRational{static_cast<int>(h.rate), static_cast<int>(h.scale)};
    av->r_frame_rate = av->avg_frame_rate;

    target->formatted = true;
    target->format = probe.format;
    target->formatBytes = std::move(probe.formatBytes);
    target->rowBytes = probe.rowBytes;
    target->frameBytes = probe.frameBytes;
    target->palette = std::move(probe.palette);
    fileStream->av = av;
    return {};
}

AviStatus AviFile::Write(AviStream* stream, int64_t position, std::span<const uint8_t> frame,
                         AviWriteFlags flags)
{
    State& s = *m_state;
    AviStream* target = nullptr;
    if (AviStatus usable = s.Usable(stream, target); !usable.Ok()) {
        return usable;
    }
    if (!target->formatted) {
        return Fail(AviError::Order, "a frame is written after the stream's format");
    }
    AviStream* fileStream = target->source != nullptr ? target->source : target;
    // Frames must come without gaps or repeats. After a frame that could not be compressed next is
    // unchanged, so the same position is expected again.
    if (position != fileStream->next) {
        return Fail(AviError::Order, "frame " + std::to_string(position) + " is written where frame " +
                                         std::to_string(fileStream->next) + " is next");
    }
    if (frame.size() != target->frameBytes) {
        return Fail(AviError::Format, "a frame of " + std::to_string(frame.size()) +
                                          " bytes where the format calls for " +
                                          std::to_string(target->frameBytes));
    }

    // Comes after the argument checks, so a refused frame does not yet close the file to further
    // streams.
    if (AviStatus begun = s.BeginFile(); !begun.Ok()) {
        return begun;
    }

    // Declared out here because payload may point into it until av_write_frame returns.
    std::vector<uint8_t> encoded;
    std::span<const uint8_t> payload = frame;
    if (target->options.kind == MovieCompression::Kind::MotionJpeg) {
        const JpegFrame in{frame.data(), target->rowBytes,
                           static_cast<uint32_t>(target->format.width),
                           static_cast<uint32_t>(target->format.height),
                           target->format.bitCount == 24 ? 3 : 1, target->options.quality};
        encoded = EncodeJpeg(in);
        if (encoded.empty()) {
            // The frame is lost but the file is sound.
            return Fail(AviError::Codec, "the JPEG library could not compress frame " +
                                             std::to_string(position));
        }
        payload = encoded;
    }

    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return Fail(AviError::Codec, "out of memory for frame " + std::to_string(position));
    }
    // Not reference counted: the muxer copies what it keeps.
    packet->data = const_cast<uint8_t*>(payload.data());
    packet->size = static_cast<int>(payload.size());
    packet->stream_index = fileStream->av->index;
    // Counted here in frame times of scale/rate seconds and rescaled below. For scale 2 and rate
    // 50, a muxer time base of 1/25 leaves position 3 at 3, while one of 1/50 would turn it into
    // 6.
    packet->pts = position;
    packet->dts = position;
    packet->duration = 1;
    packet->flags = flags == AviWriteFlags::KeyFrame ? AV_PKT_FLAG_KEY : 0;
    // Raw 8-bit frames need their colours, sent once as side data with the first frame; JPEG
    // frames were checked to be grey and need none. AVPALETTE_SIZE is 1024 bytes, 256 entries of
    // 4.
    if (!target->palette.empty() && !fileStream->paletteSent &&
        target->options.kind == MovieCompression::Kind::None) {
        uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (side == nullptr) {
            av_packet_free(&packet);
            return Fail(AviError::Codec, "out of memory for the palette");
        }
        std::memcpy(side, target->palette.data(), AVPALETTE_SIZE);
    }
    // One position is one frame time; the muxer may have reduced the time base it was given.
    av_packet_rescale_ts(packet, AVRational{static_cast<int>(target->header.scale),
                                            static_cast<int>(target->header.rate)},
                         fileStream->av->time_base);
    int error = av_write_frame(s.context, packet);
    av_packet_free(&packet);
    // Flushing makes a write error show up at the frame that caused it and not in some later call.
    // avio_flush returns nothing, so the result is read from io->error.
    if (error >= 0) {
        avio_flush(s.io);
        error = s.io->error;
    }
    if (error < 0 || s.ioErrno != 0) {
        return s.Broken(AviError::Write, "cannot write frame " + std::to_string(position) + " to " +
                                              s.path + ": " + s.IoText(error));
    }
    // Changed only after success, so a frame that was not written neither uses up its position nor
    // counts as having delivered the palette.
    fileStream->paletteSent = true;
    ++fileStream->next;
    return {};
}

AviStatus AviFile::ReleaseStream(AviStream* stream)
{
    // Find is used without Usable, so handles can still be released after a failure or after
    // Close.
    AviStream* target = m_state->Find(stream);
    if (target == nullptr) {
        return Fail(AviError::BadArgument, "not a stream of this file");
    }
    // The object stays in streams and is only refused as a handle, since a compressed stream may
    // still write through a released source.
    target->released = true;
    return {};
}

AviStatus AviFile::Close()
{
    State& s = *m_state;
    if (s.closed) {
        return Fail(AviError::Order, "the movie file is closed");
    }
    // Set before anything can fail, so a second Close is refused whatever the first one returned.
    s.closed = true;
    if (!s.failure.Ok()) {
        s.pending.reset();
        return s.failure;
    }
    if (!s.headerWritten) {
        // A stream counts only once SetFormat has accepted it. With a format but no frames the
        // headers are still written, giving a movie of no frames.
        if (s.context->nb_streams == 0) {
            s.pending.reset();
            return s.Broken(AviError::Order, "the movie file " + s.path + " has no stream with a format");
        }
        if (AviStatus begun = s.BeginFile(); !begun.Ok()) {
            s.pending.reset();
            return begun;
        }
    }
    // The trailer writes the index and completes the sizes in the headers through SeekPacket, so
    // it and the flush must come before Commit closes the descriptor.
    int error = av_write_trailer(s.context);
    if (error >= 0) {
        avio_flush(s.io);
        error = s.io->error;
    }
    if (error < 0 || s.ioErrno != 0) {
        s.pending.reset();
        return s.Broken(AviError::Write, "cannot finish the movie file " + s.path + ": " + s.IoText(error));
    }
    const RewriteResult committed = s.pending->Commit();
    s.pending.reset();
    if (!committed.ok) {
        return s.Broken(AviError::Write, "cannot finish the movie file: " + committed.error);
    }
    return {};
}

ScopedAviWriteFailure::ScopedAviWriteFailure(int64_t failAfterBytes)
{
    // Negative values are raised to 0, which fails the first block, because a negative limit means
    // no planted failure. The limit applies to every AviFile in the process.
    g_failAfterBytes.store(failAfterBytes < 0 ? 0 : failAfterBytes);
}

ScopedAviWriteFailure::~ScopedAviWriteFailure()
{
    g_failAfterBytes.store(-1);
}

}  // namespace qm
