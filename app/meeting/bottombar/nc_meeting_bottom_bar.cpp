/*
 * Builds the bottom bar of the meeting window and joins its buttons, popups and helpers. The
 * constructor makes the widgets, then the layout, the first states and the helpers, and then the
 * remaining connections, as each step uses what the earlier ones made. Clicks and adapter signals
 * arrive at the bar, which hands microphone, camera, share, device and chat work to the helper in
 * charge and deals with members, recording, speaker and popup places itself. Popups are placed
 * through one registry or directly, and both ways need the bar's top in the window to be computed
 * first.
 */
#include "meeting/bottombar/nc_meeting_bottom_bar.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include <algorithm>
#include <cstdlib>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_button.h"
#include "media/recording/recording_manager.h"
#include "media/settings/c_media_setting_widget.h"
#include "meeting/bottombar/bar_chat.h"
#include "meeting/bottombar/bar_devices.h"
#include "meeting/bottombar/mic_camera_control.h"
#include "meeting/bottombar/share_control.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_line_edit.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/plain_text.h"

using namespace kelo::bottombar;

namespace {

// Takes the record by value and returns it filled, so m_services can be completed inside the
// constructor's member list. The click limit and the device tool are built from it there, so
// m_services has to be declared before both: members are initialised in the order of their
// declaration.
BarServices completed(BarServices services, QWidget* window) {
    services.complete(window);
    return services;
}

// The key under which the settings keep whether the speaker hint is still to be shown. The same
// text must be used for asking and for closing the tip, or the hint would come back.
const char* const kSpeakerTip = "be speaker tip";

// One of the bar's icon buttons: its object name, the title under the icon (none when empty),
// its three pictures and the bar's title colour.
NCIconTitleButton* makeBarButton(QWidget* parent, const char* name, const QString& title, const char* normal,
                                 const char* checked, const char* disabled) {
    auto* button = new NCIconTitleButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    if (!title.isEmpty()) {
        button->setTitle(title);
    }
    button->setIcons(QString::fromLatin1(normal), QString::fromLatin1(checked), QString::fromLatin1(disabled));
    button->setTitleColor(QStringLiteral("#222222"));
    return button;
}

} // namespace

// The order of the steps matters. pInitHelpers takes pointers to widgets that pInitUI makes,
// setRoleType and refreshConsent go through helpers and would meet unset pointers before it, and
// the timer starts only when its slot has a device helper to call.
NCMeetingBottomBar::NCMeetingBottomBar(QWidget* parent, BarServices services)
    : NCContentWidget(parent),
      m_pParentWidget(parent),
      m_services(completed(std::move(services), parent)),
      m_clickLimit(m_services.monotonic),
      m_deviceTool(m_services.deviceSource) {
    // The permission tick comes every 3000 ms. Only the interval is set here; the timer starts
    // further down, after its connection.
    m_permissionCheckTimer.setInterval(3000);
    setObjectName(QStringLiteral("NCMeetingBottomBar"));
    setStyleSheet(QStringLiteral("#NCMeetingBottomBar{background-color: #FFFFFF; border-bottom-right-radius: 8px; "
                                 "border-bottom-left-radius: 8px;}"));
    setFixedHeight(kHeight);
    pInitUI();
    pInitLayout();
    pInitStatus();
    pInitHelpers();
    setRoleType(false);
    m_pMuteButton->setMoreButtonHidden(false);
    m_pCameraButton->setMoreButtonHidden(false);
    pInitConnect();
    m_devices->refreshConsent();

    NCSDKAdapter* adapter = m_services.adapter;
    // Queued, so the slot runs later from the event loop of the bar's own thread, whichever thread
    // the adapter emits from. The slots touch widgets, which Qt allows only in the GUI thread.
    connect(adapter, &NCSDKAdapter::notifyMicStatus, this, &NCMeetingBottomBar::onNotifyMicStatus, Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::notifyCameraStatus, this, &NCMeetingBottomBar::onNotifyCameraStatus,
            Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::deviceErrorChange, this, &NCMeetingBottomBar::onDeviceErrorChange,
            Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::imMsgNotify, this, &NCMeetingBottomBar::onImMsg, Qt::QueuedConnection);
    connect(m_pMuteButton, &NCIconTitleButton::moreBtnClickAction, this, &NCMeetingBottomBar::onSetAudioBtnClick);
    connect(m_pCameraButton, &NCIconTitleButton::moreBtnClickAction, this, &NCMeetingBottomBar::onSetVideoBtnClick);
    connect(m_pShareButton, &NCIconTitleButton::moreBtnClickAction, this, &NCMeetingBottomBar::onShareMoreBtnClick);
    connect(m_pRecordButton, &RecordingButton::smallTriangleBtnClick, this, &NCMeetingBottomBar::onSetRecordBtnClick);
    connect(m_pMuteButton, &NCIconTitleButton::errBtnClickAction, this, &NCMeetingBottomBar::onAudioErrorBtnClick);
    connect(m_pCameraButton, &NCIconTitleButton::errBtnClickAction, this, &NCMeetingBottomBar::onVedioErrorBtnClick);
    connect(&m_permissionCheckTimer, &QTimer::timeout, this, &NCMeetingBottomBar::onPermissionCheckTimeout);
    m_permissionCheckTimer.start();
    connect(&m_deviceTool, &NCDeviceTool::updateDeviceList, this, &NCMeetingBottomBar::onUpdateDeviceList,
            Qt::QueuedConnection);
    // Comes after pInitConnect has joined the manager to the record button and the folder panel,
    // so a state the manager sends out here reaches both.
    if (m_services.recording != nullptr) {
        m_services.recording->updateUI();
    }
}

NCMeetingBottomBar::~NCMeetingBottomBar() {
    // Members are destroyed after this body, and child objects such as m_devices and m_chat later
    // still, with the base class. What runs on a timer is therefore stopped while everything it
    // calls still exists.
    m_permissionCheckTimer.stop();
    m_deviceTool.stopCheck();
    if (m_chat != nullptr) {
        m_chat->checkTimer()->stop();
    }
}

// The popup is a child of the window, not of the bar, since a child is clipped to its parent and
// the hint has to stand above the bar. extra is the room around the label for arrow and border: a
// label of 150 by 40 with an extra of 55 by 50 gives a popup of 205 by 90. label may be null when
// the caller won't need the label again.
NCArrowWidget* NCMeetingBottomBar::makeHint(const QString& text, int fontSize, QSize labelSize, const QString& style,
                                            QSize extra, const char* name, NCLabel** label) {
    auto* arrow = new NCArrowWidget(m_pParentWidget);
    arrow->setObjectName(QLatin1String(name));
    auto* l = new NCLabel(arrow);
    l->setFont(NCTheme::getFont(fontSize));
    l->setFixedSize(labelSize);
    l->setStyleSheet(style);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setText(text);
    arrow->setArrowSize(16, 6, false);
    arrow->setCenterWidget(l);
    arrow->setFixedSize(labelSize + extra);
    arrow->hide();
    if (label != nullptr) {
        *label = l;
    }
    return arrow;
}

// A device's error notice: the error text in an arrow popup over the bar, hidden until needed.
NCArrowWidget* NCMeetingBottomBar::makeErrorNotice(NCAudioErrorWidget* error, const char* name) {
    auto* arrow = new NCArrowWidget(m_pParentWidget);
    arrow->setObjectName(QLatin1String(name));
    arrow->setArrowSize(16, 6, false);
    arrow->setCenterWidget(error);
    // The size is taken from the hint once, so the error's texts have to be set before this call;
    // later texts do not resize the popup.
    arrow->setFixedSize(error->sizeHint() + QSize(35, 50));
    // The start of the arrow lies 5 pixels right of the middle: a width of 300 gives 155.
    arrow->setArrowStart(arrow->width() / 2 + 5);
    arrow->hide();
    return arrow;
}

// The row of 160 by 30 holds a label of 120 and a help button of 16, and the stretch takes the
// rest. With 50 and 52 added the popup is 210 by 82. micNotice chooses the help button's object
// name and the side of the arrow.
NCArrowWidget* NCMeetingBottomBar::makePermissionNotice(const QString& text, const char* name, bool micNotice) {
    auto* arrow = new NCArrowWidget(m_pParentWidget);
    arrow->setObjectName(QLatin1String(name));
    auto* row = new QWidget(arrow);
    row->setFixedSize(160, 30);
    row->setStyleSheet(QStringLiteral("padding: 0px 0px 0px 0px; border:0px solid red;"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* label = new NCLabel(row);
    label->setFixedWidth(120);
    label->setFont(NCTheme::getFont(16));
    label->setTextColor(QColor(QStringLiteral("#586071")));
    label->setText(text);
    auto* help = new NCButton(row);
    help->setObjectName(micNotice ? QStringLiteral("m_pMicPerHelpButton") : QStringLiteral("m_pCamePerHelpButton"));
    help->setFixedSize(16, 16);
    help->setIcons(QStringLiteral(":/theme/question_mark.png"));
    line->addWidget(label);
    line->addWidget(help);
    line->addStretch();
    // The function is looked up in m_services at the click and not copied here, so the one that
    // stands there at that moment is called.
    connect(help, &QAbstractButton::clicked, this, [this] { m_services.openUrl(BarServices::userGuideUrl()); });
    arrow->setArrowSize(16, 6, false);
    arrow->setCenterWidget(row);
    arrow->setFixedSize(row->size() + QSize(50, 52));
    // The arrow sits near the right end for the microphone and near the left end for the camera.
    // At a width of 210 the quarter is 52 in whole numbers, which gives 156 and 52.
    arrow->setArrowStart(micNotice ? 3 * (arrow->width() / 4) : arrow->width() / 4);
    arrow->hide();
    return arrow;
}

// Makes every widget before anything is laid out. Buttons and the chat input are children of the
// row, while the popups get the window as parent so that they can stand above the bar. The
// registry is filled near the end because it stores the finished popup pointers.
void NCMeetingBottomBar::pInitUI() {
    QWidget* window = m_pParentWidget;
    m_pRow = new QWidget(this);
    m_pRow->setObjectName(QStringLiteral("bottomBarRow"));

    m_pModeBtn = new VideoLayoutModeButton(m_pRow);
    m_pModeBtn->initArrowWidget(m_pModeBtn->getModeWidget(), 18, 8, false, window);
    m_pModeBtn->setArrowWidgetSize(160, 140);
    m_pModeBtn->getArrowWidget()->setObjectName(QStringLiteral("m_pModeBtn_mode_widget"));
    m_pModeBtn->getArrowWidget()->hide();

    m_pBarrageButton = new NCButton(m_pRow);
    m_pBarrageButton->setObjectName(QStringLiteral("m_pBarrageButton"));
    m_pBarrageButton->setFixedSize(36, 36);
    m_pBarrageButton->setIcons(QStringLiteral(":/theme/barrage_open.png"), QStringLiteral(":/theme/barrage_open.png"),
                               QStringLiteral(":/theme/barrage_open.png"));
    m_pShareLinkButton = new ShareLinkButton(m_pRow);
    // Without a focus policy a click leaves the keyboard focus where it is, for instance in the
    // chat input.
    m_pShareLinkButton->setFocusPolicy(Qt::NoFocus);
    m_pRecordButton = new RecordingButton(m_pRow);
    m_pSpeakerButton = new SpeakerButton(m_pRow);

    m_pMemberButton = makeBarButton(m_pRow, "m_pMemberButton", QString(), ":/theme/members_close.png",
                                    ":/theme/members_close.png", ":/theme/members_close.png");
    m_pMemberButton->setMoreButtonHidden(true);
    m_pShareButton = makeBarButton(m_pRow, "m_pShareButton", barText("remote_share"), ":/theme/remote_share_open.png",
                                   ":/theme/remote_share_close.png", ":/theme/photo/bottombar/share_disable.png");
    m_pMuteButton = makeBarButton(m_pRow, "m_pMuteButton", barText("mute"), ":/theme/mute_open.png",
                                  ":/theme/mute_close.png", ":/theme/mute_open.png");
    // Has to start hidden: while the error button shows, a click on the microphone opens the error
    // notice instead of switching. The camera button below works the same way.
    m_pMuteButton->setErrorButtonHidden(true);
    m_pCameraButton = makeBarButton(m_pRow, "m_pCameraButton", barText("camera"), ":/theme/camera_open.png",
                                    ":/theme/camera_close.png", ":/theme/camera_open.png");
    m_pCameraButton->setErrorButtonHidden(true);
    m_pExitButton = makeBarButton(m_pRow, "m_pExitButton", barText("exit_meeting"), ":/theme/exit_meeting_pressed.png",
                                  ":/theme/exit_meeting_pressed.png", ":/theme/exit_meeting_pressed.png");
    m_pExitButton->setMoreButtonHidden(true);

    const QString tipStyle = QStringLiteral("color: #586071; border: 1px solid #FFFFFF;");
    m_pShareTipArrowWidget = makeHint(barText("audio mode can't share"), 13, QSize(150, 40), tipStyle, QSize(55, 50),
                                      "m_pShareTipArrowWidget", nullptr);
    // The popup is 150 + 55 = 205 wide; half of it is 102 in whole numbers, so the arrow starts at
    // 96.
    m_pShareTipArrowWidget->setArrowStart(m_pShareTipArrowWidget->width() / 2 - 6);
    m_pRecordErrArrowWidget = makeHint(
        barText("admin can record"), 13, QSize(150, 40),
        QStringLiteral("border:0px solid red;padding: 0px 0px 0px 0px; color: #586071 ;"), QSize(55, 50),
        "m_pRecordErrArrowWi", &m_pRecordErrLabel);
    m_pRecordErrArrowWidget->setArrowStart(m_pRecordErrArrowWidget->width() / 2 - 9);
    m_pAVTipArrowWidget = makeHint(barText("can't open camera on audio model"), 13, QSize(150, 40), tipStyle,
                                   QSize(55, 50), "m_pAVTipArrowWidget", &m_pAVTipLabel);
    m_pAVTipArrowWidget->setArrowStart(m_pAVTipArrowWidget->width() / 2 - 6);
    m_pMemberTipArrow = makeHint(barText("memberControlTip"), 15, QSize(280, 40),
                                 QStringLiteral("border: 1px solid #FFFFFF;color: rgba(88, 96, 113, 1)"), QSize(40, 50),
                                 "NCArrow_MemberConrols", &m_pMemberTipLabel);
    // Four fifths of the way to the right: the width is 280 + 40 = 320, a fifth is 64, and the
    // arrow starts at 256.
    m_pMemberTipArrow->setArrowStart(m_pMemberTipArrow->width() - m_pMemberTipArrow->width() / 5);

    // Settings popups inside the microphone and camera buttons' own popups.
    m_pAudioSettingWidget = new CMediaSettingWidget(CMediaSettingWidget::Audio);
    m_pAudioSettingWidget->hide();
    m_pMuteButton->initArrowWidget(m_pAudioSettingWidget, 18, 10, false, window);
    m_pMuteButton->getArrowWidget()->setObjectName(QStringLiteral("m_pMuteButton_arrowWidget"));
    m_pMuteButton->getArrowWidget()->hide();
    m_pVideoSettingWidget = new CMediaSettingWidget(CMediaSettingWidget::Video);
    m_pVideoSettingWidget->hide();
    m_pCameraButton->initArrowWidget(m_pVideoSettingWidget, 18, 10, false, window);
    m_pCameraButton->getArrowWidget()->setObjectName(QStringLiteral("m_pCameraButton_arrowWidget"));
    m_pCameraButton->getArrowWidget()->hide();

    // The share popup with its HD box.
    m_pShareHdRadio = new NCRadioButton();
    m_pShareHdRadio->setObjectName(QStringLiteral("m_pShareHdRadio"));
    m_pShareHdRadio->setIndicatorSize(16, 16);
    m_pShareHdRadio->setIcon(QStringLiteral(":/theme/select_square.png"), QStringLiteral(":/theme/unSelect_square.png"));
    m_pShareHdRadio->setText(barText("share auto adpata"));
    m_pShareHdRadio->setTextColor(QStringLiteral("#586071"));
    m_pShareHdRadio->setFont(NCTheme::getFont(16));
    m_pShareHdRadio->setSpacing(3);
    // A radio button is exclusive by default, and a single one could then never be unchecked by a
    // click. Switched off, it works as an on/off box.
    m_pShareHdRadio->setAutoExclusive(false);
    m_pShareHdRadio->setChecked(false);
    m_pShareButton->initArrowWidget(m_pShareHdRadio, 18, 8, false, window);
    m_pShareButton->setArrowWidgetSize(110, 95);
    m_pShareButton->getArrowWidget()->setObjectName(QStringLiteral("shareBtn_arrowWidget"));
    m_pShareButton->getArrowWidget()->hide();

    // The record popup with the recording folder panel.
    m_pRecordFileWidget = new NCRecordFileWidget();
    m_pRecordButton->initArrowWidget(m_pRecordFileWidget, 18, 10, false, window);
    // The panel has a fixed size, larger than its layout's hint: the popup is sized from the
    // panel itself, so neither of its buttons is cut off.
    m_pRecordButton->setArrowWidgetSize(m_pRecordFileWidget->width() + 30, m_pRecordFileWidget->height() + 50);
    m_pRecordButton->getArrowWidget()->setObjectName(QStringLiteral("m_pRecordButton_arrowWidget"));
    m_pRecordButton->getArrowWidget()->hide();

    // Error and permission notices.
    m_pAudioErrWidget = new NCAudioErrorWidget();
    m_pAudioErrWidget->setObjectName(QStringLiteral("m_pAudioErrWidget"));
    m_pAudioErrArrow = makeErrorNotice(m_pAudioErrWidget, "m_pAudioErrArrow");
    m_pVedioErrWidget = new NCAudioErrorWidget();
    m_pVedioErrWidget->setObjectName(QStringLiteral("m_pVedioErrWidget"));
    // Title and message are set before makeErrorNotice, which measures the widget to size the
    // popup.
    m_pVedioErrWidget->setErrorTitle(barText("vedio_equipment_jion_error"));
    m_pVedioErrWidget->setErrorMsg(barText("vedio_error_main_content2"));
    m_pVedioErrArrow = makeErrorNotice(m_pVedioErrWidget, "m_pVedioErrArrow");
    m_pMicPerArrow = makePermissionNotice(barText("get mic permission"), "m_pMicPerArrow", true);
    m_pCamePerArrow = makePermissionNotice(barText("get camera permission"), "m_pCamePerArrow", false);

    // Chat input and bubbles.
    m_pImLineEdit = new NCIMMessageLineEdit(m_pRow);
    m_pImLineEdit->setObjectName(QStringLiteral("m_pImLineEdit"));
    m_pImLineEdit->setMaxLength(60);
    m_pImLineEdit->setPlaceholderText(barText("ImMessagePlace"));
    // The bar owns the bubbles through m_pChat; BarChat later gets only the plain pointer. The
    // factory comes from the services, so a test can put in its own.
    m_pChat.reset(m_services.makeChatBubbles(window));
    // The bubbles may have no widget, so each use of widget() asks first.
    if (QWidget* bubbles = m_pChat->widget()) {
        // The bubbles lie over the tiles in the window; with this attribute clicks go through them
        // to whatever is below.
        bubbles->setAttribute(Qt::WA_TransparentForMouseEvents);
        bubbles->hide();
    }

    // The speaker hint in the speaker button's popup.
    auto* hint = new QWidget();
    hint->setObjectName(QStringLiteral("speakerHint"));
    hint->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(hint);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* hintLabel = new NCLabel(hint);
    hintLabel->setFont(NCTheme::getFont(16));
    hintLabel->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    hintLabel->setText(barText("click can be speaker"));
    auto* know = new NCButton(hint);
    know->setObjectName(QStringLiteral("speakerHintKnow"));
    know->setFixedSize(66, 22);
    know->setFont(NCTheme::getFont(12));
    know->setStyleSheet(QStringLiteral(
        "color: #118BFB; background-color:#FFFFFF; border:0px solid red; border-radius: 4px;"));
    know->setText(barText("i know"));
    auto* knowRow = new QHBoxLayout();
    knowRow->setContentsMargins(0, 0, 0, 0);
    // Pushes the small button to the right under the hint's text, and the stretch behind it keeps
    // it from growing to the full width.
    knowRow->addSpacing(112);
    knowRow->addWidget(know);
    knowRow->addStretch();
    column->addWidget(hintLabel);
    column->addLayout(knowRow);
    m_pSpeakerButton->initArrowWidget(hint, 18, 10, false, window);
    // 17, 139, 251 is the same blue as #118BFB, the text colour of the button inside, so that
    // button looks cut out of the popup.
    m_pSpeakerButton->setArrowWidgetColor(17, 139, 251, 255);
    m_pSpeakerButton->setArrowWidgetSize(225, 120);
    m_pSpeakerButton->getArrowWidget()->setObjectName(QStringLiteral("speakerHintArrow"));
    m_pSpeakerButton->getArrowWidget()->hide();
    QWidget* speakerPopup = m_pSpeakerButton->getArrowWidget();
    // The popup itself is the receiver, so the button closes this hint alone and leaves the other
    // popups as they are.
    connect(know, &QAbstractButton::clicked, speakerPopup, &QWidget::hide);

    // The registry, each popup with its anchor.
    auto g = [this] { return geometryInWindow(); };
    m_popups.add(popup::Record, m_pRecordButton->getArrowWidget(), m_pRecordFileWidget,
                 [this, g] { return anchors::recordPopup(g(), m_pRecordButton->getArrowWidget()->size()); });
    // The two settings popups are registered without an anchor because their place also depends on
    // the size of the panel inside; onUpdateMediaSettingPos moves them.
    m_popups.add(popup::AudioSettings, m_pMuteButton->getArrowWidget(), m_pAudioSettingWidget);
    m_popups.add(popup::VideoSettings, m_pCameraButton->getArrowWidget(), m_pVideoSettingWidget);
    m_popups.add(popup::AudioError, m_pAudioErrArrow, m_pAudioErrWidget,
                 [this, g] { return anchors::audioError(g(), m_pAudioErrArrow->size()); });
    m_popups.add(popup::RecordError, m_pRecordErrArrowWidget, nullptr,
                 [this, g] { return anchors::recordError(g(), m_pRecordErrArrowWidget->size()); });
    m_popups.add(popup::VideoError, m_pVedioErrArrow, m_pVedioErrWidget,
                 [this, g] { return anchors::videoError(g(), m_pVedioErrArrow->size()); });
    m_popups.add(popup::CameraPermission, m_pCamePerArrow, nullptr,
                 [this, g] { return anchors::cameraPermission(g(), m_pCamePerArrow->size()); });
    m_popups.add(popup::MicPermission, m_pMicPerArrow, nullptr,
                 [this, g] { return anchors::micPermission(g(), m_pMicPerArrow->size()); });
    m_popups.add(popup::Share, m_pShareButton->getArrowWidget(), m_pShareHdRadio,
                 [this, g] { return anchors::sharePopup(g(), m_pShareButton->getArrowWidget()->size()); });
    m_popups.add(popup::AudioModeCamera, m_pAVTipArrowWidget, nullptr,
                 [this, g] { return anchors::audioModeCamera(g(), m_pAVTipArrowWidget->size()); });
    m_popups.add(popup::LayoutMode, m_pModeBtn->getArrowWidget(), nullptr,
                 [this, g] { return anchors::layoutMode(g(), m_pModeBtn->getArrowWidget()->size()); });
    m_popups.add(popup::AudioModeShare, m_pShareTipArrowWidget, nullptr,
                 [this, g] { return anchors::audioModeShare(g(), m_pShareTipArrowWidget->size()); });
    // The speaker hint stands over the middle of the bar, where the share, record and settings
    // popups open too: it goes away when one of them opens.
    m_popups.addGivingWay(speakerPopup);

    // Popup signals.
    for (CMediaSettingWidget* settings : {m_pAudioSettingWidget, m_pVideoSettingWidget}) {
        // Queued, so the popup is moved only after the panel has finished the work in which it
        // emitted the signal.
        connect(settings, &CMediaSettingWidget::updateMediaSettingPos, this, &NCMeetingBottomBar::onUpdateMediaSettingPos,
                Qt::QueuedConnection);
        connect(settings, &CMediaSettingWidget::setWidgetHidden, this, &NCMeetingBottomBar::onSettingsPopupHidden,
                Qt::QueuedConnection);
    }
    connect(m_pAudioSettingWidget, &CMediaSettingWidget::audioWidgetSize, this,
            [this](QSize s) { m_pMuteButton->setArrowWidgetSize(s.width() + 28, s.height() + 42); },
            Qt::QueuedConnection);
    connect(m_pVideoSettingWidget, &CMediaSettingWidget::vedioWidgetSize, this,
            [this](QSize s) { m_pCameraButton->setArrowWidgetSize(s.width() + 28, s.height() + 42); },
            Qt::QueuedConnection);
    connect(m_pVideoSettingWidget, &CMediaSettingWidget::splitViewChanged, this, &NCMeetingBottomBar::splitViewChanged,
            Qt::QueuedConnection);
    connect(m_pVideoSettingWidget, &CMediaSettingWidget::highVqosBtnCLick, this, &NCMeetingBottomBar::onHighVqosClick,
            Qt::QueuedConnection);
    connect(m_pVideoSettingWidget, &CMediaSettingWidget::sigHideWithoutVideo, this,
            &NCMeetingBottomBar::sigHideWithoutVideo);
    connect(m_pAudioErrWidget, &NCAudioErrorWidget::setWidgetHidden, this, &NCMeetingBottomBar::onSettingsPopupHidden);
    connect(m_pVedioErrWidget, &NCAudioErrorWidget::setWidgetHidden, this, &NCMeetingBottomBar::onSettingsPopupHidden);
    // Any button of the folder panel closes the record popup, and with it the others, through the
    // registry.
    connect(m_pRecordFileWidget, &NCRecordFileWidget::sigBtnClick, this, &NCMeetingBottomBar::hideAllPopups);
}

// The number sent by the popup's content chooses the popup: 0 microphone settings, 1 camera
// settings, 2 record, 3 microphone error, 4 camera error. Only that popup is hidden, and an
// unknown number does nothing. The mapping has to stay in step with the numbers the widgets emit.
void NCMeetingBottomBar::onSettingsPopupHidden(int which) {
    QWidget* target = nullptr;
    switch (which) {
    case 0: target = m_pMuteButton->getArrowWidget(); break;
    case 1: target = m_pCameraButton->getArrowWidget(); break;
    case 2: target = m_pRecordButton->getArrowWidget(); break;
    case 3: target = m_pAudioErrArrow; break;
    case 4: target = m_pVedioErrArrow; break;
    default: break;
    }
    if (target != nullptr) {
        target->hide();
    }
}

// Without a window the bar's own width stands in.
int NCMeetingBottomBar::windowWidth() const { return m_pParentWidget != nullptr ? m_pParentWidget->width() : width(); }

// The stretch in the middle splits the row: chat and layout mode stay on the left, the eight
// buttons on the right. The gap s follows each of them, also the last, so it serves as the right
// margin too. It is worked out once here from the window's width.
void NCMeetingBottomBar::pInitLayout() {
    m_nRightSpacing = rightSpacingFor(windowWidth());
    const int s = m_nRightSpacing;
    m_pLayout = new QHBoxLayout(m_pRow);
    m_pLayout->setSpacing(0);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->addSpacing(20);
    m_pLayout->addWidget(m_pBarrageButton);
    m_pLayout->addSpacing(4);
    m_pLayout->addWidget(m_pImLineEdit, 0, Qt::AlignVCenter);
    m_pLayout->addSpacing(15);
    m_pLayout->addWidget(m_pModeBtn);
    m_pLayout->addStretch();
    for (QWidget* button : std::initializer_list<QWidget*>{m_pShareLinkButton, m_pSpeakerButton, m_pShareButton,
                                                           m_pRecordButton, m_pMuteButton, m_pCameraButton,
                                                           m_pMemberButton, m_pExitButton}) {
        m_pLayout->addWidget(button);
        m_pLayout->addSpacing(s);
    }
    setContentWidget(m_pRow);
    // The narrow layout is announced only below 1500; a window of exactly 1500 sends nothing.
    if (windowWidth() < 1500) {
        emit updateLowRatioWidth(windowWidth());
    }
}

void NCMeetingBottomBar::pInitStatus() {
    m_pShareButton->setStatus(false);
    // The share arrow starts both disabled and hidden, and it has the same grey picture for each
    // state it can be in.
    m_pShareButton->getMoreButton()->setEnabled(false);
    m_pShareButton->setMoreIcons(QStringLiteral(":/theme/show_more_disabel1.png"),
                                 QStringLiteral(":/theme/show_more_disabel1.png"),
                                 QStringLiteral(":/theme/show_more_disabel1.png"),
                                 QStringLiteral(":/theme/show_more_disabel1.png"));
    m_pShareButton->setMoreButtonHidden(true);
    // The two buttons count in opposite ways: false is a microphone that is open, true a camera
    // that is on. Both are set before their clicks are connected, so nothing acts on these first
    // states.
    m_pMuteButton->setStatus(false);
    m_pCameraButton->setStatus(true);
    connect(m_pBarrageButton, &QAbstractButton::clicked, this, &NCMeetingBottomBar::onBarrageButtonAction);
    // Slots connected directly run in the order of their connection. This one comes before the
    // recording manager's, which pInitConnect adds, so the bar closes its popups or shows the
    // notice first.
    connect(m_pRecordButton, &RecordingButton::sigStateChanged, this, &NCMeetingBottomBar::onRecordButtonAction);
    connect(m_pMemberButton, &NCIconTitleButton::clickAction, this, &NCMeetingBottomBar::onMemberButtonAction);
    connect(m_pShareButton, &NCIconTitleButton::clickAction, this, &NCMeetingBottomBar::onShareButtonAction);
    connect(m_pMuteButton, &NCIconTitleButton::clickAction, this, &NCMeetingBottomBar::onMuteButtonAction);
    connect(m_pCameraButton, &NCIconTitleButton::clickAction, this, &NCMeetingBottomBar::onCameraAction);
    connect(m_pExitButton, &NCIconTitleButton::clickAction, this, [this] {
        xlog::logi("PC_APP:%d:[%s]: m_pExitButton click", __LINE__, "NCMeetingBottomBar::pInitStatus");
        emit exitAction();
    });
}

// Each helper gets a copy of the completed services and a record of the widgets it works on. The
// helpers are children of the bar and are deleted with it. Their pointers to the registry, the
// click limit and the device tool lead to members of the bar, so no helper may outlive it.
void NCMeetingBottomBar::pInitHelpers() {
    BarDevices::Widgets dw;
    dw.mic = m_pMuteButton;
    dw.camera = m_pCameraButton;
    dw.audioSettings = m_pAudioSettingWidget;
    dw.videoSettings = m_pVideoSettingWidget;
    dw.popups = &m_popups;
    dw.deviceTool = &m_deviceTool;
    dw.clickLimit = &m_clickLimit;
    // These are passed as functions, not as values: the bar's top and the button places change
    // with the window, and the helper has to see them as they are when it places a notice.
    dw.ensureBarTop = [this] { ensureBarTop(); };
    dw.barRect = [this] { return geometry(); };
    dw.geometry = [this] { return geometryInWindow(); };
    m_devices = new BarDevices(m_services, dw, this);
    connect(m_devices, &BarDevices::audioStatusChanged, this, &NCMeetingBottomBar::audioStatusChanged);
    connect(m_devices, &BarDevices::videoStatusChanged, this, &NCMeetingBottomBar::videoStatusChanged);
    // Either settings popup can ask for the desktop's device settings, and the page it names goes
    // straight to the device helper.
    for (CMediaSettingWidget* settings : {m_pAudioSettingWidget, m_pVideoSettingWidget}) {
        connect(settings, &CMediaSettingWidget::deviceHelpRequested, m_devices, &BarDevices::openDeviceSettings);
    }

    MicCameraControl::Widgets mw;
    mw.mic = m_pMuteButton;
    mw.camera = m_pCameraButton;
    mw.audioSettings = m_pAudioSettingWidget;
    mw.videoSettings = m_pVideoSettingWidget;
    mw.popups = &m_popups;
    mw.mode = m_pModeBtn;
    // The device helper has to exist by now, as the microphone and camera helper uses it for
    // consent and error notices without a null check.
    mw.devices = m_devices;
    m_micCamera = new MicCameraControl(m_services, mw, this);
    // The device helper's signals of the same name lead to the same signals of the bar, so a
    // listener connects once and hears of a change whether it came from a click or from a device.
    connect(m_micCamera, &MicCameraControl::audioStatusChanged, this, &NCMeetingBottomBar::audioStatusChanged);
    connect(m_micCamera, &MicCameraControl::videoStatusChanged, this, &NCMeetingBottomBar::videoStatusChanged);
    connect(m_micCamera, &MicCameraControl::clickToastFuncOnBottomBar, this,
            &NCMeetingBottomBar::clickToastFuncOnBottomBar);

    ShareControl::Widgets sw;
    sw.share = m_pShareButton;
    sw.hd = m_pShareHdRadio;
    sw.popups = &m_popups;
    sw.mode = m_pModeBtn;
    m_share = new ShareControl(m_services, sw, this);
    connect(m_share, &ShareControl::shareDesktopStatusChanged, this, &NCMeetingBottomBar::shareDesktopStatusChanged);
    connect(m_share, &ShareControl::shareCountDown, this, &NCMeetingBottomBar::shareCountDown);
    connect(m_share, &ShareControl::shareCountDownCancelled, this, &NCMeetingBottomBar::shareCountDownCancelled);
    connect(m_share, &ShareControl::shareHdStatusChanged, this, &NCMeetingBottomBar::shareHdStatusChanged);
    // The click goes to the bar's own slot, which passes it on to the share helper.
    connect(m_pShareHdRadio, &QAbstractButton::clicked, this, &NCMeetingBottomBar::onShareHdClick);

    BarChat::Widgets cw;
    cw.toggle = m_pBarrageButton;
    cw.input = m_pImLineEdit;
    cw.bubbles = m_pChat.get();
    cw.recordButton = m_pRecordButton;
    // The chat has no access to the registry; it gets just this one function to close the popups.
    cw.closePopups = [this] { hideAllPopups(); };
    m_chat = new BarChat(m_services, cw, this);
    connect(m_chat, &BarChat::getMeetingTime, this, &NCMeetingBottomBar::getMeetingTime);
    // Connected to the bar and not to m_chat, so the connection stays good when setChatBubbles
    // puts a new chat helper in place.
    connect(m_pImLineEdit, &NCIMMessageLineEdit::clickSend, this, &NCMeetingBottomBar::onImSendMsg,
            Qt::QueuedConnection);
}

void NCMeetingBottomBar::pInitConnect() {
    RecordingManger* recording = m_services.recording;
    if (recording != nullptr) {
        // State runs in a circle: the button tells the manager of a click, and the manager's
        // answer sets both the button and the folder panel. With several views on one recording,
        // the manager's state is the one that counts.
        connect(m_pRecordButton, &RecordingButton::sigStateChanged, recording, &RecordingManger::onRecordingStatusChange);
        connect(recording, &RecordingManger::sigRecordingStatusChange, m_pRecordButton, &RecordingButton::onStateChanged);
        connect(recording, &RecordingManger::sigRecordingStatusChange, m_pRecordFileWidget,
                &NCRecordFileWidget::setRecordingState);
    }
    if (m_services.speaker != nullptr) {
        // The speaker manager is the context object, so this connection ends with the manager and
        // a click cannot reach onSpeakerClick through it after the manager is gone.
        connect(m_pSpeakerButton, &SpeakerButton::sigSpeakerBtnClick, m_services.speaker,
                [this](int status) { onSpeakerClick(status); });
        connect(m_services.speaker, &SpeakerMgr::sigSpeakerStatusChange, m_pSpeakerButton,
                &SpeakerButton::onStatusChanged);
    }
    connect(m_pShareLinkButton, &IconTitleButton::iconTitleBtnClick, this, &NCMeetingBottomBar::onShareLinkClick);
    connect(m_pModeBtn, &VideoLayoutModeButton::sigSmallTriaBtnClick, this, &NCMeetingBottomBar::onModeTriangleClick);
    // The mode change is passed on unchanged as the bar's own signal; the bar itself does not
    // switch the layout.
    connect(m_pModeBtn, &VideoLayoutModeButton::sigModeChange, this, &NCMeetingBottomBar::sigVideoModelChange);
}

// ---- geometry

void NCMeetingBottomBar::computeBarTop() {
    const int windowHeight = m_pParentWidget != nullptr ? m_pParentWidget->height() : height();
    m_nBarTop = barTopFor(windowHeight, m_nHeightOffset, kHeight);
}

// 0 stands for a top that has not been computed. Once set, the value is kept, so after a change of
// the window's height only reanchorPopups brings it up to date.
void NCMeetingBottomBar::ensureBarTop() {
    if (m_nBarTop == 0) {
        computeBarTop();
    }
}

// The rectangles are the buttons' places within the row, as the layout last gave them; the
// vertical place in the window comes in through barTop alone. Callers run ensureBarTop or
// computeBarTop first, otherwise barTop is still 0 and popups land at the top of the window.
BarGeometry NCMeetingBottomBar::geometryInWindow() const {
    BarGeometry g;
    g.barTop = m_nBarTop;
    g.record = m_pRecordButton->geometry();
    g.mic = m_pMuteButton->geometry();
    g.camera = m_pCameraButton->geometry();
    g.share = m_pShareButton->geometry();
    g.mode = m_pModeBtn->geometry();
    g.members = m_pMemberButton->geometry();
    g.speaker = m_pSpeakerButton->geometry();
    g.micMoreWidth = m_pMuteButton->getMoreButton()->width();
    g.cameraMoreWidth = m_pCameraButton->getMoreButton()->width();
    return g;
}

QWidget* NCMeetingBottomBar::speakerHint() const { return m_pSpeakerButton->getArrowWidget(); }

// ---- small buttons

void NCMeetingBottomBar::onMemberButtonAction() {
    xlog::logi("PC_APP:%d:[%s]: onMemberButtonAction", __LINE__, "NCMeetingBottomBar::onMemberButtonAction");
    // A refused click returns before the status is flipped, so a double click does not open the
    // list and close it again.
    if (!m_clickLimit.accept(BarAction::Members)) {
        xlog::logi("PC_APP:%d:[%s]: onMemberButtonAction___operate_too_frequently", __LINE__,
                   "NCMeetingBottomBar::onMemberButtonAction");
        return;
    }
    m_pMemberButton->setStatus(!m_pMemberButton->getStatus());
    // The member panel slides in over the right part of the window, where the speaker hint
    // stands; the hint would be cut by its edge.
    m_pSpeakerButton->getArrowWidget()->hide();
    // Sent after the flip, so a listener that asks the button finds the new status. The geometry
    // is the button's place in the row.
    emit memberListAction(m_pMemberButton->geometry(), isAdmin());
    m_popups.open(popup::None);
}

// Only the button's look goes back; no memberListAction is sent.
void NCMeetingBottomBar::resetMemberButtonState() { m_pMemberButton->setStatus(false); }

void NCMeetingBottomBar::onRecordButtonAction() {
    // State 4 leads to the record notice and nothing else. It is looked at before the network, so
    // the notice also comes up offline, and the click time is not touched.
    if (m_pRecordButton->getState() == 4) {
        m_popups.open(popup::RecordError);
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: onRecordButtonAction___Begin", __LINE__, "NCMeetingBottomBar::onRecordButtonAction");
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        xlog::logi("PC_APP:%d:[%s]: onRecordButtonAction___errorNet___End", __LINE__,
                   "NCMeetingBottomBar::onRecordButtonAction");
        return;
    }
    const int64_t now = m_services.nowSec();
    const int64_t last = m_pRecordButton->getLastClickTime();
    // The times are whole seconds, and 0 means no click yet. Clicks at 7.2 s and 7.9 s both count
    // as 7, so the second one ends here.
    if (last != 0 && last == now) {
        xlog::logi("PC_APP:%d:[%s]: onRecordButtonAction___operateTooFrequently___End", __LINE__,
                   "NCMeetingBottomBar::onRecordButtonAction");
        return;
    }
    m_pRecordButton->setLastClickTime(now);
    m_popups.open(popup::None);
}

// Looks for the member who is speaker now. Nobody: the click goes on to the manager at once. The
// user himself: cancelSpeakerByMyself is sent, and the manager is still told after the loop.
// Someone else: the user is asked first, and any answer but yes ends the click with nothing
// changed.
void NCMeetingBottomBar::onSpeakerClick(int nStatus) {
    const uint64_t own = UserKey::myUserKey().uid;
    const MeetingUser me = m_services.adapter->getMeetingUserInfo(own);
    for (const MeetingUser& member : m_services.adapter->getMeetingMembers()) {
        if (member.speaker != kMemberSpeaker) {
            continue;
        }
        if (member.uid == own) {
            emit cancelSpeakerByMyself();
            continue;
        }
        // Both names go in with one call of arg, which replaces the two places in a single pass.
        // With two calls in a row, a member name containing %2 would itself be filled in by the
        // second.
        const QString text = barText("queryChangeSpeaker")
                                 .arg(kelo::plaintext::isolated(member.name), kelo::plaintext::isolated(me.name));
        if (m_services.ask(text) != 1) {
            return;
        }
        // One question is enough: after a yes the rest of the members are not looked at.
        break;
    }
    m_services.speaker->onSpeakerBtnClick(nStatus);
}

void NCMeetingBottomBar::onShareLinkClick() {
    if (m_services.shareLink != nullptr) {
        m_services.shareLink->copyInviteInfo();
    }
    m_services.toastId("copy_finish");
}

void NCMeetingBottomBar::onModeTriangleClick() {
    QWidget* popup = m_pModeBtn->getArrowWidget();
    // The triangle works as a toggle: whether to open is settled from the popup's visibility
    // before it is moved. A visible popup is hidden by itself, without going through the registry.
    const bool open = !popup->isVisible();
    ensureBarTop();
    m_popups.place(popup::LayoutMode);
    if (open) {
        m_popups.open(popup::LayoutMode);
    } else {
        popup->hide();
    }
}

void NCMeetingBottomBar::videoModeChange(int mode) { m_pModeBtn->onModeChange(mode); }

// ---- settings popups

void NCMeetingBottomBar::openSettingsPopup(bool audio) {
    const char* log = audio ? "onSetAudioBtnClick___operate_too_frequently" : "onSetVideoBtnClick___operate_too_frequently";
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    if (!m_clickLimit.accept(audio ? BarAction::MicSettings : BarAction::CameraSettings)) {
        m_services.toastId("operate_too_frequently");
        xlog::logi("PC_APP:%d:[%s]: %s", __LINE__, "NCMeetingBottomBar::openSettingsPopup", log);
        return;
    }
    // Reads the devices again unless a reading started less than a second ago.
    onWinOsDeviceNotify(false);
    // The settings popups have no anchor in the registry, so they have to be moved to their place
    // before open() shows them.
    onUpdateMediaSettingPos();
    m_popups.open(audio ? popup::AudioSettings : popup::VideoSettings);
}

void NCMeetingBottomBar::onSetAudioBtnClick() { openSettingsPopup(true); }
void NCMeetingBottomBar::onSetVideoBtnClick() { openSettingsPopup(false); }

void NCMeetingBottomBar::onSetRecordBtnClick() {
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    if (!m_clickLimit.accept(BarAction::RecordSettings)) {
        m_services.toastId("operate_too_frequently");
        xlog::logi("PC_APP:%d:[%s]: onSetRecordBtnClick___operate_too_frequently", __LINE__,
                   "NCMeetingBottomBar::onSetRecordBtnClick");
        return;
    }
    // The anchor of the record popup reads the bar's top, so it must be known before the popup is
    // placed.
    ensureBarTop();
    QWidget* popup = m_pRecordButton->getArrowWidget();
    // A popup that is already open is not moved again and its panel is not activated a second
    // time.
    if (!popup->isVisible()) {
        m_popups.place(popup::Record);
        m_pRecordFileWidget->show();
        m_pRecordFileWidget->activateWindow();
    }
    m_popups.open(popup::Record);
}

// Moves the microphone, camera and share popups and the speaker hint to their buttons. It runs
// when a settings arrow is clicked, when a settings panel asks for it and when the window is laid
// out anew, and does not show or hide the first three.
void NCMeetingBottomBar::onUpdateMediaSettingPos() {
    ensureBarTop();
    const BarGeometry g = geometryInWindow();
    movePopupTo(m_pMuteButton->getArrowWidget(),
                anchors::settingsPopup(g.mic, g.barTop, m_pMuteButton->getArrowWidget()->size(),
                                       m_pAudioSettingWidget->size()));
    movePopupTo(m_pCameraButton->getArrowWidget(),
                anchors::settingsPopup(g.camera, g.barTop, m_pCameraButton->getArrowWidget()->size(),
                                       m_pVideoSettingWidget->size()));
    movePopupTo(m_pShareButton->getArrowWidget(), anchors::sharePopup(g, m_pShareButton->getArrowWidget()->size()));
    QWidget* speakerPopup = m_pSpeakerButton->getArrowWidget();
    m_pSpeakerButton->setArrowWidgetSize(225, 120);
    placeSpeakerHint();
    NCConfig* config = m_services.config;
    // The x of the button is 0 as long as the layout has not placed it; shown then, the hint would
    // stand in the wrong place and its one showing would be spent. The tip is closed in the
    // settings as soon as the hint is up.
    if (config != nullptr && config->getNewFunTip(QLatin1String(kSpeakerTip)) && m_pSpeakerButton->x() != 0) {
        speakerPopup->show();
        speakerPopup->raise();
        config->closeNewFunTip(QLatin1String(kSpeakerTip));
    }
}

// Over the speaker button, as high above the bar as the page label needs to stay readable.
void NCMeetingBottomBar::placeSpeakerHint() {
    NCArrowWidget* hint = m_pSpeakerButton->getArrowWidget();
    // Each call starts from the place right over the button, so lifts from earlier calls do not
    // add up and the hint comes down again when the area to avoid is gone.
    movePopupTo(hint, anchors::speakerPopup(geometryInWindow(), hint->size()));
    const QRect panel = NCArrowWidget::panelRect(hint->size(), hint->getArrowHeight(), hint->isArrowOnTop());
    const int tip = hint->arrowTip().y();
    // Only what is painted counts, not the popup's empty border: the rectangle spans the panel and
    // the arrow. Arrow below, panel top 10 and tip 100: it starts at 10 and is 90 + 1 = 91 high.
    // Arrow on top, tip 4, panel top 10 and panel height 80: it starts at 4 and is 6 + 80 = 86
    // high.
    const QRect painted(hint->x() + panel.x(), hint->y() + std::min(panel.top(), tip), panel.width(),
                        std::abs(tip - panel.top()) + (hint->isArrowOnTop() ? panel.height() : 1));
    // y grows downward, so the lift is subtracted; x stays, and the arrow still points at the
    // button.
    hint->move(hint->x(), hint->y() - anchors::liftClearOf(painted, m_speakerHintClearOf, 4));
}

// Remembers the area for every later placing and moves the hint at once. The same area again
// changes nothing, so this may be called on each layout of the window.
void NCMeetingBottomBar::keepSpeakerHintClearOf(const QRect& area) {
    if (area == m_speakerHintClearOf)
        return;
    m_speakerHintClearOf = area;
    ensureBarTop();
    placeSpeakerHint();
}

// Unlike the microphone, camera and record arrows, this one asks neither the network nor the click
// limit.
void NCMeetingBottomBar::onShareMoreBtnClick() {
    ensureBarTop();
    m_popups.open(popup::Share);
}

// For use after the window has changed its size. The top is computed without asking whether it is
// set, because ensureBarTop would keep the old value, and it comes first, because every place
// below is worked out from it.
void NCMeetingBottomBar::reanchorPopups() {
    computeBarTop();
    for (int id : {popup::RecordError, popup::CameraPermission, popup::Record, popup::AudioError, popup::VideoError,
                   popup::AudioModeCamera, popup::AudioModeShare, popup::LayoutMode}) {
        m_popups.place(id);
    }
    // Placed by hand and not in the loop, since the call here passes a last argument that the
    // registry's anchor leaves at its default.
    movePopupTo(m_pMicPerArrow, anchors::micPermission(geometryInWindow(), m_pMicPerArrow->size(), false));
    if (QWidget* bubbles = m_pChat->widget()) {
        // The lower edge of the bubbles rests on the bar's top: a top of 640 and a height of 200
        // give a y of 440. They stay 20 pixels from the left edge at any width.
        bubbles->move(20, m_nBarTop - bubbles->height());
    }
    onUpdateMediaSettingPos();
    resetMemberButtonState();
}

// popup::None names no popup, so the registry has nothing to open and only closes the others.
void NCMeetingBottomBar::hideAllPopups() { m_popups.open(popup::None); }

void NCMeetingBottomBar::placeMemberControlTip(bool bShow) {
    ensureBarTop();
    movePopupTo(m_pMemberTipArrow, anchors::memberTip(geometryInWindow(), m_pMemberTipArrow->size()));
    const MeetingUser me = m_services.adapter->getMeetingUserInfo(UserKey::myUserKey().uid);
    // The tip is for members whose role is not 0. For role 0 it is moved to its place, but its
    // visibility is left alone.
    if (me.role != 0) {
        m_pMemberTipArrow->setVisible(bShow);
        m_pMemberTipLabel->setVisible(bShow);
    }
}

void NCMeetingBottomBar::setMediaSettingsValue(int value) { m_pVideoSettingWidget->onSplitViewGropClick(value); }

// The bar takes over the bubbles and deletes them itself later; null is ignored. BarChat gets its
// widgets only when it is made, so a new one is built around the new bubbles with the same widget
// record as in pInitHelpers.
void NCMeetingBottomBar::setChatBubbles(ChatBubbles* bubbles) {
    if (bubbles == nullptr) {
        return;
    }
    m_pChat.reset(bubbles);
    BarChat::Widgets cw;
    cw.toggle = m_pBarrageButton;
    cw.input = m_pImLineEdit;
    cw.bubbles = m_pChat.get();
    cw.recordButton = m_pRecordButton;
    cw.closePopups = [this] { hideAllPopups(); };
    BarChat* old = m_chat;
    m_chat = new BarChat(m_services, cw, this);
    // The meeting time is carried over from the old helper, which is why that one is deleted last.
    m_chat->setMeetingTime(old->meetingTime());
    // This connection belonged to the old object and has to be made again. Sending and incoming
    // messages reach the chat through slots of the bar, which read m_chat at each call, so they
    // need no new connection.
    connect(m_chat, &BarChat::getMeetingTime, this, &NCMeetingBottomBar::getMeetingTime);
    delete old;
}

NCButton* NCMeetingBottomBar::getMuteErrorButton() const { return m_pMuteButton->getErrorButton(); }
NCButton* NCMeetingBottomBar::getMicMoreButton() const { return m_pMuteButton->getMoreButton(); }
NCButton* NCMeetingBottomBar::getCameraMoreButton() const { return m_pCameraButton->getMoreButton(); }
NCButton* NCMeetingBottomBar::getShareMoreButton() const { return m_pShareButton->getMoreButton(); }
NCButton* NCMeetingBottomBar::getRecordTriangleButton() const { return m_pRecordButton->getSmallTriangleBtn(); }

// ---- forwarding to the helpers

void NCMeetingBottomBar::setRoleType(bool bIsAdmin) {
    m_micCamera->setRoleType(bIsAdmin);
    m_pMemberButton->setTitle(barText("meeting_admin"));
    // The narrow width is announced again with each role change, by the same limit as in
    // pInitLayout.
    if (windowWidth() < 1500) {
        emit updateLowRatioWidth(windowWidth());
    }
}

// The methods from here on pass their call to the helper that holds the state; the bar keeps no
// copy of rule, role or button status that could differ. They work only once pInitHelpers has made
// the helpers.
void NCMeetingBottomBar::setMeetingRule(int nRule) { m_micCamera->setMeetingRule(nRule); }
int NCMeetingBottomBar::getMeetingRule() const { return m_micCamera->getMeetingRule(); }
bool NCMeetingBottomBar::isAdmin() const { return m_micCamera->isAdmin(); }
void NCMeetingBottomBar::setMicStatus(bool bClose, bool bNotify) { m_micCamera->setMicStatus(bClose, bNotify); }
void NCMeetingBottomBar::setMuteStatus(bool bMute) { m_micCamera->setMuteStatus(bMute); }
void NCMeetingBottomBar::setMicBtnStatus(bool bMuted) { m_micCamera->setMicBtnStatus(bMuted); }
void NCMeetingBottomBar::setUnmuteAllowed(bool allowed) { m_micCamera->setUnmuteAllowed(allowed); }
void NCMeetingBottomBar::setCaptureVideoStatus(bool bOpen) { m_micCamera->setCaptureVideoStatus(bOpen); }
void NCMeetingBottomBar::setCameraBtnStatus(bool bOn) { m_micCamera->setCameraBtnStatus(bOn); }
bool NCMeetingBottomBar::getCameraBtnStatus() const { return m_micCamera->getCameraBtnStatus(); }
// The argument is not used: both arrows are shown whatever is passed.
void NCMeetingBottomBar::showMediaSettingArrows(int) { m_micCamera->showMediaSettingArrows(); }
void NCMeetingBottomBar::onMuteButtonAction() { m_micCamera->onMuteButtonAction(); }
void NCMeetingBottomBar::onCameraAction() { m_micCamera->onCameraAction(); }
void NCMeetingBottomBar::onNotifyCameraStatus(bool isPlug) { m_micCamera->onNotifyCameraStatus(isPlug); }
void NCMeetingBottomBar::onNotifyMicStatus(bool isPlug) { m_micCamera->onNotifyMicStatus(isPlug); }

void NCMeetingBottomBar::setShareBtnStatus(bool bEnable) { m_share->setShareBtnStatus(bEnable); }
bool NCMeetingBottomBar::getAutoAdjustShare() const { return m_share->getAutoAdjustShare(); }
bool NCMeetingBottomBar::getAutoAdjustVideo() const { return m_share->getAutoAdjustVideo(); }
bool NCMeetingBottomBar::getEnableHdMode() const { return m_share->getEnableHdMode(); }
void NCMeetingBottomBar::onShareButtonAction() {
    // The share helper can open popups but gets no function to compute the bar's top, so the bar
    // does it before each call that may lead to a notice. clickVideoScreenBtnStatus below does the
    // same.
    ensureBarTop();
    m_share->onShareButtonAction();
}
void NCMeetingBottomBar::onShareStatusChanged(bool isShared) { m_share->onShareStatusChanged(isShared); }
void NCMeetingBottomBar::clickVideoScreenBtnStatus(bool bIsShare) {
    ensureBarTop();
    m_share->clickVideoScreenBtnStatus(bIsShare);
}
void NCMeetingBottomBar::onShareCountDown(bool isStart) { m_share->onShareCountDown(isStart); }
void NCMeetingBottomBar::onShareHdClick() { m_share->onShareHdClick(); }
void NCMeetingBottomBar::setShareHdBtnChecked(bool bChecked) { m_share->setShareHdBtnChecked(bChecked); }
void NCMeetingBottomBar::onHighVqosClick(bool bIsHigh) { m_share->onHighVqosClick(bIsHigh); }

void NCMeetingBottomBar::onDeviceErrorChange() { m_devices->onDeviceErrorChange(); }
void NCMeetingBottomBar::onPermissionCheckTimeout() { m_devices->onPermissionCheckTimeout(); }
void NCMeetingBottomBar::onAudioErrorBtnClick() { m_devices->onAudioErrorBtnClick(); }
void NCMeetingBottomBar::onVedioErrorBtnClick() {
    // The camera notice is placed from the bar's top, so the top is settled before the helper is
    // called.
    ensureBarTop();
    m_devices->onVedioErrorBtnClick();
}
void NCMeetingBottomBar::onWinOsDeviceNotify(bool bNeedOperate) { m_devices->onWinOsDeviceNotify(bNeedOperate); }
void NCMeetingBottomBar::onUpdateDeviceList(bool bNeedOperate) { m_devices->onUpdateDeviceList(bNeedOperate); }
void NCMeetingBottomBar::startDeviceCheck() { m_devices->startDeviceCheck(); }
void NCMeetingBottomBar::startDeviceCheckNoOperate() { m_devices->startDeviceCheckNoOperate(); }

// Each of these reads m_chat at the moment of the call, so after setChatBubbles they reach the new
// helper and never the deleted one.
void NCMeetingBottomBar::onBarrageButtonAction() { m_chat->onBarrageButtonAction(); }
void NCMeetingBottomBar::onImMsg(uint64_t nUid, QString strText) { m_chat->onImMsg(nUid, strText); }
void NCMeetingBottomBar::onImCheckTimeOut() { m_chat->onImCheckTimeOut(); }
void NCMeetingBottomBar::onImSendMsg(QString strMsg) { m_chat->onImSendMsg(strMsg); }
void NCMeetingBottomBar::showChatWidget(bool bShow) { m_chat->showChatWidget(bShow); }
void NCMeetingBottomBar::setMeetingTime(const QString& text) { m_chat->setMeetingTime(text); }
