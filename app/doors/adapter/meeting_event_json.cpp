/*
 * Turns the JSON text of meeting events and replies into members, volumes, a meeting-code result
 * and chat text, and masks passwords in details meant for the log. EventDetail holds an object
 * whatever it was given, so readMember() and readVolumes() can read keys without checking first.
 * readMeetingCodeReply() works on the raw value instead, because it must tell a missing or
 * malformed field from a real 0.
 */
#include "doors/adapter/meeting_event_json.h"

#include <QByteArray>
#include <QTextCodec>

#include <norvicore/json_util.h>

namespace {

constexpr int kUnusableReply = 4;

// An integer as written in the JSON text, not a number that went through a double.
bool isPlainInteger(const Json::Value& value) {
    // jsoncpp's isInt() also accepts a real such as 5.0, so the stored type is tested instead.
    return value.type() == Json::intValue || value.type() == Json::uintValue;
}

void maskPasswords(Json::Value& value) {
    if (value.isObject()) {
        // getMemberNames() returns a copy, so members can be replaced during the loop. A matching
        // member is replaced whole, even if it holds an object or array.
        for (const std::string& name : value.getMemberNames()) {
            if (name == "password" || name == "pwd") {
                value[name] = "***";
            } else {
                maskPasswords(value[name]);
            }
        }
    } else if (value.isArray()) {
        for (Json::Value& element : value) maskPasswords(element);
    }
}

} // namespace

EventDetail::EventDetail(const std::string& text) : EventDetail(JsonUtil::fromStringToValue(text)) {}

EventDetail::EventDetail(Json::Value value) : m_value(value.isObject() ? std::move(value) : Json::Value(Json::objectValue)) {}

const Json::Value& EventDetail::member(const char* key) const { return JsonUtil::getMember(m_value, key); }

uint64_t EventDetail::u64(const char* key) const { return JsonUtil::getJsonUInt64(member(key)); }

// The 32 bits are read as unsigned and then taken as signed, so 4294967295 becomes -1.
int EventDetail::i32(const char* key) const { return static_cast<int32_t>(JsonUtil::getJsonUInt32(member(key))); }

double EventDetail::number(const char* key) const {
    const Json::Value& value = member(key);
    return value.isNumeric() ? value.asDouble() : 0.0;
}

std::string EventDetail::stdText(const char* key) const { return JsonUtil::getJsonString(member(key)); }

QString EventDetail::text(const char* key) const { return QString::fromStdString(stdText(key)); }

std::vector<EventDetail> EventDetail::objects(const char* key) const {
    std::vector<EventDetail> out;
    const Json::Value& array = member(key);
    if (!array.isArray()) return out;
    out.reserve(array.size());
    for (const Json::Value& element : array) {
        // Other elements are skipped, so positions in the result may differ from those in the
        // array.
        if (element.isObject()) out.emplace_back(element);
    }
    return out;
}

MeetingUser readMember(const EventDetail& detail) {
    MeetingUser user;
    user.uid = detail.u64("uid");
    user.dt = detail.i32("dt");
    user.camera = detail.i32("camera");
    user.mic = detail.i32("mic");
    user.role = detail.i32("role");
    user.speaker = detail.i32("speaker");
    user.flag = detail.i32("flag");
    user.os = detail.i32("os");
    user.device = detail.text("device");
    user.name = detail.text("name");
    return user;
}

MeetingCodeResult readMeetingCodeReply(const std::string& reply) {
    MeetingCodeResult result;
    const Json::Value root = JsonUtil::fromStringToValue(reply);
    if (!root.isObject()) {
        result.code = kUnusableReply;
        return result;
    }
    const Json::Value& code = JsonUtil::getMember(root, "code");
    if (!isPlainInteger(code) || !code.isInt()) {
        result.code = kUnusableReply;
        return result;
    }
    result.code = code.asInt();
    if (result.code != 0) return result;
    const Json::Value& id = JsonUtil::getMember(JsonUtil::getMember(root, "data"), "id");
    // A negative id is a plain integer but fails isUInt64(), and 0 is refused as well:
    // {"code":0,"data":{"id":0}} reads as code 4.
    if (isPlainInteger(id) && id.isUInt64() && id.asUInt64() != 0) {
        result.meetingId = id.asUInt64();
    } else {
        result.code = kUnusableReply;
    }
    return result;
}

VolumeMap readVolumes(const EventDetail& detail) {
    VolumeMap volumes;
    // "data" is a string that itself contains JSON, hence the second parse; if it holds no object,
    // there are no users to walk.
    const EventDetail data(detail.stdText("data"));
    for (const EventDetail& user : data.objects("users")) {
        volumes.insert(user.u64("uid"), user.i32("volume"));
    }
    return volumes;
}

std::string detailForLog(const std::string& detail) {
    // Only a detail that may name a password is read: its name as it stands, or written with
    // escapes ("pass\u0077ord").
    if (detail.find("password") == std::string::npos && detail.find("pwd") == std::string::npos &&
        detail.find("\\u") == std::string::npos) {
        return detail;
    }
    Json::Value value = JsonUtil::fromStringToValue(detail);
    // Text that cannot be parsed cannot be masked member by member, so a fixed phrase stands in
    // for it.
    if (value.isNull()) return "(not JSON, not logged)";
    // Parsing has already resolved escapes in the names, so an escaped "password" compares equal
    // here.
    maskPasswords(value);
    return JsonUtil::toString(value);
}

QString chatMessageText(const std::string& wire) {
    const QByteArray raw = QByteArray::fromStdString(wire);
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (decoded.decoded.isEmpty() && !raw.isEmpty())) {
        return QString::fromUtf8(raw);
    }
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(decoded.decoded.constData(),
                                                                      decoded.decoded.size(), &state);
    // Plain text can happen to be well-formed Base64: "abcd" decodes to the bytes 69 B7 1D, which
    // are not UTF-8, so "abcd" itself is returned. remainingChars catches text that ends in the
    // middle of a character.
    return state.invalidChars == 0 && state.remainingChars == 0 ? text : QString::fromUtf8(raw);
}
