// Reading the meeting library's event details and replies: a detail that is not a JSON object
// reads as an empty one (numbers 0, texts empty); member and meeting ids are read as 64-bit
// integers, never through a double; every other number is read as an int.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "doors/adapter/meeting_user.h"

class EventDetail {
public:
    explicit EventDetail(const std::string& text);
    explicit EventDetail(Json::Value value);

    bool isObject() const { return m_value.isObject(); }
    uint64_t u64(const char* key) const;
    int i32(const char* key) const;
    // A JSON number as a double (times and other values that are not ids).
    double number(const char* key) const;
    // A text as UTF-8; an integer as its decimal text.
    QString text(const char* key) const;
    std::string stdText(const char* key) const;
    // The object entries of the array under key; anything else gives none.
    std::vector<EventDetail> objects(const char* key) const;

private:
    const Json::Value& member(const char* key) const;

    Json::Value m_value;
};

// A member record out of a "users" entry of the join result or the member query, or out of a
// member-joined event: uid, dt, camera, mic, role, speaker, flag, os, device, name.
MeetingUser readMember(const EventDetail& detail);

// The meeting-code reply: code 0 with "data"."id" a meeting id, or the reply's non-zero code. A
// reply that is no JSON object, whose code is not an integer, or that answers 0 without a
// usable id, reads as code 4.
MeetingCodeResult readMeetingCodeReply(const std::string& reply);

// The volumes of an audio-volume event: "data" is a JSON text whose "users" entries carry "uid"
// and "volume"; later entries for a uid win. Anything else gives an empty map.
VolumeMap readVolumes(const EventDetail& detail);

// A chat message's text as it arrives: the Base64 of its UTF-8 text, as the meeting library
// sends it. Text that is not Base64 of valid UTF-8 is given as it came.
QString chatMessageText(const std::string& wire);

// The detail as it may be logged: every "password" or "pwd" member, at any depth and however its
// name is written, masked.
std::string detailForLog(const std::string& detail);
