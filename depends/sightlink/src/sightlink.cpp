// The exported factory and the interface object that forwards to the transport manager.
#include "sightlink_mgr.h"

#include <sightlink/sightlink.h>

#include <journal/xlog.h>

namespace kelo {
namespace video {

namespace {
// Appears only in the log line written on creation.
constexpr const char* kSightlinkVersion = "1.0.0";
}

// Implements the interface by passing each call straight to the manager. It adds no lock, check or
// state of its own, so threading and call-order rules are those of SightlinkMgr.
class Sightlink : public ISightlink {
public:
    Sightlink() : m_mgr(new sightlink::SightlinkMgr()) {}
    // The manager is created and deleted with this object, its sole owner.
    ~Sightlink() override { delete m_mgr; }

    void init(uint16_t dt, ISightlinkListener* listener) override { m_mgr->init(dt, listener); }
    void joinSession(uint64_t sid, UserKey self, uint32_t ip, uint16_t port, int channel) override {
        // ip is handed on as it came, still in network byte order.
        m_mgr->joinSession(sid, self, ip, port, channel);
    }
    void leaveSession() override { m_mgr->leaveSession(); }
    void sendStream(VideoStreamPacket* packet) override { m_mgr->sendStream(packet); }
    void sendFIR(uint64_t uid, uint16_t dt) override { m_mgr->sendFIR(uid, dt); }
    void addUser(UserKey key, int type) override { m_mgr->addUser(key, type); }
    void removeUser(UserKey key, int type) override { m_mgr->removeUser(key, type); }
    void subscribe(const std::list<UserKey>& hdUsers, const std::list<UserKey>& ldUsers, uint64_t shareUid,
                   bool shareWanted) override {
        // Both lists have the same type, so the compiler would not notice if high and low
        // definition were swapped here.
        m_mgr->subscribe(hdUsers, ldUsers, shareUid, shareWanted);
    }
    int getNetStatus(bool upload) override { return m_mgr->getNetStatus(upload); }
    int getNetScore(bool upload) override { return m_mgr->getNetScore(upload); }
    int getBitrate(bool upload) override { return m_mgr->getBitrate(upload); }
    int getMaxBitrate(bool upload) override { return m_mgr->getMaxBitrate(upload); }
    int getSrtt() override { return m_mgr->getSrtt(); }
    void resetNetStatus() override { m_mgr->resetNetStatus(); }

    void sendSharePacket(uint64_t value) { m_mgr->sendSharePacket(value); }
    void sendShareFrame(uint64_t value) { m_mgr->sendShareFrame(value); }

private:
    sightlink::SightlinkMgr* m_mgr;
};

// The caller owns the returned object and gives it back through ReleaseSightlinkSDKInterface.
ISightlink* SightlinkSDKFactory::CreateSightlinkSDKInterface() {
    ISightlink* sdk = new Sightlink();
    xlog::logi("[SightlinkSDKFactory::Create] create sightlink interface, sdk=%p, version=%s", static_cast<void*>(sdk),
               kSightlinkVersion);
    return sdk;
}

void SightlinkSDKFactory::ReleaseSightlinkSDKInterface(ISightlink* sdk) {
    xlog::logi("[SightlinkSDKFactory::Release] Release interface enter, sdk=%p.", static_cast<void*>(sdk));
    // The interface's virtual destructor makes this run ~Sightlink, which deletes the manager
    // before the exit line is logged. A null sdk deletes nothing, and both lines are still logged.
    delete sdk;
    xlog::logi("[SightlinkSDKFactory::Release] Release interface exit.");
}

} // namespace video
} // namespace kelo
