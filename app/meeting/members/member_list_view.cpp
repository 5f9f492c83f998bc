/*
 * Draws the meeting's member rows and gives a user with host power a menu on the row under the
 * mouse. Hovering makes a row current, which opens the delegate's editor over it. A click on that
 * editor's button travels up to the list widget, which reads the uid from the current index and
 * sends it back down, so the editor can build and show its menu. The chosen entry then acts on the
 * member record fetched when the menu was built. Loss of host power runs from the model through
 * the delegate to the open editor.
 */
#include "meeting/members/member_list_view.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollBar>
#include <QWidgetAction>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "shell/widgets/image.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/tip_widget.h"

namespace {

// Both tables are indexed by Entry, so their order must follow the enum; a swapped pair would put
// the wrong name or text on an action whose slot is connected by its Entry value.
const char* const kEntryObjectNames[MemberListMenuButton::EntryCount] = {
    "m_pSpeakLabel", "m_pMicLabel", "m_pCameraLabel", "m_pHostLabel", "m_pRemoveLabel"};
const char* const kEntryIds[MemberListMenuButton::EntryCount] = {
    "menu_set_speak", "menu_close_mic", "menu_close_camera", "menu_host", "menu_remove"};
const char* const kPlainEntryStyle = "color: #1E2126";
// The colours are set on the labels themselves because each entry is a widget inside a
// QWidgetAction, which the menu's own ::item rules do not restyle.
const char* const kHoverEntryStyle = "QLabel{color:#1E2126;}QLabel:hover{color:#118bfb;}";
const QColor kAvatarBlue(0x11, 0x8B, 0xFB);

// A free function has no translation context, so the lookup borrows the class's tr(). With no
// translation loaded, tr() hands back the id itself.
QString menuText(const char* id) { return MemberListMenuButton::tr(id); }

// The theme font at the program's default size.
QFont avatarFont() {
    QFont font = QGuiApplication::font();
    font.setFamily(NCTheme::fontFamily());
    return font;
}

QPixmap themePixmap(const QString& path) {
    NCPixmap pixmap;
    pixmap.loadForScreen(path);
    return pixmap;
}

// Width of a picture in device-independent pixels.
int logicalWidth(const QPixmap& pixmap) { return qRound(pixmap.width() / pixmap.devicePixelRatio()); }
// Positions in paint() are in logical units, so the pixel ratio is divided out: a picture 40
// pixels high at ratio 2 counts as 20 and is drawn 20 below the top of a 60 high row.
int logicalHeight(const QPixmap& pixmap) { return qRound(pixmap.height() / pixmap.devicePixelRatio()); }

} // namespace

// Line breaks are deleted, not replaced by a space, so "Ann\nLee" becomes "AnnLee" and the row
// stays on one line.
QString memberRowName(const QString& name, uint64_t uid) {
    QString shown = name.isEmpty() ? QString::number(uid) : name;
    shown.remove(QLatin1Char('\n'));
    shown.remove(QLatin1Char('\r'));
    return shown;
}

QString avatarText(const QString& name, const QFont& font, int boxWidth) {
    const QFontMetrics metrics(font);
    // Keeps 10 px of the box free, so the text does not touch the edge of the circle: a box of 40
    // leaves 30 for the text.
    const int room = boxWidth - 10;
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= room; };
    if (fits(name)) {
        return name;
    }
    // Splits on runs of white space and drops empty parts, so leading or doubled spaces do not
    // count as words.
    const QStringList words = name.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QString initials;
    if (words.size() >= 2) {
        initials = words.at(0).left(1).toUpper() + words.at(1).left(1).toUpper();
    } else {
        // value(0) yields an empty string when the name has no word at all, where at(0) would be
        // out of range. For one word only the first character is raised: "alexander" gives "Al".
        const QString word = words.value(0);
        initials = word.left(1).toUpper() + word.mid(1, 1);
    }
    // The single letter is the last resort and is returned without being measured again.
    return fits(initials) ? initials : initials.left(1);
}

// ---------------------------------------------------------------------------------------------
MemberListMenuButton::MemberListMenuButton(QWidget* parent, NCSDKAdapter* adapter)
    : QFrame(parent), m_pAdapter(adapter) {
    setObjectName(QStringLiteral("MemberListMenuButton"));
    // The editor covers the full width of the row, so its background has to let the painted row
    // show through.
    setAttribute(Qt::WA_TranslucentBackground);
    m_pMoreBtn = new NCButton(this);
    m_pMoreBtn->setObjectName(QStringLiteral("m_pMoreBtn"));
    m_pMoreBtn->setText(tr("more"));
    m_pMoreBtn->setFixedSize(40, 28);
    m_pMoreBtn->setFont(NCTheme::getFont(13));
    m_pMoreBtn->setStyleSheet(
        QStringLiteral("background-color:rgba(17, 139, 251, 1); color: rgba(255, 255, 255, 1);"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(m_pMoreBtn, 0, Qt::AlignRight | Qt::AlignVCenter);
    row->addSpacing(8);

    m_pMenu = new QMenu(this);
    m_pMenu->setObjectName(QStringLiteral("m_pMenu"));
    m_pMenu->setFixedWidth(100);
    m_pMenu->setStyleSheet(QStringLiteral(
        "#m_pMenu {background-color: rgba(255,255,255,1);border: 1px solid #D2D8E4;border-radius:3px;}"
        "#m_pMenu::separator {height: 1px;background: #D2D8E4;}"
        "#m_pMenu::item {background-color: transparent;color: #1E2126; padding: 0px 25px 0px 20px;}"
        "#m_pMenu::item:selected {background-color: transparent;color: #009CFF;}"));
    // Builds each entry once and leaves it out of the menu; buildMenu() decides which ones to add.
    // The action takes ownership of its label and the menu owns the action, so both live as long
    // as this button. Host and Remove get the hover colour here, the other three when a menu is
    // built.
    for (int i = 0; i < EntryCount; ++i) {
        auto* label = new QLabel(menuText(kEntryIds[i]));
        label->setObjectName(QString::fromLatin1(kEntryObjectNames[i]));
        label->setFont(NCTheme::getFont(12));
        label->setFixedHeight(30);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QString::fromLatin1(i >= HostEntry ? kHoverEntryStyle : kPlainEntryStyle));
        auto* action = new QWidgetAction(m_pMenu);
        action->setDefaultWidget(label);
        m_labels[i] = label;
        m_entries[i] = action;
    }
    // The signal carries no uid because the editor does not know which row it sits on; the answer
    // arrives in onItemMenuBtnClick().
    connect(m_pMoreBtn, &QPushButton::clicked, this, &MemberListMenuButton::sigMenuBtnClicked);
    connect(m_entries[SpeakEntry], &QAction::triggered, this, &MemberListMenuButton::onMenuSpeak);
    connect(m_entries[MicEntry], &QAction::triggered, this, &MemberListMenuButton::onMenuMic);
    connect(m_entries[CameraEntry], &QAction::triggered, this, &MemberListMenuButton::onMenuCamera);
    connect(m_entries[HostEntry], &QAction::triggered, this, &MemberListMenuButton::onMenuHost);
    connect(m_entries[RemoveEntry], &QAction::triggered, this, &MemberListMenuButton::onMenuRemove);
}

MemberListMenuButton::~MemberListMenuButton() = default;

NCSDKAdapter* MemberListMenuButton::adapter() const {
    // Resolved on each call, so a button built without an adapter uses the shared one.
    return m_pAdapter != nullptr ? m_pAdapter : NCSDKAdapter::getAdapter();
}

QSize MemberListMenuButton::sizeHint() const { return QSize(40, 28); }

// Walks the menu's own actions, so the result has the menu's order, and maps each back to its
// Entry by pointer. Entries hidden by onLoseHostPower() are left out even when they are still in
// the menu.
QList<MemberListMenuButton::Entry> MemberListMenuButton::offeredEntries() const {
    QList<Entry> offered;
    for (QAction* action : m_pMenu->actions()) {
        for (int i = 0; i < EntryCount; ++i) {
            if (action == m_entries[i] && action->isVisible()) offered << static_cast<Entry>(i);
        }
    }
    return offered;
}

// Chooses the entries from a fresh record, which stays in m_stUser as the snapshot that the onMenu
// slots act on. For another member, dt 3 offers Host and Remove, dt 8 offers Speak, Host and
// Remove, and other values offer all five. The local user's own row offers Speak alone.
void MemberListMenuButton::buildMenu(uint64_t uid) {
    // Takes out what an earlier call added, so entries of the previous member do not linger.
    // removeAction() does not delete the actions, which is why they can be added again.
    for (QWidgetAction* action : m_entries) m_pMenu->removeAction(action);
    m_stUser = adapter()->getMeetingUserInfo(uid);
    xlog::logi("[%s]: curItem uid = %llu, mic = %d, camera = %d, speak = %d ", "MemberListMenuButton::onItemMenuBtnClick",
               static_cast<unsigned long long>(m_stUser.uid), m_stUser.mic, m_stUser.camera, m_stUser.speaker);
    m_labels[SpeakEntry]->setStyleSheet(QString::fromLatin1(kHoverEntryStyle));
    m_labels[SpeakEntry]->setText(menuText(m_stUser.speaker != 0 ? "menu_cancel_speak" : "menu_set_speak"));
    if (uid != UserKey::myUserKey().uid) {
        m_labels[MicEntry]->setStyleSheet(QString::fromLatin1(kHoverEntryStyle));
        m_labels[CameraEntry]->setStyleSheet(QString::fromLatin1(kHoverEntryStyle));
        m_labels[MicEntry]->setText(menuText(m_stUser.mic != 0 ? "menu_open_mic" : "menu_close_mic"));
        m_labels[CameraEntry]->setText(menuText(m_stUser.camera == 1 ? "menu_open_camera" : "menu_close_camera"));
        if (m_stUser.dt != 3) m_pMenu->addAction(m_entries[SpeakEntry]);
        if (m_stUser.dt != 3 && m_stUser.dt != 8) {
            m_pMenu->addAction(m_entries[MicEntry]);
            m_pMenu->addAction(m_entries[CameraEntry]);
        }
        m_pMenu->addAction(m_entries[HostEntry]);
        m_pMenu->addAction(m_entries[RemoveEntry]);
    } else {
        m_pMenu->addAction(m_entries[SpeakEntry]);
    }
}

void MemberListMenuButton::onItemMenuBtnClick(uint64_t nUid) {
    buildMenu(nUid);
    // The menu is 100 wide, so the offset puts its right edge 10 px right of the mouse and its top
    // 20 px below: a mouse at (500, 300) puts the menu at (410, 320). popup() returns at once; the
    // choice comes later through the triggered signals.
    m_pMenu->popup(QCursor::pos() + QPoint(-90, 20));
}

// Asks for the opposite of the recorded state: speaker 1 sends type 0, speaker 0 sends type 1, and
// another value sends nothing. The request leaves as a signal for the list's owner, not through
// the adapter.
void MemberListMenuButton::onMenuSpeak() {
    if (m_stUser.speaker == 1) {
        m_labels[SpeakEntry]->setText(menuText("menu_cancel_speak"));
        emit sigSpeakBtnClick(m_stUser.uid, 0);
    } else if (m_stUser.speaker == 0) {
        m_labels[SpeakEntry]->setText(menuText("menu_set_speak"));
        emit sigSpeakBtnClick(m_stUser.uid, 1);
    }
}

// Passes the local user's key as the one acting and the member's uid as the value. The direction
// comes from the snapshot, which is not changed here, so triggering twice without rebuilding the
// menu sends the same operation again.
void MemberListMenuButton::onMenuMic() {
    const UserKey own = UserKey::myUserKey();
    if (m_stUser.mic != kMemberDeviceOpen) {
        m_labels[MicEntry]->setText(menuText("menu_close_mic"));
        adapter()->adminOperation(own, kMemberOpOpenMic, m_stUser.uid);
    } else {
        m_labels[MicEntry]->setText(menuText("menu_open_mic"));
        adapter()->adminOperation(own, kMemberOpCloseMic, m_stUser.uid);
    }
}

// Works like onMenuMic(): any state other than kMemberDeviceOpen sends the open request, and the
// record stays as buildMenu() read it.
void MemberListMenuButton::onMenuCamera() {
    const UserKey own = UserKey::myUserKey();
    if (m_stUser.camera != kMemberDeviceOpen) {
        m_labels[CameraEntry]->setText(menuText("menu_close_camera"));
        adapter()->adminOperation(own, kMemberOpOpenCamera, m_stUser.uid);
    } else {
        m_labels[CameraEntry]->setText(menuText("menu_open_camera"));
        adapter()->adminOperation(own, kMemberOpCloseCamera, m_stUser.uid);
    }
}

void MemberListMenuButton::onMenuHost() {
    // The arguments differ from the microphone and camera calls: here the key names the member
    // being changed, and the value is the new role.
    adapter()->adminOperation(m_stUser.key(), kMemberOpRole, kMemberRoleHost);
    if (m_stUser.role != kMemberRoleHost) {
        // Giving the host role away ends the local user's power over the list at once.
        xlog::logi("[%s]: onMenuHost()", "MemberListMenuButton::onMenuHost");
        m_pMoreBtn->hide();
        update();
    }
}

// Hands over the whole record by value, so the receiver does not depend on this editor, which may
// be closed by then.
void MemberListMenuButton::onMenuRemove() { emit sigRemoveUser(m_stUser); }

void MemberListMenuButton::onLoseHostPower() {
    xlog::logi("[%s]: onLoseHostPower", "MemberListMenuButton::onLoseHostPower");
    // The role is the one in the record of the last built menu, so an editor whose menu was built
    // for the host keeps its button and entries.
    if (m_stUser.role == kMemberRoleHost) return;
    m_pMoreBtn->hide();
    // Entries are hidden, not removed. A later buildMenu() on this editor would add them still
    // hidden, so offeredEntries() would stay empty.
    for (QWidgetAction* action : m_entries) action->setVisible(false);
}

// ---------------------------------------------------------------------------------------------
MemberListDelegate::MemberListDelegate(QObject* parent, NCSDKAdapter* adapter)
    : QStyledItemDelegate(parent), m_pAdapter(adapter) {}

MemberListDelegate::~MemberListDelegate() = default;

QSize MemberListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(380, 60); }

// Called by the view when a row becomes current. The view owns the returned widget and destroys it
// when the row stops being current, which also ends the connections made below.
QWidget* MemberListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    // A null editor tells the view to open nothing, so without host power hovering just moves the
    // current row.
    if (!m_bHostPower) return nullptr;
    if (index.data(FlagRole).toInt() == kMemberFlagGuest) {
        TipWidget tip(parent);
        return tip.createTipWidget();
    }
    auto* editor = new MemberListMenuButton(parent, m_pAdapter);
    // updateEditorGeometry() keeps this width, so it has to be set here; 380 matches the width
    // given by sizeHint().
    editor->setFixedWidth(parent != nullptr ? parent->width() : 380);
    connect(editor, &MemberListMenuButton::sigMenuBtnClicked, this, &MemberListDelegate::sigMenuBtnClick);
    // The uid goes to each live editor, with no check of the row. This relies on the view having
    // one editor open at a time, the one on the current row.
    connect(this, &MemberListDelegate::sigClickItemMenu, editor, &MemberListMenuButton::onItemMenuBtnClick);
    connect(editor, &MemberListMenuButton::sigSpeakBtnClick, this, &MemberListDelegate::sigSpeakBtnClick);
    connect(editor, &MemberListMenuButton::sigRemoveUser, this, &MemberListDelegate::sigRemoveUser);
    connect(this, &MemberListDelegate::sigLoseHostPower, editor, &MemberListMenuButton::onLoseHostPower);
    return editor;
}

void MemberListDelegate::setEditorData(QWidget*, const QModelIndex&) const {}

// The view commits an editor when it closes it. The empty override keeps the default delegate from
// writing an editor value into the item, as this editor only holds a button.
void MemberListDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void MemberListDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
    // Takes position and height from the row but keeps the editor's own width; the default would
    // fit it to the item's text area instead.
    editor->setGeometry(option.rect.x(), option.rect.y(), editor->width(), option.rect.height());
}

// The flag is stored before the signal goes out, so a slot that reads hostPower() sees the new
// value. Gaining power opens no editor by itself; that happens when a row next becomes current.
void MemberListDelegate::setHostPower(bool hasPower) {
    m_bHostPower = hasPower;
    if (!hasPower) emit sigLoseHostPower();
}

void MemberListDelegate::drawAvatarText(QPainter* painter, const QRect& box, const QString& name) {
    const QFont font = avatarFont();
    painter->save();
    painter->setPen(Qt::white);
    painter->setFont(font);
    // Measures with the same font that draws, otherwise text judged to fit could spill out of the
    // circle.
    painter->drawText(box, Qt::AlignCenter, avatarText(name, font, box.width()));
    painter->restore();
}

// Paints the whole row without calling the base class, so the style's own selection and focus
// marks do not appear. The name is placed first because the badges are positioned from its
// measured width, while the device icons are placed from the right edge.
void MemberListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect r = option.rect;
    // Drawn first so that everything else lies on top of it, and limited to users with host power,
    // for whom the row opens an editor.
    if ((option.state & QStyle::State_MouseOver) && m_bHostPower) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r), 4, 4);
        painter->fillPath(path, QColor(200, 228, 251));
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int x = r.x() + 10;
    // Centred in the row's height: a row of 60 leaves 10 above and below the circle.
    const QRect avatar(x, r.y() + (r.height() - 40) / 2, 40, 40);
    const uint64_t uid = index.data(UidRole).toULongLong();
    const QString name = memberRowName(index.data(NameRole).toString(), uid);
    const bool guest = index.data(FlagRole).toInt() == kMemberFlagGuest;

    // A corner radius of 20 on the 40 px box makes a full circle. Shared by guests and by members
    // whose head picture cannot be loaded.
    auto blueCircle = [&] {
        QPainterPath circle;
        circle.addRoundedRect(QRectF(avatar), 20, 20);
        painter->fillPath(circle, kAvatarBlue);
        painter->setPen(QColor(17, 139, 251, 1));
        painter->drawPath(circle);
        drawAvatarText(painter, avatar, name);
    };
    if (guest) {
        blueCircle();
    } else {
        const QImage head = Image::instance()->getRoundImage(index.data(HeadPathRole).toString(), QSize(40, 40),
                                                             QStringLiteral(":/theme/memberlist/mask_40.png"));
        // A null image stands for a picture that is not available, and the name circle takes its
        // place.
        if (!head.isNull()) {
            painter->drawImage(avatar.topLeft(), head);
        } else {
            blueCircle();
        }
    }

    painter->setRenderHint(QPainter::TextAntialiasing, true);
    const QFont font = avatarFont();
    const QFontMetrics metrics(font);
    const QString elided = metrics.elidedText(name, Qt::ElideRight, 120);
    // Measured after eliding, so a long name counts for what is really drawn and the badges stay
    // close behind it.
    const int w = metrics.horizontalAdvance(elided);
    const int h = metrics.height();
    painter->setFont(font);
    painter->setPen(QColor(51, 51, 51));
    // 46 is the 40 px avatar plus a gap of 6. In a row starting at 0 the name begins at 56; the
    // extra 10 in width keeps rounding from clipping the last letter.
    painter->drawText(QRect(x + 46, r.y() + (r.height() - h) / 2, w + 10, h), Qt::AlignLeft | Qt::AlignVCenter, elided);

    if (!guest) {
        // With the row at 0 and a name 60 wide, the first badge starts at 126.
        int pos = x + 46 + w + 10;
        auto centred = [&](const QPixmap& pixmap, int left) {
            painter->drawPixmap(QRect(left, r.y() + (r.height() - logicalHeight(pixmap)) / 2, logicalWidth(pixmap),
                                      logicalHeight(pixmap)),
                                pixmap);
        };
        if (index.data(RoleTypeRole).toInt() == kMemberRoleHost) {
            const QPixmap host = themePixmap(QStringLiteral(":/theme/hostLogo.png"));
            centred(host, pos);
            // Moves the speaker badge past the host logo: a logo 16 wide at 126 puts it at 146.
            // Without the logo the speaker badge takes the first place itself.
            pos += logicalWidth(host) + 4;
        }
        if (index.data(SpeakerRole).toInt() == kMemberSpeaker) {
            centred(themePixmap(QStringLiteral(":/theme/speaker.png")), pos);
        }
        const QPixmap camera = themePixmap(index.data(CameraRole).toInt() == kMemberDeviceOpen
                                               ? QStringLiteral(":/theme/memberlist/camera_open.png")
                                               : QStringLiteral(":/theme/memberlist/camera_close.png"));
        // Leaves room for the microphone icon, assuming both pictures are equally wide. In a row
        // of 380 with icons of 20, the camera starts at 332 and the microphone at 356, 4 px apart.
        centred(camera, r.x() + r.width() - (2 * logicalWidth(camera) + 8));
        const QPixmap mic = themePixmap(index.data(MicRole).toInt() == kMemberDeviceOpen
                                            ? QStringLiteral(":/theme/memberlist/mic_open.png")
                                            : QStringLiteral(":/theme/memberlist/mic_close.png"));
        centred(mic, r.x() + r.width() - logicalWidth(mic) - 4);
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
MemberListItem::MemberListItem(QWidget* parent, NCSDKAdapter* adapter)
    : QFrame(parent), m_pModel(new MemberListModel(adapter, this)) {
    setObjectName(QStringLiteral("MemberListItem"));
    setFrameShape(QFrame::NoFrame);
    m_pView = new QListView(this);
    m_pView->setObjectName(QStringLiteral("GroupMemberListWgt"));
    // setItemDelegate() does not take ownership, so the delegate is parented to the view to be
    // deleted with it.
    m_pDelegate = new MemberListDelegate(m_pView, adapter);
    // The view shows the sorted rows, so its indexes are not source rows; take the uid from
    // UidRole instead of using a view row with calls such as removeItem().
    m_pView->setModel(m_pModel->sortModel());
    m_pView->setItemDelegate(m_pDelegate);
    m_pView->setFrameShape(QFrame::NoFrame);
    m_pView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_pView->verticalScrollBar()->setSingleStep(20);
    m_pView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without mouse tracking the view would emit entered() only while a button is held, and
    // hovering would not open the editor.
    m_pView->setMouseTracking(true);
    // Includes the trigger on a change of the current row. Together with entered() setting the
    // current index, this is what opens an editor on mere hovering.
    m_pView->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_pView->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{width:8px;background:transparent;margin:0px;}"
        "QScrollBar::handle:vertical{background:rgba(0,0,0,0.1);border-radius:4px;min-height:20px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{background:transparent;height:0px;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
    m_pView->installEventFilter(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_pView);

    connect(m_pModel, &MemberListModel::hostPowerChanged, m_pDelegate, &MemberListDelegate::setHostPower);
    // Makes the current row follow the mouse; onMenuBtnClick() depends on it to find the row whose
    // button was clicked.
    connect(m_pView, &QListView::entered, m_pView, &QListView::setCurrentIndex);
    connect(this, &MemberListItem::sigClickItemMenu, m_pDelegate, &MemberListDelegate::sigClickItemMenu);
    connect(m_pDelegate, &MemberListDelegate::sigMenuBtnClick, this, &MemberListItem::onMenuBtnClick);
    connect(m_pDelegate, &MemberListDelegate::sigSpeakBtnClick, this, &MemberListItem::sigSpeakBtnClick);
    connect(m_pDelegate, &MemberListDelegate::sigRemoveUser, this, &MemberListItem::sigRemoveUser);
}

MemberListItem::~MemberListItem() = default;

void MemberListItem::onMenuBtnClick() {
    const QModelIndex current = m_pView->currentIndex();
    // The current index is cleared when the mouse enters or leaves the list, so a click signal
    // arriving without a current row is dropped.
    if (!current.isValid()) return;
    emit sigClickItemMenu(current.data(UidRole).toULongLong());
}

bool MemberListItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pView && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        // Shows the scroll bar while the mouse is over the list and hides it when the mouse
        // leaves.
        m_pView->verticalScrollBar()->setVisible(event->type() == QEvent::Enter);
        // The row menu is a popup of the row's editor: the mouse leaving the list for it must
        // not close the editor, which would take the open menu with it.
        if (QApplication::activePopupWidget() == nullptr) {
            // An invalid index closes the open editor. This also runs on Enter, so each visit
            // starts with no current row until entered() picks one.
            m_pView->setCurrentIndex(QModelIndex());
        }
    }
    // The event is only observed; passing it on lets the view handle it as usual.
    return QFrame::eventFilter(watched, event);
}
