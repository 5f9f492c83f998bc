// NCSystemTray: the program's icon in the notification area with its menu (about, check for
// updates, sign out). Clicks on the icon become one signal that the main window answers by
// bringing the right window to the front. The tray object itself is a hidden widget.
//
// Where the desktop has no notification area (a bare X server, the offscreen platform) the icon
// stays invisible and everything else works: the menu, its actions and the signals.
#pragma once

#include <QSystemTrayIcon>

#include "shell/widgets/nc_widget.h"

class QAction;
class QMenu;

class NCSystemTray : public NCWidget {
    Q_OBJECT
public:
    explicit NCSystemTray(QWidget* owner);
    ~NCSystemTray() override;

    // Enables the sign-out entry exactly while a user is signed in.
    void setLoginState(bool signedIn);
    // While a forced update is pending, clicks on the icon do nothing.
    void setUpdateForced(bool forced);
    // Removes the icon from the notification area (deleted later).
    void deleteTrayIcon();

    bool isSignedIn() const { return m_signedIn; }
    bool isUpdateForced() const { return m_updateForced; }
    // Whether the desktop shows tray icons at all.
    static bool isTrayAvailable();

    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QMenu* menu() const { return m_menu; }
    QAction* aboutMenuAction() const { return m_aboutAction; }
    QAction* updateMenuAction() const { return m_updateAction; }
    QAction* logoutMenuAction() const { return m_logoutAction; }

signals:
    void logoutAction();
    void aboutAction();
    void updateAction();
    void activeTrayAction();

public slots:
    void onActiveTray(QSystemTrayIcon::ActivationReason reason);

private:
    void initTray();

    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_logoutAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_updateAction = nullptr;
    bool m_signedIn = false;
    bool m_updateForced = false;
    QWidget* m_owner;
};
