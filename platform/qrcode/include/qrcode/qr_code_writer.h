// JQQRCodeWriter: the QR symbol of a text as a picture.
//
// The text is encoded as UTF-8 in 8-bit mode, case kept, at error-correction level H, in the
// smallest version that holds it. The modules are painted as squares of the given colour on a
// white picture of the given size, around the symbol a white quiet zone of four modules (readers
// need it), and the symbol with its zone scaled to fill the shorter side, centred.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

class JQQRCodeWriter {
public:
    static constexpr int kQuietZoneModules = 4;

    // The picture of text's symbol; a null image when the text is empty, too long for a symbol
    // or the size is empty.
    static QImage makeQRcode(const QString& text, const QSize& size = QSize(200, 200),
                             const QColor& color = QColor(0, 0, 0));

    // The symbol's modules, row by row (true = dark), and its width in modules; an empty list
    // when the text cannot be encoded.
    static QVector<bool> modules(const QString& text, int* width);
};
