#include "resources/Pictures.h"

#include <QFile>
#include <QString>

static void InitPictures()
{
    // The pictures live in a static library: name them once so the linker keeps them.
    Q_INIT_RESOURCE(pictures);
}

namespace qm::res {

QImage LoadBitmap(int bitmapId)
{
    static const bool initialised = [] {
        InitPictures();
        return true;
    }();
    (void)initialised;
    const QString path = QStringLiteral(":/pictures/bitmap%1.bmp").arg(bitmapId);
    if (!QFile::exists(path)) {
        return {};
    }
    return QImage(path, "BMP");
}

}  // namespace qm::res
