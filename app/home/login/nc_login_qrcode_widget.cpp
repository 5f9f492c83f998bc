/*
 * Shows the QR sign-in as a stack of four pages: the symbol, a failure page, an expired page and a
 * logging-in page. Requests go to the view model, whose reply either draws a new symbol or leads
 * to the failure page. setCurrentPage is the common gate for page changes and also decides whether
 * the sign-in error below the stack is visible. The last known network state, m_online, selects
 * the wording of failures. A refresh click shows a small spinner that ends with a successful reply
 * or when its timer runs out.
 */
#include "home/login/nc_login_qrcode_widget.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qrcode/qr_code_writer.h>

#include "doors/web/nc_http_manager.h"
#include "home/login/kelo_qrcode_login_view_model.h"
#include "home/login/nc_clock_timer.h"
#include "home/login/nc_sign_in_reply.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"

namespace {

NCLabel* makeText(QWidget* parent, const QString& name, const QString& text, int font, const QColor& color) {
    auto* label = new NCLabel(parent);
    label->setObjectName(name);
    label->setFont(NCTheme::getFont(font));
    label->setTextColor(color);
    label->setAlignment(Qt::AlignCenter);
    label->setText(text);
    return label;
}

} // namespace

NCLoginQrCodeWidget::NCLoginQrCodeWidget(QWidget* parent)
    : NCLoginQrCodeWidget(NCHttpManager::instance(), NCConfig::getInstance(), parent) {}

NCLoginQrCodeWidget::NCLoginQrCodeWidget(NCHttpManager* http, NCConfig* config, QWidget* parent)
    : NCWidget(parent), m_viewModel(new KeloQrcodeLoginViewModel(http, config, this)) {
    setObjectName(QStringLiteral("NCLoginQrCodeWidget"));
    setStyleSheet(QStringLiteral("#NCLoginQrCodeWidget{background-color:#FFFFFF;border:0px solid red;border-radius:8px;}"));
    // Must precede the connections below, which need the two refresh buttons.
    build();
    m_spinnerTimer = new NCClockTimer(this);
    // The spinner timer is a fallback: it hides the spinner after kSpinnerMs if no new code has
    // arrived by then.
    m_spinnerTimer->setSingleShot(true);
    m_spinnerTimer->setInterval(kSpinnerMs);
    connect(m_spinnerTimer, &NCClockTimer::timeout, this, &NCLoginQrCodeWidget::stopSpinner);
    connect(m_refresh, &NCButton::clicked, this, &NCLoginQrCodeWidget::onRefreshClick);
    connect(m_expiredRefresh, &NCButton::clicked, this, &NCLoginQrCodeWidget::onQrcodeExpriedFresh);
    connect(m_viewModel, &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish, this,
            &NCLoginQrCodeWidget::onLoginQueryCreateUuid);
    connect(m_viewModel, &KeloQrcodeLoginViewModel::loginFinish, this, &NCLoginQrCodeWidget::onLoginFinish);
    connect(m_viewModel, &KeloQrcodeLoginViewModel::setEmail, this, &NCLoginQrCodeWidget::setEmail);
    // Switches page as soon as the view model reports that a login has begun, before its result is
    // known.
    connect(m_viewModel, &KeloQrcodeLoginViewModel::loginStarted, this, [this] { setCurrentPage(LoggingInPage); });
}

NCLoginQrCodeWidget::~NCLoginQrCodeWidget() = default;

void NCLoginQrCodeWidget::build() {
    auto* logo = new NCImageWidget(this);
    logo->setObjectName(QStringLiteral("qrLoginLogo"));
    logo->setFixedSize(124, 32);
    logo->setImagePath(QStringLiteral(":/theme/login_logo.png"));
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("qrLoginStack"));

    // 0: the QR symbol.
    auto* qrPage = new QWidget(m_stack);
    m_qrImage = new NCImageWidget(qrPage);
    m_qrImage->setObjectName(QStringLiteral("qrCodeImage"));
    m_qrImage->setFixedSize(kQrSize, kQrSize);
    auto* qrColumn = new QVBoxLayout(qrPage);
    qrColumn->setContentsMargins(0, 0, 0, 0);
    qrColumn->setSpacing(0);
    qrColumn->addSpacing(46);
    qrColumn->addWidget(m_qrImage, 0, Qt::AlignHCenter);
    qrColumn->addSpacing(32);
    qrColumn->addWidget(makeText(qrPage, "qrScanTip", tr("use_newest_app_scan"), 16, QColor("#1E2126")), 0,
                        Qt::AlignHCenter);
    qrColumn->addStretch();

    // 1: no network.
    auto* netPage = new QWidget(m_stack);
    m_refresh = new NCButton(netPage);
    m_refresh->setObjectName(QStringLiteral("qrNetRefreshButton"));
    m_refresh->setFixedSize(20, 20);
    m_refresh->setIcons(QStringLiteral(":/theme/fresh.png"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    // A child of the refresh button with the same 20 x 20 area, so it covers the icon while it
    // shows.
    m_refreshSpinner = new NCRotateImageWidget(QStringLiteral(":/theme/loading.png"), m_refresh);
    m_refreshSpinner->setObjectName(QStringLiteral("qrNetRefreshSpinner"));
    m_refreshSpinner->setGeometry(0, 0, 20, 20);
    m_refreshSpinner->hide();
    auto* netColumn = new QVBoxLayout(netPage);
    netColumn->setContentsMargins(0, 0, 0, 0);
    netColumn->setSpacing(0);
    netColumn->addStretch();
    m_netTitle = makeText(netPage, "qrNetDisconnected", tr("NetStatusWidget_Dissconnect"), 20, QColor("#1E2126"));
    netColumn->addWidget(m_netTitle, 0, Qt::AlignHCenter);
    netColumn->addSpacing(15);
    auto* netRow = new QHBoxLayout;
    netRow->setSpacing(4);
    netRow->addStretch();
    m_netHint = makeText(netPage, "qrNetSetting", tr("NetStatusWidget_Setting"), 18, QColor("#586071"));
    netRow->addWidget(m_netHint);
    netRow->addWidget(m_refresh);
    netRow->addStretch();
    netColumn->addLayout(netRow);
    netColumn->addStretch();

    // 2: the code expired.
    auto* expiredPage = new QWidget(m_stack);
    m_expiredRefresh = new NCButton(expiredPage);
    m_expiredRefresh->setObjectName(QStringLiteral("qrExpiredRefreshButton"));
    m_expiredRefresh->setFixedSize(100, 26);
    m_expiredRefresh->setFont(NCTheme::getFont(18));
    m_expiredRefresh->setTextColor(QStringLiteral("#118BFB"));
    m_expiredRefresh->setActiveTextColor(QStringLiteral("#118BFB"));
    m_expiredRefresh->setBorderWidth(0);
    m_expiredRefresh->setBackgroundColor("transparent", "transparent", "transparent", "transparent");
    m_expiredRefresh->setIcon(QIcon(QStringLiteral(":/theme/loginQrcodeFresh.png")));
    m_expiredRefresh->setText(tr("qrcode_expried_fresh_text"));
    auto* expiredColumn = new QVBoxLayout(expiredPage);
    expiredColumn->addStretch();
    expiredColumn->addWidget(makeText(expiredPage, "qrExpiredText", tr("qrcode_expried_text"), 22, QColor("#1E2126")), 0,
                             Qt::AlignHCenter);
    expiredColumn->addSpacing(15);
    expiredColumn->addWidget(m_expiredRefresh, 0, Qt::AlignHCenter);
    expiredColumn->addStretch();

    // 3: logging in.
    auto* loggingPage = new QWidget(m_stack);
    m_loggingIn = new NCRotateImageWidget(QStringLiteral(":/theme/loading.png"), loggingPage);
    m_loggingIn->setObjectName(QStringLiteral("qrLoggingInSpinner"));
    m_loggingIn->setFixedSize(29, 29);
    auto* loggingColumn = new QVBoxLayout(loggingPage);
    loggingColumn->addStretch();
    loggingColumn->addWidget(m_loggingIn, 0, Qt::AlignHCenter);
    loggingColumn->addSpacing(6);
    loggingColumn->addWidget(makeText(loggingPage, "qrLoggingInText", tr("logining_showtext"), 18, QColor("#586071")), 0,
                             Qt::AlignHCenter);
    loggingColumn->addStretch();

    // The order of insertion sets each page's index, and setCurrentPage passes its page value
    // straight to the stack. Adding or moving a page therefore means changing the page constants
    // to match. The first page added becomes the current one.
    m_stack->addWidget(qrPage);
    m_stack->addWidget(netPage);
    m_stack->addWidget(expiredPage);
    m_stack->addWidget(loggingPage);

    // Why an automatic sign-in failed, under whichever page shows (but "logging in").
    m_signInError = makeText(this, "qrSignInError", QString(), 14, QColor(255, 93, 74));
    m_signInError->setWordWrap(true);
    // Takes room only while it shows.
    m_signInError->setContentsMargins(20, 0, 20, 16);
    m_signInError->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    // The stretch gives the stack all the spare height, so it shrinks when the error label appears
    // and grows back when it is hidden.
    column->addWidget(m_stack, 1);
    column->addWidget(m_signInError);
}

void NCLoginQrCodeWidget::queryLoginQrcode() {
    m_viewModel->queryLoginQrcode();
}

void NCLoginQrCodeWidget::setCurrentPage(int page) {
    // Out-of-range values are ignored and the current page stays.
    if (page < QrCodePage || page > LoggingInPage) {
        return;
    }
    m_stack->setCurrentIndex(page);
    // The error text survives a visit to the logging-in page: it is hidden there and shown again
    // on the next page, unless it has been cleared.
    m_signInError->setVisible(page != LoggingInPage && !m_signInError->text().isEmpty());
}

int NCLoginQrCodeWidget::currentPage() const {
    return m_stack->currentIndex();
}

void NCLoginQrCodeWidget::setNetworkStatus(const bool& online) {
    // Stored first, because showUnavailable reads it to choose between the offline and the service
    // wording.
    m_online = online;
    if (!online)
        showUnavailable(NCHttpManager::kNetworkError);
    else
        setCurrentPage(QrCodePage);
    // A new code is requested in both cases. When online, the QR page is already showing by then
    // and keeps its previous image until the reply comes.
    queryLoginQrcode();
}

void NCLoginQrCodeWidget::showUnavailable(int rescode) {
    // Offline, the network is what the user can fix; online, it is the sign-in service that did
    // not answer or refused, and only trying again later helps.
    if (!m_online) {
        m_netTitle->setText(tr("NetStatusWidget_Dissconnect"));
        m_netHint->setText(tr("NetStatusWidget_Setting"));
    } else {
        m_netTitle->setText(kelo::login::isNetworkFailure(rescode) ? tr("qrcode_service_unreachable")
                                                                   : tr("qrcode_create_fail"));
        m_netHint->setText(tr("qrcode_refresh_later"));
    }
    setCurrentPage(NetworkPage);
}

// Stops the view model's timers; the spinner timer here is left alone.
void NCLoginQrCodeWidget::stopTimers() {
    m_viewModel->stopTimers();
}

// Returns whether a sign-in was actually sent. If not, the current page is left as it was.
bool NCLoginQrCodeWidget::autoLoginByCookie() {
    const bool sent = m_viewModel->autoLoginByCookie();
    if (sent) {
        setCurrentPage(LoggingInPage);
    }
    return sent;
}

// Returns an untranslated id. QT_TRANSLATE_NOOP only marks the string for the translation tools,
// and showSessionSignInFailure translates it with tr(). A refusal by the service is tested first,
// and online matters only for network failures: the same code gives "auto_login_fail_unreachable"
// when online and "auto_login_fail_offline" when not.
const char* NCLoginQrCodeWidget::sessionFailureIdFor(int rescode, bool online) {
    if (kelo::login::isRefusedByService(rescode)) {
        return QT_TRANSLATE_NOOP("NCLoginQrCodeWidget", "auto_login_fail_session");
    }
    if (kelo::login::isNetworkFailure(rescode)) {
        return online ? QT_TRANSLATE_NOOP("NCLoginQrCodeWidget", "auto_login_fail_unreachable")
                      : QT_TRANSLATE_NOOP("NCLoginQrCodeWidget", "auto_login_fail_offline");
    }
    return QT_TRANSLATE_NOOP("NCLoginQrCodeWidget", "auto_login_fail");
}

void NCLoginQrCodeWidget::showSessionSignInFailure(int rescode) {
    m_signInError->setText(tr(sessionFailureIdFor(rescode, m_online)));
    // During a login the text is stored but kept hidden; setCurrentPage reveals it when that page
    // is left.
    m_signInError->setVisible(currentPage() != LoggingInPage);
}

void NCLoginQrCodeWidget::clearSignInFailure() {
    // Hiding alone would not be enough, since setCurrentPage shows the label again as long as it
    // has text.
    m_signInError->clear();
    m_signInError->hide();
}

void NCLoginQrCodeWidget::onLoginQueryCreateUuid(int rescode, const QString& strUuid) {
    // An empty id, not the result code, marks the failure. The code only helps to choose the
    // message. The spinner is not stopped on this path and runs until its timer ends.
    if (strUuid.isEmpty()) {
        showUnavailable(rescode);
        return;
    }
    stopSpinner();
    setCurrentPage(QrCodePage);
    // Drawn at the screen's density so the modules stay sharp.
    const qreal ratio = devicePixelRatioF();
    // At a ratio of 1.5 the image is drawn with 1.5 times kQrSize pixels per side. Setting the
    // same ratio on the pixmap makes it cover kQrSize logical pixels again, so it fits the
    // fixed-size widget.
    const QSize pixels(qRound(kQrSize * ratio), qRound(kQrSize * ratio));
    QPixmap pixmap = QPixmap::fromImage(JQQRCodeWriter::makeQRcode(strUuid, pixels, QColor("#000000")));
    pixmap.setDevicePixelRatio(ratio);
    m_qrImage->setPixmap(pixmap);
}

void NCLoginQrCodeWidget::onLoginFinish(int rescode, NCUser user) {
    // A failed login returns to the symbol only from the logging-in page, so an expired or failure
    // page is not replaced. On success the page stays, and the result is passed on in both cases.
    if (rescode != 0 && currentPage() == LoggingInPage) {
        setCurrentPage(QrCodePage);
    }
    emit loginFinish(rescode, user);
}

void NCLoginQrCodeWidget::onQrcodeExpried() {
    setCurrentPage(ExpiredPage);
}

void NCLoginQrCodeWidget::onQrcodeExpriedFresh() {
    // The QR page appears without waiting for the reply. If the reply has no id,
    // onLoginQueryCreateUuid moves on to the failure page.
    queryLoginQrcode();
    setCurrentPage(QrCodePage);
}

void NCLoginQrCodeWidget::onRefreshClick() {
    m_refreshSpinner->show();
    queryLoginQrcode();
    // Each click restarts the full interval, so the spinner's time counts from the latest click.
    m_spinnerTimer->start();
}

// Serves both the timer's timeout and an early reply. Stopping a timer that has already fired has
// no effect.
void NCLoginQrCodeWidget::stopSpinner() {
    m_refreshSpinner->hide();
    m_spinnerTimer->stop();
}
