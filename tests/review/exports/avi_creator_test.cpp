/*
 * Tests the movie writer against pictures from the test helpers: frames are packed to the bitmap
 * layout, handed to a CAviCreator2 between OpenMovieFile and CloseMovieFile, and the result is
 * checked on disk. TopDownBgr and Packed turn a generated picture into what AddFrame takes, so
 * expected and written bytes come from the same source picture. The stream is made by the first
 * accepted frame and not by opening, which is why set-up errors show up in AddFrame. Tests that
 * need ffprobe and ffmpeg skip themselves or leave out the probe when the programs are not
 * installed; the others look at the chunks, the folder and the error codes.
 */
#include "review/exports/AviCreator2.h"
#include "tests/platform/media/MovieTools.h"
#include "tests/platform/TempDir.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::TempDir;

// The picture as the drawing frame holds it: top-down, blue-green-red for colour.
std::vector<uint8_t> TopDownBgr(const test::TestPicture& p)
{
    // Works on a copy, so the caller can still compare against the untouched picture. One-byte
    // pixels pass through as they are.
    std::vector<uint8_t> out = p.pixels;
    if (p.bits == 24) {
        // Testing i + 2 against the size, not i against size - 2, keeps an empty picture from
        // wrapping the unsigned size.
        for (std::size_t i = 0; i + 2 < out.size(); i += 3) {
            std::swap(out[i], out[i + 2]);
        }
    }
    return out;
}

std::vector<uint8_t> Packed(int width, int height, int bits, int number)
{
    // The temporary vector lives until the end of the full expression, so the pointer from data()
    // is valid for the whole PackFrame call.
    return PackFrame(TopDownBgr(test::MakePicture(width, height, bits, number)).data(), width,
                     height, bits);
}

// The lookup is exact: "DIB" gets a blank as its fourth character, the other known names are their
// own four letters, and anything else gives 0. Case and length count, so "dib" and even "DIB "
// with its blank are unknown.
TEST(CAviCreator2, CodecFourCCTable)
{
    EXPECT_EQ(CAviCreator2::CodecFourCC("DIB"), MakeFourCC('D', 'I', 'B', ' '));
    for (const char* own : {"CVID", "IV32", "MSVC", "IV50", "WMV3"}) {
        EXPECT_EQ(CAviCreator2::CodecFourCC(own), MakeFourCC(own[0], own[1], own[2], own[3])) << own;
    }
    for (const char* other : {"", "dib", "DIB ", "MJPG", "CVIDX", "IV3"}) {
        EXPECT_EQ(CAviCreator2::CodecFourCC(other), 0u) << other;
    }
}

// The packed frame against one built byte by byte: header, palette, bottom-up padded rows.
TEST(CAviCreator2, PackFrameLayout)
{
    for (int bits : {24, 8}) {
        const test::TestPicture p = test::MakePicture(341, 256, bits, 1);
        std::vector<uint8_t> want = test::FormatBytes(341, 256, bits);
        const std::vector<uint8_t> rows = test::StoredRows(p);
        want.insert(want.end(), rows.begin(), rows.end());
        const std::vector<uint8_t> got = PackFrame(TopDownBgr(p).data(), 341, 256, bits);
        EXPECT_TRUE(got == want) << bits;
        // A row is padded to a multiple of four bytes: 341 x 3 = 1023 becomes 1024 in colour, and
        // 341 becomes 344 at 8 bits. Before the rows come the 40-byte header and, at 8 bits only,
        // 256 palette entries of 4 bytes.
        EXPECT_EQ(got.size(), (bits == 24 ? 40u + 1024u * 256u : 40u + 1024u + 344u * 256u));
    }
    // A source with its own row stride gives the same frame.
    const test::TestPicture p = test::MakePicture(5, 3, 24, 0);
    const std::vector<uint8_t> tight = TopDownBgr(p);
    // Five colour pixels take 15 bytes, so a stride of 20 leaves 5 filler bytes per row. The 0xEE
    // value would show up in the comparison if PackFrame copied filler or stepped by the wrong
    // stride.
    std::vector<uint8_t> wide(3 * 20, 0xEE);
    for (int y = 0; y < 3; ++y) {
        std::copy_n(tight.begin() + y * 15, 15, wide.begin() + y * 20);
    }
    EXPECT_EQ(PackFrame(wide.data(), 5, 3, 24, 20), PackFrame(tight.data(), 5, 3, 24));
    // An empty vector is the failure result. A stride of 14 cannot hold a 15-byte row; a zero
    // width, a depth of 16 and a null source are refused in the same way.
    EXPECT_TRUE(PackFrame(wide.data(), 5, 3, 24, 14).empty());
    EXPECT_TRUE(PackFrame(tight.data(), 0, 3, 24).empty());
    EXPECT_TRUE(PackFrame(tight.data(), 5, 3, 16).empty());
    EXPECT_TRUE(PackFrame(nullptr, 5, 3, 24).empty());
}

// One run of the parameterised test: the depth of the frames, the options set before opening, and
// the exact text ffprobe must print for the finished file.
struct WriterCase {
    int bits;
    MovieCompression options;
    const char* probe;
};

class CAviCreator2Movie : public testing::TestWithParam<WriterCase> {};

// Three frames through the writer; with the options cleared the stream is raw video.
TEST_P(CAviCreator2Movie, WritesThreeFrames)
{
    if (!test::HaveMoviePrograms()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    }
    const WriterCase c = GetParam();
    TempDir dir;
    const fs::path path = dir / "m.avi";
    CAviCreator2 writer;
    EXPECT_EQ(writer.File(), nullptr);
    EXPECT_EQ(writer.CompressionOptions().kind, MovieCompression::Kind::None);
    // Assigning through the accessor changes the writer's own options. They must be in place
    // before the first frame, because that frame sets up the stream.
    writer.CompressionOptions() = c.options;
    ASSERT_TRUE(writer.OpenMovieFile(path.string()));
    // Opening makes no stream yet; size and depth are only known once a frame arrives.
    EXPECT_EQ(writer.VideoStream(), nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(writer.AddFrame(Packed(341, 256, c.bits, i), "DIB", 10)) << writer.FirstError().text;
    }
    EXPECT_EQ(writer.FramesWritten(), 3);
    // The file has to be closed before it is probed: until then nothing needs to exist under the
    // final path.
    ASSERT_TRUE(writer.CloseMovieFile()) << writer.FirstError().text;
    EXPECT_TRUE(writer.FirstError().Ok());
    const test::ProgramOutput probe = test::ProbeMovie(path);
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(probe.out, c.probe);

    // The next movie starts from zero and keeps the options.
    ASSERT_TRUE(writer.OpenMovieFile((dir / "n.avi").string()));
    EXPECT_EQ(writer.FramesWritten(), 0);
    EXPECT_EQ(writer.VideoStream(), nullptr);
    EXPECT_EQ(writer.CompressedStream(), nullptr);
    EXPECT_EQ(writer.CompressionOptions().kind, c.options.kind);
    writer.ClearCompressionOptions();
    EXPECT_EQ(writer.CompressionOptions().kind, MovieCompression::Kind::None);
    EXPECT_EQ(writer.CompressionOptions().quality, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CAviCreator2Movie,
    testing::Values(
        WriterCase{24, MovieCompression{},
                   "codec_name=rawvideo\nwidth=341\nheight=256\npix_fmt=bgr24\nr_frame_rate=10/1\n"
                   "nb_read_frames=3\n"},
        WriterCase{8, MovieCompression{},
                   "codec_name=rawvideo\nwidth=341\nheight=256\npix_fmt=pal8\nr_frame_rate=10/1\n"
                   "nb_read_frames=3\n"},
        WriterCase{24, MovieCompression{MovieCompression::Kind::MotionJpeg, 90},
                   "codec_name=mjpeg\nwidth=341\nheight=256\npix_fmt=yuvj420p\nr_frame_rate=10/1\n"
                   "nb_read_frames=3\n"}));

// A first frame whose set-up fails is not written; the next frame sets up, and the movie has
// one stream.
TEST(CAviCreator2, FailedSetUpIsTriedAgain)
{
    // One way to spoil the first frame's set-up: a bad rate, codec, option or header, with the
    // error code it must give.
    struct Case {
        const char* what;
        int rate;
        const char* codec;
        MovieCompression options;
        std::vector<uint8_t> first;
        AviError code;
    };
    std::vector<uint8_t> deep = Packed(64, 48, 24, 0);
    // Byte 14 is the low byte of the bit count in the bitmap header, so this frame claims 16 bits
    // while its size and rows remain those of a 24-bit one.
    deep[14] = 16;
    const std::vector<Case> cases = {
        {"rate 0", 0, "DIB", {}, Packed(64, 48, 24, 0), AviError::BadArgument},
        {"codec", 10, "CVID", {}, Packed(64, 48, 24, 0), AviError::Unsupported},
        {"quality", 10, "DIB", {MovieCompression::Kind::MotionJpeg, 0}, Packed(64, 48, 24, 0),
         AviError::BadArgument},
        {"depth", 10, "DIB", {}, deep, AviError::Unsupported},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path path = dir / "m.avi";
        CAviCreator2 writer;
        writer.CompressionOptions() = c.options;
        ASSERT_TRUE(writer.OpenMovieFile(path.string()));
        EXPECT_FALSE(writer.AddFrame(c.first, c.codec, c.rate)) << c.what;
        EXPECT_EQ(writer.FirstError().code, c.code) << c.what << ": " << writer.FirstError().text;
        EXPECT_EQ(writer.FramesWritten(), 0);
        // Needed for the "quality" case: its Motion-JPEG options with quality 0 would otherwise
        // make the next frame's set-up fail too.
        writer.ClearCompressionOptions();
        EXPECT_TRUE(writer.AddFrame(Packed(64, 48, 24, 1), "DIB", 10)) << c.what;
        EXPECT_TRUE(writer.AddFrame(Packed(64, 48, 24, 2), "DIB", 10)) << c.what;
        EXPECT_EQ(writer.FramesWritten(), 2);
        EXPECT_EQ(writer.FirstError().code, c.code);  // the first error stays for the report
        // A failed set-up does not spoil the movie: closing succeeds although FirstError still
        // holds the old code. A write failure behaves differently, see WriteFailureEndsTheMovie.
        EXPECT_TRUE(writer.CloseMovieFile()) << c.what;
        std::vector<test::RiffChunk> chunks;
        ASSERT_TRUE(test::WalkRiff(path, chunks)) << c.what;
        // One "strl" list means the failed attempt left no second stream header, and two "00dc"
        // chunks are the two accepted frames.
        EXPECT_EQ(test::CountChunks(chunks, "LIST", "strl"), 1) << c.what;
        EXPECT_EQ(test::CountChunks(chunks, "00dc"), 2) << c.what;
    }
}

// A frame of another size or depth than the first is refused; the file stays valid.
TEST(CAviCreator2, RefusesAFrameOfAnotherShape)
{
    TempDir dir;
    const fs::path path = dir / "m.avi";
    CAviCreator2 writer;
    ASSERT_TRUE(writer.OpenMovieFile(path.string()));
    EXPECT_TRUE(writer.AddFrame(Packed(341, 256, 24, 0), "DIB", 10));
    EXPECT_FALSE(writer.AddFrame(Packed(342, 256, 24, 1), "DIB", 10));
    EXPECT_EQ(writer.FirstError().code, AviError::Format);
    EXPECT_FALSE(writer.AddFrame(Packed(341, 255, 24, 1), "DIB", 10));
    EXPECT_FALSE(writer.AddFrame(Packed(341, 256, 8, 1), "DIB", 10));
    // The header is intact here, but the data ends one byte before the size it promises.
    std::vector<uint8_t> shortFrame = Packed(341, 256, 24, 1);
    shortFrame.resize(shortFrame.size() - 1);
    EXPECT_FALSE(writer.AddFrame(shortFrame, "DIB", 10));
    // 39 bytes is one less than the bitmap header, so not even the header can be read.
    EXPECT_FALSE(writer.AddFrame(std::vector<uint8_t>(39), "DIB", 10));
    // A refused frame costs nothing: the next one with the first frame's shape is taken, and the
    // count goes from 1 to 2.
    EXPECT_TRUE(writer.AddFrame(Packed(341, 256, 24, 2), "DIB", 10));
    EXPECT_EQ(writer.FramesWritten(), 2);
    ASSERT_TRUE(writer.CloseMovieFile());
    if (test::HaveMoviePrograms()) {
        const test::ProgramOutput probe = test::ProbeMovie(path);
        EXPECT_EQ(probe.err, "");
        EXPECT_NE(probe.out.find("width=341\n"), std::string::npos);
        EXPECT_NE(probe.out.find("nb_read_frames=2\n"), std::string::npos) << probe.out;
    }
}

// The image size may be 0 for 24 bits: then width x height x 3 bytes are taken.
TEST(CAviCreator2, ZeroImageSizeMeansUnpaddedColourRows)
{
    TempDir dir;
    CAviCreator2 writer;
    ASSERT_TRUE(writer.OpenMovieFile((dir / "m.avi").string()));
    std::vector<uint8_t> frame = Packed(64, 48, 24, 0);  // 64 x 3 is a whole number of words
    // Offset 20 of the bitmap header is the image size field.
    test::Put32(frame, 20, 0);
    EXPECT_TRUE(writer.AddFrame(frame, "DIB", 10)) << writer.FirstError().text;
    std::vector<uint8_t> second = Packed(64, 48, 24, 1);
    test::Put32(second, 20, 0);
    EXPECT_TRUE(writer.AddFrame(second, "DIB", 10));
    EXPECT_EQ(writer.FramesWritten(), 2);
    EXPECT_TRUE(writer.CloseMovieFile());

    // With padded rows that size is not the frame's: refused, not written short.
    ASSERT_TRUE(writer.OpenMovieFile((dir / "p.avi").string()));
    // Taken as unpadded, 341 x 3 x 4 gives 4092 bytes, while the packed rows hold 1024 x 4 = 4096.
    // The mismatch is what gets the frame refused.
    std::vector<uint8_t> padded = Packed(341, 4, 24, 0);
    test::Put32(padded, 20, 0);
    EXPECT_FALSE(writer.AddFrame(padded, "DIB", 10));
    EXPECT_EQ(writer.FirstError().code, AviError::Format);
    EXPECT_EQ(writer.FramesWritten(), 0);
}

// A write failure ends the movie: the frames written and the first error stay, nothing more is
// written, no file is left.
TEST(CAviCreator2, WriteFailureEndsTheMovie)
{
    TempDir dir;
    const fs::path path = dir / "m.avi";
    // A file already under the target name shows whether the writer touches it before a successful
    // close.
    test::WriteBytes(path, "kept");
    CAviCreator2 writer;
    ASSERT_TRUE(writer.OpenMovieFile(path.string()));
    EXPECT_TRUE(writer.AddFrame(Packed(64, 48, 24, 0), "DIB", 10));
    {
        // The fault lasts only for this block. The refusal of the third frame below therefore
        // comes from the writer's own failed state, not from a second write error.
        ScopedAviWriteFailure fault(0);
        EXPECT_FALSE(writer.AddFrame(Packed(64, 48, 24, 1), "DIB", 10));
    }
    EXPECT_FALSE(writer.AddFrame(Packed(64, 48, 24, 2), "DIB", 10));
    EXPECT_EQ(writer.FramesWritten(), 1);
    EXPECT_EQ(writer.FirstError().code, AviError::Write);
    const std::string first = writer.FirstError().text;
    EXPECT_FALSE(writer.CloseMovieFile());
    EXPECT_EQ(writer.FirstError().text, first);
    EXPECT_EQ(test::ReadBytes(path), "kept");
    // Listing the folder also catches a leftover working file, which a check of m.avi alone would
    // miss.
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"m.avi"});
}

TEST(CAviCreator2, MissingFolderGivesNoFile)
{
    TempDir dir;
    CAviCreator2 writer;
    EXPECT_FALSE(writer.OpenMovieFile((dir / "gone" / "m.avi").string()));
    EXPECT_EQ(writer.FirstError().code, AviError::Open);
    // Without an open movie a frame is refused, and the Open error stays the one reported.
    EXPECT_FALSE(writer.AddFrame(Packed(8, 8, 24, 0), "DIB", 10));
    EXPECT_EQ(writer.FirstError().code, AviError::Open);
    EXPECT_FALSE(writer.CloseMovieFile());
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// A movie whose writer goes away before it is closed leaves nothing behind.
TEST(CAviCreator2, AbandonedMovieLeavesNoFile)
{
    TempDir dir;
    {
        // The inner scope destroys the writer while the movie is still open, after one frame was
        // accepted.
        CAviCreator2 writer;
        ASSERT_TRUE(writer.OpenMovieFile((dir / "m.avi").string()));
        EXPECT_TRUE(writer.AddFrame(Packed(8, 8, 8, 0), "DIB", 10));
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// The compressor choice opens a movie with one stream of its own and no frame: closing it
// writes nothing.
TEST(CAviCreator2, StreamForTheCompressorChoice)
{
    TempDir dir;
    CAviCreator2 writer;
    std::unique_ptr<AviFile> junk;
    ASSERT_TRUE(AviFile::Open((dir / "junk.avi").string(), junk).Ok());
    AviStream* stream = nullptr;
    EXPECT_TRUE(writer.CreateVideoStream(10, 120000, 200, 200, "DIB", junk.get(), stream));
    // The calls below set stream to null when they fail, so the pointer is kept here for
    // ReleaseStream.
    AviStream* made = stream;
    EXPECT_NE(made, nullptr);
    EXPECT_FALSE(writer.CreateVideoStream(10, 120000, 200, 200, "DIB", nullptr, stream));
    EXPECT_EQ(stream, nullptr);
    EXPECT_FALSE(writer.CreateVideoStream(0, 120000, 200, 200, "DIB", junk.get(), stream));
    // The stream is given back before its file is closed. With no frame written, Close then
    // reports Order and no junk.avi appears.
    EXPECT_TRUE(junk->ReleaseStream(made).Ok());
    EXPECT_EQ(junk->Close().code, AviError::Order);
    EXPECT_FALSE(fs::exists(dir / "junk.avi"));
}

}  // namespace
}  // namespace qm
