// The Secret Service store against a small Secret Service of the test's own on a private session
// bus (dbus-daemon started by the test), and the fall-back to the sealed file without one.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <mutex>

#include <support/bound_process.h>

#include "shell/config/secret_service_store.h"
#include "widget_test_support.h"

using StringMap = QMap<QString, QString>;

namespace {

// org.freedesktop.secrets with one collection; items can be marked locked.
class FakeSecretService : public QDBusVirtualObject {
    Q_OBJECT
public:
    // One stored secret, kept in items under its object path. The value is held as raw bytes, so
    // zero bytes survive.
    struct Item {
        StringMap attributes;
        QByteArray value;
        // Only picks which of the two SearchItems lists the item lands in. Unlock and a replacing
        // CreateItem set it back to false.
        bool locked = false;
    };

    QString introspect(const QString&) const override { return QString(); }

    // Runs on serviceThread for messages at or below the registered path, so one function plays
    // service, collection and items, told apart by member name and, for GetSecret and Delete, by
    // path. The mutex is held until the reply is sent, so a test must not call the store while
    // holding it: each side would wait for the other.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::lock_guard<std::mutex> lock(mutex);
        const QString path = message.path();
        const QString member = message.member();
        QDBusMessage reply;
        if (member == "OpenSession") {
            sessions++;
            reply = message.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                         QVariant::fromValue(QDBusObjectPath("/org/freedesktop/secrets/session/1"))});
        } else if (member == "SearchItems") {
            StringMap query;
            message.arguments().at(0).value<QDBusArgument>() >> query;
            QList<QDBusObjectPath> open;
            QList<QDBusObjectPath> closed;
            // An item matches when each attribute asked for compares equal; its further attributes
            // do not count, and an empty query matches every item. Unlocked paths go in the
            // reply's first list, locked ones in the second.
            for (auto it = items.cbegin(); it != items.cend(); ++it) {
                bool match = true;
                for (auto q = query.cbegin(); q != query.cend(); ++q) {
                    match = match && it.value().attributes.value(q.key()) == q.value();
                }
                if (match) {
                    (it.value().locked ? closed : open).append(QDBusObjectPath(it.key()));
                }
            }
            reply = message.createReply({QVariant::fromValue(open), QVariant::fromValue(closed)});
        } else if (member == "Unlock") {
            QList<QDBusObjectPath> paths;
            message.arguments().at(0).value<QDBusArgument>() >> paths;
            for (const QDBusObjectPath& p : paths) {
                items[p.path()].locked = false;
            }
            // A prompt path of "/" means that no prompt is needed, so the items count as unlocked
            // at once.
            reply = message.createReply({QVariant::fromValue(paths), QVariant::fromValue(QDBusObjectPath("/"))});
        } else if (member == "CreateItem") {
            // A locked collection stores nothing: "/" in the item's place says none was made, and
            // the second path names a prompt the caller would have to run.
            if (collectionLocked) {
                reply = message.createReply({QVariant::fromValue(QDBusObjectPath("/")),
                                             QVariant::fromValue(QDBusObjectPath("/prompt/1"))});
            } else {
                QVariantMap properties;
                message.arguments().at(0).value<QDBusArgument>() >> properties;
                StringMap attributes;
                // The attribute map sits inside a variant, which QtDBus leaves undecoded as a
                // QDBusArgument, so it needs an extraction of its own.
                properties.value("org.freedesktop.Secret.Item.Attributes").value<QDBusArgument>() >> attributes;
                const QDBusArgument secretArgument = message.arguments().at(1).value<QDBusArgument>();
                QDBusObjectPath session;
                QByteArray parameters;
                QByteArray value;
                QString contentType;
                // The secret is one D-Bus structure: its four fields must be read between begin
                // and end, in the order they were written.
                secretArgument.beginStructure();
                secretArgument >> session >> parameters >> value >> contentType;
                secretArgument.endStructure();
                QString itemPath;
                // Replacing needs the whole attribute map to be equal, unlike the looser match of
                // SearchItems.
                for (auto it = items.cbegin(); it != items.cend(); ++it) {
                    if (it.value().attributes == attributes) {
                        itemPath = it.key();
                    }
                }
                if (itemPath.isEmpty()) {
                    // The counter only grows, so a path is not reused after Delete: with two items
                    // made and one removed, the next one ends in 3.
                    itemPath = QStringLiteral("/org/freedesktop/secrets/collection/login/%1").arg(++created);
                }
                items[itemPath] = Item{attributes, value, false};
                labels << properties.value("org.freedesktop.Secret.Item.Label").toString();
                reply = message.createReply({QVariant::fromValue(QDBusObjectPath(itemPath)),
                                             QVariant::fromValue(QDBusObjectPath("/"))});
            }
        } else if (member == "GetSecret" && items.contains(path)) {
            // The answer must be one structure, not four separate arguments. Building it by hand
            // avoids registering a metatype for it.
            QDBusArgument secret;
            secret.beginStructure();
            secret << QDBusObjectPath("/org/freedesktop/secrets/session/1") << QByteArray() << items[path].value
                   << QStringLiteral("text/plain");
            secret.endStructure();
            reply = message.createReply(QVariant::fromValue(secret));
        } else if (member == "Delete" && items.contains(path)) {
            items.remove(path);
            reply = message.createReply(QVariant::fromValue(QDBusObjectPath("/")));
        } else {
            // Also reached by GetSecret or Delete on a path not in items. An error reply lets the
            // caller fail at once and not wait for a time-out.
            reply = message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", member);
        }
        connection.send(reply);
        return true;
    }

    // Guards the fields below, which the handler uses on serviceThread while the tests read and
    // set them from the main thread.
    std::mutex mutex;
    QMap<QString, Item> items;
    QStringList labels;
    int sessions = 0;
    int created = 0;
    bool collectionLocked = false;
};

} // namespace

// The slots run in declaration order and share one fake service, so items stored by one are still
// there for the next. storeLoadAndForget counts the items and must run before others store;
// noServiceMeansTheSealedFile takes the service off the bus and must stay last.
class SecretServiceTest : public QObject {
    Q_OBJECT
private:
    kelo::test::BoundProcess daemon;
    QString address;
    QThread serviceThread;
    FakeSecretService* fake = nullptr;

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) {
            QSKIP("dbus-daemon is not installed: no private session bus for a Secret Service");
        }
        // With --nofork the daemon stays this child process, so kill() reaches it at the end;
        // --print-address=1 writes the bus address to its standard output.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(daemon.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(address.startsWith("unix:"));
        // The service answers on a thread of its own while the store blocks in its calls.
        fake = new FakeSecretService();
        QDBusConnection service = QDBusConnection::connectToBus(address, "fake-secret-service");
        QVERIFY(service.isConnected());
        // SubPath gives the fake the whole tree below this path, so items created later need no
        // registration of their own.
        QVERIFY(service.registerVirtualObject("/org/freedesktop/secrets", fake, QDBusConnection::SubPath));
        fake->moveToThread(&serviceThread);
        serviceThread.start();
        // The name is claimed last: a client that can see the service finds its object registered
        // and its thread started.
        QVERIFY(service.registerService("org.freedesktop.secrets"));
    }

    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus("fake-secret-service");
        QDBusConnection::disconnectFromBus("kelo-client");
        QDBusConnection::disconnectFromBus("empty-client");
        // The thread must have ended before the fake is deleted, or a handler could still be
        // running on it.
        serviceThread.quit();
        serviceThread.wait();
        delete fake;
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    void storeLoadAndForget() {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "kelo-client");
        auto store = SecretServiceStore::open(bus);
        QVERIFY(store != nullptr);
        QCOMPARE(store->kind(), "secret-service");
        QVERIFY(!store->load("passWord").has_value());
        // The explicit length keeps the zero byte, where a plain literal would end: 6 bytes for
        // the two Chinese characters in UTF-8, 6 for " with ", 1 for the zero and 5 for " zero"
        // make 18.
        const std::string password("密码 with \0 zero", 18);
        QVERIFY(store->store("passWord", password));
        QVERIFY(store->store("userCookie", "cookie-1"));
        QCOMPARE(store->load("passWord").value(), password);
        QVERIFY(store->store("userCookie", "cookie-2"));
        QCOMPARE(store->load("userCookie").value(), std::string("cookie-2"));
        {
            // The braces release the mutex before the next store call, whose handler needs it.
            std::lock_guard<std::mutex> lock(fake->mutex);
            QCOMPARE(fake->items.size(), 2); // replaced, not added
            QVERIFY(fake->labels.contains("Kelo passWord"));
            for (const auto& item : fake->items) {
                QCOMPARE(item.attributes.value("application"), QStringLiteral("kelo"));
            }
        }
        // Storing an empty value forgets the entry: a later load finds nothing, and the other key
        // is untouched.
        QVERIFY(store->store("passWord", ""));
        QVERIFY(!store->load("passWord").has_value());
        QCOMPARE(store->load("userCookie").value(), std::string("cookie-2"));
    }

    void lockedItemsAndCollection() {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "kelo-client");
        auto store = SecretServiceStore::open(bus);
        QVERIFY(store != nullptr);
        QVERIFY(store->store("locked", "inside"));
        {
            std::lock_guard<std::mutex> lock(fake->mutex);
            // This also locks what the earlier slot left behind, such as userCookie.
            for (auto& item : fake->items) {
                item.locked = true;
            }
        }
        // SearchItems now reports the item only in its locked list, so load has to look there too.
        QCOMPARE(store->load("locked").value(), std::string("inside"));
        {
            std::lock_guard<std::mutex> lock(fake->mutex);
            fake->collectionLocked = true;
        }
        // A collection that wants a prompt keeps nothing, and says so.
        QVERIFY(!store->store("another", "secret"));
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->collectionLocked = false;
    }

    void noServiceMeansTheSealedFile() {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "empty-client");
        // Closing the connection makes the bus drop the name it owned. The daemon does that in its
        // own time, hence the wait on the next line.
        QDBusConnection::disconnectFromBus("fake-secret-service");
        QTRY_VERIFY(!bus.interface()->isServiceRegistered("org.freedesktop.secrets"));
        QVERIFY(SecretServiceStore::open(bus) == nullptr);
        // Without a session bus at all the program keeps its secrets in the sealed file.
        QTemporaryDir dir;
        auto store = openProgramSecretStore(dir.filePath("secrets"));
        QCOMPARE(store->kind(), "file");
        QVERIFY(store->store("passWord", "x"));
        QVERIFY(QFile::exists(dir.filePath("secrets/secrets.sealed")));
    }
};

int main(int argc, char** argv) {
    // The program's own choice must not find a session bus of the machine's.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    SecretServiceTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "secret_service_test.moc"
