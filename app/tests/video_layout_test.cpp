// The tile layout widget with stand-in renderers: members added, removed and sorted, the grid,
// the two-member focus and the share placements, marks by 64-bit uid, and pooled tiles that
// come back without their last member's key, picture or place.
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_top_widget.h"
#include "shell/widgets/nc_name_widget.h"
#include "tile_test_support.h"
#include "shell/widgets/user_mic_widget.h"
#include "widget_test_support.h"

using kelo::test::grey;
using kelo::test::standIn;
using kelo::test::standInFactory;
using VideoKey = kelo::video::UserKey;

namespace {

// Only the uid varies between the keys built here, so two of them name the same member exactly
// when their uids are equal.
VideoKey key(quint64 uid) { return VideoKey(uid, 1, 4); }

// A fresh area for one test: 1280x720 with four tiles a page, which is where the expected
// rectangles come from (a grid cell is 640x360). The directory is declared before the widget, so
// it is built first and destroyed last.
struct Area {
    kelo::test::TestDirectory dir;
    NCVideoLayoutWidget widget{nullptr, standInFactory()};
    Area() {
        widget.resize(1280, 720);
        widget.setSplitViewCount(4);
        widget.setUserNum(5);
    }
    // Uids in the order of the widget's queue, which is the order under test. A share tile in the
    // queue adds the uid of its own key.
    QList<quint64> order() const {
        QList<quint64> uids;
        for (NCVideoWidget* t : widget.getUseWidgetQueue()) {
            uids << t->getUserKey().uid;
        }
        return uids;
    }
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the rows for the slot it
// is named after. Most tests build their own Area, drive the layout widget through its public
// calls, and then read back queue order, geometry and the free-tile counts, so no state passes
// from one test to the next.
class VideoLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void addRemoveSort() {
        Area a;
        QSignalSpy changes(&a.widget, &NCVideoLayoutWidget::playerChange);
        NCUserVideoWidget* t1 = a.widget.addPlayer(key(11));
        a.widget.addPlayer(key(12));
        a.widget.addPlayer(key(13));
        QCOMPARE(changes.count(), 3);
        // The same member again: the same tile, no relayout and no signal.
        QCOMPARE(a.widget.addPlayer(key(11)), t1);
        QCOMPARE(changes.count(), 3);
        QCOMPARE(a.order(), (QList<quint64>{11, 12, 13}));
        // Sorting reorders the queue but is not a change of players: the signal count below stays
        // at 3.
        a.widget.sortByModel({key(13), key(11), key(12)});
        QCOMPARE(a.order(), (QList<quint64>{13, 11, 12}));
        QCOMPARE(changes.count(), 3);
        QCOMPARE(a.widget.removePlayer(key(11)), t1);
        // The second removal finds no tile, returns null and emits nothing. That is why the count
        // ends at 4 (three adds and one removal) and the pool holds one tile, not two.
        QCOMPARE(a.widget.removePlayer(key(11)), static_cast<NCUserVideoWidget*>(nullptr));
        QCOMPARE(a.order(), (QList<quint64>{13, 12}));
        QCOMPARE(a.widget.freeTileCount(), 1);
        QCOMPARE(changes.count(), 4);
    }

    // Three members on a four-tile page: the first three cells of the grid.
    void gridPlacement() {
        Area a;
        // Marked as a later page before the adds, so the plain grid is what gets checked. With two
        // columns of 640 and two rows of 360, index 2 starts the second row at (0, 360).
        a.widget.setIsFirstPage(false);
        for (quint64 uid : {11, 12, 13}) {
            a.widget.addPlayer(key(uid));
        }
        const QList<NCVideoWidget*> tiles = a.widget.getUseWidgetQueue();
        QCOMPARE(tiles.at(0)->geometry(), QRect(0, 0, 640, 360));
        QCOMPARE(tiles.at(1)->geometry(), QRect(640, 0, 640, 360));
        QCOMPARE(tiles.at(2)->geometry(), QRect(0, 360, 640, 360));
    }

    void twoMembers_data() {
        QTest::addColumn<bool>("firstPage");
        QTest::addColumn<QRect>("other");
        QTest::addColumn<QRect>("mine");
        // The small picture ends 25 pixels from the right edge (975 + 280 = 1255 of 1280), and its
        // height matches 280 * 9 / 16 = 157.5 cut to 157.
        QTest::newRow("first page: focus") << true << QRect(0, 0, 1280, 720) << QRect(975, 24, 280, 157);
        // No focus here: uid 500 was added first and takes cell 0, and uid 42 takes cell 1 at x =
        // 640.
        QTest::newRow("later page: grid in added order") << false << QRect(640, 0, 640, 360) << QRect(0, 0, 640, 360);
    }
    void twoMembers() {
        QFETCH(bool, firstPage);
        QFETCH(QRect, other);
        QFETCH(QRect, mine);
        Area a;
        a.widget.setIsFirstPage(firstPage);
        // The local user, 500, is added before the other member, so the focus cannot come from the
        // order of adding.
        NCUserVideoWidget* myTile = a.widget.addPlayer(key(500));
        NCUserVideoWidget* otherTile = a.widget.addPlayer(key(42));
        if (!firstPage) {
            // The later page is laid out again explicitly before the geometry is read; the
            // first-page row relies on the layout that the adds set off.
            a.widget.layoutView(true);
        }
        QCOMPARE(otherTile->geometry(), other);
        QCOMPARE(myTile->geometry(), mine);
        if (firstPage) {
            // The small picture stands above the full one.
            const QObjectList kids = a.widget.children();
            // Qt keeps child widgets in stacking order and raise() moves a child to the end of the
            // list, so the higher index is painted on top.
            QVERIFY(kids.indexOf(myTile) > kids.indexOf(otherTile));
        }
    }

    void removeLeavesLocalUserLast() {
        Area a;
        for (quint64 uid : {500, 42, 43}) {
            a.widget.addPlayer(key(uid));
        }
        // Going from three members to two brings in the focus placement. By order of adding the
        // queue would read 500, 42; the local user is moved behind the other member.
        a.widget.removePlayer(key(43));
        QCOMPARE(a.order(), (QList<quint64>{42, 500}));
        QCOMPARE(a.widget.getPlayer(key(42))->geometry(), QRect(0, 0, 1280, 720));
        QCOMPARE(a.widget.getPlayer(key(500))->geometry(), QRect(975, 24, 280, 157));
    }

    void sharePlacement() {
        Area a;
        a.widget.addPlayer(key(11));
        a.widget.addPlayer(key(12));
        a.widget.addPlayer(key(13));
        NCShareVideoWidget* share = a.widget.addSharePlayer(key(12));
        QVERIFY(share);
        // Unlike addPlayer, which hands back the existing tile, a second share for the same member
        // gives null.
        QVERIFY(!a.widget.addSharePlayer(key(12)));
        QVERIFY(a.widget.isFocus());
        QCOMPARE(a.widget.getUseWidgetQueue().first(), share);
        // The share takes the full height and nine tenths of the width (1152 of 1280), leaving a
        // strip of 128 pixels.
        QCOMPARE(share->geometry(), QRect(0, 0, 1152, 720));
        QCOMPARE(a.widget.getShareUserKey().uid, quint64(12));
        // The member with a share keeps only the share's place when sorted.
        a.widget.sortByModel({key(12), key(11), key(13)});
        QCOMPARE(a.widget.getUseWidgetQueue().first(), share);
        QCOMPARE(a.widget.removeSharePlayer(key(12)), share);
        QVERIFY(!a.widget.isFocus());
        // Share tiles are counted in a free pool of their own, apart from freeTileCount().
        QCOMPARE(a.widget.freeShareTileCount(), 1);
    }

    // A share with six other tiles has no rectangles: every tile keeps its place.
    void crowdedShareKeepsPlaces() {
        Area a;
        // Nine tiles a page, in place of Area's four, leave room for all six members before the
        // share arrives.
        a.widget.setSplitViewCount(9);
        for (quint64 uid = 11; uid <= 16; ++uid) {
            a.widget.addPlayer(key(uid));
        }
        QMap<quint64, QRect> before;
        for (NCVideoWidget* t : a.widget.getUseWidgetQueue()) {
            before.insert(t->getUserKey().uid, t->geometry());
        }
        NCShareVideoWidget* share = a.widget.addSharePlayer(key(11));
        QCOMPARE(share->geometry(), QRect(0, 0, 0, 0));
        for (NCVideoWidget* t : a.widget.getUseWidgetQueue()) {
            // The share tile carries uid 11 just like that member's camera tile, so it has to be
            // told apart by its kind and not by its uid.
            if (!t->isShareTile()) {
                QCOMPARE(t->geometry(), before.value(t->getUserKey().uid));
            }
        }
    }

    // A tile given back and reused shows nothing of the member it showed before.
    void reusedTileIsClean() {
        Area a;
        NCUserVideoWidget* tile = a.widget.addPlayer(key(11));
        a.widget.addPlayer(key(12));
        const auto pic = grey(64, 48, 200);
        tile->play(key(11), pic.data(), int(pic.size()), 64, 48);
        // Proves that the picture arrived; without this the check for an empty picture after the
        // removal would mean nothing.
        QVERIFY(!standIn(tile->renderer())->picture.empty());
        a.widget.removePlayer(key(11));
        QCOMPARE(tile->getUserKey().uid, quint64(0));
        QVERIFY(standIn(tile->renderer())->picture.empty());
        QCOMPARE(tile->geometry(), QRect(0, 0, 0, 0));
        // A late picture of the old member is dropped.
        tile->play(key(11), pic.data(), int(pic.size()), 64, 48);
        QVERIFY(standIn(tile->renderer())->picture.empty());
        // The same pointer shows that the tile came out of the pool and was not newly made.
        QCOMPARE(a.widget.addPlayer(key(13)), tile);
        QCOMPARE(tile->getUserKey().uid, quint64(13));
        QCOMPARE(tile->parent(), &a.widget);
        QVERIFY(standIn(tile->renderer())->picture.empty());

        // Given back several at once, the same holds.
        NCUserVideoWidget* t12 = a.widget.getPlayer(key(12));
        t12->play(key(12), pic.data(), int(pic.size()), 64, 48);
        // Uid 99 was not added: the batch has to pass over it and still clear the tile of 12.
        a.widget.removePlayers({key(12), key(99)});
        QCOMPARE(t12->getUserKey().uid, quint64(0));
        QVERIFY(standIn(t12->renderer())->picture.empty());
    }

    void volumeByWideUid() {
        Area a;
        // This is 4294967338, whose low 32 bits are 42. Cut to 32 bits it would be mistaken for
        // the first member.
        const quint64 wide = 0x100000000ULL + 42;
        NCUserVideoWidget* low = a.widget.addPlayer(key(42));
        NCUserVideoWidget* high = a.widget.addPlayer(key(wide));
        NCUserVideoWidget* mine = a.widget.addPlayer(key(500));
        QMap<qulonglong, int> levels;
        levels.insert(wide, 200);
        // A level under uid 0 belongs to the local user and must reach the tile of 500. Uid 42 has
        // no entry and stays at 0.
        levels.insert(0, 90);
        a.widget.volumeChange(levels);
        auto volume = [](NCVideoWidget* t) { return t->overlay()->nameBar()->micWidget()->volume(); };
        QCOMPARE(volume(high), 200);
        QCOMPARE(volume(low), 0);
        QCOMPARE(volume(mine), 90);
    }

    void reconcileByWideUid() {
        Area a;
        const quint64 wide = 0x100000000ULL + 42;
        a.widget.addPlayer(key(42));
        a.widget.addPlayer(key(wide));
        a.widget.addPlayer(key(7));
        // Tiles whose uid is not in the list are removed. "x7" is not a number, so it does not
        // keep 7, and the wide uid does not keep 42.
        a.widget.reconcilePlayersAfterJoin({QString::number(wide), QStringLiteral("x7")});
        QCOMPARE(a.order(), (QList<quint64>{wide}));
        a.widget.reconcilePlayersAfterJoin({});
        QVERIFY(a.widget.getUserPlayerMap().isEmpty());
    }

    void namesAndMarks() {
        Area a;
        a.widget.addPlayer(key(42));
        a.widget.addPlayer(key(43));
        a.widget.setMeetingName(key(42), QString());
        // An empty name falls back to the uid written as text.
        QCOMPARE(a.widget.getPlayer(key(42))->getMeetingName(), QStringLiteral("42"));
        a.widget.setRole(42, 4);
        QCOMPARE(a.widget.getPlayer(key(42))->getRole(), 4);
        QCOMPARE(a.widget.getPlayer(key(43))->getRole(), 0);
        a.widget.setRole(43, 3);
        // Giving 43 a role must leave the role of 42 alone.
        QCOMPARE(a.widget.getPlayer(key(42))->getRole(), 4);
        a.widget.setAllMute();
        QVERIFY(a.widget.getPlayer(key(43))->overlay()->nameBar()->micWidget());
    }

    // A speaker or a meeting of one fills the area with one tile.
    void singleTileFills() {
        Area a;
        a.dir.add(42, QStringLiteral("S"), 1);
        // On a later page three tiles would otherwise form the grid, with 42 in a 640x360 cell as
        // in gridPlacement. Only 42 has a directory entry, and its tile takes the whole area.
        a.widget.setIsFirstPage(false);
        a.widget.addPlayer(key(42));
        a.widget.addPlayer(key(43));
        a.widget.addPlayer(key(44));
        QCOMPARE(a.widget.getPlayer(key(42))->geometry(), QRect(0, 0, 1280, 720));
    }

    // A double click on the area's own surface asks for full screen; one on a tile is the
    // tile's wish alone (the area asking as well would toggle full screen back at once).
    void doubleClickAsksFullScreen() {
        Area a;
        QSignalSpy area(&a.widget, &NCVideoLayoutWidget::setLayoutFullScreen);
        QSignalSpy wish(&a.widget, &NCVideoLayoutWidget::videoIsFullScreen);
        QTest::mouseDClick(&a.widget, Qt::LeftButton);
        QCOMPARE(area.count(), 1);
        QCOMPARE(wish.count(), 0);

        a.widget.show();
        NCUserVideoWidget* tile = a.widget.addPlayer(key(11));
        a.widget.addPlayer(key(12));
        QVERIFY(tile->geometry().isValid());
        // The overlay is the widget under the pointer. Qt passes a mouse event that a child
        // ignores on to its parent, so the unchanged area count shows that the double click stops
        // at the tile.
        QTest::mouseDClick(tile->overlay(), Qt::LeftButton);
        QCOMPARE(wish.count(), 1);
        QCOMPARE(wish.at(0).at(0).toBool(), true);
        QCOMPARE(area.count(), 1);
        QTest::mouseDClick(tile->overlay(), Qt::LeftButton);
        QCOMPARE(wish.count(), 2);
        // The wish alternates: the first double click asks for full screen, the second asks to
        // leave it.
        QCOMPARE(wish.at(1).at(0).toBool(), false);
        QCOMPARE(area.count(), 1);
    }
};

KELO_WIDGET_TEST_MAIN(VideoLayoutTest)
#include "video_layout_test.moc"
