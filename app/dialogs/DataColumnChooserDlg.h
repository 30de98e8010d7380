// Dialog 177 "Data Output Column Chooser": which columns a test's data table carries and in
// which order. It edits the controls record's output-column list; OK rebuilds the list from
// the used entries, Cancel leaves it. Its only opener is a button that stays disabled, so
// only the tests reach it. GUI thread.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <map>
#include <vector>

#include "model/OutputColumn.h"

namespace qm {

class CDataColumnChooserDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 177;
    enum Id : int {
        kAvailable = 1317,
        kUsed = 1315,
        kAdd = 1319,
        kRemove = 1321,
        kMoveUp = 1324,
        kMoveDown = 1326,
    };

    explicit CDataColumnChooserDlg(std::vector<OutputColumn>& columns, QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    void OnAdd();
    void OnRemove();
    void OnMoveUp();
    void OnMoveDown();
    void OnOK();

    QListWidget m_available;
    QListWidget m_used;

private:
    // The first column entered under a name keeps it.
    void Enter(const QString& name, const OutputColumn& column);

    std::vector<OutputColumn>& m_columns;
    std::map<QString, OutputColumn> m_byName;
    QPushButton m_add;
    QPushButton m_remove;
    QPushButton m_moveUp;
    QPushButton m_moveDown;
    QPushButton m_ok;
    QPushButton m_cancel;
};

}  // namespace qm
