// kelo-member: a member of a meeting built from the libraries alone (the meeting library with its
// video library and audio engine), which joins a meeting by code, sends the synthetic camera's
// pictures and a beeping tone, and stays until SIGTERM or SIGINT; then it leaves, releases the
// meeting library (every thread of the libraries joined) and exits 0.
//
//     kelo-member (--code CODE | --mid ID) [--name NAME] [--uid UID] [--env-file FILE]
//                 [--tone-hz HZ] [--tone-seconds S] [--log-folder DIR] [--share] [--say TEXT]
//                 [--listen-hz HZ] [--members N] [--watch-nobody]
//
// The services are those the KELO_* settings name (--env-file reads kelo-cloud's file of them
// first). Without settings of its own the camera is the synthetic one (KELO_CAMERA_SOURCE) and
// the microphone a WAV file of the tone (KELO_AUDIO_DEVICE=file, KELO_AUDIO_IN), what it hears
// written to a WAV file of its own (removed at the end); KELO_AUDIO_DEVICE=null sends silence
// instead and hears nothing. It prints what it does, one line each:
// "joined meeting <mid> as <uid>", "member joined <uid>", "leaving", "left", ...; with --share it
// also shares its screen (the synthetic picture, KELO_CAPTURER) once joined ("sharing the
// screen"), and it says when another member's share starts or stops ("share started by <uid>").
// Chat messages of other members are printed as "chat from <uid>: <text>" (line breaks as
// spaces); with --say it sends TEXT to everyone in the meeting once joined ("chat sent: TEXT").
// It says what the host does: "microphone closed by the host" (it closes its microphone),
// "asked by the host to open the microphone", "camera closed by the host" (it closes its camera:
// "camera closed"), "asked by the host to open the camera" (it opens it again: "camera opened"),
// "all-mute <value>", "meeting locked", "role of <uid>: <role>", "speaker of <uid>: <0|1>",
// "removed from the meeting by its host"; and the other members' devices as they change:
// "member <uid> microphone open|closed", "member <uid> camera open|closed".
// It watches (while their cameras are open) and listens to the other members and says what it
// got, every 2 s:
//     "pictures from <uid>: <n> new, <total> in all, <w>x<h>, picture <number>, PSNR <x> dB"
// (luma PSNR of the last picture against the synthetic camera's picture of the number it shows;
// 0 when it shows none), and, when what it hears goes to a file of its own (the default),
//     "heard: <hz> Hz tone at SNR <x> dB, rms <r>"
// over the last 2 s it played (--listen-hz, 660 unless set: the tone it listens for), each
// followed by the frames its file sound device played or captured more than 60 ms late since it
// started (its threads held off longer than a sound card's buffer lasts: gaps the machine made):
//     "sound device late frames: <n>"
// With --members N the process holds N members (2 to 40), each a meeting library of its own: the
// first as above, the others (uid UID+1 .. UID+N-1, named "NAME 2" ..) send the camera and the
// tone but watch and hear nobody (the meeting plays nothing for them), so they cost no decoding;
// every camera's pictures are at most 320x180 unless KELO_CAMERA_MAX_SIZE says otherwise. They
// share one camera, its pictures made and encoded once and sent by each member under its own uid
// (the first, too, unless --share), and the others share one microphone: the tone (silence when
// KELO_AUDIO_DEVICE is set) from the first start on, without the clean-up a microphone in a room
// needs, encoded once and sent by each of them. Each of them says "joined meeting <mid> as <uid>"
// and "left"; the rest of the output is the first member's, and once they left, what the camera
// and the microphone did:
//     "one camera for the members: <n> pictures encoded once, <m> frames sent by them"
//     "one microphone for the further members: <n> frames encoded once, <m> frames sent by them".
// With --watch-nobody the first member, too, is one of them: it sends that one camera and the tone
// and watches and hears nobody (no "pictures from" or "heard" lines), and still says what the
// meeting and its host do; it cannot share its screen.
// Exit codes: 0 after leaving, 1 when the meeting cannot be found or joined, 2 for bad arguments.
#include <confkit/confkit.h>
#include "confkit_impl.h"
#include "media_engine.h"
#include "media_engine_factory.h"
#include "media_host.h"
#include <sightkit/sightkit.h>
#include <journal/xlog.h>
#include <tonekit/tonekit_devices.h>
#include <norvicore/json_util.h>
#include <norvicore/text_util.h>

#include "shared_camera.h"
#include "shared_tone.h"
#include "support/threads.h"
#include "tone_wav.h"

#include "camera_source.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <dirent.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <set>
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
#include <tuple>
#include <vector>

namespace {

std::mutex g_outputMutex;

// How late the further members' threads may wake (2 ms; a thread's default is 50 us).
constexpr unsigned long kFurtherTimerSlackNs = 2000000;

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
    double listenHz = 660;
    int members = 1;
    bool watchNobody = false;
};

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: kelo-member (--code CODE | --mid ID) [--name NAME] [--uid UID] [--env-file FILE]\n"
                 "                   [--tone-hz HZ] [--tone-seconds S] [--log-folder DIR] [--share]\n"
                 "                   [--say TEXT] [--listen-hz HZ] [--members N] [--watch-nobody]\n"
                 "Joins a meeting with the synthetic camera and a beeping tone until SIGTERM or SIGINT.\n"
                 "  --env-file FILE   read the KELO_* settings kelo-cloud wrote there\n"
                 "  --tone-hz HZ      pitch of the tone (50 to 4000; 440)\n"
                 "  --tone-seconds S  length of the tone file (1 to 3600; 600), silence after it\n"
                 "  --log-folder DIR  the libraries' log file goes there\n"
                 "  --share           share the screen once joined\n"
                 "  --say TEXT        send TEXT (1 to 1000 bytes, one line) to the meeting's chat once joined\n"
                 "  --listen-hz HZ    pitch of the other members' tone it measures in what it hears (50 to 4000; 660)\n"
                 "  --members N       N members in this process (1 to 40; 1): the others send their camera\n"
                 "                    (at most 320x180) and the tone, and watch and hear nobody\n"
                 "  --watch-nobody    the first member, too, sends that camera and the tone and watches and\n"
                 "                    hears nobody (it reports no pictures and nothing heard; no --share)\n");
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
        if (arg == "--watch-nobody") {
            options.watchNobody = true;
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
        } else if (arg == "--listen-hz" && parseUnsigned(value, 4000, number) && number >= 50) {
            options.listenHz = static_cast<double>(number);
        } else if (arg == "--members" && parseUnsigned(value, 40, number) && number >= 1) {
            options.members = static_cast<int>(number);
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
    if (options.share && options.watchNobody) {
        // The one camera of the members that watch nobody sends no screen.
        std::fprintf(stderr, "kelo-member: --share cannot go with --watch-nobody\n");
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
    // A quiet listener (of a further member of the process) says nothing of the others.
    explicit Listener(uint64_t ownUid, bool quiet = false) : m_ownUid(ownUid), m_quiet(quiet) {}

    void onMeetingEvent(uint64_t mid, int type, std::string detail) override {
        const auto say = [this](const std::string& line) {
            if (!m_quiet) {
                ::say(line);
            }
        };
        const Json::Value d = JsonUtil::fromStringToValue(detail);
        const auto number = [&](const char* name) { return JsonUtil::getJsonString(JsonUtil::getMember(d, name)); };
        switch (type) {
        case confkit::MEETING_EVENT_JOIN_RES: {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_joinResult = number("rescode").empty() ? -1 : std::atoi(number("rescode").c_str());
            m_mid = mid;
            const Json::Value& users = JsonUtil::getMember(d, "users");
            if (m_joinResult == 0 && users.isArray()) {
                for (const Json::Value& user : users) {
                    const uint64_t uid = JsonUtil::getJsonUInt64(JsonUtil::getMember(user, "uid"));
                    if (uid != 0 && uid != m_ownUid) {
                        say("member present " + std::to_string(uid) + " (" +
                            JsonUtil::getJsonString(JsonUtil::getMember(user, "name")) + ")");
                    }
                    noteMember(true, uid, JsonUtil::getJsonUInt32(JsonUtil::getMember(user, "dt")));
                }
            }
            break;
        }
        case confkit::MEETING_EVENT_USER_JOIN:
            if (JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")) != m_ownUid) {
                say("member joined " + number("uid") + " (" + JsonUtil::getJsonString(JsonUtil::getMember(d, "name")) + ")");
                std::lock_guard<std::mutex> lock(m_mutex);
                noteMember(true, JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")),
                           JsonUtil::getJsonUInt32(JsonUtil::getMember(d, "dt")));
            }
            break;
        case confkit::MEETING_EVENT_START_SHARING:
        case confkit::MEETING_EVENT_STOP_SHARING:
            if (JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")) != m_ownUid) {
                say(std::string(type == confkit::MEETING_EVENT_START_SHARING ? "share started by " : "share stopped by ") +
                    number("uid"));
            }
            break;
        case confkit::MEETING_EVENT_USER_CAMERA: {
            if (JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")) != m_ownUid) {
                say("member " + number("uid") + " camera " + (number("camera") == "0" ? "open" : "closed"));
            }
            // A camera closed stops its pictures; opened again, they are played again (as the
            // program's tiles do).
            std::lock_guard<std::mutex> lock(m_mutex);
            noteMember(number("camera") == "0", JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")),
                       JsonUtil::getJsonUInt32(JsonUtil::getMember(d, "dt")));
            break;
        }
        case confkit::MEETING_EVENT_USER_LEAVE: {
            say("member left " + number("uid"));
            std::lock_guard<std::mutex> lock(m_mutex);
            noteMember(false, JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")),
                       JsonUtil::getJsonUInt32(JsonUtil::getMember(d, "dt")));
            break;
        }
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
                if (m_quiet) {
                    ::say("member " + std::to_string(m_ownUid) + " removed from the meeting by its host");
                    m_removed = true;
                } else {
                    say("removed from the meeting by its host");
                    ::kill(::getpid(), SIGTERM);
                }
            }
            break;
        case confkit::MEETING_EVENT_ERROR:
            say("meeting error " + number("error"));
            break;
        case confkit::MEETING_EVENT_USER_RULE: {
            // The host's rules: this member's microphone closed or asked open, all-mute.
            const uint32_t rule = JsonUtil::getJsonUInt32(JsonUtil::getMember(d, "rule"));
            const std::string value = number("value");
            if (rule == confkit::ADMIN_OPERATE_TYPE_MIC_CLOSE && namesUid(value, m_ownUid)) {
                say("microphone closed by the host");
                closeMicLater();
            } else if (rule == confkit::ADMIN_OPERATE_TYPE_MIC_OPEN && namesUid(value, m_ownUid)) {
                say("asked by the host to open the microphone");
            } else if (rule == confkit::ADMIN_OPERATE_TYPE_CAMERA_CLOSE && namesUid(value, m_ownUid)) {
                say("camera closed by the host");
                cameraLater(false);
            } else if (rule == confkit::ADMIN_OPERATE_TYPE_CAMERA_OPEN && namesUid(value, m_ownUid)) {
                // This scripted member does what it is asked: it opens its camera again.
                say("asked by the host to open the camera");
                cameraLater(true);
            } else if (rule == confkit::ADMIN_OPERATE_TYPE_ALL_MUTE) {
                const int allMute = std::atoi(value.c_str());
                say("all-mute " + std::to_string(allMute));
                if (allMute == 1 || allMute == 2) {
                    closeMicLater();
                }
            }
            break;
        }
        case confkit::MEETING_EVENT_USER_ROLE:
            say("role of " + number("uid") + ": " + number("role"));
            break;
        case confkit::MEETING_EVENT_SPEAKER:
            say("speaker of " + number("uid") + ": " + number("speaker"));
            break;
        case confkit::MEETING_EVENT_USER_MIC:
            if (JsonUtil::getJsonUInt64(JsonUtil::getMember(d, "uid")) != m_ownUid) {
                say("member " + number("uid") + " microphone " + (number("mic") == "0" ? "open" : "closed"));
            }
            break;
        case confkit::MEETING_EVENT_USER_LOCK:
            say(JsonUtil::getJsonUInt32(JsonUtil::getMember(d, "locked")) != 0 ? "meeting locked" : "meeting unlocked");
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

    // The other members that came (true) or went (false) since the last call, in order.
    std::vector<std::pair<bool, kelo::video::UserKey>> takeMemberChanges() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<bool, kelo::video::UserKey>> changes;
        changes.swap(m_memberChanges);
        return changes;
    }

    // Whether the microphone is to be closed (asked once since the last call).
    bool takeMicClose() { return m_micClose.exchange(false); }
    // What the host asked of the camera since the last call: 1 open, 0 close, -1 nothing.
    int takeCameraWish() { return m_cameraWish.exchange(-1); }
    // Whether the host removed this (quiet) member from the meeting.
    bool removed() const { return m_removed.load(); }

    // The join's result code once it came within the deadline (-1 without one).
    int waitForJoin(std::chrono::seconds timeout, uint64_t& mid) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_joinResult != kNoResult; });
        mid = m_mid;
        return m_joinResult == kNoResult ? -1 : m_joinResult;
    }

private:
    // Under m_mutex.
    void noteMember(bool came, uint64_t uid, uint32_t dt) {
        if (uid != 0 && uid != m_ownUid) {
            m_memberChanges.emplace_back(came, kelo::video::UserKey(uid, 1, static_cast<uint16_t>(dt)));
        }
    }

    // Whether a rule's value (a bracketed list of uids) names the uid.
    static bool namesUid(const std::string& value, uint64_t uid) {
        const std::string wanted = std::to_string(uid);
        std::size_t at = 0;
        while ((at = value.find_first_of("0123456789", at)) != std::string::npos) {
            const std::size_t end = std::min(value.find_first_not_of("0123456789", at), value.size());
            if (value.compare(at, end - at, wanted) == 0) {
                return true;
            }
            at = end;
        }
        return false;
    }

    // The audio engine is not stopped from its own event thread: the main thread does it.
    void closeMicLater() {
        m_micClose = true;
        ::kill(::getpid(), SIGUSR1);
    }

    void cameraLater(bool open) {
        m_cameraWish = open ? 1 : 0;
        ::kill(::getpid(), SIGUSR1);
    }

    static constexpr int kNoResult = -1000;
    std::atomic<bool> m_micClose{false};
    std::atomic<int> m_cameraWish{-1};
    std::atomic<bool> m_removed{false};
    const uint64_t m_ownUid;
    const bool m_quiet;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_joinResult = kNoResult;
    uint64_t m_mid = 0;
    int m_status = 0;
    std::vector<std::pair<bool, kelo::video::UserKey>> m_memberChanges;
};

// A member's pictures as they arrive: how many, and the luma of the last one.
class ReceivedPictures : public kelo::video::IVideoWidget {
public:
    struct Last {
        uint64_t count = 0;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> luma;
    };

    void play(kelo::video::UserKey, const unsigned char* data, int len, int width, int height) override {
        if (data == nullptr || width <= 0 || height <= 0 || width > 8192 || height > 8192 ||
            static_cast<int64_t>(len) < static_cast<int64_t>(width) * height * 3 / 2) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_last.count;
        m_last.width = width;
        m_last.height = height;
        m_last.luma.assign(data, data + static_cast<std::size_t>(width) * height);
    }
    void showDebugInfo(kelo::video::UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}

    Last last() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    Last m_last;
};

// The luma of the synthetic camera's pictures of a number made at one size and scaled to another
// (BT.601 studio range, as an encoder sees the camera's picture), kept for one report: members
// that send one camera show the same numbers, and each is made and converted once.
using CameraPictures = std::map<std::tuple<uint32_t, int, int, int, int>, std::vector<uint8_t>>;

// Luma PSNR of a picture against the synthetic camera's picture of the number it shows, made
// again at the sizes a camera may have been opened at and scaled to the picture's: the best of
// them; 0 when it shows no number.
double psnrAgainstCamera(const ReceivedPictures::Last& shown, uint32_t& number, CameraPictures& made) {
    const int w = shown.width;
    const int h = shown.height;
    if (w < 32 || h < 16 || shown.luma.size() < static_cast<std::size_t>(w) * h) {
        return 0;
    }
    number = kelo::video::SyntheticCamera::readCounter(shown.luma.data(), w, std::max(2, 16 * h / 720));
    if (number > 10000000) {
        return 0;
    }
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    double best = 0;
    // A small picture reaches a player at the size it was made and is shown two or more times
    // as large.
    const std::vector<std::pair<int, int>> sizes = {{1280, 720}, {960, 540}, {640, 360}, {w, h},
                                                    {w / 2, h / 2}, {w / 3, h / 3}, {w / 4, h / 4}};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto& size = sizes[i];
        const bool triedAlready = std::find(sizes.begin(), sizes.begin() + i, size) != sizes.begin() + i;
        if (size.first < 32 || size.second < 16 || triedAlready) {
            continue;
        }
        std::vector<uint8_t>& luma = made[std::make_tuple(number, size.first, size.second, w, h)];
        if (luma.empty()) {
            cv::Mat drawn;
            kelo::video::SyntheticCamera::draw(number, size.first, size.second, drawn);
            cv::Mat picture;
            if (size.first == w && size.second == h) {
                picture = drawn;
            } else {
                cv::resize(drawn, picture, cv::Size(w, h), 0, 0, cv::INTER_AREA);
            }
            luma.resize(pixels);
            for (int row = 0; row < h; ++row) {
                const uint8_t* bgr = picture.ptr<uint8_t>(row);
                uint8_t* out = luma.data() + static_cast<std::size_t>(row) * w;
                for (int x = 0; x < w; ++x) {
                    out[x] = static_cast<uint8_t>(
                        ((66 * bgr[3 * x + 2] + 129 * bgr[3 * x + 1] + 25 * bgr[3 * x] + 128) >> 8) + 16);
                }
            }
        }
        const cv::Mat reference(h, w, CV_8UC1, luma.data());
        const cv::Mat got(h, w, CV_8UC1, const_cast<uint8_t*>(shown.luma.data()));
        const double mse = cv::norm(reference, got, cv::NORM_L2SQR) / static_cast<double>(pixels);
        best = std::max(best, mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse));
    }
    return best;
}

// The other members this member watches: a picture sink each, played while the member is in
// the meeting. The sinks live until the end of the process's meeting (a player may still hand
// over a picture after its stop).
class Watcher {
public:
    explicit Watcher(confkit::IMeeting* meeting) : m_meeting(meeting) {}

    void apply(const std::vector<std::pair<bool, kelo::video::UserKey>>& changes) {
        bool subscribe = false;
        for (const auto& change : changes) {
            const kelo::video::UserKey& key = change.second;
            const auto id = std::make_pair(key.uid, static_cast<uint32_t>(key.dt));
            Watched& watched = m_watched[id];
            if (!watched.sink) {
                watched.sink = std::make_unique<ReceivedPictures>();
                watched.key = key;
            }
            if (change.first && !watched.playing) {
                watched.playing = true;
                subscribe = true;
            } else if (!change.first && watched.playing) {
                watched.playing = false;
                if (watched.started) {
                    m_meeting->stopPlayVideo(watched.key, false);
                    watched.started = false;
                }
                subscribe = true;
            }
        }
        if (!subscribe) {
            return;
        }
        std::vector<kelo::video::UserKey> keys;
        for (auto& entry : m_watched) {
            if (entry.second.playing) {
                keys.push_back(entry.second.key);
            }
        }
        m_meeting->subscribeVideo(keys, false);
        for (auto& entry : m_watched) {
            Watched& watched = entry.second;
            if (watched.playing && !watched.started) {
                watched.started = m_meeting->startPlayVideo(watched.key, watched.sink.get(), false);
            }
        }
    }

    // One line for each member watched now.
    void report() {
        CameraPictures made;
        for (auto& entry : m_watched) {
            Watched& watched = entry.second;
            if (!watched.playing) {
                continue;
            }
            const ReceivedPictures::Last last = watched.sink->last();
            uint32_t number = 0;
            const double psnr = psnrAgainstCamera(last, number, made);
            char line[256];
            std::snprintf(line, sizeof(line), "pictures from %llu: %llu new, %llu in all, %dx%d, picture %u, PSNR %.1f dB",
                          static_cast<unsigned long long>(watched.key.uid),
                          static_cast<unsigned long long>(last.count - watched.reported),
                          static_cast<unsigned long long>(last.count), last.width, last.height, number, psnr);
            watched.reported = last.count;
            say(line);
        }
    }

    void stopAll() {
        for (auto& entry : m_watched) {
            if (entry.second.started) {
                m_meeting->stopPlayVideo(entry.second.key, false);
            }
            entry.second.playing = false;
            entry.second.started = false;
        }
    }

private:
    struct Watched {
        kelo::video::UserKey key;
        std::unique_ptr<ReceivedPictures> sink;
        bool playing = false;
        bool started = false;
        uint64_t reported = 0;
    };
    confkit::IMeeting* m_meeting;
    std::map<std::pair<uint64_t, uint32_t>, Watched> m_watched;
};

// What this member played over the last seconds, measured for the tone it listens for.
void reportHeard(const std::string& heardFile, double hz, int seconds) {
    std::vector<int16_t> samples;
    std::string error;
    if (!kelo::member::readWavTail(heardFile, static_cast<std::size_t>(seconds) * kelo::member::kToneRate, samples,
                                   error)) {
        say("heard: nothing (" + error + ")");
        return;
    }
    const kelo::member::ToneMeasure measure = kelo::member::measureTone(samples, hz);
    char line[160];
    std::snprintf(line, sizeof(line), "heard: %d Hz tone at SNR %.1f dB, rms %.0f", static_cast<int>(hz),
                  measure.snrDb, measure.rms);
    say(line);
}

// The meeting id of a code, through the room server; 0 when it has none.
uint64_t meetingOfCode(confkit::IMeeting* meeting, const std::string& code) {
    const Json::Value reply = JsonUtil::fromStringToValue(meeting->getMeetingIdByCode(code));
    if (JsonUtil::getJsonUInt32(JsonUtil::getMember(reply, "code")) != 0) {
        say("no meeting of code " + code + ": " + JsonUtil::toString(reply));
        return 0;
    }
    return JsonUtil::getJsonUInt64(JsonUtil::getMember(JsonUtil::getMember(reply, "data"), "id"));
}

std::string randomHex(std::size_t bytes);

// A further member of this process: a meeting library of its own, sending the camera and the
// tone, watching and hearing nobody.
class FurtherMember {
public:
    FurtherMember(uint64_t uid, std::string name) : m_uid(uid), m_name(std::move(name)), m_listener(uid, true) {
        m_meeting.init(&m_listener);
        m_meeting.setAppInfo(1, 4, 4, 2, "kelo-member-" + std::to_string(uid), "kelo-member");
        m_meeting.setLoginInfo(uid, randomHex(16), 1);
    }
    ~FurtherMember() {
        leave();
        m_meeting.release();
    }
    FurtherMember(const FurtherMember&) = delete;
    FurtherMember& operator=(const FurtherMember&) = delete;

    // Joins and starts sending; false (said) when the join fails.
    bool join(uint64_t mid) {
        m_meeting.joinMeeting(mid, std::string(), true, true, m_name);
        uint64_t joined = 0;
        const int result = m_listener.waitForJoin(std::chrono::seconds(60), joined);
        if (result != 0) {
            say("cannot join meeting " + std::to_string(mid) + " as " + std::to_string(m_uid) + ": result " +
                std::to_string(result));
            return false;
        }
        say("joined meeting " + std::to_string(joined) + " as " + std::to_string(m_uid));
        m_joined = true;
        confkit::MediaDeviceItem device;
        // It hears nobody: the meeting plays nothing for it.
        m_meeting.stopAudioPlay();
        m_meeting.notifyMicstatus(true);
        m_meeting.startAudioCapture(device);
        m_meeting.startCaptureVideo(1, 15, 0);
        return true;
    }

    // What the host asked of this member, acted on between the main thread's waits.
    void follow() {
        if (m_listener.takeMicClose() && m_meeting.isAudioCapturing()) {
            m_meeting.stopAudioCapture();
            say("microphone of " + std::to_string(m_uid) + " closed");
        }
        if (m_listener.removed()) {
            leave();
        }
    }

    void leave() {
        if (!m_joined) {
            return;
        }
        m_joined = false;
        m_meeting.stopCaptureVideo();
        m_meeting.stopAudioCapture();
        m_meeting.leaveMeeting();
        say("left as " + std::to_string(m_uid));
    }

private:
    const uint64_t m_uid;
    const std::string m_name;
    Listener m_listener;
    // Declared after its listener: released first.
    confkit::Confkit m_meeting;
    bool m_joined = false;
};

// The media engines of the further members of this process: the video library sends the
// process's one camera and the audio engine the process's one microphone (each made and encoded
// once for all of them); they hear nobody and play nothing. The member that watches and listens
// (realUid; 0 when none does) gets the real engines, and sends that one camera too unless it may
// share its screen, which the one camera does not send.
class FurtherMedia {
public:
    FurtherMedia(uint64_t realUid, bool realSendsCamera, std::vector<int16_t> sound)
        : m_realUid(realUid), m_realSendsCamera(realSendsCamera), m_tone(std::move(sound)) {
        confkit::setMediaEngineMaker([this](confkit::MediaHost& host, int avd, int vvd) { return make(host, avd, vvd); });
    }
    // After every further member was released.
    ~FurtherMedia() { confkit::setMediaEngineMaker(confkit::realMediaEngineMaker()); }
    FurtherMedia(const FurtherMedia&) = delete;
    FurtherMedia& operator=(const FurtherMedia&) = delete;

    kelo::member::SharedCamera& camera() { return m_camera; }
    const kelo::member::SharedTone& tone() const { return m_tone; }

private:
    kelo::video::IMediaEngine* make(confkit::MediaHost& host, int avd, int vvd) {
        const bool real = m_realUid != 0 && host.mediaIdentity().uid == m_realUid;
        confkit::MediaEngineParts parts;
        if (!real || m_realSendsCamera) {
            parts.sightkit.create = [this] {
                return kelo::video::SightkitFactory::CreateSightkitInterface(
                    [this] { return m_camera.makeCapture(); },
                    [this](kelo::video::ILenskit* capture) { m_camera.releaseCapture(capture); });
            };
        }
        if (!real) {
            parts.tonekit.create = [this](int id) { return m_tone.makeTonekit(id); };
            parts.tonekit.release = [this](int id) { m_tone.releaseTonekit(id); };
        }
        return new confkit::MediaEngine(&host, avd, vvd, std::move(parts));
    }

    const uint64_t m_realUid;
    const bool m_realSendsCamera;
    kelo::member::SharedCamera m_camera;
    kelo::member::SharedTone m_tone;
};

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
    // SIGUSR1: the host closed this member's microphone, or asked for its camera closed or open.
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (options.uid == 0) {
        options.uid = 5000000000ULL + static_cast<uint64_t>(::getpid());
    }
    setDefault("KELO_CAMERA_SOURCE", "synthetic");
    if (options.members > 1 || options.watchNobody) {
        // Many members on one machine: small pictures are cheap to make, encode and send.
        setDefault("KELO_CAMERA_MAX_SIZE", "320x180");
    }
    setDefault("KELO_CAPTURER", "synthetic");
    std::string toneFile;
    std::string heardFile;
    std::vector<int16_t> sound;
    if (std::getenv("KELO_AUDIO_DEVICE") == nullptr) {
        char name[] = "/tmp/kelo-member-tone-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || (::close(fd), !kelo::member::writeToneWav(name, options.toneHz, options.toneSeconds))) {
            std::fprintf(stderr, "kelo-member: cannot write the tone file\n");
            return 1;
        }
        toneFile = name;
        // The further members' one microphone sends the same tone from memory.
        if (options.members > 1 || options.watchNobody) {
            sound = kelo::member::beepingTone(options.toneHz,
                                              static_cast<std::size_t>(options.toneSeconds) * kelo::member::kToneRate);
        }
        ::setenv("KELO_AUDIO_DEVICE", "file", 1);
        ::setenv("KELO_AUDIO_IN", toneFile.c_str(), 1);
    }
    if (!toneFile.empty() && !options.watchNobody) {
        char heard[] = "/tmp/kelo-member-heard-XXXXXX";
        const int heardFd = ::mkstemp(heard);
        if (heardFd < 0) {
            std::fprintf(stderr, "kelo-member: cannot make the file of what it hears\n");
            std::remove(toneFile.c_str());
            return 1;
        }
        ::close(heardFd);
        heardFile = heard;
        ::setenv("KELO_AUDIO_OUT", heardFile.c_str(), 1);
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
        // Declared after the listener and released after the meeting library: the picture sinks
        // outlive every player.
        Watcher watcher(meeting);
        // The further members of this process, joined after the first, and their media (released
        // after them), made before the first joins: with --watch-nobody they are the first's too.
        std::unique_ptr<FurtherMedia> furtherMedia;
        if (options.members > 1 || options.watchNobody) {
            furtherMedia = std::make_unique<FurtherMedia>(options.watchNobody ? 0 : options.uid, !options.share,
                                                          std::move(sound));
        }
        std::vector<std::unique_ptr<FurtherMember>> further;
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
            if (options.watchNobody) {
                // It hears nobody: the meeting plays nothing for it.
                meeting->stopAudioPlay();
            } else {
                meeting->startAudioPlay(device);
            }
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
            // The further members' threads, which take the timer slack of the thread that starts
            // them, may wake a little after the time they asked for: the kernel then wakes the
            // sleeps of many members together (each member's transports pass over their sockets
            // every few milliseconds): 29 members take about a tenth less CPU.
            const int ownSlack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            ::prctl(PR_SET_TIMERSLACK, kFurtherTimerSlackNs, 0, 0, 0);
            for (int i = 2; i <= options.members; ++i) {
                further.push_back(std::make_unique<FurtherMember>(options.uid + static_cast<uint64_t>(i - 1),
                                                                  options.name + " " + std::to_string(i)));
                if (!further.back()->join(joined)) {
                    further.pop_back();
                }
            }
            if (ownSlack > 0) {
                ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(ownSlack), 0, 0, 0);
            }
            // The other members' comings and goings are acted on here, between the waits for a
            // stop signal, never on the library's threads that tell of them.
            constexpr auto kReportEvery = std::chrono::seconds(2);
            auto nextReport = std::chrono::steady_clock::now() + kReportEvery;
            for (;;) {
                siginfo_t info{};
                const timespec wait{0, 100 * 1000 * 1000};
                const int signal = sigtimedwait(&stopSignals, &info, &wait);
                if (signal == SIGTERM || signal == SIGINT) {
                    break;
                }
                const auto changes = listener.takeMemberChanges();
                if (!options.watchNobody) {
                    watcher.apply(changes);
                }
                const auto now = std::chrono::steady_clock::now();
                if (now >= nextReport) {
                    nextReport = now + kReportEvery;
                    watcher.report();
                    if (!heardFile.empty()) {
                        reportHeard(heardFile, options.listenHz, 2);
                        say("sound device late frames: " + std::to_string(kelo::video::lateTonekitDeviceFrames()));
                    }
                }
                if (listener.takeMicClose() && meeting->isAudioCapturing()) {
                    meeting->stopAudioCapture();
                    say("microphone closed");
                }
                const int cameraWish = listener.takeCameraWish();
                if (cameraWish == 0 && meeting->isVideoCapturing()) {
                    meeting->stopCaptureVideo();
                    say("camera closed");
                } else if (cameraWish == 1 && !meeting->isVideoCapturing()) {
                    meeting->startCaptureVideo(1, 15, 0);
                    say("camera opened");
                }
                for (const auto& member : further) {
                    member->follow();
                }
                if (furtherMedia) {
                    furtherMedia->camera().tick();
                }
            }
            say("leaving");
            for (const auto& member : further) {
                member->leave();
            }
            if (furtherMedia) {
                const kelo::member::SharedCamera& camera = furtherMedia->camera();
                say("one camera for the members: " + std::to_string(camera.framesEncoded()) +
                    " pictures encoded once, " + std::to_string(camera.framesHandedOn()) + " frames sent by them");
                const kelo::member::SharedTone& tone = furtherMedia->tone();
                say("one microphone for the further members: " + std::to_string(tone.framesEncoded()) +
                    " frames encoded once, " + std::to_string(tone.framesHandedOn()) + " frames sent by them");
            }
            watcher.stopAll();
            if (options.share) {
                meeting->stopShare();
            }
            meeting->stopCaptureVideo();
            meeting->stopAudioCapture();
            meeting->stopAudioPlay();
            meeting->leaveMeeting();
        }
        further.clear();
        // A meeting's media engine goes with its release: the first's may be one of theirs.
        confkit::ConfkitFactory::releaseMeetingInterface();
        furtherMedia.reset();
        say("left");
    }
    if (!toneFile.empty()) {
        std::remove(toneFile.c_str());
    }
    if (!heardFile.empty()) {
        std::remove(heardFile.c_str());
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
