/*
 * Drives AviFile through whole movies and through calls it must refuse, then judges the outcome
 * from outside. The usual path is Open, CreateStream, MakeCompressedStream, SetFormat on the
 * compressed stream, Write with positions counting up from 0, and Close; Begin covers it up to the
 * format. The target gets its new contents only when Close succeeds, so the failure tests compare
 * folder names and old bytes. Movies that are read back go through ffprobe and through a walk over
 * their RIFF chunks. A write failure is remembered by the file and makes later calls fail too.
 */
#include "platform/AviFile.h"
#include "tests/platform/MovieTools.h"
#include "tests/platform/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FormatBytes;
using test::Put32;
using test::StoredRows;
using test::FolderNames;
using test::TempDir;

// Frames per second are rate / scale, so the default is 10 / 1 = 10 fps. Passing a rate of 0 gives
// a header that CreateStream must refuse.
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

// The file is owned here; the two stream pointers are handed out by it and are not deleted by the
// test. Frames and the format go to stream, the compressed one, not to source.
struct Movie {
    std::unique_ptr<AviFile> file;
    AviStream* source = nullptr;
    AviStream* stream = nullptr;
};

// Opens, makes the two streams and sets the format; fails the test on any error.
void Begin(Movie& m, const fs::path& path, int width, int height, int bits,
           MovieCompression options = {})
{
    // gtest's ASSERT macros need a function that returns void, so the file and its streams come
    // back through m.
    ASSERT_EQ(AviFile::Open(path.string(), m.file).code, AviError::None);
    ASSERT_TRUE(m.file->CreateStream(VideoHeader(width, height), m.source).Ok());
    ASSERT_TRUE(m.file->MakeCompressedStream(m.source, options, m.stream).Ok());
    const AviStatus set = m.file->SetFormat(m.stream, FormatBytes(width, height, bits));
    ASSERT_TRUE(set.Ok()) << set.text;
}

// One input format with the codec and pixel format names that ffprobe must print for it.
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
    // The width 341 is odd on purpose for the row padding: 341 * 3 = 1023 bytes are stored as
    // 1024, and at 8 bits 341 are stored as 344. Quality counts for Motion-JPEG only, so raw
    // movies pass 0.
    Begin(m, path, 341, 256, c.bits, MovieCompression{c.kind, jpeg ? 90 : 0});
    std::vector<test::TestPicture> pictures;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(test::MakePicture(341, 256, c.bits, i));
        const AviStatus w = m.file->Write(m.stream, i, StoredRows(pictures.back()), AviWriteFlags::KeyFrame);
        ASSERT_TRUE(w.Ok()) << w.text;
    }
    // Both streams can be released before Close, and the movie must still be finished. Other tests
    // here close without releasing, which works as well.
    EXPECT_TRUE(m.file->ReleaseStream(m.source).Ok());
    EXPECT_TRUE(m.file->ReleaseStream(m.stream).Ok());
    const AviStatus closed = m.file->Close();
    ASSERT_TRUE(closed.Ok()) << closed.text;
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"m.avi"});

    const test::ProgramOutput probe = test::ProbeMovie(path);
    EXPECT_EQ(probe.err, "");
    // The text is compared whole, so the fields and their order must match what ProbeMovie prints.
    // The frame count must agree with the three writes above.
    EXPECT_EQ(probe.out, std::string("codec_name=") + c.codec + "\nwidth=341\nheight=256\npix_fmt=" +
                             c.pixFmt + "\nr_frame_rate=10/1\nnb_read_frames=3\n");

    const test::ProgramOutput decoded = test::DecodeMovieRgb(path);
    EXPECT_EQ(decoded.err, "");
    // Decoded frames are RGB rows without padding: 341 * 256 * 3 = 261888 bytes, and 785664 for
    // all three.
    const std::size_t frameBytes = 341 * 256 * 3;
    ASSERT_EQ(decoded.out.size(), 3 * frameBytes);
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> got(decoded.out.begin() + static_cast<long>(i * frameBytes),
                                       decoded.out.begin() + static_cast<long>((i + 1) * frameBytes));
        // Uncompressed frames must come back bit for bit; only the lossy ones go on to the
        // comparison by mean error.
        if (!jpeg) {
            EXPECT_TRUE(got == pictures[static_cast<std::size_t>(i)].Rgb()) << "frame " << i;
            continue;
        }
        // Quality 90 keeps the mean error within 3 levels; the nearest source tells the frame.
        double best = 1e9;
        int nearest = -1;
        // Frame i is compared with all three sources. A swapped or repeated frame would lie nearer
        // to another source, which a bare error limit might let through.
        for (int j = 0; j < 3; ++j) {
            const std::vector<uint8_t> want = pictures[static_cast<std::size_t>(j)].Rgb();
            double sum = 0;
            for (std::size_t k = 0; k < want.size(); ++k) {
                sum += std::abs(int{got[k]} - int{want[k]});
            }
            const double mean = sum / static_cast<double>(want.size());
            if (mean < best) {
                best = mean;
                nearest = j;
            }
        }
        EXPECT_EQ(nearest, i);
        EXPECT_LT(best, 3.0) << "frame " << i;
    }

    std::vector<test::RiffChunk> chunks;
    ASSERT_TRUE(test::WalkRiff(path, chunks));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].id, "RIFF");
    EXPECT_EQ(chunks[0].form, "AVI ");
    // The muxer files every video frame as '00dc', uncompressed ones too.
    EXPECT_EQ(test::CountChunks(chunks, "00dc"), 3);
    EXPECT_EQ(test::CountChunks(chunks, "idx1"), 1);
    const test::RiffChunk* strf = test::FindChunk(chunks, "strf");
    ASSERT_NE(strf, nullptr);
    ASSERT_GE(strf->data.size(), 40u);
    // Offsets into the 40-byte BITMAPINFOHEADER: width at 4, height at 8, bits per pixel at 14,
    // compression at 16 and the number of colours used at 32. All are little-endian.
    const uint8_t* h = strf->data.data();
    EXPECT_EQ(test::Le32(h + 4), 341u);
    EXPECT_EQ(static_cast<int32_t>(test::Le32(h + 8)), 256);  // positive: bottom-up rows
    EXPECT_EQ(test::Le16(h + 14), c.bits);
    // Raw frames carry compression 0, the plain uncompressed kind; Motion-JPEG carries its
    // four-character code.
    EXPECT_EQ(test::Le32(h + 16), jpeg ? MakeFourCC('M', 'J', 'P', 'G') : 0u);
    if (!jpeg && c.bits == 8) {
        EXPECT_EQ(test::Le32(h + 32), 256u);
        // The palette follows the header directly: 256 entries of 4 bytes make 1024.
        ASSERT_EQ(strf->data.size(), 40u + 1024u);
        for (uint32_t i = 0; i < 256; ++i) {
            // Entry i has the same value in blue, green and red and a zero fourth byte, so entry 7
            // reads as 0x00070707.
            EXPECT_EQ(test::Le32(h + 40 + 4 * i), i | (i << 8) | (i << 16)) << i;
        }
    }
    if (!jpeg) {
        // The first frame's bytes are the stored rows as they were given.
        const test::RiffChunk* first = test::FindChunk(chunks, "00dc");
        ASSERT_NE(first, nullptr);
        const std::vector<uint8_t> rows = StoredRows(pictures[0]);
        // The size includes the row padding: 1024 * 256 = 262144 bytes at 24 bits and 344 * 256 =
        // 88064 at 8 bits.
        EXPECT_EQ(first->size, rows.size());
        std::ifstream in(path, std::ios::binary);
        // The chunk's offset points at its header, so 8 bytes are skipped: the four-character id
        // and the 32-bit size.
        in.seekg(static_cast<std::streamoff>(first->offset + 8));
        std::vector<uint8_t> stored(rows.size());
        in.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        EXPECT_TRUE(stored == rows);
    }
}

// Both depths run raw and as Motion-JPEG. An 8-bit Motion-JPEG movie is expected as a true grey
// stream, not as colour with equal channels.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AviMovie,
    testing::Values(MovieCase{24, MovieCompression::Kind::None, "rawvideo", "bgr24"},
                    MovieCase{8, MovieCompression::Kind::None, "rawvideo", "pal8"},
                    MovieCase{24, MovieCompression::Kind::MotionJpeg, "mjpeg", "yuvj420p"},
                    MovieCase{8, MovieCompression::Kind::MotionJpeg, "mjpeg", "gray"}),
    [](const testing::TestParamInfo<MovieCase>& info) {
        // gtest wants unique names made of letters, digits and underscores; these come out as
        // Raw24, Raw8, Mjpeg24 and Mjpeg8.
        return std::string(info.param.kind == MovieCompression::Kind::None ? "Raw" : "Mjpeg") +
               std::to_string(info.param.bits);
    });

TEST(AviFile, RowBytesAreWholeWords)
{
    // Rows are rounded up to a multiple of 4 bytes: 1023 becomes 1024 and 341 becomes 344, while
    // 1224 * 3 = 3672 already fits and gets no padding. A zero width or depth gives 0.
    EXPECT_EQ(BitmapRowBytes(341, 24), 1024u);
    EXPECT_EQ(BitmapRowBytes(341, 8), 344u);
    EXPECT_EQ(BitmapRowBytes(1224, 24), 3672u);
    EXPECT_EQ(BitmapRowBytes(0, 24), 0u);
    EXPECT_EQ(BitmapRowBytes(4, 0), 0u);
}

// Formats and calls that the layer refuses, each with its code, and the stream stays usable.
TEST(AviFile, RefusesFormatsThatDisagree)
{
    // Each case starts from a good 8-bit format for 32 x 20, and spoil damages one thing in it, so
    // the code can be tied to that one change.
    struct Bad {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        AviError code;
    };
    // Format means that the block contradicts itself or the stream: 39 bytes can't hold the
    // 40-byte header, 31 is not the stream's width of 32, and 1020 palette bytes are 255 entries
    // instead of 256. Unsupported means a consistent request for something the layer does not
    // write, such as 16 bits or top-down rows, which a negative height asks for.
    const std::vector<Bad> cases = {
        {"short", [](auto& f) { f.resize(39); }, AviError::Format},
        {"header size", [](auto& f) { Put32(f, 0, 108); }, AviError::Unsupported},
        {"16 bits", [](auto& f) { f[14] = 16; }, AviError::Unsupported},
        {"top-down", [](auto& f) { Put32(f, 8, static_cast<uint32_t>(-20)); }, AviError::Unsupported},
        {"compressed", [](auto& f) { Put32(f, 16, MakeFourCC('M', 'J', 'P', 'G')); }, AviError::Unsupported},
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
        std::vector<uint8_t> format = FormatBytes(32, 20, 8);
        b.spoil(format);
        // The same stream takes all the bad formats in turn. A refusal that left something behind
        // would show in a later case or in the good SetFormat after the loop.
        const AviStatus s = file->SetFormat(stream, format);
        EXPECT_EQ(s.code, b.code) << b.what << ": " << s.text;
        EXPECT_FALSE(s.text.empty()) << b.what;
    }
    // A colour format with a palette, a frame of the wrong size and a position out of turn.
    std::vector<uint8_t> colour = FormatBytes(32, 20, 24);
    // One colour is declared at offset 32 and the block grows by one 4-byte entry to 44, so the
    // size agrees and the palette itself is the reason for the refusal.
    Put32(colour, 32, 1);
    colour.resize(44);
    EXPECT_EQ(file->SetFormat(stream, colour).code, AviError::Unsupported);
    // Once a compressed stream has been made from source, the format belongs to that stream, and
    // setting it on source is a call out of order.
    EXPECT_EQ(file->SetFormat(source, FormatBytes(32, 20, 8)).code, AviError::Order);
    // The frame has the right size, but no format has been accepted yet, so the missing step is
    // reported.
    EXPECT_EQ(file->Write(stream, 0, std::vector<uint8_t>(640), AviWriteFlags::KeyFrame).code,
              AviError::Order);
    ASSERT_TRUE(file->SetFormat(stream, FormatBytes(32, 20, 8)).Ok());
    // Repeating the accepted format is harmless; a different one is refused with Order because the
    // format is fixed once it is set.
    EXPECT_TRUE(file->SetFormat(stream, FormatBytes(32, 20, 8)).Ok());
    EXPECT_EQ(file->SetFormat(stream, FormatBytes(32, 20, 24)).code, AviError::Order);
    // A frame must be exactly 32 bytes a row times 20 rows, 640 bytes; 639 is one short.
    EXPECT_EQ(file->Write(stream, 0, std::vector<uint8_t>(639), AviWriteFlags::KeyFrame).code,
              AviError::Format);
    // The next position is still 0, since the refused write before it did not count. Position 1
    // would leave a gap.
    EXPECT_EQ(file->Write(stream, 1, std::vector<uint8_t>(640), AviWriteFlags::KeyFrame).code,
              AviError::Order);
    EXPECT_TRUE(file->Write(stream, 0, std::vector<uint8_t>(640), AviWriteFlags::KeyFrame).Ok());
    AviStream* late = nullptr;
    EXPECT_EQ(file->CreateStream(VideoHeader(32, 20), late).code, AviError::Order);
    // Refused calls are not failures of the file: Failure stays clear, and Close can still finish
    // the movie with its one frame.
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
    // A four-character code other than the DIB handler is refused, and so is 0: the handler has to
    // be given and is not filled in by default.
    h.handler = MakeFourCC('C', 'V', 'I', 'D');
    EXPECT_EQ(file->CreateStream(h, s).code, AviError::Unsupported);
    h.handler = 0;
    EXPECT_EQ(file->CreateStream(h, s).code, AviError::Unsupported);
    h = VideoHeader(8, 8);
    h.type = MakeFourCC('a', 'u', 'd', 's');
    EXPECT_EQ(file->CreateStream(h, s).code, AviError::Unsupported);
    EXPECT_EQ(file->CreateStream(VideoHeader(8, 8, 0), s).code, AviError::BadArgument);
    // The refused calls must not have stored a pointer, so a caller can't mistake s for a usable
    // stream.
    EXPECT_EQ(s, nullptr);

    ASSERT_TRUE(file->CreateStream(VideoHeader(8, 8), s).Ok());
    AviStream* c = nullptr;
    // Quality runs from 1 to 100 for Motion-JPEG: 0 and 101 are both refused. Neither refusal uses
    // up the source, since the call with 50 then succeeds on it.
    EXPECT_EQ(file->MakeCompressedStream(s, MovieCompression{MovieCompression::Kind::MotionJpeg, 0}, c).code,
              AviError::BadArgument);
    EXPECT_EQ(file->MakeCompressedStream(s, MovieCompression{MovieCompression::Kind::MotionJpeg, 101}, c).code,
              AviError::BadArgument);
    ASSERT_TRUE(file->MakeCompressedStream(s, MovieCompression{MovieCompression::Kind::MotionJpeg, 50}, c).Ok());
    // Motion-JPEG takes grey frames only under the grey palette.
    std::vector<uint8_t> f = FormatBytes(8, 8, 8);
    // Palette entry 7 starts at byte 40 + 4 * 7 = 68. Clearing its first byte, blue, turns the
    // grey (7, 7, 7) into a colour.
    f[40 + 4 * 7] = 0;
    EXPECT_EQ(file->SetFormat(c, f).code, AviError::Unsupported);

    std::unique_ptr<AviFile> other;
    ASSERT_TRUE(AviFile::Open((dir / "o.avi").string(), other).Ok());
    // A stream works only with the file that made it; c was made by file, so other refuses it.
    EXPECT_EQ(other->SetFormat(c, FormatBytes(8, 8, 8)).code, AviError::BadArgument);
    EXPECT_TRUE(file->ReleaseStream(c).Ok());
    // After the release, c is just a stale value that file no longer knows. Using it or releasing
    // it again gives an error code, as does a null pointer.
    EXPECT_EQ(file->SetFormat(c, FormatBytes(8, 8, 8)).code, AviError::BadArgument);
    EXPECT_EQ(file->ReleaseStream(c).code, AviError::BadArgument);
    EXPECT_EQ(file->ReleaseStream(nullptr).code, AviError::BadArgument);

    // Nothing was given a format: nothing to finish, no file.
    EXPECT_EQ(file->Close().code, AviError::Order);
    EXPECT_EQ(file->Close().code, AviError::Order);
    // Destroying a file that was never closed must leave nothing in the folder either.
    other.reset();
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

TEST(AviFile, MissingFolderGivesAnErrorAndNoFile)
{
    TempDir dir;
    std::unique_ptr<AviFile> file;
    const AviStatus s = AviFile::Open((dir / "none" / "m.avi").string(), file);
    EXPECT_EQ(s.code, AviError::Open);
    EXPECT_NE(s.text.find("none"), std::string::npos) << s.text;
    // On a failed Open the caller's pointer stays null, so there is no half-open file to close.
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
    // A row is 64 * 3 = 192 bytes and needs no padding, so a frame is 192 * 48 = 9216 bytes.
    const std::vector<uint8_t> rows = StoredRows(test::MakePicture(64, 48, 24, 0));
    // The whole movie's size, then failures at its start, in the frames and in the index.
    int64_t whole = 0;
    {
        // A complete run without a fault measures the final size, from which the failing positions
        // are worked out. The same frames are written again below, so the positions fall in the
        // same places.
        Movie m;
        Begin(m, path, 64, 48, 24);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(m.file->Write(m.stream, i, rows, AviWriteFlags::KeyFrame).Ok());
        }
        ASSERT_TRUE(m.file->Close().Ok());
        whole = static_cast<int64_t>(fs::file_size(path));
    }
    for (int64_t failAt : {int64_t{0}, whole / 2, whole - 40}) {
        // The measuring run replaced the target, so the old bytes are put back before each
        // failure.
        test::WriteBytes(path, old);
        Movie m;
        Begin(m, path, 64, 48, 24);
        AviStatus first;
        {
            // The fault starts after Begin, so setting up the streams is not affected. It ends
            // with this block, so the checks below see what the file itself remembers.
            ScopedAviWriteFailure fault(failAt);
            for (int i = 0; i < 3 && first.Ok(); ++i) {
                first = m.file->Write(m.stream, i, rows, AviWriteFlags::KeyFrame);
            }
            const AviStatus closed = m.file->Close();
            // With a position near the end, the frame writes may all succeed and the error first
            // appears in Close. If a write failed earlier, Close must repeat that first error and
            // not report a new one.
            if (first.Ok()) {
                first = closed;
            } else {
                EXPECT_EQ(closed.text, first.text);
            }
        }
        EXPECT_EQ(first.code, AviError::Write) << failAt;
        EXPECT_NE(first.text.find("No space left on device"), std::string::npos) << first.text;
        EXPECT_EQ(m.file->Failure().text, first.text);
        // After Close the file takes no more frames, so the answer is Order. Before Close, a write
        // on a broken file repeats the Write error, as the next test shows.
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
    // Gives the size of the first entry in the folder, or 0 if it is empty. The target does not
    // exist before a successful Close, so the entry measured is the temporary file.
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
    // The fault is gone and the disk would accept data again, yet the write must still fail.
    // Resuming after a failed write could leave a hole or half a frame in the middle of the movie.
    EXPECT_EQ(m.file->Write(m.stream, 1, rows, AviWriteFlags::KeyFrame).code, AviError::Write);
    EXPECT_EQ(temporarySize(), before);
    EXPECT_EQ(m.file->Close().code, AviError::Write);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// A full disk, made with a small file-size limit in a child process.
TEST(AviFile, FullDiskGivesAnErrorAndNoFile)
{
    TempDir dir;
    const fs::path path = dir / "full.avi";
    // The limit and the ignored signal apply to the whole process, so they are set in a child and
    // can't disturb the other tests.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which kills the process by default. When it is
        // ignored, the write fails with an error that AviFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The frames are 9216 bytes each: five take 46080 and still fit under 50000, but six take
        // 55296 and don't.
        rlimit limit{50000, 50000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through its exit code: 0 for the expected outcome, 2 if the setup
        // failed and 3 for a wrong outcome. It leaves with _exit, which skips destructors and exit
        // handlers, so the folder that the parent still checks is not removed.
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
        // The counter goes up after the failing write as well, so i < 20 at the end means that one
        // of the first nineteen writes failed.
        for (; i < 20 && w.Ok(); ++i) {
            w = file->Write(c, i, rows, AviWriteFlags::KeyFrame);
        }
        const AviStatus closed = file->Close();
        const bool gone = !fs::exists(path);
        ::_exit(w.code == AviError::Write && i < 20 && !closed.Ok() && gone ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED tells a normal exit from death by a signal; only then does the exit code mean
    // anything.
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
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Movie m;
    Begin(m, path, 16, 16, 8);
    // A row of 16 pixels at 8 bits is 16 bytes, so 16 rows make the 256 bytes given here.
    ASSERT_TRUE(m.file->Write(m.stream, 0, std::vector<uint8_t>(256, 3), AviWriteFlags::KeyFrame).Ok());
    EXPECT_EQ(test::ReadBytes(path), "old");  // until the movie is complete
    ASSERT_TRUE(m.file->Close().Ok());
    EXPECT_EQ(test::ReadBytes(path).substr(0, 4), "RIFF");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"m.avi"});
}

// Past 1 GiB the file goes on in 'AVIX' segments and every frame stays readable. Writes about
// 1.1 GB: run alone with `ctest -L large`.
TEST(AviLargeFile, DISABLED_RawMoviePastOneGibHoldsAnAvixSegment)
{
    // The DISABLED_ prefix makes gtest pass over this test unless disabled tests are asked for
    // explicitly.
    if (!test::HaveMoviePrograms()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    TempDir dir;
    const fs::path path = dir / "large.avi";
    Movie m;
    Begin(m, path, 2448, 2024, 24);
    // A frame is 2448 * 3 * 2024 = 14864256 bytes, so 76 frames make 1129683456, past the
    // 1073741824 bytes of 1 GiB; 72 frames would still be below it. The one buffer is refilled for
    // each frame.
    std::vector<uint8_t> rows(BitmapRowBytes(2448, 24) * 2024);
    for (int i = 0; i < 76; ++i) {
        std::fill(rows.begin(), rows.end(), static_cast<uint8_t>(i));
        const AviStatus w = m.file->Write(m.stream, i, rows, AviWriteFlags::KeyFrame);
        ASSERT_TRUE(w.Ok()) << w.text;
    }
    ASSERT_TRUE(m.file->Close().Ok());
    EXPECT_GT(fs::file_size(path), std::uintmax_t{1} << 30);
    std::vector<test::RiffChunk> chunks;
    ASSERT_TRUE(test::WalkRiff(path, chunks));
    // The frames must be spread over more than one RIFF segment: at least one has the form AVIX,
    // and there are at least two ix00 index chunks under an indx. All 76 frames must still be
    // found as chunks and counted by ffprobe.
    EXPECT_GE(test::CountChunks(chunks, "RIFF", "AVIX"), 1);
    EXPECT_EQ(test::CountChunks(chunks, "00dc"), 76);
    EXPECT_GE(test::CountChunks(chunks, "indx"), 1);
    EXPECT_GE(test::CountChunks(chunks, "ix00"), 2);
    const test::ProgramOutput probe = test::ProbeMovie(path);
    EXPECT_EQ(probe.err, "");
    EXPECT_NE(probe.out.find("nb_read_frames=76\n"), std::string::npos) << probe.out;
}

}  // namespace
}  // namespace qm
