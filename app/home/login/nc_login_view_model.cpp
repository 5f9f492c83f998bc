/*
 * Starts a sign-in by password or stored session and turns the client's reply into settings,
 * signals and, for network failures of a password sign-in, a timed retry. A send sets a pending
 * flag and the busy state before calling the client; the matching reply handler drops a reply
 * whose flag is not set, and otherwise clears both. The retry timer does not send by itself: its
 * timeout asks the page to call login() again. On success the settings are written before
 * loginFinish goes out, so its receivers read the new values.
 */
#include "home/login/nc_login_view_model.h"

#include <journal/xlog.h>

#include "doors/web/nc_http_manager.h"
#include "home/login/nc_clock_timer.h"
#include "home/login/nc_sign_in_reply.h"
#include "shell/config/nc_config.h"

using kelo::login::isNetworkFailure;
using kelo::login::isPasswordPlaceholder;

NCLoginViewModel::NCLoginViewModel(NCHttpManager* http, NCConfig* config, QObject* parent)
    : QObject(parent), m_http(http), m_config(config), m_retryTimer(new NCClockTimer(this)) {
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &NCClockTimer::timeout, this, &NCLoginViewModel::retryRequested);
    connect(m_http, &NCHttpManager::loginFinish, this, &NCLoginViewModel::onLoginResult);
    connect(m_http, &NCHttpManager::loginByCookieFinish, this, &NCLoginViewModel::onCookieLoginResult);
}

NCLoginViewModel::~NCLoginViewModel() = default;

NCLoginViewModel::Stored NCLoginViewModel::stored() const {
    Stored s;
    s.autoLogin = m_config->getIsAutoLogin();
    s.account = m_config->getUserName();
    s.password = m_config->getPassWord();
    // A placeholder counts as no password, so autoLogin() does not send it as a real one.
    if (isPasswordPlaceholder(s.password)) {
        s.password.clear();
    }
    return s;
}

// The cookie way needs a last auth type of 0, which a successful password sign-in writes, plus
// both a user id and a cookie; otherwise account and password are tried. With the flag on but
// neither pair complete, the result is 0 and nothing is sent.
int NCLoginViewModel::autoLogin() {
    const Stored s = stored();
    if (!s.autoLogin) {
        return 0;
    }
    const QString uid = m_config->getUserId();
    const QString cookie = m_config->getUserCookie();
    if (m_config->getLastAuthType() == 0 && !uid.isEmpty() && !cookie.isEmpty()) {
        xlog::logi("[%s]: by the stored session", "NCLoginViewModel::autoLogin");
        // Set before the call, so that a reply delivered during it would still be accepted.
        m_cookiePending = true;
        setBusy(true);
        m_http->loginByCookie(uid, cookie);
        return 1;
    }
    if (!s.account.isEmpty() && !s.password.isEmpty()) {
        login(s.account, s.password);
        return 2;
    }
    return 0;
}

// m_retries is left alone here, so a resend through retryRequested continues the count that
// onLoginResult() keeps.
void NCLoginViewModel::login(const QString& account, const QString& password) {
    xlog::logi("PC_APP:%d:[%s]: NCLoginWidget::onLoginButtonClick", __LINE__, "NCLoginViewModel::login");
    m_passwordPending = true;
    m_sentAccount = account;
    m_sentPassword = password;
    setBusy(true);
    emit errorChanged(QString());
    m_http->login(account, password);
}

void NCLoginViewModel::setAutoLogin(bool on) {
    xlog::logi("PC_APP:%d:[%s]: status = %d", __LINE__, "NCLoginWidget::onAutoLoginBtnStatusChange", on ? 2 : 0);
    m_config->setIsAutoLogin(on);
    if (!on) {
        // Turning it off forgets the remembered password at once.
        m_config->setPassWord(QString());
    }
}

bool NCLoginViewModel::retryPending() const {
    return m_retryTimer->isActive();
}

// QT_TRANSLATE_NOOP yields the literal unchanged and marks it for the translation tools. The page
// translates it later with tr(), so the context has to stay NCLoginWidget.
const char* NCLoginViewModel::errorIdFor(int rescode) {
    switch (rescode) {
    case 54: return QT_TRANSLATE_NOOP("NCLoginWidget", "params_error");
    case 104: return QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail_net_error");
    case 403: return QT_TRANSLATE_NOOP("NCLoginWidget", "verify_error");
    case 404: return QT_TRANSLATE_NOOP("NCLoginWidget", "account_dont_found");
    case 500: return QT_TRANSLATE_NOOP("NCLoginWidget", "server_error");
    case 1001: return QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail_account_not_exist");
    case 1002: return QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail_error_password");
    case 1004: return QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail_expire_cookie");
    case 1010: return QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail_invalid_status");
    default: return QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail");
    }
}

void NCLoginViewModel::setBusy(bool busy) {
    if (m_busy != busy) {
        m_busy = busy;
        emit busyChanged(busy);
    }
}

void NCLoginViewModel::finishFailure(int rescode) {
    // Back to 0, so the next sign-in has its two retries again.
    m_retries = 0;
    emit loginFinish(rescode, NCUser());
    // A service that could not be reached (refused, or no answer in time) is named as such, as
    // the QR and SMS pages do; the page says the network is down instead when it is.
    emit errorChanged(QString::fromLatin1(isNetworkFailure(rescode) ? kUnreachableErrorId : errorIdFor(rescode)));
}

void NCLoginViewModel::onLoginResult(int rescode, QJsonObject result) {
    // Every page hears every sign-in reply: only the one this page sent counts.
    if (!m_passwordPending) {
        return;
    }
    m_passwordPending = false;
    xlog::logi("PC_APP:%d:[%s]: NCLoginWidget::onLoginResult, rescode:%d", __LINE__, "NCLoginViewModel::onLoginResult",
               rescode);
    // Busy has to end before the retry wait: the page's onLoginButtonClick() ignores a call while
    // busy, so the timed resend would be dropped.
    setBusy(false);
    if (rescode != 0) {
        // On the first network failure m_retries goes from 0 to 1 and the wait is 200 ms; on the
        // second it goes to 2 and the wait is 500 ms; the third finds 2 < 2 false and is final,
        // after three sends. Arming a retry emits neither loginFinish nor an error.
        if (isNetworkFailure(rescode) && m_retries < 2) {
            ++m_retries;
            m_retryTimer->start(m_retries == 1 ? kFirstRetryMs : kSecondRetryMs);
            return;
        }
        m_sentPassword.clear();
        finishFailure(rescode);
        return;
    }
    m_retries = 0;
    m_config->setUserName(m_sentAccount);
    // The flag is read when the reply arrives, so a change made while the request was on its way
    // counts.
    if (m_config->getIsAutoLogin()) {
        // Into the secret store, never into the settings file.
        m_config->setPassWord(m_sentPassword);
    }
    m_sentPassword.clear();
    const NCUser user = kelo::login::userOfReply(result);
    emit setPerCenterEmail(kelo::login::emailOfReply(result));
    m_config->setLastAuthType(0);
    m_config->setUserId(QString::number(user.userId));
    // The session is kept for the next start only when the user asked to stay signed in.
    m_config->setUserCookie(m_config->getIsAutoLogin() ? user.cookie : QString());
    emit loginFinish(0, user);
}

// There is no timed retry on this path: a network failure is final at the first reply.
void NCLoginViewModel::onCookieLoginResult(int rescode, QJsonObject result) {
    if (!m_cookiePending) {
        return;
    }
    m_cookiePending = false;
    xlog::logi("[%s]: rescode:%d", "NCLoginViewModel::onCookieLoginResult", rescode);
    setBusy(false);
    if (rescode != 0) {
        // A stored session that no longer signs in is reported; the page stays for the user. Only
        // a refusal of the service says the session is over.
        m_retries = 0;
        emit loginFinish(rescode, NCUser());
        const char* id = QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail");
        // Codes that are neither a refusal nor a network failure, such as a reply not understood,
        // keep the general login_fail.
        if (kelo::login::isRefusedByService(rescode)) {
            id = QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail_session");
        } else if (isNetworkFailure(rescode)) {
            id = kUnreachableErrorId;
        }
        emit errorChanged(QString::fromLatin1(id));
        return;
    }
    const NCUser user = kelo::login::userOfReply(result);
    emit setPerCenterEmail(kelo::login::emailOfReply(result));
    m_config->setUserId(QString::number(user.userId));
    m_config->setUserCookie(user.cookie);
    emit loginFinish(0, user);
}
