// MemberEvents: the meeting window's side of the roster. It applies the adapter's member changes
// to the tiles, counters and member list, works out the display list the tile layout is computed
// from, takes the web API's user information (names, head images, with a randomised growing
// retry), the head-image downloads and the adapter's user updates, and asks for guest members in
// batches. The plain rules under it (retry delays, file names, the join toast, the display list,
// the reply's items, guest batches) are free functions that tests drive as tables.
//
// GUI thread only: the adapter's signals reach it queued.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <list>
#include <memory>

#include "doors/adapter/meeting_user.h"
#include "meeting/window/window_hooks.h"

namespace kelo {
namespace meetingwindow {

// ---- plain rules

// The delay before the user information is asked for again after a failed reply. failures is
// the count of failed replies in a row, grown by one here; r (0..99) and rCapped (0..999) are the
// random parts. A delay above 5000 ms becomes 5000 + rCapped and sets failures to 15.
int userInfoRetryDelayMs(int& failures, int r, int rCapped);
// The process-wide count of failed user-information replies in a row (shared by every window).
int& userInfoFailures();

// The head-image prefix of the external avatar host: KELO_AVATAR_HOST (an HTTPS address, by
// default "https://avatar.kelo.example") followed by "/mmopen".
QString avatarHostPrefix();
// The local file name of a head image: for the external avatar host the URL without
// "<prefix>/vi_32/" and without every "/132"; otherwise the part after the URL's last "/".
QString headImageFileName(const QString& url, const QString& avatarPrefix);

// One item of a user-information reply.
struct UserInfoItem {
    uint64_t uid = 0;
    QString name;
    QString headImage;
};
// The items of a reply's "data"."uinfos", in order. Items that are not objects, or whose uid is
// not a 64-bit id above 0, are left out.
QList<UserInfoItem> userInfoItems(const QJsonObject& reply);

// Whether a member's arrival is toasted when its user information comes.
struct JoinToastFacts {
    uint64_t uid = 0;
    uint64_t ownUid = 0;
    int countedMembers = 0;     // members of type 1
    QStringList joinUids;       // the members of the last join result
    bool castScreen = false;    // the window is a cast into the meeting
    int flag = 0;               // the roster entry's flag
    uint64_t addTime = 0;       // ms since the epoch at which the entry entered the roster
    uint64_t now = 0;           // ms since the epoch
};
bool joinToastDue(const JoinToastFacts& facts);
// Members counted at most so that arrivals are toasted and the own tiles are tidied at a leave.
constexpr int kSmallMeeting = 5;
// Arrivals older than this (ms) are not toasted.
constexpr uint64_t kJoinToastWindowMs = 600;

// What the display list depends on besides the roster.
struct DisplayFacts {
    int videoMode = 0;           // 1: quick speed mode
    bool noVideoFilter = false;  // members without camera and voice are left out
    uint64_t ownUid = 0;
    uint64_t shareUid = 0;       // the member whose share is on show (0: none)
    bool isShareScreen = false;
};
// The members the tile layout is computed from, in roster order; in quick speed mode the
// speaker, a sharing member and the own open camera, with a placeholder (uid 1) first where the
// one member taken would otherwise stand alone.
QList<MeetingUser> displayList(const QList<MeetingUser>& roster, const DisplayFacts& facts);
// The placeholder of the quick speed mode.
MeetingUser displayPlaceholder();

// The guest members, asked for in batches of uids.
class GuestPager {
public:
    static constexpr int kBatchSize = 100;
    // Starts over with the guests' uids; the batch size is 100 from the start.
    void reset(const QList<uint64_t>& uids);
    // Forgets how many batches were asked (the member panel opened).
    void resetCounters();
    // The uids of the next batch (empty when every full batch was asked); the counter moves on.
    std::list<uint64_t> nextBatch();
    // Full batches of the list; uids after the last full batch are never asked.
    int batchCount() const { return m_uids.size() / m_batchSize; }
    int insertTimes() const { return m_insertTimes; }
    int priIndex() const { return m_priIndex; }
    int lastIndex() const { return m_lastIndex; }

private:
    QList<uint64_t> m_uids;
    int m_batchSize = kBatchSize;
    int m_insertTimes = 0;
    int m_priIndex = 0;
    int m_lastIndex = 0;
};

// ---- the handlers

class MemberEvents : public QObject {
    Q_OBJECT
public:
    // Connects to the adapter's member and user signals (queued) and to the download manager.
    MemberEvents(WindowParts parts, std::shared_ptr<WindowHooks> hooks, QObject* parent = nullptr);
    ~MemberEvents() override;

    WindowHooks& hooks() { return *m_hooks; }
    // The tile layout pass takes member changes on its own connection (tile release, layout and
    // paging): the member change here then leaves the tiles alone.
    void setTilesFollowChangesElsewhere(bool elsewhere) { m_bTilesElsewhere = elsewhere; }

    // The display list (see displayList), read by the page count and the layout pass.
    void meetingUsers(QList<MeetingUser>& out) const;
    // The change the layout pass reads while it runs inside a member change; empty otherwise.
    const MeetingUserMap& pendingAdds() const { return m_mapAddUsers; }
    const MeetingUserMap& pendingDels() const { return m_mapDelUsers; }
    // Head images downloaded for members, by uid.
    QMap<uint64_t, QString> headImages() const { return m_mapHeadImages; }
    bool autoShowMemberList() const { return m_bAutoShowMemberList; }
    const GuestPager& guestPager() const { return m_guests; }

    // Asks for the guests in batches of 100, a random 100 to 499 ms apart, while the member panel
    // is visible; runs on the GUI thread without blocking it.
    void queryGuestUids();
    // The member panel opened: the batches are counted from the start again.
    void resetGuestPaging() { m_guests.resetCounters(); }

public slots:
    void onMeetingMembersChange(MeetingUserMap adds, MeetingUserMap dels);
    void onQueryUinfoFinish(int resCode, QJsonObject result);
    void onDownloadFinish(QString url, QString downloadPath);
    void onUserUpdateEvent(QList<MeetingUser> users);
    void onQueryGuestUids();

signals:
    // A head image is on disk (the member list rows take it).
    void headImageReady(QString url, QString downloadPath);
    // A departing speaker: the speaker change runs with 0 before its tile goes.
    void speakerLeft(uint64_t uid);

private:
    bool online() const;
    void toast(const char* id, const QString& arg = QString());
    UserKey curShareKey() const;
    int draw(int n) const;
    void scheduleGuestBatch(int remaining);

    WindowParts m_parts;
    std::shared_ptr<WindowHooks> m_hooks;
    bool m_bAutoShowMemberList = true;
    bool m_bTilesElsewhere = false;
    MeetingUserMap m_mapAddUsers;
    MeetingUserMap m_mapDelUsers;
    QMap<uint64_t, QString> m_mapHeadImages;
    GuestPager m_guests;
};

} // namespace meetingwindow
} // namespace kelo
