// Test support: layers traced by hand around known outlines.
#pragma once

#include <cmath>

#include "review/tracing/LayerData.h"

namespace qm::test {

// A closed layer of `count` points on a circle, from its rightmost point with rising angle
// (downwards on the image). Traced by hand: every other point `jitterPx` outside the circle,
// the others as far inside.
inline CLayerData TracedCircle(double cx, double cy, double radius, int count = 12,
                               double jitterPx = 0.0)
{
    CLayerData layer;
    for (int i = 0; i < count; ++i) {
        const double a = i * 2 * M_PI / count;
        const double r = radius + (i % 2 == 0 ? jitterPx : -jitterPx);
        layer.AppendPoint({cx + r * std::cos(a), cy + r * std::sin(a)}, -1);
    }
    layer.SetClosed(true);
    return layer;
}

}  // namespace qm::test
