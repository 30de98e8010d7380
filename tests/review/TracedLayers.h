// Test support: layers traced by hand around known outlines.
#pragma once

#include <cmath>

#include "review/LayerData.h"

namespace qm::test {

// A closed layer of `count` points on a circle, from its rightmost point with rising angle
// (downwards on the image).
inline CLayerData TracedCircle(double cx, double cy, double radius, int count = 12)
{
    CLayerData layer;
    for (int i = 0; i < count; ++i) {
        const double a = i * 2 * M_PI / count;
        layer.AppendPoint({cx + radius * std::cos(a), cy + radius * std::sin(a)}, -1);
    }
    layer.SetClosed(true);
    return layer;
}

}  // namespace qm::test
