// The shell's small tools: countdown on the manual clock, MD5 digests, starting a file,
// keep-awake without buses, free numbered file names and meeting-code display.
#include <QFile>
#include <QTemporaryDir>

#include <support/log_capture.h>
#include <support/manual_clock.h>

#include "shell/tools/nc_tools.h"
#include "widget_test_support.h"

namespace {

// Creates an empty file, or empties one that exists. A failed QVERIFY returns from this helper
// only: the failure is recorded, but the calling case runs on.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Moves the manual clock a second at a time until the predicate holds. A worker that had not
// begun its wait when the clock moved needs one more second; each second gives at most one count.
bool advanceUntil(kelo::test::ManualClock& clock, const std::function<bool()>& predicate) {
    // Gives up after 100 steps, about ten seconds of real time. The wait between steps also runs
    // the event loop, without which queued signals would not reach the test.
    for (int i = 0; i < 100; ++i) {
        clock.advance(1000);
        if (QTest::qWaitFor(predicate, 100)) {
            return true;
        }
    }
    return false;
}

} // namespace

// The countdown cases drive a worker thread through the manual clock and receive its counts over
// queued connections; the file cases each work in a temporary folder of their own.
class ToolsTest : public QObject {
    Q_OBJECT
private slots:
    void countdownReportsEachSecond() {
        kelo::test::ManualClock clock;
        QList<int> counts;
        NCNCTimerWorker worker;
        // Queued, so the lambda runs in the test's thread and the list needs no lock; counts
        // arrive only while the event loop runs.
        connect(&worker, &NCNCTimerWorker::threadCount, this, [&counts](int n) { counts << n; }, Qt::QueuedConnection);
        worker.startTimer(3);
        // Nothing before a second has passed on the clock.
        QTest::qWait(50);
        QVERIFY(counts.isEmpty());
        for (int expected = 1; expected <= 3; ++expected) {
            // The test is for equality, so two counts for one step fail too: the size would jump
            // past the expected number and never come back to it.
            QVERIFY(advanceUntil(clock, [&] { return counts.size() == expected; }));
        }
        // The starting number is not reported: 3 gives 2 after the first second, and 0 is the last
        // count.
        QCOMPARE(counts, (QList<int>{2, 1, 0}));
        QTRY_VERIFY(worker.isFinished());
    }

    void countdownStopsAfterTheCurrentSecond() {
        kelo::test::ManualClock clock;
        QList<int> counts;
        NCNCTimerWorker worker;
        connect(&worker, &NCNCTimerWorker::threadCount, this, [&counts](int n) { counts << n; }, Qt::QueuedConnection);
        worker.startTimer(5);
        QVERIFY(advanceUntil(clock, [&] { return counts.size() == 1; }));
        worker.stopTimer();
        for (int i = 0; i < 4; ++i) {
            clock.advance(1000);
            QTest::qWait(30);
        }
        QTRY_VERIFY(worker.isFinished());
        // The worker may already be waiting out its next second when it is stopped, so one more
        // count is allowed. Without the stop, the four further seconds could bring the total to
        // five.
        QVERIFY(counts.size() <= 2);
        QCOMPARE(counts.first(), 4);
    }

    void countdownOfNothing_data() {
        QTest::addColumn<int>("seconds");
        QTest::newRow("0") << 0;
        QTest::newRow("-3") << -3;
    }
    void countdownOfNothing() {
        QFETCH(int, seconds);
        kelo::test::ManualClock clock;
        int counts = 0;
        NCNCTimerWorker worker;
        connect(&worker, &NCNCTimerWorker::threadCount, this, [&counts](int) { ++counts; }, Qt::QueuedConnection);
        worker.startTimer(seconds);
        // The worker has to finish before the clock moves at all; the five seconds after that
        // would bring out a late count.
        QTRY_VERIFY(worker.isFinished());
        clock.advance(5000);
        QTest::qWait(30);
        QCOMPARE(counts, 0);
    }

    void destroyingACountingWorkerJoinsIt() {
        kelo::test::ManualClock clock; // held still: the worker would wait forever
        auto* worker = new NCNCTimerWorker();
        worker->startTimer(60);
        QTest::qWait(20);
        QElapsedTimer timer;
        timer.start();
        delete worker;
        // A countdown of 60 on a clock that stands still cannot end by itself, so a quick return
        // means the delete does not wait for it. QElapsedTimer measures real time, not the manual
        // clock.
        QVERIFY(timer.elapsed() < 2000);
    }

    void md5OfTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("utf-8") << QStringLiteral("会议密码Ab1") << "18448adfe93045c285f3882250f9342e";
    }
    void md5OfTexts() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(NCMD5Tool::getStringMd5(text), digest);
    }

    void md5OfFiles() {
        QTemporaryDir dir;
        const QString path = dir.filePath("package.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Larger than one read block, with every byte value.
        QByteArray data;
        for (int i = 0; i < 70000; ++i) {
            // 7 and 256 have no common factor, so each run of 256 bytes holds every value once; i
            // = 37 gives 259, which wraps to 3.
            data.append(char(i * 7));
        }
        file.write(data);
        file.close();
        QCOMPARE(NCMD5Tool::getFileMd5(path),
                 QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
        touch(dir.filePath("empty"));
        QCOMPARE(NCMD5Tool::getFileMd5(dir.filePath("empty")), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        // A missing file and a folder both give an empty string, which differs from the digest of
        // an empty file checked above.
        QCOMPARE(NCMD5Tool::getFileMd5(dir.filePath("missing")), QString());
        QCOMPARE(NCMD5Tool::getFileMd5(dir.path()), QString());
    }

    void openFile() {
        QTemporaryDir dir;
        // The spaces in the name check that the path reaches the system as one piece and is not
        // split into arguments.
        const QString program = dir.filePath("set up kelo.sh");
        const QString marker = dir.filePath("started");
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
        // Closing writes the buffered text out, and Linux refuses to run a file that is still open
        // for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        NCOpenFileTool tool;
        QList<bool> results;
        connect(&tool, &NCOpenFileTool::openFinish, this, [&results](bool ok) { results << ok; }, Qt::QueuedConnection);
        tool.setFilePath(program);
        tool.start();
        // Starting a process takes seconds on a loaded machine: the answers are waited for.
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
        QCOMPARE(results[0], true);
        QVERIFY(tool.getResult());
        // The tool's answer may come before the script has done its work, so the marker file is
        // waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);

        // The answer can arrive before the first run has fully ended, so that end is awaited
        // before the path is changed and the tool started again.
        tool.wait();
        tool.setFilePath(dir.filePath("no such installer"));
        tool.start();
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 30000);
        QCOMPARE(results[1], false);
        QVERIFY(!tool.getResult());
    }

    void keepAwakeWithoutBuses() {
        if (QFile::exists("/run/dbus/system_bus_socket") || qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
            QSKIP("a D-Bus bus is reachable here; this case needs a machine without one");
        }
        kelo::test::LogCapture log;
        NCScreenTool::start();
        NCScreenTool::start();
        QVERIFY(!NCScreenTool::isKeepingDisplayAwake());
        NCScreenTool::stop();
        // Both starts are logged, but the missing bus is reported once for the two of them.
        QCOMPARE(log.count("start_keep_no_sleep"), 2u);
        QCOMPARE(log.count("no session or system bus"), 1u);
        QVERIFY(log.contains("stop_keep_no_sleep"));
    }

    void uniquePaths() {
        QTemporaryDir dir;
        const QString d = dir.path();
        QString free = d + "/clip.mp4";
        uniqueFilePath(free);
        QCOMPARE(free, d + "/clip.mp4");

        touch(d + "/clip.mp4");
        QString path = d + "/clip.mp4";
        // The path is changed in place. A name without a final digit counts from 1, so clip.mp4
        // becomes clip1.mp4.
        uniqueFilePath(path);
        QCOMPARE(path, d + "/clip1.mp4");
        touch(d + "/clip1.mp4");
        // The last call overwrote the path, so the wanted name is set again before the next one.
        path = d + "/clip.mp4";
        uniqueFilePath(path);
        QCOMPARE(path, d + "/clip2.mp4");

        // The last digit is the start number.
        touch(d + "/rec3.mp4");
        path = d + "/rec3.mp4";
        uniqueFilePath(path);
        QCOMPARE(path, d + "/rec4.mp4");
        touch(d + "/take9.mp4");
        path = d + "/take9.mp4";
        uniqueFilePath(path);
        // Counting on from 9 gives 10, so the name grows by a character.
        QCOMPARE(path, d + "/take10.mp4");

        // The suffix is everything after the first dot.
        touch(d + "/a.b.c");
        path = d + "/a.b.c";
        uniqueFilePath(path);
        // The number goes before the first dot: the name is "a" and the suffix "b.c", which gives
        // a1.b.c.
        QCOMPARE(path, d + "/a1.b.c");
    }

    void allNumbersTaken() {
        QTemporaryDir dir;
        const QString d = dir.path();
        touch(d + "/full.mp4");
        for (int i = 1; i <= 99; ++i) {
            touch(QStringLiteral("%1/full%2.mp4").arg(d).arg(i));
        }
        QString path = d + "/full.mp4";
        uniqueFilePath(path);
        // 99 is the last number tried. When all are taken the path comes back empty, so a caller
        // has to check for that before using it.
        QVERIFY(path.isEmpty());
        // Freeing only the highest number shows that 99 itself can still be given out.
        QVERIFY(QFile::remove(d + "/full99.mp4"));
        path = d + "/full.mp4";
        uniqueFilePath(path);
        QCOMPARE(path, d + "/full99.mp4");
    }

    // Codes of 7 to 10 digits are split 3, 3 and the rest, and those of 11 and 12 digits 3, 4 and
    // the rest, so the last group varies in length. The empty code and the one of 6 digits stay as
    // they are.
    void meetingCodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("6") << "123456" << "123456";
        QTest::newRow("7") << "1234567" << "123 456 7";
        QTest::newRow("9") << "123456789" << "123 456 789";
        QTest::newRow("10") << "1234567890" << "123 456 7890";
        QTest::newRow("11") << "12345678901" << "123 4567 8901";
        QTest::newRow("12") << "123456789012" << "123 4567 89012";
    }
    void meetingCodes() {
        QFETCH(QString, code);
        QFETCH(QString, shown);
        QCOMPARE(formatMeetingCode(code), shown);
    }
};

KELO_WIDGET_TEST_MAIN(ToolsTest)
#include "tools_test.moc"
