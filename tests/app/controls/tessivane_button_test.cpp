/*
 * Checks which face colour a button picks from its pressed and hover states, and how face, border,
 * caption and icon end up on the screen. FaceColor is tested on its own first. The ButtonShots
 * fixture then shows a 90 by 30 button away from the pointer, and its tests set the state through
 * enter and leave events, setDown or real presses before reading pixels from a shot.
 */
#include "app/controls/TessivaneButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

TEST(TessivaneButton, FaceColours)
{
    CTessivaneButton button;
    EXPECT_EQ(button.FaceColor(false, false), RGB(230, 230, 230));
    EXPECT_EQ(button.FaceColor(false, true), RGB(224, 224, 224));
    EXPECT_EQ(button.FaceColor(true, true), RGB(189, 189, 189));
    // The arguments are pressed, then hover. Pressed without hover gives the normal face, which is
    // what a button shows when the mouse is dragged off it.
    EXPECT_EQ(button.FaceColor(true, false), RGB(230, 230, 230));
}

class ButtonShots : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_button.resize(90, 30);
        ASSERT_TRUE(test::ShowAwayFromPointer(m_button));
    }
    void Enter() { test::SendEnter(m_button, QPointF(45, 15)); }
    void Leave() { test::SendLeave(m_button); }
    CTessivaneButton m_button{QStringLiteral("Jog")};
};

TEST_F(ButtonShots, FaceAndBorderFollowMouseAndPress)
{
    QImage shot = test::Shot(m_button, "button_normal");
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(230, 230, 230));
    EXPECT_EQ(shot.pixelColor(0, 15), QColor(189, 189, 189));
    EXPECT_EQ(shot.pixelColor(89, 29), QColor(189, 189, 189));

    Enter();
    shot = test::Shot(m_button, "button_hover");
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(224, 224, 224));
    EXPECT_EQ(shot.pixelColor(45, 0), QColor(189, 189, 189));

    // Hover is still on from Enter; the pressed face needs both states.
    m_button.setDown(true);
    shot = test::Shot(m_button, "button_pressed");
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(189, 189, 189));
    EXPECT_EQ(shot.pixelColor(0, 15), QColor(189, 189, 189));  // no border: the face itself
    EXPECT_EQ(shot.pixelColor(45, 0), QColor(189, 189, 189));

    // Dragged off while held: the normal face and the border again.
    Leave();
    shot = test::Shot(m_button, "button_pressed_outside");
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(230, 230, 230));
    EXPECT_EQ(shot.pixelColor(0, 15), QColor(189, 189, 189));
    m_button.setDown(false);
}

TEST_F(ButtonShots, DraggingOffWhilePressedShowsTheNormalFace)
{
    QTest::mousePress(&m_button, Qt::LeftButton, Qt::NoModifier, QPoint(45, 15));
    // The press sets the down state, and the enter event supplies the hover.
    Enter();
    ASSERT_TRUE(m_button.isDown());
    EXPECT_EQ(test::Shot(m_button, "button_press_real").pixelColor(5, 5), QColor(189, 189, 189));
    // x = 200 lies beyond the width of 90, so this move alone has to end the hover, without a
    // leave event from the test.
    QTest::mouseMove(&m_button, QPoint(200, 15));
    EXPECT_FALSE(m_button.IsHovering());
    EXPECT_EQ(test::Shot(m_button, "button_dragged_off").pixelColor(5, 5),
              QColor(230, 230, 230));
    QTest::mouseRelease(&m_button, Qt::LeftButton, Qt::NoModifier, QPoint(200, 15));
}

TEST_F(ButtonShots, FocusedButtonHasNoFocusRectangle)
{
    // Without caption or icon, every pixel inside the border must be plain face, so any focus mark
    // would show.
    CTessivaneButton blank;
    blank.resize(60, 24);
    ASSERT_TRUE(test::ShowAwayFromPointer(blank));
    // A widget has keyboard focus only in an active window, so activation comes before setFocus.
    blank.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&blank));
    blank.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(blank.hasFocus());
    const QImage shot = test::Shot(blank, "button_focused");
    for (int y = 1; y < 23; ++y) {
        for (int x = 1; x < 59; ++x) {
            ASSERT_EQ(shot.pixelColor(x, y), QColor(230, 230, 230)) << x << "," << y;
        }
    }
}

TEST_F(ButtonShots, TextCentredIconCentred)
{
    // Text: the ink's horizontal centre is the button's.
    QImage shot = test::Shot(m_button, "button_text");
    // The limits start reversed, so the first inked pixel sets all four; with no ink, right stays
    // below left and the assertion after the loop fails.
    int left = 90, right = -1, top = 30, bottom = -1;
    for (int y = 1; y < 29; ++y) {
        for (int x = 1; x < 89; ++x) {
            if (shot.pixelColor(x, y) != QColor(230, 230, 230)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, left);
    // Pixels run from 0 to 89 and 0 to 29, so the centres are 44.5 and 14.5. The vertical
    // tolerance is wider because the ink's height depends on the letters.
    EXPECT_NEAR((left + right) / 2.0, 44.5, 3.0);
    EXPECT_NEAR((top + bottom) / 2.0, 14.5, 5.0);

    QPixmap mark(10, 10);
    mark.fill(Qt::red);
    CTessivaneButton iconButton;
    iconButton.setIcon(QIcon(mark));
    iconButton.setIconSize(QSize(10, 10));
    iconButton.resize(40, 30);
    ASSERT_TRUE(test::ShowAwayFromPointer(iconButton));
    shot = test::Shot(iconButton, "button_icon");
    EXPECT_EQ(shot.pixelColor(15, 10), QColor(Qt::red));  // (40-10)/2, (30-10)/2
    EXPECT_EQ(shot.pixelColor(24, 19), QColor(Qt::red));
    // The icon covers x 15 to 24 and y 10 to 19; 14 and 25 are the first columns outside it.
    EXPECT_EQ(shot.pixelColor(14, 10), QColor(230, 230, 230));
    EXPECT_EQ(shot.pixelColor(25, 19), QColor(230, 230, 230));
}

}  // namespace
}  // namespace qm
