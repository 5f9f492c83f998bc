// kelo-cloud started as a process of its own: it prints its services and settings, answers on
// each, signs in by SMS code, password, QR code and cookie, makes meetings found by code, keeps
// accounts and sessions across a restart on the same ports and numbers meetings on across one,
// publishes a member's camera to its RTMP server and lists it in the RTMP stream service, prints
// the bit rate of each member's camera and share, lets its proxies forget the members who left,
// and ends with exit code 0 on SIGTERM or SIGINT.
#include "tests/child_process.h"
#include "tests/cloud_settings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <norvicore/http_client.h>
#include <norvicore/json_util.h>
#include <sightlink/pvp_protocol.h>
#include <tonelink/pap_protocol.h>

#include <support/h264_stream.h>
#include <support/video_rates.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

constexpr auto kStartDeadline = 60s;
constexpr auto kStopDeadline = 30s;

struct HttpDeleter {
    void operator()(kelo::video::IHttpClient* client) const { kelo::video::HttpFactory::releaseHttpClient(client); }
};

// A running kelo-cloud with its service addresses and settings.
class RunningCloud {
public:
    explicit RunningCloud(std::vector<std::string> args)
        : m_envFile(tempName()), m_process(withProgram(std::move(args), m_envFile)),
          m_http(kelo::video::HttpFactory::createHttpClient()) {}

    ~RunningCloud() { std::remove(m_envFile.c_str()); }

    // Waits for "ready" and reads the service lines and the settings file.
    void waitReady() {
        ASSERT_TRUE(m_process.started()) << m_process.error();
        std::string line;
        ASSERT_TRUE(m_process.waitForLine("ready", line, kStartDeadline)) << m_process.output();
        readSettings();
    }

    // The service lines printed so far and the settings file.
    void readSettings() {
        for (const std::string& l : m_process.lines()) {
            static const std::regex service(R"(^service (\S+) (\S+).*$)");
            std::smatch match;
            if (std::regex_match(l, match, service)) {
                services[match[1]] = match[2];
            }
        }
        for (const auto& setting : kelo::cloud::readCloudSettings(m_envFile)) {
            settings[setting.first] = setting.second;
        }
    }

    // POSTs a JSON body; the reply parsed (null when there was none).
    Json::Value post(const std::string& url, const std::string& body) {
        std::string response;
        const int result = m_http->post(url, body, response, 3000, 10000, 1);
        EXPECT_EQ(result, kelo::video::kHttpOk) << url;
        return JsonUtil::fromStringToValue(response);
    }

    int codeOf(const std::string& url, const std::string& body) {
        return JsonUtil::getJsonUInt32(JsonUtil::getMember(post(url, body), "code"));
    }

    // Sends the signal and waits for the end; its exit code.
    int stop(int sig) {
        m_process.signal(sig);
        return m_process.waitExit(kStopDeadline);
    }

    ChildProcess& process() { return m_process; }
    kelo::video::IHttpClient& http() { return *m_http; }
    const std::string& envFile() const { return m_envFile; }

    std::map<std::string, std::string> services;
    std::map<std::string, std::string> settings;

private:
    static std::string tempName() {
        char name[] = "/tmp/kelo-cloud-test-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
        }
        return name;
    }

    static std::vector<std::string> withProgram(std::vector<std::string> args, const std::string& envFile) {
        args.insert(args.begin(), {KELO_CLOUD_PROGRAM, "--env-file", envFile});
        return args;
    }

    std::string m_envFile;
    ChildProcess m_process;
    std::unique_ptr<kelo::video::IHttpClient, HttpDeleter> m_http;
};

std::string field(const Json::Value& reply, const char* name) {
    return JsonUtil::getJsonString(JsonUtil::getMember(JsonUtil::getMember(reply, "data"), name));
}

TEST(KeloCloud, PrintsItsServicesAnswersOnEachAndEndsOnSigterm) {
    RunningCloud cloud({});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    for (const char* name : {"web-api", "room-server", "room-events", "video-session", "video-proxy", "rtmp-streams",
                             "audio-alloc", "audio-proxy", "rtmp"}) {
        EXPECT_EQ(cloud.services.count(name), 1u) << name << "\n" << cloud.process().output();
    }
    // Every endpoint the libraries and the program read is set, on loopback.
    for (const char* name : {"KELO_WEB_ACCOUNT_URL", "KELO_WEB_UPDATE_URL", "KELO_WEB_ROOM_URL", "KELO_WEB_DEV_URL",
                             "KELO_WEB_TEST_URL", "KELO_WEB_PROD_URL", "KELO_WEB_LOG_UPLOAD_URL", "KELO_ROOM_HOST",
                             "KELO_ROOM_ULIST_HOST", "KELO_ROOM_WS_HOST", "KELO_VIDEO_SESSION_URL",
                             "KELO_RTMP_STREAM_URL", "KELO_AP_ALLOC_URL"}) {
        ASSERT_EQ(cloud.settings.count(name), 1u) << name;
        EXPECT_NE(cloud.settings[name].find("127.0.0.1:"), std::string::npos) << name << "=" << cloud.settings[name];
    }
    EXPECT_EQ(cloud.settings["KELO_ROOM_SCHEME"], "http");
    EXPECT_EQ(cloud.settings["KELO_ROOM_WS_SCHEME"], "ws");
    EXPECT_EQ(cloud.settings["KELO_AP_ALLOC_ALLOW_HTTP"], "1");
    if (cloud.services["rtmp"] != "none") {
        EXPECT_EQ(cloud.services["rtmp"], "rtmp://" + cloud.settings["KELO_RTMP_HOST"] + "/video");
    }

    // The web API answers plain HTTP.
    std::string page;
    EXPECT_EQ(cloud.http().get(cloud.settings["KELO_WEB_ACCOUNT_URL"] + "/", page, 3000, 10000, 1), 0);
    EXPECT_EQ(page, "kelo-cloud web API\n");
    EXPECT_EQ(cloud.codeOf(cloud.settings["KELO_WEB_UPDATE_URL"] + "/api/v1/version/check", "{}"), 0);

    // A meeting created on the room server is found by its code there and on the web API.
    const std::string room = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt";
    const Json::Value created = cloud.post(room + "/create", R"({"uid":9007199254741001,"dt":4,"device":"d-ann"})");
    ASSERT_EQ(JsonUtil::getJsonUInt32(JsonUtil::getMember(created, "code")), 0u) << JsonUtil::toString(created);
    const std::string mid = field(created, "id");
    const std::string code = field(created, "code");
    ASSERT_FALSE(mid.empty());
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(field(cloud.post(room + "/code/query", "{\"code\":\"" + code + "\"}"), "id"), mid);
    const std::string webCode = cloud.settings["KELO_WEB_ROOM_URL"] + "/api/v1/vmt/code/query";
    EXPECT_EQ(field(cloud.post(webCode, "{\"code\":\"" + code + "\"}"), "id"), mid);
    // Its creator is in it and hears, with its pings, of a member who joins and leaves.
    const std::string bo = R"("uid":9007199254741002,"dt":4,"device":"d-bo")";
    const std::string ann = R"("uid":9007199254741001,"dt":4,"device":"d-ann")";
    ASSERT_EQ(cloud.codeOf(room + "/join", "{\"mid\":" + mid + "," + bo + R"(,"name":"Bo","camera":0,"mic":0})"), 0);
    std::string opened;
    EXPECT_TRUE(cloud.process().waitForLine("meeting " + mid + " code " + code + " open", opened, 10s))
        << cloud.process().output();
    const Json::Value joined = cloud.post(room + "/ping", "{\"mid\":" + mid + "," + ann + "}");
    const Json::Value& events = JsonUtil::getMember(JsonUtil::getMember(joined, "data"), "events");
    ASSERT_EQ(events.size(), 1u) << JsonUtil::toString(joined);
    EXPECT_EQ(JsonUtil::getJsonUInt32(events[0]["event"]), 2u);
    EXPECT_EQ(JsonUtil::getJsonString(events[0]["uid"]), "9007199254741002");
    const Json::Value joinData = JsonUtil::fromStringToValue(JsonUtil::getJsonString(events[0]["data"]));
    EXPECT_EQ(JsonUtil::getJsonString(joinData["name"]), "Bo");
    EXPECT_EQ(JsonUtil::getJsonUInt32(joinData["camera"]), 0u);
    ASSERT_EQ(cloud.codeOf(room + "/leave", "{\"mid\":" + mid + "," + bo + "}"), 0);
    const Json::Value left = cloud.post(room + "/ping", "{\"mid\":" + mid + "," + ann + "}");
    const Json::Value& leaveEvents = JsonUtil::getMember(JsonUtil::getMember(left, "data"), "events");
    ASSERT_EQ(leaveEvents.size(), 1u) << JsonUtil::toString(left);
    EXPECT_EQ(JsonUtil::getJsonUInt32(leaveEvents[0]["event"]), 3u);
    // Bo joins again: its pings bring nothing of its earlier session, its own leave least of all,
    // and the join's stamp is not before that leave, so a client can tell the two sessions apart.
    const Json::Value rejoined =
        cloud.post(room + "/join", "{\"mid\":" + mid + "," + bo + R"(,"name":"Bo","camera":0,"mic":0})");
    ASSERT_EQ(JsonUtil::getJsonUInt32(JsonUtil::getMember(rejoined, "code")), 0u) << JsonUtil::toString(rejoined);
    const uint64_t leftAt = JsonUtil::getJsonUInt64(
        JsonUtil::getMember(JsonUtil::fromStringToValue(JsonUtil::getJsonString(leaveEvents[0]["data"])), "time"));
    EXPECT_GE(JsonUtil::getJsonUInt64(JsonUtil::getMember(JsonUtil::getMember(rejoined, "data"), "stamp")), leftAt);
    const Json::Value boPing = cloud.post(room + "/ping", "{\"mid\":" + mid + "," + bo + "}");
    EXPECT_EQ(JsonUtil::getMember(JsonUtil::getMember(boPing, "data"), "events").size(), 0u)
        << JsonUtil::toString(boPing);
    // Ann hears of the second join.
    const Json::Value annPing = cloud.post(room + "/ping", "{\"mid\":" + mid + "," + ann + "}");
    const Json::Value& againEvents = JsonUtil::getMember(JsonUtil::getMember(annPing, "data"), "events");
    ASSERT_EQ(againEvents.size(), 1u) << JsonUtil::toString(annPing);
    EXPECT_EQ(JsonUtil::getJsonUInt32(againEvents[0]["event"]), 2u);
    // Bo's network report with the streams he sends: Ann hears of it, Bo does not, and the
    // member list carries it, so a later newcomer's video policy knows his streams too.
    const std::string detail = R"({\"hd_width\":640,\"hd_height\":360,\"hd_fps\":15,\"hd_bitrate\":600000})";
    ASSERT_EQ(cloud.codeOf(room + "/notify/net", "{\"mid\":" + mid + "," + bo + ",\"detail\":\"" + detail + "\"}"), 0);
    const Json::Value netEvents = JsonUtil::getMember(
        JsonUtil::getMember(cloud.post(room + "/ping", "{\"mid\":" + mid + "," + ann + "}"), "data"), "events");
    ASSERT_EQ(netEvents.size(), 1u) << JsonUtil::toString(netEvents);
    EXPECT_EQ(JsonUtil::getJsonUInt32(netEvents[0]["event"]), 50u);
    const Json::Value netData = JsonUtil::fromStringToValue(JsonUtil::getJsonString(netEvents[0]["data"]));
    EXPECT_EQ(JsonUtil::getJsonString(netData["uid"]), "9007199254741002");
    EXPECT_EQ(JsonUtil::getJsonUInt32(JsonUtil::fromStringToValue(JsonUtil::getJsonString(netData["data"]))["hd_width"]),
              640u);
    EXPECT_EQ(JsonUtil::getMember(JsonUtil::getMember(cloud.post(room + "/ping", "{\"mid\":" + mid + "," + bo + "}"),
                                                      "data"),
                                  "events")
                  .size(),
              0u);
    std::string users;
    ASSERT_EQ(cloud.http().get(room + "/" + mid + "/users", users, 3000, 10000, 1), 0);
    EXPECT_NE(users.find("hd_bitrate"), std::string::npos) << users;
    for (const char* unknown : {"123", "abc", "", "9999999999999999999999"}) {
        EXPECT_EQ(cloud.codeOf(webCode, std::string("{\"code\":\"") + unknown + "\"}"), 2001) << unknown;
    }

    // The allocation services name the proxies this process runs.
    const Json::Value proxies =
        cloud.post(cloud.settings["KELO_VIDEO_SESSION_URL"] + "/api/v1/video/session/alloc", "{\"mid\":" + mid + "}");
    EXPECT_NE(JsonUtil::toString(proxies).find(cloud.services["video-proxy"].substr(16)), std::string::npos)
        << JsonUtil::toString(proxies);
    const Json::Value aps = cloud.post(cloud.settings["KELO_AP_ALLOC_URL"] + "/api/v1/session/alloc", "{}");
    EXPECT_NE(JsonUtil::toString(aps).find("\"port\":" + cloud.services["audio-proxy"].substr(16)), std::string::npos)
        << JsonUtil::toString(aps);

    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
    std::string line;
    EXPECT_TRUE(cloud.process().waitForLine("stopped", line, kStopDeadline));
    // The settings it wrote go with it.
    EXPECT_FALSE(std::ifstream(cloud.envFile()).good());
}

// A share's start and stop reach the other members once each, even when the sharer's library
// posts the same request again (its first try got no answer in time); a new start after a stop,
// and a start in a new session of the member after it left while sharing, reach them again.
TEST(KeloCloud, TellsAShareStartOrStopOnceWhenItsRequestComesAgain) {
    RunningCloud cloud({});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    const std::string room = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt";
    const Json::Value created = cloud.post(room + "/create", R"({"uid":9007199254741001,"dt":4,"device":"d-ann"})");
    const std::string mid = field(created, "id");
    ASSERT_FALSE(mid.empty()) << JsonUtil::toString(created);
    const std::string bo = "{\"mid\":" + mid + R"(,"uid":9007199254741002,"dt":4,"device":"d-bo")";
    const std::string ann = "{\"mid\":" + mid + R"(,"uid":9007199254741001,"dt":4,"device":"d-ann"})";
    // The events Ann's next ping brings, as their numbers.
    const auto annHears = [&] {
        std::vector<uint32_t> numbers;
        const Json::Value reply = cloud.post(room + "/ping", ann);
        for (const Json::Value& event : JsonUtil::getMember(JsonUtil::getMember(reply, "data"), "events")) {
            numbers.push_back(JsonUtil::getJsonUInt32(event["event"]));
        }
        return numbers;
    };
    ASSERT_EQ(cloud.codeOf(room + "/join", bo + R"(,"name":"Bo","camera":0,"mic":0})"), 0);
    EXPECT_EQ(annHears(), std::vector<uint32_t>{2});

    const std::string start = bo + R"(,"vendor":1,"url":"kelo://share"})";
    const std::string stop = bo + "}";
    const struct {
        const char* what;
        std::vector<std::string> paths;  // Bo's requests, in order
        std::vector<uint32_t> heard;     // what Ann hears of them
    } cases[] = {
        {"a start posted twice", {"/sharing/start", "/sharing/start"}, {10}},
        {"a stop posted twice", {"/sharing/stop", "/sharing/stop"}, {11}},
        {"a new share after the stop", {"/sharing/start", "/sharing/stop"}, {10, 11}},
        {"a leave while sharing, then a join and a start", {"/sharing/start", "/leave", "/join", "/sharing/start"},
         {10, 3, 2, 10}},
    };
    for (const auto& c : cases) {
        for (const std::string& path : c.paths) {
            const std::string body = path == "/sharing/start" ? start
                                     : path == "/join"        ? bo + R"(,"name":"Bo","camera":0,"mic":0})"
                                                              : stop;
            ASSERT_EQ(cloud.codeOf(room + path, body), 0) << c.what << ": " << path;
        }
        EXPECT_EQ(annHears(), c.heard) << c.what;
    }
    std::string line;
    EXPECT_TRUE(cloud.process().waitForLine("share start of 9007199254741002 again: told once", line, 10s))
        << cloud.process().output();
    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
}

TEST(KeloCloud, TakesOutAMemberThatStopsPingingButNotWhileItselfStoodStill) {
    RunningCloud cloud({"--member-liveness", "2"});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    const std::string room = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt";
    const Json::Value created = cloud.post(room + "/create", R"({"uid":9007199254741001,"dt":4,"device":"d-ann"})");
    const std::string mid = field(created, "id");
    ASSERT_FALSE(mid.empty()) << JsonUtil::toString(created);
    const std::string ann = "{\"mid\":" + mid + R"(,"uid":9007199254741001,"dt":4,"device":"d-ann"})";
    const std::string uids = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt/ulist/" + mid + "/uids";
    const auto members = [&] {
        std::string response;
        EXPECT_EQ(cloud.http().get(uids, response, 3000, 10000, 1), kelo::video::kHttpOk);
        return JsonUtil::toString(JsonUtil::getMember(JsonUtil::fromStringToValue(response), "data"));
    };
    // Bo joins and is never heard of again; Ann pings on until she hears that he left.
    ASSERT_EQ(cloud.codeOf(room + "/join", "{\"mid\":" + mid +
                                               R"(,"uid":9007199254741002,"dt":4,"device":"d-bo","name":"Bo"})"),
              0);
    bool heard = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; !heard && std::chrono::steady_clock::now() < deadline;) {
        const Json::Value reply = cloud.post(room + "/ping", ann);
        for (const Json::Value& event : JsonUtil::getMember(JsonUtil::getMember(reply, "data"), "events")) {
            heard = heard || (JsonUtil::getJsonUInt32(event["event"]) == 3 &&
                              JsonUtil::getJsonString(event["uid"]) == "9007199254741002");
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(heard) << cloud.process().output();
    std::string line;
    EXPECT_TRUE(cloud.process().waitForLine("member 9007199254741002 silent for 2 s: out of meeting " + mid, line, 10s));
    EXPECT_EQ(members(), "{\"uids\":[9007199254741001]}");

    // The services themselves stand still longer than that: Ann, who pinged until then, stays.
    cloud.process().signal(SIGSTOP);
    std::this_thread::sleep_for(3s);
    cloud.process().signal(SIGCONT);
    EXPECT_EQ(members(), "{\"uids\":[9007199254741001]}");
    EXPECT_EQ(cloud.codeOf(room + "/ping", ann), 0);
    EXPECT_EQ(cloud.process().output().find("member 9007199254741001 silent"), std::string::npos);
    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
}

TEST(KeloCloud, SignsInBySmsCodeQrCodeAndCookie) {
    RunningCloud cloud({"--no-rtmp", "--qr-confirm-after", "0"});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    const std::string account = cloud.settings["KELO_WEB_ACCOUNT_URL"] + "/api/v1/udb";

    // SMS: the code is printed; a wrong one, another number's and a used one are refused.
    EXPECT_EQ(cloud.codeOf(account + "/login/mobile/code", R"({"mobile":"13800000000"})"), 0);
    std::string line;
    ASSERT_TRUE(cloud.process().waitForLine("SMS code for 13800000000: ", line, 10s));
    const std::string smsCode = line.substr(line.rfind(' ') + 1);
    ASSERT_TRUE(std::regex_match(smsCode, std::regex("[0-9]{6}"))) << line;
    const std::string wrong = smsCode == "000000" ? "111111" : "000000";
    EXPECT_EQ(cloud.codeOf(account + "/login/mobile/code", R"({"mobile":"12;rm"})"), 4);
    EXPECT_EQ(cloud.codeOf(account + "/login/mobile", R"({"mobile":"13800000000","code":")" + wrong + "\"}"), 2);
    EXPECT_EQ(cloud.codeOf(account + "/login/mobile", R"({"mobile":"13900000000","code":")" + smsCode + "\"}"), 2);
    const Json::Value signedIn =
        cloud.post(account + "/login/mobile", R"({"mobile":"13800000000","code":")" + smsCode + "\",\"dt\":4}");
    ASSERT_EQ(JsonUtil::getJsonUInt32(JsonUtil::getMember(signedIn, "code")), 0u);
    const std::string uid = field(signedIn, "uid");
    const std::string cookie = field(signedIn, "cookie");
    EXPECT_GT(std::strtoull(uid.c_str(), nullptr, 10), 1ULL << 53);
    EXPECT_EQ(cookie.size(), 32u);
    EXPECT_EQ(field(signedIn, "mobile"), "13800000000");
    EXPECT_EQ(cloud.codeOf(account + "/login/mobile", R"({"mobile":"13800000000","code":")" + smsCode + "\"}"), 2);

    // Cookie: the session goes on with the same user; another cookie or uid is refused.
    const Json::Value again = cloud.post(account + "/auth", "{\"uid\":\"" + uid + "\",\"cookie\":\"" + cookie + "\"}");
    EXPECT_EQ(field(again, "uid"), uid);
    EXPECT_EQ(field(again, "cookie"), cookie);
    EXPECT_EQ(cloud.codeOf(account + "/auth", "{\"uid\":\"" + uid + "\",\"cookie\":\"not-" + cookie + "\"}"), 1004);
    EXPECT_EQ(cloud.codeOf(account + "/auth", "{\"uid\":\"12\",\"cookie\":\"" + cookie + "\"}"), 1004);
    EXPECT_EQ(cloud.codeOf(account + "/auth", "{}"), 1004);

    // QR: waits until the printed command confirms it, then signs in once.
    const Json::Value qr = cloud.post(account + "/login/qrcode/code", R"({"dt":4})");
    const std::string qrCode = field(qr, "code");
    ASSERT_FALSE(qrCode.empty());
    ASSERT_TRUE(cloud.process().waitForLine("QR code " + qrCode + ": confirm with: curl", line, 10s));
    const std::string confirmUrl = line.substr(line.rfind(' ') + 1);
    const std::string query = "{\"code\":\"" + qrCode + "\"}";
    EXPECT_EQ(cloud.codeOf(account + "/login/qrcode/query", query), 1);
    EXPECT_EQ(cloud.codeOf(confirmUrl, query), 0);
    const Json::Value qrSignedIn = cloud.post(account + "/login/qrcode/query", query);
    EXPECT_EQ(JsonUtil::getJsonUInt32(JsonUtil::getMember(qrSignedIn, "code")), 0u);
    EXPECT_FALSE(field(qrSignedIn, "cookie").empty());
    EXPECT_EQ(cloud.codeOf(account + "/login/qrcode/query", query), 3);
    EXPECT_EQ(cloud.codeOf(confirmUrl, R"({"code":"cloud-qr-none"})"), 3);

    EXPECT_EQ(cloud.stop(SIGINT), 0) << cloud.process().output();
    // No cookie reached its output.
    const std::string output = cloud.process().output();
    EXPECT_EQ(output.find(cookie), std::string::npos);
    EXPECT_EQ(output.find(field(qrSignedIn, "cookie")), std::string::npos);
}

TEST(KeloCloud, QrCodeConfirmsItselfAfterTheSetTime) {
    RunningCloud cloud({"--no-rtmp", "--qr-confirm-after", "0.2"});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    const std::string account = cloud.settings["KELO_WEB_ACCOUNT_URL"] + "/api/v1/udb";
    const std::string qrCode = field(cloud.post(account + "/login/qrcode/code", "{}"), "code");
    ASSERT_FALSE(qrCode.empty());
    const std::string query = "{\"code\":\"" + qrCode + "\"}";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int code = 1;
    while (code == 1 && std::chrono::steady_clock::now() < deadline) {
        code = cloud.codeOf(account + "/login/qrcode/query", query);
    }
    EXPECT_EQ(code, 0);
    std::string line;
    EXPECT_TRUE(cloud.process().waitForLine("QR code " + qrCode + " confirmed by itself", line, 10s));
    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
}

// A member is named after its account where it gives no name of its own, as the real services
// have it: the creator of a meeting in the roster and in what the others hear of it, a join
// without a name; the user-info query names the known accounts, and an account's name change
// (by its own cookie only) is what they say from then on.
TEST(KeloCloud, NamesMembersAfterTheirAccounts) {
    RunningCloud cloud({"--no-rtmp", "--qr-confirm-after", "0"});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    const std::string account = cloud.settings["KELO_WEB_ACCOUNT_URL"] + "/api/v1/udb";
    ASSERT_EQ(cloud.codeOf(account + "/login/mobile/code", R"({"mobile":"13800001234"})"), 0);
    std::string line;
    ASSERT_TRUE(cloud.process().waitForLine("SMS code for 13800001234: ", line, 10s));
    const Json::Value signedIn = cloud.post(
        account + "/login/mobile", R"({"mobile":"13800001234","code":")" + line.substr(line.rfind(' ') + 1) + "\"}");
    const std::string uid = field(signedIn, "uid");
    const std::string cookie = field(signedIn, "cookie");
    const std::string name = field(signedIn, "name");
    ASSERT_FALSE(uid.empty());
    EXPECT_EQ(name, "User 1234");

    // The user-info query: the account's name; a uid without an account is left out; a body
    // without a list is refused.
    const Json::Value infos = cloud.post(account + "/uinfo/query", "{\"uids\":[" + uid + ",12]}");
    const Json::Value& items = JsonUtil::getMember(JsonUtil::getMember(infos, "data"), "uinfos");
    ASSERT_EQ(items.size(), 1u) << JsonUtil::toString(infos);
    EXPECT_EQ(JsonUtil::getJsonString(items[0]["uid"]), uid);
    EXPECT_EQ(JsonUtil::getJsonString(items[0]["name"]), name);
    EXPECT_NE(cloud.codeOf(account + "/uinfo/query", R"({"uids":"12"})"), 0);

    // The creator's roster entry carries the account's name; so does what a member joining
    // later is told, and a join without a name.
    const std::string room = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt";
    const std::string creator = "\"uid\":" + uid + ",\"dt\":4,\"device\":\"d-own\"";
    const Json::Value created = cloud.post(room + "/create", "{" + creator + "}");
    const std::string mid = field(created, "id");
    ASSERT_FALSE(mid.empty()) << JsonUtil::toString(created);
    const Json::Value joined = cloud.post(
        room + "/join", "{\"mid\":" + mid + R"(,"uid":9007199254741777,"dt":4,"device":"d-bo","name":"Bo"})");
    std::map<std::string, std::string> names;
    for (const Json::Value& user : JsonUtil::getMember(JsonUtil::getMember(joined, "data"), "users")) {
        names[JsonUtil::getJsonString(user["uid"])] = JsonUtil::getJsonString(user["name"]);
    }
    EXPECT_EQ(names[uid], name) << JsonUtil::toString(joined);
    EXPECT_EQ(names["9007199254741777"], "Bo");
    // The creator leaves and comes back without a name: the others hear the account's.
    ASSERT_EQ(cloud.codeOf(room + "/leave", "{\"mid\":" + mid + "," + creator + "}"), 0);
    ASSERT_EQ(cloud.codeOf(room + "/join", "{\"mid\":" + mid + "," + creator + "}"), 0);
    const Json::Value ping =
        cloud.post(room + "/ping", "{\"mid\":" + mid + R"(,"uid":9007199254741777,"dt":4,"device":"d-bo"})");
    std::string heard;
    for (const Json::Value& event : JsonUtil::getMember(JsonUtil::getMember(ping, "data"), "events")) {
        if (JsonUtil::getJsonUInt32(event["event"]) == 2) {
            heard = JsonUtil::getJsonString(
                JsonUtil::getMember(JsonUtil::fromStringToValue(JsonUtil::getJsonString(event["data"])), "name"));
        }
    }
    EXPECT_EQ(heard, name) << JsonUtil::toString(ping);

    // A new name, by the account's own cookie only.
    EXPECT_EQ(cloud.codeOf(account + "/uinfo/name/set",
                           "{\"uid\":\"" + uid + "\",\"cookie\":\"not-" + cookie + "\",\"name\":\"Mallory\"}"),
              1004);
    EXPECT_EQ(cloud.codeOf(account + "/uinfo/name/set",
                           "{\"uid\":\"" + uid + "\",\"cookie\":\"" + cookie + "\",\"name\":\"Ann Lee\"}"),
              0);
    const Json::Value renamed = cloud.post(account + "/uinfo/query", "{\"uids\":[" + uid + "]}");
    EXPECT_EQ(JsonUtil::getJsonString(JsonUtil::getMember(JsonUtil::getMember(renamed, "data"), "uinfos")[0]["name"]),
              "Ann Lee");
    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
}

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

int modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary folder of the test's own, removed at the end.
struct TempFolder {
    TempFolder() {
        char name[] = "/tmp/kelo-cloud-state-XXXXXX";
        path = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~TempFolder() {
        if (!path.empty()) {
            std::system(("rm -rf '" + path + "'").c_str());
        }
    }
    std::string path;
};

// kelo-cloud on fixed ports with its state in stateDir: tries a few port bases below the
// ephemeral range until one is free (exit code 3 says one of its ports is taken).
std::unique_ptr<RunningCloud> onFixedPorts(const std::string& stateDir, int& base) {
    static int next = 20000 + static_cast<int>(::getpid() % 400) * 20;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (base == 0) {
            base = next;
            next += 20;
        }
        auto cloud = std::make_unique<RunningCloud>(
            std::vector<std::string>{"--no-rtmp", "--state-dir", stateDir, "--port-base", std::to_string(base)});
        std::string line;
        if (cloud->process().waitForLine("ready", line, kStartDeadline)) {
            cloud->readSettings();
            return cloud;
        }
        if (cloud->process().waitExit(kStopDeadline) != 3) {
            ADD_FAILURE() << cloud->process().output();
            return nullptr;
        }
        base = 0;
    }
    ADD_FAILURE() << "no free ports";
    return nullptr;
}

TEST(KeloCloud, PasswordSignInAndItsSessionHoldAcrossARestartOnTheSamePorts) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string stateDir = temp.path + "/state";
    int base = 0;
    std::unique_ptr<RunningCloud> first = onFixedPorts(stateDir, base);
    ASSERT_TRUE(first);
    const std::string account = first->settings["KELO_WEB_ACCOUNT_URL"] + "/api/v1/udb";
    const std::string login = account + "/login";
    const std::string right = md5Hex("open sesame");
    const std::string wrong = md5Hex("open barley");

    // The first sign-in of an account sets its password; the cookie it hands out is the one the
    // cookie sign-in takes.
    const Json::Value signedIn = first->post(login, R"({"account":"alice","password":")" + right + R"(","dt":4})");
    ASSERT_EQ(JsonUtil::getJsonUInt32(JsonUtil::getMember(signedIn, "code")), 0u) << JsonUtil::toString(signedIn);
    const std::string uid = field(signedIn, "uid");
    const std::string cookie = field(signedIn, "cookie");
    EXPECT_EQ(field(signedIn, "name"), "alice");
    const std::string byCookie = "{\"uid\":\"" + uid + "\",\"cookie\":\"" + cookie + "\"}";
    EXPECT_EQ(first->codeOf(account + "/auth", byCookie), 0);
    EXPECT_EQ(first->codeOf(login, R"({"account":"alice","password":")" + wrong + "\"}"), 1002);
    EXPECT_EQ(first->codeOf(login, R"({"account":"alice","password":"not-a-digest"})"), 1002);
    EXPECT_EQ(first->codeOf(login, R"({"account":"al ice;","password":")" + right + "\"}"), 1001);
    // A mobile number is the same user by SMS code and by password.
    EXPECT_EQ(first->codeOf(account + "/login/mobile/code", R"({"mobile":"13800000007"})"), 0);
    std::string line;
    ASSERT_TRUE(first->process().waitForLine("SMS code for 13800000007: ", line, 10s));
    const std::string smsUid = field(
        first->post(account + "/login/mobile", R"({"mobile":"13800000007","code":")" + line.substr(line.rfind(' ') + 1) + "\"}"),
        "uid");
    EXPECT_EQ(field(first->post(login, R"({"account":"13800000007","password":")" + right + "\"}"), "uid"), smsUid);
    const std::map<std::string, std::string> firstSettings = first->settings;
    EXPECT_EQ(first->stop(SIGTERM), 0) << first->process().output();
    const std::string firstOutput = first->process().output();
    first.reset();

    // The state is the user's alone and holds neither the cookie nor the password's digest.
    const std::string stateFile = stateDir + "/accounts.json";
    EXPECT_EQ(modeOf(stateDir), 0700);
    EXPECT_EQ(modeOf(stateFile), 0600);
    const std::string state = readAll(stateFile);
    EXPECT_NE(state.find("alice"), std::string::npos);
    EXPECT_EQ(state.find(cookie), std::string::npos);
    EXPECT_EQ(state.find(right), std::string::npos);

    // A new run on the same ports: the same addresses, the remembered session and the password hold.
    std::unique_ptr<RunningCloud> second = onFixedPorts(stateDir, base);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->settings, firstSettings);
    const Json::Value again = second->post(account + "/auth", byCookie);
    EXPECT_EQ(JsonUtil::getJsonUInt32(JsonUtil::getMember(again, "code")), 0u) << JsonUtil::toString(again);
    EXPECT_EQ(field(again, "uid"), uid);
    EXPECT_EQ(field(again, "name"), "alice");
    EXPECT_EQ(field(second->post(login, R"({"account":"alice","password":")" + right + "\"}"), "uid"), uid);
    EXPECT_EQ(second->codeOf(login, R"({"account":"alice","password":")" + wrong + "\"}"), 1002);
    EXPECT_EQ(second->stop(SIGTERM), 0) << second->process().output();
    // Neither run printed a cookie or a password.
    for (const std::string& output : {firstOutput, second->process().output()}) {
        EXPECT_EQ(output.find(cookie), std::string::npos) << output;
        EXPECT_EQ(output.find(right), std::string::npos) << output;
        EXPECT_EQ(output.find(wrong), std::string::npos) << output;
    }
}

// Meetings are numbered on across restarts with the same state, as a real service numbers them:
// a new meeting never gets an earlier meeting's number (the program would take it for that
// meeting and add its recording to that meeting's file). A state with a number no meeting can
// have is moved aside like any unreadable one.
TEST(KeloCloud, NumbersMeetingsOnAcrossARestartWithTheSameState) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string stateDir = temp.path + "/state";
    std::vector<std::string> given;
    for (int run = 0; run < 3; ++run) {
        RunningCloud cloud({"--no-rtmp", "--state-dir", stateDir});
        cloud.waitReady();
        if (HasFatalFailure()) {
            return;
        }
        const std::string room = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt";
        for (int i = 0; i < 2; ++i) {
            const Json::Value created = cloud.post(room + "/create", R"({"uid":9007199254741001,"dt":4,"device":"d-ann"})");
            const std::string mid = field(created, "id");
            ASSERT_FALSE(mid.empty()) << JsonUtil::toString(created);
            EXPECT_EQ(std::find(given.begin(), given.end(), mid), given.end())
                << "run " << run + 1 << " gave meeting " << mid << " again";
            // Nine digits, its own code, and after the one before.
            EXPECT_EQ(field(created, "code"), mid);
            EXPECT_EQ(mid.size(), 9u);
            if (!given.empty()) {
                EXPECT_GT(std::stoull(mid), std::stoull(given.back()));
            }
            given.push_back(mid);
        }
        EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
    }
    EXPECT_EQ(given.front(), "880000001");

    // A number past the nine digits of a meeting's code: the state goes aside, numbers start again.
    const std::string stateFile = stateDir + "/accounts.json";
    const std::string state = readAll(stateFile);
    const std::string next = "\"next_meeting\":" + std::to_string(std::stoull(given.back()) + 1);
    ASSERT_NE(state.find(next), std::string::npos) << state;
    {
        std::string bad = state;
        bad.replace(bad.find(next), next.size(), "\"next_meeting\":1000000000");
        std::ofstream out(stateFile, std::ios::trunc);
        out << bad;
    }
    RunningCloud cloud({"--no-rtmp", "--state-dir", stateDir});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_NE(cloud.process().output().find("moved aside to " + stateFile + ".bad"), std::string::npos)
        << cloud.process().output();
    const std::string room = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt";
    EXPECT_EQ(field(cloud.post(room + "/create", R"({"uid":9007199254741001,"dt":4,"device":"d-ann"})"), "id"),
              "880000001");
    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
}

TEST(KeloCloud, UnreadableStateIsMovedAsideAndItStartsWithout) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    ASSERT_EQ(::chmod(temp.path.c_str(), 0755), 0);
    {
        std::ofstream out(temp.path + "/accounts.json");
        out << "{\"version\":1,\"users\":[{\"uid\":12}]";
    }
    RunningCloud cloud({"--no-rtmp", "--state-dir", temp.path});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_NE(cloud.process().output().find("moved aside to " + temp.path + "/accounts.json.bad"), std::string::npos)
        << cloud.process().output();
    EXPECT_EQ(readAll(temp.path + "/accounts.json.bad"), "{\"version\":1,\"users\":[{\"uid\":12}]");
    // Its folder made the user's alone; a fresh state in place.
    EXPECT_EQ(modeOf(temp.path), 0700);
    EXPECT_EQ(modeOf(temp.path + "/accounts.json"), 0600);
    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
}

TEST(KeloCloud, QrCodeWaitsForItsCommandUnlessAskedToConfirmItself) {
    RunningCloud cloud({"--no-rtmp"});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    const std::string account = cloud.settings["KELO_WEB_ACCOUNT_URL"] + "/api/v1/udb";
    const std::string qrCode = field(cloud.post(account + "/login/qrcode/code", "{}"), "code");
    ASSERT_FALSE(qrCode.empty());
    std::string line;
    ASSERT_TRUE(cloud.process().waitForLine("QR code " + qrCode + ": confirm with: curl", line, 10s));
    EXPECT_EQ(line.find("confirms itself"), std::string::npos) << line;
    EXPECT_EQ(cloud.codeOf(account + "/login/qrcode/query", "{\"code\":\"" + qrCode + "\"}"), 1);
    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
}

// A member's camera as the video transport sends it to the proxy: an H.264 stream of 160x120 at
// 25 pictures a second, a key frame each second, cut into packets, over and over until stopped.
// It counts the key-frame requests the proxy sends it.
class CameraSender {
public:
    // channel 1 is the camera, 2 the share.
    CameraSender(uint64_t uid, uint16_t proxyPort, uint8_t channel = 1)
        : m_uid(uid), m_channel(channel), m_stream(50, 160, 120, {0, 25}) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_proxy.sin_family = AF_INET;
        m_proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_proxy.sin_port = htons(proxyPort);
        m_thread = std::thread([this] { run(); });
    }
    ~CameraSender() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    int keyFrameRequests() const { return m_firs.load(); }
    // The mean size of the pictures it sends, in kbit: one round of its stream's payload over the
    // round's pictures (at its pace of 25 a second, 25 times that is its rate in kbit/s).
    double frameKbit() const {
        uint64_t bytes = 0;
        kelo::test::StreamPackets packets(m_uid, 1, 1);
        for (const kelo::test::H264Stream::Unit& unit : m_stream.units) {
            for (const kelo::test::OwnedPacket& owned : packets.frame(unit, 160, 120, 0)) {
                bytes += owned.payload.size();
            }
        }
        return double(bytes) * 8.0 / 1000.0 / double(m_stream.units.size());
    }

private:
    void run() {
        using namespace protocol::video;
        kelo::test::StreamPackets packets(m_uid, 1, 1);
        auto next = std::chrono::steady_clock::now();
        for (std::size_t picture = 0; !m_stop.load(); ++picture) {
            const kelo::test::H264Stream::Unit& unit = m_stream.units[picture % m_stream.units.size()];
            for (const kelo::test::OwnedPacket& owned : packets.frame(unit, 160, 120, 1'700'000'000'000ULL + picture * 40)) {
                PVPVideoStream packet;
                packet.sid = 77;
                packet.uid = m_uid;
                packet.dt = 1;
                packet.channel = m_channel;
                packet.layer = 0;
                packet.seq = owned.header.seq;
                packet.frameId = owned.header.frameId;
                packet.packets = owned.header.packets;
                packet.baseSeq = owned.header.baseSeq;
                packet.stamp = owned.header.stamp;
                packet.width = 160;
                packet.height = 120;
                packet.flags = PVPVideoStream::makeFlags(static_cast<uint8_t>(unit.frameType), false);
                packet.payload = reinterpret_cast<const char*>(owned.payload.data());
                packet.payloadLen = static_cast<uint32_t>(owned.payload.size());
                const std::string datagram = packDatagram(PVPVideoStream::uri, packet, 1);
                ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&m_proxy),
                         sizeof(m_proxy));
            }
            // The pictures' pace, and what the proxy sends back meanwhile.
            next += std::chrono::milliseconds(40);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
                pollfd ready{m_fd, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                    break;
                }
                char buffer[2048];
                const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
                sox::Unpack unpack(buffer, n > 0 ? static_cast<size_t>(n) : 0);
                if (n > static_cast<ssize_t>(kPvpHeaderSize) && popPvpHeader(unpack).uri == kUriFIR) {
                    ++m_firs;
                }
            }
        }
    }

    const uint64_t m_uid;
    const uint8_t m_channel;
    kelo::test::H264Stream m_stream;
    int m_fd = -1;
    sockaddr_in m_proxy{};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_firs{0};
    std::thread m_thread;
};

// ffprobe's answer for one entry of an address ("stream=codec_name,width,height"); empty when it
// failed.
std::string probe(const std::string& address, const std::string& entries) {
    const std::string command = "timeout 60 ffprobe -v error -rw_timeout 30000000 -show_entries " + entries +
                                " -of csv=p=0 '" + address + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::string();
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        out += buffer;
    }
    const int status = ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return status == 0 ? out : std::string();
}

TEST(KeloCloud, PublishesAMembersCameraToItsRtmpServerListsItOnBothServicesAndStopsWhenTheMemberLeaves) {
    RunningCloud cloud({"--qr-confirm-after", "0"});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    if (cloud.services["rtmp"] == "none") {
        GTEST_SKIP() << "no RTMP server: " << cloud.process().output();
    }
    const std::string room = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt";
    const Json::Value created = cloud.post(room + "/create", R"({"uid":9007199254741001,"dt":4,"device":"d-ann"})");
    const std::string mid = field(created, "id");
    ASSERT_FALSE(mid.empty()) << JsonUtil::toString(created);
    const uint64_t uid = 9007199254741002ULL;
    const std::string bo = R"("uid":9007199254741002,"dt":1,"device":"d-bo")";
    ASSERT_EQ(cloud.codeOf(room + "/join", "{\"mid\":" + mid + "," + bo + R"(,"name":"Bo","camera":1,"mic":0})"), 0);

    const std::string streams = cloud.settings["KELO_RTMP_STREAM_URL"] + "/api/v1/rtmp/stream/query";
    const std::string query = "{\"mid\":" + mid + ",\"uid\":9007199254741001,\"peers\":[" + std::to_string(uid) +
                              ",9007199254741099]}";
    // Nothing is published before the camera sends.
    EXPECT_EQ(JsonUtil::getMember(JsonUtil::getMember(cloud.post(streams, query), "data"), "streams").size(), 0u);

    const std::string& proxy = cloud.services["video-proxy"]; // udp://127.0.0.1:<port>
    CameraSender camera(uid, static_cast<uint16_t>(std::stoi(proxy.substr(proxy.rfind(':') + 1))));
    std::string line;
    ASSERT_TRUE(cloud.process().waitForLine("rtmp publishing " + std::to_string(uid) + " at ", line, 60s))
        << cloud.process().output();
    const std::string address = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(address, "rtmp://" + cloud.settings["KELO_RTMP_HOST"] + "/video/" + std::to_string(uid));

    // The video session service lists the member's camera on the proxy, and nobody else's.
    const std::string proxyStreams = cloud.settings["KELO_VIDEO_SESSION_URL"] + "/api/v1/video/stream/query";
    const Json::Value onProxy = JsonUtil::getMember(JsonUtil::getMember(cloud.post(proxyStreams, query), "data"), "streams");
    ASSERT_EQ(onProxy.size(), 1u) << JsonUtil::toString(onProxy);
    EXPECT_EQ(JsonUtil::getJsonString(onProxy[0]["video_url"]),
              "kelo://127.0.0.1:" + proxy.substr(proxy.rfind(':') + 1) + "/video/" + std::to_string(uid));
    EXPECT_EQ(JsonUtil::getJsonString(onProxy[0]["ppt_url"]), "");

    // The RTMP stream service lists the member's address, and nobody else's.
    const Json::Value listed = JsonUtil::getMember(JsonUtil::getMember(cloud.post(streams, query), "data"), "streams");
    ASSERT_EQ(listed.size(), 1u) << JsonUtil::toString(listed);
    EXPECT_EQ(JsonUtil::getJsonString(listed[0]["uid"]), std::to_string(uid));
    EXPECT_EQ(JsonUtil::getJsonString(listed[0]["video_url"]), address);
    EXPECT_EQ(JsonUtil::getJsonString(listed[0]["ppt_url"]), "");

    // The stream plays back from the RTMP server as the camera's pictures, and its player asked
    // the camera for a key frame.
    EXPECT_EQ(probe(address, "stream=codec_name,width,height"), "h264,160,120") << cloud.process().output();
    EXPECT_TRUE(cloud.process().waitForLine("rtmp " + std::to_string(uid) + " played", line, 30s))
        << cloud.process().output();
    EXPECT_GE(camera.keyFrameRequests(), 1);

    // The member leaves: its stream ends and is no longer listed.
    camera.stop();
    ASSERT_EQ(cloud.codeOf(room + "/leave", "{\"mid\":" + mid + "," + bo + "}"), 0);
    EXPECT_TRUE(cloud.process().waitForLine("rtmp stopped " + std::to_string(uid) + " (left)", line, 30s))
        << cloud.process().output();
    EXPECT_EQ(JsonUtil::getMember(JsonUtil::getMember(cloud.post(streams, query), "data"), "streams").size(), 0u);
    EXPECT_EQ(JsonUtil::getMember(JsonUtil::getMember(cloud.post(proxyStreams, query), "data"), "streams").size(), 0u);
    EXPECT_EQ(cloud.stop(SIGTERM), 0) << cloud.process().output();
}

// The rate lines: each sender's camera and share apart, at the rate it sends, with its frames and
// their mean size (the stretches are 4 s, some 100 frames, two rounds of the sender's stream), and
// nothing of a member that stopped sending.
TEST(KeloCloud, PrintsTheBitRateOfEachMembersCameraAndShare) {
    RunningCloud cloud({"--no-rtmp"});
    cloud.waitReady();
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const std::string& proxy = cloud.services["video-proxy"]; // udp://127.0.0.1:<port>
    const auto port = static_cast<uint16_t>(std::stoi(proxy.substr(proxy.rfind(':') + 1)));
    const uint64_t cameraUid = 9007199254741021ULL;
    const uint64_t shareUid = 9007199254741022ULL;
    CameraSender camera(cameraUid, port, 1);
    CameraSender share(shareUid, port, 2);
    // The rates each sender's lines showed, from the second stretch on (the first may have begun
    // before it sent).
    std::map<uint64_t, std::vector<kelo::test::VideoRate>> seen;
    const auto ratesSeen = [&](std::size_t stretches) {
        seen.clear();
        for (const std::string& line : cloud.process().lines()) {
            kelo::test::VideoRate rate;
            if (kelo::test::parseVideoRate(line, rate)) {
                seen[rate.uid].push_back(rate);
            }
        }
        return seen[cameraUid].size() >= stretches + 1 && seen[shareUid].size() >= stretches + 1;
    };
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!ratesSeen(3) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ratesSeen(3)) << cloud.process().output();
    const double frameKbit = camera.frameKbit();
    ASSERT_GT(frameKbit, 0.4);
    ASSERT_EQ(share.frameKbit(), frameKbit);
    // Each stretch of 4 s holds some 100 frames (a loaded machine may hold a sender back in one
    // stretch and let it catch up in the next), two rounds of the stream: the mean size is the
    // stream's, and the rate that size 25 times a second.
    double sum = 0;
    for (std::size_t i = 1; i < seen[cameraUid].size(); ++i) {
        const kelo::test::VideoRate& camera = seen[cameraUid][i];
        const kelo::test::VideoRate& shared = seen[shareUid][i];
        EXPECT_NEAR(camera.cameraFrames, 100, 50) << cloud.process().output();
        EXPECT_NEAR(camera.cameraFrameKbit, frameKbit, frameKbit * 0.25) << cloud.process().output();
        EXPECT_NEAR(camera.cameraKbps, 25 * frameKbit, 25 * frameKbit * 0.5) << cloud.process().output();
        EXPECT_EQ(camera.shareKbps, 0.0);
        EXPECT_EQ(camera.shareFrames, 0u);
        EXPECT_NEAR(shared.shareFrames, 100, 50) << cloud.process().output();
        EXPECT_NEAR(shared.shareFrameKbit, frameKbit, frameKbit * 0.25) << cloud.process().output();
        EXPECT_NEAR(shared.shareKbps, 25 * frameKbit, 25 * frameKbit * 0.5) << cloud.process().output();
        EXPECT_EQ(shared.cameraKbps, 0.0);
        sum += camera.cameraKbps;
    }
    EXPECT_NEAR(sum / double(seen[cameraUid].size() - 1), 25 * frameKbit, 25 * frameKbit * 0.2);

    // A sender that stopped is not in the stretches after its last packet (the one it stopped
    // in may still name it).
    camera.stop();
    ratesSeen(0);
    const std::size_t cameraLines = seen[cameraUid].size();
    const std::size_t shareLines = seen[shareUid].size();
    const auto later = std::chrono::steady_clock::now() + 90s;
    while ((ratesSeen(0), seen[shareUid].size() < shareLines + 3) && std::chrono::steady_clock::now() < later) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(seen[shareUid].size(), shareLines + 3) << cloud.process().output();
    EXPECT_LE(seen[cameraUid].size(), cameraLines + 1) << cloud.process().output();
    EXPECT_EQ(cloud.stop(SIGTERM), 0);
}

// A meeting member as the two proxies see it, from a port of its own on each: keep-alives, a
// subscription of other members' cameras, audio packets and camera packets, sent in bursts (what a
// proxy keeps of a member does not hang on the pace).
class ProxyMember {
public:
    ProxyMember(uint64_t uid, uint16_t audioPort, uint16_t videoPort) : m_uid(uid) {
        m_audio = open(audioPort, m_audioTo);
        m_video = open(videoPort, m_videoTo);
    }
    ~ProxyMember() {
        ::close(m_audio);
        ::close(m_video);
    }
    ProxyMember(const ProxyMember&) = delete;
    ProxyMember& operator=(const ProxyMember&) = delete;

    void subscribe(const std::set<uint64_t>& cameras) {
        protocol::video::PVPSubscribe2Req req;
        req.sid = 77;
        req.uid = m_uid;
        req.hd_uids = cameras;
        req.no_ppt = 1;
        req.tick = ++m_tick;
        sendTo(m_video, m_videoTo, protocol::video::packDatagram(req.uri, req, 1));
    }

    void send(int audioPackets, int videoPackets) {
        const std::string payload(120, 'a');
        for (int i = 0; i < audioPackets; ++i) {
            protocol::audio::PAPAudioStream audio;
            audio.sid = 77;
            audio.uid = m_uid;
            audio.dt = 1;
            audio.seq = ++m_audioSeq;
            audio.stamp = m_audioSeq * 20;
            audio.payload = payload.data();
            audio.payloadLen = static_cast<uint32_t>(payload.size());
            sendTo(m_audio, m_audioTo, protocol::audio::packDatagram(audio.uri, audio, 1));
        }
        for (int i = 0; i < videoPackets; ++i) {
            protocol::video::PVPVideoStream packet;
            packet.sid = 77;
            packet.uid = m_uid;
            packet.dt = 1;
            packet.channel = 1;
            packet.seq = ++m_videoSeq;
            packet.frameId = m_videoSeq;
            packet.packets = 1;
            packet.baseSeq = m_videoSeq - 1;
            packet.stamp = m_videoSeq * 40;
            packet.width = 160;
            packet.height = 120;
            packet.flags = protocol::video::PVPVideoStream::makeFlags(m_videoSeq % 25 == 1 ? 1 : 2, false);
            packet.payload = payload.data();
            packet.payloadLen = static_cast<uint32_t>(payload.size());
            sendTo(m_video, m_videoTo, protocol::video::packDatagram(packet.uri, packet, 1));
        }
    }

    // Asks each proxy for packets of sender again, as a member that misses them does: the audio
    // numbers of the relay, and the camera's video numbers.
    void askFor(uint64_t sender, const std::vector<uint32_t>& seqs) {
        protocol::audio::PAPResendReq audio;
        audio.sid = 77;
        audio.from = sender;
        audio.to = m_uid;
        audio.seqs = seqs;
        sendTo(m_audio, m_audioTo, protocol::audio::packDatagram(audio.uri, audio, 1));
        protocol::video::PVPResendReq video;
        video.sid = 77;
        video.uid = sender;
        video.requester = m_uid;
        video.channel = 1;
        video.seqs.insert(seqs.begin(), seqs.end());
        sendTo(m_video, m_videoTo, protocol::video::packDatagram(video.uri, video, 1));
    }

    // Sends each proxy a keep-alive until it answers that one: a proxy reads its datagrams in
    // order, so it then took everything this member sent before. False when one stays silent.
    bool synced(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool audio = false;
        bool video = false;
        while (!(audio && video) && std::chrono::steady_clock::now() < deadline) {
            const uint32_t tick = ++m_tick;
            if (!audio) {
                protocol::audio::PAPPublishReq req;
                req.sid = 77;
                req.uid = m_uid;
                req.dt = 1;
                req.rtt = 50;
                req.tick = tick;
                sendTo(m_audio, m_audioTo, protocol::audio::packDatagram(req.uri, req, 1));
            }
            if (!video) {
                protocol::video::PVPPublishReq req;
                req.sid = 77;
                req.uid = m_uid;
                req.dt = 1;
                req.tick = tick;
                sendTo(m_video, m_videoTo, protocol::video::packDatagram(req.uri, req, 1));
            }
            // The answer, among what the proxies relay meanwhile (another member's audio); a
            // socket that was full may have lost it: it is asked for again.
            const auto until = std::min(deadline, std::chrono::steady_clock::now() + 300ms);
            while (!(audio && video) && std::chrono::steady_clock::now() < until) {
                audio = audio || answered(m_audio, tick, true);
                video = video || answered(m_video, tick, false);
                pollfd ready[2] = {{m_audio, POLLIN, 0}, {m_video, POLLIN, 0}};
                ::poll(ready, 2, 20);
            }
        }
        return audio && video;
    }

private:
    static int open(uint16_t port, sockaddr_in& to) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return fd;
    }
    static void sendTo(int fd, const sockaddr_in& to, const std::string& datagram) {
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    // Reads what waits on fd; true when the keep-alive answer of tick is among it.
    static bool answered(int fd, uint32_t tick, bool audio) {
        bool found = false;
        char buffer[2048];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0) {
                return found;
            }
            try {
                if (audio && protocol::audio::peekPapHeader(buffer, size_t(n)).uri == protocol::audio::kUriPublishRes) {
                    found = found ||
                            protocol::audio::parseDatagram<protocol::audio::PAPPublishRes>(buffer, size_t(n)).tick == tick;
                } else if (!audio) {
                    sox::Unpack unpack(buffer, size_t(n));
                    if (protocol::video::popPvpHeader(unpack).uri == protocol::video::kUriPublishRes) {
                        found = found ||
                                protocol::video::parseDatagram<protocol::video::PVPPublishRes>(buffer, size_t(n)).tick == tick;
                    }
                }
            } catch (const std::exception&) {
            }
        }
    }

    const uint64_t m_uid;
    int m_audio = -1;
    int m_video = -1;
    sockaddr_in m_audioTo{};
    sockaddr_in m_videoTo{};
    uint32_t m_audioSeq = 0;
    uint32_t m_videoSeq = 0;
    uint32_t m_tick = 0;
};

// The resident size of a process in MB (0 when it cannot be read).
double residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

// What the proxies hold of the members, as kelo-cloud tells it.
struct Held {
    bool read = false;
    uint64_t audioMembers = 0;
    uint64_t audioPackets = 0;
    uint64_t videoMembers = 0;
    uint64_t videoRecords = 0;
    std::set<uint64_t> audioUids;
    std::set<uint64_t> videoUids;
    bool none() const { return read && audioMembers == 0 && audioPackets == 0 && videoMembers == 0 && videoRecords == 0; }
    // Nothing but what they hold of a member that sends no media (its address and counts).
    bool only(uint64_t uid) const {
        const std::set<uint64_t> just{uid};
        return read && audioPackets == 0 && videoRecords == 0 && audioUids == just && videoUids == just &&
               audioMembers == 1 && videoMembers == 1;
    }
    std::string text() const {
        if (!read) {
            return "(not told)";
        }
        const auto list = [](const std::set<uint64_t>& uids) {
            std::string text;
            for (uint64_t uid : uids) {
                text += (text.empty() ? "" : " ") + std::to_string(uid);
            }
            return "(" + text + ")";
        };
        return "audio " + std::to_string(audioMembers) + " members " + list(audioUids) + " " +
               std::to_string(audioPackets) + " packets, video " + std::to_string(videoMembers) + " members " +
               list(videoUids) + " " + std::to_string(videoRecords) + " records";
    }
};

Held heldBy(RunningCloud& cloud) {
    std::string body;
    Held held;
    if (cloud.http().get(cloud.settings["KELO_WEB_ACCOUNT_URL"] + "/cloud/held", body, 3000, 10000, 1) !=
        kelo::video::kHttpOk) {
        return held;
    }
    const Json::Value reply = JsonUtil::fromStringToValue(body);
    const Json::Value& audio = JsonUtil::getMember(reply, "audio");
    const Json::Value& video = JsonUtil::getMember(reply, "video");
    held.read = audio.isObject() && video.isObject();
    held.audioMembers = JsonUtil::getJsonUInt64(JsonUtil::getMember(audio, "members"));
    held.audioPackets = JsonUtil::getJsonUInt64(JsonUtil::getMember(audio, "packets"));
    held.videoMembers = JsonUtil::getJsonUInt64(JsonUtil::getMember(video, "members"));
    held.videoRecords = JsonUtil::getJsonUInt64(JsonUtil::getMember(video, "records"));
    for (const auto& side : {std::make_pair(&audio, &held.audioUids), std::make_pair(&video, &held.videoUids)}) {
        const Json::Value& uids = JsonUtil::getMember(*side.first, "uids");
        for (Json::ArrayIndex i = 0; uids.isArray() && i < uids.size(); ++i) {
            side.second->insert(JsonUtil::getJsonUInt64(uids[i]));
        }
    }
    return held;
}

uint16_t portOf(const std::string& service) { // udp://127.0.0.1:<port>
    return static_cast<uint16_t>(std::stoi(service.substr(service.rfind(':') + 1)));
}

// What the proxies hold of a member goes with it: forty members join one meeting in turn, five at
// a time, each sending until the proxies hold its last audio packets and camera packet heads and
// its subscription of the other four. Of each five, three leave and two are removed by the host:
// the proxies forget them at once (well before they could count as silent), and what their links
// still send as they close after that makes them held no more. The last five go
// silent instead, until the room server takes them out: the proxies forget them too. A member
// that stays the whole meeting watches every five and asks for their packets again and again, as
// one that misses a sender's last packets does, before they leave and after: after each five the
// proxies hold nothing but that member's address (the host sends no media). kelo-cloud's resident
// size is printed beside each step.
TEST(KeloCloud, ProxiesForgetTheMembersWhoLeftWereRemovedOrTakenOut) {
    RunningCloud cloud({"--no-rtmp"});
    cloud.waitReady();
    if (HasFatalFailure()) {
        return;
    }
    const std::string room = "http://" + cloud.settings["KELO_ROOM_HOST"] + "/api/v1/vmt";
    const std::string hostUid = "9007199254741001";
    const std::string mid = field(cloud.post(room + "/create", "{\"uid\":" + hostUid + R"(,"dt":4,"device":"d-host"})"), "id");
    ASSERT_FALSE(mid.empty());
    const std::string hostPing = "{\"mid\":" + mid + ",\"uid\":" + hostUid + R"(,"dt":4,"device":"d-host"})";
    const auto body = [&](uint64_t uid) {
        return "{\"mid\":" + mid + ",\"uid\":" + std::to_string(uid) + ",\"dt\":1,\"device\":\"d-" +
               std::to_string(uid) + "\"";
    };
    const uint16_t audioPort = portOf(cloud.services["audio-proxy"]);
    const uint16_t videoPort = portOf(cloud.services["video-proxy"]);
    // The proxies' bounds in kelo-cloud are a few hundred packets a member: a member is sent
    // beyond them.
    constexpr int kMembers = 40;
    constexpr int kAtOnce = 5;
    constexpr int kAudioSent = 400;
    constexpr int kVideoSent = 600;
    // A member silent this long is taken out (kelo-cloud's default): a forgotten member that left
    // or was removed must go well before.
    constexpr auto kLiveness = 30s;
    const Held before = heldBy(cloud);
    EXPECT_TRUE(before.none()) << before.text();
    const double startMb = residentMb(cloud.process().pid());
    std::printf("kelo-cloud resident at the start: %.1f MB\n", startMb);

    // The member that stays: in the meeting and known to both proxies, sending no media.
    const uint64_t stayer = 9007199254741002ULL;
    ASSERT_EQ(cloud.codeOf(room + "/join", body(stayer) + R"(,"name":"S","camera":0,"mic":0})"), 0);
    ProxyMember staying(stayer, audioPort, videoPort);
    ASSERT_TRUE(staying.synced(30s));
    const std::vector<uint32_t> missed = {kAudioSent - 2, kAudioSent - 1};
    double peakMb = startMb;
    double lastMb = startMb;
    for (int round = 0; round < kMembers / kAtOnce; ++round) {
        const bool silent = round == kMembers / kAtOnce - 1;
        std::vector<uint64_t> uids;
        std::vector<std::unique_ptr<ProxyMember>> members;
        for (int k = 0; k < kAtOnce; ++k) {
            uids.push_back(9007199254742000ULL + uint64_t(round * kAtOnce + k));
            ASSERT_EQ(cloud.codeOf(room + "/join", body(uids.back()) + R"(,"name":"M","camera":0,"mic":0})"), 0);
            members.push_back(std::make_unique<ProxyMember>(uids.back(), audioPort, videoPort));
        }
        for (int k = 0; k < kAtOnce; ++k) {
            std::set<uint64_t> others(uids.begin(), uids.end());
            others.erase(uids[k]);
            members[k]->subscribe(others);
        }
        staying.subscribe(std::set<uint64_t>(uids.begin(), uids.end()));
        // A few dozen datagrams at a time, each lot taken before the next is sent: a proxy's
        // socket buffer may be small.
        for (int sent = 0; sent < kVideoSent; sent += 50) {
            for (auto& member : members) {
                member->send(sent < kAudioSent ? 50 : 0, 50);
                ASSERT_TRUE(member->synced(30s)) << "round " << round;
            }
            EXPECT_EQ(cloud.codeOf(room + "/ping", body(stayer) + "}"), 0);
        }
        // The member that stays missed their last packets.
        const auto askAll = [&] {
            for (uint64_t uid : uids) {
                staying.askFor(uid, missed);
            }
        };
        askAll();
        ASSERT_TRUE(staying.synced(30s));
        const Held full = heldBy(cloud);
        EXPECT_EQ(full.audioMembers, uint64_t(kAtOnce + 1)) << full.text();
        EXPECT_EQ(full.videoMembers, uint64_t(kAtOnce + 1)) << full.text();
        EXPECT_GE(full.audioPackets, uint64_t(kAtOnce * 100)) << full.text();
        EXPECT_GE(full.videoRecords, uint64_t(kAtOnce * 100)) << full.text();
        const double fullMb = residentMb(cloud.process().pid());
        peakMb = std::max(peakMb, fullMb);

        // Three leave, two are removed by the host; or, the last five, they all go silent.
        const auto leftAt = std::chrono::steady_clock::now();
        if (!silent) {
            for (int k = 0; k < kAtOnce; ++k) {
                const std::string path = k < 3 ? "/leave" : "/admin/kick";
                ASSERT_EQ(cloud.codeOf(room + path, body(uids[k]) + ",\"admin\":" + hostUid + "}"), 0) << path;
            }
            // Their links send a last packet each as they close.
            for (auto& member : members) {
                member->send(1, 1);
            }
        }
        members.clear();
        // The host and the member that stays ping on meanwhile (the room server looks for silent
        // members as requests come), and the one that stays asks for the packets it missed again
        // and again, as it does until they come.
        Held after;
        const auto deadline = leftAt + (silent ? kLiveness + 30s : 10s);
        const auto heldNow = [&] {
            askAll();
            EXPECT_TRUE(staying.synced(30s));
            return heldBy(cloud);
        };
        while (!(after = heldNow()).only(stayer) && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(cloud.codeOf(room + "/ping", hostPing), 0);
            EXPECT_EQ(cloud.codeOf(room + "/ping", body(stayer) + "}"), 0);
            std::this_thread::sleep_for(200ms);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - leftAt).count();
        lastMb = residentMb(cloud.process().pid());
        std::printf("members %d-%d: %s, kelo-cloud %.1f MB; %s, after %.1f s: %s, %.1f MB\n", round * kAtOnce + 1,
                    round * kAtOnce + kAtOnce, full.text().c_str(), fullMb,
                    silent ? "silent until taken out" : "3 left, 2 removed", seconds, after.text().c_str(), lastMb);
        ASSERT_TRUE(after.only(stayer)) << "members " << round * kAtOnce + 1 << " to " << round * kAtOnce + kAtOnce
                                        << " are still held besides the one that stays (" << stayer
                                        << "): " << after.text() << "\n"
                                        << cloud.process().lastLines(20, 0s);
        // The silent ones were taken out of the meeting too.
        for (uint64_t uid : silent ? uids : std::vector<uint64_t>()) {
            EXPECT_NE(cloud.process().output().find("member " + std::to_string(uid) + " silent for 30 s: out of meeting"),
                      std::string::npos)
                << uid;
        }
    }
    std::printf("kelo-cloud resident: %.1f MB at the start, %.1f MB at most with five members, %.1f MB at the end\n",
                startMb, peakMb, lastMb);
    // The one that stays leaves last: nothing is held.
    ASSERT_EQ(cloud.codeOf(room + "/leave", body(stayer) + "}"), 0);
    Held last;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(last = heldBy(cloud)).none() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(last.none()) << last.text();
    EXPECT_EQ(cloud.stop(SIGTERM), 0);
}

TEST(KeloCloud, RefusesArgumentsItDoesNotTake) {
    const std::vector<std::vector<std::string>> cases = {
        {"--unknown"},       {"--qr-confirm-after", "soon"}, {"--qr-confirm-after", "-1"}, {"--env-file"},
        {"--port-base", "80"}, {"--port-base", "65001"},     {"--port-base", "12ab"},       {"--state-dir"},
        {"--state-dir", ""}};
    for (const std::vector<std::string>& args : cases) {
        std::vector<std::string> argv{KELO_CLOUD_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess process(argv);
        ASSERT_TRUE(process.started());
        EXPECT_EQ(process.waitExit(kStopDeadline), 2) << args.front() << "\n" << process.output();
        std::string line;
        EXPECT_TRUE(process.waitForLine("usage: kelo-cloud", line, 10s)) << process.output();
    }
}

// A long-running child whose test keeps only its last lines: its stored output stays bounded,
// and a wait still finds a line printed after the old ones went, even one that came before the
// wait started.
TEST(ChildProcess, KeepsOnlyItsLastLinesWhenAskedAndStillFindsTheNewOnes) {
    ChildProcess process(
        {"/bin/sh", "-c", "i=0; while [ $i -lt 5000 ]; do echo line $i; i=$((i+1)); done; echo last"});
    ASSERT_TRUE(process.started());
    // Asked while it prints, or after: either way the lines beyond the last 100 go.
    process.keepLast(100);
    std::string line;
    ASSERT_TRUE(process.waitForLine("last", line, 60s)) << process.lastLines(5, 0s);
    const std::vector<std::string> kept = process.lines();
    EXPECT_LE(kept.size(), 200u);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), "last");
    EXPECT_EQ(kept[kept.size() - 2], "line 4999");
    // Nothing printed before the last line is found again once it was passed.
    EXPECT_FALSE(process.waitForLine("line 4999", line, 200ms));
    EXPECT_EQ(process.waitExit(kStopDeadline), 0);
}

} // namespace
