// Movie export: frames per second appended at half the full camera size (1224 x 1012, colour),
// uncompressed and Motion-JPEG. A movie of a few hundred review images should take seconds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "review/exports/AviCreator2.h"

namespace {

using namespace qm;

constexpr int kWidth = 1224;
constexpr int kHeight = 1012;
constexpr int kFramesPerMovie = 20;  // keeps the files on disk small

// The divisors keep each gradient within a byte across the whole frame: with number 1 the blue
// channel peaks at 1223 / 5 + 1 = 245, green at 1011 / 4 = 252 and red at 2234 / 9 = 248. From
// number 12 on, blue wraps to 0 at the right edge.
std::vector<uint8_t> Picture(int number)
{
    std::vector<uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* px = bgr.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
            px[0] = static_cast<uint8_t>(x / 5 + number);
            px[1] = static_cast<uint8_t>(y / 4);
            px[2] = static_cast<uint8_t>((x + y) / 9);
        }
    }
    return bgr;
}

void AppendFrames(benchmark::State& state, MovieCompression options)
{
    // mkdtemp overwrites the six X characters in place, so the string must stay mutable.
    std::string folder = (std::filesystem::temp_directory_path() / "qm-movie-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = folder + "/m.avi";
    // Packed once, ahead of the loop, so the timing covers appending alone.
    const std::vector<uint8_t> packed = PackFrame(Picture(1).data(), kWidth, kHeight, 24);
    CAviCreator2 writer;
    writer.CompressionOptions() = options;
    writer.OpenMovieFile(path);
    int64_t frames = 0;
    for (auto _ : state) {
        if (!writer.AddFrame(packed, "DIB", 10)) {
            state.SkipWithError(writer.FirstError().text.c_str());
            // Leaving by break, not return, still closes the movie and deletes the folder below.
            break;
        }
        if (++frames % kFramesPerMovie == 0) {
            // Closing and reopening stay untimed. A raw frame holds 1224 * 1012 * 3 = 3,716,064
            // bytes, so 20 come to about 74 MB.
            state.PauseTiming();
            writer.CloseMovieFile();
            writer.OpenMovieFile(path);
            state.ResumeTiming();
        }
    }
    writer.CloseMovieFile();
    // Counts only frames that were added, which yields the frames per second.
    state.SetItemsProcessed(frames);
    std::filesystem::remove_all(folder);
}

void BM_MovieRaw24(benchmark::State& state)
{
    AppendFrames(state, MovieCompression{});
}

void BM_MovieMotionJpeg24(benchmark::State& state)
{
    AppendFrames(state, MovieCompression{MovieCompression::Kind::MotionJpeg, 90});
}

}  // namespace

BENCHMARK(BM_MovieRaw24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovieMotionJpeg24)->Unit(benchmark::kMillisecond);
