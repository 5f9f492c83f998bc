#include "media_engine_factory.h"

#include <mutex>
#include <utility>

namespace confkit {

namespace {

std::mutex& makerMutex()
{
    static std::mutex mutex;
    return mutex;
}

MediaEngineMaker& maker()
{
    static MediaEngineMaker instance;
    return instance;
}

}  // namespace

void setMediaEngineMaker(MediaEngineMaker next)
{
    std::lock_guard<std::mutex> lock(makerMutex());
    maker() = std::move(next);
}

kelo::video::IMediaEngine* makeMediaEngine(int avd, int vvd)
{
    MediaEngineMaker current;
    {
        std::lock_guard<std::mutex> lock(makerMutex());
        current = maker();
    }
    return current ? current(avd, vvd) : nullptr;
}

}  // namespace confkit
