/*
 * Computes the shape, the shadow and the painting shared by the small dialogs. The cut made by
 * dialogFace and the fill in paintDialogFrame use the same origin and radius, and have to be
 * changed together.
 */
#include "dialogs/nc_dialog_frame.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "shell/widgets/translucent_window.h"

namespace kelo {

namespace {
constexpr int kRadius = 6;
} // namespace

int dialogShadowAlpha(int i) {
    return i == 0 ? 20 : static_cast<int>(6.0 - (i - 1) / 2.0); // 20, 6, 5, 5, 4
}

QRegion dialogFace(int width, int height) {
    return TranslucentWindow::roundedPanel(QRect(5, 5, width, height), kRadius);
}

TranslucentWindow* followCompositor(QWidget* dialog, int width, int height) {
    return new TranslucentWindow(dialog, [width, height](const QSize&) { return dialogFace(width, height); });
}

void paintDialogFrame(QPainter& painter, int width, int height, const TranslucentWindow* translucency) {
    painter.save();
    QPainterPath face;
    face.addRoundedRect(QRectF(5, 5, width, height), kRadius, kRadius);
    translucency->fillPanel(painter, face, QColor(248, 248, 248));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i) {
        painter.setPen(QColor(50, 50, 50, dialogShadowAlpha(i)));
        // Each outline grows by one pixel on each side. For a 420 x 280 face the last one, i = 4,
        // starts at (1, 1) and measures 428 x 288, so it still fits a 430 x 290 dialog.
        painter.drawRoundedRect(QRectF(5 - i, 5 - i, width + 2 * i, height + 2 * i), kRadius, kRadius);
    }
    painter.restore();
}

} // namespace kelo
