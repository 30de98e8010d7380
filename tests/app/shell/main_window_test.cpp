/*
 * Shows a main window without a document and checks its title and that it renders to a non-empty
 * picture.
 */
#include "app/shell/MainWindow.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

TEST(MainWindow, OpensTitledAndRenders)
{
    qm::CMainFrame frame;
    frame.show();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quellometer"));
    const QPixmap shot = frame.grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(shot.width(), 0);
    EXPECT_GT(shot.height(), 0);
}
