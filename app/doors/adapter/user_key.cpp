/*
 * Builds the own user's key from the ids ProtoMyInfo holds, the device type cast to 16 bits.
 */
#include <norvicore/proto_my_info.h>

#include "doors/adapter/meeting_user.h"

UserKey UserKey::myUserKey() {
    const ProtoMyInfo* info = ProtoMyInfo::instance();
    return UserKey(info->getUid(), info->getAppid(), static_cast<uint16_t>(info->getDeviceType()), info->getDeviceId());
}
