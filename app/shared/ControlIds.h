// Every control of the window side carries its numeric id, so code and tests can find
// "control 1469" in a window.
#pragma once

#include <QWidget>

namespace qm {

inline constexpr const char* kControlIdProperty = "qmControlId";

inline void SetControlId(QObject* control, int id)
{
    control->setProperty(kControlIdProperty, id);
}

inline int ControlIdOf(const QObject* control)
{
    const QVariant id = control->property(kControlIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

// The first descendant of root with the id, of type T; null when none.
template <class T = QWidget>
T* FindControl(const QObject* root, int id)
{
    for (T* child : root->findChildren<T*>()) {
        if (ControlIdOf(child) == id) {
            return child;
        }
    }
    return nullptr;
}

}  // namespace qm
