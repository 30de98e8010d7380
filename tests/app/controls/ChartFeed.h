// Test and benchmark support: a live chart fed as the document's chart callbacks feed it.
#pragma once

#include "app/controls/ChartCtrl.h"

namespace qm::test {

// One point of a serie: added; when drawn, the background rebuilt first if the point marked it,
// then the serie's new points drawn.
inline void FeedChartPoint(CChartCtrl& chart, CChartSerie& serie, double x, double y, bool draw)
{
    serie.AddPoint(x, y);
    if (!draw) {
        return;
    }
    if (chart.m_backgroundRebuildNeeded) {
        chart.RefreshBackground(false);
        chart.m_backgroundRebuildNeeded = false;
    }
    chart.DrawNewPoints(serie);
}

}  // namespace qm::test
