// TaskSequencer's wait for idleness: a task handed to whenIdle runs after every task taken
// before it (of every key, also ones still queued behind a running task), at once when nothing is
// pending, and never after the sequencer was closed.
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "doors/adapter/task_sequencer.h"

namespace task_sequencer_test {

constexpr int kDeadlineMs = 10000;

// A gate tasks wait at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What ran, in order, from any thread.
class Log {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    QString joined() const {
        QStringList out;
        for (const std::string& line : lines()) out << QString::fromStdString(line);
        return out.join(",");
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace task_sequencer_test

using namespace task_sequencer_test;

class TaskSequencerTest : public QObject {
    Q_OBJECT
private slots:
    void idleTaskRunsAtOnceWhenNothingIsPending() {
        QThreadPool pool;
        TaskSequencer sequencer(&pool);
        bool ran = false;
        QVERIFY(sequencer.whenIdle([&ran] { ran = true; }));
        QVERIFY(ran);
    }

    // Two keys, one held inside its first task with a second queued behind it: the idle task
    // waits for both keys' tasks, including the queued one, and runs once, last.
    void idleTaskRunsAfterEveryTaskTakenBefore() {
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        Gate gate;
        Log log;
        TaskSequencer sequencer(&pool);
        QVERIFY(sequencer.post("member 11", [&] {
            gate.pass();
            log.add("stop 11");
        }));
        QVERIFY(sequencer.post("member 11", [&] { log.add("start 11"); }));
        QVERIFY(sequencer.post("member 12", [&] { log.add("stop 12"); }));
        QTRY_VERIFY_WITH_TIMEOUT(log.lines().size() == 1, kDeadlineMs); // 12's stop ran, 11 is held
        std::atomic<int> idleRuns{0};
        QVERIFY(sequencer.whenIdle([&] {
            log.add("idle");
            ++idleRuns;
        }));
        QCOMPARE(idleRuns.load(), 0); // key 11 is held in its first task: nothing can run it yet
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(idleRuns.load(), 1, kDeadlineMs);
        sequencer.waitIdle();
        QCOMPARE(log.joined(), QString("stop 12,stop 11,start 11,idle"));
    }

    void idleTaskIsRefusedOnceClosed() {
        QThreadPool pool;
        TaskSequencer sequencer(&pool);
        sequencer.close();
        bool ran = false;
        QVERIFY(!sequencer.whenIdle([&ran] { ran = true; }));
        QVERIFY(!ran);
    }
};

QTEST_GUILESS_MAIN(TaskSequencerTest)
#include "task_sequencer_test.moc"
