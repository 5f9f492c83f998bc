#include <agora/rtc_engine.h>

#include <mutex>
#include <utility>

namespace kelo {
namespace agora {

namespace {

std::mutex& makerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RtcEngineMaker& maker()
{
    static RtcEngineMaker instance;
    return instance;
}

} // namespace

IRtcEngine* createRtcEngine()
{
    RtcEngineMaker current;
    {
        std::lock_guard<std::mutex> lock(makerMutex());
        current = maker();
    }
    // The vendor's engine does not exist for this system.
    return current ? current() : nullptr;
}

void setRtcEngineMaker(RtcEngineMaker next)
{
    std::lock_guard<std::mutex> lock(makerMutex());
    maker() = std::move(next);
}

} // namespace agora
} // namespace kelo
