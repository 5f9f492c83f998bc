/*
 * Reads the primary screen's density and tests picture files, leaving callers to combine the two.
 */
#include "shell/widgets/hidpi.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>

namespace kelo {
namespace hidpi {

qreal screenRatio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

int screenRatioInt() {
    return static_cast<int>(screenRatio());
}

QString doublePath(const QString& path) {
    // A path without ".png" comes back unchanged.
    QString out = path;
    return out.replace(QStringLiteral(".png"), QStringLiteral("@2x.png"));
}

bool canRead(const QString& path) {
    QImageReader reader(path);
    // A picture whose suffix does not match its real format still counts as readable.
    reader.setDecideFormatFromContent(true);
    return reader.canRead();
}

} // namespace hidpi
} // namespace kelo
