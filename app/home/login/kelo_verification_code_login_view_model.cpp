/*
 * Drives the SMS-code sign-in as three separate exchanges with the HTTP manager: asking for a
 * code, signing in with it, and signing in by a stored session. Each has its own pending flag,
 * raised before sending and lowered by the first reply, so replies to requests made elsewhere are
 * ignored. One timer counts down the get-code button, the other delays a repeated sign-in. The
 * outcome goes out as signals, and successful sign-ins of both kinds store the user through the
 * same helper.
 */
#include "home/login/kelo_verification_code_login_view_model.h"

#include <journal/xlog.h>

#include "doors/web/nc_http_manager.h"
#include "home/login/nc_clock_timer.h"
#include "home/login/nc_sign_in_reply.h"
#include "shell/config/nc_config.h"

KeloVerificationCodeLoginViewModel::KeloVerificationCodeLoginViewModel(NCHttpManager* http, NCConfig* config,
                                                                       QObject* parent)
    : QObject(parent), m_http(http), m_config(config), m_countdownTimer(new NCClockTimer(this)),
      m_retryTimer(new NCClockTimer(this)) {
    // The countdown repeats once a second; the retry timer fires once per failure, with its delay
    // given at the start.
    m_countdownTimer->setInterval(1000);
    m_retryTimer->setSingleShot(true);
    connect(m_countdownTimer, &NCClockTimer::timeout, this, &KeloVerificationCodeLoginViewModel::tick);
    // A retry only emits a signal: this object keeps neither number nor code, so the listener must
    // call loginByMobileAndCode again.
    connect(m_retryTimer, &NCClockTimer::timeout, this, &KeloVerificationCodeLoginViewModel::retryRequested);
    connect(m_http, &NCHttpManager::queryVerificationCodeFinish, this,
            &KeloVerificationCodeLoginViewModel::onQueryVerificationCodeFinish);
    connect(m_http, &NCHttpManager::loginByMobileAndCodeFinish, this,
            &KeloVerificationCodeLoginViewModel::onLoginByMobileAndCodeFinish);
    connect(m_http, &NCHttpManager::loginByCookieFinish, this,
            &KeloVerificationCodeLoginViewModel::onLoginByCookieFinish);
}

KeloVerificationCodeLoginViewModel::~KeloVerificationCodeLoginViewModel() = default;

bool KeloVerificationCodeLoginViewModel::isPhoneNumber(const QString& mobile) {
    if (mobile.size() != 11) {
        return false;
    }
    for (const QChar c : mobile) {
        // Compared with '0' to '9' directly, so digits of other scripts are refused; so are spaces
        // and a leading '+'.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

bool KeloVerificationCodeLoginViewModel::requestCode(const QString& mobile) {
    if (!isPhoneNumber(mobile)) {
        emit phoneFormat();
        return false;
    }
    // A restored interval: the main window runs a countdown out by setting it to 0.
    m_countdownTimer->setInterval(1000);
    // The button is locked while the request is on its way, still with its plain text; the seconds
    // appear only once the service accepts.
    setCodeButton(false, 0);
    emit errorChanged(QString());
    queryVerficationCode(mobile);
    return true;
}

// Sends without checking the number; requestCode does the check and locks the button.
void KeloVerificationCodeLoginViewModel::queryVerficationCode(const QString& mobile) {
    xlog::logi("[%s]: mobile=%s", "KeloVerificationCodeLoginViewModel::queryVerficationCode",
               kelo::login::mobileForLog(mobile).toUtf8().constData());
    m_codePending = true;
    m_http->queryVerificationCode(mobile);
}

void KeloVerificationCodeLoginViewModel::loginByMobileAndCode(const QString& mobile, const QString& code) {
    // The number, masked, only: the code is a one-time secret.
    xlog::logi("[%s]: mobile=%s", "KeloVerificationCodeLoginViewModel::loginByMobileAndCode",
               kelo::login::mobileForLog(mobile).toUtf8().constData());
    m_loginPending = true;
    emit errorChanged(QString());
    m_http->loginByMobileAndCode(mobile, code);
    m_config->setLastAuthType(1);
}

QString KeloVerificationCodeLoginViewModel::autoLoginByCookie() {
    const QString uid = m_config->getUserId();
    const QString cookie = m_config->getUserCookie();
    // Type 1 is what loginByMobileAndCode stores, so a session from a scanned code (type 2) is
    // left to the other sign-in.
    if (m_config->getLastAuthType() != 1 || uid.isEmpty() || cookie.isEmpty()) {
        return QString();
    }
    xlog::logi("[%s]: by the stored session", "KeloVerificationCodeLoginViewModel::autoLoginByCookie");
    m_cookiePending = true;
    m_http->loginByCookie(uid, cookie);
    const QString phone = m_config->getCellphone();
    // A null text means "not sent", so a missing cellphone is returned as an empty but non-null
    // text. Callers must test isNull, not isEmpty.
    return phone.isNull() ? QStringLiteral("") : phone;
}

bool KeloVerificationCodeLoginViewModel::retryPending() const {
    return m_retryTimer->isActive();
}

// Returns the untranslated id; the macro only marks it for the translation tools under the page's
// context. A network failure that has used up its retries gets the general text, unless its code
// is 1 or 2.
const char* KeloVerificationCodeLoginViewModel::errorIdFor(int rescode) {
    switch (rescode) {
    case 1: return QT_TRANSLATE_NOOP("KeloVerificationCodeLoginWidget", "email/mobile_error");
    case 2: return QT_TRANSLATE_NOOP("KeloVerificationCodeLoginWidget", "verification_code_error");
    default: return QT_TRANSLATE_NOOP("KeloVerificationCodeLoginWidget", "login_fail");
    }
}

const char* KeloVerificationCodeLoginViewModel::codeErrorIdFor(int rescode) {
    return kelo::login::isNetworkFailure(rescode) ? "query_code_fail_unreachable" : "query_code_fail";
}

// Signals only a real change, and after both fields are set, so a listener reading
// codeButtonEnabled and countdown sees the new pair.
void KeloVerificationCodeLoginViewModel::setCodeButton(bool enabled, int shown) {
    if (m_codeButtonEnabled != enabled || m_shown != shown) {
        m_codeButtonEnabled = enabled;
        m_shown = shown;
        emit codeButtonChanged();
    }
}

// m_countdown holds the number to show next, not the one on show. It starts at 59 while the button
// shows 60: the first tick shows 59, the 59th shows 1 and leaves 0, and the 60th stops the timer
// and frees the button.
void KeloVerificationCodeLoginViewModel::tick() {
    if (m_countdown != 0) {
        setCodeButton(false, m_countdown);
        --m_countdown;
        return;
    }
    m_countdownTimer->stop();
    setCodeButton(true, 0);
}

void KeloVerificationCodeLoginViewModel::onQueryVerificationCodeFinish(int rescode, QJsonObject) {
    if (!m_codePending) {
        return;
    }
    m_codePending = false;
    xlog::logi("[%s]: rescode=%d", "KeloVerificationCodeLoginViewModel::onQueryVerificationCodeFinish", rescode);
    if (rescode != 0) {
        // A refused request costs the user no waiting time: the button is usable again at once.
        m_countdownTimer->stop();
        setCodeButton(true, 0);
        // The user asked for a code and none comes: say so, and whether the service could be
        // reached at all.
        emit errorChanged(QString::fromLatin1(codeErrorIdFor(rescode)));
    } else {
        m_countdown = kCountdownSeconds - 1;
        setCodeButton(false, kCountdownSeconds);
        m_countdownTimer->start();
    }
    emit queryVerficationCodeFinish(rescode);
}

NCUser KeloVerificationCodeLoginViewModel::storeUser(const QJsonObject& value) {
    NCUser user = kelo::login::userOfReply(value);
    const QJsonObject data = value.value(QStringLiteral("data")).toObject();
    // A reply without a cookie leaves the stored session as it is; writing the empty value would
    // end it for the next start.
    if (data.contains(QStringLiteral("cookie"))) {
        m_config->setUserCookie(user.cookie);
        m_config->setIsAutoLogin(false);
    }
    m_config->setUserId(QString::number(user.userId));
    // The stored user name only fills in for the returned user; it is not written back.
    if (user.displayName.isEmpty()) {
        user.displayName = m_config->getUserName();
    }
    if (!user.mobile.isEmpty()) {
        m_config->setCellphone(user.mobile);
    }
    return user;
}

void KeloVerificationCodeLoginViewModel::onLoginByMobileAndCodeFinish(int rescode, QJsonObject value) {
    if (!m_loginPending) {
        return;
    }
    m_loginPending = false;
    xlog::logi("[%s]: rescode=%d", "KeloVerificationCodeLoginViewModel::onLoginByMobileAndCodeFinish", rescode);
    if (rescode == 0) {
        m_failures = 0;
        emit loginFinish(0, storeUser(value));
        return;
    }
    // The first network failure raises the count to 1 and waits 200 ms, the second raises it to 2
    // and waits 500 ms, the third falls through as final. That makes three attempts at most, and
    // loginFinish stays silent for the first two. The count must survive between attempts, so it
    // is reset only on success or a final failure.
    if (kelo::login::isNetworkFailure(rescode) && m_failures < 2) {
        ++m_failures;
        m_retryTimer->start(m_failures == 1 ? kFirstRetryMs : kSecondRetryMs);
        return;
    }
    m_failures = 0;
    // The error line is set before loginFinish, so it is already in place when the page handles
    // the end of the sign-in.
    emit errorChanged(QString::fromLatin1(errorIdFor(rescode)));
    emit loginFinish(rescode, NCUser());
}

// Failures here end at once: no retry timer, no change to m_failures, and error ids apart from
// those of errorIdFor.
void KeloVerificationCodeLoginViewModel::onLoginByCookieFinish(int rescode, QJsonObject value) {
    // Only the session this page sent: other pages answer for theirs.
    if (!m_cookiePending) {
        return;
    }
    m_cookiePending = false;
    xlog::logi("[%s]: rescode=%d", "KeloVerificationCodeLoginViewModel::onLoginByCookieFinish", rescode);
    if (rescode == 0) {
        emit loginFinish(0, storeUser(value));
        return;
    }
    // Only a refusal of the service says the session is over.
    const char* id = QT_TRANSLATE_NOOP("KeloVerificationCodeLoginWidget", "login_fail");
    // A failure that is neither a refusal nor a network failure, such as a reply that makes no
    // sense, keeps the general text chosen above.
    if (kelo::login::isRefusedByService(rescode)) {
        id = QT_TRANSLATE_NOOP("KeloVerificationCodeLoginWidget", "login_fail_session");
    } else if (kelo::login::isNetworkFailure(rescode)) {
        id = QT_TRANSLATE_NOOP("KeloVerificationCodeLoginWidget", "login_fail_unreachable");
    }
    emit errorChanged(QString::fromLatin1(id));
    emit loginFinish(rescode, NCUser());
}
