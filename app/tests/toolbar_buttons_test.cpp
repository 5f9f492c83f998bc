// The bottom bar's speaker, invite and layout-mode buttons: the look of each speaker state and
// the clicks each state lets through, the invite button's look, and the layout-mode menu with
// its label, signals and the press on the button itself.
#include <QSignalSpy>

#include "meeting/toolbar/toolbar_buttons.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_radio_button.h"
#include "widget_test_support.h"

namespace {

QString normalImage(const NCButton* button) {
    const QString sheet = button->styleSheet();
    const int from = sheet.indexOf("image: url('") + int(strlen("image: url('"));
    return sheet.mid(from, sheet.indexOf('\'', from) - from).remove(QStringLiteral("@2x"));
}

// Reads the palette's WindowText role, the one a QLabel draws its text with, so the test sees the
// effective colour without parsing a style sheet.
QColor titleColour(const IconTitleButton& button) {
    return button.getTitleLabel()->palette().color(QPalette::WindowText);
}

} // namespace

// Each test builds its own button, so no state passes from one test or data row to the next. Qt
// Test pairs speakerStates with speakerStates_data by name and runs it once per row.
class ToolbarButtonsTest : public QObject {
    Q_OBJECT
private slots:
    void speakerStates_data() {
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("noHover");
        QTest::addColumn<int>("clickEmits");  // -1: nothing
        const QString be = ":/theme/photo/bottombar/beSpeaker.png";
        const QString stop = ":/theme/photo/bottombar/stopSpeaker.png";
        const QString off = ":/theme/photo/bottombar/beSpeaker_disable.png";
        // With an empty list onStatusChanged is not called at all, so this row checks what the
        // constructor alone sets up.
        QTest::newRow("as built") << QList<int>{} << 0 << true << be << "主讲" << "#222222" << false << 0;
        QTest::newRow("speaking") << QList<int>{1} << 1 << true << stop << "结束主讲" << "#222222" << false << 1;
        QTest::newRow("someone else") << QList<int>{2} << 2 << false << off << "主讲" << "#cdd1d6" << true << -1;
        // Going through 2 first shows that state 0 undoes all that state 2 changed: enabled flag,
        // icon, title colour and hover.
        QTest::newRow("someone else, then free again") << QList<int>{2, 0} << 0 << true << be << "主讲" << "#222222"
                                                        << false << 0;
        // The 1 before the 7 matters: the look must stay that of state 1, which a fall back to the
        // built look ("主讲") would not match.
        QTest::newRow("unknown state: stored, look kept, clicks silent")
            << QList<int>{1, 7} << 7 << true << stop << "结束主讲" << "#222222" << false << -1;
    }

    void speakerStates() {
        QFETCH(QList<int>, states);
        QFETCH(int, stored);
        QFETCH(bool, enabled);
        QFETCH(QString, icon);
        QFETCH(QString, title);
        QFETCH(QString, colour);
        QFETCH(bool, noHover);
        QFETCH(int, clickEmits);
        SpeakerButton button;
        for (int s : states) button.onStatusChanged(s);
        QCOMPARE(button.getStatus(), stored);
        QCOMPARE(button.isEnabled(), enabled);
        QCOMPARE(normalImage(button.getIconButton()), icon);
        QCOMPARE(button.getTitleLabel()->text(), title);
        QCOMPARE(titleColour(button).name(), colour);
        QCOMPARE(button.noHover(), noHover);
        QSignalSpy clicks(&button, &SpeakerButton::sigSpeakerBtnClick);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // The click goes to the inner icon button, so a count of 1 shows that it is passed on as
        // the outer widget's signal. The argument is the state at the time of the click: 0 when
        // free, 1 when speaking.
        QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
        if (clickEmits < 0) {
            QCOMPARE(clicks.count(), 0);
        } else {
            QCOMPARE(clicks.count(), 1);
            QCOMPARE(clicks.at(0).at(0).toInt(), clickEmits);
        }
        // The hover background: suppressed while disabled, shown again afterwards.
        QEvent enter(QEvent::Enter);
        // Qt withholds mouse clicks from a disabled widget but still delivers Enter, so the widget
        // itself has to leave the background out. sendEvent returns after the handler has run,
        // which allows the sheet to be read straight away.
        QApplication::sendEvent(&button, &enter);
        QCOMPARE(button.styleSheet().contains("#E5E5E5"), !noHover);
    }

    void inviteButton() {
        ShareLinkButton button;
        QCOMPARE(normalImage(button.getIconButton()), QStringLiteral(":/theme/shareOthers.png"));
        QVERIFY(!button.getIconButton()->styleSheet().contains("::disabled"));
        QCOMPARE(button.getTitleLabel()->text(), QStringLiteral("邀请"));
        QCOMPARE(titleColour(button), QColor("#222222"));
        QVERIFY(!button.objectName().isEmpty());
    }

    // One button goes through all the steps below, and later checks rely on the mode and label
    // text left by earlier ones, so their order matters.
    void layoutModeButton() {
        VideoLayoutModeButton button;
        QCOMPARE(button.size(), QSize(90, 36));
        QCOMPARE(button.getMode(), 0);
        QVERIFY(!button.hoverEnabled());
        QCOMPARE(button.modeLabel()->text(), QStringLiteral("视频模式"));
        QCOMPARE(button.modeLabel()->height(), 36);
        QCOMPARE(button.modeLabel()->pos(), QPoint(14, 0));
        QCOMPARE(button.triangleButton()->geometry(), QRect(70, 0, 14, 36));
        // The entries belong to the menu, so there are none until getModeWidget() has built one.
        QVERIFY(button.modeEntry(0) == nullptr);
        // Taken while the first text is shown, to compare after the label has changed its text
        // several times.
        const int labelWidth = button.modeLabel()->width();

        QSignalSpy opens(&button, &VideoLayoutModeButton::sigSmallTriaBtnClick);
        QSignalSpy modes(&button, &VideoLayoutModeButton::sigModeChange);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(button.triangleButton(), Qt::LeftButton);
        QTest::mousePress(button.modeLabel(), Qt::LeftButton);
        // The triangle covers x 70 to 83, so x 88 lies in the strip to its right, on the button's
        // own surface. With the triangle and the label this makes three ways to open the menu,
        // each giving one signal.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(88, 30));
        QCOMPARE(opens.count(), 3);

        // The menu comes without a parent, so the caller owns it and has to delete it. Being
        // declared after the button, it is destroyed before it.
        std::unique_ptr<NCWidget> menu(button.getModeWidget());
        QCOMPARE(menu->objectName(), QStringLiteral("m_pMeetingModeWidget"));
        QCOMPARE(menu->size(), QSize(110, 100));
        QVERIFY(menu->parentWidget() == nullptr);
        QVERIFY(button.modeEntry(0)->isChecked());
        QCOMPARE(button.modeEntry(1)->text(), QStringLiteral("极速模式"));
        QCOMPARE(button.modeEntry(2)->text(), QStringLiteral("语音模式"));
        QCOMPARE(button.modeEntry(0)->font().pixelSize(), 16);

        // A mode chosen elsewhere: shown, not announced.
        button.onModeChange(1);
        QCOMPARE(button.getMode(), 1);
        QVERIFY(button.modeEntry(1)->isChecked());
        QVERIFY(!button.modeEntry(0)->isChecked());
        QCOMPARE(button.modeLabel()->text(), QStringLiteral("极速模式"));
        // sigModeChange is for choices made in the menu; a signal here would send an outside
        // change back out as if the user had picked it.
        QCOMPARE(modes.count(), 0);

        // Picked in the menu: shown and announced; the label keeps its first width.
        menu->show();
        QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
        QTest::mouseClick(button.modeEntry(2), Qt::LeftButton);
        QCOMPARE(button.getMode(), 2);
        QCOMPARE(button.modeLabel()->text(), QStringLiteral("语音模式"));
        QCOMPARE(modes.count(), 1);
        QCOMPARE(modes.at(0).at(0).toInt(), 2);
        // A second pick, from 2 back to 1, shows that moving between entries gives one more signal
        // with the new mode, not just the first pick.
        QTest::mouseClick(button.modeEntry(1), Qt::LeftButton);
        QCOMPARE(modes.at(1).at(0).toInt(), 1);
        QCOMPARE(button.modeLabel()->text(), QStringLiteral("极速模式"));
        QCOMPARE(button.modeLabel()->width(), labelWidth);

        // Values outside the table are stored only.
        button.onModeChange(9);
        QCOMPARE(button.getMode(), 9);
        // The label still shows mode 1 from the last pick, although getMode() already answers 9.
        QCOMPARE(button.modeLabel()->text(), QStringLiteral("极速模式"));

        // A newer menu replaces the older for the button.
        std::unique_ptr<NCWidget> second(button.getModeWidget());
        // The first menu is still held by `menu`, so the entry's parent tells which of the two the
        // button now refers to.
        QCOMPARE(button.modeEntry(0)->parentWidget(), second.get());
        // The stored mode is still 9, which has no entry, and the new menu then starts with entry
        // 0 checked.
        QVERIFY(button.modeEntry(0)->isChecked());
    }
};

KELO_WIDGET_TEST_MAIN(ToolbarButtonsTest)
#include "toolbar_buttons_test.moc"
