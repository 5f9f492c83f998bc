// The crash recovery's windows driven through ICrashRecoveryUi: the tip with its return and join
// choices, the join's progress with its stop question, the result with its folder and retry
// buttons, and the whole chain from the decision after login to the result window.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>
#include <QTranslator>

#include <secretstore/secret_store.h>
#include <support/manual_clock.h>

#include "shell/config/nc_config.h"
#include "shell/recovery/crash_recovery.h"
#include "shell/recovery/crash_recovery_windows.h"
#include "shell/recovery/crashed_deal.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"

#include <QtTest>

#include <memory>

namespace recovery_windows_test {

constexpr qint64 kWallSeconds = kelo::test::ManualClock::kDefaultWallMs / 1000;

// Settings as a run that died while recording leaves them.
std::unique_ptr<NCConfig> configAfterCrash(const QString& dir, const QString& recordingPath, qint64 heartbeatAge,
                                           bool passwordNeeded) {
    {
        QDir().mkpath(dir + "/config");
        QSettings settings(dir + "/config/config.ini", QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue("ExitNormally", false);
        settings.setValue("LastHeartbeatTime", kWallSeconds - heartbeatAge);
        settings.setValue("userId", "1001");
        settings.setValue("LastMeetingCode", "880000040");
        settings.setValue("recording", true);
        settings.setValue("NeedTipReturnMeeting", true);
        settings.setValue("LastMeetingPwdNeed", passwordNeeded);
        settings.setValue("LastRecordingPath", recordingPath);
        settings.sync();
    }
    return std::make_unique<NCConfig>(dir + "/config/config.ini", QString(),
                                      secretstore::createFileStore((dir + "/secrets").toStdString()));
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The actions of the main window, each call one line.
struct ActionLog {
    QStringList calls;
    bool stopAnswer = true;
    CrashRecoveryWindows::Actions actions() {
        CrashRecoveryWindows::Actions a;
        a.showJoinWidget = [this](const QString& code) { calls << "join panel " + code; };
        a.rejoinMeeting = [this](const QString& code, const QString& password) {
            calls << "rejoin " + code + " [" + password + "]";
        };
        a.resumeRecording = [this] { calls << "resume"; };
        a.openFolder = [this](const QString& folder) { calls << "open " + folder; };
        a.askStopMerge = [this](QWidget* parent) {
            calls << QString("ask stop parent=%1").arg(parent != nullptr);
            return stopAnswer;
        };
        return a;
    }
};

} // namespace recovery_windows_test

using namespace recovery_windows_test;

class RecoveryWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void tipChoices_data() {
        QTest::addColumn<bool>("returnToMeeting");
        QTest::newRow("return") << true;
        QTest::newRow("join the recording") << false;
    }

    // The tip offers both choices; one click answers once and closes the tip.
    void tipChoices() {
        QFETCH(bool, returnToMeeting);
        CrashRecoveryWindows windows;
        QSignalSpy chosen(&windows, &CrashRecoveryWindows::returnChosen);
        QSignalSpy declined(&windows, &CrashRecoveryWindows::returnDeclined);
        ICrashRecoveryUi& ui = windows;
        ui.showRecoveryTip();
        RecoveryTipWindow* tip = windows.tipWindow();
        QVERIFY(tip != nullptr);
        ui.showRecoveryTip();
        QCOMPARE(windows.tipWindow(), tip); // a second offer reuses the window
        QVERIFY(tip->isVisible());
        QVERIFY(tip->findChild<NCButton*>("recoveryReturnButton")->isVisible());
        QVERIFY(tip->findChild<NCButton*>("recoveryMergeButton")->isVisible());
        QTest::mouseClick(returnToMeeting ? tip->returnButton() : tip->mergeButton(), Qt::LeftButton);
        QCOMPARE(chosen.count(), returnToMeeting ? 1 : 0);
        QCOMPARE(declined.count(), returnToMeeting ? 0 : 1);
        QVERIFY(!tip->isVisible());
    }

    void progress_data() {
        QTest::addColumn<int>("reported");
        QTest::addColumn<int>("shown");
        QTest::newRow("within range") << 40 << 40;
        QTest::newRow("done") << 100 << 100;
        QTest::newRow("below range") << -7 << 0;
        QTest::newRow("above range") << 250 << 100;
    }

    // The bar follows the join, held to 0..100 whatever the joiner reports.
    void progress() {
        QFETCH(int, reported);
        QFETCH(int, shown);
        CrashRecoveryWindows windows;
        ICrashRecoveryUi& ui = windows;
        ui.setMergeProgress(30); // no window yet: nothing to move
        ui.showMergeProgress("/recordings/kelo_880000040");
        RecoveryProgressWindow* window = windows.progressWindow();
        QVERIFY(window != nullptr && window->isVisible());
        QCOMPARE(window->folderLabel()->text(), QString("/recordings/kelo_880000040"));
        QCOMPARE(window->bar()->value(), 0);
        ui.setMergeProgress(reported);
        QCOMPARE(window->bar()->value(), shown);
        QCOMPARE(window->percentLabel()->text(), QString("%1%").arg(shown));
    }

    void stopQuestion_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("stop confirmed") << true;
        QTest::newRow("stop declined") << false;
    }

    // Stop asks first; only a yes stops the join.
    void stopQuestion() {
        QFETCH(bool, answer);
        ActionLog log;
        log.stopAnswer = answer;
        CrashRecoveryWindows windows;
        windows.setActions(log.actions());
        QSignalSpy stops(&windows, &CrashRecoveryWindows::stopRequested);
        windows.showMergeProgress("/recordings/x");
        QTest::mouseClick(windows.progressWindow()->stopButton(), Qt::LeftButton);
        QCOMPARE(log.calls, QStringList{"ask stop parent=1"});
        QCOMPARE(stops.count(), answer ? 1 : 0);
    }

    void result_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("joined") << true;
        QTest::newRow("failed") << false;
    }

    // The result replaces the progress: a joined video offers its folder, a failure a retry.
    void result() {
        QFETCH(bool, ok);
        ActionLog log;
        CrashRecoveryWindows windows;
        windows.setActions(log.actions());
        QSignalSpy retries(&windows, &CrashRecoveryWindows::retryRequested);
        windows.showMergeProgress("/recordings/r");
        QPointer<RecoveryProgressWindow> progress = windows.progressWindow();
        windows.showMergeResult("/recordings/r", "/recordings/r/会议视频.mp4", ok);
        QVERIFY(windows.progressWindow() == nullptr);
        QTRY_VERIFY(progress.isNull());
        RecoveryResultWindow* result = windows.resultWindow();
        QVERIFY(result != nullptr && result->isVisible());
        QCOMPARE(result->isSuccess(), ok);
        QCOMPARE(result->openFolderButton()->isVisible(), ok);
        QCOMPARE(result->retryButton()->isVisible(), !ok);
        QCOMPARE(result->pathLabel()->text(), ok ? QString("/recordings/r/会议视频.mp4") : QString());
        QTest::mouseClick(ok ? result->openFolderButton() : result->retryButton(), Qt::LeftButton);
        QCOMPARE(log.calls, ok ? QStringList{"open /recordings/r"} : QStringList{});
        QCOMPARE(retries.count(), ok ? 0 : 1);
        QVERIFY(!result->isVisible());

        // A new join hides an old result.
        windows.showMergeResult("/recordings/r", "/recordings/r/会议视频.mp4", ok);
        windows.showMergeProgress("/recordings/r");
        QVERIFY(!result->isVisible());
    }

    // A join that gave no video says why and names its folder: a failure that a retry may mend
    // shows in the result window with its retry; any other in a box of its own without one,
    // which the next join's progress leaves up.
    void failureReasons() {
        QTranslator translator;
        kelo::initResources();
        QVERIFY(translator.load(QStringLiteral(":/translations/kelo_zh_CN.qm")));
        QCoreApplication::installTranslator(&translator);
        auto untranslate = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        ActionLog log;
        CrashRecoveryWindows windows;
        windows.setActions(log.actions());
        const QString folderLine = RecoveryResultWindow::tr("record folder line").arg("/recordings/r");
        windows.showMergeProgress("/recordings/r");
        windows.showMergeFailure("/recordings/r", "/recordings/r/会议视频.mp4", RecoveryMerger::JoinFailure::DiskFull);
        RecoveryResultWindow* result = windows.resultWindow();
        QVERIFY(result != nullptr && result->isVisible());
        QCOMPARE(result->textLabel()->text(), RecoveryMerger::failureText(RecoveryMerger::JoinFailure::DiskFull));
        QVERIFY(result->textLabel()->text().startsWith(QStringLiteral("磁盘空间不足")));
        QCOMPARE(result->pathLabel()->text(), folderLine);
        QVERIFY(result->pathLabel()->text().contains("/recordings/r"));
        QVERIFY(result->retryButton()->isVisible());
        QVERIFY(!result->openFolderButton()->isVisible());

        windows.showMergeFailure("/recordings/g", QString(), RecoveryMerger::JoinFailure::FolderGone);
        windows.showMergeProgress("/recordings/next");
        NCMessageBox* told = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "RecoveryFailureBox" && top->isVisible())
                told = qobject_cast<NCMessageBox*>(top);
        QVERIFY(told);
        QCOMPARE(told->contentLabel()->text(),
                 RecoveryMerger::failureText(RecoveryMerger::JoinFailure::FolderGone) + "\n" +
                     CrashRecoveryWindows::tr("record folder line").arg("/recordings/g"));
        QVERIFY(told->cancelButton() == nullptr || !told->cancelButton()->isVisible());
        QTest::mouseClick(told->mainButton(), Qt::LeftButton);
        QVERIFY(!told->isVisible());
        QVERIFY(log.calls.isEmpty());
    }

    // The join ends while the real stop question is open (a modal loop inside the stop button's
    // click, run from the program's event loop): the progress window and its question are not
    // freed under the question, which is turned down (no stop); the window goes once it has
    // returned, and the result shows.
    void joinEndsUnderTheStopQuestion() {
        CrashRecoveryWindows windows;
        QSignalSpy stops(&windows, &CrashRecoveryWindows::stopRequested);
        windows.showMergeProgress("/recordings/r");
        QPointer<RecoveryProgressWindow> progress = windows.progressWindow();
        QVERIFY(progress != nullptr);

        bool asked = false;
        QTimer joinEnds;
        connect(&joinEnds, &QTimer::timeout, this, [&] {
            auto* box = progress ? progress->findChild<QDialog*>("RecoveryStopBox") : nullptr;
            if (box == nullptr || !box->isVisible())
                return;
            asked = true;
            joinEnds.stop();
            windows.showMergeResult("/recordings/r", "/recordings/r/会议视频.mp4", true);
        });
        joinEnds.start(10);

        bool aliveAfterQuestion = false;
        QEventLoop program;
        QTimer::singleShot(0, &program, [&] {
            QTest::mouseClick(progress->stopButton(), Qt::LeftButton);
            aliveAfterQuestion = !progress.isNull();
            program.quit();
        });
        QTimer::singleShot(20000, &program, &QEventLoop::quit);
        program.exec();

        QVERIFY(asked);
        QVERIFY(aliveAfterQuestion);
        QCOMPARE(stops.count(), 0);
        QTRY_VERIFY(progress.isNull());
        QVERIFY(windows.resultWindow() != nullptr && windows.resultWindow()->isVisible());
    }

    // The calls for other windows reach the main window's actions; without them nothing breaks.
    void actionsForwarded() {
        ActionLog log;
        CrashRecoveryWindows windows;
        ICrashRecoveryUi& ui = windows;
        ui.showJoinWidget("880000041");
        ui.rejoinMeeting("880000041", "");
        ui.resumeRecording();
        windows.setActions(log.actions());
        ui.showJoinWidget("880000042");
        ui.rejoinMeeting("880000042", "");
        ui.resumeRecording();
        QCOMPARE(log.calls, (QStringList{"join panel 880000042", "rejoin 880000042 []", "resume"}));

        // The tip may live in another window; then none of its own is made.
        CrashRecoveryWindows::Actions withTip = log.actions();
        withTip.showRecoveryTip = [&log] { log.calls << "home tip"; };
        windows.setActions(withTip);
        ui.showRecoveryTip();
        QCOMPARE(log.calls.last(), QString("home tip"));
        QVERIFY(windows.tipWindow() == nullptr);
    }

    void fromLoginToReturn_data() {
        QTest::addColumn<bool>("passwordNeeded");
        QTest::addColumn<QString>("expected");
        QTest::newRow("open meeting") << false << "rejoin 880000040 []";
        QTest::newRow("meeting with a password") << true << "join panel 880000040";
    }

    // Decision after login → tip → return: the rejoin, or the join panel for a meeting with a
    // password; the rejoin's success resumes the recording.
    void fromLoginToReturn() {
        QFETCH(bool, passwordNeeded);
        QFETCH(QString, expected);
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        auto config = configAfterCrash(dir.path(), dir.path() + "/rec/双击转换录制文件_01.kelodata", 20, passwordNeeded);
        CrashedDeal deal(config.get());
        deal.setMeetingCodeQuery([](const QString&, const CrashedDeal::MeetingCodeAnswer& answer) { answer(quint64(99999999)); });
        ActionLog log;
        CrashRecoveryWindows windows;
        windows.setActions(log.actions());
        CrashRecovery recovery(&deal, &windows);
        windows.attach(&recovery);
        deal.dealCrashed("1001");
        QVERIFY(windows.tipWindow() != nullptr && windows.tipWindow()->isVisible());
        QTest::mouseClick(windows.tipWindow()->returnButton(), Qt::LeftButton);
        QCOMPARE(log.calls, QStringList{expected});
        deal.joinMeetingRes("880000040");
        QCOMPARE(log.calls.last(), QString("resume"));
    }

    // Decision after login → tip → join the recording: the real joiner runs over pieces it
    // cannot read, so the progress gives way to a failure, whose retry runs the join again.
    void fromLoginToFailedJoinAndRetry() {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/rec";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeBytes(folder + "/双击转换录制文件_01.kelodata", QByteArray(4096, '\x5a')));
        QVERIFY(writeBytes(folder + "/会议音频_01.aac", QByteArray(4096, '\x11')));
        kelo::test::ManualClock clock;
        auto config = configAfterCrash(dir.path(), folder + "/双击转换录制文件_01.kelodata", 20, false);
        CrashedDeal deal(config.get());
        deal.setMeetingCodeQuery([](const QString&, const CrashedDeal::MeetingCodeAnswer& answer) { answer(quint64(99999999)); });
        ActionLog log;
        CrashRecoveryWindows windows;
        windows.setActions(log.actions());
        CrashRecovery recovery(&deal, &windows);
        windows.attach(&recovery);
        deal.dealCrashed("1001");
        QTest::mouseClick(windows.tipWindow()->mergeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(windows.resultWindow() != nullptr && windows.resultWindow()->isVisible(), 15000);
        QVERIFY(!windows.resultWindow()->isSuccess());
        QTest::mouseClick(windows.resultWindow()->retryButton(), Qt::LeftButton);
        QVERIFY(!windows.resultWindow()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(windows.resultWindow()->isVisible(), 15000);
        QVERIFY(!windows.resultWindow()->isSuccess());
        QVERIFY(log.calls.isEmpty());
    }
};

QTEST_MAIN(RecoveryWindowsTest)
#include "recovery_windows_test.moc"
