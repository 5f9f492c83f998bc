// Records and numbers that the meeting library shares with the program: devices, members, the
// host-operation codes, the meeting status values and the meeting event types. Header-only, so
// the program's widgets include them without linking the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <viewpolicy/video_stream_info.h>

namespace confkit {

// One camera, microphone or loudspeaker: its position in its list, its name and its id text.
struct MediaDeviceItem {
    int index = 0;
    std::string name;
    std::string id;
};
// The program's name for the same record.
using DeviceInfo = MediaDeviceItem;

// One member device of the meeting, as the rosters keep it. A new record starts with every number
// 0, every text empty and no streams.
struct MeetingUser {
    uint64_t uid = 0;
    int32_t dt = 0;
    int32_t camera = 0;   // 0 open, 1 closed
    int32_t mic = 0;      // 0 open, 1 closed
    int32_t role = 0;     // 4: the host
    int32_t tenant = 0;
    int32_t speaker = 0;
    int32_t os = 0;
    std::string name;
    std::string device;
    std::string headImage;
    uint64_t joinSvrStamp = 0;    // the server's join time
    uint64_t joinLocalStamp = 0;  // ms since the Unix epoch when the record was made
    uint64_t reservedStamp = 0;
    int32_t flag = 0;             // 32: a guest, 2: a screen-cast device
    int32_t vvd = 0;
    std::string vurl;
    int32_t net_type = 0;
    int32_t up_netstatus = 0;
    uint64_t up_bitrate = 0;
    uint64_t up_max_bitrate = 0;
    int32_t up_netscore = 0;
    int32_t dl_netstatus = 0;
    uint64_t dl_bitrate = 0;
    uint64_t dl_max_bitrate = 0;
    int32_t dl_netscore = 0;
    int32_t reservedValue = 0;
    int32_t syncVvd = 0;
    std::vector<kelo::video::VideoStreamInfo> streams;  // main stream, then the lower one

    MeetingUser() = default;
    MeetingUser(uint64_t uid_, int32_t dt_, int32_t camera_) : uid(uid_), dt(dt_), camera(camera_) {}
};

// Argument of IMeeting::setconfig: three one-byte flags in this order.
struct MeetingConfig {
    bool autoAdjustShare = false;
    bool autoAdjustVideo = false;
    bool enableHdMode = false;
};

// One recordable window.
struct WindowInfo {
    uint32_t id = 0;
    std::string title;
    std::string text;
};

// Member type codes of the roster operations.
constexpr int MEETING_USER_TYPE_ALL = 0;
constexpr int MEETING_USER_TYPE_NORMAL = 1;
constexpr int MEETING_USER_TYPE_GUEST = 2;

// Member flags.
constexpr int MEETING_USER_FLAG_SCREEN_CAST = 2;
constexpr int MEETING_USER_FLAG_GUEST = 32;

constexpr int MEETING_ROLE_HOST = 4;

// Host operations of IMeeting::adminOperation.
enum AdminOperateType : int {
    ADMIN_OPERATE_TYPE_ROLE = 6,           // set the key's member role to the value (4: host)
    ADMIN_OPERATE_TYPE_KICK = 7,           // remove the key's member
    ADMIN_OPERATE_TYPE_LOCK = 8,           // lock (value not 0) or unlock
    ADMIN_OPERATE_TYPE_ALL_MUTE = 1001,    // 0 off, 1 muted for good, 2 muted, may unmute
    ADMIN_OPERATE_TYPE_CAMERA_CLOSE = 2011,  // close the camera of member uid = value
    ADMIN_OPERATE_TYPE_CAMERA_OPEN = 2012,   // ask member uid = value to open the camera
    ADMIN_OPERATE_TYPE_MIC_CLOSE = 9001,     // close the microphone of member uid = value
    ADMIN_OPERATE_TYPE_MIC_OPEN = 9002,      // ask member uid = value to open the microphone
    ADMIN_OPERATE_TYPE_SPEAKER = 9060,       // make the key's member speaker (1) or not (0)
};

// Meeting status values (IMeeting::getMeetingStatus and event 5).
enum MeetingStatus : int {
    MEETING_STATUS_IDLE = 0,
    MEETING_STATUS_JOINING = 1,
    MEETING_STATUS_JOIN_FAILED = 2,
    MEETING_STATUS_IN_ROOM = 3,
    MEETING_STATUS_MEDIA_JOINING = 5,
    MEETING_STATUS_MEDIA_JOIN_FAILED = 6,
    MEETING_STATUS_IN_MEETING = 7,
    MEETING_STATUS_LEFT = 9,
};

// Meeting event types of IMeetingListener::onMeetingEvent; the detail of each is a JSON object.
enum MeetingEventType : int {
    MEETING_EVENT_CREATE_RES = 1,
    MEETING_EVENT_JOIN_RES = 2,
    MEETING_EVENT_START_SHARING_RES = 3,
    MEETING_EVENT_STOP_SHARING_RES = 4,
    MEETING_EVENT_STATUS_CHANGE = 5,
    MEETING_EVENT_ERROR = 6,
    MEETING_EVENT_CLOSE = 9,
    MEETING_EVENT_CALL_RESP = 10,
    MEETING_EVENT_SPEAKER = 25,
    MEETING_EVENT_SYNC_USER_COUNT = 29,
    MEETING_EVENT_IM = 41,
    MEETING_EVENT_NET_CHANGE = 50,
    MEETING_EVENT_PASSWORD_CHANGE = 65,
    MEETING_EVENT_NAME_CHANGE = 66,
    MEETING_EVENT_HAND_REQUEST = 70,
    MEETING_EVENT_HAND_APPROVE = 71,
    MEETING_EVENT_HAND = 72,
    MEETING_EVENT_RECORD_ACL_REQUEST = 80,
    MEETING_EVENT_RECORD_ACL_APPROVE = 81,
    MEETING_EVENT_USER_JOIN = 100,
    MEETING_EVENT_USER_LEAVE = 101,
    MEETING_EVENT_USER_KICK_EXPIRE = 102,
    MEETING_EVENT_USER_ROLE = 104,
    MEETING_EVENT_USER_MIC = 105,
    MEETING_EVENT_USER_CAMERA = 106,
    MEETING_EVENT_USER_KICK = 107,
    MEETING_EVENT_USER_LOCK = 108,
    MEETING_EVENT_USER_RULE = 109,
    MEETING_EVENT_USER_TYPE = 110,
    MEETING_EVENT_START_SHARING = 200,
    MEETING_EVENT_STOP_SHARING = 201,
    MEETING_EVENT_KICK_SHARING = 202,
    MEETING_EVENT_VIDEO_ERROR = 203,
    MEETING_EVENT_PING_STATUS = 360,
    MEETING_EVENT_RECORD_ACL_APPROVE_RES = 380,
    MEETING_EVENT_RECORD_ACL_QUERY_RES = 381,
    MEETING_EVENT_QUERY_USER_RES = 382,
    MEETING_EVENT_AGORA_FIRST = 600,  // 600 to 609: events of the Agora bridge, "data" unchanged
    MEETING_EVENT_AGORA_LAST = 609,
};

// Values of "error" in MEETING_EVENT_ERROR besides the device codes (10, 11, 16, 21 to 26,
// 101 to 104, 851 to 856).
enum MeetingErrorValue : int {
    MEETING_ERROR_DEVICE_OK = 0,
    MEETING_ERROR_MIC_START = 10,  // the microphone failed to start
    MEETING_ERROR_CAMERA_OPEN = 102,  // the camera cannot be opened or configured
    MEETING_ERROR_SET_MIC = 301,
    MEETING_ERROR_SET_CAMERA = 302,
    MEETING_ERROR_SET_ROLE = 303,
    MEETING_ERROR_SET_RULE = 304,
    MEETING_ERROR_SET_TYPE = 305,
    MEETING_ERROR_SET_LOCK = 306,
    MEETING_ERROR_KICK = 307,
    MEETING_ERROR_SEND_IM = 308,
    MEETING_ERROR_SET_SPEAKER = 309,
    MEETING_ERROR_SET_NAME = 310,
    MEETING_ERROR_HAND_REQUEST = 320,
    MEETING_ERROR_HAND_APPROVE = 321,
    MEETING_ERROR_RECORD_ACL_REQUEST = 330,
    MEETING_ERROR_RECORD_ACL_APPROVE = 331,
    MEETING_ERROR_RECORD_ACL_QUERY = 332,
    VMT_ERROR_CLOSED = 2002,  // the room ping reports the meeting closed
};

// Meeting rules as the application sees them in MEETING_EVENT_USER_RULE.
constexpr uint32_t MEETING_RULE_ALL_MUTE = 1001;
constexpr uint32_t MEETING_RULE_MIC_CLOSE = 9001;
constexpr uint32_t MEETING_RULE_MIC_OPEN = 9002;
constexpr uint32_t MEETING_RULE_CAMERA_CLOSE = 2011;
constexpr uint32_t MEETING_RULE_CAMERA_OPEN = 2012;

}  // namespace confkit
