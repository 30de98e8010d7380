#include "review/overlays/SimpleGraph.h"

#include <QBrush>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "app/shared/ImageViewSettings.h"
#include "display/OverlayDrawing.h"

namespace qm {
namespace {

constexpr COLORREF kMarkerColour = 65280;  // pure green
constexpr int kMarkerRadius = 4;

// Window and image coordinates stay well inside int, so neither the conversion nor Qt's own
// arithmetic on them can overflow; positions come from recorded rows and stored settings.
constexpr double kCoordinateLimit = 1e9;

int Clamped(double v)
{
    return static_cast<int>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit));
}

std::optional<int> Floored(double v)
{
    if (std::isnan(v)) {
        return std::nullopt;
    }
    return Clamped(std::floor(v));
}

// Halves away from zero.
std::optional<int> Rounded(double v)
{
    if (std::isnan(v)) {
        return std::nullopt;
    }
    return Clamped(std::round(v));
}

// The position of v in [low, high] scaled to size. A span of 0 has no scale (one record, equal
// times or equal values): such points sit at `flat`.
double Scaled(double v, double low, double high, double size, double flat)
{
    const double span = high - low;
    if (span == 0.0) {
        return flat;
    }
    return (v - low) / span * size;
}

}  // namespace

void CSimpleGraph::SetData(const std::vector<DataRecord>& records, int firstIndex)
{
    std::vector<int> indices(records.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<int>(
            std::min<int64_t>(static_cast<int64_t>(firstIndex) + static_cast<int64_t>(i), INT32_MAX));
    }
    SetData(records, firstIndex, indices);
}

void CSimpleGraph::SetData(const std::vector<DataRecord>& records, int firstIndex,
                           const std::vector<int>& imageIndices)
{
    if (records.empty() || m_settings == nullptr) {
        return;
    }
    const CImageViewSettings& s = *m_settings;
    m_firstIndex = firstIndex;
    // The rows come in image order: the first and last times set the scale, not the extremes.
    m_tMin = records.front().time;
    m_tMax = records.back().time;

    const auto [forceLow, forceHigh] = std::minmax_element(
        records.begin(), records.end(),
        [](const DataRecord& a, const DataRecord& b) { return a.force < b.force; });
    const auto [xLow, xHigh] = std::minmax_element(
        records.begin(), records.end(),
        [](const DataRecord& a, const DataRecord& b) { return a.xForce < b.xForce; });
    if (s.m_graphShowX && s.m_graphShowY) {
        m_yMin = std::min(forceLow->force, xLow->xForce);
        m_yMax = std::max(forceHigh->force, xHigh->xForce);
    } else if (s.m_graphShowX) {
        m_yMin = forceLow->force;
        m_yMax = forceHigh->force;
    } else {
        m_yMin = xLow->xForce;
        m_yMax = xHigh->xForce;
    }

    const double sizeX = s.m_graphSizeX;
    const double sizeY = s.m_graphSizeY;
    const double locX = s.m_graphLocX;
    const double locY = s.m_graphLocY;
    // The largest value at the top edge, the smallest at the bottom; a flat line in the middle.
    const auto lineY = [&](double value) {
        return locY + sizeY - Scaled(value, m_yMin, m_yMax, sizeY, sizeY / 2.0);
    };
    m_points.clear();
    m_points.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DataRecord& r = records[i];
        GraphPoint point;
        point.x = Floored(Scaled(r.time, m_tMin, m_tMax, sizeX, 0.0) + locX).value_or(0);
        point.y1 = lineY(r.force);
        point.y2 = lineY(r.xForce);
        point.imageIndex = i < imageIndices.size() ? imageIndices[i] : -1;
        m_points.push_back(point);
    }
}

int CSimpleGraph::Draw(QPainter& painter) const
{
    if (m_settings == nullptr || m_settings->m_showGraphOveralay == 0) {
        return 0;
    }
    const CImageViewSettings& s = *m_settings;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);

    const int left = Floored(s.m_graphLocX * s.m_zoomX).value_or(0);
    const int right =
        Floored((static_cast<double>(s.m_graphLocX) + s.m_graphSizeX) * s.m_zoomX).value_or(0);
    const int top = Floored(s.m_graphLocY * s.m_zoomY).value_or(0);
    const int bottom =
        Floored((static_cast<double>(s.m_graphLocY) + s.m_graphSizeY) * s.m_zoomY).value_or(0);
    // As the window side's rectangles: the outline runs on left and top and one pixel inside
    // right and bottom.
    const QRect frame(left, top, right - left - 1, bottom - top - 1);
    if (right > left && bottom > top) {
        if (s.m_graphSolidBackground) {
            painter.setBrush(QBrush(ToQColor(s.m_graphBackgroundColor)));
            painter.drawRect(frame);  // outlined in the painter's own pen
        }
        if (s.m_graphBorder) {
            painter.save();
            painter.setBrush(Qt::NoBrush);
            QPen pen(ToQColor(s.m_graphBorderColor));
            pen.setWidth(1);
            painter.setPen(pen);
            painter.drawRect(frame);
            painter.restore();
        }
    }

    for (std::size_t i = 1; i < m_points.size(); ++i) {
        const GraphPoint& a = m_points[i - 1];
        const GraphPoint& b = m_points[i];
        if (s.m_graphShowX) {
            DrawLine(painter, s.m_graphDataColor1, s.m_graphWidth1, a.x, a.y1, b.x, b.y1);
        }
        if (s.m_graphShowY) {
            DrawLine(painter, s.m_graphDataColor2, s.m_graphWidth2, a.x, a.y2, b.x, b.y2);
        }
    }

    // The marker goes on the point of the image on display; an image without a data row has
    // no point and no marker.
    if (m_currentIndex >= 0) {
        const int64_t shown = static_cast<int64_t>(m_firstIndex) + m_currentIndex;
        const auto point = std::find_if(m_points.begin(), m_points.end(), [&](const GraphPoint& p) {
            return p.imageIndex == shown;
        });
        if (point != m_points.end()) {
            if (s.m_graphShowX) {
                DrawMarker(painter, point->x, point->y1);
            }
            if (s.m_graphShowY) {
                DrawMarker(painter, point->x, point->y2);
            }
        }
    }
    painter.restore();
    return 1;
}

bool CSimpleGraph::DrawLine(QPainter& painter, COLORREF colour, int width, double x0, double y0,
                            double x1, double y1) const
{
    const double zoomX = m_settings != nullptr ? m_settings->m_zoomX : 1.0;
    const double zoomY = m_settings != nullptr ? m_settings->m_zoomY : 1.0;
    const std::optional<int> wx0 = Rounded(x0 * zoomX);
    const std::optional<int> wy0 = Rounded(y0 * zoomY);
    const std::optional<int> wx1 = Rounded(x1 * zoomX);
    const std::optional<int> wy1 = Rounded(y1 * zoomY);
    if (!wx0 || !wy0 || !wx1 || !wy1) {
        return false;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(ToQColor(colour));
    pen.setWidth(std::max(width, 1));  // a pen of width 0 is one pixel wide
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(*wx0, *wy0, *wx1, *wy1);
    painter.restore();
    return true;
}

bool CSimpleGraph::DrawMarker(QPainter& painter, double x, double y) const
{
    const double zoomX = m_settings != nullptr ? m_settings->m_zoomX : 1.0;
    const double zoomY = m_settings != nullptr ? m_settings->m_zoomY : 1.0;
    const std::optional<int> cx = Floored(x * zoomX + 0.5);
    const std::optional<int> cy = Floored(y * zoomY + 0.5);
    if (!cx || !cy) {
        return false;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(QBrush(ToQColor(kMarkerColour)));
    // The box (cx - 4, cy - 4) to (cx + 4, cy + 4), right and bottom edges outside as for the
    // frame.
    painter.drawEllipse(QRect(*cx - kMarkerRadius, *cy - kMarkerRadius, 2 * kMarkerRadius - 1,
                              2 * kMarkerRadius - 1));
    painter.restore();
    return true;
}

}  // namespace qm
