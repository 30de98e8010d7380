/*
 * Edits the axis units, scaling modes, limits and clear option of up to three graphs through
 * copies. The constructor copies each present graph's settings into m_values and builds the
 * controls, OnInitDialog shows the values, and OnOK reads them back, compares them with the graphs
 * and only then writes them. Cancel or an unreadable number therefore leaves the graphs as they
 * were. A null graph pointer means an absent graph, which reading, comparing and writing pass
 * over.
 */
#include "app/dialogs/GraphSettingsDlg.h"

#include <QGroupBox>
#include <cfloat>

#include "app/shared/ControlIds.h"
#include "app/dialogs/ToolDialogs.h"
#include "model/AlmostEqual.h"
#include "model/GraphSettings.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// These numbers double as item positions in the mode combos, so they must match the order Auto,
// Scroll, Fixed in which BuildGraph adds the items.
constexpr int kModeAuto = 0;
constexpr int kModeScroll = 1;
constexpr int kModeFixed = 2;
constexpr int kGroupHeight = 112;

// Six significant digits hide the noise of widening a float: 0.1F prints as 0.1, not
// 0.100000001490116. Longer values are rounded, so 1234567 shows as 1.23457e+06.
QString LimitText(float value)
{
    return QString::number(static_cast<double>(value), 'g', FLT_DIG);
}

}  // namespace

// A position in this list is the unit number held in xUnit and yUnit (2 is time, for example), so
// reordering or inserting entries changes what existing settings mean.
const std::vector<const char*>& CGraphSettingsDlg::QuantityItems()
{
    static const std::vector<const char*> items = {
        "Force (N)",         "Force (mN)",           "Time (S)",
        "Displacement (um)", "Displacement (mm)",    "Absolute Displacement (um)",
        "Force (uN)",        "Temperature (\u00B0C)"};
    return items;
}

// Automatic wins when both flags are set; neither flag means fixed.
int CGraphSettingsDlg::ModeOf(bool automatic, bool scrolling)
{
    return automatic ? kModeAuto : scrolling ? kModeScroll : kModeFixed;
}

CGraphSettingsDlg::CGraphSettingsDlg(GraphSettings* graph1, GraphSettings* graph2,
                                     GraphSettings* graph3, QWidget* parent)
    : QDialog(parent), m_graphs{graph1, graph2, graph3}
{
    setWindowTitle("Graph Settings");
    // For three graphs this makes 30 + 3 * 120 + 34 = 424, with the buttons at y 390, below the
    // last group box, which ends at 360.
    setFixedSize(620, 30 + kGraphs * (kGroupHeight + 8) + 34);
    for (int i = 0; i < kGraphs; ++i) {
        // An absent graph keeps the initial Values but still gets its controls, because
        // UpdateData(false) fills every row without a null check.
        if (const GraphSettings* g = m_graphs[i]) {
            Values& v = m_values[i];
            v.xUnit = g->xUnit;
            v.xMode = ModeOf(g->xAuto, g->xScroll);
            v.xMin = NarrowToFloat(g->xMin);
            v.xMax = NarrowToFloat(g->xMax);
            v.yUnit = g->yUnit;
            v.yMode = ModeOf(g->yAuto, g->yScroll);
            v.yMin = NarrowToFloat(g->yMin);
            v.yMax = NarrowToFloat(g->yMax);
            v.clear = g->clearBetweenSets;
        }
        BuildGraph(i);
    }
    const int y = 30 + kGraphs * (kGroupHeight + 8);
    m_ok = PlaceControl<QPushButton>(this, IDOK, 420, y, 90, 26);
    m_ok->setText("OK");
    m_ok->setDefault(true);
    m_cancel = PlaceControl<QPushButton>(this, IDCANCEL, 520, y, 90, 26);
    m_cancel->setText("Cancel");
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CGraphSettingsDlg::BuildGraph(int index)
{
    const GraphIds& ids = kIds[index];
    Controls& c = m_controls[index];
    const int top = 8 + index * (kGroupHeight + 8);
    auto* group = PlaceControl<QGroupBox>(this, 0, 10, top, 600, kGroupHeight);
    group->setTitle(QString("Graph %1").arg(index + 1));
    // A firstLabel of 0 gives all four labels id 0; otherwise they count up from it, +0 for the X
    // axis to +3 for Max. Collecting them in c.labels lets OnInitDialog hide them later.
    auto label = [&](const char* text, int n, int x, int y, int w) {
        auto* l =
            PlaceControl<QLabel>(this, ids.firstLabel != 0 ? ids.firstLabel + n : 0, x, y, w, 20);
        l->setText(text);
        c.labels.push_back(l);
    };
    label("X Axis", 0, 20, top + 36, 50);
    label("Y Axis", 1, 20, top + 66, 50);
    label("Min", 2, 420, top + 14, 80);
    label("Max", 3, 510, top + 14, 80);
    auto quantity = [&](int id, int y) {
        auto* combo = PlaceControl<QComboBox>(this, id, 76, y, 210, 24);
        for (const char* item : QuantityItems()) {
            combo->addItem(QString::fromUtf8(item));
        }
        return combo;
    };
    auto mode = [&](int id, int y) {
        auto* combo = PlaceControl<QComboBox>(this, id, 294, y, 110, 24);
        combo->addItems({"Auto", "Scroll", "Fixed"});
        return combo;
    };
    c.xQuantity = quantity(ids.xQuantity, top + 34);
    c.xMode = mode(ids.xMode, top + 34);
    c.xMin = PlaceControl<QLineEdit>(this, ids.xMin, 420, top + 35, 80, 22);
    c.xMax = PlaceControl<QLineEdit>(this, ids.xMax, 510, top + 35, 80, 22);
    c.yQuantity = quantity(ids.yQuantity, top + 64);
    c.yMode = mode(ids.yMode, top + 64);
    c.yMin = PlaceControl<QLineEdit>(this, ids.yMin, 420, top + 65, 80, 22);
    c.yMax = PlaceControl<QLineEdit>(this, ids.yMax, 510, top + 65, 80, 22);
    c.clear = PlaceControl<QCheckBox>(this, ids.clear, 76, top + 90, 260, 20);
    c.clear->setText("Clear Graph Between Sets");
}

int CGraphSettingsDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CGraphSettingsDlg::OnInitDialog()
{
    UpdateData(false);
    // Counting starts at 1, so the first graph's controls are not hidden here.
    for (int i = 1; i < kGraphs; ++i) {
        if (m_graphs[i] != nullptr) {
            continue;
        }
        // An absent graph's controls go; its group box stays.
        Controls& c = m_controls[i];
        for (QWidget* w :
             std::initializer_list<QWidget*>{c.xQuantity, c.xMode, c.xMin, c.xMax, c.yQuantity,
                                             c.yMode, c.yMin, c.yMax, c.clear}) {
            w->hide();
        }
        for (QWidget* w : c.labels) {
            w->hide();
        }
    }
}

bool CGraphSettingsDlg::UpdateData(bool save)
{
    if (!save) {
        for (int i = 0; i < kGraphs; ++i) {
            const Values& v = m_values[i];
            Controls& c = m_controls[i];
            c.xQuantity->setCurrentIndex(v.xUnit);
            c.xMode->setCurrentIndex(v.xMode);
            c.xMin->setText(LimitText(v.xMin));
            c.xMax->setText(LimitText(v.xMax));
            c.yQuantity->setCurrentIndex(v.yUnit);
            c.yMode->setCurrentIndex(v.yMode);
            c.yMin->setText(LimitText(v.yMin));
            c.yMax->setText(LimitText(v.yMax));
            c.clear->setChecked(v.clear);
        }
        return true;
    }
    // Reads into a copy that replaces m_values only once every present graph has parsed, so a bad
    // limit in the third graph does not leave the first two already taken.
    std::array<Values, kGraphs> read = m_values;
    for (int i = 0; i < kGraphs; ++i) {
        if (m_graphs[i] == nullptr) {
            continue;
        }
        Values& v = read[i];
        const Controls& c = m_controls[i];
        bool ok[4] = {};
        v.xUnit = c.xQuantity->currentIndex();
        v.xMode = c.xMode->currentIndex();
        v.xMin = c.xMin->text().trimmed().toFloat(&ok[0]);
        v.xMax = c.xMax->text().trimmed().toFloat(&ok[1]);
        v.yUnit = c.yQuantity->currentIndex();
        v.yMode = c.yMode->currentIndex();
        v.yMin = c.yMin->text().trimmed().toFloat(&ok[2]);
        v.yMax = c.yMax->text().trimmed().toFloat(&ok[3]);
        v.clear = c.clear->isChecked();
        // An empty field fails too, as does a number beyond a float's range such as 1e39. The
        // limits must parse in every mode, even Auto.
        if (!(ok[0] && ok[1] && ok[2] && ok[3])) {
            ShowMessage("Please enter a number.", kToolBoxCaption, PromptIcon::Warning);
            return false;
        }
    }
    m_values = read;
    return true;
}

// Compares the edited values with the graphs, so it has to run before OnOK writes them; afterwards
// there would be no difference to find.
int CGraphSettingsDlg::Changed()
{
    for (int i = 0; i < kGraphs; ++i) {
        const GraphSettings* g = m_graphs[i];
        if (g == nullptr) {
            continue;
        }
        const Values& v = m_values[i];
        // The limits get a tolerant comparison because they have been narrowed, printed and parsed
        // again since they were copied from the graph.
        const bool same = v.xUnit == g->xUnit && AlmostEqualAsFloat(v.xMin, g->xMin) &&
                          AlmostEqualAsFloat(v.xMax, g->xMax) &&
                          v.xMode == ModeOf(g->xAuto, g->xScroll) && v.yUnit == g->yUnit &&
                          AlmostEqualAsFloat(v.yMin, g->yMin) &&
                          AlmostEqualAsFloat(v.yMax, g->yMax) &&
                          v.yMode == ModeOf(g->yAuto, g->yScroll) && v.clear == g->clearBetweenSets;
        if (!same) {
            return 1;
        }
    }
    return 0;
}

void CGraphSettingsDlg::OnOK()
{
    if (!UpdateData(true)) {
        return;
    }
    m_changed = Changed();
    for (int i = 0; i < kGraphs; ++i) {
        GraphSettings* g = m_graphs[i];
        if (g == nullptr) {
            continue;
        }
        const Values& v = m_values[i];
        g->xUnit = v.xUnit;
        g->xMin = v.xMin;
        g->xMax = v.xMax;
        g->yUnit = v.yUnit;
        g->yMin = v.yMin;
        g->yMax = v.yMax;
        // Splits the one mode back into two flags: Scroll gives xAuto false and xScroll true,
        // Fixed gives both false. A graph that came in with both set and stays on Auto leaves with
        // xScroll cleared, which Changed does not report.
        g->xAuto = v.xMode == kModeAuto;
        g->xScroll = v.xMode == kModeScroll;
        g->yAuto = v.yMode == kModeAuto;
        g->yScroll = v.yMode == kModeScroll;
        g->clearBetweenSets = v.clear;
    }
    accept();
}

}  // namespace qm
