// VideoDelivery: the frame sinks the adapter hands to the meeting library in place of the
// windows' video tiles.
//
// The library keeps a sink for as long as it plays into it (the own camera's preview even past
// the meeting's end, until the library goes), while a tile goes with its window. Each sink
// forwards to its tile under a lock of its own until the tile is released, and drops everything
// afterwards. A release takes that lock, so it waits for a picture being delivered: once it
// returns, no call of the library reaches the tile again, whatever the library still holds.
//
// A released sink is kept (the library may still call it) until the delivery itself goes, which
// is after the library was released; a tile played into again after its release gets a new sink.
// Thread-safe: sinks are called on the library's threads, the rest on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kelo {
namespace video {
class IVideoWidget;
}
} // namespace kelo

class VideoDelivery {
public:
    VideoDelivery();
    ~VideoDelivery();
    VideoDelivery(const VideoDelivery&) = delete;
    VideoDelivery& operator=(const VideoDelivery&) = delete;

    // The sink to hand to the library for tile: its open sink, or a new one (null for null).
    kelo::video::IVideoWidget* sinkFor(kelo::video::IVideoWidget* tile);
    // The open sink of tile; null when it has none (never played into, or released).
    kelo::video::IVideoWidget* openSinkOf(kelo::video::IVideoWidget* tile) const;
    // Cuts tile off, after a picture being delivered into it; whether it had an open sink.
    bool release(kelo::video::IVideoWidget* tile);
    // Cuts every tile off; the tiles that had an open sink.
    std::vector<kelo::video::IVideoWidget*> releaseAll();
    // Pictures that reached a released sink (and went nowhere) so far.
    uint64_t droppedPictures() const { return m_dropped.load(); }

private:
    class Sink;

    mutable std::mutex m_mutex;
    std::map<kelo::video::IVideoWidget*, Sink*> m_open;  // guarded by m_mutex
    std::vector<std::unique_ptr<Sink>> m_sinks;           // guarded by m_mutex; every sink made
    std::atomic<uint64_t> m_dropped{0};
};
