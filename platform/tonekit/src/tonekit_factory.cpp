// The instances of the audio engine by id.
#include "tonekit_engine.h"

#include <journal/xlog.h>

#include <map>
#include <mutex>

namespace kelo {
namespace video {

namespace {

struct Instances {
    std::mutex lock;
    std::map<int, tonekit::Tonekit*> byId;
};

Instances& instances() {
    static Instances* all = new Instances();
    return *all;
}

} // namespace

ITonekit* TonekitFactory::CreateTonekitInterface(int id) {
    Instances& all = instances();
    std::lock_guard<std::mutex> guard(all.lock);
    auto it = all.byId.find(id);
    if (it != all.byId.end())
        return it->second;
    tonekit::Tonekit* engine = new tonekit::Tonekit(id);
    all.byId[id] = engine;
    xlog::logi("[TonekitFactory::Create] Create a new interface, id=%d total=%u", id,
               static_cast<unsigned>(all.byId.size()));
    return engine;
}

void TonekitFactory::ReleaseTonekitInterface(int id) {
    tonekit::Tonekit* engine = nullptr;
    {
        Instances& all = instances();
        std::lock_guard<std::mutex> guard(all.lock);
        auto it = all.byId.find(id);
        if (it == all.byId.end()) {
            xlog::logw("[TonekitFactory::Release] NOT FOUND! id=%d", id);
            return;
        }
        engine = it->second;
        all.byId.erase(it);
    }
    // Outside the lock: the release joins the engine's threads, whose listener calls may create
    // or look up other instances.
    delete engine;
}

} // namespace video
} // namespace kelo
