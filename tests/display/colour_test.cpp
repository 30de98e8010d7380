/*
 * Checks the COLORREF byte order and AdjustLuma against fixed colours; ExpectNear allows two steps
 * a channel, while white, black and a shift of 0 must match exactly.
 */
#include "display/OverlaySettings.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace qm {
namespace {

TEST(Colour, ChannelsOfAStoredColour)
{
    constexpr COLORREF c = 0x4A33CC;
    EXPECT_EQ(GetRValue(c), 204);
    EXPECT_EQ(GetGValue(c), 51);
    EXPECT_EQ(GetBValue(c), 74);
    EXPECT_EQ(RGB(GetRValue(c), GetGValue(c), GetBValue(c)), c);
}

void ExpectNear(COLORREF got, COLORREF want)
{
    EXPECT_LE(std::abs(GetRValue(got) - GetRValue(want)), 2) << std::hex << got;
    EXPECT_LE(std::abs(GetGValue(got) - GetGValue(want)), 2) << std::hex << got;
    EXPECT_LE(std::abs(GetBValue(got) - GetBValue(want)), 2) << std::hex << got;
}

TEST(Colour, AdjustLumaMovesLightnessAndKeepsHue)
{
    // The second argument is an absolute shift in thousandths of full lightness: (193 + 73) / 510
    // = 0.522, less 0.333, gives 0.189, close to the wanted (72 + 24) / 510.
    ExpectNear(AdjustLuma(0x49C18A, -333), RGB(50, 72, 24));
    EXPECT_EQ(AdjustLuma(0x49C18A, 500), RGB(255, 255, 255));
    EXPECT_EQ(AdjustLuma(0x49C18A, -1000), RGB(0, 0, 0));
    EXPECT_EQ(AdjustLuma(0x49C18A, 0), 0x49C18Au);
    // A grey stays grey; pure red keeps its hue as it lightens.
    ExpectNear(AdjustLuma(RGB(128, 128, 128), 250), RGB(191, 191, 191));
    ExpectNear(AdjustLuma(RGB(255, 0, 0), 250), RGB(255, 128, 128));
    ExpectNear(AdjustLuma(RGB(0, 0, 255), -250), RGB(0, 0, 128));
}

}  // namespace
}  // namespace qm
