/*
 * Turns a field map into a JSON body, uses that text as the request's identity and routes each
 * result to the signal of its request id. send() enters an NCHttpTask in m_tasks under the body
 * text; the task's requestFinish leads to onRequestFinish(), which drops the task, checks sign-in
 * replies and then emits. The JSON writer and parseReply() keep integers exact beyond what a
 * double holds, and idOf() reads such ids back. The remaining methods join service paths to the
 * configured endpoints and pick the source of the signed-in user.
 */
#include "doors/web/nc_http_manager.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrl>

#include <cctype>
#include <cmath>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "doors/web/nc_http_task.h"

namespace {

// Request ids shared by the operations and the dispatch, letter for letter.
const QString kQueryUinfo = QStringLiteral("uuid_query_uinfo");
const QString kQueryShareServer = QStringLiteral("uuid_query_share_server");
const QString kCheckUpdater = QStringLiteral("uuid_check_updater");
const QString kQueryCityByIp = QStringLiteral("uuid_query_city_by_ip");
const QString kLogin = QStringLiteral("uuid_login");
const QString kLogout = QStringLiteral("uuid_logout");
const QString kLoginByCookie = QStringLiteral("uuid_login_by_cookie");
const QString kAuthUpdateCookie = QStringLiteral("uuid_auth_update_cookie");
const QString kLoginByMobileCode = QStringLiteral("uuid_login_by_mobile_code");
const QString kUinfoSetName = QStringLiteral("uuid_uinfo_set_name");
const QString kMeetingIdWithInviteCode = QStringLiteral("uuid_meetng_id_with_invite_code");
const QString kQueryVerificationCode = QStringLiteral("uuid_query_verfication_code");
const QString kQueryQrcodeCreate = QStringLiteral("uuid_query_qrcode_create");
const QString kQueryQrcodeStatus = QStringLiteral("uuid_query_qrcode_status");
const QString kQueryAliasList = QStringLiteral("uuid_query_alias_list");
const QString kQueryAliasPwd = QStringLiteral("uuid_query_alias_pwd");
const QString kQueryAlias = QStringLiteral("uuid_query_alias");

const QString kPost = QStringLiteral("POST");

// A sign-in counts only when its reply names the user and the session.
bool isSignIn(const QString& key) {
    // Other requests pass on code 0 alone. A further way to sign in must be listed here, or
    // onRequestFinish() hands its reply on without looking for a user and session.
    return key == kLogin || key == kLoginByCookie || key == kAuthUpdateCookie || key == kLoginByMobileCode;
}

// A missing "data" reads as an empty object and fails the test. The uid goes through idOf(), so a
// small number sent as text, such as "42", counts as no user.
bool carriesSession(const QJsonObject& reply) {
    const QJsonObject data = reply.value(QStringLiteral("data")).toObject();
    const QJsonValue cookie = data.value(QStringLiteral("cookie"));
    return NCHttpManager::idOf(data.value(QStringLiteral("uid"))) != 0 && cookie.isString() &&
           !cookie.toString().isEmpty();
}

// 2^53: the largest whole number from which on a double skips integers.
constexpr char kLargestExact[] = "9007199254740992";

// Whether the digits (no sign, no leading zero) name a number above 2^53.
bool beyondDouble(const QByteArray& digits) {
    // sizeof counts the closing zero byte, so n is 17 - 1 = 16. At equal length the byte order of
    // digits is their numeric order: "9007199254740993" is beyond, "9007199254740992" is not, and
    // a 17-digit number is by length alone.
    const int n = static_cast<int>(sizeof(kLargestExact)) - 1;
    return digits.size() > n || (digits.size() == n && digits > QByteArray(kLargestExact));
}

} // namespace

NCHttpManager* NCHttpManager::instance() {
    // The environment is read once, on the first call; later changes to it do not reach this
    // manager.
    static NCHttpManager* manager = new NCHttpManager(NCWebEndpoints::fromEnvironment());
    return manager;
}

NCHttpManager::NCHttpManager(const NCWebEndpoints& endpoints, QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_endpoints(endpoints) {
    // ProtoMyInfo is reached through its own instance(), so constructing a further manager sets
    // these two values there again.
    ProtoMyInfo::instance()->setDeviceType(4);
    ProtoMyInfo::instance()->setOSType(4);
}

// Runs before QObject frees the child m_network, so the tasks go while the network manager still
// exists. Each task is detached first so that its deletion cannot report into a manager being
// destroyed.
NCHttpManager::~NCHttpManager() {
    for (NCHttpTask* task : qAsConst(m_tasks)) {
        task->detach();
        delete task;
    }
    m_tasks.clear();
}

namespace {

// JSON text in the layout of QJsonDocument's indented form, except that whole numbers are
// written exactly: 64-bit ids above 2^53 keep every digit (QJsonDocument writes doubles).
void writeString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char, pass the
        // test for control characters below and index hex out of range.
        const unsigned char b = static_cast<unsigned char>(ch);
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (b < 0x20) {
                out += "\\u00";
                out += hex[b >> 4];
                out += hex[b & 0xf];
            } else {
                out += static_cast<char>(b);
            }
        }
    }
    out += '"';
}

// Declared ahead because writeArray() and writeValue() call each other for nested lists.
void writeValue(QByteArray& out, const QVariant& value, int indent);

// indent is the level of the line holding the bracket: called with 1, items stand 8 spaces in and
// the closing bracket 4. An empty list still takes two lines.
void writeArray(QByteArray& out, const QVariantList& list, int indent) {
    out += "[\n";
    for (int i = 0; i < list.size(); ++i) {
        out += QByteArray(4 * (indent + 1), ' ');
        writeValue(out, list[i], indent + 1);
        out += i + 1 < list.size() ? ",\n" : "\n";
    }
    out += QByteArray(4 * indent, ' ');
    out += ']';
}

void writeValue(QByteArray& out, const QVariant& value, int indent) {
    // The cast lets the QVariant type be compared with the QMetaType constants used as cases.
    switch (static_cast<int>(value.type())) {
    case QMetaType::QString:
        writeString(out, value.toString());
        break;
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        out += QByteArray::number(value.toLongLong());
        break;
    // Unsigned types have their own branch because ids above 2^63 - 1 do not fit toLongLong() and
    // would come out negative.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        out += QByteArray::number(value.toULongLong());
        break;
    case QMetaType::QVariantList:
        writeArray(out, value.toList(), indent);
        break;
    default: {
        // Anything else as QJsonDocument writes it.
        const QJsonValue json = QJsonValue::fromVariant(value);
        // QJsonDocument takes only an array or object at the top, so the value is wrapped and the
        // two brackets are cut off again: 1.5 becomes [1.5], then 1.5. A nested map comes out on
        // one line this way, with its numbers written as doubles.
        QJsonArray wrapper{json};
        QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
        out += text.mid(1, text.size() - 2);
    }
    }
}

} // namespace

QJsonObject NCHttpManager::parseReply(const QByteArray& body, bool* ok) {
    // Whole numbers too large for a double go in quotes before Qt's reader sees them; the scan
    // steps over strings (with their escapes) so that text inside them is never touched.
    QByteArray text;
    // The 16 spare bytes hold the quotes of eight large numbers; with more of them the buffer
    // simply grows.
    text.reserve(body.size() + 16);
    bool inString = false;
    for (int i = 0; i < body.size();) {
        const char c = body.at(i);
        if (inString) {
            text.append(c);
            // A backslash and the byte after it are copied as a pair, so an escaped quote does not
            // end the string. A backslash as the very last byte is copied alone, and Qt's reader
            // then rejects the text.
            if (c == '\\' && i + 1 < body.size()) {
                text.append(body.at(i + 1));
                i += 2;
                continue;
            }
            inString = c != '"';
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            text.append(c);
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            int end = i;
            // Takes the whole run of number characters without checking its form. Something like
            // 1-2 is passed on unchanged for Qt's reader to refuse.
            while (end < body.size() && (std::isdigit(static_cast<unsigned char>(body.at(end))) || body.at(end) == '-' ||
                                         body.at(end) == '+' || body.at(end) == '.' || body.at(end) == 'e' ||
                                         body.at(end) == 'E')) {
                ++end;
            }
            const QByteArray token = body.mid(i, end - i);
            const QByteArray digits = token.startsWith('-') ? token.mid(1) : token;
            // Only plain digits qualify. Fractions, exponents, a lone minus and numbers with a
            // leading zero stay unquoted, which also meets the precondition of beyondDouble().
            bool whole = !digits.isEmpty() && !digits.startsWith('0');
            for (char d : digits) {
                whole = whole && d >= '0' && d <= '9';
            }
            // 9007199254740993 becomes "9007199254740993", and a minus sign goes inside the
            // quotes. 9007199254740992 and 1e20 stay numbers.
            if (whole && beyondDouble(digits)) {
                text.append('"').append(token).append('"');
            } else {
                text.append(token);
            }
            i = end;
            continue;
        }
        text.append(c);
        ++i;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // A valid array parses without error but is still refused, since callers expect members.
    const bool parsed = error.error == QJsonParseError::NoError && document.isObject();
    if (ok != nullptr) {
        *ok = parsed;
    }
    return parsed ? document.object() : QJsonObject();
}

quint64 NCHttpManager::idOf(const QJsonValue& value) {
    if (value.isDouble()) {
        // Written as !(d >= 1) so that a NaN is refused along with zero, negatives and fractions
        // below 1.
        const double d = value.toDouble();
        // Up to 2^53 a double holds every whole number; larger ones come as text.
        if (!(d >= 1) || d > 9007199254740992.0 || std::floor(d) != d) {
            return 0;
        }
        return static_cast<quint64>(d);
    }
    if (!value.isString()) {
        return 0;
    }
    const QByteArray digits = value.toString().toLatin1();
    // Text is accepted only in the range where parseReply() produces it, so a service's own string
    // "42" is not taken for an id.
    if (digits.isEmpty() || digits.startsWith('0') || !beyondDouble(digits)) {
        return 0;
    }
    bool ok = false;
    const quint64 id = digits.toULongLong(&ok, 10);
    // toULongLong() tolerates surrounding blanks and a plus sign, so each character is checked as
    // well. 18446744073709551615 is the largest id accepted; one more overflows, clears ok and
    // gives 0.
    for (char d : digits) {
        ok = ok && d >= '0' && d <= '9';
    }
    return ok ? id : 0;
}

// QVariantMap iterates in key order, so equal fields give the same text whatever order they were
// inserted in. send() relies on this to recognise a repeated request. An empty map gives braces on
// two lines, never an empty string.
QString NCHttpManager::toJsonText(const QVariantMap& fields) {
    QByteArray out = "{\n";
    int i = 0;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it, ++i) {
        out += "    ";
        writeString(out, it.key());
        out += ": ";
        writeValue(out, it.value(), 1);
        out += i + 1 < fields.size() ? ",\n" : "\n";
    }
    out += "}\n";
    return QString::fromUtf8(out);
}

// Judges the text of the URL without resolving names: plain HTTP passes for localhost or a literal
// loopback address, while another name that points to this machine is refused. A URL without
// scheme and host is refused too.
bool NCHttpManager::isSafeForSecrets(const QString& url) {
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QString host = parsed.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

void NCHttpManager::send(const QString& key, const QString& method, const QString& url, const QVariantMap& fields) {
    // The identity is the body alone; key, method and URL take no part in it.
    const QString uuid = toJsonText(fields);
    NCHttpTask* old = m_tasks.value(uuid, nullptr);
    if (old != nullptr) {
        if (old->isRunning()) {
            return; // the running request with the same body reports for both
        }
        // A task that has stopped running but is still listed gives up its place, so that the new
        // one can be stored under the same text.
        removeTask(uuid);
    }
    // Only top-level fields with exactly these names trigger the check; a secret sent under
    // another name has to be added here. No task is created on refusal, so the result goes out
    // with an empty uuid.
    if ((fields.contains(QStringLiteral("cookie")) || fields.contains(QStringLiteral("password"))) &&
        !isSafeForSecrets(url)) {
        xlog::loge("[%s]: uuid=%s refused: the session would travel unencrypted", "NCHttpManager::send",
                   key.toUtf8().constData());
        // Reported like any outcome: later, from the event loop.
        QTimer::singleShot(0, this, [this, key] { onRequestFinish(QString(), key, kInsecureEndpoint, QJsonObject()); });
        return;
    }
    auto* task = new NCHttpTask(uuid, key, method, url, fields, m_timeoutMs);
    // With a direct connection onRequestFinish() runs inside the task's own signal, which is why
    // removeTask() must not delete the task at once.
    connect(task, &NCHttpTask::requestFinish, this, &NCHttpManager::onRequestFinish, Qt::DirectConnection);
    task->startRequest(m_network);
    m_tasks.insert(uuid, task);
}

void NCHttpManager::removeTask(const QString& uuid) {
    NCHttpTask* task = m_tasks.take(uuid);
    if (task != nullptr) {
        // Its slot may be on the stack: it stops listening now and is freed from the event loop.
        task->detach();
        task->deleteLater();
    }
}

// Takes the body text that toJsonText() gives, not the request id. Detaching comes before the
// abort so that the abort is not reported as a result.
void NCHttpManager::cancelRequest(const QString& uuid) {
    NCHttpTask* task = m_tasks.value(uuid, nullptr);
    if (task == nullptr) {
        return;
    }
    task->detach();
    task->abort();
    removeTask(uuid);
}

bool NCHttpManager::isRequestRunning(const QString& uuid) const {
    const NCHttpTask* task = m_tasks.value(uuid, nullptr);
    return task != nullptr && task->isRunning();
}

void NCHttpManager::onRequestFinish(const QString& uuid, const QString& key, int rescode, const QJsonObject& result) {
    // Done before any signal, so a receiver can send the same body again from its handler. The
    // empty uuid of a refused request matches no entry, since a body starts with a brace.
    removeTask(uuid);
    int code = rescode;
    QJsonObject value = result;
    // Only a success is examined. A failed check changes the code and empties the object, so
    // receivers get no partial session.
    if (code == kOk && isSignIn(key) && !carriesSession(value)) {
        xlog::logw("[%s]: uuid=%s: the sign-in reply names no user or session", "NCHttpManager::onRequestFinish",
                   key.toUtf8().constData());
        code = kReplyNotUnderstood;
        value = QJsonObject();
    }
    if (key == kQueryUinfo) {
        if (code == 404) {
            // The uuid is the request body, so parsing it returns the fields that were asked for
            // and the receiver can tell which query found this code.
            value = parseReply(uuid.toUtf8());
        }
        emit queryUinfoFinish(code, value);
    } else if (key == kQueryShareServer) {
        // Failures and replies without a "data" array both give an empty array; the code tells
        // them apart. A key that matches no branch in this chain ends without a signal.
        emit searchShareServerFinish(code, value.value(QStringLiteral("data")).toArray());
    } else if (key == kCheckUpdater) {
        emit checkUpdaterFinish(code, value);
    } else if (key == kQueryCityByIp) {
        emit queryIpCityFinish(code, value);
    } else if (key == kLogin) {
        emit loginFinish(code, value);
    } else if (key == kLogout) {
        emit logoutFinish(code, value);
    } else if (key == kLoginByCookie) {
        emit loginByCookieFinish(code, value);
    } else if (key == kAuthUpdateCookie) {
        emit authUpdateCookieFinish(code, value);
    } else if (key == kLoginByMobileCode) {
        emit loginByMobileAndCodeFinish(code, value);
    } else if (key == kUinfoSetName) {
        emit setUinfoNameFinish(code, value);
    } else if (key == kMeetingIdWithInviteCode) {
        emit queryMeetingIdFinish(code, value);
    } else if (key == kQueryVerificationCode) {
        emit queryVerificationCodeFinish(code, value);
    } else if (key == kQueryQrcodeCreate) {
        emit queryQrcodeCreateFinish(code, value);
    } else if (key == kQueryQrcodeStatus) {
        emit queryQrcodeStatusFinish(code, value);
    } else if (key == kQueryAliasList) {
        emit queryAliasListFinish(code, value);
    } else if (key == kQueryAliasPwd) {
        emit queryAliasPwdFinish(code, value);
    } else if (key == kQueryAlias) {
        emit queryAliasFinish(code, value);
    }
}

// The paths begin with a slash and are appended as they stand to the base address. The unnamed
// parameter is ignored here and in the other getters that leave it unnamed.
QString NCHttpManager::getLoginUrl(int) const { return m_endpoints.account + QStringLiteral("/api/v1/udb/login"); }
QString NCHttpManager::getAuthUrl(int) const { return m_endpoints.account + QStringLiteral("/api/v1/udb/auth"); }
QString NCHttpManager::getLoginMobileUrl(int) const {
    return m_endpoints.account + QStringLiteral("/api/v1/udb/login/mobile");
}
QString NCHttpManager::getMobileCodeUrl(int) const {
    return m_endpoints.account + QStringLiteral("/api/v1/udb/login/mobile/code");
}
QString NCHttpManager::getQrcodeCreateUrl(int) const {
    return m_endpoints.account + QStringLiteral("/api/v1/udb/login/qrcode/code");
}
QString NCHttpManager::getQrcodeQueryUrl(int) const {
    return m_endpoints.account + QStringLiteral("/api/v1/udb/login/qrcode/query");
}
QString NCHttpManager::getUinfoQueryUrl(int) const {
    return m_endpoints.account + QStringLiteral("/api/v1/udb/uinfo/query");
}
QString NCHttpManager::getUinfoNameSetUrl(int) const {
    return m_endpoints.account + QStringLiteral("/api/v1/udb/uinfo/name/set");
}
QString NCHttpManager::getVersionCheckUrl(int) const {
    return m_endpoints.update + QStringLiteral("/api/v1/version/check");
}
// The base follows the env argument, not the stored m_env, so the caller chooses the environment.
QString NCHttpManager::getLogoutUrl(int env) const {
    return m_endpoints.byEnvironment(env) + QStringLiteral("/api/v1/udb/logout");
}
QString NCHttpManager::getIpAddressUrl(int env) const {
    return m_endpoints.byEnvironment(env) + QStringLiteral("/assist/ip/address/query");
}
QString NCHttpManager::getCodeQueryUrl(int) const { return m_endpoints.room + QStringLiteral("/api/v1/vmt/code/query"); }
QString NCHttpManager::getShareServerUrl(int) const {
    return m_endpoints.room + QStringLiteral("/assist/shareserver/query");
}
QString NCHttpManager::getAliasListUrl(int) const { return m_endpoints.room + QStringLiteral("/api/v1/vmt/alias/list"); }
QString NCHttpManager::getAliasQueryUrl(int) const {
    return m_endpoints.room + QStringLiteral("/api/v1/vmt/alias/query");
}
QString NCHttpManager::getAliasPwdUrl(int) const {
    return m_endpoints.room + QStringLiteral("/api/v1/vmt/alias/query/password");
}
// Used as a complete URL; no path is added.
QString NCHttpManager::getLogUploadUrl(int) const { return m_endpoints.logUpload; }

// The source is asked on each call, so a change of user shows at once. The stored record counts
// only while no source is set, even if the source returns an empty user.
NCUser NCHttpManager::loginUser() const {
    return m_userSource ? m_userSource() : m_user;
}
