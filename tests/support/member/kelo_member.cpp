// kelo-member: a member of a meeting built from the libraries alone (the meeting library with its
// video library and audio engine), which joins a meeting by code, sends the synthetic camera's
// pictures and a beeping tone, and stays until SIGTERM or SIGINT; then it leaves, releases the
// meeting library (every thread of the libraries joined) and exits 0.
//
//     kelo-member (--code CODE | --mid ID) [--name NAME] [--uid UID] [--env-file FILE]
//                 [--tone-hz HZ] [--tone-seconds S] [--log-folder DIR] [--share] [--say TEXT]
//
// The services are those the KELO_* settings name (--env-file reads kelo-cloud's file of them
// first). Without settings of its own the camera is the synthetic one (KELO_CAMERA_SOURCE) and
// the microphone a WAV file of the tone (KELO_AUDIO_DEVICE=file, KELO_AUDIO_IN), what it hears
// dropped; KELO_AUDIO_DEVICE=null sends silence instead. It prints what it does, one line each:
// "joined meeting <mid> as <uid>", "member joined <uid>", "leaving", "left", ...; with --share it
// also shares its screen (the synthetic picture, KELO_CAPTURER) once joined ("sharing the
// screen"), and it says when another member's share starts or stops ("share started by <uid>").
// Chat messages of other members are printed as "chat from <uid>: <text>" (line breaks as
// spaces); with --say it sends TEXT to everyone in the meeting once joined ("chat sent: TEXT").
// Exit codes: 0 after leaving, 1 when the meeting cannot be found or joined, 2 for bad arguments.
#include <confkit/confkit.h>
#include <journal/xlog.h>
#include <norvicore/json_util.h>
#include <norvicore/text_util.h>

#include "support/threads.h"
#include "tone_wav.h"

#include <opencv2/core.hpp>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

std::mutex g_outputMutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

struct Options {
    std::string code;
    uint64_t mid = 0;
    std::string name = "Kelo Member";
    uint64_t uid = 0;
    std::string envFile;
    double toneHz = 440;
    int toneSeconds = 600;
    std::string logFolder;
    bool share = false;
    std::string say;
};

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: kelo-member (--code CODE | --mid ID) [--name NAME] [--uid UID] [--env-file FILE]\n"
                 "                   [--tone-hz HZ] [--tone-seconds S] [--log-folder DIR] [--share]\n"
                 "                   [--say TEXT]\n"
                 "Joins a meeting with the synthetic camera and a beeping tone until SIGTERM or SIGINT.\n"
                 "  --env-file FILE   read the KELO_* settings kelo-cloud wrote there\n"
                 "  --tone-hz HZ      pitch of the tone (50 to 4000; 440)\n"
                 "  --tone-seconds S  length of the tone file (1 to 3600; 600), silence after it\n"
                 "  --log-folder DIR  the libraries' log file goes there\n"
                 "  --share           share the screen once joined\n"
                 "  --say TEXT        send TEXT (1 to 1000 bytes, one line) to the meeting's chat once joined\n");
}

bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value > max) {
        return false;
    }
    out = value;
    return true;
}

bool parseOptions(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--share") {
            options.share = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelo-member: unknown argument or missing value: \"%s\"\n", arg.c_str());
            return false;
        }
        const std::string value = argv[++i];
        uint64_t number = 0;
        if (arg == "--code" && parseUnsigned(value, 999999999999ULL, number)) {
            options.code = value;
        } else if (arg == "--mid" && parseUnsigned(value, UINT64_MAX, number) && number != 0) {
            options.mid = number;
        } else if (arg == "--uid" && parseUnsigned(value, UINT64_MAX, number) && number != 0) {
            options.uid = number;
        } else if (arg == "--name" && !value.empty() && value.size() <= 64) {
            options.name = value;
        } else if (arg == "--env-file") {
            options.envFile = value;
        } else if (arg == "--say" && !value.empty() && value.size() <= 1000 &&
                   value.find_first_of("\r\n") == std::string::npos) {
            options.say = value;
        } else if (arg == "--log-folder") {
            options.logFolder = value;
        } else if (arg == "--tone-hz" && parseUnsigned(value, 4000, number) && number >= 50) {
            options.toneHz = static_cast<double>(number);
        } else if (arg == "--tone-seconds" && parseUnsigned(value, 3600, number) && number >= 1) {
            options.toneSeconds = static_cast<int>(number);
        } else {
            std::fprintf(stderr, "kelo-member: %s does not take \"%s\"\n", arg.c_str(), value.c_str());
            return false;
        }
    }
    if (!help && options.code.empty() == (options.mid == 0)) {
        std::fprintf(stderr, "kelo-member: give either --code or --mid\n");
        return false;
    }
    return true;
}

// Sets the KELO_* exports of kelo-cloud's settings file; false when it cannot be read.
bool readEnvFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    static const std::regex exported(R"(^export (KELO_[A-Z0-9_]+)='([^']*)'$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, exported)) {
            ::setenv(match[1].str().c_str(), match[2].str().c_str(), 1);
        }
    }
    return true;
}

// A chat message's text as the meeting library hands it over (the Base64 of its bytes), on one
// line: text that is no Base64 is given as it came; line breaks become spaces.
std::string chatText(const std::string& wire) {
    std::string text = Base64Helper::decode(wire);
    if (text.empty()) {
        text = wire;
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

void setDefault(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 0);
}

// The names of this process's threads as the kernel lists them.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// The meeting's events as this member needs them: its own join and the members around it.
class Listener : public confkit::IMeetingListener {
public:
    explicit Listener(uint64_t ownUid) : m_ownUid(ownUid) {}

    void onMeetingEvent(uint64_t mid, int type, std::string detail) override {
        const Json::Value d = JsonUtil::fromStringToValue(detail);
        const auto number = [&](const char* name) { return JsonUtil::getJsonString(JsonUtil::getMember(d, name)); };
        switch (type) {
        case confkit::MEETING_EVENT_JOIN_RES: {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_joinResult = number("rescode").empty() ? -1 : std::atoi(number("rescode").c_str());
            m_mid = mid;
            break;
        }
        case confkit::MEETING_EVENT_USER_JOIN:
            if (JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")) != m_ownUid) {
                say("member joined " + number("uid") + " (" + JsonUtil::getJsonString(JsonUtil::getMember(d, "name")) + ")");
            }
            break;
        case confkit::MEETING_EVENT_START_SHARING:
        case confkit::MEETING_EVENT_STOP_SHARING:
            if (JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")) != m_ownUid) {
                say(std::string(type == confkit::MEETING_EVENT_START_SHARING ? "share started by " : "share stopped by ") +
                    number("uid"));
            }
            break;
        case confkit::MEETING_EVENT_USER_LEAVE:
            say("member left " + number("uid"));
            break;
        case confkit::MEETING_EVENT_STATUS_CHANGE: {
            const int status = std::atoi(number("status").c_str());
            say("meeting status " + std::to_string(status));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_status = status;
            break;
        }
        case confkit::MEETING_EVENT_CLOSE:
            say("meeting closed");
            ::kill(::getpid(), SIGTERM);
            break;
        case confkit::MEETING_EVENT_USER_KICK:
            if (JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")) == m_ownUid) {
                say("removed from the meeting by its host");
                ::kill(::getpid(), SIGTERM);
            }
            break;
        case confkit::MEETING_EVENT_ERROR:
            say("meeting error " + number("error"));
            break;
        case confkit::MEETING_EVENT_IM:
            if (JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")) != m_ownUid) {
                say("chat from " + number("uid") + ": " + chatText(number("text")));
            }
            break;
        default:
            break;
        }
        m_changed.notify_all();
    }

    // The join's result code once it came within the deadline (-1 without one).
    int waitForJoin(std::chrono::seconds timeout, uint64_t& mid) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_joinResult != kNoResult; });
        mid = m_mid;
        return m_joinResult == kNoResult ? -1 : m_joinResult;
    }

private:
    static constexpr int kNoResult = -1000;
    const uint64_t m_ownUid;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_joinResult = kNoResult;
    uint64_t m_mid = 0;
    int m_status = 0;
};

// The meeting id of a code, through the room server; 0 when it has none.
uint64_t meetingOfCode(confkit::IMeeting* meeting, const std::string& code) {
    const Json::Value reply = JsonUtil::fromStringToValue(meeting->getMeetingIdByCode(code));
    if (JsonUtil::getJsonUInt32(JsonUtil::getMember(reply, "code")) != 0) {
        say("no meeting of code " + code + ": " + JsonUtil::toString(reply));
        return 0;
    }
    return JsonUtil::getJsonUInt64(JsonUtil::getMember(JsonUtil::getMember(reply, "data"), "id"));
}

std::string randomHex(std::size_t bytes) {
    std::string out;
    std::ifstream random("/dev/urandom", std::ios::binary);
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned char byte = static_cast<unsigned char>(random.get());
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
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
    if (!options.envFile.empty() && !readEnvFile(options.envFile)) {
        std::fprintf(stderr, "kelo-member: cannot read the settings file %s\n", options.envFile.c_str());
        return 2;
    }
    // The stop signals are taken by this thread alone: every library thread starts with them
    // blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (options.uid == 0) {
        options.uid = 5000000000ULL + static_cast<uint64_t>(::getpid());
    }
    setDefault("KELO_CAMERA_SOURCE", "synthetic");
    setDefault("KELO_CAPTURER", "synthetic");
    std::string toneFile;
    if (std::getenv("KELO_AUDIO_DEVICE") == nullptr) {
        char name[] = "/tmp/kelo-member-tone-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || (::close(fd), !kelo::member::writeToneWav(name, options.toneHz, options.toneSeconds))) {
            std::fprintf(stderr, "kelo-member: cannot write the tone file\n");
            return 1;
        }
        toneFile = name;
        ::setenv("KELO_AUDIO_DEVICE", "file", 1);
        ::setenv("KELO_AUDIO_IN", toneFile.c_str(), 1);
        ::unsetenv("KELO_AUDIO_OUT");
    }
    if (!options.logFolder.empty()) {
        xlog::InitInfo log;
        log.folder = options.logFolder;
        log.echo = false;
        if (xlog::init(log) != xlog::kOk) {
            std::fprintf(stderr, "kelo-member: cannot open a log file in %s\n", options.logFolder.c_str());
        }
    }
    // OpenCV works on the calling threads (the camera's): its own pool would start on first use
    // and stay for the life of the process, past the release of the libraries.
    cv::setNumThreads(0);
    // Counted as the library tests count theirs: a thread sanitizer's helper thread, started with
    // the first thread, is in the count from here on.
    const std::size_t threadsAtStart = kelo::test::baselineThreadCount();

    int status = 0;
    {
        Listener listener(options.uid);
        confkit::IMeeting* meeting = confkit::ConfkitFactory::getMeetingInterface();
        meeting->init(&listener);
        const std::string deviceId = "kelo-member-" + std::to_string(options.uid);
        meeting->setAppInfo(1, 4, 4, 2, deviceId, "kelo-member");
        // The local services take any session; a real one would refuse this cookie.
        meeting->setLoginInfo(options.uid, randomHex(16), 1);

        uint64_t mid = options.mid;
        if (mid == 0) {
            mid = meetingOfCode(meeting, options.code);
        }
        uint64_t joined = 0;
        if (mid == 0) {
            status = 1;
        } else {
            say("joining meeting " + std::to_string(mid) + " as " + std::to_string(options.uid));
            meeting->joinMeeting(mid, std::string(), true, true, options.name);
            const int result = listener.waitForJoin(std::chrono::seconds(60), joined);
            if (result != 0) {
                say("cannot join meeting " + std::to_string(mid) + ": result " + std::to_string(result));
                status = 1;
            }
        }
        if (status == 0) {
            say("joined meeting " + std::to_string(joined) + " as " + std::to_string(options.uid));
            confkit::MediaDeviceItem device;
            meeting->startAudioPlay(device);
            meeting->notifyMicstatus(true);
            meeting->startAudioCapture(device);
            meeting->startCaptureVideo(1, 15, 0);
            say(toneFile.empty() ? "sending the camera"
                                 : "sending the camera and a " + std::to_string(static_cast<int>(options.toneHz)) +
                                       " Hz tone");
            if (options.share) {
                meeting->startShare(joined, 2, std::string());
                say("sharing the screen");
            }
            if (!options.say.empty()) {
                meeting->sendImMsg(options.say, true, 0);
                say("chat sent: " + options.say);
            }
            for (;;) {
                siginfo_t info{};
                const int signal = sigwaitinfo(&stopSignals, &info);
                if (signal == SIGTERM || signal == SIGINT) {
                    break;
                }
            }
            say("leaving");
            if (options.share) {
                meeting->stopShare();
            }
            meeting->stopCaptureVideo();
            meeting->stopAudioCapture();
            meeting->stopAudioPlay();
            meeting->leaveMeeting();
        }
        confkit::ConfkitFactory::releaseMeetingInterface();
        say("left");
    }
    if (!toneFile.empty()) {
        std::remove(toneFile.c_str());
    }
    // What is left besides the main thread are the base library's four shared workers, which
    // live as long as the process; every thread of the meeting, video and audio libraries has
    // been joined by the release.
    const std::vector<std::string> left = threadNames();
    std::string names;
    for (const std::string& name : left) {
        names += " " + name;
    }
    say("threads at start " + std::to_string(threadsAtStart) + ", at the end " + std::to_string(left.size()) + ":" +
        names);
    return status;
}
