#include "shell/widgets/translucent_window.h"

#include <QEvent>
#include <QGraphicsEffect>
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
        if (m_shaped && kelo::xdesk::clearWindowShape(m_window->windowHandle()))
            m_shaped = false;
    } else if (kelo::xdesk::setWindowShape(m_window->windowHandle(), m_panelOf(m_window->size()))) {
        m_shaped = true;
    }
}

bool TranslucentWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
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
