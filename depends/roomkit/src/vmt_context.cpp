/*
 * Holds the client's shared state behind one mutex and builds the API base addresses from it.
 * Readers take a whole copy with snapshot and work on that without the lock. Each setter locks
 * separately, so a snapshot taken between two setter calls can show the first change without the
 * second; values that must change together need one locked method, as setIdentity does for the
 * identity.
 */
#include "vmt_context.h"

VmtContext::VmtContext(const std::string& userListHost, const std::string& scheme)
    : m_scheme(scheme) {
    m_values.userListBaseUrl = m_scheme + "://" + userListHost + kApiPath;
}

VmtContextValues VmtContext::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values;
}

std::string VmtContext::currentBase() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty server address selects the domain base, which is returned exactly as setBaseUrl
    // stored it and so must already be complete. The server address is stored bare and gets scheme
    // and path here.
    if (m_values.serverAddress.empty()) {
        return m_values.baseUrl;
    }
    return m_scheme + "://" + m_values.serverAddress + kApiPath;
}

void VmtContext::setIdentity(uint64_t uid, int32_t dt, const std::string& cookie, int32_t os,
                             const std::string& device, int32_t tenant, int32_t env) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.uid = uid;
    m_values.dt = dt;
    m_values.cookie = cookie;
    m_values.os = os;
    m_values.device = device;
    m_values.tenant = tenant;
    m_values.env = env;
}

void VmtContext::setBaseUrl(const std::string& baseUrl) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.baseUrl = baseUrl;
}

void VmtContext::setMid(uint64_t mid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.mid = mid;
}

void VmtContext::setServerAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.serverAddress = address;
}

void VmtContext::setGuest(bool guest) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.guest = guest;
}

void VmtContext::setCamera(int32_t camera) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.camera = camera;
}

void VmtContext::setMic(int32_t mic) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.mic = mic;
}

void VmtContext::setShareId(int32_t shareId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.shareId = shareId;
}

void VmtContext::setPingEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.pingEnabled = enabled;
}

void VmtContext::setLastPingStamp(uint64_t stamp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.lastPingStamp = stamp;
}

int32_t VmtContext::raisePingTick() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Raised and read under one lock, so two concurrent callers get different ticks.
    return ++m_values.pingTick;
}

bool VmtContext::claimPingSlot(uint64_t now, uint64_t minGapMs, uint64_t& gapMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t last = m_values.lastPingStamp;
    // A last stamp of 0 means no ping yet and passes, as does a now earlier than last. With last
    // 10000 and minGapMs 3000, a now of 12000 is refused with gapMs 2000, while 13000 passes and
    // becomes the new stamp. gapMs is written only on refusal.
    if (last != 0 && now >= last && now - last < minGapMs) {
        gapMs = now - last;
        return false;
    }
    m_values.lastPingStamp = now;
    return true;
}
