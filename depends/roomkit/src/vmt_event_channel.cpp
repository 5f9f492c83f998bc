/*
 * Fills the event channel's place without opening a connection or starting a thread: start only
 * logs, stop has nothing to wait for, and the UDP switch is merely remembered.
 */
#include "vmt_event_channel.h"

#include <journal/xlog.h>

void VmtIdleEventChannel::start(const VmtChannelTarget& target) {
    xlog::logi("[%s]: no event channel in this client, mid=%llu, server=%s",
               "VmtIdleEventChannel::start", static_cast<unsigned long long>(target.mid),
               target.server.c_str());
}

void VmtIdleEventChannel::stop() {}

void VmtIdleEventChannel::enableUdp(bool enable) {
    if (m_udp.exchange(enable) != enable) {
        xlog::logi("[%s]: vmt enable udp, enable=%d", "VmtIdleEventChannel::enableUdp",
                   enable ? 1 : 0);
    }
}
