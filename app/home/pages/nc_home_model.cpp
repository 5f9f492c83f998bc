/*
 * Turns service replies into the state and signals the home page shows. A room-list reply replaces
 * both lists, and a user-info reply updates the profile and may start an avatar download. That
 * download is tied to its reply by m_logoUrl: it is set when the download starts, compared when a
 * file arrives and emptied once matched. A failed user-info reply goes through m_retry to
 * retryUinfo, which sends the next request, so each further try depends on another failed reply.
 */
#include "home/pages/nc_home_model.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <journal/xlog.h>

#include "doors/adapter/meeting_user.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_download_manager.h"
#include "doors/web/nc_http_manager.h"
#include "shell/config/nc_config.h"

namespace {

QString defaultAvatarHost() {
    const QString set = qEnvironmentVariable("KELO_AVATAR_HOST");
    return set.isEmpty() ? QStringLiteral("https://avatar.kelo.example") : set;
}

} // namespace

NCHomeModel::NCHomeModel(QObject* parent, NCHttpManager* http, NCDownloadManager* downloads, NCSDKAdapter* adapter)
    : QObject(parent),
      m_http(http != nullptr ? http : NCHttpManager::instance()),
      m_downloads(downloads != nullptr ? downloads : NCDownloadManager::instance()),
      m_adapter(adapter != nullptr ? adapter : NCSDKAdapter::getAdapter()),
      m_retry(new NCRetryTimer(this)),
      m_avatarHost(defaultAvatarHost()) {
    connect(m_retry, &NCRetryTimer::retry, this, &NCHomeModel::retryUinfo);
    connectSignals();
}

NCHomeModel::~NCHomeModel() = default;

void NCHomeModel::connectSignals() {
    connect(m_http, &NCHttpManager::queryUinfoFinish, this, &NCHomeModel::onQueryUinfoFinish);
    connect(m_downloads, &NCDownloadManager::downloadFinish, this, &NCHomeModel::onDownloadFinish);
    connect(m_http, &NCHttpManager::queryAliasListFinish, this, &NCHomeModel::onQueryAliasListFinish);
    connect(m_http, &NCHttpManager::queryAliasPwdFinish, this, &NCHomeModel::onQueryAliasPwdFinish);
}

// With m_logoUrl empty, an avatar download still under way ends without effect, because
// updateItemUserLocalLogo then ignores its file.
void NCHomeModel::clear() {
    m_logoPath.clear();
    m_logoUrl.clear();
    m_selfItems.clear();
    m_tenantItems.clear();
}

// With own rooms A, B, tenant rooms X, Y and recent codes X, B the rows are B, A, X, Y: recency
// sorts within a group and never lifts a tenant room above an own one. A recent code that no room
// has adds nothing.
QVector<AliasRow> NCHomeModel::orderRooms(const QVector<AliasItem>& self, const QVector<AliasItem>& tenant,
                                          const QStringList& recentCodes) {
    QVector<AliasRow> rows;
    const auto group = [&](const QVector<AliasItem>& items, bool own) {
        for (const QString& code : recentCodes) {
            for (const AliasItem& item : items) {
                if (item.code == code) {
                    rows.append({item, own});
                    break;
                }
            }
        }
        for (const AliasItem& item : items) {
            if (!recentCodes.contains(item.code)) {
                rows.append({item, own});
            }
        }
    };
    group(self, true);
    group(tenant, false);
    return rows;
}

QString NCHomeModel::avatarFileName(const QString& url, const QString& avatarHost) {
    QString name;
    if (!avatarHost.isEmpty() && url.contains(avatarHost + QStringLiteral("/mmopen"))) {
        // Cutting out both fixed parts leaves the identifier: the host followed by
        // "/mmopen/vi_32/abc/132" becomes "abc". Any other URL keeps what follows its last slash,
        // so one ending in "/pics/7.png" gives "7.png".
        name = url;
        name.remove(avatarHost + QStringLiteral("/mmopen/vi_32/"));
        name.remove(QStringLiteral("/132"));
    } else {
        name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    }
    // The name comes from the service: only a plain name of our own alphabet picks the file.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_\\-][A-Za-z0-9_.\\-]{0,127}$"));
    // The first character may not be a dot, so ".." fails, as does a name that still holds a slash
    // or a query such as "7.png?x=1". The hash depends on the URL alone, so the same avatar gets
    // the same file name each time.
    if (!plain.match(name).hasMatch()) {
        name = QStringLiteral("avatar-") +
               QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
    }
    return name;
}

// The lists are replaced whatever the reply holds, so one without data empties them; the signal
// that rebuilds the rows is sent only when there was data.
void NCHomeModel::onQueryAliasListFinish(int rescode, const QJsonObject& value) {
    Q_UNUSED(rescode);
    kelo::home::AliasLists lists = kelo::home::readAliasLists(value);
    m_selfItems = std::move(lists.self);
    m_tenantItems = std::move(lists.tenant);
    if (lists.hasData) {
        emit getAListListFinish();
    }
}

// A failed reply or one without a password emits an empty text, which
// NCHomePagesWidget::showPasswordText replaces with a placeholder.
void NCHomeModel::onQueryAliasPwdFinish(int rescode, const QJsonObject& value) {
    Q_UNUSED(rescode);
    emit getMeeingPwdFinised(
        value.value(QStringLiteral("data")).toObject().value(QStringLiteral("password")).toString());
}

void NCHomeModel::onQueryUinfoFinish(int rescode, const QJsonObject& value) {
    // During a meeting the reply is dropped before the retry count is touched, so it neither
    // schedules another request nor resets the count.
    if (m_adapter->isInMeeting()) {
        return;
    }
    if (rescode != 0) {
        // Asked again after a growing delay, a few times at most; a success starts the count anew.
        m_retry->retryLater();
        return;
    }
    m_retry->reset();
    const QJsonArray infos =
        value.value(QStringLiteral("data")).toObject().value(QStringLiteral("uinfos")).toArray();
    if (infos.isEmpty()) {
        return;
    }
    const quint64 myUid = m_adapter->loginUser().userId;
    QJsonObject mine;
    for (const QJsonValue& entry : infos) {
        const QJsonObject object = entry.toObject();
        // The test for 0 matters because idOf also gives 0 for an unusable id: without a login
        // user, such an entry would otherwise pass as the user's own.
        if (myUid != 0 && NCHttpManager::idOf(object.value(QStringLiteral("uid"))) == myUid) {
            mine = object;
            break;
        }
    }
    if (mine.isEmpty()) {
        return;
    }
    const QString name = mine.value(QStringLiteral("name")).toString();
    const QString avatar = mine.value(QStringLiteral("avarter")).toString();
    m_downloads->setDownloadDir(NCPathManager::getImagePath());
    if (!avatar.isEmpty()) {
        // The adapter first gets the remote URL; updateItemUserLocalLogo replaces it with the
        // local path once the file has arrived.
        m_adapter->updateUserHeadImage(myUid, avatar.toStdString());
        // Only the download of this URL becomes the user logo.
        m_logoUrl = avatar;
        m_downloads->startDownload(avatar, avatarFileName(avatar, m_avatarHost), QString());
        xlog::logi("PC_APP:%d:[%s]: nUid = %llu", __LINE__, "NCHomeModel::onQueryUinfoFinish",
                   static_cast<unsigned long long>(myUid));
    }
    // The two name signals differ on an empty name: setNickName then carries the uid as text,
    // while setPerCenterName passes the empty name on.
    const QString display = name.isEmpty() ? QString::number(myUid) : name;
    xlog::logi("PC_APP:%d:[%s]: user name = %s", __LINE__, "NCHomeModel::onQueryUinfoFinish",
               display.toUtf8().constData());
    emit setNickName(display);
    emit setPerCenterName(name);
    emit setPerCenterAccount(mine.value(QStringLiteral("passport")).toString());
    emit setPerCenterMobile(mine.value(QStringLiteral("mobile")).toString());
}

// Picks the uids afresh at each retry: all meeting members if there are some, else the login user
// alone. Returning without a request ends the chain, since only a failed reply schedules the next
// retry.
void NCHomeModel::retryUinfo() {
    if (m_adapter->isInMeeting()) {
        return;
    }
    QList<quint64> uids;
    for (const MeetingUser& member : m_adapter->getMeetingMembers()) {
        uids << member.uid;
    }
    if (uids.isEmpty() && m_adapter->loginUser().userId != 0) {
        uids << m_adapter->loginUser().userId;
    }
    if (!uids.isEmpty()) {
        m_http->queryListUserInfo(uids);
    }
}

void NCHomeModel::onDownloadFinish(const QString& url, const QString& downloadPath) {
    xlog::logi("PC_APP:%d:[%s]: NCHomeModel::onDownloadFinish-threadId:%llu, downloadPath = %s", __LINE__,
               "NCHomeModel::onDownloadFinish", static_cast<unsigned long long>(reinterpret_cast<quintptr>(QThread::currentThreadId())),
               downloadPath.toUtf8().constData());
    updateItemUserLocalLogo(url, downloadPath);
}

void NCHomeModel::updateItemUserLocalLogo(const QString& url, const QString& downloadPath) {
    // The download manager serves the whole program: only the avatar's own URL is the logo.
    if (m_logoUrl.isEmpty() || url != m_logoUrl) {
        return;
    }
    // Forgotten before the member check, so an avatar that arrives while there are meeting members
    // is dropped for good, and a second report of the same URL is ignored.
    m_logoUrl.clear();
    if (!m_adapter->getMeetingMembers().isEmpty()) {
        return;
    }
    m_adapter->updateUserHeadImage(UserKey::myUserKey().uid, downloadPath.toStdString());
    m_logoPath = downloadPath;
    emit updateUserLogo(m_logoPath);
    xlog::logi("PC_APP:%d:[%s]: updateUserLogo 1 : m_strLogoLocalPath = %s", __LINE__,
               "NCHomeModel::updateItemUserLocalLogo", m_logoPath.toUtf8().constData());
}
