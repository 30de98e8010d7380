// Dialog 166 "Graph Settings": the quantity, unit and scaling of both axes of up to three live
// charts and whether each is cleared between sets. It edits the collection's chart records in
// place on OK and reports whether anything changed. GUI thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <vector>

namespace qm {

class GraphSettings;

class CGraphSettingsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 166;
    static constexpr int kGraphs = 3;
    // The controls of one graph, in the order of the record's fields.
    struct GraphIds {
        int xQuantity, xMode, xMin, xMax, yQuantity, yMode, yMin, yMax, clear, firstLabel;
    };
    static constexpr std::array<GraphIds, kGraphs> kIds = {{
        {1190, 1191, 1194, 1197, 1200, 1201, 1198, 1199, 1454, 0},
        {1193, 1205, 1196, 1203, 1209, 1210, 1207, 1208, 1455, 2484},
        {1213, 1214, 1211, 1212, 1219, 1221, 1215, 1217, 1456, 2488},
    }};
    // The quantity items by unit index; 0xB0 of the template is the degree sign.
    static const std::vector<const char*>& QuantityItems();

    // graph1 is always given; graph2 and graph3 may be null.
    CGraphSettingsDlg(GraphSettings* graph1, GraphSettings* graph2, GraphSettings* graph3,
                      QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    // False (after the box) when a number does not read.
    bool UpdateData(bool save);
    // 1 when a field differs from its record (the first difference), else 0.
    int Changed();
    void OnOK();
    int ChangedResult() const { return m_changed; }

    // The edited values of one graph.
    struct Values {
        int xUnit = 0;
        int xMode = 0;
        float xMin = 0.0F;
        float xMax = 0.0F;
        int yUnit = 0;
        int yMode = 0;
        float yMin = 0.0F;
        float yMax = 0.0F;
        bool clear = false;
    };
    static int ModeOf(bool automatic, bool scrolling);
    std::array<Values, kGraphs> m_values{};

private:
    struct Controls {
        QComboBox* xQuantity;
        QComboBox* xMode;
        QLineEdit* xMin;
        QLineEdit* xMax;
        QComboBox* yQuantity;
        QComboBox* yMode;
        QLineEdit* yMin;
        QLineEdit* yMax;
        QCheckBox* clear;
        std::vector<QWidget*> labels;
    };
    void BuildGraph(int index);

    std::array<GraphSettings*, kGraphs> m_graphs;
    std::array<Controls, kGraphs> m_controls{};
    int m_changed = 0;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace qm
