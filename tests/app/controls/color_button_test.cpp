/*
 * Puts a colour button through hover, press and caption changes and checks the pixels it draws
 * against the two face colours it was given. The fixture shows one 80 by 30 button away from the
 * pointer, so hover starts from the events a test sends. Tests change the state first, then take a
 * shot and read either one pixel of the face or the box around the caption.
 */
#include "app/controls/ColorButton.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "display/OverlayDrawing.h"
#include "tests/app/shared/Shots.h"
#include "tests/display/WaitFor.h"

namespace qm {
namespace {

constexpr COLORREF kFace = RGB(30, 144, 255);
constexpr COLORREF kHover = RGB(250, 128, 114);

class ColorButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both text colours go in as 0xFF, so the zeros that
        // StartsWithItsMembersAndForcesBlackText reads back show that the button drops them.
        m_button.SetColors(0xFF, kFace, 0xFF, kHover);
        m_button.resize(80, 30);
        ASSERT_TRUE(test::ShowAwayFromPointer(m_button));
    }
    void Enter() { test::SendEnter(m_button, QPointF(40, 15)); }
    void Leave() { test::SendLeave(m_button); }
    // The box around every pixel inside the frame that is not the face colour.
    static QRect Ink(const QImage& shot, COLORREF face)
    {
        // A null rectangle united with another gives that other one, so the box begins at the
        // first differing pixel and stays null when there is none.
        QRect box;
        for (int y = CColorButton::kEdge; y < shot.height() - CColorButton::kEdge; ++y) {
            for (int x = CColorButton::kEdge; x < shot.width() - CColorButton::kEdge; ++x) {
                if (shot.pixelColor(x, y) != ToQColor(face)) {
                    box |= QRect(x, y, 1, 1);
                }
            }
        }
        return box;
    }

    CColorButton m_button{QStringLiteral("Color")};
};

TEST_F(ColorButtonTest, StartsWithItsMembersAndForcesBlackText)
{
    CColorButton fresh;
    EXPECT_EQ(fresh.TimerId(), 1);
    EXPECT_EQ(fresh.TimerPeriodMs(), 10);
    EXPECT_FALSE(fresh.IsHovering());
    EXPECT_EQ(m_button.TextColour(), 0u);
    EXPECT_EQ(m_button.HoverTextColour(), 0u);
    EXPECT_EQ(m_button.BackColour(), kFace);
    EXPECT_EQ(m_button.HoverBackColour(), kHover);
}

TEST_F(ColorButtonTest, FaceFollowsHover)
{
    EXPECT_EQ(test::Shot(m_button, "color_button").pixelColor(6, 6), ToQColor(kFace));
    Enter();
    EXPECT_TRUE(m_button.IsHovering());
    EXPECT_EQ(test::Shot(m_button, "color_button_hover").pixelColor(6, 6),
              ToQColor(kHover));
    Leave();
    EXPECT_FALSE(m_button.IsHovering());
    EXPECT_EQ(test::Shot(m_button, "color_button_left").pixelColor(6, 6), ToQColor(kFace));

    // A second leave finds no hover to end; the step checks nothing beyond getting through the
    // call.
    Leave();
}

TEST(ColorButton, MouseMoveStartsHoverAndThePollEndsIt)
{
    // A move reported while the pointer is already elsewhere, and no leave after it.
    CColorButton button(QStringLiteral("Color"));
    button.SetColors(0, kFace, 0, kHover);
    button.resize(80, 30);
    ASSERT_TRUE(test::ShowAwayFromPointer(button));
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 15), button.mapToGlobal(QPointF(40, 15)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &move);
    ASSERT_TRUE(button.IsHovering());
    EXPECT_EQ(test::Shot(button, "color_button_moved").pixelColor(6, 6), ToQColor(kHover));
    // The test sends no leave event, so the hover has to end through the button's own check.
    EXPECT_TRUE(test::WaitFor([&] { return !button.IsHovering(); }, 5000));
    EXPECT_EQ(test::Shot(button, "color_button_polled").pixelColor(6, 6), ToQColor(kFace));
}

TEST_F(ColorButtonTest, EmptyCaptionShowsOnlyTheColour)
{
    m_button.setText(QString());
    const QImage shot = test::Shot(m_button, "color_button_empty");
    EXPECT_TRUE(Ink(shot, kFace).isNull());
}

TEST_F(ColorButtonTest, PushedCaptionMovesOnePixelRightAndDown)
{
    const QRect released = Ink(test::Shot(m_button, "color_button_released"), kFace);
    ASSERT_FALSE(released.isNull());
    // Centred on the face, whole pixels.
    EXPECT_NEAR(released.center().x(), 40, 3);
    // setDown presses without a mouse event, so hover stays off and the face keeps kFace, the
    // colour Ink measures against.
    m_button.setDown(true);
    const QRect pushed = Ink(test::Shot(m_button, "color_button_pushed"), kFace);
    m_button.setDown(false);
    // Comparing whole rectangles requires the same size as well as the shift.
    EXPECT_EQ(pushed, released.translated(1, 1));
}

}  // namespace
}  // namespace qm
