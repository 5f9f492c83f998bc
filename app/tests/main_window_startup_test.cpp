// The program's start-up as processes: a later start of kelo hands its argument to the running
// instance and ends with 0 (nothing is sent without a usable argument); a running kelo receives
// an invite that way without writing the verification code to its log, and shows on standard
// error only the log's errors and warnings; and kelo --screenshot on
// an X server of the test's own saves the login window with the fake web API's QR code.
#include <QtTest>

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <journal/xlog.h>

#include <secretstore/secret_store.h>
#include <singleapp/single_instance.h>
#include <support/bound_process.h>
#include <support/fake_web_api.h>
#include <support/slowdown.h>
#include <support/xvfb.h>

#include "program/mainwindow/app_startup.h"
#include "shell/config/nc_config.h"
#include "shell/recovery/recording_lock.h"
#include "login_test_support.h"
#include "widget_test_support.h"

using kelo::singleapp::SingleInstance;
using kelo::test::FakeWebApi;

namespace main_window_startup_test {

QString keloProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kelo");
}

// A private home, runtime folder and web API for the started programs.
// The process's standard error (the terminal) written to a file of its own until end(), which
// gives back what was written.
class TerminalToFile {
public:
    TerminalToFile() : m_file(m_dir.filePath(QStringLiteral("stderr"))) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int captured = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (m_saved >= 0 && captured >= 0)
            ::dup2(captured, 2);
        if (captured >= 0)
            ::close(captured);
        m_capturing = m_saved >= 0 && captured >= 0;
    }
    ~TerminalToFile() { end(); }
    bool capturing() const { return m_capturing; }
    QByteArray end() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile written(m_file);
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_file;
    int m_saved = -1;
    bool m_capturing = false;
};

struct Sandbox {
    QTemporaryDir home;
    QString runtime;
    FakeWebApi api;

    Sandbox() {
        runtime = home.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        const QString base = QString::fromStdString(api.base());
        env.insert(QStringLiteral("KELO_WEB_ACCOUNT_URL"), base);
        env.insert(QStringLiteral("KELO_WEB_UPDATE_URL"), base);
        env.insert(QStringLiteral("KELO_WEB_ROOM_URL"), base);
        env.insert(QStringLiteral("KELO_WEB_DEV_URL"), QString::fromStdString(api.base("/dev")));
        env.insert(QStringLiteral("KELO_WEB_TEST_URL"), QString::fromStdString(api.base("/test")));
        env.insert(QStringLiteral("KELO_WEB_PROD_URL"), QString::fromStdString(api.base("/prod")));
        env.insert(QStringLiteral("KELO_PING_HOST"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("KELO_LOOKUP_HOST"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
};

bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace main_window_startup_test

using namespace main_window_startup_test;

class MainWindowStartupTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(keloProgram()), "the kelo program is built beside app_tests");
    }

    // Later starts against a running instance (this test): each ends with 0 and hands over what
    // its argument names, in order; a start without a usable code or piece sends the empty
    // message.
    void laterStartHandsOver() {
        Sandbox box;
        qputenv("XDG_RUNTIME_DIR", box.runtime.toUtf8());
        SingleInstance running(SingleInstance::serverNameFor(QString::fromLatin1(kelo::mainwindow::kSingleInstanceId)));
        QVERIFY(!running.isRunning());
        QVERIFY(running.isListening());
        QSignalSpy messages(&running, &SingleInstance::messageReceived);

        const QString piece = box.home.path() + QStringLiteral("/880000001_01.kelodata");
        {
            QFile file(piece);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("piece");
        }
        struct Row {
            QStringList args;
            QString message;
        };
        const std::vector<Row> rows = {
            {{}, QString()},
            {{"invite_code=880000001&verification_code=97531864"}, "invite_code=880000001&verification_code=97531864"},
            {{"invite_code=a/b"}, QString()},
            {{box.home.path() + "/missing_01.kelodata"}, QString()},
            {{piece}, piece},
            {{"kelo://join?verification_code=9&invite_code=880000002"}, "invite_code=880000002&verification_code=9"},
            {{"invite_code=880000003"}, "invite_code=880000003"},
        };
        QStringList expected;
        for (const Row& row : rows) {
            kelo::test::BoundProcess later;
            later.setProcessEnvironment(box.environment());
            later.setProcessChannelMode(QProcess::MergedChannels);
            later.start(keloProgram(), row.args);
            QVERIFY2(later.waitForFinished(kelo::test::scaledMs(60000)), qPrintable(row.args.join(' ')));
            const QByteArray output = later.readAll();
            QVERIFY2(later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("Kelo is already running"), output.constData());
            // The verification code never reaches a log line (eight digits: a log line's time has
            // runs of six at most, so it cannot match one by chance).
            QVERIFY2(!output.contains("97531864"), output.constData());
            // A start without a usable argument sends the empty message, which only brings the
            // running program forward.
            expected << row.message;
            QTRY_COMPARE_WITH_TIMEOUT(messages.count(), expected.size(), kelo::test::scaledMs(20000));
        }
        QStringList received;
        for (const QList<QVariant>& message : messages) {
            received << message[0].toString();
        }
        QCOMPARE(received, expected);
    }

    // Two real programs: the second hands its invite to the first, whose main window keeps the
    // code for the sign-in; the verification code stays out of both logs, however its name is
    // written and whether it comes from a later start or straight over the socket. Later starts
    // leave the running program's log where it is, and what the program keeps of the user is
    // his alone.
    void runningProgramReceivesInvite() {
        Sandbox box;
        kelo::test::BoundProcess first;
        first.setProcessEnvironment(box.environment());
        first.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray firstOutput;
        connect(&first, &QProcess::readyRead, this, [&] { firstOutput += first.readAll(); });
        first.start(keloProgram(), QStringList());
        QVERIFY(first.waitForStarted(kelo::test::scaledMs(30000)));
        // Up once it asked the web API for a QR code.
        QTRY_VERIFY_WITH_TIMEOUT(box.api.requests(kelo::test::kQrCodePath).size() >= 1, kelo::test::scaledMs(60000));

        // The running program's log, by its process id in the name; its whole text at each look.
        const QString data = box.home.path() + QStringLiteral("/.local/share/KELO");
        const QString logs = data + QStringLiteral("/log");
        const QString pidPart = QStringLiteral(".%1.").arg(first.processId());
        QString runningLog;
        const auto findLog = [&] {
            for (const QString& name : QDir(logs).entryList({QStringLiteral("*.log")}, QDir::Files)) {
                if (name.contains(pidPart))
                    runningLog = QDir(logs).filePath(name);
            }
            return !runningLog.isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(findLog(), qPrintable(QDir(logs).entryList().join(' ')), kelo::test::scaledMs(30000));
        const auto logText = [&] {
            QFile file(runningLog);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };

        kelo::test::BoundProcess later;
        later.setProcessEnvironment(box.environment());
        later.setProcessChannelMode(QProcess::MergedChannels);
        later.start(keloProgram(), {QStringLiteral("invite_code=880000007&verification_code=secret4321")});
        QVERIFY(later.waitForFinished(kelo::test::scaledMs(60000)));
        const QByteArray laterOutput = later.readAll();
        QCOMPARE(later.exitCode(), 0);
        QVERIFY2(laterOutput.contains("Kelo is already running"), laterOutput.constData());
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("setInvideCodeFromUrl InviteCode = 880000007"), kelo::test::scaledMs(30000));
        QVERIFY(!firstOutput.contains("secret4321"));
        QVERIFY(!laterOutput.contains("secret4321"));

        // More later starts than the log folder keeps files: the encoded name of the code too.
        for (int i = 0; i < 6; ++i) {
            kelo::test::BoundProcess again;
            again.setProcessEnvironment(box.environment());
            again.setProcessChannelMode(QProcess::MergedChannels);
            again.start(keloProgram(),
                        {QStringLiteral("invite_code=88000001%1&verification%5Fcode=87654321").arg(i)});
            QVERIFY(again.waitForFinished(kelo::test::scaledMs(60000)));
            const QByteArray output = again.readAll();
            QCOMPARE(again.exitCode(), 0);
            QVERIFY2(!output.contains("87654321"), output.constData());
            QTRY_VERIFY_WITH_TIMEOUT(
                logText().contains(QStringLiteral("setInvideCodeFromUrl InviteCode = 88000001%1").arg(i).toUtf8()),
                kelo::test::scaledMs(30000));
        }
        QVERIFY2(QFile::exists(runningLog), qPrintable(QDir(logs).entryList().join(' ')));
        // A local process hands a message over itself, with the encoded name.
        qputenv("XDG_RUNTIME_DIR", box.runtime.toUtf8());
        SingleInstance local(SingleInstance::serverNameFor(QString::fromLatin1(kelo::mainwindow::kSingleInstanceId)));
        QVERIFY(local.isRunning());
        QVERIFY(local.sendMessage(QStringLiteral("verification%5Fcode=87654321&invite_code=880000020")));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("setInvideCodeFromUrl InviteCode = 880000020"), kelo::test::scaledMs(30000));
        QVERIFY2(!firstOutput.contains("87654321"), firstOutput.constData());
        // The terminal gets the log's errors and warnings, not its INFO lines, which the file keeps.
        static const QRegularExpression infoLine(QStringLiteral("\\.\\d{6} INFO "));
        QVERIFY2(QString::fromUtf8(logText()).contains(infoLine), qPrintable(runningLog));
        QVERIFY2(!QString::fromUtf8(firstOutput).contains(infoLine), firstOutput.left(4000).constData());

        // Folders 0700, files 0600: the log, the settings (with the recording state), the dumps.
        const auto mode = [](const QString& path) {
            struct stat status {};
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
        };
        for (const QString& folder : {data, logs, logs + QStringLiteral("/dump"), data + QStringLiteral("/config"),
                                      box.home.path() + QStringLiteral("/.config/kelo")}) {
            QVERIFY2(mode(folder) == 0700, qPrintable(folder + QStringLiteral(" %1").arg(mode(folder), 0, 8)));
        }
        first.terminate();
        QVERIFY(first.waitForFinished(kelo::test::scaledMs(30000)));
        QStringList files = {data + QStringLiteral("/config/config.ini")};
        for (const QString& name : QDir(logs).entryList(QDir::Files))
            files << QDir(logs).filePath(name);
        for (const QString& file : files) {
            QVERIFY2(mode(file) == 0600, qPrintable(file + QStringLiteral(" %1").arg(mode(file), 0, 8)));
            QFile text(file);
            QVERIFY(text.open(QIODevice::ReadOnly));
            const QByteArray content = text.readAll();
            QVERIFY2(!content.contains("87654321") && !content.contains("secret4321"), qPrintable(file));
        }
    }

    // An option the program does not know, the short -h among them, prints the usage and ends
    // as --help does, before anything of the program starts.
    void optionsPrintTheUsage() {
        for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("-v")}) {
            Sandbox box;
            kelo::test::BoundProcess kelo;
            kelo.setProcessEnvironment(box.environment());
            kelo.setProcessChannelMode(QProcess::MergedChannels);
            kelo.start(keloProgram(), {option});
            QVERIFY2(kelo.waitForFinished(kelo::test::scaledMs(60000)), qPrintable(option));
            const QByteArray output = kelo.readAll();
            QVERIFY2(kelo.exitStatus() == QProcess::NormalExit && kelo.exitCode() == 2, qPrintable(option));
            QVERIFY2(output.startsWith("usage: kelo "), output.constData());
            QVERIFY2(!QFileInfo::exists(box.home.path() + QStringLiteral("/.local/share/KELO")), qPrintable(option));
        }
    }

    // kelo --screenshot while the running program (this test) records a meeting: the state a
    // recording program keeps in the settings, a remembered session and the pieces written so far.
    // The screenshot run signs in by the session beside it, and changes nothing: the settings and
    // secrets stay byte for byte, the pieces stay where the recorder writes them, and the running
    // program keeps its name.
    void screenshotBesideARecordingChangesNothing() {
        Sandbox box;
        qputenv("XDG_RUNTIME_DIR", box.runtime.toUtf8());
        SingleInstance running(SingleInstance::serverNameFor(QString::fromLatin1(kelo::mainwindow::kSingleInstanceId)));
        QVERIFY(!running.isRunning());

        const QString folder = box.home.path() + QStringLiteral("/Documents/KELO/kelo_会议号_880000001_2026.12.18_1.2.3");
        QVERIFY(QDir().mkpath(folder));
        const QString piece = folder + QStringLiteral("/双击转换录制文件_01.kelodata");
        const QString audio = folder + QStringLiteral("/会议音频_01.aac");
        // Pieces a join takes (made by ffmpeg when it is installed, else bytes of the right size).
        const auto ffmpeg = [](const QStringList& arguments) {
            QProcess process;
            process.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
            return process.waitForFinished(kelo::test::scaledMs(60000)) && process.exitCode() == 0;
        };
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty() ||
            !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2", "-c:v", "libx264", "-preset",
                     "ultrafast", "-bf", "0", "-g", "10", "-f", "h264", piece}) ||
            !ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:a", "aac", "-f",
                     "adts", audio})) {
            QVERIFY(writeFileBytes(piece, QByteArray(64 * 1024, '\x01')));
            QVERIFY(writeFileBytes(audio, QByteArray(8 * 1024, '\x02')));
        }
        RecordingLock recorder;
        QVERIFY(recorder.hold(folder));

        const QString data = box.home.path() + QStringLiteral("/.local/share/KELO");
        const QString settingsFile = data + QStringLiteral("/config/config.ini");
        const QString secrets = box.home.path() + QStringLiteral("/.config/kelo/secrets");
        {
            QVERIFY(NCPathManager::makePrivateFolder(data + QStringLiteral("/config")));
            QSettings settings(settingsFile, QSettings::IniFormat);
            settings.setIniCodec("UTF-8");
            settings.setValue("userId", QString::number(FakeWebApi::kUid));
            settings.setValue("lastAuthType", 2);
            settings.setValue("isAutoLogin", true);
            settings.setValue("ExitNormally", false);
            settings.setValue("LastHeartbeatTime", QDateTime::currentSecsSinceEpoch());
            settings.setValue("recording", true);
            settings.setValue("NeedTipReturnMeeting", true);
            settings.setValue("LastRecordingPath", piece);
            settings.setValue("UnjoinedRecordings", QStringList{piece});
            settings.sync();
            QVERIFY(QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QVERIFY(NCPathManager::makePrivateFolder(secrets));
            QVERIFY(secretstore::createFileStore(secrets.toStdString())->store("userCookie", FakeWebApi::kCookie));
        }
        const auto snapshot = [](const QString& dir) {
            QMap<QString, QByteArray> files;
            QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile file(path);
                files[path] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
                files[path] += QByteArray::number(int(file.permissions()));
            }
            return files;
        };
        const auto before = snapshot(data + QStringLiteral("/config"));
        const auto secretsBefore = snapshot(secrets);
        const auto recordingBefore = snapshot(folder);

        QProcessEnvironment env = box.environment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        kelo::test::BoundProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(keloProgram(), {QStringLiteral("--screenshot"), box.home.path() + QStringLiteral("/shot.png")});
        QVERIFY(second.waitForFinished(kelo::test::scaledMs(180000)));
        const QByteArray output = second.readAll();
        QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0, output.constData());
        // It went as far as a sign-in by the remembered session, after which a recovery would run.
        QVERIFY2(box.api.requests(kelo::test::kCookiePath).size() >= 1, output.constData());
        QCOMPARE(snapshot(folder).keys(), recordingBefore.keys());
        QCOMPARE(snapshot(folder), recordingBefore);
        QCOMPARE(snapshot(data + QStringLiteral("/config")), before);
        QCOMPARE(snapshot(secrets), secretsBefore);
        QVERIFY2(output.contains("Kelo is already running; this run changes nothing"), output.constData());
        QVERIFY(running.isListening());
        QVERIFY(RecordingLock::isRecordedInto(folder));
    }

    // The login window as kelo --screenshot saves it on an X server: the panel with its shadow,
    // the QR code from the web API, nothing beyond the shadow band.
    void screenshotOfTheLoginWindow() {
        kelo::test::XvfbServer display(1024, 700);
        if (!display.ok()) {
            QSKIP(display.error().c_str());
        }
        Sandbox box;
        QProcessEnvironment env = box.environment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display.display()));
        const QString file = box.home.path() + QStringLiteral("/login.png");
        kelo::test::BoundProcess kelo;
        kelo.setProcessEnvironment(env);
        kelo.setProcessChannelMode(QProcess::MergedChannels);
        kelo.start(keloProgram(), {QStringLiteral("--screenshot"), file});
        QVERIFY(kelo.waitForFinished(kelo::test::scaledMs(60000)));
        const QByteArray output = kelo.readAll();
        QVERIFY2(kelo.exitStatus() == QProcess::NormalExit && kelo.exitCode() == 0, output.constData());
        // (A flicker of the online check on a loaded machine asks for a code once more.)
        QVERIFY2(box.api.requests(kelo::test::kQrCodePath).size() >= 1, output.constData());

        const QImage shot = QImage(file).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shot.size(), QSize(376, 460));
        QCOMPARE(qAlpha(shot.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(shot.pixel(375, 459)), 0);
        QCOMPARE(QColor(shot.pixel(188, 420)).rgb(), QColor(Qt::white).rgb());
        // The QR symbol: a square of black modules on white under the logo.
        int black = 0;
        int white = 0;
        for (int y = 130; y < 330; ++y) {
            for (int x = 88; x < 288; ++x) {
                const QColor c(shot.pixel(x, y));
                black += (c.red() < 40 && c.green() < 40 && c.blue() < 40) ? 1 : 0;
                white += (c.red() > 220 && c.green() > 220 && c.blue() > 220) ? 1 : 0;
            }
        }
        QVERIFY2(black > 8000 && white > 8000,
                 qPrintable(QStringLiteral("black %1 white %2\n%3").arg(black).arg(white).arg(QString::fromUtf8(output))));
    }

    // kelo --screenshot onto a target that cannot take the whole picture: a full device, and a
    // file cut short by the size limit (as a disk that fills up during the write). The run says
    // that the screenshot was not saved and why, ends with 1, and leaves no part-written file.
    void screenshotThatCannotBeWrittenIsNotSaved_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("full device") << QStringLiteral("full device");
        QTest::newRow("file cut short") << QStringLiteral("file cut short");
    }
    void screenshotThatCannotBeWrittenIsNotSaved() {
        QFETCH(QString, target);
        Sandbox box;
        const QString file = box.home.path() + QStringLiteral("/login.png");
        QString program = keloProgram();
        QStringList arguments{QStringLiteral("--screenshot"), file};
        QString reason;
        if (target == "full device") {
            if (!QFileInfo(QStringLiteral("/dev/full")).exists()) {
                QSKIP("no /dev/full");
            }
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), file));
            reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
        } else {
            // Files of at most 4 KB, far below the picture; the signal of a write beyond is
            // ignored so that the write fails as on a full disk.
            arguments.prepend(program);
            arguments.prepend(QStringLiteral("trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\""));
            arguments.prepend(QStringLiteral("-c"));
            program = QStringLiteral("/bin/bash");
            reason = QString::fromLocal8Bit(std::strerror(EFBIG));
        }
        kelo::test::BoundProcess kelo;
        kelo.setProcessEnvironment(box.environment());
        kelo.setProcessChannelMode(QProcess::MergedChannels);
        kelo.start(program, arguments);
        QVERIFY(kelo.waitForFinished(kelo::test::scaledMs(60000)));
        const QString output = QString::fromUtf8(kelo.readAll());
        QVERIFY2(kelo.exitStatus() == QProcess::NormalExit && kelo.exitCode() == 1, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Kelo: screenshot could not be saved to %1: %2").arg(file, reason)),
                 qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("screenshot saved")), qPrintable(output));
        if (target == "full device") {
            QCOMPARE(QFileInfo(file).symLinkTarget(), QStringLiteral("/dev/full"));
        } else {
            QVERIFY2(!QFileInfo::exists(file), qPrintable(QStringLiteral("%1 bytes left").arg(QFileInfo(file).size())));
        }
    }

    // kelo --screenshot while the web service cannot be reached: the QR code is asked for again
    // after a growing delay, a few times over the whole wait, not every half second.
    void screenshotWithoutTheServiceAsksLessAndLess() {
        Sandbox box;
        QProcessEnvironment env = box.environment();
        // A port nobody listens on: every question fails at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        for (const char* name : {"KELO_WEB_ACCOUNT_URL", "KELO_WEB_UPDATE_URL", "KELO_WEB_ROOM_URL", "KELO_WEB_DEV_URL",
                                 "KELO_WEB_TEST_URL", "KELO_WEB_PROD_URL"}) {
            env.insert(QString::fromLatin1(name), dead);
        }
        const QString file = box.home.path() + QStringLiteral("/login.png");
        kelo::test::BoundProcess kelo;
        kelo.setProcessEnvironment(env);
        kelo.setProcessChannelMode(QProcess::MergedChannels);
        kelo.start(keloProgram(), {QStringLiteral("--screenshot"), file});
        QVERIFY(kelo.waitForFinished(kelo::test::scaledMs(90000)));
        const QString output = QString::fromUtf8(kelo.readAll());
        QVERIFY2(kelo.exitStatus() == QProcess::NormalExit && kelo.exitCode() == 0, qPrintable(output));
        // The window's first question and the retries after 1, 2, 4 and 8 s over the 30 s wait
        // (a flicker of the online check on a loaded machine may ask once more); each failure
        // is one warning in the log (the terminal shows a few warnings a minute of all).
        const QDir logs(box.home.path() + QStringLiteral("/.local/share/KELO/log"));
        QString logged;
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile log(logs.filePath(name));
            QVERIFY(log.open(QIODevice::ReadOnly));
            logged += QString::fromUtf8(log.readAll());
        }
        const int questions = logged.count(QStringLiteral("uuid = uuid_query_qrcode_create"));
        QVERIFY2(questions >= 2 && questions <= 6, qPrintable(output + logged));
    }

    // A minute of a three-member meeting in the program's log: the libraries' per-packet warnings
    // (900) and a joining member's per-packet errors reach the terminal as three warnings, each
    // error once and the counts of the rest; the log file has every line.
    void aMeetingsWarningBurstStaysOffTheTerminal() {
        QTemporaryDir data;
        TerminalToFile terminal;
        QVERIFY(terminal.capturing());
        const QString folder = kelo::mainwindow::initLog(data.path());
        const char* const warnings[] = {
            "[AJTBuffer::getFrame]: audio jitter get frame, don't wait, uid=%d, want_play=%d, real_play=21, frames=2",
            "[AJTBuffer::addFrame]: audio jitter add frame, frame too late, uid=%d, seq=%d lastPlaySeq=40",
            "[AJTBuffer::trim]: audio jitter trim, uid=%d, frames=%d",
            "[VideoResendCache::addPacket]: video resend cache, replace packet, channel=%d, seq=%d",
            "[Sightkit::adjustVideo]: adjust video, m_nUploadNetStatus=%d, bitrate=%d,max upload bitrate=1200"};
        for (int i = 0; i < 900; ++i) {
            xlog::logw(warnings[i % 5], 333 + i % 3, i);
            if (i < 100) {
                xlog::loge("[AJTDecoderMgr::decode]: audio decode, no decoder exist!!! uid=%d, dt=4", 2333);
                xlog::loge("[AJTMgr::getFrame]: audio jitter get frame, invalid out_len=0, uid=%d", 2333);
            }
        }
        xlog::loge("[VmtMgr::httpPostRequestAsyncImp]: handlePostRequest by IP invalid response");
        xlog::release();
        const QList<QByteArray> shown = terminal.end().split('\n');
        int shownWarnings = 0;
        QByteArray errors;
        for (const QByteArray& line : shown) {
            shownWarnings += line.contains(" WARN ") ? 1 : 0;
            if (line.contains("ERROR "))
                errors += line + '\n';
        }
        QVERIFY2(shown.size() <= 12, qPrintable(QStringLiteral("%1 lines on the terminal").arg(shown.size())));
        QVERIFY2(shownWarnings <= 4, qPrintable(QStringLiteral("%1 warnings on the terminal").arg(shownWarnings)));
        // Each error shows; the repeats of one are counted.
        QCOMPARE(errors.count("no decoder exist!!! uid=2333, dt=4\r\n"), 1);
        QCOMPARE(errors.count("invalid out_len=0, uid=2333\r\n"), 1);
        QCOMPARE(errors.count("handlePostRequest by IP invalid response\r\n"), 1);
        QVERIFY2(errors.contains("no decoder exist!!! uid=2333, dt=4 (99 lines like it"), errors.constData());
        bool counted = false;
        for (const QByteArray& line : shown)
            counted = counted || (line.contains(" WARN ") && line.contains("897 warning lines"));
        QVERIFY(counted);

        int loggedWarnings = 0;
        int loggedErrors = 0;
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(QDir(folder).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const QByteArray& line : file.readAll().split('\n')) {
                loggedWarnings += line.contains(" WARN [AJTBuffer") || line.contains(" WARN [VideoResendCache") ||
                                          line.contains(" WARN [Sightkit")
                                      ? 1
                                      : 0;
                loggedErrors += line.contains("ERROR [AJT") ? 1 : 0;
            }
        }
        QCOMPARE(loggedWarnings, 900);
        QCOMPARE(loggedErrors, 200);
    }

    // Qt's own messages in the program's log: a widget's qDebug line ("button click") goes to the
    // log's file only, a warning to the terminal too. (Last: it ends this process's log.)
    void qtMessagesGoToTheLog() {
        QTemporaryDir data;
        TerminalToFile terminal;
        QVERIFY(terminal.capturing());
        const QString folder = kelo::mainwindow::initLog(data.path());
        {
            kelo::mainwindow::QtMessagesToLog route;
            qDebug() << "button click";
            qInfo("qt info probe");
            qWarning("qt warning probe");
        }
        qDebug("after the route");
        xlog::release();
        const QByteArray shown = terminal.end();
        QByteArray logged;
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(QDir(folder).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            logged += file.readAll();
        }
        QVERIFY2(logged.contains(" INFO [qt default]: button click"), logged.constData());
        QVERIFY2(logged.contains(" INFO [qt default]: qt info probe"), logged.constData());
        QVERIFY2(logged.contains(" WARN [qt default]: qt warning probe"), logged.constData());
        QVERIFY2(!shown.contains("button click") && !shown.contains("qt info probe"), shown.constData());
        QVERIFY2(shown.contains("qt warning probe"), shown.constData());
        QVERIFY(!logged.contains("after the route")); // the earlier handler has it again
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(MainWindowStartupTest)
#include "main_window_startup_test.moc"
