// The movie writer: recorded images read one at a time, scaled down to the movie's size, drawn
// over with their title, tracing layer, the data graph and the tracked point, packed (a bitmap
// header, the grey palette for 8 bits, the rows bottom-up) and appended to an AVI movie,
// uncompressed or compressed with the options the user chose. User-interface thread only.
#pragma once

#include "display/OverlaySettings.h"
#include "platform/media/AviFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qm {

class CLayerData;
class CSimpleGraph;
class Image;

// The movie export's settings, kept by the main frame for the life of the program and lent to
// every movie dialog.
struct MovieSettings {
    bool compress = false;
    int frameRate = 10;      // frames per second
    int sizeCode = 2;        // 1..4: 100 %, 50 %, 33 %, 25 % (the image size is divided by it)
    bool color = true;       // false: 8-bit grey frames
    bool titles = false;     // each frame carries its image's file name
    int titleFontSize = 10;  // points
    COLORREF titleColor = 0xFFFFFF;
    int titleX = 40;  // frame pixels
    int titleY = 5;
    bool titleYFromTop = true;  // false: titleY counts up from the frame's bottom
};

// One drawing frame: top-down rows of whole 32-bit words, blue-green-red for 24 bits, grey for
// 8 bits.
struct MovieFrame {
    int bitCount = 24;  // 24 or 8
    int width = 0;
    int height = 0;
    std::size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
};

// The box of a movie library older than the build supports.
inline constexpr const char* kOldMovieLibraryText =
    "Cant't init AVI File - Video for Windows version is to old";

// How a movie went: frames in the file, frames left out (an image that could not be read, was
// too small for the size code, or differs in size from the first frame), and whether the file
// failed (could not be made or written, the compressor refused the frames, or the movie library
// could not be used: fileError says why) or the user stopped.
struct MovieReport {
    int framesWritten = 0;
    int framesLeftOut = 0;
    bool fileFailed = false;
    AviStatus fileError;
    bool cancelled = false;
};

// Called after each frame with the number of frames done and the number of images; false stops
// the movie there: nothing is written and an existing file of that name is left as it was.
using MovieProgress = std::function<bool(int done, int count)>;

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
    // The codec names other than "DIB" that CodecFourCC knows, in its order.
    static std::span<const char* const> CompressorCodecNames();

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

    // Writes the movie of the image files at outputPath: -1 (nothing done, no file) without
    // images, else 1; what happened is in report. The movie library is opened and its version
    // checked first: when it cannot be used a box says so and no file is made. Per frame i the
    // title, layer, image index and tracked point (image pixels) are taken while i is within their
    // lists; layers null: none. The graph is drawn with its current index set to the image index
    // less its first index; its display settings carry the zoom of the size code and say whether
    // the tracked point shows. A colour movie takes a grey image's colour copy, a grey movie a
    // colour image's grey copy.
    int CreateMovie(const std::string& outputPath, const MovieSettings& settings,
                    const std::vector<std::string>& titles, CSimpleGraph& graph,
                    const std::vector<int>& imageIndices, const std::vector<CLayerData>* layers,
                    const std::vector<std::pair<double, double>>& trackedPoints,
                    const std::vector<std::string>& imagePaths, const MovieProgress& progress = {},
                    MovieReport* report = nullptr);

    // The image scaled into frame, nearest neighbour and never enlarged: a width or height of 0
    // or below, or not below the image's, means the image's own. The frame is sized to that and
    // filled at its own bit count (set by the caller): colour bytes reversed into blue-green-
    // red, grey bytes as they are, 16-bit samples shifted right by 8. False, frame untouched,
    // for a null image or one without pixels.
    static bool CopyImageToFrame(const Image* image, MovieFrame& frame, int width, int height);

    // Drops the movie begun: nothing is written, an existing file of that name stays.
    void AbandonMovieFile();
    // The latest failure since the movie began (code None when there was none).
    const AviStatus& LastError() const { return m_lastError; }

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
    AviStatus m_lastError;
};

}  // namespace qm
