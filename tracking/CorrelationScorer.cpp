#include "tracking/CorrelationScorer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/Image.h"
#include "tracking/NCCTracker.h"
#include "tracking/TrackingDetail.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_SCORER_X86 1
#endif

namespace qm::tracking_detail {
namespace {

using math::Vector2;

// Sums of t v over the template for `count` locations one pixel apart: tv[j] += sum over the
// taps of weight * base[offset + j]. The taps come in pairs (two int16 weights in one int32,
// two offsets), summed in 32 bits for blockPairs pairs at a time, which the caller has sized
// so that no 32-bit sum can overflow, and then added into the 64-bit totals. Loads may run up
// to 16 values past the last location: the patch is padded for that; tv has room for count
// rounded up to 16.
using DotProducts = void (*)(const int16_t* base, const int32_t* offsets, const int32_t* weights,
                             size_t pairs, size_t blockPairs, size_t count, int64_t* tv);

void DotProductsScalar(const int16_t* base, const int32_t* offsets, const int32_t* weights,
                       size_t pairs, size_t blockPairs, size_t count, int64_t* tv)
{
    for (size_t j = 0; j < count; ++j) {
        for (size_t first = 0; first < pairs; first += blockPairs) {
            const size_t end = std::min(pairs, first + blockPairs);
            int32_t sum = 0;
            for (size_t k = first; k < end; ++k) {
                const auto w0 = static_cast<int16_t>(static_cast<uint32_t>(weights[k]) & 0xFFFFu);
                const auto w1 = static_cast<int16_t>(static_cast<uint32_t>(weights[k]) >> 16);
                sum += w0 * base[offsets[2 * k] + static_cast<ptrdiff_t>(j)] +
                       w1 * base[offsets[2 * k + 1] + static_cast<ptrdiff_t>(j)];
            }
            tv[j] += sum;
        }
    }
}

#ifdef QM_SCORER_X86
// Baseline x86-64: eight locations at a time with SSE2's multiply-add of int16 pairs.
void DotProductsSse2(const int16_t* base, const int32_t* offsets, const int32_t* weights,
                     size_t pairs, size_t blockPairs, size_t count, int64_t* tv)
{
    alignas(16) int32_t lanes[8];
    for (size_t j = 0; j < count; j += 8) {
        const int16_t* at = base + j;
        for (size_t first = 0; first < pairs; first += blockPairs) {
            const size_t end = std::min(pairs, first + blockPairs);
            __m128i low = _mm_setzero_si128();
            __m128i high = _mm_setzero_si128();
            for (size_t k = first; k < end; ++k) {
                const __m128i w = _mm_set1_epi32(weights[k]);
                const __m128i a =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offsets[2 * k]));
                const __m128i b =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offsets[2 * k + 1]));
                low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
                high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), high);
            for (int l = 0; l < 8; ++l) {
                tv[j + static_cast<size_t>(l)] += lanes[l];
            }
        }
    }
}

// The same with AVX2, sixteen locations at a time; chosen at run time where the CPU has it.
__attribute__((target("avx2"))) void DotProductsAvx2(const int16_t* base, const int32_t* offsets,
                                                     const int32_t* weights, size_t pairs,
                                                     size_t blockPairs, size_t count, int64_t* tv)
{
    // The unpacks work within 128-bit halves: low holds locations 0-3 and 8-11, high 4-7 and
    // 12-15.
    static constexpr int kLowLanes[8] = {0, 1, 2, 3, 8, 9, 10, 11};
    static constexpr int kHighLanes[8] = {4, 5, 6, 7, 12, 13, 14, 15};
    alignas(32) int32_t lanes[16];
    for (size_t j = 0; j < count; j += 16) {
        const int16_t* at = base + j;
        for (size_t first = 0; first < pairs; first += blockPairs) {
            const size_t end = std::min(pairs, first + blockPairs);
            __m256i low = _mm256_setzero_si256();
            __m256i high = _mm256_setzero_si256();
            for (size_t k = first; k < end; ++k) {
                const __m256i w = _mm256_set1_epi32(weights[k]);
                const __m256i a =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + offsets[2 * k]));
                const __m256i b =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + offsets[2 * k + 1]));
                low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
                high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), low);
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8), high);
            for (int l = 0; l < 8; ++l) {
                tv[j + static_cast<size_t>(kLowLanes[l])] += lanes[l];
                tv[j + static_cast<size_t>(kHighLanes[l])] += lanes[8 + l];
            }
        }
    }
}
#endif

struct DotChoice {
    DotProducts function;
    size_t lanes;
};

DotChoice ChooseDotProducts()
{
#ifdef QM_SCORER_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return {&DotProductsAvx2, 16};
    }
    return {&DotProductsSse2, 8};
#else
    return {&DotProductsScalar, 1};
#endif
}

std::atomic<const DotChoice*> g_dotChoice{nullptr};

const DotChoice& TheDotProducts()
{
    static const DotChoice best = ChooseDotProducts();
    const DotChoice* chosen = g_dotChoice.load(std::memory_order_acquire);
    return chosen != nullptr ? *chosen : best;
}

// The fraction path needs dx + x + centre exact in double: with |x| < 2^24 on a grid of
// 2^-26 (every float location of a refinement is), offsets below 2^24 and centres below 2^26
// the sum has at most 53 significant bits.
constexpr double kFineLimit = 1 << 24;
constexpr double kFineGrid = 67108864.0;  // 2^26
constexpr int64_t kFineCentreLimit = int64_t{1} << 26;

inline bool OnFineGrid(double v)
{
    if (!(std::abs(v) < kFineLimit)) {
        return false;
    }
    const double scaled = v * kFineGrid;
    return scaled == std::floor(scaled);
}

constexpr size_t kPatchPadding = 32;  // int16 values past the patch that the loads may touch

// A 10-bit value as GetAtBits gives it, straight from the samples of a grey image.
template <typename T>
inline uint32_t ReduceTo10(T raw, int shift)
{
    return shift >= 16 ? 0u : static_cast<uint32_t>(raw) >> shift;
}

// The grid fraction path's kernels: plain loops that the compiler turns into vector code,
// for AVX2 where the CPU has it (chosen by the loader) and for the baseline otherwise.
#if defined(QM_SCORER_X86) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QM_GRID_KERNEL __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define QM_GRID_KERNEL
#endif

// h[k] = left * cell[k] + right * cell[k + 1] for k < count.
QM_GRID_KERNEL void WeighAlongRows(const int16_t* cell, size_t count, int32_t left, int32_t right,
                                   int32_t* h)
{
    for (size_t k = 0; k < count; ++k) {
        h[k] = left * cell[k] + right * cell[k + 1];
    }
}

// A row of grey samples as 10-bit values (shifted right by shift, which is below 16), stored
// capped at 0x7FFF; returns the highest value.
template <typename Sample>
inline uint32_t WidenRow(const Sample* samples, size_t count, int shift, int16_t* out)
{
    uint32_t highest = 0;
    for (size_t x = 0; x < count; ++x) {
        const uint32_t v = static_cast<uint32_t>(samples[x]) >> shift;
        highest = v > highest ? v : highest;
        out[x] = static_cast<int16_t>(v < 0x7FFFu ? v : 0x7FFFu);
    }
    return highest;
}
QM_GRID_KERNEL uint32_t WidenRow8(const uint8_t* samples, size_t count, int16_t* out)
{
    return WidenRow(samples, count, 0, out);
}
QM_GRID_KERNEL uint32_t WidenRow16(const uint16_t* samples, size_t count, int shift, int16_t* out)
{
    return WidenRow(samples, count, shift, out);
}

struct GridSums {
    int64_t v = 0;
    int64_t vv = 0;
    int64_t tv = 0;
};

// The samples of one template row: v = (top h + bottom h' + 2^19) >> 20, and their sums.
QM_GRID_KERNEL void SumGridRow(const int32_t* h, const int32_t* hBelow, const int32_t* t,
                               size_t count, int32_t top, int32_t bottom, GridSums& sums)
{
    int64_t v = 0;
    int64_t vv = 0;
    int64_t tv = 0;
    for (size_t j = 0; j < count; ++j) {
        const int32_t value = (top * h[j] + bottom * hBelow[j] + (1 << 19)) >> 20;
        v += value;
        vv += value * value;
        tv += static_cast<int64_t>(t[j]) * value;
    }
    sums.v += v;
    sums.vv += vv;
    sums.tv += tv;
}

}  // namespace

bool UseDotKernel(DotKernel kernel)
{
    static const DotChoice scalar{&DotProductsScalar, 1};
#ifdef QM_SCORER_X86
    static const DotChoice sse2{&DotProductsSse2, 8};
    static const DotChoice avx2{&DotProductsAvx2, 16};
#endif
    const DotChoice* chosen = nullptr;
    switch (kernel) {
        case DotKernel::Best:
            break;
        case DotKernel::Scalar:
            chosen = &scalar;
            break;
#ifdef QM_SCORER_X86
        case DotKernel::Sse2:
            chosen = &sse2;
            break;
        case DotKernel::Avx2:
            if (!__builtin_cpu_supports("avx2")) {
                return false;
            }
            chosen = &avx2;
            break;
#else
        default:
            return false;
#endif
    }
    g_dotChoice.store(chosen, std::memory_order_release);
    return true;
}

CorrelationScorer::CorrelationScorer(const Image& current,
                                     const std::vector<CfPixel>& templatePixels,
                                     int32_t templateMean, const Vector2& templateCentre,
                                     const math::matrixT& matrix)
{
    Prepare(current, templatePixels, templateMean, templateCentre, matrix);
}

void CorrelationScorer::Prepare(const Image& current, const std::vector<CfPixel>& templatePixels,
                                int32_t templateMean, const Vector2& templateCentre,
                                const math::matrixT& matrix)
{
    m_current = &current;
    m_templatePixels = &templatePixels;
    m_templateMean = templateMean;
    m_templateCentre = templateCentre;
    m_matrix = &matrix;
    m_samples.reserve(templatePixels.size());
    m_gather = nullptr;
    m_fraction = nullptr;
    m_buildPatch = nullptr;
    m_cellOffset.clear();
    m_batch = false;
    m_centreX = 0;
    m_centreY = 0;
    m_sumT = 0;
    m_sumTT = 0;
    m_dxMin = m_dxMax = m_dyMin = m_dyMax = 0;

    const bool identity = matrix.RowCount() == 2 && matrix.ColCount() == 2 && matrix(0, 0) == 1.0 &&
                          matrix(0, 1) == 0.0 && matrix(1, 0) == 0.0 && matrix(1, 1) == 1.0;
    if (!identity) {
        return;
    }
    // With unit scales a physical X lands on pixel X + centre, whole when X and the centre
    // are whole.
    const CImageDistort* mapping = current.GetDistortion();
    if (mapping != nullptr) {
        const auto* linear = dynamic_cast<const CImageDistortLinear*>(mapping);
        if (linear == nullptr || linear->GetScaleX() != 1.0 || linear->GetScaleY() != 1.0) {
            return;
        }
        const double cx = linear->GetCentreX();
        const double cy = linear->GetCentreY();
        constexpr double kLimit = 1 << 30;
        if (cx != std::floor(cx) || cy != std::floor(cy) || std::abs(cx) > kLimit ||
            std::abs(cy) > kLimit) {
            return;
        }
        m_centreX = static_cast<int64_t>(cx);
        m_centreY = static_cast<int64_t>(cy);
    }
    m_width = static_cast<int64_t>(current.GetWidth());
    m_height = static_cast<int64_t>(current.GetHeight());
    const size_t n = templatePixels.size();
    m_dx.resize(n);
    m_dy.resize(n);
    m_offset.resize(n);
    m_t.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double dx = std::trunc(static_cast<double>(templatePixels[i].x) - templateCentre.x);
        const double dy = std::trunc(static_cast<double>(templatePixels[i].y) - templateCentre.y);
        if (!(std::abs(dx) < (1 << 24) && std::abs(dy) < (1 << 24))) {
            return;
        }
        m_dx[i] = static_cast<int32_t>(dx);
        m_dy[i] = static_cast<int32_t>(dy);
        m_offset[i] = int64_t{m_dy[i]} * m_width + m_dx[i];
        m_t[i] = int64_t{templatePixels[i].value} - templateMean;
        m_sumT += m_t[i];
        m_sumTT += m_t[i] * m_t[i];
        m_dxMin = i == 0 ? m_dx[i] : std::min(m_dxMin, m_dx[i]);
        m_dxMax = i == 0 ? m_dx[i] : std::max(m_dxMax, m_dx[i]);
        m_dyMin = i == 0 ? m_dy[i] : std::min(m_dyMin, m_dy[i]);
        m_dyMax = i == 0 ? m_dy[i] : std::max(m_dyMax, m_dy[i]);
    }
    if (dynamic_cast<const ImageMono8*>(&current) != nullptr) {
        m_gather = &GatherScore<ImageMono8>;
        m_fraction = &FractionScore<ImageMono8>;
        m_buildPatch = &BuildPatchOf<ImageMono8>;
    } else if (dynamic_cast<const ImageMono16*>(&current) != nullptr) {
        m_gather = &GatherScore<ImageMono16>;
        m_fraction = &FractionScore<ImageMono16>;
        m_buildPatch = &BuildPatchOf<ImageMono16>;
    } else if (dynamic_cast<const ImageRGB8*>(&current) != nullptr) {
        m_gather = &GatherScore<ImageRGB8>;
        m_fraction = &FractionScore<ImageRGB8>;
        m_buildPatch = &BuildPatchOf<ImageRGB8>;
    } else {
        m_gather = &GatherScore<Image>;
        m_fraction = &FractionScore<Image>;
        m_buildPatch = &BuildPatchOf<Image>;
    }
    if (std::abs(m_centreX) >= kFineCentreLimit || std::abs(m_centreY) >= kFineCentreLimit) {
        m_fraction = nullptr;
    }
    m_cellOffset.clear();
    m_cellWidth = int64_t{m_dxMax} - m_dxMin + 2;
    m_cellHeight = int64_t{m_dyMax} - m_dyMin + 2;
    if (n > 0 && m_cellWidth * m_cellHeight < (int64_t{1} << 30)) {
        m_cell.resize(static_cast<size_t>(m_cellWidth * m_cellHeight));
        m_cellOffset.resize(n);
        m_t32.resize(n);
        for (size_t i = 0; i < n; ++i) {
            m_t32[i] = static_cast<int32_t>(m_t[i]);
            m_cellOffset[i] = static_cast<int32_t>((int64_t{m_dy[i]} - m_dyMin) * m_cellWidth +
                                                   (m_dx[i] - m_dxMin));
        }
    }
    PrepareBatch();
}

void CorrelationScorer::PrepareBatch()
{
    const size_t n = m_t.size();
    m_maxAbsT = 0;
    for (const int64_t t : m_t) {
        if (std::abs(t) > std::numeric_limits<int16_t>::max()) {
            return;  // the pairs hold int16 weights
        }
        m_maxAbsT = std::max(m_maxAbsT, static_cast<int32_t>(std::abs(t)));
    }
    if (n == 0) {
        return;
    }
    // The spacing of the pixels along a template row: the sampling step.
    m_stride = 1;
    for (size_t i = 1; i < n; ++i) {
        if (m_dy[i] == m_dy[i - 1] && m_dx[i] > m_dx[i - 1]) {
            m_stride = m_dx[i] - m_dx[i - 1];
            break;
        }
    }
    m_runs.clear();
    m_tapRow.resize(n + (n % 2));
    m_tapColumn.resize(n + (n % 2));
    for (size_t i = 0; i < n; ++i) {
        const int32_t row = m_dy[i] - m_dyMin;
        const int32_t column = m_dx[i] - m_dxMin;
        m_tapRow[i] = row;
        m_tapColumn[i] = column;
        if (!m_runs.empty() && m_runs.back().row == row &&
            m_runs.back().column + m_runs.back().count * m_stride == column) {
            ++m_runs.back().count;
        } else {
            m_runs.push_back({row, column, 1});
        }
    }
    // Runs of the same columns in consecutive rows form one block (a rectangle is one).
    std::vector<Run> blocks;
    for (const Run& run : m_runs) {
        if (!blocks.empty()) {
            Run& last = blocks.back();
            if (last.column == run.column && last.count == run.count &&
                last.row + last.rows == run.row) {
                ++last.rows;
                continue;
            }
        }
        blocks.push_back(run);
    }
    m_runs.swap(blocks);
    if (n % 2 != 0) {  // a zero-weight partner for the last pixel
        m_tapRow[n] = m_tapRow[n - 1];
        m_tapColumn[n] = m_tapColumn[n - 1];
    }
    const size_t pairs = (n + 1) / 2;
    m_pairWeight.resize(pairs);
    for (size_t k = 0; k < pairs; ++k) {
        const auto t0 = static_cast<uint16_t>(static_cast<int16_t>(m_t[2 * k]));
        const auto t1 = static_cast<uint16_t>(2 * k + 1 < n ? static_cast<int16_t>(m_t[2 * k + 1])
                                                            : int16_t{0});
        m_pairWeight[k] =
            static_cast<int32_t>(static_cast<uint32_t>(t0) | (static_cast<uint32_t>(t1) << 16));
    }
    m_batch = true;
}

bool CorrelationScorer::AllValid(int64_t px, int64_t py) const
{
    // Valid samples need 1 <= x and x + 1 < width (a bilinear right neighbour), same for y.
    return px + m_dxMin >= 1 && px + m_dxMax + 1 < m_width && py + m_dyMin >= 1 &&
           py + m_dyMax + 1 < m_height;
}

// The sums of the general path rearranged in exact integer arithmetic:
// sum t c = sum t v - mc sum t, sum c^2 = sum v^2 - 2 mc sum v + count mc^2.
template <typename Pixels>
double CorrelationScorer::GatherScore(const CorrelationScorer& s, int64_t px, int64_t py)
{
    const auto& image = static_cast<const Pixels&>(*s.m_current);
    const int64_t width = s.m_width;
    const int64_t height = s.m_height;
    const size_t n = s.m_t.size();
    int64_t sumV = 0;
    int64_t sumVV = 0;
    int64_t sumTV = 0;
    int64_t sumT = 0;
    int64_t sumTT = 0;
    int64_t count = 0;
    if (s.AllValid(px, py)) {
        const int64_t base = py * width + px;  // every base + offset lies inside the image
        for (size_t i = 0; i < n; ++i) {
            const int64_t v = image.GetAtBits(static_cast<size_t>(base + s.m_offset[i]), 10);
            sumV += v;
            sumVV += v * v;
            sumTV += s.m_t[i] * v;
        }
        sumT = s.m_sumT;
        sumTT = s.m_sumTT;
        count = static_cast<int64_t>(n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const int64_t x = px + s.m_dx[i];
            const int64_t y = py + s.m_dy[i];
            if (!(x >= 1 && x + 1 < width && y >= 1 && y + 1 < height)) {
                continue;
            }
            const int64_t v = image.GetAtBits(static_cast<size_t>(y * width + x), 10);
            const int64_t t = s.m_t[i];
            sumV += v;
            sumVV += v * v;
            sumTV += t * v;
            sumT += t;
            sumTT += t * t;
            ++count;
        }
    }
    const int64_t mc = RoundedMean(sumV, count);
    const int64_t sct = sumTV - mc * sumT;
    const int64_t scc = sumVV - 2 * mc * sumV + count * mc * mc;
    return ScoreFromSums(sct, scc, sumTT);
}

// A location between pixels under the identity matrix and a unit-scale mapping on whole
// centres: every sample lies at the same fraction (wx, wy) past its pixel, since
// px = (dx + x) + centre exactly. The bilinear value is then the general path's expression on
// the same doubles, so the samples, and the score, are the same bit for bit.
template <typename Pixels>
double CorrelationScorer::FractionScore(CorrelationScorer& s, double x, double y)
{
    const auto& image = static_cast<const Pixels&>(*s.m_current);
    const double floorX = std::floor(x);
    const double floorY = std::floor(y);
    const double wx = x - floorX;
    const double wy = y - floorY;
    const int64_t px = static_cast<int64_t>(floorX) + s.m_centreX;
    const int64_t py = static_cast<int64_t>(floorY) + s.m_centreY;
    // The refinement's halvings put its locations on a coarse binary grid.
    const double gridX = wx * 1024.0;
    const double gridY = wy * 1024.0;
    if (!s.m_cellOffset.empty() && gridX == std::floor(gridX) && gridY == std::floor(gridY) &&
        s.AllValid(px, py)) {
        const double score =
            s.GridFractionScore(px, py, static_cast<int32_t>(gridX), static_cast<int32_t>(gridY));
        if (!std::isnan(score)) {
            return score;
        }
    }
    const int64_t width = s.m_width;
    const int64_t height = s.m_height;
    const size_t n = s.m_t.size();
    s.m_values.resize(n);
    int64_t sumV = 0;
    int64_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const int64_t fx = px + s.m_dx[i];
        const int64_t fy = py + s.m_dy[i];
        if (!(fx >= 1 && fx + 1 < width && fy >= 1 && fy + 1 < height)) {
            s.m_values[i] = -1;
            continue;
        }
        const auto index = static_cast<size_t>(fy * width + fx);
        const auto row = static_cast<size_t>(width);
        const double a = image.GetAtBits(index, 10);
        const double b = image.GetAtBits(index + 1, 10);
        const double c = image.GetAtBits(index + row, 10);
        const double d = image.GetAtBits(index + row + 1, 10);
        const double value =
            a * (1.0 - wx) * (1.0 - wy) + b * wx * (1.0 - wy) + c * (1.0 - wx) * wy + d * wx * wy;
        // The sum lies within 0 .. 65535.5: the conversion truncates as trunc does.
        const auto v =
            static_cast<int32_t>(static_cast<uint16_t>(static_cast<int64_t>(value + 0.5)));
        s.m_values[i] = v;
        sumV += v;
        ++count;
    }
    const int64_t mc = RoundedMean(sumV, count);
    const int64_t mt = s.m_templateMean;
    int64_t sct = 0;
    int64_t stt = 0;
    int64_t scc = 0;
    const std::vector<CfPixel>& pixels = *s.m_templatePixels;
    for (size_t i = 0; i < n; ++i) {
        if (s.m_values[i] < 0) {
            continue;
        }
        const int64_t cv = s.m_values[i] - mc;
        const int64_t t = int64_t{pixels[i].value} - mt;
        sct += t * cv;
        stt += t * t;
        scc += cv * cv;
    }
    return ScoreFromSums(sct, scc, stt);
}

// The pixels as GetAtBits (index, 10) gives them; grey images are read straight from their
// samples.
template <typename Pixels>
int32_t CorrelationScorer::BuildPatchOf(const CorrelationScorer& s, int64_t x0, int64_t y0,
                                        int64_t pw, int64_t ph, int16_t* patch)
{
    const auto& image = static_cast<const Pixels&>(*s.m_current);
    uint32_t highest = 0;
    for (int64_t row = 0; row < ph; ++row) {
        int16_t* out = patch + row * pw;
        const auto first = static_cast<size_t>((y0 + row) * s.m_width + x0);
        if constexpr (std::is_same_v<Pixels, ImageMono8> || std::is_same_v<Pixels, ImageMono16>) {
            using Sample =
                std::conditional_t<std::is_same_v<Pixels, ImageMono8>, uint8_t, uint16_t>;
            const auto* samples = reinterpret_cast<const Sample*>(image.GetBuffer()) + first;
            const int bits = image.GetSignificantBits();
            const int shift = bits > 10 ? bits - 10 : 0;
            const auto count = static_cast<size_t>(pw);
            uint32_t rowHighest = 0;
            if (shift >= 16) {  // as ReduceTo10: nothing is left
                std::fill(out, out + pw, int16_t{0});
            } else if constexpr (std::is_same_v<Sample, uint8_t>) {
                rowHighest = shift == 0 ? WidenRow8(samples, count, out)
                                        : WidenRow(samples, count, shift, out);
            } else {
                rowHighest = WidenRow16(samples, count, shift, out);
            }
            highest = std::max(highest, rowHighest);
        } else {
            for (int64_t x = 0; x < pw; ++x) {
                const uint32_t v = image.GetAtBits(first + static_cast<size_t>(x), 10);
                highest = std::max(highest, v);
                out[x] = static_cast<int16_t>(std::min<uint32_t>(v, 0x7FFF));
            }
        }
    }
    return static_cast<int32_t>(std::min<uint32_t>(highest, 0x10000));
}

// On a grid of 1/1024 with values below 1024 every product and partial sum of the bilinear
// expression is exact in double (at most 10 + 20 + 1 significant bits), and so is + 0.5: the
// value is N / 2^20 with N = (1024 - gy) h(row) + gy h(row below), h = (1024 - gx) left +
// gx right, and trunc (value + 0.5) is (N + 2^19) >> 20. The horizontal step is taken once
// per pixel of the cell, then each sample is two products; the sums are rearranged as in
// GatherScore.
double CorrelationScorer::GridFractionScore(int64_t px, int64_t py, int32_t gridX, int32_t gridY)
{
    constexpr int32_t kOne = 1024;
    const int32_t highest =
        m_buildPatch(*this, px + m_dxMin, py + m_dyMin, m_cellWidth, m_cellHeight, m_cell.data());
    if (highest >= kOne) {
        return std::numeric_limits<double>::quiet_NaN();  // the caller takes the double path
    }
    const size_t cells = m_cell.size();
    m_cellRows.resize(cells);
    int32_t* h = m_cellRows.data();
    // The last column has no right neighbour; no sample starts there.
    WeighAlongRows(m_cell.data(), cells - 1, kOne - gridX, gridX, h);
    h[cells - 1] = 0;
    const int32_t top = kOne - gridY;
    const auto below = static_cast<ptrdiff_t>(m_cellWidth);
    const size_t n = m_t.size();
    GridSums sums;
    if (m_batch && m_stride == 1) {
        // Along the template's runs, which hold its pixels in order.
        const int32_t* t = m_t32.data();
        for (const Run& run : m_runs) {
            for (int32_t r = 0; r < run.rows; ++r) {
                const int32_t* at = h + (int64_t{run.row} + r) * m_cellWidth + run.column;
                SumGridRow(at, at + below, t, static_cast<size_t>(run.count), top, gridY, sums);
                t += run.count;
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const int32_t* at = h + m_cellOffset[i];
            SumGridRow(at, at + below, m_t32.data() + i, 1, top, gridY, sums);
        }
    }
    const int64_t sumV = sums.v;
    const int64_t sumVV = sums.vv;
    const int64_t sumTV = sums.tv;
    const auto count = static_cast<int64_t>(n);
    const int64_t mc = RoundedMean(sumV, count);
    const int64_t sct = sumTV - mc * m_sumT;
    const int64_t scc = sumVV - 2 * mc * sumV + count * mc * mc;
    return ScoreFromSums(sct, scc, m_sumTT);
}

double CorrelationScorer::Score(double x, double y)
{
    constexpr double kLimit = 1 << 30;
    if (m_gather != nullptr && x == std::floor(x) && y == std::floor(y) && std::abs(x) < kLimit &&
        std::abs(y) < kLimit) {
        return m_gather(*this, static_cast<int64_t>(x) + m_centreX,
                        static_cast<int64_t>(y) + m_centreY);
    }
    if (m_fraction != nullptr && OnFineGrid(x) && OnFineGrid(y)) {
        return m_fraction(*this, x, y);
    }
    return CNCCTracker::Correlate(*m_current, *m_templatePixels, m_templateMean, m_templateCentre,
                                  *m_matrix, x, y, m_samples);
}

void CorrelationScorer::ScoreLocations(const CnPixelLoc* locations, size_t count, double* scores)
{
    auto oneByOne = [&] {
        for (size_t i = 0; i < count; ++i) {
            scores[i] = Score(locations[i].x, locations[i].y);
        }
    };
    // Locations of a batch: whole-pixel, every sample valid, and mostly next to each other.
    size_t batched = 0;
    size_t adjacent = 0;
    int64_t pxMin = 0;
    int64_t pxMax = 0;
    int64_t pyMin = 0;
    int64_t pyMax = 0;
    if (m_batch) {
        for (size_t i = 0; i < count; ++i) {
            const int64_t px = int64_t{locations[i].x} + m_centreX;
            const int64_t py = int64_t{locations[i].y} + m_centreY;
            if (!AllValid(px, py)) {
                continue;
            }
            pxMin = batched == 0 ? px : std::min(pxMin, px);
            pxMax = batched == 0 ? px : std::max(pxMax, px);
            pyMin = batched == 0 ? py : std::min(pyMin, py);
            pyMax = batched == 0 ? py : std::max(pyMax, py);
            ++batched;
            if (i > 0 && locations[i].y == locations[i - 1].y &&
                int64_t{locations[i].x} == int64_t{locations[i - 1].x} + 1) {
                ++adjacent;
            }
        }
    }
    if (batched == 0 || 2 * adjacent < batched) {
        oneByOne();
        return;
    }

    m_patchX0 = pxMin + m_dxMin;
    m_patchY0 = pyMin + m_dyMin;
    m_patchWidth = pxMax + m_dxMax - m_patchX0 + 1;
    m_patchHeight = pyMax + m_dyMax - m_patchY0 + 1;
    // Patch indices are 32-bit.
    if (m_patchWidth * m_patchHeight > (int64_t{1} << 30)) {
        oneByOne();
        return;
    }
    m_patch.assign(static_cast<size_t>(m_patchWidth * m_patchHeight) + kPatchPadding, 0);
    m_patchMax =
        m_buildPatch(*this, m_patchX0, m_patchY0, m_patchWidth, m_patchHeight, m_patch.data());
    // int16 pixels; and two products of a pair in a 32-bit lane.
    if (m_patchMax > std::numeric_limits<int16_t>::max()) {
        oneByOne();
        return;
    }
    const int64_t stride = m_stride;
    const int64_t sumWidth = m_patchWidth + stride;
    m_sumRows.assign(static_cast<size_t>(sumWidth * (m_patchHeight + 1)), 0);
    m_squareRows.assign(m_sumRows.size(), 0);
    for (int64_t row = 0; row < m_patchHeight; ++row) {
        const int16_t* p = m_patch.data() + row * m_patchWidth;
        const int64_t* sumsAbove = m_sumRows.data() + row * sumWidth;
        const int64_t* squaresAbove = m_squareRows.data() + row * sumWidth;
        int64_t* sums = m_sumRows.data() + (row + 1) * sumWidth;
        int64_t* squares = m_squareRows.data() + (row + 1) * sumWidth;
        // Along the row first (sums[i] holds this row's running sum for now), then add the
        // rows above.
        for (int64_t i = 0; i < m_patchWidth; ++i) {
            const int64_t v = p[i];
            sums[i + stride] = sums[i] + v;
            squares[i + stride] = squares[i] + v * v;
        }
        for (int64_t i = 0; i < sumWidth; ++i) {
            sums[i] += sumsAbove[i];
            squares[i] += squaresAbove[i];
        }
    }

    m_tapOffset.resize(m_tapRow.size());
    for (size_t k = 0; k < m_tapRow.size(); ++k) {
        m_tapOffset[k] = static_cast<int32_t>(int64_t{m_tapRow[k]} * m_patchWidth + m_tapColumn[k]);
    }

    size_t i = 0;
    while (i < count) {
        const int64_t px = int64_t{locations[i].x} + m_centreX;
        const int64_t py = int64_t{locations[i].y} + m_centreY;
        if (!AllValid(px, py)) {
            scores[i] = Score(locations[i].x, locations[i].y);
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < count && locations[end].y == locations[i].y &&
               int64_t{locations[end].x} == int64_t{locations[end - 1].x} + 1 &&
               AllValid(int64_t{locations[end].x} + m_centreX, py)) {
            ++end;
        }
        ScoreRun(px, py, end - i, scores + i);
        i = end;
    }
}

void CorrelationScorer::ScoreRun(int64_t px, int64_t py, size_t count, double* scores)
{
    const DotChoice& dot = TheDotProducts();
    const size_t rounded = (count + 15) / 16 * 16;
    m_tv.assign(rounded, 0);
    m_v.assign(count, 0);
    m_vv.assign(count, 0);

    // Window sums along each template run from the running row sums.
    const int64_t column0 = px + m_dxMin - m_patchX0;
    const int64_t row0 = py + m_dyMin - m_patchY0;
    const int64_t sumWidth = m_patchWidth + m_stride;
    for (const Run& run : m_runs) {
        const int64_t top = (row0 + run.row) * sumWidth + column0 + run.column;
        const int64_t bottom = top + int64_t{run.rows} * sumWidth;
        const auto span = static_cast<size_t>(int64_t{run.count} * m_stride);
        const int64_t* sumsTop = m_sumRows.data() + top;
        const int64_t* sumsBottom = m_sumRows.data() + bottom;
        const int64_t* squaresTop = m_squareRows.data() + top;
        const int64_t* squaresBottom = m_squareRows.data() + bottom;
        for (size_t j = 0; j < count; ++j) {
            m_v[j] += (sumsBottom[j + span] - sumsBottom[j]) - (sumsTop[j + span] - sumsTop[j]);
            m_vv[j] += (squaresBottom[j + span] - squaresBottom[j]) -
                       (squaresTop[j + span] - squaresTop[j]);
        }
    }

    // The dot products over the patch.
    const size_t pairs = m_tapOffset.size() / 2;
    const int64_t pairBound = 2 * int64_t{std::max(m_maxAbsT, 1)} * std::max(m_patchMax, 1);
    const auto blockPairs = static_cast<size_t>(
        std::max<int64_t>(1, int64_t{std::numeric_limits<int32_t>::max()} / pairBound));
    const int16_t* base = m_patch.data() + row0 * m_patchWidth + column0;
    dot.function(base, m_tapOffset.data(), m_pairWeight.data(), pairs, blockPairs, count,
                 m_tv.data());

    const auto n = static_cast<int64_t>(m_t.size());
    for (size_t j = 0; j < count; ++j) {
        const int64_t mc = RoundedMean(m_v[j], n);
        const int64_t sct = m_tv[j] - mc * m_sumT;
        const int64_t scc = m_vv[j] - 2 * mc * m_v[j] + n * mc * mc;
        scores[j] = ScoreFromSums(sct, scc, m_sumTT);
    }
}

}  // namespace qm::tracking_detail
