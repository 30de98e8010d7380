// Scores candidate locations of one search: CNCCTracker::Correlate with the template's
// offsets worked out once. Where every sample falls on a whole pixel (identity matrix, unit
// mapping scales on whole centres, a whole location) the samples are read directly and the
// sums taken in integers; elsewhere the general bilinear sampling runs. Both give the same
// scores bit for bit.
//
// A row of whole-pixel locations one pixel apart is scored in one batch: the pixels it covers
// are copied once into a 10-bit patch, the template's dot products run over that patch for
// several locations at a time (vector instructions where the machine has them), and the
// window sums of v and v^2 come from running sums along the patch rows.
//
// One scorer per thread: it owns its scratch, which it keeps from one Prepare to the next. It
// reads the image and the template, which must outlive each preparation and stay unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/math/Matrix.h"
#include "platform/math/Vector2.h"
#include "tracking/TrackingTypes.h"

namespace qm {
class Image;
}

namespace qm::tracking_detail {

// The dot-product kernels: the widest the CPU has (chosen once at start), or one named, so that
// tests can run each on any machine. Returns false for a kernel this build or CPU lacks.
enum class DotKernel { Best, Avx2, Sse2, Scalar };
bool UseDotKernel(DotKernel kernel);

class CorrelationScorer {
public:
    CorrelationScorer() = default;
    CorrelationScorer(const Image& current, const std::vector<CfPixel>& templatePixels,
                      int32_t templateMean, const math::Vector2& templateCentre,
                      const math::matrixT& matrix);

    // Sets up for another search; the scratch keeps its storage.
    void Prepare(const Image& current, const std::vector<CfPixel>& templatePixels,
                 int32_t templateMean, const math::Vector2& templateCentre,
                 const math::matrixT& matrix);

    double Score(double x, double y);
    // scores[i] = Score(locations[i]) for i < count.
    void ScoreLocations(const CnPixelLoc* locations, size_t count, double* scores);

private:
    using Gather = double (*)(const CorrelationScorer&, int64_t px, int64_t py);
    using BuildPatch = int32_t (*)(const CorrelationScorer&, int64_t x0, int64_t y0, int64_t width,
                                   int64_t height, int16_t* out);
    using Fraction = double (*)(CorrelationScorer&, double x, double y);
    template <typename Pixels>
    static double GatherScore(const CorrelationScorer& scorer, int64_t px, int64_t py);
    template <typename Pixels>
    static double FractionScore(CorrelationScorer& scorer, double x, double y);
    // The pixels of width x height from (x0, y0) into out (row after row); returns the highest
    // value (capped at 0x10000; values are stored capped at 0x7FFF).
    template <typename Pixels>
    static int32_t BuildPatchOf(const CorrelationScorer& scorer, int64_t x0, int64_t y0,
                                int64_t width, int64_t height, int16_t* out);
    // FractionScore where every sample is valid and the fraction lies on a grid of 1/1024:
    // the bilinear values in integers, exactly what the double expression gives there.
    double GridFractionScore(int64_t px, int64_t py, int32_t gridX, int32_t gridY);

    bool AllValid(int64_t px, int64_t py) const;
    void PrepareBatch();
    void ScoreRun(int64_t px, int64_t py, size_t count, double* scores);

    const Image* m_current = nullptr;
    const std::vector<CfPixel>* m_templatePixels = nullptr;
    int32_t m_templateMean = 0;
    math::Vector2 m_templateCentre;
    const math::matrixT* m_matrix = nullptr;
    std::vector<CfPixel> m_samples;  // the general path's scratch

    // The whole-pixel path; m_gather is null where it does not apply.
    Gather m_gather = nullptr;
    Fraction m_fraction = nullptr;  // a location between pixels: one weighting for all samples
    BuildPatch m_buildPatch = nullptr;
    std::vector<int32_t> m_values;  // the fraction path's samples, -1 where invalid
    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_centreX = 0;  // pixel of physical (0, 0)
    int64_t m_centreY = 0;
    std::vector<int32_t> m_dx;  // per template pixel: whole offset from the centre
    std::vector<int32_t> m_dy;
    std::vector<int64_t> m_offset;  // dy * width + dx
    std::vector<int64_t> m_t;       // template value - template mean
    int64_t m_sumT = 0;             // over all template pixels
    int64_t m_sumTT = 0;
    int32_t m_dxMin = 0;
    int32_t m_dxMax = 0;
    int32_t m_dyMin = 0;
    int32_t m_dyMax = 0;

    // The batch: the template as blocks of equal runs along patch rows and as pairs of taps.
    struct Run {
        int32_t row;     // dy - dyMin of the first row
        int32_t column;  // dx - dxMin of the first pixel
        int32_t count;   // pixels per row
        int32_t rows = 1;
    };
    bool m_batch = false;
    int32_t m_stride = 1;  // column spacing of the pixels within a run
    int32_t m_maxAbsT = 0;
    std::vector<Run> m_runs;
    std::vector<int32_t> m_tapRow;      // per template pixel (even count, the last one may be a
    std::vector<int32_t> m_tapColumn;   // zero-weight copy): patch row and column offsets
    std::vector<int32_t> m_pairWeight;  // two int16 weights per pair, low one first
    std::vector<int32_t> m_tapOffset;   // per template pixel: its index in the patch

    // Per batch of rows: the patch of pixels (10-bit values) and its running row sums.
    int64_t m_patchX0 = 0;
    int64_t m_patchY0 = 0;
    int64_t m_patchWidth = 0;  // pixels per patch row
    int64_t m_patchHeight = 0;
    int32_t m_patchMax = 0;
    std::vector<int16_t> m_patch;
    // Running sums of v (and v^2) along the patch rows at the stride, after m_stride zeros,
    // summed again down the rows (after a row of zeros): a block's window sum is four reads.
    std::vector<int64_t> m_sumRows;
    std::vector<int64_t> m_squareRows;
    std::vector<int64_t> m_tv;  // per location of a run
    std::vector<int64_t> m_v;
    std::vector<int64_t> m_vv;

    // The grid fraction path: the pixels under the template with a bilinear right and lower
    // neighbour, and each template pixel's index among them.
    int64_t m_cellWidth = 0;  // dxMax - dxMin + 2
    int64_t m_cellHeight = 0;
    std::vector<int16_t> m_cell;
    std::vector<int32_t> m_cellRows;  // the cell weighted along its rows
    std::vector<int32_t> m_cellOffset;
    std::vector<int32_t> m_t32;  // m_t where it fits 32 bits
};

}  // namespace qm::tracking_detail
