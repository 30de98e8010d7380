// The movie writer's composition: images read, scaled, drawn over and written as frames, read
// back with FFmpeg's programs.
#include "review/exports/AviCreator2.h"
#include "tests/platform/media/MovieTools.h"
#include "tests/platform/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/shared/ImageViewSettings.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "review/tracing/LayerData.h"
#include "review/overlays/SimpleGraph.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Paths = std::vector<std::string>;

// A colour image whose every pixel differs from its neighbours' (so a wrong source pixel shows).
std::unique_ptr<Image> ColourImage(uint32_t width, uint32_t height, int seed, int format)
{
    std::unique_ptr<Image> image;
    EXPECT_EQ(CImageLoader::CreateFilledImage(image, kKindRGB8, format, width, height, 0), 0);
    uint8_t* p = image->GetBuffer();
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x, p += 3) {
            p[0] = static_cast<uint8_t>((x * 7 + y * 3 + seed * 50) % 256);
            p[1] = static_cast<uint8_t>((x * 2 + y * 11 + seed * 20) % 256);
            p[2] = static_cast<uint8_t>((x * 13 + y + seed) % 256);
        }
    }
    return image;
}

std::unique_ptr<Image> GreyImage(int kind, uint32_t width, uint32_t height, uint32_t value)
{
    std::unique_ptr<Image> image;
    EXPECT_EQ(CImageLoader::CreateFilledImage(image, kind, kFormatTiff, width, height, value), 0);
    return image;
}

std::string Write(const Image& image, const fs::path& path)
{
    EXPECT_EQ(CImageLoader().WriteImage(&image, path.string(), 95, false, false), 0);
    return path.string();
}

std::unique_ptr<Image> Read(const std::string& path)
{
    std::unique_ptr<Image> image;
    EXPECT_EQ(CImageLoader().ReadImage(image, path), 0) << path;
    return image;
}

std::string Probe(const fs::path& movie)
{
    const test::ProgramOutput probe = test::ProbeMovie(movie);
    EXPECT_EQ(probe.err, "");
    return probe.out;
}

std::string ProbeText(const char* codec, int width, int height, const char* format, int frames)
{
    return std::string("codec_name=") + codec + "\nwidth=" + std::to_string(width) +
           "\nheight=" + std::to_string(height) + "\npix_fmt=" + format +
           "\nr_frame_rate=10/1\nnb_read_frames=" + std::to_string(frames) + "\n";
}

// The decoded frames, top-down rgb24.
struct Decoded {
    int width;
    int height;
    std::string bytes;
    const uint8_t* Pixel(int frame, int row, int column) const
    {
        return reinterpret_cast<const uint8_t*>(bytes.data()) +
               ((static_cast<std::size_t>(frame) * height + row) * width + column) * 3;
    }
};

Decoded Decode(const fs::path& movie, int width, int height)
{
    const test::ProgramOutput decoded = test::DecodeMovieRgb(movie);
    EXPECT_EQ(decoded.err, "");
    return Decoded{width, height, decoded.out};
}

class MovieWriter : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test::HaveMoviePrograms()) {
            GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
        }
    }

    // A movie without overlays; the graph's settings are those of the fixture.
    int Make(const Paths& paths, const MovieSettings& settings, MovieReport* report = nullptr,
             const MovieProgress& progress = {}, const fs::path& movie = {})
    {
        return writer.CreateMovie(movie.empty() ? Movie().string() : movie.string(), settings,
                                  titles, graph, indices, layers.empty() ? nullptr : &layers,
                                  points, paths, progress, report);
    }
    fs::path Movie() const { return dir / "movie.avi"; }

    TempDir dir;
    CAviCreator2 writer;
    CImageViewSettings view;
    CSimpleGraph graph{&view};
    Paths titles;
    std::vector<int> indices;
    std::vector<CLayerData> layers;
    std::vector<std::pair<double, double>> points;
};

// Three 1024 x 768 colour JPEGs at 33 %: each frame pixel is the decoded JPEG's source pixel.
TEST_F(MovieWriter, ColourJpegsAtAThird)
{
    Paths paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(
            Write(*ColourImage(1024, 768, i, kFormatJpeg), dir / ("T.0000000" + std::to_string(i))));
        paths.back() += ".jpg";
    }
    MovieSettings settings;
    settings.sizeCode = 3;
    MovieReport report;
    ASSERT_EQ(Make(paths, settings, &report), 1);
    EXPECT_EQ(report.framesWritten, 3);
    EXPECT_EQ(report.framesLeftOut, 0);
    EXPECT_FALSE(report.fileFailed);
    EXPECT_EQ(Probe(Movie()), ProbeText("rawvideo", 341, 256, "bgr24", 3));

    const Decoded decoded = Decode(Movie(), 341, 256);
    ASSERT_EQ(decoded.bytes.size(), 3u * 341 * 256 * 3);
    for (int f = 0; f < 3; ++f) {
        const std::unique_ptr<Image> source = Read(paths[static_cast<std::size_t>(f)]);
        int wrong = 0;
        for (int r = 0; r < 256; ++r) {
            for (int c = 0; c < 341; ++c) {
                const int sr = static_cast<int>(r * 768.0 / 256 + 0.5);
                const int sc = static_cast<int>(c * 1024.0 / 341 + 0.5);
                const uint8_t* want = source->GetBuffer() + (static_cast<std::size_t>(sr) * 1024 + sc) * 3;
                if (std::memcmp(decoded.Pixel(f, r, c), want, 3) != 0) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "frame " << f;
    }
}

// Frame sizes and row lengths of the copy, and the source of each frame pixel, on small images.
TEST(CopyImageToFrame, SizesDepthsAndSources)
{
    MovieFrame frame;
    EXPECT_FALSE(CAviCreator2::CopyImageToFrame(nullptr, frame, 10, 10));
    std::unique_ptr<Image> empty;
    CImageLoader::CreateImage(empty, kKindRGB8);
    EXPECT_FALSE(CAviCreator2::CopyImageToFrame(empty.get(), frame, 10, 10));

    const std::unique_ptr<Image> large = ColourImage(2448, 2024, 0, kFormatTiff);
    ASSERT_TRUE(CAviCreator2::CopyImageToFrame(large.get(), frame, 1224, 1012));
    EXPECT_EQ(frame.width, 1224);
    EXPECT_EQ(frame.height, 1012);
    EXPECT_EQ(frame.rowBytes, 3672u);
    EXPECT_EQ(frame.pixels.size(), 3672u * 1012);
    const std::unique_ptr<Image> wide = ColourImage(1024, 10, 0, kFormatTiff);
    ASSERT_TRUE(CAviCreator2::CopyImageToFrame(wide.get(), frame, 341, 3));
    EXPECT_EQ(frame.rowBytes, 1024u);
    // Never enlarged: 0, or a size not below the image's, is the image's own.
    ASSERT_TRUE(CAviCreator2::CopyImageToFrame(wide.get(), frame, 0, 20));
    EXPECT_EQ(frame.width, 1024);
    EXPECT_EQ(frame.height, 10);

    // Colour to blue-green-red, or the BGR flag's bytes as they are.
    const std::unique_ptr<Image> colour = ColourImage(6, 4, 1, kFormatTiff);
    ASSERT_TRUE(CAviCreator2::CopyImageToFrame(colour.get(), frame, 3, 2));
    const uint8_t* s = colour->GetBuffer() + (2 * 6 + 4) * 3;  // row trunc(1 * 2 + .5), column 4
    EXPECT_EQ(frame.rowBytes, 12u);
    EXPECT_EQ(frame.pixels[12 + 6], s[2]);
    EXPECT_EQ(frame.pixels[12 + 7], s[1]);
    EXPECT_EQ(frame.pixels[12 + 8], s[0]);
    static_cast<ImageRGB8*>(colour.get())->SetBGR(true);
    ASSERT_TRUE(CAviCreator2::CopyImageToFrame(colour.get(), frame, 3, 2));
    EXPECT_EQ(frame.pixels[12 + 6], s[0]);

    // 8-bit frames: grey bytes, 16-bit samples >> 8, colour as its grey copy; rows of whole words.
    MovieFrame grey;
    grey.bitCount = 8;
    const std::unique_ptr<Image> mono16 = GreyImage(kKindMono16, 5, 3, 0xABCD);
    ASSERT_TRUE(CAviCreator2::CopyImageToFrame(mono16.get(), grey, 0, 0));
    EXPECT_EQ(grey.rowBytes, 8u);
    EXPECT_EQ(grey.pixels[8 + 4], 0xAB);
    EXPECT_EQ(grey.pixels[8 + 5], 0);  // padding
    ASSERT_TRUE(CAviCreator2::CopyImageToFrame(colour.get(), grey, 6, 4));
    EXPECT_EQ(grey.pixels.size(), 8u * 4);
    EXPECT_EQ(grey.pixels[2 * 8 + 4], colour->GetPixel(4, 2));
    // A grey image in a colour frame keeps its value in all three bytes.
    const std::unique_ptr<Image> mono8 = GreyImage(kKindMono8, 5, 3, 77);
    ASSERT_TRUE(CAviCreator2::CopyImageToFrame(mono8.get(), frame, 0, 0));
    EXPECT_EQ(frame.rowBytes, 16u);
    EXPECT_EQ(frame.pixels[3 * 4 + 2], 77);
}

// 16-bit mono TIFFs in a grey movie: the upper 8 bits as the palette index. A colour JPEG in
// the same kind of movie becomes grey, not an overrun of the frame.
TEST_F(MovieWriter, GreyMovies)
{
    const Paths tiffs{Write(*GreyImage(kKindMono16, 64, 32, 0x1234), dir / "a"),
                      Write(*GreyImage(kKindMono16, 64, 32, 0xFE01), dir / "b")};
    MovieSettings settings;
    settings.color = false;
    settings.sizeCode = 1;
    ASSERT_EQ(Make(Paths{tiffs[0] + ".tif", tiffs[1] + ".tif"}, settings), 1);
    EXPECT_EQ(Probe(Movie()), ProbeText("rawvideo", 64, 32, "pal8", 2));
    const Decoded decoded = Decode(Movie(), 64, 32);
    ASSERT_EQ(decoded.bytes.size(), 2u * 64 * 32 * 3);
    EXPECT_EQ(decoded.Pixel(0, 5, 7)[0], 0x12);
    EXPECT_EQ(decoded.Pixel(1, 31, 63)[1], 0xFE);

    const std::unique_ptr<Image> colour = ColourImage(640, 480, 2, kFormatJpeg);
    const std::string jpeg = Write(*colour, dir / "c") + ".jpg";
    settings.sizeCode = 2;
    ASSERT_EQ(Make(Paths{jpeg}, settings), 1);
    EXPECT_EQ(Probe(Movie()), ProbeText("rawvideo", 320, 240, "pal8", 1));
    std::unique_ptr<Image> read = Read(jpeg);
    const Decoded frame = Decode(Movie(), 320, 240);
    ASSERT_EQ(frame.bytes.size(), 320u * 240 * 3);
    EXPECT_EQ(frame.Pixel(0, 10, 10)[0], read->GetPixel(20, 20));
}

// The title, a layer line, the graph's border and the tracked point on a black image, in colour
// and in grey (a colour as the mean of its parts).
TEST_F(MovieWriter, Overlays)
{
    const std::string black = Write(*GreyImage(kKindMono8, 900, 600, 0), dir / "black") + ".tif";
    MovieSettings settings;
    settings.titles = true;
    settings.sizeCode = 2;
    titles = {"Test.00000100.jpg", "Test.00000200.jpg"};
    indices = {7, 8};
    CLayerData layer;
    layer.AppendPoint({20, 400}, CLayerData::kEditorLabel);
    layer.AppendPoint({380, 400}, CLayerData::kEditorLabel);
    layer.SetColour(0x0000FF);  // red
    layer.SetLineWidth(1);
    layer.SetPointsVisible(false);
    layers = {layer, CLayerData()};
    view.m_showGraphOveralay = 1;
    view.m_graphBorderColor = 0x00FF00;  // green
    view.m_showTrackedPoint = true;
    view.m_trackedPointColor = 0xFF0000;  // blue
    view.m_trackedPointPenWidth = 1;
    view.m_trackedPointRadius = 20;
    view.m_zoomX = view.m_zoomY = 0.5;
    points = {{500, 200}, {-100, -100}};

    ASSERT_EQ(Make(Paths{black, black}, settings), 1);
    EXPECT_EQ(Probe(Movie()), ProbeText("rawvideo", 450, 300, "bgr24", 2));
    const Decoded d = Decode(Movie(), 450, 300);
    ASSERT_EQ(d.bytes.size(), 2u * 450 * 300 * 3);
    auto bright = [&](int f, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = d.Pixel(f, y, x);
                n += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        }
        return n;
    };
    EXPECT_GT(bright(0, 40, 5, 160, 22), 10);  // white title text
    EXPECT_EQ(bright(0, 0, 0, 450, 4), 0);     // nothing above it
    EXPECT_EQ(bright(0, 0, 24, 450, 300), 0);
    // The layer's line on row 200 (400 / 2) in its colour, only there.
    EXPECT_EQ(std::vector<uint8_t>(d.Pixel(0, 200, 100), d.Pixel(0, 200, 100) + 3),
              (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(d.Pixel(0, 198, 100)[0], 0);
    EXPECT_EQ(d.Pixel(0, 202, 100)[0], 0);
    EXPECT_EQ(d.Pixel(1, 200, 100)[0], 0);  // the second frame's layer is empty
    // The graph's border at (400, 400) x 0.5, on both frames.
    for (int f : {0, 1}) {
        EXPECT_EQ(d.Pixel(f, 220, 200)[1], 255) << f;
        EXPECT_EQ(d.Pixel(f, 200, 300)[1], 255) << f;
        EXPECT_EQ(d.Pixel(f, 220, 199)[1], 0) << f;
        EXPECT_EQ(d.Pixel(f, 220, 201)[1], 0) << f;
    }
    // The cross-hair at (250, 100), radius 10: a tick from 4 to 12 pixels right of the centre.
    EXPECT_EQ(d.Pixel(0, 100, 258)[2], 255);
    EXPECT_EQ(d.Pixel(0, 100, 252)[2], 0);
    int blue = 0;
    for (std::size_t i = 0; i + 2 < d.bytes.size() / 2; i += 3) {
        blue += static_cast<uint8_t>(d.bytes[i + 2]) == 255 && d.bytes[i] == 0;
    }
    EXPECT_GT(blue, 40);
    int secondBlue = 0;
    for (std::size_t i = d.bytes.size() / 2; i + 2 < d.bytes.size(); i += 3) {
        secondBlue += static_cast<uint8_t>(d.bytes[i + 2]) == 255 && d.bytes[i] == 0;
    }
    EXPECT_EQ(secondBlue, 0);  // (-100, -100) draws nothing in the frame

    // Titles off the bottom: the text's top at height - 5.
    settings.titleYFromTop = false;
    settings.color = false;
    view.m_showGraphOveralay = 0;
    ASSERT_EQ(Make(Paths{black}, settings), 1);
    EXPECT_EQ(Probe(Movie()), ProbeText("rawvideo", 450, 300, "pal8", 1));
    const Decoded g = Decode(Movie(), 450, 300);
    int above = 0;
    int below = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 40; x < 200; ++x) {
            if (g.Pixel(0, y, x)[0] > 200) {
                (y >= 295 ? below : above) += 1;
            }
        }
    }
    EXPECT_GT(below, 3);
    EXPECT_EQ(above, 0);
    // Red in a grey frame: round(255 / 3); blue cross-hair likewise.
    EXPECT_EQ(g.Pixel(0, 200, 100)[0], 85);
    EXPECT_EQ(g.Pixel(0, 100, 258)[0], 85);
}

// Failures: no images, no folder, an unreadable image, a size apart, a user's stop.
TEST_F(MovieWriter, FailuresAndCancel)
{
    MovieSettings settings;
    settings.sizeCode = 1;
    MovieReport report;
    EXPECT_EQ(Make(Paths{}, settings, &report), -1);
    EXPECT_FALSE(fs::exists(Movie()));

    const std::string a = Write(*ColourImage(40, 30, 0, kFormatTiff), dir / "a") + ".tif";
    const std::string b = Write(*ColourImage(40, 30, 1, kFormatTiff), dir / "b") + ".tif";
    EXPECT_EQ(Make(Paths{a}, settings, &report, {}, dir / "missing" / "m.avi"), 1);
    EXPECT_TRUE(report.fileFailed);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The unreadable image, a damaged file and a read failure not repeating the image before.
    test::WriteBytes(dir / "bad.jpg", "not a jpeg");
    ASSERT_EQ(Make(Paths{a, (dir / "bad.jpg").string(), b}, settings, &report), 1);
    EXPECT_EQ(report.framesWritten, 2);
    EXPECT_EQ(report.framesLeftOut, 1);
    EXPECT_FALSE(report.fileFailed);
    EXPECT_EQ(Probe(Movie()), ProbeText("rawvideo", 40, 30, "bgr24", 2));

    // Smaller than the size code gives no pixels; another size than the first does not fit.
    const std::string tiny = Write(*ColourImage(3, 3, 0, kFormatTiff), dir / "tiny") + ".tif";
    const std::string other = Write(*ColourImage(48, 30, 0, kFormatTiff), dir / "other") + ".tif";
    settings.sizeCode = 4;
    ASSERT_EQ(Make(Paths{tiny, a, other, b}, settings, &report), 1);
    EXPECT_EQ(report.framesWritten, 2);
    EXPECT_EQ(report.framesLeftOut, 2);
    EXPECT_EQ(Probe(Movie()), ProbeText("rawvideo", 10, 7, "bgr24", 2));

    // Stopped after the second of five: no new file, the old movie untouched.
    const std::string before = test::ReadBytes(Movie());
    std::vector<int> seen;
    ASSERT_EQ(Make(Paths{a, b, a, b, a}, settings, &report, [&](int done, int count) {
                  seen.push_back(done * 10 + count);
                  return done < 2;
              }),
              1);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(seen, (std::vector<int>{15, 25}));
    EXPECT_EQ(test::ReadBytes(Movie()), before);
    EXPECT_EQ(test::FolderNames(dir.Path()).size(), 6u);  // no temporary left beside it
}

TEST_F(MovieWriter, MotionJpeg)
{
    const std::string a = Write(*ColourImage(64, 48, 0, kFormatTiff), dir / "a") + ".tif";
    writer.CompressionOptions() = MovieCompression{MovieCompression::Kind::MotionJpeg, 90};
    MovieSettings settings;
    settings.sizeCode = 1;
    ASSERT_EQ(Make(Paths{a, a}, settings), 1);
    EXPECT_EQ(Probe(Movie()), ProbeText("mjpeg", 64, 48, "yuvj420p", 2));
}

TEST(ImageKind, FromTheHeader)
{
    TempDir dir;
    const CImageLoader loader;
    const std::string colour = Write(*ColourImage(8, 8, 0, kFormatJpeg), dir / "c") + ".jpg";
    std::unique_ptr<Image> grey;
    CImageLoader::CreateFilledImage(grey, kKindMono8, kFormatJpeg, 8, 8, 9);
    const std::string greyJpeg = Write(*grey, dir / "g") + ".jpg";
    const std::string colourTiff = Write(*ColourImage(8, 8, 0, kFormatTiff), dir / "c") + ".tif";
    const std::string mono16 = Write(*GreyImage(kKindMono16, 8, 8, 1), dir / "m") + ".tif";
    test::WriteBytes(dir / "bad.jpg", "x");
    const std::vector<std::tuple<std::string, int, int>> cases{
        {colour, 0, kKindRGB8},
        {greyJpeg, 0, kKindMono8},
        {colourTiff, 0, kKindRGB8},
        {mono16, 0, kKindMono16},
        {(dir / "bad.jpg").string(), 4, -7},
        {(dir / "none.tif").string(), 4, -7},
        {(dir / "x.png").string(), 3, -7},
    };
    for (const auto& [path, result, kind] : cases) {
        int got = -7;
        EXPECT_EQ(loader.GetImageKind(path, got), result) << path;
        EXPECT_EQ(got, kind) << path;
    }
}

}  // namespace
}  // namespace qm
