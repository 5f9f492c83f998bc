// NCUpdaterTool asks the version service whether a newer package exists: at once when asked,
// and every 30 minutes once the periodic check is started. It keeps the service's last useful
// answer as an NCVersion and reports every answer through checkUpdateResult:
//   0 the record holds the service's offer, 1 the service answered without data, 103 and 104 a
//   time-out or network error of the web-API client, 5001 the installed client is current, any
//   other value a failed check.
// The service decides whether an update exists; the tool never downloads or runs anything.
// Ignored versions and the red dot are remembered per version text in the settings file.
// GUI thread only.
#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>

class NCHttpManager;
class QTimer;

struct NCVersion {
    int force = 0; // 1 when the service's "policy" is 3
    QString desc;
    QString winUrl;
    QString winMd5;
    QString macUrl;
    QString macMd5;
    QString date;
    QString version;
    QString build;
    int power = 0;
    QString url;

    // The record of a reply's "data" object (an empty object gives empty texts and zeros).
    static NCVersion fromJson(const QJsonObject& data);
};

Q_DECLARE_METATYPE(NCVersion)

class NCUpdaterTool : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 30 * 60 * 1000;

    // The process-wide tool on the process-wide web-API client, made on first call.
    static NCUpdaterTool* getInstance();

    explicit NCUpdaterTool(NCHttpManager* http, QObject* parent = nullptr);

    // true: asks at once and leaves the timer alone; false: (re)starts the periodic check, so
    // the next request goes out one interval later.
    void checkUpdate(bool immediately);
    // The period of the check (30 minutes).
    void setIntervalMs(int ms);
    int intervalMs() const;
    bool isTimerActive() const;

    NCVersion getVersion() const { return m_version; }
    bool isForce() const { return m_version.force == 1; }
    // The last record offers a version the user has not ignored.
    bool hasNewVersion() const;
    void ignoreVersion();
    bool needRedDot() const;
    void setRedDotShown();
    // Whether a's version is newer than b's, by the first three dotted numbers.
    static bool compareVersion(const NCVersion& a, const NCVersion& b);

signals:
    void checkUpdateResult(int code, NCVersion version);

public slots:
    void onUpdateTimeOut();
    void onCheckUpdaterFinish(int rescode, const QJsonObject& versions);

private:
    NCHttpManager* m_http;
    QTimer* m_timer;
    NCVersion m_version;
};
