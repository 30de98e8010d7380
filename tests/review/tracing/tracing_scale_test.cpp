// The tracing editor's scale from the review's collection, and what a scale that cannot be
// used does to a calculation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "devices/board/TolvexController.h"
#include "review/tracing/LayerData.h"
#include "review/tracing/ShapeCalculation.h"
#include "review/tracing/TracingScale.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/review/tracing/TracedLayers.h"

namespace qm {
namespace {

CTolvexController& AddBoard(Collection& collection, int id, double pixPerUm)
{
    auto board = std::make_unique<CTolvexController>();
    board->SetId(id);
    board->SetOpticsPixPerUm(pixPerUm);
    CTolvexController& ref = *board;
    collection.devices.emplace(id, std::move(board));
    return ref;
}

TEST(TracingScale, BoardWithMotionSubtypeOneElseTheFirstCamera)
{
    test::FakeCrimble crimble;
    crimble.controls.zoomCode = 6;  // factor 2
    test::AddFakeCamera(crimble, 4).pixPerUmPerZoom = 9;
    test::AddFakeCamera(crimble, 2).pixPerUmPerZoom = 1.5;
    AddBoard(crimble, 1, 0.75);

    crimble.subtype = 0;
    TracingScale scale = FindTracingScale(crimble);
    EXPECT_TRUE(scale.fromSource);
    EXPECT_FLOAT_EQ(scale.pixelsPerUm, 3.0F);  // 2 x camera 2's 1.5

    crimble.subtype = 1;
    scale = FindTracingScale(crimble);
    EXPECT_FLOAT_EQ(scale.pixelsPerUm, 0.75F);

    // Subtype 1 without a board: the camera.
    test::FakeCrimble noBoard;
    noBoard.subtype = 1;
    noBoard.controls.zoomCode = 2;  // factor 1
    test::AddFakeCamera(noBoard, 1).pixPerUmPerZoom = 2.5;
    EXPECT_FLOAT_EQ(FindTracingScale(noBoard).pixelsPerUm, 2.5F);

    // A collection that is not the compression engine never asks a board.
    test::FakeCollection biaxial(18);
    biaxial.controls.zoomCode = 2;
    AddBoard(biaxial, 1, 0.75);
    test::AddFakeCamera(biaxial, 3).pixPerUmPerZoom = 4;
    EXPECT_FLOAT_EQ(FindTracingScale(biaxial).pixelsPerUm, 4.0F);
}

TEST(TracingScale, NoSourceIsOnePixelPerUmAndABadSourceIsKept)
{
    test::FakeCrimble empty;
    const TracingScale none = FindTracingScale(empty);
    EXPECT_FALSE(none.fromSource);
    EXPECT_EQ(none.pixelsPerUm, 1.0F);

    // A zoom code outside the table gives the factor -1; a camera read from a file may hold 0.
    test::FakeCrimble outside;
    outside.controls.zoomCode = -1;
    test::AddFakeCamera(outside, 1).pixPerUmPerZoom = 2;
    const TracingScale negative = FindTracingScale(outside);
    EXPECT_TRUE(negative.fromSource);
    EXPECT_EQ(negative.pixelsPerUm, -2.0F);

    for (const float bad : {-2.0F, 0.0F, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_FALSE(IsUsableScale(bad)) << bad;
    }
    EXPECT_TRUE(IsUsableScale(0.33F));
}

TEST(TracingScale, UnusableScaleComputesAndStoresNothing)
{
    CLayerData layer = test::TracedCircle(300, 200, 100);
    layer.Shapes()[0] = 7;
    ShapeCalculation calculation;
    EXPECT_EQ(calculation.Calculate(layer, 0.0F, 10), ShapeCalculation::Status::UnusableScale);
    EXPECT_FALSE(calculation.HasOutline());
    EXPECT_TRUE(layer.Lines().empty());
    EXPECT_EQ(layer.Shapes()[0], 7);

    ASSERT_EQ(calculation.Calculate(layer, 1.0F, 10), ShapeCalculation::Status::Done);
    const ShapeValues stored = layer.Shapes();
    const double xL = calculation.Geometry().xL;
    EXPECT_EQ(calculation.NudgeLeft(1, layer, -1.0F, 10), ShapeCalculation::Status::UnusableScale);
    EXPECT_EQ(calculation.Geometry().xL, xL);
    // Bit for bit: a circle's tension is not a number, which equals nothing.
    EXPECT_EQ(std::memcmp(layer.Shapes().data(), stored.data(), sizeof stored), 0);
}

}  // namespace
}  // namespace qm
