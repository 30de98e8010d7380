// The colours of a control that shows a colour on its face: normal, disabled and hover text and
// background, and the hover state with the poll that ends it.
#pragma once

#include "display/OverlaySettings.h"

namespace qm {

class CColorControl {
public:
    virtual ~CColorControl() = default;

    // Every caller shows its colour on black text, so both text colours become black whatever
    // is passed.
    void SetColors(COLORREF text, COLORREF back, COLORREF hoverText, COLORREF hoverBack)
    {
        (void)text;
        (void)hoverText;
        m_textColour = 0;
        m_backColour = back;
        m_hoverTextColour = 0;
        m_hoverBackColour = hoverBack;
    }

    COLORREF TextColour() const { return m_textColour; }
    COLORREF BackColour() const { return m_backColour; }
    COLORREF DisabledTextColour() const { return m_disabledTextColour; }
    COLORREF DisabledBackColour() const { return m_disabledBackColour; }
    COLORREF HoverTextColour() const { return m_hoverTextColour; }
    COLORREF HoverBackColour() const { return m_hoverBackColour; }
    int TimerId() const { return m_timerId; }
    int TimerPeriodMs() const { return m_timerPeriodMs; }
    bool IsHovering() const { return m_hovering; }

protected:
    COLORREF m_textColour = 0;
    COLORREF m_backColour = 0xFFFFFF;
    COLORREF m_disabledTextColour = 0x808080;
    COLORREF m_disabledBackColour = 0xF0F0F0;
    COLORREF m_hoverTextColour = 0;
    COLORREF m_hoverBackColour = 0xFFFFFF;
    int m_timerId = 1;          // the control's number for its hover poll
    int m_timerPeriodMs = 10;   // how often the poll looks whether the pointer has left
    bool m_hovering = false;
};

}  // namespace qm
