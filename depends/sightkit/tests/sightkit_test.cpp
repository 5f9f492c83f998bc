// The library object over recording stand-ins for the transport, the jitter buffer and the
// capture side, with the session service faked on loopback: session join and its retry, the
// member list, the publish filter and the receive filter.
#include "sightkit_impl.h"

#include "player_fakes.h"

#include "support/fake_session_service.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <norvicore/proto_task.h>
#include <norvicore/text_util.h>
#include <norvicore/worker.h>
#include <sightbuffer/sightbuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace sightkit {
namespace {

using kelo::test::FakeSessionService;
using kelo::video::VideoFrame;

struct Call {
    std::string what;
    uint64_t uid = 0;
    int channel = 0;
};

// The calls a stand-in was given, counted by kind, user and channel.
class CallLog {
public:
    void record(const char* what, uint64_t uid, int channel) {
        std::lock_guard<std::mutex> lock(m_callMutex);
        calls.push_back({what, uid, channel});
    }
    std::size_t count(const std::string& what, uint64_t uid, int channel) {
        std::lock_guard<std::mutex> lock(m_callMutex);
        std::size_t n = 0;
        for (const Call& call : calls) {
            n += call.what == what && call.uid == uid && call.channel == channel;
        }
        return n;
    }

private:
    std::mutex m_callMutex;
    std::vector<Call> calls;
};

// Records what the library asks of the transport; the sent frames are copied.
class RecordingLink : public ISightlink, public CallLog {
public:
    struct Sent {
        VideoStreamPacket packet;
        std::vector<uint8_t> bytes;
    };
    struct Join {
        uint64_t sid;
        uint64_t uid;
        uint32_t ip;
        uint16_t port;
    };

    void init(uint16_t, ISightlinkListener* listener) override { m_listener = listener; }
    void joinSession(uint64_t sid, UserKey self, uint32_t ip, uint16_t port, int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        joins.push_back({sid, self.uid, ip, port});
    }
    void leaveSession() override { record("leave", 0, 0); }
    void sendStream(VideoStreamPacket* packet) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent.push_back({*packet, std::vector<uint8_t>(packet->data, packet->data + packet->len)});
        sent.back().packet.data = nullptr;
    }
    void sendFIR(uint64_t uid, uint16_t) override {
        touch();
        record("fir", uid, 0);
    }
    void addUser(UserKey key, int type) override {
        touch();
        record("add", key.uid, type);
    }
    void removeUser(UserKey key, int type) override {
        touch();
        record("remove", key.uid, type);
    }
    void subscribe(const std::list<UserKey>& hd, const std::list<UserKey>& ld, uint64_t shareUid,
                   bool share) override {
        touch();
        std::lock_guard<std::mutex> lock(m_mutex);
        subscriptions.push_back({hd.size(), ld.size(), shareUid, share});
    }
    int getNetStatus(bool) override {
        touch();
        return status.load();
    }
    int getNetScore(bool) override { return 90; }
    int getBitrate(bool) override { return 1000; }
    int getMaxBitrate(bool) override { return 2000; }
    int getSrtt() override { return 7; }
    void resetNetStatus() override {}

    std::size_t joinCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return joins.size();
    }

    struct Subscription {
        std::size_t hd;
        std::size_t ld;
        uint64_t shareUid;
        bool share;
    };
    std::mutex m_mutex;
    ISightlinkListener* m_listener = nullptr;
    std::vector<Join> joins;
    std::vector<Sent> sent;
    std::vector<Subscription> subscriptions;
    std::atomic<int> status{1};
    // Set while the owner releases the transport: any call from then on reaches a freed object.
    std::atomic<bool> releasing{false};
    std::atomic<int> callsWhileReleasing{0};

private:
    void touch() {
        if (releasing.load()) {
            ++callsWhileReleasing;
        }
    }
};

class RecordingBuffer : public ISightbuffer, public CallLog {
public:
    void init(kelo::video::SightbufferConfig&) override {}
    void addUser(const UserKey& key, int channel) override { record("add", key.uid, channel); }
    void removeUser(const UserKey& key, int channel) override { record("remove", key.uid, channel); }
    void addPacket(const VideoStreamPacket& packet) override { record("packet", packet.uid, packet.channel); }
    bool getFrame(uint64_t, VideoFrame*) override { return false; }
    void setNetStatus(const UserKey&, int, int) override {}
    int getNetLevel(const UserKey&, int) override { return 1; }
    void reset() override {}
};

// Records the capture calls that matter here, in order, and every definition handed to the
// camera and share encoders. Safe to call from several threads.
class RecordingCapture : public kelo::video::ILenskit {
public:
    struct Definition {
        int width;
        int height;
        int fps;
        int bitrate;
    };

    explicit RecordingCapture(std::vector<std::string>& log) : m_log(log) {}
    void init(int, int, ILenskitListener*) override {}
    void enableSVC(bool on, int, int, int, int) override { note(on ? "svc on" : "svc off"); }
    void enableEncode(bool) override {}
    void setDebugWidget(IVideoWidget* widget) override { note(widget ? "widget" : "no widget"); }
    void setBeauty(bool, const float*) override {}
    void setMirror(bool) override {}
    void startCapture(int width, int height, int, int, int camera) override {
        note("startCapture " + std::to_string(width) + "x" + std::to_string(height) + " camera " +
             std::to_string(camera));
    }
    void stopCapture() override { note("stopCapture"); }
    bool isCapturing() override { return false; }
    void changeCamera() override {}
    void forceIFrame() override { note("forceIFrame"); }
    void adjustVideo(int width, int height, int fps, int bitrate) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        videoDefinitions.push_back({width, height, fps, bitrate});
    }
    int getSelfPacket(VideoFrame*) override { return 0; }
    void freeSelfPacket(VideoFrame*) override {}
    void startShare(int, int, int, int) override { note("startShare"); }
    void adjustShare(int width, int height, int fps, int bitrate) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        shareDefinitions.push_back({width, height, fps, bitrate});
    }
    void stopShare() override { note("stopShare"); }
    void enableDebugInfo(bool) override {}
    void startWindowRecord(int64_t, const std::string&) override { note("startWindowRecord"); }
    void adjustWindowRecord(int64_t, const std::string&) override {}
    void stopWindowRecord() override { note("stopWindowRecord"); }
    const std::vector<kelo::video::WindowInfo>& getWindowList() override { return m_windows; }

    std::mutex m_mutex;
    std::vector<Definition> videoDefinitions;
    std::vector<Definition> shareDefinitions;

private:
    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(line);
    }

    std::vector<std::string>& m_log;
    std::vector<kelo::video::WindowInfo> m_windows;
};

// Holds the shared worker inside one task until opened (at the latest when the hold goes), so
// what is posted meanwhile waits in its queue.
class SharedWorkerHold {
public:
    SharedWorkerHold() : m_state(std::make_shared<State>()) {
        WorkerMgr::globalWorker()->post(new Hold(m_state));
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return m_state->entered; });
    }
    ~SharedWorkerHold() { open(); }
    SharedWorkerHold(const SharedWorkerHold&) = delete;
    SharedWorkerHold& operator=(const SharedWorkerHold&) = delete;

    void open() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->opened = true;
        m_state->changed.notify_all();
    }
    // True once everything queued before this call has run.
    bool drain() {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        WorkerMgr::globalWorker()->post(new Marker(ran));
        return kelo::test::waitUntil([&] { return ran->load(); }, std::chrono::milliseconds(10000));
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool opened = false;
    };
    class Hold : public ProtoTask {
    public:
        explicit Hold(std::shared_ptr<State> state) : ProtoTask("hold"), m_state(std::move(state)) {}
        void run() override {
            std::unique_lock<std::mutex> lock(m_state->mutex);
            m_state->entered = true;
            m_state->changed.notify_all();
            m_state->changed.wait(lock, [this] { return m_state->opened; });
        }

    private:
        std::shared_ptr<State> m_state;
    };
    class Marker : public ProtoTask {
    public:
        explicit Marker(std::shared_ptr<std::atomic<bool>> ran) : ProtoTask("marker"), m_ran(std::move(ran)) {}
        void run() override { m_ran->store(true); }

    private:
        std::shared_ptr<std::atomic<bool>> m_ran;
    };
    std::shared_ptr<State> m_state;
};

class QuietTile : public IVideoWidget {
public:
    void play(UserKey, const unsigned char*, int, int, int) override {}
    void showDebugInfo(UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}
};

class RecordingListener : public IVideoListener {
public:
    void onVideoError(int32_t code, uint64_t) override { errors.push_back(code); }
    void onLenskitError(int32_t code) override { errors.push_back(code); }
    void onCaptureDevStatus(int32_t) override {}
    void onVNetConnected() override {}
    void onVNetDisConnected() override {}
    void onVNetJoinSession(uint32_t, uint64_t) override {}
    void onShareKickOff(uint32_t) override {}
    void onVNetStatusChanged(bool, uint32_t) override { ++statusCalls; }
    std::vector<int> errors;
    int statusCalls = 0;
};

class SightkitTest : public ::testing::Test {
protected:
    static constexpr uint64_t kMe = 100;
    static constexpr uint64_t kMid = 77;

    SightkitTest() {
        service.setProxies({{"127.0.0.1", 7000, 3}});
        SightkitParts parts;
        parts.createLink = [this] { return link = new RecordingLink(); };
        parts.releaseLink = [this](ISightlink* l) {
            if (whileReleasingLink) {
                whileReleasingLink(*static_cast<RecordingLink*>(l));
            }
            delete l;
        };
        parts.createBuffer = [this] { return buffer = new RecordingBuffer(); };
        parts.releaseBuffer = [](ISightbuffer* b) { delete b; };
        parts.createCapture = [this] { return capture = new RecordingCapture(captureLog); };
        parts.releaseCapture = [](kelo::video::ILenskit* c) { delete c; };
        parts.decoders = DecoderFactory::codecLayer();
        parts.rtmp = test::fakeRtmpFactory(rtmp);
        parts.settings.sessionServiceUrl = service.sessionUrl();
        parts.settings.rtmpServiceUrl = service.rtmpUrl();
        sdk.reset(new Sightkit(parts));
        kelo::video::VideoUserInfo info;
        info.key = UserKey(kMe, 1, 1);
        info.cookie = "c";
        info.mid = kMid;
        sdk->init(info, &listener);
    }

    bool add(uint64_t uid, uint32_t channel = 1) {
        UserKey key(uid, 1, 1);
        return sdk->addUser(key, channel, true);
    }
    std::size_t forcedKeyFrames() const {
        std::lock_guard<std::mutex> lock(capture->m_mutex); // the worker forces deferred ones
        std::size_t n = 0;
        for (const std::string& line : captureLog) {
            n += line == "forceIFrame";
        }
        return n;
    }
    // Moves the monotonic clock to `at` and lets the library's worker run every timer due by
    // then (its second marker's scan comes after the first one's batch has run).
    void runWorkerTimersAt(uint64_t at) {
        clock.setMonotonicMs(at);
        for (int i = 0; i < 2; ++i) {
            auto ran = std::make_shared<std::atomic<bool>>(false);
            struct Marker : TimerTask {
                explicit Marker(std::shared_ptr<std::atomic<bool>> flag)
                    : TimerTask(0, false, "marker", true, false), flag(std::move(flag)) {}
                void run() override { flag->store(true); }
                std::shared_ptr<std::atomic<bool>> flag;
            };
            sdk->playWorker()->postDelay(new Marker(ran));
            clock.advance(11);
            ASSERT_TRUE(kelo::test::waitUntil([&] { return ran->load(); }));
        }
    }
    void frame(int channel, int len = 100) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(len), 0x5a);
        sdk->onCaptureFrame(640, 360, 25, 0, 1, 0, channel, bytes.data(), len);
    }
    void packet(uint64_t uid, uint8_t channel) {
        VideoStreamPacket p;
        uint8_t bytes[4] = {0, 0, 0, 1};
        p.uid = uid;
        p.dt = 1;
        p.channel = channel;
        p.data = bytes;
        p.len = sizeof bytes;
        p.seq = 1;
        p.frameId = 1;
        p.packets = 1;
        sdk->onVNetStream(&p);
    }

    kelo::test::ManualClock clock;
    FakeSessionService service;
    RecordingLink* link = nullptr;
    std::function<void(RecordingLink&)> whileReleasingLink; // run by the owner's release of the transport
    RecordingBuffer* buffer = nullptr;
    RecordingCapture* capture = nullptr;
    std::vector<std::string> captureLog;
    RecordingListener listener;
    std::shared_ptr<test::RtmpRecord> rtmp = std::make_shared<test::RtmpRecord>();
    std::unique_ptr<Sightkit> sdk;
};

TEST_F(SightkitTest, MembersCountTheLocalUserAndNewcomersGetAKeyFrameUpToTen) {
    EXPECT_TRUE(add(1));
    EXPECT_EQ(sdk->context().getUserCount(), 2u);
    EXPECT_EQ(forcedKeyFrames(), 1u);
    EXPECT_EQ(link->count("add", 1, 1), 1u);
    EXPECT_EQ(buffer->count("add", 1, 1), 1u);
    for (uint64_t uid = 2; uid <= 9; ++uid) {
        EXPECT_TRUE(add(uid));
    }
    EXPECT_EQ(sdk->context().getUserCount(), 10u);
    EXPECT_EQ(forcedKeyFrames(), 9u);
    // The eleventh member: no key frame, the answer turns false.
    EXPECT_FALSE(add(10));
    EXPECT_EQ(forcedKeyFrames(), 9u);

    UserKey gone(10, 1, 1);
    sdk->removeUser(gone, 1);
    EXPECT_EQ(sdk->context().getUserCount(), 10u);
    EXPECT_EQ(link->count("remove", 10, 1), 1u);
    EXPECT_EQ(buffer->count("remove", 10, 1), 1u);
}

TEST_F(SightkitTest, JoinGoesToTheAllocatedProxy) {
    sdk->joinSession(kMid);
    ASSERT_EQ(link->joinCount(), 1u);
    EXPECT_EQ(link->joins[0].sid, kMid);
    EXPECT_EQ(link->joins[0].uid, kMe);
    EXPECT_EQ(link->joins[0].ip, nethelper::addr_aton("127.0.0.1"));
    EXPECT_EQ(link->joins[0].port, 7000);
    kelo::video::VPInfo info;
    sdk->getVPInfo(info);
    EXPECT_EQ(info.ip, "127.0.0.1");

    // Meeting id 0 asks nothing.
    sdk->joinSession(0);
    EXPECT_EQ(link->joinCount(), 1u);
}

TEST_F(SightkitTest, AFailedJoinIsRetriedEveryFiveSecondsAlsoAfterALeave) {
    service.setProxies({{"255.255.255.255", 7000, 3}});
    sdk->joinSession(kMid);
    EXPECT_EQ(link->joinCount(), 0u);
    EXPECT_TRUE(sdk->isRetryingJoin());
    const std::size_t asked = service.requests(FakeSessionService::kAllocPath).size();
    clock.advance(5001);
    ASSERT_TRUE(kelo::test::waitUntil(
        [&] { return service.requests(FakeSessionService::kAllocPath).size() > asked; }));
    EXPECT_EQ(link->joinCount(), 0u);

    service.setProxies({{"127.0.0.1", 7001, 3}});
    clock.advance(5001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return link->joinCount() == 1u; }));
    EXPECT_EQ(link->joins[0].port, 7001);
    // The retry marks itself done once the join it made has returned, just after the link saw it.
    EXPECT_TRUE(kelo::test::waitUntil([&] { return !sdk->isRetryingJoin(); }));

    // After a leave the task is off the worker; the next failing join puts it back on.
    sdk->leaveSession();
    service.setProxies({{"127.0.0.1", 0, 3}});
    sdk->joinSession(kMid);
    EXPECT_TRUE(sdk->isRetryingJoin());
    service.setProxies({{"127.0.0.1", 7002, 3}});
    clock.advance(5001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return link->joinCount() == 2u; }));
    EXPECT_EQ(link->joins[1].port, 7002);
}

TEST_F(SightkitTest, CameraFramesGoOutOnlyWhileSomebodyWatches) {
    frame(1);
    frame(2);
    ASSERT_EQ(link->sent.size(), 1u); // alone: only the share frame
    EXPECT_EQ(link->sent[0].packet.channel, 2);
    EXPECT_EQ(link->sent[0].packet.layer, 0);

    add(1);
    sdk->onVNetSubscribedStatus(false);
    frame(1);
    EXPECT_EQ(link->sent.size(), 1u);
    sdk->onVNetSubscribedStatus(true);
    {
        kelo::test::LogCapture log;
        frame(1, Sightkit::kBigFrameBytes);
        EXPECT_FALSE(log.contains("len>100k"));
        frame(1, Sightkit::kBigFrameBytes + 1);
        EXPECT_TRUE(log.contains("len>100k"));
    }
    ASSERT_EQ(link->sent.size(), 3u);
    const RecordingLink::Sent& sent = link->sent[2];
    EXPECT_EQ(sent.packet.uid, kMe);
    EXPECT_EQ(sent.packet.channel, 1);
    EXPECT_EQ(sent.packet.width, 640);
    EXPECT_EQ(sent.packet.frameType, 1);
    EXPECT_EQ(sent.bytes.size(), static_cast<std::size_t>(Sightkit::kBigFrameBytes + 1));
    EXPECT_NE(sent.packet.stamp, 0u);
    // Frames that are not frames are not sent.
    sdk->onCaptureFrame(640, 360, 25, 0, 1, 0, 1, nullptr, 10);
    frame(3);
    EXPECT_EQ(link->sent.size(), 3u);
}

// Key frames are forced at most every two seconds. A request that comes sooner (a watcher that
// lost the last key frame asks within a fraction of a second) is served when the two seconds are
// up, not dropped; any number of them make one key frame, and a newcomer's key frame serves it.
TEST_F(SightkitTest, KeyFrameRequestsWithinTwoSecondsAreServedWhenTheyAreUp) {
    const uint64_t start = protoMonotonicTime64() + 10000;
    clock.advance(10000);
    const auto moveTo = [&](uint64_t at) { runWorkerTimersAt(start + at); };
    struct Step {
        uint64_t at;          // ms after the first request
        const char* what;     // "fir" or "newcomer"
        std::size_t expected; // forced key frames once the worker ran what was due
    };
    const Step steps[] = {
        {0, "fir", 1},
        {500, "fir", 1},       // kept back ...
        {1000, "fir", 1},      // ... with the one before: one request waits
        {1900, "", 1},
        {2100, "", 2},         // served when the two seconds are up
        {2500, "fir", 2},      // two seconds from the served one
        {4200, "", 3},
        {7000, "fir", 4},      // long after: at once
        {7300, "fir", 4},
        {7600, "newcomer", 5}, // its key frame serves the request kept back
        {9800, "", 5},
    };
    for (const Step& step : steps) {
        moveTo(step.at);
        if (std::string(step.what) == "fir") {
            sdk->onVNetFIR();
        } else if (std::string(step.what) == "newcomer") {
            add(1);
        }
        EXPECT_EQ(forcedKeyFrames(), step.expected) << "at " << step.at;
    }
}

// A request kept back for the spacing is dropped when the sender stops (no camera and no share
// left, or the session left): the worker forces nothing for it afterwards. With the share still
// going, the camera's stop leaves it to be served.
TEST_F(SightkitTest, AKeptKeyFrameRequestIsDroppedWhenTheSenderStops) {
    struct Case {
        const char* name;
        bool camera;                       // the camera is sent
        bool share;                        // the screen is shared
        std::function<void(Sightkit&)> stop;
        std::size_t expected;              // forced key frames once the spacing is long up
    };
    const Case cases[] = {
        {"camera stopped", true, false, [](Sightkit& s) { s.stopCapture(); }, 1},
        {"share stopped", false, true, [](Sightkit& s) { s.stopShare(); }, 1},
        {"session left", true, true, [](Sightkit& s) { s.leaveSession(); }, 1},
        {"camera stopped, share goes on", true, true, [](Sightkit& s) { s.stopCapture(); }, 2},
    };
    uint64_t at = protoMonotonicTime64();
    for (const Case& c : cases) {
        if (c.camera) {
            sdk->startCapture();
        }
        if (c.share) {
            sdk->startShare();
        }
        at += 10000;
        runWorkerTimersAt(at);
        const std::size_t before = forcedKeyFrames();
        sdk->onVNetFIR();                   // served at once
        runWorkerTimersAt(at + 500);
        sdk->onVNetFIR();                   // kept for 2 s after the first
        c.stop(*sdk);
        runWorkerTimersAt(at + 2100);
        runWorkerTimersAt(at + 4500);
        EXPECT_EQ(forcedKeyFrames() - before, c.expected) << c.name;
        sdk->stopCapture();
        sdk->stopShare();
        // Requests after the stop are taken as ever.
        at += 10000;
        runWorkerTimersAt(at);
        const std::size_t later = forcedKeyFrames();
        sdk->onVNetFIR();
        sdk->onVNetFIR();
        runWorkerTimersAt(at + 2100);
        EXPECT_EQ(forcedKeyFrames() - later, 2u) << c.name;
    }
}

// The transport's threads run until it is released and may bring a key-frame request meanwhile,
// within the spacing of the last key frame: the object being released ignores it.
TEST_F(SightkitTest, AKeyFrameRequestWhileTheTransportIsReleasedIsIgnored) {
    clock.advance(10000);
    sdk->startCapture();
    sdk->onVNetFIR();
    Sightkit* const released = sdk.get();
    std::size_t forcedBefore = 0;
    whileReleasingLink = [&](RecordingLink&) {
        forcedBefore = forcedKeyFrames();
        released->onVNetFIR();
        released->onVNetFIR();
    };
    sdk.reset();
    std::size_t forced = 0;
    for (const std::string& line : captureLog) {
        forced += line == "forceIFrame";
    }
    EXPECT_EQ(forced, forcedBefore);
}

TEST_F(SightkitTest, ReceivedPacketsPassTheMemberAndSubscriptionFilter) {
    add(1);
    add(2);
    packet(1, 1); // before any subscription every member passes
    packet(3, 1); // not a member
    EXPECT_EQ(buffer->count("packet", 1, 1), 1u);
    EXPECT_EQ(buffer->count("packet", 3, 1), 0u);

    std::vector<UserKey> hd{UserKey(1, 1, 1)};
    std::vector<UserKey> ld;
    sdk->subscribe(hd, ld, 0, false);
    ASSERT_EQ(link->subscriptions.size(), 1u);
    EXPECT_EQ(link->subscriptions[0].hd, 1u);
    EXPECT_EQ(link->count("remove", 2, 1), 1u);
    EXPECT_EQ(buffer->count("remove", 2, 1), 1u);
    EXPECT_EQ(link->count("remove", kMe, 1), 0u);
    {
        kelo::test::LogCapture log;
        packet(2, 1);
        EXPECT_TRUE(log.contains("not subscribed"));
    }
    packet(1, 1);
    EXPECT_EQ(buffer->count("packet", 1, 1), 2u);
    EXPECT_EQ(buffer->count("packet", 2, 1), 0u);

    // Share: only the share user's packets.
    add(2, 2);
    packet(1, 2);
    packet(2, 2);
    EXPECT_EQ(buffer->count("packet", 1, 2), 0u);
    EXPECT_EQ(buffer->count("packet", 2, 2), 1u);

    // A share flag without a share user keeps share uid 0.
    sdk->subscribe(hd, ld, 0, true);
    EXPECT_EQ(sdk->context().getShareUid(), 0u);

    // After a leave camera packets are dropped, share packets still pass.
    sdk->leaveSession();
    packet(1, 1);
    packet(2, 2);
    EXPECT_EQ(buffer->count("packet", 1, 1), 2u);
    EXPECT_EQ(buffer->count("packet", 2, 2), 2u);
}

TEST_F(SightkitTest, NoDataErrorsClearTheMembersBuffer) {
    add(1);
    struct Case {
        int code;
        int removedChannel; // 0: nothing removed
    };
    for (const Case& c : {Case{-92, 1}, Case{-91, 2}, Case{-5, 0}}) {
        const std::size_t before1 = buffer->count("remove", 1, 1);
        const std::size_t before2 = buffer->count("remove", 1, 2);
        sdk->onVNetError(c.code, 1);
        EXPECT_EQ(buffer->count("remove", 1, 1) - before1, c.removedChannel == 1 ? 1u : 0u) << c.code;
        EXPECT_EQ(buffer->count("remove", 1, 2) - before2, c.removedChannel == 2 ? 1u : 0u) << c.code;
    }
    sdk->onVNetError(-92, 55); // not a member: only the listener hears of it
    EXPECT_EQ(listener.errors, (std::vector<int>{-92, -91, -5, -92}));
}

TEST_F(SightkitTest, OwnPictureGoesToTheCaptureSide) {
    EXPECT_FALSE(sdk->startPlay(UserKey(kMe, 1, 1), reinterpret_cast<IVideoWidget*>(0x1), 1, ""));
    EXPECT_EQ(captureLog.back(), "widget");
    sdk->stopPlay(UserKey(kMe, 1, 1));
    EXPECT_EQ(captureLog.back(), "no widget");
    std::vector<kelo::video::VideoStreamInfo> infos{{}, {}};
    sdk->getStreamInfos(false, infos);
    EXPECT_EQ(infos.size(), 2u);
    sdk->getStreamInfos(true, infos);
    EXPECT_EQ(infos.size(), 1u);
}

TEST_F(SightkitTest, LeaveAndReleaseStopCaptureShareAndRecordingInOrder) {
    sdk->startCapture();
    EXPECT_EQ(captureLog.back().rfind("startCapture", 0), 0u);
    EXPECT_NE(captureLog.back().find("camera 0"), std::string::npos); // no camera configured yet
    sdk->startShare();
    sdk->startRecording(5, "/tmp/x.h264", 0);
    EXPECT_EQ(captureLog.back(), "startWindowRecord");
    captureLog.clear();
    sdk->leaveSession();
    EXPECT_EQ(captureLog, (std::vector<std::string>{"stopCapture", "stopShare", "stopWindowRecord"}));

    sdk->startCapture();
    sdk->startShare();
    captureLog.clear();
    kelo::test::LogCapture log;
    sdk.reset();
    EXPECT_EQ(captureLog, (std::vector<std::string>{"stopShare", "stopCapture"}));
    EXPECT_TRUE(log.contains("did't stop share yet!"));
    EXPECT_TRUE(log.contains("did't stop capture yet!"));
}

TEST_F(SightkitTest, UploadStatusWithoutPublishingOnlyReachesTheListener) {
    link->status = 5;
    sdk->onVNetStatusChanged(true, 5);
    EXPECT_EQ(listener.statusCalls, 1);
    EXPECT_TRUE(captureLog.empty());
}

// The meeting's configuration calls (camera and share definitions, network type, the member count
// falling to one) run on the meeting's thread while the transport's upload status reports adjust
// the same quality controllers on its own. Every definition either side hands to the encoders
// must be a whole one: a rung of the camera ladder, or the share's 1280x720 at 2 fps.
TEST_F(SightkitTest, ConfigurationAndUploadStatusFromTwoThreadsHandOnlyWholeDefinitions) {
    constexpr int kRounds = 3000;
    add(1);
    sdk->startCapture();
    sdk->startShare();
    const std::size_t definitionCount = sdk->getQosStreamInfos().size();
    ASSERT_GT(definitionCount, 0u);

    std::atomic<int> ready{0};
    auto startTogether = [&] {
        ++ready;
        while (ready.load() < 2) {
            std::this_thread::yield();
        }
    };
    std::atomic<bool> listChanged{false};
    std::thread meeting([&] {
        const int32_t bitrates[] = {256000, 1228800, 512000, 153600, 409600};
        const int32_t ceilings[] = {409600, 3072000, 1024000, 204800};
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            kelo::video::VideoConfig camera;
            camera.deviceid = 0;
            camera.flag = i % 9 == 0 ? 3 : 0;
            camera.hd.channel = kelo::video::kVideoChannelCamera;
            camera.hd.type = 1;
            camera.hd.bitrate = bitrates[i % 5];
            camera.hd.maxBitrate = ceilings[i % 4];
            camera.hd.minBitrate = 102400;
            camera.ld.channel = kelo::video::kVideoChannelCamera;
            camera.ld.type = 2;
            camera.ld.bitrate = i % 3 == 0 ? 0 : 153600;
            sdk->setConfig(camera);
            if (i % 5 == 0) {
                kelo::video::VideoConfig share;
                share.hd.channel = kelo::video::kVideoChannelShare;
                share.flag = i % 10 == 0 ? 2 : 0;
                sdk->setConfig(share);
            }
            if (i % 7 == 0) {
                sdk->setNetType(1 + i % 2);
            }
            if (i % 50 == 0) {
                UserKey other(1, 1, 1);
                sdk->removeUser(other, kelo::video::kVideoChannelCamera);
                add(1);
            }
            if (sdk->getQosStreamInfos().size() != definitionCount) {
                listChanged = true;
            }
        }
    });
    std::thread network([&] {
        const int statuses[] = {2, 3, 3, 4, 3, 5, 2, 1, 3, 3};
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            const int status = statuses[i % 10];
            link->status = status;
            sdk->onVNetStatusChanged(true, static_cast<uint32_t>(status));
            if (i % 3 == 0) {
                clock.advance(1500);
            }
        }
    });
    meeting.join();
    network.join();

    EXPECT_FALSE(listChanged.load());
    struct Rung {
        int width;
        int height;
        int fps;
    };
    const Rung ladder[] = {{320, 180, 12}, {320, 180, 15}, {640, 360, 20}, {1280, 720, 25}, {1920, 1080, 30}};
    std::lock_guard<std::mutex> lock(capture->m_mutex);
    ASSERT_FALSE(capture->videoDefinitions.empty());
    ASSERT_FALSE(capture->shareDefinitions.empty());
    std::size_t broken = 0;
    for (const RecordingCapture::Definition& d : capture->videoDefinitions) {
        bool onLadder = false;
        for (const Rung& rung : ladder) {
            onLadder = onLadder || (d.width == rung.width && d.height == rung.height && d.fps == rung.fps);
        }
        broken += !onLadder || d.bitrate <= 0 || d.bitrate > 3072000;
    }
    for (const RecordingCapture::Definition& d : capture->shareDefinitions) {
        broken += d.width != 1280 || d.height != 720 || d.fps != 2 || d.bitrate <= 0;
    }
    EXPECT_EQ(broken, 0u) << "of " << capture->videoDefinitions.size() << " camera and "
                          << capture->shareDefinitions.size() << " share definitions";
}

// In a meeting of 30 a watcher's players move to RTMP 30 s after the decision, and the stored
// subscription is then applied again on the shared worker. If that re-subscription is still
// queued when the object is released, it must not reach the transport being released.
TEST_F(SightkitTest, AReSubscriptionAfterAnRtmpMoveNeverReachesTheReleasedTransport) {
    kelo::test::LogCapture log;
    service.setRtmpStream(1, "rtmp://127.0.0.1/video/1", "");
    for (uint64_t uid = 1; uid <= 28; ++uid) {
        add(uid);
    }
    QuietTile tile;
    sdk->startPlay(UserKey(1, 1, 1), &tile, 1, ""); // over the proxy, to be moved
    add(29);
    SharedWorkerHold hold;
    clock.advance(30001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("play policy,un subcribed all Video"); }));

    bool drained = false;
    int reached = -1;
    whileReleasingLink = [&](RecordingLink& released) {
        released.releasing = true;
        hold.open();
        drained = hold.drain();
        reached = released.callsWhileReleasing.load();
    };
    sdk.reset();
    EXPECT_TRUE(drained);
    EXPECT_EQ(reached, 0);
}

// A meeting of 30 whose user only watches, with members played over the video proxy: 30 s after
// the decision the players of members with an RTMP address move to RTMP, and only those leave
// the proxy's subscription and the jitter buffer. A member without an address keeps its proxy
// player and its stream (its tile would otherwise stand still until the user speaks again);
// with nobody moved, the switch does not count as made. Speaking brings everyone back.
struct RtmpModeCase {
    const char* name;
    std::vector<uint64_t> withRtmp; // members the RTMP service knows
    std::vector<uint64_t> onProxy;  // members the proxy sends after the switch
};

void PrintTo(const RtmpModeCase& row, std::ostream* out) { *out << row.name; }

class SightkitRtmpMode : public SightkitTest, public ::testing::WithParamInterface<RtmpModeCase> {
protected:
    // True once the shared worker ran everything posted to it so far.
    static bool sharedWorkerDone() {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        struct Marker : ProtoTask {
            explicit Marker(std::shared_ptr<std::atomic<bool>> flag) : ProtoTask("marker"), flag(std::move(flag)) {}
            void run() override { flag->store(true); }
            std::shared_ptr<std::atomic<bool>> flag;
        };
        WorkerMgr::globalWorker()->post(new Marker(ran));
        return kelo::test::waitUntil([&] { return ran->load(); });
    }
};

TEST_P(SightkitRtmpMode, OnlyMembersPlayedFromRtmpLeaveTheProxy) {
    const RtmpModeCase& row = GetParam();
    kelo::test::LogCapture log;
    for (uint64_t uid : row.withRtmp) {
        service.setRtmpStream(uid, "rtmp://127.0.0.1/video/" + std::to_string(uid), "");
    }
    const std::vector<uint64_t> played{1, 2, 3};
    std::vector<UserKey> hd;
    for (uint64_t uid : played) {
        hd.push_back(UserKey(uid, 1, 1));
        service.setStream(uid, "kelo://127.0.0.1/video/" + std::to_string(uid), "");
    }
    const std::vector<UserKey> none;
    for (uint64_t uid = 1; uid <= 28; ++uid) {
        add(uid);
    }
    sdk->subscribe(hd, none, 0, false);
    test::RecordingWidget tiles[3];
    for (std::size_t i = 0; i < played.size(); ++i) {
        ASSERT_TRUE(sdk->startPlay(hd[i], &tiles[i], 1, ""));
    }
    add(29); // 30 with the user, who neither speaks nor shows a camera
    clock.advance(30001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("play policy,switchVideoSource exit."); }));
    ASSERT_TRUE(sharedWorkerDone()); // the re-subscription, if one was posted
    EXPECT_EQ(log.contains("play policy,un subcribed all Video"), !row.withRtmp.empty());
    EXPECT_EQ(link->subscriptions.back().hd, row.onProxy.size());
    for (uint64_t uid : played) {
        const bool stays = std::count(row.onProxy.begin(), row.onProxy.end(), uid) != 0;
        EXPECT_EQ(buffer->count("remove", uid, 1), stays ? 0u : 1u) << "member " << uid;
        EXPECT_EQ(link->count("remove", uid, 1), stays ? 0u : 1u) << "member " << uid;
        EXPECT_EQ(sdk->isPlaying(UserKey(uid, 1, 1)), true) << "member " << uid;
    }
    EXPECT_EQ(rtmp->playingCount(), played.size() - row.onProxy.size());

    // A later subscription by the meeting library keeps the same members at the proxy.
    sdk->subscribe(hd, none, 0, false);
    EXPECT_EQ(link->subscriptions.back().hd, row.onProxy.size());

    sdk->setAudioStatus(0); // the user speaks: everyone back on the proxy at once
    EXPECT_EQ(rtmp->playingCount(), 0u);
    ASSERT_TRUE(sharedWorkerDone());
    EXPECT_EQ(link->subscriptions.back().hd, played.size());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SightkitRtmpMode,
    ::testing::Values(RtmpModeCase{"no_member_has_an_rtmp_address", {}, {1, 2, 3}},
                      RtmpModeCase{"one_member_has_none", {1, 3}, {2}},
                      RtmpModeCase{"every_member_has_one", {1, 2, 3}, {}}),
    [](const ::testing::TestParamInfo<RtmpModeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace sightkit
