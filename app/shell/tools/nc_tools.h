// Small tools the program's windows share: a seconds countdown thread, MD5 digests, a thread that
// starts a file as a program, keeping the machine awake during a meeting, free numbered file
// names and the display form of meeting codes.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// Counts seconds down on its own thread and reports each remaining count (the last is 0).
// Seconds are read from the base library's monotonic clock.
class NCNCTimerWorker : public QThread {
    Q_OBJECT
public:
    explicit NCNCTimerWorker(QObject* parent = nullptr);
    // Clears the running flag, wakes the thread and joins it.
    ~NCNCTimerWorker() override;

    // Counts n seconds; a start while counting only changes the count and the flag.
    void startTimer(int seconds);
    // The thread ends after the second it is in (that second's count is still reported).
    void stopTimer();

signals:
    void threadCount(int nSec);

protected:
    void run() override;

private:
    // Waits one second of the monotonic clock; false when the worker is being destroyed.
    bool waitOneSecond();

    std::atomic<bool> m_running{false};
    std::atomic<int> m_seconds{0};
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // The thread still counts (guarded by m_mutex): it decides to end under the lock, so a start
    // either finds it counting or starts a new one once it has returned.
    bool m_alive = false;
};

class NCMD5Tool : public QObject {
    Q_OBJECT
public:
    // Lower-case hexadecimal MD5 of the file, read in blocks; empty when it cannot be read.
    static QString getFileMd5(const QString& path);
    // Lower-case hexadecimal MD5 of the text's UTF-8 bytes.
    static QString getStringMd5(const QString& text);
};

// Starts the file at the set path as a detached program without arguments, on its own thread.
class NCOpenFileTool : public QThread {
    Q_OBJECT
public:
    explicit NCOpenFileTool(QObject* parent = nullptr);
    ~NCOpenFileTool() override;
    void setFilePath(const QString& path);
    bool getResult() const { return m_result; }

signals:
    void openFinish(bool result);

protected:
    void run() override;

private:
    QString m_path;
    std::atomic<bool> m_result{false};
};

// Keeps the display and the system awake during a meeting or a cast: a screen-saver inhibit on
// the session bus, and a sleep inhibit of the login manager on the system bus that stop() keeps
// (after a stop the display may sleep, the system still may not). Without the buses it does
// nothing and says so once in the log. GUI thread only.
class NCScreenTool : public QObject {
    Q_OBJECT
public:
    static void start();
    static void stop();
    // Whether a screen-saver inhibit is held now.
    static bool isKeepingDisplayAwake();
};

// Replaces a path whose file exists by a free numbered one ("clip.mp4" -> "clip1.mp4", a taken
// "clip3.mp4" -> "clip4.mp4"); numbers up to 99 are tried and when all are taken the path
// becomes empty. A free path is left as it is.
void uniqueFilePath(QString& path);

// The code with display blanks: 3+3+rest for 7 to 10 characters, 3+4+rest from 11 on; shorter
// codes unchanged.
QString formatMeetingCode(const QString& code);
