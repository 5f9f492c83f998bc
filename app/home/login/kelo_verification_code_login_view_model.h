// KeloVerificationCodeLoginViewModel: the decisions of the SMS-code sign-in page, without widgets.
//
// The code request: only an 11-digit number is sent; after the service accepts it the get-code
// button counts 60 down to 1, one a second on the base library's monotonic clock, and is usable
// again at the 60th tick. The sign-in: sent as typed; only failures of the network (time-out, no
// connection) are sent again unasked, 200 ms and then 500 ms later (the page sends its inputs as
// they stand then); any other failure is final at once. A stored session (last sign-in by SMS
// code) signs in by cookie at start-up; its failure is reported as such and never retried as an
// SMS sign-in.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "doors/web/nc_user.h"

class NCClockTimer;
class NCConfig;
class NCHttpManager;

class KeloVerificationCodeLoginViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 60;
    static constexpr int kFirstRetryMs = 200;
    static constexpr int kSecondRetryMs = 500;

    KeloVerificationCodeLoginViewModel(NCHttpManager* http, NCConfig* config, QObject* parent = nullptr);
    ~KeloVerificationCodeLoginViewModel() override;

    // Whether the text is a mobile number the code request takes: exactly 11 digits.
    static bool isPhoneNumber(const QString& mobile);
    // The get-code press: false (and phoneFormat) when the number is not 11 digits.
    bool requestCode(const QString& mobile);
    void queryVerficationCode(const QString& mobile);
    void loginByMobileAndCode(const QString& mobile, const QString& code);
    // The start-up sign-in by the stored session; the stored cellphone when it was sent, else a
    // null text.
    QString autoLoginByCookie();
    // Whether a sign-in by the stored session is on its way.
    bool sessionSignInPending() const { return m_cookiePending; }

    // Get-code button: usable, and the seconds it shows (0: the plain "get code" text).
    bool codeButtonEnabled() const { return m_codeButtonEnabled; }
    int countdown() const { return m_shown; }
    NCClockTimer* countdownTimer() const { return m_countdownTimer; }
    int failureCount() const { return m_failures; }

    // Whether a retry is waiting for its time.
    bool retryPending() const;

    // The translation id of the error line for a final failure code.
    static const char* errorIdFor(int rescode);
    // The text id shown when a code request fails: the service not reached (no answer, no
    // connection) or the service's refusal.
    static const char* codeErrorIdFor(int rescode);

signals:
    void loginFinish(int rescode, NCUser loginedUser);
    void queryVerficationCodeFinish(int rescode);
    void phoneFormat();
    void codeButtonChanged();
    // The error line's translation id; empty clears it.
    void errorChanged(QString id);
    void retryRequested();

public slots:
    void onQueryVerificationCodeFinish(int rescode, QJsonObject value);
    void onLoginByMobileAndCodeFinish(int rescode, QJsonObject value);
    void onLoginByCookieFinish(int rescode, QJsonObject value);

private:
    void tick();
    void setCodeButton(bool enabled, int shown);
    NCUser storeUser(const QJsonObject& value);

    NCHttpManager* m_http;
    NCConfig* m_config;
    NCClockTimer* m_countdownTimer;
    NCClockTimer* m_retryTimer;
    bool m_codeButtonEnabled = true;
    bool m_codePending = false;
    bool m_loginPending = false;
    bool m_cookiePending = false;
    int m_countdown = 0;
    int m_shown = 0;
    int m_failures = 0;
};
