// One live chart of a test's document (form 158): a single chart control (id 1226) set up from
// one chart definition of the protocol and fed with points by the document. GUI thread only.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/shell/ShellDocument.h"
#include "app/controls/ChartCtrl.h"
#include "model/GraphSettings.h"

namespace qm {

class CChartView : public QWidget, public IShellView {
    Q_OBJECT
public:
    static constexpr int kFormId = 158;
    static constexpr int kChartControlId = 1226;
    static constexpr COLORREF kBackgroundColour = 0xFAFAFA;

    explicit CChartView(QWidget* parent = nullptr);

    // Title, series, axes and legend from the definition; 1.
    int SetupChart(GraphSettings& graph);
    // A line serie on the bottom (else top) and left (else right) axes; its index in the
    // view's series list, which is the serie index of the document's chart callbacks.
    int AddSerie(COLORREF colour, int penWidth, bool bottomAxis, bool leftAxis, std::string name);
    // The axes again after the definition changed; title and series stay. 1.
    int ApplyAxisSettings(GraphSettings& graph);
    // The view's frame to the rectangle, the control inside it, and a new background.
    void MoveFrameTo(int left, int top, int right, int bottom);
    // The control's colour and place for the application's chart rectangle.
    void OnInitialUpdate();
    void OnInitialUpdate(int chartRectWidth, int chartRectHeight);

    ViewKind Kind() const override { return ViewKind::Chart; }
    int Index() const override { return m_chartNumber; }
    void MoveFrameTo(const UiRect& rect) override
    {
        MoveFrameTo(rect.left, rect.top, rect.right, rect.bottom);
    }

    CChartCtrl& Chart() { return *m_chart; }
    // The serie of a document's serie index; null outside the list.
    CChartSerie* Serie(int index) const;
    // The widget that is moved as the frame: the MDI child frame holding the view, else the
    // view itself.
    QWidget* Frame();

    int m_chartNumber = 0;
    std::vector<CChartSerie*> m_series;  // the control owns them

private:
    void ApplyAxis(CChartAxis& axis, double min, double max, bool automatic, bool scroll,
                   const std::string& label);

    CChartCtrl* m_chart;
};

}  // namespace qm
