// The home model against the loopback fake web API, with the meeting adapter over a scripted
// meeting library: the room lists and their order by recent codes, tenant rooms that are own
// rooms, room passwords, the login user's record among others, the avatar's file name and the
// logo taken only from the avatar's own download, and the user-info retries on a manual clock.
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <support/fake_meeting.h>
#include <support/manual_clock.h>

#include "login_test_support.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_download_manager.h"
#include "home/login/nc_clock_timer.h"
#include "home/pages/nc_home_model.h"
#include "widget_test_support.h"

using kelo::test::FakeMeeting;
using kelo::test::FakeWebApi;
using kelo::test::HttpReply;
using kelo::test::LoginWorld;
using kelo::test::ManualClock;

namespace {

constexpr char kAliasListPath[] = "/api/v1/vmt/alias/list";
constexpr char kAliasPwdPath[] = "/api/v1/vmt/alias/query/password";
constexpr char kUinfoPath[] = "/api/v1/udb/uinfo/query";
// A double rounds this value to 9007199254740992, so a uid that passed through one would no longer
// match the login user.
constexpr quint64 kMyUid = 9007199254740993ULL; // above 2^53

// Puts order and group into one string for comparison: own room 3 followed by tenant room 7 gives
// "3,7t".
QString codesOf(const QVector<AliasRow>& rows) {
    QStringList codes;
    for (const AliasRow& row : rows) {
        codes << row.item.code + (row.own ? "" : "t");
    }
    return codes.join(',');
}

// Only the code is set. That is enough for the ordering test, which compares nothing else.
AliasItem room(const QString& code) {
    AliasItem item;
    item.code = code;
    return item;
}

// Builds a reply of three records: another user, the login user, and a second record under the
// login uid that must not win over the first. The first arg call fills both %1 places; the
// two-string call then fills %2 and %3 in one pass, so a percent sign in the name is not expanded
// by the avatar. Neither text is JSON-escaped, so a quote or backslash in them would break the
// reply.
std::string uinfoReply(const QString& name, const QString& avatar) {
    return QStringLiteral(R"({"code":0,"data":{"uinfos":[)"
                          R"({"uid":77,"name":"Other","avarter":"http://127.0.0.1:9/other.png"},)"
                          R"({"uid":%1,"name":"%2","avarter":"%3","passport":"me@kelo.example","mobile":"13800000000"},)"
                          R"({"uid":%1,"name":"Later entry"}]}})")
        .arg(kMyUid)
        .arg(name, avatar)
        .toStdString();
}

} // namespace

// Each test scripts a reply, sends the request through the world's HTTP client and watches what
// the model emits or stores. The model is never handed a reply directly: it picks up the client's
// results itself. Replies arrive through the event loop, so a test waits for an expected change
// with QTRY and for an expected silence with a fixed pause.
class HomeModelTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<LoginWorld> world;
    std::unique_ptr<FakeMeeting> meeting;
    std::unique_ptr<NCSDKAdapter> adapter;
    std::unique_ptr<NCDownloadManager> downloads;
    std::unique_ptr<NCHomeModel> model;

private slots:
    void initTestCase() { NCClockTimer::setMaxCheckMs(10); }
    // Qt Test runs this before each test function, so no reply, count or retry carries over. The
    // order matters: the adapter is given the meeting's raw pointer, and the model is given those
    // of the HTTP client, the download manager and the adapter.
    void init() {
        clock = std::make_unique<ManualClock>();
        world = std::make_unique<LoginWorld>();
        meeting = std::make_unique<FakeMeeting>();
        adapter = std::make_unique<NCSDKAdapter>(meeting.get(), nullptr);
        NCUser me;
        me.userId = kMyUid;
        me.displayName = "Me";
        // The login uid is given to the adapter alone. It is what singles out the user's own
        // record in a user-info reply.
        adapter->setLoginInfo(me);
        downloads = std::make_unique<NCDownloadManager>();
        model = std::make_unique<NCHomeModel>(nullptr, world->http.get(), downloads.get(), adapter.get());
        model->setAvatarHost("https://avatar.kelo.example");
    }
    // Tears down in the reverse order of init, so the model goes before the objects it was given
    // pointers to. Without these resets the next init would replace the clock and the world while
    // the old model was still alive.
    void cleanup() {
        model.reset();
        downloads.reset();
        adapter.reset();
        meeting.reset();
        world.reset();
        clock.reset();
    }

    void roomLists() {
        world->api.reply(kAliasListPath, HttpReply(200, R"({"code":0,"data":{
            "selfItems":[{"name":"Room A","code":"111","has_password":true,"id":5},
                         {"code":"222","id":"x"},{"name":"","code":"333","has_password":1,"id":7}],
            "tenantItems":[{"name":"Same as own","code":"222","id":8},{"name":"T1","code":"444","id":9},
                           {"name":"T1 again","code":"444","id":10}]}})"));
        // The spy must exist before the request is sent, as it records only signals emitted after
        // its creation.
        QSignalSpy finished(model.get(), &NCHomeModel::getAListListFinish);
        world->http->queryAliasList();
        QTRY_COMPARE(finished.count(), 1);
        const QVector<AliasItem> self = model->getSelfItems();
        QCOMPARE(self.size(), 3);
        QCOMPARE(self[0].name, QStringLiteral("Room A"));
        QVERIFY(self[0].hasPassword);
        QCOMPARE(self[0].id, 5);
        // A missing name and an empty one both get the placeholder, so a row always has a text to
        // show.
        QCOMPARE(self[1].name, NCHomeModel::tr("Unnamed Meeting"));
        QVERIFY(!self[1].hasPassword);
        // The id was the string "x"; anything but a usable number becomes 0.
        QCOMPARE(self[1].id, 0);
        QCOMPARE(self[2].name, NCHomeModel::tr("Unnamed Meeting"));
        // Here has_password was the number 1, which counts as true just as the JSON value does.
        QVERIFY(self[2].hasPassword);
        // A tenant room that is an own room is dropped; two tenant rooms of one code both stay.
        const QVector<AliasItem> tenant = model->getTenantItems();
        QCOMPARE(tenant.size(), 2);
        QCOMPARE(tenant[0].id, 9);
        QCOMPARE(tenant[1].id, 10);

        // A reply without data empties both lists and says nothing.
        world->api.reply(kAliasListPath, HttpReply(200, R"({"code":0})"));
        world->http->queryAliasList();
        // No signal announces this reply, so the test waits for the list itself to change before
        // it checks that the signal count stayed at 1.
        QTRY_VERIFY(model->getSelfItems().isEmpty());
        QVERIFY(model->getTenantItems().isEmpty());
        QCOMPARE(finished.count(), 1);
    }

    // A room id is taken only as a whole number the password request can carry; a reply of
    // more rooms than anyone keeps is cut, so the home page never builds rows without end.
    void roomListsFromHostileReplies() {
        world->api.reply(kAliasListPath, HttpReply(200, R"({"code":0,"data":{"selfItems":[
            {"code":"1","id":-5},{"code":"2","id":4294967301},{"code":"3","id":2.5},
            {"code":"4","id":2147483647},{"code":"5","id":0},{"code":"6","id":true}]}})"));
        QSignalSpy finished(model.get(), &NCHomeModel::getAListListFinish);
        world->http->queryAliasList();
        QTRY_COMPARE(finished.count(), 1);
        QVector<int32_t> ids;
        for (const AliasItem& item : model->getSelfItems())
            ids << item.id;
        // A bad id costs the room its id, not its place: all six rooms stay, in order. 4294967301
        // is 2^32 + 5, so plain truncation to 32 bits would have turned it into the plausible id
        // 5, while 2147483647 is the largest int32_t and is kept.
        QCOMPARE(ids, (QVector<int32_t>{0, 0, 0, 2147483647, 0, 0}));

        const int many = kelo::home::kMaxRoomsPerList + 500;
        QJsonArray self;
        QJsonArray tenant;
        for (int i = 0; i < many; ++i) {
            self.append(QJsonObject{{"code", QString::number(i)}});
            // The offset keeps tenant codes apart from own codes. With equal codes the tenant
            // rooms would be dropped as own rooms, and the list would be short for a reason other
            // than the limit.
            tenant.append(QJsonObject{{"code", QString::number(100000 + i)}});
        }
        const QJsonObject reply{{"code", 0}, {"data", QJsonObject{{"selfItems", self}, {"tenantItems", tenant}}}};
        world->api.reply(kAliasListPath, HttpReply(200, QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString()));
        world->http->queryAliasList();
        // The same spy goes on counting, so the second reply brings it to 2.
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(model->getSelfItems().size(), kelo::home::kMaxRoomsPerList);
        QCOMPARE(model->getTenantItems().size(), kelo::home::kMaxRoomsPerList);
        // Codes count up from 0, so this last code shows that the cut keeps the start of the list
        // and drops its tail.
        QCOMPARE(model->getSelfItems().last().code, QString::number(kelo::home::kMaxRoomsPerList - 1));
    }

    void roomOrderFollowsRecentCodes() {
        const QVector<AliasItem> self = {room("1"), room("2"), room("3")};
        const QVector<AliasItem> tenant = {room("7"), room("8"), room("9")};
        struct Row {
            QStringList recent;
            QString order;
        };
        // Recent codes reorder rooms only within their group. With recent 9 then 2, room 9 leads
        // the tenant rooms yet still comes after every own room. With 8, 3, 1 the own rooms become
        // 3, 1 and then the untouched 2. An unknown code moves nothing.
        const QList<Row> table = {
            {{}, "1,2,3,7t,8t,9t"},
            {{"3"}, "3,1,2,7t,8t,9t"},
            {{"9", "2"}, "2,1,3,9t,7t,8t"},
            {{"8", "3", "1"}, "3,1,2,8t,7t,9t"},
            {{"unknown"}, "1,2,3,7t,8t,9t"},
        };
        for (const Row& row : table) {
            QCOMPARE(codesOf(NCHomeModel::orderRooms(self, tenant, row.recent)), row.order);
        }
    }

    void roomPasswords() {
        world->api.reply(kAliasPwdPath, HttpReply(200, R"({"code":0,"data":{"password":"p&w 1"}})"));
        QSignalSpy passwords(model.get(), &NCHomeModel::getMeeingPwdFinised);
        world->http->queryAliasPwd(5);
        QTRY_COMPARE(passwords.count(), 1);
        QCOMPARE(passwords.at(0).at(0).toString(), QStringLiteral("p&w 1"));
        // The request carries the room's id, not its code. The match includes the space after the
        // colon, so it depends on how the client formats its JSON.
        QCOMPARE(QString::fromStdString(world->api.requests(kAliasPwdPath).at(0).body).contains("\"aid\": 5"), true);
        // A refused query still emits the signal, with an empty password, so whoever waits for the
        // answer is not left hanging.
        world->api.replyCode(kAliasPwdPath, 1);
        world->http->queryAliasPwd(6);
        QTRY_COMPARE(passwords.count(), 2);
        QCOMPARE(passwords.at(1).at(0).toString(), QString());
    }

    void loginUsersRecord() {
        world->api.reply(kUinfoPath, HttpReply(200, uinfoReply("", "http://127.0.0.1:9/img/face.png")));
        QSignalSpy nick(model.get(), &NCHomeModel::setNickName);
        QSignalSpy name(model.get(), &NCHomeModel::setPerCenterName);
        QSignalSpy account(model.get(), &NCHomeModel::setPerCenterAccount);
        QSignalSpy mobile(model.get(), &NCHomeModel::setPerCenterMobile);
        world->http->queryListUserInfo({77, kMyUid});
        // One signal for a reply with two records under the login uid: the first record is used
        // and the later one ignored.
        QTRY_COMPARE(nick.count(), 1);
        // The uid above 2^53 is found exactly; an empty name shows the uid.
        QCOMPARE(nick.at(0).at(0).toString(), QString::number(kMyUid));
        // Only the nickname falls back to the uid; the profile's name stays empty as sent.
        QCOMPARE(name.at(0).at(0).toString(), QString());
        QCOMPARE(account.at(0).at(0).toString(), QStringLiteral("me@kelo.example"));
        QCOMPARE(mobile.at(0).at(0).toString(), QStringLiteral("13800000000"));
        QCOMPARE(model->pendingLogoUrl(), QStringLiteral("http://127.0.0.1:9/img/face.png"));
        QVERIFY(QDir(downloads->getDownloadDir()).absolutePath().endsWith("/image"));
        QCOMPARE(adapter->getMeetingUserInfo(kMyUid).uid, quint64(0)); // not a member: no roster entry

        // A record without the login user changes nothing.
        world->api.reply(kUinfoPath, HttpReply(200, R"({"code":0,"data":{"uinfos":[{"uid":77,"name":"Other"}]}})"));
        world->http->queryListUserInfo({77});
        QTRY_COMPARE(world->count(kUinfoPath), size_t(2));
        // Nothing is expected to happen, so there is no change to wait for. The pause gives the
        // model time to handle the reply before the count is checked.
        QTest::qWait(50);
        QCOMPARE(nick.count(), 1);
    }

    void avatarFileNames() {
        const QString host = "https://avatar.kelo.example";
        struct Row {
            QString url, name;
        };
        // An empty name in a row means that a generated name is expected. On the avatar host the
        // name is the next-to-last path segment, AbCd123xyz before /132; elsewhere it is the last
        // one. The final row would give "etc" by the first rule, but its path climbs with "..", so
        // it gets a generated name too.
        const QList<Row> table = {
            {host + "/mmopen/vi_32/AbCd123xyz/132", "AbCd123xyz"},
            {"https://cdn.kelo.example/u/face.png", "face.png"},
            {"https://cdn.kelo.example/u/face.png?x=1", ""},
            {"https://cdn.kelo.example/u/..", ""},
            {"https://cdn.kelo.example/u/", ""},
            {"https://cdn.kelo.example/u/.hidden", ""},
            {host + "/mmopen/vi_32/../../etc/132", ""},
        };
        for (const Row& row : table) {
            const QString name = NCHomeModel::avatarFileName(row.url, host);
            // A generated name is the 7 characters of "avatar-" plus 32 more, so its length does
            // not depend on the URL.
            if (row.name.isEmpty()) {
                // Names the service could steer become the program's own.
                QVERIFY2(name.startsWith("avatar-") && name.size() == 7 + 32, qPrintable(row.url + " -> " + name));
            } else {
                QCOMPARE(name, row.name);
            }
        }
    }

    void logoComesOnlyFromTheAvatarsDownload() {
        const QString avatar = "http://127.0.0.1:9/img/face.png";
        world->api.reply(kUinfoPath, HttpReply(200, uinfoReply("Me", avatar)));
        QSignalSpy logos(model.get(), &NCHomeModel::updateUserLogo);
        // Another download finishing first is not the logo.
        model->onDownloadFinish("http://127.0.0.1:9/installer.deb", "/tmp/installer.deb");
        world->http->queryListUserInfo({kMyUid});
        QTRY_COMPARE(model->pendingLogoUrl(), avatar);
        // The same foreign download again, now with an avatar pending: the finished URL has to
        // equal the pending one, and a pending avatar alone is not enough.
        model->onDownloadFinish("http://127.0.0.1:9/installer.deb", "/tmp/installer.deb");
        QCOMPARE(logos.count(), 0);
        model->onDownloadFinish(avatar, "/tmp/face.png");
        QCOMPARE(logos.count(), 1);
        QCOMPARE(logos.at(0).at(0).toString(), QStringLiteral("/tmp/face.png"));
        QCOMPARE(model->logoPath(), QStringLiteral("/tmp/face.png"));
        // A second finish for the same URL is ignored, so one avatar yields one logo update.
        model->onDownloadFinish(avatar, "/tmp/face-again.png");
        QCOMPARE(logos.count(), 1);
        model->clear();
        QVERIFY(model->logoPath().isEmpty());
        QVERIFY(model->pendingLogoUrl().isEmpty());
    }

    void failedUserInfoRetriesWithGrowingDelayUpToALimit() {
        world->api.replyCode(kUinfoPath, 500);
        world->http->queryListUserInfo({kMyUid});
        // The first failure already counts as 1, as it sets up the first retry.
        QTRY_COMPARE(model->uinfoRetries(), 1);
        int delay = NCHomeModel::kFirstRetryMs;
        for (int retry = 1; retry <= NCHomeModel::kMaxUinfoRetries; ++retry) {
            const size_t before = world->count(kUinfoPath);
            // Stops one millisecond short of the delay. The real-time pause then lets a timer that
            // fires too early show itself as an extra request.
            clock->advance(delay - 1);
            QTest::qWait(30);
            QCOMPARE(world->count(kUinfoPath), before);
            clock->advance(1);
            QTRY_COMPARE(world->count(kUinfoPath), before + 1);
            // After the last allowed retry the counter does not rise again, so waiting for it here
            // would time out.
            if (retry < NCHomeModel::kMaxUinfoRetries) {
                // The next delay starts only once this failure has been handled. Advancing the
                // clock before that would spend the time on no timer, and the next round would
                // miss its request.
                QTRY_COMPARE(model->uinfoRetries(), retry + 1);
            }
            // Each wait is twice the one before: the first delay, then 2 times, then 4 times that.
            delay *= 2;
        }
        // The limit reached: no further request, however long.
        const size_t last = world->count(kUinfoPath);
        // Lets the last failure arrive before the clock jumps an hour. A retry wrongly scheduled
        // after the jump would otherwise go unseen.
        QTest::qWait(100);
        clock->advance(3600 * 1000);
        QTest::qWait(100);
        QCOMPARE(world->count(kUinfoPath), last);
        // The retry asks for the login user.
        QVERIFY(QString::fromStdString(world->api.requests(kUinfoPath).back().body).contains(QString::number(kMyUid)));
        // A success starts the count anew.
        world->api.reply(kUinfoPath, HttpReply(200, uinfoReply("Me", "")));
        // Reaching the limit stops only the automatic retries; a query made directly still goes
        // out, and its success resets the counter.
        world->http->queryListUserInfo({kMyUid});
        QTRY_COMPARE(model->uinfoRetries(), 0);
    }

    void repliesDuringAMeetingChangeNothing() {
        meeting->setStatus(confkit::MEETING_STATUS_IN_ROOM);
        QVERIFY(adapter->isInMeeting());
        world->api.reply(kUinfoPath, HttpReply(200, uinfoReply("Me", "")));
        QSignalSpy nick(model.get(), &NCHomeModel::setNickName);
        world->http->queryListUserInfo({kMyUid});
        // The request is still sent during a meeting; it is the model that disregards the reply.
        QTRY_COMPARE(world->count(kUinfoPath), size_t(1));
        QTest::qWait(100);
        QCOMPARE(nick.count(), 0);
        world->api.replyCode(kUinfoPath, 500);
        world->http->queryListUserInfo({kMyUid});
        QTRY_COMPARE(world->count(kUinfoPath), size_t(2));
        QTest::qWait(100);
        // A failure during a meeting is not counted either, so no retry is set up by it.
        QCOMPARE(model->uinfoRetries(), 0);
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(HomeModelTest)
#include "home_model_test.moc"
