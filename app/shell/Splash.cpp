/*
 * Shows a picture as a frameless window on top of the desktop during start-up. Start copies the
 * load settings into the window, lets CreateSplash load, size and centre it, and shows it only if
 * that worked. Close requests are refused until AllowCloseAndClose sets the flag, which must
 * happen before it calls close().
 */
#include "app/shell/Splash.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "resources/Pictures.h"

namespace qm {

CSplashWnd::CSplashWnd()
{
    // No task-bar button, no frame, no caption: a picture over the desktop.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setCursor(Qt::ArrowCursor);
}

bool CSplashWnd::CreateSplash()
{
    m_bitmap = m_loadFromFile ? QImage(QString::fromStdString(m_filePath))
                              : res::LoadBitmap(m_resourceId);
    if (m_bitmap.isNull()) {
        return false;
    }
    m_bitmapWidth = m_bitmap.width();
    m_bitmapHeight = m_bitmap.height();
    setFixedSize(m_bitmapWidth, m_bitmapHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The available area leaves out the task bar. On an area of 1920 x 1040 at the origin a
        // 400 x 300 picture goes to (959 - 199, 519 - 149) = (760, 370).
        move(area.center() - rect().center());
    }
    return true;
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, m_bitmap);
}

void CSplashWnd::mousePressEvent(QMouseEvent* event)
{
    // The window system carries out the drag. There is no window handle until the native window
    // exists, hence the null check.
    if (event->button() == Qt::LeftButton && windowHandle() != nullptr) {
        windowHandle()->startSystemMove();
    }
}

void CSplashWnd::closeEvent(QCloseEvent* event)
{
    // Not before the program has started.
    if (m_closeAllowed) {
        event->accept();
    } else {
        event->ignore();
    }
}

std::unique_ptr<CSplashThread> CSplashThread::Start(bool loadFromFile, int resourceId,
                                                    const std::string& filePath)
{
    auto splash = std::make_unique<CSplashThread>();
    CSplashWnd& w = splash->m_window;
    w.m_loadFromFile = loadFromFile;
    w.m_resourceId = resourceId;
    w.m_filePath = filePath;
    // Returning null here also destroys the window, which was never shown.
    if (!w.CreateSplash()) {
        return nullptr;
    }
    w.show();
    return splash;
}

void CSplashThread::AllowCloseAndClose()
{
    m_window.m_closeAllowed = true;
    m_window.close();
}

}  // namespace qm
