/*
 * Wraps one chart control as a document view: it sets the control up from a chart definition and
 * keeps the list of series by index. SetupChart adds the title and the series and then applies the
 * axes, while ApplyAxisSettings repeats only the axis part after a change. The control creates the
 * series and the view keeps plain pointers to them in the order of creation. Position and size go
 * through Frame, so the same code moves an MDI child or a bare view.
 */
#include "app/views/ChartView.h"

#include <QMdiSubWindow>
#include <QPalette>
#include <algorithm>

#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"

namespace qm {

namespace {

uint8_t ColourPart(int value)
{
    // Out-of-range parts are clamped instead of wrapping: 300 becomes 255 and -5 becomes 0.
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

CChartView::CChartView(QWidget* parent) : QWidget(parent), m_chart(new CChartCtrl(this))
{
    SetControlId(m_chart, kChartControlId);
    // Views paint on the light grey of every view; the chart control is the only control.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xFA, 0xFA, 0xFA));
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
}

QWidget* CChartView::Frame()
{
    auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    return frame != nullptr ? static_cast<QWidget*>(frame) : this;
}

CChartSerie* CChartView::Serie(int index) const
{
    // The negative check comes first, as the cast would turn -1 into a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= m_series.size()) {
        return nullptr;
    }
    return m_series[static_cast<std::size_t>(index)];
}

int CChartView::SetupChart(GraphSettings& graph)
{
    CChartTitle& title = *m_chart->m_title;
    title.AddString(graph.title);
    title.m_fontName = "Segoe UI";
    title.m_fontSize = 110;
    // Each call appends to the series list, so this is for a view that has none yet. The order of
    // the definition becomes the serie index.
    for (const GraphSeries& series : graph.series) {
        AddSerie(RGB(ColourPart(series.red), ColourPart(series.green), ColourPart(series.blue)),
                 series.width, true, true, series.name);
    }
    ApplyAxisSettings(graph);
    m_chart->m_legend->m_visible = graph.showLegend;
    m_chart->RefreshBackground(false);
    return 1;
}

int CChartView::AddSerie(COLORREF colour, int penWidth, bool bottomAxis, bool leftAxis,
                         std::string name)
{
    CChartLineSerie* serie = m_chart->CreateLineSerie();
    serie->m_name = std::move(name);
    serie->m_colour = colour;
    // The control's axes are numbered 0 bottom, 1 left, 2 top, 3 right.
    serie->m_horizontalAxis = m_chart->GetAxis(bottomAxis ? 0 : 2);
    serie->m_verticalAxis = m_chart->GetAxis(leftAxis ? 1 : 3);
    serie->m_penWidth = penWidth;
    m_series.push_back(serie);
    m_chart->RefreshBackground(false);
    return static_cast<int>(m_series.size()) - 1;
}

void CChartView::ApplyAxis(CChartAxis& axis, double min, double max, bool automatic, bool scroll,
                           const std::string& label)
{
    // A definition with min above max leaves the range as it was.
    const bool ranged = min <= max;
    if (ranged) {
        axis.SetMinMax(min, max);
    }
    axis.m_label->SetText(label);
    axis.m_label->SetFont("Segoe UI");
    if (automatic) {
        axis.m_automatic = true;
        axis.m_scroll = false;
    }
    // Scroll wins over automatic when both are set.
    if (scroll) {
        axis.m_scroll = true;
        axis.m_automatic = false;
    }
    // Written again after the mode flags, so that the definition's range is the last thing set on
    // the axis.
    if (ranged) {
        axis.SetMinMax(min, max);
    }
}

int CChartView::ApplyAxisSettings(GraphSettings& graph)
{
    // Only the bottom and left axes are set, the two that SetupChart attaches its series to.
    ApplyAxis(*m_chart->GetAxis(0), graph.xMin, graph.xMax, graph.xAuto, graph.xScroll,
              GraphSettings::AxisLabel(graph, false));
    ApplyAxis(*m_chart->GetAxis(1), graph.yMin, graph.yMax, graph.yAuto, graph.yScroll,
              GraphSettings::AxisLabel(graph, true));
    m_chart->RefreshBackground(false);
    return 1;
}

void CChartView::MoveFrameTo(int left, int top, int right, int bottom)
{
    const int width = right - left;
    const int height = bottom - top;
    Frame()->setGeometry(left, top, width, height);
    // A frame 400 wide gives a control 394 wide at offset 2, which leaves 4 pixels on the far
    // side. Frames smaller than 6 pixels give a size of 0, not a negative one.
    m_chart->setGeometry(2, 2, std::max(0, width - 6), std::max(0, height - 6));
    m_chart->RefreshBackground(true);
}

void CChartView::OnInitialUpdate()
{
    const UiRect& rect = theApp().chart1Rect;
    OnInitialUpdate(rect.Width(), rect.Height());
}

void CChartView::OnInitialUpdate(int chartRectWidth, int chartRectHeight)
{
    m_chart->m_backgroundColour = kBackgroundColour;
    // For a chart rectangle of 406 x 306 the control is 400 x 300 at (4, 4) and the form 408 x
    // 308.
    const int width = std::max(0, chartRectWidth - 6);
    const int height = std::max(0, chartRectHeight - 6);
    m_chart->setGeometry(4, 4, width, height);
    // The form fits the control with its 4-pixel border; the frame fits the form.
    const QSize form(width + 8, height + 8);
    resize(form);
    if (QWidget* frame = Frame(); frame != this) {
        // The frame's size less its contents rectangle is what its borders take, and this is added
        // around the form. Without an MDI frame the form was already resized above.
        frame->resize(frame->size() - frame->contentsRect().size() + form);
    }
}

}  // namespace qm
