#include "shell/widgets/image.h"

#include <QImageReader>
#include <QPainter>

Image::~Image() = default;

Image* Image::instance() {
    static Image image;
    return &image;
}

QImage Image::getRoundImage(const QString& path, const QSize& size, const QString&) const {
    // No picture yet (a member without a head image): nothing to open.
    if (path.isEmpty()) {
        return QImage();
    }
    QImage picture(path);
    if (picture.isNull()) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        if (!reader.canRead() || !reader.read(&picture)) {
            return QImage();
        }
    }
    if (size.isEmpty()) {
        return QImage();
    }
    // A "@2x" file loads with a device pixel ratio of 2 and would cover only a quarter of the
    // result, leaving its corners black: the picture is scaled in plain pixels.
    picture.setDevicePixelRatio(1.0);
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(result.rect(), Qt::black);
    // Clear the ellipse, then let the picture land only where the result is clear: inside the
    // ellipse it shows, outside the opaque black turns transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOut);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 0));
    painter.drawEllipse(result.rect());
    painter.drawImage(0, 0, picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    painter.end();
    return result;
}
