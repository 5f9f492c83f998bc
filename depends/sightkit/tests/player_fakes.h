// Stand-ins for what the players of remote video talk to: the library that owns them (jitter
// buffer, decoders, key-frame requests, stream addresses), a jitter buffer that hands out a
// recorded stream at once, a tile that records what it was shown, and RTMP players that record
// how they were driven.
#pragma once

#include "player_host.h"
#include "video_decoder_mgr.h"
#include "video_delay_stat.h"

#include "support/h264_stream.h"

#include <norvicore/clock.h>
#include <sightbuffer/sightbuffer.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sightkit {
namespace test {

using kelo::video::VideoFrame;
using kelo::video::VideoStreamPacket;

// A jitter buffer that hands every user the next access unit of one recorded stream on each
// call (frame ids counting from 1 per user and channel), or nothing while paused.
class RecordedJitterBuffer : public kelo::video::ISightbuffer {
public:
    explicit RecordedJitterBuffer(std::shared_ptr<const kelo::test::H264Stream> stream) : m_stream(std::move(stream)) {}

    // The calls below up to reset() do nothing, so a user needs no addUser() before frames come
    // out. removeUser() and reset() do not rewind either: a user who is removed and polled again
    // goes on with the next frame id.
    void init(kelo::video::SightbufferConfig&) override {}
    void addUser(const UserKey&, int) override {}
    void removeUser(const UserKey&, int) override {}
    void addPacket(const VideoStreamPacket&) override {}
    void setNetStatus(const UserKey&, int, int) override {}
    int getNetLevel(const UserKey&, int) override { return 1; }
    void reset() override {}

    // The caller must fill in the uid in key and the channel before the call, since they choose
    // the position in the stream. A false return leaves the frame untouched.
    bool getFrame(uint64_t now, VideoFrame* frame) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Noted before the pause check, so lastNow() also reflects polls that got nothing.
        m_lastNow = now;
        if (m_paused || m_stream->units.empty()) {
            return false;
        }
        // A user and channel seen for the first time start at 0. The counter itself never goes
        // back to the start of the recording, only the index does: with 150 units, the 151st call
        // hands out unit 0 again, under frame id 151.
        uint32_t& next = m_next[{frame->key.uid, frame->channel}];
        const kelo::test::H264Stream::Unit& unit = m_stream->units[next % m_stream->units.size()];
        ++next;
        // The buffer belongs to the caller and is kept from call to call, growing only when a unit
        // does not fit. It has to come from malloc, because it is freed here and the caller frees
        // the replacement the same way. Old bytes need not survive, as the copy below overwrites
        // them.
        if (frame->capacity < unit.bytes.size()) {
            std::free(frame->data);
            frame->data = static_cast<uint8_t*>(std::malloc(unit.bytes.size()));
            frame->capacity = static_cast<uint32_t>(unit.bytes.size());
        }
        std::memcpy(frame->data, unit.bytes.data(), unit.bytes.size());
        frame->len = static_cast<uint32_t>(unit.bytes.size());
        // The counter has already moved on, so the unit at index 0 goes out as frame 1.
        frame->frameId = next;
        frame->frameType = unit.frameType == kelo::video::kEncodedFrameKey ? kelo::video::kVideoFrameTypeKey : 0;
        frame->width = static_cast<uint32_t>(m_stream->width);
        frame->height = static_cast<uint32_t>(m_stream->height);
        frame->format = kelo::video::kVideoFormatH264;
        return true;
    }

    void setPaused(bool paused) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = paused;
    }
    uint64_t lastNow() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastNow;
    }

private:
    std::shared_ptr<const kelo::test::H264Stream> m_stream;
    std::mutex m_mutex;
    // Units handed out so far per uid and channel, which is also the last frame id given.
    std::map<std::pair<uint64_t, uint32_t>, uint32_t> m_next;
    bool m_paused = false;
    uint64_t m_lastNow = 0;
};

// The library as the players see it. Stream addresses are "kelo://vp/video/<uid>" and
// "rtmp://127.0.0.1/video/<uid>" ("ppt/" for shared screens), unless a user has an address in
// rtmpUrls or none at all (noRtmp).
class FakePlayerHost : public IPlayerHost {
public:
    struct KeyFrameRequest {
        uint64_t uid;
        uint16_t dt;
        uint64_t at; // monotonic ms
    };

    // The host keeps the bare pointer and never deletes it, so whoever made the jitter buffer also
    // releases it. With the default, jitterBuffer() returns null.
    explicit FakePlayerHost(kelo::video::ISightbuffer* buffer = nullptr,
                            DecoderFactory factory = DecoderFactory::codecLayer())
        : buffer(buffer), decoders(std::move(factory)) {}

    kelo::video::ISightbuffer* jitterBuffer() override { return buffer; }
    VideoDecoderMgr& decoderMgr() override { return decoders; }
    VideoDelayStat& delayStat() override { return delays; }
    void sendFIR(uint64_t uid, uint16_t dt) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The time is read under the lock, so the requests are stored in the order of their times
        // even when several threads ask.
        requests.push_back({uid, dt, protoMonotonicTime64()});
    }
    VideoContext& playerContext() override { return context; }
    bool isDebugInfoEnabled() override { return debug; }
    NetFigures netFigures(bool download) override {
        // The two directions differ in every figure, so a test can tell which one was read.
        return download ? NetFigures{2, 800000, 1500000, 90} : NetFigures{3, 600000, 1200000, 80};
    }
    void onPlayError(int code) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(code);
    }
    std::string switchToVPSource(uint64_t uid, bool isPpt) override {
        return "kelo://vp/" + std::string(isPpt ? "ppt/" : "video/") + std::to_string(uid);
    }
    std::string switchToRtmpSource(uint64_t uid, bool isPpt) override {
        // Counts each query, including those answered with no address.
        ++rtmpQueries;
        std::lock_guard<std::mutex> lock(mutex);
        if (noRtmp.count(uid)) {
            return std::string();
        }
        if (rtmpUrls.count(uid)) {
            return rtmpUrls[uid];
        }
        return "rtmp://127.0.0.1/" + std::string(isPpt ? "ppt/" : "video/") + std::to_string(uid);
    }

    std::vector<KeyFrameRequest> keyFrameRequests() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    std::vector<int> playErrors() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    kelo::video::ISightbuffer* buffer;
    VideoDecoderMgr decoders;
    VideoDelayStat delays;
    VideoContext context;
    std::atomic<bool> debug{false};
    std::atomic<int> rtmpQueries{0};
    // Guards the two address tables and the two lists below. A test that changes the tables while
    // players are running has to hold it.
    std::mutex mutex;
    std::set<uint64_t> noRtmp;
    std::map<uint64_t, std::string> rtmpUrls; // instead of the made-up address
    std::vector<KeyFrameRequest> requests;
    std::vector<int> errors;
};

// A tile that keeps what it was shown.
class RecordingWidget : public IVideoWidget {
public:
    struct Shown {
        uint64_t uid;
        int len;
        int width;
        int height;
    };

    void play(UserKey key, const unsigned char* data, int len, int width, int height) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({key.uid, len, width, height});
        // Copies the bytes, so lastPicture() does not depend on the caller's buffer after the
        // call. Only the newest picture is kept whole; earlier ones leave just their user and
        // sizes. len must not be negative.
        m_last.assign(data, data + len);
    }
    void showDebugInfo(UserKey, const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joined without a separator: "fps=" and "25" become "fps=25".
        m_debugLines.push_back(name + value);
    }
    void hideDebugInfo() override { ++m_hides; }
    void onPlayStart() override { ++m_startsAndStops; }
    void onPlayStop() override { ++m_startsAndStops; }
    // One total for both calls, so a start followed by a stop gives 2.
    int startsAndStops() const { return m_startsAndStops; }

    std::size_t pictures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown.size();
    }
    // Pictures shown so far, each of them the given user's.
    std::size_t picturesOnlyOf(uint64_t uid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Shown& shown : m_shown) {
            if (shown.uid != uid) {
                // A single picture of another user makes the result 0, the same as when nothing
                // was shown.
                return 0;
            }
        }
        return m_shown.size();
    }
    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    std::vector<uint8_t> lastPicture() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }
    std::vector<std::string> debugLines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_debugLines;
    }
    int hides() const { return m_hides; }

private:
    std::mutex m_mutex;
    std::vector<Shown> m_shown;
    std::vector<uint8_t> m_last;
    std::vector<std::string> m_debugLines;
    std::atomic<int> m_hides{0};
    std::atomic<int> m_startsAndStops{0};
};

// What the RTMP players were asked, kept beyond their life.
struct RtmpRecord {
    // Guards all the fields below. The two count methods take it themselves, so they must not be
    // called with it held.
    std::mutex mutex;
    int created = 0;
    int released = 0;
    std::map<uint64_t, std::string> urls;          // last address each user's player started on
    std::map<uint64_t, IVideoWidget*> widgets;     // last widget each user's player was given
    // Holds users, not players: two players of one user share an entry, and the first to stop or
    // be destroyed removes it.
    std::set<uint64_t> playing;
    std::vector<UserKey> keys;                     // keys the players were made with

    int releasedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return released;
    }
    std::size_t playingCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return playing.size();
    }
};

class FakeRtmpPlayer : public IRtmpStreamPlayer {
public:
    FakeRtmpPlayer(const UserKey& key, std::shared_ptr<RtmpRecord> record) : m_key(key), m_record(std::move(record)) {}
    // A player destroyed without stopPlay() also leaves the playing set.
    ~FakeRtmpPlayer() override {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        ++m_record->released;
        m_record->playing.erase(m_key.uid);
    }
    void setPlayWidget(IVideoWidget* widget) override {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        m_record->widgets[m_key.uid] = widget;
    }
    int startPlay(const std::string& url, int) override {
        // An empty address, as the fake host gives for users in noRtmp, is refused before anything
        // is recorded.
        if (url.empty()) {
            return -1;
        }
        std::lock_guard<std::mutex> lock(m_record->mutex);
        m_record->urls[m_key.uid] = url;
        m_record->playing.insert(m_key.uid);
        m_playing = true;
        return 0;
    }
    int stopPlay() override {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        // Erasing an absent user does no harm, so a stop without a start only shows in the result:
        // the first stop after a start returns 0, a second one -1. The address stays in urls.
        m_record->playing.erase(m_key.uid);
        const bool was = m_playing;
        m_playing = false;
        return was ? 0 : -1;
    }
    bool isPlaying() override { return m_playing; }

private:
    UserKey m_key;
    std::shared_ptr<RtmpRecord> m_record;
    std::atomic<bool> m_playing{false};
};

inline RtmpPlayerFactory fakeRtmpFactory(std::shared_ptr<RtmpRecord> record) {
    // The lambda holds its own share of the record, so the factory can outlive the caller's
    // pointer.
    return RtmpPlayerFactory{[record](const UserKey& key) -> IRtmpStreamPlayer* {
                                 {
                                     // The inner block releases the lock before the player is
                                     // constructed.
                                     std::lock_guard<std::mutex> lock(record->mutex);
                                     ++record->created;
                                     record->keys.push_back(key);
                                 }
                                 return new FakeRtmpPlayer(key, record);
                             },
                             [](IRtmpStreamPlayer* player) { delete player; }};
}

} // namespace test
} // namespace sightkit
