// scripts/local-cloud, as scripts/run uses it: without configured services it starts kelo-cloud
// (and kelo-member on request) for the command it runs, hands the command their settings, and
// stops them when the command ends; with configured services it runs the command alone. The
// command is this program again in the part of the user's program: it opens a meeting on the
// room server it is given and waits for kelo-member to join it.
#include "tests/child_process.h"

#include <gtest/gtest.h>

#include <glob.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <norvicore/http_client.h>
#include <norvicore/json_util.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

constexpr const char* kStandIn = "--stand-in-program";
constexpr uint64_t kCreator = 9007199254746001ULL;

std::string buildDir() {
    const std::string cloud = KELO_CLOUD_PROGRAM;  // <build>/bin/kelo-cloud
    const std::string bin = cloud.substr(0, cloud.rfind('/'));
    return bin.substr(0, bin.rfind('/'));
}

std::string self() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The user's program in miniature: opens a meeting, pings it, and ends with 0 once a second
// member is in it (1 when none comes within a minute and a half).
int standInProgram() {
    const char* host = std::getenv("KELO_ROOM_HOST");
    if (host == nullptr || *host == '\0') {
        std::printf("no room server\n");
        return 1;
    }
    const std::string room = std::string("http://") + host + "/api/v1/vmt";
    kelo::video::IHttpClient* http = kelo::video::HttpFactory::createHttpClient();
    std::string reply;
    const std::string me = "\"uid\":" + std::to_string(kCreator) + ",\"dt\":4,\"device\":\"stand-in\"";
    http->post(room + "/create", "{" + me + "}", reply, 3000, 10000, 1);
    const std::string mid =
        JsonUtil::getJsonString(JsonUtil::getMember(JsonUtil::getMember(JsonUtil::fromStringToValue(reply), "data"), "id"));
    std::printf("created meeting %s\n", mid.c_str());
    std::fflush(stdout);
    int status = 1;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!mid.empty() && std::chrono::steady_clock::now() < deadline) {
        http->post(room + "/ping", "{\"mid\":" + mid + "," + me + "}", reply, 3000, 10000, 1);
        http->get(room + "/" + mid + "/users", reply, 3000, 10000, 1);
        const Json::Value users =
            JsonUtil::getMember(JsonUtil::getMember(JsonUtil::fromStringToValue(reply), "data"), "users");
        if (users.isArray() && users.size() >= 2) {
            std::printf("member in meeting %s\n", mid.c_str());
            status = 0;
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    kelo::video::HttpFactory::releaseHttpClient(http);
    std::fflush(stdout);
    return status;
}

std::vector<std::string> script(std::vector<std::string> args) {
    args.insert(args.begin(), {"/bin/bash", std::string(KELO_SOURCE_DIR) + "/scripts/local-cloud"});
    return args;
}

bool printed(ChildProcess& process, const std::string& prefix) {
    std::string line;
    return process.waitForLine(prefix, line, 10s);
}

// A temporary folder for the stand-ins' state, removed at the end.
struct StateFolder {
    StateFolder() {
        char name[] = "/tmp/kelo-cloud-script-XXXXXX";
        path = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~StateFolder() {
        if (!path.empty()) {
            std::system(("rm -rf '" + path + "'").c_str());
        }
    }
    std::string setting() const { return "KELO_CLOUD_STATE_DIR=" + path; }
    std::string path;
};

TEST(LocalCloudScript, StartsTheServicesAndAMemberForTheCommandAndStopsThemAfter) {
    StateFolder state;
    ChildProcess run(script({"--with-member", "--", self(), kStandIn}),
                     {"KELO_ROOM_HOST", "KELO_WEB_ACCOUNT_URL", "KELO_BUILD_DIR=" + buildDir(), state.setting()});
    ASSERT_TRUE(run.started()) << run.error();
    EXPECT_EQ(run.waitExit(180s), 0) << run.output();
    // In order: the services, the meeting, the member in it, the member gone, the services gone.
    EXPECT_TRUE(printed(run, "[kelo-cloud] ready")) << run.output();
    EXPECT_TRUE(printed(run, "member in meeting ")) << run.output();
    EXPECT_TRUE(printed(run, "[kelo-member] left")) << run.output();
    EXPECT_TRUE(printed(run, "[kelo-cloud] stopped")) << run.output();
}

// The stand-ins listen from the port base on; when a port of it is taken they say so and take
// free ports; their state goes to the folder given.
TEST(LocalCloudScript, FixedPortsOrFreeOnesWhenTaken) {
    // A port held here: the base that is taken.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int taken = ntohs(address.sin_port);
    StateFolder state;
    const std::string command = "echo \"room=$KELO_ROOM_HOST\"";
    ChildProcess run(script({"/bin/bash", "-c", command}),
                     {"KELO_ROOM_HOST", "KELO_WEB_ACCOUNT_URL", "KELO_BUILD_DIR=" + buildDir(), state.setting(),
                      "KELO_CLOUD_PORT_BASE=" + std::to_string(taken)});
    ASSERT_TRUE(run.started()) << run.error();
    EXPECT_EQ(run.waitExit(120s), 0) << run.output();
    ::close(held);
    // In order: the ports taken, the state, the command on other ports.
    EXPECT_TRUE(printed(run, "The ports from " + std::to_string(taken) + " are taken")) << run.output();
    EXPECT_TRUE(printed(run, "[kelo-cloud] state " + state.path + "/accounts.json")) << run.output();
    std::string line;
    ASSERT_TRUE(run.waitForLine("room=127.0.0.1:", line, 10s)) << run.output();
    EXPECT_NE(line, "room=127.0.0.1:" + std::to_string(taken)) << run.output();

    // A base that is free: the room server is on its first port.
    for (int base = 21000 + static_cast<int>(::getpid() % 300) * 20, tries = 0; tries < 5; ++tries, base += 20) {
        ChildProcess fixed(script({"/bin/bash", "-c", command}),
                           {"KELO_ROOM_HOST", "KELO_WEB_ACCOUNT_URL", "KELO_BUILD_DIR=" + buildDir(),
                            state.setting(), "KELO_CLOUD_PORT_BASE=" + std::to_string(base)});
        ASSERT_TRUE(fixed.started()) << fixed.error();
        EXPECT_EQ(fixed.waitExit(120s), 0) << fixed.output();
        if (fixed.output().find("are taken") != std::string::npos) {
            continue;
        }
        EXPECT_TRUE(printed(fixed, "room=127.0.0.1:" + std::to_string(base))) << fixed.output();
        break;
    }
}

TEST(LocalCloudScript, ConfiguredServicesRunTheCommandAloneWithItsExitStatus) {
    struct Case {
        const char* command;
        int status;
    };
    const Case cases[] = {{"echo room=$KELO_ROOM_HOST", 0}, {"echo room=$KELO_ROOM_HOST; exit 3", 3}};
    for (const Case& c : cases) {
        ChildProcess run(script({"/bin/bash", "-c", c.command}),
                         {"KELO_ROOM_HOST=127.0.0.1:9", "KELO_BUILD_DIR=" + buildDir()});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitExit(60s), c.status) << c.command;
        EXPECT_TRUE(printed(run, "room=127.0.0.1:9")) << run.output();
        EXPECT_EQ(run.output().find("[kelo-cloud]"), std::string::npos) << run.output();
    }
}

bool anyPath(const char* pattern) {
    glob_t found{};
    const bool any = ::glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    ::globfree(&found);
    return any;
}

TEST(LocalCloudScript, StandInDevicesWhereTheMachineHasNone) {
    // What the command is given, and the one line that says so; a setting of the caller's own is
    // kept and not spoken of.
    const bool camera = anyPath("/dev/video*");
    const bool soundCard = anyPath("/dev/snd/pcmC*");
    struct Case {
        std::vector<std::string> environment;
        std::string camera;
        std::string audio;
    };
    const std::string base = "KELO_BUILD_DIR=" + buildDir();
    const std::vector<Case> cases = {
        {{"KELO_CAMERA_SOURCE", "KELO_AUDIO_DEVICE"}, camera ? "" : "synthetic", soundCard ? "" : "null"},
        {{"KELO_CAMERA_SOURCE=opencv", "KELO_AUDIO_DEVICE=file"}, "opencv", "file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> environment = c.environment;
        environment.push_back("KELO_ROOM_HOST=127.0.0.1:9");
        environment.push_back(base);
        ChildProcess run(script({"/bin/bash", "-c", "echo \"devices=$KELO_CAMERA_SOURCE,$KELO_AUDIO_DEVICE\""}),
                         environment);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitExit(60s), 0) << run.output();
        EXPECT_TRUE(printed(run, "devices=" + c.camera + "," + c.audio)) << run.output();
        const std::string out = run.output();
        EXPECT_EQ(out.find("no camera: the synthetic camera") != std::string::npos, c.camera == "synthetic") << out;
        EXPECT_EQ(out.find("no sound card: the null audio device") != std::string::npos, c.audio == "null") << out;
        // One line at most.
        const std::size_t said = out.find("Stand-in devices: ");
        EXPECT_EQ(said == std::string::npos, c.camera != "synthetic" && c.audio != "null") << out;
        if (said != std::string::npos) {
            EXPECT_EQ(out.find("Stand-in devices: ", said + 1), std::string::npos) << out;
        }
    }
}

TEST(LocalCloudScript, RefusesAMemberWithoutCodeWhenTheServicesAreConfigured) {
    ChildProcess run(script({"--with-member", "--", "/bin/true"}),
                     {"KELO_ROOM_HOST=127.0.0.1:9", "KELO_BUILD_DIR=" + buildDir()});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitExit(60s), 2) << run.output();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kStandIn) == 0) {
        return standInProgram();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
