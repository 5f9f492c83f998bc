/*
 * Puts a lockable sink between the library's calls and a video tile, so that the tile can be cut
 * off while the library still holds the sink. Two kinds of lock are at work: the delivery's own
 * guards the map of open sinks and the list of all sinks, and each sink's guards its tile pointer.
 * Releasing takes the sink out of the map under the first and closes it under the second, without
 * holding both.
 */
#include "doors/adapter/video_delivery.h"

#include <sightkit/video_widget.h>

using kelo::video::IVideoWidget;

// One tile's sink: every call runs under its lock, and reaches the tile only while it is open.
class VideoDelivery::Sink : public IVideoWidget {
public:
    Sink(IVideoWidget* tile, std::atomic<uint64_t>* dropped) : m_tile(tile), m_dropped(dropped) {}

    void play(kelo::video::UserKey key, const unsigned char* data, int len, int width, int height) override {
        // Held through the tile's own call, which is what makes close() wait. The mutex is not
        // recursive, so a tile must not release itself from inside one of these calls.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tile == nullptr) {
            m_dropped->fetch_add(1);
            return;
        }
        m_tile->play(key, data, len, width, height);
    }
    void onPlayStart() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tile != nullptr) m_tile->onPlayStart();
    }
    void onPlayStop() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tile != nullptr) m_tile->onPlayStop();
    }
    void showDebugInfo(kelo::video::UserKey key, const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tile != nullptr) m_tile->showDebugInfo(key, name, value);
    }
    void hideDebugInfo() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tile != nullptr) m_tile->hideDebugInfo();
    }

    // Waits for a call in progress, then lets nothing through any more.
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tile = nullptr;
    }

private:
    std::mutex m_mutex;
    IVideoWidget* m_tile;  // guarded by m_mutex; null once released
    std::atomic<uint64_t>* m_dropped;
};

// Defined here because destroying the unique_ptrs in m_sinks needs the complete Sink, which the
// header only declares.
VideoDelivery::VideoDelivery() = default;
VideoDelivery::~VideoDelivery() = default;

IVideoWidget* VideoDelivery::sinkFor(IVideoWidget* tile) {
    if (tile == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = m_open.find(tile);
    if (at != m_open.end()) return at->second;
    m_sinks.push_back(std::make_unique<Sink>(tile, &m_dropped));
    // The pointer stays valid as m_sinks grows, since the vector moves the unique_ptrs and not the
    // sinks.
    Sink* sink = m_sinks.back().get();
    m_open.emplace(tile, sink);
    return sink;
}

IVideoWidget* VideoDelivery::openSinkOf(IVideoWidget* tile) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = m_open.find(tile);
    return at == m_open.end() ? nullptr : at->second;
}

bool VideoDelivery::release(IVideoWidget* tile) {
    Sink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto at = m_open.find(tile);
        if (at == m_open.end()) return false;
        sink = at->second;
        // Once it is out of the map, a sinkFor() for the same tile makes a new sink, even while
        // this one is still closing.
        m_open.erase(at);
    }
    // Outside the delivery's lock: a picture in flight may take a while, and the sink lives on.
    sink->close();
    return true;
}

std::vector<IVideoWidget*> VideoDelivery::releaseAll() {
    std::map<IVideoWidget*, Sink*> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Takes all open sinks in one step, so the waiting in close() happens outside the lock. A
        // sink opened after the swap is neither closed nor listed here.
        open.swap(m_open);
    }
    std::vector<IVideoWidget*> tiles;
    for (const auto& entry : open) {
        entry.second->close();
        tiles.push_back(entry.first);
    }
    return tiles;
}
