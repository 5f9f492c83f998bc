/*
 * Plays one stream on a thread of its own. startPlay() sets kStarting and starts run(), which
 * takes, decodes and shows at most one frame a pass while the state is kStarted. The atomic state
 * carries the stop both ways: stopPlay() sets kStopping, and run() answers with kStopped once it
 * has drained the decoder and dropped the puller. m_mutex covers the puller and the widget, which
 * the play thread shares with the alive check and with callers. The decoder stays with the player
 * from one play to the next.
 */
#include "rtmp_player.h"

#include <rtmp/srs_rtmp.h>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <cstdio>
#include <string>

namespace kelo {
namespace video {

namespace {
// Together these let stopPlay() wait about one second, 50 times 20 ms.
constexpr int kStopWaits = 50;
constexpr int kStopWaitMs = 20;
} // namespace

void RtmpCheckAliveTask::run() { m_player->checkAlive(); }

const char* RtmpPlayer::stateName(int state) {
    switch (state) {
    case kRest: return "REST";
    case kStarting: return "STARTING";
    case kStarted: return "STARTED";
    case kStopping: return "STOPPING";
    case kStopped: return "STOPPED";
    default: return "UNDEFINED";
    }
}

RtmpPlayer::RtmpPlayer(const UserKey& key) : Thread(this), m_key(key) {
    xlog::logi("[%s]: rtmp player, construct, m_uid=%s", "RtmpPlayer::RtmpPlayer", key.toString().c_str());
    setState(kRest);
    m_worker = WorkerMgr::createWorker("rtmp_worker");
    // The task is only built here; startPlay() posts it.
    m_aliveCheck.reset(new RtmpCheckAliveTask(this));
    m_stats.reset(new RtmpStats(key, kStatsWindowMs));
}

RtmpPlayer::~RtmpPlayer() {
    xlog::logi("[%s]: dealloc, m_uid=%s", "RtmpPlayer::~RtmpPlayer", m_key.toString().c_str());
    m_worker->stopWorker();
    xlog::logi("[%s]: rtmp player, stop check alive task", "RtmpPlayer::~RtmpPlayer");
    m_worker->remove(m_aliveCheck.get());
    stopPlay();
    // The loop sees the state on its next pass; what it uses lives until it has ended.
    if (m_state.load() == kStarting || m_state.load() == kStarted) {
        setState(kStopping);
    }
    // stopPlay() may have given up waiting, so this join is what guarantees that run() no longer
    // uses the widget, decoder, buffer and statistics released below.
    Thread::stop();
    m_picture.clear();
    {
        AutoLockWrap lock(&m_mutex);
        m_widget = nullptr;
    }
    WorkerMgr::releaseWorker(m_worker);
    m_worker = nullptr;
    m_aliveCheck.reset();
    SightpressFactory::ReleaseVideoDecoder(m_decoder);
    m_decoder = nullptr;
    m_stats.reset();
    xlog::logi("[%s]: rtmp player, dealloc complete ,this=%p, m_uid=%s", "RtmpPlayer::~RtmpPlayer",
               static_cast<void*>(this), m_key.toString().c_str());
}

void RtmpPlayer::setState(int state) {
    m_state.store(state);
    xlog::logi("[%s]: uid=%s, playState=%s", "RtmpPlayer::setState", m_key.toString().c_str(), stateName(state));
}

void RtmpPlayer::setPlayWidget(IVideoWidget* widget) {
    xlog::logi("[%s]: uid=%s, widget=%p", "RtmpPlayer::setPlayWidget", m_key.toString().c_str(),
               static_cast<void*>(widget));
    // Calls on the widget are made under this lock, so once this method returns the play thread is
    // no longer inside a call on the earlier widget.
    AutoLockWrap lock(&m_mutex);
    m_widget = widget;
}

void RtmpPlayer::setDebugEnable(bool on) {
    m_debug.store(on);
    xlog::logi("[%s]: enable=%d", "RtmpPlayer::setDebugEnable", on ? 1 : 0);
}

bool RtmpPlayer::isPlaying() {
    const int state = m_state.load();
    return state == kStarting || state == kStarted;
}

int RtmpPlayer::startPlay(std::string url, int type) {
    const char* where = "RtmpPlayer::startPlay";
    xlog::logi("[%s]: rtmp player, startPlay, url=%s, type=%d, uid=%s, playState=%s ,this=%p", where, url.c_str(),
               type, m_key.toString().c_str(), stateName(m_state.load()), static_cast<void*>(this));
    if (url.empty()) {
        xlog::logi("[%s]: startPlay, fail url is null", where);
        return -1;
    }
    if (m_state.load() == kStarted || m_state.load() == kStarting) {
        // For the same URL the running play goes on and the new type is not stored.
        if (url == m_url) {
            xlog::logi("[%s]: rtmp player, already in running, ignore it.", where);
            return 0;
        }
        xlog::logi("[%s]: rtmp player, another player is inrunning, stop it at first.", where);
        stopPlay();
    }
    // A loop of an earlier play ends on its own once it sees the state; it is joined here.
    Thread::stop();
    // Written only after the join, because run() reads the URL when it starts its puller.
    m_url = url;
    m_type = type;
    // Must come before start(): run() begins to play only if it finds kStarting. If a stop gets in
    // between, run() skips its loop and goes on to kStopped.
    setState(kStarting);
    start();
    xlog::logi("[%s]: rtmp player, start check alive task", where);
    xlog::logi("[%s]: rtmp player, stop check alive task", where);
    // Removing the task first keeps a restart from leaving two checks queued.
    m_worker->remove(m_aliveCheck.get());
    m_worker->postDelay(m_aliveCheck.get());
    return 0;
}

int RtmpPlayer::stopPlay() {
    const char* where = "RtmpPlayer::stopPlay";
    xlog::logi("[%s]: rtmp player, stop, uid=%s ,this=%p", where, m_key.toString().c_str(), static_cast<void*>(this));
    {
        // The lock makes testing and changing the state one step, so of two callers only one goes
        // on to wait. It also keeps run() from turning kStarting into kStarted in between.
        AutoLockWrap lock(&m_mutex);
        if (m_state.load() == kStopped) {
            xlog::logi("[%s]: rtmp player stopplay\xEF\xBC\x8Cnot running!!!", where);
            return -1;
        }
        if (m_state.load() == kStopping) {
            xlog::loge("[%s]: rtmp player stopplay, already stopping", where);
            return -1;
        }
        setState(kStopping);
        xlog::logi("[%s]: rtmp player, stop check alive task", where);
        m_worker->remove(m_aliveCheck.get());
    }
    // The wait is outside the lock, since run() needs the lock to finish its pass, drain the
    // decoder and drop the puller. Holding it here would use up every wait.
    for (int i = 0; i < kStopWaits; ++i) {
        if (m_state.load() == kStopped) {
            xlog::logi("[%s]: rtmp player stop!!! i=%d", where, i);
            break;
        }
        Thread::sleep(kStopWaitMs);
    }
    // When the waits run out the state stays kStopping until the loop ends, and the result is
    // still 0. The next startPlay() joins that loop.
    if (m_state.load() == kStopped) {
        xlog::logi("[%s]: rtmp player stop OK!!!", where);
    } else {
        xlog::logw("[%s]: rtmp player stop failed", where);
    }
    xlog::logi("[%s]: rtmp player stopped,uid=%s", where, m_key.toString().c_str());
    return 0;
}

void RtmpPlayer::checkAlive() {
    xlog::logi("[%s]: rtmp player, check alive, url=%s, playState=%s ,this=%p", "RtmpPlayer::checkAlive",
               m_url.c_str(), stateName(m_state.load()), static_cast<void*>(this));
    AutoLockWrap lock(&m_mutex);
    // The play thread holds this lock from taking a frame until it has handed it back, so no
    // frame of the puller replaced here is still in use.
    if (m_puller != nullptr && m_puller->isExpired()) {
        m_puller.reset(new RtmpPuller(m_key, m_stats.get()));
        ++m_pullersMade;
        m_puller->startPull(m_url);
    }
}

void RtmpPlayer::run() {
    const char* where = "RtmpPlayer::run";
    xlog::logi("[%s]: rtmp player, read thread start... ,this=%p", where, static_cast<void*>(this));
    xlog::logi("[%s]: rtmp player, version: %d.%d.%d\n", where, srs_version_major(), srs_version_minor(),
               srs_version_revision());
    {
        AutoLockWrap lock(&m_mutex);
        // A stop may have come before this thread got the lock; then no pull is started and the
        // loop below is skipped.
        if (m_state.load() == kStarting) {
            setState(kStarted);
            if (m_puller == nullptr) {
                m_puller.reset(new RtmpPuller(m_key, m_stats.get()));
                ++m_pullersMade;
            }
            m_puller->startPull(m_url);
        }
    }
    xlog::logi("[%s]: rtmp player, playState:%s", where, stateName(m_state.load()));
    // Empty at the start of each play, because the previous run() gave its memory back.
    if (m_picture.empty()) {
        m_picture.resize(kInitialBuffer);
    }
    // Created once and reused by later plays; the destructor releases it.
    if (m_decoder == nullptr) {
        m_decoder = SightpressFactory::CreateVideoDecoder(kVideoCodecH264, m_key);
    }
    while (m_state.load() == kStarted) {
        uint32_t duration = 0;
        uint64_t started = 0;
        {
            AutoLockWrap lock(&m_mutex);
            duration = m_stats->estimateFrameDuration();
            // Taken after the lock is held, so decoding and showing count towards the frame's time
            // but waiting for the lock does not.
            started = protoSystemTime64();
            if (m_drainLeft > 0) {
                // The stream before has ended: one held-back picture a pass, at the stream's pace.
                drainOne();
            } else {
                // Null when no frame is ready; the pass then just sleeps for its duration.
                RtmpVideoFrame* frame = m_puller != nullptr ? m_puller->popFrame() : nullptr;
                if (frame != nullptr) {
                    if (frame->endOfStream) {
                        // The marker only arms the drain. Until that is done no further frame is
                        // popped, so frames of a following stream wait in the queue and do not mix
                        // with the held-back pictures.
                        m_drainLeft = kMaxDrained;
                    } else if (frame->size > 0) {
                        playOne(frame, duration);
                    }
                    m_puller->freeFrame(frame);
                }
            }
        }
        // With a duration of 40 and 12 already spent, 28 remain. The signed subtraction turns an
        // overlong pass into a negative rest, which means no sleep. Sleeping without the lock lets
        // stopPlay(), setPlayWidget() and checkAlive() in.
        const int64_t rest = static_cast<int64_t>(duration) - static_cast<int64_t>(protoSystemTime64() - started);
        if (rest > 0) {
            Thread::sleep(static_cast<int>(rest));
        }
    }
    xlog::logi("[%s]: thread exit.", where);
    {
        AutoLockWrap lock(&m_mutex);
        // The pictures the decoder holds back are shown before the play ends.
        m_drainLeft = kMaxDrained;
        // No pacing here: the remaining pictures go out back to back, in at most 32 calls.
        while (drainOne()) {
        }
        if (m_puller != nullptr) {
            m_puller->stopPull();
            m_puller.reset();
        }
    }
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<unsigned char>().swap(m_picture);
    // Comes last, so that whoever sees kStopped knows the puller and buffer are gone.
    setState(kStopped);
}

// Shows the next picture the decoder held back after its stream ended; false once none is left
// (the decoder then takes a new stream). The player's lock is held.
bool RtmpPlayer::drainOne() {
    if (m_drainLeft == 0) {
        return false;
    }
    // Counted before the call, so that failed attempts use up the bound as well.
    --m_drainLeft;
    // A size of 0 means no picture has been decoded yet, so there is no size to drain with.
    if (m_decoder == nullptr || m_lastWidth == 0 || m_lastHeight == 0) {
        m_drainLeft = 0;
        return false;
    }
    int outLen = static_cast<int>(m_picture.size());
    int type = 0;
    const int r = m_decoder->drain(&type, m_lastWidth, m_lastHeight, m_picture.data(), &outLen);
    // 0 means nothing is left, a positive result is the picture's length, and a negative one is an
    // error after which the next call tries again.
    if (r == 0) {
        m_drainLeft = 0;
        return false;
    }
    if (r > 0 && m_widget != nullptr) {
        m_widget->play(m_key, m_picture.data(), r, m_lastWidth, m_lastHeight);
    } else if (r < 0) {
        xlog::loge("[%s]: drain error:%d", "RtmpPlayer::drainOne", r);
    }
    return m_drainLeft > 0;
}

// Decodes one frame and shows it; the player's lock is held.
void RtmpPlayer::playOne(RtmpVideoFrame* frame, uint32_t duration) {
    const char* where = "RtmpPlayer::run";
    // Without a widget frames are still decoded, because later pictures may refer to them; only
    // the showing is left out.
    if (m_widget == nullptr && m_frameCount % 10 == 0) {
        xlog::logw("[%s]: [%s]widget is null!", where, m_key.toString().c_str());
    }
    // The buffer follows the size the stream announces only as far as a picture can be: the
    // decoder writes no more than the buffer holds whatever the stream claims.
    const int needed = i420Size(static_cast<int>(frame->width), static_cast<int>(frame->height));
    // The buffer only grows during a play; a size that yields nothing positive leaves it as it is.
    if (needed > 0 && static_cast<size_t>(needed) > m_picture.size()) {
        m_picture.resize(static_cast<size_t>(needed));
    }
    int outLen = static_cast<int>(m_picture.size());
    int type = 0;
    const int r = m_decoder == nullptr ? 0
                                       : m_decoder->decode(&type, frame->data.data(), static_cast<int>(frame->size),
                                                           static_cast<int>(frame->width),
                                                           static_cast<int>(frame->height), m_picture.data(), &outLen, 0);
    // Remembered for drainOne(), which has no frame to take the size from.
    if (r > 0) {
        m_lastWidth = static_cast<int>(frame->width);
        m_lastHeight = static_cast<int>(frame->height);
    }
    if (r > 0 && m_widget != nullptr) {
        m_widget->play(m_key, m_picture.data(), r, static_cast<int>(frame->width), static_cast<int>(frame->height));
    } else if (r <= 0) {
        xlog::loge("[%s]: decode error:%d\xEF\xBC\x3Finput data len=%d", where, r, static_cast<int>(frame->size));
    }
    if (m_debug.load() && m_frameCount % 15 == 0) {
        sendDebugInfo();
    }
    // The puller cannot be null here: run() has just popped this frame from it and still holds the
    // lock.
    const size_t left = m_puller->queueSize();
    if (m_frameCount % 100 == 0) {
        xlog::logi("[%s]: uid=%s, sleep time=%d, frameLeft=%d", where, m_key.toString().c_str(),
                   static_cast<int>(duration), static_cast<int>(left));
    }
    ++m_frameCount;
}

void RtmpPlayer::sendDebugInfo() {
    if (m_widget == nullptr) {
        return;
    }
    char fps[32];
    char miss[32];
    // %g writes 25 where std::to_string would write 25.000000, and its longest output fits well
    // within 32 bytes.
    std::snprintf(fps, sizeof(fps), "%g", m_stats->fps());
    std::snprintf(miss, sizeof(miss), "%g", m_stats->missPercent());
    const std::string text = std::string("{\n") + "\"type\":\"rtmp\",\n" + "\"width\":" +
                             std::to_string(m_stats->width()) + ",\n" + "\"height\":" +
                             std::to_string(m_stats->height()) + ",\n" + "\"fps\":" + fps + ",\n" + "\"bps\":" +
                             std::to_string(m_stats->bps()) + ",\n" + "\"frameCount\":" +
                             std::to_string(m_stats->frameCount()) + ",\n" + "\"missCount\":" +
                             std::to_string(m_stats->missCount()) + ",\n" + "\"missPercent\":" + miss + ",\n" +
                             "\"stdDev\":" + std::to_string(m_stats->stdDev()) + "\n}";
    m_widget->showDebugInfo(m_key, "debugInfo", text);
}

IRtmpPlayer* StreamkitFactory::CreateRtmpPlayer(UserKey key) { return new RtmpPlayer(key); }

// Deleting runs ~RtmpPlayer() through the virtual destructor and joins the play thread, so this
// call can block and must not come from that thread, for example from inside a widget's play().
void StreamkitFactory::ReleaseRtmpPlayer(IRtmpPlayer* player) { delete player; }

} // namespace video
} // namespace kelo
