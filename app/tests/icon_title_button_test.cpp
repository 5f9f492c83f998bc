// The toolbar buttons: construction, the icon for each on/off/disabled state, the signals of
// each part (a press on the title counts once), the hover restyling under the two hover flags,
// the error badge, and the popup that points at its button.
#include <QLayout>
#include <QSignalSpy>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_label.h"
#include "widget_test_support.h"

using kelo::test::grabImage;
using kelo::test::near;
using kelo::test::pixelAt;

namespace {

// Three different files, so the path found in a style sheet tells which state's image is in use.
const QString kOn = QStringLiteral(":/theme/wifi3.png");
const QString kOff = QStringLiteral(":/theme/wifi0.png");
const QString kDisabled = QStringLiteral(":/theme/wifi1.png");

// sendEvent delivers at once, so a handler has finished when this returns. Hover can thus be
// tested without showing the widget or moving the pointer.
void sendPlain(QWidget* target, QEvent::Type type) {
    QEvent event(type);
    QApplication::sendEvent(target, &event);
}

// The normal image named in a button's image look.
QString normalImage(const NCButton* button) {
    const QString sheet = button->styleSheet();
    const int start = sheet.indexOf("image: url('");
    if (start < 0) {
        return QString();
    }
    const int from = start + int(strlen("image: url('"));
    // The same picture at either screen density.
    return sheet.mid(from, sheet.indexOf('\'', from) - from).remove(QStringLiteral("@2x"));
}

} // namespace

// Covers three button classes that look alike but differ in detail: NCIconTitleButton,
// IconTitleButton and NCIconToolButton. Where the badge hangs, what the second path of setIcon
// styles and how a popup is placed are not the same in each, so a change to one must not be copied
// blindly to the others.
class IconTitleButtonTest : public QObject {
    Q_OBJECT
private slots:
    void bottomBarButtonConstruction() {
        NCIconTitleButton button;
        QCOMPARE(button.size(), QSize(58, 56));
        QCOMPARE(button.objectName(), QStringLiteral("NCIconTitleButton"));
        QCOMPARE(button.styleSheet(), QStringLiteral("border:0px solid red;"));
        QCOMPARE(button.getIconButton()->size(), QSize(36, 36));
        QCOMPARE(button.getMoreButton()->size(), QSize(14, 56));
        QVERIFY(button.getMoreButton()->isHidden());
        // The badge is a child of the icon, so its position is in icon coordinates. In
        // IconTitleButton it is a child of the button itself.
        QCOMPARE(button.getErrorButton()->parentWidget(), button.getIconButton());
        QVERIFY(button.getErrorButton()->isHidden());
        QCOMPARE(normalImage(button.getErrorButton()), QStringLiteral(":/theme/abnormal_icon.png"));
        // The badge has a single picture and no look for a disabled state.
        QVERIFY(!button.getErrorButton()->styleSheet().contains("::disabled"));
        QCOMPARE(button.getTitleLabel()->height(), 14);
        QCOMPARE(button.getTitleLabel()->font().pixelSize(), 11);
        QCOMPARE(button.getTitleLabel()->palette().color(QPalette::WindowText), QColor("#222222"));
        QCOMPARE(button.getLastClickSec(), 0);
        QCOMPARE(button.getLastClickMsec(), 0);
        for (QWidget* child : QList<QWidget*>{button.getIconButton(), button.getMoreButton(), button.getErrorButton(),
                                              button.getTitleLabel()}) {
            QVERIFY(!child->objectName().isEmpty());
        }
        // Seconds and milliseconds are two independent values that come back as they were set.
        // 1700000000 still fits a signed 32-bit int, whose limit is 2147483647.
        button.setLastClickSec(1700000000);
        button.setLastClickMsec(999);
        QCOMPARE(button.getLastClickSec(), 1700000000);
        QCOMPARE(button.getLastClickMsec(), 999);
    }

    void iconFollowsStatusAndDisable_data() {
        QTest::addColumn<QString>("on");
        QTest::addColumn<bool>("status");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("shown");
        // The rows show the precedence: disabling wins over the status, and the status decides
        // only while the button is enabled.
        QTest::newRow("off") << kOn << false << false << kOff;
        QTest::newRow("on") << kOn << true << false << kOn;
        QTest::newRow("disabled while off") << kOn << false << true << kDisabled;
        QTest::newRow("disabled while on") << kOn << true << true << kDisabled;
        // An empty on path changes nothing: the off image stays.
        QTest::newRow("on without an on path") << QString() << true << false << kOff;
    }

    void iconFollowsStatusAndDisable() {
        QFETCH(QString, on);
        QFETCH(bool, status);
        QFETCH(bool, disabled);
        QFETCH(QString, shown);
        NCIconTitleButton button;
        button.setIcons(on, kOff, kDisabled);
        // The off image appears as soon as the icons are set, because a new button has status off.
        QCOMPARE(normalImage(button.getIconButton()), kOff);
        button.setStatus(status);
        // Disabling comes after the status, so in the row "disabled while on" it has to replace an
        // on image that is already shown.
        button.setDisable(disabled);
        // The status survives disabling: the disabled image covers it but does not reset it.
        QCOMPARE(button.getStatus(), status);
        QCOMPARE(button.getDisable(), disabled);
        QCOMPARE(button.isEnabled(), !disabled);
        QCOMPARE(normalImage(button.getIconButton()), shown);
    }

    void setIconBecomesTheOnImage() {
        NCIconTitleButton button;
        button.setIcons(kOn, kOff, kDisabled);
        // The first path takes the place of the on image given to setIcons, the second goes into
        // the hover and pressed rules. The file of the disabled state serves here as an on image
        // that cannot be confused with kOn.
        button.setIcon(kDisabled, kOff);
        QVERIFY(button.getIconButton()->styleSheet().contains("::hover {image: url('" + kOff));
        QVERIFY(button.getIconButton()->styleSheet().contains("::pressed {image: url('" + kOff));
        // The new on image can be seen as the normal one only after the status is switched on.
        button.setStatus(true);
        QCOMPARE(normalImage(button.getIconButton()), kDisabled);
    }

    void titleAndColour() {
        NCIconTitleButton button;
        button.setTitle(QStringLiteral("静音"));
        QCOMPARE(button.getTitleLabel()->text(), QStringLiteral("静音"));
        // The label keeps a minimum width of 44 with a title of two characters, the same value
        // IconTitleButton has for its title.
        QCOMPARE(button.getTitleLabel()->minimumWidth(), 44);
        button.setTitleColor(QStringLiteral("#CDD1D6"));
        QCOMPARE(button.getTitleLabel()->palette().color(QPalette::WindowText), QColor("#CDD1D6"));
    }

    void clicksOfEachPart_data() {
        QTest::addColumn<int>("mouseButton");
        // The enum travels as an int because the column is declared as int; the test casts it
        // back.
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }

    void clicksOfEachPart() {
        QFETCH(int, mouseButton);
        const auto mouse = static_cast<Qt::MouseButton>(mouseButton);
        NCIconTitleButton button;
        // The more button and the badge start hidden and must be visible before they can be
        // clicked.
        button.setMoreButtonHidden(false);
        button.showErrorButton();
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QSignalSpy click(&button, &NCIconTitleButton::clickAction);
        QSignalSpy more(&button, &NCIconTitleButton::moreBtnClickAction);
        QSignalSpy error(&button, &NCIconTitleButton::errBtnClickAction);
        // Listens to the label's own signal. It has to stay at zero, since the press belongs to
        // the button, and a click from both would count one press twice.
        QSignalSpy titleOwn(button.getTitleLabel(), &NCLabel::clicked);
        // Any mouse button on the title: one click, and the title never sees the press.
        QTest::mousePress(button.getTitleLabel(), mouse);
        QTest::mouseRelease(button.getTitleLabel(), mouse);
        // Checked after press and release together, so a button that reacted to both would show 2
        // here.
        QCOMPARE(click.count(), 1);
        QCOMPARE(titleOwn.count(), 0);
        if (mouse == Qt::LeftButton) {
            // The point (5, 30) is clear of the badge, which covers x 18 to 35 and y 0 to 17 of
            // the 36 by 36 icon. The click count goes from 1, left by the title, to 2.
            QTest::mouseClick(button.getIconButton(), mouse, {}, QPoint(5, 30));
            QCOMPARE(click.count(), 2);
            QTest::mouseClick(button.getMoreButton(), mouse);
            QCOMPARE(more.count(), 1);
            QTest::mouseClick(button.getErrorButton(), mouse);
            QCOMPARE(error.count(), 1);
            // Still 2: the more button and the badge have their own signals, and a click on the
            // badge does not pass on to the icon beneath it.
            QCOMPARE(click.count(), 2);
        }
    }

    void errorBadgeSitsOnTheIconsCorner() {
        NCIconTitleButton button;
        button.setIcons(kOn, kOff, kDisabled);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // Grabbed before the badge appears, to prove later that the red comes from the badge and
        // not from the icon.
        const QImage before = grabImage(&button);
        button.showErrorButton();
        QVERIFY(button.getErrorButton()->isVisible());
        // The top right corner of the icon: 36 minus the badge's 18 gives x 18, and y is 0.
        QCOMPARE(button.getErrorButton()->geometry(), QRect(18, 0, 18, 18));
        // (9, 9) is the middle of the badge. mapTo goes through the icon's coordinates to those of
        // the button, which the grabbed image uses. The samples lie 5 pixels left of it, at column
        // 4 of 18, so still on the badge.
        const QPoint badge = button.getErrorButton()->mapTo(&button, QPoint(9, 9));
        const QImage after = grabImage(&button);
        QVERIFY(near(pixelAt(after, badge.x() - 5, badge.y()), QColor(0xFF, 0x5D, 0x4A), 12));
        QVERIFY(!near(pixelAt(before, badge.x() - 5, badge.y()), QColor(0xFF, 0x5D, 0x4A), 12));
        button.setErrorButtonHidden(true);
        QVERIFY(!button.getErrorButton()->isVisible());
    }

    void bottomBarHover() {
        NCIconTitleButton button;
        button.setTitleColor(QStringLiteral("#586071"));
        sendPlain(&button, QEvent::Enter);
        QCOMPARE(button.styleSheet(), QStringLiteral("border-radius:4px;background-color: #E5E5E5;"));
        QVERIFY(button.getMoreButton()->styleSheet().contains("background-color: #D4D4D4;image: url(:/theme/show_more_normal.png)"));
        // Restyling the button on hover must not disturb the colour that was given to the title.
        QCOMPARE(button.getTitleLabel()->palette().color(QPalette::WindowText), QColor("#586071"));
        sendPlain(&button, QEvent::Leave);
        QCOMPARE(button.styleSheet(), QStringLiteral("border-radius:4px;background-color: #FFFFFF;"));
        // The whole string is compared, with its spaces and the trailing one, so even a harmless
        // change of formatting in the style text needs a change here.
        QCOMPARE(button.getMoreButton()->styleSheet(),
                 QStringLiteral("border-radius:4px; background-color: #FFFFFF;image: url(:/theme/show_more_normal.png); "));
        // Entering turns the button grey again. It must end up white although no Leave follows:
        // resizing and showing the button drop the hover look.
        sendPlain(&button, QEvent::Enter);
        button.setFixedSize(60, 56);
        QCoreApplication::sendPostedEvents();
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCOMPARE(button.styleSheet(), QStringLiteral("border-radius:4px;background-color: #FFFFFF;"));
    }

    void popupPointsAtItsButton() {
        QWidget bar;
        // The name lets the rule address this widget alone. A rule without a selector would pass
        // the dark background on to the button and the popup.
        bar.setObjectName("bar");
        bar.setStyleSheet("#bar{background:#333333;}");
        bar.resize(400, 300);
        auto* button = new NCIconTitleButton(&bar);
        button->move(170, 230);
        auto* content = new QWidget();
        content->setFixedSize(60, 30);
        // The arrow is 18 wide and 10 high and sits at the bottom, since the popup opens above its
        // button. The popup becomes a child of the bar, so its position is in bar coordinates.
        button->initArrowWidget(content, 18, 10, false, &bar);
        NCArrowWidget* popup = button->getArrowWidget();
        QCOMPARE(popup->parentWidget(), &bar);
        QVERIFY(!popup->isArrowOnTop());
        button->setArrowWidgetSize(200, 100);
        QCOMPARE(popup->size(), QSize(200, 100));
        // The arrow is centred: 200 minus its width of 18 leaves 182, and half of that is 91.
        QCOMPARE(popup->getArrowStart(), 91);
        // The arrow's tip at the middle of the button's top edge.
        const QPoint target = button->geometry().center() - QPoint(0, button->height() / 2);
        // The button covers x 170 to 227 and y 230 to 285, so its integer centre is (198, 257).
        // Taking off half the height, 28, gives the target (198, 229), one pixel above the button.
        button->moveArrowWidget(target.x(), target.y());
        QCOMPARE(popup->mapTo(&bar, popup->arrowTip()), target);
        // Removes the popup's effect, as a shadow would tint the pixels sampled next to the arrow.
        popup->setGraphicsEffect(nullptr);
        // The bar is not shown yet, so this only marks the popup to appear together with it.
        popup->show();
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QImage shot = grabImage(&bar);
        // Three pixels above the tip the arrow is about 5 wide, 18 times 3/10, so the target's
        // column is white. Twelve pixels to the left is beyond even the half width of 9 at the
        // arrow's base, so the bar shows through.
        QVERIFY(near(pixelAt(shot, target.x(), target.y() - 3), Qt::white, 30));
        QVERIFY(near(pixelAt(shot, target.x() - 12, target.y() - 3), QColor("#333333"), 30));
        // The content must end above the arrow's 10 pixels and a margin of 15, which for a height
        // of 100 means above y 75.
        QVERIFY(content->geometry().bottom() < popup->height() - 15 - 10);
    }

    void toolbarButtonConstruction() {
        IconTitleButton button;
        QCOMPARE(button.size(), QSize(58, 56));
        QCOMPARE(button.styleSheet(), QStringLiteral("border: 0px solid green;"));
        QCOMPARE(button.getErrorButton()->parentWidget(), &button);
        QVERIFY(button.getErrorButton()->isHidden());
        QVERIFY(button.getSmallTriangleBtn()->isHidden());
        QCOMPARE(button.getLastClickTime(), 0);
        // The first path is the normal image at once, without any status being set, and the last
        // one goes into the disabled rule.
        button.setIconTitle(kOn, QStringLiteral("主讲"), QColor("#222222"), kOff, kOff, kDisabled);
        QCOMPARE(normalImage(button.getIconButton()), kOn);
        QVERIFY(button.getIconButton()->styleSheet().contains("::disabled {image: url('" + kDisabled));
        QCOMPARE(button.getTitleLabel()->minimumWidth(), 44);
        QCOMPARE(button.titleColor(), QColor("#222222"));

        QSignalSpy click(&button, &IconTitleButton::iconTitleBtnClick);
        QSignalSpy triangle(&button, &IconTitleButton::smallTriangleBtnClick);
        QSignalSpy error(&button, &IconTitleButton::errIconBtnClick);
        button.setSmallTriangleHidden(false);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
        QTest::mouseClick(button.getTitleLabel(), Qt::LeftButton);
        // Icon and title share one signal, so a click on each makes 2. The triangle's click below
        // must not raise that number.
        QCOMPARE(click.count(), 2);
        QTest::mouseClick(button.getSmallTriangleBtn(), Qt::LeftButton);
        QCOMPARE(triangle.count(), 1);
        QTest::mouseClick(button.getErrorButton(), Qt::LeftButton);
        QCOMPARE(error.count(), 1);
        QCOMPARE(click.count(), 2);
    }

    void toolbarButtonHoverFlags_data() {
        QTest::addColumn<bool>("hoverEnabled");
        QTest::addColumn<bool>("noHover");
        QTest::addColumn<QString>("afterEnter");
        QTest::addColumn<QString>("afterLeave");
        // The sheet a new button has, as the construction test checks. Finding it again after an
        // event means that nothing was restyled.
        const QString start = QStringLiteral("border: 0px solid green;");
        const QString grey = QStringLiteral("border-radius:4px;background-color: #E5E5E5;");
        const QString white = QStringLiteral("border-radius:4px;background-color: #FFFFFF;");
        QTest::newRow("hover") << true << false << grey << white;
        // The two flags are not equivalent: setNoHover suppresses only the grey on entering,
        // whereas switching hover off suppresses both changes.
        QTest::newRow("no hover: entering keeps, leaving whitens") << true << true << start << white;
        QTest::newRow("hover off: nothing changes") << false << false << start << start;
        QTest::newRow("hover off, no hover") << false << true << start << start;
    }

    void toolbarButtonHoverFlags() {
        QFETCH(bool, hoverEnabled);
        QFETCH(bool, noHover);
        QFETCH(QString, afterEnter);
        QFETCH(QString, afterLeave);
        IconTitleButton button;
        button.setHoverEnable(hoverEnabled);
        button.setNoHover(noHover);
        sendPlain(&button, QEvent::Enter);
        QCOMPARE(button.styleSheet(), afterEnter);
        // Leave follows Enter on the same button, so this checks the step from afterEnter and not
        // from a new button.
        sendPlain(&button, QEvent::Leave);
        QCOMPARE(button.styleSheet(), afterLeave);
    }

    void toolbarButtonPopup() {
        QWidget bar;
        bar.resize(600, 400);
        auto* button = new IconTitleButton(&bar);
        auto* content = new QWidget();
        content->setFixedSize(50, 50);
        button->initArrowWidget(content, 16, 8, true, &bar);
        ArrowWigdet* popup = button->getArrowWidget();
        QVERIFY(popup != nullptr);
        QCOMPARE(popup->parentWidget(), &bar);
        // Frameless is a window flag, and with the wrong type bits it would turn the popup into a
        // window of its own. It must stay embedded in the bar.
        QVERIFY(!popup->isWindow());
        QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
        // The popup adopts the content, which was created without a parent, and so also destroys
        // it.
        QCOMPARE(content->parentWidget(), popup);
        button->setArrowWidgetSize(160, 140);
        QCOMPARE(popup->size(), QSize(160, 140));
        // Centred like the other popup: 160 minus the arrow's 16 is 144, and half of that is 72.
        QCOMPARE(popup->getArrowStart(), 72);
        button->setArrowWidgetColor(1, 2, 3, 4);
        QCOMPARE(popup->backgroundColor(), QColor(1, 2, 3, 4));
        button->moveArrowWidget(100, 200);
        // In this class the given point is not where the arrow's tip ends up. The popup's top left
        // corner lands 18 to the right and 8 below it, so (100, 200) becomes (118, 208).
        QCOMPARE(popup->pos(), QPoint(118, 208));
        // A popup given no parent stays a window of its own.
        IconTitleButton lone;
        lone.initArrowWidget(new QWidget(), 16, 8, true, nullptr);
        QVERIFY(lone.getArrowWidget()->isWindow());
        // Without a parent widget to destroy it, the popup is deleted here by the test.
        delete lone.getArrowWidget();
    }

    void shareToolButton() {
        NCIconToolButton button;
        QCOMPARE(button.size(), QSize(28, 28));
        // The same object name as NCIconTitleButton has, so an id selector with that name in a
        // style sheet matches both classes.
        QCOMPARE(button.objectName(), QStringLiteral("NCIconTitleButton"));
        QCOMPARE(button.getIconButton()->size(), QSize(28, 28));
        QVERIFY(button.getTitleLabel()->isHidden());
        QCOMPARE(button.getTitleLabel()->size(), QSize(28, 14));
        // The title exists and keeps its text, but it is hidden and not in the layout; indexOf
        // gives -1 for a widget that a layout does not hold. It therefore takes no room in the 28
        // by 28 button.
        QCOMPARE(button.layout()->indexOf(button.getTitleLabel()), -1);
        button.setTitle(QStringLiteral("画笔"));
        QCOMPARE(button.getTitleLabel()->text(), QStringLiteral("画笔"));
        button.setIcons(kOn, kOff, kDisabled);
        QCOMPARE(normalImage(button.getIconButton()), kOff);
        button.setStatus(true);
        QVERIFY(button.getStatus());
        QCOMPARE(normalImage(button.getIconButton()), kOn);
        button.setIcon(kDisabled, kOff);
        // The second path goes into the disabled rule here. In NCIconTitleButton the same argument
        // styles hover and pressed.
        QVERIFY(button.getIconButton()->styleSheet().contains("::disabled {image: url('" + kOff));
        QSignalSpy click(&button, &NCIconToolButton::clickAction);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
        QCOMPARE(click.count(), 1);
    }
};

KELO_WIDGET_TEST_MAIN(IconTitleButtonTest)
#include "icon_title_button_test.moc"
