// The baseline of the start-up benchmark: the least a Qt program does to show a main window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Minimal");
    window.showMaximized();
    return QApplication::exec();
}
