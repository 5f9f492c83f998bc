// CrashedDeal: finishes what a crash interrupted while the user was recording a meeting locally.
//
// While the program runs it writes a heartbeat into the settings every 10 seconds. After a
// login it looks at what the previous runs left behind: when the last run died during a local
// recording it either offers to return to the same meeting (and resume the recording once the
// meeting is joined again) or has the recorded pieces joined into a video file at once; every
// other recording whose pieces are still not joined (a join that a kill or a quit broke off) is
// joined at once, however that run ended. A recording stays marked until its join has
// committed. It decides and announces through its signals; the main window, the home window
// and the recording manager do the work.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class NCConfig;

class CrashedDeal : public QObject {
    Q_OBJECT
public:
    // Receives the answer of a meeting-code query: the meeting id, or the query's failure code
    // (2001 or less). It may be called at once or later on the object's thread, at most once.
    using MeetingCodeAnswer = std::function<void(quint64 result)>;
    // Asks for the meeting id of a code; the answer comes through the function it is given.
    using MeetingCodeQuery = std::function<void(const QString& code, MeetingCodeAnswer answer)>;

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

    // Called after each successful login with the decimal text of the signed-in user's id. When a
    // return may be possible the meeting is looked up first and the decision follows its answer;
    // an answer to an earlier call is ignored.
    void dealCrashed(const QString& currentUserId);
    // Called after every successful join with the meeting's code.
    void joinMeetingRes(const QString& code);
    // A join of the recording in folder has ended (or was refused): when the folder holds nothing
    // left to join, its mark goes, and when it was the last recording started, "recording" and
    // "LastRecordingPath" are cleared, so that a later crash does not join it again.
    void recordingJoined(const QString& folder);
    // The recording folder is gone (moved or removed) and the user has been told: its mark goes,
    // and when it was the last recording started, "recording" and "LastRecordingPath" are
    // cleared, so that no later start tries it again.
    void recordingGone(const QString& folder);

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
    // Announces a join of every marked recording with something left to join, except the one in
    // the folder of except.
    void joinUnjoined(const QString& except);
    void decideOnMeeting(quint64 result);

    NCConfig* m_config;
    MeetingCodeQuery m_query;
    QTimer m_heartbeat;
    bool m_pendingRejoin = false;
    // Numbers the decisions, so that a late answer of an earlier one decides nothing.
    quint64 m_decision = 0;
};
