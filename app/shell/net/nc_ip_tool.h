// Whether the machine is online: a ping thread that once a cycle pings one host and resolves the
// name of a second, and the process-wide tool that reports every change of the online state.
//
// The machine counts as offline only when the last name lookup failed and at least ten pings in
// a row had failed by the end of the previous cycle; one good ping or lookup makes it online.
// The two hosts and the ping command are settings (KELO_PING_HOST, KELO_LOOKUP_HOST), so tests
// point them at the loopback address and a stand-in command.
#pragma once

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class NCPingTool : public QThread {
    Q_OBJECT
public:
    explicit NCPingTool(QObject* parent = nullptr);
    // Clears the checking flag, wakes the thread and joins it.
    ~NCPingTool() override;

    // Sets the checking flag; starts the thread unless it runs its loop (a thread that has left
    // its loop after a stop is joined and started again).
    void startCheck();
    // Clears the checking flag: the thread ends after its current cycle.
    void stopCheck();
    // Stops the check and returns once the thread has ended, with all it did ordered before the
    // return (its last step is under the sleep lock, which this takes after the join).
    void join();
    bool isOnline() const { return m_online; }
    bool isChecking() const { return m_checking; }

    // The pinged host and the resolved host.
    void setHosts(const QString& pingHost, const QString& lookupHost);
    // The command run once a cycle; the pinged host is appended to the arguments. Its run counts
    // as a good ping when its output holds "TTL" or "ttl".
    void setPingCommand(const QString& program, const QStringList& arguments);
    // The pause after each cycle (1000 ms) and the longest a ping command may run (10 s).
    void setCycleMs(int ms) { m_cycleMs = ms; }
    void setPingLimitMs(int ms) { m_pingLimitMs = ms; }

    // One cycle without its pause: ping, judge, ask for the lookup, update the ping flag.
    void runCycle();
    int consecutiveFailures() const { return m_failures; }
    // Name-lookup answers received so far.
    int lookupsAnswered() const { return m_lookups; }

signals:
    void onlineChange(bool isOnline);

public slots:
    void onLookupHost(const QHostInfo& host);
    void onError(QProcess::ProcessError error);

protected:
    void run() override;

private slots:
    void startLookup();

private:
    bool ping();
    void updateNetStatus();

    std::atomic<bool> m_pingOk{true};
    std::atomic<bool> m_lookupOk{true};
    std::atomic<bool> m_online{true};
    std::atomic<bool> m_checking{false};
    std::atomic<int> m_failures{0};
    std::atomic<int> m_lookups{0};
    std::atomic<int> m_cycleMs{1000};
    std::atomic<int> m_pingLimitMs{10000};
    std::atomic<bool> m_missingLogged{false}; // a missing ping command is logged once

    mutable std::mutex m_settingsMutex;
    QString m_pingHost;
    QString m_lookupHost;
    QString m_program;
    QStringList m_arguments;

    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    bool m_leaving = false;  // guarded by m_sleepMutex: the thread has left its loop and ends
};

class NCIPTool : public QObject {
    Q_OBJECT
public:
    // The process-wide tool, made on first call on the GUI thread.
    static NCIPTool* getInstance();

    explicit NCIPTool(QObject* parent = nullptr);
    // Stops the check and joins the ping thread.
    ~NCIPTool() override;

    // Starts the ping thread unless it checks already; a start right after a stop keeps the
    // check running.
    void startCheck();
    void stopCheck();
    // True before any check.
    bool isOnline() const { return m_ping.isOnline(); }
    // This machine's first usable IPv4 address; empty when there is none.
    QString getIpAddress() const;
    // The first address that is IPv4, not null or 0.0.0.0, not loopback, and neither in 127.0. nor in the
    // link-local 169.254. range.
    static QString firstUsableIpv4(const QList<QHostAddress>& addresses);

    NCPingTool& pingTool() { return m_ping; }

signals:
    void networkChange(bool isOnline);

public slots:
    void onOnlineChange(bool isOnline);

private:
    NCPingTool m_ping;
};
