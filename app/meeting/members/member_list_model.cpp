/*
 * Turns member records into rows that stay sorted and searchable as they change. The manager picks
 * the records that get a row and emits items or source row numbers. A role write refreshes the
 * item's own key, then the change signal makes the proxy reread its copy of the row before the
 * base class filters and places it. A new search text is judged over those copies first, and the
 * filter then reads the verdicts. The manager's map points at items the source model owns, so an
 * entry must go when its row does.
 */
#include "meeting/members/member_list_model.h"

#include <QBrush>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>

#include <algorithm>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"

namespace {

// The current record of the member who held a mark before; a member the roster no longer has
// keeps its row and uid and only loses the mark.
MeetingUser previousHolder(NCSDKAdapter* adapter, uint64_t uid, bool host) {
    MeetingUser user = adapter->getMeetingUserInfo(uid);
    // Uid 0 in the answer is taken as "not in the roster". The uid is put back because setUserRole
    // and setUserSpeak write it into the row along with the mark.
    if (user.uid == 0) {
        user.uid = uid;
        if (host) {
            user.role = 0;
        } else {
            user.speaker = 0;
        }
    }
    return user;
}

constexpr int kGuestFlag = kMemberFlagGuest;

QString displayNameOf(const MeetingUser& user) {
    return user.name.isEmpty() ? QString::number(user.uid) : user.name;
}

// Characters that give a regular expression a meaning beyond the literal text.
bool isPatternCharacter(QChar c) {
    static const QString kSpecial = QStringLiteral("\\^$.*+?()[]{}|");
    return kSpecial.contains(c);
}

// Additions since the last yield, for every manager of the process.
int g_addsSinceYield = 0;

} // namespace

// The points add up, so different members can tie: an ordinary speaker with a closed camera has 5,
// and so has a host with an open one (4 + 1). rankRow relies on 13 being the highest sum.
int memberScore(const MemberSortKey& member, uint64_t myUid) {
    int score = 0;
    if (member.speaker == kMemberSpeaker) score += 5;
    if (member.role > 0) score += 4;
    if (member.uid == myUid) score += 3;
    if (member.camera == kMemberDeviceOpen) score += 1;
    return score;
}

bool memberListedBefore(const MemberSortKey& left, const MemberSortKey& right, uint64_t myUid) {
    // A guest comes first only against a guest with a lower uid, so 9 is listed before 7, and
    // neither of two equal uids comes before the other.
    if (left.flag == kGuestFlag) {
        return right.flag == kGuestFlag && left.uid > right.uid;
    }
    if (right.flag == kGuestFlag) {
        return true;
    }
    return memberScore(left, myUid) > memberScore(right, myUid);
}

// The copy takes the key and the lower-cased name along with the roles, and keeps the type by
// which readRow recognises a member item.
QStandardItem* MemberItem::clone() const { return new MemberItem(*this); }

void MemberItem::setData(const QVariant& value, int role) {
    // The key first: the write announces the change, and the proxy re-sorts at once.
    switch (role) {
    case NameRole: m_lowerName = value.toString().toLower(); break;
    case UidRole: m_key.uid = value.toULongLong(); break;
    case SpeakerRole: m_key.speaker = value.toInt(); break;
    case RoleTypeRole: m_key.role = value.toInt(); break;
    case CameraRole: m_key.camera = value.toInt(); break;
    case FlagRole: m_key.flag = value.toInt(); break;
    default: break;
    }
    // QStandardItem sends no change signal when the stored value is equal, so rewriting a whole
    // record disturbs the proxy only for the roles that differ.
    QStandardItem::setData(value, role);
}

// Fills three things in step: the character at each position, whether that position takes any
// character, and the first fixed position. The text ".b" gives two positions with the anchor at 1.
// An empty text returns early and stays Kind::Empty.
MemberSearchPattern::MemberSearchPattern(const QString& text) : m_pattern(text.toLower()) {
    if (text.isEmpty()) return;
    // A plain character stands for itself, a full stop for any one character, and a backslash
    // before a pattern character for that character. Anything else needs the expression engine.
    m_kind = Kind::Simple;
    for (int i = 0; i < m_pattern.size(); ++i) {
        QChar c = m_pattern.at(i);
        bool any = false;
        if (c == QLatin1Char('\\')) {
            // A backslash at the end, or before an ordinary character as in \d, is left to the
            // expression engine.
            if (i + 1 == m_pattern.size() || !isPatternCharacter(m_pattern.at(i + 1))) {
                m_kind = Kind::Expression;
                break;
            }
            // Steps over the backslash, so the pair fills one position and an escaped full stop is
            // compared literally instead of matching any character.
            c = m_pattern.at(++i);
        } else if (c == QLatin1Char('.')) {
            any = true;
        } else if (isPatternCharacter(c)) {
            m_kind = Kind::Expression;
            break;
        }
        // Taken before the append, so the size is the index this character is about to get.
        if (!any && m_anchor < 0) m_anchor = m_chars.size();
        m_chars.append(c);
        m_any.push_back(any ? 1 : 0);
    }
    // The positions gathered before the loop gave up describe just part of the text, so they are
    // dropped and the expression is built from the whole of it. Case-sensitive matching is enough
    // because pattern and subject are both lower-cased.
    if (m_kind == Kind::Expression) {
        m_chars.clear();
        m_any.clear();
        m_anchor = -1;
        m_regExp = QRegExp(m_pattern, Qt::CaseSensitive, QRegExp::RegExp);
        if (!m_regExp.isValid()) m_kind = Kind::Invalid;
    }
}

bool MemberSearchPattern::matches(const QString& name, uint64_t uid) const {
    if (m_kind == Kind::Empty) return true;
    if (m_kind == Kind::Invalid) return false;
    return matchesSubject(name.isEmpty() ? QString::number(uid) : name.toLower());
}

bool MemberSearchPattern::matchesSubject(const QString& subject) const {
    return matchesSubject(subject.constData(), subject.size(), subject);
}

// The characters and the subject must be the same text. Passing both lets a simple pattern run
// over a row's inline characters without following the string's pointer, while an expression needs
// the string itself.
bool MemberSearchPattern::matchesSubject(const QChar* chars, int length, const QString& subject) const {
    switch (m_kind) {
    case Kind::Empty: return true;
    case Kind::Simple: return matchesSimple(chars, length);
    case Kind::Expression: return m_regExp.indexIn(subject) >= 0;
    case Kind::Invalid: break;
    }
    return false;
}

// Looks for the first fixed character before comparing a whole stretch. With ".bc" on "xabc" the
// anchor is 1: start 0 sees 'a' there and is skipped, start 1 sees 'b', and all three positions
// then fit.
bool MemberSearchPattern::matchesSimple(const QChar* chars, int length) const {
    const int size = m_chars.size();
    if (size > length) return false;
    if (m_anchor < 0) return true;  // full stops only: any subject as long as the pattern
    const QChar* pattern = m_chars.constData();
    const uint8_t* any = m_any.data();
    const QChar first = pattern[m_anchor];
    for (int start = 0; start <= length - size; ++start) {
        if (chars[start + m_anchor] != first) continue;
        int at = 0;
        while (at < size && (any[at] != 0 || chars[start + at] == pattern[at])) ++at;
        if (at == size) return true;
    }
    return false;
}

// False is the cautious answer and merely costs a full judging, while a wrong true would keep rows
// hidden that the new text finds. "ann" narrows "an", but "a." does not narrow "ab", since its
// full stop also admits other characters. An empty pattern on either side gives false.
bool MemberSearchPattern::narrows(const MemberSearchPattern& wider) const {
    // Both simple: some run of this pattern's positions asks at least what wider asks at each
    // of its positions, so a subject this pattern matches holds a match of wider there too.
    if (m_kind != Kind::Simple || wider.m_kind != Kind::Simple) return false;
    const int size = wider.m_chars.size();
    for (int start = 0; start + size <= m_chars.size(); ++start) {
        int at = 0;
        while (at < size &&
               (wider.m_any[at] != 0 || (m_any[start + at] == 0 && m_chars.at(start + at) == wider.m_chars.at(at)))) {
            ++at;
        }
        if (at == size) return true;
    }
    return false;
}

MemberListSortModel::MemberListSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // Lets the proxy place and filter a row again whenever its source data changes, without a call
    // from here.
    setDynamicSortFilter(true);
}

MemberListSortModel::~MemberListSortModel() = default;

void MemberListSortModel::setMyUid(uint64_t uid) {
    if (m_nMyUid == uid) return;
    m_nMyUid = uid;
    // lessThan compares the stored order, so the ranks must be renewed before the list is sorted
    // again. The stamps stay, so rows that now tie follow their earlier arrival.
    for (Row& row : m_rows) rankRow(row);
    invalidate();
}

void MemberListSortModel::setSearchText(const QString& text) {
    MemberSearchPattern next(text);
    // Must be asked while m_search still holds the previous pattern.
    m_narrowed = next.narrows(m_search);
    m_search = std::move(next);
    m_previousPass = m_pass;
    // Pass 0 means "not judged", so the counter skips it when it wraps round.
    if (++m_pass == 0) {
        // Verdicts of four billion passes ago must not pass for the current ones.
        for (const Row& row : m_rows) row.verdictPass = 0;
        m_pass = 1;
        m_narrowed = false;
    }
    // A text that shows the rows the one before showed leaves the list as it is. The proxy takes
    // rows out and puts them in one stretch of the list at a time, going over all rows for each
    // stretch; for a text that changes many rows, one sort of the list is cheaper.
    const int changed = judgeRows();
    // By now the verdicts are stored, so the filter run started here just reads them. With no
    // change neither call is made and the view hears nothing.
    if (changed > kRowsChangedOneByOne) {
        invalidate();
    } else if (changed > 0) {
        invalidateFilter();
    }
}

// Compares each row's verdict with the one from the pass before. If "an" rejected a row and the
// text becomes "ann", the row stays rejected without a match; a row that "an" accepted is tested
// again.
int MemberListSortModel::judgeRows() {
    int changed = 0;
    const bool empty = m_search.isEmpty();
    for (const Row& row : m_rows) {
        // A row listed or reread since may carry pass 0, and its rejected flag then says nothing
        // about the previous text.
        const bool known = row.verdictPass == m_previousPass;
        const bool wasRejected = row.rejected;
        if (empty) {
            row.rejected = false;
        } else if (!(m_narrowed && known && wasRejected)) {
            // A row the text before this one did not find is not found by a narrower text.
            const QChar* chars = row.length <= Row::kHeadChars ? row.head : row.subject.constData();
            row.rejected = !m_search.matchesSubject(chars, row.length, row.subject);
        }
        row.verdictPass = m_pass;
        // A row without a previous verdict counts as changed, because there is nothing to show
        // that its visibility stays the same.
        if (!known || row.rejected != wasRejected) ++changed;
    }
    return changed;
}

// A role that is not set reads as 0. For the camera that means open, so such a row still scores 1.
MemberSortKey MemberListSortModel::sortKeyOf(const QModelIndex& index) {
    MemberSortKey key;
    key.uid = index.data(UidRole).toULongLong();
    key.speaker = index.data(SpeakerRole).toInt();
    key.role = index.data(RoleTypeRole).toInt();
    key.camera = index.data(CameraRole).toInt();
    key.flag = index.data(FlagRole).toInt();
    return key;
}

void MemberListSortModel::setSourceModel(QAbstractItemModel* model) {
    // Drops just the connections made here; the base class looks after its own when the source
    // changes.
    for (const QMetaObject::Connection& connection : m_sourceConnections) disconnect(connection);
    m_sourceConnections.clear();
    m_pItems = qobject_cast<const QStandardItemModel*>(model);
    // A standard item model's index carries its parent item: the root for a top-level row.
    m_pTopParent = m_pItems != nullptr ? m_pItems->invisibleRootItem() : nullptr;
    if (model != nullptr) {
        // Connected before the base class connects its own handlers, so a row is read anew
        // before the proxy filters and places it.
        m_sourceConnections
            << connect(model, &QAbstractItemModel::rowsInserted, this, &MemberListSortModel::onSourceRowsInserted)
            << connect(model, &QAbstractItemModel::rowsRemoved, this, &MemberListSortModel::onSourceRowsRemoved)
            << connect(model, &QAbstractItemModel::dataChanged, this, &MemberListSortModel::onSourceDataChanged);
        // Anything else that moves rows or columns: every row is read again.
        const auto rebuild = [this, model] { rebuildRows(model); };
        m_sourceConnections << connect(model, &QAbstractItemModel::rowsMoved, this, rebuild)
                            << connect(model, &QAbstractItemModel::columnsInserted, this, rebuild)
                            << connect(model, &QAbstractItemModel::columnsRemoved, this, rebuild)
                            << connect(model, &QAbstractItemModel::columnsMoved, this, rebuild)
                            << connect(model, &QAbstractItemModel::modelReset, this, rebuild)
                            << connect(model, &QAbstractItemModel::layoutChanged, this, rebuild);
    }
    // The copies must be in place before the base class takes the model over, because its
    // filtering and sorting call filterAcceptsRow and lessThan, which read them.
    rebuildRows(model);
    QSortFilterProxyModel::setSourceModel(model);
}

// Builds a fresh copy with no verdict and no stamp: the caller must set since, and the filter
// judges the row when next asked.
MemberListSortModel::Row MemberListSortModel::readRow(const QAbstractItemModel* model, int row) const {
    Row read;
    QString name;
    const QStandardItem* item = m_pItems != nullptr ? m_pItems->item(row) : nullptr;
    // The type check is what permits the static cast. Other items, and models that hold no items,
    // are read through their roles.
    if (item != nullptr && item->type() == MemberItem::Type) {
        const auto* member = static_cast<const MemberItem*>(item);
        read.key = member->sortKey();
        name = member->lowerName();
    } else {
        const QModelIndex index = model->index(row, 0);
        read.key = sortKeyOf(index);
        name = index.data(NameRole).toString().toLower();
    }
    // Needs the key filled in above.
    rankRow(read);
    read.subject = name.isEmpty() ? QString::number(read.key.uid) : name;
    read.length = read.subject.size();
    // Up to 22 characters are copied into the row itself, so judging a short name stays within the
    // array. A longer one is read through subject, and head is left unused.
    if (read.length <= Row::kHeadChars) std::copy_n(read.subject.constData(), read.length, read.head);
    return read;
}

// Gives every row a new stamp in source order, so earlier arrivals at a score are forgotten and
// ties fall back to the source order. It also discards all verdicts.
void MemberListSortModel::rebuildRows(const QAbstractItemModel* model) {
    m_rows.clear();
    if (model == nullptr) return;
    const int count = model->rowCount();
    m_rows.reserve(count);
    for (int row = 0; row < count; ++row) {
        m_rows.append(readRow(model, row));
        m_rows.last().since = ++m_lastStamp;
    }
}

void MemberListSortModel::onSourceRowsInserted(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) return;
    // The sender is known only while a signal is being delivered; without one, the null model
    // makes rebuildRows empty the list.
    const QAbstractItemModel* model = qobject_cast<const QAbstractItemModel*>(sender());
    // A range that does not fit means the copies are out of step with the source, so they are all
    // read again.
    if (model == nullptr || first < 0 || first > m_rows.size() || last < first) {
        rebuildRows(model);
        return;
    }
    QVector<Row> added;
    added.reserve(last - first + 1);
    for (int row = first; row <= last; ++row) {
        added.append(readRow(model, row));
        // Rising stamps put the new rows behind those of equal rank and keep their order among
        // themselves.
        added.last().since = ++m_lastStamp;
    }
    if (first == m_rows.size()) {
        m_rows.append(added);
    } else {
        // Opens a gap of blank rows first, then fills it. With five rows and an insertion at 2 to
        // 3, the old row 2 moves to 4.
        m_rows.insert(first, added.size(), Row());
        std::move(added.begin(), added.end(), m_rows.begin() + first);
    }
}

void MemberListSortModel::onSourceRowsRemoved(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) return;
    if (first < 0 || last < first || last >= m_rows.size()) {
        rebuildRows(qobject_cast<const QAbstractItemModel*>(sender()));
        return;
    }
    // The rows left keep their stamps. Gaps in the numbering do no harm, since only the order of
    // stamps is compared.
    m_rows.remove(first, last - first + 1);
}

void MemberListSortModel::onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                              const QVector<int>& roles) {
    // The order and the search read column 0 of top-level rows, so changes elsewhere leave the
    // copies valid.
    if (topLeft.parent().isValid() || topLeft.column() > 0) return;
    static const QVector<int> kRead = {NameRole, UidRole, SpeakerRole, RoleTypeRole, CameraRole, FlagRole};
    // An empty role list means that anything may have changed. A microphone or head-image write
    // names a role outside the set and costs no reread.
    if (!roles.isEmpty() && std::none_of(roles.begin(), roles.end(), [](int role) { return kRead.contains(role); })) {
        return;
    }
    const QAbstractItemModel* model = topLeft.model();
    const int last = std::min(bottomRight.row(), m_rows.size() - 1);
    for (int row = std::max(topLeft.row(), 0); row <= last; ++row) {
        Row read = readRow(model, row);
        // A row that changes place goes behind the rows already there, as a new row would.
        const Row& before = m_rows.at(row);
        // An ordinary member with score 4 who opens the camera goes to 5, so the order falls from
        // 9 to 8 and the row gets a new stamp. A new name alone keeps the stamp, but the fresh
        // copy loses its verdict and is judged again.
        read.since = read.guest == before.guest && read.order == before.order ? before.since : ++m_lastStamp;
        m_rows[row] = std::move(read);
    }
}

void MemberListSortModel::rankRow(Row& row) const {
    row.guest = row.key.flag == kGuestFlag;
    // The complement makes a higher uid the smaller number, so falling uids sort upwards. For the
    // others score 13 gives 0 and score 0 gives 13. Raising a weight in memberScore means raising
    // the 13 too, as a negative difference would wrap to a huge value.
    row.order = row.guest ? ~row.key.uid : static_cast<uint64_t>(13 - memberScore(row.key, m_nMyUid));
}

// Expects a valid index; lessThan turns invalid ones away first. The pointer returned holds only
// until m_rows changes.
const MemberListSortModel::Row* MemberListSortModel::rowAt(const QModelIndex& index) const {
    if (index.row() >= m_rows.size()) return nullptr;
    const bool top = m_pTopParent != nullptr ? index.internalPointer() == m_pTopParent : !index.parent().isValid();
    return top ? &m_rows.at(index.row()) : nullptr;
}

MemberSortKey MemberListSortModel::keyAt(const QModelIndex& index) const {
    if (const Row* row = rowAt(index)) return row->key;
    // Reached for rows that have no copy, such as child rows. A member item still gives its key
    // without reading roles.
    if (m_pItems != nullptr) {
        const QStandardItem* item = m_pItems->itemFromIndex(index);
        if (item != nullptr && item->type() == MemberItem::Type) {
            return static_cast<const MemberItem*>(item)->sortKey();
        }
    }
    return sortKeyOf(index);
}

// Must express the same order as memberListedBefore, which serves rows without a copy. The two
// differ in ties: kept rows go by stamp, the others by source row.
bool MemberListSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (!left.isValid() || !right.isValid()) return false;
    const Row* l = rowAt(left);
    const Row* r = rowAt(right);
    if (l != nullptr && r != nullptr) {
        // When exactly one row is a guest, the left one comes first if the right one is the guest.
        if (l->guest != r->guest) return r->guest;
        if (l->order != r->order) return l->order < r->order;
        // Each kept row has a stamp of its own, so two different rows are never equal and the
        // result does not depend on the sorting method.
        return l->since < r->since;
    }
    const MemberSortKey a = keyAt(left);
    const MemberSortKey b = keyAt(right);
    if (memberListedBefore(a, b, m_nMyUid)) return true;
    if (memberListedBefore(b, a, m_nMyUid)) return false;
    // Equal ranks keep the order the members were listed in, also for rows a search shows again.
    return left.row() < right.row();
}

bool MemberListSortModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    // Returns without recording a verdict, so rows added while the search is empty count as
    // unjudged when a text is set.
    if (m_search.isEmpty()) return true;
    if (!sourceParent.isValid() && sourceRow >= 0 && sourceRow < m_rows.size()) {
        const Row& row = m_rows.at(sourceRow);
        if (row.verdictPass != m_pass) {
            // A row added or changed since the text was set.
            const QChar* chars = row.length <= Row::kHeadChars ? row.head : row.subject.constData();
            row.rejected = !m_search.matchesSubject(chars, row.length, row.subject);
            row.verdictPass = m_pass;
        }
        // Usually answered by judgeRows beforehand; a verdict made here is stored, so later calls
        // in the same pass reuse it.
        return !row.rejected;
    }
    // Child rows, and rows without a copy, are matched from their roles, with the name lower-cased
    // on each call.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return m_search.matches(index.data(NameRole).toString(), index.data(UidRole).toULongLong());
}

// The caller owns the item until it is put into a model. No change signals go out here, because
// the item belongs to none yet.
QStandardItem* makeMemberItem(const MeetingUser& user) {
    auto* item = new MemberItem();
    item->setForeground(QBrush(QColor(255, 255, 255, 0)));
    item->setData(QVariant::fromValue<quint64>(user.uid), UidRole);
    item->setData(displayNameOf(user), NameRole);
    item->setData(user.headImage, HeadPathRole);
    item->setData(user.role, RoleTypeRole);
    item->setData(user.speaker, SpeakerRole);
    item->setData(user.camera, CameraRole);
    item->setData(user.mic, MicRole);
    item->setData(user.flag, FlagRole);
    return item;
}

// ---------------------------------------------------------------------------------------------
MemberListModel::MemberListModel(NCSDKAdapter* adapter, QObject* parent)
    : QObject(parent),
      m_pAdapter(adapter),
      m_pSourceModel(new QStandardItemModel(this)),
      m_pSortModel(new MemberListSortModel(this)) {
    m_pSortModel->setSourceModel(m_pSourceModel);
    // Sets the sort column once. Without it the proxy would have no column to sort by, and rows
    // would stay in source order.
    m_pSortModel->sort(0, Qt::AscendingOrder);
}

MemberListModel::~MemberListModel() = default;

NCSDKAdapter* MemberListModel::adapter() const {
    // Looked up at each use, so the process-wide adapter is not needed when the model is
    // constructed.
    return m_pAdapter != nullptr ? m_pAdapter : NCSDKAdapter::getAdapter();
}

QList<uint64_t> MemberListModel::shownUids() const {
    QList<uint64_t> uids;
    for (int row = 0; row < m_pSortModel->rowCount(); ++row) {
        uids << m_pSortModel->index(row, 0).data(UidRole).toULongLong();
    }
    return uids;
}

void MemberListModel::addItem(QStandardItem* item) {
    xlog::logi("[%s]: add", "MemberListItem::addItem");
    m_pSourceModel->appendRow(item);
}

void MemberListModel::addItems(const QList<QStandardItem*>& items) {
    if (items.isEmpty()) return;
    // A single row is cheaper to place on its own than to sort the whole list for.
    if (items.size() == 1) {
        addItem(items.first());
        return;
    }
    xlog::logi("[%s]: add %d", "MemberListItem::addItems", items.size());
    // One insertion of all rows without placing each, then one stable sort of the whole list:
    // rows of equal score stay in the order they were listed, the new ones behind the old.
    m_pSortModel->setDynamicSortFilter(false);
    m_pSourceModel->invisibleRootItem()->appendRows(items);
    // Switching it on again is what triggers the sort; it also restores the placing of rows that
    // change later.
    m_pSortModel->setDynamicSortFilter(true);
}

void MemberListModel::removeItem(int row) {
    // Also catches -1, which QStandardItem::row() gives for an item that is in no model. Removing
    // the row deletes its item.
    if (row < 0 || row >= m_pSourceModel->rowCount()) return;
    m_pSourceModel->removeRow(row);
}

void MemberListModel::setUserRole(int row, const MeetingUser& user) {
    QStandardItem* item = m_pSourceModel->item(row);
    if (item == nullptr) {
        xlog::logi("[%s]: error", "MemberListItem::setUserRole");
        return;
    }
    xlog::logi("[%s]: uid=%llu, user.role=%d", "MemberListItem::setUserRole",
               static_cast<unsigned long long>(user.uid), user.role);
    // The record's uid overwrites the row's, so a caller has to pass a record that carries the
    // right one.
    item->setData(QVariant::fromValue<quint64>(user.uid), UidRole);
    item->setData(user.role, RoleTypeRole);
}

void MemberListModel::setUserSpeak(int row, const MeetingUser& user) {
    QStandardItem* item = m_pSourceModel->item(row);
    if (item == nullptr) {
        xlog::logi("[%s]: error", "MemberListItem::setUserSpeak");
        return;
    }
    item->setData(QVariant::fromValue<quint64>(user.uid), UidRole);
    item->setData(user.speaker, SpeakerRole);
}

void MemberListModel::updateUserInfo(int row, const MeetingUser& user) {
    NCSDKAdapter* sdk = adapter();
    const uint64_t myUid = UserKey::myUserKey().uid;
    QStandardItem* item = m_pSourceModel->item(row);
    if (item == nullptr) {
        xlog::logi("[%s]: error", "MemberListItem::updateUserInfo");
    } else {
        QString name = displayNameOf(user);
        // On the local user's own row a custom name takes precedence over the one in the record.
        if (sdk->getIsCustomName() && user.uid == myUid) {
            name = sdk->getOnMeetingUserName();
        }
        item->setData(QVariant::fromValue<quint64>(user.uid), UidRole);
        item->setData(name, NameRole);
        item->setData(user.flag, FlagRole);
        // A downloaded local path is never replaced by the URL again.
        if (item->data(HeadPathRole).toString().isEmpty()) {
            item->setData(user.headImage, HeadPathRole);
        }
        item->setData(user.role, RoleTypeRole);
        item->setData(user.speaker, SpeakerRole);
        item->setData(user.camera, CameraRole);
        item->setData(user.mic, MicRole);
    }
    // Sent even when the row was not found. The answer comes from the adapter's record of the
    // local user, not from the record passed in, so it is as current as the adapter is.
    emit hostPowerChanged(sdk->getMeetingUserInfo(myUid).role != 0);
}

void MemberListModel::updateUserHeadImage(const QString& url, const QString& headPath) {
    for (int row = 0; row < m_pSourceModel->rowCount(); ++row) {
        QStandardItem* item = m_pSourceModel->item(row);
        if (item != nullptr && item->data(HeadPathRole).toString() == url) {
            // The row no longer carries the URL after this, so another call with the same URL
            // reaches the next row that does.
            item->setData(headPath, HeadPathRole);
            return;
        }
    }
}

void MemberListModel::onSearchMember(const QString& text) { m_pSortModel->setSearchText(text); }

void MemberListModel::onCleatList() {
    // Rows only: the column stays, so the proxy keeps sorting the rows that come next.
    m_pSourceModel->removeRows(0, m_pSourceModel->rowCount());
}

void MemberListModel::setMyUid(uint64_t uid) { m_pSortModel->setMyUid(uid); }

// ---------------------------------------------------------------------------------------------
MemberListItemMgr::MemberListItemMgr(NCSDKAdapter* adapter, QObject* parent) : QObject(parent), m_pAdapter(adapter) {
    registerMeetingMetaTypes();
}

MemberListItemMgr::~MemberListItemMgr() = default;

NCSDKAdapter* MemberListItemMgr::adapter() const {
    return m_pAdapter != nullptr ? m_pAdapter : NCSDKAdapter::getAdapter();
}

bool MemberListItemMgr::admissible(const MeetingUser& user) const {
    // Uid 0 marks the lack of a member in this code, which is why the host and speaker fields can
    // use it for "none".
    if (user.uid == 0) return false;
    if (user.flag == kMemberFlagCastEntry) {
        xlog::logi("[%s]: ignore castscreen user, uid = %llu", "MemberListItemMgr::updateAddUserItem",
                   static_cast<unsigned long long>(user.uid));
        return false;
    }
    // A listed member is not added twice; changes to it go through updateUserInfo.
    if (m_mapItems.contains(user.uid)) {
        xlog::logi("[%s]: ignore uid = %llu", "MemberListItemMgr::updateAddUserItem",
                   static_cast<unsigned long long>(user.uid));
        return false;
    }
    return true;
}

// Takes the record by value, so it stays intact while other handlers run during the yield below.
void MemberListItemMgr::updateAddUserItem(MeetingUser user) {
    if (!admissible(user)) return;
    // A long run of additions lets the window paint now and then; a handler that ran meanwhile
    // may have listed the member already.
    if (++g_addsSinceYield >= kAddsPerYield) {
        // Reset before the events run, so additions made by a handler start a new count instead of
        // yielding again at once. Additions 1 to 19 go straight through, and the 20th waits up to
        // 100 ms before it is listed.
        g_addsSinceYield = 0;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        if (m_mapItems.contains(user.uid)) return;
    }
    xlog::logi("[%s]:  uid = %llu  uesr flag = %d", "MemberListItemMgr::updateAddUserItem",
               static_cast<unsigned long long>(user.uid), user.flag);
    if (user.name.isEmpty()) {
        xlog::logi("[%s]: user name is empty, uid = %llu", "MemberListItemMgr::updateAddUserItem",
                   static_cast<unsigned long long>(user.uid));
    }
    QStandardItem* item = makeMemberItem(user);
    // Hands the item over to the receiver, which has to put it into the source model: later calls
    // find the row by asking the item. During the signal isListed is still false for this uid.
    emit sigUpdateAddUserItem(item);
    m_mapItems.insert(user.uid, item);
}

void MemberListItemMgr::updateAddUserItems(const QList<MeetingUser>& users) {
    QList<QStandardItem*> items;
    QList<uint64_t> uids;
    QSet<uint64_t> batch;
    items.reserve(users.size());
    for (const MeetingUser& user : users) {
        // The map is filled only after the signal, so admissible cannot see a repeat within the
        // list; the batch set does. Uids 5, 0, 5, 8 with none listed give rows for 5 and 8.
        if (!admissible(user) || batch.contains(user.uid)) continue;
        batch.insert(user.uid);
        items << makeMemberItem(user);
        uids << user.uid;
    }
    if (items.isEmpty()) return;
    xlog::logi("[%s]: %d members", "MemberListItemMgr::updateAddUserItems", items.size());
    // One signal for the whole batch lets the receiver insert and sort once. The uids list runs
    // parallel to the items, so the loop below can pair them by index.
    emit sigUpdateAddUserItems(items);
    for (int i = 0; i < items.size(); ++i) {
        m_mapItems.insert(uids.at(i), items.at(i));
    }
}

void MemberListItemMgr::onQueryGuestUserInfoRes(QList<MeetingUser> users) { updateAddUserItems(users); }

void MemberListItemMgr::updateDelUserItem(MeetingUser user) {
    if (user.uid == 0) return;
    auto found = m_mapItems.constFind(user.uid);
    if (found == m_mapItems.constEnd()) return;
    // The row number is taken while the item still exists. Afterwards just the uid is used, since
    // the receiver may have deleted the item or changed the map.
    emit sigUpdateDelUserItem(found.value()->row());
    m_mapItems.remove(user.uid);
}

void MemberListItemMgr::updateUserInfo(MeetingUser user) {
    if (user.uid == 0) {
        xlog::logi("[%s]: user.uid = 0", "MemberListItemMgr::updateUserInfo");
        return;
    }
    auto found = m_mapItems.constFind(user.uid);
    if (found == m_mapItems.constEnd()) return;
    // The member's own row is written first, then the mark is taken from the previous holder, so a
    // handover touches two rows.
    emit sigUpdateUserInfo(found.value()->row(), user);
    // The previous holder of the host or speaker mark is rewritten from its current record, even
    // when no event of its own arrives.
    if (user.role == kMemberRoleHost) {
        if (m_nHostUid != user.uid) {
            // With no host so far this looks up uid 0, which is never listed, and finds nothing; a
            // host who has left is passed over the same way. If 12 takes over from 11, row 11 gets
            // its current record, or role 0 when the roster no longer has it.
            auto previous = m_mapItems.constFind(m_nHostUid);
            if (previous != m_mapItems.constEnd()) {
                emit sigUpdateUserRole(previous.value()->row(), previousHolder(adapter(), m_nHostUid, true));
            }
        }
        m_nHostUid = user.uid;
    }
    if (user.speaker == kMemberSpeaker) {
        if (m_nSpeakerUid != user.uid) {
            auto previous = m_mapItems.constFind(m_nSpeakerUid);
            if (previous != m_mapItems.constEnd()) {
                emit sigUpdateUserSpeak(previous.value()->row(), previousHolder(adapter(), m_nSpeakerUid, false));
            }
        }
        // Kept even if the previous speaker had no row, so the next handover starts from the right
        // member.
        m_nSpeakerUid = user.uid;
    }
}

void MemberListItemMgr::clearUserItems() {
    // Emptied before the signal, because the receiver may delete the items and the map must not
    // point at them by then. Both marks are forgotten too, so the next meeting's first host has no
    // predecessor to rewrite.
    m_mapItems.clear();
    m_nHostUid = 0;
    m_nSpeakerUid = 0;
    emit sigClearList();
}
