// kelo-cloud: every cloud service Kelo talks to, stood in for on 127.0.0.1 by the test fakes, in
// one process, so that the program and kelo-member hold a whole meeting on one machine.
//
//     kelo-cloud [--env-file FILE] [--state-dir DIR] [--port-base PORT] [--qr-confirm-after SECONDS]
//                [--member-liveness SECONDS] [--no-rtmp]
//
// It prints one line per service ("service <name> <address>"), writes the endpoints as the
// KELO_* settings to FILE (lines "export NAME='value'" that a shell sources), prints "ready",
// and runs until SIGTERM or SIGINT; then it stops every service, prints "stopped" and exits 0.
// Sign-in codes go to its output: "SMS code for <mobile>: <code>", and each QR code with the
// command that confirms it (only that command confirms it, unless --qr-confirm-after gives the
// seconds after which it confirms itself, for tests). A password sign-in sets an account's
// password the first time. Cookies and passwords are never printed.
//
// Meetings are numbered from 880000001 on. With --state-dir, the accounts, the sessions and the
// next meeting's number live on in DIR/accounts.json (0600, DIR 0700), so a remembered sign-in
// holds after a restart and a new meeting never gets an earlier meeting's number. With
// --port-base, the HTTP services, the room websocket and the RTMP server listen on PORT, PORT + 1,
// ... in a fixed order, so a restarted kelo-cloud has the same addresses; a port that is taken
// ends it with exit code 3.
//
// The video session service lists the streams each member sends through the video proxy
// ("kelo://127.0.0.1:<port>/video/<uid>", "/ppt/" for a share) from their first packet until the
// member leaves. With the RTMP server, each member's camera that reaches the video proxy is published to it as
// "rtmp://127.0.0.1:<port>/video/<uid>", unchanged, and the RTMP stream service lists those
// addresses ("rtmp publishing <uid> at <address>"; "rtmp stopped <uid> (left|idle)" when the
// member leaves or its camera stops, "rtmp <uid> played" and "play done" for each player).
//
// Every 4 s it prints the bit rate at which each member that sent video meanwhile reaches the
// video proxy, with the frames and their mean size: "video rate <uid>: camera <n> kbit/s (<n>
// frames of <x> kbit), share <n> kbit/s (<n> frames of <x> kbit)" (the encoded pictures, without
// headers, parity or re-sent packets; support/video_rates.h reads the line back).
//
// A member that sends the room server no ping for 30 s (--member-liveness) is taken out of its
// meeting, as a real room server forgets a client that went away without leaving: the others are
// told it left ("member <uid> silent for <n> s: out of meeting <id>").
//
// What the audio and video proxies hold of a member (its address, the last packets it sent, its
// counts) goes when it leaves, is removed or taken out (what its links still send from their
// addresses for 5 s after goes nowhere), and when a proxy has heard nothing from
// it for as long (--member-liveness), so a long meeting of members coming and going keeps
// kelo-cloud's memory flat; every 10 s what its services freed goes back to the system, so what a
// meeting took comes back after it. GET /cloud/held on the web API tells what they hold:
// {"audio":{"members":n,"uids":[...],"packets":n},"video":{"members":n,"uids":[...],"records":n}}.
//
// Everything is plain HTTP, websocket and UDP on the loopback interface.
#include "cloud_accounts.h"
#include "rtmp_relay.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <norvicore/json_util.h>

#include "support/fake_audio_proxy.h"
#include "support/fake_room_server.h"
#include "support/fake_room_ws.h"
#include "support/fake_session_service.h"
#include "support/fake_video_proxy.h"
#include "support/fake_web_api.h"
#include "support/http_server.h"
#include "support/loopback_ports.h"
#include "support/nginx_rtmp.h"

namespace {

using kelo::cloud::CloudAccounts;
using kelo::test::HttpReply;
using kelo::test::HttpRequest;

std::mutex g_outputMutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

struct Options {
    std::string envFile;
    std::string stateDir;
    int portBase = 0;
    double qrConfirmAfter = 0;
    double memberLiveness = 30;
    bool rtmp = true;
};

// Exit codes besides 0 (stopped), 1 (settings not written) and 2 (arguments).
constexpr int kExitPortTaken = 3;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: kelo-cloud [--env-file FILE] [--state-dir DIR] [--port-base PORT]\n"
                 "                  [--qr-confirm-after SECONDS] [--member-liveness SECONDS] [--no-rtmp]\n"
                 "Starts Kelo's cloud services on 127.0.0.1 and runs until SIGTERM or SIGINT.\n"
                 "  --env-file FILE           write the KELO_* settings there, as shell exports\n"
                 "  --state-dir DIR           keep accounts, sessions and the next meeting's number in\n"
                 "                            DIR/accounts.json across runs\n"
                 "  --port-base PORT          listen on PORT, PORT+1, ... (1024 to 65000; else free ports)\n"
                 "  --qr-confirm-after SEC    a QR sign-in confirms itself after SEC seconds (for tests;\n"
                 "                            0, the default: only the printed command confirms it)\n"
                 "  --member-liveness SEC     a member without a ping for SEC seconds is taken out of its\n"
                 "                            meeting (1 to 3600; 30, the default; 0: never)\n"
                 "  --no-rtmp                 no RTMP server (nginx with its RTMP module)\n");
}

// False with a message for an argument list it does not take.
bool parseOptions(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--no-rtmp") {
            options.rtmp = false;
        } else if ((arg == "--env-file" || arg == "--qr-confirm-after" || arg == "--state-dir" ||
                    arg == "--port-base" || arg == "--member-liveness") &&
                   i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--env-file") {
                options.envFile = value;
                continue;
            }
            if (arg == "--state-dir") {
                if (value.empty()) {
                    std::fprintf(stderr, "kelo-cloud: --state-dir takes a folder\n");
                    return false;
                }
                options.stateDir = value;
                continue;
            }
            if (arg == "--port-base") {
                const bool digits = !value.empty() && value.size() <= 5 &&
                                    value.find_first_not_of("0123456789") == std::string::npos;
                const int port = digits ? std::atoi(value.c_str()) : 0;
                if (port < 1024 || port > 65000) {
                    std::fprintf(stderr, "kelo-cloud: --port-base takes a port from 1024 to 65000, not \"%s\"\n",
                                 value.c_str());
                    return false;
                }
                options.portBase = port;
                continue;
            }
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 3600)) {
                std::fprintf(stderr, "kelo-cloud: %s takes 0 to 3600 seconds, not \"%s\"\n", arg.c_str(),
                             value.c_str());
                return false;
            }
            (arg == "--member-liveness" ? options.memberLiveness : options.qrConfirmAfter) = seconds;
        } else {
            std::fprintf(stderr, "kelo-cloud: unknown argument \"%s\"\n", arg.c_str());
            return false;
        }
    }
    return true;
}

std::string jsonText(const Json::Value& value) {
    return JsonUtil::toString(value);
}

Json::Value u64(uint64_t value) {
    return Json::Value(static_cast<Json::UInt64>(value));
}

// The server's time of an event, in ms since the epoch.
Json::Value nowMs() {
    return u64(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
}

// The room server with the member events a real one sends: a member's join, leave, kick, camera,
// microphone, the lock, the host's rules (all-mute, a member's microphone or camera), a role or
// speaker state the host set, screen share start and stop, a chat message to everyone, and a member's network report with its
// streams (to the others only), reach the other members of the meeting with their next ping (a
// message to one member is not passed on). The first request about a meeting prints
// "meeting <id> code <code> open", for scripts that wait for a meeting to join.
// A member's leave (or kick) is also told to left.
// A member's library posts a share's start or stop again when its first try got no answer in time
// (a busy machine answers late): the room tells the others of the change once, so a start after
// the member's start, or a stop after its stop, is answered but not passed on ("share start of
// <uid> again: told once"). A member's new session (its join) starts with no share.
void relayMemberEvents(kelo::test::FakeRoomServer& room, std::function<std::string(uint64_t)> accountName,
                       std::function<void(uint64_t)> left) {
    kelo::test::FakeRoomServer* server = &room;
    auto announced = std::make_shared<std::pair<std::mutex, std::set<uint64_t>>>();
    // Whether each member's last share request told was a start, by meeting and member.
    auto sharing = std::make_shared<std::pair<std::mutex, std::map<std::pair<uint64_t, uint64_t>, bool>>>();
    room.onRequest([server, announced, sharing, accountName, left](const kelo::test::RoomRequest& request) {
        const Json::Value body = request.json();
        if (!body.isObject()) {
            return;
        }
        const uint64_t mid = JsonUtil::getJsonUInt64(JsonUtil::getMember(body, "mid"));
        if (mid == 0 || !server->hasMeeting(mid)) {
            return;
        }
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(announced->first);
            first = announced->second.insert(mid).second;
        }
        if (first) {
            say("meeting " + std::to_string(mid) + " code " + std::to_string(mid % 1000000000ULL) + " open");
        }
        const auto number = [&](const char* name) { return JsonUtil::getJsonUInt32(JsonUtil::getMember(body, name)); };
        const auto text = [&](const char* name) { return JsonUtil::getJsonString(JsonUtil::getMember(body, name)); };
        kelo::test::FakeRoomPingEvent event;
        event.uid = JsonUtil::getJsonUInt64(JsonUtil::getMember(body, "uid"));
        event.dt = number("dt");
        event.device = text("device");
        Json::Value data(Json::objectValue);
        data["uid"] = u64(event.uid);
        data["dt"] = event.dt;
        data["device"] = event.device;
        data["mid"] = u64(mid);
        // Whether a share's start (or stop) changes what the others were told: false for the
        // same request again.
        const auto shareChanges = [&](bool start) {
            std::lock_guard<std::mutex> lock(sharing->first);
            const auto key = std::make_pair(mid, event.uid);
            const auto told = sharing->second.find(key);
            if (told != sharing->second.end() && told->second == start) {
                return false;
            }
            sharing->second[key] = start;
            return true;
        };
        if (request.path == "/join") {
            {
                std::lock_guard<std::mutex> lock(sharing->first);
                sharing->second.erase(std::make_pair(mid, event.uid));
            }
            // A locked meeting refuses a newcomer: nobody hears of him.
            if (server->locked(mid)) {
                bool member = false;
                for (const kelo::test::FakeRoomMember& m : server->members(mid)) {
                    member = member || m.uid == event.uid;
                }
                if (!member) {
                    say("join of " + std::to_string(event.uid) + " refused: meeting " + std::to_string(mid) + " locked");
                    return;
                }
            }
            event.event = 2;
            data["flag"] = number("flag");
            data["mic"] = number("mic");
            data["camera"] = number("camera");
            // The name the room server gives the member: its own, else its account's.
            data["name"] = text("name").empty() ? accountName(event.uid) : text("name");
            data["os"] = number("os");
            data["tenant"] = number("tenant");
            data["time"] = nowMs();
        } else if (request.path == "/leave") {
            event.event = 3;
            data["time"] = nowMs();
            left(event.uid);
        } else if (request.path == "/admin/kick") {
            // The member the host removes; its device is the roster's.
            event.event = 7;
            left(event.uid);
            event.device.clear();
            data.removeMember("device");
            for (const kelo::test::FakeRoomMember& member : server->members(mid)) {
                if (member.uid == event.uid) {
                    event.dt = member.dt;
                    data["dt"] = member.dt;
                }
            }
        } else if (request.path == "/sharing/start") {
            if (!shareChanges(true)) {
                say("share start of " + std::to_string(event.uid) + " again: told once");
                return;
            }
            event.event = 10;
            data["vendor"] = number("vendor");
            data["url"] = text("url");
            data["start"] = nowMs();
        } else if (request.path == "/sharing/stop") {
            // The sharer's own stop.
            if (!shareChanges(false)) {
                say("share stop of " + std::to_string(event.uid) + " again: told once");
                return;
            }
            event.event = 11;
        } else if (request.path == "/camera/set") {
            event.event = 21;
            data["camera"] = number("camera");
            data["vendor"] = 1;
            data["url"] = "";
        } else if (request.path == "/mic/set") {
            event.event = 20;
            data["mic"] = number("mic");
        } else if (request.path == "/lock" || request.path == "/unlock") {
            event.event = 8;
            data["status"] = 1;
            data["locked"] = request.path == "/lock" ? 1 : 0;
        } else if (request.path == "/admin/rule/set") {
            // A host's rule: all-mute, or a member's microphone or camera closed or asked open.
            event.event = 23;
            // Sent by the host, named "admin" in the request.
            // The host's device is the roster's: the member's library holds an event back
            // until its sender is a member it knows.
            event.uid = JsonUtil::getJsonUInt64(JsonUtil::getMember(body, "admin"));
            for (const kelo::test::FakeRoomMember& member : server->members(mid)) {
                if (member.uid == event.uid) {
                    event.dt = member.dt;
                    event.device = member.device;
                }
            }
            data["uid"] = u64(event.uid);
            data["dt"] = event.dt;
            data["device"] = event.device;
            data["rule"] = number("rule");
            data["value"] = text("value");
        } else if (request.path == "/admin/role/set" || request.path == "/admin/set/speaker") {
            // A member's new role or speaker state, told to everyone, the host who set it too
            // (its library learns of its own operations from the room events, not the answer).
            const bool role = request.path == "/admin/role/set";
            event.event = role ? 6 : 25;
            data.removeMember("device");
            if (role) {
                data["role"] = number("role");
            } else {
                data["speaker"] = number("speaker");
            }
        } else if (request.path == "/notify/net") {
            // A member's network report with the streams it sends: the others' video policies
            // learn of its definitions from it (its own library does not need it back).
            event.event = 50;
            data["data"] = text("detail");
            event.data = jsonText(data);
            server->queueEventForOthers(mid, event, event.uid);
            return;
        } else if (request.path == "/im/broadcast") {
            // The text as the sender's library sent it (the Base64 of its bytes).
            event.event = 41;
            data["text"] = text("text");
            data["cts"] = nowMs();
        } else {
            return;
        }
        event.data = jsonText(data);
        server->queueEvent(mid, event);
    });
}

// The meeting-code query of the web API answered from the room server's meetings (a meeting's
// code is its id's last nine digits; the local ids have nine).
HttpReply codeQuery(kelo::test::FakeRoomServer& room, const HttpRequest& request) {
    const std::string code =
        JsonUtil::getJsonString(JsonUtil::getMember(JsonUtil::fromStringToValue(request.body), "code"));
    const bool digits = !code.empty() && code.size() <= 9 &&
                        code.find_first_not_of("0123456789") == std::string::npos;
    const uint64_t mid = digits ? std::strtoull(code.c_str(), nullptr, 10) : 0;
    if (mid == 0 || !room.hasMeeting(mid)) {
        return HttpReply(200, R"({"code":2001,"msg":"no such code"})");
    }
    Json::Value data(Json::objectValue);
    data["id"] = u64(mid);
    data["code"] = code;
    Json::Value root(Json::objectValue);
    root["code"] = 0;
    root["data"] = data;
    return HttpReply(200, jsonText(root));
}

// The streams members send through the video proxy, as the video session service lists them
// ("kelo://" addresses, which a client needs to play them from the proxy again after RTMP): from
// a member's first packet of a channel (camera or share) until the member leaves.
class ProxyStreams {
public:
    ProxyStreams(kelo::test::FakeSessionService& session, std::string prefix)
        : m_session(session), m_prefix(std::move(prefix)) {}

    // On the proxy's thread, for each video packet: cheap once the stream is listed.
    void seen(uint64_t uid, uint8_t channel) {
        if (channel != 1 && channel != 2) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) {
            return;
        }
        uint8_t& listed = m_listed[uid];
        const uint8_t bit = channel == 1 ? 1 : 2;
        if ((listed & bit) != 0) {
            return;
        }
        listed |= bit;
        const std::string id = std::to_string(uid);
        m_session.setStream(uid, (listed & 1) != 0 ? m_prefix + "/video/" + id : std::string(),
                            (listed & 2) != 0 ? m_prefix + "/ppt/" + id : std::string());
    }

    void left(uint64_t uid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed && m_listed.erase(uid) != 0) {
            m_session.removeStream(uid);
        }
    }

    // The session service is going: nothing more is listed or removed.
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }

private:
    kelo::test::FakeSessionService& m_session;
    const std::string m_prefix;
    std::mutex m_mutex;
    std::map<uint64_t, uint8_t> m_listed; // guarded by m_mutex: 1 camera, 2 share
    bool m_closed = false;                 // guarded by m_mutex
};

// Every service, started in the constructor on free loopback ports and stopped in the
// destructor, last started first.
class Cloud {
public:
    explicit Cloud(const Options& options) {
        m_accounts = std::make_unique<CloudAccounts>(
            say, std::chrono::milliseconds(static_cast<int64_t>(options.qrConfirmAfter * 1000)),
            m_api.base("/cloud/qr/confirm"));
        CloudAccounts* accounts = m_accounts.get();
        kelo::test::HttpServer& api = m_api.server();
        const auto route = [&api](const char* path, std::string (CloudAccounts::*answer)(const std::string&),
                                  CloudAccounts* target) {
            api.on("POST", path, [target, answer](const HttpRequest& request) {
                return HttpReply(200, (target->*answer)(request.body));
            });
        };
        route("/api/v1/udb/login/mobile/code", &CloudAccounts::requestSmsCode, accounts);
        route("/api/v1/udb/login/mobile", &CloudAccounts::signInBySms, accounts);
        route("/api/v1/udb/login", &CloudAccounts::signInByPassword, accounts);
        route("/api/v1/udb/login/qrcode/code", &CloudAccounts::createQr, accounts);
        route("/api/v1/udb/login/qrcode/query", &CloudAccounts::queryQr, accounts);
        route("/api/v1/udb/auth", &CloudAccounts::signInByCookie, accounts);
        route("/cloud/qr/confirm", &CloudAccounts::confirmQr, accounts);
        route("/api/v1/udb/uinfo/query", &CloudAccounts::queryUserInfo, accounts);
        route("/api/v1/udb/uinfo/name/set", &CloudAccounts::setUserName, accounts);
        kelo::test::FakeRoomServer* room = &m_room;
        api.on("POST", "/api/v1/vmt/code/query", [room](const HttpRequest& request) { return codeQuery(*room, request); });
        api.on("POST", "/api/v1/file/log/upload", HttpReply(200, R"({"code":0,"data":{}})"));
        api.on("GET", "/", HttpReply(200, "kelo-cloud web API\n"));
        // A service that answers with an error from now on, to see what the program tells the
        // user: {"service":"web"|"room","path":"/api/v1/...","code":N}.
        api.on("POST", "/cloud/fail", [room, &api](const HttpRequest& request) {
            const Json::Value body = JsonUtil::fromStringToValue(request.body);
            const std::string service = JsonUtil::getJsonString(JsonUtil::getMember(body, "service"));
            const std::string path = JsonUtil::getJsonString(JsonUtil::getMember(body, "path"));
            const int code = static_cast<int>(JsonUtil::getJsonUInt32(JsonUtil::getMember(body, "code")));
            if ((service != "web" && service != "room") || path.empty() || path[0] != '/' || code == 0) {
                return HttpReply(400, "{\"code\":400,\"msg\":\"service web or room, a path and a code\"}");
            }
            const HttpReply failing(200, "{\"code\":" + std::to_string(code) + ",\"msg\":\"failing on request\"}");
            if (service == "web") {
                api.on("POST", path, failing);
            } else {
                room->scriptAll("POST", path, failing);
            }
            say("service " + service + " answers " + path + " with code " + std::to_string(code));
            return HttpReply(200, "{\"code\":0}");
        });

        // A web service that answers a path with the given body from now on, to see what the
        // program makes of a reply no real service sends: {"path":"/api/v1/...","body":"..."}.
        api.on("POST", "/cloud/answer", [&api](const HttpRequest& request) {
            const Json::Value body = JsonUtil::fromStringToValue(request.body);
            const std::string path = JsonUtil::getJsonString(JsonUtil::getMember(body, "path"));
            const Json::Value& answer = JsonUtil::getMember(body, "body");
            if (path.empty() || path[0] != '/' || path.rfind("/cloud/", 0) == 0 || !answer.isString()) {
                return HttpReply(400, "{\"code\":400,\"msg\":\"a web path and a body text\"}");
            }
            api.on("POST", path, HttpReply(200, answer.asString()));
            say("service web answers " + path + " with " + std::to_string(answer.asString().size()) + " bytes");
            return HttpReply(200, "{\"code\":0}");
        });

        // What the proxies hold of the members, to see that it goes with them.
        kelo::test::FakeVideoProxy* videoProxy = &m_videoProxy;
        tonelink::test::FakeAudioProxy* audioProxy = &m_audioProxy;
        api.on("GET", "/cloud/held", [videoProxy, audioProxy](const HttpRequest&) {
            Json::Value held(Json::objectValue);
            const auto uidList = [](const std::set<uint64_t>& uids) {
                Json::Value list(Json::arrayValue);
                for (uint64_t uid : uids) {
                    list.append(u64(uid));
                }
                return list;
            };
            const std::set<uint64_t> audioUids = audioProxy->memberUids();
            const std::set<uint64_t> videoUids = videoProxy->clientUids();
            held["audio"]["members"] = u64(audioUids.size());
            held["audio"]["uids"] = uidList(audioUids);
            held["audio"]["packets"] = u64(audioProxy->keptAudioPackets());
            held["video"]["members"] = u64(videoUids.size());
            held["video"]["uids"] = uidList(videoUids);
            held["video"]["records"] = u64(videoProxy->keptRecords());
            return HttpReply(200, jsonText(held));
        });

        m_proxyStreams = std::make_unique<ProxyStreams>(m_session, "kelo://127.0.0.1:" + std::to_string(m_videoProxy.port()));
        m_room.setMeetingServer(m_room.host(kelo::test::FakeRoomServer::kAddress));
        m_room.setCreatorJoins(true);
        // Numbered on across restarts, with the accounts' state.
        m_room.setMeetingIds([accounts] { return accounts->takeMeetingId(); });
        // Members are named after their accounts when they give no name, as the real server does.
        m_room.setAccountNames([accounts](uint64_t uid) { return accounts->nameOf(uid); });
        relayMemberEvents(m_room, [accounts](uint64_t uid) { return accounts->nameOf(uid); },
                          [this](uint64_t uid) { memberLeft(uid); });
        if (options.memberLiveness > 0) {
            const auto liveness = std::chrono::milliseconds(static_cast<int64_t>(options.memberLiveness * 1000));
            m_room.setMemberLiveness(liveness, [this, liveness](uint64_t mid, const kelo::test::FakeRoomMember& member) {
                say("member " + std::to_string(member.uid) + " silent for " +
                    std::to_string(liveness.count() / 1000) + " s: out of meeting " + std::to_string(mid));
                // The others hear of it as of a leave.
                kelo::test::FakeRoomPingEvent event;
                event.uid = member.uid;
                event.dt = member.dt;
                event.device = member.device;
                event.event = 3;
                Json::Value data(Json::objectValue);
                data["uid"] = u64(member.uid);
                data["dt"] = member.dt;
                data["device"] = member.device;
                data["mid"] = u64(mid);
                data["time"] = nowMs();
                event.data = jsonText(data);
                m_room.queueEvent(mid, event);
                memberLeft(member.uid);
            });
            // The proxies forget a member they hear nothing from as long, whether or not it was
            // in a meeting (its leave may have come before its last datagrams).
            m_videoProxy.forgetSilentAfter(liveness);
            m_audioProxy.forgetSilentAfter(liveness);
        }
        m_ws.keepEarlierSessions(true);

        m_session.setProxies({{"127.0.0.1", m_videoProxy.port(), 0}});
        ProxyStreams* streams = m_proxyStreams.get();
        m_videoProxy.setVideoTap([streams](const kelo::test::FakeVideoProxy::VideoPacket& packet) {
            streams->seen(packet.uid, packet.head.channel);
        });
        // What the proxies keep of the packets they relay is read by nobody here: a resend
        // window's worth (a sender's resend cache of video packets, 5 s of audio frames) keeps
        // their memory flat however long the meeting runs.
        m_videoProxy.keepPackets(450);
        m_audioProxy.keepAudio(250);
        // Every 4 s the bit rate of each member's camera and share through the video proxy, so
        // that a change of a sender's encoder (its HD choices) is seen from outside it.
        m_videoProxy.reportRatesEvery(std::chrono::seconds(4), [](const kelo::test::FakeVideoProxy::Rates& rates) {
            for (const kelo::test::VideoRate& rate : rates.senders) {
                say(kelo::test::describeVideoRate(rate));
            }
        });
        // Every 10 s what the audio relay did and what the members lost, so that a meeting's
        // losses are seen where they happen.
        m_audioProxy.reportEvery(std::chrono::seconds(10), [](const tonelink::test::FakeAudioProxy::Figures& figures) {
            say("audio relay: " + tonelink::test::FakeAudioProxy::describe(figures));
        });

        Json::Value ap(Json::objectValue);
        ap["ip"] = "127.0.0.1";
        ap["port"] = m_audioProxy.port();
        ap["load"] = 0;
        ap["maxLoad"] = 1000;
        Json::Value aps(Json::arrayValue);
        aps.append(ap);
        Json::Value alloc(Json::objectValue);
        alloc["code"] = 0;
        alloc["data"]["servers"]["aps"] = aps;
        m_audioAlloc.on("POST", "/api/v1/session/alloc", HttpReply(200, jsonText(alloc)));

        if (options.rtmp) {
            startRelay();
            // The program publishes and plays below "/video/"; the server's own application
            // "live" gets a sibling of that name, which tells of its players.
            m_rtmp.setApplicationDirectives("} application video { live on; record off; wait_key on; on_play " +
                                            m_api.base("/cloud/rtmp/play") + "; on_play_done " +
                                            m_api.base("/cloud/rtmp/play_done") + ";");
            // nginx is forked from this thread: it must not inherit the blocked stop signals,
            // or it would not hear the SIGTERM that ends it.
            sigset_t stopSignals;
            sigemptyset(&stopSignals);
            sigaddset(&stopSignals, SIGTERM);
            sigaddset(&stopSignals, SIGINT);
            pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
            m_rtmpUp = m_rtmp.start();
            pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
            if (!m_rtmpUp) {
                m_rtmpError = m_rtmp.error();
                ProxyStreams* streams = m_proxyStreams.get();
                m_videoProxy.setVideoTap([streams](const kelo::test::FakeVideoProxy::VideoPacket& packet) {
                    streams->seen(packet.uid, packet.head.channel);
                });
                m_relay->shutdown();
            }
        } else {
            m_rtmpError = "turned off by --no-rtmp";
        }
    }

    ~Cloud() {
        // The relay ends first, so that it calls no service that is going; it lives on (ignoring
        // what still comes) until every service thread has ended.
        m_videoProxy.setVideoTap({});
        m_proxyStreams->close();
        if (m_relay) {
            m_relay->shutdown();
        }
    }

    void announce() const {
        say("service web-api " + m_api.base() + " (account, update, room and the environments /dev /test /prod)");
        say("service room-server " + m_room.url(kelo::test::FakeRoomServer::kDomain) + " (meetings on " +
            m_room.host(kelo::test::FakeRoomServer::kAddress) + ")");
        say("service room-events " + m_ws.url());
        say("service video-session " + m_session.sessionUrl());
        say("service video-proxy udp://127.0.0.1:" + std::to_string(m_videoProxy.port()));
        say("service rtmp-streams " + m_session.rtmpUrl());
        say("service audio-alloc " + m_audioAlloc.url());
        say("service audio-proxy udp://127.0.0.1:" + std::to_string(m_audioProxy.port()));
        say("make a service fail: curl -s -X POST " + m_api.base("/cloud/fail") +
            " -d '{\"service\":\"room\",\"path\":\"/ping\",\"code\":2002}'");
        say("make a web service answer anything: curl -s -X POST " + m_api.base("/cloud/answer") +
            " -d '{\"path\":\"/api/v1/vmt/alias/list\",\"body\":\"{}\"}'");
        if (m_rtmpUp) {
            say("service rtmp rtmp://127.0.0.1:" + std::to_string(m_rtmp.port()) + "/video");
        } else {
            say("service rtmp none (" + m_rtmpError + ")");
        }
    }

    // The settings that point the program and the libraries here.
    std::vector<std::pair<std::string, std::string>> settings() const {
        std::vector<std::pair<std::string, std::string>> out = {
            {"KELO_WEB_ACCOUNT_URL", m_api.base()},
            {"KELO_WEB_UPDATE_URL", m_api.base()},
            {"KELO_WEB_ROOM_URL", m_api.base()},
            {"KELO_WEB_DEV_URL", m_api.base("/dev")},
            {"KELO_WEB_TEST_URL", m_api.base("/test")},
            {"KELO_WEB_PROD_URL", m_api.base("/prod")},
            {"KELO_WEB_LOG_UPLOAD_URL", m_api.base("/api/v1/file/log/upload")},
            {"KELO_ROOM_SCHEME", "http"},
            {"KELO_ROOM_WS_SCHEME", "ws"},
            {"KELO_ROOM_HOST", m_room.host(kelo::test::FakeRoomServer::kDomain)},
            {"KELO_ROOM_ULIST_HOST", m_room.host(kelo::test::FakeRoomServer::kDomain)},
            {"KELO_ROOM_WS_HOST", m_ws.hostPort()},
            {"KELO_VIDEO_SESSION_URL", m_session.sessionUrl()},
            {"KELO_RTMP_STREAM_URL", m_session.rtmpUrl()},
            {"KELO_AP_ALLOC_URL", m_audioAlloc.url()},
            {"KELO_AP_ALLOC_ALLOW_HTTP", "1"},
            {"KELO_PING_HOST", "127.0.0.1"},
            {"KELO_LOOKUP_HOST", "localhost"},
        };
        if (m_rtmpUp) {
            out.push_back({"KELO_RTMP_HOST", "127.0.0.1:" + std::to_string(m_rtmp.port())});
        }
        return out;
    }

    CloudAccounts& accounts() { return *m_accounts; }

    // Drops what the fakes recorded of their requests (and the room websocket of its frames, a
    // ping of each member every 10 s), which nobody reads here.
    void forgetRequests() {
        m_ws.clearFrames();
        m_api.server().clearRequests();
        m_room.clearRequests();
        m_session.clearRequests();
        m_audioAlloc.clearRequests();
    }

private:
    // The members' cameras from the video proxy to the RTMP server, listed by the RTMP stream
    // service; nginx tells of the players through the web API's server.
    void startRelay() {
        kelo::cloud::RtmpRelay::Hooks hooks;
        kelo::test::FakeSessionService* session = &m_session;
        kelo::test::FakeVideoProxy* proxy = &m_videoProxy;
        hooks.listed = [session](uint64_t uid, const std::string& address) { session->setRtmpStream(uid, address, ""); };
        hooks.unlisted = [session](uint64_t uid) { session->removeRtmpStream(uid); };
        hooks.askKeyFrame = [proxy](uint64_t uid) { proxy->askKeyFrame(uid); };
        hooks.watched = [proxy](uint64_t uid, bool watched) { proxy->setWatchedElsewhere(uid, watched); };
        hooks.say = say;
        m_relay = std::make_unique<kelo::cloud::RtmpRelay>(
            "rtmp://127.0.0.1:" + std::to_string(m_rtmp.port()) + "/video/", std::move(hooks));
        kelo::cloud::RtmpRelay* relay = m_relay.get();
        ProxyStreams* streams = m_proxyStreams.get();
        m_videoProxy.setVideoTap([relay, streams](const kelo::test::FakeVideoProxy::VideoPacket& packet) {
            streams->seen(packet.uid, packet.head.channel);
            relay->take(packet);
        });
        for (const bool playing : {true, false}) {
            m_api.server().on("POST", playing ? "/cloud/rtmp/play" : "/cloud/rtmp/play_done",
                              [relay, proxy, playing](const HttpRequest& request) {
                                  // nginx's form: ...&name=<stream>&...
                                  const std::string body = "&" + request.body;
                                  const std::size_t at = body.find("&name=");
                                  const std::string name =
                                      at == std::string::npos ? std::string() : body.substr(at + 6, body.find('&', at + 6) - at - 6);
                                  if (relay->played(name, playing) && playing) {
                                      // A new player starts at a key frame: it need not wait for
                                      // the next one the camera makes by itself.
                                      char* end = nullptr;
                                      proxy->askKeyFrame(std::strtoull(name.c_str(), &end, 10));
                                  }
                                  return HttpReply(200, "");
                              });
        }
    }

    // A member left its meeting (or was taken out): its streams are no longer listed, and the
    // proxies forget it.
    void memberLeft(uint64_t uid) {
        m_proxyStreams->left(uid);
        if (m_relay) {
            m_relay->memberLeft(uid);
        }
        // What its links still send as they close goes nowhere.
        m_videoProxy.forget(uid, kLeftQuiet);
        m_audioProxy.forget(uid, kLeftQuiet);
    }

    // A member's links send for a moment after its leave reached the room server.
    static constexpr std::chrono::seconds kLeftQuiet{5};

    // Made once the RTMP server's address is known, destroyed after every service.
    std::unique_ptr<kelo::cloud::RtmpRelay> m_relay;
    // Made with the session service, destroyed after every service.
    std::unique_ptr<ProxyStreams> m_proxyStreams;
    // The web API's handlers use the accounts and the room server, so it goes before them.
    std::unique_ptr<CloudAccounts> m_accounts;
    kelo::test::FakeRoomServer m_room;
    kelo::test::FakeWebApi m_api;
    kelo::test::FakeRoomWs m_ws;
    kelo::test::FakeVideoProxy m_videoProxy;
    kelo::test::FakeSessionService m_session;
    tonelink::test::FakeAudioProxy m_audioProxy;
    kelo::test::HttpServer m_audioAlloc;
    kelo::test::NginxRtmp m_rtmp;
    bool m_rtmpUp = false;
    std::string m_rtmpError;
};

// Writes the settings as shell exports, through a temporary file renamed into place.
bool writeEnvFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& settings) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) {
            return false;
        }
        out << "# Kelo's cloud services on this machine (kelo-cloud, pid " << ::getpid() << ")\n";
        for (const auto& setting : settings) {
            // The values are addresses made here: no quote can be in them.
            out << "export " << setting.first << "='" << setting.second << "'\n";
        }
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, options, help)) {
        usage(stderr);
        return 2;
    }
    if (help) {
        usage(stdout);
        return 0;
    }
    // The stop signals are taken by this thread alone: every service thread starts with them
    // blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        // The fakes of the test support see in cloud no test: a failing assertion inside one
        // is a fault of this program and ends it.
        if (options.portBase != 0) {
            kelo::test::planLoopbackPorts(static_cast<uint16_t>(options.portBase));
        }
        std::unique_ptr<Cloud> made;
        try {
            made = std::make_unique<Cloud>(options);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "kelo-cloud: cannot listen on the ports from %d: %s\n", options.portBase,
                         error.what());
            return options.portBase != 0 ? kExitPortTaken : 1;
        }
        Cloud& cloud = *made;
        if (!options.stateDir.empty()) {
            std::string error;
            if (!cloud.accounts().keepStateIn(options.stateDir, error)) {
                std::fprintf(stderr, "kelo-cloud: %s\n", error.c_str());
            }
            if (!cloud.accounts().stateFile().empty()) {
                say("state " + cloud.accounts().stateFile() + " (accounts, sessions and the next meeting's number)");
            }
        }
        cloud.announce();
        if (!options.envFile.empty()) {
            if (!writeEnvFile(options.envFile, cloud.settings())) {
                std::fprintf(stderr, "kelo-cloud: cannot write the settings to %s\n", options.envFile.c_str());
                status = 1;
            } else {
                say("settings " + options.envFile);
            }
        } else {
            for (const auto& setting : cloud.settings()) {
                say("setting " + setting.first + "=" + setting.second);
            }
        }
        if (status == 0) {
            say("ready");
            for (int idle = 0;;) {
                const timespec tick{10, 0};
                siginfo_t info{};
                const int signal = sigtimedwait(&stopSignals, &info, &tick);
                if (signal == SIGTERM || signal == SIGINT) {
                    say(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
                    break;
                }
                // Every 10 minutes.
                if (++idle % 60 == 0) {
                    cloud.forgetRequests();
                }
                // What the services freed goes back to the system: a meeting that took much under
                // load (its RTMP publishers' queues of pictures, the audio relay's backlog) gives
                // it back once its members left, instead of keeping it as free room of the heap.
                malloc_trim(0);
            }
        }
    }
    if (!options.envFile.empty() && status == 0) {
        std::remove(options.envFile.c_str());
    }
    say("stopped");
    return status;
}
