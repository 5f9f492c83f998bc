/*
 * Runs the meeting chat: the toggle and the message input, the bubbles for incoming messages, and
 * the text log kept beside a running recording. An incoming message first refreshes the meeting
 * clock, then gets its sender's name resolved, goes to the bubbles and last to the log. Two flags
 * decide whether bubbles appear: one follows the toggle, the other is set from outside through
 * showChatWidget. Sending goes straight to the adapter; the user's own text reaches the bubbles
 * when the room echoes it.
 */
#include "meeting/bottombar/bar_chat.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_button.h"
#include "media/recording/recording_manager.h"
#include "meeting/chat/meeting_chat_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_line_edit.h"
#include "shell/widgets/plain_text.h"

namespace kelo {
namespace bottombar {

MeetingChatBubbles::MeetingChatBubbles(QWidget* parent) : m_list(new MeetingChatWidget(parent)) {
    // Clicks on the bubbles pass through to whatever lies beneath them.
    m_list->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_list->hide();
}

// The list also has a Qt parent that may delete it first. The QPointer is null by then, and
// deleting null does nothing, so the list is not deleted twice.
MeetingChatBubbles::~MeetingChatBubbles() { delete m_list.data(); }

QWidget* MeetingChatBubbles::widget() { return m_list.data(); }

void MeetingChatBubbles::addMessage(const QString& label, const QString& text, bool show) {
    if (m_list) {
        m_list->addMessage(label, text, show);
    }
}

// Reads 0 once the list is gone, so callers that test for a positive count also skip showing it.
int MeetingChatBubbles::messageCount() const { return m_list ? m_list->messageCount() : 0; }

// With no clock, no sender, uid 42 and the text "a\nb" the result is "[00:00:00] 42 : a b". A
// "\r\n" pair becomes two spaces.
QString ChatLog::line(const QString& meetingTime, const QString& sender, uint64_t uid, const QString& text) {
    const QString clock = meetingTime.isEmpty() ? QStringLiteral("00:00:00") : meetingTime;
    QString name = sender.isEmpty() ? QString::number(uid) : sender;
    QString body = text;
    // One line per message: line breaks inside a name or a message would start false lines.
    for (QString* part : {&name, &body}) {
        part->replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    // The three values go in through one arg call: a "%2" typed in a name or message stays as
    // text, where chained calls would replace it.
    return QStringLiteral("[%1] %2 : %3").arg(clock, name, body);
}

bool ChatLog::append(const QString& folder, const QString& line) {
    if (folder.isEmpty()) {
        return false;
    }
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("im.txt")));
    // The chat is the members' words: the log is the user's alone, as the recording beside it.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        xlog::logw("PC_APP:%d:[%s]: im.txt not opened, errno=%d", __LINE__, "NCMeetingBottomBar::writeImLog", errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_nlink > 1) {
        // Another name leads to the same file (a hard link): it is another file's as well, and
        // neither narrowed nor written.
        xlog::logw("PC_APP:%d:[%s]: im.txt has another name: not written", __LINE__, "NCMeetingBottomBar::writeImLog");
        ::close(fd);
        return false;
    }
    // The mode given to open applies only to a file it creates. One that already existed with
    // 0644, say, is narrowed to 0600 here before a word is written; if that fails, or it is not a
    // regular file, the message is not logged.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        xlog::logw("PC_APP:%d:[%s]: im.txt not kept private, errno=%d", __LINE__, "NCMeetingBottomBar::writeImLog", errno);
        ::close(fd);
        return false;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    qint64 done = 0;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other error, or a write of zero bytes, ends it with false,
    // and part of the line may already be in the file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    ::close(fd);
    return ok;
}

BarChat::BarChat(const BarServices& services, Widgets widgets, QObject* parent)
    : QObject(parent), m_services(services), m_w(std::move(widgets)) {
    // The timer starts with an incoming message and each further message restarts its 30 seconds.
    // Its handler stops it, so it fires once after the last message although it is not
    // single-shot.
    m_checkTimer.setInterval(30000);
    m_checkTimer.setSingleShot(false);
    connect(&m_checkTimer, &QTimer::timeout, this, &BarChat::onImCheckTimeOut);
}

BarChat::~BarChat() { m_checkTimer.stop(); }

void BarChat::onBarrageButtonAction() {
    QWidget* bubbles = m_w.bubbles ? m_w.bubbles->widget() : nullptr;
    if (m_chatOpen) {
        m_chatOpen = false;
        m_w.toggle->setIcons(QStringLiteral(":/theme/barrage_close.png"), QStringLiteral(":/theme/barrage_close.png"),
                             QStringLiteral(":/theme/barrage_close.png"), QString());
        if (bubbles) {
            bubbles->hide();
        }
        m_w.input->hide();
    } else {
        m_chatOpen = true;
        m_w.toggle->setIcons(QStringLiteral(":/theme/barrage_open.png"), QStringLiteral(":/theme/barrage_open.png"),
                             QStringLiteral(":/theme/barrage_open.png"), QString());
        m_w.input->show();
        // Opening the chat does not bring up an empty list, nor one that showChatWidget has
        // switched off.
        if (bubbles && m_w.bubbles->messageCount() > 0 && m_chatPopupEnabled) {
            bubbles->show();
        }
        m_w.input->setPlaceholderText(barText("ImMessagePlace"));
        m_w.input->getLineEdit()->clearFocus();
    }
    if (m_w.closePopups) {
        m_w.closePopups();
    }
}

void BarChat::onImSendMsg(const QString& strMsg) {
    // The check comes before the input is cleared, so a message typed while offline stays in the
    // field and can be sent again.
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    m_w.input->clear();
    m_services.adapter->sendImMsg(strMsg.toStdString(), true, 0);
}

void BarChat::onImMsg(uint64_t nUid, const QString& strText) {
    // Must come first: the answer arrives through setMeetingTime during the emit, and writeImLog
    // below stamps the line with it.
    emit getMeetingTime();
    MeetingUser member = m_services.adapter->getMeetingUserInfo(nUid);
    if (member.name.isEmpty() && member.uid != 0 && member.uid == UserKey::myUserKey().uid) {
        // The room echoes the user's own messages. His roster record has no name of its own
        // after he created the meeting: his in-meeting name stands for it, else the name he
        // signed in with.
        member.name = m_services.adapter->getOnMeetingUserName();
        if (member.name.isEmpty()) member.name = m_services.adapter->loginUser().displayName;
    }
    const QString name = member.name.isEmpty() ? QString::number(member.uid) : member.name;
    if (m_w.bubbles) {
        // The message is added even while the chat is closed, so it is there when the toggle opens
        // the list again; m_chatOpen only tells the list whether to show it.
        m_w.bubbles->addMessage(QStringLiteral("%1:").arg(kelo::plaintext::isolated(name)), strText, m_chatOpen);
        if (m_w.bubbles->messageCount() > 0 && m_chatOpen && m_chatPopupEnabled && m_w.bubbles->widget()) {
            m_w.bubbles->widget()->show();
        }
    }
    // Passes the record with the name filled in above, so the user's own lines carry his name in
    // the log too.
    writeImLog(member, strText);
    m_checkTimer.start();
}

QString BarChat::logFolder() const {
    // Both the button and the recording manager must report state 1; if either is missing or
    // disagrees, there is no folder and nothing is logged.
    if (m_w.recordButton == nullptr || m_w.recordButton->getState() != 1 || m_services.recording == nullptr ||
        m_services.recording->getRecordingStatus() != 1) {
        return QString();
    }
    const QString piece = m_services.recording->currentPiecePath();
    // Drops the file name: a piece "/rec/a.mp4" gives "/rec".
    return piece.isEmpty() ? QString() : QFileInfo(piece).path();
}

void BarChat::writeImLog(MeetingUser member, const QString& text) {
    // Asked anew for each message, so the log follows the recording when a new piece lies in
    // another folder.
    const QString folder = logFolder();
    if (folder.isEmpty()) {
        return;
    }
    ChatLog::append(folder, ChatLog::line(m_meetingTime, member.name, member.uid, text));
}

void BarChat::showChatWidget(bool bShow) {
    // Kept even when there is nothing to show yet: onImMsg and the toggle consult it later.
    m_chatPopupEnabled = bShow;
    if (m_w.bubbles && m_w.bubbles->messageCount() > 0 && m_w.bubbles->widget()) {
        m_w.bubbles->widget()->setVisible(bShow);
    }
}

void BarChat::onImCheckTimeOut() { m_checkTimer.stop(); }

} // namespace bottombar
} // namespace kelo
