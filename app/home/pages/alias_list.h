// The user's meeting rooms (the service calls them aliases) as the alias-list reply names them.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <cstdint>

// One meeting room of the user.
struct AliasItem {
    QString name;
    QString code;
    bool hasPassword = false;
    int32_t id = 0; // the id the room-password request takes; 0 when the reply named none
};

namespace kelo {
namespace home {

// More rooms than anyone keeps: a list of the reply beyond this is cut, so that a reply can never
// make the home page build rows without end.
constexpr int kMaxRoomsPerList = 1000;

struct AliasLists {
    bool hasData = false; // the reply carried a non-empty "data" object
    QVector<AliasItem> self;
    QVector<AliasItem> tenant;
};

// The reply's "data"."selfItems" and "data"."tenantItems", at most kMaxRoomsPerList of each. A
// room without a name is "Unnamed Meeting"; its id is taken only when it is a whole number from 1
// to 2^31 - 1. A tenant room whose code is an own room's is left out (it is listed as an own room).
AliasLists readAliasLists(const QJsonObject& reply);

} // namespace home
} // namespace kelo
