/*
 * Runs the play loop of one remote stream and controls its start and end. Each pass fetches a
 * picture through the listener, checks that its bytes cover its stated size, applies the debug
 * step and lets show filter, enlarge and deliver it to the widget. The play state starts and ends
 * the loop, and the exit count with its condition variable tells stopPlay that the loop has left.
 * The widget is shared between the controlling thread and the loop under m_mutex, while the resize
 * buffers and play figures belong to whoever runs the passes.
 */
#include "video_player.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <sightfx/sightfx.h>
#include <sightpress/sightpress.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace sightkit {

namespace {

using xlog::ull;

// A frame record with a malloc'd buffer of capacity bytes (none for 0); freed by freeFrame.
void makeFrame(VideoFrame& frame, const UserKey& key, uint32_t capacity) {
    frame.key = key;
    frame.len = 0;
    frame.data = capacity > 0 ? static_cast<uint8_t*>(std::malloc(capacity)) : nullptr;
    // A failed allocation leaves a capacity of 0, so the capacity never promises bytes that are
    // not there.
    frame.capacity = frame.data ? capacity : 0;
}

void freeFrame(VideoFrame& frame) {
    std::free(frame.data);
    // Clearing the fields makes a second call harmless, as free accepts null.
    frame.data = nullptr;
    frame.capacity = 0;
    frame.len = 0;
}

// A red square in the top left corner, cut to the picture.
void drawMarker(uint8_t* data, int width, int height, int side) {
    // Expects tightly packed I420 planes, each row as long as its plane is wide. With side 30 on a
    // 640 x 360 picture it fills 30 x 30 luma bytes and 15 x 15 bytes in each 320 x 180 chroma
    // plane.
    const int w = std::min(side, width);
    const int h = std::min(side, height);
    for (int row = 0; row < h; ++row) {
        std::memset(data + static_cast<size_t>(row) * width, 82, static_cast<size_t>(w));
    }
    // Rounded up because an odd side still has a chroma sample for its last column or row: a width
    // of 5 gives 3.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    uint8_t* u = data + static_cast<size_t>(width) * height;
    uint8_t* v = u + static_cast<size_t>(chromaWidth) * chromaHeight;
    for (int row = 0; row < (h + 1) / 2; ++row) {
        std::memset(u + static_cast<size_t>(row) * chromaWidth, 90, static_cast<size_t>((w + 1) / 2));
        std::memset(v + static_cast<size_t>(row) * chromaWidth, 240, static_cast<size_t>((w + 1) / 2));
    }
}

} // namespace

VideoPlayer::VideoPlayer(IPlayerHost* host, IVPlayListener* listener, const UserKey& key, bool isPPT)
    : Thread(this), m_host(host), m_listener(listener), m_key(key), m_isPPT(isPPT), m_name(isPPT ? "PPT" : "VIDEO"),
      m_sightfx(kelo::video::SightfxFactory::CreateSightfxInterface()) {
    xlog::logi("[%s]: [%s] %s structor, this=%p", "VideoPlayer::VideoPlayer", m_key.toString().c_str(), m_name.c_str(),
               static_cast<void*>(this));
}

VideoPlayer::~VideoPlayer() {
    xlog::logi("[%s]: [%s] %s destructor enter, this=%p", "VideoPlayer::~VideoPlayer", m_key.toString().c_str(),
               m_name.c_str(), static_cast<void*>(this));
    // The loop has to be joined before anything else goes: it draws through m_widget and uses
    // m_sightfx, which is released below.
    stopPlay();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_widget = nullptr;
    }
    kelo::video::SightfxFactory::ReleaseSightfxInterface(m_sightfx);
    xlog::logi("[%s]: [%s] %s destructor exit, this=%p", "VideoPlayer::~VideoPlayer", m_key.toString().c_str(),
               m_name.c_str(), static_cast<void*>(this));
}

bool VideoPlayer::startPlay(IVideoWidget* widget) {
    xlog::logi("[%s]: start play video, enter! uid:%llu widget:%p", "VideoPlayer::startPlay", ull(m_key.uid),
               static_cast<void*>(widget));
    if (m_nPlayState.load() == 0 && widget) {
        // Set before the thread starts, because run leaves its loop as soon as it reads anything
        // but 1. The exit count is cleared for the same reason: a value left from an earlier run
        // would end stopPlay's wait at once.
        m_nPlayState = 1;
        m_nLoopExited = 0;
        m_bWaitIFrame = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_widget = widget;
        }
        xlog::logi("[%s]: [%s] %s start play thread", "VideoPlayer::startPlay", m_key.toString().c_str(),
                   m_name.c_str());
        const bool started = start() == 0;
        if (!started) {
            // Back to 0 so that isPlaying tells the truth and a later call can try again.
            m_nPlayState = 0;
        }
        xlog::logi("[%s]: start play video, exit! uid=%llu", "VideoPlayer::startPlay", ull(m_key.uid));
        return started;
    }
    // Reached when already playing or without a widget. If both hold, the current widget stays in
    // place and the error below is still reported.
    if (isPlaying()) {
        xlog::logw("[%s]:  already playing uid=%s, updat widget", "VideoPlayer::startPlay", m_key.toString().c_str());
        if (widget) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_widget = widget;
        }
    }
    if (!widget) {
        xlog::logw("[%s]:  Error! widget is NULL! uid=%s", "VideoPlayer::startPlay", m_key.toString().c_str());
        if (m_host && m_listener) {
            m_listener->onPlayError(kErrorNoWidget);
        }
    }
    xlog::logi("[%s]: start play video, exit! uid=%llu", "VideoPlayer::startPlay", ull(m_key.uid));
    return false;
}

void VideoPlayer::requestStop() {
    // The exchange lets just one caller see the 1. The pending mark then tells stopPlay that a
    // thread is left to wait for, although the state already reads 0.
    if (m_nPlayState.exchange(0) == 1) {
        m_bStopPending = true;
    }
}

bool VideoPlayer::waitLoopExit(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_exitMutex);
    // The condition is tested before sleeping, so a loop that has already ended returns true at
    // once; on a timeout the result is the condition's last value.
    return m_exitCond.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return m_nLoopExited.load() != 0; });
}

bool VideoPlayer::stopPlay() {
    void* widget;
    {
        // The copy is for the log line only. The lock must not be held during the wait below,
        // since the loop takes it in debugStep and around show and could not finish its pass.
        std::lock_guard<std::mutex> lock(m_mutex);
        widget = m_widget;
    }
    xlog::logi("[%s]: stop play video, enter! uid:%llu widget:%p", "VideoPlayer::stopPlay", ull(m_key.uid), widget);
    const bool wasPlaying = m_nPlayState.exchange(0) == 1;
    // Neither playing nor pending means there is no loop to end: the player was never started, its
    // start failed or it was stopped before.
    if (!wasPlaying && !m_bStopPending) {
        xlog::logw("[%s]: [%s] %s already stopped", "VideoPlayer::stopPlay", m_key.toString().c_str(),
                   m_name.c_str());
        return true;
    }
    m_bStopPending = false;
    // A bounded wait for the loop's current pass, logged as it went; the join follows in any case,
    // because the loop runs on this object.
    bool exited = waitLoopExit(50);
    for (int i = 0; i < 3; ++i) {
        if (exited || m_nLoopExited.load() != 0) {
            exited = true;
            xlog::logi("[%s]: already stopped, i=%d", "VideoPlayer::stopPlay", i);
            break;
        }
        exited = waitLoopExit(1000);
    }
    xlog::logi("[%s]: [%s] %s stop waiting, thread_stopped=%d", "VideoPlayer::stopPlay", m_key.toString().c_str(),
               m_name.c_str(), exited ? 1 : 0);
    // Needed even when the exit was seen: the loop raises the count before it calls notify_all, so
    // the thread may still be using m_exitCond at that moment.
    stop();
    xlog::logi("[%s]: stop play video, exit! uid=%llu", "VideoPlayer::stopPlay", ull(m_key.uid));
    return true;
}

void VideoPlayer::run() {
    const std::string myKey = m_host ? m_host->playerContext().getMyUserKey().toString() : std::string();
    xlog::logi("[%s]: [%s] %s run loop start..., myUid=%s", "VideoPlayer::run", m_key.toString().c_str(),
               m_name.c_str(), myKey.c_str());
    VideoFrame work;
    VideoFrame picture;
    // Neither record has a buffer yet: the jitter buffer gives the work record one for the
    // first frame (and trades buffers with its frames from then on), the frame source makes the
    // picture's the size of the first picture decoded. A buffer of the player's own making
    // would go into the jitter buffer's pool of free frames at the first trade and stay there,
    // unused, after the player ended: a quarter of a MB for every player ever started.
    makeFrame(work, UserKey(), 0);
    makeFrame(picture, m_key, 0);
    // The state is read once per pass, so a stop takes effect after the pass in progress and its
    // 15 ms sleep.
    while (m_nPlayState.load() == 1) {
        playPass(work, picture);
        Thread::sleep(kPollMs);
    }
    xlog::logi("[%s]: [%s] %s exit loop", "VideoPlayer::run", m_key.toString().c_str(), m_name.c_str());
    freeFrame(work);
    freeFrame(picture);
    {
        // Counting under the mutex keeps the wake-up from falling between the waiter's test of the
        // count and its sleep.
        std::lock_guard<std::mutex> lock(m_exitMutex);
        ++m_nLoopExited;
    }
    m_exitCond.notify_all();
}

void VideoPlayer::setWidget(IVideoWidget* widget) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_widget = widget;
}

void VideoPlayer::playPass(VideoFrame& work, VideoFrame& picture) {
    if (m_isPPT) {
        playPPT(work, picture);
    } else {
        playVideoForUid(work, picture);
    }
}

int VideoPlayer::pictureBytes(const VideoFrame& picture, int length) {
    // The length comes from the frame source, so it is held against the buffer's real capacity
    // before any byte is read.
    if (!picture.data || length <= 0 || static_cast<uint32_t>(length) > picture.capacity) {
        return 0;
    }
    // The sides are capped before the cast, as a huge unsigned value could turn into a negative
    // int. A 320 x 240 picture needs 115200 bytes: a length of 115200 or more returns 115200, one
    // of 100000 returns 0.
    const int need = kelo::video::i420Size(static_cast<int>(std::min<uint32_t>(picture.width, 1u << 16)),
                                           static_cast<int>(std::min<uint32_t>(picture.height, 1u << 16)));
    return need > 0 && length >= need ? need : 0;
}

void VideoPlayer::playVideoForUid(VideoFrame& work, VideoFrame& picture) {
    picture.format = kelo::video::kVideoFormatI420;
    const int n = m_listener->getPlayFrame(kelo::video::kVideoChannelCamera, work, picture);
    // Taken over before the result is checked, so the overlay's figures follow the record even on
    // a pass without a picture.
    m_nPlayWidth = picture.width;
    m_nPlayHeight = picture.height;
    if (n < 1) {
        return;
    }
    const uint64_t now = protoSystemTime64();
    // The difference is unsigned: if the clock steps back it wraps to a huge value and the line is
    // logged at once, instead of staying silent until the clock catches up.
    if (now - m_lastLogTime >= 5000) {
        xlog::logi("[%s]:  video feed data res, uid = %s, out=%d, frameType=%d, stamp=%llu, lastStamp=%llu, width=%d, "
                   "height=%d",
                   "VideoPlayer::playVideoForUid", m_key.toString().c_str(), n, static_cast<int>(picture.frameType),
                   ull(now), ull(m_lastLogTime), static_cast<int>(picture.width), static_cast<int>(picture.height));
        m_lastLogTime = now;
    }
    if (pictureBytes(picture, n) == 0) {
        xlog::logw("[%s]: picture does not fit its size, uid = %s, len=%d, width=%u, height=%u",
                   "VideoPlayer::playVideoForUid", m_key.toString().c_str(), n, picture.width, picture.height);
        return;
    }
    debugStep(picture, n);
    picture.len = static_cast<uint32_t>(n);
    // Taken only after debugStep, which locks the same non-recursive mutex itself.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Narrow pictures are enlarged more: 160 x 90 becomes 320 x 180, while 80 x 60 is under 120
    // wide and becomes 320 x 240.
    show(picture, n, m_resizeVideo, picture.width >= 120 ? 2 : 4,
         "[%s]: set m_nResizeFrameLen buf,uid = %s, m_nVideoResizeBufLen=%d,resize to w*h=%d*%d");
}

void VideoPlayer::playPPT(VideoFrame& work, VideoFrame& picture) {
    const int n = m_listener->getPlayFrame(kelo::video::kVideoChannelShare, work, picture);
    m_nPlayWidth = picture.width;
    m_nPlayHeight = picture.height;
    if (n < 1) {
        return;
    }
    if (pictureBytes(picture, n) == 0) {
        xlog::logw("[%s]: picture does not fit its size, uid = %s, len=%d, width=%u, height=%u", "VideoPlayer::playPPT",
                   m_key.toString().c_str(), n, picture.width, picture.height);
        return;
    }
    debugStep(picture, n);
    // A shared screen shows nothing until its first key frame after startPlay; from then on
    // pictures of every type pass. The camera path has no such wait.
    if (m_bWaitIFrame) {
        if (picture.frameType != kelo::video::kVideoFrameTypeKey) {
            return;
        }
        m_bWaitIFrame = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        show(picture, n, m_resizePPT, 2, "[%s]: set m_pResizePPTData buf,uid = %s, len=%d, reszie to w*h=%d*%d");
    }
    // Counts the pictures handed to show, including those it drops as green, and logs at 100, 200
    // and so on.
    if (++m_nPlayFrames % 100 == 0) {
        xlog::logi("[%s]: ppt play, uid = %s, frames=%d, size=%d, width=%d, height=%d", "VideoPlayer::playPPT",
                   m_key.toString().c_str(), static_cast<int>(m_nPlayFrames), n, static_cast<int>(picture.width),
                   static_cast<int>(picture.height));
    }
}

// Picks one of three outcomes: a green picture is dropped, one with a side of 640 or more goes out
// unscaled, and a smaller one is enlarged into the caller's buffer. With factor 2, 320 x 180 goes
// out as 640 x 360.
void VideoPlayer::show(VideoFrame& picture, int length, std::vector<uint8_t>& resized, uint32_t factor,
                       const char* growLine) {
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);
    // Both sides have to exceed 100 here. A smaller picture, such as 80 x 60, gets its only green
    // test after enlarging.
    if (picture.width > kGreenTestSide && picture.height > kGreenTestSide &&
        m_sightfx->isGreenFrame(picture.data, width, height)) {
        xlog::logi("[%s]: ignore this green frame,uid = %s,frameseq=%d", "VideoPlayer::show", m_key.toString().c_str(),
                   static_cast<int>(picture.frameId));
        return;
    }
    // One long side is enough, so an upright 360 x 640 picture is not enlarged either.
    if (picture.width >= kFullSide || picture.height >= kFullSide) {
        if (m_widget) {
            m_widget->play(m_key, picture.data, length, width, height);
        }
        return;
    }
    // Both sides are below 640 here, so with the largest factor, 4, a target side is at most 2556.
    const int targetWidth = width * static_cast<int>(factor);
    const int targetHeight = height * static_cast<int>(factor);
    const int targetSize = kelo::video::i420Size(targetWidth, targetHeight);
    if (targetSize == 0) {
        return;
    }
    // The buffer only grows and is reused between pictures. After a 640 x 360 target of 345600
    // bytes, a 320 x 180 one fills just the first 86400, which is why targetSize, not the buffer's
    // size, goes to the widget.
    if (resized.size() < static_cast<size_t>(targetSize)) {
        resized.assign(static_cast<size_t>(targetSize), 0);
        // The format string comes from the caller and has to take these arguments in this order:
        // two strings, then three ints.
        xlog::logi(growLine, "VideoPlayer::show", m_key.toString().c_str(), targetSize, targetWidth, targetHeight);
    }
    m_sightfx->cropScale(picture.data, width, height, resized.data(), targetWidth, targetHeight,
                         kelo::video::kCropScalePlain);
    if (m_sightfx->isGreenFrame(resized.data(), targetWidth, targetHeight)) {
        xlog::logi("[%s]: ignore this resize green frame,uid = %s,frameseq=%d", "VideoPlayer::show",
                   m_key.toString().c_str(), static_cast<int>(picture.frameId));
        return;
    }
    if (m_widget) {
        m_widget->play(m_key, resized.data(), targetSize, targetWidth, targetHeight);
    }
}

void VideoPlayer::debugStep(VideoFrame& picture, int length) {
    (void)length;
    // Runs before show, so the marker is part of the picture that gets scaled and delivered. The
    // return matters: the code below would hide the overlay just filled.
    if (m_host && m_host->isDebugInfoEnabled()) {
        drawMarker(picture.data, static_cast<int>(picture.width), static_cast<int>(picture.height), kMarkerSide);
        updateDebugInfo();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count is also 0 before any thread has run, so passes driven through playPass without a
    // thread reach the widget too.
    if (m_nLoopExited.load() == 0 && m_widget) {
        m_widget->hideDebugInfo();
    }
}

void VideoPlayer::updateDebugInfo() {
    // Relies on debugStep having checked m_host for null. The figures are collected before the
    // lock is taken, so the host is not called while the widget's lock is held.
    const kelo::video::VideoStreamInfo mine = m_host->playerContext().getStreamInfo(true);
    const NetFigures down = m_host->netFigures(true);
    const NetFigures up = m_host->netFigures(false);
    const std::pair<const char*, long long> lines[] = {
        {"play_width:", m_nPlayWidth},     {"play_height:", m_nPlayHeight},  {"my_bitrate:", mine.bitrate},
        {"my_width:", mine.width},         {"my_height:", mine.height},      {"dl_netStatus:", down.status},
        {"dl_bitrate:", down.bitrate},     {"dl_maxBitrate:", down.maxBitrate}, {"dl_netScore:", down.score},
        {"ul_netStatus:", up.status},      {"ul_bitrate:", up.bitrate},      {"ul_maxBitrate:", up.maxBitrate},
        {"ul_netScore:", up.score},
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_widget) {
        return;
    }
    for (const auto& line : lines) {
        m_widget->showDebugInfo(m_key, line.first, std::to_string(line.second));
    }
}

} // namespace sightkit
