// Local recording for real: a stand-in meeting window on an X server of the test's own recorded
// through the capture library's window recorder, stopped, joined into one MP4 and checked by
// ffprobe; a join killed in a child process, then finished after a restart with every piece in
// the result exactly once; the program's recording and recovery run as processes of their own
// on one settings file, killed while recording, during the recovery's join and during the join
// after a leave, then started again: every picture recorded ends up in the video; and a meeting
// with kelo-member recorded through the meeting library, whose MP4 carries the sound of the
// meeting (the member's tone) from the start of its pictures, also when the program was killed
// while recording and the next start joined the pieces.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <confkit/confkit.h>
#include <lenskit/lenskit.h>
#include <reelmaker/reelmaker.h>
#include <secretstore/secret_store.h>
#include <support/bound_process.h>
#include <support/xvfb.h>
#include <tonekit/tonekit_devices.h>

#include "media/recording/recording_manager.h"
#include "shell/config/nc_config.h"
#include "shell/recovery/crash_recovery.h"
#include "shell/recovery/crashed_deal.h"
#include "shell/recovery/recovery_merger.h"
#include "shell/widgets/constants.h"

#include <QSettings>
#include <QTextStream>
#include <QTimer>

#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>

#if defined(KELO_CLOUD_PROGRAM)
#include "child_process.h"
#include "cloud_settings.h"
#endif

namespace recording_real_test {

namespace {

const QString kVideoPrefix = QStringLiteral("双击转换录制文件_");
const QString kAudioPrefix = QStringLiteral("会议音频_");
// One ffmpeg or ffprobe run: seconds on an idle machine, minutes on a CPU-starved one (a probe
// that counts the frames of a recording took over a minute there).
constexpr int kToolWaitMs = 240000;

bool haveTools() {
    return !QStandardPaths::findExecutable("ffmpeg").isEmpty() && !QStandardPaths::findExecutable("ffprobe").isEmpty();
}

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    return process.waitForFinished(kToolWaitMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One ffprobe entry of the first video stream (or of the format): its text. format names the
// container where the file's name does not (raw H.264 pieces).
QString probe(const QString& path, const QString& entries, bool countFrames = false, const QString& format = {}) {
    QProcess process;
    QStringList args{"-v", "error"};
    if (!format.isEmpty())
        args << "-f" << format;
    if (countFrames)
        args << "-count_frames";
    args << "-select_streams" << "v:0" << "-show_entries" << entries << "-of" << "csv=p=0" << path;
    process.start("ffprobe", args);
    if (!process.waitForFinished(kToolWaitMs) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// How long a file's first picture stands: the time from its first to its second picture.
double firstPictureSeconds(const QString& path) {
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#2", "-show_entries",
                              "frame=pts_time", "-of", "csv=p=0", path});
    if (!process.waitForFinished(kToolWaitMs) || process.exitCode() != 0)
        return 0.0;
    const QStringList times = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return times.size() >= 2 ? times[1].toDouble() - times[0].toDouble() : 0.0;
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
        if (!audioCopyFrom.isEmpty()) {
            audioMade = QFile::copy(audioCopyFrom, QString::fromStdString(path));
            return;
        }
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
    // When set, each audio piece is a copy of this file rather than a new ffmpeg run.
    QString audioCopyFrom;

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


// ---- the program's runs in processes of their own, on the settings file of one folder

// The meeting as the stand-in meeting library tells it.
const QString kMeetingCode = QStringLiteral("987654321");
const QString kUserId = QStringLiteral("1001");
// The meeting code query's answer: the meeting is still there.
constexpr quint64 kMeetingStillThere = 5000000001ULL;

std::unique_ptr<NCConfig> openConfig(const QString& dir) {
    return std::make_unique<NCConfig>(dir + "/config/config.ini", QString(),
                                      secretstore::createFileStore((dir + "/secrets").toStdString()));
}

void say(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Runs the event loop until done() holds; false after timeoutMs.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A run that records the meeting window in `pieces` pieces (stopping between them). "record"
// stays in the last piece until it is killed; "leave" stops it, says "stopped", waits for a
// line on its input, then leaves the meeting, which joins the pieces, and ends with the join's
// result.
int runRecordChild(const QString& mode, const QString& dir, int pieces) {
    int argc = 1;
    char name[] = "recording_child";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto config = openConfig(dir);
    kelo::video::ILenskit* lenskit = kelo::video::LenskitFactory::CreateLenskit();
    NullSink sink;
    lenskit->init(1, 1, &sink);
    int code = 0;
    {
        LenskitMeeting meeting(lenskit);
        meeting.audioCopyFrom = qEnvironmentVariable("KELO_TEST_AAC");
        RecordingManger::Seams seams;
        seams.freeBytes = [](const QString&) { return std::optional<qint64>(1LL << 42); };
        seams.openFolder = [](const QString&) { return true; };
        RecordingManger manager(&meeting, config.get(), seams);
        manager.setEnabled(true);
        for (int piece = 1; piece <= pieces; ++piece) {
            manager.onRecordingStatusChange(1);
            const QString path = manager.currentPiecePath();
            QElapsedTimer recorded;
            recorded.start();
            if (manager.getRecordingStatus() != 1 ||
                !spinUntil([&] { return recorded.elapsed() >= 500 && QFileInfo(path).size() > 0; }, 60000)) {
                say("no recording");
                return 3;
            }
            if (mode == "record" && piece == pieces) {
                say("recording " + path.toUtf8());
                return app.exec();
            }
            manager.onRecordingStatusChange(0);
        }
        say("stopped");
        QTextStream(stdin).readLine();
        QObject::connect(&manager, &RecordingManger::sigMergeProgress, [](int, int value) {
            if (value < 100)
                say("progress " + QByteArray::number(value));
        });
        QObject::connect(&manager, &RecordingManger::sigMergeQuestion, &app, [&](int, bool ok, const QString&) {
            say(ok ? "result ok" : "result failed");
            code = ok ? 0 : 1;
            app.quit();
        });
        manager.leave();
        app.exec();
    }
    kelo::video::LenskitFactory::ReleaseLenskit(lenskit);
    return code;
}

// The windows of the recovery as a run without a user sees them: the offer to return is
// declined (the recording is joined), and every step is said on the output.
class SayingRecoveryUi : public ICrashRecoveryUi {
public:
    CrashRecovery* recovery = nullptr;
    bool offered = false;
    bool failed = false;
    void showRecoveryTip() override {
        offered = true;
        say("tip");
        QMetaObject::invokeMethod(recovery, &CrashRecovery::returnDeclined, Qt::QueuedConnection);
    }
    void showJoinWidget(const QString&) override {}
    void rejoinMeeting(const QString&, const QString&) override {}
    void resumeRecording() override {}
    void showMergeProgress(const QString& folder) override { say("joining " + folder.toUtf8()); }
    void setMergeProgress(int percent) override {
        if (percent < 100)
            say("progress " + QByteArray::number(percent));
    }
    void showMergeResult(const QString&, const QString&, bool ok) override {
        say(ok ? "result ok" : "result failed");
        failed = failed || !ok;
    }
};

// A start after the runs above: the login's recovery on the settings they left, to its end.
int runRecoverChild(const QString& dir) {
    int argc = 1;
    char name[] = "recovery_child";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto config = openConfig(dir);
    CrashedDeal deal(config.get());
    deal.setMeetingCodeQuery(
        [](const QString&, const CrashedDeal::MeetingCodeAnswer& answer) { answer(kMeetingStillThere); });
    SayingRecoveryUi ui;
    CrashRecovery recovery(&deal, &ui);
    ui.recovery = &recovery;
    deal.dealCrashed(kUserId);
    // The declined offer is answered queued: the joins it starts run before this ends.
    QCoreApplication::processEvents();
    if (!spinUntil([&] { return !recovery.merger()->isRunning(); }, 240000))
        return 4;
    say("done");
    return ui.failed ? 1 : 0;
}
// ---- a meeting with kelo-member, recorded through the meeting library

constexpr double kToneHz = 440; // kelo-member's beeping tone

// The entries of one stream of a file (a:0 or v:0), "name=value" each.
QMap<QString, QString> streamEntries(const QString& path, const QString& stream) {
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                              "stream=codec_name,sample_rate,channels,start_time,duration", "-of",
                              "default=noprint_wrappers=1", path});
    QMap<QString, QString> out;
    if (!process.waitForFinished(kToolWaitMs) || process.exitCode() != 0)
        return out;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1).trimmed());
    }
    return out;
}

// The file's audio track decoded to 16000-Hz mono samples.
std::vector<int16_t> decodedAudio(const QString& path, const QString& rawPath) {
    std::vector<int16_t> samples;
    if (!ffmpeg({"-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", "16000", rawPath}))
        return samples;
    QFile raw(rawPath);
    if (!raw.open(QIODevice::ReadOnly))
        return samples;
    const QByteArray bytes = raw.readAll();
    samples.resize(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// How much of a stretch of sound lies within 20 Hz of a frequency against all the rest: over
// Hann-windowed blocks of 100 ms, the energy of the five bins around hz against the blocks' whole
// energy less that.
double toneSnrDb(const std::vector<int16_t>& samples, std::size_t from, std::size_t count, double hz, int rate) {
    const std::size_t block = std::size_t(rate / 10);
    const int centre = int(std::lround(hz * double(block) / rate));
    std::vector<double> window(block);
    double tone = 0;
    double total = 0;
    for (std::size_t at = from; at + block <= from + count && at + block <= samples.size(); at += block) {
        for (std::size_t i = 0; i < block; ++i) {
            window[i] = samples[at + i] * 0.5 * (1 - std::cos(2 * M_PI * double(i) / double(block - 1)));
            total += window[i] * window[i];
        }
        for (int k = centre - 2; k <= centre + 2; ++k) {
            double re = 0;
            double im = 0;
            for (std::size_t i = 0; i < block; ++i) {
                re += window[i] * std::cos(2 * M_PI * k * double(i) / double(block));
                im -= window[i] * std::sin(2 * M_PI * k * double(i) / double(block));
            }
            tone += 2 * (re * re + im * im) / double(block);
        }
    }
    return tone <= 0 ? -100 : 10 * std::log10(tone / std::max(total - tone, 1e-9));
}

// A child that dies with this process, also when the test aborts.
std::vector<std::string> diesWithParent(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL"});
    return args;
}

// Reads the child's lines until one starts with prefix; the line, or empty when the child ended
// first. Real work on a loaded machine: the deadline for each read is generous.
QByteArray lineStartingWith(QProcess& child, const QByteArray& prefix) {
    bool more = true;
    while (more) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        more = child.waitForReadyRead(120000);
    }
    return QByteArray();
}

// Whether the last second written to the WAV file of what a member hears holds a loud sample:
// the other member's tone has come.
bool toneHeard(const QString& heardWav) {
    QFile wav(heardWav);
    if (!wav.open(QIODevice::ReadOnly) || wav.size() < 44 + 16000 * 2)
        return false;
    wav.seek(std::max<qint64>(44, wav.size() - 16000 * 2));
    const QByteArray last = wav.read(16000 * 2);
    const auto* samples = reinterpret_cast<const int16_t*>(last.constData());
    for (int i = 0; i < last.size() / 2; ++i)
        if (std::abs(int(samples[i])) > 2000)
            return true;
    return false;
}

#if defined(KELO_CLOUD_PROGRAM) && defined(KELO_MEMBER_PROGRAM)
// The local stand-ins (kelo-cloud without RTMP) for one test, and the KELO_* settings they wrote
// to their env file once ready.
struct LocalCloud {
    std::string envFile;
    kelo::cloud::ChildProcess process;
    QMap<QString, QString> settings;

    explicit LocalCloud(const QString& work)
        : envFile((work + "/cloud.env").toStdString()),
          process(diesWithParent({KELO_CLOUD_PROGRAM, "--no-rtmp", "--env-file", envFile})) {}

    // Waits for its "ready" line and reads its settings; false when it did not come up.
    bool ready() {
        std::string line;
        if (!process.started() || !process.waitForLine("ready", line, std::chrono::seconds(90)))
            return false;
        for (const auto& setting : kelo::cloud::readCloudSettings(envFile))
            settings.insert(QString::fromStdString(setting.first), QString::fromStdString(setting.second));
        return true;
    }
    std::string output() const { return process.started() ? process.output() : process.error(); }
    int stop() {
        process.signal(SIGTERM);
        return process.waitExit(std::chrono::seconds(60));
    }
};

// kelo-member in the meeting of code as Robo (its synthetic camera, its beeping tone), with the
// named variables of this process's environment (or NAME=value) passed on.
std::unique_ptr<kelo::cloud::ChildProcess> startMember(const LocalCloud& cloud, const std::string& code,
                                                       const char* uid, std::vector<std::string> environment) {
    return std::make_unique<kelo::cloud::ChildProcess>(
        diesWithParent({KELO_MEMBER_PROGRAM, "--code", code, "--uid", uid, "--name", "Robo", "--env-file",
                        cloud.envFile, "--tone-seconds", "600"}),
        std::move(environment));
}
#endif

// The meeting library's events this member needs: its create result and whether it still runs.
class MeetingEvents : public confkit::IMeetingListener {
public:
    void onMeetingEvent(uint64_t mid, int type, std::string detail) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (type == confkit::MEETING_EVENT_CREATE_RES) {
            static const std::regex rescode(R"re("rescode"\s*:\s*(-?\d+))re");
            static const std::regex code(R"re("code"\s*:\s*"(\d*)")re");
            std::smatch m;
            m_createResult = std::regex_search(detail, m, rescode) ? std::atoi(m[1].str().c_str()) : -1;
            m_code = std::regex_search(detail, m, code) ? m[1].str() : std::string();
            m_mid = mid;
        }
        m_changed.notify_all();
    }
    // The create result within the deadline (-1000 without one); the code and id it gave.
    int waitCreated(std::chrono::seconds timeout, std::string& code, uint64_t& mid) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_createResult != -1000; });
        code = m_code;
        mid = m_mid;
        return m_createResult;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_createResult = -1000;
    std::string m_code;
    uint64_t m_mid = 0;
};

// The recording manager's calls on the meeting library itself, as the program's adapter makes them.
class LibraryMeeting : public IRecordingMeeting {
public:
    LibraryMeeting(confkit::IMeeting* meeting, QString code, quint64 mid) : m_meeting(meeting), m_code(code), m_mid(mid) {}
    void startRecording(int64_t windowId, const std::string& path, int option) override {
        m_meeting->startRecording(static_cast<int>(windowId), path, option);
    }
    void stopRecording() override { m_meeting->stopRecording(); }
    void startAudioRecording(const std::string& path, int quality) override {
        m_meeting->startAudioRecording(path, quality);
    }
    void stopAudioRecording() override { m_meeting->stopAudioRecording(); }
    void adjustRecording(int64_t windowId, const std::string&, int) override {
        m_meeting->adjustRecording(static_cast<int>(windowId));
    }
    std::vector<RecordableWindow> getWindowList() override {
        std::vector<confkit::WindowInfo> windows;
        m_meeting->getWindowList(&windows);
        std::vector<RecordableWindow> out;
        for (const confkit::WindowInfo& w : windows)
            out.push_back({static_cast<int64_t>(w.id), QString::fromStdString(w.title)});
        return out;
    }
    QString getInviteCode() const override { return m_code; }
    quint64 getCurrentMeetingId() const override { return m_mid; }

private:
    confkit::IMeeting* m_meeting;
    QString m_code;
    quint64 m_mid;
};

// A run of the program in a meeting held through the meeting library with its own audio engine
// (the environment names the stand-ins and the devices): it says "code <code>", waits for a line
// on its input (the other member joined and is heard), records the meeting window through the
// recording manager on the settings of dir, says "recording <piece>" once the first video and
// audio pieces hold data, and stays in the recording until it is killed.
int runMeetingRecordChild(const QString& dir) {
    int argc = 1;
    char name[] = "meeting_recording_child";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto config = openConfig(dir);
    MeetingEvents events;
    confkit::IMeeting* library = confkit::ConfkitFactory::getMeetingInterface();
    library->init(&events);
    library->setAppInfo(1, 4, 4, 2, "recording-kill-test", "recording test");
    library->setLoginInfo(7700000002ULL, "0123456789abcdef0123456789abcdef", 1);
    library->createMeeting();
    std::string code;
    uint64_t mid = 0;
    if (events.waitCreated(std::chrono::seconds(90), code, mid) != 0 || code.empty()) {
        say("no meeting");
        return 3;
    }
    confkit::MediaDeviceItem device;
    if (!library->startAudioPlay(device)) {
        say("no sound");
        return 3;
    }
    say("code " + QByteArray::fromStdString(code));
    QTextStream(stdin).readLine();
    LibraryMeeting meeting(library, QString::fromStdString(code), mid);
    RecordingManger::Seams seams;
    seams.freeBytes = [](const QString&) { return std::optional<qint64>(1LL << 42); };
    seams.openFolder = [](const QString&) { return true; };
    RecordingManger manager(&meeting, config.get(), seams);
    manager.setEnabled(true);
    manager.onRecordingStatusChange(1);
    const QString piece = manager.currentPiecePath();
    const QString folder = QFileInfo(piece).path();
    QElapsedTimer recorded;
    recorded.start();
    const auto soundWritten = [&] {
        for (const QFileInfo& audio : QDir(folder).entryInfoList({kAudioPrefix + "*.aac"}, QDir::Files))
            if (audio.size() > 0)
                return true;
        return false;
    };
    if (manager.getRecordingStatus() != 1 ||
        !spinUntil([&] { return recorded.elapsed() >= 3000 && QFileInfo(piece).size() > 0 && soundWritten(); },
                   60000)) {
        say("no recording");
        return 3;
    }
    say("recording " + piece.toUtf8());
    return app.exec();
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
            seams.openFolder = [](const QString&) { return true; };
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
            // Five seconds of recording, three of them after the piece got its first picture: the
            // length is what is under test here. A loaded machine gives the first picture late (the
            // capture and the encoder start on threads of their own); nothing is recorded before it.
            qint64 firstPicture = -1;
            const auto recordedLongEnough = [&] {
                if (firstPicture < 0 && QFileInfo(piece).size() > 0)
                    firstPicture = recorded.elapsed();
                return firstPicture >= 0 && recorded.elapsed() >= 5000 && recorded.elapsed() - firstPicture >= 3000;
            };
            QTRY_VERIFY_WITH_TIMEOUT(recordedLongEnough(), 30000);
            const double picturedSeconds = (recorded.elapsed() - firstPicture) / 1000.0;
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
            const double held = firstPictureSeconds(mp4);
            qInfo("%d frames, %.2f s recorded in %.2f s, %.2f s of them after the first picture; the first picture "
                  "held %.2f s",
                  frames, seconds, wallSeconds, picturedSeconds, held);
            // The recorder writes 15 frames a second from its first picture to its stop, the last
            // picture again for any time its thread was held off: at most 15 per second of the
            // time it ran, and at least 5 per second of the time the piece had pictures before the
            // leave (fewer would be pictures lost in the recorder or the join). The time before
            // the first picture is not counted: the sound's length (the file's) holds it, but no
            // picture was made in it to lose.
            QVERIFY2(frames >= 5 * picturedSeconds && frames <= wallSeconds * 15 + 1,
                     qPrintable(QStringLiteral("%1 frames in %2 s, %3 s of them after the first picture")
                                    .arg(frames)
                                    .arg(wallSeconds)
                                    .arg(picturedSeconds)));
            QVERIFY(QDir(folder).entryList({"*.kelodata"}, QDir::Files).isEmpty());
        }
        kelo::video::LenskitFactory::ReleaseLenskit(lenskit);
    }

    // A meeting held with kelo-member (its synthetic camera and beeping tone) through the local
    // stand-ins, this process a member through the meeting library with its own audio engine;
    // the stand-in meeting window recorded for 10 s through the library's recording calls, as
    // the program makes them. The joined MP4 has an audio track in which the member's tone
    // stands out, and its sound and pictures start together.
    void recordsTheMeetingWithItsSound() {
#if !defined(KELO_CLOUD_PROGRAM) || !defined(KELO_MEMBER_PROGRAM)
        QSKIP("kelo-cloud and kelo-member are not built");
#else
        if (!haveTools())
            QSKIP("ffmpeg and ffprobe check the recording and are not installed");
        kelo::test::XvfbServer server(1280, 720);
        if (!server.ok())
            QSKIP(server.error().c_str());
        kelo::test::TestWindow window(kelo::constants::kMeetingWindowTitle.toStdString(), 0, 0, 640, 360);
        QVERIFY(window.ok());
        QTemporaryDir work;
        LocalCloud cloud(work.path());
        QVERIFY2(cloud.ready(), cloud.output().c_str());
        for (auto it = cloud.settings.cbegin(); it != cloud.settings.cend(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
        std::string line;
        // The synthetic camera; no sound card: the microphone is silent and what is heard goes
        // to a WAV file, so the test can wait until the tone comes; the window recorder reads the
        // X server.
        const QString heardWav = work.path() + "/heard.wav";
        qputenv("KELO_CAMERA_SOURCE", "synthetic");
        qputenv("KELO_AUDIO_DEVICE", "file");
        qunsetenv("KELO_AUDIO_IN");
        qputenv("KELO_AUDIO_OUT", heardWav.toUtf8());
        qputenv("KELO_CAPTURER", "x11");

        MeetingEvents events;
        confkit::IMeeting* library = confkit::ConfkitFactory::getMeetingInterface();
        library->init(&events);
        library->setAppInfo(1, 4, 4, 2, "recording-real-test", "recording test");
        library->setLoginInfo(7700000001ULL, "0123456789abcdef0123456789abcdef", 1);
        library->createMeeting();
        std::string code;
        uint64_t mid = 0;
        QCOMPARE(events.waitCreated(std::chrono::seconds(90), code, mid), 0);
        QVERIFY(!code.empty() && mid != 0);
        confkit::MediaDeviceItem device;
        QVERIFY(library->startAudioPlay(device));

        const auto member =
            startMember(cloud, code, "9007199254745103", {"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT", "KELO_CAPTURER"});
        QVERIFY2(member->waitForLine("joined meeting ", line, std::chrono::seconds(90)), member->output().c_str());
        // The member's tone is heard before the recording starts.
        QTRY_VERIFY_WITH_TIMEOUT(toneHeard(heardWav), 90000);

        LibraryMeeting meeting(library, QString::fromStdString(code), mid);
        QString mp4;
        // The recording's sound runs from some moment within the start's call to some moment
        // within the leave's: it lasts at least from the start's return to the leave's call and
        // at most from the start's call to the leave's return. The calls themselves take seconds
        // on a loaded machine (the window recorder starts after the sound does; the leave opens
        // the join's progress window after the sound has stopped), so each bound has a clock of
        // its own.
        double wallSeconds = 0;
        double runningSeconds = 0;
        const uint64_t lateBefore = kelo::video::lateTonekitDeviceFrames();
        {
            Manager m(&meeting);
            QElapsedTimer recorded;
            recorded.start();
            m.manager->onRecordingStatusChange(1);
            QElapsedTimer running;
            running.start();
            QCOMPARE(m.manager->getRecordingStatus(), 1);
            const QString piece = m.manager->currentPiecePath();
            const QString folder = QFileInfo(piece).path();
            QTRY_VERIFY_WITH_TIMEOUT(running.elapsed() >= 10000 && QFileInfo(piece).size() > 0, 60000);
            QSignalSpy questions(m.manager.get(), &RecordingManger::sigMergeQuestion);
            runningSeconds = running.elapsed() / 1000.0;
            m.manager->leave();
            wallSeconds = recorded.elapsed() / 1000.0;
            QTRY_VERIFY_WITH_TIMEOUT(questions.count() == 1, 120000);
            QCOMPARE(questions.first().at(1).toBool(), true);
            mp4 = work.path() + "/meeting.mp4";
            QVERIFY(QFile::copy(folder + "/会议视频.mp4", mp4));
        }
        // The file device plays what is heard on the machine's clock; held off past what a sound
        // card's buffer lasts, it played gaps of silence, which the recording keeps.
        const uint64_t lateFrames = kelo::video::lateTonekitDeviceFrames() - lateBefore;
        member->signal(SIGTERM);
        library->stopAudioPlay();
        library->leaveMeeting();
        confkit::ConfkitFactory::releaseMeetingInterface();
        for (const char* name : {"KELO_AUDIO_DEVICE", "KELO_AUDIO_OUT", "KELO_CAPTURER", "KELO_CAMERA_SOURCE"})
            qunsetenv(name);

        const QMap<QString, QString> audio = streamEntries(mp4, "a:0");
        const QMap<QString, QString> video = streamEntries(mp4, "v:0");
        QVERIFY2(!audio.isEmpty(), "the recording has no audio track");
        QCOMPARE(audio.value("codec_name"), QString("aac"));
        QCOMPARE(audio.value("sample_rate"), QString("16000"));
        QCOMPARE(video.value("codec_name"), QString("h264"));
        const double audioStart = audio.value("start_time").toDouble();
        const double videoStart = video.value("start_time").toDouble();
        const double audioSeconds = audio.value("duration").toDouble();
        const double videoSeconds = video.value("duration").toDouble();
        const std::vector<int16_t> samples = decodedAudio(mp4, work.path() + "/audio.raw");
        const QString figures =
            QStringLiteral("%1 s of sound decoded; the file gives audio %2 s from %3 s, video %4 s from %5 s; recorded "
                           "%6 s to %7 s by the clock; the file device late for %8 frames")
                .arg(samples.size() / 16000.0)
                .arg(audioSeconds)
                .arg(audioStart)
                .arg(videoSeconds)
                .arg(videoStart)
                .arg(runningSeconds)
                .arg(wallSeconds)
                .arg(lateFrames);
        QVERIFY2(samples.size() > 8 * 16000u, qPrintable(figures));
        // The tone from the second second to the last but one (the beeps and the pauses both).
        const double snr = toneSnrDb(samples, 16000, samples.size() - 2 * 16000, kToneHz, 16000);
        qInfo("%s; member's %.0f Hz tone in the recording: SNR %.1f dB (start offset %.0f ms)", qPrintable(figures),
              kToneHz, snr, std::fabs(audioStart - videoStart) * 1000);
        QVERIFY2(std::fabs(audioStart - videoStart) <= 0.05,
                 qPrintable(QStringLiteral("audio from %1 s, video from %2 s").arg(audioStart).arg(videoStart)));
        // The sound runs as long as the recording did, however late its devices gave or took the
        // sound: the file's clock is the recording's (a frame of the encoder's either way).
        QVERIFY2(audioSeconds >= runningSeconds - 0.1 && audioSeconds <= wallSeconds + 0.5, qPrintable(figures));
        // The pictures cover the sound's time: however late the window recorder gave its first
        // picture, that picture is held from the start of the sound (the sound stops after the
        // pictures, by the time the window recorder takes to stop).
        QVERIFY2(videoSeconds >= audioSeconds - 1.0, qPrintable(figures));
        {
            // A status other than 0 (66: a ThreadSanitizer report) says why in its last lines.
            const int status = member->waitExit(std::chrono::seconds(90));
            QVERIFY2(status == 0, ("exit " + std::to_string(status) + "\n" + member->lastLines()).c_str());
        }
        QCOMPARE(cloud.stop(), 0);
        // What was heard is the tone only where the file device played it in time.
        if (lateFrames > 0)
            QSKIP(qPrintable(QStringLiteral("the machine held the file device off: %1 frames played over 60 ms late, "
                                            "the tone at SNR %2 dB")
                                 .arg(lateFrames)
                                 .arg(snr)));
        QVERIFY2(snr >= 10.0, qPrintable(QString::number(snr)));
#endif
    }

    // The program killed (SIGKILL) while it records a meeting held with kelo-member, then started
    // again: the start's recovery joins the pieces into an MP4 with both the pictures and the
    // sound, the member's tone in it.
    void killedMeetingRecordingKeepsItsSound() {
#if !defined(KELO_CLOUD_PROGRAM) || !defined(KELO_MEMBER_PROGRAM)
        QSKIP("kelo-cloud and kelo-member are not built");
#else
        if (!haveTools())
            QSKIP("ffmpeg and ffprobe check the recording and are not installed");
        kelo::test::XvfbServer server(1280, 720);
        if (!server.ok())
            QSKIP(server.error().c_str());
        kelo::test::TestWindow window(kelo::constants::kMeetingWindowTitle.toStdString(), 0, 0, 640, 360);
        QVERIFY(window.ok());
        QTemporaryDir work;
        LocalCloud cloud(work.path());
        QVERIFY2(cloud.ready(), cloud.output().c_str());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = cloud.settings.cbegin(); it != cloud.settings.cend(); ++it)
            env.insert(it.key(), it.value());
        std::string line;
        // The program's run: the synthetic camera, no sound card (what it hears goes to a WAV
        // file, so the test can wait for the tone), the window recorder on the X server.
        const QString heardWav = work.path() + "/heard.wav";
        env.insert("KELO_CAMERA_SOURCE", "synthetic");
        env.insert("KELO_AUDIO_DEVICE", "file");
        env.remove("KELO_AUDIO_IN");
        env.insert("KELO_AUDIO_OUT", heardWav);
        env.insert("KELO_CAPTURER", "x11");

        QTemporaryDir dir;
        const QString rec = dir.path() + "/rec";
        {
            QDir().mkpath(dir.path() + "/config");
            QSettings settings(dir.path() + "/config/config.ini", QSettings::IniFormat);
            settings.setIniCodec("UTF-8");
            settings.setValue("userId", kUserId);
            settings.setValue("LastMeetingCode", kMeetingCode);
            settings.setValue("recordFilePath", rec);
            settings.setValue("LastHeartbeatTime", QDateTime::currentSecsSinceEpoch());
        }
        kelo::test::BoundProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), {"--meeting-record-child", dir.path()});
        QVERIFY(program.waitForStarted());
        const QByteArray codeLine = lineStartingWith(program, "code ");
        QVERIFY2(!codeLine.isEmpty(), "the program's meeting did not start");
        const std::string code = codeLine.mid(5).toStdString();

        const auto member = startMember(cloud, code, "9007199254745104",
                                        {"KELO_CAMERA_SOURCE=synthetic", "KELO_AUDIO_DEVICE", "KELO_AUDIO_IN",
                                         "KELO_AUDIO_OUT", "KELO_CAPTURER"});
        QVERIFY2(member->waitForLine("joined meeting ", line, std::chrono::seconds(90)), member->output().c_str());
        // The member's tone is heard by the program before its recording starts.
        QTRY_VERIFY_WITH_TIMEOUT(toneHeard(heardWav), 90000);
        program.write("go\n");
        const QByteArray recording = lineStartingWith(program, "recording ");
        QVERIFY2(!recording.isEmpty(), "the recording did not start");
        const QString folder = QFileInfo(QString::fromUtf8(recording.mid(10))).path();
        // 3 s recorded and both pieces written: the program dies.
        program.kill();
        QVERIFY(program.waitForFinished(30000));
        const QStringList pieces = QDir(folder).entryList(QDir::Files, QDir::Name);
        QVERIFY2(!pieces.filter(".kelodata").isEmpty() && !pieces.filter(".aac").isEmpty(), qPrintable(pieces.join(", ")));
        member->signal(SIGTERM);
        {
            // A status other than 0 (66: a ThreadSanitizer report) says why in its last lines.
            const int status = member->waitExit(std::chrono::seconds(90));
            QVERIFY2(status == 0, ("exit " + std::to_string(status) + "\n" + member->lastLines()).c_str());
        }
        QCOMPARE(cloud.stop(), 0);

        // The next start: the login's recovery joins the pieces.
        kelo::test::BoundProcess next;
        next.setProcessEnvironment(env);
        next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        next.start(QCoreApplication::applicationFilePath(), {"--recover-child", dir.path()});
        QVERIFY(next.waitForStarted());
        QVERIFY(next.waitForFinished(240000));
        const QByteArray said = next.readAllStandardOutput();
        QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("result ok"), said.constData());

        const QString mp4 = folder + "/会议视频.mp4";
        const QMap<QString, QString> audio = streamEntries(mp4, "a:0");
        const QMap<QString, QString> video = streamEntries(mp4, "v:0");
        QVERIFY2(!video.isEmpty(), "the recovered recording has no video track");
        QVERIFY2(!audio.isEmpty(), "the recovered recording has no audio track");
        QCOMPARE(video.value("codec_name"), QString("h264"));
        QCOMPARE(audio.value("codec_name"), QString("aac"));
        const double audioSeconds = audio.value("duration").toDouble();
        const double videoSeconds = video.value("duration").toDouble();
        const std::vector<int16_t> samples = decodedAudio(mp4, work.path() + "/audio.raw");
        const double snr = samples.size() > 2 * 16000u
                               ? toneSnrDb(samples, 16000 / 2, samples.size() - 16000, kToneHz, 16000)
                               : -100;
        qInfo("killed while recording, joined by the next start: audio %.2f s, video %.2f s; member's %.0f Hz tone in "
              "the recording: SNR %.1f dB; pieces %s",
              audioSeconds, videoSeconds, kToneHz, snr, qPrintable(pieces.join(", ")));
        QVERIFY2(audioSeconds >= 2.0 && videoSeconds >= 2.0,
                 qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(audioSeconds).arg(videoSeconds)));
        QVERIFY2(snr >= 10.0, qPrintable(QString::number(snr)));
        // The pieces went into the MP4 (the joined sound stays beside it).
        const QStringList left = QDir(folder).entryList(QDir::Files);
        QVERIFY2(left.filter(".kelodata").isEmpty() && left.filter(kAudioPrefix).isEmpty(), qPrintable(left.join(", ")));
        QSettings settings(dir.path() + "/config/config.ini", QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        QCOMPARE(settings.value("recording").toBool(), false);
#endif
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
            kelo::test::BoundProcess child;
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

    // The program killed (SIGKILL) at each stage of a local recording's life, ten times each at
    // different moments, then started again: the start joins what is left, and the video holds
    // every picture that was recorded, counted by ffprobe in the pieces before the join and in
    // the video after it. Runs are processes of their own on one settings file, as the program's
    // successive starts are.
    void killedAtEachStageLosesNothing_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("during recording") << "recording";
        QTest::newRow("during the recovery join") << "recovery join";
        QTest::newRow("during the join after a leave") << "join after leave";
    }

    void killedAtEachStageLosesNothing() {
        QFETCH(QString, stage);
        if (!haveTools())
            QSKIP("ffmpeg and ffprobe make and check the pieces and are not installed");
        std::unique_ptr<kelo::test::XvfbServer> server;
        std::unique_ptr<kelo::test::TestWindow> window;
        if (stage != "recovery join") {
            server = std::make_unique<kelo::test::XvfbServer>(1280, 720);
            if (!server->ok())
                QSKIP(server->error().c_str());
            window = std::make_unique<kelo::test::TestWindow>(kelo::constants::kMeetingWindowTitle.toStdString(), 0, 0,
                                                              640, 360);
            QVERIFY(window->ok());
        }
        QTemporaryDir cache;
        const QString aac = cache.path() + "/p.aac";
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:a", "aac", "-f",
                        "adts", aac}));
        if (stage == "recovery join")
            QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-frames:v", "20", "-c:v", "libx264",
                            "-preset", "ultrafast", "-bf", "0", "-g", "10", "-bsf:v",
                            "h264_metadata=fixed_frame_rate_flag=0", "-f", "h264", cache.path() + "/p.h264"}));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KELO_CAPTURER", "x11");
        env.insert("KELO_TEST_AAC", aac);
        // Where the kills landed: before the join replaced the video, while it removed the
        // pieces, or after it had ended.
        QMap<QString, int> landed;
        constexpr int kTrials = 10;
        for (int trial = 0; trial < kTrials; ++trial) {
            QTemporaryDir dir;
            const QString rec = dir.path() + "/rec";
            {
                QDir().mkpath(dir.path() + "/config");
                QSettings settings(dir.path() + "/config/config.ini", QSettings::IniFormat);
                settings.setIniCodec("UTF-8");
                settings.setValue("userId", kUserId);
                settings.setValue("LastMeetingCode", kMeetingCode);
                settings.setValue("recordFilePath", rec);
                settings.setValue("LastHeartbeatTime", QDateTime::currentSecsSinceEpoch());
            }
            QString folder;
            int expected = 0;
            auto countPieceFrames = [&] {
                const QStringList pieces = QDir(folder).entryList({"*.kelodata"}, QDir::Files, QDir::Name);
                int frames = 0;
                for (const QString& piece : pieces)
                    frames += probe(folder + "/" + piece, "stream=nb_read_frames", true, "h264").toInt();
                return frames;
            };
            kelo::test::BoundProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            if (stage == "recording") {
                child.start(QCoreApplication::applicationFilePath(), {"--record-child", "record", dir.path(), "2"});
                QVERIFY(child.waitForStarted());
                const QByteArray line = lineStartingWith(child, "recording ");
                QVERIFY2(!line.isEmpty(), "the recording did not start");
                folder = QFileInfo(QString::fromUtf8(line.mid(10))).path();
                // Not a wait for an effect: the kill comes at a moment of its own in each trial.
                QTest::qSleep(40 + trial * 73);
                child.kill();
                QVERIFY(child.waitForFinished(30000));
                expected = countPieceFrames();
                landed["while recording"]++;
            } else {
                if (stage == "recovery join") {
                    // Twelve pieces of 20 pictures left by a crash, in a settings file of an earlier
                    // version: the recording is known by "recording" and its path alone.
                    folder = rec + "/kelocode_" + kMeetingCode + "_2024.01.01_1.1.1";
                    QVERIFY(QDir().mkpath(folder));
                    for (int n = 1; n <= 12; ++n) {
                        const QString nn = QStringLiteral("%1").arg(n, 2, 10, QChar('0'));
                        QVERIFY(QFile::copy(cache.path() + "/p.h264", folder + "/" + kVideoPrefix + nn + ".kelodata"));
                        QVERIFY(QFile::copy(aac, folder + "/" + kAudioPrefix + nn + ".aac"));
                    }
                    QSettings settings(dir.path() + "/config/config.ini", QSettings::IniFormat);
                    settings.setIniCodec("UTF-8");
                    settings.setValue("ExitNormally", false);
                    settings.setValue("recording", true);
                    settings.setValue("NeedTipReturnMeeting", true);
                    settings.setValue("LastRecordingPath", folder + "/" + kVideoPrefix + "12.kelodata");
                    settings.sync();
                    expected = 12 * 20;
                    child.start(QCoreApplication::applicationFilePath(), {"--recover-child", dir.path()});
                    QVERIFY(child.waitForStarted());
                    QVERIFY(!lineStartingWith(child, "tip").isEmpty());
                } else {
                    child.start(QCoreApplication::applicationFilePath(), {"--record-child", "leave", dir.path(), "3"});
                    QVERIFY(child.waitForStarted());
                    QVERIFY2(!lineStartingWith(child, "stopped").isEmpty(), "the recording did not run");
                    QSettings settings(dir.path() + "/config/config.ini", QSettings::IniFormat);
                    settings.setIniCodec("UTF-8");
                    folder = QFileInfo(settings.value("LastRecordingPath").toString()).path();
                    expected = countPieceFrames();
                    child.write("go\n");
                }
                // Killed after a number of progress steps of its own, the last trials a little
                // later: from the first piece's conversion to the join's commit (twelve pieces
                // report 22 steps before the commit, three pieces 4).
                struct Kill {
                    int steps;
                    int laterMs;
                };
                static const Kill kRecoveryKills[kTrials] = {{1, 0},  {4, 0},  {7, 0},  {10, 0},  {13, 0},
                                                             {16, 0}, {19, 0}, {22, 0}, {22, 25}, {22, 80}};
                static const Kill kLeaveKills[kTrials] = {{0, 0}, {1, 0},  {2, 0},  {3, 0},   {4, 0},
                                                          {4, 5}, {4, 15}, {4, 40}, {4, 90}, {4, 200}};
                const Kill kill = (stage == "recovery join" ? kRecoveryKills : kLeaveKills)[trial];
                for (int step = 0; step < kill.steps; ++step) {
                    if (lineStartingWith(child, "progress").isEmpty())
                        break;
                }
                // Not a wait for an effect: the kill comes a moment after its step.
                if (kill.laterMs > 0)
                    QTest::qSleep(kill.laterMs);
                child.kill();
                QVERIFY(child.waitForFinished(30000));
                const QStringList left = QDir(folder).entryList(QDir::Files);
                landed[left.contains("kelo_temp_commit") ? "while committing"
                       : left.filter(".kelodata").isEmpty() ? "after the join"
                                                            : "before the join committed"]++;
            }
            QVERIFY2(expected > 0, qPrintable(folder));

            // The next start: the login's recovery joins whatever is left.
            kelo::test::BoundProcess next;
            next.setProcessEnvironment(env);
            next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            next.start(QCoreApplication::applicationFilePath(), {"--recover-child", dir.path()});
            QVERIFY(next.waitForStarted());
            QVERIFY(next.waitForFinished(240000));
            const QByteArray said = next.readAllStandardOutput();
            QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0, said.constData());

            const QString mp4 = folder + "/会议视频.mp4";
            const int frames = probe(mp4, "stream=nb_read_frames", true).toInt();
            const QStringList left = QDir(folder).entryList(QDir::Files);
            QVERIFY2(frames == expected,
                     qPrintable(QStringLiteral("trial %1: %2 of %3 pictures; left %4; the start said: %5")
                                    .arg(trial)
                                    .arg(frames)
                                    .arg(expected)
                                    .arg(left.join(", "), QString::fromUtf8(said))));
            QVERIFY2(left.filter(".kelodata").isEmpty() && left.filter("kelo_temp").isEmpty() &&
                         !left.contains("kelonum02.mp4"),
                     qPrintable(left.join(", ")));
            QSettings settings(dir.path() + "/config/config.ini", QSettings::IniFormat);
            settings.setIniCodec("UTF-8");
            QVERIFY(settings.value("UnjoinedRecordings").toStringList().isEmpty());
            QCOMPARE(settings.value("recording").toBool(), false);
        }
        QStringList summary;
        for (auto it = landed.cbegin(); it != landed.cend(); ++it)
            summary << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
        qInfo("%s: kills landed %s", qPrintable(stage), qPrintable(summary.join(", ")));
    }
};

} // namespace recording_real_test

int main(int argc, char** argv) {
    using namespace recording_real_test;
    if (argc == 3 && std::strcmp(argv[1], "--merge-child") == 0)
        return runMergeChild(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "--record-child") == 0)
        return runRecordChild(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), std::atoi(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "--recover-child") == 0)
        return runRecoverChild(QString::fromUtf8(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--meeting-record-child") == 0)
        return runMeetingRecordChild(QString::fromUtf8(argv[2]));
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    RecordingRealTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "recording_real_test.moc"
