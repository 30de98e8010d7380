// The data graph drawn over a review image: the recorded force and X force of a stretch of the
// test against time, inside a rectangle placed and sized in image pixels, with an optional
// background and border and a green dot at the image on display. Layout, colours and switches
// come from the image-view settings the graph points to; the view's zoom maps image pixels to
// window pixels. GUI thread only.
#pragma once

#include <vector>

#include "display/OverlaySettings.h"
#include "review/recorded/ReviewData.h"

class QPainter;

namespace qm {

class CImageViewSettings;

// One record of the graph, in image pixels.
struct GraphPoint {
    int x = 0;
    double y1 = 0.0;  // the force line
    double y2 = 0.0;  // the X force line
    // The image the record belongs to: images without a data row have no point, so the
    // point of an image is found by its index, not by its place in the list.
    int imageIndex = 0;
};

class CSimpleGraph {
public:
    explicit CSimpleGraph(const CImageViewSettings* settings = nullptr) : m_settings(settings) {}
    CSimpleGraph(const CSimpleGraph&) = default;
    CSimpleGraph& operator=(const CSimpleGraph&) = default;
    virtual ~CSimpleGraph() = default;

    // Points from the data rows of consecutive images firstIndex, firstIndex + 1, ... An empty
    // list (or a graph without settings) changes nothing: the graph goes on showing the
    // previous range. The layout is taken now; a later layout change needs a new SetData.
    void SetData(const std::vector<DataRecord>& records, int firstIndex);
    // The same, with the image index of each row (as many as there are rows), for a range in
    // which some images have no row.
    void SetData(const std::vector<DataRecord>& records, int firstIndex,
                 const std::vector<int>& imageIndices);

    // 0 (and nothing drawn) while the overlay is switched off or there are no settings, else 1.
    int Draw(QPainter& painter) const;
    // One line between image positions; halves round away from zero. A width below 1 draws one
    // pixel wide. False when nothing could be drawn (a position that is not a number).
    bool DrawLine(QPainter& painter, COLORREF colour, int width, double x0, double y0, double x1,
                  double y1) const;
    // The current-image dot, a green disc of radius 4 outlined in the painter's pen.
    bool DrawMarker(QPainter& painter, double x, double y) const;

    const CImageViewSettings* m_settings = nullptr;  // not owned
    double m_tMin = 0.0;  // time of the first record of the last data set
    double m_tMax = 0.0;  // time of its last record
    double m_yMin = 0.0;  // the value range over the rectangle's height
    double m_yMax = 0.0;
    std::vector<GraphPoint> m_points;  // one per record, in record order
    int m_firstIndex = 0;     // image index of the first image of the range handed in
    // The image on display, counted from m_firstIndex; set by the owner. -1: none.
    int m_currentIndex = -1;
};

}  // namespace qm
