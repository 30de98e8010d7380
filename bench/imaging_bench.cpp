// The frame path: composing a simulated frame, capturing it into the ring, resizing, and writing
// image-series files. The live display captures every 67 ms and the engines save frames at the
// image rate, so each of these should stay far below a frame period.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/ImageFunc.h"
#include "imaging/ImageLoader.h"
#include "imaging/VirtualCamera.h"
#include "platform/media/SimulatedGrabber.h"

namespace {

using namespace qm;

class NoTimer : public TimerHost {
public:
    int SetTimer(int id, int) override { return id; }
    int KillTimer(int) override { return 1; }
};

struct Stretch : SimulatedStretchSource {
    double GetAxisX() const override { return x; }
    double GetAxisY() const override { return 3600.0; }
    bool HasSampleRing() const override { return false; }
    int32_t GetSampleCount() const override { return 0; }
    int32_t GetNewestSampleX() const override { return 0; }
    int32_t GetNewestSampleY() const override { return 0; }
    double x = 4800.0;
};

std::unique_ptr<Image> Texture()
{
    std::unique_ptr<Image> t;
    CImageLoader::CreateFilledImage(t, kKindMono8, kFormatTiff, 640, 480, 0);
    for (uint32_t i = 0; i < 640 * 480; ++i) {
        t->SetAt(i, (i * 2654435761u) >> 24);
    }
    return t;
}

// Opens the camera on a texture file that exists only for the opening.
void OpenWithTexture(VirtualCamera& camera)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qm_bench_texture_" + std::to_string(::getpid()) + ".tif"))
                                 .string();
    auto t = Texture();
    CImageLoader().WriteImage(t.get(), path, 0, false, true);
    camera.SetTexturePath(path);
    camera.Open();
    std::filesystem::remove(path);
}

// state.range(0): 0 the factors stay (the stretched texture is reused), 1 they change each frame.
void BM_VirtualGrab(benchmark::State& state)
{
    VirtualCamera camera;
    OpenWithTexture(camera);
    Stretch stretch;
    camera.SetEngineLink(&stretch);
    std::unique_ptr<Image> frame;
    camera.CreateFrameImage(frame, 0);
    for (auto _ : state) {
        if (state.range(0) != 0) {
            stretch.x = stretch.x == 4800.0 ? 4801.0 : 4800.0;
        }
        benchmark::DoNotOptimize(camera.Grab(frame.get()));
    }
}
BENCHMARK(BM_VirtualGrab)->Arg(0)->Arg(1);

void BM_VirtualCapture(benchmark::State& state)
{
    VirtualCamera camera;
    OpenWithTexture(camera);
    NoTimer host;
    camera.StartLive(host);
    for (auto _ : state) {
        benchmark::DoNotOptimize(camera.Capture(nullptr));
    }
}
BENCHMARK(BM_VirtualCapture);

void BM_Resize(benchmark::State& state)
{
    std::unique_ptr<Image> source;
    CImageLoader::CreateFilledImage(source, kKindRGB8, kFormatTiff, 1280, 960, 77);
    std::unique_ptr<Image> work;
    for (auto _ : state) {
        CImageLoader::CloneImage(work, source.get());
        benchmark::DoNotOptimize(ImageFunc::Resize(*work, 0.7, 0.7));
    }
}
BENCHMARK(BM_Resize);

// state.range(0): 0 TIFF uncompressed, 1 TIFF LZW, 2 JPEG quality 75.
void BM_WriteFrame(benchmark::State& state)
{
    std::unique_ptr<Image> frame;
    CImageLoader::CreateFilledImage(frame, kKindMono8, state.range(0) == 2 ? kFormatJpeg : kFormatTiff,
                                    1280, 960, 0);
    auto texture = Texture();
    for (uint32_t y = 0; y < 960; ++y) {
        for (uint32_t x = 0; x < 1280; ++x) {
            frame->SetPixel(static_cast<int>(x), static_cast<int>(y),
                            texture->GetPixel(static_cast<int>(x % 640), static_cast<int>(y % 480)));
        }
    }
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("qm_bench_frame_" + std::to_string(::getpid())))
                                 .string();
    CImageLoader loader;
    for (auto _ : state) {
        benchmark::DoNotOptimize(loader.WriteImage(frame.get(), base, 75, state.range(0) == 1, true));
    }
    std::filesystem::remove(base + ".tif");
    std::filesystem::remove(base + ".jpg");
}
BENCHMARK(BM_WriteFrame)->Arg(0)->Arg(1)->Arg(2);

// The simulated camera's frame as the bench draws it at 15 frames a second: the picture moved
// by a fraction of a row, then state.range(0) grey levels of sensor noise, then the frame
// stamp; 2048 x 2048 grey (the 33UX's full frame) or state.range(1) 1 for RGB24.
void BM_SimulatedFrame(benchmark::State& state)
{
    constexpr int kSide = 2048;
    const int bytesPerPixel = state.range(1) != 0 ? 3 : 1;
    std::vector<uint8_t> picture(size_t{kSide} * kSide);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    }
    const std::vector<int16_t> noise =
        state.range(0) > 0 ? MakeSensorNoiseTable(static_cast<double>(state.range(0)))
                           : std::vector<int16_t>();
    std::vector<uint8_t> frame;
    uint64_t random = 1;
    double shift = 0.0;
    uint32_t stamp = 0;
    for (auto _ : state) {
        shift += 0.37;
        DrawShiftedPicture(picture, kSide, kSide, shift, bytesPerPixel,
                           bytesPerPixel == 1 ? RowOrder::TopDown : RowOrder::BottomUp, frame);
        if (!noise.empty()) {
            AddSensorNoise(noise, kSide, kSide, bytesPerPixel, random, frame);
        }
        DrawFrameStamp(++stamp, kSide, kSide, bytesPerPixel,
                       bytesPerPixel == 1 ? RowOrder::TopDown : RowOrder::BottomUp, frame);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_SimulatedFrame)->Args({0, 0})->Args({16, 0})->Args({40, 0})->Args({16, 1})
    ->Unit(benchmark::kMillisecond);

// The sensor noise alone on a 2048 x 2048 frame of state.range(0) bytes a pixel.
void BM_SensorNoise(benchmark::State& state)
{
    constexpr int kSide = 2048;
    const auto bytesPerPixel = static_cast<int>(state.range(0));
    const std::vector<int16_t> noise = MakeSensorNoiseTable(16.0);
    std::vector<uint8_t> frame(size_t{kSide} * kSide * static_cast<size_t>(bytesPerPixel), 128);
    uint64_t random = 1;
    for (auto _ : state) {
        AddSensorNoise(noise, kSide, kSide, bytesPerPixel, random, frame);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_SensorNoise)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The optics' blur, once per picture (when the picture or the blur is set): 2048 x 2048 at
// state.range(0) tenths of a pixel.
void BM_BlurPicture(benchmark::State& state)
{
    constexpr int kSide = 2048;
    std::vector<uint8_t> picture(size_t{kSide} * kSide);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            BlurPicture(picture, kSide, kSide, static_cast<double>(state.range(0)) / 10.0));
    }
}
BENCHMARK(BM_BlurPicture)->Arg(15)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
