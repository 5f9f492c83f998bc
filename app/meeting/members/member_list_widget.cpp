/*
 * Builds a fixed-width side panel, connects its parts, and turns the list's menu requests into
 * operations on members. Row signals emitted on the panel go straight to the list, each change of
 * the search text goes there too, and page numbers from the page manager go to the button bar.
 * Requests come back from the list: a removal is sent only after a confirmation, and a speaker
 * change asks first only when another member holds the role. The services given at construction
 * decide where these requests go.
 */
#include "meeting/members/member_list_widget.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/members/member_list_view.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/plain_text.h"

MemberListWidget::MemberListWidget(QWidget* parent, const MemberListServices& services)
    : NCWidget(parent, false), m_services(services), m_pParentWindow(parent) {
    setObjectName(QStringLiteral("MemberListWidget"));
    setFixedWidth(400);
    setStyleSheet(QStringLiteral(
        "#MemberListWidget{background-color: #FAFAFA;padding: 0px 0px 0px 0px; border-radius:4px; border: 0px solid red;}"));

    m_pTitle = new NCLabel(this);
    m_pTitle->setObjectName(QStringLiteral("m_pMemberCountTitle"));
    m_pTitle->setText(QStringLiteral("membercount"));
    m_pTitle->setFont(NCTheme::getFont(16));
    m_pTitle->setStyleSheet(QStringLiteral("color:#1E2126;"));
    m_pSearch = new NCCustomLineEdit(this);
    m_pSearch->setObjectName(QStringLiteral("m_pSearchEdit"));
    m_pSearch->lineEdit()->setObjectName(QStringLiteral("m_pSearchLineEdit"));
    m_pSearch->setFont(NCTheme::getFont(14));
    m_pSearch->setFixedHeight(32);
    m_pSearch->setPlaceholderText(tr("member_input_placeholder"));
    m_pList = new MemberListItem(this, services.adapter);
    m_pBtnWidget = new BtnWidget(this, services.adapter, services.mute, services.getHost);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(18);
    column->addWidget(m_pTitle, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    column->addWidget(m_pSearch);
    column->addSpacing(10);
    // Only the list has a stretch factor, so it takes the height that the title, search box and
    // button bar leave, including the 57 pixels freed when the bar collapses.
    column->addWidget(m_pList, 1);
    column->addWidget(m_pBtnWidget);

    connect(m_pSearch, &NCCustomLineEdit::textChanged, m_pList, &MemberListItem::onSearchMember);
    connect(this, &MemberListWidget::sigAddItem, m_pList, &MemberListItem::addItem);
    connect(this, &MemberListWidget::sigAddItems, m_pList, &MemberListItem::addItems);
    connect(this, &MemberListWidget::sigDelItem, m_pList, &MemberListItem::removeItem);
    connect(this, &MemberListWidget::sigUpdateUserInfo, m_pList, &MemberListItem::updateUserInfo);
    connect(this, &MemberListWidget::sigSetUserRole, m_pList, &MemberListItem::setUserRole);
    connect(this, &MemberListWidget::sigSetUserSpeak, m_pList, &MemberListItem::setUserSpeak);
    connect(this, &MemberListWidget::sigUpdateUserHeadImage, m_pList, &MemberListItem::updateUserHeadImage);
    connect(this, &MemberListWidget::sigClearList, m_pList, &MemberListItem::onCleatList);
    // This must be the same manager that updateBtnWidget() calls, or the index it computes would
    // not reach this bar.
    BtnWidgetMgr* page = services.page != nullptr ? services.page : BtnWidgetMgr::instance();
    connect(page, &BtnWidgetMgr::sigUpdateCurIndex, m_pBtnWidget, &BtnWidget::setCurIndex);
    connect(m_pList, &MemberListItem::sigSpeakBtnClick, this, &MemberListWidget::onMenuSpeakBtnClick);
    connect(m_pList, &MemberListItem::sigRemoveUser, this, &MemberListWidget::onMenuRemoveBtnClick);
}

MemberListWidget::~MemberListWidget() = default;

// Resolved at each call, so a null service follows the process-wide adapter rather than a pointer
// kept from construction.
NCSDKAdapter* MemberListWidget::adapter() const {
    return m_services.adapter != nullptr ? m_services.adapter : NCSDKAdapter::getAdapter();
}

SpeakerMgr* MemberListWidget::speakerMgr() const {
    return m_services.speaker != nullptr ? m_services.speaker : SpeakerMgr::instance();
}

void MemberListWidget::setMyUid(uint64_t uid) { m_pList->setMyUid(uid); }

void MemberListWidget::updateMemberCount(int count) {
    m_pTitle->setText(QStringLiteral("%1(%2)").arg(tr("meeting_member")).arg(count));
}

int MemberListWidget::widthFor(int desktopHeight, int windowHeight) {
    // A desktop 1080 high gives a limit of 864: a window 700 high gets 350, one 900 high gets 400.
    return desktopHeight * 0.8 > windowHeight ? 350 : 400;
}

void MemberListWidget::adjustWidth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the height counts as 0, which is not more than the window's, so the panel
    // gets 400.
    const int desktop = screen != nullptr ? screen->geometry().height() : 0;
    const int window = m_pParentWindow != nullptr ? m_pParentWindow->height() : height();
    setFixedWidth(widthFor(desktop, window));
}

void MemberListWidget::updateBtnWidget() {
    (m_services.page != nullptr ? m_services.page : BtnWidgetMgr::instance())->checkAndUpdateCurStackIndex();
}

void MemberListWidget::present(NCMessageBox* box) {
    if (m_presenter) {
        m_presenter(box);
    } else {
        box->show();
    }
}

void MemberListWidget::onMenuRemoveBtnClick(MeetingUser user) {
    // A member without a name is shown by uid, so the question still tells who is meant.
    const QString name = user.name.isEmpty() ? QString::number(user.uid) : user.name;
    NCMessageBox* box = NCMessageBox::createMessageBox(m_pParentWindow, tr("removeMemberTip").arg(kelo::plaintext::isolated(name)),
                                                       tr("msg_sure"), tr("msg_cancel"), tr("title_remove"));
    box->setObjectName(QStringLiteral("removeMemberBox"));
    const UserKey key(user.uid, 0, static_cast<uint16_t>(user.dt), user.device.toStdString());
    // The key is captured by value and the panel is the connection's context, so accepting needs
    // neither the list row nor the original user, and does nothing once the panel is destroyed.
    connect(box, &QDialog::accepted, this, [this, key] { removeMember(key); });
    present(box);
}

void MemberListWidget::removeMember(const UserKey& key) {
    xlog::logi("[%s]: uid = %llu", "MemberListWidget::removeMember", static_cast<unsigned long long>(key.uid));
    adapter()->adminOperation(key, kMemberOpKick, key.uid);
}

// Asks only when someone else is speaker. If 7 is speaker and 9 is clicked, a box opens and
// nothing is sent until it is accepted; if 7 itself is clicked, or nobody is speaker, the request
// goes out at once.
void MemberListWidget::onMenuSpeakBtnClick(uint64_t nUid, int nType) {
    const QList<MeetingUser> members = adapter()->getMeetingMembers();
    const MeetingUser target = adapter()->getMeetingUserInfo(nUid);
    bool targetWasSpeaker = false;
    for (const MeetingUser& member : members) {
        if (member.speaker != kMemberSpeaker) continue;
        if (member.uid != nUid) {
            // The two-argument arg() replaces both places in one pass, so a member name that
            // contains %2 is not filled in with the other name.
            const QString question = tr("queryChangeSpeaker")
                                 .arg(kelo::plaintext::isolated(member.name), kelo::plaintext::isolated(target.name));
            NCMessageBox* box =
                NCMessageBox::createMessageBox(m_pParentWindow, question, tr("msg_sure"), tr("msg_cancel"), QString());
            box->setObjectName(QStringLiteral("changeSpeakerBox"));
            connect(box, &QDialog::accepted, this, [this, nUid, nType] { setUserSpeak(nUid, nType); });
            present(box);
            return;
        }
        targetWasSpeaker = true;
        // Raised before the request so that code running inside the call already sees it. The
        // panel itself only raises it; setSpeakerCancelRequested() is the way to lower it.
        m_bSpeakerCancelRequested = true;
        speakerMgr()->setUserSpeaker(nUid, nType);
    }
    if (!targetWasSpeaker) {
        speakerMgr()->setUserSpeaker(nUid, nType);
    }
}

void MemberListWidget::setUserSpeak(uint64_t nUid, int nType) { speakerMgr()->setUserSpeaker(nUid, nType); }
