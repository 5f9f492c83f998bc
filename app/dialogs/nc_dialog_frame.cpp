#include "dialogs/nc_dialog_frame.h"

#include <QPainter>
#include <QPainterPath>

namespace kelo {

int dialogShadowAlpha(int i) {
    return i == 0 ? 20 : static_cast<int>(6.0 - (i - 1) / 2.0); // 20, 6, 5, 5, 4
}

void paintDialogFrame(QPainter& painter, int width, int height) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath face;
    face.addRoundedRect(QRectF(5, 5, width, height), 6, 6);
    painter.fillPath(face, QColor(248, 248, 248));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i) {
        painter.setPen(QColor(50, 50, 50, dialogShadowAlpha(i)));
        painter.drawRoundedRect(QRectF(5 - i, 5 - i, width + 2 * i, height + 2 * i), 6, 6);
    }
    painter.restore();
}

} // namespace kelo
