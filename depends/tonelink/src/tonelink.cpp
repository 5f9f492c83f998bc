// The exported factory and the interface object that forwards to the session manager.
#include "tonelink_mgr.h"

#include <tonelink/tonelink.h>

#include <journal/xlog.h>

#include <map>

namespace kelo {
namespace video {

namespace {

// The compiler's date is joined to the literal, so the text changes with the day this file is
// built.
const char* const kTonelinkVersion = "1.0.0 " __DATE__;

// Forwards each call to the one TonelinkMgr it creates and owns. It has no state or lock of its
// own, so the manager's threading rules are the ones that hold.
class Tonelink : public ITonelink {
public:
    Tonelink(int id, ITonelinkListener* listener) : m_mgr(new tonelink::TonelinkMgr(id, listener)) {}
    ~Tonelink() override { delete m_mgr; }

    void init(const UserKey& self) override { m_mgr->init(self); }
    void joinSession(uint64_t sid, UserKey key, uint32_t ip, uint16_t port) override {
        m_mgr->joinSession(sid, key, ip, port);
    }
    void leaveSession() override { m_mgr->leaveSession(); }
    void sendAudio(uint64_t stamp, const char* data, int len, uint32_t flags) override {
        m_mgr->sendAudio(stamp, data, len, flags);
    }
    void addUser(const UserKey& key) override { m_mgr->addUser(key); }
    void removeUser(const UserKey& key) override { m_mgr->removeUser(key); }
    int getNetStatus() override { return m_mgr->getNetStatus(); }
    int getRtt() override { return m_mgr->getRtt(); }
    std::string getStatInfo() override { return m_mgr->getStatInfo(); }
    void reset() override { m_mgr->reset(); }

private:
    tonelink::TonelinkMgr* m_mgr;
};

// A function-local static is built at its first use, so the map is ready even for a call made
// during static initialisation.
std::map<int, ITonelink*>& instances() {
    static std::map<int, ITonelink*> map;
    return map;
}

} // namespace

// For an id that already exists the listener argument is not used: the interface keeps the one it
// was created with. Calls are not counted, so a single release ends the interface for everyone
// holding that id.
ITonelink* TonelinkFactory::CreateTonelinkInterface(int id, ITonelinkListener* listener) {
    auto& map = instances();
    auto it = map.find(id);
    if (it != map.end()) {
        xlog::logi("[TonelinkFactory::Create] Get exist interface, id=%d total=%u version=%s", id,
                   static_cast<unsigned>(map.size()), kTonelinkVersion);
        return it->second;
    }
    ITonelink* link = new Tonelink(id, listener);
    map[id] = link;
    xlog::logi("[TonelinkFactory::Create] Create a new interface, id=%d total=%u version=%s", id,
               static_cast<unsigned>(map.size()), kTonelinkVersion);
    return link;
}

void TonelinkFactory::ReleaseTonelinkInterface(int id) {
    auto& map = instances();
    auto it = map.find(id);
    if (it == map.end()) {
        xlog::logw("[TonelinkFactory::Release] NOT FOUND! id=%d", id);
        return;
    }
    // Runs the manager's destructor, which stops its threads, before the entry leaves the map.
    // Pointers handed out earlier for this id are invalid afterwards.
    delete it->second;
    map.erase(it);
    xlog::logi("[TonelinkFactory::Release] Release interface, id=%d total=%u", id, static_cast<unsigned>(map.size()));
}

} // namespace video
} // namespace kelo
