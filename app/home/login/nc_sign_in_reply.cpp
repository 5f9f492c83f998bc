/*
 * Turns a sign-in reply into a user record, sorts result codes into network failures and refusals,
 * and recognises or masks texts that must not be used as they stand.
 */
#include "home/login/nc_sign_in_reply.h"

#include <QJsonValue>

#include "doors/web/nc_http_manager.h"

namespace kelo {
namespace login {

quint64 idOf(const QJsonValue& value) {
    return NCHttpManager::idOf(value);
}

// Missing or mistyped text fields read as empty and numbers such as dt as 0, so a reply without
// data raises no error. The account falls back from passport to mobile to email.
NCUser userOfReply(const QJsonObject& reply) {
    const QJsonObject data = reply.value(QStringLiteral("data")).toObject();
    NCUser user;
    user.cookie = data.value(QStringLiteral("cookie")).toString();
    user.userId = idOf(data.value(QStringLiteral("uid")));
    user.dt = data.value(QStringLiteral("dt")).toInt();
    user.displayName = data.value(QStringLiteral("name")).toString();
    user.account = data.value(QStringLiteral("passport")).toString();
    user.mobile = data.value(QStringLiteral("mobile")).toString();
    user.tenantId = data.value(QStringLiteral("tenant")).toInt();
    if (user.account.isEmpty()) {
        user.account = user.mobile;
    }
    if (user.account.isEmpty()) {
        user.account = data.value(QStringLiteral("email")).toString();
    }
    return user;
}

QString emailOfReply(const QJsonObject& reply) {
    return reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("email")).toString();
}

bool isNetworkFailure(int rescode) {
    return rescode == NCHttpManager::kTimeout || rescode == NCHttpManager::kNetworkError;
}

// A refusal is whatever the exclusions leave over, so a new client-side code counts as one until
// it is excluded here.
bool isRefusedByService(int rescode) {
    return rescode != NCHttpManager::kOk && !isNetworkFailure(rescode) &&
           rescode != NCHttpManager::kReplyNotUnderstood && rescode != NCHttpManager::kInsecureEndpoint;
}

bool isPasswordPlaceholder(const QString& text) {
    return text == QLatin1String("****") || text == QLatin1String("no password");
}

QString mobileForLog(const QString& mobile) {
    // Keeping 3 + 4 characters of at least 11 hides four or more: 01234567890 becomes 012****7890.
    // Shorter texts are hidden whole.
    if (mobile.size() < 11) {
        return QStringLiteral("***");
    }
    return mobile.left(3) + QStringLiteral("****") + mobile.right(4);
}

} // namespace login
} // namespace kelo
