#include "singleapp/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using kelo::singleapp::SingleInstance;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "singleapp_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance()
                                            ? QCoreApplication::instance()
                                            : new QCoreApplication(argc, argv);
    return *instance;
}

bool spinUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir_.isValid());
        name_ = dir_.filePath(QStringLiteral("kelo_test.sock"));
    }

    // Starts the running instance and records what it receives.
    std::unique_ptr<SingleInstance> startFirst() {
        auto first = std::make_unique<SingleInstance>(name_);
        EXPECT_FALSE(first->isRunning());
        EXPECT_TRUE(first->isListening());
        QObject::connect(first.get(), &SingleInstance::messageReceived,
                         [this](const QString& m) { received_ << m; });
        return first;
    }

    // Writes raw bytes to the running instance and lets both sides run until it hangs up or
    // the bytes are delivered.
    void sendRaw(const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(name_);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        socket.disconnectFromServer();
        spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; });
        // Give the server its disconnect.
        QCoreApplication::processEvents();
    }

    static QByteArray frame(quint32 length, const QByteArray& body) {
        uchar head[4];
        qToBigEndian<quint32>(length, head);
        return QByteArray(reinterpret_cast<const char*>(head), 4) + body;
    }

    QTemporaryDir dir_;
    QString name_;
    QStringList received_;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsMessageToTheFirst) {
    auto first = startFirst();
    SingleInstance second(name_);
    EXPECT_TRUE(second.isRunning());
    EXPECT_FALSE(second.isListening());
    const QString message = QStringLiteral("invite_code=123456&verification_code=9876 ünï");
    EXPECT_TRUE(second.sendMessage(message, 5000));
    ASSERT_TRUE(spinUntil([&] { return !received_.isEmpty(); }));
    EXPECT_EQ(received_, QStringList{message});

    // Several messages on one connection arrive one by one, an empty one included.
    sendRaw(frame(3, "abc") + frame(0, "") + frame(2, "xy"));
    ASSERT_TRUE(spinUntil([&] { return received_.size() == 4; }));
    EXPECT_EQ(received_.mid(1), (QStringList{"abc", "", "xy"}));
}

TEST_F(SingleInstanceTest, HostileFramesAreDroppedAndTheServerGoesOn) {
    auto first = startFirst();
    // A length far beyond the bound, a length just beyond it with data, a frame cut short,
    // a head cut short.
    sendRaw(frame(0xFFFFFFFFu, "abc"));
    sendRaw(frame(SingleInstance::kMaxMessageBytes + 1, QByteArray(1000, 'x')));
    sendRaw(frame(10, "abc"));
    sendRaw(QByteArray("\0\0", 2));
    // The largest allowed message still goes through, after all of the above.
    const QString big(static_cast<int>(SingleInstance::kMaxMessageBytes), QLatin1Char('k'));
    SingleInstance second(name_);
    EXPECT_TRUE(second.isRunning());
    EXPECT_TRUE(second.sendMessage(big));
    ASSERT_TRUE(spinUntil([&] { return !received_.isEmpty(); }));
    ASSERT_EQ(received_.size(), 1);
    EXPECT_EQ(received_.front().size(), big.size());
    // A sender refuses a message above the bound instead of cutting it.
    EXPECT_FALSE(second.sendMessage(big + QLatin1Char('k')));
}

// The receiver asks the user, as the meeting window does for an invite: a modal question runs
// an event loop of its own, during which the later start hangs up and its connection ends and
// is freed. The message must have been read completely before it is handed over, and the
// instance goes on serving afterwards.
TEST_F(SingleInstanceTest, ReceiverMayAskTheUserWhileTheConnectionEnds) {
    auto first = startFirst();
    bool asked = false;
    bool readHadReturned = false;
    bool freedDuringQuestion = false;
    int readsReturned = 0;
    QObject::connect(first.get(), &SingleInstance::messageReceived, [&](const QString&) {
        if (asked) {
            return;
        }
        asked = true;
        readHadReturned = readsReturned > 0;
        QList<QPointer<QLocalSocket>> connections;
        for (QLocalSocket* socket : first->findChildren<QLocalSocket*>()) {
            connections << socket;
        }
        // The question: a nested event loop, open until the connection has gone (or 5 s).
        QEventLoop question;
        QDeadlineTimer deadline(5000);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const bool gone = std::all_of(connections.begin(), connections.end(),
                                          [](const QPointer<QLocalSocket>& s) { return s.isNull(); });
            if (gone || deadline.hasExpired()) {
                freedDuringQuestion = gone;
                question.quit();
            }
        });
        poll.start(10);
        question.exec();
    });

    // The later start connects; once the running instance serves the connection, the message
    // comes in a read of its own, and the sender hangs up.
    QLocalSocket later;
    later.connectToServer(name_);
    ASSERT_TRUE(later.waitForConnected(5000));
    QLocalSocket* served = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        const auto children = first->findChildren<QLocalSocket*>();
        served = children.isEmpty() ? nullptr : children.front();
        return served != nullptr;
    }));
    // Connected after the instance's own handler, so it runs once that read has returned.
    QObject::connect(served, &QLocalSocket::readyRead, [&] { ++readsReturned; });
    later.write(frame(20, "invite_code=88000002"));
    ASSERT_TRUE(later.waitForBytesWritten(5000));
    later.disconnectFromServer();

    ASSERT_TRUE(spinUntil([&] { return asked && !received_.isEmpty(); }, 10000));
    EXPECT_TRUE(readHadReturned);
    EXPECT_TRUE(freedDuringQuestion);
    EXPECT_EQ(received_.front(), QStringLiteral("invite_code=88000002"));

    SingleInstance again(name_);
    EXPECT_TRUE(again.isRunning());
    EXPECT_TRUE(again.sendMessage(QStringLiteral("invite_code=88000003")));
    ASSERT_TRUE(spinUntil([&] { return received_.size() == 2; }));
    EXPECT_EQ(received_.back(), QStringLiteral("invite_code=88000003"));
}

// Resident memory of this process in bytes.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// A local process opens many connections, each holding an unfinished message of the largest
// size, and never completes them. Only a bounded number is served at once, every one of them is
// closed within a few seconds, the program's memory does not grow with their number, and a
// later start is served again afterwards.
TEST_F(SingleInstanceTest, ManyIdleConnectionsAreBoundedAndClosed) {
    constexpr int kConnections = 600;
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 2 * kConnections + 200) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * kConnections + 200);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(2 * kConnections + 200)) << "too few file descriptors allowed";

    auto first = startFirst();
    const QByteArray path = QFile::encodeName(name_);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // The head names the largest message; one byte of it is never sent.
    const QByteArray partial = frame(SingleInstance::kMaxMessageBytes,
                                     QByteArray(static_cast<int>(SingleInstance::kMaxMessageBytes) - 1, 'p'));

    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);
    qint64 peak = before;
    std::vector<int> clients;
    QDeadlineTimer connecting(30000);
    while (static_cast<int>(clients.size()) < kConnections && !connecting.hasExpired()) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            // The listener's queue is full: let the running instance take what waits.
            ::close(fd);
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            continue;
        }
        // A connection already closed by the instance refuses the bytes; that is fine.
        (void)::send(fd, partial.constData(), static_cast<size_t>(partial.size()), MSG_NOSIGNAL);
        clients.push_back(fd);
        QCoreApplication::processEvents();
        peak = std::max(peak, residentBytes());
    }
    ASSERT_EQ(static_cast<int>(clients.size()), kConnections);

    // Whether the instance has closed its end of a client's connection.
    const auto closedByPeer = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) {
            return false;
        }
        if (p.revents & (POLLHUP | POLLERR)) {
            return true;
        }
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    };
    const auto openCount = [&] {
        return static_cast<int>(std::count_if(clients.begin(), clients.end(), [&](int fd) { return !closedByPeer(fd); }));
    };
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        peak = std::max(peak, residentBytes());
    }
    EXPECT_LE(openCount(), SingleInstance::kMaxConnections);
    // All of them are closed in a few seconds, though none ever hangs up itself.
    EXPECT_TRUE(spinUntil([&] {
        peak = std::max(peak, residentBytes());
        return openCount() == 0;
    }, SingleInstance::kConnectionTimeoutMs + 7000)) << openCount() << " still open";
    // Unbounded, each would hold its 64 KB here (about 40 MB in all, twice that in copies).
    const qint64 growth = peak - before;
    std::printf("resident growth with %d idle connections: %lld KB\n", kConnections,
                static_cast<long long>(growth / 1024));
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps freed memory in quarantine, so the figure says nothing there.)
    EXPECT_LT(growth, 16ll * 1024 * 1024);
#endif
    for (int fd : clients) {
        ::close(fd);
    }
    EXPECT_TRUE(received_.isEmpty());

    SingleInstance later(name_);
    EXPECT_TRUE(later.isRunning());
    EXPECT_TRUE(later.sendMessage(QStringLiteral("invite_code=5")));
    ASSERT_TRUE(spinUntil([&] { return !received_.isEmpty(); }));
    EXPECT_EQ(received_.front(), QStringLiteral("invite_code=5"));
}

TEST_F(SingleInstanceTest, StaleSocketOfAnEndedInstanceIsReplaced) {
    // A socket file that nobody listens on, as a killed instance leaves it.
    const QByteArray path = QFile::encodeName(name_);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(name_));

    auto first = startFirst();
    SingleInstance second(name_);
    EXPECT_TRUE(second.isRunning());
    EXPECT_TRUE(second.sendMessage(QStringLiteral("/tmp/a_01.kelodata")));
    ASSERT_TRUE(spinUntil([&] { return !received_.isEmpty(); }));
    EXPECT_EQ(received_.front(), QStringLiteral("/tmp/a_01.kelodata"));
}

TEST_F(SingleInstanceTest, NoRunningInstanceMeansNothingIsSent) {
    SingleInstance lone(name_ + QStringLiteral(".none"));
    EXPECT_FALSE(lone.sendMessage(QStringLiteral("x"), 500));
}

TEST(SingleInstanceName, IsPerUser) {
    const QString name = SingleInstance::serverNameFor(QStringLiteral("kelo_pc_unique_id"));
    EXPECT_TRUE(name.contains(QStringLiteral("kelo_pc_unique_id")));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        EXPECT_TRUE(name.endsWith(QStringLiteral("-") + QString::number(::getuid())));
    }
}

} // namespace
