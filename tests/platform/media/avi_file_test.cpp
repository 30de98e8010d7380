/*
 * Checks the movie writer from opening a file to the finished AVI. The usual path is Begin, which
 * opens the file, makes a source and a compressed stream and sets the format, then frames written
 * in order from 0, then Close, which puts the movie at its target. Results are read back with
 * ffprobe and ffmpeg and by walking the RIFF chunks; tests that need those programs are skipped
 * without them. Other tests provoke refusals and write failures and look at the error code, the
 * folder and the old target. Scoped objects switch a fault or a setting on and end it with their
 * block.
 */
#include "platform/media/AviFile.h"
#include "tests/platform/media/MovieTools.h"
#include "tests/platform/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::FormatBytes;
using test::Put32;
using test::StoredRows;
using test::TempDir;

// Frames a second are rate / scale, 10 / 1 by default. A rate of 0 is passed on purpose by the
// test of refused streams.
AviStreamHeader VideoHeader(int width, int height, uint32_t rate = 10)
{
    AviStreamHeader h;
    h.type = kStreamTypeVideo;
    h.handler = kHandlerDib;
    h.scale = 1;
    h.rate = rate;
    h.frame = AviRect{0, 0, width, height};
    return h;
}

// The file is owned here; the two stream pointers are plain handles obtained from it and must not
// be used with another file or after their release.
struct Movie {
    std::unique_ptr<AviFile> file;
    AviStream* source = nullptr;
    AviStream* stream = nullptr;
};

// Opens, makes the two streams and sets the format; fails the test on any error.
void Begin(Movie& m, const fs::path& path, int width, int height, int bits,
           MovieCompression options = {})
{
    // The order matters: the compressed stream is made from the source, and the format goes to the
    // compressed stream. A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_EQ(AviFile::Open(path.string(), m.file).code, AviError::None);
    ASSERT_TRUE(m.file->CreateStream(VideoHeader(width, height), m.source).Ok());
    ASSERT_TRUE(m.file->MakeCompressedStream(m.source, options, m.stream).Ok());
    const AviStatus set = m.file->SetFormat(m.stream, FormatBytes(width, height, bits));
    ASSERT_TRUE(set.Ok()) << set.text;
}

// Three test pictures of width x height written as frames 0, 1, 2 and the file closed.
void WriteThreeAndClose(Movie& m, int width, int height, int bits,
                        std::vector<test::TestPicture>& pictures)
{
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(test::MakePicture(width, height, bits, i));
        // Positions have to follow one another from 0. The picture is kept in the list so that the
        // decoded frame can be compared with it later.
        const AviStatus w =
            m.file->Write(m.stream, i, StoredRows(pictures.back()), AviWriteFlags::KeyFrame);
        ASSERT_TRUE(w.Ok()) << w.text;
    }
    // Both streams are released before Close, and the frames already written still end up in the
    // movie.
    EXPECT_TRUE(m.file->ReleaseStream(m.source).Ok());
    EXPECT_TRUE(m.file->ReleaseStream(m.stream).Ok());
    const AviStatus closed = m.file->Close();
    ASSERT_TRUE(closed.Ok()) << closed.text;
}

// Which picture a decoded rgb24 frame is nearest to, and its mean error per byte there.
int NearestPicture(const std::vector<uint8_t>& got, const std::vector<test::TestPicture>& pictures,
                   double& meanError)
{
    // The start value is above any possible mean, so the first picture is always taken; on a tie
    // the earlier one stays. An empty list gives -1.
    meanError = 1e18;
    int nearest = -1;
    for (std::size_t j = 0; j < pictures.size(); ++j) {
        const std::vector<uint8_t> want = pictures[j].Rgb();
        double sum = 0;
        // The sum stops at the shorter of the two, but the mean divides by the wanted size, so
        // callers check the decoded size first.
        for (std::size_t k = 0; k < want.size() && k < got.size(); ++k) {
            // Widened to int before subtracting, so that a difference below zero keeps its sign
            // for abs.
            sum += std::abs(int{got[k]} - int{want[k]});
        }
        const double mean = sum / static_cast<double>(want.size());
        if (mean < meanError) {
            meanError = mean;
            nearest = static_cast<int>(j);
        }
    }
    return nearest;
}

// Frame i of a movie decoded to rgb24.
std::vector<uint8_t> DecodedFrame(const std::string& decoded, std::size_t frameBytes, int i)
{
    // The text must hold at least i + 1 whole frames. For 341 x 256 a frame is 261888 bytes, so
    // frame 2 starts at 523776.
    const auto at = decoded.begin() + static_cast<long>(static_cast<std::size_t>(i) * frameBytes);
    return std::vector<uint8_t>(at, at + static_cast<long>(frameBytes));
}

// One kind of compression at one depth, with the codec and pixel format names as ffprobe prints
// them.
struct MovieCase {
    int bits;
    MovieCompression::Kind kind;
    const char* codec;
    const char* pixFmt;
};

class AviMovie : public testing::TestWithParam<MovieCase> {};

// Three 341 x 256 frames at 10 fps: what ffprobe and ffmpeg read back, and the chunks.
TEST_P(AviMovie, ReadsBackAsWritten)
{
    if (!test::HaveMoviePrograms()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    const MovieCase c = GetParam();
    TempDir dir;
    const fs::path path = dir / "m.avi";
    const bool jpeg = c.kind == MovieCompression::Kind::MotionJpeg;
    Movie m;
    // The quality counts for Motion-JPEG only; the uncompressed movie is given 0.
    Begin(m, path, 341, 256, c.bits, MovieCompression{c.kind, jpeg ? 90 : 0});
    std::vector<test::TestPicture> pictures;
    // A failed ASSERT inside the helper would only return from the helper. This wrapper ends the
    // test as well, before half a movie is examined.
    ASSERT_NO_FATAL_FAILURE(WriteThreeAndClose(m, 341, 256, c.bits, pictures));
    // The movie must be the folder's single entry: a temporary file left behind would show here.
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"m.avi"});

    const test::ProgramOutput probe = test::ProbeMovie(path);
    EXPECT_EQ(probe.err, "");
    // The whole output is compared, so the order of the keys counts. The frame number comes from
    // reading the frames, not from the header.
    EXPECT_EQ(probe.out, std::string("codec_name=") + c.codec +
                             "\nwidth=341\nheight=256\npix_fmt=" + c.pixFmt +
                             "\nr_frame_rate=10/1\nnb_read_frames=3\n");

    const test::ProgramOutput decoded = test::DecodeMovieRgb(path);
    EXPECT_EQ(decoded.err, "");
    const std::size_t frameBytes = 341 * 256 * 3;
    ASSERT_EQ(decoded.out.size(), 3 * frameBytes);
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> got = DecodedFrame(decoded.out, frameBytes, i);
        if (!jpeg) {
            // Without compression the frames must come back byte for byte. Rgb() repeats each grey
            // value three times to match the decoder's rgb24.
            EXPECT_TRUE(got == pictures[static_cast<std::size_t>(i)].Rgb()) << "frame " << i;
            continue;
        }
        // Quality 90 keeps the mean error within 3 levels; the nearest source tells the frame.
        double best = 0;
        EXPECT_EQ(NearestPicture(got, pictures, best), i);
        EXPECT_LT(best, 3.0) << "frame " << i;
    }

    std::vector<test::RiffChunk> chunks;
    ASSERT_TRUE(test::WalkRiff(path, chunks));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].id, "RIFF");
    EXPECT_EQ(chunks[0].form, "AVI ");
    // The muxer files every video frame as '00dc', uncompressed ones too.
    EXPECT_EQ(test::CountChunks(chunks, "00dc"), 3);
    // A movie this small has one plain index chunk.
    EXPECT_EQ(test::CountChunks(chunks, "idx1"), 1);
    const test::RiffChunk* strf = test::FindChunk(chunks, "strf");
    ASSERT_NE(strf, nullptr);
    // The format chunk starts with a 40-byte bitmap header: width at 4, height at 8, bits at 14,
    // compression at 16, colours used at 32.
    ASSERT_GE(strf->data.size(), 40u);
    const uint8_t* h = strf->data.data();
    EXPECT_EQ(test::Le32(h + 4), 341u);
    EXPECT_EQ(static_cast<int32_t>(test::Le32(h + 8)), 256);  // positive: bottom-up rows
    EXPECT_EQ(test::Le16(h + 14), c.bits);
    EXPECT_EQ(test::Le32(h + 16), jpeg ? MakeFourCC('M', 'J', 'P', 'G') : 0u);
    if (!jpeg && c.bits == 8) {
        EXPECT_EQ(test::Le32(h + 32), 256u);
        // 256 palette entries of 4 bytes follow the header.
        ASSERT_EQ(strf->data.size(), 40u + 1024u);
        for (uint32_t i = 0; i < 256; ++i) {
            // Each entry holds blue, green, red and a zero byte, all three colours equal to the
            // index: entry 7 reads as 0x070707.
            EXPECT_EQ(test::Le32(h + 40 + 4 * i), i | (i << 8) | (i << 16)) << i;
        }
    }
    if (!jpeg) {
        // The first frame's bytes are the stored rows as they were given.
        const test::RiffChunk* first = test::FindChunk(chunks, "00dc");
        ASSERT_NE(first, nullptr);
        const std::vector<uint8_t> rows = StoredRows(pictures[0]);
        // The size includes the row padding: 1024 * 256 bytes at 24 bits and 344 * 256 at 8 bits.
        EXPECT_EQ(first->size, rows.size());
        std::ifstream in(path, std::ios::binary);
        // The offset is that of the chunk's id, so its data begins 8 bytes on, after the id and
        // the size.
        in.seekg(static_cast<std::streamoff>(first->offset + 8));
        std::vector<uint8_t> stored(rows.size());
        in.read(reinterpret_cast<char*>(stored.data()),
                static_cast<std::streamsize>(stored.size()));
        EXPECT_TRUE(stored == rows);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AviMovie,
    testing::Values(MovieCase{24, MovieCompression::Kind::None, "rawvideo", "bgr24"},
                    MovieCase{8, MovieCompression::Kind::None, "rawvideo", "pal8"},
                    MovieCase{24, MovieCompression::Kind::MotionJpeg, "mjpeg", "yuvj420p"},
                    MovieCase{8, MovieCompression::Kind::MotionJpeg, "mjpeg", "gray"}),
    [](const testing::TestParamInfo<MovieCase>& info) {
        // Gives test names such as Raw24 and Mjpeg8.
        return std::string(info.param.kind == MovieCompression::Kind::None ? "Raw" : "Mjpeg") +
               std::to_string(info.param.bits);
    });

// A stream handler with the FFmpeg encoder expected for it. When the encoded size equals the frame
// size, no padding is expected.
struct EncoderCase {
    const char* handler;
    const char* encoder;
    int bits;
    int width;
    int height;
    int encodedWidth;  // what the encoder takes: the frame padded to its block
    int encodedHeight;
};

// The top-left width x height of a decoded rgb24 frame of frameWidth pixels a row.
std::vector<uint8_t> Crop(const std::vector<uint8_t>& frame, int frameWidth, int width,
                          int height)
{
    std::vector<uint8_t> out;
    // The frame must have at least height rows. At 324 pixels a row cropped to 322, 966 of every
    // 972 bytes are kept.
    out.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const auto row = frame.begin() + static_cast<long>(y) * frameWidth * 3;
        out.insert(out.end(), row, row + static_cast<long>(width) * 3);
    }
    return out;
}

// Mean difference per byte between two columns of a decoded rgb24 frame, over its rows.
double ColumnDifference(const std::vector<uint8_t>& frame, int frameWidth, int rows, int a,
                        int b)
{
    // Both columns must lie inside the frame and rows must be above 0, since the sum is divided by
    // rows * 3 samples. Equal columns give 0.
    double sum = 0;
    for (int y = 0; y < rows; ++y) {
        for (int c = 0; c < 3; ++c) {
            const std::size_t row = static_cast<std::size_t>(y) * frameWidth * 3;
            sum += std::abs(int{frame[row + static_cast<std::size_t>(a) * 3 + c]} -
                            int{frame[row + static_cast<std::size_t>(b) * 3 + c]});
        }
    }
    return sum / (rows * 3.0);
}

class AviEncoderMovie : public testing::TestWithParam<EncoderCase> {};

// The encoders present for stream handlers: frames of either depth and of the sizes the movie
// dialog makes go in (322 x 242 images at 100 %, 640 x 480 at 33 %: 213 x 160); an encoder
// that works in blocks of 4 gets them padded to its block by their last column and row, and
// the movie's frame size is the padded one. ffprobe reads the encoder's codec, the handler in
// the format and every frame back, and each decoded frame shows its own picture.
TEST_P(AviEncoderMovie, ReadsBackWithItsCodec)
{
    if (!test::HaveMoviePrograms()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    const EncoderCase c = GetParam();
    const uint32_t handler = MakeFourCC(c.handler[0], c.handler[1], c.handler[2], c.handler[3]);
    // The lookup gives the encoder's name, which ffprobe reports again as the codec name below.
    ASSERT_EQ(FindAviEncoder(handler), c.encoder);
    TempDir dir;
    const fs::path path = dir / "m.avi";
    Movie m;
    Begin(m, path, c.width, c.height, c.bits,
          MovieCompression{MovieCompression::Kind::Encoder, 0, handler});
    std::vector<test::TestPicture> pictures;
    ASSERT_NO_FATAL_FAILURE(WriteThreeAndClose(m, c.width, c.height, c.bits, pictures));

    const test::ProgramOutput probe = test::ProbeMovie(path);
    EXPECT_EQ(probe.err, "");
    // rfind with position 0 matches only at the very start, so this is a test for a prefix. The
    // pixel format comes next in the output and is left unchecked, as the case does not name one.
    EXPECT_EQ(probe.out.rfind(std::string("codec_name=") + c.encoder + "\nwidth=" +
                                  std::to_string(c.encodedWidth) + "\nheight=" +
                                  std::to_string(c.encodedHeight) + "\n",
                              0),
              0u)
        << probe.out;
    EXPECT_NE(probe.out.find("r_frame_rate=10/1\nnb_read_frames=3\n"), std::string::npos)
        << probe.out;
    std::vector<test::RiffChunk> chunks;
    ASSERT_TRUE(test::WalkRiff(path, chunks));
    const test::RiffChunk* strf = test::FindChunk(chunks, "strf");
    ASSERT_NE(strf, nullptr);
    ASSERT_GE(strf->data.size(), 40u);
    // The header has to carry the padded size, the one the encoder works with.
    EXPECT_EQ(test::Le32(strf->data.data() + 4), static_cast<uint32_t>(c.encodedWidth));
    EXPECT_EQ(test::Le32(strf->data.data() + 8), static_cast<uint32_t>(c.encodedHeight));
    EXPECT_EQ(test::Le32(strf->data.data() + 16), handler);

    // Lossy, but each decoded frame is nearest to its own picture; the padding repeats the
    // frame's last column.
    const test::ProgramOutput decoded = test::DecodeMovieRgb(path);
    // The decoder returns padded frames, so the offsets are worked out from the encoded size.
    const std::size_t frameBytes = static_cast<std::size_t>(c.encodedWidth) * c.encodedHeight * 3;
    ASSERT_EQ(decoded.out.size(), 3 * frameBytes);
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> frame = DecodedFrame(decoded.out, frameBytes, i);
        double error = 0;
        // Cropped back first: NearestPicture compares by position, and a different row length
        // would shift each row against the source.
        EXPECT_EQ(NearestPicture(Crop(frame, c.encodedWidth, c.width, c.height), pictures, error),
                  i);
        if (c.encodedWidth > c.width) {
            // For 322 padded to 324 this compares column 321, the picture's last, with column 323,
            // the last of the padding. The limit of 12 levels allows for the lossy coding.
            EXPECT_LT(ColumnDifference(frame, c.encodedWidth, c.height, c.width - 1,
                                       c.encodedWidth - 1),
                      12.0)
                << "frame " << i;
        }
    }
}

// Sizes round up to a multiple of 4: 322 x 242 becomes 324 x 244 and 213 x 160 becomes 216 x 160,
// while 340 x 256 already fits and stays.
INSTANTIATE_TEST_SUITE_P(
    Encoders, AviEncoderMovie,
    testing::Values(EncoderCase{"CVID", "cinepak", 24, 340, 256, 340, 256},
                    EncoderCase{"CVID", "cinepak", 8, 340, 256, 340, 256},
                    EncoderCase{"MSVC", "msvideo1", 24, 340, 256, 340, 256},
                    EncoderCase{"MSVC", "msvideo1", 8, 340, 256, 340, 256},
                    EncoderCase{"CVID", "cinepak", 24, 322, 242, 324, 244},
                    EncoderCase{"CVID", "cinepak", 8, 213, 160, 216, 160},
                    EncoderCase{"MSVC", "msvideo1", 24, 213, 160, 216, 160},
                    EncoderCase{"MSVC", "msvideo1", 8, 322, 242, 324, 244}),
    [](const testing::TestParamInfo<EncoderCase>& info) {
        return std::string(info.param.encoder) + std::to_string(info.param.bits) + "_" +
               std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// Uncompressed and Motion-JPEG take the dialog's odd sizes as they are.
TEST(AviFile, OwnFormatsKeepTheDialogsSizes)
{
    if (!test::HaveMoviePrograms()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    for (const auto kind : {MovieCompression::Kind::None, MovieCompression::Kind::MotionJpeg}) {
        // At 24 bits the rows take 966 and 639 bytes and are stored as 968 and 640; the padding
        // must not come back as picture.
        for (const auto& [w, h] : {std::pair{322, 242}, std::pair{213, 160}}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " " << w << "x" << h);
            // A folder for each round, so no movie meets the one written before it.
            TempDir dir;
            const fs::path path = dir / "m.avi";
            Movie m;
            Begin(m, path, w, h, 24,
                  MovieCompression{kind, kind == MovieCompression::Kind::MotionJpeg ? 90 : 0});
            std::vector<test::TestPicture> pictures;
            ASSERT_NO_FATAL_FAILURE(WriteThreeAndClose(m, w, h, 24, pictures));
            const test::ProgramOutput probe = test::ProbeMovie(path);
            // The line breaks around the keys make sure whole values are matched, not the
            // beginning of a longer number.
            EXPECT_NE(probe.out.find("\nwidth=" + std::to_string(w) + "\nheight=" +
                                     std::to_string(h) + "\n"),
                      std::string::npos)
                << probe.out;
            const test::ProgramOutput decoded = test::DecodeMovieRgb(path);
            const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 3;
            ASSERT_EQ(decoded.out.size(), 3 * frameBytes);
            for (int i = 0; i < 3; ++i) {
                double error = 0;
                EXPECT_EQ(NearestPicture(DecodedFrame(decoded.out, frameBytes, i), pictures, error),
                          i);
            }
        }
    }
}

// Handlers that FFmpeg decodes only, and the layer's own formats, have no encoder; a stream
// asked for one is refused, and no file stays.
TEST(AviFile, EncodersThatAreNotThere)
{
    // DIB and MJPG are chosen through MovieCompression::Kind instead, so the encoder lookup gives
    // an empty name for them too.
    for (const char* code : {"IV32", "IV50", "WMV3", "DIB ", "MJPG", "XXXX"}) {
        EXPECT_EQ(FindAviEncoder(MakeFourCC(code[0], code[1], code[2], code[3])), "") << code;
    }
    TempDir dir;
    std::unique_ptr<AviFile> file;
    ASSERT_TRUE(AviFile::Open((dir / "m.avi").string(), file).Ok());
    AviStream* source = nullptr;
    AviStream* stream = nullptr;
    ASSERT_TRUE(file->CreateStream(VideoHeader(341, 256), source).Ok());
    const AviStatus none = file->MakeCompressedStream(
        source,
        MovieCompression{MovieCompression::Kind::Encoder, 0, MakeFourCC('I', 'V', '3', '2')},
        stream);
    EXPECT_EQ(none.code, AviError::Unsupported);
    EXPECT_EQ(none.text, "no encoder for the handler IV32 is present");
    // No stream ever got a format, so there is nothing to finish: Close reports the order error
    // and leaves the folder empty.
    EXPECT_EQ(file->Close().code, AviError::Order);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// The writer's library: its version at run time is one the build supports; the seam reports
// another.
TEST(AviFile, LibraryVersion)
{
    AviLibraryVersion version;
    ASSERT_TRUE(QueryAviLibraryVersion(version).Ok());
    EXPECT_GT(version.lowest, 0u);
    EXPECT_GE(version.running, version.lowest);
    {
        const ScopedAviLibraryVersion old(0x010A00);
        ASSERT_TRUE(QueryAviLibraryVersion(version).Ok());
        EXPECT_EQ(version.running, 0x010A00u);
    }
    ASSERT_TRUE(QueryAviLibraryVersion(version).Ok());
    EXPECT_GE(version.running, version.lowest);
}

// A writer that cannot be loaded (none in the folder, or a file that is no module): the
// Library error naming it, no file, and the writer beside the program is found again after.
TEST(AviFile, WriterThatCannotBeLoaded)
{
    TempDir dir;
    const fs::path target = dir / "m.avi";
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "junk");
    // The name is the one the loader looks for, so this folder fails on the content and the empty
    // one on the absence.
    test::WriteBytes(dir / "junk" / "libQmAviModule.so", "not a module");
    for (const char* folder : {"empty", "junk"}) {
        // Points the loader at the folder for one round; the setting ends with the loop body,
        // which the last Open in this test relies on.
        const ScopedAviModuleFolder elsewhere((dir / folder).string());
        std::unique_ptr<AviFile> file;
        const AviStatus s = AviFile::Open(target.string(), file);
        EXPECT_EQ(s.code, AviError::Library) << folder;
        // Only the start is compared, since the reason after the colon depends on the system's
        // loader.
        EXPECT_EQ(s.text.rfind("cannot load the movie writer " +
                                   (dir / folder / "libQmAviModule.so").string() + ": ",
                               0),
                  0u)
            << s.text;
        EXPECT_EQ(file, nullptr);
        AviLibraryVersion version;
        // The version query and the encoder lookup need the same module: one reports the Library
        // error, the other gives an empty name.
        EXPECT_EQ(QueryAviLibraryVersion(version).code, AviError::Library);
        EXPECT_EQ(FindAviEncoder(MakeFourCC('C', 'V', 'I', 'D')), "");
    }
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"empty", "junk"}));
    std::unique_ptr<AviFile> file;
    // The earlier failures must not be remembered: with the usual folder back, opening works in
    // the same process.
    EXPECT_TRUE(AviFile::Open(target.string(), file).Ok());
}

TEST(AviFile, RowBytesAreWholeWords)
{
    // Rows are rounded up to 4 bytes: 341 * 3 = 1023 becomes 1024 and 341 becomes 344, while 1224
    // * 3 = 3672 already divides by 4. A zero width or depth gives 0.
    EXPECT_EQ(BitmapRowBytes(341, 24), 1024u);
    EXPECT_EQ(BitmapRowBytes(341, 8), 344u);
    EXPECT_EQ(BitmapRowBytes(1224, 24), 3672u);
    EXPECT_EQ(BitmapRowBytes(0, 24), 0u);
    EXPECT_EQ(BitmapRowBytes(4, 0), 0u);
}

// Formats and calls that the layer refuses, each with its code, and the stream stays usable.
TEST(AviFile, RefusesFormatsThatDisagree)
{
    // A change that damages one thing in an otherwise good format, with the code expected for it.
    struct Bad {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        AviError code;
    };
    // The good format is 32 x 20 at 8 bits: a 40-byte header, 1024 bytes of palette and an image
    // of 32 * 20 = 640 bytes. Unsupported answers a kind of bitmap that is not taken, such as a
    // negative height for top-down rows; Format answers data that contradicts itself or the
    // stream, such as width 31 on a stream of 32 or 1020 palette bytes for 256 colours.
    const std::vector<Bad> cases = {
        {"short", [](auto& f) { f.resize(39); }, AviError::Format},
        {"header size", [](auto& f) { Put32(f, 0, 108); }, AviError::Unsupported},
        {"16 bits", [](auto& f) { f[14] = 16; }, AviError::Unsupported},
        {"top-down", [](auto& f) { Put32(f, 8, static_cast<uint32_t>(-20)); },
         AviError::Unsupported},
        {"compressed", [](auto& f) { Put32(f, 16, MakeFourCC('M', 'J', 'P', 'G')); },
         AviError::Unsupported},
        {"planes", [](auto& f) { f[12] = 2; }, AviError::Unsupported},
        {"width", [](auto& f) { Put32(f, 4, 31); }, AviError::Format},
        {"image size", [](auto& f) { Put32(f, 20, 1234); }, AviError::Format},
        {"palette cut", [](auto& f) { f.resize(40 + 1020); }, AviError::Format},
        {"too many colours", [](auto& f) { Put32(f, 32, 257); }, AviError::Format},
    };
    TempDir dir;
    std::unique_ptr<AviFile> file;
    ASSERT_TRUE(AviFile::Open((dir / "bad.avi").string(), file).Ok());
    AviStream* source = nullptr;
    AviStream* stream = nullptr;
    ASSERT_TRUE(file->CreateStream(VideoHeader(32, 20), source).Ok());
    ASSERT_TRUE(file->MakeCompressedStream(source, {}, stream).Ok());
    for (const Bad& b : cases) {
        // Built anew each round so that the damage does not add up, while the stream is the same
        // one throughout: a refused format must leave no trace on it.
        std::vector<uint8_t> format = FormatBytes(32, 20, 8);
        b.spoil(format);
        const AviStatus s = file->SetFormat(stream, format);
        EXPECT_EQ(s.code, b.code) << b.what << ": " << s.text;
        EXPECT_FALSE(s.text.empty()) << b.what;
    }
    // A colour format with a palette, a frame of the wrong size and a position out of turn.
    std::vector<uint8_t> colour = FormatBytes(32, 20, 24);
    // One colour used and its 4 bytes, 44 in all: consistent in itself, but a palette is not taken
    // at 24 bits.
    Put32(colour, 32, 1);
    colour.resize(44);
    EXPECT_EQ(file->SetFormat(stream, colour).code, AviError::Unsupported);
    // The source stream takes no format, and the compressed stream takes no frame before its
    // format is set. Both count as calls out of order.
    EXPECT_EQ(file->SetFormat(source, FormatBytes(32, 20, 8)).code, AviError::Order);
    EXPECT_EQ(file->Write(stream, 0, std::vector<uint8_t>(640), AviWriteFlags::KeyFrame).code,
              AviError::Order);
    ASSERT_TRUE(file->SetFormat(stream, FormatBytes(32, 20, 8)).Ok());
    // Setting the same format again is accepted; a different one is refused once a format stands.
    EXPECT_TRUE(file->SetFormat(stream, FormatBytes(32, 20, 8)).Ok());
    EXPECT_EQ(file->SetFormat(stream, FormatBytes(32, 20, 24)).code, AviError::Order);
    // 639 bytes is one short of the 640 a frame needs, and position 1 cannot come before 0.
    // Neither call uses up a position, so frame 0 is accepted afterwards.
    EXPECT_EQ(file->Write(stream, 0, std::vector<uint8_t>(639), AviWriteFlags::KeyFrame).code,
              AviError::Format);
    EXPECT_EQ(file->Write(stream, 1, std::vector<uint8_t>(640), AviWriteFlags::KeyFrame).code,
              AviError::Order);
    EXPECT_TRUE(file->Write(stream, 0, std::vector<uint8_t>(640), AviWriteFlags::KeyFrame).Ok());
    AviStream* late = nullptr;
    // A new stream cannot be added once the movie is under way.
    EXPECT_EQ(file->CreateStream(VideoHeader(32, 20), late).code, AviError::Order);
    // Refused calls do not count as a failure of the file, which still closes into a complete
    // movie.
    EXPECT_TRUE(file->Failure().Ok());
    EXPECT_TRUE(file->Close().Ok());
    EXPECT_TRUE(fs::exists(dir / "bad.avi"));
}

TEST(AviFile, RefusesStreamsItCannotWrite)
{
    TempDir dir;
    std::unique_ptr<AviFile> file;
    ASSERT_TRUE(AviFile::Open((dir / "s.avi").string(), file).Ok());
    AviStream* s = nullptr;
    AviStreamHeader h = VideoHeader(8, 8);
    // The source stream stands for plain bitmaps: another handler, or 0, is refused, and so is a
    // type other than video.
    h.handler = MakeFourCC('C', 'V', 'I', 'D');
    EXPECT_EQ(file->CreateStream(h, s).code, AviError::Unsupported);
    h.handler = 0;
    EXPECT_EQ(file->CreateStream(h, s).code, AviError::Unsupported);
    h = VideoHeader(8, 8);
    h.type = MakeFourCC('a', 'u', 'd', 's');
    EXPECT_EQ(file->CreateStream(h, s).code, AviError::Unsupported);
    EXPECT_EQ(file->CreateStream(VideoHeader(8, 8, 0), s).code, AviError::BadArgument);
    // The refused calls have left the pointer null.
    EXPECT_EQ(s, nullptr);

    ASSERT_TRUE(file->CreateStream(VideoHeader(8, 8), s).Ok());
    AviStream* c = nullptr;
    // Qualities 0 and 101 are both refused and 50 is taken. The refusals leave the source usable
    // for the next try.
    EXPECT_EQ(
        file->MakeCompressedStream(s, MovieCompression{MovieCompression::Kind::MotionJpeg, 0}, c)
            .code,
        AviError::BadArgument);
    EXPECT_EQ(
        file->MakeCompressedStream(s, MovieCompression{MovieCompression::Kind::MotionJpeg, 101}, c)
            .code,
        AviError::BadArgument);
    ASSERT_TRUE(
        file->MakeCompressedStream(s, MovieCompression{MovieCompression::Kind::MotionJpeg, 50}, c)
            .Ok());
    // Motion-JPEG takes grey frames only under the grey palette.
    std::vector<uint8_t> f = FormatBytes(8, 8, 8);
    // Byte 68 is the blue of palette entry 7; with 0 there the entry is 7, 7, 0 and no longer
    // grey.
    f[40 + 4 * 7] = 0;
    EXPECT_EQ(file->SetFormat(c, f).code, AviError::Unsupported);

    std::unique_ptr<AviFile> other;
    ASSERT_TRUE(AviFile::Open((dir / "o.avi").string(), other).Ok());
    // A stream belongs to the file that made it, and another file refuses it even while it is
    // alive.
    EXPECT_EQ(other->SetFormat(c, FormatBytes(8, 8, 8)).code, AviError::BadArgument);
    EXPECT_TRUE(file->ReleaseStream(c).Ok());
    // After the release the old pointer is refused as an argument, both for setting a format and
    // for a second release, and null is treated the same way.
    EXPECT_EQ(file->SetFormat(c, FormatBytes(8, 8, 8)).code, AviError::BadArgument);
    EXPECT_EQ(file->ReleaseStream(c).code, AviError::BadArgument);
    EXPECT_EQ(file->ReleaseStream(nullptr).code, AviError::BadArgument);

    // Nothing was given a format: nothing to finish, no file.
    EXPECT_EQ(file->Close().code, AviError::Order);
    // A second Close gives the same answer as the first.
    EXPECT_EQ(file->Close().code, AviError::Order);
    // This file is destroyed without a Close, and that too must leave nothing in the folder.
    other.reset();
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

TEST(AviFile, MissingFolderGivesAnErrorAndNoFile)
{
    TempDir dir;
    std::unique_ptr<AviFile> file;
    const AviStatus s = AviFile::Open((dir / "none" / "m.avi").string(), file);
    // The folder is missing already when the movie is opened, so the error comes from Open and not
    // from the first frame. The text names the path, and the folder is not created.
    EXPECT_EQ(s.code, AviError::Open);
    EXPECT_NE(s.text.find("none"), std::string::npos) << s.text;
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(fs::exists(dir / "none"));
    EXPECT_EQ(AviFile::Open(dir.Path().string(), file).code, AviError::Open);  // a folder
}

// A write failure at the header, inside a frame and at the index: the file is broken from then
// on, no temporary file stays and an existing target keeps its bytes.
TEST(AviFile, WriteFailureKeepsTheOldTarget)
{
    TempDir dir;
    const fs::path path = dir / "m.avi";
    const std::string old = "an older movie";
    const std::vector<uint8_t> rows = StoredRows(test::MakePicture(64, 48, 24, 0));
    // The whole movie's size, then failures at its start, in the frames and in the index.
    int64_t whole = 0;
    {
        // A complete run gives the file's size, from which the places of failure below are taken,
        // so they move along if the layout changes.
        Movie m;
        Begin(m, path, 64, 48, 24);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(m.file->Write(m.stream, i, rows, AviWriteFlags::KeyFrame).Ok());
        }
        ASSERT_TRUE(m.file->Close().Ok());
        whole = static_cast<int64_t>(fs::file_size(path));
    }
    // Offset 0 hits the header, half the size hits a frame, and the last 40 bytes belong to the
    // index written at Close.
    for (int64_t failAt : {int64_t{0}, whole / 2, whole - 40}) {
        test::WriteBytes(path, old);
        Movie m;
        // Opened before the fault is set, so opening and setting the format succeed and the
        // failure falls into Write or Close.
        Begin(m, path, 64, 48, 24);
        AviStatus first;
        {
            ScopedAviWriteFailure fault(failAt);
            for (int i = 0; i < 3 && first.Ok(); ++i) {
                first = m.file->Write(m.stream, i, rows, AviWriteFlags::KeyFrame);
            }
            // Close has to run while the fault is still on, because a failure in the index can
            // only show here.
            const AviStatus closed = m.file->Close();
            if (first.Ok()) {
                // All frames went through, so the first error is the one from Close; otherwise
                // Close must repeat the text of the failed Write.
                first = closed;
            } else {
                EXPECT_EQ(closed.text, first.text);
            }
        }
        EXPECT_EQ(first.code, AviError::Write) << failAt;
        EXPECT_NE(first.text.find("No space left on device"), std::string::npos) << first.text;
        // Read after the fault has ended: the error stays with the file.
        EXPECT_EQ(m.file->Failure().text, first.text);
        // The file is closed by now, so a further Write is a call out of order and no longer a
        // write error.
        EXPECT_EQ(m.file->Write(m.stream, 0, rows, AviWriteFlags::KeyFrame).code, AviError::Order);
        EXPECT_EQ(test::ReadBytes(path), old) << failAt;
        EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"m.avi"}) << failAt;
    }
}

// After a write failure nothing more reaches the file, not even the index at Close.
TEST(AviFile, NothingIsWrittenAfterAWriteFailure)
{
    TempDir dir;
    Movie m;
    Begin(m, dir / "m.avi", 64, 48, 24);
    const std::vector<uint8_t> rows = StoredRows(test::MakePicture(64, 48, 24, 0));
    ASSERT_TRUE(m.file->Write(m.stream, 0, rows, AviWriteFlags::KeyFrame).Ok());
    // Before Close the folder holds nothing but the temporary file, so the first entry found is
    // that one; an empty folder gives 0.
    auto temporarySize = [&] {
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            return fs::file_size(entry.path());
        }
        return std::uintmax_t{0};
    };
    const std::uintmax_t before = temporarySize();
    {
        ScopedAviWriteFailure fault(0);
        EXPECT_EQ(m.file->Write(m.stream, 1, rows, AviWriteFlags::KeyFrame).code, AviError::Write);
    }
    // The fault is gone, yet the same Write still fails: the file keeps its first error and does
    // not try again. The unchanged size below shows that no byte was added.
    EXPECT_EQ(m.file->Write(m.stream, 1, rows, AviWriteFlags::KeyFrame).code, AviError::Write);
    EXPECT_EQ(temporarySize(), before);
    // Close passes on the write error and removes the temporary file.
    EXPECT_EQ(m.file->Close().code, AviError::Write);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// A full disk, made with a small file-size limit in a child process.
TEST(AviFile, FullDiskGivesAnErrorAndNoFile)
{
    TempDir dir;
    const fs::path path = dir / "full.avi";
    // The limit is set in a child because it holds for the whole process and would also hit later
    // tests.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises this signal, which ends the process by default. Ignored, it
        // lets the write return an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // A frame takes 192 * 48 = 9216 bytes, so five fit into 50000 and the sixth does not.
        rlimit limit{50000, 50000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::unique_ptr<AviFile> file;
        AviStream* s = nullptr;
        AviStream* c = nullptr;
        if (!AviFile::Open(path.string(), file).Ok() ||
            !file->CreateStream(VideoHeader(64, 48), s).Ok() ||
            !file->MakeCompressedStream(s, {}, c).Ok() ||
            !file->SetFormat(c, FormatBytes(64, 48, 24)).Ok()) {
            ::_exit(2);
        }
        const std::vector<uint8_t> rows(9216, 7);
        AviStatus w;
        int i = 0;
        // The loop ends at the first failure; i below 20 afterwards shows that the limit was met
        // before the frames ran out.
        for (; i < 20 && w.Ok(); ++i) {
            w = file->Write(c, i, rows, AviWriteFlags::KeyFrame);
        }
        // The child answers through its exit code: 0 as expected, 2 when the setup failed, 3 for
        // any other outcome. It leaves with _exit so that it neither returns into the test runner
        // nor runs destructors and exit handlers it shares with the parent.
        const AviStatus closed = file->Close();
        const bool gone = !fs::exists(path);
        ::_exit(w.code == AviError::Write && i < 20 && !closed.Ok() && gone ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// An existing movie is replaced whole by a complete Close, keeping its permission bits.
TEST(AviFile, CloseReplacesAnExistingTarget)
{
    TempDir dir;
    const fs::path path = dir / "m.avi";
    test::WriteBytes(path, "old");
    // Read and write for the owner and read for the group, a set the replacing file would hardly
    // have by chance.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Movie m;
    Begin(m, path, 16, 16, 8);
    // 16 x 16 pixels at 8 bits make 256 bytes, with no padding.
    ASSERT_TRUE(
        m.file->Write(m.stream, 0, std::vector<uint8_t>(256, 3), AviWriteFlags::KeyFrame).Ok());
    EXPECT_EQ(test::ReadBytes(path), "old");  // until the movie is complete
    ASSERT_TRUE(m.file->Close().Ok());
    EXPECT_EQ(test::ReadBytes(path).substr(0, 4), "RIFF");
    // Masked to the permission bits before comparing.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"m.avi"});
}

// Past 1 GiB the file goes on in 'AVIX' segments and every frame stays readable. Writes about
// 1.1 GB: run alone with `ctest -L large`.
TEST(AviLargeFile, DISABLED_RawMoviePastOneGibHoldsAnAvixSegment)
{
    if (!test::HaveMoviePrograms()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    TempDir dir;
    const fs::path path = dir / "large.avi";
    Movie m;
    Begin(m, path, 2448, 2024, 24);
    // A row is 2448 * 3 = 7344 bytes and a frame 14864256. 72 frames stay below 1 GiB, and 76
    // reach 1129683456 bytes, enough to pass it.
    std::vector<uint8_t> rows(BitmapRowBytes(2448, 24) * 2024);
    for (int i = 0; i < 76; ++i) {
        // Every frame is filled with its own number, so no two frames are alike.
        std::fill(rows.begin(), rows.end(), static_cast<uint8_t>(i));
        const AviStatus w = m.file->Write(m.stream, i, rows, AviWriteFlags::KeyFrame);
        ASSERT_TRUE(w.Ok()) << w.text;
    }
    ASSERT_TRUE(m.file->Close().Ok());
    EXPECT_GT(fs::file_size(path), std::uintmax_t{1} << 30);
    std::vector<test::RiffChunk> chunks;
    ASSERT_TRUE(test::WalkRiff(path, chunks));
    EXPECT_GE(test::CountChunks(chunks, "RIFF", "AVIX"), 1);
    // The frames are counted over all segments, and none may be lost where one segment ends and
    // the next begins.
    EXPECT_EQ(test::CountChunks(chunks, "00dc"), 76);
    EXPECT_GE(test::CountChunks(chunks, "indx"), 1);
    // An index chunk for each segment, and there are at least two: the first and the AVIX one.
    EXPECT_GE(test::CountChunks(chunks, "ix00"), 2);
    const test::ProgramOutput probe = test::ProbeMovie(path);
    EXPECT_EQ(probe.err, "");
    EXPECT_NE(probe.out.find("nb_read_frames=76\n"), std::string::npos) << probe.out;
}

}  // namespace
}  // namespace qm
