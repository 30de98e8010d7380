// How mouse and arrow keys edit the overlays of a live video window, as a pure handler over an
// OverlaySettings record: the tracking point, the two measuring markers, the selection
// rectangle, the resize rectangle's handles and the band probe. Positions are image pixels.
// The caller owns the locking: every call runs under the display's mutex.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "display/OverlaySettings.h"

namespace qm {

struct ImagePoint {
    int32_t x = 0;
    int32_t y = 0;
};

// Client point -> image point: client x frame size / painted size, in integer arithmetic,
// after clamping the client point into the painted area (a drag reports points outside it).
// A painted size below 1 maps to (0, 0).
ImagePoint MapClientToImage(int32_t clientX, int32_t clientY, int32_t paintedWidth,
                            int32_t paintedHeight, uint32_t frameWidth, uint32_t frameHeight);

// When both sides of the selection are at least 20 pixels, SetRectangle with the selection's
// corners and the count, 0; otherwise Reset, -1.
int SetupBandProbe(OverlaySettings& overlays, int32_t columnCount);

// The texts a video window reports (code, text): 79 the marker distance ("%.1f") when both
// markers show; 77 the mean band width ("%.1f") when the band probe shows and is built.
std::vector<std::pair<int, std::string>> MeasurementTexts(const OverlaySettings& overlays,
                                                          double meanBandWidth);

enum class ArrowKey { Up, Down, Left, Right };

// What an input event asks of the window beyond the record's changes.
struct InputEffect {
    bool report = false;       // run ReportMeasurements
    bool measureBand = false;  // measure the band along the probe's columns first
};

class OverlayInput {
public:
    static constexpr int32_t kMarkerPickRadius = 20;  // strictly within, in x and in y
    static constexpr int32_t kHandlePickMargin = 4;   // added to the handle size

    void RightButtonDown(OverlaySettings& o, ImagePoint p);
    void LeftButtonDown(OverlaySettings& o, ImagePoint p);
    void MouseMove(OverlaySettings& o, ImagePoint p);
    InputEffect LeftButtonUp(OverlaySettings& o, ImagePoint p);
    InputEffect Arrow(OverlaySettings& o, ArrowKey key);

    bool Dragging() const { return m_dragging; }
    ImagePoint PressPoint() const { return m_press; }

private:
    void MoveSelectedMarkers(OverlaySettings& o, int32_t dx, int32_t dy);
    void Hover(OverlaySettings& o, ImagePoint p);

    ImagePoint m_press;
    bool m_dragging = false;
};

}  // namespace qm
