/*
 * Gives the main window its title and its starting size.
 */
#include "app/MainWindow.h"

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quellometer"));
    resize(1024, 768);
}
