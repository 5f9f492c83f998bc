/*
 * Turns an alias-list reply into the own and tenant rooms. Each JSON object becomes an AliasItem
 * through readAlias, whose defaults cover missing fields. Own rooms are read first because their
 * codes decide which tenant rooms are left out.
 */
#include "home/pages/alias_list.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSet>

#include <journal/xlog.h>

#include <cmath>
#include <limits>

namespace kelo {
namespace home {

namespace {

int32_t roomId(const QJsonValue& value) {
    if (!value.isDouble()) {
        return 0;
    }
    const double id = value.toDouble();
    // Written as !(id >= 1) so that NaN, which fails every comparison, is rejected too. The range
    // must be checked before the cast: converting a double that does not fit an int32_t is
    // undefined.
    if (!(id >= 1) || id > std::numeric_limits<int32_t>::max() || std::floor(id) != id) {
        return 0;
    }
    return static_cast<int32_t>(id);
}

AliasItem readAlias(const QJsonObject& object) {
    AliasItem item;
    item.name = object.value(QStringLiteral("name")).toString();
    if (item.name.isEmpty()) {
        item.name = QCoreApplication::translate("NCHomeModel", "Unnamed Meeting");
    }
    item.code = object.value(QStringLiteral("code")).toString();
    // Going through QVariant lets numbers and texts count as well: 1 and "true" give true; 0,
    // "false" and a missing value give false.
    item.hasPassword = object.value(QStringLiteral("has_password")).toVariant().toBool();
    item.id = roomId(object.value(QStringLiteral("id")));
    return item;
}

// Logs an overlong list but returns it whole; the loops in readAliasLists do the cutting.
QJsonArray listOf(const QJsonObject& data, const QString& name) {
    const QJsonArray list = data.value(name).toArray();
    if (list.size() > kMaxRoomsPerList) {
        xlog::logw("[%s]: %s: %d rooms, the first %d kept", "readAliasLists", name.toUtf8().constData(), list.size(),
                   kMaxRoomsPerList);
    }
    return list;
}

} // namespace

AliasLists readAliasLists(const QJsonObject& reply) {
    AliasLists lists;
    const QJsonObject data = reply.value(QStringLiteral("data")).toObject();
    if (data.isEmpty()) {
        return lists;
    }
    lists.hasData = true;
    QSet<QString> ownCodes;
    const QJsonArray self = listOf(data, QStringLiteral("selfItems"));
    for (int i = 0; i < self.size() && i < kMaxRoomsPerList; ++i) {
        const AliasItem item = readAlias(self.at(i).toObject());
        ownCodes.insert(item.code);
        lists.self.append(item);
    }
    const QJsonArray tenant = listOf(data, QStringLiteral("tenantItems"));
    for (int i = 0; i < tenant.size() && i < kMaxRoomsPerList; ++i) {
        const AliasItem item = readAlias(tenant.at(i).toObject());
        if (!ownCodes.contains(item.code)) {
            lists.tenant.append(item);
        }
    }
    return lists;
}

} // namespace home
} // namespace kelo
