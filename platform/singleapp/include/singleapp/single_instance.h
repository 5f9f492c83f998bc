// One running instance per user. The first start listens on a local socket named after the
// user; a later start finds it, hands over its message and ends.
//
// A message on the socket: a 4-byte big-endian length, then that many bytes of UTF-8 text.
// Lengths above kMaxMessageBytes close the connection unread. At most kMaxConnections are served
// at once (a further one is closed at once), and each is closed kConnectionTimeoutMs after it
// came, whatever it has sent by then.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace kelo::singleapp {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kMaxMessageBytes = 64 * 1024;
    static constexpr int kMaxConnections = 16;
    static constexpr int kConnectionTimeoutMs = 3000;

    // The server name of `appId` for the current user: a socket in the user's runtime folder
    // when there is one, else a name carrying the user id.
    static QString serverNameFor(const QString& appId);

    // `serverName` as serverNameFor gives it (or a full socket path).
    explicit SingleInstance(const QString& serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another instance answers on the name. Otherwise this object becomes the
    // running instance: a socket left behind by an ended one is removed and the name taken.
    bool isRunning();

    // Sends `message` to the running instance; false when none answered or the text is too
    // long or could not be written within `timeoutMs`.
    bool sendMessage(const QString& message, int timeoutMs = 5000);

    // Whether this object is the running instance (listening).
    bool isListening() const;
    QString serverName() const { return serverName_; }

signals:
    // A message from a later start, on the thread of this object, from its event loop: never
    // from inside the read of the connection it came on.
    void messageReceived(const QString& message);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    // Stops serving the connection and frees it later; nothing when it is no longer served.
    void closeConnection(QLocalSocket* socket);

    QString serverName_;
    QLocalServer* server_ = nullptr;
    QHash<QLocalSocket*, QByteArray> pending_;
};

} // namespace kelo::singleapp
