/*
 * Builds and drives the home window: a user tile, three actions and the room list on a card, with
 * the join, cast and profile panels as separate top-level windows. Room data comes from m_model,
 * whose signals rebuild the rows, while the user's choices leave as signals for others to act on.
 * Opening a join or cast panel covers the lists with m_mask and disables the title bar. The close
 * handlers lift that and read a success flag to decide whether the lists are reset as well.
 * m_shownCodes holds one code per room row in row order, so rows and codes must change together.
 */
#include "home/pages/nc_home_pages_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "home/pages/nc_home_model.h"
#include "home/pages/nc_home_widgets.h"
#include "home/pages/nc_join_dialogs.h"
#include "home/pages/nc_person_center_widget.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/translucent_window.h"

namespace {

struct ActionRow {
    const char* icon;
    const char* background;
};
// The index here is the row number that operaItem switches on, so changing the order means
// changing its cases too.
const ActionRow kActions[3] = {
    {":/theme/startIcon.png", "background:rgba(38,155,255,1);"},
    {":/theme/joinIcon.png", "background:rgba(254,163,27,1);"},
    {":/theme/shareIcon.png", "background:rgba(28,199,236,1);"},
};

constexpr uint32_t kActionGuardSeconds = 3;

const char* const kActionListEnabled = "QListWidget{background-color:#FFFFFF; border-radius:0px;}"
                                       "QListWidget::Item:hover{background:#EFF7FF; }"
                                       "QListWidget::item:selected{background:#EFF7FF;}";
const char* const kActionListDisabled = "QListWidget{background-color:#F6F6F6; border-radius:0px;}"
                                        "QListWidget::Item:hover{background:#F6F6F6; }"
                                        "QListWidget::item:selected{background:#F6F6F6;}";

// The first arg call fills %1 and %2 in one step, each wherever it occurs; the second then fills
// the lowest marker left, %3, with the border width in pixels.
QString roomListStyle(const char* colour, const char* hover, int topBorder) {
    return QStringLiteral("QListWidget{background-color:%1; border-bottom-left-radius:8px; "
                          "border-bottom-right-radius:8px; border-top:%3px solid #EEEEEE;}"
                          "QListWidget::Item:hover{background:%2;}QListWidget::item:selected{background:%2;}"
                          "QListWidget::item:selected:!active{background:%2;}")
        .arg(QLatin1String(colour), QLatin1String(hover))
        .arg(topBorder);
}

// Builds one page of the strip and hands its button back through the button pointer, so that the
// caller can connect it. The meeting flag picks both the button's object name and the layout.
NCWidget* stripPage(QWidget* parent, const QString& text, NCButton** button, const QString& buttonText, bool meeting) {
    auto* page = new NCWidget(parent);
    page->setFixedSize(350, 40);
    page->setStyleSheet(QStringLiteral("background:#69B7FF;font-weight:400;color:rgba(255,255,255,1);"));
    auto* label = new NCLabel(page);
    label->setText(text);
    label->setFont(NCTheme::getFont(14));
    *button = new NCButton(page);
    (*button)->setObjectName(meeting ? QStringLiteral("stripSwitchButton") : QStringLiteral("stripEndShareButton"));
    (*button)->setText(buttonText);
    (*button)->setFixedSize(78, 22);
    (*button)->setFont(NCTheme::getFont(12));
    (*button)->setStyleSheet(
        QStringLiteral("background:rgba(255,255,255,1);border-radius:4px; color:rgba(17,139,251,1);"));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    if (meeting) {
        row->addStretch();
        // This gap mirrors the button and its margin on the right: 78 + 18 = 96 px on both sides,
        // which centres the label between the two stretches.
        row->addSpacing((*button)->width() + 18);
        row->addWidget(label);
        row->addStretch();
        row->addWidget(*button);
        row->addSpacing(18);
    } else {
        // Fixed gaps instead of stretches: 124 + 29 + 78 + 17 = 248 of the 350 px are taken, which
        // leaves 102 px for the label.
        row->addSpacing(124);
        row->addWidget(label);
        row->addSpacing(29);
        row->addWidget(*button);
        row->addSpacing(17);
    }
    return page;
}

} // namespace

NCHomePagesWidget::NCHomePagesWidget(QWidget* parent, NCHttpManager* http, NCDownloadManager* downloads,
                                     NCSDKAdapter* adapter)
    : NCWidget(parent, true), m_http(http != nullptr ? http : NCHttpManager::instance()),
      m_adapter(adapter != nullptr ? adapter : NCSDKAdapter::getAdapter()),
      m_model(new NCHomeModel(this, m_http, downloads, m_adapter)) {
    setObjectName(QStringLiteral("NCHomePagesWidget"));
    setStyleSheet(QStringLiteral("#NCHomePagesWidget{background:#F6F6F6;border-radius:8px;}"));
    QScreen* screen = QGuiApplication::primaryScreen();
    const int available = screen != nullptr ? screen->availableGeometry().height() : 800;
    // The card takes 80% of the usable screen height, at most 650 px, and the 40 px are the shadow
    // margins above and below. With 1040 px available, 832 is cut to 650 and the window is 690
    // high; with 700 px it is 560 + 40 = 600.
    m_listHeight = qMin(static_cast<int>(0.8 * available), 650) + 40;
    setFixedSize(390, m_listHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Without a compositor the window is cut to its card.
    m_translucency = new TranslucentWindow(this, [](const QSize& size) {
        return TranslucentWindow::roundedPanel(QRect(20, 20, size.width() - 40, size.height() - 40), 8);
    });
    // The order matters: initUI reads m_listHeight and the fixed width set above, initLayout and
    // connectSignals use the widgets it creates, and the event filter goes on a title bar that
    // must exist by then.
    initUI();
    initLayout();
    connectSignals();
    m_titleBar->installEventFilter(this);
    installEventFilter(this);
}

NCHomePagesWidget::~NCHomePagesWidget() {
    // The top-level panels are the list's own.
    delete m_joinPanel;
    // initUI creates these panels with a null parent, so Qt's parent-child clean-up would not
    // delete them with this window.
    delete m_castPanel;
    delete m_personPopup;
}

// Puts a panel at the right of the list, overlapping it by 25 px, or at its left when 400 px would
// not fit on the right. On a 1920 px screen a 390 px list at x = 100 gives 465, which fits. At x =
// 1200 it gives 1565, and 1965 is too far, so a 350 px panel goes to 1200 - 350 + 25 = 875.
int NCHomePagesWidget::popupX(int globalX, int listWidth, int panelWidth, int screenWidth) {
    int x = globalX + listWidth - 25;
    if (x + 400 > screenWidth) {
        x = globalX - panelWidth + 25;
    }
    return x;
}

void NCHomePagesWidget::initUI() {
    m_tile = new NCHomeTileWidget(this, m_adapter);
    m_actionList = new QListWidget(this);
    m_actionList->setObjectName(QStringLiteral("homeActionList"));
    m_actionList->setFixedSize(width() - 40, 180);
    m_actionList->setFrameShape(QFrame::NoFrame);
    m_actionList->setCursor(Qt::PointingHandCursor);
    m_actionList->setMouseTracking(true);
    m_actionList->setFocusPolicy(Qt::NoFocus);
    for (int row = 0; row < 3; ++row) {
        // An item built with the list as its parent appends itself, so the loop order becomes the
        // row order, and setItemWidget finds the item already in the list.
        auto* item = new QListWidgetItem(m_actionList);
        item->setSizeHint(QSize(350, 60));
        auto* widget = new NCHomeOperaWidget(m_actionList);
        widget->setInfo(QString::fromLatin1(kActions[row].icon), row, QString::fromLatin1(kActions[row].background));
        m_actionList->setItemWidget(item, widget);
    }
    m_roomList = new QListWidget(this);
    m_roomList->setObjectName(QStringLiteral("homeRoomList"));
    m_roomList->setFrameShape(QFrame::NoFrame);
    m_roomList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_roomList->setCursor(Qt::PointingHandCursor);
    m_roomList->setMouseTracking(true);
    m_roomList->setFocusPolicy(Qt::NoFocus);

    m_titleBar = new NCTitleBar(this, NCTitleBar::MinButton | NCTitleBar::CloseButton);
    m_titleBar->setFixedWidth(280);
    m_titleBar->setStyleSheet(QStringLiteral("background:transparent;"));
    m_titleBar->move(89, 23);

    m_mask = new QWidget(this);
    m_mask->setObjectName(QStringLiteral("homeMask"));
    // The card's lower edge is 20 px above the window's (the shadow's margin); on a screen too
    // low for the full 650 px card the cover stops there too instead of hanging below the card.
    m_mask->setFixedSize(350, m_listHeight - 40 - m_tile->height());
    m_mask->move(20, m_tile->height() + 20);
    m_mask->setStyleSheet(QStringLiteral("background-color: rgba(250, 250, 250, 130);"));
    m_mask->hide();

    m_tip = new NCHomeTipWidget(this);

    m_roomHeader = new NCWidget(this);
    m_roomHeader->setObjectName(QStringLiteral("homeRoomHeader"));
    m_roomHeader->setFixedSize(width() - 40, 30);
    m_roomHeader->setStyleSheet(QStringLiteral("background-color:#fafafa;border-radius:0px;"));
    m_headerLabel = new NCLabel(m_roomHeader);
    m_headerLabel->setFont(NCTheme::getFont(12));
    m_headerLabel->setStyleSheet(QStringLiteral(
        "font-weight:400;color:rgba(153, 153, 153, 1);line-height:17px; border-radius:0px;"));
    m_headerLabel->setText(tr("alias meeting list"));
    m_refresh = new NCButton(m_roomHeader);
    m_refresh->setObjectName(QStringLiteral("homeRefreshButton"));
    m_refresh->setFixedSize(20, 20);
    m_refresh->setIcons(QStringLiteral(":/theme/fresh.png"));
    m_refresh->setStyleSheet(QStringLiteral("background:transparent;"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_loading = new NCRotateImageWidget(QStringLiteral(":/theme/fresh.png"), m_refresh);
    m_loading->setFixedSize(20, 20);
    m_loading->hide();
    auto* header = new QHBoxLayout(m_roomHeader);
    header->setContentsMargins(0, 0, 0, 0);
    header->addSpacing(15);
    header->addWidget(m_headerLabel);
    header->addStretch();
    header->addWidget(m_refresh);
    header->addSpacing(24);
    m_roomHeader->hide();

    m_joinPanel = new NCLoginJionWidget(nullptr, m_adapter);
    m_castPanel = new NCLoginShareWidget(nullptr, m_adapter);

    m_personPopup = new NCArrowWidget(nullptr);
    m_personPopup->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    m_personPopup->setArrowSize(18, 8, true);
    m_person = new NCPersonCenterWidget(m_personPopup, m_http, m_adapter);
    m_personPopup->setCenterWidget(m_person);
    // The pop-up is a window of its own, so its key and activation events reach eventFilter only
    // through this registration.
    m_personPopup->installEventFilter(this);

    m_strip = new QStackedWidget(this);
    m_strip->setFixedSize(350, 40);
    // The strip starts where the mask does, right below the tile, so it has to be raised above the
    // mask to be seen and clicked.
    m_strip->move(20, m_tile->height() + 20);
    m_strip->setStyleSheet(QStringLiteral("border-radius:0px;"));
    NCButton* switchButton = nullptr;
    NCButton* endButton = nullptr;
    m_strip->addWidget(stripPage(m_strip, tr("You are currently in a meeting"), &switchButton, tr("switch to meeting"), true));
    m_strip->addWidget(stripPage(m_strip, tr("You are currently on screen"), &endButton, tr("end share"), false));
    m_strip->hide();
    connect(switchButton, &NCButton::clicked, m_tip, &NCHomeTipWidget::emitSwitchToMeeting);
    connect(endButton, &NCButton::clicked, m_tip, &NCHomeTipWidget::emitEndShare);
    // Has to come after the tile, tip, header and both lists exist, because it also recomputes the
    // room list's height from them.
    clearListSelectionAndStyle(true);
}

void NCHomePagesWidget::initLayout() {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(20, 20, 20, 20);
    box->setSpacing(0);
    box->addWidget(m_tile, 0, Qt::AlignHCenter);
    box->addWidget(m_tip);
    box->addWidget(m_actionList);
    box->addWidget(m_roomHeader);
    box->addWidget(m_roomList);
    box->addStretch();
    m_roomList->setFixedSize(width() - 40, m_listHeight - 40 - m_tip->height() - m_actionList->height() - m_tile->height());
    // Siblings created later lie above earlier ones, and the tip, the header and the strip were
    // created after the mask; without this they would stay uncovered when it is shown.
    m_mask->raise();
}

void NCHomePagesWidget::connectSignals() {
    connect(m_actionList, &QListWidget::itemClicked, this, &NCHomePagesWidget::operaItem);
    connect(m_roomList, &QListWidget::itemClicked, this, &NCHomePagesWidget::onAliasItemClicked);
    connect(m_refresh, &NCButton::clicked, this, &NCHomePagesWidget::onRefreshClicked);
    connect(m_tile, &NCHomeTileWidget::userLogoClicked, this, &NCHomePagesWidget::showPersonCenter);
    // The strip is reset here at once, without waiting for an answer to castEndBtnClick: type 0
    // hides it and enables the lists again.
    connect(m_tip, &NCHomeTipWidget::endShareBtnClick, this, [this] {
        emit castEndBtnClick();
        showTipWidget(0);
    });
    connect(m_tip, &NCHomeTipWidget::switchToMeetingClick, this, [this] { emit switchtoMeetingClick(2); });
    connect(m_tip, &NCHomeTipWidget::sigBackToMeeting, this, &NCHomePagesWidget::sigBackToMeeting);
    connect(m_tip, &NCHomeTipWidget::sigCrashTipClose, this, &NCHomePagesWidget::sigCrashTipClose);
    connect(m_tip, &NCHomeTipWidget::updateTipType, this, &NCHomePagesWidget::showTipWidget);
    connect(m_model, &NCHomeModel::updateUserLogo, this, &NCHomePagesWidget::onUpdateUserLogo);
    connect(m_model, &NCHomeModel::getAListListFinish, this, &NCHomePagesWidget::updateAliasList);
    connect(m_model, &NCHomeModel::getMeeingPwdFinised, this, &NCHomePagesWidget::showPasswordText);
    connect(m_model, &NCHomeModel::setPerCenterName, m_person, &NCPersonCenterWidget::onSetNickName);
    connect(m_model, &NCHomeModel::setPerCenterAccount, m_person, &NCPersonCenterWidget::setAccount);
    connect(m_model, &NCHomeModel::setPerCenterMobile, m_person, &NCPersonCenterWidget::setMobile);
    connect(m_person, &NCPersonCenterWidget::widgetSize, this, &NCHomePagesWidget::setPerCenterSize);
    connect(m_person, &NCPersonCenterWidget::updateUinfo, this, &NCHomePagesWidget::updateUinfo);
    connect(m_person, &NCPersonCenterWidget::updateAction, this, &NCHomePagesWidget::updateAction);
    connect(m_person, &NCPersonCenterWidget::logoutAction, this, &NCHomePagesWidget::logoutAction);
    connect(m_joinPanel, &NCLoginJionWidget::loginWidgetClose, this, &NCHomePagesWidget::onJoinWidgetClosed);
    connect(m_joinPanel, &NCLoginJionWidget::joinInputChanged, this, &NCHomePagesWidget::joinInputChanged);
    connect(m_joinPanel, &NCLoginJionWidget::joinPwdInputChanged, this, &NCHomePagesWidget::joinPwdInputChanged);
    connect(m_joinPanel, &NCLoginJionWidget::videoStatusChanged, this, &NCHomePagesWidget::videoStatusChanged);
    connect(m_joinPanel, &NCLoginJionWidget::audioStatusChanged, this, &NCHomePagesWidget::audioStatusChanged);
    connect(m_joinPanel, &NCLoginJionWidget::joinBntClick, this, &NCHomePagesWidget::joinMeeting);
    connect(m_castPanel, &NCLoginShareWidget::widgetClose, this, &NCHomePagesWidget::hideJoinWidget);
    connect(m_castPanel, &NCLoginShareWidget::shareWidgetClose, this, &NCHomePagesWidget::onCastWidgetClosed);
    connect(m_castPanel, &NCLoginShareWidget::shareInputChanged, this, &NCHomePagesWidget::shareInputChanged);
    connect(m_castPanel, &NCLoginShareWidget::sharePwdChanged, this, &NCHomePagesWidget::sharePwdChanged);
    // One click leaves as two signals, castScreenAction first, in the same way as joinMeeting
    // sends joinMeetingAction before joinBtnClick.
    connect(m_castPanel, &NCLoginShareWidget::shareBntClick, this, [this] {
        emit castScreenAction();
        emit shareBntClick();
    });
}

int NCHomePagesWidget::getCurrentRow() const {
    return m_actionList->currentIndex().row();
}

void NCHomePagesWidget::setUserInfo(int index, const NCUser& user) {
    m_person->setUserInfo(index, user);
}

void NCHomePagesWidget::setUpdateTipHidden(bool hidden) {
    m_person->setUpdateTipHidden(hidden);
}

void NCHomePagesWidget::minimizeWindow() {
    m_titleBar->onMinButtonClick();
}

// Places a panel beside the window, offset pixels below its top edge, and activates it so that it
// can take the keyboard focus. Without a primary screen a width of 1920 is assumed.
void NCHomePagesWidget::placePopup(QWidget* panel, int offset) {
    const QPoint global = mapToGlobal(QPoint(0, 0));
    QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen != nullptr ? screen->geometry().width() : 1920;
    panel->move(popupX(global.x(), width(), panel->width(), screenWidth), global.y() + offset);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// Blocks the home window behind the join panel: the mask is raised over the lists and the title
// bar is disabled. hideJoinWidget is the counterpart and must run when the panel closes, or the
// window stays blocked.
void NCHomePagesWidget::openJoinPanel(int offset) {
    m_mask->show();
    m_titleBar->setEnabled(false);
    m_mask->raise();
    placePopup(m_joinPanel, offset);
    m_joinPanel->focusInput();
}

void NCHomePagesWidget::showJoinWidget() {
    openJoinPanel(115);
}

// Announces the code itself through joinInputChanged after filling it in, whereas setJoinCode only
// fills the field and opens nothing.
void NCHomePagesWidget::showJoinWidgetWithInfo(const QString& code) {
    openJoinPanel(115);
    m_joinPanel->setMeetingCode(code);
    emit joinInputChanged(code);
}

void NCHomePagesWidget::setJoinCode(const QString& code) {
    m_joinPanel->setMeetingCode(code);
}

// Runs the action of the clicked row. While offline it returns before the time guard, so such a
// click does not delay the next one.
void NCHomePagesWidget::operaItem(QListWidgetItem* item) {
    if (m_adapter != nullptr && !m_adapter->isNetworkOnline()) {
        return;
    }
    const uint32_t now = protoSystemTimeInSecond();
    // Whole seconds are compared: after an action at 100 a click at 102 is refused and one at 103
    // accepted. A refused click leaves m_lastActionTime alone, so repeated clicking does not
    // prolong the wait. The difference is unsigned, so a clock set back wraps to a large value and
    // lets the click through. 0 stands for no action yet.
    if (m_lastActionTime != 0 && static_cast<uint32_t>(now - m_lastActionTime) < kActionGuardSeconds) {
        xlog::logi("PC_APP:%d:[%s]: operaItem_operate_too_frequently", __LINE__, "NCHomePagesWidget::operaItem");
        return;
    }
    m_lastActionTime = now;
    m_person->hide();
    m_personPopup->hide();
    switch (m_actionList->row(item)) {
    case 0:
        // Starting a meeting opens no panel here; the mask alone covers the lists, and the title
        // bar stays enabled.
        emit startMeetingAction(0);
        m_mask->show();
        m_mask->raise();
        break;
    case 1: openJoinPanel(115); break;
    case 2:
        m_mask->show();
        m_titleBar->setEnabled(false);
        m_mask->raise();
        // An error text left from an earlier attempt is removed before the panel becomes visible.
        m_castPanel->clearErrorText();
        placePopup(m_castPanel, 175);
        m_castPanel->focusInput();
        break;
    default: break;
    }
}

// Rows and codes are emptied together, because onAliasItemClicked uses a row number as an index
// into m_shownCodes.
void NCHomePagesWidget::removeRoomRows() {
    m_roomList->clear();
    m_shownCodes.clear();
}

void NCHomePagesWidget::setRoomListHeight() {
    // The 220 px are the two 20 px margins and the action list's 180 px, so this agrees with the
    // height set in initLayout. The room header's 30 px come off only when there are rows, and
    // qMax keeps a low screen from producing a negative height.
    int height = m_listHeight - 220 - m_tile->height() - m_tip->height();
    if (m_roomList->count() > 0) {
        height -= m_roomHeader->height();
    }
    m_roomList->setFixedSize(width() - 40, qMax(0, height));
}

// Rebuilds the rows from the model's lists after a reply with data. The old rows go first, since
// the new ones are appended, and the height is set last because it depends on the row count.
void NCHomePagesWidget::updateAliasList() {
    removeRoomRows();
    const QVector<AliasItem> self = m_model->getSelfItems();
    const QVector<AliasItem> tenant = m_model->getTenantItems();
    if (!self.isEmpty() || !tenant.isEmpty()) {
        m_roomHeader->show();
    }
    for (const AliasRow& row : NCHomeModel::orderRooms(self, tenant, m_recentCodes)) {
        auto* item = new QListWidgetItem(m_roomList);
        item->setSizeHint(QSize(350, 60));
        auto* widget = new NCAliasMeetingList(m_roomList);
        widget->setInfo(row.item.name, row.item.code);
        widget->setLockVisible(row.item.hasPassword);
        widget->setManageVisible(row.own);
        m_roomList->setItemWidget(item, widget);
        // Appended in step with the rows, so that the code at index n belongs to row n even after
        // recent rooms have moved to the front.
        m_shownCodes << row.item.code;
    }
    setRoomListHeight();
    stopLoading();
}

void NCHomePagesWidget::startLoading() {
    m_loading->show();
}

void NCHomePagesWidget::stopLoading() {
    m_loading->hide();
}

// Shows the rotating image until updateAliasList stops it, and empties rows and model meanwhile,
// so no room of the old list can be chosen while the new one is on its way.
void NCHomePagesWidget::onRefreshClicked() {
    startLoading();
    m_http->queryAliasList();
    removeRoomRows();
    m_model->clear();
}

// Opens the join panel with the room's code filled in and asks for its password, which arrives
// later through showPasswordText. The panel opens before the row is checked, so a row without a
// code still gets an empty-handed panel but no request.
void NCHomePagesWidget::onAliasItemClicked(QListWidgetItem* item) {
    if (m_adapter != nullptr && !m_adapter->isNetworkOnline()) {
        return;
    }
    m_person->hide();
    m_personPopup->hide();
    openJoinPanel(265);
    m_chosenRow = m_roomList->row(item);
    if (m_chosenRow < 0 || m_chosenRow >= m_shownCodes.size()) {
        m_chosenRow = -1;
        return;
    }
    const QString code = m_shownCodes.at(m_chosenRow);
    m_joinPanel->setMeetingCode(code);
    const QVector<AliasItem> self = m_model->getSelfItems();
    // Own rows come before tenant rows, so with distinct codes a row number below self.size() is
    // an own room: with 3 own rooms, row 2 is own and row 3 is the first tenant room. The room is
    // then found by its code, not by the row number, because recent codes change the order within
    // each group.
    const QVector<AliasItem> rooms = m_chosenRow < self.size() ? self : m_model->getTenantItems();
    for (const AliasItem& room : rooms) {
        if (room.code == code) {
            // Kept for showPasswordText, which needs it to choose a placeholder when the reply
            // brings no password.
            m_chosenHasPassword = room.hasPassword;
            m_http->queryAliasPwd(room.id);
            break;
        }
    }
}

// An empty text can mean a room without a password or a reply that named none; the flag kept at
// the click tells them apart. "****" is only a placeholder, one that login::isPasswordPlaceholder
// is declared to recognise, and is not to be sent as a password.
void NCHomePagesWidget::showPasswordText(const QString& pwd) {
    QString text = pwd;
    if (pwd.isEmpty()) {
        text = m_chosenHasPassword ? QStringLiteral("****") : tr("no password");
    }
    m_joinPanel->setPasswordText(text);
}

void NCHomePagesWidget::joinMeeting(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame,
                                    bool bOpenMic, std::string name) {
    // An empty name falls back to the one saved in the profile, and the adapter is told whether
    // the name was typed for this meeting. That happens before the signals, so their receivers
    // already find the flag set.
    if (name.empty()) {
        name = m_person->getSaveName().toUtf8().toStdString();
        if (m_adapter != nullptr) {
            m_adapter->setIsCustomName(false);
        }
    } else if (m_adapter != nullptr) {
        m_adapter->setIsCustomName(true);
    }
    emit joinMeetingAction(1);
    emit joinBtnClick(meetingId, strPwd, meetingCode, bOpenCame, bOpenMic, name);
}

void NCHomePagesWidget::onCreateSuccess() {
    emit updateTip(1);
}

// Closes the join panel after a successful join, moves the room to the front of the recent ones
// and loads the list anew. Several steps depend on state that later ones clear, so their order
// must be kept.
void NCHomePagesWidget::onJoinSuccess() {
    emit updateTip(1);
    // Has to be set before close(): onJoinWidgetClosed reads it to tell a successful join from a
    // cancelled one.
    m_joinSucceeded = true;
    const QString code = m_joinPanel->getMeetingCode();
    m_joinPanel->close();
    // Only a room from the list becomes recent, and the test must precede removeRoomRows, which
    // empties m_shownCodes. Removing the code before prepending it avoids duplicates: with A, B
    // kept, joining B gives B, A.
    if (m_shownCodes.contains(code)) {
        m_recentCodes.removeAll(code);
        m_recentCodes.prepend(code);
    }
    m_model->clear();
    startLoading();
    m_http->queryAliasList();
    removeRoomRows();
}

void NCHomePagesWidget::setJoinErrorTip(const QString& text) {
    m_joinPanel->setErrorText(text);
    // An empty text only clears the message; joinByInvite(false) goes out for a real error alone.
    if (!text.isEmpty()) {
        emit joinByInvite(false);
    }
}

void NCHomePagesWidget::onCastSuccess() {
    // Set before close(), as in onJoinSuccess, so that onCastWidgetClosed leaves the lists as they
    // are.
    m_castSucceeded = true;
    emit updateTip(2);
    m_castPanel->close();
}

void NCHomePagesWidget::setShareErrorTip(const QString& text) {
    m_castPanel->setErrorText(text);
}

void NCHomePagesWidget::onSetPerCenterEmail(const QString& email) {
    m_person->setEmail(email);
}

// Undoes what opening a join or cast panel did to the window: it lifts the mask, enables the title
// bar and drops the cast panel's error text. It does not touch the lists' selection or enabled
// state.
void NCHomePagesWidget::hideJoinWidget() {
    m_mask->hide();
    m_titleBar->setEnabled(true);
    m_castPanel->clearErrorText();
}

void NCHomePagesWidget::onJoinWidgetClosed() {
    hideJoinWidget();
    // After a successful join the flag is used up here and the lists keep their state. Only a
    // panel closed without joining resets them and reports closeJoinMeetingAction.
    if (m_joinSucceeded) {
        m_joinSucceeded = false;
        return;
    }
    clearListSelectionAndStyle(true);
    clearListSelection(true);
    emit closeJoinMeetingAction();
}

void NCHomePagesWidget::onCastWidgetClosed() {
    // The flag holds for one closing only; clearing it lets the next cancelled cast reset the
    // lists as usual.
    if (m_castSucceeded) {
        m_castSucceeded = false;
        return;
    }
    clearListSelectionAndStyle(true);
    clearListSelection(true);
}

// Enabling also hides the mask, but disabling does not show it; showTipWidget does that itself.
void NCHomePagesWidget::clearListSelection(bool enable) {
    m_roomList->clearSelection();
    m_roomList->setEnabled(enable);
    if (enable) {
        m_mask->hide();
    }
}

void NCHomePagesWidget::clearListSelectionAndStyle(bool enable) {
    m_actionList->clearSelection();
    m_actionList->setEnabled(enable);
    if (enable) {
        m_actionList->setStyleSheet(QString::fromLatin1(kActionListEnabled));
        // The top border is drawn only when there are rows, so an empty list shows no stray line.
        m_roomList->setStyleSheet(roomListStyle("#FFFFFF", "#EFF7FF", m_roomList->count() > 0 ? 1 : 0));
    } else {
        m_actionList->setStyleSheet(QString::fromLatin1(kActionListDisabled));
        m_roomHeader->setStyleSheet(QStringLiteral("background-color: #F6F6F6;"));
        m_roomList->setStyleSheet(roomListStyle("#F6F6F6", "#F6F6F6", 1));
    }
    setRoomListHeight();
}

// Switches the window between its idle and busy states. Types 1 (in a meeting) and 2 (casting)
// show strip pages 0 and 1; any other type hides the strip and goes to the tip widget. Only types
// 0 and 3 leave the lists usable.
void NCHomePagesWidget::showTipWidget(int type) {
    if (type == 1 || type == 2) {
        m_strip->setCurrentIndex(type - 1);
        m_strip->show();
        m_strip->raise();
    } else {
        m_strip->hide();
        m_tip->setTipIndex(type);
    }
    if (type == 0 || type == 3) {
        clearListSelectionAndStyle(true);
        clearListSelection(true);
    } else {
        clearListSelectionAndStyle(false);
        clearListSelection(false);
        // The mask covers the disabled lists, so the tip and the strip are raised above it to keep
        // their buttons within reach. The strip is raised last and ends up on top.
        m_mask->show();
        m_tip->raise();
        m_strip->raise();
    }
}

void NCHomePagesWidget::showNormalWithTip() {
    emit updateTip(3);
    showNormal();
}

// Takes the window back to its state without a user. The recent codes go too, so the next user's
// rooms are not ordered by this one's joins, and the model forgets a pending avatar, so a late
// file cannot become the next user's logo.
void NCHomePagesWidget::clearUserInfo() {
    m_roomHeader->hide();
    removeRoomRows();
    m_tile->setHeadImage(QString::fromLatin1(NCHomeTileWidget::kDefaultLogo));
    m_model->clear();
    m_recentCodes.clear();
    m_person->clearUser();
    m_person->close();
    m_personPopup->close();
    m_joinPanel->close();
    m_castPanel->close();
    m_tip->setTipIndex(0);
}

void NCHomePagesWidget::onUpdateUserLogo(const QString& path) {
    m_tile->setLogo(path);
}

void NCHomePagesWidget::showPersonCenter() {
    if (!(m_person->windowState() & Qt::WindowMinimized)) {
        m_person->setWindowState(Qt::WindowMinimized);
    }
    m_person->setWindowState(Qt::WindowActive);
    // The arrow's tip right under the avatar's middle, the panel below it.
    const NCButton* avatar = m_tile->avatarButton();
    const QPoint under = avatar->mapToGlobal(QPoint(avatar->width() / 2, avatar->height()));
    const QPoint global = mapToGlobal(QPoint(0, 0));
    m_personPopup->move(global.x() + 10, under.y() - m_personPopup->arrowTip().y());
    // Relative to the pop-up's own left edge, so the move above must come first. With the pop-up
    // at x = 110, the avatar's middle at 160 and an arrow 18 px wide, the start is 160 - 110 - 9 =
    // 41.
    m_personPopup->setArrowStart(under.x() - m_personPopup->x() - m_personPopup->getArrowWidth() / 2);
    m_person->raise();
    m_personPopup->raise();
    m_person->show();
    m_personPopup->show();
    // Active, so that its keys (Escape) reach it and a click elsewhere closes it.
    m_personPopup->activateWindow();
}

void NCHomePagesWidget::setPerCenterSize(const QSize& size) {
    xlog::logi("PC_APP:%d:[%s]: NCHomePagesWidget_setPerCenterSize: width-%d, height-%d", __LINE__,
               "NCHomePagesWidget::setPerCenterSize", size.width(), size.height());
    // The pop-up follows the profile panel's size with 30 px more width and 50 px more height: a
    // 300 x 400 panel gives 330 x 450.
    m_personPopup->setFixedSize(size.width() + 30, size.height() + 50);
}

bool NCHomePagesWidget::eventFilter(QObject* watched, QEvent* event) {
    // Escape closes the profile pop-up wherever its focus is (editing is cancelled with it).
    if (watched == m_personPopup && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_personPopup->hide();
        m_person->cancelSetName();
        // Returning true consumes the key, so the pop-up itself does not handle Escape a second
        // time.
        return true;
    }
    // Losing activation means the user went to another window. Unlike Escape, the event is passed
    // on afterwards, so the pop-up still handles its own activation change.
    if (watched == m_personPopup && event->type() == QEvent::ActivationChange && !m_personPopup->isActiveWindow()) {
        m_personPopup->hide();
        m_person->cancelSetName();
    }
    return NCWidget::eventFilter(watched, event);
}

void NCHomePagesWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only the profile pop-up is hidden by a click on the window; the join and cast panels
        // stay open and are merely given the focus.
        m_personPopup->hide();
        m_joinPanel->setFocus(Qt::OtherFocusReason);
        m_castPanel->setFocus(Qt::OtherFocusReason);
    }
    NCWidget::mousePressEvent(event);
}

void NCHomePagesWidget::closeEvent(QCloseEvent* event) {
    // The pop-up has no parent window, so it would stay on the screen after the home window
    // closed.
    m_personPopup->close();
    NCWidget::closeEvent(event);
}

void NCHomePagesWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QPainterPath card;
    card.addRoundedRect(20, 20, width() - 40, height() - 40, 8, 8);
    m_translucency->fillPanel(painter, card, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draws the shadow as 20 outlines, each 1 px further out than the last, so the outermost ends
    // at the window's edge.
    for (int i = 0; i < 20; ++i) {
        // The opacity falls in three stages: 24 down to 22 for the first five outlines, 17 down to
        // 15 for the next five, then 10 down to 1 at the outermost.
        const int alpha = i < 5 ? static_cast<int>(24 - 0.5 * i) : i < 10 ? static_cast<int>(20 - 0.5 * i) : 20 - i;
        painter.setPen(QColor(50, 50, 50, alpha));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(20 - i, 20 - i, width() - 40 + 2 * i, height() - 40 + 2 * i), 8, 8);
    }
    // Ended before the base class is called, because a widget can have only one active painter at
    // a time and the base may open its own.
    painter.end();
    NCWidget::paintEvent(event);
}
