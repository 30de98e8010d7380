/*
 * Turns pictures into packed bitmap frames and appends them to an AVI movie. OpenMovieFile clears
 * the state of the last movie, AddFrame makes the streams from the first frame, since only that
 * frame tells the size and palette, and CloseMovieFile releases the streams before it finishes the
 * file. Failures pass through Failed, which keeps the first one, so the cause outlives the errors
 * that follow from it.
 */
#include "review/AviCreator2.h"

#include <cstring>

namespace qm {

namespace {

constexpr int kMaxSide = 65535;

AviStatus Refusal(std::string text)
{
    return AviStatus{AviError::Format, std::move(text)};
}

}  // namespace

std::vector<uint8_t> PackFrame(const uint8_t* topDown, int width, int height, int bits,
                               std::size_t sourceRowBytes)
{
    if (topDown == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        (bits != 8 && bits != 24)) {
        return {};
    }
    const std::size_t pixelBytes = static_cast<std::size_t>(bits / 8);
    const std::size_t used = static_cast<std::size_t>(width) * pixelBytes;
    if (sourceRowBytes == 0) {
        sourceRowBytes = used;
    }
    // A row distance shorter than a row's own pixels also gives an empty result, since each copy
    // would run into the next row.
    if (sourceRowBytes < used) {
        return {};
    }
    // For 24 bits and a width of 5, a row uses 15 bytes and is stored in 16.
    const std::size_t rowBytes = BitmapRowBytes(width, bits);
    const std::size_t colours = bits == 8 ? 256 : 0;
    const std::size_t rowsAt = BitmapInfoHeader::kBytes + 4 * colours;

    BitmapInfoHeader h;
    h.width = width;
    h.height = height;  // positive: the rows run bottom-up
    h.bitCount = static_cast<uint16_t>(bits);
    h.sizeImage = static_cast<uint32_t>(rowBytes * static_cast<std::size_t>(height));
    h.clrUsed = static_cast<uint32_t>(colours);

    // The zero fill supplies the padding of each row and the fourth byte of each palette entry,
    // neither of which is written below.
    std::vector<uint8_t> packed(rowsAt + rowBytes * static_cast<std::size_t>(height), 0);
    h.Write(packed.data());
    for (std::size_t i = 0; i < colours; ++i) {
        uint8_t* entry = packed.data() + BitmapInfoHeader::kBytes + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }
    for (int y = 0; y < height; ++y) {
        // Flips the picture: source row 0 goes to the last packed row, and row height - 1 to the
        // first.
        std::memcpy(packed.data() + rowsAt + rowBytes * static_cast<std::size_t>(height - 1 - y),
                    topDown + sourceRowBytes * static_cast<std::size_t>(y), used);
    }
    return packed;
}

CAviCreator2::~CAviCreator2()
{
    // A movie still open is abandoned: no half-written file stays.
    ReleaseStreams();
    // The streams were released through this object, so it must go after them. Close is not called
    // on this path.
    m_aviFile.reset();
}

uint32_t CAviCreator2::CodecFourCC(const std::string& codecName)
{
    // The name has three letters but the code needs a fourth, a space, so it cannot go through the
    // loop below.
    if (codecName == "DIB") {
        return MakeFourCC('D', 'I', 'B', ' ');
    }
    // The match is exact, including case: "cvid" gives 0.
    for (const char* own : {"CVID", "IV32", "MSVC", "IV50", "WMV3"}) {
        if (codecName == own) {
            return MakeFourCC(own[0], own[1], own[2], own[3]);
        }
    }
    return 0;
}

// Always returns false, so that a caller can record the failure and leave in one statement. Later
// failures are dropped until Reset clears the first.
bool CAviCreator2::Failed(AviStatus status)
{
    if (m_firstError.Ok()) {
        m_firstError = std::move(status);
    }
    return false;
}

bool CAviCreator2::CreateVideoStream(int framesPerSecond, uint32_t bufferSize, int width,
                                     int height, const std::string& codecName, AviFile* file,
                                     AviStream*& out)
{
    // Cleared before the checks, so that a refused call leaves no stale handle with the caller.
    out = nullptr;
    if (framesPerSecond < 1) {
        // The frame time divides by the rate.
        return Failed(AviStatus{AviError::BadArgument,
                                "a frame rate of " + std::to_string(framesPerSecond) +
                                    " fps is refused; it must be at least 1"});
    }
    if (file == nullptr) {
        return Failed(AviStatus{AviError::BadArgument, "no movie file is open"});
    }
    AviStreamHeader header;
    header.type = kStreamTypeVideo;
    header.handler = CodecFourCC(codecName);
    header.scale = 1;
    // The rate divided by the scale is the frames per second: 25 over 1 shows each frame for 40
    // ms.
    header.rate = static_cast<uint32_t>(framesPerSecond);
    header.suggestedBufferSize = bufferSize;
    header.quality = -1;
    header.frame = AviRect{0, 0, width, height};
    AviStatus created = file->CreateStream(header, out);
    if (!created.Ok()) {
        return Failed(std::move(created));
    }
    return true;
}

// The frame's header and palette length are checked before any stream is made, so a malformed
// first frame cannot fix the movie's format. The codec name and the rate count only while the
// streams are being set up; later calls may pass other values without effect.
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
    // Computed in 64 bits, so that a large colour count cannot wrap round and pass the length
    // test.
    const uint64_t formatBytes = BitmapInfoHeader::kBytes + 4 * uint64_t{h.clrUsed};
    if (formatBytes > packed.size()) {
        return Failed(Refusal("a packed frame shorter than its palette"));
    }

    // A null compressed stream is the mark that the set-up has not succeeded yet.
    if (m_compressedStream == nullptr) {
        // The first frame sets up the streams; a failure leaves nothing for the next to trip on.
        AviStream* video = nullptr;
        AviStream* compressed = nullptr;
        if (!CreateVideoStream(framesPerSecond, h.sizeImage, h.width, h.height, codecName,
                               m_aviFile.get(), video)) {
            return false;
        }
        AviStatus made = m_aviFile->MakeCompressedStream(video, m_compressOptions, compressed);
        if (!made.Ok()) {
            m_aviFile->ReleaseStream(video);
            return Failed(std::move(made));
        }
        // The stream's format is the header with its palette, the first formatBytes of the frame;
        // the rows after them are the data.
        AviStatus set = m_aviFile->SetFormat(compressed, packed.first(static_cast<std::size_t>(formatBytes)));
        if (!set.Ok()) {
            m_aviFile->ReleaseStream(compressed);
            m_aviFile->ReleaseStream(video);
            return Failed(std::move(set));
        }
        // The members are set only after all three steps have succeeded. Until then the handles
        // are local and released on failure, so the next frame starts the set-up again from
        // nothing.
        m_videoStream = video;
        m_compressedStream = compressed;
        m_format = h;
    } else if (h.width != m_format.width || h.height != m_format.height ||
               h.bitCount != m_format.bitCount || h.clrUsed != m_format.clrUsed) {
        // Written under the first frame's header, it would corrupt the movie.
        return Failed(Refusal("a frame of " + std::to_string(h.width) + " x " +
                              std::to_string(h.height) + " x " + std::to_string(h.bitCount) +
                              " bits in a movie of " + std::to_string(m_format.width) + " x " +
                              std::to_string(m_format.height) + " x " +
                              std::to_string(m_format.bitCount)));
    }

    uint64_t dataBytes = h.sizeImage;
    if (dataBytes == 0 && h.bitCount == 24) {
        dataBytes = uint64_t{static_cast<uint32_t>(h.width)} * static_cast<uint32_t>(h.height) * 3;
    }
    // subspan does not check its bounds, so the length must be proved here before the rows are cut
    // out.
    if (formatBytes + dataBytes > packed.size()) {
        return Failed(Refusal("a packed frame shorter than its image size"));
    }
    AviStatus written = m_aviFile->Write(
        m_compressedStream, m_frameCount,
        packed.subspan(static_cast<std::size_t>(formatBytes), static_cast<std::size_t>(dataBytes)),
        AviWriteFlags::KeyFrame);
    if (!written.Ok()) {
        return Failed(std::move(written));
    }
    // The count is also the position of the next frame. It rises only after a successful write, so
    // a failed frame leaves no gap: the next one takes its position.
    ++m_frameCount;
    return true;
}

void CAviCreator2::ReleaseStreams()
{
    if (!m_aviFile) {
        return;
    }
    // Each handle is nulled once released, so a second call, as from the destructor after
    // CloseMovieFile, finds nothing to release.
    for (AviStream** stream : {&m_videoStream, &m_compressedStream, &m_thirdStream}) {
        if (*stream != nullptr) {
            m_aviFile->ReleaseStream(*stream);
            *stream = nullptr;
        }
    }
}

// The compression options are left as they are, so a choice made before OpenMovieFile still holds
// for the movie it opens.
void CAviCreator2::Reset()
{
    ReleaseStreams();
    m_aviFile.reset();
    m_videoStream = nullptr;
    m_compressedStream = nullptr;
    m_thirdStream = nullptr;
    m_frameCount = 0;
    m_format = BitmapInfoHeader{};
    m_firstError = AviStatus{};
}

bool CAviCreator2::OpenMovieFile(const std::string& path)
{
    // A movie still open is dropped here without Close. The old error goes too, or Failed would
    // keep it in place of this movie's.
    Reset();
    AviStatus opened = AviFile::Open(path, m_aviFile);
    if (!opened.Ok()) {
        return Failed(std::move(opened));
    }
    return true;
}

bool CAviCreator2::CloseMovieFile()
{
    // Without a file the result is false either way; an error already recorded stands and is not
    // replaced.
    if (!m_aviFile) {
        return m_firstError.Ok() ? Failed(AviStatus{AviError::BadArgument, "no movie file is open"})
                                 : false;
    }
    ReleaseStreams();
    AviStatus closed = m_aviFile->Close();
    m_aviFile.reset();
    if (!closed.Ok()) {
        return Failed(std::move(closed));
    }
    // True speaks only for the closing: a frame refused earlier still shows in FirstError. The
    // frame count and the error stay readable until the next OpenMovieFile.
    return true;
}

}  // namespace qm
