/*
 * Passes the calls of the public interface on to a manager held by value in each instance, so
 * creating or deleting an instance does the same to its manager. Only a null frame, a zero time
 * and addUser are settled here.
 */
#include <sightbuffer/sightbuffer.h>

#include "vjt_clock.h"
#include "vjt_mgr.h"

#include <journal/xlog.h>

namespace kelo {
namespace video {
namespace {

// The library's interface: every operation goes to the manager.
class Sightbuffer : public ISightbuffer {
public:
    void init(SightbufferConfig& config) override { m_mgr.init(config); }
    void addUser(const UserKey&, int) override {}
    void removeUser(const UserKey& key, int channel) override { m_mgr.removeUser(key, channel); }
    void addPacket(const VideoStreamPacket& packet) override { m_mgr.addPacket(packet); }
    bool getFrame(uint64_t now, VideoFrame* frame) override {
        if (frame == nullptr) {
            return false;
        }
        // The pacing of camera frames subtracts the last release time from this value: with a
        // release at 5000, a plain 0 would give -5000 ms elapsed and refuse the frame.
        return m_mgr.getFrame(now != 0 ? now : vjtLocalNow(), frame);
    }
    bool takeKeyFrameNeed(const UserKey& key, int channel) override { return m_mgr.takeKeyFrameNeed(key, channel); }
    void setNetStatus(const UserKey& key, int status, int rtt) override { m_mgr.setNetStatus(key, status, rtt); }
    int getNetLevel(const UserKey& key, int channel) override { return m_mgr.getNetLevel(key, channel); }
    void reset() override { m_mgr.reset(); }

private:
    VJTMgr m_mgr;
};

} // namespace

ISightbuffer* SightbufferFactory::CreateSightbufferInterface() {
    // The caller owns the instance and hands it back through ReleaseSightbufferInterface.
    ISightbuffer* sdk = new Sightbuffer();
    xlog::logi("[SightbufferFactory::Create] Create a new interface, sdk=%p", static_cast<void*>(sdk));
    return sdk;
}

void SightbufferFactory::ReleaseSightbufferInterface(ISightbuffer* sdk) {
    xlog::logi("[ReleaseSightbufferInterface::Release] sdk=%p", static_cast<void*>(sdk));
    // The virtual destructor takes the manager down too, so no other thread may still be inside a
    // call on this instance.
    delete sdk;
}

} // namespace video
} // namespace kelo
