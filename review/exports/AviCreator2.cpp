/*
 * Makes an AVI movie from a list of image files, with title, tracing layer, graph and tracked
 * point drawn into the frames. For each image CreateMovie loads it, CopyImageToFrame reduces it to
 * a grey or colour frame, DrawOverlays paints on that, PackFrame turns it into a bottom-up bitmap
 * and AddFrame writes it. The first frame accepted sets up the streams and fixes the format for
 * the rest. Failures pass through Failed, which keeps the first and the latest error. A file must
 * be opened before AddFrame, and ends either closed as a finished movie or abandoned.
 */
#include "review/exports/AviCreator2.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/shared/ImageViewSettings.h"
#include "display/OverlayDrawing.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/MessageLog.h"
#include "platform/UiPrompts.h"
#include "review/tracing/LayerData.h"
#include "review/overlays/SimpleGraph.h"

namespace qm {

namespace {

// Largest frame width or height; PackFrame answers a larger one with an empty result,
// CopyImageToFrame with false.
constexpr int kMaxSide = 65535;

AviStatus Refusal(std::string text)
{
    return AviStatus{AviError::Format, std::move(text)};
}

// The title font: "Segoe UI" at the size in points on a 96-dpi frame, normal weight, a
// sans-serif in its place where the face is missing.
QFont TitleFont(int points)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    // Whole pixels as the integer multiply-divide gives them (10 points: 13 pixels).
    const long long pixels = std::llround(static_cast<double>(points) * 96.0 / 72.0);
    // A title size of 0 or less would be no valid pixel size, so at least 1 is used. 12 points
    // give 16 pixels.
    font.setPixelSize(static_cast<int>(std::clamp<long long>(pixels, 1, 1000)));
    font.setWeight(QFont::Normal);
    return font;
}

// Draws the frame's overlays with painter over the frame's picture.
struct FrameOverlays {
    // The members borrow from CreateMovie for the drawing of one frame; nothing here is owned.
    const MovieSettings& settings;
    const QFont& font;
    int sizeCode;
    const std::string* title;  // null: no title
    const CLayerData* layer;   // null: no layer
    CSimpleGraph& graph;
    int imageIndex;                                 // -1: none
    const std::pair<double, double>* trackedPoint;  // null: none

    void Draw(QPainter& painter, int frameHeight) const
    {
        if (title != nullptr) {
            painter.setFont(font);
            painter.setPen(ToQColor(settings.titleColor));
            // Measured from the bottom, titleY 30 in a frame 480 high puts the top of the text at
            // 450.
            const int y = settings.titleYFromTop ? settings.titleY : frameHeight - settings.titleY;
            // The text's top left at (x, y), on the picture (no background box).
            painter.drawText(QRect(settings.titleX, y, 1 << 20, 1 << 20),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine,
                             QString::fromStdString(*title));
        }
        // Brings layer coordinates from full image pixels to the reduced frame: a size code of 2
        // gives 0.5, so a point at 100 lands at 50. The code must not be 0, which CreateMovie
        // ensures.
        const double zoom = 1.0 / sizeCode;
        if (layer != nullptr) {
            // Later calls paint over earlier ones: points lie on the curve, shapes on both.
            layer->DrawCurve(zoom, zoom, painter);
            layer->DrawPoints(zoom, zoom, painter);
            layer->DrawShapes(zoom, zoom, painter);
        }
        // The graph counts from its own first image: image 12 with a first index of 10 becomes 2.
        // This changes the caller's graph although Draw is const, as graph is a reference.
        graph.m_currentIndex = imageIndex - graph.m_firstIndex;
        graph.Draw(painter);
        const CImageViewSettings* view = graph.m_settings;
        if (trackedPoint != nullptr && view != nullptr && view->m_showTrackedPoint) {
            const double x = trackedPoint->first * view->m_zoomX;
            const double y = trackedPoint->second * view->m_zoomY;
            // A NaN or infinite coordinate gives no cross-hair for this frame.
            if (std::isfinite(x) && std::isfinite(y)) {
                DrawCrosshair(painter, x, y, view->m_trackedPointRadius * view->m_zoomX,
                              view->m_trackedPointColor, view->m_trackedPointPenWidth);
            }
        }
    }
};

// The overlays drawn into the frame: straight onto a colour frame's rows; a grey frame is drawn
// on as colour and taken back, its own grey values exact, a colour as the mean of its three
// parts.
void DrawOverlays(MovieFrame& frame, const FrameOverlays& overlays)
{
    // The QImage wraps the frame's own memory without a copy, so the painter writes straight into
    // the frame. BGR888 matches the blue-first order CopyImageToFrame writes, and rowBytes
    // accounts for the row padding.
    if (frame.bitCount == 24) {
        QImage picture(frame.pixels.data(), frame.width, frame.height,
                       static_cast<qsizetype>(frame.rowBytes), QImage::Format_BGR888);
        QPainter painter(&picture);
        overlays.Draw(painter, frame.height);
        return;
    }
    QImage picture(frame.width, frame.height, QImage::Format_RGB888);
    // If the colour copy cannot be allocated, the frame goes into the movie without overlays
    // instead of being lost.
    if (picture.isNull()) {
        return;
    }
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* grey = frame.pixels.data() + frame.rowBytes * static_cast<std::size_t>(y);
        uint8_t* rgb = picture.scanLine(y);
        for (int x = 0; x < frame.width; ++x) {
            rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = grey[x];
        }
    }
    {
        // The inner block ends the painter before the rows are read back.
        QPainter painter(&picture);
        overlays.Draw(painter, frame.height);
    }
    // An untouched grey of 200 comes back as (600 + 1) / 3 = 200. A pure red overlay pixel becomes
    // (255 + 1) / 3 = 85.
    for (int y = 0; y < frame.height; ++y) {
        uint8_t* grey = frame.pixels.data() + frame.rowBytes * static_cast<std::size_t>(y);
        const uint8_t* rgb = picture.constScanLine(y);
        for (int x = 0; x < frame.width; ++x) {
            // Thirds never fall on a half: + 1 rounds to the nearest.
            grey[x] = static_cast<uint8_t>((rgb[3 * x] + rgb[3 * x + 1] + rgb[3 * x + 2] + 1) / 3);
        }
    }
}

// Whether a failure leaves the file itself unusable (rather than losing one frame).
bool FileFailure(const AviStatus& status)
{
    return status.code == AviError::Open || status.code == AviError::Write;
}

std::string VersionText(uint32_t version)
{
    // The major number sits above bit 16, the two others in one byte each: 0x00020103 reads
    // "2.1.3".
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

// The movie library, opened here on the first movie, and its version against the lowest this
// build supports. Its failure is shown and logged, and no file is made.
AviStatus CheckMovieLibrary()
{
    AviLibraryVersion version;
    AviStatus status = QueryAviLibraryVersion(version);
    if (!status.Ok()) {
        ShowMessage("Cannot make movies: " + status.text, "Error", PromptIcon::Error);
        return status;
    }
    // With the major number in the highest bits, the packed values compare in version order: 1.9.0
    // (0x010900) is below 1.10.0 (0x010A00).
    if (version.running < version.lowest) {
        // The status and the log carry both version numbers, while the box shows a fixed text.
        status = AviStatus{AviError::Library, "the movie library's version " +
                                                  VersionText(version.running) + " is older than " +
                                                  VersionText(version.lowest)};
        MessageLog::Printf("Cannot make movies: %s\n", status.text.c_str());
        ShowMessage(kOldMovieLibraryText, "Error", PromptIcon::Error);
    }
    return status;
}

}  // namespace

// Builds a complete packed bitmap: header, grey palette for 8 bits, then the rows. Unusable
// arguments give an empty vector, which CreateMovie treats as a lost frame.
std::vector<uint8_t> PackFrame(const uint8_t* topDown, int width, int height, int bits,
                               std::size_t sourceRowBytes)
{
    if (topDown == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        (bits != 8 && bits != 24)) {
        return {};
    }
    const std::size_t pixelBytes = static_cast<std::size_t>(bits / 8);
    const std::size_t used = static_cast<std::size_t>(width) * pixelBytes;
    // 0 means the source rows follow each other without padding.
    if (sourceRowBytes == 0) {
        sourceRowBytes = used;
    }
    // A step shorter than the pixels of a row would make rows overlap and contradict the width.
    if (sourceRowBytes < used) {
        return {};
    }
    // Bitmap rows are padded to a multiple of four bytes: 5 colour pixels use 15 bytes and occupy
    // 16.
    const std::size_t rowBytes = BitmapRowBytes(width, bits);
    // An 8-bit bitmap needs its palette, 256 entries of 4 bytes, so its pixels start 1024 bytes
    // after the header. A 24-bit one has none.
    const std::size_t colours = bits == 8 ? 256 : 0;
    const std::size_t rowsAt = BitmapInfoHeader::kBytes + 4 * colours;

    BitmapInfoHeader h;
    h.width = width;
    h.height = height;  // positive: the rows run bottom-up
    h.bitCount = static_cast<uint16_t>(bits);
    h.sizeImage = static_cast<uint32_t>(rowBytes * static_cast<std::size_t>(height));
    h.clrUsed = static_cast<uint32_t>(colours);

    // The zero fill also supplies the row padding and the fourth byte of each palette entry.
    std::vector<uint8_t> packed(rowsAt + rowBytes * static_cast<std::size_t>(height), 0);
    h.Write(packed.data());
    for (std::size_t i = 0; i < colours; ++i) {
        uint8_t* entry = packed.data() + BitmapInfoHeader::kBytes + 4 * i;
        // Entry i is grey level i, so a pixel's value is its brightness.
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }
    for (int y = 0; y < height; ++y) {
        // Turns the picture over: with a height of 3, source row 0 goes to stored row 2 and row 2
        // to stored row 0. Only the used bytes are copied, as the source may pad its rows
        // differently.
        std::memcpy(packed.data() + rowsAt + rowBytes * static_cast<std::size_t>(height - 1 - y),
                    topDown + sourceRowBytes * static_cast<std::size_t>(y), used);
    }
    return packed;
}

CAviCreator2::~CAviCreator2()
{
    // A movie still open is abandoned: no half-written file stays.
    ReleaseStreams();
    m_aviFile.reset();
}

std::span<const char* const> CAviCreator2::CompressorCodecNames()
{
    // Each name must have four characters, because CodecFourCC takes them one by one as the code.
    // The array is static, so the returned span stays valid.
    static constexpr const char* kNames[] = {"CVID", "IV32", "MSVC", "IV50", "WMV3"};
    return kNames;
}

uint32_t CAviCreator2::CodecFourCC(const std::string& codecName)
{
    // Handled apart from the list because this name has three letters and its code is filled up
    // with a space.
    if (codecName == "DIB") {
        return MakeFourCC('D', 'I', 'B', ' ');
    }
    for (const char* own : CompressorCodecNames()) {
        if (codecName == own) {
            return MakeFourCC(own[0], own[1], own[2], own[3]);
        }
    }
    // An unlisted name gives 0. The comparison is exact, so "cvid" in small letters is unlisted
    // too.
    return 0;
}

// Returns false so that a caller can record and leave in one statement. The first error stays
// until Reset, the last is replaced each time.
bool CAviCreator2::Failed(AviStatus status)
{
    // Copied before the status may be moved into m_firstError below.
    m_lastError = status;
    if (m_firstError.Ok()) {
        m_firstError = std::move(status);
    }
    return false;
}

// Describes an uncompressed source stream to the file and creates it. out is null until creation
// succeeds, and each failure is recorded here, so callers need not do it again.
bool CAviCreator2::CreateVideoStream(int framesPerSecond, uint32_t bufferSize, int width,
                                     int height, const std::string& codecName, AviFile* file,
                                     AviStream*& out)
{
    out = nullptr;
    if (framesPerSecond < 1) {
        // The frame time divides by the rate.
        return Failed(
            AviStatus{AviError::BadArgument, "a frame rate of " + std::to_string(framesPerSecond) +
                                                 " fps is refused; it must be at least 1"});
    }
    if (file == nullptr) {
        return Failed(AviStatus{AviError::BadArgument, "no movie file is open"});
    }
    AviStreamHeader header;
    header.type = kStreamTypeVideo;
    header.handler = CodecFourCC(codecName);
    // An AVI stream's speed is rate divided by scale: with scale 1 and rate 25, each frame lasts
    // 40 ms.
    header.scale = 1;
    header.rate = static_cast<uint32_t>(framesPerSecond);
    header.suggestedBufferSize = bufferSize;
    // -1 asks for the default quality.
    header.quality = -1;
    header.frame = AviRect{0, 0, width, height};
    AviStatus created = file->CreateStream(header, out);
    if (!created.Ok()) {
        return Failed(std::move(created));
    }
    return true;
}

// Takes one bitmap as PackFrame builds it and appends it to the open movie. The sizes in its
// header are checked against the bytes really present before they are used.
bool CAviCreator2::AddFrame(std::span<const uint8_t> packed, const std::string& codecName,
                            int framesPerSecond)
{
    if (!m_aviFile) {
        return Failed(AviStatus{AviError::BadArgument, "no movie file is open"});
    }
    BitmapInfoHeader h;
    if (!BitmapInfoHeader::Read(packed, h)) {
        return Failed(Refusal("a packed frame shorter than its header"));
    }
    // Where the pixels start. Computed in 64 bits, since a palette count of 0x40000000 times 4
    // would wrap to 0 in 32 bits and slip past the next check.
    const uint64_t formatBytes = BitmapInfoHeader::kBytes + 4 * uint64_t{h.clrUsed};
    if (formatBytes > packed.size()) {
        return Failed(Refusal("a packed frame shorter than its palette"));
    }

    if (m_compressedStream == nullptr) {
        // The first frame sets up the streams; a failure leaves nothing for the next to trip on.
        AviStream* video = nullptr;
        AviStream* compressed = nullptr;
        // CreateVideoStream has already recorded its error.
        if (!CreateVideoStream(framesPerSecond, h.sizeImage, h.width, h.height, codecName,
                               m_aviFile.get(), video)) {
            return false;
        }
        AviStatus made = m_aviFile->MakeCompressedStream(video, m_compressOptions, compressed);
        if (!made.Ok()) {
            m_aviFile->ReleaseStream(video);
            return Failed(std::move(made));
        }
        // The format, header plus palette, has to be set before the first write.
        AviStatus set =
            m_aviFile->SetFormat(compressed, packed.first(static_cast<std::size_t>(formatBytes)));
        if (!set.Ok()) {
            m_aviFile->ReleaseStream(compressed);
            m_aviFile->ReleaseStream(video);
            return Failed(std::move(set));
        }
        // Stored only after all three steps worked. A null m_compressedStream therefore means the
        // setup is still to be done, and the next frame tries it afresh.
        m_videoStream = video;
        m_compressedStream = compressed;
        m_format = h;
    } else if (h.width != m_format.width || h.height != m_format.height ||
               h.bitCount != m_format.bitCount || h.clrUsed != m_format.clrUsed) {
        // Written under the first frame's header, it would corrupt the movie.
        return Failed(Refusal(
            "a frame of " + std::to_string(h.width) + " x " + std::to_string(h.height) + " x " +
            std::to_string(h.bitCount) + " bits in a movie of " + std::to_string(m_format.width) +
            " x " + std::to_string(m_format.height) + " x " + std::to_string(m_format.bitCount)));
    }

    uint64_t dataBytes = h.sizeImage;
    if (dataBytes == 0 && h.bitCount == 24) {
        dataBytes = uint64_t{static_cast<uint32_t>(h.width)} * static_cast<uint32_t>(h.height) * 3;
    }
    // Must hold before subspan below, whose range may not go past the end of the data.
    if (formatBytes + dataBytes > packed.size()) {
        return Failed(Refusal("a packed frame shorter than its image size"));
    }
    // m_frameCount is the frame's position in the stream. Each frame is marked as a key frame, as
    // it stands alone.
    AviStatus written = m_aviFile->Write(
        m_compressedStream, m_frameCount,
        packed.subspan(static_cast<std::size_t>(formatBytes), static_cast<std::size_t>(dataBytes)),
        AviWriteFlags::KeyFrame);
    if (!written.Ok()) {
        return Failed(std::move(written));
    }
    // Counted only after a successful write, so a refused frame leaves no gap in the numbering.
    ++m_frameCount;
    return true;
}

// Streams are released through the file, so this must come before the file object goes. The
// pointers are cleared, which makes a repeated call harmless.
void CAviCreator2::ReleaseStreams()
{
    if (!m_aviFile) {
        return;
    }
    for (AviStream** stream : {&m_videoStream, &m_compressedStream, &m_thirdStream}) {
        if (*stream != nullptr) {
            m_aviFile->ReleaseStream(*stream);
            *stream = nullptr;
        }
    }
}

void CAviCreator2::Reset()
{
    ReleaseStreams();
    m_aviFile.reset();
    // Cleared here too, because ReleaseStreams returns early when there is no file.
    m_videoStream = nullptr;
    m_compressedStream = nullptr;
    m_thirdStream = nullptr;
    m_frameCount = 0;
    m_format = BitmapInfoHeader{};
    m_firstError = AviStatus{};
    m_lastError = AviStatus{};
}

// Unlike Reset it keeps the errors and the frame count, so they can still be read afterwards.
void CAviCreator2::AbandonMovieFile()
{
    // The file's temporary goes with it; the target is only ever replaced by a complete close.
    ReleaseStreams();
    m_aviFile.reset();
}

bool CAviCreator2::OpenMovieFile(const std::string& path)
{
    // Drops a movie still open without completing it, and starts with no frames and no errors.
    Reset();
    AviStatus opened = AviFile::Open(path, m_aviFile);
    if (!opened.Ok()) {
        return Failed(std::move(opened));
    }
    return true;
}

bool CAviCreator2::CloseMovieFile()
{
    if (!m_aviFile) {
        // When an earlier error is on record, such as a failed opening, it is kept as the last one
        // and not covered by this message.
        return m_firstError.Ok() ? Failed(AviStatus{AviError::BadArgument, "no movie file is open"})
                                 : false;
    }
    // The streams are let go before the file is completed.
    ReleaseStreams();
    AviStatus closed = m_aviFile->Close();
    // The file object goes even when closing failed, so a second close is not possible.
    m_aviFile.reset();
    if (!closed.Ok()) {
        return Failed(std::move(closed));
    }
    return true;
}

// Reduces an image by picking the nearest source pixel, without averaging. The caller sets
// frame.bitCount to 8 or 24 beforehand; size, row length and pixels are filled in here.
bool CAviCreator2::CopyImageToFrame(const Image* image, MovieFrame& frame, int width, int height)
{
    // The rows below are read straight from the buffer, so it must be as large as the image
    // claims.
    if (image == nullptr || !image->HasBuffer() || image->GetWidth() == 0 ||
        image->GetHeight() == 0 || image->GetBufferBytes() < image->GetByteSize() ||
        (frame.bitCount != 8 && frame.bitCount != 24)) {
        return false;
    }
    const int kind = image->GetKind();
    if (kind != kKindMono8 && kind != kKindMono16 && kind != kKindRGB8) {
        return false;
    }
    const uint32_t sourceWidth = image->GetWidth();
    const uint32_t sourceHeight = image->GetHeight();
    // The result is never larger than the source. For an image 1280 wide, a width of 640 gives
    // 640, while 0 or 2000 give 1280.
    const uint32_t w = width <= 0 || static_cast<uint32_t>(width) >= sourceWidth
                           ? sourceWidth
                           : static_cast<uint32_t>(width);
    const uint32_t h = height <= 0 || static_cast<uint32_t>(height) >= sourceHeight
                           ? sourceHeight
                           : static_cast<uint32_t>(height);
    if (w > static_cast<uint32_t>(kMaxSide) || h > static_cast<uint32_t>(kMaxSide)) {
        return false;
    }
    const double scaleX = static_cast<double>(sourceWidth) / w;
    const double scaleY = static_cast<double>(sourceHeight) / h;

    frame.width = static_cast<int>(w);
    frame.height = static_cast<int>(h);
    frame.rowBytes = BitmapRowBytes(frame.width, frame.bitCount);
    frame.pixels.assign(frame.rowBytes * h, 0);

    // Source columns once; a row is fetched once per frame row.
    std::vector<uint32_t> columns(w);
    for (uint32_t c = 0; c < w; ++c) {
        // Reducing 10 columns to 4 has a scale of 2.5 and picks columns 0, 3, 5 and 8. The min
        // keeps rounding from going past the last column.
        columns[c] = std::min(static_cast<uint32_t>(c * scaleX + 0.5), sourceWidth - 1);
    }
    const std::size_t sourceRowBytes = image->GetRowBytes();
    // The kind is tested first, because the cast is valid only for an RGB8 image.
    const bool bgrSource = kind == kKindRGB8 && static_cast<const ImageRGB8*>(image)->IsBGR();
    for (uint32_t r = 0; r < h; ++r) {
        const uint32_t sr = std::min(static_cast<uint32_t>(r * scaleY + 0.5), sourceHeight - 1);
        const uint8_t* source = image->GetBuffer() + sourceRowBytes * sr;
        uint8_t* out = frame.pixels.data() + frame.rowBytes * r;
        for (uint32_t c = 0; c < w; ++c) {
            const uint32_t sc = columns[c];
            if (kind == kKindRGB8) {
                const uint8_t* p = source + 3 * std::size_t{sc};
                const uint8_t red = bgrSource ? p[2] : p[0];
                const uint8_t green = p[1];
                const uint8_t blue = bgrSource ? p[0] : p[2];
                if (frame.bitCount == 24) {
                    // Blue first, as a 24-bit bitmap stores it and DrawOverlays expects it.
                    out[3 * c] = blue;
                    out[3 * c + 1] = green;
                    out[3 * c + 2] = red;
                } else {
                    // The luminance the grey copy of a colour image has.
                    out[c] = static_cast<uint8_t>(
                        image->GetPixel(static_cast<int>(sc), static_cast<int>(sr)));
                }
                continue;
            }
            uint8_t grey = 0;
            if (kind == kKindMono8) {
                grey = source[sc];
            } else {
                uint16_t sample = 0;
                // Copied bytewise because a byte buffer need not be aligned for 16-bit reads.
                std::memcpy(&sample, source + 2 * std::size_t{sc}, sizeof sample);
                // Keeps the high byte without stretching the contrast: 0x1234 becomes 0x12, and a
                // sample of 4095 becomes 15.
                grey = static_cast<uint8_t>(sample >> 8);
            }
            if (frame.bitCount == 24) {
                out[3 * c] = out[3 * c + 1] = out[3 * c + 2] = grey;
            } else {
                out[c] = grey;
            }
        }
    }
    return true;
}

// Returns -1 for an empty list and 1 in all other cases, cancelled and failed movies included; the
// report tells how it went. The lists that go with the images are matched by position and may be
// shorter than the image list.
int CAviCreator2::CreateMovie(const std::string& outputPath, const MovieSettings& settings,
                              const std::vector<std::string>& titles, CSimpleGraph& graph,
                              const std::vector<int>& imageIndices,
                              const std::vector<CLayerData>* layers,
                              const std::vector<std::pair<double, double>>& trackedPoints,
                              const std::vector<std::string>& imagePaths,
                              const MovieProgress& progress, MovieReport* report)
{
    MovieReport local;
    MovieReport& out = report != nullptr ? *report : local;
    out = MovieReport{};
    if (imagePaths.empty()) {
        return -1;
    }
    // Capped so that the counters fit in an int.
    const int count = static_cast<int>(std::min<std::size_t>(imagePaths.size(), 1u << 30));
    Reset();
    // Checked before opening, so an unusable library leaves no file behind.
    if (AviStatus library = CheckMovieLibrary(); !library.Ok()) {
        Failed(library);
        out.fileFailed = true;
        out.fileError = std::move(library);
        return 1;
    }
    if (!OpenMovieFile(outputPath)) {
        out.fileFailed = true;
        // Opening has just cleared the older errors, so the first one is its own.
        out.fileError = FirstError();
        return 1;
    }
    // A code of 0 or less counts as 1, full size; it is used as a divisor below.
    const int sizeCode = std::max(settings.sizeCode, 1);
    const QFont font = TitleFont(settings.titleFontSize);
    const CImageLoader loader;
    int firstWidth = 0;
    int firstHeight = 0;

    for (int i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        // Stays false on each path that loses the image, be it unreadable, of the wrong size, out
        // of memory or refused, and is counted once below.
        bool written = false;
        {
            // A fresh pointer for each image: a failed read leaves it empty, not the last image.
            std::unique_ptr<Image> image;
            if (loader.ReadImage(image, imagePaths[at]) == 0 && image) {
                // Brings the image to the movie's kind. A 16-bit grey image in a grey movie is
                // left as it is; CopyImageToFrame takes its high bytes.
                if (settings.color && image->GetKind() != kKindRGB8) {
                    CImageLoader::ConvertToRGB8(image);
                } else if (!settings.color && image->GetKind() == kKindRGB8) {
                    CImageLoader::ConvertToMono8(image);
                }
                // Whole division drops a remainder: 1023 at size code 2 gives 511.
                const int width =
                    static_cast<int>(image->GetWidth() / static_cast<uint32_t>(sizeCode));
                const int height =
                    static_cast<int>(image->GetHeight() / static_cast<uint32_t>(sizeCode));
                // An image smaller than the size code has no pixels to show; one of another
                // size than the first frame would not fit the movie.
                const bool fits =
                    width > 0 && height > 0 &&
                    (firstWidth == 0 || (width == firstWidth && height == firstHeight));
                MovieFrame frame;
                frame.bitCount = settings.color ? 24 : 8;
                if (fits && CopyImageToFrame(image.get(), frame, width, height)) {
                    image.reset();  // one image and one frame at a time
                    const FrameOverlays overlays{
                        settings,
                        font,
                        sizeCode,
                        settings.titles && at < titles.size() ? &titles[at] : nullptr,
                        layers != nullptr && at < layers->size() ? &(*layers)[at] : nullptr,
                        graph,
                        at < imageIndices.size() ? imageIndices[at] : -1,
                        at < trackedPoints.size() ? &trackedPoints[at] : nullptr};
                    DrawOverlays(frame, overlays);
                    std::vector<uint8_t> packed;
                    // Running out of memory for the packed copy costs this frame only; the loop
                    // goes on.
                    try {
                        packed = PackFrame(frame.pixels.data(), frame.width, frame.height,
                                           frame.bitCount, frame.rowBytes);
                    } catch (const std::bad_alloc&) {
                        packed.clear();
                    }
                    // The name "DIB" stands for plain uncompressed bitmaps.
                    if (!packed.empty() && AddFrame(packed, "DIB", settings.frameRate)) {
                        written = true;
                        // The size is fixed by the first frame written, not the first image, so an
                        // unreadable image at the start does not decide it.
                        if (firstWidth == 0) {
                            firstWidth = frame.width;
                            firstHeight = frame.height;
                        }
                    } else if (FileFailure(LastError()) ||
                               (m_compressedStream == nullptr &&
                                LastError().code == AviError::Unsupported)) {
                        // Nothing more can go into a file that failed, nor into streams that
                        // the compressor refused for frames of this size.
                        out.fileFailed = true;
                        out.fileError = LastError();
                        // Counts this image and all after it, because the break skips the count
                        // below: failing at i = 3 of 10 adds 7.
                        out.framesLeftOut += count - i;
                        break;
                    }
                }
            }
        }
        if (!written) {
            ++out.framesLeftOut;
        }
        // Called after each image, lost ones included. Returning false cancels, even after the
        // last image; images not reached are not counted as left out.
        if (progress && !progress(i + 1, count)) {
            out.cancelled = true;
            break;
        }
    }

    out.framesWritten = FramesWritten();
    // A cancelled or failed movie is not completed, though the report still tells how many frames
    // had been written.
    if (out.cancelled || out.fileFailed) {
        AbandonMovieFile();
        return 1;
    }
    // Closing is tried in any case, but its failure is reported only if the movie has frames.
    // Without any, framesWritten 0 and the count of frames left out tell the result.
    if (!CloseMovieFile() && out.framesWritten > 0) {
        out.fileFailed = true;
        out.fileError = LastError();
    }
    return 1;
}

}  // namespace qm
