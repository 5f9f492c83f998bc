// Readers of the room events' "data" payloads.
//
// Each reader parses the text once and fills its record with the lenient getters of the base
// library: a missing key or a value of another kind reads as 0 or "", a number given as decimal
// text is read, and 64-bit values never pass through a double. Text that is not a JSON object
// leaves the whole record at its defaults. Nothing is thrown and nothing is logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <roomkit/vmt_items.h>
#include <viewpolicy/video_stream_info.h>

namespace confkit {

struct UserJoinPayload {  // room event 2
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint32_t tenant = 0;
    std::string device;
    uint32_t os = 0;
    uint64_t mid = 0;
    uint32_t flag = 0;
    uint32_t mic = 0;
    uint32_t camera = 0;
    uint64_t time = 0;
    std::string name;
};

struct UserLeavePayload {  // room events 3 and 7, as the event handler reads them
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    std::string device;
    uint32_t reason = 0;
};

struct LeavePayload {  // room event 3, as the dispatch reads it
    uint64_t uid = 0;
    uint32_t dt = 0;
    std::string device;
    uint64_t mid = 0;
    uint64_t time = 0;
    uint32_t flag = 0;
};

struct MemberDevicePayload {  // room events 4 (kick expire) and 12 (kick sharing)
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    std::string device;
};

struct RolePayload {  // room event 6
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint32_t role = 0;
};

struct LockPayload {  // room event 8
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    uint32_t status = 0;
    uint32_t locked = 0;
};

struct StartSharingPayload {  // room event 10
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    uint64_t start = 0;
    uint32_t vendor = 0;
    std::string url;
};

struct StopSharingPayload {  // room event 11
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    uint64_t end = 0;
};

struct MicPayload {  // room event 20
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint32_t mic = 0;
};

struct CameraPayload {  // room event 21
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint32_t camera = 0;
    uint32_t vendor = 0;
    std::string url;
};

struct RulePayload {  // room event 23
    uint64_t uid = 0;
    uint64_t mid = 0;
    uint64_t rule = 0;
    std::string value;
};

struct SpeakerPayload {  // room event 25
    uint64_t uid = 0;
    uint64_t dt = 0;
    uint64_t speaker = 0;
};

struct StreamUrlPayload {  // room event 26
    uint32_t vendor = 0;
    std::string url;
};

struct MemberListPayload {  // room event 27
    uint32_t total = 0;
    std::vector<VmtUserItem> users;
};

struct UserCountPayload {  // room event 29; the count stays 1 when the key is missing
    uint32_t count = 1;
};

struct ImPayload {  // room event 41
    uint64_t uid = 0;
    uint64_t mid = 0;
    uint64_t dt = 0;
    std::string text;
    uint64_t cts = 0;
};

struct NetChangePayload {  // room event 50
    uint64_t uid = 0;
    uint32_t dt = 0;
    VmtNetInfo report;
};

struct PasswordChangePayload {  // room event 65
    uint64_t mid = 0;
    std::string password;
};

struct NameChangePayload {  // room event 66
    uint64_t mid = 0;
    std::string name;
};

struct HandPayload {  // room events 70 and 72
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint32_t action = 0;
};

struct PeerActionPayload {  // room events 71 and 81
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t peer = 0;
    uint32_t action = 0;
};

struct RecordAclRequestPayload {  // room event 80
    uint64_t uid = 0;
    uint32_t dt = 0;
};


void parseUserJoin(const std::string& text, UserJoinPayload& out);
void parseUserLeave(const std::string& text, UserLeavePayload& out);
void parseLeave(const std::string& text, LeavePayload& out);
void parseKickExpire(const std::string& text, MemberDevicePayload& out);
void parseRole(const std::string& text, RolePayload& out);
void parseLock(const std::string& text, LockPayload& out);
void parseClose(const std::string& text, UserLeavePayload& out);
void parseStartSharing(const std::string& text, StartSharingPayload& out);
void parseStopSharing(const std::string& text, StopSharingPayload& out);
void parseKickSharing(const std::string& text, MemberDevicePayload& out);
void parseMic(const std::string& text, MicPayload& out);
void parseCamera(const std::string& text, CameraPayload& out);
void parseRule(const std::string& text, RulePayload& out);
void parseSpeaker(const std::string& text, SpeakerPayload& out);
void parseStreamUrl(const std::string& text, StreamUrlPayload& out);
// Appends the members in array order; elements that are not objects are skipped.
void parseMemberList(const std::string& text, MemberListPayload& out);
// Appends the selections in array order; elements that are not objects are skipped.
void parseVideoSelect(const std::string& text, std::vector<VideoSelectItem>& out);
void parseUserCount(const std::string& text, UserCountPayload& out);
void parseIm(const std::string& text, ImPayload& out);
// "data" is a JSON text read again as a network report; any other kind leaves the report empty.
void parseNetChange(const std::string& text, NetChangePayload& out);
void parsePasswordChange(const std::string& text, PasswordChangePayload& out);
void parseNameChange(const std::string& text, NameChangePayload& out);
void parseHandRequest(const std::string& text, HandPayload& out);
void parseHandApprove(const std::string& text, PeerActionPayload& out);
void parseHand(const std::string& text, HandPayload& out);
void parseRecordAclRequest(const std::string& text, RecordAclRequestPayload& out);
void parseRecordAclApprove(const std::string& text, PeerActionPayload& out);

// One member object of a list.
void parseMember(const Json::Value& object, VmtUserItem& out);
// A network report text (the inner text of event 50, a member's "net_data").
void parseNetReport(const std::string& text, VmtNetInfo& out);
// A member's "net_data": the whole report into report, and the main and lower definitions'
// width, height, fps and bitrate into hd and ld (their channel and type are left as the caller
// set them). Text that is not a JSON object with members fills nothing.
void parseMemberNetDetail(const std::string& text, VmtNetInfo& report, kelo::video::VideoStreamInfo& hd,
                          kelo::video::VideoStreamInfo& ld);

// parseMemberNetDetail for the members of a list, one after another, with one JSON reader made
// once. An object is used by one thread at a time.
class MemberNetReader {
public:
    MemberNetReader();
    ~MemberNetReader();
    MemberNetReader(const MemberNetReader&) = delete;
    MemberNetReader& operator=(const MemberNetReader&) = delete;

    void read(const std::string& text, VmtNetInfo& report, kelo::video::VideoStreamInfo& hd,
              kelo::video::VideoStreamInfo& ld);

private:
    std::unique_ptr<Json::CharReader> m_reader;
};

}  // namespace confkit
