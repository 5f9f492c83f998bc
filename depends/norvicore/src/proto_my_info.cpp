/*
 * Keeps one process-wide record of operations-service settings and serialises a small user
 * identifier. The record is built on the first instance() call, taking each setting from the
 * process environment or else from a build-time default. The getters then choose between the
 * internal and public values by the m_env code, and return an empty string when that code is
 * unknown.
 */
#include <norvicore/proto_my_info.h>

#include <norvicore/thread.h>

#include <cstdlib>

#ifndef KELO_OPS_INTERNAL_HOST_DEFAULT
#define KELO_OPS_INTERNAL_HOST_DEFAULT ""
#endif
#ifndef KELO_OPS_PUBLIC_HOST_DEFAULT
#define KELO_OPS_PUBLIC_HOST_DEFAULT ""
#endif
#ifndef KELO_OPS_APPKEY_DEFAULT
#define KELO_OPS_APPKEY_DEFAULT ""
#endif
#ifndef KELO_OPS_CLIENT_ID_INTERNAL_DEFAULT
#define KELO_OPS_CLIENT_ID_INTERNAL_DEFAULT ""
#endif
#ifndef KELO_OPS_CLIENT_ID_PUBLIC_DEFAULT
#define KELO_OPS_CLIENT_ID_PUBLIC_DEFAULT ""
#endif
#ifndef KELO_OPS_SECRET_INTERNAL_DEFAULT
#define KELO_OPS_SECRET_INTERNAL_DEFAULT ""
#endif
#ifndef KELO_OPS_SECRET_PUBLIC_DEFAULT
#define KELO_OPS_SECRET_PUBLIC_DEFAULT ""
#endif

namespace {

// Guards only the record's creation and release; built on first use so that a caller in another
// library's static initialisation finds it ready.
ProtoMutex& instanceMutex()
{
    static ProtoMutex mutex;
    return mutex;
}

// Only an unset variable falls back to the build default; one set to an empty string still
// overrides it.
std::string setting(const char* name, const char* buildDefault)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string(buildDefault);
}

} // namespace

std::atomic<ProtoMyInfo*> ProtoMyInfo::m_pInstance{nullptr};

void TripletUid::marshal(sox::Pack& pack) const
{
    // unmarshal must pop these fields in the same order and widths.
    pack.push_uint64(m_uid).push_uint16(m_appId).push_uint16(m_deviceType);
}

void TripletUid::unmarshal(sox::Unpack& unpack)
{
    m_uid = unpack.pop_uint64();
    m_appId = unpack.pop_uint16();
    m_deviceType = unpack.pop_uint16();
}

ProtoMyInfo::ProtoMyInfo()
{
    // The environment is read only here, so a variable changed later goes unnoticed until
    // release() and a fresh instance().
    m_ops.internalHost = setting("KELO_OPS_INTERNAL_HOST", KELO_OPS_INTERNAL_HOST_DEFAULT);
    m_ops.publicHost = setting("KELO_OPS_PUBLIC_HOST", KELO_OPS_PUBLIC_HOST_DEFAULT);
    m_ops.appKey = setting("KELO_OPS_APPKEY", KELO_OPS_APPKEY_DEFAULT);
    m_ops.clientIdInternal = setting("KELO_OPS_CLIENT_ID_INTERNAL", KELO_OPS_CLIENT_ID_INTERNAL_DEFAULT);
    m_ops.clientIdPublic = setting("KELO_OPS_CLIENT_ID_PUBLIC", KELO_OPS_CLIENT_ID_PUBLIC_DEFAULT);
    m_ops.secretInternal = setting("KELO_OPS_SECRET_INTERNAL", KELO_OPS_SECRET_INTERNAL_DEFAULT);
    m_ops.secretPublic = setting("KELO_OPS_SECRET_PUBLIC", KELO_OPS_SECRET_PUBLIC_DEFAULT);
}

ProtoMyInfo* ProtoMyInfo::instance()
{
    ProtoMyInfo* record = m_pInstance.load(std::memory_order_acquire);
    if (record != nullptr) {
        return record;
    }
    ProtoAutoLock lock(&instanceMutex());
    // Another thread may have created the record between the first load and taking the lock.
    record = m_pInstance.load(std::memory_order_relaxed);
    if (record == nullptr) {
        record = new ProtoMyInfo();
        // Pairs with the acquire load above, so a thread that sees the pointer also sees the
        // filled strings.
        m_pInstance.store(record, std::memory_order_release);
    }
    return record;
}

void ProtoMyInfo::release()
{
    ProtoAutoLock lock(&instanceMutex());
    // Pointers handed out earlier dangle after this, so callers must have finished with them. With
    // no record, deleting null does nothing.
    delete m_pInstance.exchange(nullptr, std::memory_order_acq_rel);
}

// Folds m_env into 0 for internal, 1 for public or -1 for unknown: a value of 2 gives 1, and 3
// gives -1.
int ProtoMyInfo::opsEnvironment() const
{
    switch (m_env) {
    case 0:
        return 0;
    case 1:
    case 2:
        return 1;
    default:
        return -1;
    }
}

std::string ProtoMyInfo::getOpsHost() const
{
    const int env = opsEnvironment();
    if (env < 0) {
        return std::string();
    }
    const std::string& host = env == 0 ? m_ops.internalHost : m_ops.publicHost;
    if (host.empty()) {
        return std::string();
    }
    // The setting must be a bare host, since scheme, port and path are added here.
    return "http://" + host + ":8413" + "/ops/api/collector/v1";
}

std::string ProtoMyInfo::getOpsWebAppkey() const
{
    // Both environments share one key, unlike the client id and secret.
    return opsEnvironment() < 0 ? std::string() : m_ops.appKey;
}

std::string ProtoMyInfo::getOpsWebClientId() const
{
    const int env = opsEnvironment();
    if (env < 0) {
        return std::string();
    }
    return env == 0 ? m_ops.clientIdInternal : m_ops.clientIdPublic;
}

std::string ProtoMyInfo::getOpsWebSecret() const
{
    const int env = opsEnvironment();
    if (env < 0) {
        return std::string();
    }
    return env == 0 ? m_ops.secretInternal : m_ops.secretPublic;
}
