/*
 * Runs the sign-in by a scanned code as a chain of requests and replies. A create request brings a
 * code, a poll timer asks about that code, and a confirmed answer stores the user and sends a
 * cookie sign-in, whose reply ends the chain. A second timer, restarted when a usable code
 * arrives, begins the chain again with a fresh code. The replies come as signals of the shared
 * HTTP manager and carry no request identity here, so a counter, the current code and a pending
 * flag decide which ones are acted on.
 */
#include "home/login/kelo_qrcode_login_view_model.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <journal/xlog.h>

#include "doors/web/nc_http_manager.h"
#include "home/login/nc_clock_timer.h"
#include "home/login/nc_sign_in_reply.h"
#include "shell/config/nc_config.h"

// Both timers are only prepared here; nothing is asked until queryLoginQrcode or autoLoginByCookie
// is called. The timers are children of this object and go with it, while the HTTP manager and the
// config are used through plain pointers and must outlive its use of them.
KeloQrcodeLoginViewModel::KeloQrcodeLoginViewModel(NCHttpManager* http, NCConfig* config, QObject* parent)
    : QObject(parent), m_http(http), m_config(config), m_poll(new NCClockTimer(this)), m_renew(new NCClockTimer(this)) {
    m_poll->setInterval(kPollMs);
    m_renew->setInterval(kRenewMs);
    connect(m_poll, &NCClockTimer::timeout, this, &KeloQrcodeLoginViewModel::onTimeout);
    connect(m_renew, &NCClockTimer::timeout, this, &KeloQrcodeLoginViewModel::onUpdateCheckTimeout);
    connect(m_http, &NCHttpManager::queryQrcodeCreateFinish, this, &KeloQrcodeLoginViewModel::onQueryQrcodeCreateFinish);
    connect(m_http, &NCHttpManager::queryQrcodeStatusFinish, this, &KeloQrcodeLoginViewModel::onQueryQrcodeStatusFinish);
    connect(m_http, &NCHttpManager::loginByCookieFinish, this, &KeloQrcodeLoginViewModel::onLoginByCookieFinish);
}

KeloQrcodeLoginViewModel::~KeloQrcodeLoginViewModel() = default;

bool KeloQrcodeLoginViewModel::isUsableCode(const QJsonValue& code) {
    // The code goes unencoded into the payload's query and the payload into a QR symbol: only
    // the characters a URL carries as they are, and few enough to fit any symbol.
    static const QRegularExpression kPlain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._~-]{1,256}")));
    // The anchored pattern must cover the whole text: "ab-12" passes, "ab 12" and an empty text do
    // not. A JSON number is refused even if its digits would fit.
    return code.isString() && kPlain.match(code.toString()).hasMatch();
}

QString KeloQrcodeLoginViewModel::payloadOf(const QString& code) {
    return QStringLiteral("kelo://loginqrcode?uuid=%1").arg(code);
}

void KeloQrcodeLoginViewModel::queryLoginQrcode() {
    xlog::logi("[%s]: queryLoginCreateQrcode", "KeloQrcodeLoginViewModel::queryLoginQrcode");
    // Counted before sending, so that the reply finds its request on record.
    ++m_createOutstanding;
    m_http->queryQrcodeCreate();
    // With the code empty, onTimeout sends nothing and a late status reply for the old code is
    // dropped until a new code arrives.
    m_code.clear();
    m_poll->start();
}

void KeloQrcodeLoginViewModel::stopTimers() {
    m_poll->stop();
    m_renew->stop();
}

bool KeloQrcodeLoginViewModel::autoLoginByCookie() {
    const QString uid = m_config->getUserId();
    const QString cookie = m_config->getUserCookie();
    // Type 2 is what a confirmed scan stores below; a session left by the SMS sign-in (type 1) is
    // not taken here.
    if (m_config->getLastAuthType() != 2 || uid.isEmpty() || cookie.isEmpty()) {
        return false;
    }
    xlog::logi("[%s]: by the stored session", "KeloQrcodeLoginViewModel::autoLoginByCookie");
    m_cookiePending = true;
    m_http->loginByCookie(uid, cookie);
    return true;
}

void KeloQrcodeLoginViewModel::onTimeout() {
    // No code yet: nothing to ask about.
    if (m_code.isEmpty()) {
        return;
    }
    m_http->queryQrcodeStatus(m_code);
}

void KeloQrcodeLoginViewModel::onUpdateCheckTimeout() {
    queryLoginQrcode();
}

// Settles one outstanding request. With two on their way, a failure of the first is kept quiet
// because the second may still succeed; a failure of the second is kept quiet if the first brought
// a code. If both bring codes, the later one replaces the earlier. A reply with rescode 0 but no
// usable code is reported as 0 with an empty text, so a listener has to look at the text too.
void KeloQrcodeLoginViewModel::onQueryQrcodeCreateFinish(int rescode, QJsonObject value) {
    if (m_createOutstanding == 0) {
        return;
    }
    --m_createOutstanding;
    QString text;
    const QJsonObject data = value.value(QStringLiteral("data")).toObject();
    const QJsonValue code = data.value(QStringLiteral("code"));
    if (rescode == 0 && isUsableCode(code)) {
        m_code = code.toString();
        text = payloadOf(m_code);
        // Restarting gives the new code its full five minutes, whenever the previous one arrived.
        m_renew->stop();
        m_renew->start();
    } else if (m_createOutstanding > 0 || !m_code.isEmpty()) {
        // Another question is still on its way, or an overlapping one already brought a code.
        xlog::logi("[%s]: rescode=%d, left to the other question", "KeloQrcodeLoginViewModel::onQueryQrcodeCreateFinish",
                   rescode);
        return;
    }
    xlog::logi("[%s]: rescode=%d, code %s", "KeloQrcodeLoginViewModel::onQueryQrcodeCreateFinish", rescode,
               text.isEmpty() ? "none" : "received");
    emit queryLoginQrcodeCreateFinish(rescode, text);
}

// Turns the first confirmation into a cookie sign-in. The pending flag also keeps a scan from
// cutting into a session sign-in already sent.
void KeloQrcodeLoginViewModel::onQueryQrcodeStatusFinish(int rescode, QJsonObject value) {
    // Not confirmed yet (or the question failed): keep asking.
    if (rescode != 0 || m_code.isEmpty() || m_cookiePending) {
        return;
    }
    const QJsonObject data = value.value(QStringLiteral("data")).toObject();
    const quint64 uid = kelo::login::idOf(data.value(QStringLiteral("uid")));
    const QString cookie = data.value(QStringLiteral("cookie")).toString();
    const QString mobile = data.value(QStringLiteral("mobile")).toString();
    const QString email = data.value(QStringLiteral("email")).toString();
    xlog::logi("[%s]: confirmed", "KeloQrcodeLoginViewModel::onQueryQrcodeStatusFinish");
    // Timers off and code cleared before anything else, so a second confirmation still on its way
    // finds no code and cannot start another sign-in. After a failure the page has to call
    // queryLoginQrcode to get going again.
    stopTimers();
    m_code.clear();
    if (uid == 0 || cookie.isEmpty()) {
        xlog::logw("[%s]: the confirmation names no user or session", "KeloQrcodeLoginViewModel::onQueryQrcodeStatusFinish");
        emit loginFinish(NCHttpManager::kReplyNotUnderstood, NCUser());
        return;
    }
    if (!email.isEmpty()) {
        emit setEmail(email);
        m_config->setUserName(email);
    }
    // Comes after the email on purpose of order: when the reply has both, the mobile number is the
    // user name that stays.
    if (!mobile.isEmpty()) {
        m_config->setUserName(mobile);
    }
    m_config->setUserId(QString::number(uid));
    m_config->setUserCookie(cookie);
    m_config->setIsAutoLogin(false);
    m_config->setLastAuthType(2);
    // Set before the request, since onLoginByCookieFinish ignores replies while the flag is down.
    m_cookiePending = true;
    emit loginStarted();
    m_http->loginByCookie(QString::number(uid), cookie);
}

void KeloQrcodeLoginViewModel::onLoginByCookieFinish(int rescode, QJsonObject value) {
    // The signal is shared with the SMS sign-in, which sends cookie requests of its own; only a
    // reply awaited here counts.
    if (!m_cookiePending) {
        return;
    }
    m_cookiePending = false;
    xlog::logi("[%s]: rescode=%d", "KeloQrcodeLoginViewModel::onLoginByCookieFinish", rescode);
    if (rescode != 0) {
        emit loginFinish(rescode, NCUser());
        return;
    }
    NCUser user = kelo::login::userOfReply(value);
    // The reply's id and cookie replace those stored from the scan or an earlier run; the
    // cellphone is replaced only when the reply names one.
    m_config->setUserId(QString::number(user.userId));
    m_config->setUserCookie(user.cookie);
    if (!user.mobile.isEmpty()) {
        m_config->setCellphone(user.mobile);
    }
    emit loginFinish(0, user);
}
