// The view side of the member list: the row painter (MemberListDelegate), the per-row editor with
// the "more" button and the host menu (MemberListMenuButton), and the list itself
// (MemberListItem: a list view over the sorted and filtered rows of MemberListModel).
//
// Only a privileged user (own role not 0) gets an editor: the "more" button on the row under the
// mouse, or the guest tip on a guest's row. Every host operation leaves through the adapter as one
// admin operation; the row changes only when the meeting's answer comes back. GUI thread only.
#pragma once

#include <QFrame>
#include <QList>
#include <QStringList>
#include <QStyledItemDelegate>

#include <cstdint>

#include "doors/adapter/meeting_user.h"
#include "meeting/members/member_list_model.h"

class NCButton;
class NCSDKAdapter;
class QLabel;
class QListView;
class QMenu;
class QWidgetAction;

// Host operations of the row menu (the adapter's admin operation codes).
constexpr int kMemberOpRole = 6;          // value 4: make the member host
constexpr int kMemberOpKick = 7;          // remove the member (value: its uid)
constexpr int kMemberOpCloseCamera = 2011;
constexpr int kMemberOpOpenCamera = 2012; // asks the member to open the camera
constexpr int kMemberOpCloseMic = 9001;
constexpr int kMemberOpOpenMic = 9002;    // asks the member to open the microphone

// What is written inside the 40 px avatar circle, on one line in the default font: the whole name
// when it fits, else its initials: the first letters of its first two words, capitals, or the
// first two characters of a one-word name (the first alone when two do not fit either).
QString avatarText(const QString& name, const QFont& font, int boxWidth = 40);
// The display name of a row: the name, or the uid in decimal when empty, without line breaks.
QString memberRowName(const QString& name, uint64_t uid);

class MemberListMenuButton : public QFrame {
    Q_OBJECT
public:
    // Entries of the menu, in the order they may appear.
    enum Entry { SpeakEntry = 0, MicEntry, CameraEntry, HostEntry, RemoveEntry, EntryCount };

    explicit MemberListMenuButton(QWidget* parent = nullptr, NCSDKAdapter* adapter = nullptr);
    ~MemberListMenuButton() override;

    QSize sizeHint() const override;

    NCButton* moreButton() const { return m_pMoreBtn; }
    QMenu* menu() const { return m_pMenu; }
    QWidgetAction* entry(Entry which) const { return m_entries[which]; }
    QLabel* entryLabel(Entry which) const { return m_labels[which]; }
    // The entries the menu offers now, in order.
    QList<Entry> offeredEntries() const;
    const MeetingUser& record() const { return m_stUser; }

    // Builds the menu for the member (from its current record) without showing it.
    void buildMenu(uint64_t uid);

signals:
    void sigMenuBtnClicked();
    void sigSpeakBtnClick(uint64_t nUid, int nType);
    void sigRemoveUser(MeetingUser user);

public slots:
    void onMenuSpeak();
    void onMenuMic();
    void onMenuCamera();
    void onMenuHost();
    void onMenuRemove();
    // Builds the menu for the member and shows it at the mouse.
    void onItemMenuBtnClick(uint64_t nUid);
    void onLoseHostPower();

private:
    NCSDKAdapter* adapter() const;

    NCSDKAdapter* m_pAdapter;
    MeetingUser m_stUser;
    NCButton* m_pMoreBtn = nullptr;
    QMenu* m_pMenu = nullptr;
    QWidgetAction* m_entries[EntryCount] = {};
    QLabel* m_labels[EntryCount] = {};
};

class MemberListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MemberListDelegate(QObject* parent = nullptr, NCSDKAdapter* adapter = nullptr);
    ~MemberListDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Whether the local user may manage members; losing it is announced to the open editor.
    void setHostPower(bool hasPower);
    bool hostPower() const { return m_bHostPower; }

    // The name inside the avatar box, in white.
    static void drawAvatarText(QPainter* painter, const QRect& box, const QString& name);

signals:
    void sigMenuBtnClick();
    void sigClickItemMenu(uint64_t nUid);
    void sigSpeakBtnClick(uint64_t nUid, int nType);
    void sigRemoveUser(MeetingUser user);
    void sigLoseHostPower();

private:
    NCSDKAdapter* m_pAdapter;
    bool m_bHostPower = false;
};

class MemberListItem : public QFrame {
    Q_OBJECT
public:
    explicit MemberListItem(QWidget* parent = nullptr, NCSDKAdapter* adapter = nullptr);
    ~MemberListItem() override;

    MemberListModel* model() const { return m_pModel; }
    QListView* view() const { return m_pView; }
    MemberListDelegate* delegate() const { return m_pDelegate; }

    // The model operations (see MemberListModel); rows are source rows.
    void addItem(QStandardItem* item) { m_pModel->addItem(item); }
    void addItems(const QList<QStandardItem*>& items) { m_pModel->addItems(items); }
    void removeItem(int row) { m_pModel->removeItem(row); }
    void setUserRole(int row, const MeetingUser& user) { m_pModel->setUserRole(row, user); }
    void setUserSpeak(int row, const MeetingUser& user) { m_pModel->setUserSpeak(row, user); }
    void updateUserInfo(int row, const MeetingUser& user) { m_pModel->updateUserInfo(row, user); }
    void updateUserHeadImage(const QString& url, const QString& path) { m_pModel->updateUserHeadImage(url, path); }
    void setMyUid(uint64_t uid) { m_pModel->setMyUid(uid); }

signals:
    void sigClickItemMenu(uint64_t nUid);
    void sigSpeakBtnClick(uint64_t nUid, int nType);
    void sigRemoveUser(MeetingUser user);

public slots:
    void onSearchMember(const QString& text) { m_pModel->onSearchMember(text); }
    void onCleatList() { m_pModel->onCleatList(); }
    // The "more" button of the current row was clicked: its menu is built for the row's uid.
    void onMenuBtnClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MemberListModel* m_pModel;
    QListView* m_pView = nullptr;
    MemberListDelegate* m_pDelegate = nullptr;
};
