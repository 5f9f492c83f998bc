// A log of every signal of the meeting adapter, each emission as one line of text with its
// arguments ("meetingRoleNotify(4,9001)"), in the order they reach the log's thread.
#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <mutex>

#include "doors/adapter/nc_sdk_adapter.h"

namespace kelo {
namespace test {

// The user id, when set, and the app id are joined so two keys that differ only in appid give
// different text: a key whose toString() gives "7" reads "7" with appid 0 and "7/2" with appid 2.
inline QString keyText(const UserKey& key) {
    return QString::fromStdString(key.toString()) + (key.appid != 0 ? QStringLiteral("/%1").arg(key.appid) : QString());
}

// Entries follow the map's own iteration order, each as key:uid, so expected lines must list them
// in that order. An empty map gives "{}".
inline QString mapText(const MeetingUserMap& map) {
    QStringList parts;
    for (const auto& entry : map) parts << keyText(entry.first) + ":" + QString::number(entry.second.uid);
    return "{" + parts.join(",") + "}";
}

// Only the uid of each user is kept, in list order, so a change in another field of MeetingUser
// does not show in the log. An empty list gives "[]".
inline QString listText(const QList<MeetingUser>& users) {
    QStringList parts;
    for (const MeetingUser& user : users) parts << QString::number(user.uid);
    return "[" + parts.join(",") + "]";
}

// The constructor makes all the connections, so signals emitted before it runs are not logged. The
// log is the context object of each one: Qt drops them when the log or the adapter is destroyed,
// and uses the log's thread for queued delivery.
class AdapterSignalLog : public QObject {
    // No own signals or slots: lambdas with this object as context.
public:
    // Direct: lines are written on the emitting thread; queued: on this object's thread.
    AdapterSignalLog(NCSDKAdapter* adapter, Qt::ConnectionType type = Qt::DirectConnection) {
        // The slot lambdas below capture with [=], so each holds its own copy of this helper.
        // Capturing it by reference would leave them with a dangling reference once the
        // constructor returns.
        auto add = [this](const QString& line) {
            // Set before the line is appended, so a reader that finds the line through the mutex
            // also finds the flag. With a queued connection this runs on the log's thread and the
            // flag stays false.
            if (QThread::currentThread() != thread()) m_offThread = true;
            // Direct connections can write from several emitting threads while the test reads.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines << line;
        };
        auto n = [](auto value) { return QString::number(value); };
        // A queued type makes Qt copy the arguments into an event, so their types must be known to
        // its meta-type system, and the lines appear only once the log's thread runs its event
        // loop.
        connect(adapter, &NCSDKAdapter::meetingStatusChanged, this,
                [=](uint64_t mid, int status) { add(QString("meetingStatusChanged(%1,%2)").arg(mid).arg(status)); }, type);
        connect(adapter, &NCSDKAdapter::createMeetingRes, this, [=](uint32_t res, uint64_t mid, QString code) {
            add(QString("createMeetingRes(%1,%2,%3)").arg(res).arg(mid).arg(code));
        }, type);
        connect(adapter, &NCSDKAdapter::joinMeetingRes, this,
                [=](uint32_t res, uint64_t mid, double start, uint32_t locked, QList<MeetingUser> users) {
                    // The cast drops the fraction and prints all the digits: 1700000000000.5
                    // becomes 1700000000000, where arg(double) would switch to exponent form.
                    add(QString("joinMeetingRes(%1,%2,%3,%4,%5)").arg(res).arg(mid).arg(qint64(start)).arg(locked).arg(listText(users)));
                }, type);
        connect(adapter, &NCSDKAdapter::meetingMembersChange, this, [=](MeetingUserMap adds, MeetingUserMap dels) {
            // The two-string arg() fills both places in one pass, so the text of the first map is
            // not searched for markers.
            add(QString("meetingMembersChange(%1,%2)").arg(mapText(adds), mapText(dels)));
        }, type);
        connect(adapter, &NCSDKAdapter::shareStatusChange, this, [=](UserKey key, bool start, int flag) {
            // A bool passed to arg() is promoted to int, so it reads 1 or 0 in the lines, not true
            // or false.
            add(QString("shareStatusChange(%1,%2,%3)").arg(keyText(key)).arg(start).arg(flag));
        }, type);
        connect(adapter, &NCSDKAdapter::shareKicked, this,
                [=](UserKey key, uint64_t mid) { add(QString("shareKicked(%1,%2)").arg(keyText(key)).arg(mid)); }, type);
        connect(adapter, &NCSDKAdapter::videoErrorStatus, this, [=](UserKey key, uint64_t mid, int error) {
            add(QString("videoErrorStatus(%1,%2,%3)").arg(keyText(key)).arg(mid).arg(error));
        }, type);
        connect(adapter, &NCSDKAdapter::meetingLocked, this, [=](uint64_t locked) { add("meetingLocked(" + n(locked) + ")"); }, type);
        connect(adapter, &NCSDKAdapter::meetingUserKicked, this,
                [=](bool same, int reason) { add(QString("meetingUserKicked(%1,%2)").arg(same).arg(reason)); }, type);
        connect(adapter, &NCSDKAdapter::cameraStatusChange, this,
                [=](UserKey key, bool open) { add(QString("cameraStatusChange(%1,%2)").arg(keyText(key)).arg(open)); }, type);
        connect(adapter, &NCSDKAdapter::notifyNetworkStatus, this,
                [=](bool online) { add(QString("notifyNetworkStatus(%1)").arg(online)); }, type);
        // The lambda's own type parameter hides the constructor's inside the body; the type after
        // the lambda is still the connection type.
        connect(adapter, &NCSDKAdapter::memberLeaveOffline, this, [=](MeetingUser user, int type) {
            add(QString("memberLeaveOffline(%1,%2)").arg(user.uid).arg(type));
        }, type);
        connect(adapter, &NCSDKAdapter::meetingRuleNotify, this, [=](int rule, QString value, uint64_t cts) {
            add(QString("meetingRuleNotify(%1,%2,%3)").arg(rule).arg(value).arg(cts));
        }, type);
        connect(adapter, &NCSDKAdapter::meetingRoleNotify, this,
                [=](int role, uint64_t uid) { add(QString("meetingRoleNotify(%1,%2)").arg(role).arg(uid)); }, type);
        connect(adapter, &NCSDKAdapter::meetingSpeakerNotify, this,
                [=](int speaker, uint64_t uid) { add(QString("meetingSpeakerNotify(%1,%2)").arg(speaker).arg(uid)); }, type);
        connect(adapter, &NCSDKAdapter::userCameraStatusChange, this, [=](UserKey key, bool closed) {
            add(QString("userCameraStatusChange(%1,%2)").arg(keyText(key)).arg(closed));
        }, type);
        connect(adapter, &NCSDKAdapter::userMicStatusChange, this, [=](UserKey key, bool closed) {
            add(QString("userMicStatusChange(%1,%2)").arg(keyText(key)).arg(closed));
        }, type);
        connect(adapter, &NCSDKAdapter::deviceErrorChange, this, [=] { add("deviceErrorChange()"); }, type);
        connect(adapter, &NCSDKAdapter::setMicError, this, [=] { add("setMicError()"); }, type);
        connect(adapter, &NCSDKAdapter::setCameraError, this, [=] { add("setCameraError()"); }, type);
        connect(adapter, &NCSDKAdapter::leaveMeetingNotify, this, [=] { add("leaveMeetingNotify()"); }, type);
        // The message text is filled in last, so a "%1" inside it stays as it is.
        connect(adapter, &NCSDKAdapter::imMsgNotify, this,
                [=](uint64_t uid, QString text) { add(QString("imMsgNotify(%1,%2)").arg(uid).arg(text)); }, type);
        connect(adapter, &NCSDKAdapter::pingStatusNotify, this,
                [=](int status, int tries) { add(QString("pingStatusNotify(%1,%2)").arg(status).arg(tries)); }, type);
        connect(adapter, &NCSDKAdapter::meetingPwdChanged, this, [=](QString pwd) { add("meetingPwdChanged(" + pwd + ")"); }, type);
        connect(adapter, &NCSDKAdapter::meetingNameChanged, this, [=](QString name) { add("meetingNameChanged(" + name + ")"); }, type);
        connect(adapter, &NCSDKAdapter::netLevelChange, this, [=](int level) { add("netLevelChange(" + n(level) + ")"); }, type);
        connect(adapter, &NCSDKAdapter::sigMyShareChange, this, [=](bool share) { add(QString("sigMyShareChange(%1)").arg(share)); }, type);
        connect(adapter, &NCSDKAdapter::sigSyncMeetingCount, this, [=](int count) { add("sigSyncMeetingCount(" + n(count) + ")"); }, type);
        connect(adapter, &NCSDKAdapter::sigQueryGuestUserInfoRes, this,
                [=](QList<MeetingUser> users) { add("sigQueryGuestUserInfoRes(" + listText(users) + ")"); }, type);
        connect(adapter, &NCSDKAdapter::sigVolumeChange, this, [=](VolumeMap volumes) {
            QStringList parts;
            // Iterators are used because a range-for over a Qt map yields values without their
            // keys. Two users could read "{9001:40,9002:0}".
            for (auto at = volumes.begin(); at != volumes.end(); ++at) parts << QString("%1:%2").arg(at.key()).arg(at.value());
            add("sigVolumeChange({" + parts.join(",") + "})");
        }, type);
        connect(adapter, &NCSDKAdapter::sigRecordError, this, [=](int error) { add("sigRecordError(" + n(error) + ")"); }, type);
        // The result is flattened into the last two fields, its code and then its meetingId.
        connect(adapter, &NCSDKAdapter::meetingIdByCodeRes, this, [=](quint64 request, QString code, MeetingCodeResult r) {
            add(QString("meetingIdByCodeRes(%1,%2,%3,%4)").arg(request).arg(code).arg(r.code).arg(r.meetingId));
        }, type);
    }

    // Returns a copy made under the lock and leaves the log as it was, so a later call returns
    // these lines again.
    QStringList lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Reads and empties in one locked step, so a line written meanwhile is either in this result
    // or in the next one, never lost between the two.
    QStringList take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList out;
        out.swap(m_lines);
        return out;
    }
    int size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    // Whether a line was written on another thread than the log's.
    bool sawOtherThread() const { return m_offThread; }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    QStringList m_lines;
    // Atomic because it is written and read outside the mutex. Once true it stays true; take()
    // does not reset it.
    std::atomic<bool> m_offThread{false};
};

} // namespace test
} // namespace kelo
