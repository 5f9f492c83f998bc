// NCHomeModel: the data behind the home page list: the user's meeting rooms (own and tenant
// rooms), the password of a chosen room, and the login user's name, account, mobile and avatar
// from the user-info replies.
//
// It listens to the web-API client's replies (which reach every listener) and to the download
// manager for the avatar file. A failed user-info reply is asked again after a growing delay on
// the base library's clock, a few times at most. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

#include "home/login/nc_retry_timer.h"
#include "home/pages/alias_list.h"

class NCDownloadManager;
class NCHttpManager;
class NCSDKAdapter;
class QJsonObject;

// A row of the room list: the room and whether it is one of the user's own.
struct AliasRow {
    AliasItem item;
    bool own = false;
};

class NCHomeModel : public QObject {
    Q_OBJECT
public:
    // Delays of the user-info retries: 1 s, then doubling, at most kMaxUinfoRetries in a row.
    static constexpr int kFirstRetryMs = NCRetryTimer::kFirstDelayMs;
    static constexpr int kMaxUinfoRetries = NCRetryTimer::kMaxRetries;

    // On the given client, download manager and adapter (the program's ones when none given).
    explicit NCHomeModel(QObject* parent = nullptr, NCHttpManager* http = nullptr,
                         NCDownloadManager* downloads = nullptr, NCSDKAdapter* adapter = nullptr);
    ~NCHomeModel() override;

    QVector<AliasItem> getSelfItems() const { return m_selfItems; }
    QVector<AliasItem> getTenantItems() const { return m_tenantItems; }
    QString logoPath() const { return m_logoPath; }
    // The avatar download the model waits for ("" when none).
    QString pendingLogoUrl() const { return m_logoUrl; }
    // Empties the logo path and both lists and forgets the awaited avatar.
    void clear();

    // The https address of the outside avatar service (KELO_AVATAR_HOST, else the built-in one).
    void setAvatarHost(const QString& host) { m_avatarHost = host; }
    QString avatarHost() const { return m_avatarHost; }

    // The room rows in list order: for each recent code the own room with it, then the other own
    // rooms in model order; then the same for the tenant rooms.
    static QVector<AliasRow> orderRooms(const QVector<AliasItem>& self, const QVector<AliasItem>& tenant,
                                        const QStringList& recentCodes);
    // The file name the avatar of url is stored under in the image folder: the avatar service's
    // identifier for its own URLs, else the URL's last path segment; a name that is not a plain
    // file name of letters, digits, '-', '_' and '.' gives way to "avatar-<md5 of the URL>".
    static QString avatarFileName(const QString& url, const QString& avatarHost);

    int uinfoRetries() const { return m_retry->retries(); }

signals:
    void updateUserLogo(QString str);
    void getAListListFinish();
    void getMeeingPwdFinised(QString str);
    void setNickName(QString str);
    void setPerCenterName(QString str);
    void setPerCenterAccount(QString str);
    void setPerCenterMobile(QString str);

public slots:
    void onQueryUinfoFinish(int rescode, const QJsonObject& value);
    void onDownloadFinish(const QString& url, const QString& downloadPath);
    void onQueryAliasListFinish(int rescode, const QJsonObject& value);
    void onQueryAliasPwdFinish(int rescode, const QJsonObject& value);

private:
    void connectSignals();
    void retryUinfo();
    void updateItemUserLocalLogo(const QString& url, const QString& downloadPath);

    NCHttpManager* m_http;
    NCDownloadManager* m_downloads;
    NCSDKAdapter* m_adapter;
    NCRetryTimer* m_retry;
    QString m_avatarHost;
    QString m_logoPath;
    QString m_logoUrl;
    QVector<AliasItem> m_selfItems;
    QVector<AliasItem> m_tenantItems;
};
