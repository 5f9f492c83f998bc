// The home page's two code dialogs: join a meeting (code, password, nickname, microphone and
// camera wishes) and cast the screen to a meeting room (code and password).
//
// Both resolve the code through the meeting adapter's code query: the adapter answers with its
// result record (code and meeting id apart) by a queued signal, and only a found id goes on. A
// click within 3 s of the last one (on the base library's clock) asks nothing.
#pragma once

#include <QRegion>
#include <QString>

#include <cstdint>
#include <string>

#include "doors/adapter/meeting_user.h"
#include "shell/widgets/nc_widget.h"

class NCButton;
class NCLabel;
class NCRadioButton;
class NCSDKAdapter;
class NCTitleBar;
class QLineEdit;
class TranslucentWindow;

// The white card with its shadow that the frameless home dialogs paint.
// The home dialogs' card: white, 20 px inside the window, its shadow around it. Without a
// compositor the dialog is cut to the card (see homeDialogCard).
void paintHomeDialogCard(QWidget* widget, const TranslucentWindow* translucency);
// The card of a home dialog of the given size.
QRegion homeDialogCard(const QSize& size);

class NCLoginJionWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCLoginJionWidget(QWidget* parent = nullptr, NCSDKAdapter* adapter = nullptr);

    // The code without spaces.
    QString getMeetingCode() const;
    void setErrorTip(const QString& text);
    void setErrorText(const QString& text) { setErrorTip(text); }
    // "****" for a room whose password is not shown, tr("no password") for a room without one.
    void setMeetingPwd(const QString& text);
    void setPasswordText(const QString& text) { setMeetingPwd(text); }
    void setInputFocus();
    void focusInput() { setInputFocus(); }
    void setMeetingCode(const QString& code);
    bool isResolving() const { return m_pendingRequest != 0; }

    QLineEdit* codeInput() const { return m_codeInput; }
    QLineEdit* passwordInput() const { return m_pwdInput; }
    QLineEdit* nicknameInput() const { return m_nameInput; }
    NCLabel* errorLabel() const { return m_errorLabel; }
    NCButton* joinButton() const { return m_joinButton; }
    NCRadioButton* micSwitch() const { return m_micSwitch; }
    NCRadioButton* cameraSwitch() const { return m_cameraSwitch; }

signals:
    void audioStatusChanged(bool bIsOpen);
    void videoStatusChanged(bool bIsOpen);
    void loginWidgetClose();
    void joinBntClick(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame = true,
                      bool bOpenMic = true, std::string name = std::string());
    void joinInputChanged(QString str);
    void joinPwdInputChanged(QString str);

public slots:
    void onClickJoinBtn();
    void onMeetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TranslucentWindow* m_translucency = nullptr;
    void onCodeTextChanged(const QString& text);
    void onMicStatus();
    void onCamerStatus();

    NCSDKAdapter* m_adapter;
    NCLabel* m_title;
    NCWidget* m_codeRow;
    QLineEdit* m_codeInput;
    NCWidget* m_pwdRow;
    QLineEdit* m_pwdInput;
    NCWidget* m_nameRow;
    QLineEdit* m_nameInput;
    NCLabel* m_errorLabel;
    NCButton* m_joinButton;
    NCTitleBar* m_titleBar;
    uint32_t m_lastJoinClick = 0;
    NCRadioButton* m_micSwitch;
    NCRadioButton* m_cameraSwitch;
    quint64 m_pendingRequest = 0;
    QString m_pendingCode;
};

class NCLoginShareWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCLoginShareWidget(QWidget* parent = nullptr, NCSDKAdapter* adapter = nullptr);

    void clearErrorTip();
    void clearErrorText() { clearErrorTip(); }
    void setErrorTip(const QString& text);
    void setErrorText(const QString& text) { setErrorTip(text); }
    void setInputFocus();
    void focusInput() { setInputFocus(); }
    bool isResolving() const { return m_pendingRequest != 0; }

    QLineEdit* codeInput() const { return m_codeInput; }
    QLineEdit* passwordInput() const { return m_pwdInput; }
    NCLabel* errorLabel() const { return m_errorLabel; }
    NCButton* startButton() const { return m_startButton; }

signals:
    void widgetClose();
    void shareInputChanged(QString str);
    void sharePwdChanged(QString str);
    void shareBntClick();
    void shareWidgetClose();

public slots:
    void onShareBtnClick();
    void setNetworkStatus(bool online);
    void onMeetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TranslucentWindow* m_translucency = nullptr;
    void resolve(const QString& code);
    void onCodeTextChanged(const QString& text);

    NCSDKAdapter* m_adapter;
    NCLabel* m_title;
    NCWidget* m_codeRow;
    QLineEdit* m_codeInput;
    NCWidget* m_pwdRow;
    QLineEdit* m_pwdInput;
    NCLabel* m_errorLabel;
    NCButton* m_startButton;
    uint32_t m_lastStartClick;
    NCTitleBar* m_titleBar;
    quint64 m_pendingRequest = 0;
};
