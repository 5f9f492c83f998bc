/*
 * Keeps a window's shadow, shape and painting in step with one question: does a compositor run?
 * Construction, a compositor's start or stop, and the window's own show, resize or new native
 * window all lead to apply(), which sets or clears the cut. Painting asks the same question and
 * the same panel function, so the filled pixels match the cut ones.
 */
#include "shell/widgets/translucent_window.h"

#include <QBitmap>
#include <QBrush>
#include <QEvent>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <QWindow>

#include <xdesk/x_desktop.h>

TranslucentWindow::TranslucentWindow(QWidget* window, PanelOf panelOf, QGraphicsEffect* shadow)
    : QObject(window), m_window(window), m_panelOf(std::move(panelOf)), m_shadow(shadow) {
    window->installEventFilter(this);
    connect(kelo::xdesk::CompositorWatch::instance(), &kelo::xdesk::CompositorWatch::runningChanged, this,
            &TranslucentWindow::apply);
    apply();
}

bool TranslucentWindow::composed() const {
    return kelo::xdesk::CompositorWatch::instance()->isRunning();
}

void TranslucentWindow::apply() {
    const bool composedNow = composed();
    if (m_shadow)
        m_shadow->setEnabled(composedNow);
    m_window->update(); // drawn for the answer it now has
    // Only a shown top-level window has a native window to cut; a child is drawn by its window.
    if (!m_window->isWindow() || m_window->windowHandle() == nullptr || !m_window->isVisible())
        return;
    if (composedNow) {
        // The flag changes only when the call returns true, so a failed clear is tried again at
        // the next apply().
        if (m_shaped && kelo::xdesk::clearWindowShape(m_window->windowHandle()))
            m_shaped = false;
    } else if (kelo::xdesk::setWindowShape(m_window->windowHandle(), m_panelOf(m_window->size()))) {
        m_shaped = true;
    }
}

void TranslucentWindow::fillPanel(QPainter& painter, const QPainterPath& path, const QBrush& brush) const {
    painter.save();
    if (composed() || !m_window->isWindow()) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(path, brush);
    } else {
        // The cut's own rectangles: at any device scale they cover exactly what the cut keeps.
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (const QRect& r : m_panelOf(m_window->size()))
            painter.fillRect(r, brush);
    }
    painter.restore();
}

QRegion TranslucentWindow::roundedPanel(const QRect& panel, qreal radius) {
    if (panel.isEmpty())
        return QRegion();
    // The bitmap starts at the window's origin, which keeps the region in window coordinates. For
    // the panel (5, 5, 420, 164) right() is 424 and bottom() 168, so it measures 425 by 169.
    QBitmap mask(panel.right() + 1, panel.bottom() + 1);
    mask.clear();
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    QPainterPath path;
    path.addRoundedRect(panel, radius, radius);
    painter.drawPath(path);
    painter.end();
    return QRegion(mask);
}

bool TranslucentWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        // A window not yet shown when this object is made gets its first cut on Show. A resize
        // moves the panel, and a new native window starts without the old one's shape.
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::WinIdChange:
            apply();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
