/*
 * Hands out audio buffer instances by integer id from one process-wide table and passes each call
 * on an instance straight to that instance's own manager. The factory either returns the instance
 * already stored under an id or makes and stores a new one, and release takes it out again and
 * deletes it. The table owns the instances; callers hold plain pointers, which are dangling once
 * their id is released.
 */
#include <tonebuffer/tonebuffer.h>

#include "ajt_mgr.h"

#include <journal/xlog.h>
#include <norvicore/thread.h>

#include <map>

namespace kelo {
namespace video {
namespace {

class Tonebuffer : public ITonebuffer {
public:
    void init(void* context, UserKey self) override { m_mgr.init(context, self); }
    void enableTestFile(int enable, const std::string& folder) override { m_mgr.enableTestFile(enable, folder); }
    void addUser(const UserKey& key) override { m_mgr.addUser(key); }
    void removeUser(const UserKey& key) override { m_mgr.removeUser(key); }
    void reset() override { m_mgr.reset(); }
    void addPacket(uint64_t stamp, UserKey key, uint32_t seq, const void* data, int len, uint8_t tag,
                   uint8_t mute) override {
        m_mgr.addPacket(stamp, key, seq, data, len, tag, mute);
    }
    bool getFrame(uint64_t now, void* out, int* outLen) override { return m_mgr.getFrame(now, out, outLen); }
    void setRtt(int rttMs) override { m_mgr.setRtt(rttMs); }
    bool isTalking(const UserKey& key) override { return m_mgr.isTalking(key); }
    std::string getStatInfo() override { return m_mgr.getStatInfo(); }

private:
    AJTMgr m_mgr;
};

// Instances by id. Guarded although the engine creates and releases from one thread: a lock
// costs nothing here and keeps an overlapping call from corrupting the map.
Mutex& registryMutex() {
    // Created on first use and never deleted, so the mutex, like the map below, is still there for
    // a release that runs during static destruction.
    static Mutex* mutex = new Mutex();
    return *mutex;
}

std::map<int, ITonebuffer*>& registry() {
    static std::map<int, ITonebuffer*>* instances = new std::map<int, ITonebuffer*>();
    return *instances;
}

} // namespace

ITonebuffer* TonebufferFactory::CreateTonebufferInterface(int id) {
    AutoLockWrap lock(&registryMutex());
    std::map<int, ITonebuffer*>& instances = registry();
    auto it = instances.find(id);
    if (it != instances.end()) {
        xlog::logi("[TonebufferFactory::Create] Get exist interface, id=%d total=%u", id,
                   static_cast<unsigned>(instances.size()));
        // Instances are not reference counted: two callers who create the same id share one
        // object, and a single release ends it for both.
        return it->second;
    }
    ITonebuffer* instance = new Tonebuffer();
    instances[id] = instance;
    xlog::logi("[TonebufferFactory::Create] Create a new interface, id=%d total=%u", id,
               static_cast<unsigned>(instances.size()));
    return instance;
}

void TonebufferFactory::ReleaseTonebufferInterface(int id) {
    ITonebuffer* instance = nullptr;
    {
        AutoLockWrap lock(&registryMutex());
        std::map<int, ITonebuffer*>& instances = registry();
        auto it = instances.find(id);
        if (it == instances.end()) {
            xlog::logw("[TonebufferFactory::Release] NOT FOUND! id=%d", id);
            return;
        }
        instance = it->second;
        instances.erase(it);
        xlog::logi("[TonebufferFactory::Release] Release interface, id=%d total=%u", id,
                   static_cast<unsigned>(instances.size()));
    }
    // The delete runs after the lock is dropped, so tearing down one instance does not hold up
    // calls for other ids. The entry is already gone, so no later create can return this pointer.
    delete instance;
}

} // namespace video
} // namespace kelo
