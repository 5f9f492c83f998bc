/*
 * Joins one room-server client to the handler that receives its callbacks, and passes calls to one
 * or the other. Requests go to the client and their bool result comes straight back, while the
 * checks and cache calls go to the handler. The client is held as a raw pointer that the factory
 * creates and releases, the handler by unique_ptr. Requests use the client pointer without a test,
 * so they belong before releaseClient; the handler lives on until destruction.
 */
#include "vmt_biz.h"

#include <utility>

#include <journal/xlog.h>

#include "vmt_event_handler.h"

namespace confkit {

// The handler must exist before the client, which is given its raw pointer. Members are
// initialized in the order of their declaration, so m_handler has to stay declared above
// m_roomkit.
VmtBiz::VmtBiz(MeetingBiz* biz, const RoomkitSettings& settings)
    : m_handler(std::make_unique<VmtEventHandler>(biz)),
      m_roomkit(RoomkitFactory::createRoomkit(m_handler.get(), settings))
{
}

// The order matters: the handler may go only after the client has been released, since the client
// calls into it until then.
VmtBiz::~VmtBiz()
{
    xlog::logi("[%s]: dealloc.", "VmtBiz::~VmtBiz");
    releaseClient();
    m_handler.reset();
}

void VmtBiz::releaseClient()
{
    // Makes a second call harmless: when the owner has already released the client, the
    // destructor's call finds null and returns.
    if (m_roomkit == nullptr) {
        return;
    }
    // Still set while the client goes: its last callbacks may request through it.
    RoomkitFactory::releaseRoomkit(m_roomkit);
    m_roomkit = nullptr;
}

void VmtBiz::init(uint64_t uid, int dt, const std::string& cookie, int os, const std::string& device, int tenant,
                  int env)
{
    m_roomkit->init(uid, dt, cookie, os, device, tenant, env);
}

bool VmtBiz::createMeeting() { return m_roomkit->createMeeting(); }

bool VmtBiz::joinMeeting(uint64_t mid, const std::string& password, int flag, const std::string& servers,
                         int camera, int mic, const std::string& name)
{
    return m_roomkit->joinMeeting(mid, password, flag, servers, camera, mic, name);
}

bool VmtBiz::leaveMeeting(int flag) { return m_roomkit->leaveMeeting(flag); }

bool VmtBiz::call(uint64_t callee, int calleeOs, const std::string& title, const std::string& data)
{
    return m_roomkit->call(callee, calleeOs, title, data);
}

// The url is taken by value and moved on, so a caller passing a temporary pays for no extra copy
// at this step.
bool VmtBiz::startSharing(int vendor, std::string url) { return m_roomkit->startSharing(vendor, std::move(url)); }

bool VmtBiz::stopSharing() { return m_roomkit->stopSharing(); }

bool VmtBiz::reportIPInfo(const std::string& ip, int port, const std::string& ssid)
{
    return m_roomkit->reportIPInfo(ip, port, ssid);
}

bool VmtBiz::notifyNet(const VmtNetInfo& report) { return m_roomkit->notifyNet(report); }

bool VmtBiz::videoSelect(const std::vector<VideoSelectItem>& selections)
{
    return m_roomkit->videoSelect(selections);
}

bool VmtBiz::setMic(int mic) { return m_roomkit->setMic(mic); }

bool VmtBiz::setCamera(int camera, int vendor, std::string url)
{
    return m_roomkit->setCamera(camera, vendor, std::move(url));
}

bool VmtBiz::queryUsers(int type) { return m_roomkit->queryUsers(type); }

bool VmtBiz::queryUids(int type) { return m_roomkit->queryUids(type); }

bool VmtBiz::queryUsersByUids(const std::vector<uint64_t>& uids) { return m_roomkit->queryUsersByUids(uids); }

bool VmtBiz::queryRules() { return m_roomkit->queryRules(); }

bool VmtBiz::setLock(bool lock) { return m_roomkit->setLock(lock); }

bool VmtBiz::setRule(int rule, const std::string& value) { return m_roomkit->setRule(rule, value); }

bool VmtBiz::setRole(uint64_t uid, int dt, const std::string& device, int role)
{
    return m_roomkit->setRole(uid, dt, device, role);
}

// As with the sharing url, the device string is owned here and moved into the client's call.
bool VmtBiz::kick(uint64_t uid, int dt, std::string device) { return m_roomkit->kick(uid, dt, std::move(device)); }

bool VmtBiz::setSpeaker(uint64_t uid, int dt, const std::string& device, bool speaker)
{
    return m_roomkit->setSpeaker(uid, dt, device, speaker);
}

bool VmtBiz::sendImMsg(const std::string& text, uint64_t to) { return m_roomkit->sendImMsg(text, to); }

bool VmtBiz::broadcastImMsg(const std::string& text) { return m_roomkit->broadcastImMsg(text); }

bool VmtBiz::recordAclRequest() { return m_roomkit->recordAclRequest(); }

bool VmtBiz::recordAclApprove(uint64_t peer, int action) { return m_roomkit->recordAclApprove(peer, action); }

bool VmtBiz::recordAclQuery() { return m_roomkit->recordAclQuery(); }

bool VmtBiz::handRequest(int action) { return m_roomkit->handRequest(action); }

bool VmtBiz::handApprove(uint64_t peer, int action) { return m_roomkit->handApprove(peer, action); }

bool VmtBiz::setUserName(const std::string& name) { return m_roomkit->setUserName(name); }

// From here on the calls go to the handler and not to the client, so they do not depend on
// m_roomkit and still have their target after releaseClient.
void VmtBiz::checkMeetingAlive() { m_handler->checkMeetingAlive(); }

void VmtBiz::clearEventCache() { m_handler->clearEventCache(); }

void VmtBiz::checkKickExpireEvent() { m_handler->checkKickExpireEvent(); }

void VmtBiz::checkDealExpireEvent() { m_handler->checkDealExpireEvent(); }

void VmtBiz::stopCheckAlive() { m_handler->stopCheckAlive(); }

void VmtBiz::stopCheckCacheEvent() { m_handler->stopCheckCacheEvent(); }

void VmtBiz::clearCache() { m_handler->clearCache(); }

}  // namespace confkit
