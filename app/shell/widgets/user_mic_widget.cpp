/*
 * Shows one of two icons by mute state and, when not muted, tints the icon up to the voice level.
 * The setters only store state; each paint builds the tinted copy anew off screen and leaves the
 * loaded icon as it is. Muting keeps the stored level, so it shows again after unmuting.
 */
#include "shell/widgets/user_mic_widget.h"

#include <QBitmap>
#include <QPainter>

namespace {
const char kMuteOn[] = ":/theme/memberName_mute_on.png";
const char kMuteOff[] = ":/theme/memberName_mute_off.png";
const QColor kLevelColor(0x8C, 0xE1, 0x52);
} // namespace

UserMicWidget::UserMicWidget(QWidget* parent) : NCImageWidget(parent) {
    setImagePath(QLatin1String(kMuteOff));
}

UserMicWidget::~UserMicWidget() = default;

void UserMicWidget::setMute(bool muted) {
    m_muted = muted;
    setImagePath(QLatin1String(muted ? kMuteOn : kMuteOff));
}

void UserMicWidget::setVolume(int level) {
    if (level < 1 || level == m_level) {
        return;
    }
    m_level = level;
    update();
}

void UserMicWidget::paintEvent(QPaintEvent*) {
    if (m_pixmap.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_muted) {
        painter.drawPixmap(rect(), m_pixmap);
        return;
    }
    // The icon is drawn at its own pixels; the level's rectangle is the widget's lower part,
    // carried over to the icon's size so that a "@2x" icon fills the same share.
    QImage image(m_pixmap.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter onImage(&image);
        onImage.setRenderHint(QPainter::SmoothPixmapTransform);
        onImage.drawPixmap(QRect(QPoint(0, 0), image.size()), m_pixmap);
        // setVolume() has no upper limit, so a level above 255 is cut here. The division rounds
        // down: in a widget 20 pixels high, level 128 fills 10 pixels, level 13 fills 1 and level
        // 12 none.
        const int level = qBound(0, m_level, kMaxLevel);
        const int fill = height() * level / kMaxLevel;
        if (fill > 0 && width() > 0 && height() > 0) {
            const double sx = double(image.width()) / width();
            const double sy = double(image.height()) / height();
            onImage.setPen(Qt::NoPen);
            onImage.setBrush(kLevelColor);
            onImage.drawRect(QRectF(0, (height() - fill) * sy, width() * sx, fill * sy));
        }
    }
    QPixmap filled = QPixmap::fromImage(image);
    // The level's rectangle also covers the see-through pixels around the icon; the icon's own
    // mask takes them out again.
    filled.setMask(m_pixmap.mask());
    painter.drawPixmap(rect(), filled);
}
