/*
 * Turns roster changes, user-information replies, finished downloads and guest paging into calls
 * on the window's parts and hooks. The free functions hold the decisions; the handlers gather
 * their inputs from the adapter and hooks and act on the result. An added member leads to
 * queryUserInfo, a reply given to onQueryUinfoFinish settles names and asks for head images, and
 * onDownloadFinish puts the file on matching tiles. The adapter and the hooks object are used
 * without a null check and must be set, while panels, layouts and rows may be null.
 */
#include "meeting/window/member_events.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "doors/adapter/log_number.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_download_manager.h"
#include "doors/web/nc_http_manager.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/members/member_list_model.h"
#include "shell/widgets/plain_text.h"

namespace kelo {
namespace meetingwindow {

namespace member_events_detail {

QString windowText(const char* id) {
    return QCoreApplication::translate("NCMeetingWidget", id);
}

constexpr int kRetryCapMs = 5000;
// Set after a capped delay. The next failure counts 16 and waits between 200 * 16 = 3200 and 299 *
// 16 = 4784 ms, so the delay drops below the cap again instead of staying on it.
constexpr int kRetryCappedFailures = 15;
constexpr int kGuestGapMinMs = 100;
constexpr int kGuestGapSpreadMs = 400;
constexpr int kMemberGridPage = 0;

} // namespace member_events_detail

using namespace member_events_detail;

// ---- plain rules

int userInfoRetryDelayMs(int& failures, int r, int rCapped) {
    // The delay grows linearly with the count. With r = 50 the first failure waits 250 ms, the
    // tenth 2500 ms and the twentieth exactly 5000 ms, which is still not capped; the twenty-first
    // gives 5250 and so returns 5000 + rCapped.
    ++failures;
    // 64-bit product: a count that kept growing never wraps into a short delay.
    const int64_t delay = static_cast<int64_t>(200 + r) * failures;
    if (delay > kRetryCapMs) {
        failures = kRetryCappedFailures;
        return kRetryCapMs + rCapped;
    }
    return static_cast<int>(delay);
}

int& userInfoFailures() {
    static int failures = 0;  // GUI thread only
    return failures;
}

QString avatarHostPrefix() {
    QString host = qEnvironmentVariable("KELO_AVATAR_HOST");
    if (host.isEmpty())
        host = QStringLiteral("https://avatar.kelo.example");
    // Trailing slashes go so that a single slash stands before mmopen. Otherwise headImageFileName
    // would not find the prefix in an ordinary image URL.
    while (host.endsWith('/'))
        host.chop(1);
    return host + QStringLiteral("/mmopen");
}

// For a prefix P, the URL P/vi_32/abc/132 becomes abc. A URL without the prefix is cut after its
// last slash: with no slash at all it is kept whole, because lastIndexOf gives -1 and mid starts
// at 0, and one ending in a slash gives an empty name.
QString headImageFileName(const QString& url, const QString& avatarPrefix) {
    if (!avatarPrefix.isEmpty() && url.contains(avatarPrefix)) {
        QString name = url;
        name.remove(avatarPrefix + QStringLiteral("/vi_32/"));
        name.remove(QStringLiteral("/132"));
        return name;
    }
    return url.mid(url.lastIndexOf('/') + 1);
}

QList<UserInfoItem> userInfoItems(const QJsonObject& reply) {
    QList<UserInfoItem> items;
    const QJsonArray list = reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("uinfos")).toArray();
    for (const QJsonValue& value : list) {
        if (!value.isObject()) {
            xlog::logw("PC_APP:%d:[%s]: an item that is no object, left out", __LINE__, "userInfoItems");
            continue;
        }
        const QJsonObject object = value.toObject();
        UserInfoItem item;
        item.uid = NCHttpManager::idOf(object.value(QStringLiteral("uid")));
        if (item.uid == 0) {
            xlog::logw("PC_APP:%d:[%s]: an item without a usable uid, left out", __LINE__, "userInfoItems");
            continue;
        }
        item.name = object.value(QStringLiteral("name")).toString();
        // The key is matched in exactly this spelling; when it is absent the string is empty and
        // onQueryUinfoFinish skips the head-image steps.
        item.headImage = object.value(QStringLiteral("avarter")).toString();
        items.append(item);
    }
    return items;
}

// All conditions must hold. The times are unsigned: an entry 599 ms old is toasted and one 600 ms
// old is not, and an addTime later than now wraps to a huge difference, which also suppresses the
// toast.
bool joinToastDue(const JoinToastFacts& f) {
    return f.uid != f.ownUid && f.countedMembers <= kSmallMeeting && !f.joinUids.contains(QString::number(f.uid)) &&
           !f.castScreen && f.flag != kMemberFlagGuest && f.now - f.addTime < kJoinToastWindowMs &&
           f.flag != kMemberFlagCastEntry;
}

MeetingUser displayPlaceholder() {
    return MeetingUser(1, 1, 1);
}

QList<MeetingUser> displayList(const QList<MeetingUser>& roster, const DisplayFacts& facts) {
    QList<MeetingUser> out;
    if (facts.videoMode != 1) {
        for (const MeetingUser& user : roster) {
            if (facts.noVideoFilter && user.camera == kMemberDeviceClosed && user.speaker != kMemberSpeaker)
                continue;
            out.append(user);
        }
        return out;
    }
    // The else-if chain adds a member at most once, even a speaker who also shares. An own share
    // does not count here: the own member is taken only as speaker or with an open camera.
    for (const MeetingUser& user : roster) {
        if (user.speaker == kMemberSpeaker) {
            xlog::logi("PC_APP:%d:[%s]: user.uid=%llu, user.speaker == 1", __LINE__, "NCMeetingWidget::meetingUsers",
                       kelo::ull(user.uid));
            out.append(user);
        } else if (user.uid == facts.shareUid && facts.isShareScreen && user.uid != facts.ownUid) {
            xlog::logi("PC_APP:%d:[%s]: user.uid == m_stCurShareKey.uid && m_bIsShareScreen, "
                       "m_stCurShareKey.uid=%llu, m_bIsShareScreen=%d",
                       __LINE__, "NCMeetingWidget::meetingUsers", kelo::ull(facts.shareUid), facts.isShareScreen);
            out.append(user);
        } else if (user.uid == facts.ownUid && user.camera == kMemberDeviceOpen) {
            xlog::logi("PC_APP:%d:[%s]: myuser.camera == 0", __LINE__, "NCMeetingWidget::meetingUsers");
            out.append(user);
        }
    }
    // Two cases put the placeholder in front: the one member is someone else while a user other
    // than the own one shares, or it is the own member with speaker 0. For example, the own open
    // camera alone gives placeholder, own; the own user speaking alone stays a list of one.
    if (out.size() == 1) {
        const MeetingUser& only = out.front();
        const bool otherShares = facts.isShareScreen && facts.shareUid != facts.ownUid;
        const bool own = only.uid == facts.ownUid;
        if ((!own && otherShares) || (own && only.speaker == 0)) {
            out.insert(0, displayPlaceholder());
            xlog::logi("PC_APP:%d:[%s]: insert fake user", __LINE__, "NCMeetingWidget::meetingUsers");
        }
    }
    return out;
}

// The counters are left as they are, so the next batch continues from m_insertTimes in the new
// list unless resetCounters was called.
void GuestPager::reset(const QList<uint64_t>& uids) {
    m_uids = uids;
    m_batchSize = kBatchSize;
}

void GuestPager::resetCounters() {
    m_insertTimes = 0;
    m_priIndex = 0;
    m_lastIndex = 0;
}

// The size test comes first because batchCount divides by m_batchSize. With 250 uids the calls
// give indices 0 to 99, then 100 to 199, then an empty list that leaves the counters unchanged.
std::list<uint64_t> GuestPager::nextBatch() {
    std::list<uint64_t> batch;
    if (m_batchSize <= 0 || m_insertTimes >= batchCount())
        return batch;
    m_priIndex = m_insertTimes * m_batchSize;
    m_lastIndex = m_priIndex + m_batchSize;
    for (int i = m_priIndex; i < m_lastIndex && i < m_uids.size(); ++i) {
        xlog::logi("PC_APP:%d:[%s]: uid = %llu", __LINE__, "NCMeetingWidget::onQueryGuestUids", kelo::ull(m_uids.at(i)));
        batch.push_back(m_uids.at(i));
    }
    xlog::logi("PC_APP:%d:[%s]: m_nPriIndex = %d, m_nLastIndex = %d, m_nInsertTimes = %d", __LINE__,
               "NCMeetingWidget::onQueryGuestUids", m_priIndex, m_lastIndex, m_insertTimes);
    ++m_insertTimes;
    return batch;
}

// ---- the handlers

MemberEvents::MemberEvents(WindowParts parts, std::shared_ptr<WindowHooks> hooks, QObject* parent)
    : QObject(parent), m_parts(parts), m_hooks(std::move(hooks)) {
    NCSDKAdapter* a = m_parts.adapter;
    // Queued delivery runs the handlers from the event loop, not inside the adapter's emit, with
    // copies of the arguments. The roster they read from the adapter may therefore be newer than
    // the change they were handed.
    connect(a, &NCSDKAdapter::meetingMembersChange, this, &MemberEvents::onMeetingMembersChange, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::sigUserUpdate, this, &MemberEvents::onUserUpdateEvent, Qt::QueuedConnection);
}

MemberEvents::~MemberEvents() = default;

bool MemberEvents::online() const {
    return m_hooks->isOnline ? m_hooks->isOnline() : m_parts.adapter->isNetworkOnline();
}

void MemberEvents::toast(const char* id, const QString& arg) {
    QString text = windowText(id);
    // Tests for null, not empty: the default argument is null and leaves the text untouched, while
    // an empty but non-null string still fills the placeholder.
    if (!arg.isNull())
        text = text.arg(kelo::plaintext::isolated(arg));
    hookCall(m_hooks->toast, text);
}

// Gives 0 to n - 1 from Qt's generator. A random hook takes its place and must keep the same
// range, since the retry and guest delays are computed from it without a check.
int MemberEvents::draw(int n) const {
    return m_hooks->random ? m_hooks->random(n) : static_cast<int>(QRandomGenerator::global()->bounded(n));
}

UserKey MemberEvents::curShareKey() const {
    return hookOr(m_hooks->curShareKey, UserKey());
}

void MemberEvents::onMeetingMembersChange(MeetingUserMap adds, MeetingUserMap dels) {
    NCSDKAdapter* a = m_parts.adapter;
    xlog::logi("PC_APP:%d:[%s]: adds size=%d, dels size=%d", __LINE__, "NCMeetingWidget::onMeetingMembersChange",
               static_cast<int>(adds.size()), static_cast<int>(dels.size()));
    // Offline: the user is told, and the change is applied all the same, so the roster, tiles and
    // rows stay in step.
    if (!online())
        toast("error_net");
    const uint64_t own = UserKey::myUserKey().uid;

    // The own key among the departed of a small meeting: tiles of members no longer present go.
    for (const auto& entry : dels) {
        if (a->getMeetingUserCount(1) > kSmallMeeting)
            break;
        if (entry.first.uid == own)
            hookCall(m_hooks->removeAbsentPlayers);
    }

    for (const auto& entry : dels) {
        const UserKey& key = entry.first;
        const MeetingUser& user = entry.second;
        xlog::logi("PC_APP:%d:[%s]: del uid=%s", __LINE__, "NCMeetingWidget::onMeetingMembersChange",
                   key.toString().c_str());
        // Read anew for each departed entry, because the branch below resets the key: a second
        // entry with the same uid then does not end the share again.
        const UserKey share = curShareKey();
        if (share.uid != 0 && key.uid == share.uid) {
            hookCall(m_hooks->setCurShareKey, UserKey());
            hookCall(m_hooks->screenStatusChanged, false);
            hookCall(m_hooks->setShareScreen, false);
            xlog::logi("PC_APP:%d:[%s]: m_pStackedWidget->setCurrentIndex(MEETING_TAB_ALL);", __LINE__,
                       "NCMeetingWidget::onMeetingMembersChange");
            if (m_parts.stack != nullptr)
                m_parts.stack->setCurrentIndex(kMemberGridPage);
            hookCall(m_hooks->updatePageManageWidget);
            hookCall(m_hooks->updateUserLayout);
        }
        if (user.speaker == kMemberSpeaker)
            emit speakerLeft(key.uid);
        if (m_parts.videoLayout != nullptr && !m_bTilesElsewhere) {
            // A local copy of the map, so a stopPlay that changes the layout's own map does not
            // disturb this loop. Only the first tile found for the uid is stopped per entry.
            const auto players = m_parts.videoLayout->getUserPlayerMap();
            for (auto it = players.cbegin(); it != players.cend(); ++it) {
                if (it.key().uid == key.uid) {
                    hookCall(m_hooks->stopPlay, UserKey(it.key()), true);
                    break;
                }
            }
        }
    }

    const QList<MeetingUser> members = a->getMeetingMembers();
    const int n = members.size();
    if (n > 1) {
        if (m_parts.codePanel != nullptr)
            m_parts.codePanel->hide();
        if (m_parts.infoStrip != nullptr)
            m_parts.infoStrip->startMeetingTime(static_cast<double>(m_hooks->now ? m_hooks->now() : protoSystemTime64()));
    }
    // The count must be exactly 5: going from 4 to 6 in one change opens nothing and leaves the
    // flag set for a later change that ends at 5.
    if (a->loginUser().userId == a->getCreatorUid() && n == kSmallMeeting && m_bAutoShowMemberList) {
        // The creator sees the member list open by itself once, when the fifth member is there.
        hookCall(m_hooks->openMemberList);
        m_bAutoShowMemberList = false;
    }
    if (!m_bTilesElsewhere) {
        hookCall(m_hooks->updateUserLayout);
        hookCall(m_hooks->updatePageManageWidget);
    }

    for (const auto& entry : adds) {
        if (entry.first.uid != own)
            hookCall(m_hooks->queryUserInfo, QList<quint64>{entry.first.uid});
    }
    if (m_parts.infoStrip != nullptr)
        m_parts.infoStrip->setMicOpenCount(a->getMicOpenMemberCount());

    if (!hookOr(m_hooks->isConnected, true))
        xlog::logi("PC_APP:%d:[%s]: onMeetingMembersChange, m_bIsConnectApVpSucess=0", __LINE__,
                   "NCMeetingWidget::onMeetingMembersChange");
    // pendingAdds and pendingDels return these maps, which hold the change only while
    // tabBarIndexChanged runs. The layout hooks called above run before this point and do not see
    // it.
    m_mapAddUsers = adds;
    m_mapDelUsers = dels;
    const int index = m_parts.stack != nullptr ? m_parts.stack->currentIndex() : kMemberGridPage;
    xlog::logi("PC_APP:%d:[%s]: onTabBarIndexChanged, index = %d", __LINE__, "NCMeetingWidget::onMeetingMembersChange",
               index);
    if (!m_bTilesElsewhere)
        hookCall(m_hooks->tabBarIndexChanged, index);
    m_mapAddUsers.clear();
    m_mapDelUsers.clear();

    // Arrivals are handled before departures, so a member in both maps is treated as departed
    // last.
    if (m_parts.memberRows != nullptr) {
        for (const auto& entry : adds)
            m_parts.memberRows->updateAddUserItem(entry.second);
        for (const auto& entry : dels)
            m_parts.memberRows->updateDelUserItem(entry.second);
    }
}

void MemberEvents::meetingUsers(QList<MeetingUser>& out) const {
    out.clear();
    DisplayFacts facts;
    facts.videoMode = hookOr(m_hooks->videoMode, 0);
    facts.noVideoFilter = hookOr(m_hooks->noVideoFilter, false);
    facts.ownUid = UserKey::myUserKey().uid;
    facts.shareUid = curShareKey().uid;
    facts.isShareScreen = hookOr(m_hooks->isShareScreen, false);
    out = displayList(m_parts.adapter->getMeetingMembers(), facts);
}

void MemberEvents::onQueryUinfoFinish(int resCode, QJsonObject result) {
    NCSDKAdapter* a = m_parts.adapter;
    // Offline: told, and the reply is used all the same.
    if (!online())
        toast("error_net");
    xlog::logi("PC_APP:%d:[%s]: %s", __LINE__, "NCMeetingWidget::onQueryUinfoFinish",
               QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    xlog::logi("PC_APP:%d:[%s]: NCMeetingWidget::onQueryUinfoFinish, rescode = %d", __LINE__,
               "NCMeetingWidget::onQueryUinfoFinish", resCode);

    if (resCode != 0) {
        // Drawn in separate statements, which fixes their order for a random hook; as function
        // arguments C++ would leave it open.
        const int r = draw(100);
        const int rCapped = draw(1000);
        const int delay = userInfoRetryDelayMs(userInfoFailures(), r, rCapped);
        xlog::logi("PC_APP:%d:[%s]: retry time=%d", __LINE__, "NCMeetingWidget::onQueryUinfoFinish", delay);
        // The roster is read when the timer fires, so the new request covers the members present
        // then, not just those of the failed one.
        auto retry = [this] {
            QList<quint64> uids;
            for (const MeetingUser& user : m_parts.adapter->getMeetingMembers())
                uids.append(user.uid);
            hookCall(m_hooks->queryUserInfo, uids);
        };
        if (m_hooks->later)
            m_hooks->later(delay, retry);
        else
            QTimer::singleShot(delay, this, retry);
        return;
    }
    // Resets the count for the whole process: a success in one window also shortens the next retry
    // of another.
    userInfoFailures() = 0;

    const uint64_t own = UserKey::myUserKey().uid;
    const UserKey share = curShareKey();
    const QString prefix = avatarHostPrefix();
    for (const UserInfoItem& item : userInfoItems(result)) {
        // Name precedence, highest first: the name already in the roster, for the own uid the
        // adapter's on-meeting name when no custom name is set, the reply's name, and last the uid
        // as digits.
        QString name = item.name;
        const uint64_t uid = item.uid;
        if (!item.headImage.isEmpty()) {
            a->updateUserHeadImage(uid, item.headImage.toStdString());
            const QString fileName = headImageFileName(item.headImage, prefix);
            xlog::logi("PC_APP:%d:[%s]: user Logo FileName : %s ", __LINE__, "NCMeetingWidget::onQueryUinfoFinish",
                       fileName.toUtf8().constData());
            hookCall(m_hooks->downloadHeadImage, item.headImage, fileName);
        }
        if (uid == own && !a->getIsCustomName() && !a->getOnMeetingUserName().isEmpty())
            name = a->getOnMeetingUserName();

        const MeetingUser entry = a->getMeetingUserInfo(uid);
        if (!entry.name.isEmpty()) {
            name = entry.name;
        } else {
            if (name.isEmpty())
                name = QString::number(uid);
            a->setMeetingUserName(uid, name.toStdString());
            xlog::logi("PC_APP:%d:[%s]: uid = %llu, name = %s", __LINE__, "NCMeetingWidget::onQueryUinfoFinish",
                       kelo::ull(uid), name.toUtf8().constData());
            if (m_parts.videoLayout != nullptr)
                m_parts.videoLayout->setMeetingName(UserKey(uid, 0, 0), name);
            if (share.uid != 0 && uid == share.uid) {
                a->setMeetingUserName(uid, name.toStdString());
                NCShareVideoWidget* tile =
                    m_parts.screenLayout != nullptr ? m_parts.screenLayout->getSharePlayer() : nullptr;
                if (tile != nullptr && hookOr(m_hooks->isShareScreen, false)) {
                    // The two-argument arg fills both places in one pass, so a name containing %2
                    // is kept as text and not replaced by the sharing title.
                    const QString shareName =
                        windowText("%1-%2").arg(kelo::plaintext::isolated(name),
                                                windowText("title_DesktopScreen_sharing"));
                    tile->setMeetingName(shareName);
                    if (m_parts.videoLayout != nullptr)
                        m_parts.videoLayout->setMeetingName(share, shareName);
                }
            }
        }

        // Checked for every item of every reply; the age limit and joinUids, not a stored marker,
        // keep long-present members from being announced by later replies.
        JoinToastFacts facts;
        facts.uid = uid;
        facts.ownUid = own;
        facts.countedMembers = a->getMeetingUserCount(1);
        facts.joinUids = hookOr(m_hooks->joinUids, QStringList());
        facts.castScreen = hookOr(m_hooks->isCastScreen, false);
        facts.flag = entry.flag;
        facts.addTime = entry.addTime;
        facts.now = m_hooks->now ? m_hooks->now() : protoSystemTime64();
        if (joinToastDue(facts))
            toast("attend_meeting", name.isEmpty() ? QString::number(uid) : name);

        // Read again, because entry was copied before the name was written and would refresh the
        // row without it.
        if (m_parts.memberRows != nullptr)
            m_parts.memberRows->updateUserInfo(a->getMeetingUserInfo(uid));
    }

    // Runs after the loop so that a name set above is used. The tip stays pending until the
    // sharer's roster entry carries the cast flag, then is shown once and cleared.
    if (hookOr(m_hooks->shareKickTip, false)) {
        const MeetingUser sharer = a->getMeetingUserInfo(share.uid);
        if (share.uid != 0 && sharer.flag == kMemberFlagCastEntry) {
            toast("kicked_msg_tip", sharer.name.isEmpty() ? QString::number(sharer.uid) : sharer.name);
            hookCall(m_hooks->setShareKickTip, false);
        }
    }
}

void MemberEvents::onDownloadFinish(QString url, QString downloadPath) {
    xlog::logi("PC_APP:%d:[%s]: NCMeetingWidget::onDownloadFinish-threadId:%llu", __LINE__,
               "NCMeetingWidget::onDownloadFinish", kelo::ull(reinterpret_cast<uintptr_t>(QThread::currentThreadId())));
    emit headImageReady(url, downloadPath);
    for (const MeetingUser& user : m_parts.adapter->getMeetingMembers()) {
        xlog::logi("PC_APP:%d:[%s]: uid = %llu ,url = %s", __LINE__, "NCMeetingWidget::onDownloadFinish",
                   kelo::ull(user.uid), user.headImage.toUtf8().constData());
        // Members are matched by URL, so one file serves all who share it, and a member whose URL
        // has changed since is passed over. Without the empty test an empty url would match every
        // member without a head image.
        if (user.headImage.isEmpty() || user.headImage != url)
            continue;
        m_mapHeadImages[user.uid] = downloadPath;
        hookCall(m_hooks->setHeadImage, user.uid, downloadPath);
        if (m_parts.videoLayout == nullptr)
            continue;
        for (NCVideoWidget* tile : m_parts.videoLayout->getUseWidgetQueue()) {
            if (tile->getUserKey().uid == user.uid) {
                tile->setHeadImage(user.uid, m_mapHeadImages.value(user.uid));
                tile->update();
                break;
            }
        }
    }
}

void MemberEvents::onUserUpdateEvent(QList<MeetingUser> users) {
    if (m_parts.memberRows == nullptr)
        return;
    for (const MeetingUser& user : users)
        m_parts.memberRows->updateUserInfo(user);
}

// Takes a snapshot of the guest uids, fetched with type 2. With 99 guests there is no full batch,
// and nothing is scheduled.
void MemberEvents::queryGuestUids() {
    NCSDKAdapter* a = m_parts.adapter;
    xlog::logi("PC_APP:%d:[%s]: guest count = %d", __LINE__, "NCMeetingWidget::queryGuestUids",
               a->getMeetingUserCount(2));
    std::list<uint64_t> uids;
    a->getUidList(&uids, 2);
    m_guests.reset(QList<uint64_t>(uids.begin(), uids.end()));
    if (m_guests.batchCount() == 0)
        return;
    scheduleGuestBatch(m_guests.batchCount());
}

// Each step asks for one batch and then schedules the next, so a chain begun with remaining 3 runs
// at 3, 2 and 1 and stops at 0. Visibility is tested before the wait and again when it ends, and a
// hidden panel breaks the chain.
void MemberEvents::scheduleGuestBatch(int remaining) {
    if (remaining <= 0 || m_parts.memberPanel == nullptr || !m_parts.memberPanel->isVisible())
        return;
    const int gap = kGuestGapMinMs + draw(kGuestGapSpreadMs);
    auto step = [this, remaining] {
        if (m_parts.memberPanel == nullptr || !m_parts.memberPanel->isVisible())
            return;
        onQueryGuestUids();
        scheduleGuestBatch(remaining - 1);
    };
    if (m_hooks->later)
        m_hooks->later(gap, step);
    else
        QTimer::singleShot(gap, this, step);
}

// The pager decides what is sent, not the step count: when remaining includes batches already
// asked for, the surplus steps get an empty list and send no request.
void MemberEvents::onQueryGuestUids() {
    const std::list<uint64_t> batch = m_guests.nextBatch();
    if (batch.empty())
        return;
    m_parts.adapter->queryMeetingUserByUids(batch, 2);
}

} // namespace meetingwindow
} // namespace kelo
