#include "app/MainWindow.h"
#include "engines/Engines.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qm::RegisterEngines();  // the collection factory's makers, before any test is opened
    CMainFrame frame;
    frame.show();
    return QApplication::exec();
}
