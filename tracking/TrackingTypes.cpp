#include "tracking/TrackingTypes.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "imaging/Image.h"
#include "tracking/TrackingDetail.h"

namespace qm {
namespace {

using math::Vector2;
using namespace tracking_detail;

struct BasisCoordinates {
    double s;
    double t;
};

// d = s * a + t * b. Eliminated with a.x, as the template geometry is always built with a
// first half-axis along x; with a.x = 0 the y component is used instead. Nothing when the
// axes do not span the plane.
std::optional<BasisCoordinates> InBasis(const Vector2& a, const Vector2& b, const Vector2& d)
{
    if (a.x != 0.0) {
        const double denominator = b.y - b.x * a.y / a.x;
        if (denominator == 0.0 || !std::isfinite(denominator)) {
            return std::nullopt;
        }
        const double t = (d.y - a.y * d.x / a.x) / denominator;
        return BasisCoordinates{(d.x - b.x * t) / a.x, t};
    }
    if (a.y != 0.0 && b.x != 0.0) {
        const double t = d.x / b.x;
        return BasisCoordinates{(d.y - b.y * t) / a.y, t};
    }
    return std::nullopt;
}

// Shapes come from callers: a whole number beyond the int32 range (or NaN) is clamped before
// the conversion, and the resulting huge extent is then refused by the scan.
int32_t ClampToInt(double whole)
{
    if (std::isnan(whole)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(whole, -2147483648.0, 2147483647.0));
}

int32_t AtLeastOne(int32_t step)
{
    return step < 1 ? 1 : step;
}

// The row scan shared by sampling and listing: rows y = ymin + k * row step while y <= ymax,
// each from the first to the last inside position found from the ends, visiting every
// (u, y) within the image's physical bounds.
template <typename Shape, typename Visit>
void ScanShape(const Shape& shape, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
               const Image& image, int32_t step, Visit visit)
{
    step = AtLeastOne(step);
    const int left = image.GetPhysicalLeft();
    const int top = image.GetPhysicalTop();
    const int right = image.GetPhysicalRight();
    const int bottom = image.GetPhysicalBottom();
    const double columnStep = ScaleX(image) * step;
    const double rowStep = ScaleY(image) * step;
    if (!(columnStep > 0.0) || !(rowStep > 0.0)) {
        return;
    }
    // A shape wider or taller than any image is refused rather than scanned for ever.
    constexpr int64_t kMaxExtent = int64_t{1} << 20;
    if (int64_t{xmax} - xmin > kMaxExtent || int64_t{ymax} - ymin > kMaxExtent) {
        return;
    }
    // Rows above the image hold nothing: start at the first row of the grid inside it.
    const double firstRow = top > ymin ? std::ceil((top - ymin) / rowStep) : 0.0;
    for (double k = firstRow;; k += 1.0) {
        const double y = ymin + k * rowStep;
        if (!(y <= ymax) || !(y < bottom)) {
            break;
        }
        double f = xmin;
        if (!shape.Contains(f, y)) {
            while (!shape.Contains(f, y) && f < xmax) {
                f += 1.0;
            }
        }
        double h = xmax;
        if (!shape.Contains(h, y)) {
            while (h > f && !shape.Contains(h, y)) {
                h -= 1.0;
            }
        }
        if (f == h && !shape.Contains(h, y)) {
            continue;
        }
        if (!(top <= y)) {
            continue;
        }
        for (double j = 0.0;; j += 1.0) {
            const double u = f + j * columnStep;
            if (!(u <= h) || !(u < right)) {
                break;
            }
            if (left <= u) {
                visit(u, y);
            }
        }
    }
}

template <typename Shape>
void SampleShape(const Shape& shape, const Image& image, std::vector<CfPixel>& pixels,
                 int32_t& mean, int32_t step, bool hasExtent)
{
    pixels.clear();
    int64_t sum = 0;
    int64_t count = 0;
    if (hasExtent) {
        int32_t xmin = 0;
        int32_t xmax = 0;
        int32_t ymin = 0;
        int32_t ymax = 0;
        shape.GetExtent(xmin, xmax, ymin, ymax);
        const double width = image.GetWidth();
        const double height = image.GetHeight();
        ScanShape(shape, xmin, xmax, ymin, ymax, image, step, [&](double u, double y) {
            const double px = std::floor(ToPixelX(image, u) + 0.5);
            const double py = std::floor(ToPixelY(image, y) + 0.5);
            // With unequal scales per axis the rounded pixel of a position inside the physical
            // bounds can fall one past the last column or row (or before the first).
            if (!(px >= 0.0 && px < width && py >= 0.0 && py < height)) {
                return;
            }
            const int ix = static_cast<int>(px);
            const int iy = static_cast<int>(py);
            CfPixel pixel;
            pixel.x = static_cast<float>(FromPixelX(image, ix));
            pixel.y = static_cast<float>(FromPixelY(image, iy));
            pixel.value = image.GetPixelBits(ix, iy, 10);
            pixel.valid = true;
            pixels.push_back(pixel);
            sum += pixel.value;
            ++count;
        });
    }
    // A shape that holds no pixel has no mean; 0 makes every score -2 (flat template).
    mean = count == 0 ? 0
                      : static_cast<int32_t>(std::trunc(
                            static_cast<double>(sum) / static_cast<double>(count) + 0.5));
}

}  // namespace

void CTemplate::GetExtent(int32_t& xmin, int32_t& xmax, int32_t& ymin, int32_t& ymax) const
{
    const double ex = static_cast<float>(std::abs(axis1.x) + std::abs(axis2.x));
    const double ey = static_cast<float>(std::abs(axis1.y) + std::abs(axis2.y));
    xmin = ClampToInt(std::floor(centre.x - ex));
    xmax = ClampToInt(std::ceil(centre.x + ex));
    ymin = ClampToInt(std::floor(centre.y - ey));
    ymax = ClampToInt(std::ceil(centre.y + ey));
}

bool CTemplate::Contains(double x, double y) const
{
    const Vector2 corner = centre - axis1 - axis2;
    const std::optional<BasisCoordinates> c =
        InBasis(2.0 * axis1, 2.0 * axis2, Vector2(x, y) - corner);
    if (!c || c->t < 0.0 || c->t > 1.0) {
        return false;
    }
    return 0.0 <= c->s && c->s <= 1.0;
}

void CTemplate::SamplePixels(const Image& image, std::vector<CfPixel>& pixels, int32_t& mean,
                             int32_t step) const
{
    SampleShape(*this, image, pixels, mean, step, true);
}

void CTemplate::ListLocations(const Image& image, std::vector<CnPixelLoc>& locations, int32_t step,
                              bool sort) const
{
    locations.clear();
    int32_t xmin = 0;
    int32_t xmax = 0;
    int32_t ymin = 0;
    int32_t ymax = 0;
    GetExtent(xmin, xmax, ymin, ymax);
    ScanShape(*this, xmin, xmax, ymin, ymax, image, step, [&](double u, double y) {
        locations.push_back({static_cast<int32_t>(u), static_cast<int32_t>(y)});
    });
    if (sort) {
        SortByDistance(locations);
    }
}

void CTemplate::SortByDistance(std::vector<CnPixelLoc>& locations) const
{
    std::vector<double> keys;
    keys.reserve(locations.size());
    for (const CnPixelLoc& location : locations) {
        const Vector2 d = Vector2(location.x, location.y) - centre;
        const std::optional<BasisCoordinates> c = InBasis(axis1, axis2, d);
        keys.push_back(c ? std::sqrt(c->s * c->s + c->t * c->t) : HUGE_VAL);
    }
    SortLocationsByKey(locations, keys, true);
}

void CPolygonTemplate::GetExtent(int32_t& xmin, int32_t& xmax, int32_t& ymin, int32_t& ymax) const
{
    if (vertices.empty()) {
        return;
    }
    double lowX = vertices.front().x;
    double highX = lowX;
    double lowY = vertices.front().y;
    double highY = lowY;
    for (const Vector2& v : vertices) {
        lowX = std::min(lowX, v.x);
        highX = std::max(highX, v.x);
        lowY = std::min(lowY, v.y);
        highY = std::max(highY, v.y);
    }
    xmin = ClampToInt(std::trunc(lowX));
    xmax = ClampToInt(std::trunc(highX));
    ymin = ClampToInt(std::trunc(lowY));
    ymax = ClampToInt(std::trunc(highY));
}

bool CPolygonTemplate::Contains(double x, double y) const
{
    bool inside = false;
    const std::size_t n = vertices.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vector2& a = vertices[i];
        const Vector2& b = vertices[j];
        if (std::min(a.y, b.y) <= y && y < std::max(a.y, b.y)) {
            const double crossX = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (crossX > x) {
                inside = !inside;
            }
        }
    }
    return inside;
}

void CPolygonTemplate::SamplePixels(const Image& image, std::vector<CfPixel>& pixels, int32_t& mean,
                                    int32_t step) const
{
    SampleShape(*this, image, pixels, mean, step, !vertices.empty());
}

void CSearchParam::GetMatrix(double& m00, double& m10, double& m01, double& m11) const
{
    m00 = deformationMatrix(0, 0);
    m10 = deformationMatrix(1, 0);
    m01 = deformationMatrix(0, 1);
    m11 = deformationMatrix(1, 1);
}

void SortLocationsByKey(std::vector<CnPixelLoc>& locations, std::vector<double>& keys,
                        bool ascending)
{
    const std::size_t n = std::min(locations.size(), keys.size());
    for (std::size_t i = 1; i < n; ++i) {
        const double key = keys[i];
        const CnPixelLoc location = locations[i];
        std::size_t j = i;
        while (j > 0 && (ascending ? keys[j - 1] > key : keys[j - 1] < key)) {
            keys[j] = keys[j - 1];
            locations[j] = locations[j - 1];
            --j;
        }
        keys[j] = key;
        locations[j] = location;
    }
}

math::Vector2 MultiplyMatrixVector(double m00, double m10, double m01, double m11,
                                   const math::Vector2& v)
{
    return {m00 * v.x + m01 * v.y, m10 * v.x + m11 * v.y};
}

int32_t MeanOfValidPixels(const std::vector<CfPixel>& pixels)
{
    int64_t sum = 0;
    int64_t count = 0;
    for (const CfPixel& pixel : pixels) {
        if (pixel.valid) {
            sum += pixel.value;
            ++count;
        }
    }
    return RoundedMean(sum, count);
}

}  // namespace qm
