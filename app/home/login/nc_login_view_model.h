// NCLoginViewModel: the decisions of the account-and-password page, without widgets.
//
// It sends the password sign-in (and, for a remembered sign-in, the cookie sign-in) through the
// web-API client, keeps the login settings and tells the page what to show. Only failures of the
// network (time-out, no connection) are sent again unasked, 200 ms and then 500 ms later on the
// base library's monotonic clock; a refused account or password is reported at once. The retry
// asks the page for its inputs as they stand (retryRequested), so the page decides what is sent.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "doors/web/nc_user.h"

class NCClockTimer;
class NCConfig;
class NCHttpManager;

class NCLoginViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstRetryMs = 200;
    static constexpr int kSecondRetryMs = 500;

    // Settings the page starts from.
    struct Stored {
        bool autoLogin = false;
        QString account;
        QString password;
    };

    NCLoginViewModel(NCHttpManager* http, NCConfig* config, QObject* parent = nullptr);
    ~NCLoginViewModel() override;

    // The stored auto-login flag, account and password (a placeholder text reads as none).
    Stored stored() const;
    // The remembered sign-in, when auto-login is on: by the stored cookie first (the last sign-in
    // was by account and a user id and cookie are stored), else by the stored account and
    // password. Returns what it started: 0 nothing, 1 cookie, 2 password.
    int autoLogin();
    // Whether a sign-in by the stored session is on its way.
    bool sessionSignInPending() const { return m_cookiePending; }

    // Sends the password sign-in as typed (not trimmed).
    void login(const QString& account, const QString& password);
    void setAutoLogin(bool on);
    bool isBusy() const { return m_busy; }
    int retryCount() const { return m_retries; }

    // Whether a retry is waiting for its time.
    bool retryPending() const;

    // The translation id of the page's error line for a final failure code the service gave.
    static const char* errorIdFor(int rescode);
    // The error line's id when the sign-in service could not be reached (refused, or no answer
    // in time) after the retries.
    static constexpr const char* kUnreachableErrorId = QT_TRANSLATE_NOOP("NCLoginWidget", "login_fail_unreachable");

signals:
    // The end of one sign-in: 0 and the user, or the failure code and an empty record.
    void loginFinish(int rescode, NCUser loginedUser);
    void setPerCenterEmail(QString email);
    // Busy from a send until its reply.
    void busyChanged(bool busy);
    // The error line's translation id; empty clears it.
    void errorChanged(QString id);
    // A network failure is retried: the page sends again with its inputs.
    void retryRequested();

public slots:
    void onLoginResult(int rescode, QJsonObject result);
    void onCookieLoginResult(int rescode, QJsonObject result);

private:
    void setBusy(bool busy);
    void finishFailure(int rescode);

    NCHttpManager* m_http;
    NCConfig* m_config;
    NCClockTimer* m_retryTimer;
    bool m_busy = false;
    bool m_passwordPending = false;
    bool m_cookiePending = false;
    int m_retries = 0;
    QString m_sentAccount;
    QString m_sentPassword;
};
