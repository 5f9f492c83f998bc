// scripts/local-cloud, as scripts/run uses it: without configured services it starts kelo-cloud
// (and kelo-member on request) for the command it runs, hands the command their settings, and
// stops them when the command ends; with configured services it runs the command alone. The
// command is this program again in the part of the user's program: it opens a meeting on the
// room server it is given and waits for kelo-member to join it.
//
// The services a test starts end with it, also when it is killed without any clean-up: this
// program is then also a test's process holding its services (kelo-cloud and kelo-member, started
// as every test starts them), which is killed.
#include "tests/child_process.h"
#include "tests/cloud_settings.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <glob.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <norvicore/http_client.h>
#include <norvicore/json_util.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

constexpr const char* kStandIn = "--stand-in-program";
// The stand-in that stays once the member is in, until it is killed.
constexpr const char* kStayingStandIn = "--staying-stand-in-program";
constexpr const char* kServicesHolder = "--services-holder";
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
// member is in it (1 when none comes within a minute and a half). Each round of pings first calls
// `meanwhile` with the meeting's id. Staying, it waits to be killed once the member is in.
int standInProgram(bool staying = false, const std::function<void(const std::string&)>& meanwhile = {}) {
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
        if (meanwhile) {
            meanwhile(mid);
        }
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
    while (staying && status == 0) {
        ::pause();
    }
    return status;
}

// A test's process with its services: kelo-cloud and, in a meeting opened here, kelo-member, each
// started as the tests start them; it says "member in meeting <mid>" and waits to be killed.
int servicesHolder() {
    char envFile[] = "/tmp/kelo-cloud-script-env-XXXXXX";
    const int fd = ::mkstemp(envFile);
    if (fd < 0) {
        std::printf("no settings file\n");
        return 1;
    }
    ::close(fd);
    ChildProcess cloud({KELO_CLOUD_PROGRAM, "--no-rtmp", "--env-file", envFile});
    std::string line;
    if (!cloud.started() || !cloud.waitForLine("ready", line, 90s)) {
        std::printf("kelo-cloud did not get ready:\n%s", cloud.output().c_str());
        return 1;
    }
    kelo::cloud::exportCloudSettings(envFile);
    std::unique_ptr<ChildProcess> member;
    // kelo-member joins once kelo-cloud has said the meeting's code.
    const auto startMember = [&](const std::string& mid) {
        const std::string opened = "meeting " + mid + " code ";
        if (member || !cloud.waitForLine(opened, line, 0s)) {
            return;
        }
        const std::string code = line.substr(opened.size(), line.find(' ', opened.size()) - opened.size());
        member = std::make_unique<ChildProcess>(std::vector<std::string>{
            buildDir() + "/bin/kelo-member", "--code", code, "--name", "Robo", "--env-file", envFile});
    };
    return standInProgram(true, startMember);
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

// A process as /proc shows it: its parent, its state, its name, and its start (clock ticks after
// boot), which tells it from a later process given the same id.
struct ProcessSeen {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    unsigned long long start = 0;
    std::string name;
};

bool readProcess(pid_t pid, ProcessSeen& seen) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    seen.pid = pid;
    seen.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    rest >> seen.state >> seen.parent;
    // Fields 5 to 21, then the start (22).
    std::string skipped;
    for (int field = 5; field <= 21; ++field) {
        rest >> skipped;
    }
    rest >> seen.start;
    return static_cast<bool>(rest);
}

// Every process below root, however deep.
std::vector<ProcessSeen> descendants(pid_t root) {
    std::vector<ProcessSeen> all;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            ProcessSeen seen;
            if (pid > 0 && *end == '\0' && readProcess(static_cast<pid_t>(pid), seen)) {
                all.push_back(seen);
            }
        }
        ::closedir(proc);
    }
    std::vector<ProcessSeen> below;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const ProcessSeen& p : all) {
            if (p.parent == parent) {
                below.push_back(p);
                parents.push_back(p.pid);
            }
        }
    }
    return below;
}

// Still running: the same process (by its start), not a zombie waiting for its new parent.
bool running(const ProcessSeen& p) {
    ProcessSeen now;
    return readProcess(p.pid, now) && now.start == p.start && now.state != 'Z';
}

// A test killed without any clean-up (a crash, an abort, a time-out's SIGKILL) leaves none of the
// processes it started running: kelo-cloud and kelo-member started as the tests start them, and
// through scripts/local-cloud, the script's services, its watch for the meeting and its command.
TEST(LocalCloudScript, NothingOutlivesAKilledStarter) {
    StateFolder state;
    const std::string program = self();
    // The kernel's name of a process: its file's name, cut to 15 characters.
    const std::string command = program.substr(program.rfind('/') + 1).substr(0, 15);
    struct Case {
        const char* starter;
        std::vector<std::string> args;
        std::vector<std::string> started;
    };
    const std::vector<Case> cases = {
        {"a test's process", {program, kServicesHolder}, {"kelo-cloud", "kelo-member"}},
        {"scripts/local-cloud", script({"--with-member", "--", program, kStayingStandIn}),
         {"kelo-cloud", "kelo-member", command}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starter);
        ChildProcess starter(c.args, {"KELO_ROOM_HOST", "KELO_WEB_ACCOUNT_URL", "KELO_BUILD_DIR=" + buildDir(),
                                      state.setting()});
        ASSERT_TRUE(starter.started()) << starter.error();
        std::string line;
        ASSERT_TRUE(starter.waitForLine("member in meeting ", line, 180s)) << starter.output();
        const std::vector<ProcessSeen> started = descendants(starter.pid());
        for (const std::string& name : c.started) {
            EXPECT_TRUE(std::any_of(started.begin(), started.end(), [&](const ProcessSeen& p) { return p.name == name; }))
                << name << " is not among the processes started";
        }

        starter.signal(SIGKILL);
        EXPECT_EQ(starter.waitExit(30s), 128 + SIGKILL);
        const auto killed = std::chrono::steady_clock::now();
        std::vector<ProcessSeen> left = started;
        while (!left.empty() && std::chrono::steady_clock::now() - killed < 60s) {
            left.erase(std::remove_if(left.begin(), left.end(), [](const ProcessSeen& p) { return !running(p); }),
                       left.end());
            std::this_thread::sleep_for(50ms);
        }
        std::string names;
        for (const ProcessSeen& p : left) {
            names += " " + p.name + " (" + std::to_string(p.pid) + ")";
            ::kill(p.pid, SIGKILL);
        }
        EXPECT_TRUE(left.empty()) << "still running a minute after their starter was killed:" << names;
        std::printf("[ %s ] %zu processes, all gone %.1f s after the kill\n", c.starter, started.size(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    }
}

TEST(LocalCloudScript, RefusesAMemberWithoutCodeWhenTheServicesAreConfigured) {
    ChildProcess run(script({"--with-member", "--", "/bin/true"}),
                     {"KELO_ROOM_HOST=127.0.0.1:9", "KELO_BUILD_DIR=" + buildDir()});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitExit(60s), 2) << run.output();
}

// Asking for help prints it and starts nothing: no services, no command named "--help".
TEST(LocalCloudScript, HelpIsPrintedAndNothingStarts) {
    for (const char* flag : {"--help", "-h"}) {
        ChildProcess run(script({flag}), {"KELO_CLOUD_PORT_BASE=0", "KELO_BUILD_DIR=" + buildDir()});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitExit(60s), 0) << run.output();
        EXPECT_TRUE(printed(run, "Runs a command against Kelo's cloud services.")) << run.output();
        EXPECT_EQ(run.output().find("starting the local ones"), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("command not found"), std::string::npos) << run.output();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kStandIn) == 0) {
        return standInProgram();
    }
    if (argc == 2 && std::strcmp(argv[1], kStayingStandIn) == 0) {
        return standInProgram(true);
    }
    if (argc == 2 && std::strcmp(argv[1], kServicesHolder) == 0) {
        return servicesHolder();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
