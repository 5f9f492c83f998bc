// Local recording manager: the status requests and the record button, the disk check, the
// meeting folder and piece names, recording errors, the window followed, a hostile invite code,
// and the merge of a meeting's pieces with its progress dialog and questions: each join that
// gives no video told as itself, with its folder, and a retry only where it can succeed.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <secretstore/secret_store.h>

#include "media/recording/progress_dialog.h"
#include "media/recording/recording_button.h"
#include "media/recording/recording_manager.h"
#include "media/recording/recording_paths.h"
#include "shell/config/nc_config.h"
#include "shell/recovery/crashed_deal.h"
#include "shell/recovery/recording_lock.h"
#include "shell/recovery/recovery_merger.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/constants.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_title_bar.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace recording_manager_test {

namespace {

const QString kVideoPrefix = QStringLiteral("双击转换录制文件_");
const QString kAudioPrefix = QStringLiteral("会议音频_");
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
// Deadlines for a machine starved of CPU; a passing run waits only as long as the work takes.
// An effect of queued events (a dialog closing, a question asked):
constexpr int kEventWaitMs = 60000;
// A join of recording pieces by ffmpeg:
constexpr int kMergeWaitMs = 180000;
// One ffmpeg or ffprobe run that makes or reads a piece:
constexpr int kProcessWaitMs = 120000;

// The meeting library's recording calls, kept as lines.
class FakeMeeting : public IRecordingMeeting {
public:
    // Like the recorder, the files exist once their recordings have started.
    void startRecording(int64_t windowId, const std::string& path, int) override {
        calls << QStringLiteral("startRecording %1").arg(windowId);
        videoPaths << QString::fromStdString(path);
        QFile(videoPaths.last()).open(QIODevice::WriteOnly);
    }
    void stopRecording() override { calls << QStringLiteral("stopRecording"); }
    void startAudioRecording(const std::string& path, int) override {
        calls << QStringLiteral("startAudioRecording");
        audioPaths << QString::fromStdString(path);
        QFile(audioPaths.last()).open(QIODevice::WriteOnly);
    }
    void stopAudioRecording() override { calls << QStringLiteral("stopAudioRecording"); }
    void adjustRecording(int64_t windowId, const std::string& path, int) override {
        calls << QStringLiteral("adjustRecording %1 %2").arg(windowId).arg(QString::fromStdString(path));
    }
    std::vector<RecordableWindow> getWindowList() override { return windows; }
    QString getInviteCode() const override { return code; }
    quint64 getCurrentMeetingId() const override { return meetingId; }

    QStringList calls;
    QStringList videoPaths;
    QStringList audioPaths;
    std::vector<RecordableWindow> windows{{11, QStringLiteral("Other")},
                                          {42, kelo::constants::kMeetingWindowTitle},
                                          {43, kelo::constants::kMeetingWindowTitle}};
    QString code = QStringLiteral("123456789");
    quint64 meetingId = 7001;
};

QList<int> ints(const QSignalSpy& spy) {
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toInt();
    return out;
}

template <typename T>
T* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* t = qobject_cast<T*>(w))
                return t;
    return nullptr;
}

int countTopLevel(const QString& prefix) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName().startsWith(prefix) && w->isVisible())
            ++n;
    return n;
}

void closeAllTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName().startsWith("Convert") || w->objectName() == "RecordingErrorBox" ||
            w->objectName() == "RecordFolderPathBox")
            w->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The words the user reads: the program's catalogue, installed while the object lives.
struct Catalogue {
    QTranslator translator;
    bool loaded = false;
    Catalogue() {
        kelo::initResources();
        loaded = translator.load(QStringLiteral(":/translations/kelo_zh_CN.qm")) &&
                 QCoreApplication::installTranslator(&translator);
    }
    ~Catalogue() { QCoreApplication::removeTranslator(&translator); }
};

// No program on the machine opens a folder: no xdg-open and no browser on the path, none named
// by the environment; as it was when the object was made once it goes.
struct NoFolderOpener {
    QTemporaryDir emptyBin;
    QMap<QByteArray, QByteArray> kept;
    NoFolderOpener() {
        for (const char* name : {"PATH", "BROWSER", "DEFAULT_BROWSER"}) {
            if (qEnvironmentVariableIsSet(name))
                kept[name] = qgetenv(name);
            qunsetenv(name);
        }
        qputenv("PATH", emptyBin.path().toUtf8());
    }
    ~NoFolderOpener() {
        for (const char* name : {"PATH", "BROWSER", "DEFAULT_BROWSER"}) {
            if (kept.contains(name))
                qputenv(name, kept[name]);
            else
                qunsetenv(name);
        }
    }
};

bool haveFfmpeg() { return !QStandardPaths::findExecutable("ffmpeg").isEmpty(); }

// What a merge's box says: why, then the folder.
QString toldText(const QString& reason, const QString& folder) {
    return reason + "\n" + RecordingManger::tr("record folder line").arg(QDir::toNativeSeparators(folder));
}

// The reason as the manager words it: its own retry questions, else the merger's text.
QString reasonText(RecoveryMerger::JoinFailure why) {
    switch (why) {
    case RecoveryMerger::JoinFailure::Failed:
        return RecordingManger::tr("Convert ERR");
    case RecoveryMerger::JoinFailure::DiskFull:
        return RecordingManger::tr("Convert disk full");
    case RecoveryMerger::JoinFailure::TargetUnreadable:
        return RecordingManger::tr("Convert target unreadable");
    default:
        return RecoveryMerger::failureText(why);
    }
}

// Whether a box offers a second answer (the retry's cancel).
bool offersRetry(NCMessageBox* box) { return box->cancelButton() != nullptr && box->cancelButton()->isVisible(); }

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    return process.waitForFinished(kProcessWaitMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Piece pair NN as the recorder writes it: raw H.264 of 10 pictures and ADTS AAC. Made once by
// ffmpeg, then copied.
bool makePiecePair(const QString& folder, int number) {
    static QTemporaryDir cache;
    static bool made = false;
    const QString nn = QStringLiteral("%1").arg(number, 2, 10, QChar('0'));
    if (!made) {
        made = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-frames:v", "10", "-c:v", "libx264",
                       "-preset", "ultrafast", "-bf", "0", "-g", "10", "-bsf:v",
                       "h264_metadata=fixed_frame_rate_flag=0", "-f", "h264", cache.path() + "/piece.h264"}) &&
               ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:a", "aac", "-f",
                       "adts", cache.path() + "/piece.aac"});
        if (!made)
            return false;
    }
    const QString video = folder + "/" + kVideoPrefix + nn + ".kelodata";
    const QString audio = folder + "/" + kAudioPrefix + nn + ".aac";
    QFile::remove(video);
    QFile::remove(audio);
    return QFile::copy(cache.path() + "/piece.h264", video) && QFile::copy(cache.path() + "/piece.aac", audio);
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number of video frames in a file as ffprobe counts them; -1 when it cannot tell.
int videoFrames(const QString& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", path});
    if (!probe.waitForFinished(kProcessWaitMs) || probe.exitCode() != 0)
        return -1;
    bool ok = false;
    const int frames = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt(&ok);
    return ok ? frames : -1;
}

} // namespace

class RecordingManagerTest : public QObject {
    Q_OBJECT

    struct Fixture {
        QTemporaryDir dir;
        std::unique_ptr<NCConfig> config;
        FakeMeeting meeting;
        std::optional<qint64> freeBytes = 100 * kGiB;
        int diskAnswer = 0;
        int diskAsked = 0;
        QString chosenFolder;
        QStringList opened;
        bool stopAnswer = false;
        int stopAsked = 0;
        QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3));
        std::unique_ptr<RecordingManger> manager;

        // desktopOpens: folders are opened as the program opens them (the desktop's file browser).
        explicit Fixture(bool desktopOpens = false) {
            config = std::make_unique<NCConfig>(dir.path() + "/config/config.ini", QString(),
                                                secretstore::createFileStore((dir.path() + "/secrets").toStdString()));
            config->setRecordFilePath(dir.path() + "/rec");
            RecordingManger::Seams seams;
            seams.freeBytes = [this](const QString&) { return freeBytes; };
            seams.askDiskSpace = [this](const QString&) {
                ++diskAsked;
                return diskAnswer;
            };
            seams.chooseFolder = [this] { return chosenFolder; };
            if (!desktopOpens)
                seams.openFolder = [this](const QString& f) {
                    opened << f;
                    return true;
                };
            seams.askStopMerge = [this](QWidget*) {
                ++stopAsked;
                return stopAnswer;
            };
            seams.documentsFolder = [this] { return dir.path() + "/docs"; };
            seams.now = [this] { return now; };
            manager = std::make_unique<RecordingManger>(&meeting, config.get(), seams);
        }
        QString root() const { return dir.path() + "/rec"; }
    };

private slots:
    void cleanup() { closeAllTopLevel(); }

    // Status requests from each stored status, with and without the host right.
    void statusRequests_data() {
        QTest::addColumn<bool>("host");
        QTest::addColumn<bool>("recordingFirst");
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QList<int>>("announced");
        QTest::addColumn<QStringList>("calls");
        const QStringList none;
        const QStringList stop{"stopAudioRecording", "stopRecording"};
        // The sound first: the window recorder takes a while before its first picture.
        const QStringList start{"startAudioRecording", "startRecording 42"};
        QTest::newRow("host starts") << true << false << 1 << 1 << QList<int>{1} << start;
        QTest::newRow("host stops") << true << true << 0 << 0 << QList<int>{0, 0} << stop;
        QTest::newRow("stop after losing the host right") << false << true << 0 << 4 << QList<int>{0, 4} << stop;
        QTest::newRow("stop while not recording") << true << false << 0 << 0 << QList<int>{0, 0} << none;
        QTest::newRow("non-host click") << false << false << 4 << 4 << QList<int>{4} << none;
        QTest::newRow("allowed is announced only") << true << false << 5 << 0 << QList<int>{5} << none;
        QTest::newRow("paused look") << true << false << 2 << 2 << QList<int>{2} << none;
        QTest::newRow("continue the last recording") << true << false << 3 << 1 << QList<int>{1} << start;
    }
    void statusRequests() {
        QFETCH(bool, host);
        QFETCH(bool, recordingFirst);
        QFETCH(int, request);
        QFETCH(int, stored);
        QFETCH(QList<int>, announced);
        QFETCH(QStringList, calls);
        Fixture f;
        RecordingManger& m = *f.manager;
        QCOMPARE(m.getRecordingStatus(), 4);
        m.setEnabled(true);
        m.onRecordingStatusChange(0); // the host's button turns to "not recording"
        if (recordingFirst)
            m.onRecordingStatusChange(1);
        m.setEnabled(host);
        if (!recordingFirst && !host)
            QCOMPARE(m.getRecordingStatus(), 4);
        if (request == 3)
            f.config->setLastRecordingPath(f.root() + "/kept/" + kVideoPrefix + "04.kelodata");
        f.meeting.calls.clear();
        QSignalSpy status(&m, &RecordingManger::sigRecordingStatusChange);
        QSignalSpy toast(&m, &RecordingManger::sigToastMsg);
        m.onRecordingStatusChange(request);
        QCOMPARE(m.getRecordingStatus(), stored);
        QCOMPARE(ints(status), announced);
        QCOMPARE(f.meeting.calls, calls);
        QCOMPARE(toast.count(), calls.contains("stopRecording") ? 1 : 0);
        QCOMPARE(f.config->getRecording(), stored == 1);
        if (request == 3)
            QCOMPARE(f.meeting.videoPaths.last(), f.root() + "/kept/" + kVideoPrefix + "01.kelodata");
    }

    // The host right: given while disabled the button turns to 0 and the stored status stays 4;
    // taken during a recording the recording goes on.
    void permissionAndButton() {
        Fixture f;
        RecordingManger& m = *f.manager;
        RecordingButton button;
        connect(&m, &RecordingManger::sigRecordingStatusChange, &button, &RecordingButton::onStateChanged);
        connect(&button, &RecordingButton::sigStateChanged, &m, &RecordingManger::onRecordingStatusChange);
        m.updateUI();
        QCOMPARE(button.getState(), 4);
        QVERIFY(!button.getSmallTriangleBtn()->isEnabled());
        QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
        QCOMPARE(m.getRecordingStatus(), 4);
        QVERIFY(f.meeting.calls.isEmpty());

        m.updateRole(4);
        QCOMPARE(button.getState(), 0);
        QCOMPARE(m.getRecordingStatus(), 4);
        QVERIFY(button.getSmallTriangleBtn()->isEnabled());
        QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
        QCOMPARE(m.getRecordingStatus(), 1);
        QCOMPARE(button.getState(), 1);
        QCOMPARE(button.titleId(), QString("StopRecording"));

        m.updateRole(1);
        QCOMPARE(m.getRecordingStatus(), 1);
        QCOMPARE(f.meeting.calls.filter("stop").size(), 0);
        QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
        QCOMPARE(m.getRecordingStatus(), 4);
        QCOMPARE(button.getState(), 4);
        QCOMPARE(button.iconPath(), QString(":/theme/record_err.png"));

        QSignalSpy triangle(&button, SIGNAL(smallTriangleBtnClick()));
        button.onStateChanged(0);
        QTest::mouseClick(button.getSmallTriangleBtn(), Qt::LeftButton);
        QCOMPARE(triangle.count(), 1);
        for (QObject* child : button.findChildren<QPushButton*>())
            QVERIFY(!child->objectName().isEmpty());
    }

    // A recording folder that cannot be written: the click says so with the folder's path, makes
    // nothing, and leaves the button offering the start; once the folder can be written, the
    // next click records.
    void unwritableFolderIsTold_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file where the folder would be") << "file";
        QTest::newRow("folder on a read-only filesystem") << "read-only";
        QTest::newRow("this meeting's folder turned read-only") << "meeting read-only";
    }
    void unwritableFolderIsTold() {
        QFETCH(QString, kind);
        Catalogue catalogue;
        QVERIFY(catalogue.loaded);
        Fixture f;
        RecordingManger& m = *f.manager;
        QString blocked;  // the folder the user is told of
        QStringList unmount;
        const auto cleanup = qScopeGuard([&] {
            for (const QString& point : unmount)
                QProcess::execute("umount", {point});
        });
        // A read-only bind mount of a folder onto itself (root ignores file modes, not this).
        const auto mountReadOnly = [&](const QString& folder) {
            if (QProcess::execute("mount", {"--bind", folder, folder}) != 0)
                return false;
            unmount.prepend(folder);
            return QProcess::execute("mount", {"-o", "remount,bind,ro", folder}) == 0;
        };
        if (kind == "file") {
            QFile file(f.dir.path() + "/file");
            QVERIFY(file.open(QIODevice::WriteOnly));
            blocked = file.fileName() + "/rec";
        } else {
            blocked = f.root();
            QVERIFY(QDir().mkpath(blocked));
        }
        f.config->setRecordFilePath(blocked);
        RecordingButton button;
        connect(&m, &RecordingManger::sigRecordingStatusChange, &button, &RecordingButton::onStateChanged);
        connect(&button, &RecordingButton::sigStateChanged, &m, &RecordingManger::onRecordingStatusChange);
        m.updateRole(4);
        QCOMPARE(button.getState(), 0);
        if (kind == "meeting read-only") {
            // A recording in this meeting made its folder; then that folder became read-only.
            QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
            QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
            QCOMPARE(f.meeting.videoPaths.size(), 1);
            blocked = QFileInfo(f.meeting.videoPaths[0]).path();
        }
        if (kind != "file" && !mountReadOnly(blocked))
            QSKIP("a read-only mount needs the right to mount");
        const QStringList before = QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const int startsBefore = f.meeting.videoPaths.size();
        QSignalSpy toast(&m, &RecordingManger::sigToastMsg);
        for (int click = 1; click <= 2; ++click) {
            QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
            QVERIFY(m.getRecordingStatus() != 1);
            QCOMPARE(button.getState(), 0);
            QCOMPARE(button.titleId(), QString("record_begin"));
            QVERIFY(button.getSmallTriangleBtn()->isEnabled());
            QCOMPARE(toast.count(), click);
            const QString told = toast.last().at(0).toString();
            QVERIFY2(told.contains(blocked) && told.startsWith(QStringLiteral("录制文件夹无法写入")), qPrintable(told));
            QCOMPARE(f.meeting.videoPaths.size(), startsBefore);
            QVERIFY(!f.config->getRecording());
        }
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        if (kind == "file")
            QVERIFY(!QFileInfo::exists(blocked));

        // A folder that can be written: the next click records.
        for (const QString& point : unmount)
            QCOMPARE(QProcess::execute("umount", {point}), 0);
        unmount.clear();
        f.config->setRecordFilePath(f.dir.path() + "/writable");
        f.meeting.meetingId = 7002;
        QTest::mouseClick(button.getIconButton(), Qt::LeftButton);
        QCOMPARE(m.getRecordingStatus(), 1);
        QCOMPARE(button.getState(), 1);
        QCOMPARE(toast.count(), 2);
        QCOMPARE(f.meeting.videoPaths.size(), startsBefore + 1);
    }

    // The disk check before a start: enough, too little, unreadable; and the user's answers.
    void diskCheck_data() {
        QTest::addColumn<qint64>("freeBytes"); // -1: cannot be read
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("inChosen");
        QTest::newRow("5.01 GiB") << qint64(5.01 * kGiB) << 0 << QString() << false << true << false;
        QTest::newRow("2 TiB") << 2048 * kGiB << 0 << QString() << false << true << false;
        QTest::newRow("5 GiB exactly, cancel") << 5 * kGiB << 0 << QString() << true << false << false;
        QTest::newRow("800 MiB, continue") << 800 * 1024 * 1024LL << 1 << QString() << true << true << false;
        QTest::newRow("unreadable, cancel") << qint64(-1) << 0 << QString() << true << false << false;
        QTest::newRow("unreadable, continue") << qint64(-1) << 1 << QString() << true << true << false;
        QTest::newRow("low, new folder") << 2 * kGiB << 100 << QString("chosen") << true << true << true;
        QTest::newRow("low, chooser cancelled") << 2 * kGiB << 100 << QString() << true << false << false;
    }
    void diskCheck() {
        QFETCH(qint64, freeBytes);
        QFETCH(int, answer);
        QFETCH(QString, chosen);
        QFETCH(bool, asked);
        QFETCH(bool, started);
        QFETCH(bool, inChosen);
        Fixture f;
        f.freeBytes = freeBytes < 0 ? std::nullopt : std::optional<qint64>(freeBytes);
        f.diskAnswer = answer;
        if (!chosen.isEmpty())
            f.chosenFolder = f.dir.path() + "/" + chosen;
        f.manager->setEnabled(true);
        QSignalSpy status(f.manager.get(), &RecordingManger::sigRecordingStatusChange);
        f.manager->onRecordingStatusChange(1);
        QCOMPARE(f.diskAsked, asked ? 1 : 0);
        QCOMPARE(f.meeting.videoPaths.size(), started ? 1 : 0);
        QCOMPARE(f.manager->getRecordingStatus(), started ? 1 : 4);
        QCOMPARE(status.count(), started ? 1 : 0);
        if (inChosen)
            QVERIFY(f.meeting.videoPaths.first().startsWith(f.chosenFolder + "/kelocode_123456789_"));
        QCOMPARE(recording::diskCheckPasses(f.freeBytes), !asked);
    }

    // The real probe reads the volume of the nearest existing folder; a path that leads nowhere
    // cannot be read.
    void diskProbe() {
        QTemporaryDir dir;
        QVERIFY(recording::probeFreeBytes(dir.path() + "/not/yet/made").has_value());
        QVERIFY(!recording::probeFreeBytes(QString()).has_value());
        QCOMPARE(recording::describeFreeSpace(3 * kGiB).unit, QString(" GB"));
        QCOMPARE(recording::describeFreeSpace(kGiB).unit, QString(" MB"));
        QCOMPARE(recording::describeFreeSpace(1024 * kGiB + 1).unit, QString(" TB"));
    }

    // Folders and piece names: one folder per meeting, pieces 01, 02, ... up to 99 with the
    // joiner's names, a new folder for another meeting, and the documents folder by default.
    void foldersAndPieces() {
        Fixture f;
        RecordingManger& m = *f.manager;
        m.setEnabled(true);
        m.onRecordingStatusChange(1);
        m.onRecordingStatusChange(0);
        f.now = f.now.addSecs(60);
        m.onRecordingStatusChange(1);
        m.onRecordingStatusChange(0);
        QCOMPARE(f.meeting.videoPaths.size(), 2);
        const QString folder = f.root() + "/kelocode_123456789_2024.03.05_9.7.3";
        QCOMPARE(f.meeting.videoPaths[0], folder + "/" + kVideoPrefix + "01.kelodata");
        QCOMPARE(f.meeting.audioPaths[0], folder + "/" + kAudioPrefix + "01.aac");
        QCOMPARE(f.meeting.videoPaths[1], folder + "/" + kVideoPrefix + "02.kelodata");
        QCOMPARE(f.config->getLastRecordingPath(), f.meeting.videoPaths[1]);
        QCOMPARE(f.config->getLastRecordingMid(), quint64(7001));

        // Pieces from the tenth on keep two digits, as the joiner reads them.
        QVERIFY(QFile::remove(f.meeting.audioPaths.last())); // a lone video still takes its number
        for (int n = 2; n <= 11; ++n) {
            m.onRecordingStatusChange(1);
            m.onRecordingStatusChange(0);
        }
        QCOMPARE(QFileInfo(f.meeting.videoPaths.last()).fileName(), kVideoPrefix + "12.kelodata");
        QCOMPARE(QFileInfo(f.meeting.videoPaths[9]).fileName(), kVideoPrefix + "10.kelodata");

        // Another meeting gets its own folder.
        f.meeting.meetingId = 7002;
        f.now = f.now.addSecs(3600);
        m.onRecordingStatusChange(1);
        QCOMPARE(QFileInfo(f.meeting.videoPaths.last()).path(), f.root() + "/kelocode_123456789_2024.03.05_10.8.3");
        QCOMPARE(QFileInfo(f.meeting.videoPaths.last()).fileName(), kVideoPrefix + "01.kelodata");

        // No folder chosen: documents + "/KELO".
        Fixture g;
        g.config->setRecordFilePath(QString());
        g.manager->setEnabled(true);
        g.manager->onRecordingStatusChange(1);
        QVERIFY(g.meeting.videoPaths.first().startsWith(g.dir.path() + "/docs/KELO/kelocode_123456789_"));

        // A full folder refuses a new piece instead of overwriting one.
        QTemporaryDir full;
        for (int n = 1; n <= 99; ++n) {
            QFile file(full.path() + "/" + kVideoPrefix + QStringLiteral("%1.kelodata").arg(n, 2, 10, QChar('0')));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(recording::nextPiece(full.path()).number, 0);
    }

    // The folders the program makes for recordings are the user's alone (0700) whatever the
    // umask; a recording folder the user chose and made keeps its mode.
    void folderModes() {
        const mode_t umaskBefore = ::umask(022);
        const auto restore = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
        const auto mode = [](const QString& path) {
            struct stat info;
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };
        // A chosen root that does not exist yet: the program makes it and the meeting folder.
        {
            Fixture f;
            f.manager->setEnabled(true);
            f.manager->onRecordingStatusChange(1);
            QCOMPARE(f.meeting.videoPaths.size(), 1);
            QCOMPARE(mode(f.root()), 0700);
            QCOMPARE(mode(QFileInfo(f.meeting.videoPaths[0]).path()), 0700);
        }
        // The user's own root, readable by others, stays so; the meeting folder in it does not.
        {
            Fixture f;
            QVERIFY(QDir().mkpath(f.root()));
            QVERIFY(::chmod(QFile::encodeName(f.root()).constData(), 0755) == 0);
            f.manager->setEnabled(true);
            f.manager->onRecordingStatusChange(1);
            QCOMPARE(f.meeting.videoPaths.size(), 1);
            QCOMPARE(mode(f.root()), 0755);
            QCOMPARE(mode(QFileInfo(f.meeting.videoPaths[0]).path()), 0700);
        }
        // No folder chosen: documents and its KELO folder, made by the program, and the folder
        // opened by the record popup's look entry.
        {
            Fixture f;
            f.config->setRecordFilePath(QString());
            f.manager->setEnabled(true);
            f.manager->onRecordingStatusChange(1);
            QCOMPARE(f.meeting.videoPaths.size(), 1);
            QCOMPARE(mode(f.dir.path() + "/docs"), 0700);
            QCOMPARE(mode(f.dir.path() + "/docs/KELO"), 0700);
            QCOMPARE(mode(QFileInfo(f.meeting.videoPaths[0]).path()), 0700);
            Fixture g;
            g.manager->openRecordPathDir(QString());
            QCOMPARE(g.opened, QStringList{g.root()});
            QCOMPARE(mode(g.root()), 0700);
        }
    }

    // In a recording root that others may write (a shared folder the user chose), a meeting
    // folder somebody else made first, or a link put in its place, never receives the recording:
    // neither a new one nor the next piece of the meeting's recording.
    void foreignMeetingFolderIsNotUsed_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to another folder") << "link";
        QTest::newRow("folder of another user") << "owner";
    }
    void foreignMeetingFolderIsNotUsed() {
        QFETCH(QString, kind);
        if (kind == "owner" && ::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        Fixture f;
        QTemporaryDir other;
        QVERIFY(QDir().mkpath(f.root()));
        QVERIFY(::chmod(QFile::encodeName(f.root()).constData(), 01777) == 0);
        // Prepares the folder of the meeting at the fixture's present moment.
        const auto plant = [&] {
            const QString name = f.root() + "/kelocode_123456789_" + f.now.toString("yyyy.MM.dd_h.m.s");
            if (kind == "link")
                return QFile::link(other.path(), name);
            return QDir().mkdir(name) && ::chmod(QFile::encodeName(name).constData(), 0777) == 0 &&
                   ::chown(QFile::encodeName(name).constData(), 65534, 65534) == 0;
        };
        QVERIFY(plant());
        f.manager->setEnabled(true);
        f.manager->onRecordingStatusChange(1);
        QVERIFY(f.meeting.videoPaths.isEmpty());
        QVERIFY(f.meeting.audioPaths.isEmpty());
        QVERIFY(f.manager->getRecordingStatus() != 1);

        // A recording of the user's own, then a newer folder of the meeting made by somebody else:
        // the meeting's next piece goes on in the user's folder.
        f.now = f.now.addSecs(10);
        f.manager->onRecordingStatusChange(1);
        QCOMPARE(f.meeting.videoPaths.size(), 1);
        const QString own = QFileInfo(f.meeting.videoPaths[0]).path();
        f.manager->onRecordingStatusChange(0);
        f.now = f.now.addSecs(10);
        QVERIFY(plant());
        // The planted folder (or the folder its link leads to) is the newest one.
        const struct timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
        for (const QString& path : {f.root() + "/kelocode_123456789_" + f.now.toString("yyyy.MM.dd_h.m.s"), other.path()})
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0) == 0);
        f.manager->onRecordingStatusChange(1);
        QCOMPARE(f.meeting.videoPaths.size(), 2);
        QCOMPARE(QFileInfo(f.meeting.videoPaths[1]).path(), own);
        QVERIFY(QDir(other.path()).isEmpty());
    }

    // A hostile invite code names no other folder: no separators, no wildcards, bounded length,
    // and the folder stays inside the recording root.
    void hostileInviteCode_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("kept");
        QTest::newRow("parent folders") << "../../../etc/x" << "etcx";
        QTest::newRow("wildcards") << "*?[a]" << "a";
        QTest::newRow("backslashes and nul") << QString("a\\b") + QChar(0) + "c" << "abc";
        QTest::newRow("very long") << QString(300, 'z') << QString(recording::kMaxCodeLength, 'z');
        QTest::newRow("empty") << "" << "";
    }
    void hostileInviteCode() {
        QFETCH(QString, code);
        QFETCH(QString, kept);
        Fixture f;
        QVERIFY(QDir().mkpath(f.root() + "/other_meeting"));
        f.meeting.code = code;
        f.config->setLastRecordingMid(7001); // same meeting: an existing folder would be reused
        f.manager->setEnabled(true);
        f.manager->onRecordingStatusChange(1);
        QCOMPARE(f.meeting.videoPaths.size(), 1);
        const QString folder = QFileInfo(f.meeting.videoPaths.first()).path();
        QCOMPARE(QFileInfo(folder).path(), f.root());
        QCOMPARE(QFileInfo(folder).fileName(), "kelocode_" + kept + "_2024.03.05_9.7.3");
        QVERIFY(!folder.contains(".."));
    }

    // Errors 851 to 856 stop the recording and ask to go on; others are ignored.
    void recordingErrors_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("handled");
        for (int code : {849, 850, 851, 852, 853, 854, 855, 856, 857, 0, -851})
            QTest::newRow(QByteArray::number(code).constData()) << code << (code >= 851 && code <= 856);
    }
    void recordingErrors() {
        QFETCH(int, code);
        QFETCH(bool, handled);
        Fixture f;
        f.manager->setEnabled(true);
        f.manager->onRecordingStatusChange(1);
        f.meeting.calls.clear();
        f.manager->recordError(code);
        QCoreApplication::processEvents();
        if (!handled) {
            QCOMPARE(f.manager->getRecordingStatus(), 1);
            QVERIFY(f.meeting.calls.isEmpty());
            QVERIFY(!topLevel<NCMessageBox>("RecordingErrorBox"));
            return;
        }
        QVERIFY(f.manager->getRecordingStatus() != 1);
        QCOMPARE(f.meeting.calls, (QStringList{"stopAudioRecording", "stopRecording"}));
        NCMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = topLevel<NCMessageBox>("RecordingErrorBox")) != nullptr, kEventWaitMs);
        QCOMPARE(box->contentLabel()->text(), QString("recording.err.tip"));
        if (code == 851) {
            QTest::mouseClick(box->cancelButton(), Qt::LeftButton);
            QVERIFY(f.manager->getRecordingStatus() != 1);
        } else {
            QTest::mouseClick(box->mainButton(), Qt::LeftButton);
            QCOMPARE(f.manager->getRecordingStatus(), 1);
            QCOMPARE(QFileInfo(f.meeting.videoPaths.last()).fileName(), kVideoPrefix + "02.kelodata");
        }
    }

    // A full disk is named: the recording error on a volume without room, and a failed join
    // whose files do not fit in what is free; with room the usual texts stay.
    void fullDiskIsNamed() {
        Fixture f;
        f.freeBytes = 1024 * 1024;
        f.diskAnswer = 1; // record all the same
        f.manager->setEnabled(true);
        f.manager->onRecordingStatusChange(1);
        QCOMPARE(f.manager->getRecordingStatus(), 1);
        f.manager->recordError(851);
        NCMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = topLevel<NCMessageBox>("RecordingErrorBox")) != nullptr, kEventWaitMs);
        QCOMPARE(box->contentLabel()->text(), QString("recording.disk.full.tip"));
        QCOMPARE(f.manager->getRecordingStatus(), 0);
        closeAllTopLevel();

        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        const QString folder = f.root() + "/full";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(makePiecePair(folder, 1));
        // The join's first output cannot be made: it fails whatever the room.
        QVERIFY(QDir().mkpath(folder + "/kelo_temp.mp4"));
        QSignalSpy questions(f.manager.get(), &RecordingManger::sigMergeQuestion);
        Catalogue catalogue;
        QVERIFY(catalogue.loaded);
        for (const bool room : {false, true}) {
            f.freeBytes = room ? 100 * kGiB : recording::bytesToJoin(folder) - 1;
            f.manager->mergeFiles(folder + "/" + kVideoPrefix + "01.kelodata", false);
            QTRY_COMPARE_WITH_TIMEOUT(questions.count(), room ? 2 : 1, kMergeWaitMs);
            NCMessageBox* retry = topLevel<NCMessageBox>("ConvertErrorBox");
            QVERIFY(retry);
            QCOMPARE(retry->contentLabel()->text(),
                     toldText(RecordingManger::tr(room ? "Convert ERR" : "Convert disk full"), folder));
            QVERIFY(offersRetry(retry));
            closeAllTopLevel();
        }
        QVERIFY(QFileInfo::exists(folder + "/" + kVideoPrefix + "01.kelodata"));
    }

    // The folder's MP4 file cannot be read (damaged by another program): the join leaves it and
    // the pieces alone, and the question names that file, which has to go before a retry.
    void unreadableTargetIsNamed() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        Fixture f;
        const QString folder = f.root() + "/damaged";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(makePiecePair(folder, 1));
        const QByteArray damaged = QByteArray("\0\0\0\x18" "ftypisom", 12) + QByteArray(2000, 'x');
        QFile target(folder + "/会议视频.mp4");
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(damaged);
        target.close();
        QSignalSpy questions(f.manager.get(), &RecordingManger::sigMergeQuestion);
        f.manager->mergeFiles(folder + "/" + kVideoPrefix + "01.kelodata", false);
        QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 1, kMergeWaitMs);
        NCMessageBox* retry = topLevel<NCMessageBox>("ConvertErrorBox");
        QVERIFY(retry);
        QCOMPARE(retry->contentLabel()->text(), toldText(RecordingManger::tr("Convert target unreadable"), folder));
        QVERIFY(offersRetry(retry));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), damaged);
        QVERIFY(QFileInfo::exists(folder + "/" + kVideoPrefix + "01.kelodata"));
    }

    // The window recorded: the meeting window by its title, the screen while sharing or in full
    // screen, switched back afterwards.
    void windowFollowed() {
        Fixture f;
        RecordingManger& m = *f.manager;
        QCOMPARE(m.getWindowId(), 42);
        m.shareStateChange(true);
        QVERIFY(f.meeting.calls.isEmpty()); // not recording: nothing to re-target
        QCOMPARE(m.getWindowId(), 0);
        m.setEnabled(true);
        m.onRecordingStatusChange(1);
        QCOMPARE(f.meeting.calls.filter("startRecording").first(), QString("startRecording 0"));
        f.meeting.calls.clear();
        m.shareStateChange(false);
        m.windowsIdChange(0);
        m.windowsIdChange();
        QCOMPARE(f.meeting.calls, (QStringList{"adjustRecording 42 ", "adjustRecording 0 ", "adjustRecording 42 "}));
        f.meeting.windows = {{5, "Kelo_NCMeetingWidget "}, {6, "kelo_ncmeetingwidget"}};
        QCOMPARE(m.getWindowId(), 0);
    }

    // leave(): stops, hands the last piece to the merge once, and disables recording.
    void leaveWithoutRecording() {
        Fixture f;
        f.manager->setEnabled(true);
        QSignalSpy status(f.manager.get(), &RecordingManger::sigRecordingStatusChange);
        f.manager->leave();
        QCOMPARE(ints(status), QList<int>{4});
        QCOMPARE(countTopLevel("ProgressDialog"), 0);
        QVERIFY(!f.manager->isMerging());
    }

    // The recording holds its folder for as long as it writes there: a join asked meanwhile (a
    // piece opened from the file manager) fails alone and leaves the pieces; after the stop the
    // folder is free, and a recording in the same folder holds it again.
    void recordingHoldsItsFolder() {
        Fixture f;
        RecordingManger& m = *f.manager;
        m.setEnabled(true);
        m.onRecordingStatusChange(1);
        const QString piece = f.meeting.videoPaths.first();
        const QString folder = QFileInfo(piece).path();
        QVERIFY(RecordingLock::isRecordedInto(folder));
        QVERIFY(writeBytes(piece, "written so far"));
        QSignalSpy progress(&m, &RecordingManger::sigMergeProgress);
        const int id = m.mergeFiles(piece, false);
        QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 1, kEventWaitMs);
        QCOMPARE(progress[0], (QList<QVariant>{id, 101}));
        QVERIFY(!m.isMerging());
        QCOMPARE(readBytes(piece), QByteArray("written so far"));
        QVERIFY(!QFileInfo::exists(folder + "/会议视频.mp4"));
        closeAllTopLevel();

        m.onRecordingStatusChange(0);
        QVERIFY(!RecordingLock::isRecordedInto(folder));
        m.onRecordingStatusChange(1);
        QCOMPARE(QFileInfo(f.meeting.videoPaths.last()).path(), folder);
        QVERIFY(RecordingLock::isRecordedInto(folder));
        f.manager.reset();
        QVERIFY(!RecordingLock::isRecordedInto(folder));
    }

    // A meeting's pieces merged at leave(): the dialog follows the progress and closes at 100,
    // one question and one toast follow; a second merge refused meanwhile fails alone.
    void mergeAtLeave() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        Fixture f;
        RecordingManger& m = *f.manager;
        m.setEnabled(true);
        m.onRecordingStatusChange(1);
        const QString folder = QFileInfo(f.meeting.videoPaths.first()).path();
        // The recording is marked as not joined from its first piece on.
        QCOMPARE(f.config->getUnjoinedRecordings(), QStringList{f.meeting.videoPaths.first()});
        for (int n = 1; n <= 12; ++n)
            QVERIFY(makePiecePair(folder, n));
        QTemporaryDir other;
        QVERIFY(makePiecePair(other.path(), 1));
        QSignalSpy toast(&m, &RecordingManger::sigToastMsg);
        QSignalSpy questions(&m, &RecordingManger::sigMergeQuestion);
        QSignalSpy progress(&m, &RecordingManger::sigMergeProgress);
        m.leave();
        QVERIFY(m.isMerging());
        // Stopped, not joined yet: the mark stays, so a run that ends now leaves the join to
        // the next start.
        QCOMPARE(f.config->getRecording(), false);
        QCOMPARE(f.config->getUnjoinedRecordings(), QStringList{f.meeting.videoPaths.first()});
        ProgressDialog* first = topLevel<ProgressDialog>("ProgressDialog_1");
        QVERIFY(first);
        QCOMPARE(first->folderNameLabel()->toolTip(), QFileInfo(folder).fileName());
        QCOMPARE(first->pathLabel()->toolTip(), folder);

        // A second merge while the first runs (no event has run since leave(), so the first is
        // still running): its own dialog closes with its own failure, the first one's stays.
        QVERIFY(m.isMerging());
        const int second = m.mergeFiles(other.path() + "/" + kVideoPrefix + "01.kelodata", false);
        QCOMPARE(second, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!topLevel<ProgressDialog>("ProgressDialog_2"), kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m.isMerging(), kMergeWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 2, kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!topLevel<ProgressDialog>("ProgressDialog_1"), kEventWaitMs);
        std::map<int, std::pair<bool, QString>> asked;
        for (const QList<QVariant>& args : questions)
            asked[args.at(0).toInt()] = {args.at(1).toBool(), args.at(2).toString()};
        QCOMPARE(asked[1], std::make_pair(true, folder));
        QCOMPARE(asked[2], std::make_pair(false, other.path()));
        QVERIFY(QFileInfo::exists(other.path() + "/" + kVideoPrefix + "01.kelodata"));
        QCOMPARE(toast.count(), 1);
        for (const QList<QVariant>& args : progress)
            if (args.at(1).toInt() >= 100)
                QCOMPARE(args.at(1).toInt(), args.at(0).toInt() == 1 ? 100 : 101);
        QVERIFY(QFileInfo(folder + "/会议视频.mp4").size() > 0);
        QCOMPARE(videoFrames(folder + "/会议视频.mp4"), 120); // every piece once, 01 to 12
        QVERIFY(QDir(folder).entryList({"*.kelodata"}, QDir::Files).isEmpty());
        // Joined: nothing is marked any more.
        QVERIFY(f.config->getUnjoinedRecordings().isEmpty());

        NCMessageBox* done = topLevel<NCMessageBox>("ConvertFinishedBox");
        QVERIFY(done);
        QSignalSpy quit(&m, &RecordingManger::sigAppCanSafeQuit);
        QTest::mouseClick(done->mainButton(), Qt::LeftButton);
        QCOMPARE(f.opened, QStringList{folder});
        QCOMPARE(quit.count(), 1);
    }

    // Where nothing opens folders, the recording folder is shown instead: after a join that the
    // user asked to see (the question's OK), and from the record popup's look entry.
    void folderThatCannotBeOpenedIsShown_data() {
        QTest::addColumn<QString>("from");
        QTest::newRow("OK of the question after a join") << "question";
        QTest::newRow("look entry of the record popup") << "look entry";
    }
    void folderThatCannotBeOpenedIsShown() {
        QFETCH(QString, from);
        if (from == "question" && !haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        Catalogue catalogue;
        QVERIFY(catalogue.loaded);
        Fixture f(true);
        RecordingManger& m = *f.manager;
        const QString folder = f.root() + "/meeting 1";
        QVERIFY(QDir().mkpath(folder));
        if (from == "question")
            QVERIFY(makePiecePair(folder, 1));
        NoFolderOpener noOpener;
        QSignalSpy quit(&m, &RecordingManger::sigAppCanSafeQuit);
        if (from == "question") {
            QCOMPARE(m.mergeFiles(folder + "/" + kVideoPrefix + "01.kelodata", false), 1);
            NCMessageBox* done = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((done = topLevel<NCMessageBox>("ConvertFinishedBox")) != nullptr, kMergeWaitMs);
            QTest::mouseClick(done->mainButton(), Qt::LeftButton);
            QCOMPARE(quit.count(), 1);
        } else {
            m.setRecordPath(folder);
            m.openRecordPathDir();
        }
        NCMessageBox* shown = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((shown = topLevel<NCMessageBox>("RecordFolderPathBox")) != nullptr, kEventWaitMs);
        const QString text = shown->contentLabel()->text();
        QVERIFY2(text.contains(folder) && text.startsWith(QStringLiteral("无法打开文件夹")), qPrintable(text));
        // The path can be taken from the box.
        QVERIFY(shown->contentLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(shown->cancelButton() == nullptr || !shown->cancelButton()->isVisible());
        QTest::mouseClick(shown->mainButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!topLevel<NCMessageBox>("RecordFolderPathBox"), kEventWaitMs);
        QCOMPARE(quit.count(), from == "question" ? 1 : 0);
    }

    // Closing the dialog asks first: declining keeps the merge, accepting stops it with no
    // question after it; a failed merge asks to retry and the retry is a new merge.
    void stopAndRetry() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        Fixture f;
        RecordingManger& m = *f.manager;
        QVERIFY(QDir().mkpath(f.root() + "/m"));
        const QString folder = f.root() + "/m";
        for (int n = 1; n <= 6; ++n)
            QVERIFY(makePiecePair(folder, n));
        QSignalSpy questions(&m, &RecordingManger::sigMergeQuestion);
        const QString piece = folder + "/" + kVideoPrefix + "01.kelodata";
        QCOMPARE(m.mergeFiles(piece, false), 1);
        ProgressDialog* dialog = topLevel<ProgressDialog>("ProgressDialog_1");
        QVERIFY(dialog);
        f.stopAnswer = false;
        dialog->close();
        QCOMPARE(f.stopAsked, 1);
        QVERIFY(dialog->isVisible());
        f.stopAnswer = true;
        QPointer<ProgressDialog> guard(dialog);
        dialog->close();
        // The join's result may come while the closed dialog still waits for its deletion (the
        // stop can land as the join ends): run events without deleting anything until the merge
        // is over, so its result reaches the live dialog's handlers.
        QDeadlineTimer deadline(kMergeWaitMs);
        while (m.isMerging() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QVERIFY(!m.isMerging());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(questions.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kEventWaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(questions.count(), 0);
        // Stopped or already done: never a mix.
        const bool joined = QFileInfo::exists(folder + "/会议视频.mp4");
        QCOMPARE(QDir(folder).entryList({"*.kelodata"}, QDir::Files).size(), joined ? 0 : 6);

        // A join that fails (its first output cannot be made): failure question, then a retry
        // with a new dialog.
        Catalogue catalogue;
        QVERIFY(catalogue.loaded);
        const QString failing = f.root() + "/failing";
        QVERIFY(QDir().mkpath(failing + "/kelo_temp.mp4"));
        QVERIFY(makePiecePair(failing, 1));
        QCOMPARE(m.mergeFiles(failing + "/" + kVideoPrefix + "01.kelodata", false), 2);
        QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 1, kMergeWaitMs);
        QCOMPARE(questions.first().at(1).toBool(), false);
        NCMessageBox* retry = topLevel<NCMessageBox>("ConvertErrorBox");
        QVERIFY(retry);
        QCOMPARE(retry->contentLabel()->text(), toldText(RecordingManger::tr("Convert ERR"), failing));
        QTest::mouseClick(retry->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 2, kMergeWaitMs);
        QCOMPARE(questions.at(1).at(0).toInt(), 3);
        QCOMPARE(m.mergeFiles(QString(), false), 0);
    }

    // Joins refused or failing for a known reason: each is told as itself with its folder, and
    // the retry is offered only where trying again can succeed; 确定 on any other starts nothing.
    void joinFailuresToldAsThemselves_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("why");
        QTest::newRow("folder recorded into") << "recorded" << int(RecoveryMerger::JoinFailure::FolderRecorded);
        QTest::newRow("folder gone") << "gone" << int(RecoveryMerger::JoinFailure::FolderGone);
        QTest::newRow("folder is a link") << "link folder" << int(RecoveryMerger::JoinFailure::HoldsLinks);
        QTest::newRow("folder holds a link") << "link inside" << int(RecoveryMerger::JoinFailure::HoldsLinks);
        QTest::newRow("no piece left") << "empty" << int(RecoveryMerger::JoinFailure::NothingToJoin);
        QTest::newRow("not a piece") << "not a piece" << int(RecoveryMerger::JoinFailure::NotARecording);
        QTest::newRow("pieces the joiner cannot read") << "damaged" << int(RecoveryMerger::JoinFailure::Failed);
    }
    void joinFailuresToldAsThemselves() {
        QFETCH(QString, situation);
        QFETCH(int, why);
        Catalogue catalogue;
        QVERIFY(catalogue.loaded);
        Fixture f;
        RecordingManger& m = *f.manager;
        QString folder = f.root() + "/meeting";
        QString piece = folder + "/" + kVideoPrefix + "01.kelodata";
        QVERIFY(QDir().mkpath(folder));
        if (situation == "recorded") {
            m.setEnabled(true);
            m.onRecordingStatusChange(1);
            piece = f.meeting.videoPaths.first();
            folder = QFileInfo(piece).path();
        } else if (situation == "gone") {
            folder = f.root() + "/gone";
            piece = folder + "/" + kVideoPrefix + "01.kelodata";
        } else if (situation == "link folder") {
            QVERIFY(writeBytes(piece, "piece"));
            QVERIFY(QFile::link(folder, f.root() + "/linked"));
            folder = f.root() + "/linked";
            piece = folder + "/" + kVideoPrefix + "01.kelodata";
        } else if (situation == "link inside") {
            QVERIFY(writeBytes(piece, "piece"));
            QVERIFY(QFile::link(f.dir.path() + "/elsewhere.mp4", folder + "/会议视频.mp4"));
        } else if (situation == "not a piece") {
            piece = folder + "/notes.kelodata";
            QVERIFY(writeBytes(piece, "notes"));
        } else if (situation == "damaged") {
            QVERIFY(writeBytes(piece, QByteArray(4096, '\x5a')));
            QVERIFY(writeBytes(folder + "/" + kAudioPrefix + "01.aac", QByteArray(4096, '\x11')));
        }
        const QByteArray before = readBytes(piece);
        QSignalSpy questions(&m, &RecordingManger::sigMergeQuestion);
        const int id = m.mergeFiles(piece, false);
        QVERIFY(id > 0);
        QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 1, kMergeWaitMs);
        QCOMPARE(questions.first(), (QList<QVariant>{id, false, folder}));
        NCMessageBox* box = topLevel<NCMessageBox>("ConvertErrorBox");
        QVERIFY(box);
        const auto reason = static_cast<RecoveryMerger::JoinFailure>(why);
        QCOMPARE(box->contentLabel()->text(), toldText(reasonText(reason), folder));
        QCOMPARE(offersRetry(box), RecoveryMerger::canRetry(reason));
        QCOMPARE(readBytes(piece), before);

        QTest::mouseClick(box->mainButton(), Qt::LeftButton);
        if (RecoveryMerger::canRetry(reason)) {
            QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 2, kMergeWaitMs);
            QCOMPARE(questions.at(1).at(0).toInt(), id + 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!topLevel<NCMessageBox>("ConvertErrorBox"), kEventWaitMs);
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            QCOMPARE(questions.count(), 1);
            QCOMPARE(countTopLevel("ProgressDialog"), 0);
            QVERIFY(!m.isMerging());
        }
    }

    // A piece handed over while its folder is joined: told that the join runs, never as a
    // failure; the join goes on and says once that it succeeded. A piece of another folder
    // handed over meanwhile is told that another join runs, with no retry that would fail again.
    void handOverDuringTheFoldersJoin() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        Catalogue catalogue;
        QVERIFY(catalogue.loaded);
        Fixture f;
        RecordingManger& m = *f.manager;
        const QString folder = f.root() + "/meeting";
        QVERIFY(QDir().mkpath(folder));
        for (int n = 1; n <= 12; ++n)
            QVERIFY(makePiecePair(folder, n));
        const QString other = f.root() + "/other";
        QVERIFY(QDir().mkpath(other));
        QVERIFY(makePiecePair(other, 1));
        QSignalSpy questions(&m, &RecordingManger::sigMergeQuestion);
        QCOMPARE(m.mergeFiles(folder + "/" + kVideoPrefix + "01.kelodata", false), 1);
        // No event has run since: the join is still on.
        QVERIFY(m.isMerging());
        QCOMPARE(m.mergeFiles(folder + "/" + kVideoPrefix + "05.kelodata", true), 0);
        QCOMPARE(m.mergeFiles(folder + "/" + kVideoPrefix + "06.kelodata", false), 0);
        NCMessageBox* busy = topLevel<NCMessageBox>("ConvertBusyBox");
        QVERIFY(busy);
        QCOMPARE(busy->contentLabel()->text(),
                 toldText(RecoveryMerger::failureText(RecoveryMerger::JoinFailure::FolderBusy), folder));
        QVERIFY(!offersRetry(busy));
        const int second = m.mergeFiles(other + "/" + kVideoPrefix + "01.kelodata", false);
        QCOMPARE(second, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!m.isMerging(), kMergeWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 2, kEventWaitMs);
        std::map<int, std::pair<bool, QString>> asked;
        for (const QList<QVariant>& args : questions)
            asked[args.at(0).toInt()] = {args.at(1).toBool(), args.at(2).toString()};
        QCOMPARE(asked[1], std::make_pair(true, folder));
        QCOMPARE(asked[2], std::make_pair(false, other));
        NCMessageBox* refused = topLevel<NCMessageBox>("ConvertErrorBox");
        QVERIFY(refused);
        QCOMPARE(refused->contentLabel()->text(),
                 toldText(RecoveryMerger::failureText(RecoveryMerger::JoinFailure::OtherJoinRuns), other));
        QVERIFY(!offersRetry(refused));
        QVERIFY(topLevel<NCMessageBox>("ConvertFinishedBox"));
        QCOMPARE(videoFrames(folder + "/会议视频.mp4"), 120);
        QVERIFY(QFileInfo::exists(other + "/" + kVideoPrefix + "01.kelodata"));
    }

    // The recording's folder renamed or removed while the recorder writes there: the leave says
    // that the folder is gone and names it, offers no retry, and its mark goes, so that no later
    // start tries it again. Renamed, its pieces stay as they are in the new place.
    void folderGoneWhileRecordingIsToldAtLeave_data() {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("renamed") << true;
        QTest::newRow("removed") << false;
    }
    void folderGoneWhileRecordingIsToldAtLeave() {
        QFETCH(bool, renamed);
        Catalogue catalogue;
        QVERIFY(catalogue.loaded);
        Fixture f;
        RecordingManger& m = *f.manager;
        m.setEnabled(true);
        m.onRecordingStatusChange(1);
        const QString piece = f.meeting.videoPaths.first();
        const QString folder = QFileInfo(piece).path();
        QVERIFY(writeBytes(piece, "written so far"));
        QCOMPARE(f.config->getUnjoinedRecordings(), QStringList{piece});
        const QString moved = f.root() + "/moved away";
        if (renamed)
            QVERIFY(QDir().rename(folder, moved));
        else
            QVERIFY(QDir(folder).removeRecursively());
        QSignalSpy questions(&m, &RecordingManger::sigMergeQuestion);
        m.leave();
        QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 1, kEventWaitMs);
        QCOMPARE(questions.first().at(1).toBool(), false);
        NCMessageBox* box = topLevel<NCMessageBox>("ConvertErrorBox");
        QVERIFY(box);
        QCOMPARE(box->contentLabel()->text(),
                 toldText(RecoveryMerger::failureText(RecoveryMerger::JoinFailure::FolderGone), folder));
        QVERIFY(!offersRetry(box));
        QVERIFY(f.config->getUnjoinedRecordings().isEmpty());
        if (renamed)
            QCOMPARE(readBytes(moved + "/" + QFileInfo(piece).fileName()), QByteArray("written so far"));

        // The next start finds nothing to try.
        CrashedDeal deal(f.config.get());
        QSignalSpy merges(&deal, &CrashedDeal::sigMergeRecording);
        deal.dealCrashed("1001");
        QCOMPARE(merges.count(), 0);
    }

    // One piece opened during a meeting: piece NN gives "会议视频_NN.mp4" and keeps the piece.
    void singlePiece() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        Fixture f;
        QTemporaryDir dir;
        QVERIFY(makePiecePair(dir.path(), 3));
        QSignalSpy questions(f.manager.get(), &RecordingManger::sigMergeQuestion);
        f.manager->mergeFiles(dir.path() + "/" + kVideoPrefix + "03.kelodata", true);
        QTRY_VERIFY_WITH_TIMEOUT(questions.count() == 1, kMergeWaitMs);
        QCOMPARE(questions.first().at(1).toBool(), true);
        QVERIFY(QFileInfo(dir.path() + "/会议视频_03.mp4").size() > 0);
        QVERIFY(QFileInfo::exists(dir.path() + "/" + kVideoPrefix + "03.kelodata"));
    }

    // The dialog: its value, percent text, closing at 100 without a question, long paths elided.
    void progressDialog() {
        const QString longPath = "/tmp/" + QString(120, 'x') + "/kelocode_1_2024";
        ProgressDialog dialog(longPath);
        int asked = 0;
        dialog.setAskStop([&](QWidget*) {
            ++asked;
            return false;
        });
        dialog.show();
        QCOMPARE(dialog.size(), QSize(450, 174));
        QVERIFY(dialog.pathLabel()->text().endsWith(QChar(0x2026)));
        QCOMPARE(dialog.pathLabel()->toolTip(), longPath);
        QCOMPARE(dialog.folderNameLabel()->text(), QString("kelocode_1_2024"));
        dialog.setProgressValue(40);
        QCOMPARE(dialog.progressBar()->value(), 40);
        QCOMPARE(dialog.percentLabel()->text(), QString("40%"));
        QTest::mouseClick(dialog.titleBar()->closeButton(), Qt::LeftButton);
        QCOMPARE(asked, 1);
        QVERIFY(dialog.isVisible());
        QSignalSpy cancel(&dialog, &ProgressDialog::sigCancel);
        dialog.setProgressValue(100);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(asked, 1);
        QCOMPARE(cancel.count(), 0);
        const QImage picture = dialog.grab().toImage();
        QCOMPARE(QColor(picture.pixel(200, 20)), QColor(248, 248, 248));
    }
};

} // namespace recording_manager_test

int main(int argc, char** argv) {
    using namespace recording_manager_test;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    RecordingManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "recording_manager_test.moc"
