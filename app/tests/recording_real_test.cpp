// Local recording for real: a stand-in meeting window on an X server of the test's own recorded
// through the capture library's window recorder, stopped, joined into one MP4 and checked by
// ffprobe; and a join killed in a child process, then finished after a restart with every
// piece in the result exactly once.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <lenskit/lenskit.h>
#include <reelmaker/reelmaker.h>
#include <secretstore/secret_store.h>
#include <support/xvfb.h>

#include "constants.h"
#include "nc_config.h"
#include "recording_manager.h"

#include <QtTest>

#include <cstdio>
#include <cstring>

namespace recording_real_test {

namespace {

const QString kVideoPrefix = QStringLiteral("双击转换录制文件_");
const QString kAudioPrefix = QStringLiteral("会议音频_");

bool haveTools() {
    return !QStandardPaths::findExecutable("ffmpeg").isEmpty() && !QStandardPaths::findExecutable("ffprobe").isEmpty();
}

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One ffprobe entry of the first video stream (or of the format): its text.
QString probe(const QString& path, const QString& entries, bool countFrames = false) {
    QProcess process;
    QStringList args{"-v", "error"};
    if (countFrames)
        args << "-count_frames";
    args << "-select_streams" << "v:0" << "-show_entries" << entries << "-of" << "csv=p=0" << path;
    process.start("ffprobe", args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class NullSink : public kelo::video::ILenskitListener {
public:
    void onCaptureFrame(int, int, int, int, int, int, int, const unsigned char*, int) override {}
    void onCaptureError(int) override {}
    void onCaptureDevStatus(int) override {}
};

// The meeting library's recording calls on the capture library's window recorder; the audio
// piece is a tone written when the audio recording starts.
class LenskitMeeting : public IRecordingMeeting {
public:
    explicit LenskitMeeting(kelo::video::ILenskit* lenskit) : m_lenskit(lenskit) {}
    void startRecording(int64_t windowId, const std::string& path, int) override {
        recordedWindow = windowId;
        m_lenskit->startWindowRecord(windowId, path);
    }
    void stopRecording() override { m_lenskit->stopWindowRecord(); }
    void startAudioRecording(const std::string& path, int) override {
        audioMade = ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "5", "-c:a", "aac",
                            "-f", "adts", QString::fromStdString(path)});
    }
    void stopAudioRecording() override {}
    void adjustRecording(int64_t windowId, const std::string& path, int) override {
        m_lenskit->adjustWindowRecord(windowId, path);
    }
    std::vector<RecordableWindow> getWindowList() override {
        std::vector<RecordableWindow> out;
        for (const kelo::video::WindowInfo& w : m_lenskit->getWindowList())
            out.push_back({w.windowId, QString::fromStdString(w.title)});
        return out;
    }
    QString getInviteCode() const override { return QStringLiteral("987654321"); }
    quint64 getCurrentMeetingId() const override { return 55; }

    int64_t recordedWindow = -1;
    bool audioMade = false;

private:
    kelo::video::ILenskit* m_lenskit;
};

class PrintingListener : public kelo::video::IReelmakerListener {
public:
    void on_GetProgressBar(int percent) override {
        std::printf("progress %d\n", percent);
        std::fflush(stdout);
    }
    void onError(int) override {}
};

// The child: joins the folder and prints every progress value as it comes.
int runMergeChild(const char* folder) {
    PrintingListener listener;
    kelo::video::IReelmaker* reelmaker = kelo::video::ReelmakerFactory::CreateReelmakerInterface();
    reelmaker->init(&listener);
    const std::string dir = std::string(folder) + "/";
    const int result = reelmaker->convertToMp4(dir, dir + "会议视频.mp4");
    kelo::video::ReelmakerFactory::ReleaseReelmakerInterface(reelmaker);
    return result == 0 ? 0 : 1;
}

} // namespace

class RecordingRealTest : public QObject {
    Q_OBJECT

    struct Manager {
        QTemporaryDir dir;
        std::unique_ptr<NCConfig> config;
        std::unique_ptr<RecordingManger> manager;
        explicit Manager(IRecordingMeeting* meeting) {
            config = std::make_unique<NCConfig>(dir.path() + "/config/config.ini", QString(),
                                                secretstore::createFileStore((dir.path() + "/secrets").toStdString()));
            config->setRecordFilePath(dir.path() + "/rec");
            RecordingManger::Seams seams;
            seams.freeBytes = [](const QString&) { return std::optional<qint64>(1LL << 42); };
            seams.openFolder = [](const QString&) {};
            seams.askStopMerge = [](QWidget*) { return true; };
            manager = std::make_unique<RecordingManger>(meeting, config.get(), seams);
            manager->setEnabled(true);
        }
    };

private slots:
    void recordsTheMeetingWindow() {
        if (!haveTools())
            QSKIP("ffmpeg and ffprobe check the recording and are not installed");
        kelo::test::XvfbServer server(1280, 720);
        if (!server.ok())
            QSKIP(server.error().c_str());
        kelo::test::TestWindow window(kelo::constants::kMeetingWindowTitle.toStdString(), 0, 0, 640, 360);
        QVERIFY(window.ok());
        qputenv("KELO_CAPTURER", "x11");
        kelo::video::ILenskit* lenskit = kelo::video::LenskitFactory::CreateLenskit();
        qunsetenv("KELO_CAPTURER");
        NullSink sink;
        lenskit->init(1, 1, &sink);
        {
            LenskitMeeting meeting(lenskit);
            Manager m(&meeting);
            // The recorder starts inside this call, before the stand-in audio piece is made (an
            // ffmpeg run that a loaded machine makes slow): the recorded time is counted from here.
            QElapsedTimer recorded;
            recorded.start();
            m.manager->onRecordingStatusChange(1);
            QCOMPARE(m.manager->getRecordingStatus(), 1);
            QCOMPARE(meeting.recordedWindow, int64_t(window.id()));
            QVERIFY(meeting.audioMade);
            const QString piece = m.manager->currentPiecePath();
            const QString folder = QFileInfo(piece).path();
            // Five seconds of recording: the length is what is under test here.
            QTRY_VERIFY_WITH_TIMEOUT(recorded.elapsed() >= 5000 && QFileInfo(piece).size() > 0, 20000);
            QSignalSpy questions(m.manager.get(), &RecordingManger::sigMergeQuestion);
            // The recording runs until the leave has stopped the recorder, however late a loaded
            // machine gets there: it cannot be longer than the time until the merge is done.
            m.manager->leave();
            QTRY_VERIFY_WITH_TIMEOUT(questions.count() == 1, 120000);
            const double wallSeconds = recorded.elapsed() / 1000.0;
            QCOMPARE(questions.first().at(1).toBool(), true);
            const QString mp4 = folder + "/会议视频.mp4";
            QVERIFY(QFileInfo(mp4).size() > 20000);
            QCOMPARE(probe(mp4, "stream=width,height"), QString("1280,720"));
            const double seconds = probe(mp4, "format=duration").toDouble();
            QVERIFY2(seconds > 3.5 && seconds < wallSeconds + 1.5,
                     qPrintable(QStringLiteral("%1 s recorded in %2 s").arg(seconds).arg(wallSeconds)));
            const int frames = probe(mp4, "stream=nb_read_frames", true).toInt();
            qInfo("%d frames, %.2f s recorded in %.2f s", frames, seconds, wallSeconds);
            // At most the recorder's 15 per second of the time it ran, however a loaded machine
            // held its thread off; at least 5 per second of what was recorded.
            QVERIFY2(frames >= 5 * seconds && frames <= wallSeconds * 15 + 1,
                     qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(wallSeconds)));
            QVERIFY(QDir(folder).entryList({"*.kelodata"}, QDir::Files).isEmpty());
        }
        kelo::video::LenskitFactory::ReleaseLenskit(lenskit);
    }

    // A join killed with SIGKILL at different moments, then started again through the manager:
    // the result holds every piece exactly once and nothing is left behind.
    void killedJoinFinishesOnRestart() {
        if (!haveTools())
            QSKIP("ffmpeg and ffprobe make and check the pieces and are not installed");
        QTemporaryDir cache;
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-frames:v", "20", "-c:v", "libx264",
                        "-preset", "ultrafast", "-bf", "0", "-g", "10", "-bsf:v",
                        "h264_metadata=fixed_frame_rate_flag=0", "-f", "h264", cache.path() + "/p.h264"}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:a", "aac", "-f",
                        "adts", cache.path() + "/p.aac"}));
        constexpr int kPieces = 12;
        for (int killAfter : {1, 4, 8, 12, 13}) {
            Manager m(nullptr);
            const QString folder = m.dir.path() + "/rec/kelocode_1_2024.01.01_1.1.1";
            QVERIFY(QDir().mkpath(folder));
            for (int n = 1; n <= kPieces; ++n) {
                const QString nn = QStringLiteral("%1").arg(n, 2, 10, QChar('0'));
                QVERIFY(QFile::copy(cache.path() + "/p.h264", folder + "/" + kVideoPrefix + nn + ".kelodata"));
                QVERIFY(QFile::copy(cache.path() + "/p.aac", folder + "/" + kAudioPrefix + nn + ".aac"));
            }
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--merge-child", folder});
            QVERIFY(child.waitForStarted());
            int seen = 0;
            while (seen < killAfter && child.state() == QProcess::Running) {
                if (!child.canReadLine() && !child.waitForReadyRead(60000))
                    break;
                while (child.canReadLine())
                    if (child.readLine().startsWith("progress"))
                        ++seen;
            }
            child.kill();
            QVERIFY(child.waitForFinished(30000));

            QSignalSpy questions(m.manager.get(), &RecordingManger::sigMergeQuestion);
            m.manager->mergeFiles(folder + "/" + kVideoPrefix + "12.kelodata", false);
            QTRY_VERIFY_WITH_TIMEOUT(questions.count() == 1, 120000);
            const QString mp4 = folder + "/会议视频.mp4";
            QCOMPARE(probe(mp4, "stream=nb_read_frames", true).toInt(), kPieces * 20);
            const QStringList left = QDir(folder).entryList(QDir::Files);
            QVERIFY2(left.filter(".kelodata").isEmpty() && !left.contains("kelo_temp_commit"),
                     qPrintable(left.join(", ")));
        }
    }
};

} // namespace recording_real_test

int main(int argc, char** argv) {
    using namespace recording_real_test;
    if (argc == 3 && std::strcmp(argv[1], "--merge-child") == 0)
        return runMergeChild(argv[2]);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    RecordingRealTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "recording_real_test.moc"
