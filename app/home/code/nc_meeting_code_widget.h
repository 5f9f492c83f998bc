// NCMeetingCodeWidget: the meeting-code panel of the meeting window. Page 0 shows the current
// meeting's code and password with the Invite button (the invitation goes to the clipboard);
// page 1 takes a meeting code and resolves it to a meeting id, then asks for the join.
//
// The code goes to the meeting adapter's query, which answers with its result record (code and
// meeting id apart) by a queued signal; while the panel's own query runs, the input is read-only
// and the join button disabled. Answers to other callers' queries are not the panel's.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "doors/adapter/meeting_user.h"
#include "home/code/nc_meeting_code_rules.h"
#include "shell/widgets/nc_widget.h"

class NCButton;
class NCInputWidget;
class NCLabel;
class NCSDKAdapter;
class QStackedWidget;

class NCMeetingCodeWidget : public NCWidget {
    Q_OBJECT
public:
    // The panel on the given meeting adapter (the program's one when none is given): its code
    // query, its network state, the current meeting's code and password.
    explicit NCMeetingCodeWidget(QWidget* parent, NCSDKAdapter* adapter = nullptr);
    ~NCMeetingCodeWidget() override;

    QString getMeetingCode() const { return m_meetingCode; }
    void setMeetingCode(const QString& code);
    void setMeetingPwd(const QString& pwd);
    void showPwdInput(bool join);
    void resetState();

    // The text and link the Invite button puts on the clipboard.
    QString invitationText() const;
    bool isResolving() const { return m_pendingRequest != 0; }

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
    // The adapter's answer to a code query; only the answer to the panel's own request counts.
    void onMeetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result);

private:
    void build();
    bool isOnline() const;
    void joinResolved(quint64 meetingId, const QString& code);
    void toast(const QString& text, QWidget* over);

    NCSDKAdapter* m_adapter;
    quint64 m_pendingRequest = 0;
    bool m_networkOnline = true; // the last network notice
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
