/*
 * Lays out and paints a fixed-size dialog on a transparent window and wires its two buttons. The
 * constructor builds the child widgets, leaves the frame to the kelo dialog helpers and connects
 * the clicks and the upload tool's result signal. A click on the upload button swaps it for a busy
 * view and starts the tool; the result signal swaps them back and shows a toast. The site button
 * passes a checked address to m_openUrl, which can be replaced. m_tool is not deleted here and has
 * to stay alive as long as the dialog uses it.
 */
#include "dialogs/nc_about_widget.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "dialogs/nc_dialog_frame.h"
#include "dialogs/nc_upload_log_tool.h"
#include "shell/config/nc_config.h"
#include "shell/config/site_url.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"

namespace {

NCLabel* centredLabel(QWidget* parent, const QString& name, const QColor& color, int pixels) {
    auto* label = new NCLabel(parent);
    label->setObjectName(name);
    label->setTextColor(color);
    label->setFont(NCTheme::getFont(pixels));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

NCButton* smallButton(QWidget* parent, const QString& name, const QString& text) {
    auto* button = new NCButton(parent);
    button->setObjectName(name);
    button->setFixedSize(80, 24);
    button->setFont(NCTheme::getFont(12));
    button->setCancelStyle();
    button->setText(text);
    return button;
}

} // namespace

NCAboutWidget::NCAboutWidget(NCUploadLogTool* tool, QWidget* parent, const QString& version, const QString& buildCode)
    : NCWidget(parent, true), m_tool(tool != nullptr ? tool : NCUploadLogTool::getInstance()),
      m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The face is 420 x 280 at (5, 5), which leaves 5 pixels on each side for the shadow: 5 + 420
    // + 5 = 430 and 5 + 280 + 5 = 290. Change this together with the sizes given to
    // followCompositor and paintDialogFrame.
    setFixedSize(430, 290);
    // Without a compositor the dialog is cut to its face.
    m_translucency = kelo::followCompositor(this, 420, 280);
    setObjectName(QStringLiteral("NCAboutWidget"));
    setStyleSheet(QStringLiteral("#NCAboutWidget{background-color:transparent;border: 0px solid #118BFB;}"));

    m_titleBar = new NCTitleBar(this, NCTitleBar::MinButton | NCTitleBar::CloseButton);
    m_titleBar->setFixedSize(420, 32);
    m_titleBar->setStyleSheet(QStringLiteral("background-color:transparent;"));

    auto* icon = new NCImageWidget(this);
    icon->setImagePath(QStringLiteral(":/theme/icon_128x128.png"));
    icon->setFixedSize(72, 72);

    NCLabel* name = centredLabel(this, QStringLiteral("NCAboutNameLabel"), QColor(51, 51, 51), 20);
    name->setText(tr("app_name"));
    m_version = centredLabel(this, QStringLiteral("NCAboutVersionLabel"), QColor(153, 153, 153), 12);
    // Only a null string falls back to the settings; an empty string that is not null is shown as
    // given.
    const QString shownVersion = version.isNull() ? NCConfig::getInstance()->getVersion() : version;
    const QString shownBuild = buildCode.isNull() ? NCConfig::getInstance()->getBuildCode() : buildCode;
    // Each arg fills the lowest marker left: the label, then the %1 the label brings in, then %3.
    m_version->setText(QStringLiteral("%2 %3").arg(tr("version")).arg(shownVersion).arg(shownBuild));
    NCLabel* copyright = centredLabel(this, QStringLiteral("NCAboutCopyrightLabel"), QColor(0, 0, 0, 97), 12);
    copyright->setText(tr("copyright"));

    m_upload = smallButton(this, QStringLiteral("UPLOAD_LOG_BUTTON"), tr("upload_log"));
    m_site = smallButton(this, QStringLiteral("SITE_BUTTON"), tr("site"));

    m_uploading = new NCWidget(this);
    m_uploading->setObjectName(QStringLiteral("UPLOADING_VIEW"));
    m_uploading->setFixedSize(80, 24);
    m_uploading->setStyleSheet(
        QStringLiteral("#UPLOADING_VIEW{background: #F5F5F5;border: 1px solid #DDDDDD;border-radius: 2px;}"));
    auto* busyRow = new QHBoxLayout(m_uploading);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->setSpacing(0);
    busyRow->addSpacing(12);
    auto* spinner = new NCRotateImageWidget(QStringLiteral("://theme/loading.png"), m_uploading);
    spinner->setFixedSize(16, 16);
    busyRow->addWidget(spinner, 0, Qt::AlignVCenter);
    busyRow->addSpacing(4);
    auto* busyText = new NCLabel(m_uploading);
    busyText->setObjectName(QStringLiteral("NCAboutUploadingLabel"));
    busyText->setFont(NCTheme::getFont(12));
    busyText->setStyleSheet(QStringLiteral("color: #999999;line-height: 18px;"));
    busyText->setText(tr("uploading"));
    busyRow->addWidget(busyText, 1, Qt::AlignVCenter);
    m_uploading->hide();

    // Kept out of the layouts: the toast floats over the content and onUploadResult places it.
    m_toast = new NCStyleToast(this, NCStyleToast::Plain);
    m_toast->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // These 5 pixels, like the ones beside the title bar, step over the shadow margin so that the
    // bar lies on the face.
    layout->addSpacing(5);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    top->addSpacing(5);
    top->addWidget(m_titleBar);
    top->addSpacing(5);
    layout->addLayout(top);
    layout->addSpacing(16);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(m_version, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    buttons->addStretch(1);
    // The uploading view and the upload button share one place in the row. One is hidden while the
    // other shows, a hidden widget takes no room in a Qt layout, and both are 80 x 24, so the swap
    // does not move the site button.
    buttons->addWidget(m_uploading);
    buttons->addWidget(m_upload);
    buttons->addSpacing(16);
    buttons->addWidget(m_site);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addSpacing(16);
    layout->addWidget(copyright, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    connect(m_upload, &QPushButton::clicked, this, &NCAboutWidget::onUploadLogClick);
    connect(m_site, &QPushButton::clicked, this, &NCAboutWidget::onSiteClick);
    // The signal is taken without asking who began the upload, so a result started by another user
    // of the same tool shows its toast here too.
    connect(m_tool, &NCUploadLogTool::uploadResult, this, &NCAboutWidget::onUploadResult);
}

QUrl NCAboutWidget::siteUrl() {
    return kelo::config::siteUrl();
}

// QUrl gives the scheme in lower case, so the plain comparison also accepts HTTPS. An empty
// address has no scheme and is refused.
void NCAboutWidget::onSiteClick() {
    const QUrl url = siteUrl();
    // Only a web address goes to the browser.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        xlog::loge("PC_APP:%d:[%s]: not a web address", __LINE__, "NCAboutWidget::onSiteClick");
        return;
    }
    // An opener may be empty, and the click then does nothing; calling an empty std::function
    // would throw.
    if (m_openUrl) {
        m_openUrl(url);
    }
}

void NCAboutWidget::onUploadLogClick() {
    if (m_tool->isUploading()) {
        return;
    }
    // The views are swapped before the upload starts, so that a result emitted from within
    // uploadLog would still leave the button visible at the end.
    m_upload->hide();
    m_uploading->show();
    m_tool->uploadLog();
}

void NCAboutWidget::onUploadResult(bool isOk) {
    xlog::logi("PC_APP:%d:[%s]: isOk = %d", __LINE__, "NCAboutWidget::onUploadResult", isOk ? 1 : 0);
    m_uploading->hide();
    m_upload->show();
    m_toast->setMsgOnAnimation(isOk ? tr("upload_log_ok") : tr("upload_log_fail"), QString(), 5000, false);
    m_toast->moveToCenter(0);
    m_toast->raise();
    m_toast->show();
}

void NCAboutWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    kelo::paintDialogFrame(painter, 420, 280, m_translucency);
    // Ended before the base class paints, since Qt allows one active painter on a widget at a
    // time.
    painter.end();
    NCWidget::paintEvent(event);
}
