/*
 * Decodes a block of force-deflection pairs and keeps it with the load cell constants, which
 * Evaluate then uses to turn a raw reading into a deflection, so Load has to run first.
 */
#include "devices/gen2/StiffnessCurve.h"

#include "devices/gen2/Gen2Protocol.h"
#include "platform/math/Fits.h"

namespace qm {

bool StiffnessCurve::Load(std::span<const uint8_t, kBlockBytes> block, double fullScaleForce,
                          double scale, int16_t zero, double factor)
{
    for (std::size_t i = 0; i < kPoints; ++i) {
        m_points[i].y = gen2::ReadF32(block, 8 * i);
        m_points[i].x = gen2::ReadF32(block, 8 * i + 4);
    }
    m_fullScaleForce = fullScaleForce;
    m_scale = scale;
    m_zero = zero;
    m_factor = factor;
    // The points and constants are replaced even when this comes out false.
    m_valid = m_points[0].y != 0.0 || m_points[1].y != 0.0;
    return m_valid;
}

double StiffnessCurve::Evaluate(uint16_t raw) const
{
    const double b = RawToLoad(raw) / 1000.0;
    // Fourteen points make segments 0 to 12: a load above the thirteenth breakpoint keeps the last
    // segment, one below the first takes segment 0.
    std::size_t i = 12;
    for (std::size_t k = 0; k < 12; ++k) {
        if (b <= m_points[k + 1].x) {
            i = k;
            break;
        }
    }
    const Point& p0 = m_points[i];
    const Point& p1 = m_points[i + 1];
    // Two equal breakpoints have no slope between them: the deflection of the first.
    const double d = p0.x == p1.x ? p0.y : math::InterpolateLinear(b, p0.x, p1.x, p0.y, p1.y);
    // Without a capacity there is no linear term.
    const double linear = m_fullScaleForce > 0.0 ? b / m_fullScaleForce * 1000.0 * m_factor : 0.0;
    return linear + d;
}

}  // namespace qm
