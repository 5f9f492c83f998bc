// Records of the room server's JSON objects.
//
// The room-server client fills them from replies and events; the meeting library reads and keeps
// them. They are plain structures, header-only, so both libraries share one declaration. Each field
// carries the name of the JSON key it is read from; time stamps hold what the server sends.
#pragma once

#include <cstdint>
#include <string>

// One meeting.
struct VmtMeetingItem {
    uint64_t id = 0;   // meeting id, the mid of every other call
    std::string code;  // invite code
    uint64_t uid = 0;  // creator
    uint32_t dt = 0;   // creator's device type
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t shareId = 0;  // current screen sharing
    uint32_t status = 0;
    uint32_t locked = 0;
    uint32_t tenant = 0;
    uint32_t avd = 0;       // audio engine selector
    uint32_t vvd = 0;       // video engine selector
    std::string servers;    // room server of this meeting, host or host:port
    std::string ppt_url;    // stream of the shared content
    std::string video_url;  // stream of the meeting's video
};

// One member: one user on one device.
struct VmtUserItem {
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint32_t os = 0;
    std::string device;
    uint32_t mic = 0;     // 0 open, otherwise closed
    uint32_t camera = 0;  // 0 open, otherwise closed
    uint32_t vvd = 0;
    std::string vurl;
    uint32_t role = 0;
    uint32_t status = 0;
    uint64_t ping = 0;
    uint32_t flag = 0;
    uint32_t speaker = 0;
    std::string net_data;  // the member's network report as JSON text
    std::string name;
};

// One room event, from the websocket, the UDP channel or a ping reply.
struct VmtEventItem {
    uint64_t id = 0;
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    uint32_t event = 0;
    std::string data;
    std::string device;
    uint64_t stamp = 0;  // set by the event channels; 0 for events of a ping reply
};

// One screen sharing.
struct VmtSharingItem {
    uint64_t id = 0;
    uint64_t mid = 0;
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t status = 0;
    std::string device;
    std::string url;
    uint32_t vendor = 0;
};

// One meeting rule.
struct VmtRuleItem {
    uint64_t id = 0;
    uint64_t mid = 0;
    uint32_t rule = 0;
    std::string value;
    uint32_t status = 0;
    uint64_t cts = 0;
};

// One chat message.
struct VmtImItem {
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    std::string text;
    uint32_t status = 0;
    uint64_t cts = 0;
};

// The result of a speaker change; speaker is 64 bits wide here, 32 in VmtUserItem.
struct VmtSpeakerItem {
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    uint32_t status = 0;
    uint64_t speaker = 0;
};

// One booked meeting.
struct VmtBookingItem {
    uint64_t id = 0;  // the "bid" of the removal call
    uint64_t uid = 0;
    uint64_t aid = 0;
    uint64_t actid = 0;
    std::string subject;
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t status = 0;
};

// The local network address a member reported for sharing.
struct VmtIPInfoItem {
    uint64_t uid = 0;
    uint32_t dt = 0;
    std::string device;
    uint64_t mid = 0;
    std::string ip;
    uint16_t port = 0;
    std::string ssid;
};

// The result of a recording-permission approval or query.
struct VmtRecordAclItem {
    uint64_t id = 0;
    uint64_t uid = 0;
    uint64_t mid = 0;
    uint64_t stamp = 0;
};

// The network report sent with "/notify/net"; the meeting library reads the same keys back from
// other members' reports.
struct VmtNetInfo {
    std::string version;
    uint32_t net_type = 0;
    uint32_t dl_netstatus = 0;
    uint64_t dl_bitrate = 0;
    uint64_t dl_max_bitrate = 0;
    uint32_t dl_netscore = 0;
    uint32_t up_netstatus = 0;
    uint64_t up_bitrate = 0;
    uint64_t up_max_bitrate = 0;
    uint32_t up_netscore = 0;
    uint32_t hd_width = 0;
    uint32_t hd_height = 0;
    uint32_t hd_fps = 0;
    uint64_t hd_bitrate = 0;
    uint32_t ld_width = 0;
    uint32_t ld_height = 0;
    uint32_t ld_fps = 0;
    uint64_t ld_bitrate = 0;
};

// One entry of a video selection: whose video to receive, at what size.
struct VideoSelectItem {
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t bitrate = 0;
};
