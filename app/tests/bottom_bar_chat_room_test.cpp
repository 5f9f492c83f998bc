// The bottom bar's chat end to end: two meeting adapters over the real meeting library, each in
// a process of its own (the library is one per process), in one meeting of the fake room server,
// which passes each broadcast chat message on to the other members as a room event. Ann's bar
// sends through its input and receives Bo's answer; Bo's side reads Ann's text as she typed it;
// Ann's chat log beside her running recording holds both lines.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QtTest>

#include <cstring>
#include <iostream>

#include <confkit/confkit.h>
#include <json/value.h>
#include <norvicore/json_util.h>
#include <norvicore/proto_my_info.h>
#include <secretstore/secret_store.h>
#include <support/bound_process.h>
#include <support/fake_room_server.h>
#include <support/fake_room_ws.h>

#include "fake_services_env.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_button.h"
#include "media/recording/recording_manager.h"
#include "meeting/bottombar/bar_chat.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_line_edit.h"
#include "widget_test_support.h"

using kelo::test::FakeRoomServer;

namespace bottom_bar_chat_room_test {

// The uid also forms the device id and the cookie in signIn(); the creator entry in the test
// repeats it as "dev-5150".
constexpr uint64_t kAnn = 5150;
constexpr uint64_t kBo = 6160;
// Marks a second start of this same executable as the peer; main() looks for it before doing
// anything else.
const char* const kPeerFlag = "--chat-peer";

using kelo::test::useRoomServer;

// The identity goes to two places, the process-wide ProtoMyInfo and the adapter, and both must get
// the same uid and device id. As ProtoMyInfo is a singleton, one process can be only one member.
void signIn(NCSDKAdapter& adapter, uint64_t uid) {
    ProtoMyInfo* info = ProtoMyInfo::instance();
    info->setUid(uid);
    info->setDeviceType(4);
    info->setAppid(1);
    info->setDeviceId("dev-" + std::to_string(uid));
    adapter.setAppInfo(1, 4, 2, 0, "dev-" + std::to_string(uid), "desk");
    NCUser login;
    login.userId = uid;
    login.cookie = QStringLiteral("cookie-%1").arg(uid);
    login.tenantId = 3;
    adapter.setLoginInfo(login);
}

// Bo: joins the meeting, waits for Ann's message, answers it, and leaves once the server took
// the answer. Reports on standard output: "joined", then "heard <uid> <text as Base64>", "done".
int runPeer(uint64_t mid) {
    // QCoreApplication keeps references to argc and argv, so both must live as long as the
    // application object; here they are locals declared before it.
    int argc = 1;
    char name[] = "chat-peer";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    kelo::test::FakeRoomWs ws;
    // Set before the adapter is created, so that this process uses its own socket server and not
    // the one whose address it inherited.
    qputenv("KELO_ROOM_WS_HOST", QByteArray::fromStdString(ws.hostPort()));
    // Queued connections copy their arguments into events, which works only for types known to
    // Qt's meta type system.
    registerMeetingMetaTypes();
    NCConfig::getInstance();
    // Failure is the default; only the last successful wait below turns it into 0.
    int result = 1;
    {
        // The inner block makes the adapter go away before "done" is printed and while the
        // application object and the socket server still exist.
        NCSDKAdapter adapter(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        signIn(adapter, kBo);
        bool joined = false;
        QList<QPair<uint64_t, QString>> heard;
        // Queued with the application as context: the lambdas run in the main thread while
        // qWaitFor() turns the event loop, whichever thread emits. The captured locals therefore
        // need no lock.
        QObject::connect(&adapter, &NCSDKAdapter::joinMeetingRes, &app,
                         [&](uint32_t res, uint64_t, double, uint32_t, QList<MeetingUser>) { joined = res == 0; },
                         Qt::QueuedConnection);
        QObject::connect(&adapter, &NCSDKAdapter::imMsgNotify, &app,
                         [&](uint64_t uid, QString text) { heard << qMakePair(uid, text); }, Qt::QueuedConnection);
        adapter.joinMeeting(mid, QString(), false, false, "Bo");
        if (QTest::qWaitFor([&] { return joined; }, 60000)) {
            // std::endl flushes; without that the line could stay in the pipe's buffer while the
            // parent waits for it.
            std::cout << "joined" << std::endl;
            auto from = [&](uint64_t uid) {
                for (const auto& h : heard)
                    if (h.first == uid) return true;
                return false;
            };
            if (QTest::qWaitFor([&] { return from(kAnn); }, 60000)) {
                // Printed before the answer is sent, so Bo's own message is not in the list yet.
                // Base64 has no blanks, which lets the parent split the line at blanks although
                // the text contains some.
                for (const auto& h : heard)
                    std::cout << "heard " << h.first << " " << h.second.toUtf8().toBase64().constData() << std::endl;
                adapter.sendImMsg(QStringLiteral("你好 Ann, 我是 Bo").toStdString(), true, 0);
                // The library reports the own message when the server has taken it.
                if (QTest::qWaitFor([&] { return from(kBo); }, 60000)) result = 0;
            }
        }
        // Reached after a timeout as well, so the meeting is left on every path.
        adapter.leaveMeeting();
    }
    // The parent waits for this line or for the end of the process, and reads the result from the
    // exit code.
    std::cout << "done " << result << std::endl;
    return result;
}

// Passes broadcast chat messages and joins on to the other members, as the room server does.
void relayRoomEvents(FakeRoomServer& server) {
    server.onRequest([&server](const kelo::test::RoomRequest& request) {
        const Json::Value body = request.json();
        const uint64_t mid = JsonUtil::getJsonUInt64(JsonUtil::getMember(body, "mid"));
        // Requests that belong to no known meeting have nobody to be passed on to.
        if (!server.hasMeeting(mid)) return;
        const uint64_t uid = JsonUtil::getJsonUInt64(JsonUtil::getMember(body, "uid"));
        kelo::test::FakeRoomPingEvent event;
        event.uid = uid;
        event.dt = 4;
        // These fields are common to both kinds of event; the branches below add their own.
        Json::Value data(Json::objectValue);
        data["uid"] = Json::UInt64(uid);
        data["mid"] = Json::UInt64(mid);
        data["dt"] = 4;
        if (request.path == "/im/broadcast") {
            event.event = 41;
            data["text"] = JsonUtil::getJsonString(JsonUtil::getMember(body, "text"));
            // A fixed time keeps the event independent of the clock.
            data["cts"] = Json::UInt64(1700000000000ULL);
        } else if (request.path == "/join") {
            // This event is how Ann's adapter learns of Bo and his name, which the test waits for
            // before it sends anything.
            event.event = 2;
            data["device"] = JsonUtil::getJsonString(JsonUtil::getMember(body, "device"));
            data["name"] = JsonUtil::getJsonString(JsonUtil::getMember(body, "name"));
            data["flag"] = 0;
            data["mic"] = 1;
            data["camera"] = 1;
        } else {
            // Any other request produces no event.
            return;
        }
        // The event carries its data as JSON text, not as a nested object, so it is serialised
        // last, when all fields are set.
        event.data = JsonUtil::toString(data);
        server.queueEvent(mid, event);
    });
}

// Stands in for the meeting side of the recorder: nothing is captured, and the remaining methods
// do nothing or return constants.
class RecordingMeeting : public IRecordingMeeting {
public:
    void startRecording(int64_t, const std::string& path, int) override {
        // Opening for writing creates an empty file, so the recorded piece exists on disk although
        // nothing is recorded.
        QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly);
    }
    void stopRecording() override {}
    void startAudioRecording(const std::string&, int) override {}
    void stopAudioRecording() override {}
    void adjustRecording(int64_t, const std::string&, int) override {}
    std::vector<RecordableWindow> getWindowList() override { return {}; }
    QString getInviteCode() const override { return QStringLiteral("880000001"); }
    quint64 getCurrentMeetingId() const override { return FakeRoomServer::kFirstMeetingId; }
};

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
}

class BottomBarChatRoomTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        server.setMeetingServer(server.host(FakeRoomServer::kAddress));
        // The addresses are redirected before the first adapter is created; the peer is started
        // later and inherits this process's environment.
        useRoomServer(server.host(FakeRoomServer::kDomain), ws.hostPort());
        relayRoomEvents(server);
        NCConfig::getInstance();
    }

    void chatBetweenTwoMembers() {
        // Declared first and so removed last, after the objects that write into it are gone.
        QTemporaryDir dir;
        NCSDKAdapter adapter(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        signIn(adapter, kAnn);
        adapter.setOnMeetingUserName("Ann");
        // A configuration of its own with a file-based secret store, both below the temporary
        // folder, apart from the NCConfig::getInstance() object.
        NCConfig config(dir.path() + "/config/config.ini", QString(),
                        secretstore::createFileStore((dir.path() + "/secrets").toStdString()));
        config.setRecordFilePath(dir.path() + "/rec");
        RecordingMeeting recordingMeeting;
        // Each seam replaces a dialog, a disk query or the clock, so that recording starts without
        // anyone to answer. The free space is reported as 100 GiB.
        RecordingManger::Seams seams;
        seams.freeBytes = [](const QString&) { return std::optional<qint64>(100LL * 1024 * 1024 * 1024); };
        seams.askDiskSpace = [](const QString&) { return 1; };
        seams.chooseFolder = [] { return QString(); };
        seams.openFolder = [](const QString&) { return true; };
        seams.askStopMerge = [](QWidget*) { return false; };
        seams.documentsFolder = [&dir] { return dir.path() + "/docs"; };
        seams.now = [] { return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)); };
        RecordingManger recording(&recordingMeeting, &config, seams);
        SpeakerMgr speaker(&adapter);
        ShareLinkMgr shareLink(&adapter);

        QWidget window;
        window.resize(1280, 720);
        kelo::bottombar::BarServices services;
        services.adapter = &adapter;
        services.online = [] { return true; };
        services.toast = [](const QString&, const QString&) {};
        services.ask = [](const QString&) { return 0; };
        services.recording = &recording;
        services.config = &config;
        services.speaker = &speaker;
        services.shareLink = &shareLink;
        services.openUrl = [](const QString&) {};
        // Leaves all three device lists empty, so the bar does not depend on the machine's
        // hardware.
        services.deviceSource = [](std::vector<confkit::MediaDeviceItem>*, std::vector<confkit::MediaDeviceItem>*,
                                   std::vector<confkit::MediaDeviceItem>*) {};
        auto* bar = new NCMeetingBottomBar(&window, services);
        // Stopped so that it cannot fire during the long waits below, which all run the event
        // loop.
        bar->permissionTimer()->stop();
        bar->setGeometry(0, 720 - 20 - 64, 1280, 64);
        QString clock = QStringLiteral("00:01:02");
        // The bar asks for the time by a signal and gets it through setMeetingTime(). The direct
        // connection has the answer in place before the emit returns; a queued one would come
        // after the log line was written.
        connect(bar, &NCMeetingBottomBar::getMeetingTime, bar, [&] { bar->setMeetingTime(clock); },
                Qt::DirectConnection);
        window.show();

        bool created = false;
        connect(&adapter, &NCSDKAdapter::createMeetingRes, this,
                [&](uint32_t res, uint64_t, QString) { created = res == 0; }, Qt::QueuedConnection);
        adapter.createMeeting();
        QVERIFY(QTest::qWaitFor([&] { return created; }, 60000));
        const uint64_t mid = adapter.getCurrentMeetingId();
        QVERIFY(mid != 0);
        // The room lists its creator among its members, as the real server does.
        kelo::test::FakeRoomMember creator;
        // These values must agree with what signIn() set for Ann: uid 5150, device type 4 and the
        // device id "dev-5150".
        creator.uid = kAnn;
        creator.dt = 4;
        creator.device = "dev-5150";
        creator.name = "Ann";
        creator.role = 4;
        server.addMember(mid, creator);

        // Ann records: the chat log goes beside the piece.
        recording.updateRole(4);
        bar->recordButton()->onRecordBtnClick();
        QCOMPARE(bar->recordButton()->getState(), 1);
        // Read while the recording runs; the path is kept because the log is checked at the very
        // end.
        const QString folder = bar->chat()->logFolder();
        QVERIFY(!folder.isEmpty());

        kelo::test::BoundProcess peer;
        // Only the peer's error output is forwarded to the test's own; its standard output stays
        // in the pipe for the lines read below.
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(QCoreApplication::applicationFilePath(), {QLatin1String(kPeerFlag), QString::number(mid)});
        QVERIFY(peer.waitForStarted());
        QStringList lines;
        // Takes complete lines only and never blocks. The pipe is filled by the event loop, so
        // this has to be called again on every round of a wait.
        auto readLines = [&] {
            while (peer.canReadLine()) lines << QString::fromUtf8(peer.readLine()).trimmed();
        };
        // 90 seconds, longer than the peer's own 60 for joining, so the peer gives up first and
        // its output can be shown.
        QVERIFY2(QTest::qWaitFor([&] { readLines(); return lines.contains("joined"); }, 90000),
                 qPrintable(lines.join("\n")));
        // Bo is in Ann's roster before anything is said.
        QVERIFY(QTest::qWaitFor([&] { return adapter.getMeetingUserInfo(kBo).name == "Bo"; }, 60000));

        // Blanks, Chinese characters and markup in one text: it has to arrive and be logged
        // exactly as typed, with nothing escaped or stripped.
        const QString hello = QStringLiteral("hello Bo, 你好 <b>!</b>");
        bar->chatInput()->getLineEdit()->setText(hello);
        bar->chatInput()->onSendMsg();
        // The peer has two waits of 60 seconds after joining, one for Ann's text and one for its
        // own message, hence 120 seconds here.
        QVERIFY(QTest::qWaitFor([&] { readLines(); return peer.state() == QProcess::NotRunning || lines.filter("done").size() == 1; },
                                120000));
        readLines();
        // The wait above runs the event loop, so the peer may already have ended there; waitForFinished()
        // answers false for a process that is no longer running.
        QVERIFY2(peer.state() == QProcess::NotRunning || peer.waitForFinished(60000), "the peer did not end");
        // Picks up what the peer wrote between the last read and its end.
        readLines();
        QVERIFY2(peer.exitCode() == 0, qPrintable(lines.join("\n")));
        const QStringList heard = lines.filter(QRegularExpression("^heard "));
        QCOMPARE(heard.size(), 1);
        // The parts are "heard", the sender's uid and the text in Base64.
        const QStringList parts = heard.first().split(' ');
        QCOMPARE(parts.at(1).toULongLong(), kAnn);
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(parts.at(2).toLatin1())), hello);

        // Ann's bar shows her own line and Bo's answer, and logs both.
        QVERIFY(QTest::qWaitFor([&] { return bar->chatBubbles()->messageCount() == 2; }, 60000));
        // Her own line carries her name like Bo's, never her id.
        QCOMPARE(readFile(folder + "/im.txt"), QString("[00:01:02] Ann : %1\n[00:01:02] Bo : 你好 Ann, 我是 Bo\n")
                                                     .arg(hello));
        QVERIFY(bar->chatInput()->text().isEmpty());

        // The bar uses the adapter, the recorder and the configuration, so it is deleted while
        // they all still exist and before the meeting is left.
        delete bar;
        adapter.leaveMeeting();
    }

private:
    FakeRoomServer server;
    kelo::test::FakeRoomWs ws;
};

} // namespace bottom_bar_chat_room_test

int main(int argc, char** argv) {
    using namespace bottom_bar_chat_room_test;
    // Checked before any application object exists, because runPeer() creates its own and a
    // process may have only one.
    if (argc == 3 && std::strcmp(argv[1], kPeerFlag) == 0) {
        return runPeer(std::strtoull(argv[2], nullptr, 10));
    }
    // The home folders are redirected before QApplication and the configuration can look them up,
    // which keeps the user's own settings out of the test. The peer inherits these variables.
    // Declared before the application, the folder is removed after it.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    BottomBarChatRoomTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "bottom_bar_chat_room_test.moc"
