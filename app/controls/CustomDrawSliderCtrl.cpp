/*
 * Draws a horizontal slider whose groove and ticks come from the style and whose thumb is a flat
 * rectangle coloured by state. The mouse handlers keep the hot and captured flags, which the paint
 * combines with the slider's own pressed and focus states. Ending a left-button press emits
 * ReleasedCapture.
 */
#include "app/controls/CustomDrawSliderCtrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include "display/OverlayDrawing.h"

namespace qm {

CCustomDrawSliderCtrl::CCustomDrawSliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setMouseTracking(true);
}

SliderThumbLook CCustomDrawSliderCtrl::ThumbLook(bool anyState)
{
    SliderThumbLook look;
    look.pen = AdjustLuma(kBaseColour, -333);
    if (anyState) {
        look.fill = kStateColour;
        look.back = kBaseColour;
        look.text = AdjustLuma(kBaseColour, 500);
    } else {
        look.fill = kBaseColour;
        look.back = kBaseColour;
        look.text = 0;
    }
    return look;
}

bool CCustomDrawSliderCtrl::AnyThumbState() const
{
    // A left press on the groove sets m_captured even where the style leaves the slider itself not
    // down.
    return m_thumbHot || isSliderDown() || m_captured || hasFocus();
}

QRect CCustomDrawSliderCtrl::ThumbRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void CCustomDrawSliderCtrl::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Groove and ticks as the style draws them; the thumb is ours.
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    option.activeSubControls = QStyle::SC_None;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);

    const SliderThumbLook look = ThumbLook(AnyThumbState());
    // A one-pixel outline covers one pixel more than the rectangle's size each way, so an 11 by 21
    // handle is drawn as 10 by 20 to fit.
    const QRect thumb = ThumbRect().adjusted(0, 0, -1, -1);
    painter.setPen(QPen(ToQColor(look.pen), 1));
    painter.setBrush(ToQColor(look.fill));
    painter.drawRect(thumb);
}

void CCustomDrawSliderCtrl::SetThumbHot(bool hot)
{
    if (hot != m_thumbHot) {
        m_thumbHot = hot;
        update();
    }
}

void CCustomDrawSliderCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_captured = true;
    }
    QSlider::mousePressEvent(event);
    update();
}

void CCustomDrawSliderCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first so that the slider has finished its own release handling before
    // ReleasedCapture is emitted. The flag is cleared before the signal too, and a release without
    // an earlier left press emits nothing.
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_captured) {
        m_captured = false;
        update();
        emit ReleasedCapture();
    }
}

void CCustomDrawSliderCtrl::mouseMoveEvent(QMouseEvent* event)
{
    SetThumbHot(ThumbRect().contains(event->position().toPoint()));
    QSlider::mouseMoveEvent(event);
}

void CCustomDrawSliderCtrl::leaveEvent(QEvent* event)
{
    SetThumbHot(false);
    QSlider::leaveEvent(event);
}

}  // namespace qm
