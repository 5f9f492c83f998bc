// The cast-screen window on the meeting adapter over a scripted meeting library: a cast by code
// from click to casting look, floating toolbar and elapsed time, its stop by click (after the
// two-second guard), by the toolbar and by the meeting's close; failed resolutions, join results
// of other meetings, take-over by another member, the own share's end, the network tip and the
// back button.
#include <QCoreApplication>
#include <QtTest>

#include <confkit/confkit.h>
#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/manual_clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "home/cast/kelo_cast_screen_widget.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "widget_test_support.h"

using kelo::cast::CastState;
using kelo::test::FakeMeeting;

namespace cast_window_test {

constexpr uint64_t kOwnUid = 5150;
constexpr char kOwnDevice[] = "dev-5150";
constexpr uint64_t kMid = 77;
// Deadline of waits for the adapter's pool and queued signals on a loaded machine.
constexpr int kWait = 30000;

// The process-wide adapter that the annotation layer reads the invite code from.
FakeMeeting* processMeeting() {
    static auto* meeting = new FakeMeeting();  // lives as long as the process-wide adapter
    return meeting;
}

std::string joinDetail(int rescode, uint64_t start = 0) {
    return QStringLiteral(R"({"rescode":%1,"start":%2,"locked":0,"avd":0,"users":[]})")
        .arg(rescode)
        .arg(start)
        .toStdString();
}

QString tipText(const char* id) { return KeloCastScreenWidget::tr(id); }

NCLabel* toolbarLabel(const char* name) {
    NCScreenFloatingWidget* bar = NCScreenWhiteboardWidget::instance()->toolbar();
    return bar != nullptr ? bar->findChild<NCLabel*>(QLatin1String(name)) : nullptr;
}

class CastWindowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<kelo::test::ManualClock> clock;
    std::unique_ptr<FakeMeeting> meeting;
    std::unique_ptr<NCSDKAdapter> adapter;
    std::unique_ptr<KeloCastScreenWidget> window;
    QList<bool> awake;
    QList<bool> announced;

    // Types code, clicks start, answers the code query with reply and waits for the answer.
    void startWith(const QString& code, const std::string& reply) {
        meeting->setCodeReply(reply);
        window->codeInput()->setText(code);
        QVERIFY(window->startButton()->isEnabled());
        QTest::mouseClick(window->startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->stateMachine()->state() != CastState::Resolving, kWait);
    }
    // A cast into kMid that reached the casting look.
    void castIntoMeeting() {
        startWith("880 001", R"({"code":0,"data":{"id":77}})");
        QCOMPARE(window->stateMachine()->state(), CastState::Joining);
        QVERIFY(meeting->waitForCall("startShare 77 1 pw"));
        meeting->fire(kMid, confkit::MEETING_EVENT_JOIN_RES, joinDetail(0));
        QTRY_COMPARE_WITH_TIMEOUT(window->stateMachine()->state(), CastState::Casting, kWait);
    }

private slots:
    void initTestCase() {
        ProtoMyInfo::instance()->setUid(kOwnUid);
        ProtoMyInfo::instance()->setDeviceId(kOwnDevice);
        NCSDKAdapter::installMeeting(processMeeting());
        NCSDKAdapter::getAdapter()->setInviteCode("999999999");
    }
    void init() {
        clock = std::make_unique<kelo::test::ManualClock>();
        meeting = std::make_unique<FakeMeeting>();
        adapter = std::make_unique<NCSDKAdapter>(meeting.get(), nullptr);
        awake.clear();
        announced.clear();
        connect(adapter.get(), &NCSDKAdapter::notifyCastScreenStatus, this, [this](bool on) { announced << on; });
        KeloCastScreenWidget::Options options;
        options.adapter = adapter.get();
        options.keepAwake = [this](bool on) { awake << on; };
        window = std::make_unique<KeloCastScreenWidget>(options);
        window->resize(965, 560);
        window->show();
        window->onMeetingPwdInputChanged("pw");
    }
    void cleanup() {
        meeting->openGate("getMeetingIdByCode");
        window.reset();
        NCScreenWhiteboardWidget::instance()->stopScreenTool();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        adapter.reset();
        meeting.reset();
        clock.reset();
    }

    // Idle: the input with the start button, enabled exactly while there is a code.
    void idleLook() {
        QVERIFY(window->isVisible());
        QVERIFY(window->codeInput()->isVisible());
        QCOMPARE(window->codeInput()->objectName(), QString("MeetingCodeInputWidget"));
        QCOMPARE(window->codeInput()->placeholderText(), tipText("share_input_placeholder"));
        QVERIFY(!window->startButton()->isEnabled());
        QVERIFY(window->startButton()->isVisible());
        QVERIFY(!window->stopButton()->isVisible());
        QVERIFY(window->backButton()->isVisible());
        QVERIFY(!window->tipLabel()->isVisible());
        window->onMeetingCodeInputChanged("880001");
        QCOMPARE(window->codeInput()->text(), QString("880001"));
        QVERIFY(window->startButton()->isEnabled());
        window->onMeetingCodeInputChanged("");
        QVERIFY(!window->startButton()->isEnabled());
        // A window made hidden is shown for a code by the main window.
        KeloCastScreenWidget::Options options;
        options.adapter = adapter.get();
        options.keepAwake = [](bool) {};
        KeloCastScreenWidget fresh(options);
        QVERIFY(!fresh.isVisible());
        fresh.showForCode("123456");
        QVERIFY(fresh.isVisible());
        QCOMPARE(fresh.codeInput()->text(), QString("123456"));
    }

    // Click to casting: the code query, the share into the found meeting, the casting look, the
    // toolbar with code and clock, keep-awake and the cast announced; then the stop.
    void castAndStop() {
        QSignalSpy started(window.get(), &KeloCastScreenWidget::castSuccess);
        QSignalSpy status(window.get(), &KeloCastScreenWidget::shareDesktopStatusChanged);
        QSignalSpy stopped(window.get(), &KeloCastScreenWidget::castStopSuccess);
        QSignalSpy closed(window.get(), &KeloCastScreenWidget::closeWindow);
        castIntoMeeting();
        QCOMPARE(meeting->calls("getMeetingIdByCode"), std::vector<std::string>{"getMeetingIdByCode 880001"});
        QCOMPARE(started.count(), 1);
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toBool(), true);
        QCOMPARE(awake, QList<bool>{true});
        QCOMPARE(announced, QList<bool>{true});
        QVERIFY(window->castingLabel()->isVisible());
        QCOMPARE(window->castingLabel()->text(), tipText("screencasting") + "880001");
        QVERIFY(!window->codeInput()->isVisible());
        QVERIFY(!window->startButton()->isVisible());
        QVERIFY(!window->backButton()->isVisible());
        QVERIFY(window->stopButton()->isVisible());
        NCScreenWhiteboardWidget* layer = NCScreenWhiteboardWidget::instance();
        QVERIFY(layer->isVisible());
        QVERIFY(layer->toolbar()->isVisible());
        QCOMPARE(layer->toolbar()->width(), 435);
        QVERIFY(toolbarLabel("m_pCodeLabel")->text().contains("880001"));
        clock->advance(1000);
        QTRY_VERIFY_WITH_TIMEOUT(toolbarLabel("m_pTimeLabel")->text().contains("00:00:01"), kWait);

        // A stop within two seconds of the start is refused; after them it stops.
        QTest::mouseClick(window->stopButton(), Qt::LeftButton);
        QCOMPARE(window->stateMachine()->state(), CastState::Casting);
        QCOMPARE(meeting->count("stopShare"), size_t(0));
        clock->advance(1000);
        QTest::mouseClick(window->stopButton(), Qt::LeftButton);
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QCOMPARE(meeting->count("stopShare"), size_t(1));
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(stopped.at(0).at(0).toInt(), 0);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(1).at(0).toBool(), false);
        QCOMPARE(awake, (QList<bool>{true, false}));
        QCOMPARE(announced, (QList<bool>{true, false}));
        QVERIFY(!window->stateMachine()->isClockRunning());
        QVERIFY(window->codeInput()->text().isEmpty());
        QVERIFY(window->startButton()->isVisible());
        QVERIFY(!window->startButton()->isEnabled());
        QVERIFY(!window->stopButton()->isVisible());
        QVERIFY(window->backButton()->isVisible());
        QVERIFY(NCScreenWhiteboardWidget::instance() != layer || !layer->isVisible());
    }

    // The floating toolbar's stop button and the meeting's close both end the cast; the close
    // needs no wait.
    void stopFromToolbarAndFromTheMeeting() {
        castIntoMeeting();
        clock->advance(2000);
        NCScreenWhiteboardWidget::instance()->onToolClickStopSharing();
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QCOMPARE(meeting->count("stopShare"), size_t(1));

        clock->advance(2000);
        QSignalSpy closed(window.get(), &KeloCastScreenWidget::closeWindow);
        castIntoMeeting();
        meeting->fire(kMid, confkit::MEETING_EVENT_CLOSE, R"({"reason":1})");
        QTRY_COMPARE_WITH_TIMEOUT(window->stateMachine()->state(), CastState::Idle, kWait);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(meeting->count("stopShare"), size_t(2));
        QCOMPARE(awake, (QList<bool>{true, false, true, false}));
    }

    // Failed resolutions reach the home page's share tile; nothing is shared.
    void failedResolution_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("tip");
        QTest::newRow("unknown code") << R"({"code":2001,"msg":"no"})" << "joinMeeting_NoExist";
        QTest::newRow("ended") << R"({"code":2002})" << "joinMeeting_error";
        QTest::newRow("no id") << R"({"code":0,"data":{}})" << "joinMeeting_error";
        QTest::newRow("empty answer") << R"({"code":3})" << "error_net";
        QTest::newRow("not JSON") << "<html>" << "joinMeeting_error";
    }
    void failedResolution() {
        QFETCH(QString, reply);
        QFETCH(QString, tip);
        QSignalSpy tips(window.get(), &KeloCastScreenWidget::setShareErrTip);
        startWith("880001", reply.toStdString());
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QCOMPARE(window->stateMachine()->castMeetingId(), uint64_t(0));
        QCOMPARE(tips.count(), 1);
        QCOMPARE(tips.at(0).at(0).toString(), tipText(tip.toLatin1().constData()));
        adapter->waitForPoolTasks();
        QCOMPARE(meeting->count("startShare"), size_t(0));
        QVERIFY(window->codeInput()->isVisible());
    }

    // Join results: another meeting's is left alone, a failure of the cast's own has its text.
    void joinResults() {
        QSignalSpy tips(window.get(), &KeloCastScreenWidget::setShareErrTip);
        QSignalSpy started(window.get(), &KeloCastScreenWidget::castSuccess);
        meeting->fire(55, confkit::MEETING_EVENT_JOIN_RES, joinDetail(0));
        startWith("880001", R"({"code":0,"data":{"id":77}})");
        meeting->fire(55, confkit::MEETING_EVENT_JOIN_RES, joinDetail(0));
        meeting->fire(kMid, confkit::MEETING_EVENT_JOIN_RES, joinDetail(2011));
        QTRY_COMPARE_WITH_TIMEOUT(tips.count(), 1, kWait);
        QCOMPARE(tips.at(0).at(0).toString(), tipText("meetingPwd_error"));
        QCOMPARE(started.count(), 0);
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QCOMPARE(meeting->count("stopShare"), size_t(1));
    }

    // Another member takes the share over: the take-over text, the meeting left; the network
    // check keeps that text. Another member's take-over changes nothing.
    void takenOver() {
        castIntoMeeting();
        QSignalSpy kicked(window.get(), &KeloCastScreenWidget::kickSuccess);
        QSignalSpy status(window.get(), &KeloCastScreenWidget::shareDesktopStatusChanged);
        meeting->fire(kMid, confkit::MEETING_EVENT_KICK_SHARING,
                      R"({"uid":9001,"mid":77,"dt":4,"device":"other"})");
        meeting->setStatus(confkit::MEETING_STATUS_IN_MEETING);
        meeting->fire(kMid, confkit::MEETING_EVENT_KICK_SHARING,
                      QStringLiteral(R"({"uid":%1,"mid":77,"dt":4,"appid":1,"device":"%2"})")
                          .arg(kOwnUid)
                          .arg(kOwnDevice)
                          .toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(kicked.count(), 1, kWait);
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toBool(), false);
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QCOMPARE(meeting->count("leaveMeeting"), size_t(1));
        QCOMPARE(awake, (QList<bool>{true, false}));
        QCOMPARE(announced, (QList<bool>{true, false}));
        QVERIFY(window->tipLabel()->isVisible());
        QCOMPARE(window->tipLabel()->text(), tipText("cast_share_kicked_msg"));
        QVERIFY(window->startButton()->isVisible());
        QVERIFY(!window->stopButton()->isVisible());
        window->onTimeout();
        QCOMPARE(window->tipLabel()->text(), tipText("cast_share_kicked_msg"));
        QVERIFY(window->tipLabel()->isVisible());
    }

    // Removed from the meeting: the cast ends as on a take-over.
    void removedFromTheMeeting() {
        castIntoMeeting();
        QSignalSpy kicked(window.get(), &KeloCastScreenWidget::kickSuccess);
        meeting->setStatus(confkit::MEETING_STATUS_IN_MEETING);
        window->onUserKicked(true, 1);
        QCOMPARE(kicked.count(), 1);
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QCOMPARE(meeting->count("leaveMeeting"), size_t(1));
        QCOMPARE(awake, (QList<bool>{true, false}));
    }

    // The own share ends by itself: the cast ends with its clock and keep-awake. Another
    // member's share ending changes nothing.
    void ownShareEnded() {
        castIntoMeeting();
        QSignalSpy kicked(window.get(), &KeloCastScreenWidget::kickSuccess);
        window->onShareStatusChange(UserKey(9001, 1, 4), false, 0);
        window->onShareStatusChange(UserKey(kOwnUid, 1, 4), true, 0);
        QCOMPARE(window->stateMachine()->state(), CastState::Casting);
        meeting->fire(kMid, confkit::MEETING_EVENT_STOP_SHARING, QStringLiteral(R"({"uid":%1,"dt":4})").arg(kOwnUid).toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(kicked.count(), 1, kWait);
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QVERIFY(!window->stateMachine()->isClockRunning());
        QCOMPARE(awake, (QList<bool>{true, false}));
        QCOMPARE(announced, (QList<bool>{true, false}));
        QVERIFY(meeting->waitForCall("stopShare"));
        QVERIFY(!window->stopButton()->isVisible());
        QVERIFY(window->startButton()->isVisible());
    }

    // The network tip follows the level while sharing; back to good it is emptied and hidden.
    void networkTip() {
        castIntoMeeting();
        meeting->fire(kMid, confkit::MEETING_EVENT_STATUS_CHANGE, R"({"status":7})");
        QTRY_COMPARE_WITH_TIMEOUT(adapter->getMeetingStatus(), int(confkit::MEETING_STATUS_IN_MEETING), kWait);
        meeting->setAnswer("isSharing", true);
        meeting->setNetLevel(6);
        window->onTimeout();
        QVERIFY(window->tipLabel()->isVisible());
        QCOMPARE(window->tipLabel()->text(), tipText("net_check_error"));
        QVERIFY(window->tipLabel()->styleSheet().contains("#FF6059"));
        meeting->setNetLevel(2);
        window->onTimeout();
        QVERIFY(!window->tipLabel()->isVisible());
        QVERIFY(window->tipLabel()->text().isEmpty());
        window->onNotifyNetworkStatus(false);
        QCOMPARE(window->tipLabel()->text(), tipText("error_net"));
        QVERIFY(window->tipLabel()->isVisible());
        window->onNotifyNetworkStatus(true);
        QVERIFY(!window->tipLabel()->isVisible());
    }

    // The back button empties the input and asks to close; a start still resolving is given up.
    void goBack() {
        QSignalSpy closed(window.get(), &KeloCastScreenWidget::closeWindow);
        meeting->closeGate("getMeetingIdByCode");
        meeting->setCodeReply(R"({"code":0,"data":{"id":77}})");
        window->codeInput()->setText("880001");
        QTest::mouseClick(window->startButton(), Qt::LeftButton);
        QCOMPARE(window->stateMachine()->state(), CastState::Resolving);
        QTest::mouseClick(window->backButton(), Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
        QVERIFY(window->codeInput()->text().isEmpty());
        QVERIFY(!window->startButton()->isEnabled());
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QSignalSpy answers(adapter.get(), &NCSDKAdapter::meetingIdByCodeRes);
        meeting->openGate("getMeetingIdByCode");
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWait);
        QCoreApplication::processEvents();
        QCOMPARE(window->stateMachine()->state(), CastState::Idle);
        QCOMPARE(meeting->count("startShare"), size_t(0));
    }
};

} // namespace cast_window_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(cast_window_test::CastWindowTest)
#include "cast_window_test.moc"
