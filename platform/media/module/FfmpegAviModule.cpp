// The movie writer module: AVI files through FFmpeg's AVI muxer, uncompressed bitmaps,
// Motion-JPEG (the JPEG library) or the libavcodec encoder of a stream handler. Opened by
// platform/AviFile on the first movie; only QmAviModuleApi is visible outside.
#include "platform/media/AviModule.h"

#include "platform/AtomicFile.h"
#include "platform/JpegErrors.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

namespace qm {

namespace {

// Limits that keep every size below in range: a frame stays far inside what one AVI chunk and
// an int packet size can hold.
constexpr int32_t kMaxSide = 65535;
// The side limit alone is not enough: 65535 x 65535 pixels of 24 bits would take about 12.9 GB.
// 512 MiB is 536870912 bytes, which fits the int that a packet size is stored in.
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

// The library's last error message of each thread: it says why an encoder refused a frame
// size, which its error code alone does not. Kept in a table, not in thread storage: this
// module is loaded at run time, and the leak checker of the sanitizer builds faults at exit
// on such a module's thread storage.
class LibraryMessages {
public:
    // A later message of the same thread replaces the earlier one, so the last error before Take
    // is the one reported.
    void Keep(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_messages[std::this_thread::get_id()] = std::move(text);
    }
    // The calling thread's message, taken away; empty without one.
    std::string Take()
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_messages.find(std::this_thread::get_id());
        if (found == m_messages.end()) {
            return {};
        }
        std::string text = std::move(found->second);
        m_messages.erase(found);
        return text;
    }
    // Called before a library call whose error text matters, so that LibraryReason cannot pick up
    // a message left by an earlier call on this thread.
    void Clear() { Take(); }

private:
    std::mutex m_mutex;
    std::unordered_map<std::thread::id, std::string> m_messages;  // guarded by m_mutex
};

LibraryMessages& Messages()
{
    static LibraryMessages messages;
    return messages;
}

void KeepLibraryMessage(void* object, int level, const char* format, va_list args)
{
    // The library's levels grow as messages get less serious, so this drops warnings and chatter.
    // The test is needed here because the level set with av_log_set_level is applied by the
    // library's default callback, not on behalf of a custom one.
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[512] = {};
    // Zero keeps the context prefix, with the object's address, out of the line, so the kept text
    // is the bare message. A message longer than 511 characters is cut to fit.
    int prefix = 0;
    av_log_format_line(object, level, format, args, line, sizeof line, &prefix);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    Messages().Keep(std::move(text));
}

// Nothing of the library goes to the terminal; its errors are kept for the statuses.
void SilenceLibrary()
{
    // The log callback is global to the library, so it is set once for the process, however many
    // files are opened and from whichever threads.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(KeepLibraryMessage);
    });
}

// The library's reason for an error: its last message, else the code's text.
std::string LibraryReason(int error)
{
    // Take removes the message, so a second call for the same error gives the code's text. It must
    // run on the thread that made the failing call, because messages are filed by thread.
    std::string reason = Messages().Take();
    return reason.empty() ? AvText(error) : reason;
}

std::string FourCCText(uint32_t code)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The first character sits in the lowest byte: 0x47504A4D gives "MJPG". Bytes outside
        // printable ASCII become "?", so a handler of any value can go into an error text.
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

// --- Encoders of stream handlers ---------------------------------------------------------------

// The pixel formats an encoder offers, ended by AV_PIX_FMT_NONE (null: none listed).
const AVPixelFormat* EncoderPixelFormats(const AVCodec* codec)
{
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* formats = nullptr;
    int count = 0;
    // A failed query gives null, the same as a codec that lists nothing. EncoderPixelFormat
    // answers both with AV_PIX_FMT_NONE, and EncoderFor then turns the encoder down.
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats,
                                     &count) < 0) {
        return nullptr;
    }
    return static_cast<const AVPixelFormat*>(formats);
#else
    return codec->pix_fmts;
#endif
}

// The layout a frame of bitCount bits is handed to the encoder in, best first: grey frames
// as grey where the encoder takes it, colour frames in one of the colour layouts filled here.
AVPixelFormat EncoderPixelFormat(const AVCodec* codec, int bitCount)
{
    const AVPixelFormat* offered = EncoderPixelFormats(codec);
    if (offered == nullptr) {
        return AV_PIX_FMT_NONE;
    }
    std::vector<AVPixelFormat> preferred = {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24,
                                            AV_PIX_FMT_RGB555LE};
    // Grey goes in front of the colour layouts and does not replace them: an encoder without grey
    // still gets 8-bit frames, which FillPicture spreads over three equal channels.
    if (bitCount == 8) {
        preferred.insert(preferred.begin(), AV_PIX_FMT_GRAY8);
    }
    // The outer loop runs over the wanted layouts, so the order here decides and not the encoder's
    // own. An encoder listing RGB24 and then GRAY8 gets GRAY8 for 8-bit frames and RGB24 for
    // 24-bit ones.
    for (AVPixelFormat wanted : preferred) {
        for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == wanted) {
                return wanted;
            }
        }
    }
    return AV_PIX_FMT_NONE;
}

// The encoder present for a stream handler that takes the colour frames of this layer; the
// layer's own formats (uncompressed bitmaps, Motion-JPEG) are not encoders here.
const AVCodec* EncoderFor(uint32_t handler)
{
    // av_codec_get_id takes a list of tag tables that ends with a null pointer.
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, handler);
    if (id == AV_CODEC_ID_NONE || id == AV_CODEC_ID_RAWVIDEO || id == AV_CODEC_ID_MJPEG) {
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_encoder(id);
    // The check uses 24 bits even when the frames will have 8. As the 8-bit choices include all
    // the 24-bit ones, an encoder accepted here has a layout for both depths, and SetFormat can
    // rely on EncoderPixelFormat finding one.
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO ||
        EncoderPixelFormat(codec, 24) == AV_PIX_FMT_NONE) {
        return nullptr;
    }
    return codec;
}

// One frame of width x height bottom-up rows (24 bits blue-green-red, or 8 bits grey) into the
// encoder's picture, top-down, in its layout. A picture larger than the frame (an encoder's
// padded size) repeats the frame's last column and its last row.
void FillPicture(AVFrame* picture, const uint8_t* rows, std::size_t rowBytes, int bitCount,
                 int frameWidth, int frameHeight)
{
    // The copied area is bounded by both the picture and the frame, so neither buffer is overrun
    // in the copy; the rest of a larger picture is filled by the padding steps below.
    const int width = std::min(picture->width, frameWidth);
    const int height = std::min(picture->height, frameHeight);
    if (width <= 0 || height <= 0) {
        return;
    }
    const auto format = static_cast<AVPixelFormat>(picture->format);
    const std::size_t pixelBytes = format == AV_PIX_FMT_GRAY8      ? 1
                                   : format == AV_PIX_FMT_RGB555LE ? 2
                                                                   : 3;
    const auto row = [picture](int y) {
        // Rows are stepped by linesize and not by width times pixel size, because the library may
        // align rows with extra bytes. The signed arithmetic keeps a negative linesize valid as
        // well.
        return picture->data[0] + static_cast<std::ptrdiff_t>(picture->linesize[0]) * y;
    };
    for (int y = 0; y < height; ++y) {
        // The last stored row is the top of the image. With 120 rows, y = 0 reads row 119 and y =
        // 119 reads row 0.
        const uint8_t* in = rows + rowBytes * static_cast<std::size_t>(height - 1 - y);
        uint8_t* out = row(y);
        // GRAY8 is chosen for 8-bit frames only, so in both cases the source and the picture have
        // the same bytes per pixel and a row can be copied whole. The row's own padding is left
        // out, since the length comes from the width.
        if (format == AV_PIX_FMT_GRAY8 || (format == AV_PIX_FMT_BGR24 && bitCount == 24)) {
            std::memcpy(out, in, static_cast<std::size_t>(width) * (bitCount / 8));
        } else {
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = bitCount == 24 ? in + 3 * x : in + x;
                const uint8_t blue = p[0];
                const uint8_t green = bitCount == 24 ? p[1] : p[0];
                const uint8_t red = bitCount == 24 ? p[2] : p[0];
                if (format == AV_PIX_FMT_BGR24) {
                    out[3 * x] = blue;
                    out[3 * x + 1] = green;
                    out[3 * x + 2] = red;
                } else if (format == AV_PIX_FMT_RGB24) {
                    out[3 * x] = red;
                    out[3 * x + 1] = green;
                    out[3 * x + 2] = blue;
                } else {  // AV_PIX_FMT_RGB555LE
                    // The top five bits of each channel are packed and stored low byte first. Red
                    // 255, green 128, blue 8 gives 31 << 10 | 16 << 5 | 1 = 0x7E01, stored as 01
                    // 7E.
                    const unsigned v =
                        ((red >> 3u) << 10u) | ((green >> 3u) << 5u) | (blue >> 3u);
                    out[2 * x] = static_cast<uint8_t>(v);
                    out[2 * x + 1] = static_cast<uint8_t>(v >> 8u);
                }
            }
        }
        // A frame 6 pixels wide in a picture of 8 has columns 6 and 7 filled from column 5. When
        // the widths are equal the loop does nothing.
        const uint8_t* last = out + pixelBytes * static_cast<std::size_t>(width - 1);
        for (int x = width; x < picture->width; ++x) {
            std::memcpy(out + pixelBytes * static_cast<std::size_t>(x), last, pixelBytes);
        }
    }
    // This must follow the column padding: the copied row is then already complete to the
    // picture's full width, so the corner takes the frame's bottom right pixel.
    for (int y = height; y < picture->height; ++y) {
        std::memcpy(row(y), row(height - 1), pixelBytes * static_cast<std::size_t>(picture->width));
    }
}

// --- Motion-JPEG ----------------------------------------------------------------------------

struct JpegFrame {
    const uint8_t* rows;  // bottom-up, rowBytes apart
    std::size_t rowBytes;
    uint32_t width;
    uint32_t height;
    int components;  // 3: blue, green, red; 1: grey
    // MakeCompressedStream has limited this to 1 to 100.
    int quality;
};

// Compresses into a buffer the library allocates (freed by the caller with free). Rows are fed
// top-down. Only trivially destructible locals here: the library's errors jump back.
bool CompressJpegRows(jpeg_compress_struct* c, JpegErrorManager* err, const JpegFrame* in,
                      unsigned char** out, unsigned long* outBytes)
{
    // The jump target has to be set before jpeg_create_compress, because that call can already
    // report an error. The compressor, the buffer pointer and its size live in EncodeJpeg, outside
    // the function that calls setjmp, so the jump does not make their values indeterminate.
    if (setjmp(err->jump) != 0) {
        return false;
    }
    jpeg_create_compress(c);
    jpeg_mem_dest(c, out, outBytes);
    c->image_width = in->width;
    c->image_height = in->height;
    c->input_components = in->components;
    // JCS_EXT_BGR is an extension of libjpeg-turbo that reads blue-green-red rows as they are, so
    // no swapped copy is needed.
    c->in_color_space = in->components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so it is set first. They also set a quality of their
    // own, so jpeg_set_quality has to come after them.
    jpeg_set_defaults(c);
    jpeg_set_quality(c, in->quality, TRUE);
    jpeg_start_compress(c, TRUE);
    for (uint32_t y = 0; y < in->height; ++y) {
        // The library only reads the rows.
        JSAMPROW row =
            const_cast<uint8_t*>(in->rows + std::size_t{in->height - 1 - y} * in->rowBytes);
        jpeg_write_scanlines(c, &row, 1);
    }
    // Finishing flushes the last bytes and stores the final buffer and length through out and
    // outBytes; before this call the two do not describe a complete image.
    jpeg_finish_compress(c);
    return true;
}

// One encoded frame; empty on failure.
std::vector<uint8_t> EncodeJpeg(const JpegFrame& frame)
{
    jpeg_compress_struct c;
    // With the structure zeroed, jpeg_destroy_compress finds nothing to release if the library
    // fails before it has set anything up.
    std::memset(&c, 0, sizeof c);
    JpegErrorManager err;
    InitJpegErrors(err);
    c.err = &err.base;
    unsigned char* out = nullptr;
    unsigned long outBytes = 0;
    const bool ok = CompressJpegRows(&c, &err, &frame, &out, &outBytes);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> encoded;
    // Output is taken over only after a complete run, so a partly written image gives an empty
    // vector, which Write reports as a lost frame.
    if (ok && out != nullptr) {
        encoded.assign(out, out + outBytes);
    }
    std::free(out);
    return encoded;
}

}  // namespace

// --- Streams ----------------------------------------------------------------------------------

class AviStream {
public:
    AviStreamHeader header;
    // Set by ReleaseStream to end the caller's use of the handle. The object itself stays in
    // FileState::streams, because a compressed stream may still point to its source and Close
    // still has to flush the encoder.
    bool released = false;

    // A compressed stream writes through its source; a source stream owns the file's stream.
    AviStream* source = nullptr;
    // Set on the source when a compressed stream is made from it. From then on SetFormat refuses
    // the source, and a second compressed stream is refused too. Neither of the two pointers owns
    // its target.
    AviStream* compressedBy = nullptr;
    MovieCompression options;

    // Set by the format (on the stream that is written to).
    bool formatted = false;
    BitmapInfoHeader format;
    // The format exactly as given, kept so that SetFormat can tell a repeated call with the same
    // bytes from a change of format.
    std::vector<uint8_t> formatBytes;
    std::size_t rowBytes = 0;
    std::size_t frameBytes = 0;
    std::vector<uint32_t> palette;  // 256 entries, 0xFFRRGGBB, for 8-bit frames

    // The encoder of a stream handler and its picture (on the stream that is written to).
    AVCodecContext* encoder = nullptr;
    // One picture serves all frames of the stream; Write makes it writable before refilling it.
    AVFrame* picture = nullptr;

    // The file's stream (on the source).
    AVStream* av = nullptr;
    // The position the next Write must carry. It counts on the source even when frames come
    // through the compressed stream, and it goes up only after a frame has been accepted, so a
    // frame that was lost leaves its position due.
    int64_t next = 0;
    bool paletteSent = false;

    AviStream() = default;
    // The stream owns its encoder and picture; a copy would free them a second time.
    AviStream(const AviStream&) = delete;
    AviStream& operator=(const AviStream&) = delete;
    ~AviStream()
    {
        av_frame_free(&picture);
        avcodec_free_context(&encoder);
    }
};

// --- The file ---------------------------------------------------------------------------------

struct FileState {
    std::string path;
    std::unique_ptr<PendingRewrite> pending;
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    // Counts the bytes handed to the descriptor, including those written over earlier ones after a
    // seek, so it can exceed the file's size. It is compared with the planted failure limit.
    int64_t bytesWritten = 0;
    // The errno of the first failed write. While it is set, WritePacket refuses further data, and
    // IoText prefers it to the library's code.
    int ioErrno = 0;
    bool headerWritten = false;
    bool closed = false;
    // The first failure that broke the file. Usable returns it from then on, which stops further
    // streams, formats and frames.
    AviStatus failure;
    // Owns the streams until the file goes. Callers hold raw pointers to them as handles, and
    // these stay valid when the vector grows because it stores pointers and not the objects.
    std::vector<std::unique_ptr<AviStream>> streams;

    ~FileState()
    {
        // This also frees the AVStream objects that AviStream::av points to, which is why
        // ~AviStream leaves them alone. It does not free the custom I/O context, so that follows
        // separately.
        if (context != nullptr) {
            avformat_free_context(context);
        }
        if (io != nullptr) {
            // The buffer is freed through the context and not through the pointer first allocated,
            // because the library may have replaced it. avio_context_free does not free the buffer
            // itself.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        // pending, when not committed, removes the temporary file as it goes.
    }

    AviStatus Broken(AviError code, std::string text)
    {
        // Later failures are often consequences of the first, so the first text is kept and
        // returned, even to a caller that reports another one.
        if (failure.Ok()) {
            failure = Fail(code, std::move(text));
        }
        return failure;
    }

    // A handle of this file that is still in use, or null.
    AviStream* Find(AviStream* stream) const
    {
        for (const auto& s : streams) {
            // The address is compared before anything is read through it, so a null or foreign
            // pointer is never dereferenced here. A released stream counts as not found.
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
        // Cleared first, so that found is null on every failing path.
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
        // The streams are fixed from here on, and the muxer may give them another time base, which
        // Mux allows for. Options the muxer did not consume stay in the dictionary, so it is freed
        // whatever the result.
        const int error = avformat_write_header(context, &options);
        av_dict_free(&options);
        if (error < 0) {
            return Broken(AviError::Write,
                          "cannot begin the movie file " + path + ": " + IoText(error));
        }
        // Set only after success. A failed header has already broken the file through Broken, so
        // it is not tried again.
        headerWritten = true;
        return {};
    }

    std::string IoText(int error) const
    {
        // The system's reason, such as a full disk, says more than the code the library passes on.
        if (ioErrno != 0) {
            return std::strerror(ioErrno);
        }
        return AvText(error);
    }
};

namespace {

int WritePacket(void* opaque, uint8_t* data, int size)
{
    auto* state = static_cast<FileState*>(opaque);
    // After one failed write the file has a gap, so nothing more is appended, even if the library
    // calls again.
    if (state->ioErrno != 0) {
        return AVERROR(state->ioErrno);
    }
    const int64_t limit = g_failAfterBytes.load();
    // The whole block is refused before any of it is written. With a limit of 100, 90 bytes
    // written and a block of 20, the sum 110 is over the limit and the count stays at 90.
    if (limit >= 0 && state->bytesWritten + size > limit) {
        state->ioErrno = ENOSPC;
        return AVERROR(ENOSPC);
    }
    const int fd = state->pending->Descriptor();
    int left = size;
    // write may take fewer bytes than asked, or be interrupted by a signal before taking any; the
    // loop goes on until the block is complete, since the library expects all of it or an error.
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

int64_t SeekPacket(void* opaque, int64_t offset, int whence)
{
    auto* state = static_cast<FileState*>(opaque);
    const int fd = state->pending->Descriptor();
    // The library may add this flag to whence. lseek does not know it, so it is removed before the
    // value is compared or passed on.
    whence &= ~AVSEEK_FORCE;
    // A question for the file's size, which must not move the write position.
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
    BitmapInfoHeader h;
    if (!BitmapInfoHeader::Read(bytes, h)) {
        return Fail(AviError::Format, "the format is shorter than a bitmap header (" +
                                          std::to_string(bytes.size()) + " bytes)");
    }
    // Longer header variants are refused, because the palette is read directly behind a header of
    // kBytes.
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
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxSide || h.height > kMaxSide) {
        return Fail(AviError::Unsupported,
                    "a bitmap of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                        " is not written (rows bottom-up, at most 65535 a side)");
    }
    const AviRect& r = target.header.frame;
    // The differences are taken in 64 bits: a rectangle from a large negative left to a large
    // positive right would overflow 32 bits and could match a width by accident.
    if (int64_t{r.right} - r.left != h.width || int64_t{r.bottom} - r.top != h.height) {
        return Fail(AviError::Format, "the bitmap of " + std::to_string(h.width) + " x " +
                                          std::to_string(h.height) +
                                          " does not fit the stream's frame rectangle");
    }
    // The sides are known to be positive and at most 65535 here, so the conversion to an unsigned
    // size is sound and the product stays far inside 64 bits.
    const std::size_t rowBytes = BitmapRowBytes(h.width, h.bitCount);
    const std::size_t frameBytes = rowBytes * static_cast<std::size_t>(h.height);
    if (frameBytes > kMaxFrameBytes) {
        return Fail(AviError::Unsupported, "a frame of " + std::to_string(frameBytes) +
                                               " bytes is larger than the layer writes");
    }
    // Zero is allowed for uncompressed bitmaps and means the size follows from the rows.
    if (h.sizeImage != 0 && h.sizeImage != frameBytes) {
        return Fail(AviError::Format, "the image size " + std::to_string(h.sizeImage) +
                                          " differs from the rows' " + std::to_string(frameBytes));
    }
    std::size_t entries = 0;
    if (h.bitCount == 8) {
        // For 8-bit bitmaps a clrUsed of 0 stands for the full 256 colours.
        entries = h.clrUsed == 0 ? kPaletteEntries : h.clrUsed;
        if (entries > kPaletteEntries) {
            return Fail(AviError::Format,
                        "a palette of " + std::to_string(h.clrUsed) + " colours is too large");
        }
    } else if (h.clrUsed != 0) {
        return Fail(AviError::Unsupported, "24-bit frames carry no palette here");
    }
    // The length must match exactly. An 8-bit format has kBytes + 1024 bytes with clrUsed 0 and
    // kBytes + 64 with 16 colours; a 24-bit one has just kBytes.
    if (bytes.size() != BitmapInfoHeader::kBytes + 4 * entries) {
        return Fail(AviError::Format, "the format has " + std::to_string(bytes.size()) +
                                          " bytes; its header calls for " +
                                          std::to_string(BitmapInfoHeader::kBytes + 4 * entries));
    }
    target.palette.clear();
    if (h.bitCount == 8) {
        // Colours the format does not list become opaque black. The table has 256 entries in any
        // case, because Write copies a full palette from it.
        target.palette.assign(kPaletteEntries, 0xFF000000u);
        for (std::size_t i = 0; i < entries; ++i) {
            const uint8_t* e = bytes.data() + BitmapInfoHeader::kBytes + 4 * i;
            // Entries are stored as blue, green, red and a reserved byte, which is replaced by
            // full opacity: 10 20 30 00 in hex becomes 0xFF302010.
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

bool IsGreyPalette(const std::vector<uint32_t>& palette)
{
    // Entry i must be the grey of level i. A grey ramp of 16 colours fails at entry 16, which
    // TakeFormat filled with black. An empty palette passes, so callers test for 8 bits first.
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const uint32_t grey = static_cast<uint32_t>(i);
        if ((palette[i] & 0xFFFFFFu) != ((grey << 16) | (grey << 8) | grey)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// One packet of frame time position (in the written stream's frame times) into the file.
AviStatus Mux(FileState& s, const AviStream& target, const AviStream& fileStream, AVPacket* packet,
              int64_t position)
{
    packet->stream_index = fileStream.av->index;
    // One position is one frame time; the muxer may have reduced the time base it was given.
    av_packet_rescale_ts(
        packet,
        AVRational{static_cast<int>(target.header.scale), static_cast<int>(target.header.rate)},
        fileStream.av->time_base);
    // av_write_frame writes without queueing packets for interleaving and leaves the packet with
    // the caller, who frees it.
    int error = av_write_frame(s.context, packet);
    if (error >= 0) {
        // Without the flush a small frame could wait in the I/O buffer, and a full disk would be
        // reported for a later frame or only at Close.
        avio_flush(s.io);
        error = s.io->error;
    }
    if (error < 0 || s.ioErrno != 0) {
        return s.Broken(AviError::Write, "cannot write frame " + std::to_string(position) + " to " +
                                             s.path + ": " + s.IoText(error));
    }
    return {};
}

// Every packet the stream's encoder has ready into the file.
AviStatus Drain(FileState& s, AviStream& target, const AviStream& fileStream)
{
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return Fail(AviError::Codec, "out of memory for a packet");
    }
    AviStatus status;
    for (;;) {
        const int error = avcodec_receive_packet(target.encoder, packet);
        // EAGAIN means the encoder wants another frame first; EOF means a flushed encoder has
        // given its last packet. Both end the loop with an Ok status.
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            break;
        }
        if (error < 0) {
            // An encoder's failure is returned without Broken, so the file takes further calls; a
            // failed write has gone through Broken in Mux and stops it.
            status = Fail(AviError::Codec, std::string("the ") + target.encoder->codec->name +
                                               " encoder failed: " + LibraryReason(error));
            break;
        }
        // Read before Mux, which rescales the packet's times in place. The value is used for the
        // error text.
        const int64_t position = packet->pts;
        status = Mux(s, target, fileStream, packet, position);
        av_packet_unref(packet);
        if (!status.Ok()) {
            break;
        }
    }
    av_packet_free(&packet);
    return status;
}

// --- The writer -------------------------------------------------------------------------------

class FfmpegAviFile final : public IAviFileWriter {
public:
    explicit FfmpegAviFile(std::unique_ptr<FileState> state) : m_state(std::move(state)) {}

    AviStatus CreateStream(const AviStreamHeader& header, AviStream*& out) override;
    AviStatus MakeCompressedStream(AviStream* source, const MovieCompression& options,
                                   AviStream*& out) override;
    AviStatus SetFormat(AviStream* stream, std::span<const uint8_t> format) override;
    AviStatus Write(AviStream* stream, int64_t position, std::span<const uint8_t> frame,
                    AviWriteFlags flags) override;
    AviStatus ReleaseStream(AviStream* stream) override;
    AviStatus Close() override;
    const AviStatus& Failure() const override { return m_state->failure; }

private:
    std::unique_ptr<FileState> m_state;
};

AviStatus OpenFile(const std::string& path, std::unique_ptr<IAviFileWriter>& out)
{
    // A failure on any path below leaves the caller with an empty pointer, and ~FileState releases
    // whatever was set up by then.
    out.reset();
    SilenceLibrary();
    auto state = std::make_unique<FileState>();
    state->path = path;
    RewriteResult begun;
    // The data goes to the pending file, and Close commits it once everything has been written.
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
    // The I/O context keeps the raw FileState pointer and hands it to both callbacks. The state
    // therefore has to stay at one address, which it does: only the unique_ptr is moved into the
    // writer.
    state->io = avio_alloc_context(buffer, kIoBufferBytes, 1, state.get(), nullptr, WritePacket,
                                   SeekPacket);
    if (state->io == nullptr) {
        // The context takes over the buffer only if it was created, so on failure the buffer is
        // freed here.
        av_free(buffer);
        return Fail(AviError::Open, "cannot set up the movie file " + path + ": out of memory");
    }
    state->context->pb = state->io;
    // Tells the library that the I/O context belongs to the caller and is not its own to close.
    state->context->flags |= AVFMT_FLAG_CUSTOM_IO;
    out = std::make_unique<FfmpegAviFile>(std::move(state));
    return {};
}

AviStatus FfmpegAviFile::CreateStream(const AviStreamHeader& header, AviStream*& out)
{
    out = nullptr;
    FileState& s = *m_state;
    if (AviStatus usable = s.Usable(); !usable.Ok()) {
        return usable;
    }
    // The header states the number of streams, so none can follow it.
    if (s.headerWritten) {
        return Fail(AviError::Order, "no stream can be added once frames are written");
    }
    if (header.type != kStreamTypeVideo) {
        return Fail(AviError::Unsupported, "only video streams are written");
    }
    // Compression is not asked for through the stream handler but by MakeCompressedStream.
    if (header.handler != kHandlerDib) {
        return Fail(AviError::Unsupported, "no compressor is offered for the stream handler " +
                                               std::to_string(header.handler));
    }
    // Both values end up in the int fields of an AVRational. Zero would give an invalid time base,
    // and a value over INT32_MAX would not fit.
    if (header.rate == 0 || header.scale == 0 || header.rate > INT32_MAX ||
        header.scale > INT32_MAX) {
        return Fail(AviError::BadArgument, "a stream needs a rate and a scale of at least 1");
    }
    // No AVStream is made yet; SetFormat adds it. A stream that never gets a format therefore
    // never appears in the file.
    auto stream = std::make_unique<AviStream>();
    stream->header = header;
    out = stream.get();
    s.streams.push_back(std::move(stream));
    return {};
}

AviStatus FfmpegAviFile::MakeCompressedStream(AviStream* source, const MovieCompression& options,
                                              AviStream*& out)
{
    out = nullptr;
    FileState& s = *m_state;
    AviStream* src = nullptr;
    if (AviStatus usable = s.Usable(source, src); !usable.Ok()) {
        return usable;
    }
    // Compressed streams cannot be chained: the source must be one made by CreateStream.
    if (src->source != nullptr) {
        return Fail(AviError::BadArgument,
                    "a compressed stream is made from a stream of this file");
    }
    if (src->compressedBy != nullptr || src->formatted) {
        return Fail(AviError::Order, "the stream already has its format");
    }
    if (options.kind == MovieCompression::Kind::MotionJpeg &&
        (options.quality < 1 || options.quality > 100)) {
        return Fail(
            AviError::BadArgument,
            "a Motion-JPEG quality of " + std::to_string(options.quality) + " is not 1 to 100");
    }
    // This only checks that an encoder exists. It is opened in SetFormat, when the frame size is
    // known, so a size it does not take is reported there.
    if (options.kind == MovieCompression::Kind::Encoder && EncoderFor(options.handler) == nullptr) {
        return Fail(AviError::Unsupported,
                    "no encoder for the handler " + FourCCText(options.handler) + " is present");
    }
    if (options.kind != MovieCompression::Kind::None &&
        options.kind != MovieCompression::Kind::MotionJpeg &&
        options.kind != MovieCompression::Kind::Encoder) {
        return Fail(AviError::Unsupported, "unknown compressor");
    }
    auto stream = std::make_unique<AviStream>();
    // The copied header gives the compressed stream the same frame rectangle and rate, which
    // SetFormat checks the bitmap against.
    stream->header = src->header;
    stream->source = src;
    stream->options = options;
    src->compressedBy = stream.get();
    out = stream.get();
    s.streams.push_back(std::move(stream));
    return {};
}

AviStatus FfmpegAviFile::SetFormat(AviStream* stream, std::span<const uint8_t> format)
{
    FileState& s = *m_state;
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
    // Tested after the repeated format, so giving the same format again succeeds even once frames
    // are written.
    if (s.headerWritten) {
        return Fail(AviError::Order, "no stream can be added once frames are written");
    }
    // The checks fill a scratch stream, so a refused format leaves the real one unformatted and
    // open to another try.
    AviStream probe;
    probe.header = target->header;
    if (AviStatus taken = TakeFormat(probe, format); !taken.Ok()) {
        return taken;
    }
    const bool jpeg = target->options.kind == MovieCompression::Kind::MotionJpeg;
    if (jpeg && probe.format.bitCount == 8 && !IsGreyPalette(probe.palette)) {
        return Fail(AviError::Unsupported,
                    "Motion-JPEG takes 8-bit frames with the grey palette only");
    }
    const AviStreamHeader& h = target->header;
    // One frame lasts scale / rate seconds: rate 25 and scale 1 give 1/25.
    const AVRational frameTime{static_cast<int>(h.scale), static_cast<int>(h.rate)};

    // An encoder is opened before the file gets the stream: one that refuses the frames
    // leaves the file as it was.
    struct Encoder {
        AVCodecContext* context = nullptr;
        AVFrame* picture = nullptr;
        ~Encoder()
        {
            // Runs on each early return. After the hand-over at the end both pointers are null,
            // and these calls do nothing.
            av_frame_free(&picture);
            avcodec_free_context(&context);
        }
    } encoder;
    if (target->options.kind == MovieCompression::Kind::Encoder) {
        const std::string handler = FourCCText(target->options.handler);
        const AVCodec* codec = EncoderFor(target->options.handler);
        if (codec == nullptr) {
            return Fail(AviError::Unsupported,
                        "no encoder for the handler " + handler + " is present");
        }
        if (probe.format.bitCount == 8 && !IsGreyPalette(probe.palette)) {
            return Fail(AviError::Unsupported,
                        std::string("the ") + codec->name +
                            " encoder takes 8-bit frames with the grey palette only");
        }
        encoder.picture = av_frame_alloc();
        if (encoder.picture == nullptr) {
            return Fail(AviError::Codec,
                        "out of memory for the " + std::string(codec->name) + " encoder");
        }
        // An encoder that works in blocks takes only sides that are multiples of its block
        // (cinepak and msvideo1: 4). Such frames are encoded padded to the smallest multiple
        // the encoder takes, at most 15 pixels more on each side, the same for every frame;
        // the movie's frame size is the padded one. The padding repeats the frame's last
        // column and row (FillPicture), so no black edge shows.
        int error = 0;
        std::string refusal;
        // Sides are rounded up to the block: 30 x 22 is tried as 30 x 22 for blocks 1 and 2, then
        // as 32 x 24 for 4 and 8, and as 32 x 32 for 16. The loop ends at the first size the
        // encoder opens with.
        for (const int32_t block : {1, 2, 4, 8, 16}) {
            // Each try gets a new context, since one whose opening failed is not meant to be
            // opened again. In the first round there is nothing to free.
            avcodec_free_context(&encoder.context);
            encoder.context = avcodec_alloc_context3(codec);
            if (encoder.context == nullptr) {
                return Fail(AviError::Codec,
                            "out of memory for the " + std::string(codec->name) + " encoder");
            }
            AVCodecContext* c = encoder.context;
            c->width = (probe.format.width + block - 1) / block * block;
            c->height = (probe.format.height + block - 1) / block * block;
            c->pix_fmt = EncoderPixelFormat(codec, probe.format.bitCount);
            c->time_base = frameTime;
            c->framerate = AVRational{frameTime.den, frameTime.num};
            c->codec_tag = target->options.handler;
            // Every frame stands alone, as the writer flags it.
            c->gop_size = 1;
            c->keyint_min = 1;
            Messages().Clear();
            error = avcodec_open2(c, codec, nullptr);
            if (error >= 0) {
                break;
            }
            // The first refusal is kept because it concerns the frame's own size; later ones speak
            // of padded sizes the caller never asked for.
            if (refusal.empty()) {
                refusal = LibraryReason(error);
            }
            Messages().Clear();
        }
        if (error < 0) {
            return Fail(AviError::Unsupported,
                        std::string("the ") + codec->name + " encoder does not take frames of " +
                            std::to_string(probe.format.width) + " x " +
                            std::to_string(probe.format.height) + ": " + refusal);
        }
        AVCodecContext* c = encoder.context;
        // av_frame_get_buffer works out the allocation from these three fields, so they are set
        // before it. They come from the opened encoder and so include the padding.
        encoder.picture->format = c->pix_fmt;
        encoder.picture->width = c->width;
        encoder.picture->height = c->height;
        error = av_frame_get_buffer(encoder.picture, 0);
        if (error < 0) {
            return Fail(AviError::Codec,
                        "out of memory for the " + std::string(codec->name) + " encoder's picture");
        }
    }

    // The AVStream is recorded on the source, also for a compressed stream, so both handles lead
    // to the same stream of the file.
    AviStream* fileStream = target->source != nullptr ? target->source : target;
    AVStream* av = avformat_new_stream(s.context, nullptr);
    if (av == nullptr) {
        return Fail(AviError::Open, "cannot add a stream to the movie file: out of memory");
    }
    AVCodecParameters* par = av->codecpar;
    if (encoder.context != nullptr && avcodec_parameters_from_context(par, encoder.context) < 0) {
        // The new stream cannot be taken back out of the file, so this failure breaks the file,
        // while a failed avformat_new_stream has added nothing and does not.
        return s.Broken(AviError::Open, "cannot add a stream to the movie file: out of memory");
    }
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    // The size encoded: an encoder's padded one.
    par->width = encoder.context != nullptr ? encoder.context->width : probe.format.width;
    par->height = encoder.context != nullptr ? encoder.context->height : probe.format.height;
    if (encoder.context == nullptr) {
        // An encoder's own depth stays: decoders read 8 bits as a palette.
        par->bits_per_coded_sample = probe.format.bitCount;
    }
    if (encoder.context != nullptr) {
        par->codec_tag = target->options.handler;
    } else if (jpeg) {
        par->codec_id = AV_CODEC_ID_MJPEG;
        par->codec_tag = MakeFourCC('M', 'J', 'P', 'G');
        // By its defaults the JPEG library stores colour as full-range YCbCr with the chroma
        // halved both ways, which is the layout declared here. Grey frames keep their single
        // channel.
        par->format = probe.format.bitCount == 8 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUVJ420P;
    } else {
        // An uncompressed bitmap: tag 0, rows stored bottom-up as they come.
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0;
        par->format = probe.format.bitCount == 8 ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR24;
    }
    av->time_base = frameTime;
    av->avg_frame_rate = AVRational{static_cast<int>(h.rate), static_cast<int>(h.scale)};
    av->r_frame_rate = av->avg_frame_rate;

    // Nothing below can fail, so the stream gets either its complete format or none of it.
    target->formatted = true;
    target->format = probe.format;
    target->formatBytes = std::move(probe.formatBytes);
    target->rowBytes = probe.rowBytes;
    target->frameBytes = probe.frameBytes;
    target->palette = std::move(probe.palette);
    // The exchange leaves null in the local holder, so its destructor does not free what the
    // stream now owns.
    target->encoder = std::exchange(encoder.context, nullptr);
    target->picture = std::exchange(encoder.picture, nullptr);
    fileStream->av = av;
    return {};
}

AviStatus FfmpegAviFile::Write(AviStream* stream, int64_t position, std::span<const uint8_t> frame,
                               AviWriteFlags flags)
{
    FileState& s = *m_state;
    AviStream* target = nullptr;
    if (AviStatus usable = s.Usable(stream, target); !usable.Ok()) {
        return usable;
    }
    if (!target->formatted) {
        return Fail(AviError::Order, "a frame is written after the stream's format");
    }
    AviStream* fileStream = target->source != nullptr ? target->source : target;
    // Positions start at 0 and have no gaps or repeats, because each written frame stands for one
    // frame time.
    if (position != fileStream->next) {
        return Fail(AviError::Order, "frame " + std::to_string(position) +
                                         " is written where frame " +
                                         std::to_string(fileStream->next) + " is next");
    }
    // The exact size is a precondition of FillPicture and CompressJpegRows, which read all rows
    // without checking the length.
    if (frame.size() != target->frameBytes) {
        return Fail(AviError::Format, "a frame of " + std::to_string(frame.size()) +
                                          " bytes where the format calls for " +
                                          std::to_string(target->frameBytes));
    }

    // The first frame writes the header and so closes the file to new streams, even if that frame
    // then fails to compress.
    if (AviStatus begun = s.BeginFile(); !begun.Ok()) {
        return begun;
    }

    if (target->encoder != nullptr) {
        // The encoder may still hold a reference to the previous picture. In that case this call
        // gives the picture a new buffer, so refilling it does not change a frame still being
        // encoded.
        if (av_frame_make_writable(target->picture) < 0) {
            return Fail(AviError::Codec, "out of memory for frame " + std::to_string(position));
        }
        FillPicture(target->picture, frame.data(), target->rowBytes, target->format.bitCount,
                    target->format.width, target->format.height);
        // The encoder's time base is one frame time, so the position serves directly as the
        // timestamp.
        target->picture->pts = position;
        Messages().Clear();
        const int error = avcodec_send_frame(target->encoder, target->picture);
        if (error < 0) {
            // The frame is lost but the file is sound.
            return Fail(AviError::Codec, std::string("the ") + target->encoder->codec->name +
                                             " encoder could not compress frame " +
                                             std::to_string(position) + ": " +
                                             LibraryReason(error));
        }
        // Emptying the encoder after each frame keeps its output from filling up, which would make
        // the next avcodec_send_frame answer EAGAIN.
        if (AviStatus drained = Drain(s, *target, *fileStream); !drained.Ok()) {
            return drained;
        }
        // The frame counts as written even if the encoder has given no packet for it yet; Close
        // fetches what is left.
        ++fileStream->next;
        return {};
    }

    std::vector<uint8_t> encoded;
    std::span<const uint8_t> payload = frame;
    if (target->options.kind == MovieCompression::Kind::MotionJpeg) {
        const JpegFrame in{frame.data(),
                           target->rowBytes,
                           static_cast<uint32_t>(target->format.width),
                           static_cast<uint32_t>(target->format.height),
                           target->format.bitCount == 24 ? 3 : 1,
                           target->options.quality};
        encoded = EncodeJpeg(in);
        if (encoded.empty()) {
            // The frame is lost but the file is sound.
            return Fail(AviError::Codec,
                        "the JPEG library could not compress frame " + std::to_string(position));
        }
        // The payload only refers to the data, so encoded has to live until Mux returns.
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
    packet->pts = position;
    // Frames are stored in the order they are shown, so both times are equal.
    packet->dts = position;
    packet->duration = 1;
    packet->flags = flags == AviWriteFlags::KeyFrame ? AV_PKT_FLAG_KEY : 0;
    // The palette travels with the first frame of an uncompressed 8-bit stream; 24-bit streams
    // have an empty one. Motion-JPEG and encoder streams accept only the grey palette and need
    // none in the file.
    if (!target->palette.empty() && !fileStream->paletteSent &&
        target->options.kind == MovieCompression::Kind::None) {
        uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (side == nullptr) {
            av_packet_free(&packet);
            return Fail(AviError::Codec, "out of memory for the palette");
        }
        // AVPALETTE_SIZE is 256 entries of 4 bytes, the exact size TakeFormat gives the palette.
        std::memcpy(side, target->palette.data(), AVPALETTE_SIZE);
    }
    AviStatus muxed = Mux(s, *target, *fileStream, packet, position);
    av_packet_free(&packet);
    if (!muxed.Ok()) {
        return muxed;
    }
    // Set only after the frame went in, so a palette whose frame could not be sent goes with the
    // next one.
    fileStream->paletteSent = true;
    ++fileStream->next;
    return {};
}

AviStatus FfmpegAviFile::ReleaseStream(AviStream* stream)
{
    // Find is used instead of Usable, so a stream can be released on a broken or closed file.
    // Releasing it twice is refused, because Find no longer returns it.
    AviStream* target = m_state->Find(stream);
    if (target == nullptr) {
        return Fail(AviError::BadArgument, "not a stream of this file");
    }
    target->released = true;
    return {};
}

AviStatus FfmpegAviFile::Close()
{
    FileState& s = *m_state;
    if (s.closed) {
        return Fail(AviError::Order, "the movie file is closed");
    }
    // Set before any step that can fail, so Close runs once; a second call gets an Order error,
    // even if the first one failed.
    s.closed = true;
    if (!s.failure.Ok()) {
        // Dropping the uncommitted file discards the data written so far, as do the other failing
        // paths below.
        s.pending.reset();
        return s.failure;
    }
    if (!s.headerWritten) {
        // Streams are counted in the library's context, so one that was created but never given a
        // format does not count.
        if (s.context->nb_streams == 0) {
            s.pending.reset();
            return s.Broken(AviError::Order,
                            "the movie file " + s.path + " has no stream with a format");
        }
        // A stream with a format but no frames still gets a header, and so a movie of zero frames.
        if (AviStatus begun = s.BeginFile(); !begun.Ok()) {
            s.pending.reset();
            return begun;
        }
    }
    // Frames an encoder still holds go in before the index.
    for (const auto& stream : s.streams) {
        if (stream->encoder == nullptr) {
            continue;
        }
        const AviStream& fileStream = stream->source != nullptr ? *stream->source : *stream;
        // A frame lost here is lost; a failed write breaks the file.
        if (avcodec_send_frame(stream->encoder, nullptr) >= 0) {
            Drain(s, *stream, fileStream);
        }
        // The status of Drain is not looked at, so the two signs of a failed write are tested
        // here; an encoder's failure sets neither of them.
        if (s.ioErrno != 0 || !s.failure.Ok()) {
            s.pending.reset();
            return s.failure;
        }
    }
    // The trailer adds the index and goes back to complete sizes and counts in the header, which
    // is why the I/O context needs SeekPacket.
    int error = av_write_trailer(s.context);
    if (error >= 0) {
        // The last bytes must reach the descriptor before Commit, otherwise a failed write would
        // be noticed only after the file had been committed.
        avio_flush(s.io);
        error = s.io->error;
    }
    if (error < 0 || s.ioErrno != 0) {
        s.pending.reset();
        return s.Broken(AviError::Write,
                        "cannot finish the movie file " + s.path + ": " + s.IoText(error));
    }
    const RewriteResult committed = s.pending->Commit();
    s.pending.reset();
    if (!committed.ok) {
        return s.Broken(AviError::Write, "cannot finish the movie file: " + committed.error);
    }
    return {};
}

namespace {

uint32_t LibraryVersion()
{
    return avformat_version();
}

// The micro number is set to 0, so a library that differs from the headers only there is accepted.
uint32_t LowestLibraryVersion()
{
    // Built against these headers: an older library lacks what they promise.
    return AV_VERSION_INT(LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MINOR, 0);
}

// Uses the same test as MakeCompressedStream, so a handler found here is not refused there for
// want of an encoder. The name is emptied when there is none.
bool FindEncoder(uint32_t handler, std::string& name)
{
    const AVCodec* codec = EncoderFor(handler);
    name = codec != nullptr ? codec->name : "";
    return codec != nullptr;
}

void SetFailAfterBytes(int64_t bytes)
{
    // The limit applies to all files of the process from their next written block on; a negative
    // value lifts it. A file that has already failed stays broken.
    g_failAfterBytes.store(bytes);
}

}  // namespace

}  // namespace qm

extern "C" __attribute__((visibility("default"))) const qm::AviModuleApi* QmAviModuleApi()
{
    // The table is filled by position, so the order here must follow the fields of AviModuleApi.
    // It is static, so the returned pointer stays valid while the module is loaded.
    static const qm::AviModuleApi api{qm::kAviModuleInterface, qm::OpenFile,
                                      qm::LibraryVersion,      qm::LowestLibraryVersion,
                                      qm::FindEncoder,         qm::SetFailAfterBytes};
    return &api;
}
