#include "app/controls/ChartCtrl.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QVector>
#include <algorithm>
#include <array>

namespace qm {

namespace {

constexpr COLORREF kAxisColour = 0xE0E0E0;

QColor ToQColor(COLORREF c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QFont ChartFont(const std::string& name, int tenthsOfPoint)
{
    QFont font(QString::fromStdString(name));
    font.setPointSizeF(tenthsOfPoint / 10.0);
    return font;
}

QPen LinePen(COLORREF colour, int width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(ToQColor(colour));
    pen.setWidth(std::max(1, width));
    pen.setStyle(style);
    return pen;
}

Qt::PenStyle PenStyleOf(int style)
{
    switch (style) {
        case 1:
            return Qt::DashLine;
        case 2:
            return Qt::DotLine;
        case 3:
            return Qt::DashDotLine;
        case 4:
            return Qt::DashDotDotLine;
        case 5:
            return Qt::NoPen;
        default:
            return Qt::SolidLine;
    }
}

QRect ToQRect(const ChartRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Text whose top left is at (x, y); with a background colour the text's box is filled first.
void TextOut(QPainter& dc, int x, int y, const QString& text, const QColor* background = nullptr)
{
    const QFontMetrics metrics(dc.font());
    const QRect box(x, y, metrics.horizontalAdvance(text), metrics.height());
    if (background != nullptr) {
        dc.fillRect(box, *background);
    }
    dc.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

}  // namespace

QString ChartText(const std::string& bytes)
{
    // The code points of 0x80-0x9F; the rest of the code page is Latin-1. Unassigned bytes
    // keep their C1 value.
    static constexpr std::array<char16_t, 32> kHigh = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(kHigh[b - 0x80]) : QChar(b));
    }
    return text;
}

void CChartGrid::Draw(QPainter& dc)
{
    const QColor colour = ToQColor(kAxisColour);
    const ChartRect& r = m_rect;
    dc.save();
    dc.setClipRect(ToQRect(r));
    // 3-pixel dashes with 3-pixel gaps.
    for (int i = 0; i <= m_tickCount; ++i) {
        const int pixel = m_axis->TickPixel(i);
        if (m_horizontal) {
            for (int y = r.top; y < r.bottom; y += 6) {
                dc.fillRect(pixel, y, 1, std::min(3, r.bottom - y), colour);
            }
        } else {
            for (int x = r.left; x < r.right; x += 6) {
                dc.fillRect(x, pixel, std::min(3, r.right - x), 1, colour);
            }
        }
    }
    dc.restore();
}

void CChartAxisLabel::Draw(QPainter& dc)
{
    if (!m_visible || m_text.empty()) {
        return;
    }
    dc.save();
    dc.setFont(ChartFont(m_fontName, m_fontSize));
    dc.setPen(Qt::black);
    const QRect box = ToQRect(m_rect);
    dc.setClipRect(box);
    const QString text = ChartText(m_text);
    if (m_horizontal) {
        dc.drawText(box.adjusted(0, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    } else {
        // Turned to read upwards, centred along the axis.
        dc.translate(box.left(), box.bottom() + 1);
        dc.rotate(-90.0);
        dc.drawText(QRect(0, 2, box.height(), box.width()), Qt::AlignHCenter | Qt::AlignTop,
                    text);
    }
    dc.restore();
}

void CChartAxis::Draw(QPainter& dc)
{
    if (!m_visible) {
        return;
    }
    const double dpi = m_dpiFactor;
    dc.save();
    const ChartSize labelSize = m_label->GetSize(dpi);
    const int middle = (m_startPixel + m_endPixel) / 2;
    if (m_horizontal) {
        m_label->SetPosition(middle - labelSize.width / 2,
                             m_secondary ? m_rect.top : m_rect.bottom - labelSize.height, dpi);
    } else {
        m_label->SetPosition(m_secondary ? m_rect.right - labelSize.width : m_rect.left,
                             middle - labelSize.height / 2, dpi);
    }
    m_label->Draw(dc);

    ComputeTickStep(dpi);
    dc.setFont(ChartFont(m_fontName, m_fontSize));
    const QColor background = ToQColor(m_owner->m_backgroundColour);
    const QPen axisPen = LinePen(kAxisColour, 1);
    const auto tick = [&](int pixel, double value) {
        const QString text = QString::fromStdString(TickText(value));
        dc.setPen(axisPen);
        if (m_horizontal) {
            const int y = m_secondary ? m_rect.bottom - 1 : m_rect.top + 1;
            dc.drawLine(pixel, y, pixel, m_secondary ? y - 3 : y + 3);
            dc.setPen(Qt::black);
            TextOut(dc, pixel - 3 * static_cast<int>(text.size()),
                    m_secondary ? m_rect.bottom - 18 : m_rect.top + 5, text, &background);
        } else {
            const int x = m_secondary ? m_rect.left + 1 : m_rect.right - 1;
            dc.drawLine(x, pixel, m_secondary ? x + 3 : x - 3, pixel);
            dc.setPen(Qt::black);
            TextOut(dc, m_secondary ? m_rect.left + 6 : m_rect.left + labelSize.width + 4,
                    pixel - 6, text, &background);
        }
    };

    dc.setPen(axisPen);
    if (m_horizontal) {
        const int y = m_secondary ? m_rect.bottom - 1 : m_rect.top + 1;
        dc.drawLine(m_startPixel, y, m_endPixel, y);
    } else {
        const int x = m_secondary ? m_rect.left + 1 : m_rect.right - 1;
        dc.drawLine(x, m_startPixel, x, m_endPixel);
    }
    int drawn = 0;
    if (m_min == m_max) {
        tick(middle, m_min);
        drawn = 1;
    } else {
        for (const double value : TickValues()) {
            tick(ValueToPixel(value), value);
            ++drawn;
        }
    }
    dc.restore();

    m_grid->m_rect = m_owner->m_plotRect;
    m_grid->m_tickCount = drawn;
    m_grid->Draw(dc);
    if (IsLogarithmic()) {
        m_tickStep = 10.0;
    }
}

void CChartTitle::Draw(QPainter& dc)
{
    if (!m_visible || m_lines.empty()) {
        return;
    }
    dc.save();
    const QFont font = ChartFont(m_fontName, m_fontSize);
    dc.setFont(font);
    dc.setPen(ToQColor(m_colour));
    const QFontMetrics metrics(font);
    // The first line's baseline sits 16 pixels below the top.
    int baseline = m_rect.top + 16;
    for (const std::string& line : m_lines) {
        const QString text = ChartText(line);
        const int x = m_rect.left + (m_rect.Width() - metrics.horizontalAdvance(text)) / 2;
        dc.drawText(QPoint(x, baseline), text);
        baseline += metrics.height() + 2;
    }
    dc.restore();
}

void CChartLegend::Draw(QPainter& dc)
{
    const auto& series = m_owner->m_series;
    const bool named = std::any_of(series.begin(), series.end(),
                                   [](const auto& serie) { return !serie->m_name.empty(); });
    if (!m_visible || !named) {
        return;
    }
    dc.save();
    const QRect box = ToQRect(m_rect);
    dc.fillRect(box, ToQColor(m_colour));
    dc.setPen(LinePen(0, 1));
    dc.setBrush(Qt::NoBrush);
    dc.drawRect(box.adjusted(0, 0, -1, -1));
    dc.setFont(ChartFont(m_fontName, m_fontSize));
    int widest = 0;
    for (const auto& serie : series) {
        widest = std::max(widest, serie->GetLegendSymbolSize().width);
    }
    int y = m_rect.top + 4;
    for (const auto& serie : series) {
        y += serie->DrawLegend(dc, m_rect.left, y, widest) + 2;
    }
    dc.restore();
}

namespace {

QPen SeriePen(const CChartLineSerie& serie)
{
    return LinePen(serie.m_colour, serie.m_penWidth, PenStyleOf(serie.m_penStyle));
}

QPoint SlotPixel(const CChartSerie& serie, int slot)
{
    const auto i = static_cast<std::size_t>(slot);
    const auto [px, py] = serie.PointToPixel(serie.m_points[2 * i], serie.m_points[2 * i + 1]);
    return {px, py};
}

}  // namespace

int CChartLineSerie::DrawLegend(QPainter& dc, int x, int y, int symbolWidth)
{
    if (m_name.empty()) {
        return 0;
    }
    dc.save();
    dc.setClipRect(ToQRect(m_owner->m_legend->m_rect));
    dc.setPen(Qt::black);
    TextOut(dc, x + symbolWidth + 6, y, ChartText(m_name));
    dc.setPen(SeriePen(*this));
    dc.drawLine(x + 3, y + 6, x + symbolWidth, y + 6);
    dc.restore();
    return 13;
}

void CChartLineSerie::DrawAll(QPainter& dc)
{
    const int count = PointCount();
    if (count < 2) {
        return;
    }
    QVector<QPoint> line;
    line.reserve(count);
    const int oldest = OldestSlot();
    for (int i = 0; i < count; ++i) {
        line.append(SlotPixel(*this, (oldest + i) % kCapacity));
    }
    dc.save();
    dc.setClipRect(ToQRect(m_rect));
    dc.setPen(SeriePen(*this));
    dc.setBackgroundMode(Qt::TransparentMode);
    dc.drawPolyline(line.constData(), static_cast<int>(line.size()));
    dc.restore();
}

void CChartLineSerie::DrawNewPoints(QPainter& dc)
{
    if (PointCount() == 0) {
        return;
    }
    const int newest = (m_writeIndex + kCapacity - 1) % kCapacity;
    dc.save();
    dc.setClipRect(ToQRect(m_rect));
    dc.setPen(SeriePen(*this));
    dc.setBackgroundMode(Qt::TransparentMode);
    QPoint from = SlotPixel(*this, m_lastDrawn);
    for (int guard = 0; m_lastDrawn != newest && guard < kCapacity; ++guard) {
        const int next = (m_lastDrawn + 1) % kCapacity;
        const QPoint to = SlotPixel(*this, next);
        dc.drawLine(from, to);
        from = to;
        m_lastDrawn = next;
    }
    dc.restore();
}

CChartCtrl::CChartCtrl(QWidget* parent) : QWidget(parent)
{
    RegisterWndClass();
    setAttribute(Qt::WA_OpaquePaintEvent);  // the background pixmap covers the client area
}

double CChartCtrl::DpiFactor() const
{
    return m_dpiFactorOverride > 0.0 ? m_dpiFactorOverride : logicalDpiX() / 96.0;
}

void CChartCtrl::RefreshBackground(bool resized)
{
    const QSize client(std::max(1, width()), std::max(1, height()));
    if (resized || m_background.isNull() || m_background.size() != client) {
        m_background = QPixmap(client);
    }
    const double dpi = DpiFactor();

    std::vector<int> titleHeights;
    const QFontMetrics titleMetrics(ChartFont(m_title->m_fontName, m_title->m_fontSize));
    titleHeights.assign(m_title->m_lines.size(), titleMetrics.height());
    m_layout = LayoutBackground(client.width(), client.height(), dpi, titleHeights);

    QPainter dc(&m_background);
    dc.fillRect(QRect(QPoint(0, 0), client), ToQColor(m_backgroundColour));
    if (m_layout.title.Height() > 0) {
        m_title->Draw(dc);
    }
    if (m_layout.legendPlaced) {
        m_legend->Draw(dc);
    }
    for (const auto& axis : m_axes) {
        axis->Draw(dc);
    }
    dc.setPen(LinePen(0, 1));
    dc.setBrush(Qt::NoBrush);
    dc.drawRect(ToQRect(m_plotRect).adjusted(0, 0, -1, -1));
    dc.end();

    m_backgroundBuilt = true;
    m_layerStale = true;
    update();
}

void CChartCtrl::ComposeLayer()
{
    if (m_layer.size() != m_background.size()) {
        m_layer = QPixmap(m_background.size());
    }
    QPainter dc(&m_layer);
    dc.drawPixmap(0, 0, m_background);
    for (const auto& serie : m_series) {
        serie->DrawAll(dc);
    }
    m_layerStale = false;
}

void CChartCtrl::DrawNewPoints(CChartSerie& serie)
{
    if (!m_backgroundBuilt) {
        RefreshBackground(false);
    }
    if (m_layerStale) {
        ComposeLayer();
    }
    {
        QPainter dc(&m_layer);
        serie.DrawNewPoints(dc);
    }
    // Qt paints a widget only in its paint event: show the extended layer there.
    update();
}

void CChartCtrl::paintEvent(QPaintEvent* event)
{
    // A resize that did not come through the view would leave part of the window unpainted.
    if (!m_backgroundBuilt || m_background.size() != size()) {
        RefreshBackground(false);
    }
    if (m_layerStale) {
        ComposeLayer();
    }
    QPainter dc(this);
    dc.drawPixmap(event->rect(), m_layer, event->rect());
}

}  // namespace qm
