/*
 * Makes each client as a VmtMgr and, at release, passes its ownership to VmtRetiredClients instead
 * of deleting it on the spot. Waiting and giving up go to that same holder, so they concern
 * clients already released, not one still in use.
 */
#include <roomkit/roomkit.h>

#include <journal/xlog.h>

#include <memory>

#include "vmt_mgr.h"
#include "vmt_retired.h"

IRoomkit* RoomkitFactory::createRoomkit(IVmtListener* listener) {
    return createRoomkit(listener, RoomkitSettings::fromEnvironment());
}

IRoomkit* RoomkitFactory::createRoomkit(IVmtListener* listener, const RoomkitSettings& settings) {
    IRoomkit* sdk = new VmtMgr(listener, settings);
    xlog::logi("[RoomkitFactory::createRoomkit] Create a new interface, sdk=%p",
               static_cast<void*>(sdk));
    return sdk;
}

void RoomkitFactory::releaseRoomkit(IRoomkit* roomkit) {
    xlog::logi("[RoomkitFactory::releaseRoomkit] sdk=%p", static_cast<void*>(roomkit));
    if (roomkit == nullptr) {
        return;
    }
    // Every client made here is a VmtMgr.
    std::unique_ptr<VmtMgr> client(static_cast<VmtMgr*>(roomkit));
    // Detaching needs the client while it is still owned here: the move below leaves this pointer
    // null, and the caller must not use its own pointer again.
    client->detach();
    VmtRetiredClients::release(std::move(client));
}

bool RoomkitFactory::waitForReleasedRoomkits(int timeoutMs) {
    const bool freed = VmtRetiredClients::waitUntilFreed(timeoutMs);
    if (!freed) {
        xlog::logw("[RoomkitFactory::waitForReleasedRoomkits] a released client is still sending its leave after %d ms",
                   timeoutMs);
    }
    return freed;
}

void RoomkitFactory::giveUpReleasedRoomkits() {
    VmtRetiredClients::giveUpAll();
}
