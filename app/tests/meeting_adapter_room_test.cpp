// The meeting adapter over the real meeting library against the fake room server (HTTP API and
// websocket events on loopback): create, join by code, a member arriving, leave and rejoin, with
// the signals the meeting windows see.
#include <QtTest>

#include <confkit/confkit.h>
#include <norvicore/proto_my_info.h>
#include <roomkit/roomkit.h>
#include <support/fake_room_server.h>
#include <support/fake_room_ws.h>
#include <support/manual_clock.h>

#include "fake_services_env.h"
#include "adapter_signal_log.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "shell/config/nc_config.h"
#include "meeting_window_seams.h"
#include "widget_test_support.h"

using kelo::test::AdapterSignalLog;
using kelo::test::FakeRoomServer;

namespace meeting_adapter_room_test {

namespace {

constexpr uint64_t kOwn = 5150;

bool waitForLine(const AdapterSignalLog& log, const QString& prefix, int count = 1) {
    return QTest::qWaitFor([&] { return log.lines().filter(QRegularExpression("^" + QRegularExpression::escape(prefix))).size() >= count; },
                           60000);
}

QStringList linesOf(const AdapterSignalLog& log, const QString& prefix) {
    return log.lines().filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
}

} // namespace

class MeetingAdapterRoomTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        server.setMeetingServer(server.host(FakeRoomServer::kAddress));
        kelo::test::useRoomServer(server.host(FakeRoomServer::kDomain), ws.hostPort());
        kelo::test::setOwnIdentity(kOwn);
    }

    void createJoinByCodeLeaveAndRejoin() {
        NCSDKAdapter adapter(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        AdapterSignalLog log(&adapter, Qt::QueuedConnection);
        kelo::test::signInAdapter(adapter, kOwn);

        // Create: the local user is the host of a new meeting in the room.
        adapter.createMeeting();
        QVERIFY(waitForLine(log, "createMeetingRes(0,"));
        const uint64_t mid = adapter.getCurrentMeetingId();
        QCOMPARE(mid, FakeRoomServer::kFirstMeetingId);
        const QString code = QString::number(mid % 1000000000ULL);
        QCOMPARE(linesOf(log, "createMeetingRes"), QStringList{QString("createMeetingRes(0,%1,%2)").arg(mid).arg(code)});
        QVERIFY(waitForLine(log, QString("meetingStatusChanged(%1,3)").arg(mid)));
        QCOMPARE(adapter.getMeetingCode(), code);
        QCOMPARE(adapter.getMeetingUserInfo(kOwn).role, 4);
        QVERIFY(adapter.isInMeeting());
        // The meeting's own server answers the leave late, as a loaded machine does: the answer
        // is waited for, and the server sees the leave once.
        server.delay(FakeRoomServer::kAddress, std::chrono::milliseconds(1500));
        adapter.leaveMeeting();
        QVERIFY(waitForLine(log, QString("meetingStatusChanged(%1,9)").arg(mid)));
        // The leave goes out without the program waiting for the room server.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("/leave").size(), size_t(1), 30000);
        // The client let go with the meeting is freed once its leave is answered.
        QVERIFY(RoomkitFactory::waitForReleasedRoomkits(30000));
        server.delay(FakeRoomServer::kAddress, std::chrono::milliseconds(0));
        QCOMPARE(server.requests("/leave").size(), size_t(1));
        QCOMPARE(adapter.getMemberListSize(), 0);
        QVERIFY(!adapter.isInMeeting());

        // Join by code: the query answers on the pool, the join result lists the local user.
        adapter.getMeetingIdByCode("999");
        QVERIFY2(waitForLine(log, "meetingIdByCodeRes(1,999,2001,0)"), qPrintable(log.lines().join("\n")));
        adapter.getMeetingIdByCode(code.toStdString());
        QVERIFY(waitForLine(log, QString("meetingIdByCodeRes(2,%1,0,%2)").arg(code).arg(mid)));
        QCOMPARE(server.requests("/code/query").back().field("code"), code.toStdString());

        for (int round = 1; round <= 2; ++round) {
            log.take();
            adapter.joinMeeting(mid, QString(), false, false, "Ann");
            QVERIFY(waitForLine(log, QString("joinMeetingRes(0,%1,").arg(mid)));
            QVERIFY(linesOf(log, "joinMeetingRes").at(0).endsWith(",[5150])"));
            QVERIFY(waitForLine(log, QString("meetingStatusChanged(%1,3)").arg(mid)));
            // The joining status came first, on the caller's thread, then the result.
            const QStringList lines = log.lines();
            QVERIFY(lines.indexOf(QString("meetingStatusChanged(%1,1)").arg(mid)) <
                    lines.indexOf(QRegularExpression("^joinMeetingRes.*")));
            QCOMPARE(adapter.getMeetingUserInfo(kOwn).uid, kOwn);
            QCOMPARE(adapter.getOnMeetingUserName(), QString("Ann"));
            QVERIFY(QTest::qWaitFor([&] { return ws.connected(); }, 60000));

            // A member joins through the room's event channel, changes the microphone and leaves.
            const std::string bo = R"({"uid":9001,"dt":4,"device":"d-9001","flag":0,"mic":0,"camera":1,"name":"Bo"})";
            QVERIFY(ws.pushEvent({100u * round + 1, 9001, 4, mid, 2, bo, "", 0}));
            QVERIFY(waitForLine(log, "meetingMembersChange({9001-4:9001},{})"));
            QCOMPARE(adapter.getMeetingUserInfo(9001).name, QString("Bo"));
            QVERIFY(ws.pushEvent({100u * round + 2, 9001, 4, mid, 20, R"({"uid":9001,"dt":4,"mic":1})", "", 0}));
            QVERIFY(waitForLine(log, "userMicStatusChange(9001-4"));
            QCOMPARE(adapter.getMeetingUserInfo(9001).mic, 1);

            adapter.leaveMeeting();
            QVERIFY(waitForLine(log, QString("meetingStatusChanged(%1,9)").arg(mid)));
            QCOMPARE(adapter.getMemberListSize(), 0);
            // The leave request may reach the server after the status is announced.
            QTRY_COMPARE_WITH_TIMEOUT(server.requests("/leave").size(), size_t(1 + round), 30000);
        }
        QCOMPARE(server.requests("/join").size(), size_t(2));
        QCOMPARE(server.requests("/join").at(1).field("name"), std::string("Ann"));
    }

private:
    FakeRoomServer server;
    kelo::test::FakeRoomWs ws;
};

} // namespace meeting_adapter_room_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(meeting_adapter_room_test::MeetingAdapterRoomTest)
#include "meeting_adapter_room_test.moc"
