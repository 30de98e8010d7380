// Gives every dialog and form of the program "Segoe UI" at 8 points when it is polished,
// whatever font its layout named. Installed once on the application.
#pragma once

#include <QObject>

namespace qm {

class CDlgOccManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static constexpr const char* kFaceName = "Segoe UI";
    static constexpr int kPointSize = 8;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Marks a widget as a form (a view laid out like a dialog), so that it gets the dialog font.
void MarkAsForm(QWidget* widget);

}  // namespace qm
