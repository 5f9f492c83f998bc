// The program's start-up as processes: a later start of kelo hands its argument to the running
// instance and ends with 0 (nothing is sent without a usable argument); a running kelo receives
// an invite that way without writing the verification code to its log; and kelo --screenshot on
// an X server of the test's own saves the login window with the fake web API's QR code.
#include <QtTest>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <singleapp/single_instance.h>
#include <support/fake_web_api.h>
#include <support/xvfb.h>

#include "app_startup.h"
#include "login_test_support.h"
#include "widget_test_support.h"

using kelo::singleapp::SingleInstance;
using kelo::test::FakeWebApi;

namespace main_window_startup_test {

QString keloProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kelo");
}

// A private home, runtime folder and web API for the started programs.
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

} // namespace main_window_startup_test

using namespace main_window_startup_test;

class MainWindowStartupTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(keloProgram()), "the kelo program is built beside app_tests");
    }

    // Later starts against a running instance (this test): each ends with 0 and hands over what
    // its argument names, in order; arguments without a usable code or piece send nothing.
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
            QProcess later;
            later.setProcessEnvironment(box.environment());
            later.setProcessChannelMode(QProcess::MergedChannels);
            later.start(keloProgram(), row.args);
            QVERIFY2(later.waitForFinished(60000), qPrintable(row.args.join(' ')));
            const QByteArray output = later.readAll();
            QVERIFY2(later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("Kelo is already running"), output.constData());
            // The verification code never reaches a log line (eight digits: a log line's time has
            // runs of six at most, so it cannot match one by chance).
            QVERIFY2(!output.contains("97531864"), output.constData());
            if (!row.message.isEmpty()) {
                expected << row.message;
                QTRY_COMPARE_WITH_TIMEOUT(messages.count(), expected.size(), 20000);
            }
        }
        QStringList received;
        for (const QList<QVariant>& message : messages) {
            received << message[0].toString();
        }
        QCOMPARE(received, expected);
    }

    // Two real programs: the second hands its invite to the first, whose main window keeps the
    // code for the sign-in; the verification code stays out of both logs.
    void runningProgramReceivesInvite() {
        Sandbox box;
        QProcess first;
        first.setProcessEnvironment(box.environment());
        first.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray firstOutput;
        connect(&first, &QProcess::readyRead, this, [&] { firstOutput += first.readAll(); });
        first.start(keloProgram(), QStringList());
        QVERIFY(first.waitForStarted(30000));
        // Up once it asked the web API for a QR code.
        QTRY_VERIFY_WITH_TIMEOUT(box.api.requests(kelo::test::kQrCodePath).size() >= 1, 60000);

        QProcess later;
        later.setProcessEnvironment(box.environment());
        later.setProcessChannelMode(QProcess::MergedChannels);
        later.start(keloProgram(), {QStringLiteral("invite_code=880000007&verification_code=secret4321")});
        QVERIFY(later.waitForFinished(60000));
        const QByteArray laterOutput = later.readAll();
        QCOMPARE(later.exitCode(), 0);
        QVERIFY2(laterOutput.contains("Kelo is already running"), laterOutput.constData());
        QTRY_VERIFY_WITH_TIMEOUT(firstOutput.contains("setInvideCodeFromUrl InviteCode = 880000007"), 30000);
        QVERIFY(!firstOutput.contains("secret4321"));
        QVERIFY(!laterOutput.contains("secret4321"));
        first.terminate();
        QVERIFY(first.waitForFinished(30000));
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
        QProcess kelo;
        kelo.setProcessEnvironment(env);
        kelo.setProcessChannelMode(QProcess::MergedChannels);
        kelo.start(keloProgram(), {QStringLiteral("--screenshot"), file});
        QVERIFY(kelo.waitForFinished(60000));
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
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(MainWindowStartupTest)
#include "main_window_startup_test.moc"
