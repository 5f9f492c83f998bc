// The program's persistent settings and fixed folders.
//
// NCConfig owns "config.ini" in the application-data folder: one getter and setter per key,
// the build configuration compiled in as ":/config.json", the values the previous run left
// behind (for crash recovery), and the "run has not ended normally" mark. The remembered
// password and cookie go to the secret store, never to the settings file. The device id lives
// in its own settings file under the user's config folder, so it survives a deleted config.ini.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace secretstore {
class SecretStore;
}

class NCConfig : public QObject {
    Q_OBJECT
public:
    // What a configuration does with the settings file and the secrets, which every program of
    // the user shares.
    enum class Access {
        // The program's single instance: it reads and writes them.
        Owner,
        // A run beside the single instance: it reads them and never writes them, neither the
        // run's marks nor a setter's value (nor the file's mode); what it sets is kept in memory
        // for this run and read back from there.
        ReadOnly,
    };

    // The one instance, made on first call with the standard folders.
    static NCConfig* getInstance();
    // How getInstance makes the one instance: Owner unless set otherwise before its first call.
    static void setInstanceAccess(Access access);

    // A configuration on the given settings file, build configuration resource and secret
    // store. Reads the last-run values and marks this run as not yet ended normally; the mark
    // reaches the file on a thread of its own (writing waits for the disk), and every later
    // write or read of the settings sees it. A ReadOnly one only reads.
    NCConfig(const QString& settingsFile, const QString& buildConfig,
             std::unique_ptr<secretstore::SecretStore> secrets, QObject* parent = nullptr);
    NCConfig(const QString& settingsFile, const QString& buildConfig,
             std::unique_ptr<secretstore::SecretStore> secrets, Access access, QObject* parent = nullptr);
    // Marks the run as ended normally and forgets the last meeting code (an Owner).
    ~NCConfig() override;

    Access access() const { return m_access; }

    QString getVersion() const { return m_version; }
    QString getBuildCode() const { return m_buildCode; }
    bool isReleaseEnv() const { return m_releaseEnv; }
    QString getOs() const { return QStringLiteral("0"); }

    // Values as the previous run left them; fixed for this run.
    bool getLastExitNormally() const { return m_lastExitNormally; }
    qint64 getLastHeartbeatTime() const { return m_lastHeartbeat; }
    // Null when the previous run stored no user: it matches no signed-in user.
    QString getLastUserId() const { return m_lastUserId; }
    QString getLastMeetingCode() const { return m_lastMeetingCode; }

    QString getUserId() const;
    void setUserId(const QString& id);
    QString getUserName() const;
    void setUserName(const QString& name);
    QString getCellphone() const;
    void setCellphone(const QString& phone);
    // Kept in the secret store; an empty text forgets it.
    QString getPassWord() const;
    void setPassWord(const QString& password);
    QString getUserCookie() const;
    void setUserCookie(const QString& cookie);
    bool getIsAutoLogin() const;
    void setIsAutoLogin(bool autoLogin);
    // 0 account and password, 1 SMS code, 2 QR code.
    int getLastAuthType() const;
    void setLastAuthType(int type);
    bool getIsFirstRun() const;
    void setIsFirstRun();
    QString getRecordFilePath() const;
    void setRecordFilePath(const QString& path);
    bool getRecording() const;
    void setRecording(bool recording);
    bool getNeedTipReturnMeeting() const;
    void setNeedTipReturnMeeting(bool need);
    // Writes the current time, seconds since the Unix epoch.
    void setLastHeartbeatTime();
    void setLastMeetingCode(const QString& code);
    bool getLastMeetingPwdNeed() const;
    void setLastMeetingPwdNeed(bool need);
    quint64 getLastRecordingMid() const;
    void setLastRecordingMid(quint64 mid);
    QString getLastRecordingPath() const;
    void setLastRecordingPath(const QString& path);
    // Recordings whose pieces are not yet joined into their video: one piece path per folder,
    // marked when a piece starts and forgotten only once the folder's join has committed, so a
    // run that ends at any moment leaves them to the next. At most kMaxUnjoinedRecordings, the
    // oldest first; a longer list in the file is cut.
    static constexpr int kMaxUnjoinedRecordings = 32;
    QStringList getUnjoinedRecordings() const;
    // Marks the folder of piecePath (replacing an earlier mark of that folder).
    void markUnjoinedRecording(const QString& piecePath);
    // Forgets the mark of folder; false when there was none.
    bool forgetUnjoinedRecording(const QString& folder);
    // The "new function" tip of name for this version: shown until closed.
    bool getNewFunTip(const QString& name) const;
    void closeNewFunTip(const QString& name);

    // The device id: 32 hexadecimal characters, made once per user and kept.
    static QString getUuid();
    // Where the standard instance keeps its settings.
    static QString settingsFilePath();

    // The per-version flags of NCVersionConfig, through this configuration.
    bool getVersionFlag(const QString& key) const;
    void setVersionFlag(const QString& key);

private:
    QVariant read(const QString& key, const QVariant& fallback = QVariant()) const;
    bool has(const QString& key) const;
    void write(const QString& key, const QVariant& value);
    void erase(const QString& key);
    QString secret(const QString& name) const;
    bool storeSecret(const QString& name, const QString& value);
    void loadBuildConfig(const QString& resource);

    const Access m_access;
    // The settings file; none for a ReadOnly configuration on a file that is missing or cannot be
    // read as settings (it is left as it is).
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<secretstore::SecretStore> m_secrets;
    // What a ReadOnly configuration has set (a removed key as nothing) and its secrets.
    std::map<QString, std::optional<QVariant>> m_ownValues;
    std::map<QString, QString> m_ownSecrets;
    // Writes the start's changes (the run's mark, secrets dropped from the file) to disk.
    std::thread m_startWrite;
    QString m_version = QStringLiteral("3.0.0");
    QString m_buildCode = QStringLiteral("20190318");
    bool m_releaseEnv = false;
    bool m_lastExitNormally = true;
    qint64 m_lastHeartbeat = 0;
    QString m_lastUserId;
    QString m_lastMeetingCode;
};

// Per-version flags of the update checker, in the same settings file.
class NCVersionConfig : public QObject {
    Q_OBJECT
public:
    static bool isIgnored(const QString& version);
    static bool isRedDotShown(const QString& version);
    static void setIgnored(const QString& version);
    static void setRedDotShown(const QString& version);
};

// The program's folders, "/"-separated, created with their parents when missing.
class NCPathManager : public QObject {
    Q_OBJECT
public:
    // The application-data location without its program-dependent last part, plus "KELO".
    static QString getAppDataPath();
    static QString getImagePath();
    // The user's download location's parent plus "KELO".
    static QString getDownloadPath();
    // The user's config folder for Kelo: device id and secret store.
    static QString getUserConfigPath();
    // Makes the folder and what is missing above it, each 0700 whatever the umask, and sets an
    // existing one to 0700. False when it cannot be made or set.
    static bool makePrivateFolder(const QString& path);
};
