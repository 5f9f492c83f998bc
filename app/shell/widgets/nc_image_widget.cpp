/*
 * Paints pictures fitted to their widget and turns a busy picture on a timer, taking a file of
 * double resolution where the screen calls for it. Setting a path picks the file and hands the
 * pixmap to the setter, which adapts a large one and schedules a paint. Spinners hold no angle of
 * their own: each paint advances one shared value.
 */
#include "shell/widgets/nc_image_widget.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include "shell/widgets/hidpi.h"

namespace {
int g_sharedAngle = 0; // GUI thread only: touched by painting
} // namespace

NCImageWidget::NCImageWidget(QWidget* parent) : QWidget(parent) {}

NCImageWidget::~NCImageWidget() = default;

void NCImageWidget::setPixmap(const QPixmap& pixmap) {
    m_pixmap = pixmap;
    // The test uses the widget's size at this moment, so the widget should have its size before
    // the picture is set. For a 12x12 widget, a 48x48 picture passes: at ratio 1 it is reduced to
    // 24 wide, at ratio 2 only its pixel ratio changes.
    if (!m_pixmap.isNull() && m_pixmap.width() >= 2 * width() && m_pixmap.height() >= 2 * height()) {
        const int ratio = kelo::hidpi::screenRatioInt();
        if (ratio > 1) {
            m_pixmap.setDevicePixelRatio(ratio);
        } else {
            m_pixmap = QPixmap::fromImage(m_pixmap.toImage().scaledToWidth(2 * width(), Qt::FastTransformation));
        }
    }
    update();
}

void NCImageWidget::setImagePath(const QString& path) {
    if (kelo::hidpi::screenRatioInt() > 1) {
        const QPixmap doubled(kelo::hidpi::doublePath(path));
        if (!doubled.isNull()) {
            setPixmap(doubled);
            return;
        }
    }
    // If this file cannot be loaded either, a null pixmap is stored and paintEvent draws nothing.
    setPixmap(QPixmap(path));
}

QRect NCImageWidget::paintRect(const QSize& pictureSize, const QSize& widgetSize, Qt::AspectRatioMode mode) {
    const QSize scaled = pictureSize.scaled(widgetSize, mode);
    // A 100x50 picture expanding over a 40x40 widget becomes 80x40 at (-20, 0), and the widget
    // clips the overhang.
    return QRect(QPoint((widgetSize.width() - scaled.width()) / 2, (widgetSize.height() - scaled.height()) / 2),
                 scaled);
}

void NCImageWidget::paintEvent(QPaintEvent* event) {
    if (m_pixmap.isNull()) {
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(paintRect(m_pixmap.size(), size(), static_cast<Qt::AspectRatioMode>(m_aspectMode)), m_pixmap);
    painter.end();
    QWidget::paintEvent(event);
}

NCRotateImageWidget::NCRotateImageWidget(const QString& path, QWidget* parent) : QWidget(parent) {
    QString chosen = path;
    if (kelo::hidpi::screenRatioInt() > 1) {
        const QString doubled = kelo::hidpi::doublePath(path);
        if (!QPixmap(doubled).isNull()) {
            chosen = doubled;
        }
    }
    m_pixmap.load(chosen);
    m_timer = new QTimer(this);
    m_timer->setInterval(5);
    // Qt merges pending updates, so the speed follows the paints that really happen. A turn takes
    // 180 paints, and two visible spinners push the shared angle twice as fast.
    connect(m_timer, &QTimer::timeout, this, QOverload<>::of(&QWidget::update));
    m_timer->start();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

NCRotateImageWidget::~NCRotateImageWidget() = default;

int NCRotateImageWidget::sharedAngle() {
    return g_sharedAngle;
}

void NCRotateImageWidget::resetSharedAngle() {
    g_sharedAngle = 0;
}

QPoint NCRotateImageWidget::drawOffset(const QSize& pictureSize, int widgetWidth) {
    if (pictureSize.width() == widgetWidth) {
        return QPoint(-(pictureSize.width() / 2), -(pictureSize.height() / 2));
    }
    return QPoint(-(pictureSize.width() / 4), -(pictureSize.height() / 4));
}

void NCRotateImageWidget::paintEvent(QPaintEvent*) {
    g_sharedAngle += 2;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2, height() / 2);
    painter.rotate(g_sharedAngle);
    if (!m_pixmap.isNull()) {
        painter.drawPixmap(drawOffset(m_pixmap.size(), width()), m_pixmap);
    }
    if (g_sharedAngle >= 360) {
        g_sharedAngle = 0;
    }
}

bool NCPixmap::loadFile(const QString& path) {
    const QString doubled = kelo::hidpi::doublePath(path);
    // The plain path is the fallback, and the result is that of the one load performed.
    return load(kelo::hidpi::canRead(doubled) ? doubled : path);
}

bool NCPixmap::loadForScreen(const QString& path) {
    if (kelo::hidpi::screenRatioInt() > 1) {
        return loadFile(path);
    }
    return load(path);
}
