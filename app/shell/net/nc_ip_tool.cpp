#include "shell/net/nc_ip_tool.h"

#include <QMetaObject>
#include <QNetworkInterface>
#include <QStandardPaths>

#include <chrono>

#include <journal/xlog.h>

namespace {

QString setting(const char* name, const char* fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// A command's output is read up to this size; a ping's answer is a few hundred bytes.
constexpr qint64 kMaxPingOutput = 64 * 1024;

} // namespace

NCPingTool::NCPingTool(QObject* parent)
    : QThread(parent),
      m_pingHost(setting("KELO_PING_HOST", "www.debian.org")),
      m_lookupHost(setting("KELO_LOOKUP_HOST", "deb.debian.org")),
      m_program(QStringLiteral("ping")),
      // One echo request, waiting at most two seconds for its answer.
      m_arguments{QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("2")} {}

NCPingTool::~NCPingTool() { join(); }

void NCPingTool::join() {
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_checking = false;
    }
    m_wake.notify_all();
    quit();
    wait();
    std::lock_guard<std::mutex> lock(m_sleepMutex);
}

void NCPingTool::startCheck() {
    xlog::logi("PC_APP:%d:[%s]: start check net work", __LINE__, "NCPingTool::startCheck");
    bool restart = false;
    {
        // The thread decides to end under this lock: either it sees the flag set again and keeps
        // checking, or it has already left its loop and a new one starts once it ended.
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_checking = true;
        restart = m_leaving || !isRunning();
        m_leaving = false;
    }
    if (restart) {
        wait();
        start();
    }
}

void NCPingTool::stopCheck() {
    xlog::logi("PC_APP:%d:[%s]: stop check net work", __LINE__, "NCPingTool::stopCheck");
    {
        // Set under the sleep lock, so the thread cannot miss the wake between its test and its wait.
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_checking = false;
    }
    m_wake.notify_all();
}

void NCPingTool::setHosts(const QString& pingHost, const QString& lookupHost) {
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_pingHost = pingHost;
    m_lookupHost = lookupHost;
}

void NCPingTool::setPingCommand(const QString& program, const QStringList& arguments) {
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_program = program;
    m_arguments = arguments;
}

void NCPingTool::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_sleepMutex);
            if (!m_checking) {
                m_leaving = true;
                return;
            }
        }
        runCycle();
        std::unique_lock<std::mutex> lock(m_sleepMutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(m_cycleMs.load()), [this] { return !m_checking; });
    }
}

bool NCPingTool::ping() {
    QString program;
    QStringList arguments;
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        program = m_program;
        arguments = m_arguments;
        arguments << m_pingHost;
    }
    // A command that is not installed is a failed ping, and no process is started for it: a
    // child whose command cannot run would be forked and ended again every cycle.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        if (!m_missingLogged.exchange(true))
            xlog::logw("PC_APP:%d:[%s]: ping command %s not found", __LINE__, "NCPingTool::ping",
                       program.toUtf8().constData());
        return false;
    }
    QProcess process;
    // Logged on this thread, where the process lives: nothing is handed to the tool's own thread.
    connect(&process, &QProcess::errorOccurred, this, &NCPingTool::onError, Qt::DirectConnection);
    process.start(path, arguments, QIODevice::ReadOnly);
    // A command that cannot start gives no output: a failed ping. One that hangs is ended.
    if (process.waitForStarted(m_pingLimitMs) && !process.waitForFinished(m_pingLimitMs)) {
        process.kill();
        process.waitForFinished(1000);
    }
    const QString output = QString::fromLocal8Bit(process.read(kMaxPingOutput));
    return output.contains(QLatin1String("TTL")) || output.contains(QLatin1String("ttl"));
}

void NCPingTool::runCycle() {
    if (ping()) {
        m_failures = 0;
    } else {
        ++m_failures;
    }
    // Judged with the ping flag as the previous cycle left it.
    updateNetStatus();
    QMetaObject::invokeMethod(this, "startLookup", Qt::QueuedConnection);
    m_pingOk = m_failures < 10;
}

void NCPingTool::startLookup() {
    QString host;
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        host = m_lookupHost;
    }
    QHostInfo::lookupHost(host, this, SLOT(onLookupHost(QHostInfo)));
}

void NCPingTool::onLookupHost(const QHostInfo& host) {
    if (host.error() != QHostInfo::NoError) {
        m_lookupOk = false;
        xlog::logi("PC_APP:%d:[%s]: HostInfo onLookupHost err : %d", __LINE__, "NCPingTool::onLookupHost",
                   static_cast<int>(host.error()));
    } else {
        m_lookupOk = true;
    }
    ++m_lookups;
    updateNetStatus();
}

void NCPingTool::onError(QProcess::ProcessError error) {
    xlog::logi("PC_APP:%d:[%s]: http://ping error = %d", __LINE__, "NCPingTool::onError", static_cast<int>(error));
}

void NCPingTool::updateNetStatus() {
    const bool online = m_pingOk || m_lookupOk;
    // One exchange, so two threads judging at once report a change only once.
    const bool old = m_online.exchange(online);
    if (old != online) {
        xlog::logi("PC_APP:%d:[%s]: onFinished emit change = old value = %d,new value = %d", __LINE__,
                   "NCPingTool::updateNetStatus", old ? 1 : 0, online ? 1 : 0);
        emit onlineChange(online);
    }
}

NCIPTool* NCIPTool::getInstance() {
    static NCIPTool* tool = new NCIPTool();
    return tool;
}

NCIPTool::NCIPTool(QObject* parent) : QObject(parent) {
    connect(&m_ping, &NCPingTool::onlineChange, this, &NCIPTool::onOnlineChange, Qt::QueuedConnection);
}

NCIPTool::~NCIPTool() { m_ping.join(); }

void NCIPTool::startCheck() {
    // A thread that still ends its last cycle after a stop counts as stopped: the start goes on
    // and the check runs again.
    if (!m_ping.isChecking() || !m_ping.isRunning()) {
        m_ping.startCheck();
    }
}

void NCIPTool::stopCheck() {
    if (m_ping.isRunning()) {
        m_ping.stopCheck();
    }
}

void NCIPTool::onOnlineChange(bool isOnline) {
    xlog::logi("PC_APP:%d:[%s]: isOnline=%d", __LINE__, "NCIPTool::onOnlineChange", isOnline ? 1 : 0);
    emit networkChange(isOnline);
}

QString NCIPTool::getIpAddress() const {
    return firstUsableIpv4(QNetworkInterface::allAddresses());
}

QString NCIPTool::firstUsableIpv4(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isNull() ||
            address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::LocalHost)) {
            continue;
        }
        const QString text = address.toString();
        if (text.contains(QLatin1String("127.0.")) || text.contains(QLatin1String("169.254."))) {
            continue;
        }
        xlog::logi("NCIPTool::getIpAddress IPV4 Address:%s", text.toUtf8().constData());
        return text;
    }
    return QString();
}
