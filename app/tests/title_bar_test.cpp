// NCWidget, NCMainWindow, NCContentWidget and NCTitleBar: backgrounds, centring, buttons per
// kind, title eliding, the window rules by object name, and dragging.
#include <QScreen>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/nc_widget.h"
#include "widget_test_support.h"

using kelo::test::grabImage;
using kelo::test::near;

namespace {

// A frameless window of the given object name with a title bar on top.
struct BarWindow {
    // No parent and no frame. The window owns the bar as its child, so the raw pointer below needs
    // no delete.
    NCWidget window{nullptr, true};
    NCTitleBar* bar;
    BarWindow(const char* name, uint32_t kind, int width = 400) {
        // The name is set before the bar is built because the bar picks its looks and rules by it,
        // and a later rename could miss what the constructor decides.
        window.setObjectName(QLatin1String(name));
        window.resize(width, 200);
        bar = new NCTitleBar(&window, kind);
        // There is no layout here, so the bar is placed by hand across the full width.
        bar->setGeometry(0, 0, width, 32);
    }
};

// A stand-in for the update dialog: the title bar asks it whether its version is forced.
class ForcedDialog : public NCWidget {
    Q_OBJECT
public:
    explicit ForcedDialog(bool forced) : NCWidget(nullptr, true), m_forced(forced) {
        // This object name is what makes the title bar treat the window as the update dialog.
        setObjectName("NCUpdaterWidget");
    }
    // Q_INVOKABLE lets the method be called by its name through the meta-object. The bar cannot
    // know this test's own class, so the name has to stay as it is.
    Q_INVOKABLE bool isForce() const { return m_forced; }

private:
    bool m_forced;
};

// Builds the event by hand so that the global position can be chosen freely. "button" is the one
// that changed, none for a move, and "buttons" are those held down.
void sendMouse(QWidget* target, QEvent::Type type, const QPoint& local, const QPoint& global,
               Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
    // sendEvent() delivers before it returns, so callers can check the window's position on the
    // next line.
    QApplication::sendEvent(target, &event);
}

} // namespace

// Much of the bar's behaviour hangs on the window's object name. NCMeetingWidget switches between
// two geometries, NCAppMainWindow minimises where others would maximise, NCUpdaterWidget is asked
// whether its update is forced, and the plain name "Dialog" gets none of these. A renamed window
// therefore changes the rules under test.
class TitleBarTest : public QObject {
    Q_OBJECT
private slots:
    void backgroundStyle() {
        QWidget panel;
        panel.setObjectName("panel");
        panel.setStyleSheet("#panel{background:#FFFFFF;}");
        panel.resize(100, 100);
        auto* widget = new NCWidget(&panel);
        widget->setGeometry(0, 0, 100, 100);
        auto* child = new QWidget(widget);
        child->setGeometry(50, 50, 40, 40);
        // The child paints a green of its own, so a background rule that leaked down to it would
        // show in the grab.
        child->setAutoFillBackground(true);
        child->setPalette(QPalette(QColor(0, 200, 0)));
        QVERIFY(widget->autoFillBackground());

        widget->setBackgroundStyle("Panel", "");
        // The call also renames the widget, because the style rule selects it by that name.
        QCOMPARE(widget->objectName(), QStringLiteral("Panel"));
        QCOMPARE(widget->styleSheet(), QStringLiteral("#Panel{background-color:rgba(0,0,0,0);}"));

        widget->setBackgroundStyle("Panel", "#F0F2F4");
        QCOMPARE(widget->styleSheet(), QStringLiteral("#Panel{background-color:#F0F2F4;}"));
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The child covers 50 to 89 in both directions, so (10, 10) shows the panel and (70, 70)
        // the child.
        const QImage shot = grabImage(&panel);
        QVERIFY(near(shot.pixelColor(10, 10), QColor("#F0F2F4")));
        // The rule names the panel alone: its child keeps its own background.
        QVERIFY(near(shot.pixelColor(70, 70), QColor(0, 200, 0)));

        widget->setStyleSheet(widget->styleSheet() + "QLabel{color:red;}");
        // The whole sheet is replaced: the label rule added on the line above is gone, and the
        // rule carries the new name.
        widget->setBackgroundStyle("Other", "red");
        QCOMPARE(widget->styleSheet(), QStringLiteral("#Other{background-color:red;}"));
    }

    void backgroundColour() {
        NCWidget widget;
        widget.setBackgroundColor(QColor(1, 2, 3));
        // Inactive and disabled groups are checked because a colour set for the active group alone
        // would change when the window loses focus.
        QCOMPARE(widget.palette().color(QPalette::Inactive, QPalette::Window), QColor(1, 2, 3));
        QCOMPARE(widget.palette().color(QPalette::Disabled, QPalette::Window), QColor(1, 2, 3));
    }

    void framesAndParents() {
        QWidget parent;
        // Declared after its parent and so destroyed before it; in the other order the parent
        // would delete an object that lives on the stack.
        NCWidget child(&parent, false);
        QVERIFY(!child.isWindow());
        QVERIFY(!(child.windowFlags() & Qt::FramelessWindowHint));
        NCWidget top(nullptr, true);
        QVERIFY(top.isWindow());
        QVERIFY(top.windowFlags() & Qt::FramelessWindowHint);
        NCMainWindow main;
        QVERIFY(main.windowFlags() & Qt::FramelessWindowHint);
    }

    void centring() {
        // Half the spare space on each axis: (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240.
        QCOMPARE(NCWidget::centeredPosition(QSize(1920, 1080), QSize(800, 600)), QPoint(560, 240));
        // Odd remainders lose their half: 965 / 2 gives 482 and 467 / 2 gives 233.
        QCOMPARE(NCWidget::centeredPosition(QSize(1366, 768), QSize(401, 301)), QPoint(482, 233));
        // Larger than the screen: centred, not clamped; halves truncate toward zero.
        QCOMPARE(NCWidget::centeredPosition(QSize(800, 600), QSize(1001, 701)), QPoint(-100, -50));

        NCWidget window(nullptr, true);
        window.resize(300, 200);
        // Starts from the minimised state, since showInCenter() must bring the window back as well
        // as place it.
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        window.showInCenter();
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // Centred on the whole screen, not on the area left free by panels.
        QCOMPARE(window.pos(), NCWidget::centeredPosition(screen, QSize(300, 200)));
    }

    void contentWidget() {
        NCContentWidget holder;
        holder.resize(120, 80);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        QVERIFY(holder.getContentWidget() != nullptr);
        QCOMPARE(holder.getContentWidget()->geometry(), QRect(0, 0, 120, 80));
        // Watches the first content widget, which the holder must delete once it has been
        // replaced.
        QPointer<QWidget> old = holder.getContentWidget();
        // Has no parent until the holder takes it over, which the check after the next call
        // confirms.
        auto* fresh = new QWidget();
        holder.setContentWidget(fresh);
        QCOMPARE(fresh->parentWidget(), &holder);
        QCOMPARE(fresh->geometry(), QRect(0, 0, 120, 80));
        // A null content is ignored and the current one stays in place.
        holder.setContentWidget(nullptr);
        QCOMPARE(holder.getContentWidget(), fresh);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
        // The content follows each later resize of the holder, not only the size at the time it
        // was set.
        holder.resize(60, 30);
        QCOMPARE(fresh->geometry(), QRect(0, 0, 60, 30));
        // Setting the current content again keeps it (it is not scheduled for deletion).
        QPointer<QWidget> same = fresh;
        holder.setContentWidget(fresh);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!same.isNull());
        QCOMPARE(holder.getContentWidget(), fresh);
    }

    // The kind is a set of bits, as the rows show: 4 is close, adding 2 gives minimise, and adding
    // 1 gives maximise.
    void buttonsPerKind_data() {
        QTest::addColumn<uint>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("0 title only") << 0u << QStringList{};
        QTest::newRow("4 close") << 4u << QStringList{"CoolButtonCloseScreen"};
        QTest::newRow("6 minimise, close") << 6u << QStringList{"CoolButtonMinScreen", "CoolButtonCloseScreen"};
        QTest::newRow("7 all") << 7u
                               << QStringList{"CoolButtonMinScreen", "CoolButtonMaxScreen", "CoolButtonCloseScreen"};
    }
    void buttonsPerKind() {
        QFETCH(uint, kind);
        QFETCH(QStringList, names);
        BarWindow ui("NCAppMainWindow", kind);
        // Shown first so that the layout has run and the button positions can be trusted by the
        // checks below.
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QCOMPARE(ui.bar->height(), 32);
        QList<NCButton*> buttons = ui.bar->findChildren<NCButton*>(QString(), Qt::FindDirectChildrenOnly);
        // findChildren() does not return the buttons in screen order, so they are sorted from left
        // to right before their names are compared.
        std::sort(buttons.begin(), buttons.end(), [](NCButton* a, NCButton* b) { return a->x() < b->x(); });
        QStringList shown;
        for (NCButton* b : buttons) {
            shown << b->objectName();
            QCOMPARE(b->size(), QSize(34, 34));
        }
        QCOMPARE(shown, names);
        // The buttons touch and end at the bar's right edge.
        for (int i = 1; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->x(), buttons[i - 1]->x() + 34);
        }
        if (!buttons.isEmpty()) {
            // QRect::right() is the last pixel inside, so a 400-pixel bar ends at 399. With three
            // buttons they start at 298, 332 and 366.
            QCOMPARE(buttons.last()->geometry().right(), 399);
        }
        // A button left out by the kind is a null pointer, not a hidden button, so callers have to
        // check before using it.
        QCOMPARE(ui.bar->minButton() != nullptr, bool(kind & NCTitleBar::MinButton));
        QCOMPARE(ui.bar->maxButton() != nullptr, bool(kind & NCTitleBar::MaxButton));
        // The title sits 10 px from the left.
        QCOMPARE(ui.bar->titleLabel()->x(), 10);
    }

    void maxButtonLookByWindow() {
        BarWindow meeting("NCMeetingWidget", 7);
        // The meeting window has its own maximise pictures, with the normal and hover ones from
        // two different sets.
        QVERIFY(meeting.bar->maxButton()->styleSheet().contains(":/theme/win/max3_normal.png"));
        QVERIFY(meeting.bar->maxButton()->styleSheet().contains(":/theme/win/max2_hover.png"));
        BarWindow other("Dialog", 7);
        QVERIFY(other.bar->maxButton()->styleSheet().contains(":/theme/max_normal.png"));
        QVERIFY(other.bar->closeButton()->styleSheet().contains(":/theme/win/close_click.png"));
    }

    void titleElidedToWindowWidth_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("chinese") << QStringLiteral("产品部每周例会：讨论新版本的发布计划与视频会议质量改进方案");
        QTest::newRow("english") << QStringLiteral("Weekly product meeting: release plan and video quality work");
    }
    void titleElidedToWindowWidth() {
        QFETCH(QString, title);
        BarWindow ui("Dialog", 4, 300);
        // Measured with the label's own font, so the widths below match what the label draws.
        const QFontMetrics fm(ui.bar->titleLabel()->font());
        QCOMPARE(ui.bar->titleLabel()->font().pixelSize(), 14);
        ui.bar->setTitle(title, QStringLiteral("网络已断开"));
        const QString shown = ui.bar->titleLabel()->text();
        // The cut is marked by the single ellipsis character; three separate dots would fail.
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // In a window 300 pixels wide the title may take up to 200, which leaves room for the rest
        // of the bar.
        QVERIFY(fm.horizontalAdvance(shown) <= 200);
        // The reported width includes the 10-pixel left margin in front of the text.
        QCOMPARE(ui.bar->getTitleWidth(), fm.horizontalAdvance(shown) + 10);
        QCOMPARE(ui.bar->tipLabel()->text(), QStringLiteral("网络已断开"));

        ui.bar->setTitle(title.left(4));
        // Four characters fit, so they come back uncut, and the width is worked out anew after the
        // long title.
        QCOMPARE(ui.bar->titleLabel()->text(), title.left(4));
        QCOMPARE(ui.bar->getTitleWidth(), fm.horizontalAdvance(title.left(4)) + 10);
    }

    void tipCentredOverTheBar() {
        BarWindow ui("Dialog", 7, 500);
        ui.bar->setTitle("Kelo", QStringLiteral("正在重新连接"));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        const QRect tip = ui.bar->tipLabel()->geometry();
        // The tip is centred on the full 500-pixel bar and not on the gap between title and
        // buttons. One pixel of slack covers rounding.
        QVERIFY(qAbs(tip.center().x() - 250) <= 1);
        QCOMPARE(ui.bar->tipLabel()->palette().color(QPalette::WindowText), QColor(255, 93, 74));
        // The bar's grey shows beside the title.
        QVERIFY(near(grabImage(ui.bar).pixelColor(100, 3), QColor(244, 244, 244)));
    }

    void meetingRestoreGeometry_data() {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("1366x728") << QSize(1366, 728) << QRect(216, 54, 972, 658);
        // The restored window lies a little right of and below the centre. Here centring would
        // give x = (1920 - 1259) / 2 = 330 and y = (1040 - 820) / 2 = 110, while the result is 350
        // and 130.
        QTest::newRow("1920x1040") << QSize(1920, 1040) << QRect(350, 130, 1259, 820);
        QTest::newRow("3840x2080 capped") << QSize(3840, 2080) << QRect(640, 273, 2600, 1574);
    }
    void meetingRestoreGeometry() {
        QFETCH(QSize, available);
        QFETCH(QRect, geometry);
        // Works from the size alone, so every row can be checked whatever screen the test runs on.
        QCOMPARE(NCTitleBar::meetingRestoreGeometry(available), geometry);
    }

    void meetingMaximiseToggles() {
        BarWindow ui("NCMeetingWidget", 7);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QSignalSpy max(ui.bar, &NCTitleBar::maxButtonClick);
        const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();

        QTest::mouseClick(ui.bar->maxButton(), Qt::LeftButton);
        QVERIFY(ui.bar->isMax());
        QCOMPARE(max.count(), 1);
        QCOMPARE(ui.window.geometry(), NCTitleBar::meetingMaximizedGeometry(available));
        // Equal minimum and maximum sizes lock the window while it is maximised. Restoring has to
        // loosen them again, or the smaller size checked below could not be applied.
        QCOMPARE(ui.window.minimumSize(), ui.window.maximumSize());
        QVERIFY(ui.bar->maxButton()->styleSheet().contains(":/theme/win/restore3_normal.png"));
        // Geometry only: the window state stays normal.
        QVERIFY(!ui.window.isMaximized());

        // A double click on the bar runs the same toggle.
        QTest::mouseDClick(ui.bar, Qt::LeftButton, {}, QPoint(150, 16));
        // The flag, the geometry and the button's picture have to change together on each toggle.
        QVERIFY(!ui.bar->isMax());
        QCOMPARE(max.count(), 2);
        const QRect restored = NCTitleBar::meetingRestoreGeometry(available);
        QCOMPARE(ui.window.size(), restored.size());
        QCOMPARE(ui.window.pos(), restored.topLeft());
        QVERIFY(ui.bar->maxButton()->styleSheet().contains(":/theme/win/max3_normal.png"));
    }

    void mainWindowMaximiseMinimises() {
        BarWindow main("NCAppMainWindow", 7);
        main.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main.window));
        QSignalSpy max(main.bar, &NCTitleBar::maxButtonClick);
        QTest::mouseDClick(main.bar, Qt::LeftButton, {}, QPoint(150, 16));
        // Minimising goes through the window system and may take a moment, so the state is polled.
        QTRY_VERIFY(main.window.isMinimized());
        // The main window minimises without reporting a maximise click.
        QCOMPARE(max.count(), 0);

        BarWindow dialog("Dialog", 7);
        dialog.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog.window));
        const QRect before = dialog.window.geometry();
        QSignalSpy dialogMax(dialog.bar, &NCTitleBar::maxButtonClick);
        QTest::mouseDClick(dialog.bar, Qt::LeftButton, {}, QPoint(150, 16));
        QTest::mouseClick(dialog.bar->maxButton(), Qt::LeftButton);
        QVERIFY(!dialog.window.isMinimized());
        // In a window with any other name, neither the double click nor the button changes the
        // geometry or emits the signal.
        QCOMPARE(dialog.window.geometry(), before);
        QCOMPARE(dialogMax.count(), 0);
    }

    void minimiseRules() {
        BarWindow meeting("NCMeetingWidget", 7);
        meeting.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&meeting.window));
        QSignalSpy invalid(meeting.bar, &NCTitleBar::minBtnInvalid);
        QSignalSpy min(meeting.bar, &NCTitleBar::minButtonClick);
        // This does not disable the button itself: the click still arrives and is answered with
        // minBtnInvalid.
        meeting.bar->setMinEnable(false);
        QTest::mouseClick(meeting.bar->minButton(), Qt::LeftButton);
        QCOMPARE(invalid.count(), 1);
        // The ordinary click signal is sent as well, so a listener cannot take it as proof that
        // the window was minimised.
        QCOMPARE(min.count(), 1);
        QVERIFY(!meeting.window.isMinimized());
        meeting.bar->setMinEnable(true);
        QTest::mouseClick(meeting.bar->minButton(), Qt::LeftButton);
        // The counts run on from the first click: still one refusal, now two clicks.
        QCOMPARE(invalid.count(), 1);
        QCOMPARE(min.count(), 2);
        QTRY_VERIFY(meeting.window.isMinimized());
    }

    void closeRules() {
        BarWindow dialog("Dialog", 6);
        dialog.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog.window));
        QSignalSpy closed(dialog.bar, &NCTitleBar::closeButtonClick);
        // With this off the bar only reports the click and leaves the closing to whoever listens.
        dialog.bar->setCloseParent(false);
        QTest::mouseClick(dialog.bar->closeButton(), Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
        QVERIFY(dialog.window.isVisible());
        dialog.bar->setCloseParent(true);
        QTest::mouseClick(dialog.bar->closeButton(), Qt::LeftButton);
        QCOMPARE(closed.count(), 2);
        QVERIFY(!dialog.window.isVisible());
    }

    void updateDialogCloseRule() {
        // Not forced: the dialog closes even when the bar does not close its window.
        ForcedDialog optional(false);
        auto* bar = new NCTitleBar(&optional, 6);
        // For an ordinary dialog this would keep the window open, as closeRules() shows; the
        // update dialog's own rule takes precedence.
        bar->setCloseParent(false);
        optional.show();
        QVERIFY(QTest::qWaitForWindowExposed(&optional));
        QSignalSpy closed(bar, &NCTitleBar::closeButtonClick);
        QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
        QVERIFY(!optional.isVisible());
        QCOMPARE(closed.count(), 1);

        // Forced: the program ends (every running event loop is told to exit).
        ForcedDialog forced(true);
        auto* forcedBar = new NCTitleBar(&forced, 6);
        forced.show();
        QVERIFY(QTest::qWaitForWindowExposed(&forced));
        QEventLoop loop;
        // The click is queued to happen inside loop.exec(), because exiting affects only loops
        // that are already running.
        QTimer::singleShot(0, forcedBar, [forcedBar] { QTest::mouseClick(forcedBar->closeButton(), Qt::LeftButton); });
        // A guard against hanging: if the click ends nothing, the loop stops after five seconds
        // with 7, and the comparison with 0 fails.
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(7); });
        QCOMPARE(loop.exec(), 0);
    }

    void fullScreen() {
        BarWindow ui("NCMeetingWidget", 7);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QSignalSpy full(ui.bar, &NCTitleBar::fullButtonClick);
        // The slot is called directly, as none of the bar's three buttons stands for full screen.
        ui.bar->onFullButtonClick();
        QTRY_VERIFY(ui.window.isFullScreen());
        // Here the button really is disabled, unlike with setMinEnable(false), and leaving full
        // screen enables it again.
        QVERIFY(!ui.bar->minButton()->isEnabled());
        ui.bar->onFullButtonClick();
        QTRY_VERIFY(!ui.window.isFullScreen());
        QVERIFY(ui.bar->minButton()->isEnabled());
        QCOMPARE(full.count(), 2);
    }

    void dragMovesTheWindow() {
        BarWindow ui("Dialog", 7);
        ui.window.move(100, 100);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        const QPoint start = ui.window.pos();
        const QPoint grip(120, 12);
        const QPoint gripGlobal = ui.bar->mapToGlobal(grip);
        sendMouse(ui.bar, QEvent::MouseButtonPress, grip, gripGlobal, Qt::LeftButton, Qt::LeftButton);
        // The local point stays the same and only the global one moves, since the window itself
        // travels under the pointer.
        sendMouse(ui.bar, QEvent::MouseMove, grip, gripGlobal + QPoint(50, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(ui.window.pos(), start + QPoint(50, 30));
        sendMouse(ui.bar, QEvent::MouseMove, grip, gripGlobal + QPoint(-20, 5), Qt::NoButton, Qt::LeftButton);
        // The offset counts from the press, not from the last position: the result is start +
        // (-20, 5), not start + (30, 35).
        QCOMPARE(ui.window.pos(), start + QPoint(-20, 5));
        sendMouse(ui.bar, QEvent::MouseButtonRelease, grip, gripGlobal + QPoint(-20, 5), Qt::LeftButton, Qt::NoButton);
        // Released: moving the mouse no longer moves the window.
        sendMouse(ui.bar, QEvent::MouseMove, grip, gripGlobal + QPoint(200, 200), Qt::NoButton, Qt::NoButton);
        QCOMPARE(ui.window.pos(), start + QPoint(-20, 5));

        // A press delivered through the tip layer under the title reaches the bar too.
        const QPoint moved = ui.window.pos();
        QTest::mousePress(ui.bar->getContentWidget(), Qt::LeftButton, {}, QPoint(200, 16));
        // The global point is worked out before the event is sent, while the window is still at
        // its old place, so the offset is exactly (7, 9).
        sendMouse(ui.bar, QEvent::MouseMove, QPoint(200, 16), ui.bar->mapToGlobal(QPoint(200, 16)) + QPoint(7, 9),
                  Qt::NoButton, Qt::LeftButton);
        QCOMPARE(ui.window.pos(), moved + QPoint(7, 9));
        // Ends the second drag through the same layer that received its press.
        QTest::mouseRelease(ui.bar->getContentWidget(), Qt::LeftButton, {}, QPoint(200, 16));
    }

    void noDragWhenMaximisedOrFullScreen() {
        BarWindow ui("Dialog", 7);
        ui.window.showMaximized();
        QTRY_VERIFY(ui.window.isMaximized());
        // Taken after the window is maximised, so any change found below comes from the drag
        // attempt.
        const QPoint start = ui.window.pos();
        const QPoint grip(120, 12);
        const QPoint global = ui.bar->mapToGlobal(grip);
        sendMouse(ui.bar, QEvent::MouseButtonPress, grip, global, Qt::LeftButton, Qt::LeftButton);
        sendMouse(ui.bar, QEvent::MouseMove, grip, global + QPoint(40, 40), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(ui.window.pos(), start);
        // Releases before the state changes, so that the full-screen half starts with a fresh
        // press.
        sendMouse(ui.bar, QEvent::MouseButtonRelease, grip, global, Qt::LeftButton, Qt::NoButton);
        ui.window.showFullScreen();
        QTRY_VERIFY(ui.window.isFullScreen());
        const QPoint full = ui.window.pos();
        sendMouse(ui.bar, QEvent::MouseButtonPress, grip, global, Qt::LeftButton, Qt::LeftButton);
        sendMouse(ui.bar, QEvent::MouseMove, grip, global + QPoint(40, 40), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(ui.window.pos(), full);
    }
};

// Both ForcedDialog and the test class need the generated code included below, which also makes
// isForce() callable by name.
KELO_WIDGET_TEST_MAIN(TitleBarTest)
#include "title_bar_test.moc"
