/*
 * Keeps one process-wide maker behind a mutex: setMediaEngineMaker swaps it, and makeMediaEngine
 * copies it and calls the copy to build a meeting's engine.
 */
#include "media_engine_factory.h"

#include <mutex>
#include <utility>

#include "media_engine.h"

namespace confkit {

namespace {

std::mutex& makerMutex()
{
    static std::mutex mutex;
    return mutex;
}

MediaEngineMaker& maker()
{
    static MediaEngineMaker instance = realMediaEngineMaker();
    return instance;
}

}  // namespace

MediaEngineMaker realMediaEngineMaker()
{
    return [](MediaHost& host, int avd, int vvd) -> kelo::video::IMediaEngine* {
        return new MediaEngine(&host, avd, vvd);
    };
}

void setMediaEngineMaker(MediaEngineMaker next)
{
    std::lock_guard<std::mutex> lock(makerMutex());
    maker() = std::move(next);
}

kelo::video::IMediaEngine* makeMediaEngine(MediaHost& host, int avd, int vvd)
{
    // The copy runs after the lock is released, so a maker that itself calls setMediaEngineMaker
    // does not deadlock.
    MediaEngineMaker current;
    {
        std::lock_guard<std::mutex> lock(makerMutex());
        current = maker();
    }
    return current ? current(host, avd, vvd) : nullptr;
}

}  // namespace confkit
