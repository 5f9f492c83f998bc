#include "singleapp/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

namespace kelo::singleapp {

namespace {

constexpr int kProbeTimeoutMs = 1000;

} // namespace

QString SingleInstance::serverNameFor(const QString& appId) {
    const QString uid = QString::number(static_cast<qulonglong>(::getuid()));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QFileInfo dir(QString::fromLocal8Bit(runtime));
        // The runtime folder is the user's own (mode 0700); a foreign one is not used.
        if (dir.isDir() && dir.ownerId() == ::getuid()) {
            return dir.absoluteFilePath() + QStringLiteral("/") + appId + QStringLiteral(".sock");
        }
    }
    return appId + QStringLiteral("-") + uid;
}

SingleInstance::SingleInstance(const QString& serverName, QObject* parent)
    : QObject(parent), serverName_(serverName) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isListening() const {
    return server_ != nullptr && server_->isListening();
}

bool SingleInstance::isRunning() {
    if (isListening()) {
        return false;
    }
    // Two attempts: a start racing with another may lose the name between removal and listen.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        if (probe.waitForConnected(kProbeTimeoutMs)) {
            probe.disconnectFromServer();
            return true;
        }
        // Nobody answers: whatever socket file is left belongs to an instance that ended.
        QLocalServer::removeServer(serverName_);
        auto* server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(serverName_)) {
            server_ = server;
            connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
            return false;
        }
        delete server;
    }
    // Neither an answer nor the name: run on without receiving messages.
    return false;
}

bool SingleInstance::sendMessage(const QString& message, int timeoutMs) {
    const QByteArray body = message.toUtf8();
    if (static_cast<quint64>(body.size()) > kMaxMessageBytes) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    uchar head[4];
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), head);
    QByteArray frame(reinterpret_cast<const char*>(head), 4);
    frame.append(body);
    if (socket.write(frame) != frame.size()) {
        return false;
    }
    while (socket.bytesToWrite() > 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !socket.waitForBytesWritten(static_cast<int>(left))) {
            return false;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(static_cast<int>(qMax<qint64>(0, timeoutMs - clock.elapsed())));
    }
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (pending_.size() >= kMaxConnections) {
            // Busy with as many as are served at once: this one is not read at all.
            socket->abort();
            delete socket;
            continue;
        }
        // Never more than one whole message waits in the socket's own buffer either.
        socket->setReadBufferSize(4 + static_cast<qint64>(kMaxMessageBytes));
        pending_.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            onReadyRead(socket);
            closeConnection(socket);
        });
        // A later start writes its message at once and hangs up: a connection still open after
        // the time-out is closed, whatever it has sent.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] { closeConnection(socket); });
        deadline->start(kConnectionTimeoutMs);
        onReadyRead(socket);
    }
}

void SingleInstance::closeConnection(QLocalSocket* socket) {
    if (pending_.remove(socket) == 0) {
        return;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SingleInstance::onReadyRead(QLocalSocket* socket) {
    auto it = pending_.find(socket);
    if (it == pending_.end()) {
        return;
    }
    QByteArray& buffer = it.value();
    for (;;) {
        // Never buffer more than one whole message.
        const qint64 room = 4 + static_cast<qint64>(kMaxMessageBytes) - buffer.size();
        if (room > 0) {
            buffer.append(socket->read(room));
        }
        if (buffer.size() < 4) {
            return;
        }
        const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(buffer.constData()));
        if (length > kMaxMessageBytes) {
            closeConnection(socket);
            return;
        }
        if (static_cast<quint64>(buffer.size()) < 4ull + length) {
            if (socket->bytesAvailable() > 0 && room > 0) {
                continue;
            }
            return;
        }
        const QString message = QString::fromUtf8(buffer.constData() + 4, static_cast<int>(length));
        buffer.remove(0, 4 + static_cast<int>(length));
        // Handed over from the event loop once this read has returned: a receiver may ask the
        // user (a nested event loop), in which this connection ends and is freed.
        QMetaObject::invokeMethod(this, [this, message] { emit messageReceived(message); }, Qt::QueuedConnection);
    }
}

} // namespace kelo::singleapp
