// The recording badge and the meeting information strip: the blink on an injected beat, the stop
// request only while online, the meeting clock from the wall clock (manual in tests), the lock mark
// and its toast, and the texts and visibility of code, password, name and counts.
#include <QSignalSpy>

#include <support/fake_meeting.h>
#include <support/manual_clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/info/nc_meeting_record_widget.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/info/second_ticker.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_widget.h"
#include "widget_test_support.h"

namespace meeting_info_test {

constexpr uint64_t kMid = 77;

// Texts of the toasts listed now.
QStringList toastTexts() {
    // The list comes from a static call that takes no window, so toasts left over from an earlier
    // step would be found here too. That is why tests drop them before checking for new ones.
    QStringList texts;
    for (NCStyleToast* toast : NCStyleToast::listedToasts()) texts << toast->text();
    return texts;
}

// Deletes at once rather than with deleteLater, so the next check already sees no toast.
// findChildren returns a list of its own, so a toast leaving its parent does not disturb the loop.
void dropToasts(QWidget* parent) {
    for (NCStyleToast* toast : parent->findChildren<NCStyleToast*>()) delete toast;
}

} // namespace meeting_info_test

using namespace meeting_info_test;

// Each test builds its own window and drives time by emitting tick by hand. The badge or strip is
// a child of the window but lives on the stack, so it must be declared after the window: it is
// then destroyed first and leaves its parent, which would otherwise delete it.
class MeetingInfoTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. A queued signal can only carry argument types that Qt's
    // meta-type system knows.
    void initTestCase() { registerMeetingMetaTypes(); }

    void badgeBlinksOnItsBeat() {
        QWidget window;
        SecondTicker beat(nullptr, false);
        NCMeetingRecordWidget badge(&window, [] { return true; }, &beat);
        QCOMPARE(badge.size(), QSize(150, 36));
        QCOMPARE(badge.textLabel()->text(), NCMeetingRecordWidget::tr("meetingRecordingTip"));
        QVERIFY(badge.pointVisible());
        // The point starts visible and flips on each beat, so odd beats hide it and even beats
        // show it; the fifth leaves it hidden.
        const bool expected[] = {false, true, false, true, false};
        for (bool visible : expected) {
            emit beat.tick();
            QCOMPARE(badge.pointVisible(), visible);
        }
        QCOMPARE(badge.tickCount(), 5);
    }

    void stopAsksOnlyWhileOnline() {
        QWidget window;
        window.resize(800, 600);
        bool online = false;
        SecondTicker beat(nullptr, false);
        // The check captures the flag by reference, so changing it later changes the answer for
        // the same badge.
        NCMeetingRecordWidget badge(&window, [&] { return online; }, &beat);
        QSignalSpy stop(&badge, &NCMeetingRecordWidget::recordingStopNotify);
        for (int i = 0; i < 3; ++i) badge.stopButton()->click();
        QCOMPARE(stop.count(), 0);
        QVERIFY(toastTexts().contains(NCMeetingRecordWidget::tr("error_net")));
        dropToasts(&window);
        online = true;
        badge.stopButton()->click();
        QCOMPARE(stop.count(), 1);
    }

    void clockText_data() {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        // 10800 + 1500 + 7 = 12307 seconds, plus 400 ms that must be cut off, not rounded up.
        QTest::newRow("3 h 25 min 7 s") << qint64((3 * 3600 + 25 * 60 + 7) * 1000LL + 400) << QStringLiteral("03:25:07");
        QTest::newRow("ten hours") << qint64(36000 * 1000LL) << QStringLiteral("10:00:00");
        // The hours field grows to three digits; wrapping at a day would show 04, since 100 mod 24
        // is 4.
        QTest::newRow("hundred hours, not wrapped") << qint64(360000 * 1000LL) << QStringLiteral("100:00:00");
        // A negative elapsed time puts the start 5 s after now, and the text stays at zero instead
        // of going negative.
        QTest::newRow("a start in the future shows zero") << qint64(-5000) << QStringLiteral("00:00:00");
    }

    void clockText() {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        kelo::test::ManualClock clock;
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        SecondTicker beat(nullptr, false);
        QWidget window;
        NCMeetingRttWidget strip(&window, &adapter, &beat);
        QSignalSpy shared(&strip, &NCMeetingRttWidget::meetingTimeChanged);
        // The start is now minus the elapsed time, in milliseconds. The cast keeps the subtraction
        // signed, so a negative elapsed time gives a later start.
        strip.startMeetingTime(double(int64_t(clock.wallMs()) - elapsedMs));
        QVERIFY(strip.isClockRunning());
        // One beat must produce the text and announce it exactly once, with the same string the
        // getter returns.
        emit beat.tick();
        QCOMPARE(strip.getMeetingTime(), text);
        QCOMPARE(shared.count(), 1);
        QCOMPARE(shared.first().first().toString(), text);
    }

    void clockStartsOnceAndCountsFromTheStart() {
        kelo::test::ManualClock clock;
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        SecondTicker beat(nullptr, false);
        QWidget window;
        NCMeetingRttWidget strip(&window, &adapter, &beat);
        emit beat.tick();  // not started: the beat is ignored
        QVERIFY(strip.getMeetingTime().isEmpty());
        // Counting begins at the moment of this call, as one second later the text reads 00:00:01.
        strip.startMeetingTime(0);
        clock.advance(1000);
        emit beat.tick();
        QCOMPARE(strip.getMeetingTime(), QStringLiteral("00:00:01"));
        // A second start keeps the first start time; each tick computes the text anew.
        strip.startMeetingTime(double(clock.wallMs() - 3600 * 1000));
        // 1 s + 61 s = 62 s, hence 00:01:02 after a single beat. Had the second start been taken,
        // the text would be 01:01:01; had beats been counted, 00:00:02.
        clock.advance(61 * 1000);
        emit beat.tick();
        QCOMPARE(strip.getMeetingTime(), QStringLiteral("00:01:02"));
    }

    void lockMarkAndToast_data() {
        QTest::addColumn<bool>("online");
        QTest::addColumn<quint64>("state");
        QTest::addColumn<bool>("markShown");
        QTest::addColumn<QString>("toast");
        QTest::newRow("locked") << true << quint64(1) << true << NCMeetingRttWidget::tr("toast_lock_meeting");
        QTest::newRow("unlocked") << true << quint64(0) << false << NCMeetingRttWidget::tr("toast_unlock_meeting");
        // An empty toast text means that no toast may appear. The mark stays shown because the
        // test locks the meeting first.
        QTest::newRow("state 2 changes nothing") << true << quint64(2) << true << QString();
        QTest::newRow("offline: mark changes, network toast") << false << quint64(1) << true
                                                              << NCMeetingRttWidget::tr("error_net");
    }

    void lockMarkAndToast() {
        QFETCH(bool, online);
        QFETCH(quint64, state);
        QFETCH(bool, markShown);
        QFETCH(QString, toast);
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        QWidget window;
        window.resize(900, 600);
        NCMeetingRttWidget strip(&window, &adapter);
        strip.setOnlineCheck([online] { return online; });
        // Starting from a shown mark gives the unlocked row something to hide and the state 2 row
        // something to keep.
        strip.onMeetingLockStatusChanged(1);  // the lock state of the join result
        // The window is never shown, so isVisible would be false for every child. isHidden tells
        // whether the widget itself is hidden, whatever its parent's state.
        QVERIFY(!strip.lockMark()->isHidden());
        dropToasts(&window);
        // The adapter's lock notification reaches both slots, queued.
        emit adapter.meetingLocked(state);
        // Delivers the queued slots before anything is checked. In the state 2 row the mark
        // already has its expected value, so the wait below would pass at once and the toast check
        // could run too early.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QTRY_COMPARE(!strip.lockMark()->isHidden(), markShown);
        if (toast.isEmpty()) {
            QVERIFY(window.findChildren<NCStyleToast*>().isEmpty());
        } else {
            QTRY_VERIFY(toastTexts().contains(toast));
        }
        dropToasts(&window);
    }

    void textsAndVisibility() {
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        QWidget window;
        NCMeetingRttWidget strip(&window, &adapter);
        QVERIFY(strip.codeLabel()->isHidden());
        strip.setMeetingCode(QStringLiteral("1234567890"), QStringLiteral("ignored"));
        // Ten digits are grouped 3-3-4, and the second argument leaves no trace in the text.
        QCOMPARE(strip.codeLabel()->text(), NCMeetingRttWidget::tr("bottom_invited") + QStringLiteral(" 123 456 7890"));
        QVERIFY(strip.codeLabel()->isHidden());  // until the window shows it
        strip.setMeetingCodeVisible(true);
        QVERIFY(!strip.codeLabel()->isHidden());
        // Unlike the code, the password has no visibility switch here: an empty text hides the
        // label and a non-empty one shows it.
        strip.setMeetingPwd(QString());
        QVERIFY(strip.passwordLabel()->isHidden());
        strip.setMeetingPwd(QStringLiteral("8812"));
        QVERIFY(!strip.passwordLabel()->isHidden());
        QCOMPARE(strip.passwordLabel()->text(), NCMeetingRttWidget::tr("password") + QStringLiteral(" 8812"));
        strip.setMeetingName(QStringLiteral("周会"));
        QVERIFY(!strip.nameLabel()->isHidden());
        strip.setMeetingName(QString());
        QVERIFY(strip.nameLabel()->isHidden());
        // The counts appear with the first member count.
        strip.setMemberCount(7);
        strip.setMicOpenCount(3);
        QCOMPARE(strip.countLabel()->text(), QStringLiteral("7"));
        QCOMPARE(strip.micCountLabel()->text(), QStringLiteral("3"));
        // Setting the numbers only fills the labels; showMemberCount is what reveals them together
        // with their marks and group.
        QVERIFY(strip.countLabel()->isHidden());
        QVERIFY(strip.statusGroup()->isHidden());
        strip.showMemberCount();
        QVERIFY(!strip.countLabel()->isHidden());
        QVERIFY(!strip.countMark()->isHidden());
        QVERIFY(!strip.statusGroup()->isHidden());
        QVERIFY(!strip.micMark()->isHidden());
        QVERIFY(!strip.hasStatusText());
        strip.setStatusText(QStringLiteral("全体静音"));
        QVERIFY(strip.hasStatusText());
        QVERIFY(!strip.statusLabel()->isHidden());
        // An empty text is how the status is cleared: it resets hasStatusText and hides the label.
        strip.setStatusText(QString());
        QVERIFY(!strip.hasStatusText());
        QVERIFY(strip.statusLabel()->isHidden());
        // With this attribute, Qt passes mouse events to the widgets beneath as if the strip and
        // its children were not there.
        QVERIFY(strip.testAttribute(Qt::WA_TransparentForMouseEvents));
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc file has to be included here, after the
// class.
KELO_WIDGET_TEST_MAIN(MeetingInfoTest)
#include "meeting_info_test.moc"
