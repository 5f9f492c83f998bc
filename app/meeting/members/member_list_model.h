// The data side of the member panel: one QStandardItem per member carrying its record in eight
// roles, the proxy that orders rows by score and filters them by the search text, the model
// operations the panel's list runs, and the manager that keeps the rows in step with the
// meeting's member records. Plain Qt models, no widget; GUI thread only.
//
// Order: non-guests first, highest score first (speaker 5, any role above 0 4, the local user 3,
// camera open 1), rows of equal score in the order they came to it (listed, or changed to that
// score later: a row whose score changes goes behind the rows that had it, as a new row does);
// then guests by falling uid.
// Search: the lower-cased search text is a regular expression (QRegExp) over the lower-cased
// display name; an invalid pattern matches no row. A keystroke that extends the text matches
// only the rows the shorter text still showed, and one that shows the same rows changes nothing.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QRegExp>
#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QVector>

#include <cstdint>
#include <vector>

#include "doors/adapter/meeting_user.h"

class NCSDKAdapter;

enum MemberListRole : int {
    HeadPathRole = Qt::UserRole + 1,  // head-image URL, later the local path of the downloaded image
    NameRole = Qt::UserRole + 2,      // display name (the uid in decimal when the member has none)
    RoleTypeRole = Qt::UserRole + 3,  // 4 host, 0 ordinary
    UidRole = Qt::UserRole + 4,       // unsigned 64-bit
    SpeakerRole = Qt::UserRole + 5,   // 1 the meeting's speaker
    CameraRole = Qt::UserRole + 6,    // 0 open, anything else closed
    MicRole = Qt::UserRole + 7,       // 0 open, anything else closed
    FlagRole = Qt::UserRole + 8,      // 32 a guest
};

// What the order reads of one row.
struct MemberSortKey {
    uint64_t uid = 0;
    int speaker = 0;
    int role = 0;
    int camera = 0;
    int flag = 0;
};

// The row's score, 0 to 13: speaker 5, role above 0 4, the local user 3, camera open 1.
int memberScore(const MemberSortKey& member, uint64_t myUid);
// Whether left is listed before right (a strict order; equal rows keep their listed order).
bool memberListedBefore(const MemberSortKey& left, const MemberSortKey& right, uint64_t myUid);

// A member's row item: the roles as any item has them, and beside them the five that order the
// list as a plain record kept in step with every write, so a comparison reads no QVariant, and
// the lower-cased name the search looks at, so a keystroke neither reads roles nor lower-cases
// every name again.
class MemberItem : public QStandardItem {
public:
    static constexpr int Type = QStandardItem::UserType + 40;

    MemberItem() = default;
    int type() const override { return Type; }
    QStandardItem* clone() const override;
    void setData(const QVariant& value, int role) override;
    const MemberSortKey& sortKey() const { return m_key; }
    const QString& lowerName() const { return m_lowerName; }

private:
    MemberSortKey m_key;
    QString m_lowerName;
};

// The search text as a pattern: empty matches every name; otherwise the lower-cased text is a
// regular expression (QRegExp) that must match somewhere in the lower-cased name; invalid
// matches nothing. Text made only of plain characters, full stops (any one character) and
// escaped pattern characters is matched position by position without the expression engine.
class MemberSearchPattern {
public:
    MemberSearchPattern() = default;
    explicit MemberSearchPattern(const QString& text);

    bool isEmpty() const { return m_kind == Kind::Empty; }
    bool isValid() const { return m_kind != Kind::Invalid; }
    QString pattern() const { return m_pattern; }
    // name: the display name; a member without one is found by the digits of its uid.
    bool matches(const QString& name, uint64_t uid) const;
    // The same for the subject already made of them: the lower-cased name, or the uid's digits.
    bool matchesSubject(const QString& subject) const;
    // The same over the subject's characters (of a simple pattern; an expression reads subject).
    bool matchesSubject(const QChar* chars, int length, const QString& subject) const;
    // Whether everything this pattern matches is matched by wider too, as when typing goes on.
    bool narrows(const MemberSearchPattern& wider) const;

private:
    enum class Kind : uint8_t { Empty, Simple, Expression, Invalid };

    bool matchesSimple(const QChar* chars, int length) const;

    QString m_pattern;
    QString m_chars;               // simple: the character at each position (a full stop's is unused)
    std::vector<uint8_t> m_any;    // simple: 1 where any character matches
    int m_anchor = -1;             // simple: the first position with a given character, -1 none
    QRegExp m_regExp;
    Kind m_kind = Kind::Empty;
};

class MemberListSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit MemberListSortModel(QObject* parent = nullptr);
    ~MemberListSortModel() override;

    void setMyUid(uint64_t uid);
    uint64_t myUid() const { return m_nMyUid; }
    // Lower-cases the text, makes it the filter pattern and filters all rows again.
    void setSearchText(const QString& text);
    const MemberSearchPattern& searchPattern() const { return m_search; }

    static MemberSortKey sortKeyOf(const QModelIndex& index);

    void setSourceModel(QAbstractItemModel* model) override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // What the order and the search read of one top-level source row. The rows are kept in one
    // array in source order, read anew as the source's rows change, so that a pass over the list
    // walks memory in order instead of visiting every item.
    struct Row {
        static constexpr int kHeadChars = 22;

        MemberSortKey key;
        // The row's place as one comparison: non-guests first (guest false), by order, which is
        // 13 less the score for them and the uid's complement for guests.
        uint64_t order = 0;
        // When the row came to its place: stamped as it is listed, and again when its place
        // changes. Rows of the same place keep the order of their stamps.
        uint64_t since = 0;
        QString subject;                   // the lower-cased name, or the uid's digits
        int length = 0;                    // of subject
        mutable uint32_t verdictPass = 0;  // the filter pass that judged the row, 0 none
        bool guest = false;
        mutable bool rejected = false;     // that pass's verdict
        QChar head[kHeadChars];            // subject's characters when it has no more
    };

    // Rows of a text that changes more of them than this are placed by one sort of the list
    // rather than one by one.
    static constexpr int kRowsChangedOneByOne = 64;

    // The row kept for a top-level source index, or null.
    const Row* rowAt(const QModelIndex& index) const;
    // The key of a source row: from the rows kept, else from its roles.
    MemberSortKey keyAt(const QModelIndex& index) const;
    Row readRow(const QAbstractItemModel* model, int row) const;
    void rankRow(Row& row) const;
    // Judges every kept row by the current pattern; answers how many verdicts differ from the
    // previous pattern's (a row without one counts).
    int judgeRows();
    void rebuildRows(const QAbstractItemModel* model);
    void onSourceRowsInserted(const QModelIndex& parent, int first, int last);
    void onSourceRowsRemoved(const QModelIndex& parent, int first, int last);
    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles);

    uint64_t m_nMyUid = 0;
    uint64_t m_lastStamp = 0;     // the newest row's since
    MemberSearchPattern m_search;
    const QStandardItemModel* m_pItems = nullptr;  // the source model when it holds items
    const void* m_pTopParent = nullptr;  // what a top-level index of m_pItems carries as its pointer
    QVector<Row> m_rows;
    QList<QMetaObject::Connection> m_sourceConnections;
    uint32_t m_pass = 1;          // the current filter pattern's pass
    uint32_t m_previousPass = 0;  // the pass of the pattern before it
    bool m_narrowed = false;      // the current pattern narrows the one before it
};

// A new row item for the member: transparent foreground and the eight roles (the name falls back
// to the uid in decimal).
QStandardItem* makeMemberItem(const MeetingUser& user);

// The source model, the proxy over it (sorted once, then kept sorted and filtered as rows change)
// and the operations the member panel's list runs on them. Rows are source rows.
class MemberListModel : public QObject {
    Q_OBJECT
public:
    // adapter: where the current records, the local user's and the own meeting name come from;
    // null for the process-wide one.
    explicit MemberListModel(NCSDKAdapter* adapter = nullptr, QObject* parent = nullptr);
    ~MemberListModel() override;

    QStandardItemModel* sourceModel() const { return m_pSourceModel; }
    MemberListSortModel* sortModel() const { return m_pSortModel; }
    int rowCount() const { return m_pSourceModel->rowCount(); }
    // Uids in the order the list shows them (filtered and sorted).
    QList<uint64_t> shownUids() const;

    // Appends the item as the last source row; the model owns it.
    void addItem(QStandardItem* item);
    // Appends the items in one insertion and orders the list once.
    void addItems(const QList<QStandardItem*>& items);
    void removeItem(int row);
    void setUserRole(int row, const MeetingUser& user);
    void setUserSpeak(int row, const MeetingUser& user);
    // Writes the whole row; then announces whether the local user may manage members.
    void updateUserInfo(int row, const MeetingUser& user);
    // The first row whose head path is url gets the local path.
    void updateUserHeadImage(const QString& url, const QString& headPath);
    void onSearchMember(const QString& text);
    void onCleatList();
    void setMyUid(uint64_t uid);

signals:
    // After every row write: the local user's role is not 0.
    void hostPowerChanged(bool hasPower);

private:
    NCSDKAdapter* adapter() const;

    NCSDKAdapter* m_pAdapter;
    QStandardItemModel* m_pSourceModel;
    MemberListSortModel* m_pSortModel;
};

// Keeps the rows in step with the member records the meeting window passes in: at most one row
// per uid, no row for uid 0 or a desktop cast, the host and speaker marks handed over.
class MemberListItemMgr : public QObject {
    Q_OBJECT
public:
    explicit MemberListItemMgr(NCSDKAdapter* adapter = nullptr, QObject* parent = nullptr);
    ~MemberListItemMgr() override;

    void updateAddUserItem(MeetingUser user);
    // The members of a join result or a guest batch: one insertion, one ordering of the list.
    void updateAddUserItems(const QList<MeetingUser>& users);
    void updateDelUserItem(MeetingUser user);
    void updateUserInfo(MeetingUser user);
    void clearUserItems();

    bool isListed(uint64_t uid) const { return m_mapItems.contains(uid); }
    int listedCount() const { return m_mapItems.size(); }
    uint64_t hostUid() const { return m_nHostUid; }
    uint64_t speakerUid() const { return m_nSpeakerUid; }

    // Additions between two yields to the event loop.
    static constexpr int kAddsPerYield = 20;

public slots:
    void onQueryGuestUserInfoRes(QList<MeetingUser> users);

signals:
    void sigUpdateAddUserItem(QStandardItem* item);
    void sigUpdateDelUserItem(int nRow);
    void sigUpdateUserInfo(int nRow, MeetingUser user);
    void sigUpdateUserRole(int nRow, MeetingUser user);
    void sigUpdateUserSpeak(int nRow, MeetingUser user);
    void sigUpdateUserImage(QString url, QString headPath);
    void sigClearList();
    void sigUpdateAddUserItems(QList<QStandardItem*> items);

private:
    NCSDKAdapter* adapter() const;
    // Whether the record may get a row (logs why not).
    bool admissible(const MeetingUser& user) const;

    NCSDKAdapter* m_pAdapter;
    QHash<uint64_t, QStandardItem*> m_mapItems;  // not owned: the source model owns the items
    uint64_t m_nHostUid = 0;
    uint64_t m_nSpeakerUid = 0;
};
