// The frame-deflection curve that a controller of the Tallomer family may hold: a
// piecewise-linear deflection over the X force, plus a linear term scaled by the X load cell.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qm {

class StiffnessCurve {
public:
    static constexpr std::size_t kPoints = 14;
    static constexpr std::size_t kBlockBytes = 112;  // 14 pairs of float32, y first

    // Takes the block and the X load cell's capacity (mN), scale, curve zero and curve factor.
    // Valid, and true, when one of the first two deflections is non-zero.
    bool Load(std::span<const uint8_t, kBlockBytes> block, double fullScaleForce, double scale,
              int16_t zero, double factor);
    double RawToLoad(uint16_t raw) const { return (raw - m_zero) * m_scale; }
    // Deflection in um at a raw load reading; extrapolated beyond the breakpoints.
    double Evaluate(uint16_t raw) const;
    bool IsValid() const { return m_valid; }

    struct Point {
        double x = 0.0;  // force, N
        double y = 0.0;  // deflection, um
    };
    const std::array<Point, kPoints>& Points() const { return m_points; }

private:
    std::array<Point, kPoints> m_points{};
    bool m_valid = false;
    double m_fullScaleForce = 0.0;
    double m_scale = 0.0;
    int16_t m_zero = 0;
    double m_factor = 0.0;
};

}  // namespace qm
