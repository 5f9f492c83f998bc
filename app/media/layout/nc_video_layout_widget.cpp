/*
 * Keeps the video tiles of a meeting in one area and reuses them as members and screen shares come
 * and go. m_useWidgetQueue holds the tiles on view, and its order is the layout order: the front
 * tile gets the first rectangle. The two maps find a tile by its user key, while the free queues
 * hold tiles given up by a removal until the next add takes them. An add or a removal changes
 * queue and map first, then runs a layout pass, then emits playerChange. Volume, role and speaker
 * updates go straight to the tiles in use, matched by uid, without a new layout.
 */
#include "media/layout/nc_video_layout_widget.h"

#include <QResizeEvent>

#include <journal/xlog.h>

#include "media/layout/tile_geometry.h"
#include "media/video/member_directory.h"

using kelo::video::UserKey;

// fmt has to be a string literal, because it is joined to the prefix at compile time. The ## drops
// the comma before an empty argument list, so a plain message works too.
#define LAYOUT_LOG(fmt, ...) xlog::logi("[%s]: " fmt, __func__, ##__VA_ARGS__)

// The factory is kept as a member because tiles are made on demand later, and each new one is
// handed it.
NCVideoLayoutWidget::NCVideoLayoutWidget(QWidget* parent, kelo::tiles::RendererFactory factory)
    : NCWidget(parent), m_factory(std::move(factory)) {
    setObjectName(QStringLiteral("NCVideoLayoutWidget"));
    // The meeting's voice levels arrive on its own thread through a queued connection.
    qRegisterMetaType<QMap<qulonglong, int>>("QMap<qulonglong,int>");
    setBackgroundColor(QColor(QStringLiteral("#111111")));
    LAYOUT_LOG("NCVideoLayoutWidget Track Time");
    // One share tile is made ahead, so the first addSharePlayer takes it from the free queue
    // instead of building one.
    m_freeShareWidgetQueue << makeShareTile();
}

NCVideoLayoutWidget::~NCVideoLayoutWidget() {
    // Parked member tiles have no parent: they are deleted here; the rest go with the children.
    for (NCUserVideoWidget* tile : m_freeWidgetQueue) {
        if (tile->parent() == nullptr) {
            delete tile;
        }
    }
}

// The signal is connected here, once per tile. A reused tile keeps its connection; connecting
// again at each reuse would pass one full-screen wish on several times.
NCShareVideoWidget* NCVideoLayoutWidget::makeShareTile() {
    auto* tile = new NCShareVideoWidget(this, m_factory);
    tile->setObjectName(QStringLiteral("NCShareVideoWidget"));
    connect(tile, &NCVideoWidget::videoIsFullScreen, this, &NCVideoLayoutWidget::videoIsFullScreen);
    return tile;
}

// A share tile carries its sharer's uid, so the uid alone would also match the user's own shared
// screen; that one does not count as the user's own tile.
bool NCVideoLayoutWidget::isMine(const NCVideoWidget* tile) const {
    return tile->getUserKey().uid == kelo::tiles::memberDirectory()->myUserKey().uid && !tile->isShareTile();
}

// Tells whether the grid (true) or the focus layout (false) suits the present queue. Focus is for
// two tiles on the first page, or for a share tile in front. The empty case must come first, as
// first() needs an element. layoutView may still overrule a false.
bool NCVideoLayoutWidget::standardIsNormal() const {
    if (m_useWidgetQueue.isEmpty()) {
        return true;
    }
    if ((m_useWidgetQueue.size() == 2 && m_bIsFirstPage) || m_useWidgetQueue.first()->isShareTile()) {
        LAYOUT_LOG("layoutView(false)");
        return false;
    }
    return true;
}

// Adding a key that already has a tile returns that tile and triggers neither a layout nor
// playerChange, so a repeated add is harmless.
NCUserVideoWidget* NCVideoLayoutWidget::addPlayer(const UserKey& key) {
    LAYOUT_LOG("add player uid = :%s, UseSize=%d, FreeSize=%d", key.toString().c_str(), m_useWidgetQueue.size(),
               m_freeWidgetQueue.size());
    if (m_userWidgetMap.contains(key)) {
        return m_userWidgetMap.value(key);
    }
    NCUserVideoWidget* tile = nullptr;
    if (!m_freeWidgetQueue.isEmpty()) {
        tile = m_freeWidgetQueue.takeFirst();
    } else {
        tile = new NCUserVideoWidget(this, m_factory);
        tile->initTileStyle();
        connect(tile, &NCVideoWidget::videoIsFullScreen, this, &NCVideoLayoutWidget::videoIsFullScreen);
    }
    // setParent also hides a widget; the show() in layoutView brings the tile back.
    if (tile->parentWidget() != this) {
        tile->setParent(this);
    }
    tile->setUserKey(key);
    m_useWidgetQueue.append(tile);
    m_userWidgetMap.insert(key, tile);
    // Asked after the append, so the new tile counts: the second tile on the first page makes the
    // queue two long and switches to the focus layout.
    layoutView(standardIsNormal());
    emit playerChange();
    return tile;
}

// Unlike addPlayer, a key that is already sharing yields null rather than its tile, so callers
// must be ready for null.
NCShareVideoWidget* NCVideoLayoutWidget::addSharePlayer(const UserKey& key) {
    LAYOUT_LOG("uid=%s", key.toString().c_str());
    if (m_shareWidgetMap.contains(key)) {
        LAYOUT_LOG("user=%s had been shared", key.toString().c_str());
        return nullptr;
    }
    NCShareVideoWidget* tile = nullptr;
    if (!m_freeShareWidgetQueue.isEmpty()) {
        tile = m_freeShareWidgetQueue.takeFirst();
    } else {
        LAYOUT_LOG("new VMShareVideoWidget()");
        tile = makeShareTile();
    }
    if (tile->parentWidget() != this) {
        tile->setParent(this);
    }
    tile->setUserKey(key);
    // A share goes to the front, ahead of the member tiles, since the front tile gets the first
    // focus rectangle. A newer share therefore stands before an older one.
    m_useWidgetQueue.prepend(tile);
    m_shareWidgetMap.insert(key, tile);
    // Remembered for resizeEvent, which has to choose the focus layout again while a share is on
    // view.
    m_isFocus = true;
    layoutShareView();
    emit playerChange();
    return tile;
}

NCUserVideoWidget* NCVideoLayoutWidget::removePlayer(const UserKey& key) {
    LAYOUT_LOG("remove player uid = :%s, UseSize=%d, FreeSize=%d", key.toString().c_str(), m_useWidgetQueue.size(),
               m_freeWidgetQueue.size());
    NCUserVideoWidget* tile = m_userWidgetMap.value(key, nullptr);
    if (!tile) {
        return nullptr;
    }
    // A parked tile stays a hidden child of this widget: moved out of the window and back, its
    // OpenGL view would lose its context, shaders and textures and make them anew at the next
    // page change (and the driver keeps a little of every context it made). It shows nothing of
    // its last member: no key, no picture, no geometry, and keeps no frame buffer of its last
    // size (shrunk before it is hidden, as a hidden view is not resized).
    tile->setUserKey(UserKey());
    tile->clearVideo();
    tile->shrinkRenderer();
    // Hidden and collapsed here rather than left to park(), because layoutView returns before its
    // parking loops when this was the last tile in use.
    tile->hide();
    tile->setGeometry(0, 0, 0, 0);
    if (m_useWidgetQueue.removeOne(tile)) {
        m_freeWidgetQueue.append(tile);
    }
    m_userWidgetMap.remove(key);
    // With two tiles left the other member goes in front and the user's own tile second: [me, B]
    // becomes [B, me]. This must precede the layout, which hands out rectangles by queue order.
    if (m_useWidgetQueue.size() == 2 && isMine(m_useWidgetQueue.first())) {
        m_useWidgetQueue.append(m_useWidgetQueue.takeFirst());
    }
    bool isNormal;
    if (m_useWidgetQueue.size() == 2) {
        isNormal = false;
    } else if (m_useWidgetQueue.isEmpty()) {
        isNormal = true;
    } else {
        isNormal = !m_useWidgetQueue.first()->isShareTile();
    }
    layoutView(isNormal);
    emit playerChange();
    return tile;
}

// Removes several members with one layout and one playerChange at the end, where removePlayer
// would do both for each key. Unknown keys are skipped, so the result can be shorter than keys.
QList<NCUserVideoWidget*> NCVideoLayoutWidget::removePlayers(const QList<UserKey>& keys) {
    QList<NCUserVideoWidget*> result;
    for (const UserKey& key : keys) {
        NCUserVideoWidget* tile = m_userWidgetMap.value(key, nullptr);
        if (!tile) {
            LAYOUT_LOG("dont't find player:%s", key.toString().c_str());
            continue;
        }
        // The tile keeps its parent until reused, but shows nothing of its member any more.
        tile->setUserKey(UserKey());
        tile->clearVideo();
        if (m_useWidgetQueue.removeOne(tile)) {
            m_freeWidgetQueue.append(tile);
        }
        m_userWidgetMap.remove(key);
        result << tile;
    }
    LAYOUT_LOG("layoutView(false)");
    layoutView(false);
    emit playerChange();
    return result;
}

NCShareVideoWidget* NCVideoLayoutWidget::removeSharePlayer(const UserKey& key) {
    LAYOUT_LOG("uid=%s", key.toString().c_str());
    NCShareVideoWidget* tile = m_shareWidgetMap.value(key, nullptr);
    if (!tile) {
        LAYOUT_LOG("user = %s don't sharing", key.toString().c_str());
        return nullptr;
    }
    if (m_useWidgetQueue.removeOne(tile)) {
        m_freeShareWidgetQueue.append(tile);
    }
    m_shareWidgetMap.remove(key);
    // Another share may still be running. Its tile is then at the front and the focus layout
    // stays; otherwise m_isFocus is cleared so that later resizes return to the normal layout.
    if (!m_useWidgetQueue.isEmpty() && m_useWidgetQueue.first()->isShareTile()) {
        layoutShareView();
    } else {
        m_isFocus = false;
        if (m_useWidgetQueue.size() == 2) {
            // Picks the member who is not the user for the front: for [me, B] index 1 is moved
            // forward, for [B, me] index 0 stays where it is.
            focusLayoutView(isMine(m_useWidgetQueue.first()) ? 1 : 0);
        } else {
            layoutView(true);
        }
    }
    emit playerChange();
    return tile;
}

void NCVideoLayoutWidget::removeMemberPlayers() {
    // removePlayer takes entries out of m_userWidgetMap, which would invalidate an iterator over
    // it. The copy also keeps alive the key that is passed by reference while its entry is
    // removed.
    const auto copy = m_userWidgetMap;
    for (auto it = copy.cbegin(); it != copy.cend(); ++it) {
        removePlayer(it.key());
    }
}

void NCVideoLayoutWidget::reconcilePlayersAfterJoin(const QStringList& uids) {
    QList<uint64_t> kept;
    for (const QString& text : uids) {
        // Uids are 64-bit; a text that is not a number keeps no one.
        bool ok = false;
        const qulonglong uid = text.trimmed().toULongLong(&ok, 10);
        kept << (ok ? uid : 0);
    }
    const auto copy = m_userWidgetMap;
    for (auto it = copy.cbegin(); it != copy.cend(); ++it) {
        if (!kept.contains(it.key().uid)) {
            removePlayer(it.key());
        }
    }
}

// The queue is rebuilt in the given order, by uid. A uid without a tile in use adds nothing: order
// 3, 9, 1 with tiles for 1 and 3 gives 3, 1.
void NCVideoLayoutWidget::sortByModel(std::vector<UserKey> order) {
    QList<NCVideoWidget*> sorted;
    for (const UserKey& key : order) {
        for (NCVideoWidget* tile : m_useWidgetQueue) {
            if (tile->getUserKey().uid == key.uid) {
                sorted << tile;
                break;
            }
        }
    }
    m_useWidgetQueue = sorted;
    layoutView(standardIsNormal());
}

// size only decides whether there is anything to lay out. The grid is built from m_splitViewCount,
// or from 1 when the meeting has a single member or the front tile's member has speaker 1. The
// rectangle count can thus differ from the tile count, which layoutView has to allow for.
QVector<QRect> NCVideoLayoutWidget::getLayoutRect(int size) const {
    LAYOUT_LOG("size=%d", size);
    if (size <= 0) {
        return {};
    }
    int k = m_splitViewCount;
    const kelo::tiles::TileMember first = m_useWidgetQueue.isEmpty()
                                              ? kelo::tiles::TileMember()
                                              : kelo::tiles::memberDirectory()->member(m_useWidgetQueue.first()->getUserKey().uid);
    if (kelo::tiles::memberDirectory()->memberCount() == 1 || first.speaker == 1) {
        k = 1;
        LAYOUT_LOG("nSize=1");
    } else {
        LAYOUT_LOG("nSize=%d", k);
    }
    return kelo::tiles::gridRects(k, width(), height());
}

QVector<QRect> NCVideoLayoutWidget::getFocusLayoutRect(int size) const {
    LAYOUT_LOG("size=%d", size);
    // True only for [me, other]. It tells focusRects that the user's own tile is in front of the
    // one other tile.
    const bool smallFirst = m_useWidgetQueue.size() == 2 && isMine(m_useWidgetQueue.first());
    return kelo::tiles::focusRects(size, width(), height(), smallFirst);
}

// isNormal is a wish, not a command: a single tile, or a front member with speaker 1, turns it to
// true. The rectangles are then chosen from the mode, m_noVideoFilter and m_userNum, and given to
// the tiles by index. m_userNum is what setUserNum last stored and need not equal the number of
// tiles in use.
void NCVideoLayoutWidget::layoutView(bool isNormal) {
    LAYOUT_LOG("isNormal:%d", isNormal ? 1 : 0);
    if (!m_useWidgetQueue.isEmpty()) {
        const kelo::tiles::TileMember first =
            kelo::tiles::memberDirectory()->member(m_useWidgetQueue.first()->getUserKey().uid);
        if (m_useWidgetQueue.size() == 1 || first.speaker == 1) {
            LAYOUT_LOG("isNormal=true");
            isNormal = true;
        }
    }
    LAYOUT_LOG("useSize=%d", m_useWidgetQueue.size());
    if (m_useWidgetQueue.isEmpty()) {
        return;
    }
    LAYOUT_LOG("m_noVideoFilter:%d", m_noVideoFilter ? 1 : 0);
    const int n = m_useWidgetQueue.size();
    QVector<QRect> rects;
    const bool noneMine = n == 2 && !isMine(m_useWidgetQueue.at(0)) && !isMine(m_useWidgetQueue.at(1));
    // Two tiles, neither of them the user's own, in a meeting counted as two: they share a
    // two-part grid as equals, whatever isNormal says.
    if (m_noVideoFilter && n == 2 && m_userNum == 2 && noneMine) {
        rects = kelo::tiles::gridRects(2, width(), height());
    } else if (isNormal) {
        if (m_noVideoFilter && (m_userNum == 1 || m_userNum == 2)) {
            rects = getFocusLayoutRect(n);
        }
        // Reached with rects still empty when the filter is off or m_userNum is neither 1 nor 2.
        // For example, m_userNum 5 gives the grid and m_userNum 2 gives the focus rectangles.
        if (rects.isEmpty() || !m_noVideoFilter) {
            rects = m_userNum == 2 ? getFocusLayoutRect(n) : getLayoutRect(n);
        }
    } else {
        rects = getFocusLayoutRect(n);
    }
    LAYOUT_LOG("rect.size=%d", rects.size());
    LAYOUT_LOG("allSize=%d", m_userWidgetMap.size());
    LAYOUT_LOG("useSize=%d", n);
    for (int i = 0; i < rects.size(); ++i) {
        // A grid may have more places than there are tiles: with four rectangles and three tiles,
        // index 3 is passed over.
        if (i >= m_useWidgetQueue.size()) {
            LAYOUT_LOG("m_useWidgetQueue.size() <= nIndex");
            continue;
        }
        NCVideoWidget* tile = m_useWidgetQueue.at(i);
        if (!tile) {
            LAYOUT_LOG("pVideoWidget=nullptr");
            continue;
        }
        // A tile from the free queue may still be hidden by removePlayer, and geometry alone would
        // not make it visible.
        tile->show();
        tile->setTileGeometry(rects.at(i));
        const QRect& r = rects.at(i);
        LAYOUT_LOG("idx=%d,x=%d,y=%d,height=%d,width=%d", i, r.x(), r.y(), r.height(), r.width());
    }
    // In a two-part layout the lower tile goes on top, or the bigger one could cover it: heights
    // 720 and 180 put the second above the first. For equal heights the first is raised.
    if (rects.size() == 2 && n >= 2) {
        NCVideoWidget* a = m_useWidgetQueue.at(0);
        NCVideoWidget* b = m_useWidgetQueue.at(1);
        if (a->height() > b->height()) {
            a->lower();
            b->raise();
            LAYOUT_LOG("lower idx:0 height:%d;raise idx:1 height:%d", a->height(), b->height());
        } else {
            b->lower();
            a->raise();
            LAYOUT_LOG("lower idx:1 height:%d;raise idx:0 height:%d", b->height(), a->height());
        }
    }
    LAYOUT_LOG("freeSize=%d", m_freeWidgetQueue.size());
    for (NCUserVideoWidget* tile : m_freeWidgetQueue) {
        park(tile);
    }
    LAYOUT_LOG("freeShareSize=%d", m_freeShareWidgetQueue.size());
    for (NCShareVideoWidget* tile : m_freeShareWidgetQueue) {
        park(tile);
    }
    // Puts the whole area beneath its sibling widgets, so that raising tiles inside it does not
    // bring it in front of them.
    lower();
}

// Gives a free tile an empty rectangle instead of deleting it. Each layout pass calls this for
// tiles that may be parked already, so its steps must bear repetition.
void NCVideoLayoutWidget::park(NCVideoWidget* tile) {
    tile->stopAnimation();
    tile->shrinkRenderer();
    tile->setTileGeometry(QRect(0, 0, 0, 0));
}

// Takes the focus rectangles directly. Going through layoutView(true or false) would turn to the
// normal layout when the share is the only tile or its sharer has speaker 1.
void NCVideoLayoutWidget::layoutShareView() {
    const QVector<QRect> rects = getFocusLayoutRect(m_useWidgetQueue.size());
    for (int i = 0; i < rects.size() && i < m_useWidgetQueue.size(); ++i) {
        m_useWidgetQueue.at(i)->setTileGeometry(rects.at(i));
    }
    LAYOUT_LOG("freeSize=%d", m_freeWidgetQueue.size());
    for (NCUserVideoWidget* tile : m_freeWidgetQueue) {
        const QRect before = tile->geometry();
        LAYOUT_LOG("free widget =%s, %p", tile->getUserKey().toString().c_str(), static_cast<void*>(tile));
        LAYOUT_LOG("free widget Before uid=%s, rect: x=%d,y=%d,w=%d,h=%d", tile->getUserKey().toString().c_str(),
                   before.x(), before.y(), before.width(), before.height());
        park(tile);
        const QRect after = tile->geometry();
        LAYOUT_LOG("free widget After uid=%s, rect: x=%d,y=%d,w=%d,h=%d", tile->getUserKey().toString().c_str(),
                   after.x(), after.y(), after.width(), after.height());
    }
    lower();
}

void NCVideoLayoutWidget::focusLayoutView(int index) {
    if (index < 0 || index >= m_useWidgetQueue.size()) {
        return;
    }
    // takeAt runs before prepend, so the tile is never in the queue twice: index 2 of [A, B, C]
    // gives [C, A, B]. The range check above is what makes takeAt valid.
    m_useWidgetQueue.prepend(m_useWidgetQueue.takeAt(index));
    LAYOUT_LOG("layoutView(false)");
    layoutView(false);
}

NCUserVideoWidget* NCVideoLayoutWidget::getPlayer(const UserKey& key) const {
    return m_userWidgetMap.value(key, nullptr);
}

UserKey NCVideoLayoutWidget::getShareUserKey() const {
    // firstKey() needs a non-empty map, hence the test. With several shares this is the lowest key
    // in map order, not the share started last.
    return m_shareWidgetMap.isEmpty() ? UserKey() : m_shareWidgetMap.firstKey();
}

NCShareVideoWidget* NCVideoLayoutWidget::getSharePlayer() const {
    return m_shareWidgetMap.value(getShareUserKey(), nullptr);
}

void NCVideoLayoutWidget::setMeetingName(const UserKey& key, const QString& name) {
    m_meetingName = name;
    for (auto it = m_userWidgetMap.cbegin(); it != m_userWidgetMap.cend(); ++it) {
        if (it.key().uid == key.uid && !it.value()->isShareTile()) {
            // An empty name falls back to the uid as text, so uid 1042 is given "1042". Every
            // member tile with this uid is updated, while m_meetingName keeps the name as it came.
            it.value()->setMeetingName(name.isEmpty() ? QString::number(key.uid) : name);
        }
    }
}

void NCVideoLayoutWidget::setCameraStatus(const UserKey& key, bool open) {
    LAYOUT_LOG(" uid = %llu, open=%d", static_cast<unsigned long long>(key.uid), open ? 1 : 0);
    if (NCUserVideoWidget* tile = getPlayer(key)) {
        tile->setCameraStatus(open);
    }
}

// Only role 4 is acted on, and it has one holder: giving it to a uid resets the tiles of all other
// uids in use to 0. Any other role type changes nothing, so the role leaves a uid only when
// another is named.
void NCVideoLayoutWidget::setRole(uint64_t uid, int roleType) {
    LAYOUT_LOG("nUid=%llu, nRoleType=%d", static_cast<unsigned long long>(uid), roleType);
    if (roleType != 4) {
        return;
    }
    for (NCVideoWidget* tile : m_useWidgetQueue) {
        const int role = tile->getUserKey().uid == uid ? 4 : 0;
        tile->setRole(role);
    }
}

// Status 1 is exclusive: for uid 7 among tiles 5, 7 and 9 the tiles get 0, 1, 0, so the loop has
// to visit them all. Any other status concerns just that uid and ends at its first tile.
void NCVideoLayoutWidget::setSpeakerStatus(uint64_t uid, int status) {
    for (NCVideoWidget* tile : m_useWidgetQueue) {
        const bool match = tile->getUserKey().uid == uid;
        if (status == 1) {
            tile->setSpeakerStatus(match ? 1 : 0);
        } else if (match) {
            tile->setSpeakerStatus(status);
            break;
        }
    }
}

void NCVideoLayoutWidget::setAllMute() {
    for (NCVideoWidget* tile : m_useWidgetQueue) {
        // The tile that setRole gave role 4 is left out.
        if (tile->getRole() != 4) {
            tile->setMicStatus(true);
        }
    }
}

// Only stores the number; it takes effect at the next layoutView.
void NCVideoLayoutWidget::setUserNum(int num) {
    LAYOUT_LOG("num=%d", num);
    m_userNum = num;
}

void NCVideoLayoutWidget::volumeChange(QMap<qulonglong, int> levels) {
    const uint64_t myUid = kelo::tiles::memberDirectory()->myUserKey().uid;
    for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
        // A level under uid 0 belongs to the local user, whose tile carries the real uid, so it is
        // translated before the search.
        const uint64_t uid = it.key() == 0 ? myUid : it.key();
        // No break after a match: a member who also shares has two tiles with one uid, and both
        // get the level.
        for (NCVideoWidget* tile : m_useWidgetQueue) {
            if (tile->getUserKey().uid == uid) {
                tile->setVolume(it.value());
            }
        }
    }
}

void NCVideoLayoutWidget::resizeEvent(QResizeEvent* event) {
    LAYOUT_LOG("width=%d,height=%d", event->size().width(), event->size().height());
    LAYOUT_LOG("layoutView(!m_isFocus), m_isFocus=%d", m_isFocus ? 1 : 0);
    // The tiles are placed by hand, not by a QLayout, so each resize must compute them anew. Qt
    // has already set the new size when this event arrives, so width() and height() are current.
    layoutView(!m_isFocus);
    NCWidget::resizeEvent(event);
}

void NCVideoLayoutWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // The area's own surface only: a double click on a tile is the tile's full-screen wish, which
    // the tile has passed on already; a second request here would undo it.
    QWidget* hit = childAt(event->pos());
    // childAt returns the deepest widget under the pointer, such as a label inside a tile.
    // Climbing to the direct child of this area finds the tile itself; a click on bare surface
    // leaves hit null, and the cast below then fails as intended.
    while (hit != nullptr && hit->parentWidget() != this) {
        hit = hit->parentWidget();
    }
    if (qobject_cast<NCVideoWidget*>(hit) == nullptr) {
        emit setLayoutFullScreen();
    }
    NCWidget::mouseDoubleClickEvent(event);
}
