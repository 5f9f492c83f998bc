// NCLoginQrCodeWidget: the QR-code sign-in page, the login stack's default page: the QR symbol
// (page 0), the network page with its refresh button (1), the expired code (2) and "logging in"
// (3). Its decisions are KeloQrcodeLoginViewModel's.
#pragma once

#include "doors/web/nc_user.h"
#include "shell/widgets/nc_widget.h"

class KeloQrcodeLoginViewModel;
class NCButton;
class NCClockTimer;
class NCConfig;
class NCHttpManager;
class NCImageWidget;
class NCLabel;
class NCRotateImageWidget;
class QStackedWidget;

class NCLoginQrCodeWidget : public NCWidget {
    Q_OBJECT
public:
    enum Page { QrCodePage = 0, NetworkPage = 1, ExpiredPage = 2, LoggingInPage = 3 };
    static constexpr int kQrSize = 200;
    static constexpr int kSpinnerMs = 3000;

    explicit NCLoginQrCodeWidget(QWidget* parent = nullptr);
    NCLoginQrCodeWidget(NCHttpManager* http, NCConfig* config, QWidget* parent = nullptr);
    ~NCLoginQrCodeWidget() override;

    void queryLoginQrcode();
    void setCurrentPage(int page);
    int currentPage() const;
    void setNetworkStatus(const bool& online);
    void stopTimers();
    bool autoLoginByCookie();
    // The automatic sign-in by the stored session failed with rescode: the page says so and why
    // (the session refused, the service not reached, the network down) under its QR code until
    // the next sign-in begins.
    void showSessionSignInFailure(int rescode);
    void clearSignInFailure();
    // The id of that line's text (context NCLoginQrCodeWidget).
    static const char* sessionFailureIdFor(int rescode, bool online);

    KeloQrcodeLoginViewModel* viewModel() const { return m_viewModel; }
    NCImageWidget* qrImage() const { return m_qrImage; }
    NCButton* refreshButton() const { return m_refresh; }
    NCRotateImageWidget* refreshSpinner() const { return m_refreshSpinner; }
    NCButton* expiredRefreshButton() const { return m_expiredRefresh; }

signals:
    void loginFinish(int rescode, NCUser loginedUser);
    void setEmail(QString str);

public slots:
    void onLoginQueryCreateUuid(int rescode, const QString& strUuid);
    void onLoginFinish(int rescode, NCUser user);
    void onQrcodeExpried();
    void onQrcodeExpriedFresh();

private:
    void build();
    void onRefreshClick();
    void stopSpinner();
    // The page shown when no QR code came: the network down, or the service not reached or
    // refusing (rescode of the code request).
    void showUnavailable(int rescode);

    KeloQrcodeLoginViewModel* m_viewModel;
    QStackedWidget* m_stack = nullptr;
    NCImageWidget* m_qrImage = nullptr;
    NCButton* m_refresh = nullptr;
    NCRotateImageWidget* m_refreshSpinner = nullptr;
    NCClockTimer* m_spinnerTimer = nullptr;
    NCButton* m_expiredRefresh = nullptr;
    NCRotateImageWidget* m_loggingIn = nullptr;
    NCLabel* m_netTitle = nullptr;
    NCLabel* m_netHint = nullptr;
    NCLabel* m_signInError = nullptr;
    bool m_online = true;
};
