// Readers that fill the room records from the room server's JSON objects.
//
// Every reader writes every field it knows on every call: a missing key, a value of another type
// or a value that is no object at all resets the field to 0 or empty text. The one exception is
// the meeting's "servers", which only a well-formed address overwrites.
#pragma once

#include <string>

#include <json/value.h>

#include <roomkit/vmt_items.h>

void parseMeetingItem(const Json::Value& value, VmtMeetingItem& item);
void parseUserItem(const Json::Value& value, VmtUserItem& item);
void parseEventItem(const Json::Value& value, VmtEventItem& item);
void parseSharingItem(const Json::Value& value, VmtSharingItem& item);
void parseRuleItem(const Json::Value& value, VmtRuleItem& item);
void parseImItem(const Json::Value& value, VmtImItem& item);
void parseSpeakerItem(const Json::Value& value, VmtSpeakerItem& item);
void parseBookingItem(const Json::Value& value, VmtBookingItem& item);
void parseIPInfoItem(const Json::Value& value, VmtIPInfoItem& item);
void parseRecordAclItem(const Json::Value& value, VmtRecordAclItem& item);

// A host name or dotted address, optionally followed by ":" and a port from 1 to 65535.
bool isServerAddress(const std::string& text);
