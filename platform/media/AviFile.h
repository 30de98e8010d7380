// The movie file layer: AVI files written with the calls the movie writer relies on. Open a
// file, create a video stream from a stream header, make a compressed stream from it, give the
// stream its format (a bitmap header with its palette), write frames as key frames at positions
// 0, 1, 2, ..., release the streams and close.
//
// Every call returns a status whose code is 0 on success; otherwise the code names the kind of
// failure and the text says what failed. The file is written to a temporary file beside the
// target and renamed over it only by a complete Close, so a failed or abandoned movie leaves no
// file behind and an existing target untouched. After a write failure the file is broken:
// every later call returns that first failure and nothing more is written.
//
// The writing itself is done by a module that brings FFmpeg's libraries with it; the first call
// that needs it opens it from the program's folder (libQmAviModule.so beside the executable,
// else where the program's run path finds its libraries). When it cannot be opened, the calls
// that need it return the Library error and nothing is written.
//
// One thread at a time per file; files are independent of each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace qm {

// Four characters as one little-endian word, first character lowest.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr uint32_t kStreamTypeVideo = MakeFourCC('v', 'i', 'd', 's');
constexpr uint32_t kHandlerDib = MakeFourCC('D', 'I', 'B', ' ');  // uncompressed bitmaps

// The compressor chosen for a movie. Value-initialised it means "no compressor": frames pass
// through unchanged.
struct MovieCompression {
    enum class Kind { None, MotionJpeg, Encoder };
    Kind kind = Kind::None;
    int quality = 0;       // 1..100 for Motion-JPEG
    uint32_t handler = 0;  // for Encoder: the stream handler whose encoder compresses
};

enum class AviError {
    None = 0,
    BadArgument,  // a null, released or foreign handle, a rate or scale of 0
    Unsupported,  // a stream type, handler or bitmap layout the layer does not write
    Format,       // a format that disagrees with its stream or itself
    Order,        // a call out of turn: no format yet, a position not next, a stream too late
    Open,         // the temporary file could not be made
    Codec,        // the compressor failed on a frame
    Write,        // the file could not be written, flushed or renamed
    Library,      // the movie writer could not be loaded, or its library is too old
};

struct AviStatus {
    AviError code = AviError::None;
    std::string text;
    bool Ok() const { return code == AviError::None; }
};

struct AviRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// What a stream is created from; fields the layer does not use are left out.
struct AviStreamHeader {
    uint32_t type = 0;     // kStreamTypeVideo
    uint32_t handler = 0;  // kHandlerDib
    uint32_t scale = 0;    // frame time = scale / rate seconds
    uint32_t rate = 0;
    uint32_t suggestedBufferSize = 0;
    int32_t quality = -1;  // -1: the default
    AviRect frame;
};

// The 40-byte bitmap header at the start of a stream format and of a packed frame.
struct BitmapInfoHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;  // positive: rows bottom-up
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;

    static constexpr std::size_t kBytes = 40;
    // Little-endian, as in the files.
    static bool Read(std::span<const uint8_t> bytes, BitmapInfoHeader& out);
    void Write(uint8_t* out) const;
};

// Bytes of one stored row: whole 32-bit words. 0 when the width or bit count is not positive.
std::size_t BitmapRowBytes(int64_t width, int bitCount);

class AviStream;
class IAviFileWriter;

enum class AviWriteFlags { None, KeyFrame };

class AviFile {
public:
    // Opens for writing, creating the file (at Close); out is null on failure.
    static AviStatus Open(const std::string& path, std::unique_ptr<AviFile>& out);
    ~AviFile();  // without a complete Close: the movie is abandoned and no file remains
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;

    // A stream of this file; the handle stays valid until ReleaseStream or the file's end.
    AviStatus CreateStream(const AviStreamHeader& header, AviStream*& out);
    // The stream that frames are written to: source compressed with the options. With no
    // compressor the frames pass through unchanged.
    AviStatus MakeCompressedStream(AviStream* source, const MovieCompression& options,
                                   AviStream*& out);
    // A bitmap header plus 4 bytes (blue, green, red, 0) per palette entry.
    AviStatus SetFormat(AviStream* stream, std::span<const uint8_t> format);
    // One frame of bottom-up rows, exactly as the format describes it, at the next position.
    AviStatus Write(AviStream* stream, int64_t position, std::span<const uint8_t> frame,
                    AviWriteFlags flags);
    // A compressed stream and its source may be released in either order.
    AviStatus ReleaseStream(AviStream* stream);

    // Finishes the movie: the index, flushed to disk, renamed over the target. A file whose
    // streams never got a format has nothing to finish: no file, and the Order error.
    AviStatus Close();

    // The first failure of the file (code None while it is sound).
    const AviStatus& Failure() const;

private:
    explicit AviFile(std::unique_ptr<IAviFileWriter> writer);
    std::unique_ptr<IAviFileWriter> m_writer;
};

// The movie library's version at run time and the lowest version this build supports, as
// major << 16 | minor << 8 | micro. Opens the writer; the Library error when it cannot.
struct AviLibraryVersion {
    uint32_t running = 0;
    uint32_t lowest = 0;
};
AviStatus QueryAviLibraryVersion(AviLibraryVersion& out);

// The name of the encoder present for a stream handler (MakeFourCC of its code); empty when
// there is none or the writer cannot be opened.
std::string FindAviEncoder(uint32_t handler);

// Test seam: while one exists the version query reports this running version.
class ScopedAviLibraryVersion {
public:
    explicit ScopedAviLibraryVersion(uint32_t running);
    ~ScopedAviLibraryVersion();
    ScopedAviLibraryVersion(const ScopedAviLibraryVersion&) = delete;
    ScopedAviLibraryVersion& operator=(const ScopedAviLibraryVersion&) = delete;
};

// Test seam: while one exists the writer is looked for in this folder only.
class ScopedAviModuleFolder {
public:
    explicit ScopedAviModuleFolder(std::string folder);
    ~ScopedAviModuleFolder();
    ScopedAviModuleFolder(const ScopedAviModuleFolder&) = delete;
    ScopedAviModuleFolder& operator=(const ScopedAviModuleFolder&) = delete;
};

// Test seam: while one exists, every write to any movie file fails once the given number of
// bytes has been written to it.
class ScopedAviWriteFailure {
public:
    explicit ScopedAviWriteFailure(int64_t failAfterBytes);
    ~ScopedAviWriteFailure();
    ScopedAviWriteFailure(const ScopedAviWriteFailure&) = delete;
    ScopedAviWriteFailure& operator=(const ScopedAviWriteFailure&) = delete;
};

}  // namespace qm
