// The web-API client against the loopback fake: every request's URL, method and body, the
// result codes, duplicates, time-outs, environments and the device description.
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <norvicore/proto_my_info.h>
#include <support/fake_web_api.h>
#include <support/log_capture.h>

#include "doors/web/nc_http_manager.h"
#include "shell/tools/nc_tools.h"
#include "widget_test_support.h"

using kelo::test::FakeWebApi;
using kelo::test::HttpReply;

namespace web_api_test {

// Account, update and room share the root of the fake server, while the three environments get
// their own path prefix, so the path of a recorded request tells which environment it was sent to.
// The log upload entry is a complete URL, not a base.
NCWebEndpoints endpointsOf(const FakeWebApi& api) {
    NCWebEndpoints e;
    e.account = QString::fromStdString(api.base());
    e.update = QString::fromStdString(api.base());
    e.room = QString::fromStdString(api.base());
    e.development = QString::fromStdString(api.base("/dev"));
    e.test = QString::fromStdString(api.base("/test"));
    e.production = QString::fromStdString(api.base("/prod"));
    e.logUpload = QString::fromStdString(api.base("/api/v1/file/log/upload"));
    return e;
}

// Text that is not a JSON object gives an empty object, so the caller's comparisons fail instead
// of reading invalid data.
QJsonObject bodyOf(const kelo::test::HttpRequest& request) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// The one request that reached path, read after the client's signal.
QJsonObject onlyBody(const FakeWebApi& api, const std::string& path) {
    const auto requests = api.requests(path);
    // No request and more than one are both failures. The empty object makes the caller's checks
    // fail, and requests[0] is read only when it exists.
    if (requests.size() != 1) {
        qWarning("%zu requests to %s", requests.size(), path.c_str());
        return QJsonObject();
    }
    return bodyOf(requests[0]);
}

// Collects the results of one signal. It is connected through std::ref because Qt would otherwise
// store a copy of the functor, and the items seen by the test would stay empty.
struct Results {
    QList<QPair<int, QJsonObject>> items;
    void operator()(int code, const QJsonObject& value) { items.append({code, value}); }
};

// Each test gets its own fake server and client. A test calls a request method, waits in the event
// loop for the matching Finish signal, then compares both ends: the code and object that the
// signal carried, and the path and body that the server recorded. A reply set with api->reply()
// has to be in place before the request that should receive it.
class WebApiTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeWebApi> api;
    std::unique_ptr<NCHttpManager> http;
    // One entry for each call of the sink, in the order app, dt, os, env, device, model.
    QList<QList<QVariant>> appInfo;

private slots:
    // Runs before each test and before each data row, so recorded requests and replies do not
    // carry over.
    void init() {
        api = std::make_unique<FakeWebApi>();
        http = std::make_unique<NCHttpManager>(endpointsOf(*api));
        http->setBuildCode("202009111");
        appInfo.clear();
        http->setAppInfoSink([this](int app, int dt, int os, int env, const QString& device, const QString& model) {
            appInfo.append({app, dt, os, env, device, model});
        });
        // The singleton keeps its values between tests, so they are set again each time.
        ProtoMyInfo::instance()->setDeviceId("0123456789abcdef0123456789abcdef");
        ProtoMyInfo::instance()->setClientVersion("3.6.5");
    }
    void cleanup() {
        // The client goes first, so none of its requests is still running when the server
        // disappears.
        http.reset();
        api.reset();
    }

    void signInByPassword() {
        QSignalSpy begin(http.get(), &NCHttpManager::loginActionBegin);
        Results results;
        connect(http.get(), &NCHttpManager::loginFinish, this, std::ref(results));
        kelo::test::LogCapture log;
        http->login("tester", QStringLiteral("密码Pa55"));
        // Emitted inside login() itself, before the event loop has run; the result below needs the
        // loop.
        QCOMPARE(begin.count(), 1);
        QTRY_COMPARE(results.items.size(), 1);
        QCOMPARE(results.items[0].first, 0);
        QCOMPARE(results.items[0].second.value("data").toObject().value("cookie").toString(),
                 QString(FakeWebApi::kCookie));

        const auto request = api->requests("/api/v1/udb/login").at(0);
        QCOMPARE(request.header("Content-Type"), std::string("application/json"));
        const QJsonObject body = bodyOf(request);
        QCOMPARE(body.value("account").toString(), QStringLiteral("tester"));
        // The password leaves only as the MD5 of its text, 32 lowercase hex digits. The test
        // computes the same digest and then searches the raw body for the ASCII part of the
        // password.
        const QString digest = NCMD5Tool::getStringMd5(QStringLiteral("密码Pa55"));
        QCOMPARE(body.value("password").toString(), digest);
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(digest).hasMatch());
        QVERIFY(request.body.find("Pa55") == std::string::npos);
        // The device description.
        QCOMPARE(body.value("dt").toInt(-1), 4);
        // The sign-in sends os as text, whereas the QR code request in requestBodies sends it as a
        // number.
        QVERIFY(body.value("os").isString());
        QCOMPARE(body.value("os").toString(), QStringLiteral("4"));
        QCOMPARE(body.value("osver").toInt(-1), 0);
        QCOMPARE(body.value("version").toString(), QStringLiteral("202009111"));
        QCOMPARE(body.value("device").toString(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QVERIFY(QRegularExpression("^CPU: .*;PhysMem: [0-9]+GB$").match(body.value("model").toString()).hasMatch());
        QCOMPARE(appInfo.size(), 1);
        QCOMPARE(appInfo[0][0].toInt(), 0);
        // Index 5 is the model: the sink is handed the same hardware text that the request
        // carries.
        QCOMPARE(appInfo[0][5].toString(), body.value("model").toString());
        // Indented JSON, members by name: the body is the identity text.
        QCOMPARE(QString::fromStdString(request.body), NCHttpManager::toJsonText(body.toVariantMap()));
        // Neither the digest nor the session reaches the log.
        QVERIFY(!log.contains(digest.toStdString()));
        QVERIFY(!log.contains(FakeWebApi::kCookie));
    }

    void requestBodies() {
        NCUser user;
        user.userId = 77;
        user.cookie = "user-cookie";
        user.dt = 4;
        user.tenantId = 9;
        // The bodies checked below take uid 77, dt 4 and tenant 9 from this user.
        http->setLoginUser(user);
        QSignalSpy begin(http.get(), &NCHttpManager::loginActionBegin);

        // Twelve calls to twelve different paths, so none of them can be dropped as a duplicate of
        // another.
        http->loginByCookie("77", "user-cookie");
        http->loginByMobileAndCode("13800000000", "123456");
        http->queryVerificationCode("13800000000");
        http->queryQrcodeCreate();
        http->queryQrcodeStatus("qr-1");
        http->setUinfoName(QStringLiteral("新名字"));
        http->checkUpdater();
        http->queryAliasList();
        http->queryAlias("123456789");
        http->queryAliasPwd(11);
        http->queryMeetingId("invite-1");
        http->searchShareServer("invite-2");
        // The client needs the event loop to send: wait in it.
        QTRY_COMPARE_WITH_TIMEOUT(api->requests().size(), size_t(12), 10000);
        // Only the sign-ins by cookie and by mobile code announce a login; the other ten calls do
        // not.
        QCOMPARE(begin.count(), 2);
        for (const auto& request : api->requests()) {
            QCOMPARE(request.method, std::string("POST"));
        }

        QJsonObject body = onlyBody(*api, "/api/v1/udb/auth");
        QVERIFY(body.value("uid").isString()); // a string here, a number elsewhere
        QCOMPARE(body.value("cookie").toString(), QStringLiteral("user-cookie"));
        body = onlyBody(*api, "/api/v1/udb/login/mobile");
        QCOMPARE(body.value("code").toString(), QStringLiteral("123456"));
        QCOMPARE(body.value("device").toString(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        // Comparing the whole key list shows that the body holds the mobile number and nothing of
        // the signed-in user.
        QCOMPARE(onlyBody(*api, "/api/v1/udb/login/mobile/code").keys(), QStringList{"mobile"});
        body = onlyBody(*api, "/api/v1/udb/login/qrcode/code");
        QVERIFY(body.value("device").isString());
        QCOMPARE(body.value("os").toInt(), 4);
        // Here version is the client version; the version check sends the build code, under the
        // name build.
        QCOMPARE(body.value("version").toString(), QStringLiteral("3.6.5"));
        body = onlyBody(*api, "/api/v1/udb/login/qrcode/query");
        QVERIFY(body.value("device").isDouble()); // the device type number
        QCOMPARE(body.value("code").toString(), QStringLiteral("qr-1"));
        body = onlyBody(*api, "/api/v1/udb/uinfo/name/set");
        QCOMPARE(body.value("uid").toInt(), 77);
        QCOMPARE(body.value("name").toString(), QStringLiteral("新名字"));
        body = onlyBody(*api, "/api/v1/version/check");
        QCOMPARE(body.value("type").toInt(), 5);
        QCOMPARE(body.value("build").toString(), QStringLiteral("202009111"));
        QCOMPARE(body.value("dt").toInt(), 4);
        body = onlyBody(*api, "/api/v1/vmt/alias/list");
        // Parent and type are expected to be present with the value 0; a missing member would read
        // as -1.
        QCOMPARE(body.value("parent").toInt(-1), 0);
        QCOMPARE(body.value("type").toInt(-1), 0);
        QCOMPARE(onlyBody(*api, "/api/v1/vmt/alias/query").value("alias").toString(), QStringLiteral("123456789"));
        QCOMPARE(onlyBody(*api, "/api/v1/vmt/alias/query/password").value("aid").toInt(), 11);
        body = onlyBody(*api, "/api/v1/vmt/code/query");
        // The tenant comes from the signed-in user, not from an argument of queryMeetingId().
        QCOMPARE(body.value("tenant").toInt(), 9);
        QCOMPARE(body.value("code").toString(), QStringLiteral("invite-1"));
        QCOMPARE(onlyBody(*api, "/assist/shareserver/query").keys(), QStringList{"inviteCode"});
    }

    void bodyLayoutIsQtsIndentedJson() {
        // Same text as QJsonDocument's indented form wherever a double holds the value exactly.
        QVariantMap fields;
        // One string with the characters that a JSON writer has to treat with care: non-ASCII
        // text, quotes, a backslash, a tab, a line feed, a control character and a slash.
        fields.insert("name", QStringLiteral("会议 \"quoted\" back\\slash\ttab\nline\u0001/"));
        fields.insert("dt", 4);
        fields.insert("neg", -12);
        fields.insert("uid", QVariant::fromValue<qulonglong>(77));
        fields.insert("uids", QVariantList{1, 2, QVariant::fromValue<qulonglong>(3)});
        // An empty list and, further down, a null string have layouts of their own, so both are
        // compared with Qt's output.
        fields.insert("empty", QVariantList{});
        fields.insert("flag", true);
        fields.insert("text", QString());
        QCOMPARE(NCHttpManager::toJsonText(fields),
                 QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(fields)).toJson(QJsonDocument::Indented)));
        QCOMPARE(NCHttpManager::toJsonText({}), QString::fromUtf8(QJsonDocument(QJsonObject()).toJson()));
        // 64-bit ids keep every digit.
        fields.insert("uid", QVariant::fromValue<qulonglong>(18446744073709551615ULL));
        // This is 2^64 - 1, which a double would round to 2^64. The comma after it shows that the
        // digits end there and are not in quotes.
        QVERIFY(NCHttpManager::toJsonText(fields).contains("\"uid\": 18446744073709551615,"));
    }

    void versionCheckBeforeSignIn() {
        Results results;
        connect(http.get(), &NCHttpManager::checkUpdaterFinish, this, std::ref(results));
        // No user has been set, so the body must still carry uid 0, an empty cookie and dt 0 and
        // not leave them out.
        http->checkUpdater();
        QTRY_COMPARE(results.items.size(), 1);
        const QJsonObject body = onlyBody(*api, "/api/v1/version/check");
        QCOMPARE(body.value("uid").toInt(-1), 0);
        // The default "x" would show up if the cookie were missing, so this proves an empty string
        // was sent.
        QCOMPARE(body.value("cookie").toString("x"), QString());
        QCOMPARE(body.value("dt").toInt(-1), 0);
    }

    void userInfoQueries() {
        NCUser user;
        user.userId = 5;
        user.cookie = "c";
        http->setLoginUser(user);
        Results results;
        connect(http.get(), &NCHttpManager::queryUinfoFinish, this, std::ref(results));
        // 2^53 + 1, the first whole number that a double rounds away.
        const quint64 big = 9007199254740993ULL; // not a double
        http->queryListUserInfo({3, big, 3});
        QTRY_COMPARE(results.items.size(), 1);
        const std::string raw = api->requests("/api/v1/udb/uinfo/query").at(0).body;
        // Searched in the raw text, so the number handling of the JSON parser cannot hide a lost
        // digit.
        QVERIFY2(raw.find("9007199254740993") != std::string::npos, raw.c_str());
        // The repeated 3 is sent as given: the list is not reduced to distinct uids.
        QCOMPARE(bodyOf(api->requests("/api/v1/udb/uinfo/query").at(0)).value("uids").toArray().size(), 3);

        // 404: the request's own fields come back.
        api->replyCode("/api/v1/udb/uinfo/query", 404);
        // This 404 is the code inside the reply. An HTTP status of 404 is reported as 104, as
        // resultCodes shows.
        http->queryListUserInfo({});
        QTRY_COMPARE(results.items.size(), 2);
        QCOMPARE(results.items[1].first, 404);
        QCOMPARE(results.items[1].second.value("uids").toArray(), QJsonArray());
        QCOMPARE(results.items[1].second.value("uid").toInt(), 5);
        http->queryUinfo(12);
        QTRY_COMPARE(results.items.size(), 3);
        // A query for one uid goes out as a list of one and reports through the same signal.
        QCOMPARE(results.items[2].second.value("uids").toArray(), QJsonArray({12}));
    }

    void resultCodes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("rescode");
        // whole says whether the reply object is handed on complete; in the other rows the signal
        // carries an empty object.
        QTest::addColumn<bool>("whole");
        QTest::newRow("code 0") << QByteArray(R"({"code":0,"data":{"id":1}})") << 200 << 0 << true;
        QTest::newRow("service code") << QByteArray(R"({"code":2001,"data":{"id":1}})") << 200 << 2001 << false;
        // Whole-number codes from the service are passed on unchanged, negative ones included.
        QTest::newRow("negative code") << QByteArray(R"({"code":-3})") << 200 << -3 << false;
        // The code has to be a JSON number, whole and within the range of int. Text, 0.5, 1e40, a
        // missing code and a body that is no object are all reported as 105.
        QTest::newRow("code as text") << QByteArray(R"({"code":"0"})") << 200 << 105 << false;
        QTest::newRow("fractional code") << QByteArray(R"({"code":0.5})") << 200 << 105 << false;
        QTest::newRow("huge code") << QByteArray(R"({"code":1e40})") << 200 << 105 << false;
        QTest::newRow("no code") << QByteArray(R"({"data":{}})") << 200 << 105 << false;
        QTest::newRow("array") << QByteArray("[0]") << 200 << 105 << false;
        QTest::newRow("not json") << QByteArray("<html>busy</html>") << 200 << 105 << false;
        QTest::newRow("empty") << QByteArray() << 200 << 105 << false;
        // The HTTP status is judged before the body: a code of 0 does not help when the status is
        // 500.
        QTest::newRow("http 500") << QByteArray(R"({"code":0})") << 500 << 104 << false;
        QTest::newRow("http 404") << QByteArray(R"({"code":0})") << 404 << 104 << false;
    }
    void resultCodes() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, rescode);
        QFETCH(bool, whole);
        api->reply("/api/v1/vmt/alias/query", HttpReply(status, body.toStdString()));
        Results results;
        connect(http.get(), &NCHttpManager::queryAliasFinish, this, std::ref(results));
        http->queryAlias("a");
        QTRY_COMPARE(results.items.size(), 1);
        QCOMPARE(results.items[0].first, rescode);
        if (whole) {
            QCOMPARE(results.items[0].second, QJsonDocument::fromJson(body).object());
        } else {
            QVERIFY(results.items[0].second.isEmpty());
        }
        // Gives a second report of the same request the time to show up before the count is
        // checked again.
        QTest::qWait(50);
        QCOMPARE(results.items.size(), 1);
    }

    // Each row is a reply with code 0 that still must not count as a sign-in: data has to hold a
    // nonzero uid given as a number and a cookie that is not empty.
    void signInNeedsUserAndSession_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no data") << QByteArray(R"({"code":0})");
        QTest::newRow("no cookie") << QByteArray(R"({"code":0,"data":{"uid":5}})");
        QTest::newRow("empty cookie") << QByteArray(R"({"code":0,"data":{"uid":5,"cookie":""}})");
        QTest::newRow("uid as text") << QByteArray(R"({"code":0,"data":{"uid":"5","cookie":"c"}})");
        QTest::newRow("uid 0") << QByteArray(R"({"code":0,"data":{"uid":0,"cookie":"c"}})");
    }
    void signInNeedsUserAndSession() {
        QFETCH(QByteArray, body);
        api->reply("/api/v1/udb/login", HttpReply(200, body.toStdString()));
        Results results;
        connect(http.get(), &NCHttpManager::loginFinish, this, std::ref(results));
        http->login("a", "b");
        QTRY_COMPARE(results.items.size(), 1);
        // The success code is replaced and the object emptied, so a listener does not see half a
        // sign-in.
        QCOMPARE(results.items[0].first, NCHttpManager::kReplyNotUnderstood);
        QVERIFY(results.items[0].second.isEmpty());
    }

    // A uid above 2^53 comes through the sign-in with every digit; a double would give ...992.
    void largeIdsKeepEveryDigit() {
        api->reply("/api/v1/udb/login",
                   HttpReply(200, R"({"code":0,"data":{"uid":9007199254740993,"cookie":"c","note":"9007199254740993"}})"));
        Results results;
        connect(http.get(), &NCHttpManager::loginFinish, this, std::ref(results));
        http->login("a", "b");
        QTRY_COMPARE(results.items.size(), 1);
        QCOMPARE(results.items[0].first, 0);
        const QJsonObject data = results.items[0].second.value("data").toObject();
        // The uid may arrive as text, because a double cannot hold it. idOf() reads it in that
        // form as well as in the plain number form.
        QCOMPARE(NCHttpManager::idOf(data.value("uid")), quint64(9007199254740993ULL));
        // Digits inside a string are left as they are, even when they look like a large id.
        QCOMPARE(data.value("note").toString(), QStringLiteral("9007199254740993"));

        // The reader's table: only numbers a double cannot hold turn into text, never inside strings.
        struct Row {
            // An expected id of 0 means that the value is not a usable id.
            const char* body;
            const char* key;
            quint64 id;
        };
        // 2^53 is still exact as a double, and 2^53 + 1 is the first that needs text. 2^64 - 1 is
        // the largest id; one more overflows and gives 0, as do negative, fractional and exponent
        // forms. The quoted "12" is an ordinary string and no id. The last two rows check that a
        // large number in an array and an escaped quote in a string do not upset the reading of
        // the member after them.
        const Row table[] = {
            {R"({"v":9007199254740992})", "v", 9007199254740992ULL},
            {R"({"v":9007199254740993})", "v", 9007199254740993ULL},
            {R"({"v": 18446744073709551615 })", "v", 18446744073709551615ULL},
            {R"({"v":18446744073709551616})", "v", 0},
            {R"({"v":-9007199254740993})", "v", 0},
            {R"({"v":9007199254740993.5})", "v", 0},
            {R"({"v":1e300})", "v", 0},
            {R"({"v":"12"})", "v", 0},
            {R"({"v":0})", "v", 0},
            {R"({"a":[1,12345678901234567890],"v":77})", "v", 77},
            {"{\"s\":\"x\\\"9007199254740993\",\"v\":5}", "v", 5},
        };
        for (const Row& row : table) {
            // Starts as false, so a true value must have been set by the parser. The checks after
            // the loop start from true for the same reason.
            bool ok = false;
            const QJsonObject object = NCHttpManager::parseReply(row.body, &ok);
            QVERIFY2(ok, row.body);
            QCOMPARE(NCHttpManager::idOf(object.value(row.key)), row.id);
        }
        bool ok = true;
        // Valid JSON, but a reply has to be an object: the result is empty and ok turns false.
        QVERIFY(NCHttpManager::parseReply("[1,2]", &ok).isEmpty());
        QVERIFY(!ok);
        // The closing brace is missing. Treating the large number must not turn a broken reply
        // into a valid one.
        QVERIFY(NCHttpManager::parseReply(R"({"v":12345678901234567890)", &ok).isEmpty());
        QVERIFY(!ok);
        QCOMPARE(NCHttpManager::parseReply("{\"s\":\"x\\\"9007199254740993\"}").value("s").toString(),
                 QStringLiteral("x\"9007199254740993"));
        // Large numbers inside an array are kept as text too, not only direct members.
        QCOMPARE(NCHttpManager::parseReply(R"({"a":[12345678901234567890]})").value("a").toArray().at(0).toString(),
                 QStringLiteral("12345678901234567890"));
    }

    void timeOutReportsOnceWithoutRetry() {
        // Long enough that a loaded machine still delivers the request before it runs out: the
        // check is that the server sees it once, not zero times.
        constexpr int kTimeoutMs = 1000;
        http->setTimeoutMs(kTimeoutMs);
        // The server takes the request and does not answer, so only the client's own timer can end
        // it.
        api->reply("/api/v1/version/check", HttpReply::silence());
        Results results;
        connect(http.get(), &NCHttpManager::checkUpdaterFinish, this, std::ref(results));
        http->checkUpdater();
        QTRY_COMPARE_WITH_TIMEOUT(results.items.size(), 1, 4 * kTimeoutMs);
        // Running out of time has its own code, 103; a refused or closed connection gives 104.
        QCOMPARE(results.items[0].first, 103);
        // One and a half time-outs more: a retry would have reached the server by then and a
        // second report would have arrived.
        QTest::qWait(kTimeoutMs + kTimeoutMs / 2);
        QCOMPARE(results.items.size(), 1);
        QCOMPARE(api->requests("/api/v1/version/check").size(), 1u);
        // A late answer after the time-out is ignored.
        api->reply("/api/v1/version/check",
                   HttpReply(200, R"({"code":0})").after(std::chrono::milliseconds(kTimeoutMs + 500)));
        http->checkUpdater();
        QTRY_COMPARE_WITH_TIMEOUT(results.items.size(), 2, 4 * kTimeoutMs);
        QCOMPARE(results.items[1].first, 103);
        // The answer is due 1500 ms after the request and the time-out comes at 1000 ms, so 900 ms
        // more takes the test past the moment when the late answer would arrive.
        QTest::qWait(900);
        QCOMPARE(results.items.size(), 2);
    }

    void connectionFailures() {
        NCWebEndpoints closed = endpointsOf(*api);
        closed.room = "http://127.0.0.1:1"; // nothing listens there
        // A second client with its own endpoints; the one made in init() is used for the other
        // half of the test.
        NCHttpManager refused(closed);
        Results results;
        connect(&refused, &NCHttpManager::queryAliasListFinish, this, std::ref(results));
        refused.queryAliasList();
        QTRY_COMPARE(results.items.size(), 1);
        QCOMPARE(results.items[0].first, 104);

        // Here the server accepts the connection and closes it without an answer. The client
        // reports the same code as for a refused connection.
        api->reply("/api/v1/vmt/alias/list", HttpReply::close());
        http->queryAliasList();
        // Connecting after the call is early enough, because the result is delivered from the
        // event loop.
        connect(http.get(), &NCHttpManager::queryAliasListFinish, this, std::ref(results));
        QTRY_COMPARE(results.items.size(), 2);
        QCOMPARE(results.items[1].first, 104);
    }

    void duplicateOfARunningRequestIsDropped() {
        api->reply("/api/v1/udb/auth",
                   HttpReply(200, R"({"code":0,"data":{"uid":1,"cookie":"n"}})").after(std::chrono::milliseconds(300)));
        Results byCookie;
        Results refresh;
        QSignalSpy begin(http.get(), &NCHttpManager::loginActionBegin);
        connect(http.get(), &NCHttpManager::loginByCookieFinish, this, std::ref(byCookie));
        connect(http.get(), &NCHttpManager::authUpdateCookieFinish, this, std::ref(refresh));
        http->loginByCookie("1", "same");
        // Same path and same body as the running request, so it is dropped even though it would
        // report through another signal. The reply held back for 300 ms keeps the first request
        // running meanwhile.
        http->authUpdateCookie("1", "same");
        QTRY_COMPARE(byCookie.items.size(), 1);
        QTest::qWait(100);
        // The dropped call is not answered by the first one's result: its own signal stays silent.
        QCOMPARE(refresh.items.size(), 0);
        QCOMPARE(api->requests("/api/v1/udb/auth").size(), 1u);
        // Only loginByCookie() announces a login; authUpdateCookie() works quietly.
        QCOMPARE(begin.count(), 1);
        // Once it has reported, the same body goes out again.
        http->authUpdateCookie("1", "same");
        QTRY_COMPARE(refresh.items.size(), 1);
        QCOMPARE(api->requests("/api/v1/udb/auth").size(), 2u);
    }

    void sameRequestFromItsOwnSignal() {
        Results results;
        connect(http.get(), &NCHttpManager::queryAliasListFinish, this, [&](int code, const QJsonObject& value) {
            results(code, value);
            // Only the first result starts another request; without the condition the two would go
            // on for ever.
            if (results.items.size() == 1) {
                http->queryAliasList();
            }
        });
        http->queryAliasList();
        // The request must be off the running list before its signal is emitted. Otherwise the
        // call from inside the slot would be dropped as a duplicate and the count would stay at 1.
        QTRY_COMPARE(results.items.size(), 2);
        QCOMPARE(api->requests("/api/v1/vmt/alias/list").size(), 2u);
    }

    void cancelledRequestReportsNothing() {
        api->reply("/api/v1/vmt/alias/list", HttpReply(200, R"({"code":0})").after(std::chrono::milliseconds(300)));
        Results results;
        connect(http.get(), &NCHttpManager::queryAliasListFinish, this, std::ref(results));
        http->queryAliasList();
        // Waits until the server holds the request, so the cancel meets one that is really under
        // way.
        QTRY_COMPARE(api->requests().size(), size_t(1));
        // The body that queryAliasList() sends with no user set, built again by hand. The fields
        // and values must agree exactly, since the text is what identifies the running request.
        QVariantMap fields;
        fields.insert("uid", QVariant::fromValue<qulonglong>(0));
        fields.insert("dt", 0);
        fields.insert("cookie", QString());
        fields.insert("parent", 0);
        fields.insert("type", 0);
        const QString uuid = NCHttpManager::toJsonText(fields);
        QVERIFY(http->isRequestRunning(uuid));
        http->cancelRequest(uuid);
        QVERIFY(!http->isRequestRunning(uuid));
        // The reply is due after 300 ms, so 600 ms is enough for a cancelled request to give
        // itself away.
        QTest::qWait(600);
        QCOMPARE(results.items.size(), 0);
    }

    void environments() {
        Results logout;
        Results city;
        connect(http.get(), &NCHttpManager::logoutFinish, this, std::ref(logout));
        connect(http.get(), &NCHttpManager::queryIpCityFinish, this, std::ref(city));
        // A new client starts in environment 2, production. As the steps below show, 1 is test and
        // 0 is development.
        QCOMPARE(http->env(), 2);
        http->logout("c2");
        QTRY_COMPARE(logout.items.size(), 1);
        QCOMPARE(api->requests("/prod/api/v1/udb/logout").size(), 1u);
        QCOMPARE(onlyBody(*api, "/prod/api/v1/udb/logout").keys(), QStringList{"cookie"});
        http->setEnv(1);
        http->logout("c1");
        // The city lookup follows the environment just as the sign-out does.
        http->queryIpCity("10.0.0.1");
        QTRY_COMPARE(logout.items.size(), 2);
        QTRY_COMPARE(city.items.size(), 1);
        QCOMPARE(api->requests("/test/api/v1/udb/logout").size(), 1u);
        QCOMPARE(api->requests("/test/assist/ip/address/query").size(), 1u);
        http->setEnv(0);
        http->logout("c0");
        QTRY_COMPARE(logout.items.size(), 3);
        QCOMPARE(api->requests("/dev/api/v1/udb/logout").size(), 1u);
        // Alias list, code query and share server do not depend on the environment, not even for
        // -1.
        for (int env : {0, 1, 2, -1}) {
            QCOMPARE(http->getAliasListUrl(env), http->getAliasListUrl(2));
            QCOMPARE(http->getCodeQueryUrl(env), QString::fromStdString(api->base("/api/v1/vmt/code/query")));
            QCOMPARE(http->getShareServerUrl(env), http->getShareServerUrl(2));
        }
        // An environment outside 0 to 2 falls back to production, so -1 and 7 give the same
        // sign-out URL as 2.
        QCOMPARE(http->getLogoutUrl(-1), QString::fromStdString(api->base("/prod/api/v1/udb/logout")));
        QCOMPARE(http->getLogoutUrl(7), http->getLogoutUrl(2));
    }

    void shareServerList() {
        Results unused;
        QList<QPair<int, QJsonArray>> lists;
        // This signal hands over the list itself, not the whole reply object, so Results does not
        // fit here.
        connect(http.get(), &NCHttpManager::searchShareServerFinish, this,
                [&](int code, const QJsonArray& vinfo) { lists.append({code, vinfo}); });
        http->searchShareServer("x");
        QTRY_COMPARE(lists.size(), 1);
        QCOMPARE(lists[0].first, 0);
        // The fake's standard reply brings no servers; that is still a success, with an empty
        // list.
        QVERIFY(lists[0].second.isEmpty());
        api->reply("/assist/shareserver/query", HttpReply(200, R"({"code":0,"data":[{"ip":"127.0.0.1"}]})"));
        http->searchShareServer("y");
        QTRY_COMPARE(lists.size(), 2);
        QCOMPARE(lists[1].second.size(), 1);
    }

    void secretsOnlyOverHttpsOrLoopback() {
        NCWebEndpoints plain = endpointsOf(*api);
        plain.account = "http://account.kelo.example"; // never reached: refused before sending
        NCHttpManager insecure(plain);
        Results results;
        // The client is declared before the results, so the connection refers to results that are
        // destroyed first; nothing may be emitted after the test body ends.
        connect(&insecure, &NCHttpManager::loginFinish, this, std::ref(results));
        insecure.login("a", "b");
        // Even a refusal decided without the network is not emitted inside login(), so a caller
        // may connect or change its state right after the call.
        QCOMPARE(results.items.size(), 0); // reported later, from the event loop
        QTRY_COMPARE(results.items.size(), 1);
        QCOMPARE(results.items[0].first, NCHttpManager::kInsecureEndpoint);
        // The same host over https. Only the URL is built here and nothing is sent.
        plain.account = "https://account.kelo.example";
        QCOMPARE(NCHttpManager(plain).getLoginUrl(2), QStringLiteral("https://account.kelo.example/api/v1/udb/login"));
    }

    // Memory is counted in units of 10^9 bytes and cut, not rounded: 8589934592 gives 8 and not 9,
    // and 16 GiB, 17179869184 bytes, reads as 17GB. One byte short of 10^9 gives 0GB.
    void hardwareSummary_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("memory");
        QTest::newRow("below 1e9") << quint64(999999999) << "PhysMem: 0GB";
        QTest::newRow("8 GiB") << quint64(8589934592ULL) << "PhysMem: 8GB";
        QTest::newRow("16 GiB") << quint64(17179869184ULL) << "PhysMem: 17GB";
        QTest::newRow("32 GiB") << quint64(34359738368ULL) << "PhysMem: 34GB";
    }
    void hardwareSummary() {
        QFETCH(quint64, bytes);
        QFETCH(QString, memory);
        QCOMPARE(NCHttpManager::hardwareSummary("Some CPU @ 3GHz", bytes), "CPU: Some CPU @ 3GHz;" + memory);
        // An unknown processor leaves its place empty but keeps the label and the separator, so
        // the text keeps its form.
        QCOMPARE(NCHttpManager::hardwareSummary("", bytes), "CPU: ;" + memory);
        // The real value of the machine running the test: only that it can be read, not how large
        // it is.
        QVERIFY(NCHttpManager::totalMemoryBytes() > 0);
    }
};

} // namespace web_api_test

KELO_WIDGET_TEST_MAIN(web_api_test::WebApiTest)
#include "web_api_test.moc"
