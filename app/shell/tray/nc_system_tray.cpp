/*
 * Builds the tray icon and its menu once, in the constructor, and turns what the user does there
 * into signals of this widget. Menu entries are forwarded straight from action to signal, while
 * clicks on the icon pass through onActiveTray, which filters them by reason and by the
 * forced-update flag. The sign-out entry follows the login state.
 */
#include "shell/tray/nc_system_tray.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>

#include <journal/xlog.h>

NCSystemTray::NCSystemTray(QWidget* owner) : NCWidget(owner), m_owner(owner) { initTray(); }

NCSystemTray::~NCSystemTray() = default;

bool NCSystemTray::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void NCSystemTray::initTray() {
    m_trayIcon = new QSystemTrayIcon(this);
    // setContextMenu does not take ownership of the menu, so this widget is its parent and frees
    // it.
    m_menu = new QMenu(this);

    m_aboutAction = new QAction(tr("about"), m_menu);
    m_updateAction = new QAction(tr("update"), m_menu);
    m_logoutAction = new QAction(tr("logout"), m_menu);
    m_menu->addAction(m_aboutAction);
    m_menu->addAction(m_updateAction);
    m_menu->addAction(m_logoutAction);
    connect(m_aboutAction, &QAction::triggered, this, &NCSystemTray::aboutAction);
    connect(m_updateAction, &QAction::triggered, this, &NCSystemTray::updateAction);
    connect(m_logoutAction, &QAction::triggered, this, &NCSystemTray::logoutAction);
    // m_signedIn starts out false, so sign-out stays disabled until setLoginState(true).
    m_logoutAction->setEnabled(m_signedIn);

    m_trayIcon->setContextMenu(m_menu);
    m_trayIcon->setIcon(QIcon(QStringLiteral(":/theme/icon_128x128.png")));
    m_trayIcon->setToolTip(tr("norvi"));
    // An X11 desktop may start its notification area later and the icon then appears there;
    // other platforms without one (offscreen) get no icon, and the menu and signals still work.
    if (isTrayAvailable() || QGuiApplication::platformName() == QLatin1String("xcb"))
        m_trayIcon->setVisible(true);
    else
        xlog::logw("PC_APP:%d:[%s]: no system tray on this desktop; the icon stays hidden", __LINE__,
                   "NCSystemTray::initTray");

    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &NCSystemTray::onActiveTray);
}

void NCSystemTray::setLoginState(bool signedIn) {
    m_signedIn = signedIn;
    m_logoutAction->setEnabled(signedIn);
}

void NCSystemTray::setUpdateForced(bool forced) { m_updateForced = forced; }

// Clearing the pointer makes a second call do nothing; trayIcon() returns null from here on.
// Deletion is deferred, so a slot of the icon's own signal may call this.
void NCSystemTray::deleteTrayIcon() {
    if (!m_trayIcon)
        return;
    m_trayIcon->hide();
    m_trayIcon->deleteLater();
    m_trayIcon = nullptr;
}

// A context request opens the menu even while an update is forced; the flag holds back only the
// other reasons.
void NCSystemTray::onActiveTray(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Context) {
        m_menu->popup(QCursor::pos());
        return;
    }
    if (!m_updateForced)
        emit activeTrayAction();
}
