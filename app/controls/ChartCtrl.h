// The chart window: the elements of CChartCore drawn with QPainter. The static part (title,
// legend, axes, grids, frame) is drawn into a cached background pixmap only when what it shows
// changes (a scrolling axis changes its range at every point, its ticks and texts less often;
// the tick texts are drawn once and kept); the series are drawn over a copy of it into a
// layer, at the first paint after new points (however many came), so a paint shows the points
// held as drawing them afresh would. A serie is drawn as one polyline that keeps only what
// shows of each pixel column. GUI thread only.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "app/controls/ChartCore.h"

class QPaintEvent;

namespace qm {

// Code page 1252 bytes (the charts' unit texts) as text; 0xB0 is the degree sign.
QString ChartText(const std::string& bytes);

class CChartCtrl : public QWidget, public CChartCore {
    Q_OBJECT
public:
    explicit CChartCtrl(QWidget* parent = nullptr);

    // Window classes are a Windows matter; kept so callers can ask.
    static bool RegisterWndClass() { return true; }

    // Lays out and draws the background pixmap; a new one of the client size when resized (or
    // when there is none yet, or its size no longer fits).
    void RefreshBackground(bool resized);
    // Asks for a paint that draws the serie's points since its last drawn one: the next paint
    // draws the layer afresh.
    void DrawNewPoints(CChartSerie& serie);

    // The screen's logical dpi / 96, unless a factor was set (tests and benchmarks set one).
    double DpiFactor() const;
    void SetDpiFactor(double factor) { m_dpiFactorOverride = factor; }

    // The next paint draws the background and every serie afresh.
    void InvalidateLayer()
    {
        m_layerStale = true;
        update();
    }

    // Plain draws every background and every point as it comes, without the savings above:
    // the reference the tests compare the pixels with.
    enum class Drawing { Fast, Plain };
    void SetDrawing(Drawing drawing) { m_drawing = drawing; }
    Drawing GetDrawing() const { return m_drawing; }

    const QPixmap& Background() const { return m_background; }
    const ChartLayout& Layout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Background copy plus every serie, oldest point first.
    void ComposeLayer();
    // What the background shows, for telling whether it must be drawn again; lays the axes'
    // labels and grids out as their drawing does.
    std::vector<uint64_t> BackgroundInputs(const QSize& client, double dpi);

    QPixmap m_background;
    QImage m_layer;            // written by the painter and, for solid one-pixel series, directly
    bool m_layerStale = true;  // the layer no longer shows the background and all series
    std::vector<uint64_t> m_backgroundInputs;  // of the pixmap as drawn; empty: draw it
    Drawing m_drawing = Drawing::Fast;
    ChartLayout m_layout;
    double m_dpiFactorOverride = 0.0;
};

}  // namespace qm
