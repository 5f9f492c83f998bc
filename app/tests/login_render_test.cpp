// Render references of the sign-in pages, their help and agreement windows and the meeting-code
// panel, at scale 1 and 2.
//
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.login_render_test
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <support/fake_meeting.h>

#include "home/login/kelo_login_help_widgets.h"
#include "home/login/kelo_verification_code_login_widget.h"
#include "login_test_support.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/code/nc_meeting_code_widget.h"
#include "home/login/nc_login_qrcode_widget.h"
#include "home/login/nc_login_widget.h"
#include "shell/widgets/nc_input_widget.h"
#include "render_reference.h"

using kelo::test::LoginWorld;

namespace {

// The page at the login window's size, shown, with no blinking cursor.
QImage shoot(QWidget* page) {
    // The size is fixed before the page is shown, so each picture has the same logical size
    // whatever the layout would ask for. At scale 2 the grabbed image is 752 by 920 pixels.
    page->setFixedSize(376, 460);
    // The search goes down the whole tree, so inputs nested inside compound widgets are found too.
    for (QWidget* child : page->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(child)) {
            // Clearing the focus alone is not enough. When the window becomes active, Qt may hand
            // the focus to the first child that accepts it, and the cursor would blink again.
            child->setFocusPolicy(Qt::NoFocus);
            child->clearFocus();
        }
    }
    page->show();
    if (!QTest::qWaitForWindowExposed(page)) {
        // A window that does not appear in time gives a null image, which goes on to the
        // comparison in place of a picture.
        return QImage();
    }
    return page->grab().toImage();
}

} // namespace

// Each test puts a page into a fixed state without waiting for the server, grabs it and compares
// the picture with a named reference. The comparison returns a text that is empty on a match and
// is shown as the reason otherwise.
class LoginRenderTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<LoginWorld> world;

private slots:
    void initTestCase() {
        // The references belong to one scale, so the run stops here if the screen does not have
        // it. Qt Test runs no test function after a failed initTestCase.
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
    }
    // Qt Test calls this before each data row as well, so no row sees the settings of the one
    // before.
    void init() { world = std::make_unique<LoginWorld>(); }
    void cleanup() { world.reset(); }

    void accountPage() {
        NCLoginWidget page(world->http.get(), world->config.get());
        page.accountInput()->setText("tester@kelo.example");
        page.passwordInput()->setText("secret");
        page.accountInput()->setFocusStyle(false);
        page.passwordInput()->setFocusStyle(false);
        page.setNetworkStatus(false);
        const QString failure = compareWithReference(shoot(&page), "login_account");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void smsPage() {
        KeloVerificationCodeLoginWidget page(world->http.get(), world->config.get());
        page.phoneInput()->setText("13800000000");
        // The slot is called directly, with no request sent, so the page is drawn as it stands
        // after a failed code request.
        page.onGetSMSCodeError();
        const QString failure = compareWithReference(shoot(&page), "login_sms");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void qrPages_data() {
        QTest::addColumn<int>("page");
        // The row's name becomes part of the reference's name: "code" is compared with
        // login_qr_code.
        QTest::newRow("code") << int(NCLoginQrCodeWidget::QrCodePage);
        QTest::newRow("network") << int(NCLoginQrCodeWidget::NetworkPage);
        QTest::newRow("expired") << int(NCLoginQrCodeWidget::ExpiredPage);
    }
    void qrPages() {
        QFETCH(int, page);
        NCLoginQrCodeWidget widget(world->http.get(), world->config.get());
        if (page == NCLoginQrCodeWidget::QrCodePage) {
            // A fixed payload gives the same symbol on every run. The other two pages are drawn
            // without one.
            widget.onLoginQueryCreateUuid(0, "kelo://loginqrcode?uuid=render-reference");
        }
        // This comes after the reply, so the row decides the page shown whatever the reply handler
        // chose.
        widget.setCurrentPage(page);
        const QString failure = compareWithReference(shoot(&widget), QStringLiteral("login_qr_%1").arg(QTest::currentDataTag()));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void meetingCodePanel_data() {
        QTest::addColumn<bool>("join");
        QTest::newRow("code") << false;
        QTest::newRow("join") << true;
    }
    void meetingCodePanel() {
        QFETCH(bool, join);
        QWidget stage;
        // The name ties the style to this one widget through the #stage selector. A rule without
        // it would also colour the panel's own children.
        stage.setObjectName("stage");
        // The meeting window's video area is dark.
        stage.setStyleSheet("#stage{background:#1E2126;}");
        stage.setFixedSize(520, 380);
        // A meeting that shows its code; no query is made.
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        adapter.setInviteCode("abc123");
        auto* panel = new NCMeetingCodeWidget(&stage, &adapter);
        panel->move(12, 11);
        panel->setMeetingCode("123456789");
        panel->setMeetingPwd("4321");
        panel->showPwdInput(join);
        panel->codeInput()->setFocusPolicy(Qt::NoFocus);
        panel->codeInput()->clearFocus();
        stage.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stage));
        // The whole stage is grabbed, not the panel alone, so the picture also holds the dark
        // background and the panel's place on it.
        const QString failure =
            compareWithReference(stage.grab().toImage(), QStringLiteral("meeting_code_%1").arg(QTest::currentDataTag()));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void helpWindows() {
        KeloNotReceiveCodeWidget help;
        help.show();
        QVERIFY(QTest::qWaitForWindowExposed(&help));
        // These windows are grabbed at their own size, without shoot and its fixed one. A mismatch
        // here returns at the next check, so the agreement window is then not compared.
        QString failure = compareWithReference(help.grab().toImage(), "login_help");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        KeloServeProtocolWidget protocol;
        protocol.show();
        QVERIFY(QTest::qWaitForWindowExposed(&protocol));
        failure = compareWithReference(protocol.grab().toImage(), "login_agreement");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(LoginRenderTest)
#include "login_render_test.moc"
