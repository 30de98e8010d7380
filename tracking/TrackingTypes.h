// The records of the template tracker: templates (parallelogram and polygon, each a shape and
// the sampler of the pixels inside it), sampled pixels, tracked points, candidate locations,
// the search parameters and the tracked-point record of the engines.
//
// Every shape lives in the physical coordinates of an image (its pixel/physical mapping).
// Steps below 1 count as 1: a step of 0 would never advance the scans.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/Matrix.h"
#include "platform/math/Vector2.h"

namespace qm {

class Image;

// One sampled pixel: physical (template) or pixel (current image) position.
struct CfPixel {
    float x = 0.0f;
    float y = 0.0f;
    uint16_t value = 0;
    bool valid = false;
};

// One tracked point; value -1 means none yet.
struct CfPixelF {
    float x = 0.0f;
    float y = 0.0f;
    double value = -1.0;
};

// One candidate location, physical coordinates.
struct CnPixelLoc {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const CnPixelLoc&, const CnPixelLoc&) = default;
};

// A parallelogram: centre + s * axis1 + t * axis2 for -1 <= s, t <= 1.
class CTemplate {
public:
    virtual ~CTemplate() = default;

    // Integer box that holds the parallelogram.
    void GetExtent(int32_t& xmin, int32_t& xmax, int32_t& ymin, int32_t& ymax) const;
    // Edges count as inside. A degenerate parallelogram (parallel or zero axes) holds nothing.
    bool Contains(double x, double y) const;
    // The image's pixels inside the shape, scanned row by row at the step, and their mean
    // (0 when none is taken).
    void SamplePixels(const Image& image, std::vector<CfPixel>& pixels, int32_t& mean,
                      int32_t step) const;
    // Candidate locations inside the shape and the image's physical bounds at the step, in
    // scanning order, or nearest-first when sort is set.
    void ListLocations(const Image& image, std::vector<CnPixelLoc>& locations, int32_t step,
                       bool sort) const;
    // Stable sort by the elliptical distance from the centre in units of the half-axes.
    void SortByDistance(std::vector<CnPixelLoc>& locations) const;

    math::Vector2 centre{0.0, 0.0};
    math::Vector2 axis1{10.0, 0.0};  // half-axis 1
    math::Vector2 axis2{0.0, 10.0};  // half-axis 2
};

// A closed polygon; containment by the even-odd rule.
class CPolygonTemplate {
public:
    virtual ~CPolygonTemplate() = default;

    // Minimum and maximum vertex coordinates, truncated toward zero; an empty polygon leaves
    // the outputs untouched.
    void GetExtent(int32_t& xmin, int32_t& xmax, int32_t& ymin, int32_t& ymax) const;
    bool Contains(double x, double y) const;
    // As CTemplate::SamplePixels; an empty polygon samples nothing.
    void SamplePixels(const Image& image, std::vector<CfPixel>& pixels, int32_t& mean,
                      int32_t step) const;

    math::Vector2 centre{0.0, 0.0};
    std::vector<math::Vector2> vertices;
};

class CSearchParam {
public:
    CSearchParam() : deformationMatrix(math::matrixT::Identity(2)) {}
    virtual ~CSearchParam() = default;

    // The deformation matrix by columns.
    void GetMatrix(double& m00, double& m10, double& m01, double& m11) const;

    CTemplate templateShape;  // the patch searched for; its centre is the tracked point
    CTemplate searchArea;     // the candidate locations in the current image
    // Applied to each template pixel's offset from the template centre; 2 x 2.
    math::matrixT deformationMatrix;
    double resolution = 1.0;  // sub-pixel refinement runs only below 1
    int32_t templateStep = 1;
    int32_t searchStep = 1;
    CPolygonTemplate polygonTemplate;  // in place of the template's parallelogram when set
    bool polygonFlag = false;
};

// The tracked-point record of the engines, passed by value into the tracker. The tracker
// reads and writes only x, y, pointNumber and value; the rest travels with the record.
struct Point {
    double x = 0.0;  // physical position
    double y = 0.0;
    int32_t pointNumber = 0;
    bool flag = true;
    double value = -1.0;  // correlation value of the found point
    double carried1 = 0.0;
    double carried2 = 0.0;
    double carried3 = 0.0;
    double carried4 = -1.0;
    int32_t carried5 = 0;
    bool carried6 = false;
    int32_t carried7 = -1;
    bool carried8 = false;
    double group1[3] = {0.0, 0.0, 0.0};
    double group2[3] = {0.0, 0.0, 0.0};
    double group3[3] = {0.0, 0.0, 0.0};
    double carried9 = 1.0;
    double carried10 = 0.0;
    double carried11 = 0.0;
    int32_t carried12 = 0;
    bool carried13 = true;
    std::vector<int64_t> list8;  // 8-byte values
    std::vector<int32_t> list4;  // 4-byte values

    virtual ~Point() = default;
    Point() = default;
    Point(const Point&) = default;
    Point& operator=(const Point&) = default;
};

// Stable insertion sort of both lists by key, ascending or descending; equal keys keep their
// order. Lists of different lengths are sorted over the shorter length.
void SortLocationsByKey(std::vector<CnPixelLoc>& locations, std::vector<double>& keys,
                        bool ascending);

// (m00 v.x + m01 v.y, m10 v.x + m11 v.y).
math::Vector2 MultiplyMatrixVector(double m00, double m10, double m01, double m11,
                                   const math::Vector2& v);

// Mean of the valid entries' values, trunc(sum / count + 0.5) with the division in single
// precision; 0 when no entry is valid.
int32_t MeanOfValidPixels(const std::vector<CfPixel>& pixels);

}  // namespace qm
