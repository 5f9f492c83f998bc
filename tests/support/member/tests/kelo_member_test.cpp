// A whole meeting on one machine: kelo-cloud and kelo-member run as processes of their own; the
// test is the second member, built on the meeting library against kelo-cloud. It creates a
// meeting, kelo-member joins it by code, its camera's pictures arrive decoded and close to what
// the synthetic camera made, its tone is heard (SNR printed); the other way, kelo-member reports
// this member's pictures (PSNR) and tone (SNR) as it receives them; and on SIGTERM it leaves and
// exits 0.
#include "tests/child_process.h"
#include "tests/cloud_settings.h"
#include "member_report.h"
#include "tone_wav.h"

#include "camera_source.h"

#include <confkit/confkit.h>
#include <norvicore/json_util.h>

#include "support/audio_signals.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

constexpr uint64_t kHostUid = 9007199254745001ULL;
constexpr uint64_t kMemberUid = 9007199254745002ULL;
constexpr double kToneHz = 440;
// This member's own tone, which kelo-member listens for.
constexpr double kHostToneHz = 660;
// The length of kelo-member's tone file: silence after it.
constexpr int kMemberToneSeconds = 120;

// Deadlines of the meeting's steps (a loaded two-core machine, sanitizers).
constexpr auto kStepDeadline = 90s;

struct Event {
    uint64_t mid;
    int type;
    Json::Value detail;
};

class RecordingListener : public confkit::IMeetingListener {
public:
    void onMeetingEvent(uint64_t mid, int type, std::string detail) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({mid, type, JsonUtil::fromStringToValue(detail)});
        m_changed.notify_all();
    }

    // Waits for an event of that type whose detail member `name` reads `value` (any when empty).
    bool waitFor(int type, Event& out, const std::string& name = std::string(), const std::string& value = std::string()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kStepDeadline, [&] {
            for (const Event& e : m_events) {
                if (e.type == type &&
                    (name.empty() || JsonUtil::getJsonString(JsonUtil::getMember(e.detail, name)) == value)) {
                    out = e;
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Keeps the luma of each picture shown with the number the camera stamped into it.
class RecordingTile : public kelo::video::IVideoWidget {
public:
    struct Shown {
        uint32_t counter;
        std::vector<uint8_t> luma;
        int width;
        int height;
    };

    void play(kelo::video::UserKey, const unsigned char* data, int len, int width, int height) override {
        if (width <= 0 || height <= 0 || len < width * height * 3 / 2) {
            return;
        }
        const uint32_t counter = kelo::video::SyntheticCamera::readCounter(data, width, 16 * height / 720);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({counter, std::vector<uint8_t>(data, data + width * height), width, height});
    }
    void showDebugInfo(kelo::video::UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}

    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Shown> m_shown;
};

// Luma PSNR of a shown picture against the camera's picture of its number, made again (BT.601
// studio range); 0 when the number cannot be the camera's.
double lumaPsnr(const RecordingTile::Shown& shown) {
    if (shown.counter > 100000) {
        return 0;
    }
    kelo::video::SyntheticCamera camera;
    camera.open(0, 0);
    cv::Mat full;
    for (uint32_t made = 0; made <= shown.counter; ++made) {
        camera.read(full);
    }
    cv::Mat picture;
    cv::resize(full, picture, cv::Size(shown.width, shown.height), 0, 0, cv::INTER_AREA);
    double squared = 0;
    for (int row = 0; row < shown.height; ++row) {
        const uint8_t* bgr = picture.ptr<uint8_t>(row);
        for (int x = 0; x < shown.width; ++x) {
            const int luma = ((66 * bgr[3 * x + 2] + 129 * bgr[3 * x + 1] + 25 * bgr[3 * x] + 128) >> 8) + 16;
            const double d = luma - shown.luma[static_cast<std::size_t>(row) * shown.width + x];
            squared += d * d;
        }
    }
    const double mse = squared / (static_cast<double>(shown.width) * shown.height);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The first sample louder than the tone's quiet parts could be; -1 without one.
long firstLoud(const std::vector<int16_t>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(static_cast<int>(samples[i])) > 1500) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::string tempName(const char* stem) {
    std::string name = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd >= 0) {
        ::close(fd);
    }
    return name;
}

// kelo-cloud without RTMP, and this process as the host of a meeting made there: its camera is the
// synthetic one, its microphone a tone of kHostToneHz, and what it hears goes to a file.
class HostOfAMeeting : public ::testing::Test {
protected:
    void SetUp() override {
        // Each step's figures show as it ends, also in a run stopped from outside.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        cloud = std::make_unique<ChildProcess>(
            std::vector<std::string>{KELO_CLOUD_PROGRAM, "--no-rtmp", "--env-file", envFile});
        ASSERT_TRUE(cloud->started()) << cloud->error();
        ASSERT_TRUE(cloud->waitForLine("ready", line, kStepDeadline)) << cloud->output();
        ASSERT_GT(kelo::cloud::exportCloudSettings(envFile), 10);
        ::setenv("KELO_CAMERA_SOURCE", "synthetic", 1);
        ::setenv("KELO_AUDIO_DEVICE", "file", 1);
        ASSERT_TRUE(kelo::member::writeToneWav(hostTone, kHostToneHz, 120));
        ::setenv("KELO_AUDIO_IN", hostTone.c_str(), 1);
        ::setenv("KELO_AUDIO_OUT", heard.c_str(), 1);

        host = confkit::ConfkitFactory::getMeetingInterface();
        ASSERT_TRUE(host->init(&listener));
        host->setAppInfo(1, 4, 4, 2, "kelo-member-test-host", "test");
        host->setLoginInfo(kHostUid, "host-session", 1);
        host->createMeeting();
        Event created;
        ASSERT_TRUE(listener.waitFor(confkit::MEETING_EVENT_CREATE_RES, created));
        ASSERT_EQ(JsonUtil::getJsonString(JsonUtil::getMember(created.detail, "rescode")), "0");
        mid = created.mid;
        code = JsonUtil::getJsonString(JsonUtil::getMember(created.detail, "code"));
        ASSERT_FALSE(code.empty());
    }

    void TearDown() override {
        if (host != nullptr) {
            host->leaveMeeting();
            confkit::ConfkitFactory::releaseMeetingInterface();
        }
        if (cloud != nullptr && cloud->started()) {
            cloud->signal(SIGTERM);
            EXPECT_EQ(cloud->waitExit(kStepDeadline), 0) << cloud->output();
        }
        for (const std::string& name : {heard, hostTone}) {
            std::remove(name.c_str());
            std::remove(name.substr(0, name.size() - 4).c_str());
        }
        std::remove(envFile.c_str());
    }

    const std::string envFile = tempName("kelo-member-test-env");
    const std::string heard = tempName("kelo-member-test-heard") + ".wav";
    const std::string hostTone = tempName("kelo-member-test-tone") + ".wav";
    std::unique_ptr<ChildProcess> cloud;
    std::string line;
    RecordingListener listener;
    RecordingTile tile;
    confkit::IMeeting* host = nullptr;
    uint64_t mid = 0;
    std::string code;
};

TEST_F(HostOfAMeeting, JoinsByCodeItsPicturesAndToneArriveAndItLeavesOnSigterm) {
    host->startAudioPlay(confkit::MediaDeviceItem());

    // kelo-member, with the environment it would have from a shell: no audio settings.
    ChildProcess member({KELO_MEMBER_PROGRAM, "--code", code, "--uid", std::to_string(kMemberUid), "--name", "Robo",
                         "--env-file", envFile, "--tone-hz", "440", "--tone-seconds", std::to_string(kMemberToneSeconds)},
                        {"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT"});
    ASSERT_TRUE(member.started()) << member.error();
    const auto memberStarted = std::chrono::steady_clock::now();
    const auto sinceMemberStarted = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - memberStarted).count();
    };
    ASSERT_TRUE(member.waitForLine("joined meeting " + std::to_string(mid) + " as " + std::to_string(kMemberUid), line,
                                   kStepDeadline))
        << member.output();
    Event joined;
    ASSERT_TRUE(listener.waitFor(confkit::MEETING_EVENT_USER_JOIN, joined, "uid", std::to_string(kMemberUid)))
        << member.output();
    EXPECT_EQ(JsonUtil::getJsonString(JsonUtil::getMember(joined.detail, "name")), "Robo");

    // Its camera: pictures decoded here, close to what the synthetic camera made.
    const uint16_t dt = static_cast<uint16_t>(JsonUtil::getJsonUInt32(JsonUtil::getMember(joined.detail, "dt")));
    const kelo::video::UserKey key(kMemberUid, 1, dt);
    host->subscribeVideo({key}, false);
    ASSERT_TRUE(host->startPlayVideo(key, &tile, false));
    const auto deadline = std::chrono::steady_clock::now() + kStepDeadline;
    while (tile.count() < 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const std::vector<RecordingTile::Shown> shown = tile.shown();
    ASSERT_GE(shown.size(), 20u) << member.output();
    std::vector<double> psnr;
    for (std::size_t i = shown.size() - 10; i < shown.size(); ++i) {
        psnr.push_back(lumaPsnr(shown[i]));
    }
    const double worst = *std::min_element(psnr.begin(), psnr.end());
    std::printf("pictures shown %zu, %dx%d, worst luma PSNR of the last 10: %.1f dB (%.1f s after kelo-member "
                "started)\n",
                shown.size(), shown.back().width, shown.back().height, worst, sinceMemberStarted());
    EXPECT_GE(worst, 25.0);

    // Its tone: 4 s heard from its start on, then this member stops listening.
    const std::size_t rate = kelo::member::kToneRate;
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the member's start-up (camera, encoder, first pictures) runs several
    // times slower than real time and holds its sound off for seconds after the first beeps; the
    // beeps come steadily again after that. So the tone is judged over the last 4 s heard, once
    // 15 s have come since it began, and never past the middle of its tone file: the sanitizer's
    // start-up can take longer than the file lasts, and after it kelo-member sends silence.
    const std::size_t heardAtLeast = 15 * rate;
    const std::size_t judgedUntil = static_cast<std::size_t>(kMemberToneSeconds / 2) * rate;
#else
    const std::size_t heardAtLeast = 5 * rate;
#endif
    std::vector<int16_t> samples;
    std::string error;
    long start = -1;
    const auto toneDeadline = std::chrono::steady_clock::now() + kStepDeadline;
    while (std::chrono::steady_clock::now() < toneDeadline) {
        samples.clear();
        if (kelo::member::readMonoWav(heard, samples, error) && (start = firstLoud(samples)) >= 0 &&
            samples.size() >= static_cast<std::size_t>(start) + heardAtLeast) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    host->stopPlayVideo(key, false);
    host->stopAudioPlay();
    ASSERT_TRUE(kelo::member::readMonoWav(heard, samples, error)) << error;
    start = firstLoud(samples);
    ASSERT_GE(start, 0) << "no tone heard in " << samples.size() << " samples";
    ASSERT_GE(samples.size(), static_cast<std::size_t>(start) + heardAtLeast);
    // A second after it began (the gain control settles), 4 s of what was heard against 3 s of
    // the tone, at the lag within one beep where they match best.
#if defined(__SANITIZE_THREAD__)
    const std::size_t from = std::min(samples.size(), static_cast<std::size_t>(start) + judgedUntil) - 4 * rate;
#else
    const std::size_t from = static_cast<std::size_t>(start) + rate;
#endif
    const std::vector<int16_t> received(samples.begin() + from, samples.begin() + from + 4 * rate);
    const std::vector<int16_t> sent = kelo::member::beepingTone(kToneHz, 3 * rate);
    const std::size_t lag = kelo::test::bestLag(sent, received, rate);
    // Per 20 ms of sound: a frame that a loaded machine played late or concealed counts as one
    // poor segment, so the median and the share of good segments are what is judged.
    std::vector<double> snrs = kelo::test::segmentSnrsDb(sent, received, lag, 0, sent.size());
    ASSERT_FALSE(snrs.empty());
    std::sort(snrs.begin(), snrs.end());
    const double median = snrs[snrs.size() / 2];
    const double good = static_cast<double>(std::count_if(snrs.begin(), snrs.end(), [](double v) { return v >= 10; })) /
                        static_cast<double>(snrs.size());
    std::printf("tone heard: SNR %.1f dB (median of %zu segments of 20 ms), %.0f %% of them at 10 dB or more; first "
                "beep %.1f s into the %.1f s heard, judged from %.1f s after it (%.1f s after kelo-member started)\n",
                median, snrs.size(), 100 * good, double(start) / rate, double(samples.size()) / rate,
                double(from - static_cast<std::size_t>(start)) / rate, sinceMemberStarted());
    EXPECT_GE(median, 15.0);
    EXPECT_GE(good, 0.6);

    // The other way: this member's camera and tone, as kelo-member reports them.
    host->startCaptureVideo(1, 15, 0);
    host->notifyMicstatus(true);
    host->startAudioCapture(confkit::MediaDeviceItem());
    kelo::member::PicturesReport pictures;
    ASSERT_TRUE(member.waitForLine(
        [&](const std::string& l) {
            return kelo::member::parsePicturesReport(l, pictures) && pictures.uid == kHostUid && pictures.fresh > 0 &&
                   pictures.psnrDb >= 20.0;
        },
        line, kStepDeadline))
        << member.output();
    std::printf("kelo-member received this member's pictures: %s\n", line.c_str());
    kelo::member::HeardReport tone;
    std::string toneLine;
    EXPECT_TRUE(member.waitForLine(
        [&](const std::string& l) { return kelo::member::parseHeardReport(l, tone) && tone.snrDb >= 10.0; }, toneLine,
        kStepDeadline))
        << member.output();
    EXPECT_EQ(tone.hz, static_cast<int>(kHostToneHz));
    std::printf("kelo-member heard this member's tone: %s\n", toneLine.c_str());
    host->stopAudioCapture();
    host->stopCaptureVideo();

    // Leaving: SIGTERM, its leave reaches this member, and it exits 0 with its threads joined.
    member.signal(SIGTERM);
    EXPECT_EQ(member.waitExit(kStepDeadline), 0) << member.output();
    Event left;
    EXPECT_TRUE(listener.waitFor(confkit::MEETING_EVENT_USER_LEAVE, left, "uid", std::to_string(kMemberUid)));
    ASSERT_TRUE(member.waitForLine("threads at start ", line, 10s)) << member.output();
    std::smatch counts;
    ASSERT_TRUE(std::regex_match(line, counts, std::regex(R"(threads at start (\d+), at the end (\d+):.*)"))) << line;
    // Besides the threads it started with, only the base library's four shared workers, which
    // live as long as the process.
    EXPECT_LE(std::stoi(counts[2]), std::stoi(counts[1]) + 4) << line;
}

// Many members in one process (--members): each joins with a uid and a name of its own, the
// further ones' cameras reach the others as small pictures, made and encoded once in the process
// and sent by each of them, and SIGTERM takes every one of them out of the meeting.
TEST(KeloMember, MembersOfOneProcessEachJoinSendPicturesAndLeave) {
    const std::string envFile = tempName("kelo-member-test-env");
    ChildProcess cloud({KELO_CLOUD_PROGRAM, "--no-rtmp", "--env-file", envFile});
    ASSERT_TRUE(cloud.started()) << cloud.error();
    std::string line;
    ASSERT_TRUE(cloud.waitForLine("ready", line, kStepDeadline)) << cloud.output();
    kelo::cloud::exportCloudSettings(envFile);
    ::setenv("KELO_CAMERA_SOURCE", "synthetic", 1);
    ::setenv("KELO_AUDIO_DEVICE", "null", 1);

    RecordingListener listener;
    RecordingTile tile;
    confkit::IMeeting* host = confkit::ConfkitFactory::getMeetingInterface();
    ASSERT_TRUE(host->init(&listener));
    host->setAppInfo(1, 4, 4, 2, "kelo-member-test-host", "test");
    host->setLoginInfo(kHostUid, "host-session", 1);
    host->createMeeting();
    Event created;
    ASSERT_TRUE(listener.waitFor(confkit::MEETING_EVENT_CREATE_RES, created));
    const uint64_t mid = created.mid;
    const std::string code = JsonUtil::getJsonString(JsonUtil::getMember(created.detail, "code"));

    constexpr int kMembers = 3;
    ChildProcess member({KELO_MEMBER_PROGRAM, "--code", code, "--uid", std::to_string(kMemberUid), "--name", "Robo",
                         "--env-file", envFile, "--members", std::to_string(kMembers)},
                        {"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT", "KELO_CAMERA_MAX_SIZE"});
    ASSERT_TRUE(member.started()) << member.error();
    Event joined;
    for (int i = 0; i < kMembers; ++i) {
        const std::string uid = std::to_string(kMemberUid + static_cast<uint64_t>(i));
        ASSERT_TRUE(member.waitForLine("joined meeting " + std::to_string(mid) + " as " + uid, line, kStepDeadline))
            << member.output();
        ASSERT_TRUE(listener.waitFor(confkit::MEETING_EVENT_USER_JOIN, joined, "uid", uid)) << member.output();
        EXPECT_EQ(JsonUtil::getJsonString(JsonUtil::getMember(joined.detail, "name")),
                  i == 0 ? std::string("Robo") : "Robo " + std::to_string(i + 1));
    }

    // The further members' cameras: pictures that change, made at most 320x180 (a player shows a
    // picture that small at twice its size or more).
    const uint16_t dt = static_cast<uint16_t>(JsonUtil::getJsonUInt32(JsonUtil::getMember(joined.detail, "dt")));
    const kelo::video::UserKey second(kMemberUid + 1, 1, dt);
    const kelo::video::UserKey key(kMemberUid + kMembers - 1, 1, dt);
    RecordingTile secondTile;
    host->subscribeVideo({second, key}, false);
    ASSERT_TRUE(host->startPlayVideo(second, &secondTile, false));
    ASSERT_TRUE(host->startPlayVideo(key, &tile, false));
    const auto deadline = std::chrono::steady_clock::now() + kStepDeadline;
    while ((tile.count() < 20 || secondTile.count() < 20) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    for (RecordingTile* played : {&secondTile, &tile}) {
        const std::vector<RecordingTile::Shown> shown = played->shown();
        ASSERT_GE(shown.size(), 20u) << member.output();
        EXPECT_GT(shown.back().counter, shown[shown.size() - 10].counter);
        EXPECT_LE(shown.back().width, 640);
        EXPECT_LE(shown.back().height, 360);
        std::printf("pictures of the %s member: %zu, shown at %dx%d, picture %u\n",
                    played == &tile ? "third" : "second", shown.size(), shown.back().width, shown.back().height,
                    shown.back().counter);
    }
    host->stopPlayVideo(second, false);
    host->stopPlayVideo(key, false);

    member.signal(SIGTERM);
    EXPECT_EQ(member.waitExit(kStepDeadline), 0) << member.output();
    for (int i = 0; i < kMembers; ++i) {
        Event left;
        EXPECT_TRUE(listener.waitFor(confkit::MEETING_EVENT_USER_LEAVE, left, "uid",
                                     std::to_string(kMemberUid + static_cast<uint64_t>(i))))
            << member.output();
    }
    // The members sent the camera's pictures, each encoded once, and the two further ones the
    // microphone's frames (silence here), each encoded once.
    ASSERT_TRUE(member.waitForLine("one camera for the members: ", line, 10s)) << member.output();
    std::smatch camera;
    ASSERT_TRUE(std::regex_match(line, camera,
                                 std::regex(R"(one camera for the members: (\d+) pictures encoded once, (\d+) frames sent by them)")))
        << line;
    std::printf("%s\n", line.c_str());
    EXPECT_GT(std::stoull(camera[1]), 0u) << line;
    EXPECT_GT(std::stoull(camera[2]), std::stoull(camera[1])) << line;
    ASSERT_TRUE(member.waitForLine("one microphone for the further members: ", line, 10s)) << member.output();
    std::smatch microphone;
    ASSERT_TRUE(std::regex_match(
        line, microphone,
        std::regex(R"(one microphone for the further members: (\d+) frames encoded once, (\d+) frames sent by them)")))
        << line;
    std::printf("%s\n", line.c_str());
    EXPECT_GT(std::stoull(microphone[1]), 0u) << line;
    EXPECT_GT(std::stoull(microphone[2]), std::stoull(microphone[1])) << line;
    ASSERT_TRUE(member.waitForLine("threads at start ", line, 10s)) << member.output();
    std::smatch counts;
    ASSERT_TRUE(std::regex_match(line, counts, std::regex(R"(threads at start (\d+), at the end (\d+):.*)"))) << line;
    EXPECT_LE(std::stoi(counts[2]), std::stoi(counts[1]) + 4) << line;

    host->leaveMeeting();
    confkit::ConfkitFactory::releaseMeetingInterface();
    cloud.signal(SIGTERM);
    EXPECT_EQ(cloud.waitExit(kStepDeadline), 0) << cloud.output();
    std::remove(envFile.c_str());
}

// --watch-nobody: the process's first member, too, sends the camera and the tone and watches and
// hears nobody. It joins and this member gets its pictures and hears its tone, while in 4 s of its
// camera (60 pictures at 15 a second, time enough for two reports) it reports no pictures of this
// member's camera and nothing heard; it leaves on SIGTERM.
TEST_F(HostOfAMeeting, WatchingNobodyItSendsButReportsNothingSeenOrHeard) {
    // What a watching member would report: this member's camera and tone.
    host->startAudioPlay(confkit::MediaDeviceItem());
    host->startCaptureVideo(1, 15, 0);
    host->notifyMicstatus(true);
    host->startAudioCapture(confkit::MediaDeviceItem());

    ChildProcess member({KELO_MEMBER_PROGRAM, "--code", code, "--uid", std::to_string(kMemberUid), "--name", "Robo",
                         "--env-file", envFile, "--tone-hz", "440", "--watch-nobody"},
                        {"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT", "KELO_CAMERA_MAX_SIZE"});
    ASSERT_TRUE(member.started()) << member.error();
    ASSERT_TRUE(member.waitForLine("joined meeting " + std::to_string(mid) + " as " + std::to_string(kMemberUid), line,
                                   kStepDeadline))
        << member.output();
    Event joined;
    ASSERT_TRUE(listener.waitFor(confkit::MEETING_EVENT_USER_JOIN, joined, "uid", std::to_string(kMemberUid)))
        << member.output();

    // It sends: its camera's pictures go on, and its tone is heard here.
    const uint16_t dt = static_cast<uint16_t>(JsonUtil::getJsonUInt32(JsonUtil::getMember(joined.detail, "dt")));
    const kelo::video::UserKey key(kMemberUid, 1, dt);
    host->subscribeVideo({key}, false);
    ASSERT_TRUE(host->startPlayVideo(key, &tile, false));
    const auto cameraSpan = [&] {
        const std::vector<RecordingTile::Shown> shown = tile.shown();
        return shown.size() < 2 || shown.back().counter > 100000 ? 0u : shown.back().counter - shown.front().counter;
    };
    std::vector<int16_t> samples;
    std::string error;
    const auto toneHeard = [&] {
        samples.clear();
        return kelo::member::readMonoWav(heard, samples, error) && firstLoud(samples) >= 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + kStepDeadline;
    while ((cameraSpan() < 60 || !toneHeard()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    host->stopPlayVideo(key, false);
    EXPECT_GE(cameraSpan(), 60u) << tile.count() << " pictures\n" << member.output();
    EXPECT_TRUE(toneHeard()) << "no tone in " << samples.size() << " samples heard (" << error << ")";
    std::printf("its camera: %zu pictures, numbers %u apart; its tone heard here: %s\n", tile.count(), cameraSpan(),
                toneHeard() ? "yes" : "no");

    // It reports nothing seen or heard.
    for (const std::string& reported : member.lines()) {
        kelo::member::PicturesReport pictures;
        kelo::member::HeardReport tone;
        EXPECT_FALSE(kelo::member::parsePicturesReport(reported, pictures)) << reported;
        EXPECT_FALSE(kelo::member::parseHeardReport(reported, tone)) << reported;
    }
    host->stopAudioCapture();
    host->stopCaptureVideo();
    host->stopAudioPlay();

    member.signal(SIGTERM);
    EXPECT_EQ(member.waitExit(kStepDeadline), 0) << member.output();
    Event left;
    EXPECT_TRUE(listener.waitFor(confkit::MEETING_EVENT_USER_LEAVE, left, "uid", std::to_string(kMemberUid)));
    ASSERT_TRUE(member.waitForLine("threads at start ", line, 10s)) << member.output();
}

} // namespace
