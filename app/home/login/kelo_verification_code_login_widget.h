// KeloVerificationCodeLoginWidget: the SMS-code sign-in page of the login stack. Its decisions
// are KeloVerificationCodeLoginViewModel's; the page shows the inputs, the get-code countdown
// and the error line, and opens the help and agreement windows.
#pragma once

#include "doors/web/nc_user.h"
#include "shell/widgets/nc_widget.h"

class KeloNotReceiveCodeWidget;
class KeloServeProtocolWidget;
class KeloVerificationCodeLoginViewModel;
class NCButton;
class NCClockTimer;
class NCConfig;
class NCHttpManager;
class NCLabel;
class QLineEdit;

class KeloVerificationCodeLoginWidget : public NCWidget {
    Q_OBJECT
public:
    // Delegates to the constructor below with the process-wide HTTP manager and configuration.
    explicit KeloVerificationCodeLoginWidget(QWidget* parent = nullptr);
    // Passes http and config straight to the view model; the page keeps no pointer to either. A
    // cookie sign-in may already be tried before this constructor returns.
    KeloVerificationCodeLoginWidget(NCHttpManager* http, NCConfig* config, QWidget* parent = nullptr);
    ~KeloVerificationCodeLoginWidget() override;

    void clearInput(bool clearPhone);
    void setNetworkStatus(const bool& online);
    // The countdown's timer: an interval of 0 runs the countdown out at once.
    NCClockTimer* getQueryCodeTimer() const;

    KeloVerificationCodeLoginViewModel* viewModel() const { return m_viewModel; }
    QLineEdit* phoneInput() const { return m_phone; }
    QLineEdit* codeInput() const { return m_code; }
    NCButton* codeButton() const { return m_codeButton; }
    NCButton* loginButton() const { return m_loginButton; }
    NCLabel* errorLabel() const { return m_error; }
    // Null until the matching link is first clicked, and likewise for the agreement window below.
    KeloNotReceiveCodeWidget* notReceiveCodeWidget() const { return m_help; }
    KeloServeProtocolWidget* serveProtocolWidget() const { return m_protocol; }

signals:
    void loginByAccount();
    void loginFinish(int rescode, NCUser loginedUser);
    // Raised when the view model reports a badly formatted phone number. The page listens to it as
    // well, to show the message.
    void phoneFormat();

public slots:
    void onQueryVerificationCodeButtonClick();
    void onNotReceiveCodeButtonClick();
    void onCloseNotReceiveCodeWidget();
    void onServerProtocolButtonClick();
    void onCloseServerProtocolWidget();
    void onLoginByAccountButtonClick();
    void onLoginClick();
    void onTelephoneTextChanged(const QString& text);
    void onVerificationCodeTextChanged(const QString& text);
    void onLoginFinish(int rescode, NCUser loginedUser);
    void onQueryVerficationCodeFinish(int rescode);
    void onGetSMSCodeError();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void updateCodeButton();
    void updateLoginButton();

    // Has no default value because the main constructor always sets it. It is a child of the page.
    KeloVerificationCodeLoginViewModel* m_viewModel;
    QWidget* m_phoneRow = nullptr;
    QWidget* m_codeRow = nullptr;
    // Prefix and separator are children of m_phoneRow, so the row's style sheet can reach them by
    // object name.
    NCLabel* m_prefix = nullptr;
    QWidget* m_separator = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_code = nullptr;
    NCButton* m_codeButton = nullptr;
    NCButton* m_notReceiveLink = nullptr;
    NCButton* m_accountLink = nullptr;
    NCLabel* m_error = nullptr;
    NCButton* m_loginButton = nullptr;
    NCButton* m_protocolLink = nullptr;
    // These two have no Qt parent; the page's destructor deletes them.
    KeloNotReceiveCodeWidget* m_help = nullptr;
    KeloServeProtocolWidget* m_protocol = nullptr;
};
