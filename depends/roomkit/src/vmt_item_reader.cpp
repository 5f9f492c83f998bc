/*
 * Copies the room server's JSON objects into plain records, field by field, with one small helper
 * per field width that looks up the key and converts the value. The parse functions keep no state
 * and report no failure, so a caller that needs a field must check the record itself. Only the
 * meeting's room server address is validated before it is stored, by splitting it into host,
 * labels and port; the manager puts the address given to a join through the same check.
 */
#include "vmt_item_reader.h"

#include <cctype>
#include <cstdlib>

#include <journal/xlog.h>
#include <norvicore/json_util.h>

namespace {

// The length limits that DNS sets for a whole name and for one label between dots.
constexpr size_t kMaxHostLength = 253;
constexpr size_t kMaxLabelLength = 63;

uint64_t u64(const Json::Value& object, const char* key) {
    return JsonUtil::getJsonUInt64(JsonUtil::getMember(object, key));
}

uint32_t u32(const Json::Value& object, const char* key) {
    return JsonUtil::getJsonUInt32(JsonUtil::getMember(object, key));
}

uint16_t u16(const Json::Value& object, const char* key) {
    return JsonUtil::getJsonUInt16(JsonUtil::getMember(object, key));
}

std::string text(const Json::Value& object, const char* key) {
    return JsonUtil::getJsonString(JsonUtil::getMember(object, key));
}

// Accepts 1 to 63 letters, digits and hyphens with no hyphen at either end: "room-1" passes,
// "-room", "room-" and "a_b" fail. The empty test must come first, because front() and back() are
// undefined on an empty string.
bool isLabel(const std::string& label) {
    if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' ||
        label.back() == '-') {
        return false;
    }
    // unsigned char matters here: isalnum is undefined for the negative values a plain char can
    // take on bytes above 127.
    for (unsigned char c : label) {
        if (!std::isalnum(c) && c != '-') {
            return false;
        }
    }
    return true;
}

bool isHost(const std::string& host) {
    if (host.empty() || host.size() > kMaxHostLength) {
        return false;
    }
    size_t begin = 0;
    while (true) {
        const size_t dot = host.find('.', begin);
        if (!isLabel(
                host.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin))) {
            return false;
        }
        // Reached only after the last label has passed. For "a." the search starts again at the
        // end of the text, yields an empty last label and fails above, so a trailing dot is
        // refused.
        if (dot == std::string::npos) {
            return true;
        }
        begin = dot + 1;
    }
}

// Five characters at most keep the number at 99999 or less, so strtol cannot overflow. "00080" is
// accepted as 80; "0" and "65536" fail the range.
bool isPort(const std::string& port) {
    if (port.empty() || port.size() > 5) {
        return false;
    }
    // strtol alone would skip blanks, take a sign and stop at the first other character, so each
    // character has to be a digit first.
    for (unsigned char c : port) {
        if (!std::isdigit(c)) {
            return false;
        }
    }
    const long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

}  // namespace

bool isServerAddress(const std::string& address) {
    const size_t colon = address.find(':');
    if (colon == std::string::npos) {
        return isHost(address);
    }
    return isHost(address.substr(0, colon)) && isPort(address.substr(colon + 1));
}

void parseMeetingItem(const Json::Value& value, VmtMeetingItem& item) {
    item.id = u64(value, "id");
    item.code = text(value, "code");
    item.uid = u64(value, "uid");
    item.dt = u32(value, "dt");
    item.shareId = u64(value, "shareId");
    item.start = u64(value, "start");
    item.end = u64(value, "end");
    item.status = u32(value, "status");
    item.locked = u32(value, "locked");
    item.tenant = u32(value, "tenant");
    item.avd = u32(value, "avd");
    item.vvd = u32(value, "vvd");
    // The server names the meeting's room server only now and then; an absent value keeps the
    // last one, and a malformed one must never become the address of later requests.
    const Json::Value& servers = JsonUtil::getMember(value, "servers");
    // Null stands for an absent key and passes silently. A value that is present but no string
    // reads as empty text, fails the address check and ends up in the warning below.
    if (!servers.isNull()) {
        const std::string address = JsonUtil::getJsonString(servers);
        if (isServerAddress(address)) {
            item.servers = address;
        } else {
            xlog::logw("[%s]: ignore servers, not host or host:port, servers=%s",
                       "parseMeetingItem", JsonUtil::toString(servers).c_str());
        }
    }
    item.ppt_url = text(value, "ppt_url");
    item.video_url = text(value, "video_url");
}

// The speaker key is read as 32 bits here, whereas parseSpeakerItem reads a key of the same name
// as 64 bits.
void parseUserItem(const Json::Value& value, VmtUserItem& item) {
    item.uid = u64(value, "uid");
    item.dt = u32(value, "dt");
    item.os = u32(value, "os");
    item.device = text(value, "device");
    item.mic = u32(value, "mic");
    item.camera = u32(value, "camera");
    item.vvd = u32(value, "vvd");
    item.vurl = text(value, "vurl");
    item.role = u32(value, "role");
    item.status = u32(value, "status");
    item.ping = u64(value, "ping");
    item.name = text(value, "name");
    item.flag = u32(value, "flag");
    item.speaker = u32(value, "speaker");
    item.net_data = text(value, "net_data");
}

// data is taken as text and not parsed further; an object under that key leaves it empty.
void parseEventItem(const Json::Value& value, VmtEventItem& item) {
    item.id = u64(value, "id");
    item.uid = u64(value, "uid");
    item.dt = u32(value, "dt");
    item.mid = u64(value, "mid");
    item.event = u32(value, "event");
    item.data = text(value, "data");
    item.device = text(value, "device");
}

void parseSharingItem(const Json::Value& value, VmtSharingItem& item) {
    item.id = u64(value, "id");
    item.mid = u64(value, "mid");
    item.uid = u64(value, "uid");
    item.dt = u32(value, "dt");
    item.device = text(value, "device");
    item.start = u64(value, "start");
    item.end = u64(value, "end");
    item.status = u32(value, "status");
    item.url = text(value, "url");
    item.vendor = u32(value, "vendor");
}

void parseRuleItem(const Json::Value& value, VmtRuleItem& item) {
    item.id = u64(value, "id");
    item.mid = u64(value, "mid");
    item.rule = u32(value, "rule");
    item.value = text(value, "value");
    item.status = u32(value, "status");
    item.cts = u64(value, "cts");
}

void parseImItem(const Json::Value& value, VmtImItem& item) {
    item.uid = u64(value, "uid");
    item.dt = u32(value, "dt");
    item.mid = u64(value, "mid");
    item.text = text(value, "text");
    item.status = u32(value, "status");
    item.cts = u64(value, "cts");
}

void parseSpeakerItem(const Json::Value& value, VmtSpeakerItem& item) {
    item.uid = u64(value, "uid");
    item.dt = u32(value, "dt");
    item.mid = u64(value, "mid");
    item.status = u32(value, "status");
    item.speaker = u64(value, "speaker");
}

void parseBookingItem(const Json::Value& value, VmtBookingItem& item) {
    item.id = u64(value, "id");
    item.uid = u64(value, "uid");
    item.aid = u64(value, "aid");
    item.actid = u64(value, "actid");
    item.subject = text(value, "subject");
    item.start = u64(value, "start");
    item.end = u64(value, "end");
    item.status = u32(value, "status");
}

void parseIPInfoItem(const Json::Value& value, VmtIPInfoItem& item) {
    item.uid = u64(value, "uid");
    item.dt = u32(value, "dt");
    item.device = text(value, "device");
    item.mid = u64(value, "mid");
    item.ip = text(value, "ip");
    item.port = u16(value, "port");
    item.ssid = text(value, "ssid");
}

void parseRecordAclItem(const Json::Value& value, VmtRecordAclItem& item) {
    item.id = u64(value, "id");
    item.uid = u64(value, "uid");
    item.mid = u64(value, "mid");
    item.stamp = u64(value, "stamp");
}
