// NCLoginWidget: the account-and-password sign-in page (page 0 of the login stack). Its
// decisions are NCLoginViewModel's; the page shows inputs, the busy look and the error line.
#pragma once

#include <QJsonObject>

#include "doors/web/nc_user.h"
#include "shell/widgets/nc_widget.h"

class KeloServeProtocolWidget;
class NCButton;
class NCConfig;
class NCHttpManager;
class NCImageWidget;
class NCInputWidget;
class NCLabel;
class NCLoginViewModel;
class NCRotateImageWidget;
class QCheckBox;

class NCLoginWidget : public NCWidget {
    Q_OBJECT
public:
    // On the process-wide web-API client and settings.
    explicit NCLoginWidget(QWidget* parent = nullptr);
    NCLoginWidget(NCHttpManager* http, NCConfig* config, QWidget* parent = nullptr);
    ~NCLoginWidget() override;

    // Fills the page from the stored settings and signs in by itself when they allow it.
    void readUserConfig();
    // On sign-out: the error line and the password always, the account too when asked.
    void clearInput(bool clearAccount);
    void setNetworkStatus(const bool& online);

    NCLoginViewModel* viewModel() const { return m_viewModel; }
    NCInputWidget* accountInput() const { return m_account; }
    NCInputWidget* passwordInput() const { return m_password; }
    NCButton* loginButton() const { return m_loginButton; }
    QCheckBox* autoLoginBox() const { return m_autoLogin; }
    NCLabel* errorLabel() const { return m_error; }
    NCRotateImageWidget* busyIndicator() const { return m_busy; }
    KeloServeProtocolWidget* serveProtocolWidget() const { return m_protocol; }

signals:
    void loginFinish(int rescode, NCUser loginedUser);
    void loginByVerificationCode();
    void setPerCenterEmail(QString email);

public slots:
    void onUserNameTextChanged(const QString& userName);
    void onPassWordTextChanged(const QString& password);
    void onLoginButtonClick();
    void onAutoLoginBtnStatusChange(int status);
    void onServerProtocolButtonClick();
    void onCloseServerProtocolWidget();

private:
    void build();
    void updateLoginButton();
    void onBusyChanged(bool busy);
    void onErrorChanged(const QString& id);

    NCLoginViewModel* m_viewModel;
    NCImageWidget* m_logo = nullptr;
    NCInputWidget* m_account = nullptr;
    NCInputWidget* m_password = nullptr;
    NCButton* m_codeLink = nullptr;
    NCButton* m_loginButton = nullptr;
    NCRotateImageWidget* m_busy = nullptr;
    QCheckBox* m_autoLogin = nullptr;
    NCLabel* m_error = nullptr;
    NCButton* m_protocolLink = nullptr;
    KeloServeProtocolWidget* m_protocol = nullptr;
    bool m_netOffline = false;
};
