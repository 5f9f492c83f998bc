/*
 * Implements buttons that show meeting state and report clicks, while the managers and owners they
 * are connected to act on them. The speaker and layout-mode buttons keep one number each, which
 * picks their look and is what they report. The host bar builds all its pages once, connects their
 * buttons to the mute, host and lock managers, and then takes state back from the managers and the
 * adapter to restyle them. Pages that are not shown are restyled too, so changing the page only
 * moves the stack and sets the height.
 */
#include "meeting/toolbar/toolbar_buttons.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/nc_theme.h"

namespace {

// White is written rgb(): a colour of three parts in rgba() is refused by the style-sheet parser.
const char kBeSpeakerIcon[] = ":/theme/photo/bottombar/beSpeaker.png";
const char kStopSpeakerIcon[] = ":/theme/photo/bottombar/stopSpeaker.png";
const char kBeSpeakerDisabledIcon[] = ":/theme/photo/bottombar/beSpeaker_disable.png";

// A filled button means all-mute is on and an outlined one that it is off. These two sheets have
// no selector, while the lock sheets below name NCButton.
const char kMuteOnSheet[] = "border-radius:16px;border-style: solid;border-width: 1px;border-color: rgba(0, 156, 255, 1); "
                            "background-color: rgba(0, 156, 255, 1); color:rgb(255, 255, 255);";
const char kMuteOffSheet[] = "border-radius:16px;border-style: solid;border-width: 1px;border-color: rgba(0, 156, 255, 1); "
                             "background-color: rgb(255, 255, 255); color:rgba(0, 156, 255, 1);";
const char kLockedSheet[] = "NCButton{border-radius:16px;border-style: solid;border-width: 1px;border-color: rgba(0, 156, 255, 1); "
                            "background-color: rgba(0, 156, 255, 1); color:rgb(255, 255, 255);}";
const char kUnlockedSheet[] = "NCButton{border-radius:16px;border-style: solid;border-width: 1px;border-color: rgba(0, 156, 255, 1); "
                              "background-color: rgb(255, 255, 255); color:rgba(0, 156, 255, 1);}";

QHBoxLayout* bareRow(QWidget* owner = nullptr) {
    auto* row = owner != nullptr ? new QHBoxLayout(owner) : new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

} // namespace

// ---- SpeakerButton ----

SpeakerButton::SpeakerButton(QWidget* parent) : IconTitleButton(parent) {
    setObjectName(QStringLiteral("SpeakerButton"));
    connect(this, &IconTitleButton::iconTitleBtnClick, this, &SpeakerButton::onSpeakerBtnClick);
    onStatusChanged(kSpeakerNobody);
}

SpeakerButton::~SpeakerButton() = default;

void SpeakerButton::onSpeakerBtnClick() {
    if (m_status == kSpeakerNobody || m_status == kSpeakerMe || m_status == kSpeakerOther) {
        emit sigSpeakerBtnClick(m_status);
    }
}

void SpeakerButton::onStatusChanged(int nStatus) {
    // Icon, title, colour, hover and enabled state are set together, so no part of the previous
    // state's look is left over.
    const auto show = [this](const char* icon, const QString& title, const char* colour, bool enabled) {
        const QString path = QLatin1String(icon);
        setIconTitle(path, title, QColor(QLatin1String(colour)), path, path, path);
        setNoHover(!enabled);
        setEnabled(enabled);
    };
    if (nStatus == kSpeakerNobody) {
        show(kBeSpeakerIcon, tr("be_speaker"), "#222222", true);
    } else if (nStatus == kSpeakerMe) {
        show(kStopSpeakerIcon, tr("stop_speaker"), "#222222", true);
    } else if (nStatus == kSpeakerOther) {
        show(kBeSpeakerDisabledIcon, tr("be_speaker"), "#CDD1D6", false);
    }
    // Stored for any value, even one that changed nothing above: after 5 the old look stays, but a
    // click emits nothing because onSpeakerBtnClick() accepts only the three states.
    m_status = nStatus;
}

// ---- ShareLinkButton ----

ShareLinkButton::ShareLinkButton(QWidget* parent) : IconTitleButton(parent) {
    setObjectName(QStringLiteral("ShareLinkButton"));
    const QString icon = QStringLiteral(":/theme/shareOthers.png");
    setIconTitle(icon, tr("share_others"), QColor(QStringLiteral("#222222")), icon, icon);
}

ShareLinkButton::~ShareLinkButton() = default;

// ---- VideoLayoutModeButton ----

VideoLayoutModeButton::VideoLayoutModeButton(QWidget* parent) : IconTitleButton(parent) {
    setObjectName(QStringLiteral("VideoLayoutModeButton"));
    setHoverEnable(false);
    // The base's icon, title and side button give way to the mode label and its own triangle.
    getIconButton()->hide();
    getTitleLabel()->hide();

    m_modeLabel = new NCLabel(this);
    m_modeLabel->setObjectName(QStringLiteral("m_pModeLabel"));
    const QString first = tr("video mode");
    const int width = QFontMetrics(m_modeLabel->font()).horizontalAdvance(first) + 10;
    m_modeLabel->setFont(NCTheme::getFont(14));
    m_modeLabel->setTextColor(QColor(QStringLiteral("#222222")));
    m_modeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_modeLabel->setStyleSheet(QStringLiteral("border:0px solid green; background-color: rgba(0,0,0,0);"));
    m_modeLabel->setFixedSize(width, 36);
    m_modeLabel->move(14, 0);
    m_modeLabel->setText(first);

    m_triangle = new NCButton(this);
    m_triangle->setObjectName(QStringLiteral("m_pModeTriangleButton"));
    m_triangle->setIcons(QStringLiteral(":/theme/show_more_normal.png"), QStringLiteral(":/theme/show_more_normal.png"),
                         QStringLiteral(":/theme/show_more_selected.png"));
    m_triangle->setFixedSize(14, 36);
    // The triangle spans 70 to 84 in a button 90 wide, which leaves 6 pixels at the right edge.
    m_triangle->move(70, 0);
    // The triangle is a button of its own and takes its mouse events, so a press on it does not
    // reach mousePressEvent() and needs this connection to give the same signal.
    connect(m_triangle, &QPushButton::clicked, this, &VideoLayoutModeButton::sigSmallTriaBtnClick);

    setStyleSheet(QStringLiteral("background-color:#E5E5E5; border-radius: 6px; border: 0px solid red;"));
    setFixedSize(90, 36);
    // The layout of the base would place the (hidden) icon column over the label.
    layout()->setEnabled(false);
    m_modeLabel->setGeometry(14, 0, width, 36);
    m_triangle->setGeometry(70, 0, 14, 36);
}

VideoLayoutModeButton::~VideoLayoutModeButton() = default;

// The label words mode 1 differently from the menu: quick speed here, speed mode in
// getModeWidget(). An unknown mode gives an empty text.
QString VideoLayoutModeButton::labelText(int mode) {
    switch (mode) {
    case kVideoMode:
        return tr("video mode");
    case kSpeedMode:
        return tr("quick speed");
    case kAudioMode:
        return tr("audio mode");
    default:
        return QString();
    }
}

NCRadioButton* VideoLayoutModeButton::modeEntry(int mode) const {
    return mode >= 0 && mode < 3 ? m_entries[mode].data() : nullptr;
}

// The caller owns the returned menu. Each call makes a fresh one and points m_entries at it, so
// onModeChange() updates the newest menu only, while entries of an older menu that still exists
// keep calling pickMode().
NCWidget* VideoLayoutModeButton::getModeWidget() {
    auto* menu = new NCWidget(nullptr);
    menu->setObjectName(QStringLiteral("m_pMeetingModeWidget"));
    menu->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 0); border: 0px solid red;"));
    menu->setFixedSize(110, 100);
    const QString texts[3] = {tr("video mode"), tr("speed mode"), tr("audio mode")};
    const char* names[3] = {"m_pVideoModeEntry", "m_pSpeedModeEntry", "m_pAudioModeEntry"};
    // Has no parent until addLayout() puts it into the menu's row below, which takes ownership.
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    for (int mode = 0; mode < 3; ++mode) {
        auto* entry = new NCRadioButton(menu);
        entry->setObjectName(QLatin1String(names[mode]));
        entry->setIndicatorSize(13, 13);
        entry->setIcon(QStringLiteral(":/theme/selectIcon.png"), QString());
        entry->setText(texts[mode]);
        entry->setFont(NCTheme::getFont(16));
        entry->setTextColor(QStringLiteral("#586071"));
        entry->setSpacing(7);
        // The mode is captured by value for each entry, and with this button as context the
        // connection ends when the button is destroyed, even if the menu lives longer.
        connect(entry, &QAbstractButton::clicked, this, [this, mode] { pickMode(mode); });
        if (mode > 0) {
            column->addSpacing(6);
        }
        column->addWidget(entry);
        m_entries[mode] = entry;
    }
    column->addStretch();
    m_entries[kVideoMode]->setChecked(true);
    QHBoxLayout* row = bareRow(menu);
    row->addSpacing(10);
    row->addLayout(column);
    m_pMeetingModeWidget = menu;
    return menu;
}

// Handles a choice made in the menu: the mode and label are set before the signal, so a receiver
// that calls getMode() gets the new value.
void VideoLayoutModeButton::pickMode(int mode) {
    m_mode = mode;
    m_modeLabel->setText(labelText(mode));
    emit sigModeChange(mode);
}

void VideoLayoutModeButton::onModeChange(int mode) {
    if (mode >= 0 && mode < 3) {
        if (m_entries[mode] != nullptr) {
            // setChecked() does not emit clicked, so pickMode() does not run and the change is not
            // reported back to where it came from.
            m_entries[mode]->setChecked(true);
        }
        m_modeLabel->setText(labelText(mode));
    }
    m_mode = mode;
}

// A press anywhere else on the button acts like the triangle, with any mouse button and on press
// rather than release. Accepting the event keeps it from going on to the parent widget.
void VideoLayoutModeButton::mousePressEvent(QMouseEvent* event) {
    emit sigSmallTriaBtnClick();
    event->accept();
}

// ---- BtnWidget ----

BtnWidget::BtnWidget(QWidget* parent, NCSDKAdapter* adapter, MuteMgr* mute, GetHostPerMgr* getHost)
    : NCWidget(parent, false), m_mute(mute != nullptr ? mute : MuteMgr::instance()) {
    setObjectName(QStringLiteral("BtnWidget"));
    // The defaults must be settled before the lock manager is made and the connections below use
    // these pointers.
    if (adapter == nullptr) {
        adapter = NCSDKAdapter::getAdapter();
    }
    if (getHost == nullptr) {
        getHost = GetHostPerMgr::instance();
    }
    m_lock = new LockMeetingMgr(adapter, this);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("BtnWidget_Stack"));
    QWidget* pages[5];
    // The four button pages share one size; the fifth stays empty and gets no size, because
    // setCurIndex() collapses the bar for it.
    for (int i = 0; i < 4; ++i) {
        auto* page = new NCWidget(m_stack);
        page->setObjectName(QStringLiteral("BtnWidget_Page%1").arg(i));
        page->setFixedSize(350, 57);
        page->setBackgroundColor(QColor(255, 255, 255, 1));
        pages[i] = page;
    }
    pages[4] = new NCWidget(m_stack);
    pages[4]->setObjectName(QStringLiteral("BtnWidget_Page4"));

    const QString getHostText = tr("btn_access_host_power");
    const QString allMuteText = tr("btn_all_muate");
    const QString cancelText = tr("btn_cancel_all_muate");

    // Page 0: get host power.
    NCButton* getHost0 = makeButton(pages[0], QStringLiteral("m_pBtnGetHost0"), getHostText, 120);
    QHBoxLayout* row0 = bareRow(pages[0]);
    row0->addStretch();
    row0->addWidget(getHost0);
    row0->addStretch();
    m_pages[0] = {getHost0};

    // Page 1: all mute, cancel.
    NCButton* mute1 = makeButton(pages[1], QStringLiteral("m_pBtnAllMute1"), allMuteText, 75);
    NCButton* cancel1 = makeButton(pages[1], QStringLiteral("m_pBtnCancelAllMute1"), cancelText, 105);
    // The stretches centre the buttons: 75 + 14 + 105 is 194, so of the page's 350 pixels 78
    // remain on each side.
    QHBoxLayout* row1 = bareRow(pages[1]);
    row1->addStretch();
    row1->addWidget(mute1);
    row1->addSpacing(14);
    row1->addWidget(cancel1);
    row1->addStretch();
    m_pages[1] = {mute1, cancel1};

    // Page 2: all mute, cancel, get host power.
    NCButton* mute2 = makeButton(pages[2], QStringLiteral("m_pBtnAllMute2"), allMuteText, 75);
    NCButton* cancel2 = makeButton(pages[2], QStringLiteral("m_pBtnCancelAllMute2"), cancelText, 105);
    NCButton* getHost2 = makeButton(pages[2], QStringLiteral("m_pBtnGetHost2"), getHostText, 120);
    QHBoxLayout* row2 = bareRow(pages[2]);
    row2->addStretch();
    row2->addWidget(mute2);
    row2->addSpacing(8);
    row2->addWidget(cancel2);
    row2->addSpacing(8);
    row2->addWidget(getHost2);
    row2->addStretch();
    m_pages[2] = {mute2, cancel2, getHost2};

    // Page 3: all mute, cancel, lock.
    NCButton* mute3 = makeButton(pages[3], QStringLiteral("m_pBtnAllMute3"), allMuteText, 75);
    NCButton* cancel3 = makeButton(pages[3], QStringLiteral("m_pBtnCancelAllMute3"), cancelText, 105);
    m_lockButton = makeButton(pages[3], QStringLiteral("m_pBtnLockMeeting"), tr("lock_meeting"), 88);
    QHBoxLayout* row3 = bareRow(pages[3]);
    row3->addSpacing(17);
    row3->addWidget(mute3);
    row3->addSpacing(12);
    row3->addWidget(cancel3);
    row3->addSpacing(12);
    row3->addWidget(m_lockButton);
    row3->addSpacing(17);
    m_pages[3] = {mute3, cancel3, m_lockButton};

    // The order of adding gives the stack index, so a page's place in the array is the number
    // setCurIndex() expects.
    for (QWidget* page : pages) {
        m_stack->addWidget(page);
    }
    m_stack->setCurrentIndex(0);
    QHBoxLayout* row = bareRow(this);
    row->addStretch();
    row->addWidget(m_stack);
    row->addStretch();

    // Indexed by page number. Slot 0 stays null because page 0 has no mute button, so
    // onMuteStatus() may only be given 1 to 3.
    m_allMute[1] = mute1;
    m_allMute[2] = mute2;
    m_allMute[3] = mute3;
    for (NCButton* button : {mute1, mute2, mute3}) {
        connect(button, &QPushButton::clicked, m_mute, &MuteMgr::sigMuteBtnClick);
    }
    for (NCButton* button : {cancel1, cancel2, cancel3}) {
        connect(button, &QPushButton::clicked, m_mute, &MuteMgr::onUnMuteBtnClick);
    }
    for (NCButton* button : {getHost0, getHost2}) {
        connect(button, &QPushButton::clicked, getHost, &GetHostPerMgr::onGetHostBtnClick);
    }
    connect(m_lockButton, &QPushButton::clicked, m_lock, &LockMeetingMgr::onLockBtnClick);
    // Both adapter signals are connected queued, so they are handled from the event loop and not
    // inside the adapter's emit. Here any status other than 0 counts as locked.
    connect(
        adapter, &NCSDKAdapter::meetingLocked, m_lock, [this](uint64_t status) { m_lock->setLockStatus(status != 0); },
        Qt::QueuedConnection);
    connect(m_lock, &LockMeetingMgr::sigUpdateLockBtnStatus, this, &BtnWidget::onUpdateLockBtnStatus);
    connect(adapter, &NCSDKAdapter::joinMeetingRes, this, &BtnWidget::onJoinMeetingRes, Qt::QueuedConnection);
    // One connection for each page with a mute button, so a status change restyles all three,
    // shown or hidden.
    for (int page = 1; page <= 3; ++page) {
        connect(m_mute, &MuteMgr::sigUpdateMuteUnBtnStatus, this, [this, page] { onMuteStatus(page); });
    }
}

BtnWidget::~BtnWidget() = default;

NCButton* BtnWidget::makeButton(QWidget* page, const QString& name, const QString& text, int width) {
    auto* button = new NCButton(page);
    button->setObjectName(name);
    button->setText(text);
    // A height of 32 is twice the 16 pixel radius in the style sheets, which makes the ends half
    // circles.
    button->setFixedSize(width, 32);
    button->setRoundOutlineStyle();
    button->setFont(NCTheme::getFont(14));
    return button;
}

QList<NCButton*> BtnWidget::pageButtons(int page) const {
    return page >= 0 && page < 5 ? m_pages[page] : QList<NCButton*>();
}

void BtnWidget::onMuteStatus(int page) {
    // The value is read from the manager because the connection passes on only the page number;
    // the new value must be stored before the restyling, which works from the member.
    m_allMuteValue = m_mute->getStatus();
    updateMuteBtnStyle(m_allMute[page]);
}

void BtnWidget::updateMuteBtnStyle(NCButton* button) {
    button->setStyleSheet(QLatin1String(MuteMgr::isAllMuteOn(m_allMuteValue) ? kMuteOnSheet : kMuteOffSheet));
}

// Changes the look only. The lock manager keeps its own status, so a caller that brings new state
// from outside must tell it too, as onJoinMeetingRes() does.
void BtnWidget::onUpdateLockBtnStatus(bool locked) {
    m_lockButton->setText(locked ? tr("unlock_meeting") : tr("lock_meeting"));
    m_lockButton->setStyleSheet(QLatin1String(locked ? kLockedSheet : kUnlockedSheet));
}

void BtnWidget::onJoinMeetingRes(uint32_t, uint64_t, double, uint32_t nLockStatus, QList<MeetingUser>) {
    // In the join result only 1 counts as locked.
    const bool locked = nLockStatus == 1;
    onUpdateLockBtnStatus(locked);
    m_lock->setLockStatus(locked);
}

void BtnWidget::setCurIndex(int index) {
    // QStackedWidget ignores an index it has no page for, but the height is still set: 7 keeps the
    // page shown and makes the bar 57 high.
    m_stack->setCurrentIndex(index);
    setFixedHeight(index == kPageEmpty ? 0 : 57);
}

int BtnWidget::curIndex() const {
    return m_stack->currentIndex();
}
