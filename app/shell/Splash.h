// The splash window shown while the program starts: the program's picture in a frameless
// window that ignores close requests until the start-up allows it, and can be dragged.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <string>

namespace qm {

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    CSplashWnd();
    // Loads the picture (file or bitmap id), sizes the window to it and centres it; false when
    // the picture cannot be loaded.
    bool CreateSplash();

    bool m_closeAllowed = false;
    int m_bitmapHeight = 0;
    int m_bitmapWidth = 0;
    QImage m_bitmap;  // an indexed picture keeps and shows its own colour table
    bool m_loadFromFile = false;
    int m_resourceId = 0;
    std::string m_filePath;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// The splash window's owner. The window lives on the GUI thread: here widgets cannot live on a
// thread of their own, and start-up keeps processing events while it waits.
class CSplashThread {
public:
    // Creates and shows the splash with bitmap 160; null when it cannot be created.
    static std::unique_ptr<CSplashThread> Start(bool loadFromFile = false, int resourceId = 160,
                                                const std::string& filePath = {});
    CSplashWnd& Window() { return m_window; }
    // Allows the close, then sends the close request.
    void AllowCloseAndClose();

private:
    CSplashWnd m_window;
};

}  // namespace qm
