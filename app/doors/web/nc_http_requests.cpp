// The request operations of the web-API client: each fills its fields, picks its path and
// request id, and sends; the outcome comes as the operation's signal.
#include <QFile>
#include <QSysInfo>

#include <sys/sysinfo.h>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "doors/web/nc_http_manager.h"
#include "shell/tools/nc_tools.h"

namespace {

// The length is passed explicitly, so the whole string is converted even if it holds a zero byte.
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The OS version code sent as "osver": the code Qt gives for a non-Windows system.
constexpr int kOsVersionCode = 0;

// The signed-in user's "uid" (a JSON number), "cookie" and, when asked for, "dt".
QVariantMap userFields(const NCUser& user, bool withDt) {
    // The callers take one copy of the signed-in user and hand it in, so "uid" and "cookie" in one
    // request belong to the same user.
    QVariantMap fields;
    fields.insert(QStringLiteral("uid"), QVariant::fromValue<qulonglong>(user.userId));
    fields.insert(QStringLiteral("cookie"), user.cookie);
    // This "dt" is the one stored with the signed-in user, while cookieFields() and
    // appendDeviceInfo() ask ProtoMyInfo for the device type.
    if (withDt) {
        fields.insert(QStringLiteral("dt"), user.dt);
    }
    return fields;
}

// A cookie sign-in and a cookie refresh send the same fields ("uid" as a JSON string).
QVariantMap cookieFields(const QString& uid, const QString& cookie) {
    QVariantMap fields;
    fields.insert(QStringLiteral("uid"), uid);
    fields.insert(QStringLiteral("cookie"), cookie);
    // Both callers run appendDeviceInfo() next, which inserts "dt" again from the same source; a
    // map holds one value per key, so the request still carries a single "dt".
    fields.insert(QStringLiteral("dt"), int(ProtoMyInfo::instance()->getDeviceType()));
    return fields;
}

} // namespace

// Announces the attempt before anything is gathered or sent, so directly connected listeners have
// run before the request goes out. appendDeviceInfo() comes after the account fields and replaces
// entries of the same name; a field added here must therefore avoid its keys ("dt", "device",
// "version", "osver", "os", "model") or be inserted after it.
void NCHttpManager::login(const QString& account, const QString& password) {
    emit loginActionBegin();
    QVariantMap fields;
    fields.insert(QStringLiteral("account"), account);
    // Only the digest travels, never the password.
    fields.insert(QStringLiteral("password"), NCMD5Tool::getStringMd5(password));
    appendDeviceInfo(fields);
    send(QStringLiteral("uuid_login"), QStringLiteral("POST"), getLoginUrl(m_env), fields);
}

// Posts the same fields to the same URL as authUpdateCookie(). The two differ in the request id,
// which keeps their outcomes apart, and in the loginActionBegin signal, which is sent here because
// this call is a sign-in.
void NCHttpManager::loginByCookie(const QString& uid, const QString& cookie) {
    emit loginActionBegin();
    QVariantMap fields = cookieFields(uid, cookie);
    appendDeviceInfo(fields);
    send(QStringLiteral("uuid_login_by_cookie"), QStringLiteral("POST"), getAuthUrl(m_env), fields);
}

// Refreshes the cookie without loginActionBegin, so listeners to that signal do not take a refresh
// for a new sign-in.
void NCHttpManager::authUpdateCookie(const QString& uid, const QString& cookie) {
    QVariantMap fields = cookieFields(uid, cookie);
    appendDeviceInfo(fields);
    send(QStringLiteral("uuid_auth_update_cookie"), QStringLiteral("POST"), getAuthUrl(m_env), fields);
}

void NCHttpManager::loginByMobileAndCode(const QString& mobile, const QString& code) {
    emit loginActionBegin();
    QVariantMap fields;
    fields.insert(QStringLiteral("mobile"), mobile);
    fields.insert(QStringLiteral("code"), code);
    // appendDeviceInfo() writes "device" again from the same ProtoMyInfo value, so the entry has
    // the same content either way.
    fields.insert(QStringLiteral("device"), fromStd(ProtoMyInfo::instance()->getDeviceId()));
    appendDeviceInfo(fields);
    send(QStringLiteral("uuid_login_by_mobile_code"), QStringLiteral("POST"), getLoginMobileUrl(m_env), fields);
}

// Needs no signed-in user: the number alone is sent, without cookie or device fields. The request
// id is a plain string key, so its exact spelling has to stay in step with any code that compares
// it.
void NCHttpManager::queryVerificationCode(const QString& mobile) {
    QVariantMap fields;
    fields.insert(QStringLiteral("mobile"), mobile);
    send(QStringLiteral("uuid_query_verfication_code"), QStringLiteral("POST"), getMobileCodeUrl(m_env), fields);
}

// Does not go through appendDeviceInfo(), because two fields differ: "os" is the number from
// getOSType() instead of the text "4", and "version" is the client version string instead of
// m_buildCode.
void NCHttpManager::queryQrcodeCreate() {
    ProtoMyInfo* info = ProtoMyInfo::instance();
    QVariantMap fields;
    fields.insert(QStringLiteral("dt"), int(info->getDeviceType()));
    fields.insert(QStringLiteral("device"), fromStd(info->getDeviceId()));
    fields.insert(QStringLiteral("os"), int(info->getOSType()));
    fields.insert(QStringLiteral("version"), fromStd(info->getClientVersion()));
    send(QStringLiteral("uuid_query_qrcode_create"), QStringLiteral("POST"), getQrcodeCreateUrl(m_env), fields);
}

void NCHttpManager::queryQrcodeStatus(const QString& code) {
    ProtoMyInfo* info = ProtoMyInfo::instance();
    QVariantMap fields;
    fields.insert(QStringLiteral("dt"), int(info->getDeviceType()));
    // The service expects the device type number here, not the device id.
    fields.insert(QStringLiteral("device"), int(info->getDeviceType()));
    fields.insert(QStringLiteral("code"), code);
    send(QStringLiteral("uuid_query_qrcode_status"), QStringLiteral("POST"), getQrcodeQueryUrl(m_env), fields);
}

// The cookie comes from the caller and loginUser() is not asked, so the request does not depend on
// the stored user still being there.
void NCHttpManager::logout(const QString& cookie) {
    QVariantMap fields;
    fields.insert(QStringLiteral("cookie"), cookie);
    send(QStringLiteral("uuid_logout"), QStringLiteral("POST"), getLogoutUrl(m_env), fields);
}

// A lookup of one user is a list of one. It shares the request id "uuid_query_uinfo" with the list
// form, so the answer arrives the same way for both.
void NCHttpManager::queryUinfo(quint64 uid) {
    xlog::logi("[%s]: uid=%llu", "NCHttpManager::queryUinfo", static_cast<unsigned long long>(uid));
    queryListUserInfo({uid});
}

void NCHttpManager::queryListUserInfo(const QList<quint64>& uids) {
    // A list of one is not logged here, since queryUinfo() has already logged the uid. An empty
    // list is logged as size=0 and still sent, with an empty "uids" array.
    if (uids.size() != 1) {
        xlog::logi("[%s]: size=%d", "NCHttpManager::queryListUserInfo", uids.size());
    }
    const NCUser user = loginUser();
    QVariantList list;
    // QVariantList holds variants, so each id is wrapped as an unsigned 64-bit number; a narrower
    // type would cut large ids.
    for (quint64 uid : uids) {
        list.append(QVariant::fromValue<qulonglong>(uid));
    }
    QVariantMap fields = userFields(user, false);
    fields.insert(QStringLiteral("uids"), list);
    send(QStringLiteral("uuid_query_uinfo"), QStringLiteral("POST"), getUinfoQueryUrl(m_env), fields);
}

void NCHttpManager::setUinfoName(const QString& name) {
    const NCUser user = loginUser();
    QVariantMap fields = userFields(user, true);
    fields.insert(QStringLiteral("name"), name);
    send(QStringLiteral("uuid_uinfo_set_name"), QStringLiteral("POST"), getUinfoNameSetUrl(m_env), fields);
}

// Combines the stored user's session with this installation's data: the device id from ProtoMyInfo
// and the build code held by the manager.
void NCHttpManager::checkUpdater() {
    const NCUser user = loginUser();
    QVariantMap fields = userFields(user, true);
    fields.insert(QStringLiteral("device"), fromStd(ProtoMyInfo::instance()->getDeviceId()));
    fields.insert(QStringLiteral("type"), 5);
    fields.insert(QStringLiteral("build"), m_buildCode);
    send(QStringLiteral("uuid_check_updater"), QStringLiteral("POST"), getVersionCheckUrl(m_env), fields);
}

void NCHttpManager::queryAliasList() {
    const NCUser user = loginUser();
    QVariantMap fields = userFields(user, true);
    fields.insert(QStringLiteral("parent"), 0);
    fields.insert(QStringLiteral("type"), 0);
    send(QStringLiteral("uuid_query_alias_list"), QStringLiteral("POST"), getAliasListUrl(m_env), fields);
}

void NCHttpManager::queryAlias(const QString& alias) {
    const NCUser user = loginUser();
    QVariantMap fields = userFields(user, true);
    fields.insert(QStringLiteral("alias"), alias);
    send(QStringLiteral("uuid_query_alias"), QStringLiteral("POST"), getAliasQueryUrl(m_env), fields);
}

void NCHttpManager::queryAliasPwd(int aid) {
    const NCUser user = loginUser();
    QVariantMap fields = userFields(user, true);
    fields.insert(QStringLiteral("aid"), aid);
    send(QStringLiteral("uuid_query_alias_pwd"), QStringLiteral("POST"), getAliasPwdUrl(m_env), fields);
}

// "tenant" is taken from the same user copy as "uid" and "cookie", so the three cannot come from
// different sign-ins.
void NCHttpManager::queryMeetingId(const QString& code) {
    const NCUser user = loginUser();
    QVariantMap fields = userFields(user, true);
    fields.insert(QStringLiteral("code"), code);
    fields.insert(QStringLiteral("tenant"), user.tenantId);
    send(QStringLiteral("uuid_meetng_id_with_invite_code"), QStringLiteral("POST"), getCodeQueryUrl(m_env), fields);
}

// Sends the invite code alone and does not read the signed-in user, so it can be called before a
// sign-in.
void NCHttpManager::searchShareServer(const QString& inviteCode) {
    QVariantMap fields;
    fields.insert(QStringLiteral("inviteCode"), inviteCode);
    send(QStringLiteral("uuid_query_share_server"), QStringLiteral("POST"), getShareServerUrl(m_env), fields);
}

void NCHttpManager::queryIpCity(const QString& ip) {
    QVariantMap fields;
    fields.insert(QStringLiteral("ip"), ip);
    send(QStringLiteral("uuid_query_city_by_ip"), QStringLiteral("POST"), getIpAddressUrl(m_env), fields);
}

QString NCHttpManager::hardwareSummary(const QString& cpuName, quint64 totalMemoryBytes) {
    // Memory is counted in decimal gigabytes and rounded down: 16 GiB is 17179869184 bytes, which
    // divided by 1000000000 gives "17GB", and anything below 1000000000 gives "0GB". Both values
    // go into one arg() call, which fills the placeholders in a single pass, so a "%2" inside the
    // CPU name would stay as it is.
    return QStringLiteral("CPU: %1;PhysMem: %2GB").arg(cpuName, QString::number(totalMemoryBytes / 1000000000ULL));
}

// Returns an empty string when the file cannot be opened or no usable line is found;
// hardwareSummary() then leaves the part after "CPU: " blank.
QString NCHttpManager::cpuName() {
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly)) {
        return QString();
    }
    // The first processor's "model name" line, the value as it stands.
    for (int i = 0; i < 4096 && !cpuinfo.atEnd(); ++i) {
        const QByteArray line = cpuinfo.readLine(4096);
        if (line.startsWith("model name")) {
            // The first colon separates name and value, so later colons stay in the value. One
            // leading space and the line end are cut: "model name\t: Example CPU 3.0GHz\n" gives
            // "Example CPU 3.0GHz".
            const int colon = line.indexOf(':');
            if (colon >= 0) {
                QByteArray value = line.mid(colon + 1);
                if (value.startsWith(' ')) {
                    value.remove(0, 1);
                }
                if (value.endsWith('\n')) {
                    value.chop(1);
                }
                return QString::fromUtf8(value);
            }
        }
    }
    return QString();
}

quint64 NCHttpManager::totalMemoryBytes() {
    struct sysinfo info {};
    // A failed call gives 0, which hardwareSummary() shows as "0GB"; the request is sent all the
    // same.
    if (::sysinfo(&info) != 0) {
        return 0;
    }
    // totalram counts units of mem_unit bytes, not bytes. The cast comes before the multiplication
    // so that the product is formed in 64 bits even where unsigned long has 32.
    return static_cast<quint64>(info.totalram) * info.mem_unit;
}

// Adds the device fields to the caller's map in place, then logs the values and passes them to
// m_appInfoSink if one is set. The CPU name and memory size are read from the system again on each
// call.
void NCHttpManager::appendDeviceInfo(QVariantMap& fields) {
    ProtoMyInfo* info = ProtoMyInfo::instance();
    const int deviceType = info->getDeviceType();
    const QString deviceId = fromStd(info->getDeviceId());
    const QString model = hardwareSummary(cpuName(), totalMemoryBytes());
    fields.insert(QStringLiteral("dt"), deviceType);
    fields.insert(QStringLiteral("device"), deviceId);
    fields.insert(QStringLiteral("version"), m_buildCode);
    fields.insert(QStringLiteral("osver"), kOsVersionCode);
    fields.insert(QStringLiteral("os"), QStringLiteral("4"));
    fields.insert(QStringLiteral("model"), model);
    // These two values go to the log and the sink but not into the request, whose "os" field is
    // the fixed text "4".
    const int osType = info->getOSType();
    const int environment = static_cast<int>(info->getEnv());
    // The temporary byte arrays behind constData() live until the end of this statement, so the
    // pointers are valid for the log call but must not be kept.
    xlog::logi("[%s]: appid=0, dt=%d, os=%d, env=%d, device=%s, model=%s", "NCHttpManager::appendDeviceInfo",
               deviceType, osType, environment, deviceId.toUtf8().constData(), model.toUtf8().constData());
    if (m_appInfoSink) {
        m_appInfoSink(0, deviceType, osType, environment, deviceId, model);
    }
}
