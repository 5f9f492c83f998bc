// KeloQrcodeLoginViewModel: the QR-code sign-in, without widgets.
//
// It asks the account service for a login code, hands the page the payload
// "kelo://loginqrcode?uuid=<code>", asks every 3 s whether the code was confirmed on a phone and
// renews the code 5 minutes after the last one arrived; both timers run on the base library's
// monotonic clock. A confirmed scan stores the user and signs in by the session it carries: the
// page's loginFinish comes once, from that cookie sign-in's reply. A confirmation without user
// id and session is a failed sign-in.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include "doors/web/nc_user.h"

class NCClockTimer;
class NCConfig;
class NCHttpManager;

class KeloQrcodeLoginViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 3000;
    static constexpr int kRenewMs = 300000;

    KeloQrcodeLoginViewModel(NCHttpManager* http, NCConfig* config, QObject* parent = nullptr);
    ~KeloQrcodeLoginViewModel() override;

    // The payload of a code.
    static QString payloadOf(const QString& code);
    // Whether the service's code can be shown: text of 1 to 256 letters, digits, '-', '_', '.'
    // or '~'. Any other code fails the question like a reply without one.
    static bool isUsableCode(const QJsonValue& code);

    // Asks for a new code, drops the current one and (re)starts polling. While questions overlap,
    // any code that comes shows; a failure is shown only when it answers the last question
    // outstanding and no code came meanwhile.
    void queryLoginQrcode();
    void stopTimers();
    // The start-up sign-in by the stored session of a QR sign-in; true when it was sent.
    bool autoLoginByCookie();
    // Whether a sign-in by the stored session (or by the session a confirmed scan gave) is on its
    // way.
    bool sessionSignInPending() const { return m_cookiePending; }

    QString code() const { return m_code; }
    NCClockTimer* pollTimer() const { return m_poll; }
    NCClockTimer* renewalTimer() const { return m_renew; }

signals:
    void queryLoginQrcodeCreateFinish(int rescode, QString strQrcode);
    void loginFinish(int rescode, NCUser loginedUser);
    void setEmail(QString str);
    // A confirmed scan's session sign-in was sent (the page shows "logging in").
    void loginStarted();

public slots:
    void onTimeout();
    void onUpdateCheckTimeout();
    void onQueryQrcodeCreateFinish(int rescode, QJsonObject value);
    void onQueryQrcodeStatusFinish(int rescode, QJsonObject value);
    void onLoginByCookieFinish(int rescode, QJsonObject value);

private:
    NCHttpManager* m_http;
    NCConfig* m_config;
    NCClockTimer* m_poll;
    NCClockTimer* m_renew;
    QString m_code;
    // Code questions sent and not answered yet: a refresh can overlap one still on its way.
    int m_createOutstanding = 0;
    bool m_cookiePending = false;
};
