// The recording manager over the real meeting adapter and the scripted meeting library: the
// window the recording follows, the piece paths, the stop, and a recording error reported as a
// meeting event, each reaching the library as the calls it expects.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <norvicore/proto_my_info.h>
#include <secretstore/secret_store.h>
#include <support/fake_meeting.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/adapter_recording_meeting.h"
#include "media/recording/recording_manager.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/constants.h"
#include "widget_test_support.h"

namespace recording_adapter_test {

constexpr uint64_t kMid = 7001;
const QString kVideoPrefix = QStringLiteral("双击转换录制文件_");
const QString kAudioPrefix = QStringLiteral("会议音频_");

// The library's calls of the recording, in order, without the ones the adapter makes by itself.
QStringList recordingCalls(const kelo::test::FakeMeeting& meeting) {
    QStringList out;
    for (const std::string& call : meeting.calls())
        if (call.find("Recording") != std::string::npos || call.rfind("getWindowList", 0) == 0)
            out << QString::fromStdString(call);
    return out;
}

struct Fixture {
    QTemporaryDir dir;
    kelo::test::FakeMeeting meeting;
    NCSDKAdapter adapter{&meeting, nullptr};
    AdapterRecordingMeeting bridge{&adapter};
    std::unique_ptr<NCConfig> config;
    std::unique_ptr<RecordingManger> manager;

    Fixture() {
        config = std::make_unique<NCConfig>(dir.path() + "/config/config.ini", QString(),
                                            secretstore::createFileStore((dir.path() + "/secrets").toStdString()));
        config->setRecordFilePath(dir.path() + "/rec");
        RecordingManger::Seams seams;
        seams.freeBytes = [](const QString&) { return std::optional<qint64>(100LL << 30); };
        seams.documentsFolder = [this] { return dir.path() + "/docs"; };
        seams.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3)); };
        manager = std::make_unique<RecordingManger>(&bridge, config.get(), seams);
        connectRecordErrors(&adapter, manager.get());
        meeting.setWindows({{11, "Other", ""},
                            {42, kelo::constants::kMeetingWindowTitle.toStdString(), "meeting"},
                            {43, "KELO_NCMeetingWidget (2)", ""}});
        // In the meeting of code 123456789.
        meeting.fire(kMid, confkit::MEETING_EVENT_STATUS_CHANGE, R"({"status":7})" "\n");
        adapter.setInviteCode(QStringLiteral("123456789"));
        manager->updateRole(4);
        meeting.clearCalls();
    }
    // The meeting's folder, as the first start made it.
    QString folder() const { return QFileInfo(config->getLastRecordingPath()).path(); }
    QString piece(const QString& prefix, int number, const char* suffix) const {
        return folder() + "/" + prefix + QStringLiteral("%1").arg(number, 2, 10, QChar('0')) + suffix;
    }
};

} // namespace recording_adapter_test

using recording_adapter_test::Fixture;
using recording_adapter_test::recordingCalls;
using Calls = QStringList;

class RecordingAdapterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ProtoMyInfo::instance()->setUid(5150);
        NCConfig::getInstance();  // made on this thread before any request runs elsewhere
    }

    // Start in the meeting window, follow the screen while sharing and back, then stop: the
    // arguments reach the library unchanged, the window found by the meeting window's title.
    void startFollowStop() {
        Fixture f;
        RecordingManger& m = *f.manager;
        QSignalSpy toast(&m, &RecordingManger::sigToastMsg);
        m.onRecordingStatusChange(1);
        QCOMPARE(m.getRecordingStatus(), 1);
        QCOMPARE(QFileInfo(f.folder()).path(), f.dir.path() + "/rec");
        QVERIFY2(f.folder().contains("_123456789_"), qPrintable(f.folder()));
        const Calls started{"getWindowList", "startAudioRecording " + f.piece(recording_adapter_test::kAudioPrefix, 1, ".aac") + " 0",
                            "startRecording 42 " + f.piece(recording_adapter_test::kVideoPrefix, 1, ".kelodata") + " 0"};
        QCOMPARE(recordingCalls(f.meeting), started);
        QCOMPARE(f.config->getLastRecordingMid(), quint64(recording_adapter_test::kMid));

        f.meeting.clearCalls();
        m.shareStateChange(true);
        m.shareStateChange(false);
        m.windowsIdChange(0);
        m.windowsIdChange();
        const Calls followed{"adjustRecording 0", "getWindowList", "adjustRecording 42", "adjustRecording 0",
                             "getWindowList", "adjustRecording 42"};
        QCOMPARE(recordingCalls(f.meeting), followed);

        f.meeting.clearCalls();
        m.onRecordingStatusChange(0);
        QCOMPARE(recordingCalls(f.meeting), (Calls{"stopAudioRecording", "stopRecording"}));
        QCOMPARE(m.getRecordingStatus(), 0);
        QCOMPARE(toast.count(), 1);

        // A later start in the same meeting writes the next piece pair into the same folder (the
        // recorder has written the first pair by then).
        for (const QString& path : {f.piece(recording_adapter_test::kVideoPrefix, 1, ".kelodata"),
                                        f.piece(recording_adapter_test::kAudioPrefix, 1, ".aac")})
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        f.meeting.clearCalls();
        m.onRecordingStatusChange(1);
        const Calls again{"getWindowList",
                          "startAudioRecording " + f.piece(recording_adapter_test::kAudioPrefix, 2, ".aac") + " 0",
                          "startRecording 42 " + f.piece(recording_adapter_test::kVideoPrefix, 2, ".kelodata") + " 0"};
        QCOMPARE(recordingCalls(f.meeting), again);
    }

    // A recording error that the library reports on a thread of its own stops the recording
    // through the adapter and asks whether to go on; going on starts a new piece.
    void errorEventStopsAndRestarts() {
        Fixture f;
        RecordingManger& m = *f.manager;
        m.onRecordingStatusChange(1);
        f.meeting.clearCalls();
        QSignalSpy status(&m, &RecordingManger::sigRecordingStatusChange);
        f.meeting.fireFromThread({{recording_adapter_test::kMid, confkit::MEETING_EVENT_ERROR,
                                   R"({"rescode":0,"error":853})" "\n"}});
        f.meeting.joinThreads();
        QTRY_COMPARE_WITH_TIMEOUT(m.getRecordingStatus(), 0, 30000);
        QCOMPARE(recordingCalls(f.meeting), (Calls{"stopAudioRecording", "stopRecording"}));
        QDialog* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "RecordingErrorBox" && w->isVisible())
                box = qobject_cast<QDialog*>(w);
        QVERIFY(box != nullptr);
        f.meeting.clearCalls();
        box->accept();
        QCOMPARE(m.getRecordingStatus(), 1);
        const Calls calls = recordingCalls(f.meeting);
        QCOMPARE(calls.size(), 3);
        QVERIFY2(calls[2].startsWith("startRecording 42 "), qPrintable(calls.join('|')));

        // Other meeting errors leave the recording alone.
        f.meeting.clearCalls();
        f.meeting.fire(recording_adapter_test::kMid, confkit::MEETING_EVENT_ERROR, R"({"rescode":0,"error":16})" "\n");
        QCoreApplication::processEvents();
        QCOMPARE(m.getRecordingStatus(), 1);
        QVERIFY(recordingCalls(f.meeting).isEmpty());
    }

    // The program's own manager hears the recording errors of the process's meeting adapter: a
    // recording that stops on a full disk asks the user instead of showing as running.
    void programManagerHearsRecordingErrors() {
        static kelo::test::FakeMeeting meeting; // the process's adapter keeps it to the end
        NCSDKAdapter::installMeeting(&meeting);
        RecordingManger::GetInstance();
        meeting.fireFromThread({{recording_adapter_test::kMid, confkit::MEETING_EVENT_ERROR,
                                 R"({"rescode":0,"error":851})" "\n"}});
        meeting.joinThreads();
        auto shown = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "RecordingErrorBox" && w->isVisible())
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 30000);
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(RecordingAdapterTest)
#include "recording_adapter_test.moc"
