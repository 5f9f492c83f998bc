// VideoPlayer: the thread that plays one remote stream of the video proxy path, a member's
// camera or shared screen. About every 15 ms it asks its listener (the player manager) for the
// next decoded I420 picture, drops green pictures, enlarges small ones and hands the picture to
// the tile. With the library's debug overlay on it marks every picture with a red square and
// sends the tile a set of figures about the stream and the network.
//
// Made by the player manager, started once with a tile, stopped, destroyed. stopPlay waits a
// bounded time for the loop (50 ms, then up to three more seconds, logging how it went) and then
// joins the thread, so nothing of the player is freed while its loop runs. The tile pointer and
// every call into the tile are under the player's lock: once startPlay has handed over a new
// tile, the old one is not called again.
#pragma once

#include "player_host.h"

#include <norvicore/thread.h>
#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kelo {
namespace video {
class ISightfx;
}
} // namespace kelo

namespace sightkit {

using kelo::video::VideoFrame;

// What a player needs of its manager: the frames to show and where its errors go.
class IVPlayListener {
public:
    // The next picture of picture.key's user: kind 1 camera, 2 shared screen. Returns its
    // length in picture, or 0 when there is none this time.
    virtual int getPlayFrame(uint8_t kind, VideoFrame& work, VideoFrame& picture) = 0;
    virtual int getShareFrame(VideoFrame& work, VideoFrame& picture) = 0;
    virtual void onPlayError(int code) = 0;

protected:
    ~IVPlayListener() = default;
};

class VideoPlayer : public Thread {
public:
    static constexpr int kPollMs = 15;
    // The largest picture a stream of ours carries (3840 x 2160 I420). The player's own thread
    // starts without a picture buffer; its frame source sizes one to each picture decoded.
    static constexpr uint32_t kPictureFrameBytes = 8294400;
    static constexpr int kErrorNoWidget = -93;
    // Pictures with both sides above this are tested for green before scaling.
    static constexpr uint32_t kGreenTestSide = 100;
    // Pictures with a side of this or more are shown as they are; smaller ones are enlarged.
    static constexpr uint32_t kFullSide = 640;
    static constexpr int kMarkerSide = 30;

    // host may be null (then no error reaches the library and no overlay is drawn).
    VideoPlayer(IPlayerHost* host, IVPlayListener* listener, const UserKey& key, bool isPPT);
    ~VideoPlayer() override;

    // Starts the thread drawing into widget; false when it already runs (it then only takes the
    // new widget) or without a widget (-93 to the library).
    bool startPlay(IVideoWidget* widget);
    // Ends the loop and joins the thread; always true.
    bool stopPlay();
    // Tells the loop to end after its current pass, without waiting; stopPlay waits for it.
    void requestStop();
    bool isPlaying() const { return m_nPlayState.load() == 1; }

    // One pass of the loop with the caller's frames (the thread's body calls it every 15 ms).
    // Without the thread, setWidget gives the passes their tile.
    void playPass(VideoFrame& work, VideoFrame& picture);
    void setWidget(IVideoWidget* widget);

    const UserKey& key() const { return m_key; }
    bool isPPT() const { return m_isPPT; }

protected:
    void run() override;

private:
    void playVideoForUid(VideoFrame& work, VideoFrame& picture);
    void playPPT(VideoFrame& work, VideoFrame& picture);
    // Debug overlay: marker and figures when on, the overlay hidden when off.
    void debugStep(VideoFrame& picture, int length);
    void updateDebugInfo();
    // Shows the picture, enlarged by factor when it is small. Under m_mutex.
    void show(VideoFrame& picture, int length, std::vector<uint8_t>& resized, uint32_t factor, const char* growLine);
    // The picture's bytes as an I420 picture of its size, or 0 when length does not cover it.
    static int pictureBytes(const VideoFrame& picture, int length);
    bool waitLoopExit(int milliseconds);

    IPlayerHost* m_host;
    IVPlayListener* m_listener;
    const UserKey m_key;
    const bool m_isPPT;
    const std::string m_name;
    kelo::video::ISightfx* m_sightfx;

    std::mutex m_mutex; // the widget and every call into it
    IVideoWidget* m_widget = nullptr;

    std::atomic<int32_t> m_nPlayState{0}; // 1 while playing
    std::atomic<int32_t> m_nLoopExited{0};
    std::mutex m_exitMutex; // with m_exitCond: the loop's end, for stopPlay's wait
    std::condition_variable m_exitCond;
    std::atomic<bool> m_bStopPending{false}; // requestStop lowered the state; stopPlay still has to wait

    // The loop's own state (the player thread, or the caller of playPass).
    bool m_bWaitIFrame = true;
    uint64_t m_lastLogTime = 0;
    uint32_t m_nPlayWidth = 0;
    uint32_t m_nPlayHeight = 0;
    uint32_t m_nPlayFrames = 0;
    std::vector<uint8_t> m_resizeVideo;
    std::vector<uint8_t> m_resizePPT;
};

} // namespace sightkit
