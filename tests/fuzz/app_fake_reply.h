// The program's network door without a network: an access manager whose every request gets a
// reply made of bytes the target chose (HTTP status, headers, body in pieces), delivered the way
// Qt's HTTP replies deliver them, so the program's task objects read them through their own slots.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace appfuzz {

// One QCoreApplication for the whole run: the tasks' timers need its event dispatcher.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "app_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
}

// Delivers what the program posted (queued signals, a failing request's error) and frees what
// it handed to deleteLater, so one input's objects never reach the next.
inline void flushDeferredDeletes()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What the fake server answers: status 0 is a connection that fails before any reply.
struct Response {
    int status = 200;
    bool withLength = false;
    qint64 contentLength = 0;
    QList<QByteArray> pieces;  // the body as it arrives, one readyRead per piece
};

// The body in up to four pieces: each of the first three takes 0 to 3 eighths of the body, as
// the three 2-bit fields of cuts say, the last the rest.
inline QList<QByteArray> piecesOf(const QByteArray& body, uint8_t cuts) {
    QList<QByteArray> pieces;
    int at = 0;
    for (int i = 0; i < 3; ++i) {
        const int len = ((cuts >> (2 * i)) & 3) * body.size() / 8;
        pieces.append(body.mid(at, len));
        at += len;
    }
    pieces.append(body.mid(at));
    return pieces;
}

class FakeReply : public QNetworkReply {
public:
    FakeReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, const Response& response,
              QObject* parent)
        : QNetworkReply(parent), m_response(response)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void abort() override
    {
        if (isFinished())
            return;
        m_aborted = true;
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        emit errorOccurred(OperationCanceledError);
        finish();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return (m_buffer.size() - m_pos) + QIODevice::bytesAvailable(); }

    // Delivers the whole response as Qt does: headers, then each piece with readyRead and
    // progress, an error for a failing status, then finished.
    void deliver()
    {
        QPointer<FakeReply> self(this);
        if (m_response.status == 0) {
            setError(ConnectionRefusedError, QStringLiteral("Connection refused"));
            emit errorOccurred(ConnectionRefusedError);
            if (self && !m_aborted)
                finish();
            return;
        }
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_response.status);
        if (m_response.withLength)
            setHeader(QNetworkRequest::ContentLengthHeader, m_response.contentLength);
        emit metaDataChanged();
        qint64 received = 0;
        for (const QByteArray& piece : m_response.pieces) {
            if (!self || m_aborted)
                return;
            m_buffer.append(piece);
            received += piece.size();
            emit readyRead();
            if (!self || m_aborted)
                return;
            emit downloadProgress(received, m_response.withLength ? m_response.contentLength : -1);
        }
        if (!self || m_aborted)
            return;
        if (m_response.status >= 400) {
            const NetworkError error =
                m_response.status >= 500 ? InternalServerError : ContentNotFoundError;
            setError(error, QStringLiteral("HTTP error"));
            emit errorOccurred(error);
        }
        if (self && !m_aborted)
            finish();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, m_buffer.size() - m_pos);
        if (n <= 0)
            return isFinished() ? -1 : 0;
        std::memcpy(data, m_buffer.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }

private:
    void finish()
    {
        setFinished(true);
        emit finished();
    }

    Response m_response;
    QByteArray m_buffer;
    qint64 m_pos = 0;
    bool m_aborted = false;
};

// Answers every request with the response set last; the reply of the latest request is kept so
// the target delivers it once the program has connected to it.
class FakeNetwork : public QNetworkAccessManager {
public:
    Response response;
    QPointer<FakeReply> last;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice*) override
    {
        auto* reply = new FakeReply(op, request, response, this);
        last = reply;
        return reply;
    }
};

}  // namespace appfuzz
