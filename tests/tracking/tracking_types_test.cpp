/*
 * Checks how the tracking shapes turn geometry into pixels. A parallelogram, given by a centre and
 * two half-axes, or a polygon is asked which points it contains, which whole-number extent it has,
 * and which pixels of a synthetic image it covers. Sampling hands back pixels and their mean
 * through output arguments, so several tests reuse filled variables to show that old results are
 * replaced. The remaining cases cover location ordering, matrix layout, copying, and shapes that
 * are empty, flat, huge or partly off the image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TrackingTestImages.h"
#include "tracking/TrackingTypes.h"

namespace qm {
namespace {

// Builds a grey image whose values follow from position, so a sample taken from the wrong pixel
// shows up as a wrong value. Row 1, column 2 holds 7 + 6 = 13, and the modulus 251 keeps each
// value within a byte.
std::unique_ptr<ImageMono8> Plain(int width, int height, bool mapping, float xs = 0, float ys = 0)
{
    cv::Mat field(height, width, CV_8U);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            field.at<uint8_t>(r, c) = static_cast<uint8_t>((r * 7 + c * 3) % 251);
        }
    }
    return testimages::Cut(field, 0, 0, width, height, xs, ys, mapping);
}

TEST(TrackingTemplate, DefaultsAndIdentityMatrix)
{
    const CSearchParam params;
    EXPECT_EQ(params.templateShape.axis1, math::Vector2(10, 0));
    EXPECT_EQ(params.searchArea.axis2, math::Vector2(0, 10));
    EXPECT_EQ(params.resolution, 1.0);
    EXPECT_EQ(params.templateStep, 1);
    EXPECT_EQ(params.searchStep, 1);
    EXPECT_FALSE(params.polygonFlag);
    double m00, m10, m01, m11;
    // The outputs come column by column: m00, m10, then m01, m11. Swapping the middle two would go
    // unnoticed with the identity, hence the sheared matrix below.
    params.GetMatrix(m00, m10, m01, m11);
    EXPECT_EQ(m00, 1.0);
    EXPECT_EQ(m10, 0.0);
    EXPECT_EQ(m01, 0.0);
    EXPECT_EQ(m11, 1.0);

    CSearchParam sheared;
    sheared.deformationMatrix(1, 0) = 0.5;  // (row 1, column 0) reads as m10
    sheared.GetMatrix(m00, m10, m01, m11);
    EXPECT_EQ(m10, 0.5);
    EXPECT_EQ(m01, 0.0);
    // The arguments use the same column order: x = 1 * 1 + 2 * 1 = 3 and y = 0.5 * 1 + 1 * 1 =
    // 1.5.
    EXPECT_EQ(MultiplyMatrixVector(1, 0.5, 2, 1, {1, 1}), math::Vector2(3, 1.5));

    const Point point;
    EXPECT_EQ(point.value, -1.0);
    EXPECT_TRUE(point.flag);
    Point copy;
    copy.list8 = {1, 2};
    copy.list4 = {3};
    copy.pointNumber = 7;
    const Point assigned = copy;
    EXPECT_EQ(assigned.list8, copy.list8);
    EXPECT_EQ(assigned.list4, copy.list4);
    EXPECT_EQ(assigned.pointNumber, 7);
}

TEST(TrackingTemplate, DefaultTemplateSamples441Pixels)
{
    const auto image = Plain(200, 200, false);  // no mapping: scale 1, centre (0, 0)
    CTemplate shape;
    shape.centre = {100, 100};
    std::vector<CfPixel> pixels;
    // A negative start value cannot be the mean of byte pixels, so the check below fails if the
    // call leaves it untouched.
    int32_t mean = -5;
    shape.SamplePixels(*image, pixels, mean, 1);
    // Half-axes of 10 around 100 reach 90 to 110 with both ends included, which is 21 * 21 = 441
    // pixels.
    ASSERT_EQ(pixels.size(), 441u);
    EXPECT_EQ(pixels.front().x, 90.0f);
    EXPECT_EQ(pixels.front().y, 90.0f);
    EXPECT_EQ(pixels.back().x, 110.0f);
    EXPECT_EQ(pixels.back().y, 110.0f);
    int64_t sum = 0;
    for (const CfPixel& p : pixels) {
        EXPECT_TRUE(p.valid);
        EXPECT_EQ(p.value, image->GetPixel(static_cast<int>(p.x), static_cast<int>(p.y)));
        sum += p.value;
    }
    // The mean is rounded to the nearest integer with halves going up; plain integer division
    // would drop the fraction.
    EXPECT_EQ(mean, static_cast<int32_t>(std::trunc(static_cast<double>(sum) / 441 + 0.5)));

    int32_t xmin, xmax, ymin, ymax;
    shape.GetExtent(xmin, xmax, ymin, ymax);
    EXPECT_EQ(xmin, 90);
    EXPECT_EQ(xmax, 110);
    EXPECT_EQ(ymin, 90);
    EXPECT_EQ(ymax, 110);
}

TEST(TrackingTemplate, PartlyOutsideKeepsInsidePixelsOnly)
{
    const auto image = Plain(50, 40, false);
    CTemplate shape;
    shape.centre = {45, 36};  // x 35..55, y 26..46; the image ends at 50 and 40 (exclusive)
    std::vector<CfPixel> pixels;
    int32_t mean = 0;
    shape.SamplePixels(*image, pixels, mean, 1);
    // Columns 35..49 and rows 26..39 remain, 15 by 14. The mean must come from these alone, as no
    // value exists beyond the border.
    EXPECT_EQ(pixels.size(), 15u * 14u);
    for (const CfPixel& p : pixels) {
        EXPECT_LT(p.x, 50.0f);
        EXPECT_LT(p.y, 40.0f);
    }
    std::vector<CnPixelLoc> locations;
    shape.ListLocations(*image, locations, 1, false);
    EXPECT_EQ(locations.size(), 15u * 14u);
    EXPECT_EQ(locations.front(), (CnPixelLoc{35, 26}));
    EXPECT_EQ(locations.back(), (CnPixelLoc{49, 39}));

    // Entirely outside: nothing, mean 0.
    shape.centre = {500, 500};
    // The vector still holds the 210 pixels of the earlier call, so an empty result also proves
    // that the output is cleared first.
    shape.SamplePixels(*image, pixels, mean, 1);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(mean, 0);
}

TEST(TrackingTemplate, RowWithoutIntegerInsideAddsNothing)
{
    const auto image = Plain(100, 100, false);
    CTemplate shape;
    // The shape spans x 50.3 to 50.7, which holds no whole number, while its rows 47 to 53 do
    // exist. Each row must therefore come out empty instead of rounding to column 50 or 51.
    shape.centre = {50.5, 50};
    shape.axis1 = {0.2, 0};
    shape.axis2 = {0, 3};
    std::vector<CfPixel> pixels;
    int32_t mean = 0;
    shape.SamplePixels(*image, pixels, mean, 1);
    EXPECT_TRUE(pixels.empty());
}

TEST(TrackingTemplate, ContainmentEdgesAndDegenerateShapes)
{
    CTemplate shape;
    shape.centre = {0, 0};
    shape.axis1 = {2, 1};  // a sheared parallelogram
    shape.axis2 = {0, 3};
    EXPECT_TRUE(shape.Contains(0, 0));
    EXPECT_TRUE(shape.Contains(2, 4));    // corner centre + a1 + a2
    EXPECT_TRUE(shape.Contains(-2, -4));  // corner centre - a1 - a2
    // Written as s * axis1 + t * axis2, x = 2.01 needs s = 1.005, just past the limit of 1. The
    // corners above have s and t at exactly 1 or -1 and still count as inside.
    EXPECT_FALSE(shape.Contains(2.01, 4));
    EXPECT_FALSE(shape.Contains(0, 4.5));

    // First half-axis without an x component: eliminated with y, same parallelogram.
    CTemplate turned;
    turned.axis1 = {0, 3};
    turned.axis2 = {2, 1};
    // Steps of 0.5 are exact in binary, so the grid lands precisely on edges such as x = 2 and
    // compares both axis orders there too.
    for (double x = -3; x <= 3; x += 0.5) {
        for (double y = -5; y <= 5; y += 0.5) {
            EXPECT_EQ(turned.Contains(x, y), shape.Contains(x, y)) << x << "," << y;
        }
    }
    CTemplate flat;
    flat.axis1 = {2, 0};
    flat.axis2 = {4, 0};
    // Parallel half-axes have the determinant 2 * 0 - 0 * 4 = 0, so s and t cannot be solved for.
    // Such a shape contains nothing, not even its own centre.
    EXPECT_FALSE(flat.Contains(0, 0));
    CTemplate empty;
    empty.axis1 = {0, 0};
    EXPECT_FALSE(empty.Contains(0, 0));
}

TEST(TrackingTemplate, NearestFirstOrder)
{
    const auto image = Plain(100, 100, false);
    CTemplate area;
    area.centre = {50, 50};
    area.axis1 = {2, 0};
    area.axis2 = {0, 2};
    std::vector<CnPixelLoc> locations;
    area.ListLocations(*image, locations, 1, true);
    ASSERT_EQ(locations.size(), 25u);
    // The four direct neighbours are equally far from the centre, so they keep scanning order: row
    // 49 first, then row 50 from left to right, then row 51.
    const std::vector<CnPixelLoc> expected = {{50, 50}, {50, 49}, {49, 50}, {51, 50}, {50, 51}};
    EXPECT_EQ(std::vector<CnPixelLoc>(locations.begin(), locations.begin() + 5), expected);
    // Then the diagonal ones (distance 0.707) in scanning order.
    EXPECT_EQ(locations[5], (CnPixelLoc{49, 49}));
    EXPECT_EQ(locations[6], (CnPixelLoc{51, 49}));
    // All four corners tie for the greatest distance, and the last one scanned stays last.
    EXPECT_EQ(locations.back(), (CnPixelLoc{52, 52}));

    std::vector<CnPixelLoc> unsorted;
    area.ListLocations(*image, unsorted, 1, false);
    EXPECT_EQ(unsorted.front(), (CnPixelLoc{48, 48}));
    // Step 2 on the same area: every other location.
    area.ListLocations(*image, unsorted, 2, false);
    // Columns and rows 48, 50 and 52 remain, 3 by 3.
    EXPECT_EQ(unsorted.size(), 9u);
    // A step below 1 counts as 1 (it would never advance).
    area.ListLocations(*image, unsorted, 0, false);
    EXPECT_EQ(unsorted.size(), 25u);
}

TEST(TrackingTemplate, SortByKeyIsStableBothWays)
{
    std::vector<CnPixelLoc> locations = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    std::vector<double> keys = {2, 1, 2, 1};
    SortLocationsByKey(locations, keys, true);
    EXPECT_EQ(locations, (std::vector<CnPixelLoc>{{1, 0}, {3, 0}, {0, 0}, {2, 0}}));
    EXPECT_EQ(keys, (std::vector<double>{1, 1, 2, 2}));
    // This sorts the lists already reordered above, which works only because the keys moved along
    // with their locations. Equal keys keep their order here as well, so the result is not simply
    // the ascending list reversed.
    SortLocationsByKey(locations, keys, false);
    EXPECT_EQ(locations, (std::vector<CnPixelLoc>{{0, 0}, {2, 0}, {1, 0}, {3, 0}}));
}

TEST(TrackingTemplate, MeanOfValidPixels)
{
    std::vector<CfPixel> pixels(3);
    pixels[0] = {0, 0, 1, true};
    pixels[1] = {0, 0, 2, true};
    pixels[2] = {0, 0, 1000, false};
    // The valid values give (1 + 2) / 2 = 1.5, rounded up to 2; the invalid 1000 counts in neither
    // the sum nor the divisor.
    EXPECT_EQ(MeanOfValidPixels(pixels), 2);
    pixels[0].valid = false;
    pixels[1].valid = false;
    EXPECT_EQ(MeanOfValidPixels(pixels), 0);  // no valid entry
    EXPECT_EQ(MeanOfValidPixels({}), 0);
}

TEST(TrackingPolygon, EvenOddContainmentAndSampling)
{
    CPolygonTemplate polygon;
    int32_t xmin = 7, xmax = 7, ymin = 7, ymax = 7;
    polygon.GetExtent(xmin, xmax, ymin, ymax);
    EXPECT_EQ(xmin, 7);  // untouched when empty
    EXPECT_FALSE(polygon.Contains(0, 0));

    // A "U": the notch between x 4..6 above y 5 is outside.
    polygon.vertices = {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 5}, {4, 5}, {4, 10}, {0, 10}};
    polygon.GetExtent(xmin, xmax, ymin, ymax);
    EXPECT_EQ(xmin, 0);
    EXPECT_EQ(xmax, 10);
    EXPECT_EQ(ymax, 10);
    // At y = 8 the outline is crossed at x 0, 4, 6 and 10. From x = 2 one crossing lies to the
    // left, an odd number, so the point is inside; from x = 5 there are two, so it is outside.
    EXPECT_TRUE(polygon.Contains(2, 8));
    EXPECT_TRUE(polygon.Contains(8, 8));
    EXPECT_FALSE(polygon.Contains(5, 8));
    EXPECT_TRUE(polygon.Contains(5, 2));
    EXPECT_FALSE(polygon.Contains(11, 2));

    polygon.vertices = {{-2.7, 1.9}, {3.9, 1.9}, {3.9, 4.2}};
    polygon.GetExtent(xmin, xmax, ymin, ymax);
    EXPECT_EQ(xmin, -2);  // truncated toward zero
    EXPECT_EQ(xmax, 3);
    EXPECT_EQ(ymin, 1);
    EXPECT_EQ(ymax, 4);

    const auto image = Plain(60, 60, false);
    polygon.vertices = {{10, 10}, {20.5, 10}, {20.5, 20.5}, {10, 20.5}};
    std::vector<CfPixel> pixels;
    int32_t mean = 0;
    polygon.SamplePixels(*image, pixels, mean, 1);
    EXPECT_FALSE(pixels.empty());
    for (const CfPixel& p : pixels) {
        EXPECT_TRUE(polygon.Contains(p.x, p.y)) << p.x << "," << p.y;
    }
    CPolygonTemplate none;
    none.SamplePixels(*image, pixels, mean, 1);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(mean, 0);
}

TEST(TrackingTemplate, AnisotropicImageNearEdgesStaysInsideBuffer)
{
    // XSCALE 1000, YSCALE 1500: physical units per pixel differ per axis, so rounding a
    // position inside the physical bounds to a pixel can reach one past the last row.
    const auto image = Plain(64, 48, true, 1000.0f, 1500.0f);
    const int right = image->GetPhysicalRight();
    const int bottom = image->GetPhysicalBottom();
    CTemplate shape;
    // The centre lies 3 units inside the right and bottom bounds and the half-axes are 6 long, so
    // the shape sticks out by 3 on both sides.
    shape.centre = {right - 3.0, bottom - 3.0};
    shape.axis1 = {6, 0};
    shape.axis2 = {0, 6};
    std::vector<CfPixel> pixels;
    int32_t mean = 0;
    shape.SamplePixels(*image, pixels, mean, 1);
    EXPECT_FALSE(pixels.empty());
    const CImageDistort* mapping = image->GetDistortion();
    // An assertion that ends the test, because the loop dereferences the pointer.
    ASSERT_NE(mapping, nullptr);
    for (const CfPixel& p : pixels) {
        const double px = std::round(mapping->ToPixelX(p.x));
        const double py = std::round(mapping->ToPixelY(p.y));
        EXPECT_TRUE(px >= 0 && px < 64 && py >= 0 && py < 48) << px << "," << py;
    }
}

TEST(TrackingTemplate, HugeShapeIsRefusedNotScanned)
{
    const auto image = Plain(40, 40, false);
    CTemplate shape;
    // Half-axes this long exceed the range of int32_t coordinates. The list must come back empty
    // although the shape covers the image.
    shape.axis1 = {1e12, 0};
    shape.axis2 = {0, 1e12};
    std::vector<CnPixelLoc> locations;
    shape.ListLocations(*image, locations, 1, false);
    EXPECT_TRUE(locations.empty());
}

}  // namespace
}  // namespace qm
