// The arrow panel, the device-error popup and the recording-folder popup: the triangle and
// panel they paint, placement, content layout, texts, and the folder actions behind the
// recording panel's buttons in the order the owner hears of them.
#include <QGraphicsDropShadowEffect>
#include <QLayout>
#include <QSignalSpy>

#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "widget_test_support.h"

using kelo::test::grabImage;
using kelo::test::near;
using kelo::test::pixelAt;

namespace {

// Installs folder actions for one test and puts the previous ones back.
struct ScopedFolderActions {
    // Holds what setFolderActions() handed back, which is the set that was in force before this
    // one.
    NCRecordFolderActions previous;
    // Installing and saving happen in one call, because setFolderActions() takes the new set and
    // returns the one it replaces.
    explicit ScopedFolderActions(NCRecordFolderActions actions)
        : previous(NCRecordFileWidget::setFolderActions(std::move(actions))) {}
    // A failing QCOMPARE returns from the test function at once, so the restore sits in a
    // destructor; otherwise one failed test would leave its lambdas installed for the next.
    ~ScopedFolderActions() { NCRecordFileWidget::setFolderActions(previous); }
};

// Integer division rounds down: for (50,25), (57,15), (65,25) the sums 172 and 65 give (57,21), a
// pixel well inside the triangle.
QPoint centroid(const QPolygon& triangle) {
    return QPoint((triangle[0].x() + triangle[1].x() + triangle[2].x()) / 3,
                  (triangle[0].y() + triangle[1].y() + triangle[2].y()) / 3);
}

} // namespace

// Geometry is checked both as numbers and as painted pixels. Popups are shown only where a layout
// has to run first; the other tests work on widgets that never appear.
class ArrowPopupTest : public QObject {
    Q_OBJECT
private slots:
    // The expected shapes are written out by hand, not computed, so an error in the geometry
    // functions cannot repeat itself here. In each row the panel keeps 15 pixels free on every
    // side and gives up the arrow's height on the arrow's side.
    void arrowShapes_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<QPolygon>("triangle");
        QTest::addColumn<QRect>("panel");
        // Panel: 150 - 30 = 120 wide, 200 - 30 - 10 = 160 high, and its top is pushed down to 15 +
        // 10 = 25. The tip is at x = 50 + 15 / 2 = 57 and touches the margin at y = 15.
        QTest::newRow("default, on top") << QSize(150, 200) << 50 << 15 << 10 << true
                                         << QPolygon({QPoint(50, 25), QPoint(57, 15), QPoint(65, 25)})
                                         << QRect(15, 25, 120, 160);
        // With the arrow below, the panel starts at 15 and is 184 - 30 - 6 = 148 high, so the
        // triangle's base lies at 163 and its tip at 163 + 6 = 169.
        QTest::newRow("at the bottom") << QSize(275, 184) << 120 << 16 << 6 << false
                                       << QPolygon({QPoint(120, 163), QPoint(128, 169), QPoint(136, 163)})
                                       << QRect(15, 15, 245, 148);
        // Half of 17 is 8 in integer arithmetic, so the tip is at 71 + 8 = 79, while the base
        // still spans the full 17 pixels, from 71 to 88.
        QTest::newRow("odd width rounds the tip down") << QSize(160, 140) << 71 << 17 << 8 << true
                                                       << QPolygon({QPoint(71, 23), QPoint(79, 15), QPoint(88, 23)})
                                                       << QRect(15, 23, 130, 102);
    }

    void arrowShapes() {
        QFETCH(QSize, size);
        QFETCH(int, start);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, onTop);
        QFETCH(QPolygon, triangle);
        QFETCH(QRect, panel);
        NCArrowWidget popup;
        popup.setFixedSize(size);
        popup.setArrowStart(start);
        popup.setArrowSize(width, height, onTop);
        // The static functions get the same numbers as the widget's setters; arrowTip() then shows
        // that the widget's stored state leads to the same triangle.
        QCOMPARE(NCArrowWidget::arrowPolygon(size, start, width, height, onTop), triangle);
        QCOMPARE(NCArrowWidget::panelRect(size, height, onTop), panel);
        QCOMPARE(popup.arrowTip(), triangle[1]);

        // What is painted: the panel's middle and the triangle are filled, the free room beside
        // the tip is not (the shadow is an effect outside the painted picture).
        popup.setGraphicsEffect(nullptr);
        const QImage shot = grabImage(&popup);
        QVERIFY(near(pixelAt(shot, panel.center().x(), panel.center().y()), Qt::white));
        // The triangle is only 6 to 10 pixels high, so its middle is compared with a wider
        // tolerance than the panel's.
        QVERIFY(near(pixelAt(shot, centroid(triangle).x(), centroid(triangle).y()), Qt::white, 40));
        // 18 pixels from the edge is 3 past the margin and still short of the panel in every row:
        // y = 18 against a panel top of 25 or 23, and 184 - 18 = 166 against a panel that ends at
        // 163. Ten pixels left of the arrow's start nothing may be painted there.
        const int besideTip = onTop ? 18 : size.height() - 18;
        QVERIFY(pixelAt(shot, start - 10, besideTip).alpha() == 0);
        // x = 5 lies inside the 15 pixel margin, which has to stay fully transparent at the
        // panel's height too.
        QVERIFY(pixelAt(shot, 5, panel.center().y()).alpha() == 0);
    }

    void construction() {
        NCArrowWidget popup;
        QCOMPARE(popup.size(), QSize(150, 200));
        QVERIFY(popup.windowFlags() & Qt::FramelessWindowHint);
        QWidget owner;
        NCArrowWidget child(&owner);
        // The flags are compared as a whole: an added window type flag would turn the child into a
        // top-level window, and moving it inside its parent would no longer work.
        QCOMPARE(child.windowFlags(), Qt::WindowFlags(Qt::FramelessWindowHint));
        QVERIFY(!child.isWindow());
        QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(popup.graphicsEffect());
        QVERIFY(shadow != nullptr);
        QCOMPARE(shadow->offset(), QPointF(0, 0));
        // The blur radius equals the 15 pixel margin around the panel, which is the room the
        // shadow has to fade out in.
        QCOMPARE(shadow->blurRadius(), 15.0);
        QCOMPARE(shadow->color(), QColor(Qt::gray));
        QCOMPARE(popup.getArrowWidth(), 15);
        QCOMPARE(popup.getArrowStart(), 50);
    }

    void colourRepaintsAtOnce() {
        NCArrowWidget popup;
        popup.setGraphicsEffect(nullptr);
        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        // The fourth argument is the alpha. The shadow effect is removed above so that the grabbed
        // pixel shows the widget's own half-transparent colour and nothing mixed into it.
        popup.setBackgroundColor(0, 0, 0, 128);
        QCOMPARE(popup.backgroundColor(), QColor(0, 0, 0, 128));
        // (75,100) is the middle of the default 150 x 200 widget. The small tolerance of 2 allows
        // for rounding in a half-transparent pixel.
        const QColor middle = pixelAt(grabImage(&popup), 75, 100);
        QVERIFY2(near(middle, QColor(0, 0, 0, 128), 2), qPrintable(middle.name(QColor::HexArgb)));
    }

    void moveToPos() {
        QWidget parent;
        parent.resize(800, 800);
        // Created on the heap because the parent deletes its children when it goes out of scope.
        auto* popup = new NCArrowWidget(&parent);
        popup->moveToPos(100, 500);
        // The position is shifted by the arrow's width plus 2 and by its height. With the default
        // 15 x 10 arrow, (100,500) becomes (100 + 15 + 2, 500 + 10).
        QCOMPARE(popup->pos(), QPoint(117, 510));
        QCOMPARE(popup->size(), QSize(150, 200));
        // A new arrow size changes the shift of the next move: (0,0) becomes (20 + 2, 6), with the
        // arrow at the bottom as well.
        popup->setArrowSize(20, 6, false);
        popup->moveToPos(0, 0);
        QCOMPARE(popup->pos(), QPoint(22, 6));
    }

    void contentSitsBesideTheArrow_data() {
        QTest::addColumn<bool>("onTop");
        QTest::newRow("on top") << true;
        QTest::newRow("at the bottom") << false;
    }

    void contentSitsBesideTheArrow() {
        QFETCH(bool, onTop);
        NCArrowWidget popup;
        popup.setFixedSize(200, 140);
        popup.setArrowSize(18, 10, onTop);
        // Created without a parent; the popup takes it over, as the parentWidget() check below
        // confirms, so the test does not delete it.
        auto* content = new QWidget();
        content->setObjectName("content");
        content->setFixedSize(100, 60);
        popup.setCenterWidget(content);
        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        QCOMPARE(content->parentWidget(), &popup);
        // The panel's rectangle for 200 x 140 and an arrow 10 high: 200 - 30 = 170 by 140 - 30 -
        // 10 = 100, starting at 25 below an arrow on top and at 15 otherwise.
        const QRect room = onTop ? QRect(15, 25, 170, 100) : QRect(15, 15, 170, 100);
        QVERIFY2(room.contains(content->geometry()), qPrintable(QStringLiteral("%1,%2").arg(content->x()).arg(content->y())));
        QCOMPARE(content->geometry().center().x(), room.center().x());
        // A second content replaces the layout without a warning about one already there.
        auto* other = new QWidget();
        other->setFixedSize(40, 40);
        popup.setCenterWidget(other);
        // An index of 1 means one layout item comes before the content when the arrow is on top;
        // with the arrow at the bottom the content comes first.
        QCOMPARE(popup.layout()->indexOf(other), onTop ? 1 : 0);
    }

    void audioErrorPopup() {
        NCAudioErrorWidget popup;
        QCOMPARE(popup.size(), QSize(240, 134));
        QCOMPARE(popup.objectName(), QStringLiteral("AUDIOERRORWIDGET"));
        QCOMPARE(popup.styleSheet(), QStringLiteral("background-color: rgb(255,255,255);"));
        QCOMPARE(popup.icon()->size(), QSize(18, 18));
        QVERIFY(!popup.icon()->pixmap().isNull());
        QCOMPARE(popup.titleLabel()->objectName(), QStringLiteral("ERRORTILE"));
        QCOMPARE(popup.titleLabel()->text(), QStringLiteral("音频设备接入异常"));
        QCOMPARE(popup.headingLabel()->objectName(), QStringLiteral("DEALTILE"));
        QCOMPARE(popup.headingLabel()->size(), QSize(55, 22));
        QCOMPARE(popup.headingLabel()->text(), QStringLiteral("处理方法"));
        // The third line is one pixel lower than the other two.
        const QSize hintSizes[3] = {QSize(215, 23), QSize(215, 23), QSize(215, 22)};
        // The second and third entries are one sentence split over two labels, in the middle of a
        // word. Replacing the second line alone therefore leaves the third as the tail of the old
        // sentence.
        const QString hints[3] = {QStringLiteral("1、优先检测设备是否正常接入；"), QStringLiteral("2、如显示接入正常，再尝试更换音"),
                                  QStringLiteral("频播放/接受设备或重启应用程序。")};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(popup.hintLabel(i)->objectName(), QStringLiteral("MAINLABEL%1").arg(i + 1));
            QCOMPARE(popup.hintLabel(i)->size(), hintSizes[i]);
            QCOMPARE(popup.hintLabel(i)->text(), hints[i]);
            QVERIFY(popup.hintLabel(i)->wordWrap());
        }
        // Indexes outside 0 to 2 give a null pointer, so a caller with a computed index has to
        // check the result.
        QVERIFY(popup.hintLabel(3) == nullptr && popup.hintLabel(-1) == nullptr);

        // The camera's popup: the owner changes the title and the second line only.
        popup.setErrorTitle(QStringLiteral("camera"));
        popup.setErrorMsg(QStringLiteral("second"));
        QCOMPARE(popup.titleLabel()->text(), QStringLiteral("camera"));
        QCOMPARE(popup.hintLabel(1)->text(), QStringLiteral("second"));
        QCOMPARE(popup.hintLabel(0)->text(), hints[0]);

        // The number given to hideWidget() comes back unchanged as the signal's argument, and the
        // signal is sent once per call.
        QSignalSpy hidden(&popup, &NCAudioErrorWidget::setWidgetHidden);
        popup.hideWidget(4);
        QCOMPARE(hidden.count(), 1);
        QCOMPARE(hidden.at(0).at(0).toInt(), 4);

        // The layout puts the rows in order from the top.
        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        QVERIFY(popup.titleLabel()->y() < popup.headingLabel()->y());
        QVERIFY(popup.headingLabel()->y() < popup.hintLabel(0)->y());
        QCOMPARE(popup.hintLabel(0)->x(), 20);
        QCOMPARE(popup.headingLabel()->x(), 18);
    }

    void recordPanelLayout() {
        NCRecordFileWidget panel;
        QCOMPARE(panel.size(), QSize(180, 96));
        QCOMPARE(panel.objectName(), QStringLiteral("RECORDFILEWIDGET"));
        QCOMPARE(panel.lookButton()->objectName(), QStringLiteral("m_pBtnLookRecordFiles"));
        QCOMPARE(panel.replaceButton()->objectName(), QStringLiteral("m_pBtnReplaceStoragePaths"));
        QCOMPARE(panel.lookButton()->size(), QSize(100, 25));
        QCOMPARE(panel.replaceButton()->size(), QSize(100, 25));
        QCOMPARE(panel.lookButton()->text(), QStringLiteral("查看录制文件"));
        QCOMPARE(panel.replaceButton()->text(), QStringLiteral("更换存储路径"));
        QCOMPARE(panel.lookButton()->font().pixelSize(), 16);
        QCOMPARE(panel.lookButton()->cursor().shape(), Qt::PointingHandCursor);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The buttons are centred, (180 - 100) / 2 = 40, with 10 pixels above the first and 96 -
        // 61 - 25 = 10 below the second.
        QCOMPARE(panel.lookButton()->geometry(), QRect(40, 10, 100, 25));
        QCOMPARE(panel.replaceButton()->geometry(), QRect(40, 61, 100, 25));
    }

    // Each button's action runs before the owner's click signal; a cancelled chooser stores
    // nothing, a chosen folder is stored as it was chosen.
    void recordPanelFolderActions_data() {
        QTest::addColumn<bool>("look");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("expected");
        // The chooser is not asked in this row, so the chosen folder stays empty.
        QTest::newRow("look opens the folder") << true << QString() << QStringList({"open", "click"});
        // The blank in the path shows that the folder reaches the store action without quoting or
        // escaping.
        QTest::newRow("replace, chosen") << false << QStringLiteral("/tmp/rec dir")
                                         << QStringList({"choose", "store:/tmp/rec dir", "click"});
        // A null string from the chooser stands for a cancelled dialog; the click is still
        // reported.
        QTest::newRow("replace, cancelled") << false << QString() << QStringList({"choose", "click"});
    }

    void recordPanelFolderActions() {
        QFETCH(bool, look);
        QFETCH(QString, chosen);
        QFETCH(QStringList, expected);
        // Declared before the scoped actions, whose lambdas refer to it. Locals are destroyed in
        // reverse order, so the previous actions are back in place before this list goes away.
        QStringList events;
        NCRecordFolderActions actions;
        actions.openFolder = [&events] { events << "open"; };
        actions.chooseFolder = [&events, chosen] {
            events << "choose";
            return chosen;
        };
        actions.storeFolder = [&events](const QString& folder) { events << "store:" + folder; };
        ScopedFolderActions scoped(actions);
        NCRecordFileWidget panel;
        // Sender and receiver live in the same thread, so the lambda runs directly during the emit
        // and its entry marks the true place of the signal among the actions.
        connect(&panel, &NCRecordFileWidget::sigBtnClick, this, [&events] { events << "click"; });
        QTest::mouseClick(look ? panel.lookButton() : panel.replaceButton(), Qt::LeftButton);
        QCOMPARE(events, expected);
    }

    void recordPanelWithoutActionsDoesNothing() {
        // The chooser does return a folder, so the replace button gets as far as storing and finds
        // no action there. Both buttons must cope with an empty action and still report their
        // click.
        ScopedFolderActions scoped(NCRecordFolderActions{nullptr, [] { return QStringLiteral("/x"); }, nullptr});
        NCRecordFileWidget panel;
        QSignalSpy clicks(&panel, &NCRecordFileWidget::sigBtnClick);
        QTest::mouseClick(panel.lookButton(), Qt::LeftButton);
        QTest::mouseClick(panel.replaceButton(), Qt::LeftButton);
        QCOMPARE(clicks.count(), 2);
    }

    void recordingStateGreysOnlyReplace() {
        NCRecordFileWidget panel;
        // Taken before any state change, as the reference for the sheet that must come back later.
        const QString normalSheet = panel.replaceButton()->styleSheet();
        panel.setRecordingState(1);
        QVERIFY(!panel.replaceButton()->isEnabled());
        QVERIFY(panel.replaceButton()->styleSheet().contains("color:#CDD1D6"));
        QVERIFY(panel.lookButton()->isEnabled());
        QSignalSpy clicks(&panel, &NCRecordFileWidget::sigBtnClick);
        QTest::mouseClick(panel.replaceButton(), Qt::LeftButton);
        // A disabled button swallows the mouse click, so the owner hears nothing.
        QCOMPARE(clicks.count(), 0);
        QTest::mouseClick(panel.lookButton(), Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        // Only 1 greys the button; any of these other values, even the negative one, restores it.
        // The state is set to 1 again each round so that every value starts from the greyed
        // button.
        for (int state : {0, 2, -1}) {
            panel.setRecordingState(1);
            panel.setRecordingState(state);
            QVERIFY(panel.replaceButton()->isEnabled());
            QCOMPARE(panel.replaceButton()->styleSheet(), normalSheet);
        }
        QSignalSpy hidden(&panel, &NCRecordFileWidget::setWidgetHidden);
        panel.hideWidget(2);
        QCOMPARE(hidden.at(0).at(0).toInt(), 2);
    }
};

// Q_OBJECT is used in a .cpp file here, so the generated .moc file has to be included at the end,
// after the class.
KELO_WIDGET_TEST_MAIN(ArrowPopupTest)
#include "arrow_popup_test.moc"
