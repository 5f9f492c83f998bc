// One played RTMP stream: a play thread that takes the puller's frames, decodes them and hands
// the pictures to the tile, paced by the stream's statistics (when a stream ends, and when the
// play stops, the pictures the decoder held back for reordering are shown too), and an alive check on a worker of
// its own that replaces a puller gone silent.
#pragma once

#include "rtmp_puller.h"
#include "rtmp_stats.h"

#include <streamkit/streamkit.h>
#include <sightpress/sightpress.h>

#include <norvicore/proto_task.h>
#include <norvicore/thread.h>
#include <norvicore/worker.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kelo {
namespace video {

class RtmpPlayer;

class RtmpCheckAliveTask : public TimerTask {
public:
    static constexpr int kIntervalMs = 5000;
    explicit RtmpCheckAliveTask(RtmpPlayer* player)
        : TimerTask(kIntervalMs, true, "rtmp_CheckAliveTask", false, false), m_player(player) {}
    void run() override;

private:
    RtmpPlayer* m_player;
};

class RtmpPlayer : public IRtmpPlayer, public Thread {
public:
    enum PlayState { kRest = 0, kStarting = 1, kStarted = 2, kStopping = 3, kStopped = 4 };
    static constexpr uint32_t kInitialBuffer = 1382400; // 1280 x 720 I420
    static constexpr uint64_t kStatsWindowMs = 5000;

    explicit RtmpPlayer(const UserKey& key);
    ~RtmpPlayer() override;

    void setListener(IRtmpPlayerListener* listener) override { m_listener = listener; }
    void setPlayWidget(IVideoWidget* widget) override;
    int startPlay(std::string url, int type) override;
    int stopPlay() override;
    bool isPlaying() override;
    void setDebugEnable(bool on) override;
    bool getDebugEnable() const { return m_debug.load(); }

    // Replaces a puller that has expired (on the worker, every 5 s while playing).
    void checkAlive();
    int playState() const { return m_state.load(); }
    uint32_t pullersMade() const { return m_pullersMade.load(); }

protected:
    void run() override;

private:
    void setState(int state);
    void playOne(RtmpVideoFrame* frame, uint32_t duration);
    bool drainOne();
    void sendDebugInfo();
    static const char* stateName(int state);

    IRtmpPlayerListener* m_listener = nullptr;
    IVideoWidget* m_widget = nullptr;
    IVideoDecoder* m_decoder = nullptr;
    std::unique_ptr<RtmpPuller> m_puller;
    std::string m_url;
    int m_type = 0;
    std::atomic<int> m_state{kRest};
    UserKey m_key;
    Mutex m_mutex;
    std::vector<unsigned char> m_picture;
    IWorker* m_worker = nullptr;
    std::unique_ptr<RtmpCheckAliveTask> m_aliveCheck;
    uint32_t m_frameCount = 0;
    // Pictures still to ask the decoder for after a stream ended (a bound on a decoder that keeps
    // answering with errors), and the size of the stream's pictures.
    static constexpr int kMaxDrained = 32;
    int m_drainLeft = 0;
    int m_lastWidth = 0;
    int m_lastHeight = 0;
    std::unique_ptr<RtmpStats> m_stats;
    std::atomic<bool> m_debug{false};
    std::atomic<uint32_t> m_pullersMade{0};
};

} // namespace video
} // namespace kelo
