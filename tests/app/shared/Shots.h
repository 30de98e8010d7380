// Test support for the window tests: a widget's picture, saved as a PNG into $QM_SHOT_DIR when
// that is set so the picture can be looked at.
#pragma once

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QString>
#include <QWidget>
#include <cstdlib>

namespace qm::test {

// The pointer entering (at a point) and leaving a widget, as the window system reports them.
inline void SendEnter(QWidget& widget, QPointF at)
{
    QEnterEvent enter(at, at, widget.mapToGlobal(at));
    QApplication::sendEvent(&widget, &enter);
}

inline void SendLeave(QWidget& widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
}

// Shows a widget with the pointer far away from it, so it starts without hover.
inline bool ShowAwayFromPointer(QWidget& widget)
{
    QCursor::setPos(-1000, -1000);
    widget.move(100, 100);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) {
        return false;
    }
    SendLeave(widget);
    return true;
}

inline QImage Shot(QWidget& widget, const char* name)
{
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("QM_SHOT_DIR")) {
        image.save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name) + ".png");
    }
    return image;
}

// The widget's picture as a pixmap, saved the same way.
inline QPixmap SaveShot(QWidget& widget, const char* name)
{
    const QPixmap shot = widget.grab();
    if (const char* dir = std::getenv("QM_SHOT_DIR")) {
        shot.save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name) + ".png");
    }
    return shot;
}

}  // namespace qm::test
