// Render checks of the meeting bottom bar at scale 1 and 2: idle (microphone open, camera on,
// nothing shared) and busy (muted, camera off, sharing with its HD popup open, both device
// error icons shown).
//
// To refresh the references after a deliberate change of look:
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.bottom_bar_render_test
#include <QTemporaryDir>

#include <secretstore/secret_store.h>
#include <support/fake_meeting.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_manager.h"
#include "meeting/bottombar/bar_devices.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "render_reference.h"
#include "meeting/toolbar/toolbar_managers.h"

namespace bottom_bar_render_test {

// The bar at the bottom of a window strip, over fakes, nothing polled.
struct BarStage {
    QTemporaryDir dir;
    kelo::test::FakeMeeting meeting;
    NCSDKAdapter adapter{&meeting, nullptr};
    NCConfig config{dir.path() + "/config.ini", QString(),
                    secretstore::createFileStore((dir.path() + "/secrets").toStdString())};
    RecordingManger recording{nullptr, &config};
    SpeakerMgr speaker{&adapter};
    ShareLinkMgr shareLink{&adapter};
    Stage stage{QSize(1200, 230)};
    NCMeetingBottomBar* bar = nullptr;

    // speakerTip: the once-per-version hint over the speaker button is still to show.
    explicit BarStage(bool speakerTip) {
        if (!speakerTip) {
            config.closeNewFunTip("be speaker tip");
        }
        stage.widget.setStyleSheet("#stage{background:#111111;}");
        kelo::bottombar::BarServices services;
        services.adapter = &adapter;
        services.clock = [] { return uint64_t(1'700'000'000'000ULL); };
        services.online = [] { return true; };
        services.toast = [](const QString&, const QString&) {};
        services.ask = [](const QString&) { return 0; };
        services.config = &config;
        services.recording = &recording;
        services.speaker = &speaker;
        services.shareLink = &shareLink;
        services.openUrl = [](const QString&) {};
        services.deviceSource = [](std::vector<confkit::MediaDeviceItem>*, std::vector<confkit::MediaDeviceItem>*,
                                   std::vector<confkit::MediaDeviceItem>*) {};
        stage.widget.resize(1200, 230);
        bar = new NCMeetingBottomBar(&stage.widget, services);
        bar->permissionTimer()->stop();
        bar->setHeightOffset(20);
        bar->setGeometry(0, 230 - 20 - NCMeetingBottomBar::kHeight, 1200, NCMeetingBottomBar::kHeight);
    }
    ~BarStage() { delete bar; }
};

} // namespace bottom_bar_render_test

using bottom_bar_render_test::BarStage;

class BottomBarRenderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale()); }

    void idle() {
        BarStage s(true);
        s.stage.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.stage.widget));
        s.bar->reanchorPopups();
        const QString failure = compareWithReference(s.stage.shoot(), "bottom_bar_idle");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void busy() {
        BarStage s(false);
        s.stage.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.stage.widget));
        s.bar->reanchorPopups();
        s.bar->setMicBtnStatus(true);
        s.bar->setCameraBtnStatus(false);
        s.bar->onShareStatusChanged(true);
        s.bar->devices()->applyDeviceLists({}, {}, {}, false);
        s.bar->deviceTool()->stopCheck();
        s.bar->onShareMoreBtnClick();
        const QString failure = compareWithReference(s.stage.shoot(), "bottom_bar_busy");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(BottomBarRenderTest)
#include "bottom_bar_render_test.moc"
