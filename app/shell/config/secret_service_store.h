// A secret store on the desktop's Secret Service (org.freedesktop.secrets over the session bus):
// each secret is an item of the default collection with the attributes application "kelo" and
// name. Used when a Secret Service runs; otherwise the program keeps its secrets in the sealed
// file of the secretstore layer.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>

#include <memory>

#include <secretstore/secret_store.h>

class SecretServiceStore : public secretstore::SecretStore {
public:
    // A store on the bus, or nothing when no Secret Service is registered there (no service is
    // started on demand) or it refuses a session.
    static std::unique_ptr<SecretServiceStore> open(const QDBusConnection& bus);

    bool store(const std::string& name, const std::string& secret) override;
    std::optional<std::string> load(const std::string& name) override;
    const char* kind() const override { return "secret-service"; }

private:
    SecretServiceStore(const QDBusConnection& bus, const QDBusObjectPath& session);
    // Unlocked items holding name; locked ones are unlocked when that needs no prompt.
    QList<QDBusObjectPath> find(const std::string& name);

    QDBusConnection m_bus;
    QDBusObjectPath m_session;
};

// The store the program uses: the Secret Service when one runs on the session bus, else the
// sealed file in folder.
std::unique_ptr<secretstore::SecretStore> openProgramSecretStore(const QString& folder);
