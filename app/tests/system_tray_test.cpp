// The system tray: its menu and entries, the signals of the entries, activation of the icon with
// and without a forced update, and removal of the icon. The offscreen platform has no
// notification area, so this also shows that the tray works without one.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>

#include "shell/tray/nc_system_tray.h"
#include "widget_test_support.h"

// Checks the tray through its public actions and the icon's own signal, with QSignalSpy counting
// what comes out. Each test builds its own tray under a fresh owner widget, so no sign-in state or
// forced-update flag carries over from one case to the next. Spies are attached before the action
// they watch, because a spy records only what is emitted after it connects. The activation cases
// come from a table that pairs a reason and the forced flag with the expected signal and menu
// state.
class SystemTrayTest : public QObject {
    Q_OBJECT
private slots:
    void menuHoldsAboutUpdateAndSignOut() {
        QWidget owner;
        NCSystemTray tray(&owner);
        // Availability is only logged, never asserted, so the checks below hold with or without a
        // notification area.
        if (!NCSystemTray::isTrayAvailable())
            qInfo("no notification area on this platform: the icon stays hidden, the rest works");
        QCOMPARE(tray.trayIcon()->contextMenu(), tray.menu());
        QVERIFY(!tray.trayIcon()->icon().isNull());
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("Kelo"));
        const QList<QAction*> actions = tray.menu()->actions();
        // Comparing whole lists fixes the order and rules out additional entries, separators
        // included.
        QCOMPARE(actions, (QList<QAction*>{tray.aboutMenuAction(), tray.updateMenuAction(), tray.logoutMenuAction()}));
        QStringList texts;
        for (QAction* action : actions)
            texts << action->text();
        QCOMPARE(texts, (QStringList{"关于", "检查更新", "退出登录"}));

        // Sign-out is offered exactly while somebody is signed in.
        QVERIFY(!tray.logoutMenuAction()->isEnabled());
        tray.setLoginState(true);
        QVERIFY(tray.logoutMenuAction()->isEnabled());
        QVERIFY(tray.isSignedIn());
        tray.setLoginState(false);
        QVERIFY(!tray.logoutMenuAction()->isEnabled());
        QVERIFY(tray.aboutMenuAction()->isEnabled());
        QVERIFY(tray.updateMenuAction()->isEnabled());
    }

    void entriesEmitTheirSignals() {
        QWidget owner;
        NCSystemTray tray(&owner);
        // Sign-out is disabled until somebody is signed in, so this comes first and all three
        // entries are triggered while enabled.
        tray.setLoginState(true);
        QSignalSpy about(&tray, &NCSystemTray::aboutAction);
        QSignalSpy update(&tray, &NCSystemTray::updateAction);
        QSignalSpy logout(&tray, &NCSystemTray::logoutAction);
        QSignalSpy active(&tray, &NCSystemTray::activeTrayAction);
        tray.aboutMenuAction()->trigger();
        // The counts are cumulative: 1,0,0 then 1,1,0 then 1,1,1. Checking all three each time
        // shows that no entry also fires another's signal.
        QCOMPARE((QList<int>{about.count(), update.count(), logout.count()}), (QList<int>{1, 0, 0}));
        tray.updateMenuAction()->trigger();
        QCOMPARE((QList<int>{about.count(), update.count(), logout.count()}), (QList<int>{1, 1, 0}));
        tray.logoutMenuAction()->trigger();
        QCOMPARE((QList<int>{about.count(), update.count(), logout.count()}), (QList<int>{1, 1, 1}));
        QCOMPARE(active.count(), 0);
    }

    void activation_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("activates");
        QTest::addColumn<bool>("menuShown");
        using R = QSystemTrayIcon;
        QTest::newRow("click") << int(R::Trigger) << false << true << false;
        QTest::newRow("double click") << int(R::DoubleClick) << false << true << false;
        QTest::newRow("middle click") << int(R::MiddleClick) << false << true << false;
        QTest::newRow("right click") << int(R::Context) << false << false << true;
        QTest::newRow("click, forced update") << int(R::Trigger) << true << false << false;
        QTest::newRow("double click, forced update") << int(R::DoubleClick) << true << false << false;
        // A forced update blocks activation but not the menu: this row expects 0 signals and a
        // visible menu, just like the unforced right click.
        QTest::newRow("right click, forced update") << int(R::Context) << true << false << true;
    }

    void activation() {
        QFETCH(int, reason);
        QFETCH(bool, forced);
        QFETCH(bool, activates);
        QFETCH(bool, menuShown);
        QWidget owner;
        NCSystemTray tray(&owner);
        tray.setLoginState(true);
        tray.setUpdateForced(forced);
        QCOMPARE(tray.isUpdateForced(), forced);
        QSignalSpy active(&tray, &NCSystemTray::activeTrayAction);
        // As the desktop reports it: through the icon's own signal.
        emit tray.trayIcon()->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
        QCOMPARE(active.count(), activates ? 1 : 0);
        // Read straight after the emit, with no event loop in between, so the menu has to be open
        // by the time the handler returns.
        QCOMPARE(tray.menu()->isVisible(), menuShown);
        tray.menu()->hide();
    }

    void iconIsRemovedAtQuit() {
        QWidget owner;
        NCSystemTray tray(&owner);
        QPointer<QSystemTrayIcon> icon = tray.trayIcon();
        tray.deleteTrayIcon();
        // The repeated call checks that removing the icon twice is harmless.
        tray.deleteTrayIcon();
        // The icon is hidden but still exists here, since its deletion is deferred.
        QVERIFY(icon);
        QVERIFY(!icon->isVisible());
        // Deferred deletes wait for the event loop, which this test does not return to, so they
        // are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!icon);
        // The menu and its signals outlive the icon.
        QSignalSpy about(&tray, &NCSystemTray::aboutAction);
        tray.aboutMenuAction()->trigger();
        QCOMPARE(about.count(), 1);
        // No result is checked: the call only has to survive activation after the icon is gone.
        tray.onActiveTray(QSystemTrayIcon::Trigger);
    }

    void trayWidgetStaysHiddenAndBelongsToItsOwner() {
        auto* owner = new QWidget;
        // The owner is on the heap so the test can delete it; the tray goes with it as a child,
        // and the QPointer then reads null.
        QPointer<NCSystemTray> tray = new NCSystemTray(owner);
        QCOMPARE(tray->parentWidget(), owner);
        owner->show();
        tray->hide();
        QVERIFY(!tray->isVisible());
        delete owner;
        QVERIFY(!tray);
    }
};

KELO_WIDGET_TEST_MAIN(SystemTrayTest)
#include "system_tray_test.moc"
