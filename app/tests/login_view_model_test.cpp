// The sign-in view models against the loopback fake web API, their timers on a manual clock:
// the account page's retries and remembered sign-in, the SMS code's number check, countdown and
// retries, the QR code's poll, renewal, failures and its single sign-in.
#include <QCoreApplication>
#include <QJsonDocument>

#include <support/log_capture.h>
#include <support/manual_clock.h>

#include "home/login/kelo_qrcode_login_view_model.h"
#include "home/login/kelo_verification_code_login_view_model.h"
#include "login_test_support.h"
#include "home/login/nc_clock_timer.h"
#include "home/login/nc_login_view_model.h"
#include "shell/tools/nc_tools.h"
#include "widget_test_support.h"

using kelo::test::FakeWebApi;
using kelo::test::HttpReply;
using kelo::test::LoginWorld;
using kelo::test::ManualClock;
using namespace kelo::test;

// The reply type travels through QVariant in the data tables, which needs this declaration. It
// specialises a Qt template and so stands outside the namespaces, ahead of the first addColumn
// that uses it.
Q_DECLARE_METATYPE(HttpReply)

namespace login_view_model_test {

namespace {

QJsonObject bodyOf(const kelo::test::HttpRequest& request) {
    // A body that is not a JSON object gives an empty object, whose values read as empty text, so
    // a comparison with the expected field then fails.
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// Every login-finished signal of the three view models, in order.
struct Finishes {
    QList<QPair<int, NCUser>> items;
    // Tests connect this through std::ref. connect stores a copy of the functor it is given, and a
    // plain copy would collect the items out of the test's sight.
    void operator()(int code, const NCUser& user) { items.append({code, user}); }
};

const quint64 kFakeUid = FakeWebApi::kUid; // above 2^53: the client keeps every digit

} // namespace

// Two kinds of time meet in these tests. Retry waits, countdowns and polls move only when a test
// advances the manual clock, while requests to the loopback fake take real time and are awaited
// with the QTRY macros. A test therefore waits for a reply first and advances the clock after it,
// since a timer that starts on the reply would otherwise miss the advance.
class LoginViewModelTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<LoginWorld> world;

private slots:
    // Timers on the manual clock look at it often.
    void initTestCase() { NCClockTimer::setMaxCheckMs(10); }
    void init() {
        // The clock is in place before anything that might start a timer on it, and cleanup takes
        // the two down in the opposite order.
        clock = std::make_unique<ManualClock>();
        world = std::make_unique<LoginWorld>();
        // A loaded machine can answer loopback seconds late: an answered request never meets the
        // time-out. The rows whose server stays silent set a short one.
        world->http->setTimeoutMs(60000);
    }
    void cleanup() {
        world.reset();
        clock.reset();
    }

    // The clock timer fires on the clock, not on real time.
    void clockTimerFollowsTheClock() {
        NCClockTimer timer;
        QSignalSpy fired(&timer, &NCClockTimer::timeout);
        timer.setInterval(3000);
        timer.start();
        QCOMPARE(timer.remainingTime(), 3000);
        clock->advance(2999);
        // Pending events run here so that a timer firing too early would be caught. Without this
        // the count would be 0 simply because nothing had a chance to run.
        QCoreApplication::processEvents();
        // Of the 3000 ms, 2999 have passed, so exactly one is left and the next advance is the one
        // that fires.
        QCOMPARE(timer.remainingTime(), 1);
        QCOMPARE(fired.count(), 0);
        clock->advance(1);
        QTRY_COMPARE(fired.count(), 1);
        QVERIFY(timer.isActive()); // repeating
        clock->advance(3000);
        QTRY_COMPARE(fired.count(), 2);
        timer.stop();
        timer.setSingleShot(true);
        // The start with an argument replaces the 3000 ms interval, so 10 ms on the clock are
        // enough for the third and last shot.
        timer.start(10);
        clock->advance(10);
        QTRY_COMPARE(fired.count(), 3);
        QVERIFY(!timer.isActive());
    }

    void accountFailures_data() {
        QTest::addColumn<HttpReply>("reply");
        // The number of requests in all, not of retries: 3 stands for the first attempt and two
        // more.
        QTest::addColumn<int>("sends");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password, no retry") << HttpReply(200, R"({"code":1002})") << 1 << 1002
                                                  << "login_fail_error_password";
        QTest::newRow("unknown account") << HttpReply(200, R"({"code":1001})") << 1 << 1001
                                         << "login_fail_account_not_exist";
        // The reply reports success with code 0 but names user 0 and no cookie. It has to end as a
        // reply not understood, not as a sign-in, and it is not worth a retry.
        QTest::newRow("session names nobody") << HttpReply(200, R"({"code":0,"data":{"uid":0,"cookie":""}})") << 1
                                              << int(NCHttpManager::kReplyNotUnderstood) << "login_fail";
        // A service that cannot be reached is named as such, whether it refuses or stays silent.
        QTest::newRow("no connection, two retries") << HttpReply(503, "down") << 3 << int(NCHttpManager::kNetworkError)
                                                    << "login_fail_unreachable";
        QTest::newRow("time-out, two retries") << HttpReply::silence() << 3 << int(NCHttpManager::kTimeout)
                                               << "login_fail_unreachable";
    }
    void accountFailures() {
        QFETCH(HttpReply, reply);
        QFETCH(int, sends);
        QFETCH(int, code);
        QFETCH(QString, error);
        world->api.reply(kPasswordPath, reply);
        if (reply.kind == HttpReply::Kind::Silence) {
            // This is real time, as the client's time-out does not follow the manual clock in this
            // test. The 60 seconds set in init would outlast the 10 second waits below.
            world->http->setTimeoutMs(2000);
        }
        NCLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &NCLoginViewModel::loginFinish, this, std::ref(finishes));
        QSignalSpy errors(&vm, &NCLoginViewModel::errorChanged);
        // The page sends its inputs again on each retry.
        connect(&vm, &NCLoginViewModel::retryRequested, this, [&] { vm.login("tester", "secret"); });
        vm.login("tester", "secret");
        QVERIFY(vm.isBusy());
        // Here i is the number of failed attempts so far. With 3 sends the body runs for i = 1 and
        // i = 2, and with 1 send not at all, so a final error goes straight to the finish.
        for (int i = 1; i < sends; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(vm.retryCount(), i, 10000);
            // Between attempts the view model is idle and reports no finish, so the page hears of
            // the failure only when the last attempt is lost.
            QVERIFY(!vm.isBusy());
            QCOMPARE(finishes.items.size(), 0); // silent
            const int wait = i == 1 ? NCLoginViewModel::kFirstRetryMs : NCLoginViewModel::kSecondRetryMs;
            // One millisecond short of the wait the request count must still be i. The last
            // millisecond then brings request i + 1, which pins the wait exactly.
            clock->advance(wait - 1);
            QCoreApplication::processEvents();
            QCOMPARE(int(world->count(kPasswordPath)), i);
            clock->advance(1);
            QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kPasswordPath)), i + 1, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, code);
        // A failed finish still carries a user, but an empty one with id 0.
        QCOMPARE(finishes.items[0].second.userId, quint64(0));
        QCOMPARE(errors.last().at(0).toString(), error);
        QCOMPARE(int(world->count(kPasswordPath)), sends);
        // The count is back at 0 after the final failure, so the next sign-in starts with its full
        // number of retries.
        QCOMPARE(vm.retryCount(), 0);
        // Nothing more is due.
        QVERIFY(!vm.retryPending());
    }

    void accountErrorTexts() {
        // The last two rows, 103 and 7, have no text of their own and fall back to the general
        // one. The 1004 here is the plain mapping; a refused stored session shows
        // login_fail_session instead, as accountStoredSessionRefused checks.
        const QList<QPair<int, QString>> table = {
            {54, "params_error"},          {104, "login_fail_net_error"},     {403, "verify_error"},
            {404, "account_dont_found"},   {500, "server_error"},             {1001, "login_fail_account_not_exist"},
            {1002, "login_fail_error_password"}, {1004, "login_fail_expire_cookie"}, {1010, "login_fail_invalid_status"},
            {103, "login_fail"},           {7, "login_fail"}};
        for (const auto& row : table) {
            QCOMPARE(QString::fromLatin1(NCLoginViewModel::errorIdFor(row.first)), row.second);
        }
    }

    void accountNetworkFailureThenSuccess() {
        // The first answer fails on the way, the next one signs in.
        auto calls = std::make_shared<std::atomic<int>>(0);
        // The server keeps the handler after this function has returned, so the counter is shared
        // with it and not captured by reference. It is atomic because the handler may run on a
        // thread of the server.
        world->api.server().on("POST", kPasswordPath, [calls](const kelo::test::HttpRequest&) {
            // The increment returns the old value: the first request sees 0 and fails, the second
            // sees 1 and is answered with a user.
            if ((*calls)++ == 0) {
                return HttpReply(503, "down");
            }
            return HttpReply(200, R"({"code":0,"data":{"uid":77,"cookie":"c","passport":"tester"}})");
        });
        NCLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &NCLoginViewModel::loginFinish, this, std::ref(finishes));
        connect(&vm, &NCLoginViewModel::retryRequested, this, [&] { vm.login("tester", "secret"); });
        vm.login("tester", "secret");
        QTRY_COMPARE_WITH_TIMEOUT(vm.retryCount(), 1, 10000);
        clock->advance(NCLoginViewModel::kFirstRetryMs);
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, 0);
        QCOMPARE(finishes.items[0].second.userId, quint64(77));
        // A success clears the count just as a final failure does.
        QCOMPARE(vm.retryCount(), 0);
    }

    void accountSuccessKeepsThePasswordOutOfTheSettingsFile() {
        // A space and an ampersand are characters that careless escaping would change, so the
        // comparison after reopening also covers the way the password is stored.
        world->api.requirePassword("tester", "pa ss&word");
        world->config->setIsAutoLogin(true);
        NCLoginViewModel vm(world->http.get(), world->config.get());
        QSignalSpy email(&vm, &NCLoginViewModel::setPerCenterEmail);
        Finishes finishes;
        connect(&vm, &NCLoginViewModel::loginFinish, this, std::ref(finishes));
        vm.login("tester", "pa ss&word");
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, 0);
        const NCUser user = finishes.items[0].second;
        QCOMPARE(user.cookie, QString(FakeWebApi::kCookie));
        QCOMPARE(user.account, QStringLiteral("tester"));
        QCOMPARE(user.mobile, QStringLiteral("13800000000"));
        QCOMPARE(user.displayName, QStringLiteral("Tester"));
        QCOMPARE(user.tenantId, 7);
        QCOMPARE(email.count(), 1);
        // Only the digest travels.
        QCOMPARE(bodyOf(world->api.requests(kPasswordPath).at(0)).value("password").toString(),
                 NCMD5Tool::getStringMd5("pa ss&word"));
        // A new settings object reads everything back from the files, so the checks below do not
        // merely see values held in memory. The view model still holds a pointer to the old object
        // and must not be used from here on.
        world->reopenConfig();
        QCOMPARE(world->config->getUserName(), QStringLiteral("tester"));
        QCOMPARE(world->config->getPassWord(), QStringLiteral("pa ss&word"));
        QCOMPARE(world->config->getUserCookie(), QString(FakeWebApi::kCookie));
        QCOMPARE(world->config->getLastAuthType(), 0);
        QCOMPARE(world->config->getUserId(), QString::number(kFakeUid));
        const QString ini = world->settingsText();
        // settingsText gives empty text for a missing file, and the two checks after this one
        // would then pass without proving anything.
        QVERIFY(!ini.isEmpty());
        QVERIFY(!ini.contains("pa ss&word"));
        QVERIFY(!ini.contains(FakeWebApi::kCookie));
    }

    void accountAutoLogin_data() {
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<int>("lastAuth");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<QString>("password");
        // What autoLogin returns: 0 when it starts nothing, 1 when it signs in with the stored
        // session, 2 when it uses the stored password.
        QTest::addColumn<int>("kind");
        QTest::newRow("session first") << true << 0 << "stored-cookie" << "secret" << 1;
        QTest::newRow("password without a session") << true << 0 << "" << "secret" << 2;
        // Type 1 is what the SMS page stores. Its cookie is not used by the account page, which
        // falls back to the password although a session is there.
        QTest::newRow("session of another way: password") << true << 1 << "stored-cookie" << "secret" << 2;
        QTest::newRow("nothing stored") << true << 0 << "" << "" << 0;
        QTest::newRow("placeholder is no password") << true << 0 << "" << "****" << 0;
        QTest::newRow("auto-login off") << false << 0 << "stored-cookie" << "secret" << 0;
    }
    void accountAutoLogin() {
        QFETCH(bool, autoLogin);
        QFETCH(int, lastAuth);
        QFETCH(QString, cookie);
        QFETCH(QString, password);
        QFETCH(int, kind);
        world->config->setIsAutoLogin(autoLogin);
        world->config->setLastAuthType(lastAuth);
        world->config->setUserId("4242");
        world->config->setUserCookie(cookie);
        world->config->setUserName("tester");
        world->config->setPassWord(password);
        NCLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &NCLoginViewModel::loginFinish, this, std::ref(finishes));
        QCOMPARE(vm.autoLogin(), kind);
        // With nothing started no finish will come, so the row ends here and does not run into the
        // wait below.
        if (kind == 0) {
            QVERIFY(!vm.isBusy());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, 0);
        // The two counts together show that exactly one route was taken, and that the session
        // sign-in did not also send the password.
        QCOMPARE(int(world->count(kCookiePath)), kind == 1 ? 1 : 0);
        QCOMPARE(int(world->count(kPasswordPath)), kind == 2 ? 1 : 0);
        if (kind == 1) {
            const QJsonObject body = bodyOf(world->api.requests(kCookiePath).at(0));
            // The user id is sent as text, the same form in which the settings hold it.
            QCOMPARE(body.value("uid").toString(), QStringLiteral("4242"));
            QCOMPARE(body.value("cookie").toString(), cookie);
        }
    }

    void accountStoredSessionRefused() {
        // A password is stored as well in this test, so a fallback would be possible. The refusal
        // must still end the attempt with a single finish and no password request.
        world->api.replyCode(kCookiePath, 1004);
        world->config->setIsAutoLogin(true);
        world->config->setLastAuthType(0);
        world->config->setUserId("4242");
        world->config->setUserCookie("stale");
        world->config->setUserName("tester");
        world->config->setPassWord("secret");
        NCLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &NCLoginViewModel::loginFinish, this, std::ref(finishes));
        QSignalSpy errors(&vm, &NCLoginViewModel::errorChanged);
        QSignalSpy retries(&vm, &NCLoginViewModel::retryRequested);
        QCOMPARE(vm.autoLogin(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, 1004);
        // The page is told that the session is refused, which differs from the text errorIdFor
        // gives for the same code 1004.
        QCOMPARE(errors.last().at(0).toString(), QStringLiteral("login_fail_session"));
        QVERIFY(!vm.retryPending());
        QCOMPARE(retries.count(), 0);
        QCOMPARE(int(world->count(kPasswordPath)), 0);
        QCOMPARE(finishes.items.size(), 1);
    }

    void uncheckingAutoLoginForgetsThePassword() {
        world->config->setPassWord("secret");
        NCLoginViewModel vm(world->http.get(), world->config.get());
        // Turning the option on leaves the stored password alone; only turning it off clears it.
        vm.setAutoLogin(true);
        QCOMPARE(world->config->getPassWord(), QStringLiteral("secret"));
        vm.setAutoLogin(false);
        QVERIFY(!world->config->getIsAutoLogin());
        QVERIFY(world->config->getPassWord().isEmpty());
    }

    void smsPhoneNumbers() {
        // Valid is exactly eleven ASCII digits. Ten, twelve, a letter among them and empty text
        // are refused, and so are full-width digits, which a check that accepts any Unicode digit
        // would let through.
        const QList<QPair<QString, bool>> table = {{"13800000000", true}, {"1380000000", false},
                                                   {"138000000000", false}, {"1380000000a", false},
                                                   {"", false}, {"１３８０００００００", false}};
        for (const auto& row : table) {
            QCOMPARE(KeloVerificationCodeLoginViewModel::isPhoneNumber(row.first), row.second);
        }
        KeloVerificationCodeLoginViewModel vm(world->http.get(), world->config.get());
        QSignalSpy format(&vm, &KeloVerificationCodeLoginViewModel::phoneFormat);
        // A refused number is signalled at once and leaves the button enabled, so the user can
        // correct it and try again. No request goes out.
        QVERIFY(!vm.requestCode("1380000000"));
        QCOMPARE(format.count(), 1);
        QVERIFY(vm.codeButtonEnabled());
        QCOMPARE(int(world->count(kSmsCodePath)), 0);
    }

    void smsCountdown() {
        KeloVerificationCodeLoginViewModel vm(world->http.get(), world->config.get());
        QSignalSpy done(&vm, &KeloVerificationCodeLoginViewModel::queryVerficationCodeFinish);
        QVERIFY(vm.requestCode("13800000000"));
        // The button is locked from the click on, before any reply, so a second click cannot ask
        // for another code meanwhile. The countdown itself starts only with the reply.
        QVERIFY(!vm.codeButtonEnabled());
        QCOMPARE(vm.countdown(), 0); // waiting for the reply
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QCOMPARE(bodyOf(world->api.requests(kSmsCodePath).at(0)).value("mobile").toString(), QStringLiteral("13800000000"));
        QCOMPARE(vm.countdown(), 60);
        // The countdown starts at 60, so 59 rounds take it down to 1. In each round the number
        // stays the same for 999 ms and drops on the 1000th.
        for (int shown = 59; shown >= 1; --shown) {
            clock->advance(999);
            QCoreApplication::processEvents();
            QCOMPARE(vm.countdown(), shown + 1);
            clock->advance(1);
            // Waiting for the new number before the next advance keeps the clock and the ticks in
            // step; several advances at once could be seen as a single tick.
            QTRY_COMPARE(vm.countdown(), shown);
            QVERIFY(!vm.codeButtonEnabled());
        }
        clock->advance(1000); // the 60th tick
        // The number 0 is not a locked state: the tick that reaches it unlocks the button and
        // stops the timer.
        QTRY_VERIFY(vm.codeButtonEnabled());
        QCOMPARE(vm.countdown(), 0);
        QVERIFY(!vm.countdownTimer()->isActive());
    }

    void smsCountdownRunsOutAtIntervalZeroAndComesBack() {
        KeloVerificationCodeLoginViewModel vm(world->http.get(), world->config.get());
        QSignalSpy done(&vm, &KeloVerificationCodeLoginViewModel::queryVerficationCodeFinish);
        vm.requestCode("13800000000");
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        // With an interval of 0 the ticks no longer wait for the clock, so the whole countdown
        // runs out although the test never advances it.
        vm.countdownTimer()->setInterval(0); // as after a sign-in
        QTRY_VERIFY(vm.codeButtonEnabled());
        vm.requestCode("13800000000");
        // The new request has to set the interval back to a second. If it stayed at 0, the second
        // countdown would be over almost at once.
        QCOMPARE(vm.countdownTimer()->interval(), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 10000);
        QCOMPARE(vm.countdown(), 60);
    }

    void smsCodeRequestRefused() {
        world->api.replyCode(kSmsCodePath, 9);
        KeloVerificationCodeLoginViewModel vm(world->http.get(), world->config.get());
        QSignalSpy done(&vm, &KeloVerificationCodeLoginViewModel::queryVerficationCodeFinish);
        vm.requestCode("13800000000");
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        // The finish signal comes for a refused request too, with the server's code as its first
        // argument. The button is free again at once, since no countdown starts.
        QCOMPARE(done.at(0).at(0).toInt(), 9);
        QVERIFY(vm.codeButtonEnabled());
        QCOMPARE(vm.countdown(), 0);
    }

    void smsLoginRetries_data() {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<int>("sends");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong code, final at once") << HttpReply(200, R"({"code":2})") << 1 << 2 << "verification_code_error";
        QTest::newRow("bad number") << HttpReply(200, R"({"code":1})") << 1 << 1 << "email/mobile_error";
        // Lost connections are retried as on the account page, but the text at the end is the
        // general login_fail and not login_fail_unreachable.
        QTest::newRow("no connection") << HttpReply(503, "down") << 3 << int(NCHttpManager::kNetworkError) << "login_fail";
    }
    void smsLoginRetries() {
        QFETCH(HttpReply, reply);
        QFETCH(int, sends);
        QFETCH(int, code);
        QFETCH(QString, error);
        world->api.reply(kSmsLoginPath, reply);
        KeloVerificationCodeLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &KeloVerificationCodeLoginViewModel::loginFinish, this, std::ref(finishes));
        QSignalSpy errors(&vm, &KeloVerificationCodeLoginViewModel::errorChanged);
        connect(&vm, &KeloVerificationCodeLoginViewModel::retryRequested, this,
                [&] { vm.loginByMobileAndCode("13800000000", "123456"); });
        vm.loginByMobileAndCode("13800000000", "123456");
        // The way of signing in is stored as soon as the request is made, before any reply. Every
        // row here ends in a failure, so it does not wait for a success.
        QCOMPARE(world->config->getLastAuthType(), 1);
        for (int i = 1; i < sends; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(vm.failureCount(), i, 10000);
            QCOMPARE(finishes.items.size(), 0);
            // The waits before the second and third requests, in milliseconds on the manual clock.
            const int wait = i == 1 ? 200 : 500;
            // As on the account page, the count must hold until the last millisecond of the wait
            // and change right after it.
            clock->advance(wait - 1);
            QCoreApplication::processEvents();
            QCOMPARE(int(world->count(kSmsLoginPath)), i);
            clock->advance(1);
            QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kSmsLoginPath)), i + 1, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, code);
        QCOMPARE(errors.last().at(0).toString(), error);
        // The count starts afresh after the final failure, and no further attempt is waiting.
        QCOMPARE(vm.failureCount(), 0);
        QVERIFY(!vm.retryPending());
        QCOMPARE(int(world->count(kSmsLoginPath)), sends);
    }

    void smsLoginStoresTheUser() {
        world->api.requireSmsCode("13800000000", "654321");
        // Auto-login is switched on first so that the check below can show that an SMS sign-in
        // switches it off.
        world->config->setIsAutoLogin(true);
        KeloVerificationCodeLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &KeloVerificationCodeLoginViewModel::loginFinish, this, std::ref(finishes));
        vm.loginByMobileAndCode("13800000000", "654321");
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, 0);
        QCOMPARE(finishes.items[0].second.mobile, QStringLiteral("13800000000"));
        // The cookie is stored even though auto-login ends up off.
        QCOMPARE(world->config->getUserCookie(), QString(FakeWebApi::kCookie));
        QVERIFY(!world->config->getIsAutoLogin());
        QCOMPARE(world->config->getCellphone(), QStringLiteral("13800000000"));
        QCOMPARE(world->config->getUserId(), QString::number(kFakeUid));
    }

    // The log holds a mobile number masked, as it holds no code: the first 3 and last 4
    // characters at most.
    void smsMobileIsMaskedInTheLog() {
        // The capture starts before the view model exists, so lines written while it is built are
        // covered too.
        kelo::test::LogCapture log;
        KeloVerificationCodeLoginViewModel vm(world->http.get(), world->config.get());
        QVERIFY(vm.requestCode("13975318642"));
        QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kSmsCodePath)), 1, 10000);
        vm.loginByMobileAndCode("13975318642", "246810");
        // A number with a country code is masked by the same rule: the first three characters are
        // then +86 and the last four stay 8642.
        vm.loginByMobileAndCode("+8613975318642", "246810");
        // Seven characters are the edge of the rule. The first 3 and the last 4 would together be
        // the whole number, so nothing but stars may be shown.
        vm.loginByMobileAndCode("9753186", "246810");
        QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kSmsLoginPath)), 3, 10000);
        const std::string text = log.text();
        // Two lines carry this form: one from the code request and one from the first sign-in.
        QCOMPARE(log.count("mobile=139****8642"), std::size_t(2));
        QVERIFY2(log.contains("mobile=+86****8642"), text.c_str());
        // The line end is part of the search, so it also proves that no digit follows the stars.
        QVERIFY2(log.contains("mobile=***\r\n"), text.c_str());
        // These are the first seven digits of the long number, its last eight, the short number,
        // which also lies in the middle of the long one, and the SMS code. Finding one of them
        // would mean that more than the permitted ends were written.
        for (const char* number : {"1397531", "75318642", "9753186", "246810"}) {
            QVERIFY2(!log.contains(number), text.c_str());
        }
    }

    void smsStoredSessionRefusedIsNotRetriedAsASmsLogin() {
        // The server refuses the stored session. No code was typed in this run, so a retry through
        // the SMS sign-in would have nothing valid to send.
        world->api.replyCode(kCookiePath, 1004);
        world->config->setLastAuthType(1);
        world->config->setUserId("4242");
        world->config->setUserCookie("stale");
        world->config->setCellphone("13800000000");
        KeloVerificationCodeLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &KeloVerificationCodeLoginViewModel::loginFinish, this, std::ref(finishes));
        QSignalSpy retries(&vm, &KeloVerificationCodeLoginViewModel::retryRequested);
        // The return value is the stored mobile number, and it comes back at once while the
        // session request is still on its way.
        QCOMPARE(vm.autoLoginByCookie(), QStringLiteral("13800000000"));
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, 1004);
        QVERIFY(!vm.retryPending());
        QCOMPARE(retries.count(), 0);
        // No request reached the SMS sign-in path, so the refusal stayed within the session route.
        QCOMPARE(int(world->count(kSmsLoginPath)), 0);
        QCOMPARE(finishes.items.size(), 1);
        // Another way of signing in last time: no session sign-in here.
        world->config->setLastAuthType(2);
        // The result is null when no session sign-in was started, which tells the caller to leave
        // the page as it is for a normal sign-in.
        QVERIFY(vm.autoLoginByCookie().isNull());
    }

    void qrPollAndRenewal() {
        KeloQrcodeLoginViewModel vm(world->http.get(), world->config.get());
        QSignalSpy payloads(&vm, &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish);
        vm.queryLoginQrcode();
        QTRY_COMPARE_WITH_TIMEOUT(payloads.count(), 1, 10000);
        // The signal carries the result code first and the payload second. The payload is the
        // fixed prefix followed by the code from the server.
        QCOMPARE(payloads.at(0).at(1).toString(), QStringLiteral("kelo://loginqrcode?uuid=fake-qr-1"));
        // The renewal runs from the arrival of a code, not from the request for it.
        QVERIFY(vm.renewalTimer()->isActive());
        // One status question every 3 s of the clock, for the current code. A question still
        // waiting for its answer stands for an equal one, so the clock moves on after the answer.
        QSignalSpy answers(world->http.get(), &NCHttpManager::queryQrcodeStatusFinish);
        for (int i = 1; i <= 3; ++i) {
            clock->advance(KeloQrcodeLoginViewModel::kPollMs);
            QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kQrStatusPath)), i, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(answers.count(), i, 10000);
        }
        QCOMPARE(bodyOf(world->api.requests(kQrStatusPath).back()).value("code").toString(), QStringLiteral("fake-qr-1"));
        // Five minutes after the code came: a new one, and the questions name it.
        clock->advance(KeloQrcodeLoginViewModel::kRenewMs - 3 * KeloQrcodeLoginViewModel::kPollMs);
        // Three polls of 3 s have already used 9 s of the five minutes, so the advance was 300000
        // - 9000 = 291000 ms and lands exactly on the renewal.
        QTRY_COMPARE_WITH_TIMEOUT(payloads.count(), 2, 10000);
        QCOMPARE(payloads.at(1).at(1).toString(), QStringLiteral("kelo://loginqrcode?uuid=fake-qr-2"));
        QCOMPARE(vm.code(), QStringLiteral("fake-qr-2"));
        // A question sent just before the renewal may reach the fake late; the next names the new code.
        const auto lastAsked = [this] {
            return bodyOf(world->api.requests(kQrStatusPath).back()).value("code").toString();
        };
        clock->advance(KeloQrcodeLoginViewModel::kPollMs);
        // The lambda is called again on each try, so the check reads the newest question each time
        // and passes once one names the new code.
        QTRY_COMPARE_WITH_TIMEOUT(lastAsked(), QStringLiteral("fake-qr-2"), 10000);
        vm.stopTimers();
        QVERIFY(!vm.pollTimer()->isActive());
        QVERIFY(!vm.renewalTimer()->isActive());
    }

    void qrNoCode_data() {
        // In each row the service gives no code that could be drawn, whether it fails, refuses or
        // sends unusable data. All of them must look the same to the page: one signal with an
        // empty payload.
        QTest::addColumn<HttpReply>("reply");
        QTest::newRow("no code in the data") << HttpReply(200, R"({"code":0,"data":{}})");
        QTest::newRow("code not text") << HttpReply(200, R"({"code":0,"data":{"code":12}})");
        // A QR symbol holds at most 2953 bytes, and lower-case letters need that byte mode, so
        // 3000 of them cannot be drawn.
        QTest::newRow("code too long for a symbol")
            << HttpReply(200, R"({"code":0,"data":{"code":")" + std::string(3000, 'a') + R"("}})");
        // Put into the payload unchanged, this would read uuid=a1&uuid=b2 and so carry two values
        // for the same parameter.
        QTest::newRow("code with a query of its own")
            << HttpReply(200, R"({"code":0,"data":{"code":"a1&uuid=b2"}})");
        // The raw string runs on over the end of the line, so the line feed itself is part of the
        // reply. Indenting or joining the next line would change what is tested.
        QTest::newRow("code with a line feed") << HttpReply(200, R"({"code":0,"data":{"code":"a1
"}})");
        QTest::newRow("refused") << HttpReply(200, R"({"code":5})");
        QTest::newRow("no connection") << HttpReply(503, "down");
    }
    void qrNoCode() {
        QFETCH(HttpReply, reply);
        world->api.reply(kQrCodePath, reply);
        KeloQrcodeLoginViewModel vm(world->http.get(), world->config.get());
        QSignalSpy payloads(&vm, &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish);
        vm.queryLoginQrcode();
        QTRY_COMPARE_WITH_TIMEOUT(payloads.count(), 1, 10000);
        QVERIFY(payloads.at(0).at(1).toString().isEmpty());
        // Without a code nothing is left to renew, so the timer stays off and no stale code is
        // kept.
        QVERIFY(!vm.renewalTimer()->isActive());
        QVERIFY(vm.code().isEmpty());
    }

    // A refresh while a code question is on its way: the two answers can come in either order.
    // Any code shows; a failure shows only when nothing else is left to come.
    void qrOverlappingQuestions_data() {
        QTest::addColumn<QString>("answers");      // in arrival order: a code or "x" for a failure
        QTest::addColumn<QStringList>("shown");    // what the page is told, "" for a failure
        // The first answer fails while one question is still open, so the page is not told of it
        // and sees only the code b.
        QTest::newRow("failure, then code") << "x,b" << QStringList{"b"};
        QTest::newRow("code, then failure") << "a,x" << QStringList{"a"};
        // The first failure is held back for the same reason. The second leaves nothing to wait
        // for, so the page gets exactly one failure.
        QTest::newRow("two failures") << "x,x" << QStringList{""};
        QTest::newRow("two codes") << "a,b" << QStringList{"a", "b"};
    }
    void qrOverlappingQuestions() {
        QFETCH(QString, answers);
        QFETCH(QStringList, shown);
        // The fake never answers: the answers are handed over here in the order of the row.
        world->api.reply(kQrCodePath, HttpReply::silence());
        KeloQrcodeLoginViewModel vm(world->http.get(), world->config.get());
        QSignalSpy payloads(&vm, &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish);
        // Two calls in a row leave two questions open, and the view model has to know how many
        // answers are still to come.
        vm.queryLoginQrcode();
        vm.queryLoginQrcode();
        QString last;
        for (const QString& answer : answers.split(',')) {
            if (answer == "x") {
                // The slot is called directly in place of the client's signal, which makes the
                // arrival order certain.
                vm.onQueryQrcodeCreateFinish(NCHttpManager::kReplyNotUnderstood, QJsonObject());
            } else {
                vm.onQueryQrcodeCreateFinish(0, QJsonObject{{"code", 0}, {"data", QJsonObject{{"code", answer}}}});
                // Only a code changes this, so it ends as the code of the latest good answer: b
                // for "a,b", a for "a,x" and empty for "x,x".
                last = answer;
            }
        }
        // A third answer nobody asked for changes nothing.
        vm.onQueryQrcodeCreateFinish(0, QJsonObject{{"code", 0}, {"data", QJsonObject{{"code", "late"}}}});
        QStringList told;
        for (const QList<QVariant>& signal : payloads) {
            const QString payload = signal.at(1).toString();
            // The payload of an empty code is just the prefix, so cutting off its length leaves
            // the bare code. A failure has no payload and is noted as empty text.
            told << (payload.isEmpty() ? QString() : payload.mid(KeloQrcodeLoginViewModel::payloadOf("").size()));
            // The two arguments must agree: a result of 0 comes with a payload, any other result
            // without one.
            QCOMPARE(signal.at(0).toInt() == 0, !payload.isEmpty());
        }
        QCOMPARE(told, shown);
        QCOMPARE(vm.code(), last);
        // A late failure must not stop the renewal of a code already shown, so the timer runs
        // whenever some code arrived.
        QCOMPARE(vm.renewalTimer()->isActive(), !last.isEmpty());
    }

    void qrConfirmedScanSignsInOnce() {
        // Every page's view model hears the same replies; one sign-in gives one finish.
        KeloQrcodeLoginViewModel vm(world->http.get(), world->config.get());
        // All three share one client and one set of settings, and all report into the same list.
        // If a second view model took the session reply for its own, the list would hold two
        // entries.
        KeloVerificationCodeLoginViewModel sms(world->http.get(), world->config.get());
        NCLoginViewModel account(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &KeloQrcodeLoginViewModel::loginFinish, this, std::ref(finishes));
        connect(&sms, &KeloVerificationCodeLoginViewModel::loginFinish, this, std::ref(finishes));
        connect(&account, &NCLoginViewModel::loginFinish, this, std::ref(finishes));
        QSignalSpy email(&vm, &KeloQrcodeLoginViewModel::setEmail);
        QSignalSpy started(&vm, &KeloQrcodeLoginViewModel::loginStarted);
        QSignalSpy payloads(&vm, &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish);
        vm.queryLoginQrcode();
        QTRY_COMPARE_WITH_TIMEOUT(payloads.count(), 1, 10000);
        clock->advance(KeloQrcodeLoginViewModel::kPollMs);
        // The first question is answered while the code is unconfirmed, which must leave the poll
        // running and start no sign-in.
        QTRY_COMPARE_WITH_TIMEOUT(int(world->count(kQrStatusPath)), 1, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), 0); // not confirmed yet
        // The confirmation is given for the code the fake handed out last, which is the one now
        // shown.
        world->api.confirmQrCode(world->api.lastQrCode());
        clock->advance(KeloQrcodeLoginViewModel::kPollMs);
        // The confirmed answer brings a user id and a cookie, and a session request with them
        // completes the sign-in. One more poll interval is therefore enough for the whole chain.
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(started.count(), 1);
        QCOMPARE(finishes.items[0].first, 0);
        QCOMPARE(finishes.items[0].second.userId, kFakeUid);
        QCOMPARE(finishes.items[0].second.cookie, QString(FakeWebApi::kCookie));
        QCOMPARE(int(world->count(kCookiePath)), 1);
        QCOMPARE(email.count(), 1);
        QCOMPARE(email.at(0).at(0).toString(), QStringLiteral("tester@kelo.example"));
        // Both timers end with the sign-in. A poll still running would ask about a used code, and
        // a renewal would replace it behind the user's back.
        QVERIFY(!vm.pollTimer()->isActive());
        QVERIFY(!vm.renewalTimer()->isActive());
        QCOMPARE(world->config->getUserName(), QStringLiteral("13800000000")); // the mobile number wins
        QCOMPARE(world->config->getLastAuthType(), 2);
        QVERIFY(!world->config->getIsAutoLogin());
        // Events already queued run first, so a second finish would be in the list by the time its
        // size is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(finishes.items.size(), 1);
        // One question before the confirmation and one after it, and none since.
        QCOMPARE(int(world->count(kQrStatusPath)), 2);
    }

    void qrConfirmationWithoutSessionFails() {
        // The answer says confirmed and names a user but brings no cookie, so there is no session
        // to sign in with.
        world->api.reply(kQrStatusPath, HttpReply(200, R"({"code":0,"data":{"uid":5,"mobile":"13800000000"}})"));
        KeloQrcodeLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &KeloQrcodeLoginViewModel::loginFinish, this, std::ref(finishes));
        QSignalSpy payloads(&vm, &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish);
        vm.queryLoginQrcode();
        QTRY_COMPARE_WITH_TIMEOUT(payloads.count(), 1, 10000);
        clock->advance(KeloQrcodeLoginViewModel::kPollMs);
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        // The attempt is reported as a reply not understood, even though the server's own code was
        // 0.
        QCOMPARE(finishes.items[0].first, int(NCHttpManager::kReplyNotUnderstood));
        QCOMPARE(int(world->count(kCookiePath)), 0);
        // The settings must not end up with a half-filled session that a later automatic sign-in
        // would pick up.
        QVERIFY(world->config->getUserCookie().isEmpty());
    }

    void qrStoredSession() {
        // Type 2 is what a QR sign-in stores, and only then does this view model use the stored
        // session.
        world->config->setLastAuthType(2);
        world->config->setUserId("4242");
        world->config->setUserCookie("qr-cookie");
        KeloQrcodeLoginViewModel vm(world->http.get(), world->config.get());
        Finishes finishes;
        connect(&vm, &KeloQrcodeLoginViewModel::loginFinish, this, std::ref(finishes));
        QVERIFY(vm.autoLoginByCookie());
        QTRY_COMPARE_WITH_TIMEOUT(finishes.items.size(), 1, 10000);
        QCOMPARE(finishes.items[0].first, 0);
        world->config->setLastAuthType(0);
        // The same cookie and user id are refused here once the stored type is the account page's
        // 0.
        QVERIFY(!vm.autoLoginByCookie());
    }
};

} // namespace login_view_model_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(login_view_model_test::LoginViewModelTest)
#include "login_view_model_test.moc"
