/*
 * Acts on a widget's Polish event, and only for a QDialog or a widget that MarkAsForm has tagged
 * through a dynamic property. The tag therefore has to be set before the widget is polished.
 */
#include "app/shared/DlgOccManager.h"

#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QWidget>

namespace qm {
namespace {
constexpr const char* kFormProperty = "qmForm";
}

void MarkAsForm(QWidget* widget)
{
    widget->setProperty(kFormProperty, true);
}

bool CDlgOccManager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (qobject_cast<QDialog*>(widget) != nullptr || widget->property(kFormProperty).toBool()) {
            // Starts from the widget's current font, so weight and slant survive.
            QFont font = widget->font();
            font.setFamily(QString::fromLatin1(kFaceName));
            font.setPointSize(kPointSize);
            widget->setFont(font);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qm
