/*
 * Keeps named secrets in the desktop's Secret Service through blocking D-Bus calls. open() must
 * come first: it registers the D-Bus types and obtains a session, which load() and store() then
 * attach to the secrets they exchange. Items are located by the attribute pair from
 * attributesOf(), so searching and creating have to use the same pair. Replies pass through
 * failed(), and those with contents are also checked for their argument count before being read.
 * openProgramSecretStore() picks between this store and the file store.
 */
#include "shell/config/secret_service_store.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>

#include <journal/xlog.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionPath = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
// D-Bus has no empty object path, so the service returns "/" where there is no object to name.
const QString kNoPrompt = QStringLiteral("/");
// Bounds one call, not a whole operation: load() may make three calls (SearchItems, Unlock,
// GetSecret) and so block for up to 15 seconds.
constexpr int kCallTimeoutMs = 5000;

using StringMap = QMap<QString, QString>;

} // namespace

// The Secret Service's secret record: session, parameters, value, content type.
struct KeloSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(KeloSecret)

QDBusArgument& operator<<(QDBusArgument& argument, const KeloSecret& secret) {
    argument.beginStructure();
    // The order of the fields is the wire format, signature (oayays), so both operators must keep
    // the same order.
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KeloSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace {

void registerTypes() {
    // The static local runs the lambda on the first call only. Without the registration QtDBus
    // cannot marshal the two types when they travel inside a QVariant.
    static const bool registered = [] {
        qDBusRegisterMetaType<KeloSecret>();
        qDBusRegisterMetaType<StringMap>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The lookup key of an item. find() searches by both pairs and store() writes both, so changing
// either text would leave existing items unfindable.
StringMap attributesOf(const std::string& name) {
    return StringMap{{QStringLiteral("application"), QStringLiteral("kelo")},
                     {QStringLiteral("name"), QString::fromStdString(name)}};
}

QDBusMessage call(const QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
                  const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

bool failed(const QDBusMessage& reply, const char* what) {
    // An error reply or a timeout comes back as another message type, so this one test covers
    // both.
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return false;
    }
    xlog::logw("[%s]: %s failed: %s", "SecretServiceStore", what, reply.errorName().toUtf8().constData());
    return true;
}

QList<QDBusObjectPath> pathsOf(const QVariant& value) {
    QList<QDBusObjectPath> paths;
    // QtDBus decodes basic types by itself but hands over an array of object paths as a
    // QDBusArgument, which has to be streamed out.
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument >> paths;
    return paths;
}

} // namespace

std::unique_ptr<SecretServiceStore> SecretServiceStore::open(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kService)) {
        return nullptr;
    }
    registerTypes();
    // A "plain" session: the secret crosses the user's own session bus unencrypted, as with
    // every Secret Service client that does not negotiate a key.
    const QDBusMessage reply = call(bus, kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (failed(reply, "OpenSession") || reply.arguments().size() != 2) {
        return nullptr;
    }
    // Argument 0 is the algorithm's output, which a plain session does not use; the session path
    // is argument 1.
    const QDBusObjectPath session = reply.arguments().at(1).value<QDBusObjectPath>();
    if (session.path().isEmpty()) {
        return nullptr;
    }
    // std::make_unique cannot reach the private constructor, hence the explicit new.
    return std::unique_ptr<SecretServiceStore>(new SecretServiceStore(bus, session));
}

SecretServiceStore::SecretServiceStore(const QDBusConnection& bus, const QDBusObjectPath& session)
    : m_bus(bus), m_session(session) {}

QList<QDBusObjectPath> SecretServiceStore::find(const std::string& name) {
    const QDBusMessage reply = call(m_bus, kServicePath, kServiceInterface, QStringLiteral("SearchItems"),
                                    {QVariant::fromValue(attributesOf(name))});
    if (failed(reply, "SearchItems") || reply.arguments().size() != 2) {
        return {};
    }
    QList<QDBusObjectPath> unlocked = pathsOf(reply.arguments().at(0));
    const QList<QDBusObjectPath> locked = pathsOf(reply.arguments().at(1));
    if (!locked.isEmpty()) {
        const QDBusMessage unlock = call(m_bus, kServicePath, kServiceInterface, QStringLiteral("Unlock"),
                                         {QVariant::fromValue(locked)});
        if (!failed(unlock, "Unlock") && unlock.arguments().size() == 2) {
            // Unlock answers with the items it could unlock at once and a prompt path. The prompt
            // is not followed, so items that need the user's consent stay out of the result.
            unlocked += pathsOf(unlock.arguments().at(0));
        }
    }
    return unlocked;
}

std::optional<std::string> SecretServiceStore::load(const std::string& name) {
    const QList<QDBusObjectPath> items = find(name);
    if (items.isEmpty()) {
        return std::nullopt;
    }
    // Several items may match. Those that were already unlocked stand first in the list, and only
    // the first item is read.
    const QDBusMessage reply = call(m_bus, items.first().path(), kItemInterface, QStringLiteral("GetSecret"),
                                    {QVariant::fromValue(m_session)});
    if (failed(reply, "GetSecret") || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    KeloSecret secret;
    reply.arguments().at(0).value<QDBusArgument>() >> secret;
    return secret.value.toStdString();
}

bool SecretServiceStore::store(const std::string& name, const std::string& secret) {
    // An empty secret means removal: the matching items are deleted and nothing is created.
    if (secret.empty()) {
        bool ok = true;
        for (const QDBusObjectPath& item : find(name)) {
            const QDBusMessage reply = call(m_bus, item.path(), kItemInterface, QStringLiteral("Delete"), {});
            // failed() stands left of && so that it runs, and logs, even after an earlier failure.
            // One failure makes the result false, but the loop goes on.
            ok = !failed(reply, "Delete") && ok;
        }
        return ok;
    }
    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"),
                      QStringLiteral("Kelo %1").arg(QString::fromStdString(name)));
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                      QVariant::fromValue(attributesOf(name)));
    // The length is passed along, so zero bytes inside the secret survive. The parameters stay
    // empty because a plain session has none.
    KeloSecret value{m_session, QByteArray(), QByteArray(secret.data(), static_cast<int>(secret.size())),
                     QStringLiteral("text/plain")};
    // The last argument, true, asks to replace an item with the same attributes, so storing a name
    // twice leaves one item.
    const QDBusMessage reply = call(m_bus, kCollectionPath, kCollectionInterface, QStringLiteral("CreateItem"),
                                    {properties, QVariant::fromValue(value), true});
    if (failed(reply, "CreateItem") || reply.arguments().size() != 2) {
        return false;
    }
    // An item of "/" means the collection wants a prompt (it is locked): not kept.
    return reply.arguments().at(0).value<QDBusObjectPath>().path() != kNoPrompt;
}

std::unique_ptr<secretstore::SecretStore> openProgramSecretStore(const QString& folder) {
    if (auto service = SecretServiceStore::open(QDBusConnection::sessionBus())) {
        xlog::logi("[%s]: secrets kept by the desktop's Secret Service", "openProgramSecretStore");
        return service;
    }
    xlog::logi("[%s]: secrets kept in a sealed file", "openProgramSecretStore");
    return secretstore::createFileStore(folder.toStdString());
}
