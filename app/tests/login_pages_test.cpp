// The sign-in pages against the loopback fake web API: sign in by account, by SMS code and by QR
// code (the fake confirms the code the page shows, read back from the picture by zbarimg), the
// page's texts and states, the help and agreement windows, and object names for the driver.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTextEdit>

#include <support/manual_clock.h>
#include <support/slowdown.h>

#include "home/login/kelo_login_help_widgets.h"
#include "home/login/kelo_qrcode_login_view_model.h"
#include "home/login/kelo_verification_code_login_view_model.h"
#include "home/login/kelo_verification_code_login_widget.h"
#include "login_test_support.h"
#include "home/login/nc_clock_timer.h"
#include "home/login/nc_login_qrcode_widget.h"
#include "home/login/nc_login_view_model.h"
#include "home/login/nc_login_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_title_bar.h"
#include "widget_test_support.h"

using kelo::test::FakeWebApi;
using kelo::test::HttpReply;
using kelo::test::LoginWorld;
using namespace kelo::test;

namespace login_pages_test {

namespace {

// Waits for the effect of a request to the fake web API, longer under a sanitizer.
constexpr int kWaitMs = kelo::test::scaledMs(10000);

// Records each loginFinish in order. Tests connect it through std::ref, because connect() would
// otherwise store a copy and the local list would stay empty.
struct Finishes {
    QList<QPair<int, NCUser>> items;
    void operator()(int code, const NCUser& user) { items.append({code, user}); }
};

// Interactive children without an object name ("" when all have one).
QString unnamedControls(QWidget* root) {
    // Returns class names instead of a bool, so a failed comparison with "" prints which kinds of
    // control lack a name. findChildren() searches the whole tree below root but does not include
    // root itself.
    QStringList unnamed;
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* child : children) {
        const bool interactive = qobject_cast<QAbstractButton*>(child) || qobject_cast<QLineEdit*>(child) ||
                                 qobject_cast<QTextEdit*>(child);
        // Line edits inside other widgets' own make-up (spin boxes and the like) are theirs.
        if (interactive && child->objectName().isEmpty() && child->parent()->objectName() != "qt_spinbox_lineedit") {
            unnamed << QString::fromLatin1(child->metaObject()->className());
        }
    }
    return unnamed.join(", ");
}

// What zbarimg reads from a picture, or a reason it could not.
QString readQr(const QImage& image) {
    // zbarimg reads from a file, so the picture goes through a temporary directory that is deleted
    // on return. Failures come back as text in parentheses, which cannot equal an expected payload
    // and shows the reason in the test output.
    QTemporaryDir dir;
    const QString file = dir.filePath("qr.png");
    if (!image.save(file)) {
        return "(picture not saved)";
    }
    QProcess zbar;
    // The order of the -S options matters: all symbologies are switched off first, then QR alone
    // is switched on. --raw leaves out the symbology prefix, so the output is the payload itself.
    zbar.start("zbarimg", {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", "-Sqrcode.binary", file});
    // Also false when the program could not be started, for example because it is not installed.
    // The exit code is not looked at: a picture without a readable code gives whatever was
    // printed, normally an empty string.
    if (!zbar.waitForFinished(60000)) {
        return "(zbarimg did not run)";
    }
    QByteArray out = zbar.readAllStandardOutput();
    // Cuts at most one newline, so line ends that belong to the payload stay.
    if (out.endsWith('\n')) {
        out.chop(1);
    }
    return QString::fromUtf8(out);
}

} // namespace

// Each test sets up the fake API's answers and the stored config first, then builds a page on
// them, because some pages start a sign-in from their constructor. It then drives the page's
// controls and waits for loginFinish. Request counts per path show which route the page took, and
// that nothing was sent when nothing should be.
class LoginPagesTest : public QObject {
    Q_OBJECT
private:
    // Owns the HTTP client and config that pages get as raw pointers. Pages are locals of a test,
    // so they are gone before cleanup() resets this.
    std::unique_ptr<LoginWorld> world;

private slots:
    // Timers on the manual clock look at it often.
    void initTestCase() { NCClockTimer::setMaxCheckMs(10); }
    // Qt Test calls this before every test and cleanup() after it, also when a check failed, so
    // request counts start anew and no stored config is carried over.
    void init() { world = std::make_unique<LoginWorld>(); }
    void cleanup() { world.reset(); }

    // One wrong and one right password on the same page. The second try shows that a failure
    // leaves the page usable: fields unlocked, button text restored and the old error gone after
    // success.
    void accountPageSignsIn() {
        world->api.requirePassword("tester@kelo.example", "secret");
        NCLoginWidget page(world->http.get(), world->config.get());
        QCOMPARE(unnamedControls(&page), QString());
        Finishes finishes;
        connect(&page, &NCLoginWidget::loginFinish, this, std::ref(finishes));
        // The button needs both fields: it is still disabled with only the account typed and
        // becomes enabled with the password.
        QVERIFY(!page.loginButton()->isEnabled());
        QTest::keyClicks(page.accountInput(), "tester@kelo.example");
        QVERIFY(!page.loginButton()->isEnabled());
        QTest::keyClicks(page.passwordInput(), "wrong");
        QVERIFY(page.loginButton()->isEnabled());
        QTest::mouseClick(page.loginButton(), Qt::LeftButton);
        // Checked straight after the click, before any wait, so the page must lock itself while
        // sending and not when the reply comes.
        QVERIFY(page.accountInput()->isReadOnly());
        QCOMPARE(page.loginButton()->text(), page.tr("loginloading"));
        // The QTRY macros run the event loop while they wait; without that the reply could not
        // reach the page.
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, kWaitMs);
        QCOMPARE(finishes.items[0].first, FakeWebApi::kWrongPassword);
        QCOMPARE(page.errorLabel()->text(), page.tr("login_fail_error_password"));
        QVERIFY(!page.accountInput()->isReadOnly());
        QCOMPARE(page.loginButton()->text(), page.tr("login"));
        QVERIFY(page.busyIndicator()->isHidden());
        // Return in the password field sends again.
        page.passwordInput()->clear();
        QTest::keyClicks(page.passwordInput(), "secret");
        QTest::keyClick(page.passwordInput(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 2, kWaitMs);
        QCOMPARE(finishes.items[1].first, 0);
        QCOMPARE(page.errorLabel()->text(), QString());
        // Two in total: the wrong password by click and the right one by Return.
        QCOMPARE(int(world->count(kPasswordPath)), 2);
    }

    void accountPageAutoLoginAndFocus() {
        // Stored account without password: no sign-in, the password field has the focus.
        world->config->setIsAutoLogin(true);
        world->config->setUserName("tester");
        NCLoginWidget page(world->http.get(), world->config.get());
        page.show();
        // Waits for an active window and not just an exposed one, because hasFocus() is true only
        // in the active window.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QVERIFY(page.autoLoginBox()->isChecked());
        QCOMPARE(page.accountInput()->text(), QStringLiteral("tester"));
        QVERIFY(!page.viewModel()->isBusy());
        QTRY_VERIFY(page.passwordInput()->hasFocus());
        // Unchecking forgets the stored password.
        world->config->setPassWord("secret");
        // The password was stored only after the page was built, so the constructor found none to
        // sign in with. Unchecking writes to the config at once, with no save step.
        page.autoLoginBox()->setChecked(false);
        QVERIFY(world->config->getPassWord().isEmpty());
        QVERIFY(!world->config->getIsAutoLogin());
    }

    // A stored session is tried before the stored password. When the cookie is refused, the page
    // shows the error and waits for the user: it does not fall back to the password, although one
    // is stored, as the zero count at the end shows.
    void accountPageStoredSessionRefusedShowsThePage() {
        // Has to be set before the page exists, as the constructor starts the cookie sign-in.
        world->api.replyCode(kCookiePath, 1004);
        world->config->setIsAutoLogin(true);
        world->config->setLastAuthType(0);
        world->config->setUserId("4242");
        world->config->setUserCookie("stale");
        world->config->setUserName("tester");
        world->config->setPassWord("secret");
        NCLoginWidget page(world->http.get(), world->config.get());
        Finishes finishes;
        // Connecting after the constructor has started the request misses nothing: the page is
        // still busy, and the result is delivered by the event loop in the wait below.
        connect(&page, &NCLoginWidget::loginFinish, this, std::ref(finishes));
        QVERIFY(page.viewModel()->isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, kWaitMs);
        QCOMPARE(finishes.items[0].first, 1004);
        QCOMPARE(page.errorLabel()->text(), page.tr("login_fail_session"));
        QVERIFY(!page.accountInput()->isReadOnly());
        QCOMPARE(int(world->count(kPasswordPath)), 0);
    }

    // Going offline replaces whatever the error label shows. Coming back clears the offline text,
    // but a different message set in the meantime stays, as the SMS page shows with its phone
    // format error.
    void networkTextComesAndGoes() {
        NCLoginWidget account(world->http.get(), world->config.get());
        KeloVerificationCodeLoginWidget sms(world->http.get(), world->config.get());
        account.errorLabel()->setText(account.tr("login_fail"));
        account.setNetworkStatus(false);
        QCOMPARE(account.errorLabel()->text(), account.tr("net_offline"));
        account.setNetworkStatus(true);
        QCOMPARE(account.errorLabel()->text(), QString());
        sms.setNetworkStatus(false);
        QCOMPARE(sms.errorLabel()->text(), sms.tr("net_offline"));
        sms.errorLabel()->setText(sms.tr("phone_format_error"));
        sms.setNetworkStatus(true);
        QCOMPARE(sms.errorLabel()->text(), sms.tr("phone_format_error"));
        account.passwordInput()->setText("x");
        account.accountInput()->setText("y");
        // With false only the password is cleared and the account name stays.
        account.clearInput(false);
        QCOMPARE(account.accountInput()->text(), QStringLiteral("y"));
        QVERIFY(account.passwordInput()->text().isEmpty());
    }

    // Goes through the whole SMS route: phone check, code request, countdown, sign-in. The manual
    // clock holds the countdown still, so its texts can be compared exactly.
    void smsPageSignsIn() {
        kelo::test::ManualClock clock;
        world->api.requireSmsCode("13800000000", "246810");
        KeloVerificationCodeLoginWidget page(world->http.get(), world->config.get());
        QCOMPARE(unnamedControls(&page), QString());
        Finishes finishes;
        connect(&page, &KeloVerificationCodeLoginWidget::loginFinish, this, std::ref(finishes));
        // Letters do not go in.
        QTest::keyClicks(page.phoneInput(), "13a80000000");
        QCOMPARE(page.phoneInput()->text(), QStringLiteral("1380000000"));
        // Eleven keys were typed but the letter was dropped, which leaves ten digits. The page
        // refuses that number itself, so no code request reaches the API.
        QTest::mouseClick(page.codeButton(), Qt::LeftButton);
        QCOMPARE(page.errorLabel()->text(), page.tr("phone_format_error"));
        QCOMPARE(int(world->count(kSmsCodePath)), 0);
        // The eleventh digit completes 13800000000, and the next click sends the request.
        QTest::keyClicks(page.phoneInput(), "0");
        QTest::mouseClick(page.codeButton(), Qt::LeftButton);
        // The button is disabled at once, before the reply, so a second click cannot ask for
        // another code. The 60 appears later, hence the wait on the next line.
        QVERIFY(!page.codeButton()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(page.codeButton()->text(), "60" + page.tr("requery_verfication_code"), kWaitMs);
        clock.advance(1000);
        // Advancing the clock does not change the text by itself: the timer has to look at the
        // clock from the event loop, at most 10 ms later, so this needs a QTRY too.
        QTRY_COMPARE(page.codeButton()->text(), "59" + page.tr("requery_verfication_code"));
        QVERIFY(!page.loginButton()->isEnabled());
        QTest::keyClicks(page.codeInput(), "246810");
        QVERIFY(page.loginButton()->isEnabled());
        QTest::mouseClick(page.loginButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, kWaitMs);
        QCOMPARE(finishes.items[0].first, 0);
        QCOMPARE(finishes.items[0].second.mobile, QStringLiteral("13800000000"));
        // The main window runs the countdown out after a sign-in.
        page.getQueryCodeTimer()->setInterval(0);
        // The clock stands at 1 s, far from the end of the countdown. The zero interval ends it,
        // and the button gets its first text back.
        QTRY_VERIFY(page.codeButton()->isEnabled());
        QCOMPARE(page.codeButton()->text(), page.tr("query_verfication_code"));
    }

    // No code is requested here: the page lets a phone number and code be sent without its own
    // code button having been used.
    void smsPageWrongCodeAndReturn() {
        world->api.requireSmsCode("13800000000", "246810");
        KeloVerificationCodeLoginWidget page(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&page, &KeloVerificationCodeLoginWidget::loginFinish, this, std::ref(finishes));
        QTest::keyClicks(page.phoneInput(), "13800000000");
        QTest::keyClicks(page.codeInput(), "111111");
        QTest::keyClick(page.codeInput(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, kWaitMs);
        QCOMPARE(finishes.items[0].first, FakeWebApi::kWrongCode);
        QCOMPARE(page.errorLabel()->text(), page.tr("verification_code_error"));
        QCOMPARE(int(world->count(kSmsLoginPath)), 1);
        // Return sends even with the button disabled.
        page.phoneInput()->clear();
        QVERIFY(!page.loginButton()->isEnabled());
        // The phone field is empty now, yet the request still goes out and finishes, so the second
        // count is 2. The disabled button only stops clicks, not Return.
        QTest::keyClick(page.codeInput(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 2, kWaitMs);
        QCOMPARE(int(world->count(kSmsLoginPath)), 2);
    }

    // A stored session signs in from the constructor, without a click, and goes over the cookie
    // path. The stored phone number is filled in as well.
    void smsPageStoredSession() {
        world->config->setLastAuthType(1);
        world->config->setUserId("4242");
        world->config->setUserCookie("stored");
        world->config->setCellphone("13900000000");
        KeloVerificationCodeLoginWidget page(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&page, &KeloVerificationCodeLoginWidget::loginFinish, this, std::ref(finishes));
        QCOMPARE(page.phoneInput()->text(), QStringLiteral("13900000000"));
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, kWaitMs);
        QCOMPARE(finishes.items[0].first, 0);
        QCOMPARE(int(world->count(kCookiePath)), 1);
    }

    // Covers the full round: ask for a code, draw it, read it back from the picture, confirm it at
    // the fake API, poll, then sign in. The final count shows that a confirmed code still ends in
    // one cookie sign-in.
    void qrPageSignsIn() {
        kelo::test::ManualClock clock;
        NCLoginQrCodeWidget page(world->http.get(), world->config.get());
        QCOMPARE(unnamedControls(&page), QString());
        Finishes finishes;
        connect(&page, &NCLoginQrCodeWidget::loginFinish, this, std::ref(finishes));
        QSignalSpy email(&page, &NCLoginQrCodeWidget::setEmail);
        // The request is asynchronous, so the picture stays null until the reply has come; the
        // next line waits for that.
        page.queryLoginQrcode();
        QTRY_VERIFY_WITH_TIMEOUT(!page.qrImage()->pixmap().isNull(), kWaitMs);
        QCOMPARE(page.currentPage(), int(NCLoginQrCodeWidget::QrCodePage));
        // The code the phone would read from the picture.
        const QString payload = readQr(page.qrImage()->pixmap().toImage());
        QCOMPARE(payload, QStringLiteral("kelo://loginqrcode?uuid=") + QString::fromStdString(world->api.lastQrCode()));
        const QString code = payload.section('=', 1);
        // Must come before the clock moves: the poll that becomes due one interval later then
        // finds the code confirmed. The clock is not advanced again, so a later confirmation would
        // leave the test waiting.
        world->api.confirmQrCode(code.toStdString());
        clock.advance(KeloQrcodeLoginViewModel::kPollMs);
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, kWaitMs);
        QCOMPARE(finishes.items[0].first, 0);
        QCOMPARE(finishes.items[0].second.userId, quint64(FakeWebApi::kUid));
        QCOMPARE(email.count(), 1);
        QCOMPARE(page.currentPage(), int(NCLoginQrCodeWidget::LoggingInPage));
        QCOMPARE(int(world->count(kCookiePath)), 1);
    }

    // Follows one page through offline, refresh, online and expired, with the number of code
    // requests as the thread: 1 at first, 2 after refresh, 3 on coming back online, 4 after
    // refreshing the expired code.
    void qrPageNetworkPageAndRefresh() {
        kelo::test::ManualClock clock;
        world->api.reply(kQrCodePath, HttpReply(503, "down"));
        NCLoginQrCodeWidget page(world->http.get(), world->config.get());
        page.setNetworkStatus(false);
        QCOMPARE(page.currentPage(), int(NCLoginQrCodeWidget::NetworkPage));
        QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kQrCodePath)), 1, kWaitMs);
        // Gives the 503 reply a chance to reach the page, to check that a failed request does not
        // replace the network page.
        QCoreApplication::processEvents();
        QCOMPARE(page.currentPage(), int(NCLoginQrCodeWidget::NetworkPage));
        // Refresh: the spinner shows for 3 s of the clock and a new code is asked for.
        QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
        QVERIFY(!page.refreshSpinner()->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kQrCodePath)), 2, kWaitMs);
        // The spinner depends on the clock and not on the reply: the request was already counted
        // above, and the spinner goes only after kSpinnerMs.
        clock.advance(NCLoginQrCodeWidget::kSpinnerMs);
        QTRY_VERIFY(page.refreshSpinner()->isHidden());
        // Back online with a working service: the code shows.
        world->api.reply(kQrCodePath, HttpReply(200, R"({"code":0,"data":{"code":"again"}})"));
        // The working reply is set before this call, because coming back online makes the page ask
        // for a code.
        page.setNetworkStatus(true);
        QTRY_VERIFY_WITH_TIMEOUT(!page.qrImage()->pixmap().isNull(), kWaitMs);
        QCOMPARE(page.currentPage(), int(NCLoginQrCodeWidget::QrCodePage));
        // Called directly, so the test needs no real expiry.
        page.onQrcodeExpried();
        QCOMPARE(page.currentPage(), int(NCLoginQrCodeWidget::ExpiredPage));
        QTest::mouseClick(page.expiredRefreshButton(), Qt::LeftButton);
        // The page switches back at the click, before the new code has arrived; only the request
        // count needs a wait.
        QCOMPARE(page.currentPage(), int(NCLoginQrCodeWidget::QrCodePage));
        QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kQrCodePath)), 4, kWaitMs);
    }

    // Both windows are created on first use and then kept. Closing one only hides it, so the
    // pointers taken here stay valid and the second opening must return the same object.
    void helpAndAgreementWindowsAreReused() {
        KeloVerificationCodeLoginWidget page(world->http.get(), world->config.get());
        // findChild() matches type and object name and returns null when nothing fits, so these
        // strings must stay in step with the names the pages set.
        page.findChild<NCButton*>("notReceiveCodeButton")->click();
        KeloNotReceiveCodeWidget* help = page.notReceiveCodeWidget();
        QVERIFY(help != nullptr);
        QVERIFY(help->isVisible());
        QCOMPARE(unnamedControls(help), QString());
        QTest::mouseClick(help->knowButton(), Qt::LeftButton);
        QVERIFY(!help->isVisible());
        page.findChild<NCButton*>("notReceiveCodeButton")->click();
        QCOMPARE(page.notReceiveCodeWidget(), help);
        QVERIFY(help->isVisible());
        // The title bar's close button must hide the window just as the know button does, not
        // delete it: help is used again on the next line.
        help->titleBar()->closeButton()->click();
        QVERIFY(!help->isVisible());

        page.findChild<NCButton*>("codeServerProtocolButton")->click();
        KeloServeProtocolWidget* protocol = page.serveProtocolWidget();
        QVERIFY(protocol != nullptr && protocol->isVisible());
        QCOMPARE(unnamedControls(protocol), QString());
        QTextEdit* text = protocol->textEdit();
        QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QTRY_VERIFY(text->verticalScrollBar()->maximum() > 0); // several screens long
        // Switching the bar off only hides it. A maximum of 0 shows that the text wraps to the
        // width, so nothing is cut off at the side without a way to reach it.
        QCOMPARE(text->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(text->verticalScrollBar()->objectName(), QStringLiteral("KeloServeProtocolScrollBar"));
        protocol->titleBar()->closeButton()->click();
        QVERIFY(!protocol->isVisible());
        page.findChild<NCButton*>("codeServerProtocolButton")->click();
        QCOMPARE(page.serveProtocolWidget(), protocol);

        // The account page opens the agreement through its own button and accessor, separately
        // from the SMS page's window.
        NCLoginWidget account(world->http.get(), world->config.get());
        account.findChild<NCButton*>("serverProtocolButton")->click();
        QVERIFY(account.serveProtocolWidget() != nullptr && account.serveProtocolWidget()->isVisible());
        // The pages do not switch themselves: each only emits a signal for its owner. The spy has
        // to exist before the click, as it records only later emissions.
        QSignalSpy toCode(&account, &NCLoginWidget::loginByVerificationCode);
        account.findChild<NCButton*>("verificationCodeLoginButton")->click();
        QCOMPARE(toCode.count(), 1);
        QSignalSpy toAccount(&page, &KeloVerificationCodeLoginWidget::loginByAccount);
        page.findChild<NCButton*>("accountLoginButton")->click();
        QCOMPARE(toAccount.count(), 1);
    }
};

} // namespace login_pages_test

// The test class is in a namespace, so the macro gets its qualified name. The moc output is
// included after it because a Q_OBJECT class defined in a .cpp file needs its generated code in
// the same translation unit.
KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(login_pages_test::LoginPagesTest)
#include "login_pages_test.moc"
