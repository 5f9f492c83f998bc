#include "singleapp/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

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
