// NCMeetingCodeWidget: the meeting-code panel of the meeting window. Page 0 shows the current
// meeting's code and password with the Invite button (the invitation goes to the clipboard);
// page 1 takes a meeting code and resolves it to a meeting id, then asks for the join.
//
// The code query runs on Qt's global thread pool; while it runs, the input is read-only and
// the join button disabled, and its answer comes back on the GUI thread. The panel waits for a
// query still running when it is destroyed.
#pragma once

#include <QFutureWatcher>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "nc_meeting_code_rules.h"
#include "nc_widget.h"

class NCButton;
class NCInputWidget;
class NCLabel;
class QStackedWidget;

namespace kelo {
namespace code {
class IMeetingCodeService;
}
} // namespace kelo

class NCMeetingCodeWidget : public NCWidget {
    Q_OBJECT
public:
    // The panel on the meeting adapter (when the program has one) or on the given service.
    NCMeetingCodeWidget(QWidget* parent, std::shared_ptr<kelo::code::IMeetingCodeService> service);
    ~NCMeetingCodeWidget() override;

    QString getMeetingCode() const { return m_meetingCode; }
    void setMeetingCode(const QString& code);
    void setMeetingPwd(const QString& pwd);
    void showPwdInput(bool join);
    void resetState();

    // The text and link the Invite button puts on the clipboard.
    QString invitationText() const;
    bool isResolving() const { return m_watcher.isRunning(); }

    NCInputWidget* codeInput() const { return m_input; }
    NCButton* joinButton() const { return m_joinButton; }
    NCButton* copyButton() const { return m_copyButton; }
    NCButton* closeButton() const { return m_closeButton; }
    NCLabel* codeLabel() const { return m_codeLabel; }
    NCLabel* passwordLabel() const { return m_pwdLabel; }
    NCLabel* errorLabel() const { return m_errorLabel; }
    int currentPage() const;

signals:
    void joinAction(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame = true,
                    bool bOpenMic = true, std::string name = std::string());
    void setJoinErrTip(QString srt);
    // A short notice for the user (shown as a toast over the panel or its owner).
    void toastShown(QString text);

public slots:
    void onJoinBtnClick();
    void onEnterAction();
    void onJoinInputChanged(const QString& str);
    void pInputMeeitngPwd(const QString& strPwd);
    void onCopyBtnClick();
    void onQueryMeetingIdResult(int rescode, QJsonObject result);
    void onNotifyNetworkStatus(bool isOnline);

private:
    void build();
    void onResolved();
    void joinResolved(quint64 meetingId, const QString& code);
    void toast(const QString& text, QWidget* over);

    std::shared_ptr<kelo::code::IMeetingCodeService> m_service;
    QFutureWatcher<kelo::code::MeetingCodeAnswer> m_watcher;
    QString m_resolvingCode;
    QString m_password;
    bool m_closing = false;
    QWidget* m_owner;
    QString m_meetingCode;
    int m_desktopWidth = 0;

    QStackedWidget* m_stack = nullptr;
    NCLabel* m_codeLabel = nullptr;
    NCLabel* m_pwdLabel = nullptr;
    NCButton* m_closeButton = nullptr;
    NCButton* m_copyButton = nullptr;
    NCInputWidget* m_input = nullptr;
    NCButton* m_joinButton = nullptr;
    NCLabel* m_errorLabel = nullptr;
};
