// The meeting window's geometry: its first size, the normal, maximised and full-screen
// placements over a table of screens, the panels and overlays, the shadow rings and the key
// rules, without a window.
#include <QtTest>

#include "meeting/window/meeting_geometry.h"
#include "shell/widgets/nc_title_bar.h"

namespace mw = kelo::meetingwindow;

namespace meeting_geometry_test {

// Passed to the placement functions as arguments, so most expected heights are written in terms of
// it. Some literals already contain it: the 664 px stack is 820 - 84 - 32 - 40, and the member
// list's 686 px ends 84 px above the window's bottom. Changing the value means working those out
// again.
constexpr int kBottomBar = 84;
// Also contained in literals: the -52 of the full-screen rows is the 20 px border plus these 32
// px.
constexpr int kTitleBar = 32;

} // namespace meeting_geometry_test

using namespace meeting_geometry_test;

// QtTest runs each private slot as a test and pairs a slot X with X_data, calling X once for each
// row. The expectations are plain numbers worked out by hand, so a changed rule shows up as a
// failed row.
class MeetingGeometryTest : public QObject {
    Q_OBJECT
private slots:
    // Available area x state: the window rectangle and the size of the page widgets.
    void placements_data() {
        QTest::addColumn<QSize>("available");
        // The window is the page plus a 20 px border on each side. The pages fit width = (height -
        // 94) x 16/9: for 1920x1040 the height is 780, so 686 x 16/9 = 1219.6, rounded to 1220 and
        // widened to 1260. When the width is capped, the height follows from it: 800 x 9/16 + 94 =
        // 544, plus 40 gives 584.
        QTest::addColumn<QSize>("first");
        // Fractions are cut here, not rounded, hence 1259 beside the first size's 1260. The origin
        // is half of what the unrounded page leaves free, border not counted: (1366 - 932.98) / 2
        // = 216.5 gives 216. A page wider than the screen gives a negative x, as in the portrait
        // row.
        QTest::addColumn<QRect>("normal");
        QTest::addColumn<QSize>("normalPage");
        // The available area grown by 20 px on every side, so the border falls outside it.
        QTest::addColumn<QRect>("maximised");
        // As wide as the available area, but only 30 px come off the height besides the two bars,
        // where the normal page loses 40: 1080 - 84 - 32 - 30 = 934.
        QTest::addColumn<QSize>("maximisedPage");
        // 1920 x 1080 with a 40 px panel: 75 % of the height, page 1219.6 x 780.
        QTest::newRow("1920x1040") << QSize(1920, 1040) << QSize(1260, 820) << QRect(350, 130, 1259, 820)
                                   << QSize(1219, 820 - kBottomBar - kTitleBar - 40) << QRect(-20, -20, 1960, 1080)
                                   << QSize(1920, 1080 - kBottomBar - kTitleBar - 30);
        // 1366 wide: 85 %; the page 932.98 x 618.8 rounds to 933 x 619, both odd, so 932 x 618.
        QTest::newRow("1366x728") << QSize(1366, 728) << QSize(972, 658) << QRect(216, 54, 972, 658)
                                  << QSize(932, 658 - kBottomBar - kTitleBar - 40) << QRect(-20, -20, 1406, 768)
                                  << QSize(1366, 768 - kBottomBar - kTitleBar - 30);
        // 1100 wide: 96 % for the first size only; the normal geometry keeps 85 %.
        QTest::newRow("1100x700") << QSize(1100, 700) << QSize(1068, 712) << QRect(104, 52, 930, 635)
                                  << QSize(890, 635 - kBottomBar - kTitleBar - 40) << QRect(-20, -20, 1140, 740)
                                  << QSize(1100, 740 - kBottomBar - kTitleBar - 30);
        // Tall and narrow: the first page is clamped to the screen width, the normal one is not.
        QTest::newRow("800x1240 portrait") << QSize(800, 1240) << QSize(840, 584) << QRect(-453, 93, 1746, 1094)
                                           << QSize(1706, 1094 - kBottomBar - kTitleBar - 40)
                                           << QRect(-20, -20, 840, 1280)
                                           << QSize(800, 1280 - kBottomBar - kTitleBar - 30);
        // Large screen: the page stops at 2560 wide.
        QTest::newRow("3840x2160") << QSize(3840, 2160) << QSize(2600, 1574) << QRect(640, 313, 2600, 1574)
                                   << QSize(2560, 1574 - kBottomBar - kTitleBar - 40) << QRect(-20, -20, 3880, 2200)
                                   << QSize(3840, 2200 - kBottomBar - kTitleBar - 30);
    }
    void placements() {
        QFETCH(QSize, available);
        QFETCH(QSize, first);
        QFETCH(QRect, normal);
        QFETCH(QSize, normalPage);
        QFETCH(QRect, maximised);
        QFETCH(QSize, maximisedPage);

        const mw::InitialSize initial = mw::initialSize(available);
        QCOMPARE(initial.window, first);
        // Taking off the two 20 px borders leaves the page, which must be even in both directions.
        // This holds for the first size only; the normal page may be odd, as 1219 is.
        QCOMPARE((initial.window.width() - 40) % 2, 0);
        QCOMPARE((initial.window.height() - 40) % 2, 0);
        // The portrait row meets this limit exactly, 840 - 40 = 800. Only the width is checked: at
        // 1100x700 the first window is 712 px high with its border.
        QVERIFY(initial.window.width() - 40 <= available.width());

        const mw::Placement n = mw::normalPlacement(available, false, kBottomBar, kTitleBar);
        QCOMPARE(n.window, normal);
        QCOMPARE(n.page, normalPage);
        // The title bar sizes the window by the same rule before the window lays its pages out.
        QCOMPARE(n.window, NCTitleBar::meetingRestoreGeometry(available));

        const mw::Placement m = mw::normalPlacement(available, true, kBottomBar, kTitleBar);
        QCOMPARE(m.window, maximised);
        QCOMPARE(m.page, maximisedPage);
        QCOMPARE(m.window, NCTitleBar::meetingMaximizedGeometry(available));
    }

    // Full screen: pages fill the screen; title bar, bottom bar and border lie outside it.
    void fullScreen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("window");
        // The height is 1080 + 40 + 84 + 32 = 1236. Starting at -52 the window ends at 1184, which
        // puts the 84 px bottom bar and the 20 px border below the screen's 1080.
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(-20, -52, 1960, 1080 + 40 + kBottomBar + kTitleBar);
        QTest::newRow("1366x768") << QSize(1366, 768) << QRect(-20, -52, 1406, 768 + 40 + kBottomBar + kTitleBar);
        QTest::newRow("800x1280") << QSize(800, 1280) << QRect(-20, -52, 840, 1280 + 40 + kBottomBar + kTitleBar);
    }
    void fullScreen() {
        QFETCH(QSize, screen);
        QFETCH(QRect, window);
        const mw::Placement p = mw::fullScreenPlacement(screen, kBottomBar, kTitleBar);
        QCOMPARE(p.window, window);
        QCOMPARE(p.page, screen);
        // The page area (below the title strip, above the bottom bar) is exactly the screen.
        const QRect pageOnScreen(p.window.x() + 20, p.window.y() + 20 + kTitleBar, p.page.width(), p.page.height());
        QCOMPARE(pageOnScreen, QRect(QPoint(0, 0), screen));
    }

    void panelsAndOverlays() {
        const QSize window(1260, 820);
        QCOMPARE(mw::titleBarRect(window), QRect(20, 20, 1217, 32));
        // Centred across, (1260 - 496) / 2 = 382, but 20 px above the vertical centre of 231. The
        // first position below is another 50 px higher.
        QCOMPARE(mw::codePanelRect(window, QSize(496, 358)), QRect(382, 211, 496, 358));
        QCOMPARE(mw::codePanelFirstPos(window, QSize(496, 358)), QPoint(382, 161));
        QCOMPARE(mw::infoStripRect(window), QRect(20, 20, 1260, 30));
        // The right edge stops at the 20 px border: 1260 - 300 - 20 = 940.
        QCOMPARE(mw::memberListRect(window, 300), QRect(940, 50, 300, 686));

        mw::OverlaySizes s;
        s.window = window;
        // The page area of the 1260x820 window. Overlays placed against it use its coordinates,
        // not the window's.
        s.stack = QSize(1220, 664);
        s.pageLabel = QSize(81, 25);
        s.countDown = QSize(224, 224);
        s.nextArrow = QSize(42, 51);
        s.previousArrow = QSize(42, 51);
        s.waterMark = QSize(60, 16);
        s.recordBadge = QSize(120, 28);
        s.speedTip = QSize(400, 200);
        s.bottomBarHeight = kBottomBar;
        const mw::OverlayPlacement p = mw::overlayPlacement(s);
        // Halves are integer divisions, so the odd width 81 counts as 40; the arrows' 51 px height
        // likewise counts as 25.
        QCOMPARE(p.pageLabel, QPoint(610 - 40, 664 - 25 - 3));
        // Centred on the window, whose middle is 630, 410, and not on the stack.
        QCOMPARE(p.countDown, QPoint(630 - 112, 410 - 112));
        QCOMPARE(p.nextArrow, QPoint(1220 - 42, 332 - 25));
        QCOMPARE(p.previousArrow, QPoint(0, 332 - 25));
        QCOMPARE(p.waterMark, QPoint(1220 - 60 - 8, 664 - 16 - 10));
        QCOMPARE(p.recordBadge, QPoint(1220 - 120 - 5, 3));
        QCOMPARE(p.speedTip, QPoint((1260 - 400) / 2 - 20, (820 - 200) / 2 - kBottomBar - 3));
        QCOMPARE(p.titleBarBase, QSize(1220, 30));
    }

    // The recording badge keeps clear of the tiles' names: a thumbnail's name under the corner
    // moves it left of that name, past as many names as it meets.
    void recordBadgeClearOfNames_data() {
        QTest::addColumn<QVector<QRect>>("bars");
        QTest::addColumn<QPoint>("expected");
        // The badge's place when nothing is in the way, the same as in the overlay placement: 5 px
        // from the right edge and 3 px from the top.
        const QPoint corner(1220 - 120 - 5, 3);
        QTest::newRow("no tiles") << QVector<QRect>{} << corner;
        QTest::newRow("main tile's name at the left") << QVector<QRect>{QRect(10, 0, 120, 20)} << corner;
        QTest::newRow("own thumbnail's name under the corner")
            << QVector<QRect>{QRect(10, 0, 120, 20), QRect(1000, 18, 150, 20)} << QPoint(1000 - 120 - 5, 3);
        // The second name ends at 949 and does not touch the badge in its corner at 1095. It is
        // met only after the first move, to 875, so the test has to be repeated at the new place.
        QTest::newRow("a second name in the way") << QVector<QRect>{QRect(1000, 18, 150, 20), QRect(800, 0, 150, 20)}
                                                 << QPoint(800 - 120 - 5, 3);
        QTest::newRow("names below the badge") << QVector<QRect>{QRect(1000, 40, 150, 20)} << corner;
        // Moving left of the name would give 60 - 120 - 5 = -65. The limit of 0 wins, even though
        // the badge then still covers part of the name.
        QTest::newRow("never past the left edge") << QVector<QRect>{QRect(60, 0, 1160, 20)} << QPoint(0, 3);
    }
    void recordBadgeClearOfNames() {
        QFETCH(QVector<QRect>, bars);
        QFETCH(QPoint, expected);
        const QPoint at = mw::recordBadgePosition(QSize(1220, 664), QSize(120, 28), bars);
        QCOMPARE(at, expected);
    }

    void shadowRings() {
        // The alpha never rises with the index, and it drops by 5 after the fifth and the tenth
        // ring. Comparing whole lists also fixes the number of rings at 20.
        const QList<int> expected = {24, 23, 23, 22, 22, 17, 17, 16, 16, 15, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
        QList<int> actual;
        for (int i = 0; i < mw::kShadowRings; ++i) actual << mw::shadowAlpha(i);
        QCOMPARE(actual, expected);
        // An index just outside 0 to 19 gives a fully transparent ring.
        QCOMPARE(mw::shadowAlpha(-1), 0);
        QCOMPARE(mw::shadowAlpha(20), 0);
    }

    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<int>("action");
        // Enum values travel as int, which spares the type a metatype declaration for the data
        // table.
        const int none = int(mw::KeyAction::None), debug = int(mw::KeyAction::ToggleDebugInfo),
                  leave = int(mw::KeyAction::LeaveFullScreen);
        QTest::newRow("Ctrl+D") << int(Qt::Key_D) << int(Qt::ControlModifier) << false << debug;
        QTest::newRow("Ctrl+D in full screen") << int(Qt::Key_D) << int(Qt::ControlModifier) << true << debug;
        // Modifiers must match exactly; an extra Shift makes it a different key.
        QTest::newRow("Ctrl+Shift+D") << int(Qt::Key_D) << int(Qt::ControlModifier | Qt::ShiftModifier) << false << none;
        QTest::newRow("D alone") << int(Qt::Key_D) << int(Qt::NoModifier) << false << none;
        QTest::newRow("Alt+D") << int(Qt::Key_D) << int(Qt::AltModifier) << false << none;
        QTest::newRow("Esc in full screen") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true << leave;
        QTest::newRow("Esc outside full screen") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false << none;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, fullScreen);
        QFETCH(int, action);
        QCOMPARE(int(mw::keyAction(key, Qt::KeyboardModifiers(modifiers), fullScreen)), action);
    }

    void smallRules() {
        QVERIFY(mw::doubleClickTogglesFullScreen("m_pAudioLayoutWidget"));
        QVERIFY(mw::doubleClickTogglesFullScreen("m_pSpeedLayoutWidget"));
        QVERIFY(mw::doubleClickTogglesFullScreen("m_hideWithoutVideoWidget"));
        // The choice goes by the widget's name string, so renaming one of these widgets changes
        // what a double click does.
        QVERIFY(!mw::doubleClickTogglesFullScreen("meetingWidget_VideoLayout"));
        QCOMPARE(mw::waterMarkVisible(0), std::optional<bool>(true));
        QCOMPARE(mw::waterMarkVisible(1), std::optional<bool>(true));
        QCOMPARE(mw::waterMarkVisible(2), std::optional<bool>(false));
        // An empty optional is a third answer, distinct from false: for mode 3 the rule says
        // neither show nor hide.
        QCOMPARE(mw::waterMarkVisible(3), std::optional<bool>());
        // Pins the size of the table, so adding or removing a rule has to be repeated here.
        QCOMPARE(int(mw::popupRules().size()), 14);
    }
};

QTEST_MAIN(MeetingGeometryTest)
#include "meeting_geometry_test.moc"
