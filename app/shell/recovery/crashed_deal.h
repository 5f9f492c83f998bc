// CrashedDeal: finishes what a crash interrupted while the user was recording a meeting locally.
//
// While the program runs it writes a heartbeat into the settings every 10 seconds. After a
// login it looks at what the previous run left behind: when that run died during a local
// recording it either offers to return to the same meeting (and resume the recording once the
// meeting is joined again) or has the recorded pieces joined into a video file at once. It
// decides and announces through its signals; the main window, the home window and the
// recording manager do the work.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class NCConfig;

class CrashedDeal : public QObject {
    Q_OBJECT
public:
    // Resolves a meeting code to its meeting id, or to the query's failure code (2001 or less).
    using MeetingCodeQuery = std::function<quint64(const QString& code)>;

    // Results of the meeting-code query up to this value mean the meeting is gone or the query
    // failed.
    static constexpr quint64 kMeetingGoneLimit = 2001;
    // A heartbeat older than this (seconds) means the meeting has long moved on.
    static constexpr qint64 kMaxHeartbeatAgeSeconds = 300;
    static constexpr int kHeartbeatIntervalMs = 10000;

    // The one object of the program, on NCConfig::getInstance; made on first call.
    static CrashedDeal* getInstance();

    // An object on the given settings (not owned); starts the heartbeat.
    explicit CrashedDeal(NCConfig* config, QObject* parent = nullptr);
    ~CrashedDeal() override;

    // The query used by dealCrashed; without one every code counts as gone.
    void setMeetingCodeQuery(MeetingCodeQuery query);

    // Called after each successful login with the decimal text of the signed-in user's id.
    void dealCrashed(const QString& currentUserId);
    // Called after every successful join with the meeting's code.
    void joinMeetingRes(const QString& code);

    bool isRejoinPending() const { return m_pendingRejoin; }
    const QTimer* heartbeatTimer() const { return &m_heartbeat; }

public slots:
    // The user chose to return to the meeting.
    void recoverMeeting();
    // The user declined.
    void closeRecover();

signals:
    void sigReJoinMeeting(QString code, QString passWord);
    void sigShowJoinWidget(QString code);
    void sigStartRecording();
    void sigMergeRecording(QString path, bool singleFile);
    void sigShowRecoveryTip();

private:
    void heartbeat();
    void merge(const char* reason);

    NCConfig* m_config;
    MeetingCodeQuery m_query;
    QTimer m_heartbeat;
    bool m_pendingRejoin = false;
};
