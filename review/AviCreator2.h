// The movie writer's file side: packed frames (a bitmap header, the grey palette for 8 bits,
// the rows bottom-up) appended to an AVI movie, uncompressed or compressed with the options the
// user chose. User-interface thread only.
#pragma once

#include "platform/AviFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qm {

// A packed frame from a top-down picture of 24 bits (blue, green, red) or 8 bits (grey):
// header (width, positive height, planes 1, the bit count, no compression, image size =
// row bytes x height, colours used 256 for 8 bits), then 256 palette entries (i, i, i, 0) for
// 8 bits, then the rows bottom-up, each padded with zeros to whole 32-bit words.
// sourceRowBytes is the distance between the picture's rows (0: width x bytes per pixel).
// Empty for a width or height below 1 or above 65535, or bits other than 8 and 24.
std::vector<uint8_t> PackFrame(const uint8_t* topDown, int width, int height, int bits,
                               std::size_t sourceRowBytes = 0);

class CAviCreator2 {
public:
    CAviCreator2() = default;
    virtual ~CAviCreator2();
    CAviCreator2(const CAviCreator2&) = delete;
    CAviCreator2& operator=(const CAviCreator2&) = delete;

    // The stream handler of a codec name: "DIB" gives 'DIB '; "CVID", "IV32", "MSVC", "IV50"
    // and "WMV3" their own four characters; any other name 0.
    static uint32_t CodecFourCC(const std::string& codecName);

    // A video stream in file: one frame every 1 / framesPerSecond seconds of width x height.
    // A rate below 1 is refused, as is a null file.
    bool CreateVideoStream(int framesPerSecond, uint32_t bufferSize, int width, int height,
                           const std::string& codecName, AviFile* file, AviStream*& out);

    // Appends one packed frame at the next position. The first frame sets the streams up and
    // fixes the movie's width, height and depth; a frame that differs is refused. A failed
    // set-up is tried again by the next frame. False when nothing was written.
    bool AddFrame(std::span<const uint8_t> packed, const std::string& codecName,
                  int framesPerSecond);

    // The start and end of a movie: every handle and the count back to zero, the file opened
    // for write and create; at the end the streams and the file released. False when the file
    // could not be opened or finished; the first error says why.
    bool OpenMovieFile(const std::string& path);
    bool CloseMovieFile();

    int FramesWritten() const { return m_frameCount; }
    // The first failure since the movie began (code None when there was none).
    const AviStatus& FirstError() const { return m_firstError; }

    // Kept between movies; the movie dialog clears them and the compressor choice fills them.
    MovieCompression& CompressionOptions() { return m_compressOptions; }
    void ClearCompressionOptions() { m_compressOptions = MovieCompression{}; }

    // The handles, for the dialog's compressor choice and for tests.
    AviFile* File() const { return m_aviFile.get(); }
    AviStream* VideoStream() const { return m_videoStream; }
    AviStream* CompressedStream() const { return m_compressedStream; }

private:
    bool Failed(AviStatus status);
    void ReleaseStreams();
    void Reset();

    std::unique_ptr<AviFile> m_aviFile;
    AviStream* m_videoStream = nullptr;       // the uncompressed source, made at the first frame
    AviStream* m_compressedStream = nullptr;  // the stream frames are written to
    AviStream* m_thirdStream = nullptr;       // released at the end; never made
    int m_frameCount = 0;
    MovieCompression m_compressOptions;

    // The first frame's header, which every later frame must match.
    BitmapInfoHeader m_format;
    AviStatus m_firstError;
};

}  // namespace qm
