#include <roomkit/roomkit.h>

#include <journal/xlog.h>

#include "vmt_mgr.h"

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
    delete roomkit;
}
