// The compression engine's pacing under a real sample's load, against a plain
// clock_nanosleep (TIMER_ABSTIME) loop on the same grid with the same load, run one after the
// other in this process. The load of a sample is the engine's own TrackTip on a 1280 x 960
// speckle frame shifted by a known amount, plus a JPEG write once a second.
//
// Per case: lateness of each sample past its grid time (p50, p99, max, in ms) for the engine's
// wait and for the loop, the ratios engine / loop, dropped ticks (a late tick the engine's
// wait skipped; the loop never skips), and drift: the mean lateness of the last 50 samples
// minus that of the first 50.
//
// The biaxial tick: a whole run of the biaxial engine on the simulated tester (100 Hz) and the
// simulated camera, 600 ticks of its 50 ms timer. The engine's timer is the real multimedia
// timer, made through the engines' timer maker so that each tick is stamped: its start
// lateness against the 50 ms grid, its duration, and the ticks longer than 50 ms; the same
// clock_nanosleep loop runs beside it for the baseline.
//
// Figures are printed as tables and as counters; nothing is asserted.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "devices/MultimediaTimer.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/shared/EngineTimer.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "imaging/VirtualCamera.h"
#include "platform/ProcessClock.h"
#include "tests/engines/HeadlessDriver.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr int kSamples = 300;

int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepUntilNs(int64_t deadline)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000LL);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

struct Lateness {
    std::vector<double> ms;  // per sample taken
    int dropped = 0;

    double Quantile(double q) const
    {
        if (ms.empty()) {
            return 0.0;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))];
    }
    double Drift() const
    {
        if (ms.size() < 100) {
            return 0.0;
        }
        const double first = std::accumulate(ms.begin(), ms.begin() + 50, 0.0) / 50.0;
        const double last = std::accumulate(ms.end() - 50, ms.end(), 0.0) / 50.0;
        return last - first;
    }
};

// One sample's work: the engine tracks the tip on the next frame of a small cycle of shifted
// speckle frames; at every whole second of sample time the frame is written as a JPEG.
class SampleLoad {
public:
    SampleLoad()
    {
        cv::Mat noise(kHeight + 64, kWidth, CV_32F);
        cv::RNG rng(7);
        rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
        cv::Mat smooth;
        cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
        cv::normalize(smooth, m_field, 0, 255, cv::NORM_MINMAX, CV_8U);
        for (int shift = 0; shift < 8; ++shift) {
            m_frames.push_back(Frame(shift));
        }
        engine.referenceImage1 = Frame(0);
        engine.currentImage1 = Frame(0);
        engine.InitTrackerSearch();
        engine.referencePoint.x = kWidth / 2;
        engine.referencePoint.y = kHeight / 2;
        engine.currentPoint = engine.referencePoint;
        m_folder = std::filesystem::temp_directory_path() /
                   ("qm_pacing_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    ~SampleLoad()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    void Run(int index, int timeMs)
    {
        engine.currentImage1->CopyFrom(*m_frames[static_cast<size_t>(index) % m_frames.size()]);
        engine.TrackTip(3);
        if (timeMs % 1000 == 0) {
            m_loader.WriteImage(engine.currentImage1.get(),
                                (m_folder / ("bench." + std::to_string(timeMs))).string(), 75, true,
                                false);
        }
    }

    qm::CollectTessivaneCrimble engine;

private:
    std::unique_ptr<qm::Image> Frame(int shift) const
    {
        auto image = std::make_unique<qm::ImageMono8>();
        image->SetSize(kWidth, kHeight);
        image->SetFileFormat(qm::kFormatJpeg);
        uint8_t* out = image->GetBuffer();
        for (int row = 0; row < kHeight; ++row) {
            std::copy_n(m_field.ptr<uint8_t>(row + 32 - shift), kWidth,
                        out + static_cast<size_t>(row) * image->GetRowBytes());
        }
        return image;
    }

    cv::Mat m_field;
    std::vector<std::unique_ptr<qm::Image>> m_frames;
    qm::CImageLoader m_loader;
    std::filesystem::path m_folder;
};

// The engine's waits: exact (no drop) or with the drop rule; the lateness of each sample
// taken is measured against the grid time it was stamped with.
Lateness RunEngine(SampleLoad& load, double rateHz, bool exact)
{
    qm::CollectTessivaneCrimble& engine = load.engine;
    engine.samplingRateHz = rateHz;
    engine.sampleCount = 0;
    engine.sampleTimeMs = 0;
    engine.samplingStartMs = static_cast<double>(qm::NowMs());
    Lateness out;
    int counter = 0;
    for (int i = 0; i < kSamples; ++i) {
        load.Run(i, engine.sampleTimeMs);
        const int before = counter;
        if (exact) {
            engine.WaitNextSampleExact(&counter);
        } else {
            engine.WaitNextSample(true, &counter);
        }
        out.dropped += counter - before - 1;
        const int64_t due = qm::RealClockTimePoint(static_cast<int64_t>(engine.samplingStartMs) +
                                                   engine.sampleTimeMs)
                                .time_since_epoch()
                                .count();
        out.ms.push_back(static_cast<double>(NowNs() - due) / 1e6);
    }
    return out;
}

// The reference: the same grid (sample n at floor(n * 1000 / rate + 0.5) ms) and load, with
// clock_nanosleep on absolute deadlines.
Lateness RunLoop(SampleLoad& load, double rateHz)
{
    Lateness out;
    const int64_t start = NowNs();
    int timeMs = 0;
    for (int n = 1; n <= kSamples; ++n) {
        load.Run(n - 1, timeMs);
        timeMs = static_cast<int>(std::floor(n * 1000.0 / rateHz + 0.5));
        const int64_t deadline = start + static_cast<int64_t>(timeMs) * 1000000LL;
        SleepUntilNs(deadline);
        out.ms.push_back(static_cast<double>(NowNs() - deadline) / 1e6);
    }
    return out;
}

double Ratio(double a, double b)
{
    return b > 0.0 ? a / b : 0.0;
}

void Report(benchmark::State& state, const char* name, const Lateness& engine, const Lateness& loop)
{
    const double q[] = {0.5, 0.99, 1.0};
    const char* label[] = {"p50", "p99", "max"};
    std::printf("\n%s, %d samples\n%-8s %10s %10s %8s\n", name, kSamples, "", "engine ms",
                "loop ms", "ratio");
    for (int i = 0; i < 3; ++i) {
        const double e = engine.Quantile(q[i]);
        const double l = loop.Quantile(q[i]);
        std::printf("%-8s %10.3f %10.3f %8.2f\n", label[i], e, l, Ratio(e, l));
        state.counters[std::string("engine_") + label[i] + "_ms"] = e;
        state.counters[std::string("loop_") + label[i] + "_ms"] = l;
        state.counters[std::string(label[i]) + "_ratio"] = Ratio(e, l);
    }
    std::printf("%-8s %10d %10d\n%-8s %10.3f %10.3f\n", "dropped", engine.dropped, loop.dropped,
                "drift", engine.Drift(), loop.Drift());
    state.counters["engine_dropped"] = engine.dropped;
    state.counters["engine_drift_ms"] = engine.Drift();
    state.counters["loop_drift_ms"] = loop.Drift();
    std::fflush(stdout);
}

// Argument: 1 WaitNextSampleExact at 15 Hz (the tester controller), 0 WaitNextSample at 5 Hz.
void BM_CompressionPacing(benchmark::State& state)
{
    const bool exact = state.range(0) != 0;
    const double rateHz = exact ? 15.0 : 5.0;
    SampleLoad load;
    Lateness engine;
    Lateness loop;
    for (auto _ : state) {
        engine = RunEngine(load, rateHz, exact);
        loop = RunLoop(load, rateHz);
    }
    Report(state, exact ? "WaitNextSampleExact at 15 Hz" : "WaitNextSample at 5 Hz", engine, loop);
}

// --- The biaxial tick ---

struct TickFigures {
    Lateness start;                  // ms past the tick's grid time
    std::vector<double> durationMs;  // of the engine's tick
};

// The real timer with every tick stamped around the engine's callback.
class StampedTimer final : public qm::EngineTimer, private qm::CMultimediaTimerCallback {
public:
    StampedTimer(qm::CMultimediaTimerCallback& inner, TickFigures& figures)
        : m_inner(inner), m_figures(figures)
    {
    }
    ~StampedTimer() override { m_timer.Stop(); }
    bool Start(int delayMs, int& error, int resolutionMs) override
    {
        return m_timer.Start(delayMs, error, resolutionMs);
    }
    void Stop() override
    {
        m_timer.Stop();
        m_figures.start.dropped = static_cast<int>(m_timer.TicksDropped());
    }

private:
    bool OnTimer() override
    {
        const int64_t begin = NowNs();
        const int64_t due =
            qm::RealClockTimePoint(m_timer.TickDeadlineMs()).time_since_epoch().count();
        const bool more = m_inner.OnTimer();
        m_figures.start.ms.push_back(static_cast<double>(begin - due) / 1e6);
        m_figures.durationMs.push_back(static_cast<double>(NowNs() - begin) / 1e6);
        return more;
    }
    void OnStarted() override { m_inner.OnStarted(); }
    void OnStopped() override { m_inner.OnStopped(); }

    qm::CMultimediaTimerCallback& m_inner;
    TickFigures& m_figures;
    qm::CMultimediaTimer m_timer{this};
};

std::string BiaxialFile(const std::string& blocks)
{
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneBiaxial\r\n\r\nBEGIN_BLOCK\r\n" +
           blocks;
}

// 15 s of stretch and 15 s of recover: 600 ticks of 50 ms.
TickFigures RunBiaxial()
{
    TickFigures figures;
    const qm::EngineTimerMaker previous =
        qm::InstallEngineTimerMaker([&figures](qm::CMultimediaTimerCallback& callback) {
            return std::unique_ptr<qm::EngineTimer>(new StampedTimer(callback, figures));
        });
    {
        qm::test::OffscreenApplication app;
        qm::test::HeadlessDriver driver;
        const std::string hardware = BiaxialFile(
            "\r\nBEGIN_DEVICES\r\n0\ttvVirtual\r\n\r\nBEGIN_CAMERAS\r\n1\tVirtualCamera\r\n"
            "\r\nBEGIN_DISPLAYS\r\n1\tVideo\t1\tLive_Video\t640\t480\t200\t200\r\n");
        const std::string test = BiaxialFile(
            "\r\nBEGIN_CONTROLS\r\nTimestamp\tMilliSeconds\r\nSampleSizeX_um\t5000\r\n"
            "SampleSizeY_um\t5000\r\n"
            "OutputColumns\tCycle\tTime_S\t0_Size_um\t1_Size_um\t0_Force_mN\t1_Force_mN\r\n"
            "\r\nBEGIN_MULTISET\r\n"
            "Name\tXMode\tXFunction\tXUnits\tXMagnitude\tXPreloadType\tXPreloadMag\tYMode\t"
            "YFunction\tYUnits\tYMagnitude\tYPreloadType\tYPreloadMag\tStretchDurationSec\t"
            "RecoveryDurationSec\tHoldTimeSec\tRestTimeSec\tNumReps\tDataFreqHz\tImageFreqHz\t"
            "SendCOM\t\r\n"
            "Data1\tDisp\tRamp\t%\t10\tNone\t0\tDisp\tRamp\t%\t10\tNone\t0\t15\t15\t0\t0\t1\t"
            "10\t5\t_\t\r\n");
        if (driver.Load(hardware, test) == 1) {
            std::error_code ignored;
            const std::filesystem::path exe =
                std::filesystem::read_symlink("/proc/self/exe", ignored);
            if (auto* camera = dynamic_cast<qm::VirtualCamera*>(driver.collection->GetCamera(1))) {
                camera->SetTexturePath(exe.parent_path().parent_path() / "texture.jpg");
            }
            driver.StartWorker();
            if (driver.Execute()) {
                driver.WaitForRun(60000);
            }
        }
        driver.Destroy();
    }
    qm::InstallEngineTimerMaker(previous);
    return figures;
}

// The baseline: a clock_nanosleep loop on a 50 ms grid for the same number of ticks, run
// beside the engine's.
Lateness RunTickLoop(int ticks)
{
    Lateness out;
    const int64_t start = NowNs();
    for (int k = 1; k <= ticks; ++k) {
        const int64_t deadline = start + static_cast<int64_t>(k) * 50000000LL;
        SleepUntilNs(deadline);
        out.ms.push_back(static_cast<double>(NowNs() - deadline) / 1e6);
    }
    return out;
}

void BM_BiaxialTick(benchmark::State& state)
{
    TickFigures engine;
    Lateness loop;
    for (auto _ : state) {
        std::thread reference([&] { loop = RunTickLoop(600); });
        engine = RunBiaxial();
        reference.join();
    }
    Lateness duration;
    duration.ms = engine.durationMs;
    const int longTicks = static_cast<int>(std::count_if(
        engine.durationMs.begin(), engine.durationMs.end(), [](double ms) { return ms > 50.0; }));
    const double q[] = {0.5, 0.99, 1.0};
    const char* label[] = {"p50", "p99", "max"};
    std::printf(
        "\nBiaxial tick on the simulated tester (100 Hz), %zu ticks of 50 ms\n"
        "%-8s %12s %12s %10s %12s\n",
        engine.durationMs.size(), "", "start late", "loop late", "ratio", "duration");
    for (int i = 0; i < 3; ++i) {
        const double e = engine.start.Quantile(q[i]);
        const double l = loop.Quantile(q[i]);
        const double d = duration.Quantile(q[i]);
        std::printf("%-8s %12.3f %12.3f %10.2f %12.3f\n", label[i], e, l, Ratio(e, l), d);
        state.counters[std::string("tick_late_") + label[i] + "_ms"] = e;
        state.counters[std::string("loop_late_") + label[i] + "_ms"] = l;
        state.counters[std::string("tick_duration_") + label[i] + "_ms"] = d;
        state.counters[std::string(label[i]) + "_ratio"] = Ratio(e, l);
    }
    std::printf("ticks longer than 50 ms: %d; ticks the timer dropped: %d\n", longTicks,
                engine.start.dropped);
    state.counters["ticks"] = static_cast<double>(engine.durationMs.size());
    state.counters["ticks_over_50ms"] = longTicks;
    state.counters["timer_dropped"] = engine.start.dropped;
    std::fflush(stdout);
}

BENCHMARK(BM_BiaxialTick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_CompressionPacing)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
