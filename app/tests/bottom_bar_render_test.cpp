// Render checks of the meeting bottom bar at scale 1 and 2: idle (microphone open, camera on,
// nothing shared) and busy (muted, camera off, sharing with its HD popup open, both device
// error icons shown); and the settings popups of the microphone's and the camera's arrows with
// their devices, with a compositor (the panel's shadow) and without one (the panel alone).
//
// To refresh the references after a deliberate change of look:
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.bottom_bar_render_test
#include <QGraphicsEffect>
#include <QTemporaryDir>

#include <secretstore/secret_store.h>
#include <support/fake_meeting.h>
#include <xdesk/x_desktop.h>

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
    int height;
    Stage stage{QSize(1200, height)};
    NCMeetingBottomBar* bar = nullptr;

    // speakerTip: the once-per-version hint over the speaker button is still to show.
    explicit BarStage(bool speakerTip, int stageHeight = 230) : height(stageHeight) {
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
        stage.widget.resize(1200, height);
        bar = new NCMeetingBottomBar(&stage.widget, services);
        bar->permissionTimer()->stop();
        bar->setHeightOffset(20);
        bar->setGeometry(0, height - 20 - NCMeetingBottomBar::kHeight, 1200, NCMeetingBottomBar::kHeight);
    }
    ~BarStage() { delete bar; }
};

std::vector<confkit::MediaDeviceItem> devices(const QStringList& names) {
    std::vector<confkit::MediaDeviceItem> list;
    for (int i = 0; i < names.size(); ++i) {
        confkit::MediaDeviceItem d;
        d.index = i;
        d.name = names.at(i).toStdString();
        d.id = "id-" + std::to_string(i);
        list.push_back(d);
    }
    return list;
}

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

    void cleanup() { kelo::xdesk::setCompositorOverride(std::nullopt); }

    void settingsPopups_data() {
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("composed");
        QTest::addColumn<QString>("reference");
        QTest::newRow("microphone") << true << true << "settings_microphone";
        QTest::newRow("microphone, no compositor") << true << false << "settings_microphone_plain";
        QTest::newRow("camera") << false << true << "settings_camera";
        QTest::newRow("camera, no compositor") << false << false << "settings_camera_plain";
    }

    void settingsPopups() {
        QFETCH(bool, audio);
        QFETCH(bool, composed);
        QFETCH(QString, reference);
        kelo::xdesk::setCompositorOverride(composed);
        BarStage s(false, 640);
        s.stage.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.stage.widget));
        s.bar->reanchorPopups();
        const auto cameras = bottom_bar_render_test::devices({"Synthetic camera (test pattern)", "USB 高清摄像头"});
        const auto mics = bottom_bar_render_test::devices({"WAV file: /tmp/tone.wav", "内置麦克风 (模拟立体声)"});
        const auto speakers = bottom_bar_render_test::devices({"耳机"});
        s.bar->devices()->applyDeviceLists(cameras, mics, speakers, false);
        if (audio)
            s.bar->getMicMoreButton()->click();
        else
            s.bar->getCameraMoreButton()->click();
        s.bar->deviceTool()->stopCheck();
        s.bar->devices()->applyDeviceLists(cameras, mics, speakers, false);
        NCArrowWidget* popup = audio ? s.bar->getMicButton()->getArrowWidget() : s.bar->cameraButton()->getArrowWidget();
        // Sized to its content and placed over its button once the queued updates have run.
        QTRY_VERIFY(popup->isVisible() && popup->width() > 200 && popup->height() > 200);
        QTest::qWait(50);
        QVERIFY(popup->graphicsEffect() != nullptr);
        QCOMPARE(popup->graphicsEffect()->isEnabled(), composed);
        // The popup's own part of the stage, its shadow room included.
        const int scale = renderScale();
        const QImage stage = s.stage.shoot();
        const QRect area = popup->geometry();
        const QImage shot = stage.copy(area.x() * scale, area.y() * scale, area.width() * scale, area.height() * scale);
        const QString failure = compareWithReference(shot, reference);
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
