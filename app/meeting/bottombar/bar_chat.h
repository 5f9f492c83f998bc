// The chat at the left end of the bottom bar: the toggle, the one-line input, the bubbles over
// the tiles, and the chat log "im.txt" that incoming messages are appended to while a local
// recording runs.
//
// The log lies in the folder of the recording piece being written, and only there: one line per
// message, "[hh:mm:ss] sender : text", written and flushed per message. The file is opened
// without following a symbolic link, so a link planted under that name is never written through.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

#include "doors/adapter/meeting_user.h"
#include "meeting/bottombar/bar_services.h"

class MeetingChatWidget;
class NCButton;
class NCIMMessageLineEdit;
class RecordingButton;

namespace kelo {
namespace bottombar {

// The bubbles over the tiles: the meeting's chat list by default; tests may give their own.
class ChatBubbles {
public:
    virtual ~ChatBubbles() = default;
    virtual QWidget* widget() = 0;
    virtual void addMessage(const QString& label, const QString& text, bool show) = 0;
    virtual int messageCount() const = 0;
};

// The meeting's chat list (MeetingChatWidget), made with the meeting window as parent and
// deleted with these bubbles.
class MeetingChatBubbles : public ChatBubbles {
public:
    explicit MeetingChatBubbles(QWidget* parent);
    ~MeetingChatBubbles() override;
    QWidget* widget() override;
    void addMessage(const QString& label, const QString& text, bool show) override;
    int messageCount() const override;

private:
    QPointer<MeetingChatWidget> m_list;
};

class ChatLog {
public:
    // The line for one message: "[" clock "] " sender " : " text; an empty clock reads 00:00:00,
    // an empty sender name the sender's id.
    static QString line(const QString& meetingTime, const QString& sender, uint64_t uid, const QString& text);
    // Appends line and a line end to folder/im.txt, creating it, never through a link; false
    // when the file could not be opened or written.
    static bool append(const QString& folder, const QString& line);
};

class BarChat : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        NCButton* toggle = nullptr;
        NCIMMessageLineEdit* input = nullptr;
        ChatBubbles* bubbles = nullptr;
        RecordingButton* recordButton = nullptr;
        // Closes every popup of the bar (the toggle's last step).
        std::function<void()> closePopups;
    };

    BarChat(const BarServices& services, Widgets widgets, QObject* parent = nullptr);
    ~BarChat() override;

    bool isChatOpen() const { return m_chatOpen; }
    bool chatPopupEnabled() const { return m_chatPopupEnabled; }
    QString meetingTime() const { return m_meetingTime; }
    QTimer* checkTimer() { return &m_checkTimer; }
    // The folder the chat log goes to now: the folder of the recording piece being written, or
    // empty when nothing is recorded.
    QString logFolder() const;

signals:
    // Asks the meeting window for its clock; it answers with setMeetingTime within the emit.
    void getMeetingTime();

public slots:
    void onBarrageButtonAction();
    void onImSendMsg(const QString& strMsg);
    void onImMsg(uint64_t nUid, const QString& strText);
    void setMeetingTime(const QString& text) { m_meetingTime = text; }
    void showChatWidget(bool bShow);
    void onImCheckTimeOut();

private:
    void writeImLog(MeetingUser member, const QString& text);

    BarServices m_services;
    Widgets m_w;
    bool m_chatOpen = true;
    bool m_chatPopupEnabled = true;
    QString m_meetingTime;
    QTimer m_checkTimer;
};

} // namespace bottombar
} // namespace kelo
