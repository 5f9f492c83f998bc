// The floating share toolbar: its tool toggles, the colour, size and quality menus chosen by
// clicks on their items, the meeting code's strip width, the media buttons, and the pull-up every
// 10 s on the manual clock with the hover that brings it back.
#include <QMenu>
#include <QSignalSpy>
#include <QWidgetAction>
#include <QtTest>

#include <memory>

#include <support/manual_clock.h>

#include "media/annotation/nc_screen_floating_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/toast_timer.h"
#include "widget_test_support.h"

namespace share_toolbar_test {

NCIconToolButton* tool(QWidget* bar, const char* name) { return bar->findChild<NCIconToolButton*>(name); }

void clickTool(QWidget* bar, const char* name) {
    QTest::mouseClick(tool(bar, name)->getIconButton(), Qt::LeftButton);
}

// Clicks the item of menu whose value is value, on its inner label as a user would.
bool chooseItem(QMenu* menu, const QString& value) {
    for (QAction* action : menu->actions()) {
        auto* item = qobject_cast<QWidgetAction*>(action);
        if (item == nullptr || action->objectName() != value)
            continue;
        QWidget* widget = item->defaultWidget();
        const QList<QLabel*> labels = widget->findChildren<QLabel*>();
        QWidget* target = labels.isEmpty() ? widget : labels.first();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        return true;
    }
    return false;
}

QStringList values(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions())
        out << action->objectName();
    return out;
}

QString text(const char* id) { return QCoreApplication::translate("NCScreenFloatingWidget", id); }

} // namespace share_toolbar_test

using namespace share_toolbar_test;

class ShareToolbarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<kelo::test::ManualClock> m_clock;
    QPoint m_pointer{700, 400};

    // One second of the toasts' tick, delivered.
    bool tick() {
        ToastTimer* timer = ToastTimer::getInstance();
        const uint64_t before = timer->tickCount();
        m_clock->advance(1000);
        if (!QTest::qWaitFor([&] { return timer->tickCount() == before + 1; }, 30000))
            return false;
        QCoreApplication::processEvents();
        return true;
    }
    bool ticks(int n) {
        for (int i = 0; i < n; ++i)
            if (!tick())
                return false;
        return true;
    }

    std::unique_ptr<NCScreenFloatingWidget> makeBar() {
        auto bar = std::make_unique<NCScreenFloatingWidget>();
        bar->setScreenWidth(1280);
        bar->setPointerSource([this] { return m_pointer; });
        bar->show();
        bar->pullDown(true, false);
        return bar;
    }

private slots:
    void initTestCase() {
        // The clock is in place before the tick thread first reads it.
        m_clock = std::make_unique<kelo::test::ManualClock>();
        ToastTimer::getInstance();
    }

    // The tools: one at a time, a second click unselects, the paint state follows.
    void toolToggles() {
        auto bar = makeBar();
        QSignalSpy type(bar.get(), &NCScreenFloatingWidget::setPaintType);
        QSignalSpy state(bar.get(), &NCScreenFloatingWidget::clickPaintState);
        QSignalSpy order(bar.get(), &NCScreenFloatingWidget::clickPaintState);
        QStringList sequence;
        connect(bar.get(), &NCScreenFloatingWidget::setPaintType, this, [&](int t) { sequence << QString("type %1").arg(t); });
        connect(bar.get(), &NCScreenFloatingWidget::clickPaintState, this, [&](bool p) { sequence << QString("paint %1").arg(p); });

        clickTool(bar.get(), "m_pFontTool");
        clickTool(bar.get(), "m_pPenTool");
        QVERIFY(!tool(bar.get(), "m_pFontTool")->getStatus());
        QVERIFY(tool(bar.get(), "m_pPenTool")->getStatus());
        clickTool(bar.get(), "m_pPenTool");
        clickTool(bar.get(), "m_pRectangleTool");
        QCOMPARE(sequence, (QStringList{"type 5", "paint 1", "type 1", "paint 1", "paint 0", "type 2", "paint 1"}));
        QVERIFY(bar->isPainting());
        bar->resetPaintTools();
        QVERIFY(!bar->isPainting());
        for (const char* name : {"m_pFontTool", "m_pPenTool", "m_pRectangleTool"})
            QVERIFY(!tool(bar.get(), name)->getStatus());
        QCOMPARE(sequence.size(), 7);  // the reset emits nothing

        QSignalSpy undo(bar.get(), &NCScreenFloatingWidget::clickUnMake);
        QSignalSpy clear(bar.get(), &NCScreenFloatingWidget::clearPaint);
        QSignalSpy stop(bar.get(), &NCScreenFloatingWidget::clickStopSharing);
        clickTool(bar.get(), "m_pUnMakeTool");
        clickTool(bar.get(), "m_pClearTool");
        QTest::mouseClick(bar->findChild<NCButton*>("m_pBtnStopShareing"), Qt::LeftButton);
        QCOMPARE(undo.count(), 1);
        QCOMPARE(clear.count(), 1);
        QCOMPARE(stop.count(), 1);
        // The tool buttons and the stop button never take the keyboard focus.
        for (QPushButton* button : bar->findChildren<QPushButton*>())
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }

    // Media buttons: shown with the wider row; a click flips and reports the new state; the
    // setters report nothing.
    void mediaButtons() {
        auto bar = makeBar();
        QCOMPARE(bar->size(), QSize(435, 60));
        QVERIFY(!bar->findChild<QWidget*>("m_pToolMediaWidget")->isVisible());
        bar->setShowMedia(true);
        QCOMPARE(bar->size(), QSize(548, 60));
        QCOMPARE(bar->findChild<QWidget*>("NCScreen_Float_PaintWidget")->size(), QSize(548, 36));
        QVERIFY(bar->findChild<QWidget*>("m_pToolMediaWidget")->isVisible());
        QSignalSpy audio(bar.get(), &NCScreenFloatingWidget::screenToolAudioClick);
        QSignalSpy video(bar.get(), &NCScreenFloatingWidget::screenToolVideoClick);
        clickTool(bar.get(), "m_pAudioTool");
        clickTool(bar.get(), "m_pAudioTool");
        clickTool(bar.get(), "m_pVideoTool");
        QCOMPARE(audio.count(), 2);
        QCOMPARE(audio.at(0).at(0).toBool(), false);
        QCOMPARE(audio.at(1).at(0).toBool(), true);
        QCOMPARE(video.at(0).at(0).toBool(), false);
        bar->setAudioStatus(false);
        bar->setVideoStatus(true);
        QCOMPARE(audio.count(), 2);
        QCOMPARE(video.count(), 1);
        QVERIFY(!tool(bar.get(), "m_pAudioTool")->getStatus());
        QVERIFY(tool(bar.get(), "m_pVideoTool")->getStatus());
        bar->setShowMedia(false);
        QCOMPARE(bar->size(), QSize(435, 60));
    }

    // The menus: their items in order, opened by their buttons, and a click on an item.
    void menus() {
        auto bar = makeBar();
        QCOMPARE(values(bar->colorMenu()),
                 (QStringList{"#D63419", "#FFEC00", "#61EE00", "#118BFB", "#5D5D5D", "#FFFFFF"}));
        QCOMPARE(values(bar->fontSizeMenu()),
                 (QStringList{"9", "10", "11", "12", "14", "18", "24", "36", "48", "64", "72", "96"}));
        QCOMPARE(values(bar->qualityMenu()), (QStringList{text("high_vqos"), text("quick")}));
        QCOMPARE(text("quick"), QStringLiteral("普通"));

        // The swatch starts red, the size at 36.
        auto* swatch = bar->findChild<QLabel*>("NCScreen_pColorLabel");
        QVERIFY(swatch->styleSheet().contains("#FF0000"));
        QCOMPARE(bar->findChild<NCButton*>("m_pFontSizeButton")->text(), QString("36"));

        QSignalSpy color(bar.get(), &NCScreenFloatingWidget::menuColorSelected);
        QTest::mouseClick(bar->findChild<NCButton*>("m_pColorArrow"), Qt::LeftButton);
        QTRY_VERIFY(bar->colorMenu()->isVisible());
        // Opens under its group at x = (1280 - 548) / 2 + the group's x.
        const QWidget* group = bar->findChild<QWidget*>("pCreateFontSelectWidget");
        QCOMPARE(bar->colorMenu()->pos().x(), (1280 - 548) / 2 + group->x());
        QVERIFY(chooseItem(bar->colorMenu(), "#61EE00"));
        QCOMPARE(color.count(), 1);
        QCOMPARE(color.at(0).at(0).toString(), QString("#61EE00"));
        QVERIFY(swatch->styleSheet().contains("background-color:#61EE00"));
        QVERIFY(!bar->colorMenu()->isVisible());

        QSignalSpy size(bar.get(), &NCScreenFloatingWidget::setFontSize);
        QTest::mouseClick(bar->findChild<NCButton*>("m_pFontUnitButton"), Qt::LeftButton);
        QTRY_VERIFY(bar->fontSizeMenu()->isVisible());
        QVERIFY(chooseItem(bar->fontSizeMenu(), "72"));
        QCOMPARE(size.count(), 1);
        QCOMPARE(size.at(0).at(0).toInt(), 72);
        QCOMPARE(bar->findChild<NCButton*>("m_pFontSizeButton")->text(), QString("72"));
    }

    // A quality choice: a meeting's toolbar (media shown) passes the text on; a cast's toolbar
    // asks for automatic share adjustment unless high definition was chosen.
    void qualityChoice_data() {
        QTest::addColumn<bool>("media");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("funcCount");
        QTest::addColumn<int>("config");  // -1 none, else the flag
        QTest::newRow("meeting, high") << true << "high_vqos" << 1 << -1;
        QTest::newRow("meeting, quick") << true << "quick" << 1 << -1;
        QTest::newRow("cast, quick") << false << "quick" << 0 << 1;
        QTest::newRow("cast, high") << false << "high_vqos" << 0 << 0;
    }
    void qualityChoice() {
        QFETCH(bool, media);
        QFETCH(QString, choice);
        QFETCH(int, funcCount);
        QFETCH(int, config);
        auto bar = makeBar();
        bar->setShowMedia(media);
        QSignalSpy func(bar.get(), &NCScreenFloatingWidget::menuShareFuncSelected);
        QSignalSpy meetingConfig(bar.get(), &NCScreenFloatingWidget::screenToolSetMeetingConfig);
        QTest::mouseClick(bar->findChild<NCButton*>("m_pShareFuncArrow"), Qt::LeftButton);
        QTRY_VERIFY(bar->qualityMenu()->isVisible());
        QVERIFY(chooseItem(bar->qualityMenu(), text(choice.toLatin1().constData())));
        QCOMPARE(func.count(), funcCount);
        if (funcCount > 0)
            QCOMPARE(func.at(0).at(0).toString(), text(choice.toLatin1().constData()));
        QCOMPARE(meetingConfig.count(), config < 0 ? 0 : 1);
        if (config >= 0)
            QCOMPARE(meetingConfig.at(0).at(0).toBool(), config == 1);
        QCOMPARE(bar->findChild<NCButton*>("m_pShareFuncButton")->text(), text(choice.toLatin1().constData()));
        // The setter shows the text without a signal.
        bar->setShareHdStatus(choice != "high_vqos");
        QCOMPARE(func.count() + meetingConfig.count(), 1);
    }

    // The meeting code: 9 characters or more widen the strip for good.
    void meetingCode() {
        auto bar = makeBar();
        auto* strip = bar->findChild<QWidget*>("m_pToolBottomWidget");
        auto* code = bar->findChild<QLabel*>("m_pCodeLabel");
        bar->setMeetingCode("12345678");
        QCOMPARE(strip->size(), QSize(300, 24));
        QCOMPARE(code->text(), QStringLiteral("会议号：12345678"));
        bar->setMeetingCode("123456789");
        QCOMPARE(strip->width(), 330);
        bar->setMeetingCode("1234");
        QCOMPARE(strip->width(), 330);
        bar->setMeetingTime("01:02:03");
        QCOMPARE(bar->findChild<QLabel*>("m_pTimeLabel")->text(), QString("01:02:03"));
    }

    // Every 10 s on the clock: up when no tool is selected and the pointer is below the top 71
    // rows; never while painting or with the pointer at the top; a hover brings it down and the
    // next period is skipped.
    void pullUp() {
        auto bar = makeBar();
        QCOMPARE(bar->pos(), QPoint((1280 - 435) / 2, 0));
        // The period started when the toolbar was made: 9 s keep it down.
        QVERIFY(ticks(9));
        QVERIFY(!bar->isUp());
        QVERIFY(tick());
        QVERIFY(bar->isUp());
        QCOMPARE(bar->pos(), QPoint((1280 - 435) / 2, -36));

        // A hover brings it down; the next period only re-arms, the one after pulls up.
        QHoverEvent enter(QEvent::HoverEnter, QPointF(200, 50), QPointF(-1, -1));
        QApplication::sendEvent(bar.get(), &enter);
        QVERIFY(!bar->isUp());
        QVERIFY(!bar->isHideArmed());
        QVERIFY(ticks(10));
        QVERIFY(!bar->isUp());
        QVERIFY(bar->isHideArmed());
        QVERIFY(ticks(10));
        QVERIFY(bar->isUp());

        // Down again: painting keeps it down, and so does the pointer in the top rows.
        bar->pullDown(true, true);
        clickTool(bar.get(), "m_pPenTool");
        QVERIFY(ticks(10));
        QVERIFY(!bar->isUp());
        clickTool(bar.get(), "m_pPenTool");
        m_pointer = QPoint(700, 70);
        QVERIFY(ticks(10));
        QVERIFY(!bar->isUp());
        m_pointer = QPoint(700, 71);
        QVERIFY(ticks(10));
        QVERIFY(bar->isUp());
        // A hover while down changes nothing.
        bar->pullDown(true, false);
        QHoverEvent move(QEvent::HoverMove, QPointF(10, 10), QPointF(9, 9));
        QApplication::sendEvent(bar.get(), &move);
        QVERIFY(bar->isHideArmed());
    }

    // Keys never leave the toolbar.
    void keysAreSwallowed() {
        auto bar = makeBar();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(bar.get(), &key);
        QVERIFY(key.isAccepted());
    }
};

KELO_WIDGET_TEST_MAIN(ShareToolbarTest)
#include "share_toolbar_test.moc"
