// The drawing primitives the overlays are made of, on a QPainter in window pixels. Each draws
// with its own solid pen of the given colour and width and leaves the painter's state as it
// found it. A pen width of 0 (or below) draws nothing: Qt would draw a one-pixel cosmetic pen.
// Shapes are hollow. Coordinates are floored to whole pixels.
#pragma once

#include <QColor>
#include <QFont>

#include "display/OverlaySettings.h"

class QPainter;

namespace qm {

QColor ToQColor(COLORREF colour);

void DrawLine(QPainter& painter, double x0, double y0, double x1, double y1, COLORREF colour,
              int penWidth);
// From (cx - hw, cy - hh) to (cx + hw, cy + hh).
void DrawRectangle(QPainter& painter, double cx, double cy, double hw, double hh, COLORREF colour,
                   int penWidth);
// The circle inscribed in the box (cx - r, cy - r) to (cx + r, cy + r).
void DrawCircle(QPainter& painter, double cx, double cy, double r, COLORREF colour, int penWidth);
// The circle and four ticks from 4 pixels off the centre to r + 2.
void DrawCrosshair(QPainter& painter, double x, double y, double r, COLORREF colour, int penWidth);
// A line, and a filled triangle at (x1, y1) when 0 < head length <= the line's length.
void DrawArrow(QPainter& painter, int x0, int y0, int x1, int y1, int headLength, int headWidth,
               COLORREF colour, int penWidth);

// The caption's look: "Segoe UI" 8 points, normal weight, light grey on opaque black.
QFont CaptionFont();
constexpr COLORREF kCaptionTextColour = RGB(200, 200, 200);
constexpr int kCaptionStripHeight = 15;

}  // namespace qm
