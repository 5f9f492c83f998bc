/*
 * Builds the update dialog from three stacked pages and switches between them by the result code
 * of a check. startCheck or the retry button shows the spinner and asks the tool; the tool's
 * checkUpdateResult then runs onCheckUpdateResult, which picks a page through showPage or, for an
 * offered version, setVersion. The pages report clicks as signals, and the dialog's slots close
 * it, repeat the check, ignore the version or emit startDownload. setManualCheck has to come
 * before the offer is shown, because its flag is read at that moment.
 */
#include "dialogs/nc_updater_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "dialogs/nc_dialog_frame.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/plain_text.h"

namespace {

// The service's code for "the installed client is current".
constexpr int kUpToDateCode = 5001;
constexpr int kNetworkErrorCode = 104;

NCImageWidget* appIcon(QWidget* parent) {
    auto* icon = new NCImageWidget(parent);
    icon->setImagePath(QStringLiteral(":/theme/icon_128x128.png"));
    icon->setFixedSize(64, 64);
    return icon;
}

// Margins and spacing are zeroed so that the explicit addSpacing calls alone set the distances.
// The caller must install the layout on a widget or add it to another layout, which then owns it.
QHBoxLayout* row() {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// With an owner the layout installs itself on that widget; without one the caller has to nest it
// with addLayout.
QVBoxLayout* column(QWidget* owner = nullptr) {
    auto* layout = owner != nullptr ? new QVBoxLayout(owner) : new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

// The busy and error views share one column. A layout gives hidden widgets no room, so whichever
// view is shown takes the same place.
NCUpdateCheckingWidget::NCUpdateCheckingWidget(QWidget* parent) : NCWidget(parent) {
    setBackgroundStyle(QStringLiteral("NCUpdateCheckingWidget"), QString());

    m_busy = new NCWidget(this);
    m_busy->setBackgroundStyle(QStringLiteral("NCCheckingWidget"), QString());
    auto* busyRow = row();
    m_busy->setLayout(busyRow);
    busyRow->addSpacing(175);
    auto* spinner = new NCRotateImageWidget(QStringLiteral("://theme/loading.png"), m_busy);
    spinner->setFixedSize(16, 16);
    busyRow->addWidget(spinner, 0, Qt::AlignVCenter);
    busyRow->addSpacing(4);
    auto* busyText = new NCLabel(m_busy);
    busyText->setObjectName(QStringLiteral("NCCheckingLabel"));
    busyText->setFont(NCTheme::getFont(14));
    busyText->setStyleSheet(QStringLiteral("color: #999999;line-height: 18px;"));
    busyText->setText(tr("checking"));
    busyRow->addWidget(busyText, 1, Qt::AlignVCenter);

    m_error = new NCWidget(this);
    m_error->setBackgroundStyle(QStringLiteral("NCCheckErrorWidget"), QString());
    auto* errorRow = row();
    m_error->setLayout(errorRow);
    errorRow->addSpacing(105);
    auto* noNet = new NCImageWidget(m_error);
    noNet->setImagePath(QStringLiteral("://theme/no_net.png"));
    noNet->setFixedSize(16, 16);
    errorRow->addWidget(noNet, 0, Qt::AlignVCenter);
    errorRow->addSpacing(4);
    auto* errorText = new NCLabel(m_error);
    errorText->setObjectName(QStringLiteral("NCCheckErrorLabel"));
    errorText->setFont(NCTheme::getFont(14));
    errorText->setStyleSheet(QStringLiteral("color: #FF5D4A;"));
    errorText->setText(tr("no_net_tip"));
    errorRow->addWidget(errorText, 1, Qt::AlignVCenter);

    auto* layout = column(this);
    layout->addWidget(m_busy);
    layout->addWidget(m_error);
    layout->addSpacing(32);
    // Without this first call both views would appear together.
    setError(false);
}

void NCUpdateCheckingWidget::setError(bool error) {
    m_error->setVisible(error);
    m_busy->setVisible(!error);
}

bool NCUpdateCheckingWidget::isError() const {
    // isHidden reads the view's own flag; isVisible would also be false whenever the dialog is
    // closed or another page is current.
    return !m_error->isHidden();
}

NCUpdateInfoWidget::NCUpdateInfoWidget(QWidget* parent) : NCWidget(parent) {
    setBackgroundStyle(QStringLiteral("NCUpdateInfoWidget"), QString());
    m_label = new NCLabel(this);
    m_label->setObjectName(QStringLiteral("NCUpdateInfoLabel"));
    m_label->setFont(NCTheme::getFont(16));
    m_label->setStyleSheet(QStringLiteral("color: #333333;"));
    m_button = new NCButton(this);
    m_button->setObjectName(QStringLiteral("NCUpdateInfoButton"));
    m_button->setFixedSize(104, 32);
    m_button->setConfirmStyle();
    connect(m_button, &QPushButton::clicked, this, &NCUpdateInfoWidget::onButtonClick);

    auto* layout = column(this);
    layout->addSpacing(16);
    auto* top = row();
    top->addSpacing(24);
    top->addWidget(appIcon(this));
    top->addSpacing(16);
    top->addWidget(m_label);
    layout->addLayout(top);
    layout->addStretch(1);
    auto* bottom = row();
    bottom->addStretch(1);
    bottom->addWidget(m_button);
    bottom->addSpacing(24);
    layout->addLayout(bottom);
    layout->addSpacing(24);
}

// The flag is kept because one button serves both outcomes, and onButtonClick reads it to choose
// the signal. The label and button get their texts only here, so this must run before the page is
// shown.
void NCUpdateInfoWidget::setUpToDate(bool upToDate, const QString& appVersion) {
    m_upToDate = upToDate;
    if (upToDate) {
        m_label->setText(tr("no_need_update").arg(appVersion));
        m_button->setText(tr("ok"));
    } else {
        m_label->setText(tr("update_fail"));
        m_button->setText(tr("reupdate"));
    }
}

void NCUpdateInfoWidget::onButtonClick() {
    if (m_upToDate) {
        emit ok();
    } else {
        emit checkUpdate();
    }
}

NCUpdateContentWidget::NCUpdateContentWidget(QWidget* parent) : NCWidget(parent) {
    setBackgroundStyle(QStringLiteral("NCUpdateContentWidget"), QString());
    m_title = new NCLabel(this);
    m_title->setObjectName(QStringLiteral("NCUpdateTitleLabel"));
    m_title->setFont(NCTheme::getFont(16));
    m_title->setTextColor(QColor(51, 51, 51));
    // The title carries the version the update service names: shown as written.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(tr("find_new_version"));

    m_notes = new QTextEdit(this);
    m_notes->setObjectName(QStringLiteral("NCDescTextEdit"));
    m_notes->setReadOnly(true);
    m_notes->setFixedSize(312, 146);
    m_notes->setFont(NCTheme::getFont(14));
    m_notes->setTextColor(QColor(51, 51, 51));
    m_notes->setStyleSheet(QStringLiteral("#NCDescTextEdit{background: rgba(0,0,0,0.05);border-radius: 2px;}"));
    m_notes->setFocusPolicy(Qt::NoFocus);
    // The style sheet is made for the bar's object name, so the two strings must stay the same.
    // setVerticalScrollBar replaces the default bar, and the text edit takes ownership of the new
    // one.
    auto* bar = new QScrollBar(Qt::Vertical, m_notes);
    bar->setObjectName(QStringLiteral("NCUpdateWidgetScrollBar"));
    bar->setStyleSheet(NCTheme::getVScrollBarStyle(QStringLiteral("NCUpdateWidgetScrollBar")));
    m_notes->setVerticalScrollBar(bar);
    m_notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_ignore = new NCButton(this);
    m_ignore->setObjectName(QStringLiteral("NCUpdateIgnoreButton"));
    m_ignore->setFixedSize(76, 32);
    m_ignore->setCancelStyle();
    m_ignore->setTextFixedWidth(tr("ignore"), 48);
    m_download = new NCButton(this);
    m_download->setObjectName(QStringLiteral("NCUpdateDownloadButton"));
    m_download->setFixedSize(104, 32);
    m_download->setConfirmStyle();
    m_download->setTextFixedWidth(tr("download"), 48);
    connect(m_ignore, &QPushButton::clicked, this, &NCUpdateContentWidget::ignoreClick);
    connect(m_download, &QPushButton::clicked, this, &NCUpdateContentWidget::downloadClick);

    auto* layout = column(this);
    layout->addSpacing(16);
    auto* top = row();
    top->addSpacing(24);
    top->addWidget(appIcon(this), 0, Qt::AlignTop);
    top->addSpacing(16);
    auto* text = column();
    text->addWidget(m_title);
    text->addSpacing(4);
    text->addWidget(m_notes);
    top->addLayout(text);
    top->addSpacing(24);
    layout->addLayout(top);
    layout->addSpacing(24);
    auto* bottom = row();
    bottom->addStretch(1);
    bottom->addWidget(m_download);
    bottom->addSpacing(16);
    bottom->addWidget(m_ignore);
    bottom->addSpacing(24);
    layout->addLayout(bottom);
    layout->addSpacing(24);
}

void NCUpdateContentWidget::setManualCheck(bool manual) {
    // The text only: the width set at construction stays.
    m_ignore->setText(manual ? tr("no_update") : tr("ignore"));
}

// The notes go in as plain text, so markup in the service's description appears literally.
// Visibility is set both ways, so an ordinary offer after a forced one brings the second button
// back.
void NCUpdateContentWidget::setVersion(const NCVersion& version) {
    m_version = version;
    m_title->setText(tr("new_version").arg(kelo::plaintext::isolated(version.version)));
    m_notes->setPlainText(version.desc);
    m_ignore->setVisible(version.force != 1);
}

// isNull, not isEmpty, picks the fallback: the default QString() is null and takes the version
// from the settings, while an empty but non-null text such as QString("") is kept.
NCUpdaterWidget::NCUpdaterWidget(NCUpdaterTool* tool, QWidget* parent, const QString& appVersion)
    : NCWidget(parent, true), m_tool(tool != nullptr ? tool : NCUpdaterTool::getInstance()),
      m_appVersion(appVersion.isNull() ? NCConfig::getInstance()->getVersion() : appVersion) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(Qt::ApplicationModal);
    // The window is 10 pixels larger each way than the 440 by 300 face, and the 5-pixel spacings
    // in the layout below start the title bar 5 pixels in from the left and top. Change these
    // sizes together with those in paintEvent.
    setFixedSize(450, 310);
    // Without a compositor the dialog is cut to its face.
    m_translucency = kelo::followCompositor(this, 440, 300);
    setObjectName(QStringLiteral("NCUpdaterWidget"));
    setStyleSheet(QStringLiteral("#NCUpdaterWidget{background-color:transparent;border: 0px solid #118BFB;}"));

    m_titleBar = new NCTitleBar(this, NCTitleBar::MinButton | NCTitleBar::CloseButton);
    m_titleBar->setFixedSize(440, 32);
    m_titleBar->setTitle(tr("check_update"));
    m_titleBar->setStyleSheet(QStringLiteral("background-color:transparent; border:0px solid red;"));

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("NCUpdatePages"));
    m_checking = new NCUpdateCheckingWidget(m_pages);
    m_info = new NCUpdateInfoWidget(m_pages);
    m_content = new NCUpdateContentWidget(m_pages);
    // The order of adding gives the indexes, and these must match Page: checking 0, info 1,
    // content 2.
    m_pages->addWidget(m_checking);
    m_pages->addWidget(m_info);
    m_pages->addWidget(m_content);

    auto* layout = column(this);
    layout->addSpacing(5);
    auto* top = row();
    top->addSpacing(5);
    top->addWidget(m_titleBar);
    top->addStretch(1);
    layout->addLayout(top);
    layout->addWidget(m_pages);

    // This connection lasts as long as the dialog, open or not. Being direct, it changes the page
    // before the tool's emit returns.
    connect(m_tool, &NCUpdaterTool::checkUpdateResult, this, &NCUpdaterWidget::onCheckUpdateResult,
            Qt::DirectConnection);
    // Closing from the title bar takes the ignore path, not a plain close.
    connect(m_titleBar, &NCTitleBar::closeButtonClick, this, &NCUpdaterWidget::onIgnoreAction, Qt::DirectConnection);
    connect(m_info, &NCUpdateInfoWidget::ok, this, &NCUpdaterWidget::onOkAction, Qt::DirectConnection);
    connect(m_info, &NCUpdateInfoWidget::checkUpdate, this, &NCUpdaterWidget::onStartUpdateAction,
            Qt::DirectConnection);
    connect(m_content, &NCUpdateContentWidget::ignoreClick, this, &NCUpdaterWidget::onIgnoreAction,
            Qt::DirectConnection);
    connect(m_content, &NCUpdateContentWidget::downloadClick, this, &NCUpdaterWidget::onStartDownloadAction,
            Qt::DirectConnection);
}

// Stored only; the button text changes at the next setVersion or showPage(4).
void NCUpdaterWidget::setManualCheck(bool manual) {
    m_manualCheck = manual;
}

void NCUpdaterWidget::setVersion(const NCVersion& version) {
    m_version = version;
    m_pages->setCurrentIndex(ContentPage);
    m_content->setManualCheck(m_manualCheck);
    m_content->setVersion(version);
}

// The spinner goes up first: results arrive by direct call, so a page set after the request could
// cover an answer that came at once.
void NCUpdaterWidget::startCheck() {
    showPage(0);
    m_tool->checkUpdate(true);
}

// States are finer than pages: 0 and 1 share the checking page, 2 and 3 the info page, and 4 is
// the content page, index 2. State 4 shows whatever record was set last; other values change
// nothing.
void NCUpdaterWidget::showPage(int state) {
    switch (state) {
    case 0:
    case 1:
        m_pages->setCurrentIndex(CheckingPage);
        m_checking->setError(state == 1);
        break;
    case 2:
    case 3:
        m_pages->setCurrentIndex(InfoPage);
        m_info->setUpToDate(state == 3, m_appVersion);
        break;
    case 4:
        m_pages->setCurrentIndex(ContentPage);
        m_content->setManualCheck(m_manualCheck);
        break;
    default:
        break;
    }
}

// Code 0 counts as an offer only with a version text. Code 0 with "2.3.0" opens the content page,
// code 0 with an empty version or 5001 the up-to-date view, 104 the no-network view, and the rest,
// 1 and 103 among them, the check-failed view.
void NCUpdaterWidget::onCheckUpdateResult(int code, NCVersion version) {
    if (code == 0 && !version.version.isEmpty()) {
        setVersion(version);
    } else if (code == kUpToDateCode || code == 0) {
        // An answer that names no version offers nothing: the client is as new as it gets.
        showPage(3);
    } else if (code == kNetworkErrorCode) {
        showPage(1);
    } else {
        showPage(2);
    }
    xlog::logi("PC_APP:%d:[%s]: onCheckUpdateResult: version = %s, bIsForce = %d, code = %d", __LINE__,
               "NCUpdaterWidget::onCheckUpdateResult", version.version.toUtf8().constData(), version.force, code);
}

void NCUpdaterWidget::onStartUpdateAction() {
    showPage(0);
    m_tool->checkUpdate(true);
}

void NCUpdaterWidget::onOkAction() {
    close();
}

// The version remembered is that of the tool's last kept record, the same one hasNewVersion looks
// at.
void NCUpdaterWidget::onIgnoreAction() {
    close();
    m_tool->ignoreVersion();
}

// Closing first takes the application-modal dialog out of the way before receivers of the signal
// run.
void NCUpdaterWidget::onStartDownloadAction() {
    close();
    emit startDownload(m_version);
}

void NCUpdaterWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    kelo::paintDialogFrame(painter, 440, 300, m_translucency);
    // A widget takes one active painter at a time, so this one ends before the base class may open
    // its own. The base paints second and so on top of the frame.
    painter.end();
    NCWidget::paintEvent(event);
}
