// Crash recovery of local recordings: the decision after a login on what the previous run left in
// the settings, the return to the meeting, the heartbeat, the checks of the stored recording path
// and the join of real recording pieces through a stand-in of the windows.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <secretstore/secret_store.h>
#include <support/manual_clock.h>

#include "shell/config/nc_config.h"
#include "shell/recovery/crash_recovery.h"
#include "shell/recovery/crashed_deal.h"
#include "shell/recovery/recording_lock.h"
#include "shell/recovery/recovery_merger.h"

#include <QtTest>

namespace crash_recovery_test {

namespace {

const QString kPiecePrefix = QStringLiteral("双击转换录制文件_");
const QString kAudioPrefix = QStringLiteral("会议音频_");
constexpr qint64 kNow = kelo::test::ManualClock::kDefaultWallMs / 1000;

// What the previous run left in the settings file.
struct LastRun {
    bool exitNormally = false;
    qint64 heartbeatAge = 20;
    QString userId = QStringLiteral("1001");
    QString meetingCode = QStringLiteral("123456789");
    bool recording = true;
    bool needTip = true;
    bool pwdNeed = false;
    QString recordingPath = QStringLiteral("/recordings/kelo_会议号_123456789/双击转换录制文件_01.kelodata");
    // Recordings marked as not yet joined; an older settings file has none.
    QStringList unjoined;
};

// A value as the settings file holds it now.
QVariant stored(const QString& dir, const QString& key) {
    QSettings settings(dir + "/config/config.ini", QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    return settings.value(key);
}

std::unique_ptr<NCConfig> openAfter(const QString& dir, const LastRun& run) {
    {
        QDir().mkpath(dir + "/config");
        QSettings settings(dir + "/config/config.ini", QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue("ExitNormally", run.exitNormally);
        settings.setValue("LastHeartbeatTime", kNow - run.heartbeatAge);
        if (!run.userId.isNull())
            settings.setValue("userId", run.userId);
        settings.setValue("LastMeetingCode", run.meetingCode);
        settings.setValue("recording", run.recording);
        settings.setValue("NeedTipReturnMeeting", run.needTip);
        settings.setValue("LastMeetingPwdNeed", run.pwdNeed);
        settings.setValue("LastRecordingPath", run.recordingPath);
        if (!run.unjoined.isEmpty())
            settings.setValue("UnjoinedRecordings", run.unjoined);
        settings.sync();
    }
    return std::make_unique<NCConfig>(dir + "/config/config.ini", QString(),
                                      secretstore::createFileStore((dir + "/secrets").toStdString()));
}

// The windows as the recovery sees them: every call is kept as one line.
class FakeUi : public ICrashRecoveryUi {
public:
    QStringList calls;
    QList<int> progress;
    void showRecoveryTip() override { calls << "tip"; }
    void showJoinWidget(const QString& code) override { calls << "join widget " + code; }
    void rejoinMeeting(const QString& code, const QString& password) override {
        calls << "rejoin " + code + " [" + password + "]";
    }
    void resumeRecording() override { calls << "resume"; }
    void showMergeProgress(const QString& folder) override { calls << "progress dialog " + folder; }
    void setMergeProgress(int percent) override { progress << percent; }
    void showMergeResult(const QString& folder, const QString& mp4, bool ok) override {
        calls << QStringLiteral("result %1 %2 %3").arg(folder, mp4, ok ? "ok" : "failed");
    }
    // A failure for no known reason reads as the plain failure; any other names its reason.
    void showMergeFailure(const QString& folder, const QString& mp4, RecoveryMerger::JoinFailure why) override {
        calls << QStringLiteral("result %1 %2 %3")
                     .arg(folder, mp4,
                          why == RecoveryMerger::JoinFailure::Failed
                              ? "failed"
                              : QMetaEnum::fromType<RecoveryMerger::JoinFailure>().valueToKey(int(why)));
    }
};

// The run after a crash during a recording whose heartbeat is long gone: the login joins the
// recording at recordingPath.
struct StaleCrash {
    explicit StaleCrash(const QString& recordingPath, const QStringList& unjoined = {}) {
        LastRun run;
        run.heartbeatAge = 4000;
        run.recordingPath = recordingPath;
        run.unjoined = unjoined;
        config = openAfter(home.path(), run);
        deal = std::make_unique<CrashedDeal>(config.get());
        recovery = std::make_unique<CrashRecovery>(deal.get(), &ui);
    }
    QTemporaryDir home;
    std::unique_ptr<NCConfig> config;
    std::unique_ptr<CrashedDeal> deal;
    FakeUi ui;
    std::unique_ptr<CrashRecovery> recovery;
};

bool haveFfmpeg() { return !QStandardPaths::findExecutable("ffmpeg").isEmpty(); }

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    // Real work, which a loaded machine can hold off for many seconds.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// One recorded piece pair NN in folder, as the recorder writes it: raw H.264 and ADTS AAC. The
// pair is made by ffmpeg once per run and copied for every number: each ffmpeg run takes
// seconds on a loaded machine, and the pieces' content does not depend on their number.
bool makePiecePair(const QString& folder, int number) {
    static QTemporaryDir made;
    static bool ready = false;
    const QString video = made.path() + "/piece.h264";
    const QString audio = made.path() + "/piece.aac";
    if (!ready) {
        ready = made.isValid() &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "libx264", "-preset",
                        "ultrafast", "-bf", "0", "-g", "10", "-bsf:v", "h264_metadata=fixed_frame_rate_flag=0", "-f",
                        "h264", video}) &&
                ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:a", "aac", "-f",
                        "adts", audio});
        if (!ready)
            return false;
    }
    const QString nn = QStringLiteral("%1").arg(number, 2, 10, QChar('0'));
    const QString videoCopy = folder + "/" + kPiecePrefix + nn + ".kelodata";
    const QString audioCopy = folder + "/" + kAudioPrefix + nn + ".aac";
    QFile::remove(videoCopy);
    QFile::remove(audioCopy);
    return QFile::copy(video, videoCopy) && QFile::copy(audio, audioCopy);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class CrashRecoveryTest : public QObject {
    Q_OBJECT
private slots:
    // What the previous run left (settings and pieces on disk) and what the login decides: no
    // action, a join of the recording at once, or the offer to return. Pieces that are not joined
    // yet are joined whatever way the run ended; only a recording the run died in may be resumed.
    void decisionAfterLogin_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("meetingId");
        QTest::addColumn<QString>("outcome"); // "none", "merge" or "tip"
        QTest::newRow("ended normally, pieces not joined") << "exit normally" << qint64(88888888) << "merge";
        QTest::newRow("ended normally, recording joined") << "exit normally, joined" << qint64(88888888) << "none";
        QTest::newRow("crashed without recording") << "not recording" << qint64(88888888) << "none";
        QTest::newRow("heartbeat 300 s old") << "age 300" << qint64(88888888) << "tip";
        QTest::newRow("heartbeat 301 s old") << "age 301" << qint64(88888888) << "merge";
        QTest::newRow("another account") << "user 1002" << qint64(88888888) << "merge";
        QTest::newRow("no user stored") << "no user" << qint64(88888888) << "merge";
        QTest::newRow("no meeting code") << "no code" << qint64(88888888) << "merge";
        QTest::newRow("meeting gone") << "" << qint64(2001) << "merge";
        QTest::newRow("meeting query failed") << "" << qint64(3) << "merge";
        QTest::newRow("meeting still there") << "" << qint64(2002) << "tip";
        // Declined in the run that died while joining: the join is done now.
        QTest::newRow("return declined, join killed") << "no tip" << qint64(88888888) << "merge";
        // The join after a leave ran when the run ended: "recording" was already false.
        QTest::newRow("join after a leave killed") << "left" << qint64(88888888) << "merge";
        QTest::newRow("join after a leave cut by a quit") << "left, exit normally" << qint64(88888888) << "merge";
        QTest::newRow("join after a leave committed") << "left, joined" << qint64(88888888) << "none";
    }

    void decisionAfterLogin() {
        QFETCH(QString, change);
        QFETCH(qint64, meetingId);
        QFETCH(QString, outcome);
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        LastRun run;
        // The recording's folder with its piece, as the recorder leaves it.
        const QString folder = dir.path() + "/rec/kelo_会议号_123456789_2026.12.14_9.5.7";
        QVERIFY(QDir().mkpath(folder));
        run.recordingPath = folder + "/" + kPiecePrefix + "01.kelodata";
        if (!change.endsWith("joined"))
            QVERIFY(writeFile(run.recordingPath, "piece"));
        if (change.startsWith("exit normally") || change == "left, exit normally")
            run.exitNormally = true;
        if (change == "not recording" || change.startsWith("left"))
            run.recording = false;
        if (change.startsWith("left"))
            run.unjoined = QStringList{run.recordingPath};
        if (change.startsWith("age "))
            run.heartbeatAge = change.mid(4).toLongLong();
        if (change == "user 1002")
            run.userId = "1002";
        if (change == "no user")
            run.userId = QString();
        if (change == "no code")
            run.meetingCode.clear();
        if (change == "no tip")
            run.needTip = false;
        auto config = openAfter(dir.path(), run);
        CrashedDeal deal(config.get());
        QStringList queried;
        deal.setMeetingCodeQuery([&](const QString& code, const CrashedDeal::MeetingCodeAnswer& answer) {
            queried << code;
            answer(static_cast<quint64>(meetingId));
        });
        QSignalSpy merges(&deal, &CrashedDeal::sigMergeRecording);
        QSignalSpy tips(&deal, &CrashedDeal::sigShowRecoveryTip);

        deal.dealCrashed(change == "no user" ? QString("") : QString("1001"));

        QCOMPARE(merges.count(), outcome == "merge" ? 1 : 0);
        QCOMPARE(tips.count(), outcome == "tip" ? 1 : 0);
        QCOMPARE(deal.isRejoinPending(), outcome == "tip");
        if (outcome == "merge") {
            QCOMPARE(merges[0][0].toString(), run.recordingPath);
            QCOMPARE(merges[0][1].toBool(), false);
        }
        // The meeting is looked up only when a return is possible at all.
        const bool asked = change.isEmpty() || change == "age 300" || change == "no tip";
        QCOMPARE(queried, asked ? QStringList{run.meetingCode} : QStringList{});
        // A recording found joined is forgotten: nothing marks it any more.
        if (change.endsWith("joined")) {
            QVERIFY(stored(dir.path(), "UnjoinedRecordings").toStringList().isEmpty());
            QCOMPARE(stored(dir.path(), "recording").toBool(), false);
        }
        // A later login in the same run takes the same decision.
        deal.dealCrashed("1001");
        QCOMPARE(merges.count() + tips.count(), outcome == "none" ? 0 : 2);
    }

    // The adapter answers a code query later, on the GUI thread: the decision waits for the answer,
    // and an answer that comes after a newer login (or twice) decides nothing.
    void decisionWaitsForALateAnswer() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        auto config = openAfter(dir.path(), LastRun{});
        CrashedDeal deal(config.get());
        QList<CrashedDeal::MeetingCodeAnswer> answers;
        deal.setMeetingCodeQuery(
            [&](const QString&, const CrashedDeal::MeetingCodeAnswer& answer) { answers << answer; });
        QSignalSpy merges(&deal, &CrashedDeal::sigMergeRecording);
        QSignalSpy tips(&deal, &CrashedDeal::sigShowRecoveryTip);

        deal.dealCrashed("1001");
        QCOMPARE(answers.size(), 1);
        QCOMPARE(merges.count() + tips.count(), 0);
        answers[0](quint64(5000000001));
        QCOMPARE(tips.count(), 1);
        QVERIFY(deal.isRejoinPending());
        answers[0](quint64(5000000001));
        QCOMPARE(tips.count(), 1);

        // Signed out and in as another account while the first answer is on its way: only the
        // second login's decision counts.
        deal.closeRecover();
        const int mergesBefore = merges.count();
        deal.dealCrashed("1001");
        QCOMPARE(answers.size(), 2);
        deal.dealCrashed("1002");
        QCOMPARE(merges.count(), mergesBefore + 1);
        answers[1](quint64(5000000001));
        QCOMPARE(tips.count(), 1);
        QVERIFY(!deal.isRejoinPending());
    }

    void returnToTheMeetingResumesTheRecording() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        auto config = openAfter(dir.path(), LastRun{});
        CrashedDeal deal(config.get());
        deal.setMeetingCodeQuery([](const QString&, const CrashedDeal::MeetingCodeAnswer& answer) { answer(quint64(5000000001)); });
        FakeUi ui;
        CrashRecovery recovery(&deal, &ui);
        deal.dealCrashed("1001");
        QCOMPARE(ui.calls, QStringList{"tip"});

        recovery.returnChosen();
        QCOMPARE(ui.calls.last(), QStringLiteral("rejoin 123456789 []"));
        QVERIFY(stored(dir.path(), "LastMeetingCode").toString().isEmpty());
        QCOMPARE(stored(dir.path(), "LastMeetingPwdNeed").toBool(), false);

        // Another meeting joined first: the recording waits for the right one.
        deal.joinMeetingRes("987654321");
        QVERIFY(deal.isRejoinPending());
        QCOMPARE(ui.calls.size(), 2);
        deal.joinMeetingRes("123456789");
        QCOMPARE(ui.calls.last(), QStringLiteral("resume"));
        QVERIFY(!deal.isRejoinPending());
        deal.joinMeetingRes("123456789");
        QCOMPARE(ui.calls.size(), 3);
    }

    void returnToAMeetingWithPasswordOpensTheJoinPanel() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        LastRun run;
        run.pwdNeed = true;
        auto config = openAfter(dir.path(), run);
        CrashedDeal deal(config.get());
        FakeUi ui;
        CrashRecovery recovery(&deal, &ui);
        recovery.returnChosen();
        QCOMPARE(ui.calls, QStringList{"join widget 123456789"});
        QVERIFY(stored(dir.path(), "LastMeetingCode").toString().isEmpty());
        QCOMPARE(stored(dir.path(), "LastMeetingPwdNeed").toBool(), false);
    }

    void declinedReturnMergesAndForgetsTheTip() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        auto config = openAfter(dir.path(), LastRun{});
        CrashedDeal deal(config.get());
        deal.setMeetingCodeQuery([](const QString&, const CrashedDeal::MeetingCodeAnswer& answer) { answer(quint64(5000000001)); });
        QSignalSpy merges(&deal, &CrashedDeal::sigMergeRecording);
        deal.dealCrashed("1001");
        QVERIFY(deal.isRejoinPending());
        deal.closeRecover();
        QVERIFY(!deal.isRejoinPending());
        QCOMPARE(stored(dir.path(), "NeedTipReturnMeeting").toBool(), false);
        QCOMPARE(merges.count(), 1);
        // Once declined, a later join of that meeting does not resume anything.
        QSignalSpy starts(&deal, &CrashedDeal::sigStartRecording);
        deal.joinMeetingRes("123456789");
        QCOMPARE(starts.count(), 0);
    }

    void heartbeatWritesTheTimeEveryTenSeconds() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        auto config = openAfter(dir.path(), LastRun{});
        CrashedDeal deal(config.get());
        QVERIFY(deal.heartbeatTimer()->isActive());
        QCOMPARE(deal.heartbeatTimer()->interval(), 10000);
        clock.advance(42000);
        const_cast<QTimer*>(deal.heartbeatTimer())->setInterval(1);
        QTRY_COMPARE(stored(dir.path(), "LastHeartbeatTime").toLongLong(), kNow + 42);
        // The decision still rests on the previous run's heartbeat.
        QCOMPARE(config->getLastHeartbeatTime(), kNow - 20);
    }

    void storedRecordingPathIsChecked() {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString folder = root + "/kelo_会议号_1_2026.12.14_9.5.7";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/" + kPiecePrefix + "01.kelodata", "x"));
        QVERIFY(QDir().mkpath(root + "/empty"));
        QVERIFY(QDir().mkpath(root + "/linked"));
        QVERIFY(writeFile(root + "/linked/" + kPiecePrefix + "01.kelodata", "x"));
        QVERIFY(writeFile(root + "/outside.txt", "keep"));
        QVERIFY(QFile::link(root + "/outside.txt", root + "/linked/会议视频.mp4"));
        QVERIFY(QFile::link(folder, root + "/folderlink"));
        // A join that replaced its video and was cut off while it removed the pieces.
        QVERIFY(QDir().mkpath(root + "/committing"));
        QVERIFY(writeFile(root + "/committing/kelo_temp_commit", "1234\n\n"));
        using Check = RecoveryMerger::PathCheck;
        const struct {
            QString path;
            Check folderMode;
            Check singleMode;
        } cases[] = {
            {folder + "/" + kPiecePrefix + "01.kelodata", Check::Ok, Check::Ok},
            {folder + "/" + kPiecePrefix + "02.kelodata", Check::Ok, Check::NoPieces},
            {"", Check::Empty, Check::Empty},
            {"recordings/" + kPiecePrefix + "01.kelodata", Check::NotAbsolute, Check::NotAbsolute},
            {folder + "/../" + kPiecePrefix + "01.kelodata", Check::NotClean, Check::NotClean},
            {folder + "//" + kPiecePrefix + "01.kelodata", Check::NotClean, Check::NotClean},
            {folder + "/./" + kPiecePrefix + "01.kelodata", Check::NotClean, Check::NotClean},
            {root + "/outside.txt", Check::NotAPiece, Check::NotAPiece},
            {folder + "/" + kPiecePrefix + "1.kelodata", Check::NotAPiece, Check::NotAPiece},
            {folder, Check::NotAPiece, Check::NotAPiece},
            {root + "/missing/" + kPiecePrefix + "01.kelodata", Check::NoFolder, Check::NoFolder},
            {root + "/outside.txt/" + kPiecePrefix + "01.kelodata", Check::NoFolder, Check::NoFolder},
            {root + "/empty/" + kPiecePrefix + "01.kelodata", Check::NoPieces, Check::NoPieces},
            {root + "/committing/" + kPiecePrefix + "01.kelodata", Check::Ok, Check::NoPieces},
            {root + "/linked/" + kPiecePrefix + "01.kelodata", Check::LinkInFolder, Check::LinkInFolder},
            {root + "/folderlink/" + kPiecePrefix + "01.kelodata", Check::FolderIsLink, Check::FolderIsLink},
        };
        for (const auto& c : cases) {
            QString found;
            QCOMPARE(RecoveryMerger::checkPiecePath(c.path, false, &found), c.folderMode);
            QCOMPARE(RecoveryMerger::checkPiecePath(c.path, true), c.singleMode);
            QCOMPARE(found, c.folderMode == Check::Ok ? QFileInfo(c.path).path() : QString());
        }
        QVERIFY(RecoveryMerger::isJoined(root + "/empty"));
        QVERIFY(!RecoveryMerger::isJoined(folder));
        QVERIFY(!RecoveryMerger::isJoined(root + "/committing"));
        QVERIFY(!RecoveryMerger::isJoined(root + "/missing"));
        QCOMPARE(RecoveryMerger::targetPath(folder, folder + "/" + kPiecePrefix + "03.kelodata", true),
                 folder + "/会议视频_03.mp4");
        QCOMPARE(RecoveryMerger::targetPath(folder, folder + "/" + kPiecePrefix + "03.kelodata", false),
                 folder + "/会议视频.mp4");
    }

    void crashedRecordingIsJoinedIntoItsFolder() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/rec/kelo_会议号_123456789_2026.12.14_9.5.7";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(makePiecePair(folder, 1));
        QVERIFY(makePiecePair(folder, 2));
        QVERIFY(writeFile(dir.path() + "/rec/other.txt", "neighbour"));
        StaleCrash crash(folder + "/" + kPiecePrefix + "02.kelodata");
        const FakeUi& ui = crash.ui;
        crash.deal->dealCrashed("1001");
        QTRY_COMPARE_WITH_TIMEOUT(ui.calls.size(), 2, 15000);
        QCOMPARE(ui.calls[0], "progress dialog " + folder);
        QCOMPARE(ui.calls[1], QStringLiteral("result %1 %1/会议视频.mp4 ok").arg(folder));
        QVERIFY(!ui.progress.isEmpty());
        QCOMPARE(ui.progress.last(), 100);
        QVERIFY(QFileInfo(folder + "/会议视频.mp4").size() > 1000);
        const QStringList left = QDir(folder).entryList(QDir::Files);
        QVERIFY2(left.filter(".kelodata").isEmpty(), qPrintable(left.join(", ")));
        QCOMPARE(readFile(dir.path() + "/rec/other.txt"), QByteArray("neighbour"));
        // Joined: the recording is forgotten, so looking again (a later login, or the start after
        // a later crash without a recording) joins nothing and has nothing refused.
        QCOMPARE(stored(crash.home.path(), "recording").toBool(), false);
        QCOMPARE(stored(crash.home.path(), "LastRecordingPath").toString(), QString());
        QVERIFY(stored(crash.home.path(), "UnjoinedRecordings").toStringList().isEmpty());
        QSignalSpy refused(crash.recovery->merger(), &RecoveryMerger::mergeRefused);
        QSignalSpy merges(crash.deal.get(), &CrashedDeal::sigMergeRecording);
        crash.deal->dealCrashed("1001");
        QCOMPARE(merges.count(), 0);
        QCOMPARE(refused.count(), 0);
        QCOMPARE(ui.calls.size(), 2);
    }

    // The previous runs left three recordings: one whose join after a leave was killed (with
    // the join's half-written video beside the pieces), the one the last run died in (an older
    // settings file: known only by "recording" and its path), and one whose join had committed
    // when its run ended. The first two are joined in turn, the third is forgotten.
    void everyUnjoinedRecordingIsJoinedInTurn() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        const QString left = dir.path() + "/rec/kelo_会议号_1_2026.12.14_9.5.7";
        const QString crashed = dir.path() + "/rec/kelo_会议号_2_2026.12.14_10.5.7";
        const QString joined = dir.path() + "/rec/kelo_会议号_3_2026.12.14_11.5.7";
        for (const QString& folder : {left, crashed, joined})
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(makePiecePair(left, 1));
        QVERIFY(makePiecePair(left, 2));
        QVERIFY(writeFile(left + "/kelo_temp.mp4", QByteArray(3000, '\x42')));
        QVERIFY(makePiecePair(crashed, 1));
        QVERIFY(writeFile(joined + "/会议视频.mp4", "joined before"));
        StaleCrash crash(crashed + "/" + kPiecePrefix + "01.kelodata",
                         {left + "/" + kPiecePrefix + "02.kelodata", joined + "/" + kPiecePrefix + "01.kelodata"});
        const FakeUi& ui = crash.ui;
        crash.deal->dealCrashed("1001");
        QTRY_COMPARE_WITH_TIMEOUT(ui.calls.size(), 4, 30000);
        QCOMPARE(ui.calls, (QStringList{"progress dialog " + left, QStringLiteral("result %1 %1/会议视频.mp4 ok").arg(left),
                                        "progress dialog " + crashed,
                                        QStringLiteral("result %1 %1/会议视频.mp4 ok").arg(crashed)}));
        for (const QString& folder : {left, crashed}) {
            QVERIFY(QFileInfo(folder + "/会议视频.mp4").size() > 1000);
            const QStringList files = QDir(folder).entryList(QDir::Files);
            QVERIFY2(files.filter(".kelodata").isEmpty() && !files.contains("kelo_temp.mp4"), qPrintable(files.join(", ")));
        }
        QCOMPARE(readFile(joined + "/会议视频.mp4"), QByteArray("joined before"));
        QVERIFY(stored(crash.home.path(), "UnjoinedRecordings").toStringList().isEmpty());
        QCOMPARE(stored(crash.home.path(), "recording").toBool(), false);
        QCOMPARE(stored(crash.home.path(), "LastRecordingPath").toString(), QString());
    }

    // A folder a live recording writes into, whoever holds its lock: another process (here a
    // flock(1) child, as any recorder outside this program would), or this process through an
    // open of its own. Neither the login's recovery nor an asked join touches it, and its marks
    // stay; once the lock is given back, the next look joins it.
    void folderRecordedIntoIsNotJoined_data() {
        QTest::addColumn<bool>("otherProcess");
        QTest::newRow("another process") << true;
        QTest::newRow("this process") << false;
    }
    void folderRecordedIntoIsNotJoined() {
        QFETCH(bool, otherProcess);
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/rec/kelo_会议号_123456789_2026.12.14_9.5.7";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(makePiecePair(folder, 1));
        QVERIFY(makePiecePair(folder, 2));
        const QString piece = folder + "/" + kPiecePrefix + "02.kelodata";
        const QByteArray pieceBytes = readFile(piece);

        QProcess holder;
        RecordingLock lock;
        if (otherProcess) {
            if (QStandardPaths::findExecutable("flock").isEmpty())
                QSKIP("flock(1) holds the lock as another process and is not installed");
            holder.setProcessChannelMode(QProcess::MergedChannels);
            holder.start("flock", {"--shared", folder, "sh", "-c", "echo held; exec cat"});
            QVERIFY(holder.waitForStarted(30000));
            QByteArray said;
            QTRY_VERIFY2_WITH_TIMEOUT((said += holder.readAll()).contains("held"), said.constData(), 30000);
        } else {
            QVERIFY(lock.hold(folder));
        }
        QVERIFY(RecordingLock::isRecordedInto(folder));

        StaleCrash crash(piece, {piece});
        QSignalSpy refused(crash.recovery->merger(), &RecoveryMerger::mergeRefused);
        crash.deal->dealCrashed("1001");
        QCOMPARE(crash.recovery->merger()->mergeFiles(piece, false), -1);
        QCOMPARE(crash.recovery->merger()->mergeFiles(piece, true), -1);
        QCOMPARE(refused.count(), 3);
        for (const QList<QVariant>& why : refused)
            QCOMPARE(why[1].value<RecoveryMerger::PathCheck>(), RecoveryMerger::PathCheck::Recording);
        QVERIFY(!crash.recovery->merger()->isRunning());
        QCOMPARE(crash.ui.calls, QStringList{});
        QCOMPARE(readFile(piece), pieceBytes);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 4);
        QCOMPARE(stored(crash.home.path(), "UnjoinedRecordings").toStringList(), QStringList{piece});
        QCOMPARE(stored(crash.home.path(), "recording").toBool(), true);

        if (otherProcess) {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(30000));
        } else {
            lock.release();
        }
        QVERIFY(!RecordingLock::isRecordedInto(folder));
        crash.deal->dealCrashed("1001");
        QTRY_COMPARE_WITH_TIMEOUT(crash.ui.calls.size(), 2, 30000);
        QCOMPARE(crash.ui.calls[1], QStringLiteral("result %1 %1/会议视频.mp4 ok").arg(folder));
        QVERIFY(stored(crash.home.path(), "UnjoinedRecordings").toStringList().isEmpty());
    }

    void singlePieceIsConvertedBesideItAndKept() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        QTemporaryDir dir;
        QVERIFY(makePiecePair(dir.path(), 1));
        QVERIFY(makePiecePair(dir.path(), 3));
        const QString piece = dir.path() + "/" + kPiecePrefix + "03.kelodata";
        RecoveryMerger merger;
        QSignalSpy finished(&merger, &RecoveryMerger::mergeFinished);
        QCOMPARE(merger.mergeFiles(piece, true), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QCOMPARE(finished[0][1].toString(), dir.path() + "/会议视频_03.mp4");
        QCOMPARE(finished[0][2].toInt(), 0);
        QVERIFY(QFileInfo(dir.path() + "/会议视频_03.mp4").size() > 1000);
        QVERIFY(!QFileInfo::exists(dir.path() + "/会议视频_01.mp4"));
        QVERIFY(QFileInfo::exists(piece));
        QVERIFY(QFileInfo::exists(dir.path() + "/" + kAudioPrefix + "03.aac"));
        QVERIFY(!merger.isRunning());
    }

    void hostileRecordingPathTouchesNothing() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/rec";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/" + kPiecePrefix + "01.kelodata", "piece"));
        QVERIFY(writeFile(folder + "/" + kAudioPrefix + "01.aac", "audio"));
        QVERIFY(writeFile(dir.path() + "/precious", "keep me"));
        QVERIFY(QFile::link(dir.path() + "/precious", folder + "/会议音频.aac"));
        const QStringList hostile{folder + "/" + kPiecePrefix + "01.kelodata", dir.path() + "/precious",
                                  folder + "/../rec/" + kPiecePrefix + "01.kelodata", "~/" + kPiecePrefix + "01.kelodata"};
        for (const QString& path : hostile) {
            StaleCrash crash(path);
            QSignalSpy refused(crash.recovery->merger(), &RecoveryMerger::mergeRefused);
            crash.deal->dealCrashed("1001");
            QCOMPARE(refused.count(), 1);
            QVERIFY(!crash.recovery->merger()->isRunning());
            QCOMPARE(crash.ui.calls, QStringList{});
        }
        QCOMPARE(readFile(dir.path() + "/precious"), QByteArray("keep me"));
        QCOMPARE(readFile(folder + "/" + kPiecePrefix + "01.kelodata"), QByteArray("piece"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System).size(), 3);
    }

    void failedJoinCanBeRetriedAndKeepsThePieces() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/rec";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/" + kPiecePrefix + "01.kelodata", QByteArray(4096, '\x5a')));
        QVERIFY(writeFile(folder + "/" + kAudioPrefix + "01.aac", QByteArray(4096, '\x11')));
        StaleCrash crash(folder + "/" + kPiecePrefix + "01.kelodata");
        const FakeUi& ui = crash.ui;
        crash.deal->dealCrashed("1001");
        const QString failed = QStringLiteral("result %1 %1/会议视频.mp4 failed").arg(folder);
        QTRY_COMPARE_WITH_TIMEOUT(ui.calls, (QStringList{"progress dialog " + folder, failed}), 10000);
        crash.recovery->retryMerge();
        QTRY_COMPARE_WITH_TIMEOUT(ui.calls.size(), 4, 10000);
        QCOMPARE(ui.calls[3], failed);
        QCOMPARE(readFile(folder + "/" + kPiecePrefix + "01.kelodata"), QByteArray(4096, '\x5a'));
        QVERIFY(!QFileInfo::exists(folder + "/会议视频.mp4"));
    }

    // A recovery's join that fails where its files do not fit says so, and its retry stays
    // offered (it succeeds once room is made); with room the same failure is the plain one.
    void joinWithoutRoomSaysSo() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/rec";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/" + kPiecePrefix + "01.kelodata", QByteArray(4096, '\x5a')));
        QVERIFY(writeFile(folder + "/" + kAudioPrefix + "01.aac", QByteArray(4096, '\x11')));
        StaleCrash crash(folder + "/" + kPiecePrefix + "01.kelodata");
        std::optional<qint64> free = 4096;
        crash.recovery->setFreeBytesProbe([&free](const QString&) { return free; });
        const FakeUi& ui = crash.ui;
        crash.deal->dealCrashed("1001");
        QTRY_COMPARE_WITH_TIMEOUT(ui.calls.size(), 2, 10000);
        QCOMPARE(ui.calls[1], QStringLiteral("result %1 %1/会议视频.mp4 DiskFull").arg(folder));
        free = 100LL << 30;
        crash.recovery->retryMerge();
        QTRY_COMPARE_WITH_TIMEOUT(ui.calls.size(), 4, 10000);
        QCOMPARE(ui.calls[3], QStringLiteral("result %1 %1/会议视频.mp4 failed").arg(folder));
        QCOMPARE(readFile(folder + "/" + kPiecePrefix + "01.kelodata"), QByteArray(4096, '\x5a'));
    }

    // Recordings whose folders are gone (moved or removed while recorded into, and the run
    // ended before its leave): the login tells each folder once, and their marks go, so that no
    // later start tries them again. A folder that is there is joined as ever.
    void goneFoldersAreToldOnceAndForgotten() {
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        const QString gone = dir.path() + "/rec/kelo_会议号_1_2026.12.14_9.5.7";
        const QString lastGone = dir.path() + "/rec/kelo_会议号_2_2026.12.14_10.5.7";
        const QString empty = dir.path() + "/rec/kelo_会议号_3_2026.12.14_11.5.7";
        QVERIFY(QDir().mkpath(empty));
        StaleCrash crash(lastGone + "/" + kPiecePrefix + "01.kelodata",
                         {gone + "/" + kPiecePrefix + "02.kelodata", empty + "/" + kPiecePrefix + "01.kelodata"});
        crash.deal->dealCrashed("1001");
        QCOMPARE(crash.ui.calls, (QStringList{QStringLiteral("result %1  FolderGone").arg(gone),
                                              QStringLiteral("result %1  FolderGone").arg(lastGone)}));
        QVERIFY(stored(crash.home.path(), "UnjoinedRecordings").toStringList().isEmpty());
        QCOMPARE(stored(crash.home.path(), "recording").toBool(), false);
        QCOMPARE(stored(crash.home.path(), "LastRecordingPath").toString(), QString());
        crash.ui.calls.clear();
        crash.deal->dealCrashed("1001");
        QCoreApplication::processEvents();
        QCOMPARE(crash.ui.calls, QStringList{});
    }

    void secondJoinWhileOneRunsIsRefusedAndTeardownStopsTheJoin() {
        if (!haveFfmpeg())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        QTemporaryDir dir;
        const QString folder = dir.path() + "/rec";
        QVERIFY(QDir().mkpath(folder));
        const QString piece = folder + "/" + kPiecePrefix + "01.kelodata";
        const QString target = folder + "/会议视频.mp4";
        for (int round = 0; round < 3; ++round) {
            QFile::remove(target);
            for (int n = 1; n <= 3; ++n) {
                if (!QFileInfo::exists(folder + "/" + kPiecePrefix + QStringLiteral("0%1.kelodata").arg(n)))
                    QVERIFY(makePiecePair(folder, n));
            }
            auto merger = std::make_unique<RecoveryMerger>();
            QSignalSpy finished(merger.get(), &RecoveryMerger::mergeFinished);
            QCOMPARE(merger->mergeFiles(piece, false), 0);
            QCOMPARE(merger->mergeFiles(piece, false), -1);
            if (round == 1)
                merger->stopMerge();
            if (round == 2)
                QTest::qWait(5);
            // Destroyed at once: the join is told to stop and its thread is joined; no result
            // arrives afterwards.
            merger.reset();
            QCoreApplication::processEvents();
            QCOMPARE(finished.count(), 0);
            // Either the join was stopped and every piece is still there, or it had already
            // written the video and then removed them: never a mix.
            const QStringList pieces = QDir(folder).entryList({"*.kelodata"}, QDir::Files);
            const bool joined = QFileInfo::exists(target);
            QVERIFY2(joined ? pieces.isEmpty() : pieces.size() == 3, qPrintable(pieces.join(", ")));
        }
    }
};

} // namespace crash_recovery_test

QTEST_GUILESS_MAIN(crash_recovery_test::CrashRecoveryTest)
#include "crash_recovery_test.moc"
