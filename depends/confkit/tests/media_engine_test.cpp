// The media engine's routing by the vendor codes over recording engines: for every audio and video
// vendor code 0 to 3, each operation reaches the engine it belongs to (the audio engine, the video
// library or the bridge) and no other; the unsupported codes, meeting id 0, the missing
// microphone, the bridge made for video only, the order of release, and the engines' errors
// reaching the meeting's listener through the error maps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine_error_maps.h"
#include "fake_media_host.h"
#include "media_engine.h"
#include "media_engine_factory.h"
#include "media_engine_fakes.h"
#include "media_handler.h"
#include "support/fake_rtc_engine.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

using confkit::MediaDeviceItem;
using confkit::MediaEngine;
using kelo::test::waitUntil;
using kelo::video::UserKey;

namespace media_engine_test {

// The main test walks a table of operations over the sixteen pairs of audio and video codes. A
// Route works out from the pair which engines should answer, a Slot performs one operation and
// predicts its log lines and its answer from the Route, and the test compares both with what
// EngineFakes recorded. Slots share one engine and build on each other, so their order is part of
// the table. The other tests cover single cases with the same start() and stop(), while the last
// two use the real bridge binding and the factory.
constexpr uint64_t kOwnUid = 42;
constexpr uint64_t kMid = 77;
// Appears as "42-3" in log lines of the audio engine and the video library and as plain "42" in
// those of the bridge.
const UserKey kOwn(kOwnUid, 1, 3);
const UserKey kMember(7, 1, 3);

// Turns the log into indented lines for failure messages, since a mismatch between two long
// vectors is hard to read otherwise.
std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// Answers are compared as text, so booleans become "true" or "false" here. The log lines use
// flag() with 1 and 0 instead.
std::string yes(bool value) { return value ? "true" : "false"; }

// A media engine over the recording engines, with an allocation service on loopback that names
// one access point.
class MediaEngineFixture : public ::testing::Test {
protected:
    MediaEngineFixture()
    {
        // The port given here, 7002, is what later appears at the end of the expected "tonekit
        // joinSession 77 42-3 7002".
        server.on("POST", "/api/v1/session/alloc",
                  kelo::test::HttpReply{
                      200, R"({"code":0,"data":{"servers":{"aps":[{"ip":"10.0.0.2","port":7002,"load":1,"maxLoad":9}]}}})"});
    }

    // Built anew for each engine, with the address the loopback server is listening on; plain HTTP
    // must be allowed for it.
    confkit::APAllocSettings alloc() const
    {
        confkit::APAllocSettings settings;
        settings.baseUrl = server.url("");
        settings.allowPlainHttp = true;
        settings.attempts = 1;
        return settings;
    }

    // Made and initialised as the controller does after the join answer.
    std::unique_ptr<MediaEngine> start(int avd, int vvd)
    {
        // The engine keeps using host and fakes, both fixture members, so it has to be gone before
        // the fixture is. Tests see to that by calling stop() or by letting the pointer go out of
        // scope.
        std::unique_ptr<MediaEngine> engine(new MediaEngine(&host, avd, vvd, fakes.parts(alloc())));
        kelo::video::VideoUserInfo info;
        info.key = kOwn;
        info.cookie = "cookie";
        info.mid = kMid;
        // Video is brought up before audio, which is why the video library's lines come first in
        // the expected log of the routing test.
        engine->initVideo(info);
        engine->initAudio(kOwn, 16000, 1);
        // Gives the host the finished engine, so that it is known there before the test performs
        // its first operation.
        host.setEngine(engine.get());
        return engine;
    }

    void stop(std::unique_ptr<MediaEngine>& engine)
    {
        // The host holds a raw pointer, so it has to forget the engine before the engine is
        // deleted. Callbacks during destruction then find no engine there instead of a
        // half-destroyed one.
        host.setEngine(nullptr);
        engine.reset();
    }

    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    kelo::test::HttpServer server;
    FakeMediaHost host{kOwnUid, kMid};
    EngineFakes fakes;
};

// Which engine a pair of vendor codes brings up.
struct Route {
    int avd;
    int vvd;
    bool ownAudio;    // Tonekit: avd 0 and 1
    bool bridgeAudio; // the bridge, initialised: avd 2
    bool ownVideo;    // the video library: vvd 0, 1 and 3
    bool bridgeVideo; // vvd 2 over an initialised bridge (avd 2 too)

    Route(int a, int v)
        : avd(a), vvd(v), ownAudio(a == 0 || a == 1), bridgeAudio(a == 2), ownVideo(v == 0 || v == 1 || v == 3),
          bridgeVideo(v == 2 && a == 2)
    {
    }
};

// The converting constructor lets a slot return just its lines when the operation has no answer;
// the result then stays empty and matches the empty text its call returns.
struct Outcome {
    Outcome(std::vector<std::string> l, std::string r = std::string()) : lines(std::move(l)), result(std::move(r)) {}
    std::vector<std::string> lines;
    std::string result; // "" for operations without an answer
};

// The call performs one operation and turns the answer into text, while expect derives lines and
// answer from the Route alone. Keeping the two apart means that one row serves all pairs of codes.
struct Slot {
    const char* name;
    std::function<std::string(MediaEngine&)> call;
    std::function<Outcome(const Route&)> expect;
};

// Lines when a condition holds.
std::vector<std::string> when(bool condition, std::vector<std::string> lines)
{
    return condition ? lines : std::vector<std::string>();
}

// Joins two lists in order, and the log is compared in order as well, so the sequence of the terms
// in a row states which engine has to be called first. The left side is taken by value and the
// caller's list stays unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The recorders log the index and not the name, so device(2) appears in a line simply as 2.
MediaDeviceItem device(int index)
{
    MediaDeviceItem item;
    item.index = index;
    item.name = "device " + std::to_string(index);
    return item;
}

// The slots in the order a meeting uses them; each runs on the engine left by the rows above.
std::vector<Slot> routingTable(kelo::test::ManualClock& clock)
{
    using R = const Route&;
    return {
        {"joinChannel",
         [&clock](MediaEngine& e) {
             e.joinChannel(kMid);
             clock.advance(10);  // the allocation request leaves at the worker's next scan
             return std::string();
         },
         [](R r) -> Outcome {
             // The bridge needs no access point and is joined with the meeting id as channel name.
             // Tonekit's line carries port 7002 from the allocation answer and so may arrive after
             // the call has returned.
             return {when(r.ownAudio, {"tonekit joinSession 77 42-3 7002"}) +
                     when(r.bridgeAudio, {"bridge joinChannel 77 42"})};
         }},
        {"startAudioCapture", [](MediaEngine& e) { return yes(e.startAudioCapture(device(2))); },
         [](R r) -> Outcome {
             // A microphone that opens is also announced to the video library, where status 0
             // means that audio is on. With audio code 3 nothing opens, so the library is told
             // nothing and the answer is false.
             return {when(r.ownAudio, {"tonekit startCapture 2"}) +
                         when(r.bridgeAudio, {"bridge startAudioCapture 2"}) +
                         when((r.ownAudio || r.bridgeAudio) && r.ownVideo, {"sightkit setAudioStatus 0"}),
                     yes(r.ownAudio || r.bridgeAudio)};
         }},
        {"isAudioCapturing", [](MediaEngine& e) { return yes(e.isAudioCapturing()); },
         [](R r) -> Outcome {
             // The bridge is not asked: code 2 answers true without a line, after the capture
             // start in the row above. Tonekit is asked, and its line appears.
             return {when(r.ownAudio, {"tonekit isCapturing"}), yes(r.ownAudio || r.avd == 2)};
         }},
        {"stopAudioCapture", [](MediaEngine& e) { return yes(e.stopAudioCapture()); },
         [](R r) -> Outcome {
             // Mirror of the start row: the audio engine first, then status 1 to the video library
             // to say that audio is off.
             return {when(r.ownAudio, {"tonekit stopCapture"}) + when(r.bridgeAudio, {"bridge stopAudioCapture"}) +
                         when((r.ownAudio || r.bridgeAudio) && r.ownVideo, {"sightkit setAudioStatus 1"}),
                     yes(r.ownAudio || r.bridgeAudio)};
         }},
        {"startAudioPlay", [](MediaEngine& e) { return yes(e.startAudioPlay(device(3))); },
         [](R r) -> Outcome {
             return {when(r.ownAudio, {"tonekit startPlay 3"}) + when(r.bridgeAudio, {"bridge startAudioPlay 3"}),
                     yes(r.ownAudio || r.bridgeAudio)};
         }},
        {"isAudioPlaying", [](MediaEngine& e) { return yes(e.isAudioPlaying()); },
         [](R r) -> Outcome { return {{}, yes(r.ownAudio)}; }},
        {"stopAudioPlay", [](MediaEngine& e) { return yes(e.stopAudioPlay()); },
         [](R r) -> Outcome {
             return {when(r.ownAudio, {"tonekit stopPlay"}) + when(r.bridgeAudio, {"bridge stopAudioPlay"}),
                     yes(r.ownAudio || r.bridgeAudio)};
         }},
        {"audioQuery1", [](MediaEngine& e) { return std::to_string(e.audioQuery1(1, 2, 3)); },
         [](R r) -> Outcome { return {when(r.ownAudio, {"tonekit audioQuery1"}), r.ownAudio ? "15" : "-1"}; }},
        {"audioQuery2", [](MediaEngine& e) { return std::to_string(e.audioQuery2(1, 2, 3)); },
         [](R r) -> Outcome { return {when(r.ownAudio, {"tonekit audioQuery2"}), r.ownAudio ? "17" : "-1"}; }},
        {"getAudioEngineNetLevel", [](MediaEngine& e) { return std::to_string(e.getAudioEngineNetLevel()); },
         [](R r) -> Outcome {
             return {when(r.ownAudio, {"tonekit getNetLevel"}) + when(r.bridgeAudio, {"bridge getNetLevel"}),
                     r.ownAudio ? "4" : r.bridgeAudio ? "5" : "-1"};
         }},
        {"getDeviceList",
         [](MediaEngine& e) {
             std::vector<MediaDeviceItem> cameras, speakers;
             // The microphone list is null here. The bridge is still asked, but with no list to
             // look at nothing is said to the video library about a missing microphone, so no
             // status line is expected even for audio 2 with video 0.
             e.getDeviceList(&cameras, nullptr, &speakers);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.bridgeAudio, {"bridge getDeviceList"})}; }},
        {"startAudioRecording",
         [](MediaEngine& e) {
             e.startAudioRecording("/tmp/meeting.wav", 2);
             return std::string();
         },
         [](R r) -> Outcome {
             // The quality 2 goes to the bridge alone; Tonekit receives the path without it.
             return {when(r.ownAudio, {"tonekit startAudioRecording /tmp/meeting.wav"}) +
                     when(r.bridgeAudio, {"bridge startAudioRecording /tmp/meeting.wav 2"})};
         }},
        {"stopAudioRecording",
         [](MediaEngine& e) {
             e.stopAudioRecording();
             return std::string();
         },
         [](R r) -> Outcome {
             return {when(r.ownAudio, {"tonekit stopAudioRecording"}) + when(r.bridgeAudio, {"bridge stopAudioRecording"})};
         }},
        {"setSpeakerphoneEnable", [](MediaEngine& e) { return yes(e.setSpeakerphoneEnable(true)); },
         [](R r) -> Outcome {
             // Over Tonekit the request is answered with true although nothing is called. Just
             // audio code 3 gets false.
             return {when(r.bridgeAudio, {"bridge setSpeakerphoneEnable 1"}), yes(r.ownAudio || r.bridgeAudio)};
         }},
        {"resetAudio",
         [](MediaEngine& e) {
             e.resetAudio(0, 0, 0);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownAudio, {"tonekit reset"})}; }},
        {"addUser camera",
         [](MediaEngine& e) {
             // A user on channel 1 concerns both engines: Tonekit is told first, then the video
             // library with video=1.
             e.addUser(kMember, 1, 0, 0);
             return std::string();
         },
         [](R r) -> Outcome {
             return {when(r.ownAudio, {"tonekit addUser 7-3 1 0"}) + when(r.ownVideo, {"sightkit addUser 7-3 1 video=1"})};
         }},
        {"addUser share",
         [](MediaEngine& e) {
             // On channel 2, the shared screen, the audio engine is left out and the video library
             // gets video=0.
             e.addUser(kMember, 2, 1, 0);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit addUser 7-3 2 video=0"})}; }},
        {"removeUser",
         [](MediaEngine& e) {
             e.removeUser(kMember, 1);
             return std::string();
         },
         [](R r) -> Outcome {
             // Both engines are told for channel 1, in the same order as when the user was added.
             return {when(r.ownAudio, {"tonekit removeUser 7-3 1"}) + when(r.ownVideo, {"sightkit removeUser 7-3 1"})};
         }},
        {"audioInfoText", [](MediaEngine& e) { return "[" + e.audioInfoText() + "]"; },
         [](R) -> Outcome { return {{}, "[]"}; }},
        {"setVideoConfig",
         [](MediaEngine& e) {
             kelo::video::VideoConfig config;
             config.deviceid = 2;
             e.setVideoConfig(config);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit setConfig 2"})}; }},
        {"joinSession",
         [](MediaEngine& e) {
             e.joinSession(kMid);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit joinSession 77"})}; }},
        {"subscribe",
         [](MediaEngine& e) {
             e.subscribe({kMember}, {}, 7, 1);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit subscribe 1 0 7 share=1"})}; }},
        {"startShare",
         [](MediaEngine& e) {
             e.startShare();
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit startShare"})}; }},
        {"stopShare",
         [](MediaEngine& e) {
             e.stopShare();
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit stopShare"})}; }},
        {"startVideoCapture",
         [](MediaEngine& e) {
             e.startVideoCapture(1, 15, 0);
             return std::string();
         },
         [](R r) -> Outcome {
             // Quality 1 and frame rate 15 are passed to the bridge, while the library's start
             // takes no arguments. With video 2 but another audio code neither line appears.
             return {when(r.ownVideo, {"sightkit startCapture"}) + when(r.bridgeVideo, {"bridge startVideoCapture 1 15"})};
         }},
        {"isVideoCapturing", [](MediaEngine& e) { return yes(e.isVideoCapturing()); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit isCapturing"}), yes(r.ownVideo)}; }},
        {"switchCamera",
         [](MediaEngine& e) {
             e.switchCamera();
             return std::string();
         },
         [](R r) -> Outcome {
             return {when(r.ownVideo, {"sightkit changeCamera"}) + when(r.bridgeVideo, {"bridge switchCamera"})};
         }},
        {"stopVideoCapture",
         [](MediaEngine& e) {
             e.stopVideoCapture();
             return std::string();
         },
         [](R r) -> Outcome {
             return {when(r.ownVideo, {"sightkit stopCapture"}) + when(r.bridgeVideo, {"bridge stopVideoCapture"})};
         }},
        // Plays go by the member's vendor code, not the meeting's.
        {"startVideoPlay own member",
         [](MediaEngine& e) { return yes(e.startVideoPlay(kMember, 1, nullptr, false, 1, "rtmp://v/7")); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit startPlay 7-3 1 rtmp://v/7"}), yes(r.ownVideo)}; }},
        {"startVideoPlay own share",
         [](MediaEngine& e) { return yes(e.startVideoPlay(kMember, 3, nullptr, true, 2, "rtmp://p/7")); },
         [](R r) -> Outcome {
             // Here the member's code is 3 and the fifth argument 2, so the 2 in the line shows
             // which of them is passed on. The share flag selects the PPT call.
             return {when(r.ownVideo, {"sightkit startPlayPPT 7-3 2 rtmp://p/7"}), yes(r.ownVideo)};
         }},
        {"startVideoPlay bridge member",
         [](MediaEngine& e) { return yes(e.startVideoPlay(kMember, 2, nullptr, false, 0, "")); },
         [](R r) -> Outcome { return {when(r.avd == 2, {"bridge startVideoPlay 7"}), yes(r.avd == 2)}; }},
        {"isVideoPlaying", [](MediaEngine& e) { return yes(e.isVideoPlaying(kMember, 0)); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit isPlaying 7-3"}), yes(r.ownVideo)}; }},
        {"stopVideoPlay own member", [](MediaEngine& e) { return yes(e.stopVideoPlay(kMember, 0, false)); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit stopPlay 7-3"}), yes(r.ownVideo)}; }},
        {"stopVideoPlay own share", [](MediaEngine& e) { return yes(e.stopVideoPlay(kMember, 1, true)); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit stopPlayPPT 7-3"}), yes(r.ownVideo)}; }},
        {"stopVideoPlay bridge member", [](MediaEngine& e) { return yes(e.stopVideoPlay(kMember, 2, false)); },
         [](R r) -> Outcome { return {when(r.avd == 2, {"bridge stopVideoPlay 7"}), yes(r.avd == 2)}; }},
        {"getVideoLinkStatus", [](MediaEngine& e) { return std::to_string(e.getVideoLinkStatus(true)); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit getNetStatus 1"}), r.ownVideo ? "2" : "0"}; }},
        {"getVideoBitrate", [](MediaEngine& e) { return std::to_string(e.getVideoBitrate(false)); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit getBitrate 0"}), r.ownVideo ? "500000" : "0"}; }},
        {"getVideoMaxBitrate", [](MediaEngine& e) { return std::to_string(e.getVideoMaxBitrate(true)); },
         [](R r) -> Outcome {
             return {when(r.ownVideo, {"sightkit getMaxBitrate 1"}), r.ownVideo ? "1500000" : "0"};
         }},
        {"getVideoLinkScore", [](MediaEngine& e) { return std::to_string(e.getVideoLinkScore(false)); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit getNetScore 0"}), r.ownVideo ? "90" : "0"}; }},
        {"setVideoFlag",
         [](MediaEngine& e) {
             e.setVideoFlag(1);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit setFlag 1"})}; }},
        {"enableVideoDebugInfo",
         [](MediaEngine& e) {
             e.enableVideoDebugInfo(true);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit enableDebugInfo 1"})}; }},
        {"handleVideoStream",
         [](MediaEngine& e) {
             e.handleVideoStream(kMember, kMid, 1, "rtmp://v/7");
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit handleVideoStream 7-3 77 1 rtmp://v/7"})}; }},
        {"getVPInfo",
         [](MediaEngine& e) {
             kelo::video::VideoProxyInfo info;
             // A false return means that the structure was not filled, so the row answers "none"
             // without reading it. Otherwise the three fields are joined to show that each was
             // copied to its place.
             if (!e.getVPInfo(info)) return std::string("none");
             return info.address + ":" + std::to_string(info.port) + "/" + std::to_string(info.cluster);
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit getVPInfo"}), r.ownVideo ? "127.0.0.9:9000/4" : "none"}; }},
        {"getStreamInfos",
         [](MediaEngine& e) {
             std::vector<kelo::video::VideoStreamInfo> infos;
             e.getStreamInfos(infos);
             return std::to_string(infos.size());
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit getStreamInfos 1"}), r.ownVideo ? "2" : "0"}; }},
        {"getQosStreamInfos", [](MediaEngine& e) { return std::to_string(e.getQosStreamInfos(0, 0).size()); },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit getQosStreamInfos"}), r.ownVideo ? "3" : "0"}; }},
        {"startRecording",
         [](MediaEngine& e) {
             e.startRecording(5, "/tmp/window.h264", 1);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit startRecording 5 /tmp/window.h264 1"})}; }},
        {"adjustRecording",
         [](MediaEngine& e) {
             e.adjustRecording(6);
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit adjustRecording 6 /tmp/window.h264 1"})}; }},
        {"stopRecording",
         [](MediaEngine& e) {
             e.stopRecording();
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit stopRecording"})}; }},
        {"getWindowList",
         [](MediaEngine& e) {
             std::vector<confkit::WindowInfo> windows(1);
             // A list with one marked entry goes in. The library's answer has to replace it,
             // giving 4660, the title and the class name; without a library it has to come back
             // untouched, with id 0 and an empty text, as "0 kept ;".
             windows[0].title = "kept";
             e.getWindowList(windows);
             std::ostringstream text;
             for (const auto& w : windows) text << w.id << " " << w.title << " " << w.text << ";";
             return text.str();
         },
         [](R r) -> Outcome {
             return {when(r.ownVideo, {"sightkit getWindowList"}), r.ownVideo ? "4660 Editor XTerm;" : "0 kept ;"};
         }},
        {"resetVideo",
         [](MediaEngine& e) {
             e.resetVideo();
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit reset"})}; }},
        {"leaveSession",
         [](MediaEngine& e) {
             e.leaveSession();
             return std::string();
         },
         [](R r) -> Outcome { return {when(r.ownVideo, {"sightkit leaveSession"})}; }},
        {"leaveChannel",
         [](MediaEngine& e) {
             e.leaveChannel();
             return std::string();
         },
         [](R r) -> Outcome {
             // Last row: the audio engine or the bridge leaves the channel. The engine is still
             // alive afterwards, as the release is checked separately.
             return {when(r.ownAudio, {"tonekit leaveSession"}) + when(r.bridgeAudio, {"bridge leaveChannel"})};
         }},
    };
}

TEST_F(MediaEngineFixture, EachOperationReachesTheEngineOfItsVendorCode)
{
    const std::vector<Slot> table = routingTable(clock);
    for (int avd = 0; avd <= 3; ++avd) {
        for (int vvd = 0; vvd <= 3; ++vvd) {
            SCOPED_TRACE("avd=" + std::to_string(avd) + " vvd=" + std::to_string(vvd));
            const Route route(avd, vvd);
            // The host is shared by all pairs, and the rows leave it muted with playout stopped.
            // Each pair therefore starts from the same state.
            host.context().setMute(false);
            host.context().setAudioPlayering(true);
            // Cleared before start(), so the log then holds exactly the lines of bringing the
            // engines up.
            fakes.log.clear();
            std::unique_ptr<MediaEngine> engine = start(avd, vvd);
            const std::string id = std::to_string(engine->instanceId());
            // Bringing the engines up: the video library for 0, 1 and 3; the bridge for video 2 is
            // made but started only with audio 2; every other audio code makes the audio engine.
            const std::vector<std::string> made =
                when(route.ownVideo, {"sightkit created", "sightkit init 42-3 77"}) +
                when(avd == 2, {"bridge created", "bridge init 16000 1"}) +
                when(avd != 2, {"tonekit created " + id, "tonekit init 42-3 16000 1"});
            EXPECT_EQ(fakes.log.lines(), made) << join(fakes.log.lines());

            for (const Slot& slot : table) {
                fakes.log.clear();
                // The prediction needs nothing from the engine and is made before the call, so the
                // lines to wait for are known.
                const Outcome expected = slot.expect(route);
                const std::string result = slot.call(*engine);
                if (!expected.lines.empty()) {
                    // A line written by another thread, such as Tonekit's join after the
                    // allocation, can come later than the call's return. The wait ends at the
                    // expected count; the comparison below then checks text, order and surplus
                    // lines.
                    waitUntil([&] { return fakes.log.lines().size() >= expected.lines.size(); },
                              std::chrono::milliseconds(5000));
                }
                EXPECT_EQ(fakes.log.lines(), expected.lines) << slot.name << "\n" << join(fakes.log.lines());
                EXPECT_EQ(result, expected.result) << slot.name;
            }

            fakes.log.clear();
            stop(engine);
            // Release order: the bridge, the video library, the audio engine.
            const std::vector<std::string> released = when(avd == 2, {"bridge destroy", "bridge deleted"}) +
                                                      when(route.ownVideo, {"sightkit released"}) +
                                                      when(avd != 2, {"tonekit released " + id});
            EXPECT_EQ(fakes.log.lines(), released) << join(fakes.log.lines());
        }
    }
}

TEST_F(MediaEngineFixture, UnsupportedVideoCodeLogsEveryVideoOperation)
{
    // Code 5 lies outside the range 0 to 3 of the routing test, while audio 0 is still valid; one
    // side being unusable must not take the other down.
    std::unique_ptr<MediaEngine> engine = start(0, 5);
    fakes.log.clear();
    engine->startShare();
    engine->stopShare();
    engine->startVideoCapture(1, 15, 0);
    engine->stopVideoCapture();
    engine->switchCamera();
    EXPECT_FALSE(engine->isVideoCapturing());
    EXPECT_FALSE(engine->startVideoPlay(kMember, 5, nullptr, false, 0, ""));
    EXPECT_FALSE(engine->stopVideoPlay(kMember, 5, false));
    EXPECT_FALSE(engine->isVideoPlaying(kMember, 0));
    EXPECT_EQ(log.count("no vvd type support"), 10u); // initVideo's line and the nine above
    // Nothing reached the video library or the bridge; audio still went to Tonekit.
    EXPECT_TRUE(fakes.log.lines().empty()) << join(fakes.log.lines());
    EXPECT_TRUE(engine->startAudioCapture(device(1)));
    // No audio status line follows the capture, in contrast to the routing table, because there is
    // no video library to tell.
    EXPECT_EQ(fakes.log.lines(), (std::vector<std::string>{"tonekit startCapture 1"}));
    stop(engine);
}

TEST_F(MediaEngineFixture, MeetingIdZeroJoinsNothing)
{
    // One pass over Tonekit and one over the bridge, since the id has to be refused before the
    // choice of engine matters.
    for (int avd : {0, 2}) {
        std::unique_ptr<MediaEngine> engine = start(avd, 0);
        fakes.log.clear();
        engine->joinChannel(0);
        engine->joinSession(0);
        // Lets the worker scan once, so that a wrongly queued allocation request would have had
        // its chance to leave.
        clock.advance(10);
        EXPECT_TRUE(fakes.log.lines().empty()) << join(fakes.log.lines());
        EXPECT_TRUE(server.requests().empty());
        stop(engine);
    }
    // The log covers the whole test, so 2 means one refusal in each pass.
    EXPECT_EQ(log.count("failed to join channel by mid <= 0"), 2u);
    EXPECT_EQ(log.count("failed to join session"), 2u);
}

TEST_F(MediaEngineFixture, NoMicrophoneTellsTheVideoLibraryAudioIsOff)
{
    // The bridge lists no microphone.
    std::unique_ptr<MediaEngine> engine = start(2, 0);
    fakes.log.clear();
    // The list goes in holding a device, and the bridge recorder empties it. The status line can
    // therefore come from nothing but the list as it is after the query.
    std::vector<MediaDeviceItem> cameras, mics{device(0)}, speakers;
    engine->getDeviceList(&cameras, &mics, &speakers);
    EXPECT_EQ(fakes.log.lines(), (std::vector<std::string>{"bridge getDeviceList", "sightkit setAudioStatus 1"}));
    // The first engine has to go before the second is started, since both use the same host and
    // the host knows one engine at a time.
    stop(engine);

    // Audio code 3 fills no list: one given with a microphone says nothing, an empty one says off.
    engine = start(3, 1);
    fakes.log.clear();
    mics = {device(0)};
    engine->getDeviceList(&cameras, &mics, &speakers);
    mics.clear();
    engine->getDeviceList(&cameras, &mics, &speakers);
    // Two queries, one line: the first still had a device in its list, the second had none.
    EXPECT_EQ(fakes.log.lines(), (std::vector<std::string>{"sightkit setAudioStatus 1"}));
    stop(engine);
}

TEST_F(MediaEngineFixture, BridgeMadeForVideoOnlyAnswersFalse)
{
    // Audio goes to Tonekit, so the bridge is never initialised, and video operations that need it
    // must fail quietly.
    std::unique_ptr<MediaEngine> engine = start(0, 2);
    fakes.log.clear();
    engine->startVideoCapture(1, 15, 0);
    engine->stopVideoCapture();
    engine->switchCamera();
    EXPECT_FALSE(engine->isVideoCapturing());
    EXPECT_FALSE(engine->startVideoPlay(kMember, 2, nullptr, false, 0, ""));
    EXPECT_FALSE(engine->stopVideoPlay(kMember, 2, false));
    EXPECT_FALSE(engine->isVideoPlaying(kMember, 2));
    EXPECT_TRUE(fakes.log.lines().empty()) << join(fakes.log.lines());
    // The bridge exists, so none of these is an unsupported code.
    EXPECT_EQ(log.count("no vvd type support"), 0u);
    stop(engine);
}

TEST_F(MediaEngineFixture, RepeatedInitMakesNothingTwice)
{
    // start() has already run both init calls once, so the calls below are the second round.
    std::unique_ptr<MediaEngine> engine = start(0, 0);
    kelo::video::VideoUserInfo info;
    info.key = kOwn;
    info.mid = kMid;
    EXPECT_TRUE(engine->initVideo(info));
    engine->initAudio(kOwn, 16000, 1);
    int made = 0;
    for (const std::string& line : fakes.log.lines()) {
        // Each comparison adds 1 or 0. Tonekit's line ends with the instance id, so it is matched
        // by its beginning: rfind with position 0 can find the text nowhere else.
        made += line == "sightkit created" || line.rfind("tonekit created", 0) == 0;
    }
    EXPECT_EQ(made, 2);
    stop(engine);
}

TEST_F(MediaEngineFixture, VideoLibraryThatCannotBeMadeLeavesVideoAnswersEmpty)
{
    confkit::MediaEngineParts parts = fakes.parts(alloc());
    // The cast gives the lambda a pointer type as its return type, which the factory expects; a
    // bare nullptr would return another type.
    parts.sightkit.create = [] { return static_cast<kelo::video::ISightkit*>(nullptr); };
    MediaEngine engine(&host, 0, 0, std::move(parts));
    kelo::video::VideoUserInfo info;
    info.key = kOwn;
    info.mid = kMid;
    // Initialisation still counts as successful: the meeting goes on without video, and the
    // failure is visible in the log.
    EXPECT_TRUE(engine.initVideo(info));
    EXPECT_TRUE(log.contains("the video library could not be created"));
    engine.joinSession(kMid);
    EXPECT_FALSE(engine.isVideoCapturing());
    EXPECT_FALSE(engine.startVideoPlay(kMember, 0, nullptr, false, 1, "rtmp://v/7"));
    EXPECT_EQ(engine.getVideoLinkScore(true), 0);
    EXPECT_TRUE(engine.getQosStreamInfos(0, 0).empty());
    kelo::video::VideoProxyInfo proxy;
    EXPECT_FALSE(engine.getVPInfo(proxy));
}

TEST_F(MediaEngineFixture, EngineErrorsReachTheMeetingThroughTheErrorMaps)
{
    std::unique_ptr<MediaEngine> engine = start(0, 0);
    // The video error events are expected to carry this 5 as "dt" for member 7, so it must be set
    // before an error fires.
    host.setMemberDt(7, 5);
    kelo::video::IVideoListener* video = fakes.sightkit.listener.load();
    kelo::video::ITonekitListener* audio = fakes.tonekit.listener.load();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    // The cast picks the listener base of the handler, so that both sides are pointers of the same
    // type and a base at another offset cannot spoil the comparison.
    EXPECT_EQ(video, static_cast<kelo::video::IVideoListener*>(engine->handler()));

    // An engine error to raise, and the event type and JSON text expected for it. The callbacks
    // capture local variables by reference and are run within this test.
    struct Case {
        std::function<void()> fire;
        int type;
        std::string detail;
    };
    const std::string mic = std::to_string(confkit::toAudioErrorCode(-205));
    // The same number can mean different things by source: -93 becomes 0 as a video error but 104
    // when it comes through onLenskitError. There 851 passes unchanged, while 857 becomes 0. A
    // mapped 0 is still delivered as an event.
    const std::vector<Case> cases = {
        {[&] { audio->onAudioError(-201); }, confkit::MEETING_EVENT_ERROR, R"({"error":10,"mid":77})"},
        {[&] { audio->onAudioError(-97); }, confkit::MEETING_EVENT_ERROR, R"({"error":26,"mid":77})"},
        {[&] { audio->onAudioError(-205); }, confkit::MEETING_EVENT_ERROR, R"({"error":)" + mic + R"(,"mid":77})"},
        {[&] { audio->onAudioError(0); }, confkit::MEETING_EVENT_ERROR, R"({"error":0,"mid":77})"},
        {[&] { video->onVideoError(-91, 7); }, confkit::MEETING_EVENT_VIDEO_ERROR,
         R"({"dt":5,"error":110,"mid":77,"uid":7})"},
        {[&] { video->onVideoError(-93, 7); }, confkit::MEETING_EVENT_VIDEO_ERROR,
         R"({"dt":5,"error":0,"mid":77,"uid":7})"},
        {[&] { video->onLenskitError(-93); }, confkit::MEETING_EVENT_ERROR, R"({"error":104,"mid":77})"},
        {[&] { video->onLenskitError(851); }, confkit::MEETING_EVENT_ERROR, R"({"error":851,"mid":77})"},
        {[&] { video->onLenskitError(857); }, confkit::MEETING_EVENT_ERROR, R"({"error":0,"mid":77})"},
    };
    for (const Case& c : cases) {
        // Emptied before each error, so the size check proves that one error makes exactly one
        // event.
        host.listener.clear();
        c.fire();
        const auto events = host.listener.events();
        ASSERT_EQ(events.size(), 1u) << c.detail;
        EXPECT_EQ(events[0].type, c.type);
        EXPECT_EQ(events[0].mid, kMid);
        // The JSON writer ends its text with a newline, which the table leaves out for
        // readability.
        EXPECT_EQ(events[0].detail, c.detail + "\n");
    }
    // The microphone that failed to start is reported closed once.
    EXPECT_EQ(host.micReports(), (std::vector<int>{1}));
    stop(engine);
}

// The bridge for real over the scripted vendor engine: the meeting's channel is joined and the
// engine's callbacks come out as meeting events.
TEST_F(MediaEngineFixture, BridgeEventsReachTheMeetingListener)
{
    // Installed before the media engine is built, because the bridge takes its vendor engine from
    // here during initAudio.
    kelo::test::FakeRtcEngine::Installer engines;
    confkit::MediaEngineParts parts = fakes.parts(alloc());
    parts.bridge = confkit::rtcbridgeFactory();
    std::unique_ptr<MediaEngine> engine(new MediaEngine(&host, 2, 2, std::move(parts)));
    engine->initAudio(kOwn, 16000, 1);
    // Events carry the meeting's id and go out through the host, so the engine is made known to it
    // before a callback is fired.
    host.setEngine(engine.get());
    ASSERT_NE(engines.last(), nullptr);
    engine->joinChannel(kMid);
    EXPECT_TRUE(engines.last()->called("joinChannel")) << join(engines.last()->calls());
    engine->startVideoCapture(1, 15, 0);
    EXPECT_TRUE(engines.last()->called("enableLocalVideo 1")) << join(engines.last()->calls());

    // This uid exceeds the signed 32-bit range, so its digits in the event text show that it
    // stayed unsigned all the way.
    engines.last()->handler()->onUserJoined(3000000000u, 0);
    engines.last()->handler()->onUserOffline(3000000000u, 0);
    const auto joined = host.listener.ofType(606);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].mid, kMid);
    EXPECT_NE(joined[0].detail.find(R"("type":606)"), std::string::npos) << joined[0].detail;
    EXPECT_NE(joined[0].detail.find("3000000000"), std::string::npos) << joined[0].detail;
    EXPECT_EQ(host.listener.ofType(607).size(), 1u);
    stop(engine);
    // The installer still lets the engine be inspected after the media engine is gone, which is
    // how the release can be checked at all.
    EXPECT_TRUE(engines.last()->released());
}

TEST(MediaEngineFactoryTest, MeetingsGetTheRealEngineUnlessAnotherIsInstalled)
{
    FakeMediaHost host(kOwnUid, kMid);
    // The audio code comes first and the video code second. Using the differing values 1 and 3
    // makes a swap visible in avd() and vvd().
    std::unique_ptr<kelo::video::IMediaEngine> made(confkit::makeMediaEngine(host, 1, 3));
    const MediaEngine* real = dynamic_cast<MediaEngine*>(made.get());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->avd(), 1);
    EXPECT_EQ(real->vvd(), 3);
    made.reset();

    confkit::MediaHost* seen = nullptr;
    // Replaces the maker for all later calls. This one notes the host it is given and makes
    // nothing, and that null has to come back to the caller unchanged.
    confkit::setMediaEngineMaker([&seen](confkit::MediaHost& h, int, int) -> kelo::video::IMediaEngine* {
        seen = &h;
        return nullptr;
    });
    EXPECT_EQ(confkit::makeMediaEngine(host, 0, 0), nullptr);
    EXPECT_EQ(seen, &host);
    // Clearing the maker does not bring the real one back: the next call gives null.
    confkit::setMediaEngineMaker(nullptr);
    EXPECT_EQ(confkit::makeMediaEngine(host, 0, 0), nullptr);
    // The installed maker outlasts this test, so the real one is put back for whatever runs next
    // in the same process; the lambda above also refers to a local variable.
    confkit::setMediaEngineMaker(confkit::realMediaEngineMaker());
}

}  // namespace media_engine_test
