// NCHttpManager: the program's one client for the JSON-over-HTTP services outside a meeting (the
// account, version, room alias, invite-code and assistance paths).
//
// A request operation fills a field map and hands it to send(); the manager posts the map as an
// indented JSON body, at most one request per identical body at a time, with a time-out and no
// retry, and reports through one signal per request id with a result code:
//   0 and the reply object ("code" 0), the service's "code" and an empty object, kTimeout,
//   kNetworkError (connection failures and HTTP error statuses), kReplyNotUnderstood (not a JSON
//   object, no integral "code", or a sign-in reply without uid and cookie), kInsecureEndpoint (a
//   cookie or password digest would travel unencrypted to another machine).
// GUI thread only; callers never wait.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>

#include "doors/web/nc_user.h"
#include "doors/web/nc_web_endpoints.h"

class NCHttpTask;
class QNetworkAccessManager;

class NCHttpManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kOk = 0;
    static constexpr int kTimeout = 103;
    static constexpr int kNetworkError = 104;
    static constexpr int kReplyNotUnderstood = 105;
    static constexpr int kInsecureEndpoint = 106;

    // The process-wide manager, made on first call with the endpoints of the environment.
    static NCHttpManager* instance();

    explicit NCHttpManager(const NCWebEndpoints& endpoints, QObject* parent = nullptr);
    ~NCHttpManager() override;

    void setEnv(int environment) { m_env = environment; }
    int env() const { return m_env; }
    // Milliseconds before a request without answer is reported as kTimeout (5000).
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    // Where the signed-in user comes from (the meeting adapter once it exists); by default the
    // record given to setLoginUser.
    void setLoginUserSource(std::function<NCUser()> source) { m_userSource = std::move(source); }
    void setLoginUser(const NCUser& user) { m_user = user; }
    // Receives the application info the device description hands on (app id, device type, OS
    // type, environment, device id, model).
    using AppInfoSink = std::function<void(int, int, int, int, const QString&, const QString&)>;
    void setAppInfoSink(AppInfoSink sink) { m_appInfoSink = std::move(sink); }
    // Build code sent as the client's version (the build configuration's, by default "20190318").
    void setBuildCode(const QString& code) { m_buildCode = code; }

    // The identity and body of a field map: its JSON object, indented, members by name.
    static QString toJsonText(const QVariantMap& fields);
    // Whether the URL may carry a cookie or password digest: HTTPS, or a loopback host.
    static bool isSafeForSecrets(const QString& url);
    // A reply's JSON object with every whole number that a double cannot hold exactly (beyond
    // 2^53 either way) kept as its decimal text, so that 64-bit ids lose no digits. Anything
    // that is not a JSON object gives an empty object and ok false.
    static QJsonObject parseReply(const QByteArray& body, bool* ok = nullptr);
    // A 64-bit id of a reply: a whole JSON number in 1..2^53, or the decimal text that
    // parseReply keeps for a larger one; 0 for anything else (absent, negative, fractional,
    // text of a small number, beyond 64 bits).
    static quint64 idOf(const QJsonValue& value);

    void send(const QString& key, const QString& method, const QString& url, const QVariantMap& fields);
    void removeTask(const QString& uuid);
    void cancelRequest(const QString& uuid);
    bool isRequestRunning(const QString& uuid) const;

    // URLs of the paths; only the two environment-dependent ones read the environment.
    QString getLoginUrl(int env) const;
    QString getAuthUrl(int env) const;
    QString getLoginMobileUrl(int env) const;
    QString getMobileCodeUrl(int env) const;
    QString getQrcodeCreateUrl(int env) const;
    QString getQrcodeQueryUrl(int env) const;
    QString getUinfoQueryUrl(int env) const;
    QString getUinfoNameSetUrl(int env) const;
    QString getVersionCheckUrl(int env) const;
    QString getLogoutUrl(int env) const;
    QString getIpAddressUrl(int env) const;
    QString getCodeQueryUrl(int env) const;
    QString getShareServerUrl(int env) const;
    QString getAliasListUrl(int env) const;
    QString getAliasQueryUrl(int env) const;
    QString getAliasPwdUrl(int env) const;
    QString getLogUploadUrl(int env) const;

    // Account and version requests.
    void login(const QString& account, const QString& password);
    void loginByCookie(const QString& uid, const QString& cookie);
    void authUpdateCookie(const QString& uid, const QString& cookie);
    void loginByMobileAndCode(const QString& mobile, const QString& code);
    void queryVerificationCode(const QString& mobile);
    void queryQrcodeCreate();
    void queryQrcodeStatus(const QString& code);
    void logout(const QString& cookie);
    void queryUinfo(quint64 uid);
    void queryListUserInfo(const QList<quint64>& uids);
    void setUinfoName(const QString& name);
    void checkUpdater();
    // Alias, invite-code and assistance requests.
    void queryAliasList();
    void queryAlias(const QString& alias);
    void queryAliasPwd(int aid);
    void queryMeetingId(const QString& code);
    void searchShareServer(const QString& inviteCode);
    void queryIpCity(const QString& ip);

    // Adds the device description ("dt", "device", "version", "osver", "os", "model") to the
    // map, replacing those fields, and hands the application info on.
    void appendDeviceInfo(QVariantMap& fields);
    // "CPU: <name>;PhysMem: <bytes / 10^9>GB".
    static QString hardwareSummary(const QString& cpuName, quint64 totalMemoryBytes);
    // This machine's processor name (/proc/cpuinfo "model name", empty when unknown) and memory.
    static QString cpuName();
    static quint64 totalMemoryBytes();

signals:
    void queryVerificationCodeFinish(int rescode, QJsonObject value);
    void loginFinish(int rescode, QJsonObject value);
    void loginByCookieFinish(int rescode, QJsonObject value);
    void authUpdateCookieFinish(int rescode, QJsonObject value);
    void loginByMobileAndCodeFinish(int rescode, QJsonObject value);
    void queryQrcodeCreateFinish(int rescode, QJsonObject value);
    void queryQrcodeStatusFinish(int rescode, QJsonObject value);
    void logoutFinish(int rescode, QJsonObject value);
    void setUinfoNameFinish(int rescode, QJsonObject value);
    void queryMeetingIdFinish(int rescode, QJsonObject value);
    void queryUinfoFinish(int rescode, QJsonObject value);
    void searchShareServerFinish(int rescode, QJsonArray vinfo);
    void checkUpdaterFinish(int rescode, QJsonObject versions);
    void queryIpCityFinish(int rescode, QJsonObject value);
    void loginActionBegin();
    void queryAliasFinish(int rescode, QJsonObject value);
    void queryAliasListFinish(int rescode, QJsonObject value);
    void queryAliasPwdFinish(int rescode, QJsonObject value);

public slots:
    void onRequestFinish(const QString& uuid, const QString& key, int rescode, const QJsonObject& result);

private:
    NCUser loginUser() const;

    QNetworkAccessManager* m_network;
    QHash<QString, NCHttpTask*> m_tasks;
    NCWebEndpoints m_endpoints;
    int m_env = 2;
    int m_timeoutMs = 5000;
    NCUser m_user;
    std::function<NCUser()> m_userSource;
    AppInfoSink m_appInfoSink;
    QString m_buildCode = QStringLiteral("20190318");
};
