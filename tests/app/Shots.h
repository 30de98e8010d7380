// Test support: a window's picture saved to $QM_SHOT_DIR (when set) for looking at.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdlib>

namespace qm::test {

inline QPixmap SaveShot(QWidget& widget, const char* name)
{
    const QPixmap shot = widget.grab();
    if (const char* dir = std::getenv("QM_SHOT_DIR")) {
        shot.save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name) + ".png");
    }
    return shot;
}

}  // namespace qm::test
