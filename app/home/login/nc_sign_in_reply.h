// Reading a sign-in reply of the account service, shared by the sign-in pages.
#pragma once

#include <QJsonObject>
#include <QString>

#include "doors/web/nc_user.h"

namespace kelo {
namespace login {

// The user record of a reply's "data": cookie, uid (an unsigned 64-bit id as the web client
// reads it, every digit kept; 0 when absent, negative, fractional or beyond 64 bits), dt, name, passport (the account), mobile
// and tenant; the account falls back to the mobile number, then to the e-mail address.
NCUser userOfReply(const QJsonObject& reply);
// The reply's "data"."email" text.
QString emailOfReply(const QJsonObject& reply);
// A reply's 64-bit id (NCHttpManager::idOf), 0 unless it is a whole number in range.
quint64 idOf(const QJsonValue& value);
// Time-outs and transport failures: the only failures worth sending again unasked.
bool isNetworkFailure(int rescode);
// Whether the service itself turned the sign-in down: it answered with a code of its own. No
// answer in time, a failed connection, a reply that could not be read or an endpoint that is not
// trusted is no refusal.
bool isRefusedByService(int rescode);
// The texts a page shows in place of a password ("****", "no password"): never a password.
bool isPasswordPlaceholder(const QString& text);
// A mobile number as the log may hold it: the first 3 and the last 4 characters of 11 or more,
// the others as "****" ("138****5678"); a shorter text is "***" as a whole.
QString mobileForLog(const QString& mobile);

} // namespace login
} // namespace kelo
