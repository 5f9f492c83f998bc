/*
 * Builds the meeting window and wires its parts together, keeping little meeting logic of its own.
 * The adapter reports what happens in the meeting, mostly through queued signals. The flow, the
 * share view, the video pass, the member events and the host rules act on those reports and reach
 * the window's widgets through structs of callbacks that are filled in here. Requests to join,
 * create or leave go to the flow, and its signals come back to pages, toasts, tiles and the bottom
 * bar. Construction order matters: the pages and the bottom bar come first, then managers, member
 * panel, flow, share view, pass and member events, because each step uses pointers set by the ones
 * before it. The rest is window work: normal and full-screen geometry, floating overlays, event
 * filtering, popup closing and shadow painting.
 */
#include "meeting/window/nc_meeting_widget.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedWidget>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_download_manager.h"
#include "doors/web/nc_http_manager.h"
#include "home/code/nc_meeting_code_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/settings/media_device_actions.h"
#include "media/video/nc_video_widget.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/info/nc_meeting_record_widget.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/members/member_list_model.h"
#include "meeting/members/member_list_widget.h"
#include "meeting/window/host_rules.h"
#include "meeting/window/meeting_geometry.h"
#include "meeting/window/member_events.h"
#include "shell/config/nc_config.h"
#include "shell/recovery/crashed_deal.h"
#include "shell/tools/nc_tools.h"
#include "shell/widgets/constants.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/translucent_window.h"
#include <QGridLayout>
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "media/recording/recording_manager.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "meeting/window/share_view.h"
#include "meeting/window/system_events.h"
#include "meeting/window/video_pass.h"
#include "shell/widgets/nc_name_widget.h"
#include "shell/widgets/plain_text.h"

using namespace kelo::meetingwindow;

namespace {

constexpr int kTitleBarKind = NCTitleBar::MaxButton | NCTitleBar::MinButton | NCTitleBar::CloseButton;
// Goes into both the normal and the full-screen placement, so the page size worked out there
// allows for the same title bar height in either state.
constexpr int kTitleBarHeight = 32;

// Gives the area that Qt reports as free for windows on the primary screen. With no primary screen
// it falls back to 1366 by 728, which is 40 pixels lower than the whole-screen fallback in
// primaryScreen, so callers get a usable size in either case.
QSize primaryAvailable() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry().size() : QSize(1366, 728);
}

// Gives the whole primary screen, including the areas that availableGeometry leaves out. Full
// screen is computed from this size, while the normal placement uses primaryAvailable.
QSize primaryScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().size() : QSize(1366, 768);
}

// What the device popups ask of the meeting, through the window's adapter: a chosen microphone,
// loudspeaker or camera restarts that device.
class AdapterDeviceActions : public kelo::settings::IMediaDeviceActions {
public:
    // Keeps a plain pointer without owning it, so the adapter has to outlive this object or at
    // least its registration. The window withdraws the registration in its destructor.
    explicit AdapterDeviceActions(NCSDKAdapter* adapter) : m_adapter(adapter) {}
    bool isAudioCapturing() const override { return m_adapter->isAudioCapturing(); }
    bool isVideoCapturing() const override { return m_adapter->isVideoCapturing(); }
    int getAvd() const override { return static_cast<int>(m_adapter->getAvd()); }
    bool startAudioCapture(const confkit::MediaDeviceItem& device, bool notify) override {
        return m_adapter->startAudioCapture(device, notify);
    }
    bool stopAudioCapture(bool notify) override { return m_adapter->stopAudioCapture(notify); }
    void startAudioPlay(const confkit::MediaDeviceItem& device) override { m_adapter->startAudioPlay(device); }
    void stopAudioPlay() override { m_adapter->stopAudioPlay(); }
    void startCaptureVideo(int kind, int cameraIndex) override { m_adapter->startCaptureVideo(kind, cameraIndex); }
    void stopCaptureVideo() override { m_adapter->stopCaptureVideo(); }

private:
    NCSDKAdapter* m_adapter;
};

} // namespace

// Shows the question in a message box and blocks in exec until the user answers; other events keep
// being handled meanwhile. The box's result is returned as it is. onChangeVideoModel, which asks
// through the flow, compares such answers with 0 and 1.
int NCMeetingWidget::askWithMessageBox(QWidget* parent, const Question& q) {
    NCMessageBox* box = NCMessageBox::createMessageBox(parent, q.content, q.mainText, q.cancelText, q.title);
    if (!q.name.isEmpty()) {
        // The box's own sheet names it: it follows the new name.
        box->setStyleSheet(box->styleSheet().replace(box->objectName(), q.name));
        // Must follow the style sheet change above: that replacement searches for the object's old
        // name, which is gone once this line has run.
        box->setObjectName(q.name);
    }
    return box->exec();
}

NCMeetingWidget::NCMeetingWidget(QWidget* parent) : NCMeetingWidget(Options(), parent) {}

// The order of the steps is a contract. buildPages creates the bottom bar and perhaps the window's
// own speaker manager, which buildManagers then picks up. buildMemberPanel hands those managers to
// the panel. connectFlow uses the panel's row manager as a receiver. connectVideoPass connects to
// the share view, and connectMemberEvents copies the pointers of both pass and share view. Moving
// a step ahead of one it depends on would pass on or connect a pointer that is not set yet.
NCMeetingWidget::NCMeetingWidget(const Options& options, QWidget* parent) : NCWidget(parent, true) {
    // An adapter in the options replaces the process-wide one for the whole window. The same
    // option later decides whether the mute, page, host and speaker managers are shared or the
    // window's own.
    m_pAdapter = options.adapter != nullptr ? options.adapter : NCSDKAdapter::getAdapter();
    setAttribute(Qt::WA_TranslucentBackground, true);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Without a compositor the window is cut to its page.
    m_translucency = new TranslucentWindow(this, [](const QSize& size) {
        // Has the same inset and the same corner radius of 8 as the path in paintEvent, so the cut
        // edge and the painted panel coincide. Change both together.
        return TranslucentWindow::roundedPanel(
            QRect(kShadowBorder, kShadowBorder, size.width() - 2 * kShadowBorder, size.height() - 2 * kShadowBorder), 8);
    });
    setObjectName("NCMeetingWidget");
    setStyleSheet("#NCMeetingWidget{background-color:#F6F6F6;}");

    const QSize available = primaryAvailable();
    const InitialSize first = initialSize(available);
    // The title bar and the other widgets that resizeEvent touches do not exist yet. Qt holds back
    // the resize event of a hidden widget until it is shown, so the size can be set this early.
    // That is also why the constructor calls layoutTopWidgets itself at its end.
    setFixedSize(first.window);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen != nullptr ? screen->geometry().size() : available;
    xlog::logi("PC_APP:%d:[%s]: width=%d,height=%d", __LINE__, "NCMeetingWidget::NCMeetingWidget", width(), height());
    xlog::logi("PC_APP:%d:[%s]: screenGeometry width:%d, height:%d, availableGeometry width:%d, height:%d, "
               "setFixedSize width:%d, height:%d",
               __LINE__, "NCMeetingWidget::NCMeetingWidget", screenSize.width(), screenSize.height(), available.width(),
               available.height(), static_cast<int>(first.pageWidth), static_cast<int>(first.pageHeight));

    // Has to precede the title bar's connections, since one of them uses the bottom bar created in
    // here.
    buildPages(options);

    m_pTitleBar = new NCTitleBar(this, kTitleBarKind);
    m_pTitleBar->setObjectName("meetingTitleBar");
    m_pTitleBar->setCloseParent(false);
    m_pTitleBar->setStyleSheet("background-color:transparent;");
    m_pTitleBar->setMouseTracking(true);
    m_pTitleBar->setBaseSize(width() - 40, 30);
    // The close button only asks for a leave. onCloseWidget passes the request to the flow, which
    // can turn it down, so the click alone does not close the window.
    connect(m_pTitleBar, &NCTitleBar::closeButtonClick, this, [this] { onCloseWidget(); });
    connect(m_pTitleBar, &NCTitleBar::maxButtonClick, this, &NCMeetingWidget::onMaxWindow);
    // The bar closes its popups (its popup kind 5, none open).
    connect(m_pTitleBar, &NCTitleBar::maxButtonClick, m_pMeetingBottomBar, &NCMeetingBottomBar::hideAllPopups);
    connect(m_pTitleBar, &NCTitleBar::minBtnInvalid, this,
            [this] { showToastMsg(QCoreApplication::translate("NCMeetingWidget", "recording.cannot_minimized")); });

    m_pRttWidget = new NCMeetingRttWidget(this, m_pAdapter);
    // Without a check in the options the call is left out, so the strip is not handed an empty
    // function.
    if (options.isOnline)
        m_pRttWidget->setOnlineCheck(options.isOnline);
    // Provisional values: layoutTopWidgets, called at the end of the constructor, moves the strip
    // to 20, 20 and gives it the size from infoStripRect.
    m_pRttWidget->setFixedSize(width() - 40, 30);
    m_pRttWidget->move(width() - 65, 4);
    // Needs the bottom bar to be built already, because buildBottomBar decides whether
    // m_ownSpeakerMgr exists and buildManagers chooses the speaker manager by that.
    buildManagers(options);
    buildMemberPanel();
    // The device popups restart the device the user picks through this window's adapter.
    m_deviceActions = std::make_unique<AdapterDeviceActions>(m_pAdapter);
    // The registration is global and takes a plain pointer; m_deviceActions stays the owner. The
    // destructor therefore takes the pointer back before the object is freed.
    kelo::settings::setMediaDeviceActions(m_deviceActions.get());

    // The flow and its seams.
    MeetingFlow::Seams seams;
    if (options.ask) {
        seams.ask = options.ask;
    } else {
        seams.ask = [this](const Question& q) { return askWithMessageBox(this, q); };
    }
    seams.isOnline = options.isOnline;
    seams.recordingStatus = options.recordingStatus;
    seams.recordingLeave = options.recordingLeave;
    seams.windowVisible = [this] { return isVisible(); };
    seams.allMuteTitleShown = [this] { return m_pRttWidget->hasStatusText(); };
    // The flow is built before connectShare creates the share view, so the pointer is tested at
    // the time of the call. Until then the toolbar counts as not visible.
    seams.shareToolbarVisible = [this] { return m_pShareView != nullptr && m_pShareView->toolsVisible(); };
    // The bar's settings are read at each call rather than copied once, so a change the user makes
    // later is seen the next time the flow asks.
    seams.mediaConfig = [this] {
        return MediaConfig{m_pMeetingBottomBar->getAutoAdjustShare(), m_pMeetingBottomBar->getAutoAdjustVideo(),
                           m_pMeetingBottomBar->getEnableHdMode()};
    };
    seams.meetingRule = [this] { return m_pMeetingBottomBar->getMeetingRule(); };
    seams.layoutMode = [this] { return m_pMeetingBottomBar->modeButton()->getMode(); };
    seams.cameraOn = [this] { return m_pMeetingBottomBar->getCameraBtnStatus(); };
    // All seams must be filled before this line, because the flow receives the struct in its
    // constructor.
    m_pFlow = new MeetingFlow(m_pAdapter, seams, this);
    connectFlow();
    connectAdapter();
    connectShare(options);
    connectVideoPass();
    // Comes last of the four connect steps, since it copies the pointers of the video pass and the
    // share view into its hooks. The hooks keep those values and do not look at the members again.
    connectMemberEvents(options);

    // Device and power notices.
    m_pSystemEvents = options.systemEvents != nullptr ? options.systemEvents : new SystemEvents(this);
    // Device changes take two routes. The bottom bar hears of them through the window's own
    // deviceChanged signal, connected below, while the video pass is connected directly to the
    // source.
    connect(m_pSystemEvents, &SystemEvents::deviceChanged, this, [this] { emit deviceChanged(true); });
    connect(m_pSystemEvents, &SystemEvents::sleeping, this, &NCMeetingWidget::onSleep);
    connect(m_pSystemEvents, &SystemEvents::deviceChanged, m_pVideoPass, &VideoPass::onDevicesChanged);
    connect(this, &NCMeetingWidget::deviceChanged, m_pMeetingBottomBar, &NCMeetingBottomBar::onWinOsDeviceNotify);

    // One tick a second drives onCheckTimeOut, which gives the flow its regular check and moves
    // the recording badge clear of the tiles' names.
    m_checkTimer.setInterval(1000);
    connect(&m_checkTimer, &QTimer::timeout, this, &NCMeetingWidget::onCheckTimeOut);
    m_checkTimer.start();

    RecordingManger* recording = RecordingManger::GetInstance();
    // Queued, so the toast is built from the event loop of the window's thread and not inside the
    // recorder's own call.
    connect(recording, &RecordingManger::sigToastMsg, this, &NCMeetingWidget::showToastMsg, Qt::QueuedConnection);
    connect(m_pRecordWidget, &NCMeetingRecordWidget::recordingStopNotify, recording,
            [recording] { recording->onRecordingStatusChange(0); });
    // Status 1 shows the badge and status 0 hides it; any other value leaves it as it is. The
    // minimise rule is applied again for every status, since it depends on the recording state.
    connect(recording, &RecordingManger::sigRecordingStatusChange, this, [this](int status) {
        if (status == 1) {
            // Showing comes before placing, because placeRecordBadge returns at once for a hidden
            // badge.
            m_pRecordWidget->show();
            placeRecordBadge();
            m_pRecordWidget->raise();
        } else if (status == 0) {
            m_pRecordWidget->hide();
        }
        // While recording, minimising is allowed only while the screen tools show.
        m_pShareView->applyMinimiseRule();
    });

    // This one toast lives as long as the window and takes the offline and reconnect notices, as
    // well as the hide requests sent through funcToastHidden. showToast and showFuncToast create
    // separate toasts of their own.
    m_pFuncToast = NCStyleToast::createFuncToast(this, 0);
    connect(m_pFuncToast, &NCStyleToast::funcTypeSignals, this, &NCMeetingWidget::toastFunc);
    connect(this, &NCMeetingWidget::funcToastHidden, m_pFuncToast, qOverload<int>(&NCStyleToast::onFuncToast));
    connect(this, &NCMeetingWidget::offlineToast, m_pFuncToast, &NCStyleToast::onOfflineToast);
    connect(this, &NCMeetingWidget::offlineSvrToast, m_pFuncToast, &NCStyleToast::onReConnectSvrToast);

    // The alias lists, once.
    NCHttpManager* http = NCHttpManager::instance();
    connect(http, &NCHttpManager::queryAliasListFinish, m_pFlow, &MeetingFlow::getQueryAliasListResult);
    connect(http, &NCHttpManager::queryAliasFinish, m_pFlow, &MeetingFlow::getQueryAliasResult);
    connect(http, &NCHttpManager::queryAliasPwdFinish, m_pFlow, &MeetingFlow::getALiasMeetingPwd);
    connect(m_pFlow, &MeetingFlow::queryAlias, http, &NCHttpManager::queryAlias);
    connect(m_pFlow, &MeetingFlow::queryAliasPwd, http, &NCHttpManager::queryAliasPwd);
    connect(m_pFlow, &MeetingFlow::queryUserInfo, http, &NCHttpManager::queryListUserInfo);
    // Sent after the finish signals are connected, so the answer finds its receivers.
    http->queryAliasList();

    setWindowTitle(kelo::constants::kMeetingWindowTitle);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Called by hand because the resize event from setFixedSize is still pending while the window
    // is hidden. Without this the title bar, the code panel and the strip would keep provisional
    // geometry until the first show.
    layoutTopWidgets();
    updateOverlayGeometry();
}

// Takes the window apart in a fixed order. First the adapter lets go of the tiles, then the video
// pass is deleted while the tiles and the roster still exist, then sound capture stops and the
// stored password is emptied. The child widgets are destroyed by Qt after this body has run, so
// nothing here may rely on them being gone.
NCMeetingWidget::~NCMeetingWidget() {
    xlog::logi("PC_APP:%d:[%s]: close meeting widget_begin", __LINE__, "NCMeetingWidget::~NCMeetingWidget");
    // The tiles go with the window: nothing is delivered into them from here on.
    m_pAdapter->releaseVideoWidgets();
    // The tiles' member directory reads the roster through the pass: it goes first.
    delete m_pVideoPass;
    // Cleared because onPlayerChange and the share view's seams test this pointer. A call that
    // comes during the rest of the teardown then takes the branch without a pass.
    m_pVideoPass = nullptr;
    NCScreenTool::stop();
    if (m_pAdapter->isAudioCapturing()) {
        xlog::logi("PC_APP:%d:[%s]:  NCSDKAdapter::getAdapter()->stopAudioCapture()", __LINE__,
                   "NCMeetingWidget::~NCMeetingWidget");
        m_pAdapter->stopAudioCapture(true);
    }
    m_pAdapter->setMeetingPwd(QString());
    // Only the window's own registration is withdrawn. If another window has registered its
    // actions since, the pointers differ and the newer registration stays in force.
    if (kelo::settings::mediaDeviceActions() == m_deviceActions.get())
        kelo::settings::setMediaDeviceActions(nullptr);
    xlog::logi("PC_APP:%d:[%s]: close meeting widget_end", __LINE__, "NCMeetingWidget::~NCMeetingWidget");
}

// Builds a page with a spinner and a caption, held in the middle by the stretches above and below
// them. The page is returned without a parent; it gets one when buildPages adds it to the stack.
QWidget* NCMeetingWidget::buildWaitingPage(const QString& caption) {
    auto* page = new NCWidget;
    page->setStyleSheet("background-color:#222222; color: rgba(184, 189, 201, 1);");
    auto* column = new QVBoxLayout(page);
    column->addStretch();
    auto* spinner = new NCRotateImageWidget(":/theme/loading.png", page);
    spinner->setFixedSize(64, 64);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* label = new NCLabel(page);
    label->setObjectName("waitingCaption");
    label->setText(caption);
    QFont font = label->font();
    font.setPixelSize(25);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

// Fills the gaps in the caller's services and then builds the bar from them. The services come by
// value, so what is filled in here does not show in the options; buildManagers has to look at
// m_ownSpeakerMgr separately for that reason.
void NCMeetingWidget::buildBottomBar(kelo::bottombar::BarServices services, bool ownAdapter) {
    // Must come before the managers below, which are constructed over services.adapter.
    if (services.adapter == nullptr)
        services.adapter = m_pAdapter;
    // Over an adapter of the caller's, the speaker and invitation managers are the window's own,
    // so the bar never reaches the process-wide meeting.
    if (ownAdapter && services.speaker == nullptr) {
        // The window owns the manager through the unique pointer, and the service struct carries
        // only a plain pointer. The same split holds for the share-link manager below.
        m_ownSpeakerMgr = std::make_unique<SpeakerMgr>(services.adapter);
        services.speaker = m_ownSpeakerMgr.get();
    }
    if (ownAdapter && services.shareLink == nullptr) {
        m_ownShareLinkMgr = std::make_unique<ShareLinkMgr>(services.adapter);
        services.shareLink = m_ownShareLinkMgr.get();
    }
    // The services are moved into the bar, so the local struct must not be read after this line.
    m_pMeetingBottomBar = new NCMeetingBottomBar(this, std::move(services));
    m_pMeetingBottomBar->setHeightOffset(20);
    m_pMeetingBottomBar->installEventFilter(this);
    // A button handles its own mouse press, so the press does not travel up to the window. With
    // the filter, a click on one of these buttons still reaches hidePopupsOnClick and closes a
    // popup that is open elsewhere.
    for (QWidget* anchor : {static_cast<QWidget*>(m_pMeetingBottomBar->getMicButton()),
                            static_cast<QWidget*>(m_pMeetingBottomBar->getMuteErrorButton()),
                            static_cast<QWidget*>(m_pMeetingBottomBar->getMicMoreButton()),
                            static_cast<QWidget*>(m_pMeetingBottomBar->getCameraMoreButton()),
                            static_cast<QWidget*>(m_pMeetingBottomBar->getShareMoreButton()),
                            static_cast<QWidget*>(m_pMeetingBottomBar->getRecordTriangleButton()),
                            static_cast<QWidget*>(m_pMeetingBottomBar->exitButton())}) {
        if (anchor != nullptr)
            anchor->installEventFilter(this);
    }
}

// Creates the stack with its seven pages, the overlays floating above them and the bottom bar, and
// puts stack and bar into the window's layout. It runs before the flow, the share view and the
// pass exist, so the lambdas connected here reach those through members that are set later. None
// of these signals may therefore fire before the constructor is done.
void NCMeetingWidget::buildPages(const Options& options) {
    // Both tile layouts draw with the same factory. One from the options replaces the default, so
    // a caller can supply a renderer of its own.
    const kelo::tiles::RendererFactory factory =
        options.rendererFactory ? options.rendererFactory : kelo::tiles::yuvRendererFactory();
    m_pStackedWidget = new QStackedWidget(this);
    m_pStackedWidget->setObjectName("NCMeeeting_StackedWidget");
    m_pStackedWidget->installEventFilter(this);

    m_pVideoLayoutWidget = new NCVideoLayoutWidget(nullptr, factory);
    m_pVideoLayoutWidget->setObjectName("meetingWidget_VideoLayout");
    m_pVideoLayoutWidget->setStyleSheet("#meetingWidget_VideoLayout{background-color:#111111;}");
    m_pVideoLayoutWidget->setSplitViewCount(4);
    m_pScreenLayoutWidget = new NCVideoLayoutWidget(nullptr, factory);
    m_pScreenLayoutWidget->setObjectName("meetingWidget_ScreenLayout");
    m_pScreenLayoutWidget->setStyleSheet("background-color:#111111;");
    // A tile that goes is cut off the meeting's video first, so no picture the meeting still
    // delivers (the own camera's preview runs on its own thread) can reach a freed tile.
    for (NCVideoLayoutWidget* layout : {m_pVideoLayoutWidget, m_pScreenLayoutWidget}) {
        // Runs whenever the set of tiles changes and connects all tiles in use again. The unique
        // flag drops the repeats, so a tile present through ten changes is still released once.
        // Direct delivery is essential: the adapter must let go of the tile before the tile's
        // closing code goes on, and a queued call would arrive after that.
        connect(layout, &NCVideoLayoutWidget::playerChange, this, [this, layout] {
            for (NCVideoWidget* tile : layout->getUseWidgetQueue())
                connect(tile, &NCVideoWidget::tileClosing, m_pAdapter, &NCSDKAdapter::releaseVideoWidget,
                        Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        });
    }

    // Creates the audio, quick-speed and no-video pages, which the loop below adds to the stack,
    // so it has to run first.
    buildModePages();
    m_pCreatingWidget = buildWaitingPage(QCoreApplication::translate("NCMeetingWidget", "createMetting_ing"));
    m_pJoiningWidget = buildWaitingPage(QCoreApplication::translate("NCMeetingWidget", "joinMeeting_ing"));
    // The order of this list fixes the page indexes: the grid is 0, the share view 1, audio 2,
    // creating 3, joining 4, quick speed 5 and the no-video page 6. setCurStackedWidget and the
    // checks in onPlayerChange work with indexes, so a new page in the middle would shift those
    // behind it.
    for (QWidget* page : {static_cast<QWidget*>(m_pVideoLayoutWidget), static_cast<QWidget*>(m_pScreenLayoutWidget),
                          m_pAudioLayoutWidget, m_pCreatingWidget, m_pJoiningWidget, m_pSpeedLayoutWidget,
                          m_hideWithoutVideoWidget})
        m_pStackedWidget->addWidget(page);
    // Clicks on these plain pages have to be filtered to reach the window's handling. The grid
    // reports its wish for full screen through setLayoutFullScreen instead.
    for (QWidget* page : {m_pAudioLayoutWidget, m_pSpeedLayoutWidget, m_hideWithoutVideoWidget})
        page->installEventFilter(this);

    // A child of the stack that is not added as a page, so no layout places it. updateWaterMark
    // and the overlay functions move it, and it has to be raised when shown to lie above the
    // current page. The page label, the arrows and the recording badge are built the same way.
    m_pWaterMarkWidget = new NCImageWidget(m_pStackedWidget);
    m_pWaterMarkWidget->setObjectName("m_pWaterMarkWidget");
    m_pWaterMarkWidget->setFixedSize(60, 16);
    m_pWaterMarkWidget->setImagePath(":/theme/waterMarkLogo.png");
    m_pWaterMarkWidget->hide();

    m_pMeetingCodeWidget = new NCMeetingCodeWidget(this, m_pAdapter);
    m_pMeetingCodeWidget->setFixedSize(496, 358);
    // Only a first position; layoutTopWidgets sets the panel's geometry again from codePanelRect
    // at each resize.
    m_pMeetingCodeWidget->move(codePanelFirstPos(size(), m_pMeetingCodeWidget->size()));
    m_pMeetingCodeWidget->hide();

    // The second argument is true for a caller's own adapter and makes the bar use managers built
    // over that adapter.
    buildBottomBar(options.barServices, options.adapter != nullptr);

    m_pPageLabel = new NCLabel(m_pStackedWidget);
    m_pPageLabel->setObjectName("m_pPageLabel");
    QFont font = m_pPageLabel->font();
    font.setPixelSize(20);
    m_pPageLabel->setFont(font);
    m_pPageLabel->setStyleSheet("color: #FFFFFF; border-radius:10px; background-color: rgba(0,0,0,0.6);"
                                "padding:2px 17px 2px 17px;");
    m_pPageLabel->hide();
    m_pPageLabel->raise();
    // The speaker hint over the bottom bar stays clear of the page label wherever it goes.
    m_pPageLabel->installEventFilter(this);
    m_pBtnPagePrevious = new NCButton(m_pStackedWidget);
    m_pBtnPagePrevious->setObjectName("m_pBtnPagePrevious");
    m_pBtnPagePrevious->setFixedSize(42, 51);
    m_pBtnPagePrevious->setIcons(":/theme/page_left_normal.png", ":/theme/page_left_selected.png",
                                 ":/theme/page_left_selected.png");
    m_pBtnPagePrevious->hide();
    m_pBtnPageNext = new NCButton(m_pStackedWidget);
    m_pBtnPageNext->setObjectName("m_pBtnPageNext");
    m_pBtnPageNext->setFixedSize(42, 51);
    m_pBtnPageNext->setIcons(":/theme/page_right_normal.png", ":/theme/page_right_selected.png",
                             ":/theme/page_right_selected.png");
    m_pBtnPageNext->hide();

    m_pRecordWidget = new NCMeetingRecordWidget(m_pStackedWidget, [this] { return m_pAdapter->isNetworkOnline(); });
    m_pRecordWidget->setObjectName("NCMeetingRecordWidget");
    m_pRecordWidget->hide();

    m_pShareCountDownWidget = new NCWidget(this);
    m_pShareCountDownWidget->setObjectName("m_pShareCountDownWidget");
    m_pShareCountDownWidget->setFixedSize(224, 224);
    m_pShareCountDownWidget->setStyleSheet("background:rgba(0,0,0,0.6);border-radius:24px;opacity:0.6;");
    m_pShareCountDownWidget->hide();

    // The quick-speed card over the tiles: the quick-speed page's content.
    m_pSpeedTipWidget = new NCWidget(this);
    // Passing the widget in makes buildModeCard fill it in place. buildModePages passes null for
    // the page with the same content and gets a new widget back.
    buildModeCard(m_pSpeedTipWidget, "m_pSpeedTipWidget", QStringLiteral(":/theme/photo/bottombar/quick_speed.png"),
                  tr("speed mode"), {tr("speedTip").trimmed()});
    m_pSpeedTipWidget->setFixedSize(380, 250);
    m_pSpeedTipWidget->installEventFilter(this);
    m_pSpeedTipWidget->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // The margins leave the rim in which paintEvent draws the shadow. The 30 pixels added next
    // keep the top free for the title bar and the info strip, which are not part of this layout
    // and are placed by layoutTopWidgets.
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addSpacing(30);
    // The member list, when it shows, stands beside the pages at the right and the pages take
    // the rest of the row, so no tile lies under it.
    m_pPageRow = new QHBoxLayout();
    m_pPageRow->setSpacing(0);
    m_pPageRow->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the pages all width the member panel does not take. The panel is
    // added to the same row later, without a stretch.
    m_pPageRow->addWidget(m_pStackedWidget, 1);
    layout->addLayout(m_pPageRow, 1);
    layout->addWidget(m_pMeetingBottomBar);

    connect(m_pVideoLayoutWidget, &NCVideoLayoutWidget::videoIsFullScreen, this, &NCMeetingWidget::onVideoIsFullScreen);
    connect(m_pScreenLayoutWidget, &NCVideoLayoutWidget::videoIsFullScreen, this,
            &NCMeetingWidget::onVideoIsFullScreen);
    // This signal carries no state, so the handler turns the current state round, while
    // videoIsFullScreen above brings the wanted state with it.
    connect(m_pVideoLayoutWidget, &NCVideoLayoutWidget::setLayoutFullScreen, this,
            [this] { onVideoIsFullScreen(!m_bIsFullScreen); });
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::exitAction, this, [this] { onCloseWidget(); });
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::getMeetingTime, this, &NCMeetingWidget::onGetMeetingTime);
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::clickToastFuncOnBottomBar, this,
            &NCMeetingWidget::onClickToastFuncOnBottomBar);
    // One click on the camera button updates three places: the flow keeps the wish, the grid marks
    // the own tile, and the pass deals with the picture. The wish is stored first, because the
    // pass reads it back through its cameraWanted seam.
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::videoStatusChanged, this, [this](bool on) {
        m_pFlow->setVideoCaptureOn(on);
        m_pVideoLayoutWidget->setCameraStatus(UserKey::myUserKey(), on);
        m_pVideoPass->onChangeVideoStatus(on);
    });
    // The signal says whether the microphone is closed, while the flow stores whether it is on,
    // hence the negation. With closed true, the flow gets false, and the button and the own tile
    // both get true.
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::audioStatusChanged, this, [this](bool closed) {
        m_pFlow->setAudioCaptureOn(!closed);
        m_pMeetingBottomBar->setMicBtnStatus(closed);
        m_pVideoPass->onDevicesChanged();
        m_pVideoPass->onUserMicStatusChange(UserKey::myUserKey(), closed);
    });
}

// Turns each signal of the flow into an action on a widget. It needs the code panel, the strip,
// the bottom bar and the member rows to exist, as they are receivers. The video pass is used only
// inside the preview lambda, so it may be created afterwards.
void NCMeetingWidget::connectFlow() {
    MeetingFlow* f = m_pFlow;
    connect(f, &MeetingFlow::closeWindow, this, [this] {
        // Set before closeWindow is emitted, so a close event that follows is accepted by
        // closeEvent without asking the user to leave a second time.
        m_bClosedByFlow = true;
        // No host notice while the window closes.
        if (m_pHostRules != nullptr)
            m_pHostRules->disconnectRole();
        // The tiles show nothing more, then no meeting keeps running behind a closed window.
        m_pAdapter->releaseVideoWidgets();
        // The meeting is left only if the adapter still reports one, so a close after an ordinary
        // leave does not leave twice.
        if (m_pAdapter->isInMeeting())
            m_pAdapter->leaveMeeting();
        emit closeWindow();
    });
    connect(f, &MeetingFlow::createFail, this, &NCMeetingWidget::createFail);
    connect(f, &MeetingFlow::joinSuccess, this, &NCMeetingWidget::joinSuccess);
    connect(f, &MeetingFlow::setJoinErrTip, this, &NCMeetingWidget::setJoinErrTip);
    connect(f, &MeetingFlow::closeCurAndJoingNew, this, &NCMeetingWidget::closeCurAndJoingNew);
    connect(f, &MeetingFlow::offlineToast, this, [this](bool on) { emit offlineToast(on); });
    connect(f, &MeetingFlow::offlineSvrToast, this, [this](bool on) { emit offlineSvrToast(on); });
    connect(f, &MeetingFlow::toast, this, &NCMeetingWidget::showToast);
    connect(f, &MeetingFlow::funcToast, this, &NCMeetingWidget::showFuncToast);
    connect(f, &MeetingFlow::pageRequested, this, &NCMeetingWidget::setCurStackedWidget);
    connect(f, &MeetingFlow::meetingCodeChanged, m_pMeetingCodeWidget, &NCMeetingCodeWidget::setMeetingCode);
    connect(f, &MeetingFlow::showPwdInput, m_pMeetingCodeWidget, &NCMeetingCodeWidget::showPwdInput);
    connect(f, &MeetingFlow::codePanelHidden, m_pMeetingCodeWidget, &QWidget::hide);
    connect(f, &MeetingFlow::pressJoinButton, m_pMeetingCodeWidget, &NCMeetingCodeWidget::onJoinBtnClick);
    // The panel's join goes through the flow; its error texts and notices are the window's.
    connect(m_pMeetingCodeWidget, &NCMeetingCodeWidget::joinAction, this,
            qOverload<uint64_t, QString, QString, bool, bool, std::string>(&NCMeetingWidget::onJoinAction));
    connect(m_pMeetingCodeWidget, &NCMeetingCodeWidget::setJoinErrTip, this, &NCMeetingWidget::setJoinErrTip);
    connect(m_pMeetingCodeWidget, &NCMeetingCodeWidget::toastShown, this, &NCMeetingWidget::showToastMsg);
    connect(f, &MeetingFlow::codeLabelVisible, m_pRttWidget, &NCMeetingRttWidget::setMeetingCodeVisible);
    connect(f, &MeetingFlow::micOpenCount, m_pRttWidget, &NCMeetingRttWidget::setMicOpenCount);
    connect(f, &MeetingFlow::lockStatusChanged, m_pRttWidget,
            [this](uint32_t status) { m_pRttWidget->onMeetingLockStatusChanged(status); });
    connect(f, &MeetingFlow::meetingClockStart, m_pRttWidget, &NCMeetingRttWidget::startMeetingTime);
    connect(f, &MeetingFlow::statusText, m_pRttWidget, &NCMeetingRttWidget::setStatusText);
    connect(f, &MeetingFlow::aliasCode, m_pRttWidget,
            [this](QString code, QString name) { m_pRttWidget->setMeetingCode(code, name); });
    connect(f, &MeetingFlow::aliasName, m_pRttWidget, &NCMeetingRttWidget::setMeetingName);
    // The password goes to the info strip and the code panel together, as in onMeetingPwdChanged,
    // so the two do not show different values.
    connect(f, &MeetingFlow::aliasPassword, this, [this](QString pwd) {
        m_pRttWidget->setMeetingPwd(pwd);
        m_pMeetingCodeWidget->setMeetingPwd(pwd);
    });
    connect(f, &MeetingFlow::placeWaterMark, this, &NCMeetingWidget::updateWaterMark);
    connect(f, &MeetingFlow::ownCameraShown, this, [this](bool open) {
        m_pMeetingBottomBar->setCameraBtnStatus(open);
        m_pVideoLayoutWidget->setCameraStatus(UserKey::myUserKey(), open);
    });
    // The flow reports open, the bar takes closed: true from the flow becomes false for the
    // button.
    connect(f, &MeetingFlow::ownMicShown, this, [this](bool open) { m_pMeetingBottomBar->setMicBtnStatus(!open); });
    connect(f, &MeetingFlow::micOpenFailed, m_pMeetingBottomBar, &NCMeetingBottomBar::onMuteButtonAction);
    connect(f, &MeetingFlow::roleType, m_pMeetingBottomBar, &NCMeetingBottomBar::setRoleType);
    connect(f, &MeetingFlow::muteStatus, m_pMeetingBottomBar, &NCMeetingBottomBar::setMuteStatus);
    connect(f, &MeetingFlow::deviceCheck, m_pMeetingBottomBar, [this](bool needOperate) {
        if (needOperate)
            m_pMeetingBottomBar->startDeviceCheck();
        else
            m_pMeetingBottomBar->startDeviceCheckNoOperate();
    });
    // The more-arrows of the microphone and camera buttons show again.
    connect(f, &MeetingFlow::resetMediaButtons, m_pMeetingBottomBar, [this] {
        m_pMeetingBottomBar->getMicButton()->setMoreButtonHidden(false);
        m_pMeetingBottomBar->cameraButton()->setMoreButtonHidden(false);
    });
    connect(f, &MeetingFlow::startOwnPreview, this, [this] { m_pVideoPass->startOwnPreview(); });
    // Applies a join result to the grid and then to the member list. This connection is made
    // before the one in connectVideoPass, and Qt calls slots in the order of connection, so the
    // tiles are reconciled and named by the time the pass lays out the page.
    connect(f, &MeetingFlow::joinMembers, this, [this](QStringList uids, QList<MeetingUser> members, bool) {
        m_pVideoLayoutWidget->reconcilePlayersAfterJoin(uids);
        for (const MeetingUser& member : members) {
            // Unlisted members and guests are left out of the naming on the grid only; the member
            // list below receives the full result.
            if (!member.isListed() || member.isGuest())
                continue;
            // A member without a name is shown by his number: for uid 1024 and an empty name the
            // tile reads "1024".
            m_pVideoLayoutWidget->setMeetingName(member.key(), member.name.isEmpty() ? QString::number(member.uid)
                                                                                     : member.name);
        }
        // The count comes from the adapter's roster, not from the size of the list in this result,
        // so the two may differ.
        m_pVideoLayoutWidget->setUserNum(m_pAdapter->getMemberListSize());
        // The member list is filled afresh from the result, in its order.
        m_pMemberListItemMgr->clearUserItems();
        m_pMemberListItemMgr->updateAddUserItems(members);
    });
    connect(f, &MeetingFlow::ownMemberCreated, m_pMemberListItemMgr, &MemberListItemMgr::updateAddUserItem);
    connect(f, &MeetingFlow::ownRowRefresh, m_pMemberListItemMgr, &MemberListItemMgr::updateUserInfo);
    // One level for the whole connection is written to the tiles in use at this moment. Tiles
    // created later are not reached until the next change.
    connect(f, &MeetingFlow::netLevelChanged, this, [this](int level) {
        for (NCVideoWidget* tile : m_pVideoLayoutWidget->getUseWidgetQueue())
            tile->setNetLevel(level);
    });
    connect(f, &MeetingFlow::joinedWithCode, this, [](QString code) { CrashedDeal::getInstance()->joinMeetingRes(code); });
    // The destructor also calls stop, so a window that goes without a final signal from the flow
    // does not leave the screen kept awake.
    connect(f, &MeetingFlow::keepAwake, this, [](bool on) {
        if (on)
            NCScreenTool::start();
        else
            NCScreenTool::stop();
    });
}

// Connects the adapter signals that need no decision. They are queued, so they are handled by the
// event loop of the receiver's thread and not inside the adapter's call, whichever thread that
// runs on.
void NCMeetingWidget::connectAdapter() {
    NCSDKAdapter* a = m_pAdapter;
    connect(a, &NCSDKAdapter::meetingNameChanged, this, &NCMeetingWidget::onMeetingNameChanged, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::meetingPwdChanged, this, &NCMeetingWidget::onMeetingPwdChanged, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::sigSyncMeetingCount, m_pRttWidget, [this](int count) {
        m_pRttWidget->setMemberCount(count);
        m_pRttWidget->showMemberCount();
    },
            Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::sigQueryGuestUserInfoRes, m_pMemberListItemMgr,
            &MemberListItemMgr::onQueryGuestUserInfoRes, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::sigVolumeChange, m_pVideoLayoutWidget, &NCVideoLayoutWidget::volumeChange,
            Qt::QueuedConnection);
}

// Builds the share view from the window's widgets and a set of callbacks, then joins it to the
// adapter, the bottom bar and the flow. The pass does not exist yet, so the callbacks that need it
// test the pointer at each call.
void NCMeetingWidget::connectShare(const Options& options) {
    ShareView::Parts parts;
    parts.adapter = m_pAdapter;
    parts.shareView = m_pScreenLayoutWidget;
    parts.grid = m_pVideoLayoutWidget;
    parts.bar = m_pMeetingBottomBar;
    parts.countDownPanel = m_pShareCountDownWidget;
    parts.titleBar = m_pTitleBar;
    parts.stack = m_pStackedWidget;
    ShareView::Seams seams;
    // The page turn and the layout pass of the tiles.
    seams.turnPage = [this](int page) {
        // With the pass present a page change goes through it, so its own state and the layout
        // follow. Without it, before it is built or after the destructor has deleted it, only the
        // visible page changes.
        if (m_pVideoPass != nullptr)
            m_pVideoPass->onTabBarIndexChanged(page);
        else
            m_pStackedWidget->setCurrentIndex(page);
    };
    seams.layoutPass = [this] {
        if (m_pVideoPass != nullptr) {
            m_pVideoPass->updatePageManageWidget();
            m_pVideoPass->updateUserLayout();
        }
    };
    seams.audioMode = [this] { return m_pVideoPass != nullptr && m_pVideoPass->isAudioMode(); };
    seams.showAudioPage = [this] { m_pStackedWidget->setCurrentWidget(m_pAudioLayoutWidget); };
    seams.showNormal = [this] {
        if (isMinimized())
            showNormal();
    };
    seams.bringToFront = [this] {
        showNormal();
        activateWindow();
        raise();
    };
    seams.toast = [this](const QString& text) { showToastMsg(text); };
    // If the options bring no status function, the process-wide recorder is asked anew at each
    // call.
    seams.recordingStatus = options.recordingStatus
                                ? options.recordingStatus
                                : std::function<int()>([] { return RecordingManger::GetInstance()->getRecordingStatus(); });
    seams.screenTools = options.screenTools;
    seams.queryUserInfo = [](const QList<quint64>& uids) { NCHttpManager::instance()->queryListUserInfo(uids); };
    seams.hideCodePanel = [this] {
        if (m_pMeetingCodeWidget->isVisible())
            m_pMeetingCodeWidget->hide();
    };
    seams.ownMicShown = [this](const UserKey& key, bool closed) {
        // The own tile may be missing, for instance when it is not on the grid, so the mark is set
        // only if one is found.
        if (NCUserVideoWidget* tile = m_pVideoLayoutWidget->getPlayer(key))
            tile->setMicStatus(closed);
    };
    // The share view reports closed while the grid expects on, so the value is negated.
    seams.ownCameraShown = [this](const UserKey& key, bool closed) { m_pVideoLayoutWidget->setCameraStatus(key, !closed); };
    seams.ownRowRefresh = [this](const MeetingUser& own) { m_pMemberListItemMgr->updateUserInfo(own); };
    // Escape on the annotation layer: the full-screen window takes the focus again.
    seams.toolsFocusCleared = [this] {
        if (m_bIsFullScreen)
            activateWindow();
    };
    // Parts and seams must be complete here. The view is a child of the window and is destroyed
    // with it, after the destructor's own body.
    m_pShareView = new ShareView(parts, seams, this);
    connect(m_pRttWidget, &NCMeetingRttWidget::meetingTimeChanged, m_pShareView, &ShareView::onMeetingTime);
    m_pShareView->installFirstTile();
    m_pShareView->connectScreenTools();
    // The share's definition switch shows on the annotation layer's toolbar.
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::shareHdStatusChanged, this, [this](bool hd) {
        // Called again to get the tools as they are now. The result can be null, and then there is
        // no toolbar to tell.
        if (NCScreenWhiteboardWidget* tools = m_pShareView->connectScreenTools())
            tools->setShareHdStatus(hd);
    });

    ShareView* sv = m_pShareView;
    NCSDKAdapter* a = m_pAdapter;
    connect(a, &NCSDKAdapter::shareStatusChange, sv, &ShareView::onShareStatusChange, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::shareKicked, sv, &ShareView::onDesktopShareKicked, Qt::QueuedConnection);
    // Only the start of the own share is passed on, reported under the own key. A false value does
    // nothing here.
    connect(a, &NCSDKAdapter::sigMyShareChange, sv, [sv](bool share) {
        if (share)
            sv->onShareStatusChange(UserKey::myUserKey(), true, 2);
    },
            Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::notifyCastScreenStatus, sv, &ShareView::onNotifyCastScreenStatus, Qt::QueuedConnection);
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::shareDesktopStatusChanged, sv, &ShareView::onBarShareStatusChanged);
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::shareCountDown, sv, &ShareView::onShareCountDown);
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::shareCountDownCancelled, sv,
            &ShareView::onShareCountDownCancelled);
    // The countdown reaches the bar by way of the window's own signal, so listeners outside can
    // follow it too. The route ends once onMarkCloseFlag cuts the signals the window sends.
    connect(sv, &ShareView::shareCountDown, this, &NCMeetingWidget::shareCountDown);
    connect(this, &NCMeetingWidget::shareCountDown, m_pMeetingBottomBar, &NCMeetingBottomBar::onShareCountDown);
    connect(sv, &ShareView::shareDesktopStatusChanged, this, &NCMeetingWidget::shareDesktopStatusChanged);
    connect(sv, &ShareView::hideMainWidget, this, &NCMeetingWidget::hideMainWidget);
    // A cast that ended closes the window the way the flow does.
    connect(sv, &ShareView::closeWindow, m_pFlow, &MeetingFlow::closeWindow);
    connect(m_pFlow, &MeetingFlow::ownMicShown, sv, &ShareView::setAudioCaptureOn);
    // The bar signals closed and the share view takes on, so the value is turned round here and
    // again in the button's connection below.
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::audioStatusChanged, sv,
            [sv](bool closed) { sv->setAudioCaptureOn(!closed); });
    // The share toolbar's microphone and camera marks follow the bottom bar's buttons, whatever
    // changed them: a click there or on the toolbar, the host, a device that failed or went.
    connect(m_pMeetingBottomBar->getMicButton(), &NCIconTitleButton::statusChanged, sv,
            [sv](bool closed) { sv->setAudioCaptureOn(!closed); });
    connect(m_pMeetingBottomBar->cameraButton(), &NCIconTitleButton::statusChanged, sv, &ShareView::setCameraShown);
}

// The video tiles: the pass gets the window's widgets and the wishes the flow keeps; the
// adapter's camera, microphone and error signals reach it queued.
void NCMeetingWidget::connectVideoPass() {
    // The window owns the media object and the pass gets a plain pointer to it. The destructor
    // deletes the pass in its body, while this member is still alive.
    m_pPassMedia = adapterMedia(m_pAdapter);
    PassWidgets w;
    w.window = this;
    w.stack = m_pStackedWidget;
    w.videoLayout = m_pVideoLayoutWidget;
    w.screenLayout = m_pScreenLayoutWidget;
    w.previous = m_pBtnPagePrevious;
    w.next = m_pBtnPageNext;
    w.pageLabel = m_pPageLabel;
    w.speedTip = m_pSpeedTipWidget;
    w.audioPage = m_pAudioLayoutWidget;
    w.speedPage = m_pSpeedLayoutWidget;
    w.noVideoPage = m_hideWithoutVideoWidget;
    VideoPass::Seams seams;
    // The pass asks for the connection and the wishes at the moment it needs them. The flow thus
    // stays the single place where the camera and microphone wishes are kept, and setMicWanted
    // writes back to that same place.
    seams.connected = [this] { return m_pFlow->isConnected(); };
    seams.cameraWanted = [this] { return m_pFlow->isVideoCaptureOn(); };
    seams.micWanted = [this] { return m_pFlow->isAudioCaptureOn(); };
    seams.setMicWanted = [this](bool on) { m_pFlow->setAudioCaptureOn(on); };
    seams.cameraButtonOn = [this] { return m_pMeetingBottomBar->getCameraBtnStatus(); };
    seams.setCameraButton = [this](bool on) { m_pMeetingBottomBar->setCameraBtnStatus(on); };
    seams.bottomBarHeight = [this] { return m_pMeetingBottomBar->height(); };
    // Puts together the two facts about the share, whether a screen is shown and whose it is, read
    // from the share view in the same call.
    seams.share = [this] { return ShareState{m_pShareView->isShareScreen(), m_pShareView->curShareKey()}; };
    seams.refreshOwnName = [this] { m_pShareView->refreshOwnName(); };
    // The share view already exists at this point; the connection to resetShareWidget below
    // depends on that.
    m_pVideoPass = new VideoPass(m_pPassMedia.get(), w, seams, this);
    VideoPass* p = m_pVideoPass;

    NCSDKAdapter* a = m_pAdapter;
    connect(a, &NCSDKAdapter::userCameraStatusChange, p, &VideoPass::onUserCameraStatusChange, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::userMicStatusChange, p, &VideoPass::onUserMicStatusChange, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::cameraStatusChange, p, &VideoPass::onCameraStatusChange, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::videoErrorStatus, p, &VideoPass::onVideoError, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::setCameraError, p, &VideoPass::onSetCameraError, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::setMicError, p, &VideoPass::onSetMicError, Qt::QueuedConnection);
    // Member changes reach the tiles whenever they arrive, also while the network is down.
    connect(a, &NCSDKAdapter::meetingMembersChange, p, &VideoPass::applyMemberChange, Qt::QueuedConnection);
    // Media connected, and the members of a join result: the current page is laid out and asked for.
    connect(m_pFlow, &MeetingFlow::mediaConnected, p, &VideoPass::updateUserLayout);
    // Paging is brought up to date before the layout, the same order as in the share view's
    // layoutPass seam. Both run after connectFlow's slot for this signal has reconciled the tiles.
    connect(m_pFlow, &MeetingFlow::joinMembers, p, [p] {
        p->updatePageManageWidget();
        p->updateUserLayout();
    });
    connect(m_pBtnPageNext, &NCButton::clicked, p, &VideoPass::onPageNext);
    connect(m_pBtnPagePrevious, &NCButton::clicked, p, &VideoPass::onPagePrevious);
    connect(p, &VideoPass::memberChanged, m_pMemberListItemMgr, &MemberListItemMgr::updateUserInfo);
    connect(p, &VideoPass::micOpenCountChanged, m_pRttWidget, &NCMeetingRttWidget::setMicOpenCount);
    // The pass emits this number through the window's signal, so its hide requests reach the toast
    // by the same path as those from the bottom bar.
    connect(p, &VideoPass::funcToastHidden, this, &NCMeetingWidget::funcToastHidden);
    connect(p, &VideoPass::shareViewReset, m_pShareView, &ShareView::resetShareWidget);
    // The bottom bar's tiles per page, display mode and no-video filter.
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::splitViewChanged, p, &VideoPass::changeSplitViewCount);
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::sigHideWithoutVideo, p, &VideoPass::setNoVideoFilter);
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::sigVideoModelChange, this, &NCMeetingWidget::onChangeVideoModel);
    // The mode menu closes once a mode is chosen.
    if (QWidget* modeMenu = m_pMeetingBottomBar->modeButton()->getArrowWidget())
        connect(m_pMeetingBottomBar, &NCMeetingBottomBar::sigVideoModelChange, modeMenu, &QWidget::hide);
    // The code panel follows the grid's tiles.
    connect(m_pVideoLayoutWidget, &NCVideoLayoutWidget::playerChange, this, &NCMeetingWidget::onPlayerChange);
    // The audio page's names follow the members and their microphones.
    const auto audioNames = [this] {
        // The names are rebuilt only while the audio page is in use. Changes missed in other modes
        // do no harm, because onChangeVideoModel rebuilds the page when audio mode is entered.
        if (m_pVideoPass->isAudioMode())
            refreshAudioNames();
    };
    connect(a, &NCSDKAdapter::meetingMembersChange, this, audioNames, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::userMicStatusChange, this, audioNames, Qt::QueuedConnection);
    connect(m_pFlow, &MeetingFlow::joinMembers, this, audioNames);
}

// Changes the display mode in three stages: it asks where the change would cost the user his
// share, closes what the new mode does not show, and only then tells the pass. A refusal returns
// before anything has been changed and sets the bar back to the old mode, since the bar has
// already moved to the chosen one.
void NCMeetingWidget::onChangeVideoModel(int mode) {
    VideoPass* p = m_pVideoPass;
    const int old = p->state().videoMode;
    // The current mode and values outside the range from video to audio are ignored. This also
    // ends the matter if putting the bar back to the old mode makes it send that mode again.
    if (mode == old || mode < kVideoModeVideo || mode > kVideoModeAudio)
        return;
    const UserKey own = UserKey::myUserKey();
    // The uid must not be zero: without that test, a user not yet known and an empty share key
    // would both be 0 and count as an own share.
    const bool ownShare = own.uid != 0 && m_pShareView->curShareKey().uid == own.uid;
    Question q;
    q.mainText = tr("msg_sure");
    q.cancelText = tr("msg_cancel");
    if (mode == kVideoModeQuickSpeed) {
        const MeetingUser self = m_pAdapter->getMeetingUserInfo(own.uid);
        // Quick speed asks only when three things hold together: the user is the speaker, his
        // camera button is on and the share is his. In the other cases the mode changes without a
        // question.
        if (self.speaker == kMemberSpeaker && m_pMeetingBottomBar->getCameraBtnStatus() && ownShare) {
            q.content = tr("Speed_Mode.tip");
            // Any answer but 1 counts as a refusal, which includes a box closed in some other way.
            if (m_pFlow->ask(q) != 1) {
                m_pMeetingBottomBar->videoModeChange(old);
                return;
            }
        }
    } else if (mode == kVideoModeAudio && ownShare) {
        q.content = tr("change audio mode need stop share");
        const int answer = m_pFlow->ask(q);
        // An answer of 0 keeps the old mode and the share. With 1 the share is stopped first and
        // the change to audio goes on below.
        if (answer == 0) {
            m_pMeetingBottomBar->videoModeChange(old);
            return;
        }
        if (answer == 1)
            m_pShareView->onStopCastBtnClick();
    }
    // Quick speed and audio close the own camera, as the camera button does.
    if (mode != kVideoModeVideo && m_pMeetingBottomBar->getCameraBtnStatus())
        m_pMeetingBottomBar->onCameraAction();
    // Audio mode shows no screen, so it shares none.
    m_pMeetingBottomBar->setShareBtnStatus(mode != kVideoModeAudio);
    p->setVideoMode(mode);
    if (mode == kVideoModeAudio)
        refreshAudioNames();
}

// ---- member events, host rules, roles and speaker

void NCMeetingWidget::connectMemberEvents(const Options& options) {
    // Gives the member events and the host rules access to the window. The parts are widgets they
    // work on directly; the hooks are callbacks for whatever belongs to the bar, the flow, the
    // pass, the share view or the process-wide services.
    WindowParts parts;
    parts.adapter = m_pAdapter;
    parts.videoLayout = m_pVideoLayoutWidget;
    parts.screenLayout = m_pScreenLayoutWidget;
    parts.infoStrip = m_pRttWidget;
    parts.memberRows = m_pMemberListItemMgr;
    parts.memberPanel = m_pMemberListWidget;
    parts.stack = m_pStackedWidget;
    parts.audioPage = m_pAudioLayoutWidget;
    parts.codePanel = m_pMeetingCodeWidget;

    // Both objects get the same struct through a shared pointer, so it lives as long as either of
    // them holds it. The reference below is just a shorter way to fill it before they are built.
    auto hooks = std::make_shared<WindowHooks>();
    WindowHooks& h = *hooks;
    // The caller's check takes precedence; otherwise the adapter is asked at each call.
    h.isOnline = options.isOnline ? options.isOnline : std::function<bool()>([this] { return m_pAdapter->isNetworkOnline(); });
    h.toast = [this](const QString& text) { showToastMsg(text); };
    h.isAdmin = [this] { return m_pMeetingBottomBar->isAdmin(); };
    h.setRoleType = [this](bool host) { m_pMeetingBottomBar->setRoleType(host); };
    h.meetingRule = [this] { return m_pMeetingBottomBar->getMeetingRule(); };
    h.setMeetingRule = [this](int rule) { m_pMeetingBottomBar->setMeetingRule(rule); };
    h.closeCamera = [this] { m_pMeetingBottomBar->setCaptureVideoStatus(false); };
    h.closeMic = [this] { m_pMeetingBottomBar->setMicStatus(true, true); };
    h.setUnmuteAllowed = [this](bool allowed) { m_pMeetingBottomBar->setUnmuteAllowed(allowed); };
    h.setMicBtnStatus = [this](bool closed) { m_pMeetingBottomBar->setMicBtnStatus(closed); };
    h.muteButtonAction = [this] { m_pMeetingBottomBar->onMuteButtonAction(); };
    h.shareButtonStatus = [this](bool shared) { m_pMeetingBottomBar->onShareStatusChanged(shared); };
    // onMemberListClick toggles the panel. Without the visibility test, a request to open a list
    // already on screen would close it.
    h.openMemberList = [this] {
        if (!m_pMemberListWidget->isVisible())
            onMemberListClick();
    };
    // The video pass: layout, paging and the tiles' head images. It takes member changes on its
    // own connection (tile release and layout), so the member change leaves the tiles to it.
    VideoPass* pass = m_pVideoPass;
    h.updateUserLayout = [pass] { pass->updateUserLayout(); };
    h.updatePageManageWidget = [pass] { pass->updatePageManageWidget(); };
    h.turnToFirstPage = [pass] { pass->turnToFirstPage(); };
    h.removeAbsentPlayers = [pass] { pass->removeAbsentPlayers(); };
    h.videoMode = [pass] { return pass->videoMode(); };
    h.isAudioMode = [pass] { return pass->isAudioMode(); };
    h.setHeadImage = [pass](uint64_t uid, const QString& path) { pass->setHeadImage(uid, path); };
    h.joinUids = [this] { return m_pFlow->joinUids(); };
    h.isJoinFirst = [this] { return m_pFlow->isJoinFirst(); };
    h.isConnected = [this] { return m_pFlow->isConnected(); };
    h.setAudioCaptureOn = [this](bool on) { m_pFlow->setAudioCaptureOn(on); };
    h.recordingRole = [](int role) { RecordingManger::GetInstance()->updateRole(role); };
    h.muteStatus = [this](int status) { m_pMuteMgr->setStatus(status); };
    h.speakerStatus = [this](int type, uint64_t uid) { m_pSpeakerMgr->setCurSpeakerStatusChange(type, uid); };
    MemberListWidget* panel = m_pMemberListWidget;
    h.updateBtnWidget = [panel] { panel->updateBtnWidget(); };
    h.speakerCancelRequested = [panel] { return panel->isSpeakerCancelRequested(); };
    h.setSpeakerCancelRequested = [panel](bool requested) { panel->setSpeakerCancelRequested(requested); };
    h.createSuccess = [this] { emit createSuccess(); };
    NCHttpManager* http = NCHttpManager::instance();
    h.queryUserInfo = [http](const QList<quint64>& uids) { http->queryListUserInfo(uids); };
    // The folder is set before each download, because the download manager is shared and may have
    // been pointed elsewhere in between.
    h.downloadHeadImage = [](const QString& url, const QString& fileName) {
        NCDownloadManager* downloads = NCDownloadManager::instance();
        downloads->setDownloadDir(NCPathManager::getImagePath());
        downloads->startDownload(url, fileName, QString());
    };
    ShareView* share = m_pShareView;
    h.curShareKey = [share] { return share->curShareKey(); };
    h.isShareScreen = [share] { return share->isShareScreen(); };
    h.isCastScreen = [share] { return share->isCastScreen(); };
    h.screenStatusChanged = [share](bool shared) { share->onScreenStatusChanged(shared); };
    h.showNormalIfMinimized = [this] {
        if (isMinimized())
            showNormal();
    };

    // The hooks have to be complete by now. The member events are also tested for null in
    // onMemberListClick, where they reset the paging of guests each time the list opens.
    m_pMemberEvents = new MemberEvents(parts, hooks, this);
    m_pMemberEvents->setTilesFollowChangesElsewhere(true);
    m_pHostRules = new HostRules(parts, hooks, this);
    connect(m_pMemberEvents, &MemberEvents::headImageReady, this, &NCMeetingWidget::sigUpdateUserHeadImage);
    // A departing speaker ends the role before its tile goes.
    connect(m_pMemberEvents, &MemberEvents::speakerLeft, m_pHostRules,
            [this](uint64_t uid) { m_pHostRules->onMeetingSpeakerStatusChange(0, uid); }, Qt::DirectConnection);
    connect(http, &NCHttpManager::queryUinfoFinish, m_pMemberEvents, &MemberEvents::onQueryUinfoFinish);
    connect(NCDownloadManager::instance(), &NCDownloadManager::downloadFinish, m_pMemberEvents,
            &MemberEvents::onDownloadFinish);

    // A caller's own question replaces the box. The default receives the last state of the tick,
    // shows it in the check box and returns the result of exec, blocking until the user has
    // answered.
    m_pHostRules->setAllMuteAsk(options.askAllMute ? options.askAllMute : HostRules::AllMuteAsk([this](bool ticked) {
        NCMessageBox* box = NCMessageBox::createMessageBox(
            this, QCoreApplication::translate("NCMeetingWidget", "mute_detail_tip"),
            QCoreApplication::translate("NCMeetingWidget", "msg_sure"),
            QCoreApplication::translate("NCMeetingWidget", "msg_cancel"),
            QCoreApplication::translate("NCMeetingWidget", "btn_all_muate"));
        box->setContentVisible(false);
        box->setCheckBox(QCoreApplication::translate("NCMeetingWidget", "mute_user_custom_tip"), ticked);
        return box->exec();
    }));
    MuteMgr* mute = m_pMuteMgr;
    // The host rules decide and the mute manager sends: the button's signal goes to the rules
    // below, and what they settle on comes back to the manager through this callback.
    m_pHostRules->setAllMuteSender([mute](int result) { mute->onMuteBtnClick(result); });
    connect(m_pMuteMgr, &MuteMgr::sigMuteBtnClick, m_pHostRules, &HostRules::onAllMuteButton);
    // The user ends his own speaker role from the bottom bar.
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::cancelSpeakerByMyself, m_pHostRules,
            [this] { m_pHostRules->setSpeakerCancelRequested(true); });
    // A later join result's own role: the tiles' role marks, the share tile's, the page of the
    // host bar and the speaker manager follow it.
    connect(m_pFlow, &MeetingFlow::ownRoleOnRejoin, this, [this](int role) {
        // The layout is redone before the role is set, so the mark goes onto the tiles of the new
        // layout.
        const uint64_t own = UserKey::myUserKey().uid;
        m_pVideoPass->updateUserLayout();
        m_pVideoLayoutWidget->setRole(own, role);
        // The share tile carries the host mark only if the sharer is the user himself and his new
        // role is host. With own uid 7 sharing as host it gets the host role; if uid 9 shares, or
        // the role is another one, it gets 0. The tile may be missing altogether.
        if (NCVideoWidget* shareTile = m_pScreenLayoutWidget->getSharePlayer())
            shareTile->setRole(m_pShareView->curShareKey().uid == own && role == kMemberRoleHost ? kMemberRoleHost : 0);
        m_pHostRules->updateSpeakerMgrStatus();
        m_pMemberListWidget->updateBtnWidget();
    });
    // The end of a join result: the speaker manager and the host bar's page as the roster says.
    connect(m_pFlow, &MeetingFlow::speakerStatusUpdate, this, [this] {
        // The speaker manager is updated before the panel, whose page of buttons is refreshed last
        // and so works from the new state and uid.
        m_pHostRules->updateSpeakerMgrStatus();
        m_pMemberListWidget->setMyUid(UserKey::myUserKey().uid);
        m_pMemberListWidget->updateBtnWidget();
    });
}

// ---- managers, member panel and mode pages

void NCMeetingWidget::buildManagers(const Options& options) {
    // The process-wide managers serve the process-wide adapter; a window over another adapter
    // (a test's) gets managers of its own. The speaker manager is the bottom bar's, so its
    // speaker button follows.
    if (options.adapter == nullptr) {
        m_pMuteMgr = MuteMgr::instance();
        m_pBtnWidgetMgr = BtnWidgetMgr::instance();
        m_pGetHostMgr = GetHostPerMgr::instance();
    } else {
        // These managers get the window as parent and are destroyed with it. The process-wide ones
        // above are left without, as they outlive a single window.
        m_pMuteMgr = new MuteMgr(m_pAdapter);
        m_pMuteMgr->setParent(this);
        m_pBtnWidgetMgr = new BtnWidgetMgr(m_pAdapter);
        m_pBtnWidgetMgr->setParent(this);
        m_pGetHostMgr = new GetHostPerMgr(m_pAdapter);
        m_pGetHostMgr->setParent(this);
    }
    // The first that exists wins: the caller's manager, then the window's own from buildBottomBar,
    // then the process-wide one. The options still hold just what the caller gave, since
    // buildBottomBar worked on a copy.
    m_pSpeakerMgr = options.barServices.speaker != nullptr ? options.barServices.speaker
                    : m_ownSpeakerMgr                      ? m_ownSpeakerMgr.get()
                                                           : SpeakerMgr::instance();
}

// Builds the member panel and the row manager behind it. Changes go to the row manager, and its
// signals carry them on to the panel, so code that alters the list talks to the manager and not to
// the panel's rows.
void NCMeetingWidget::buildMemberPanel() {
    MemberListServices services;
    services.adapter = m_pAdapter;
    services.speaker = m_pSpeakerMgr;
    services.page = m_pBtnWidgetMgr;
    services.mute = m_pMuteMgr;
    services.getHost = m_pGetHostMgr;
    m_pMemberListWidget = new MemberListWidget(this, services);
    // The uid may not be known when the window is built, so onMemberListClick sets it again each
    // time the panel opens.
    m_pMemberListWidget->setMyUid(UserKey::myUserKey().uid);
    m_pMemberListWidget->setGeometry(memberListRect(size(), m_pMemberListWidget->width()));
    m_pMemberListWidget->hide();
    // Added hidden, and a hidden widget takes no room in a layout, so the pages have the full
    // width until the list is shown.
    m_pPageRow->addWidget(m_pMemberListWidget);
    m_pMemberListWidget->installEventFilter(this);
    m_pMemberListItemMgr = new MemberListItemMgr(m_pAdapter, this);
    // A head image travels from the member events to the window's signal, from there to the row
    // manager's signal and on to the panel by the connection below.
    connect(this, &NCMeetingWidget::sigUpdateUserHeadImage, m_pMemberListItemMgr,
            &MemberListItemMgr::sigUpdateUserImage);
    // The manager's rows go to the panel's list, whose model owns them.
    MemberListItemMgr* rows = m_pMemberListItemMgr;
    MemberListWidget* panel = m_pMemberListWidget;
    connect(rows, &MemberListItemMgr::sigUpdateAddUserItem, panel, &MemberListWidget::sigAddItem);
    connect(rows, &MemberListItemMgr::sigUpdateAddUserItems, panel, &MemberListWidget::sigAddItems);
    connect(rows, &MemberListItemMgr::sigUpdateDelUserItem, panel, &MemberListWidget::sigDelItem);
    connect(rows, &MemberListItemMgr::sigUpdateUserInfo, panel, &MemberListWidget::sigUpdateUserInfo);
    connect(rows, &MemberListItemMgr::sigUpdateUserRole, panel, &MemberListWidget::sigSetUserRole);
    connect(rows, &MemberListItemMgr::sigUpdateUserSpeak, panel, &MemberListWidget::sigSetUserSpeak);
    connect(rows, &MemberListItemMgr::sigUpdateUserImage, panel, &MemberListWidget::sigUpdateUserHeadImage);
    connect(rows, &MemberListItemMgr::sigClearList, panel, &MemberListWidget::sigClearList);
    connect(m_pAdapter, &NCSDKAdapter::sigSyncMeetingCount, panel, &MemberListWidget::updateMemberCount,
            Qt::QueuedConnection);
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::memberListAction, this, &NCMeetingWidget::onMemberListClick);
    // The user ends his own speaker role from the bottom bar: the panel notes it for the speaker
    // notice that follows.
    connect(m_pMeetingBottomBar, &NCMeetingBottomBar::cancelSpeakerByMyself, panel,
            [panel] { panel->setSpeakerCancelRequested(true); });
}

// Toggles the panel. A visible list is hidden and the bar's button reset; otherwise the panel is
// sized, shown and refreshed. The two arguments are not used, since the place comes from
// memberListRect.
void NCMeetingWidget::onMemberListClick(QRect rect, bool bIsAmdin) {
    (void)rect;
    (void)bIsAmdin;
    if (m_pMemberListWidget->isVisible()) {
        m_pMemberListWidget->hide();
        m_pMeetingBottomBar->resetMemberButtonState();
        return;
    }
    if (m_pMemberEvents != nullptr)
        m_pMemberEvents->resetGuestPaging();
    // The width has to be settled first, because the rectangle in the next line is computed from
    // it.
    m_pMemberListWidget->adjustWidth();
    m_pMemberListWidget->setGeometry(memberListRect(size(), m_pMemberListWidget->width()));
    m_pMemberListWidget->setMyUid(UserKey::myUserKey().uid);
    m_pMemberListWidget->raise();
    // Showing the panel sends a Show event through eventFilter, which narrows the fixed pages by
    // the panel's width.
    m_pMemberListWidget->show();
    m_pMemberListWidget->updateBtnWidget();
    // The own row shows the own state as it is now.
    const MeetingUser own = m_pAdapter->getMeetingUserInfo(UserKey::myUserKey().uid);
    // A uid of 0 means that the adapter knows no own member yet, so there is no row to refresh.
    if (own.uid != 0)
        m_pMemberListItemMgr->updateUserInfo(own);
}

// Shows or hides the panel with the meeting code when the tiles change. It belongs to the state in
// which the user is alone, on the first page, with no shared screen; as soon as one of these
// fails, the panel is hidden.
void NCMeetingWidget::onPlayerChange() {
    const int tiles = m_pVideoLayoutWidget->getUseWidgetQueue().size();
    xlog::logi("PC_APP:%d:[%s]: player change, size=%d", __LINE__, "NCMeetingWidget::onPlayerChange", tiles);
    const bool alone = m_pAdapter->getMemberListSize() == 1;
    // Without a pass there is no paging yet, and that counts as the first page.
    const bool firstPage = m_pVideoPass == nullptr || m_pVideoPass->currentPage() == 0;
    const bool share = m_pShareView != nullptr && m_pShareView->isShareScreen();
    if (alone && firstPage && !share) {
        emit offlineToast(false);
        m_pMeetingCodeWidget->showPwdInput(false);
        // The panel comes up by itself only while the flow reports the first join. Later it stays
        // as the user left it as long as he is alone.
        if (m_pFlow->isJoinFirst())
            m_pMeetingCodeWidget->show();
        const int page = m_pStackedWidget->currentIndex();
        // On the two waiting pages the panel is not brought to the front, so it does not cover the
        // spinner.
        if (page != PageCreating && page != PageJoining)
            m_pMeetingCodeWidget->raise();
    } else {
        m_pMeetingCodeWidget->hide();
    }
}

// Lays out a picture, a title and any number of hint lines in a centred column. With a parent
// given, that widget itself becomes the card and is returned; with null a new widget without a
// parent is made, and the caller has to place it. An empty list of hints leaves just picture and
// title.
QWidget* NCMeetingWidget::buildModeCard(QWidget* parent, const char* name, const QString& picture,
                                        const QString& title, const QStringList& tips) {
    auto* card = parent != nullptr ? parent : new NCWidget;
    card->setObjectName(QString::fromLatin1(name));
    // The rule is bound to the object's name, so the background applies to the card alone and not
    // to its labels. The name must match the one set in the line above.
    card->setStyleSheet(QStringLiteral("#%1{background-color:#222222; color: rgba(54, 61, 77, 1);}")
                            .arg(QString::fromLatin1(name)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    auto* image = new NCImageWidget(card);
    image->setObjectName(QStringLiteral("modePicture"));
    image->setFixedSize(100, 100);
    image->setImagePath(picture);
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto* heading = new NCLabel(card);
    heading->setObjectName(QStringLiteral("modeTitle"));
    heading->setFont(NCTheme::getFont(20));
    heading->setStyleSheet(QStringLiteral("color:#B8BDC9; font-weight:500; "));
    heading->setText(title);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addSpacing(23);
    for (const QString& tip : tips) {
        auto* line = new NCLabel(card);
        line->setObjectName(QStringLiteral("modeTip"));
        line->setFont(NCTheme::getFont(14));
        line->setStyleSheet(QStringLiteral("color:#B8BDC9"));
        line->setText(tip);
        line->setAlignment(Qt::AlignCenter);
        column->addWidget(line, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    return card;
}

// Makes the three pages that stand in for the tiles in audio mode, quick speed and with the
// no-video filter. They have no parent until buildPages adds them to the stack.
void NCMeetingWidget::buildModePages() {
    // Audio mode: the picture, and below it every member's avatar with his name in the place of
    // the tiles.
    m_pAudioLayoutWidget = new NCWidget;
    m_pAudioLayoutWidget->setObjectName(QStringLiteral("m_pAudioLayoutWidget"));
    m_pAudioLayoutWidget->setStyleSheet(
        QStringLiteral("#m_pAudioLayoutWidget{background-color:#222222; color: rgba(54, 61, 77, 1);}"));
    auto* column = new QVBoxLayout(m_pAudioLayoutWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    auto* picture = new NCImageWidget(m_pAudioLayoutWidget);
    picture->setObjectName(QStringLiteral("audioModePicture"));
    picture->setFixedSize(88, 88);
    picture->setImagePath(QStringLiteral(":/theme/audio_model.png"));
    column->addWidget(picture, 0, Qt::AlignHCenter);
    column->addSpacing(30);
    m_pAudioNames = new QWidget(m_pAudioLayoutWidget);
    m_pAudioNames->setObjectName(QStringLiteral("audioMembers"));
    m_pAudioNames->setStyleSheet(QStringLiteral("background:transparent;"));
    // The grid belongs to m_pAudioNames as its layout. refreshAudioNames casts that layout back to
    // a grid without a check, so no other kind of layout may be put here.
    new QGridLayout(m_pAudioNames);
    column->addWidget(m_pAudioNames, 0, Qt::AlignHCenter);
    column->addStretch();

    const QString speedTitle = tr("speed mode");
    const QStringList speedTip{tr("speedTip").trimmed()};
    m_pSpeedLayoutWidget = buildModeCard(nullptr, "m_pSpeedLayoutWidget",
                                         QStringLiteral(":/theme/photo/bottombar/quick_speed.png"), speedTitle, speedTip);
    m_hideWithoutVideoWidget =
        buildModeCard(nullptr, "m_hideWithoutVideoWidget", QStringLiteral(":/theme/without_video.png"),
                      tr("WithoutVideo"), {tr("WithoutVideoTip"), tr("WithoutVideoTip1")});
}

// Rebuilds the audio page's grid from the adapter's current roster instead of changing single
// cells. That way joins, departures, new names and microphone changes need no handling of their
// own.
void NCMeetingWidget::refreshAudioNames() {
    if (m_pAudioNames == nullptr)
        return;
    auto* grid = static_cast<QGridLayout*>(m_pAudioNames->layout());
    // takeAt hands the item over, so it is deleted here by hand. The cell widget is deleted later,
    // from the event loop, because this can run while events of the old cells are still being
    // handled.
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QList<MeetingUser> members = m_pAdapter->getMeetingMembers();
    const uint64_t own = UserKey::myUserKey().uid;
    const bool customName = m_pAdapter->getIsCustomName();
    const QString ownName = m_pAdapter->getOnMeetingUserName();
    constexpr int kColumns = 6;
    int at = 0;
    for (const MeetingUser& member : members) {
        const QString name = tileName(member, own, customName, ownName);
        auto* cell = new QWidget(m_pAudioNames);
        cell->setObjectName(QStringLiteral("audioMember"));
        cell->setFixedSize(110, 100);
        auto* cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(0, 0, 0, 0);
        cellColumn->setSpacing(6);
        auto* avatar = new NCLabel(cell);
        avatar->setObjectName(QStringLiteral("audioMemberAvatar"));
        avatar->setFixedSize(56, 56);
        avatar->setAlignment(Qt::AlignCenter);
        avatar->setFont(NCTheme::getFont(20));
        // An open microphone gives the blue circle, any other state the grey one. The radius of 28
        // is half of the 56 pixel label and makes it round.
        const bool micOpen = member.mic == kMemberDeviceOpen;
        avatar->setStyleSheet(QStringLiteral("border-radius:28px; color:#FFFFFF; background-color:%1;")
                                  .arg(micOpen ? QStringLiteral("#118BFB") : QStringLiteral("#4A5263")));
        // The first letter in upper case, so "anna" gives "A". An empty name leaves the circle
        // blank.
        avatar->setText(name.left(1).toUpper());
        cellColumn->addWidget(avatar, 0, Qt::AlignHCenter);
        auto* label = new NCLabel(cell);
        label->setObjectName(QStringLiteral("audioMemberName"));
        label->setFont(NCTheme::getFont(14));
        label->setStyleSheet(QStringLiteral("color:#B8BDC9;"));
        label->setAlignment(Qt::AlignCenter);
        // The member's own name: shown as written, never as markup.
        label->setTextFormat(Qt::PlainText);
        // Shortened to 106 pixels, which fits the cell's width of 110. The label's font must be
        // set before, as the cut is measured with it; the full name remains available in the tool
        // tip.
        label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, 106));
        label->setToolTip(kelo::plaintext::toolTip(name));
        cellColumn->addWidget(label, 0, Qt::AlignHCenter);
        // Cells fill rows of six from the left: the eighth member has index 7 and lands in row 1,
        // column 1.
        grid->addWidget(cell, at / kColumns, at % kColumns);
        ++at;
    }
}

// ---- requests

void NCMeetingWidget::onJoinAction(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame,
                                   bool bOpenMic, std::string name) {
    m_pFlow->joinMeeting(meetingId, strPwd, meetingCode, bOpenCame, bOpenMic, name);
}

// Joins without a name by passing an empty string on to the full form.
void NCMeetingWidget::onJoinAction(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame,
                                   bool bOpenMic) {
    onJoinAction(meetingId, strPwd, meetingCode, bOpenCame, bOpenMic, std::string());
}

// The shortest form asks for camera and microphone both open.
void NCMeetingWidget::onJoinAction(uint64_t meetingId, QString strPwd, QString meetingCode) {
    onJoinAction(meetingId, strPwd, meetingCode, true, true, std::string());
}

void NCMeetingWidget::onJoinBtnClick() {
    m_pMeetingCodeWidget->onJoinBtnClick();
}

void NCMeetingWidget::onJoinInputChanged(QString text) {
    m_pMeetingCodeWidget->onJoinInputChanged(text);
}

void NCMeetingWidget::onPwdInputChanged(QString text) {
    m_pMeetingCodeWidget->pInputMeeitngPwd(text);
}

void NCMeetingWidget::pCreateMeeting(bool joinByInviteCode) {
    m_pFlow->createMeeting(joinByInviteCode);
}

void NCMeetingWidget::joinFromUrlInvite(const QString& inviteCode, const QString& verifyCode) {
    m_pFlow->joinFromUrlInvite(inviteCode, verifyCode);
}

void NCMeetingWidget::setCameraAndMicStatus(bool cameraOpen, bool micClosed) {
    m_pFlow->setCameraAndMicStatus(cameraOpen, micClosed);
}

// Asks the flow to leave and returns whether the window is really closing. closeEvent accepts or
// refuses the event by this value, so false must keep meaning that the user stays.
bool NCMeetingWidget::onCloseWidget() {
    // The toast paints before the window goes.
    const bool closing = m_pFlow->requestLeave();
    if (closing)
        QCoreApplication::processEvents();
    return closing;
}

// Prepares the window for being replaced or thrown away without the usual leave question. The
// disconnect cuts only the signals this window sends; signals it receives stay connected.
void NCMeetingWidget::onMarkCloseFlag() {
    disconnect(this, nullptr, nullptr, nullptr);
    m_pMeetingCodeWidget->resetState();
    QList<UserKey> keys;
    // This is a copy of the map, so the loop is not disturbed by changes to the grid.
    const auto players = m_pVideoLayoutWidget->getUserPlayerMap();
    for (auto it = players.begin(); it != players.end(); ++it)
        keys << UserKey(it.key());
    // Playback stops before the flow is marked closed, while its state is still that of a running
    // meeting.
    m_pVideoPass->pStopPlays(keys);
    m_pFlow->markClosed();
}

void NCMeetingWidget::onCheckTimeOut() {
    m_pFlow->onCheckTimeOut();
    // Tiles move with the layout: the badge keeps clear of their names.
    placeRecordBadge();
}

// Puts the recording badge where it covers no name bar of the current page. It is called after
// showing, after overlay moves and on each tick, as the tiles can move without any signal to the
// badge.
void NCMeetingWidget::placeRecordBadge() {
    if (m_pRecordWidget->isHidden())
        return;
    QVector<QRect> bars;
    if (QWidget* page = m_pStackedWidget->currentWidget()) {
        for (NCNameWidget* bar : page->findChildren<NCNameWidget*>()) {
            // Asks for visibility relative to the page, so bars count even while the window itself
            // is not on screen. Their positions are converted to the stack's coordinates, because
            // the badge is a child of the stack.
            if (bar->isVisibleTo(page))
                bars << QRect(bar->mapTo(m_pStackedWidget, QPoint(0, 0)), bar->size());
        }
    }
    m_pRecordWidget->move(recordBadgePosition(m_pStackedWidget->size(), m_pRecordWidget->size(), bars));
}

// Changes only the visible page, without telling the pass. The index follows the order in which
// buildPages added the pages; Qt ignores an index for which there is no page.
void NCMeetingWidget::setCurStackedWidget(int nIndex) {
    xlog::logi("PC_APP:%d:[%s]: index=%d", __LINE__, "NCMeetingWidget::setCurStackedWidget", nIndex);
    m_pStackedWidget->setCurrentIndex(nIndex);
}

void NCMeetingWidget::onMeetingNameChanged(QString name) {
    // The strip shows the name in one row, so line breaks are dropped and not replaced: "A", a
    // break and "B" become "AB".
    name.remove('\n');
    m_pRttWidget->setMeetingName(name);
}

void NCMeetingWidget::onMeetingPwdChanged(QString password) {
    m_pMeetingCodeWidget->setMeetingPwd(password);
    m_pRttWidget->setMeetingPwd(password);
}

// The bar asks for the time by signal and the strip, which runs the clock, supplies it. No second
// clock has to be kept in step.
void NCMeetingWidget::onGetMeetingTime() {
    m_pMeetingBottomBar->setMeetingTime(m_pRttWidget->getMeetingTime());
}

// ---- geometry

void NCMeetingWidget::restoreNormalGeometry() {
    // The placement depends on the free screen area and on whether the title bar reports the
    // maximised state, so one function serves maximising, going back and leaving full screen.
    const Placement p = normalPlacement(primaryAvailable(), m_pTitleBar->isMax(), m_pMeetingBottomBar->height(),
                                        kTitleBarHeight);
    // The window has a fixed size throughout, so resizing means setting a new fixed size. The
    // pages are fixed last, to the size from the same placement.
    setFixedSize(p.window.size());
    move(p.window.topLeft());
    fixPages(p.page);
}

// Remembers the full page size before applying it. fitPages subtracts the panel from this stored
// value each time, so opening and closing the list again and again does not shrink the pages step
// by step.
void NCMeetingWidget::fixPages(const QSize& page) {
    m_fixedPage = page;
    fitPages();
}

// Applies the stored size to the two tile layouts, less the member panel while it shows. With a
// page 1280 wide and a panel of 300 the layouts get 980, and 1280 again once the panel is hidden.
// A panel wider than the page gives 0 rather than a negative width.
void NCMeetingWidget::fitPages() {
    if (m_fixedPage.isEmpty())
        return; // not fixed: the pages follow the stack
    QSize page = m_fixedPage;
    if (m_pMemberListWidget != nullptr && m_pMemberListWidget->isVisible())
        page.setWidth(std::max(0, page.width() - m_pMemberListWidget->width()));
    m_pVideoLayoutWidget->setFixedSize(page);
    m_pScreenLayoutWidget->setFixedSize(page);
}

void NCMeetingWidget::onMaxWindow() {
    restoreNormalGeometry();
    updateOverlayGeometry();
}

// Switches full screen on or off and tells the recorder which window situation applies. Clicks,
// keys and signals that change the state end up here, so m_bIsFullScreen and the geometry stay in
// step.
void NCMeetingWidget::onVideoIsFullScreen(bool bFull) {
    m_bIsFullScreen = bFull;
    if (bFull) {
        // Uses the whole screen and not the free area, so the window also covers what the system
        // reserves there.
        const Placement p = fullScreenPlacement(primaryScreen(), m_pMeetingBottomBar->height(), kTitleBarHeight);
        fixPages(p.page);
        setFixedSize(p.window.size());
        setGeometry(p.window);
        RecordingManger::GetInstance()->windowsIdChange(0);
    } else {
        restoreNormalGeometry();
        RecordingManger::GetInstance()->windowsIdChange();
    }
    // Comes after the new sizes are set, because the overlay positions are computed from the
    // current sizes of window, stack and bar.
    updateOverlayGeometry();
    xlog::logi("PC_APP:%d:[%s]: exit", __LINE__, "NCMeetingWidget::onVideoIsFullScreen");
}

void NCMeetingWidget::leaveFullScreen() {
    onVideoIsFullScreen(false);
}

// Places the widgets that stand outside the layout at the top of the window. It relies on the
// window's size alone, so resizeEvent can call it at any time after construction.
void NCMeetingWidget::layoutTopWidgets() {
    m_pTitleBar->setGeometry(titleBarRect(size()));
    m_pMeetingCodeWidget->setGeometry(codePanelRect(size(), m_pMeetingCodeWidget->size()));
    m_pRttWidget->move(20, 20);
    m_pRttWidget->setFixedSize(infoStripRect(size()).size());
}

// Places the floating widgets after the window has changed its size or state. It measures them all
// first, lets overlayPlacement work out the positions and then moves them; the bar's popups and
// the toast are asked to find their own places anew.
void NCMeetingWidget::updateOverlayGeometry() {
    // The list is closed when the window changes its geometry. Its Hide event goes through
    // eventFilter to fitPages, which gives the pages their full width back before the stack is
    // measured below.
    if (m_pMemberListWidget->isVisible())
        m_pMemberListWidget->hide();
    OverlaySizes s;
    s.window = size();
    s.stack = m_pStackedWidget->size();
    s.pageLabel = m_pPageLabel->size();
    s.countDown = m_pShareCountDownWidget->size();
    s.nextArrow = m_pBtnPageNext->size();
    s.previousArrow = m_pBtnPagePrevious->size();
    s.waterMark = m_pWaterMarkWidget->size();
    s.recordBadge = m_pRecordWidget->size();
    s.speedTip = m_pSpeedTipWidget->size();
    s.bottomBarHeight = m_pMeetingBottomBar->height();
    const OverlayPlacement p = overlayPlacement(s);
    m_pPageLabel->move(p.pageLabel);
    m_pShareCountDownWidget->move(p.countDown);
    m_pMeetingBottomBar->reanchorPopups();
    if (m_pFuncToast != nullptr)
        m_pFuncToast->updateToastPos();
    m_pBtnPageNext->move(p.nextArrow);
    m_pBtnPagePrevious->move(p.previousArrow);
    m_pWaterMarkWidget->move(p.waterMark);
    m_pTitleBar->setBaseSize(p.titleBarBase);
    m_pRecordWidget->move(p.recordBadge);
    // The position set just before is the default one. This call replaces it if the badge is shown
    // and name bars are in the way.
    placeRecordBadge();
    m_pSpeedTipWidget->move(p.speedTip);
    m_pMemberListWidget->setGeometry(memberListRect(size(), m_pMemberListWidget->width()));
}

// Runs when only the stack has changed size, above all when the member list opens or closes. It
// must not call updateOverlayGeometry instead, since that hides the list and would undo its
// opening. The countdown, speed card and bar sizes are not filled in, so only the positions inside
// the stack are taken from the result.
void NCMeetingWidget::placeStackOverlays() {
    OverlaySizes s;
    s.window = size();
    s.stack = m_pStackedWidget->size();
    s.pageLabel = m_pPageLabel->size();
    s.nextArrow = m_pBtnPageNext->size();
    s.previousArrow = m_pBtnPagePrevious->size();
    s.waterMark = m_pWaterMarkWidget->size();
    s.recordBadge = m_pRecordWidget->size();
    const OverlayPlacement p = overlayPlacement(s);
    m_pPageLabel->move(p.pageLabel);
    m_pBtnPageNext->move(p.nextArrow);
    m_pBtnPagePrevious->move(p.previousArrow);
    m_pWaterMarkWidget->move(p.waterMark);
    m_pRecordWidget->move(p.recordBadge);
    placeRecordBadge();
}

// Lets the kind of meeting reported by the adapter decide whether the mark shows. Without an
// answer the mark stays as it is, which is a third case beside shown and hidden.
void NCMeetingWidget::updateWaterMark() {
    const std::optional<bool> shown = waterMarkVisible(m_pAdapter->getAvd());
    if (!shown)
        return;
    if (*shown) {
        const QSize sw = m_pStackedWidget->size();
        // Keeps 8 pixels to the right edge and 10 to the lower one. In a stack of 1200 by 700 the
        // mark of 60 by 16 lands at 1132, 674.
        m_pWaterMarkWidget->move(sw.width() - m_pWaterMarkWidget->width() - 8,
                                 sw.height() - m_pWaterMarkWidget->height() - 10);
        m_pWaterMarkWidget->show();
        m_pWaterMarkWidget->raise();
    } else {
        m_pWaterMarkWidget->hide();
    }
}

// ---- toasts

void NCMeetingWidget::showToast(const QString& text, int style, const QString& color) {
    // Each call makes a new toast with the window as parent, so several can exist side by side and
    // none outlives the window.
    auto* toast = new NCStyleToast(this, style);
    toast->setMsgOnAnimation(text, QString(), 5000, true);
    // The toast makes its text label as it shows: the colour goes on that label.
    if (!color.isEmpty())
        toast->setMsgColor(color);
}

// A suggestion with its button: the button's choice comes back to toastFunc.
void NCMeetingWidget::showFuncToast(const QString& text, const QString& action) {
    auto* toast = new NCStyleToast(this, NCStyleToast::Sticky);
    connect(toast, &NCStyleToast::funcTypeSignals, this, &NCMeetingWidget::toastFunc);
    toast->setMsgOnAnimation(text, action, 5000, true);
}

void NCMeetingWidget::showToastMsg(QString msg) {
    showToast(msg, 0, QString());
}

// Carries out the choice made on a toast's button. The settings are changed through the bottom
// bar, not directly at the adapter, so its buttons show the new state as well.
void NCMeetingWidget::toastFunc(int nType) {
    switch (nType) {
    case 1:  // "close camera": the camera button's own action
        m_pMeetingBottomBar->onCameraAction();
        break;
    case 2:  // "open autoAdapta": share without the high-definition mode
        m_pMeetingBottomBar->setShareHdBtnChecked(false);
        break;
    case 3:  // "change 4split"
        m_pMeetingBottomBar->setMediaSettingsValue(4);
        break;
    default:  // 0 "audio mode" and anything else: nothing
        break;
    }
    // Sent after each choice, also for the types that do nothing, so the toast is told in every
    // case.
    emit funcToastHidden(4);
}

void NCMeetingWidget::onClickToastFuncOnBottomBar(int nType) {
    emit funcToastHidden(nType);
}

// ---- devices and power

void NCMeetingWidget::onSleep(bool start) {
    // Before sleep only the capture at the adapter is stopped and the camera button stays as it
    // was. On waking, the button therefore still tells whether the user wants the camera, and the
    // capture is started again only in that case.
    if (start) {
        if (m_pAdapter->isVideoCapturing()) {
            xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->stopCaptureVideo()", __LINE__,
                       "NCMeetingWidget::onSleep");
            m_pAdapter->stopCaptureVideo();
        }
    } else if (m_pMeetingBottomBar->getCameraBtnStatus()) {
        xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->stopCaptureVideo()", __LINE__,
                   "NCMeetingWidget::onSleep");
        // Stopped once more before the start, so the camera is opened anew even if the adapter
        // still counts it as running after the sleep.
        m_pAdapter->stopCaptureVideo();
        xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->startCaptureVideo()", __LINE__,
                   "NCMeetingWidget::onSleep");
        m_pAdapter->startCaptureVideo(0, 0);
    }
}

// ---- events

bool NCMeetingWidget::eventFilter(QObject* watched, QEvent* event) {
    // Events of the panel are finished here and do not reach hidePopupsOnClick. When Show or Hide
    // arrives, Qt has already changed the visibility, so fitPages reads the new state.
    if (watched == m_pMemberListWidget) {
        // The pages make room for the list, or take its place back.
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            fitPages();
        return NCWidget::eventFilter(watched, event);
    }
    // Covers resizes the window itself does not notice, such as the member list taking its width
    // from the row. The event then runs on through the rest of the filter.
    if (watched == m_pStackedWidget && event->type() == QEvent::Resize)
        placeStackOverlays();
    if (watched == m_pPageLabel) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            // The label is a child of the stack, so its place is converted to window coordinates
            // first. When it is hidden, an empty rectangle tells the bar that nothing has to be
            // avoided.
            m_pMeetingBottomBar->keepSpeakerHintClearOf(
                m_pPageLabel->isVisible() ? QRect(m_pPageLabel->mapTo(this, QPoint(0, 0)), m_pPageLabel->size())
                                          : QRect());
            break;
        default:
            break;
        }
        return NCWidget::eventFilter(watched, event);
    }
    // The object's name decides whether a double click counts, so renaming a filtered widget can
    // switch this off without any error.
    if (event->type() == QEvent::MouseButtonDblClick && doubleClickTogglesFullScreen(watched->objectName())) {
        onVideoIsFullScreen(!m_bIsFullScreen);
    } else if (event->type() == QEvent::KeyPress && watched == m_pStackedWidget) {
        // Keys that arrive at the stack are checked here for leaving full screen only. The debug
        // switch is handled in keyPressEvent alone.
        auto* key = static_cast<QKeyEvent*>(event);
        if (keyAction(key->key(), key->modifiers(), m_bIsFullScreen) == KeyAction::LeaveFullScreen)
            leaveFullScreen();
    }
    hidePopupsOnClick(watched, event);
    return NCWidget::eventFilter(watched, event);
}

// Takes the presses that no child has used up. Together with the filter on the children this
// covers clicks on the window's free areas too.
void NCMeetingWidget::mousePressEvent(QMouseEvent* event) {
    hidePopupsOnClick(this, event);
    NCWidget::mousePressEvent(event);
}

// Closes the member panel and the open popups when the left button is pressed outside them. It
// does not consume the event, so the same click still does its work on the widget below.
void NCMeetingWidget::hidePopupsOnClick(QObject* receiver, QEvent* event) {
    (void)receiver;
    if (event->type() != QEvent::MouseButtonPress)
        return;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return;
    // Compared on the screen, so a click seen by any watched child measures the same way.
    const QPoint at = mouse->globalPos();
    auto holds = [&at](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(at); };
    // The member button closes the panel itself.
    if (m_pMemberListWidget->isVisible() && !holds(m_pMemberListWidget) &&
        !holds(m_pMeetingBottomBar->memberButton())) {
        // Hiding the panel is paired with resetting the bar's button, as in onMemberListClick, or
        // the button would go on showing an open list.
        m_pMemberListWidget->hide();
        m_pMeetingBottomBar->resetMemberButtonState();
    }
    // Each rule names a popup by object name and class. findChildren searches the whole tree below
    // the window, so nested popups are found, but one without this window among its parents is
    // not.
    for (const PopupRule& rule : popupRules()) {
        for (QWidget* popup : findChildren<QWidget*>(QString::fromLatin1(rule.objectName))) {
            // The class is checked as well as the name, so another widget that happens to bear the
            // same name is left alone.
            if (!popup->inherits(rule.className) || !popup->isVisible() || holds(popup))
                continue;
            popup->hide();
            // The popup is called by method name, so its type need not be known here; it needs an
            // invokable setWidgetHidden taking an int. A negative kind means that the popup is
            // hidden without being told. Direct delivery finishes the call before the next popup
            // is looked at.
            if (rule.hiddenKind >= 0)
                QMetaObject::invokeMethod(popup, "setWidgetHidden", Qt::DirectConnection, Q_ARG(int, rule.hiddenKind));
        }
    }
}

// Acts on the keys that keyAction recognises and then passes every key to the base class, handled
// or not.
void NCMeetingWidget::keyPressEvent(QKeyEvent* event) {
    xlog::logi("PC_APP:%d:[%s]: key pressed, event->key()=%d", __LINE__, "NCMeetingWidget::keyPressEvent",
               event->key());
    switch (keyAction(event->key(), event->modifiers(), m_bIsFullScreen)) {
    case KeyAction::ToggleDebugInfo:
        // The member holds the value to send next, not the one in force. It is sent first and then
        // turned round, so repeated presses switch the display on and off in turn.
        m_pAdapter->setShowDebugInfo(m_bShowDebugInfo);
        m_bShowDebugInfo = !m_bShowDebugInfo;
        break;
    case KeyAction::LeaveFullScreen:
        leaveFullScreen();
        break;
    case KeyAction::None:
        break;
    }
    NCWidget::keyPressEvent(event);
}

// Fills the rounded page inside the shadow rim, then draws the shadow as outlines around it. The
// inset must match the shape given to the translucency helper in the constructor.
void NCMeetingWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    QPainterPath page;
    page.addRoundedRect(QRectF(kShadowBorder, kShadowBorder, w - 2 * kShadowBorder, h - 2 * kShadowBorder), 8, 8);
    m_translucency->fillPanel(painter, page, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Ring i lies i pixels outside the page on each side, so its size grows by 2 * i: for i = 2 it
    // starts 2 pixels further out and is 4 wider and higher. The strength of each ring comes from
    // shadowAlpha.
    for (int i = 0; i < kShadowRings; ++i) {
        QColor color(50, 50, 50, shadowAlpha(i));
        painter.setPen(color);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(kShadowBorder - i, kShadowBorder - i, w - 2 * kShadowBorder + 2 * i,
                                       h - 2 * kShadowBorder + 2 * i),
                                8, 8);
    }
    // Ended by hand before the base class paints, since two painters must not be active on one
    // widget at the same time.
    painter.end();
    NCWidget::paintEvent(event);
}

// Moves only the top widgets. The overlays inside the stack follow when the layout resizes the
// stack and the filter sees that event.
void NCMeetingWidget::resizeEvent(QResizeEvent* event) {
    layoutTopWidgets();
    NCWidget::resizeEvent(event);
}

void NCMeetingWidget::closeEvent(QCloseEvent* event) {
    xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "NCMeetingWidget::closeEvent");
    // The leave is already decided here, by the flow's close signal or by a leave in progress.
    // Asking again would put a second question to the user, so the event is simply accepted.
    if (m_bClosedByFlow || m_pFlow->isClosing()) {
        event->accept();
        return;
    }
    // Every close (Alt+F4, the window manager, in full screen too) is a leave: the meeting never
    // goes on behind a hidden window. Full screen ends first so the question shows.
    if (m_bIsFullScreen)
        leaveFullScreen();
    // A refused leave ignores the event and keeps the window open. If full screen was on it has
    // ended by then and is not restored.
    event->setAccepted(onCloseWidget());
}

void NCMeetingWidget::showEvent(QShowEvent* event) {
    // Qt normally manages this attribute itself; here it is set before the base class handles the
    // show, so the window already counts as mapped at that point.
    setAttribute(Qt::WA_Mapped);
    NCWidget::showEvent(event);
}
