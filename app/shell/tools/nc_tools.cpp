/*
 * Holds separate helpers that share no state with each other. The countdown worker passes its
 * count, running flag and quit flag between the caller and its thread, with one mutex deciding
 * whether a start reuses the thread or launches a new one. The file opener runs one detached start
 * per thread run and signals the outcome. The keep-awake calls work on a single process-wide
 * record of the inhibits held, so repeated starts do not stack. The remaining functions work on
 * their arguments and the file system alone.
 */
#include "shell/tools/nc_tools.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "shell/tools/detached_start.h"

NCNCTimerWorker::NCNCTimerWorker(QObject* parent) : QThread(parent) {}

NCNCTimerWorker::~NCNCTimerWorker() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_quit = true;
    }
    m_wake.notify_all();
    quit();
    wait();
    // The thread's last step was under the lock: taking it once more orders all the thread did
    // before the members go.
    std::lock_guard<std::mutex> lock(m_mutex);
}

// May be called at any time, also from a slot run directly by threadCount, because run() emits
// without holding the mutex.
void NCNCTimerWorker::startTimer(int seconds) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seconds = seconds;
        m_running = true;
        if (m_alive) {
            return; // the counting thread goes on with the new count
        }
        // Set before the thread exists, so a second start arriving before run() begins finds it
        // alive and only changes the count.
        m_alive = true;
    }
    // A thread that has decided to end only has to return: joined at once.
    wait();
    start();
}

void NCNCTimerWorker::stopTimer() {
    m_running = false;
}

// Sleeps in slices of at most 10 ms and rereads the clock after each one. The wait releases the
// mutex, so the destructor can set m_quit and wake it early.
bool NCNCTimerWorker::waitOneSecond() {
    const uint64_t end = protoMonotonicTime64() + 1000;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Short real waits, so a test's manual clock moves the countdown without real seconds.
    while (!m_quit && protoMonotonicTime64() < end) {
        const uint64_t left = end - protoMonotonicTime64();
        m_wake.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(left, 10)));
    }
    return !m_quit;
}

// The check at the top of each round is the only way out. startTimer(3) reports 2, 1, 0 and ends
// when i reaches 4; a count of 0 ends without a report. A new count does not reset i: with 10 set
// during the fourth second, that second reports 6.
void NCNCTimerWorker::run() {
    for (int i = 1;; ++i) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (i > m_seconds || !m_running || m_quit) {
                m_alive = false;
                return;
            }
        }
        if (waitOneSecond()) {
            emit threadCount(m_seconds - i);
        }
    }
}

QString NCMD5Tool::getFileMd5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData(QIODevice*) reads in blocks: memory stays flat whatever the file's size.
    if (!hash.addData(&file)) {
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString NCMD5Tool::getStringMd5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

NCOpenFileTool::NCOpenFileTool(QObject* parent) : QThread(parent) {}

// A QThread must not be destroyed while it runs, so this blocks until the start attempt is over.
NCOpenFileTool::~NCOpenFileTool() {
    wait();
}

// m_path has no lock and run() reads it on the other thread, so set it before start().
void NCOpenFileTool::setFilePath(const QString& path) {
    m_path = path;
}

void NCOpenFileTool::run() {
    // The path is the program as a whole, blanks included; no shell takes part.
    const bool started = kelo::tools::startDetached(m_path, QStringList()).started;
    // Stored before the signal goes out, so a slot of openFinish already reads the new value from
    // getResult().
    m_result = started;
    xlog::logi("[%s]: started=%d", "NCOpenFileTool::run", started ? 1 : 0);
    emit openFinish(started);
}

namespace {

// What start() has obtained and stop() needs to give back. displayHeld, not the cookie's value,
// tells whether the screen-saver inhibit is held.
struct KeepAwake {
    uint32_t screenSaverCookie = 0;
    bool displayHeld = false;
    QDBusUnixFileDescriptor sleepLock; // held while valid
    bool saidNoBus = false;
};

KeepAwake& keepAwake() {
    static KeepAwake state;
    return state;
}

} // namespace

void NCScreenTool::start() {
    xlog::logi("[%s]: start_keep_no_sleep", "NCScreenTool::start");
    KeepAwake& state = keepAwake();
    bool anyBus = false;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        anyBus = true;
        // A held inhibit is not requested again, since stop() releases just the one cookie kept
        // here. After a failed request the flag stays false and the next start() tries again.
        if (!state.displayHeld) {
            QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                 QStringLiteral("org.freedesktop.ScreenSaver"), session);
            QDBusReply<uint32_t> cookie = saver.call(QStringLiteral("Inhibit"), QStringLiteral("Kelo"),
                                                     QStringLiteral("meeting in progress"));
            if (cookie.isValid()) {
                state.screenSaverCookie = cookie.value();
                state.displayHeld = true;
            } else {
                xlog::logw("[%s]: screen saver inhibit failed", "NCScreenTool::start");
            }
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        anyBus = true;
        if (!state.sleepLock.isValid()) {
            QDBusInterface login(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"), system);
            QDBusReply<QDBusUnixFileDescriptor> fd =
                login.call(QStringLiteral("Inhibit"), QStringLiteral("sleep:idle"), QStringLiteral("Kelo"),
                           QStringLiteral("meeting in progress"), QStringLiteral("block"));
            if (fd.isValid()) {
                // The login manager keeps the inhibit for as long as this descriptor stays open,
                // so it is stored in the static state instead of ending with this function.
                state.sleepLock = fd.value();
            }
        }
    }
    if (!anyBus && !state.saidNoBus) {
        state.saidNoBus = true;
        xlog::logw("[%s]: no session or system bus: the machine may sleep during meetings", "NCScreenTool::start");
    }
}

void NCScreenTool::stop() {
    xlog::logi("[%s]: stop_keep_no_sleep", "NCScreenTool::stop");
    KeepAwake& state = keepAwake();
    if (!state.displayHeld) {
        return;
    }
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QDBusConnection::sessionBus());
    saver.call(QStringLiteral("UnInhibit"), state.screenSaverCookie);
    state.displayHeld = false;
    state.screenSaverCookie = 0;
}

bool NCScreenTool::isKeepingDisplayAwake() {
    return keepAwake().displayHeld;
}

void uniqueFilePath(QString& path) {
    if (!QFileInfo::exists(path)) {
        return;
    }
    const QFileInfo info(path);
    const QString folder = info.path();
    // The name is split at its first dot, so the number goes before the whole suffix: a taken
    // "a.tar.gz" becomes "a1.tar.gz".
    QString base = info.baseName();
    const QString suffix = info.completeSuffix();
    int number = 1;
    // Only the last digit is taken as the number: for "clip12.mp4" the base is "clip1" and
    // counting starts at 2, so "clip12.mp4" is tried first, found taken, and "clip13.mp4" follows.
    if (!base.isEmpty() && base.back().isDigit()) {
        number = base.back().digitValue();
        base.chop(1);
    }
    for (; number < 100; ++number) {
        QString candidate = folder + QLatin1Char('/') + base + QString::number(number);
        if (!suffix.isEmpty()) {
            candidate += QLatin1Char('.') + suffix;
        }
        if (!QFileInfo::exists(candidate)) {
            path = candidate;
            return;
        }
    }
    // Every number is taken: no free path rather than a taken one.
    xlog::logw("[%s]: no free numbered name", "uniqueFilePath");
    path.clear();
}

QString formatMeetingCode(const QString& code) {
    if (code.size() < 7) {
        return code;
    }
    // Index where the third group starts: "123456789" gives "123 456 789", and the 11 characters
    // "12345678901" give "123 4567 8901".
    const int second = code.size() >= 11 ? 7 : 6;
    return code.left(3) + QLatin1Char(' ') + code.mid(3, second - 3) + QLatin1Char(' ') + code.mid(second);
}
