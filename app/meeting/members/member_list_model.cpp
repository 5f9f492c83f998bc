#include "meeting/members/member_list_model.h"

#include <QBrush>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"

namespace {

// The current record of the member who held a mark before; a member the roster no longer has
// keeps its row and uid and only loses the mark.
MeetingUser previousHolder(NCSDKAdapter* adapter, uint64_t uid, bool host) {
    MeetingUser user = adapter->getMeetingUserInfo(uid);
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
bool hasPatternCharacter(const QString& text) {
    static const QString kSpecial = QStringLiteral("\\^$.*+?()[]{}|");
    for (const QChar c : text) {
        if (kSpecial.contains(c)) return true;
    }
    return false;
}

// Additions since the last yield, for every manager of the process.
int g_addsSinceYield = 0;

} // namespace

int memberScore(const MemberSortKey& member, uint64_t myUid) {
    int score = 0;
    if (member.speaker == kMemberSpeaker) score += 5;
    if (member.role > 0) score += 4;
    if (member.uid == myUid) score += 3;
    if (member.camera == kMemberDeviceOpen) score += 1;
    return score;
}

bool memberListedBefore(const MemberSortKey& left, const MemberSortKey& right, uint64_t myUid) {
    if (left.flag == kGuestFlag) {
        return right.flag == kGuestFlag && left.uid > right.uid;
    }
    if (right.flag == kGuestFlag) {
        return true;
    }
    return memberScore(left, myUid) > memberScore(right, myUid);
}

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
    QStandardItem::setData(value, role);
}

MemberSearchPattern::MemberSearchPattern(const QString& text)
    : m_pattern(text.toLower()), m_empty(text.isEmpty()), m_literal(!hasPatternCharacter(m_pattern)) {
    if (!m_empty && !m_literal) {
        m_regExp = QRegExp(m_pattern, Qt::CaseSensitive, QRegExp::RegExp);
        m_valid = m_regExp.isValid();
    }
}

bool MemberItem::matches(const MemberSearchPattern& search) const {
    if (m_lowerName.isEmpty()) return search.matchesSubject(QString::number(m_key.uid));
    return search.matchesSubject(m_lowerName);
}

bool MemberSearchPattern::matches(const QString& name, uint64_t uid) const {
    if (m_empty) return true;
    if (!m_valid) return false;
    return matchesSubject(name.isEmpty() ? QString::number(uid) : name.toLower());
}

bool MemberSearchPattern::matchesSubject(const QString& subject) const {
    if (m_empty) return true;
    if (!m_valid) return false;
    if (m_literal) return subject.contains(m_pattern);
    return m_regExp.indexIn(subject) >= 0;
}

MemberListSortModel::MemberListSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

MemberListSortModel::~MemberListSortModel() = default;

void MemberListSortModel::setMyUid(uint64_t uid) {
    if (m_nMyUid == uid) return;
    m_nMyUid = uid;
    invalidate();
}

void MemberListSortModel::setSearchText(const QString& text) {
    m_search = MemberSearchPattern(text);
    invalidateFilter();
}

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
    m_pItems = qobject_cast<const QStandardItemModel*>(model);
    QSortFilterProxyModel::setSourceModel(model);
}

MemberSortKey MemberListSortModel::keyAt(const QModelIndex& index) const {
    if (m_pItems != nullptr) {
        const QStandardItem* item = m_pItems->itemFromIndex(index);
        if (item != nullptr && item->type() == MemberItem::Type) {
            return static_cast<const MemberItem*>(item)->sortKey();
        }
    }
    return sortKeyOf(index);
}

bool MemberListSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (!left.isValid() || !right.isValid()) return false;
    const MemberSortKey a = keyAt(left);
    const MemberSortKey b = keyAt(right);
    if (memberListedBefore(a, b, m_nMyUid)) return true;
    if (memberListedBefore(b, a, m_nMyUid)) return false;
    // Equal ranks keep the order the members were listed in, also for rows a search shows again.
    return left.row() < right.row();
}

bool MemberListSortModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_search.isEmpty()) return true;
    if (m_pItems != nullptr && !sourceParent.isValid()) {
        const QStandardItem* item = m_pItems->item(sourceRow);
        if (item != nullptr && item->type() == MemberItem::Type) {
            return static_cast<const MemberItem*>(item)->matches(m_search);
        }
    }
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return m_search.matches(index.data(NameRole).toString(), index.data(UidRole).toULongLong());
}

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
    m_pSortModel->sort(0, Qt::AscendingOrder);
}

MemberListModel::~MemberListModel() = default;

NCSDKAdapter* MemberListModel::adapter() const {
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
    if (items.size() == 1) {
        addItem(items.first());
        return;
    }
    xlog::logi("[%s]: add %d", "MemberListItem::addItems", items.size());
    // One insertion of all rows without placing each, then one stable sort of the whole list:
    // rows of equal score stay in the order they were listed, the new ones behind the old.
    m_pSortModel->setDynamicSortFilter(false);
    m_pSourceModel->invisibleRootItem()->appendRows(items);
    m_pSortModel->setDynamicSortFilter(true);
}

void MemberListModel::removeItem(int row) {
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
    emit hostPowerChanged(sdk->getMeetingUserInfo(myUid).role != 0);
}

void MemberListModel::updateUserHeadImage(const QString& url, const QString& headPath) {
    for (int row = 0; row < m_pSourceModel->rowCount(); ++row) {
        QStandardItem* item = m_pSourceModel->item(row);
        if (item != nullptr && item->data(HeadPathRole).toString() == url) {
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
    if (user.uid == 0) return false;
    if (user.flag == kMemberFlagCastEntry) {
        xlog::logi("[%s]: ignore castscreen user, uid = %llu", "MemberListItemMgr::updateAddUserItem",
                   static_cast<unsigned long long>(user.uid));
        return false;
    }
    if (m_mapItems.contains(user.uid)) {
        xlog::logi("[%s]: ignore uid = %llu", "MemberListItemMgr::updateAddUserItem",
                   static_cast<unsigned long long>(user.uid));
        return false;
    }
    return true;
}

void MemberListItemMgr::updateAddUserItem(MeetingUser user) {
    if (!admissible(user)) return;
    // A long run of additions lets the window paint now and then; a handler that ran meanwhile
    // may have listed the member already.
    if (++g_addsSinceYield >= kAddsPerYield) {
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
    emit sigUpdateAddUserItem(item);
    m_mapItems.insert(user.uid, item);
}

void MemberListItemMgr::updateAddUserItems(const QList<MeetingUser>& users) {
    QList<QStandardItem*> items;
    QList<uint64_t> uids;
    QSet<uint64_t> batch;
    items.reserve(users.size());
    for (const MeetingUser& user : users) {
        if (!admissible(user) || batch.contains(user.uid)) continue;
        batch.insert(user.uid);
        items << makeMemberItem(user);
        uids << user.uid;
    }
    if (items.isEmpty()) return;
    xlog::logi("[%s]: %d members", "MemberListItemMgr::updateAddUserItems", items.size());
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
    emit sigUpdateUserInfo(found.value()->row(), user);
    // The previous holder of the host or speaker mark is rewritten from its current record, even
    // when no event of its own arrives.
    if (user.role == kMemberRoleHost) {
        if (m_nHostUid != user.uid) {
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
        m_nSpeakerUid = user.uid;
    }
}

void MemberListItemMgr::clearUserItems() {
    m_mapItems.clear();
    m_nHostUid = 0;
    m_nSpeakerUid = 0;
    emit sigClearList();
}
