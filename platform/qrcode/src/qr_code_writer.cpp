/*
 * Encodes a text's UTF-8 bytes with libqrencode and paints the symbol with QPainter. modules turns
 * the library's symbol into a plain row-by-row list and leaves the width at 0 on each failure.
 * makeQRcode takes that width as its success test, before it allocates an image.
 */
#include "qrcode/qr_code_writer.h"

#include <QPainter>
#include <QVector>

#include <qrencode.h>

#include <journal/xlog.h>

#include <memory>

namespace {

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QVector<bool> JQQRCodeWriter::modules(const QString& text, int* width) {
    *width = 0;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty()) {
        return {};
    }
    // The bytes go in with their length, and version 0 leaves the choice of symbol size to
    // libqrencode.
    std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeData(utf8.size(), reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_H));
    if (!code) {
        xlog::logw("[%s]: %d bytes cannot be encoded", "JQQRCodeWriter::modules", utf8.size());
        return {};
    }
    const int n = code->width;
    // 177 modules is the width of the largest QR version (17 + 4 * 40), so n * n stays at most
    // 31329.
    if (n <= 0 || n > 177) {
        return {};
    }
    QVector<bool> dots(n * n);
    for (int i = 0; i < n * n; ++i) {
        // Only the lowest bit of a libqrencode cell means dark; the other bits describe the
        // module's role.
        dots[i] = (code->data[i] & 1) != 0;
    }
    *width = n;
    return dots;
}

QImage JQQRCodeWriter::makeQRcode(const QString& text, const QSize& size, const QColor& color) {
    if (size.isEmpty()) {
        return QImage();
    }
    int n = 0;
    const QVector<bool> dots = modules(text, &n);
    if (n == 0) {
        return QImage();
    }
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int total = n + 2 * kQuietZoneModules;
    const double side = std::min(size.width(), size.height());
    const double scale = side / total;
    const double left = (size.width() - side) / 2.0;
    const double top = (size.height() - side) / 2.0;
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (dots[y * n + x]) {
                // Edges rounded to whole pixels so neighbouring squares meet without seams.
                const int x0 = qRound(left + (x + kQuietZoneModules) * scale);
                // For n = 21 at 200 x 200, total is 29 and scale about 6.9: column 0 spans pixels
                // 28 to 34, and column 1 starts at 34.
                const int y0 = qRound(top + (y + kQuietZoneModules) * scale);
                const int x1 = qRound(left + (x + 1 + kQuietZoneModules) * scale);
                const int y1 = qRound(top + (y + 1 + kQuietZoneModules) * scale);
                painter.drawRect(x0, y0, x1 - x0, y1 - y0);
            }
        }
    }
    return image;
}
