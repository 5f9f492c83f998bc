// The meeting bottom bar over the real adapter and a scripted meeting library, a recording
// manager of its own, a scripted consent and a clock the test moves: every popup opens at its
// anchor and closes the others; the one-second and 200 ms click limits; the microphone and
// camera through the all-mute rule and the audio-only mode; the share countdown with its cancel
// and the speaker gate; the quality switches; the device lists and the consent notices; the chat
// with its log beside the recording.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include <norvicore/proto_my_info.h>
#include <secretstore/secret_store.h>
#include <support/fake_meeting.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_button.h"
#include "media/recording/recording_manager.h"
#include "media/settings/c_media_setting_widget.h"
#include "meeting/bottombar/bar_chat.h"
#include "meeting/bottombar/bar_devices.h"
#include "meeting/bottombar/mic_camera_control.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/bottombar/share_control.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_line_edit.h"
#include "shell/widgets/nc_radio_button.h"
#include "widget_test_support.h"

using namespace kelo::bottombar;
using confkit::MediaDeviceItem;

namespace bottom_bar_test {

constexpr uint64_t kMid = 77;
constexpr uint64_t kOwn = 5150;
constexpr uint64_t kAnn = 9001;

class ScriptedConsent : public ConsentCheck {
public:
    MediaConsent check() override {
        ++checks;
        return answer;
    }
    MediaConsent answer;
    int checks = 0;
};

class RecordingMeeting : public IRecordingMeeting {
public:
    void startRecording(int64_t, const std::string& path, int) override { QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly); }
    void stopRecording() override {}
    void startAudioRecording(const std::string&, int) override {}
    void stopAudioRecording() override {}
    void adjustRecording(int64_t, const std::string&, int) override {}
    std::vector<RecordableWindow> getWindowList() override { return {}; }
    QString getInviteCode() const override { return QStringLiteral("123456789"); }
    quint64 getCurrentMeetingId() const override { return kMid; }
};

MediaDeviceItem device(int index, const char* name) {
    MediaDeviceItem d;
    d.index = index;
    d.name = name;
    d.id = std::to_string(index);
    return d;
}

std::string member(uint64_t uid, const char* name, int speaker = 0, int role = 0) {
    return QString(R"({"uid":%1,"dt":4,"mic":1,"camera":1,"role":%2,"speaker":%3,"flag":0,"device":"d-%1","name":"%4"})")
        .arg(uid).arg(role).arg(speaker).arg(name).toStdString();
}

// A meeting window with the bar at its bottom, over fakes.
struct Rig {
    QTemporaryDir dir;
    QWidget window;
    kelo::test::FakeMeeting meeting;
    std::unique_ptr<NCSDKAdapter> adapter;
    std::unique_ptr<NCConfig> config;
    RecordingMeeting recordingMeeting;
    std::unique_ptr<RecordingManger> recording;
    std::unique_ptr<SpeakerMgr> speaker;
    std::unique_ptr<ShareLinkMgr> shareLink;
    std::shared_ptr<ScriptedConsent> consent = std::make_shared<ScriptedConsent>();
    // The monotonic clock; the wall clock reads it plus wallStep, which a test sets to move the
    // wall clock alone.
    uint64_t now = 1'700'000'000'000ULL;
    int64_t wallStep = 0;
    bool online = true;
    QStringList toasts;
    QStringList questions;
    int answer = 1;
    QStringList urls;
    NCMeetingBottomBar* bar = nullptr;

    explicit Rig(int width = 1280) {
        window.resize(width, 720);
        adapter = std::make_unique<NCSDKAdapter>(&meeting, nullptr);
        config = std::make_unique<NCConfig>(dir.path() + "/config/config.ini", QString(),
                                            secretstore::createFileStore((dir.path() + "/secrets").toStdString()));
        config->setRecordFilePath(dir.path() + "/rec");
        RecordingManger::Seams seams;
        seams.freeBytes = [](const QString&) { return std::optional<qint64>(100LL * 1024 * 1024 * 1024); };
        seams.askDiskSpace = [](const QString&) { return 1; };
        seams.chooseFolder = [] { return QString(); };
        seams.openFolder = [](const QString&) { return true; };
        seams.askStopMerge = [](QWidget*) { return false; };
        seams.documentsFolder = [this] { return dir.path() + "/docs"; };
        seams.now = [] { return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)); };
        recording = std::make_unique<RecordingManger>(&recordingMeeting, config.get(), seams);
        speaker = std::make_unique<SpeakerMgr>(adapter.get());
        shareLink = std::make_unique<ShareLinkMgr>(adapter.get());

        BarServices s;
        s.adapter = adapter.get();
        s.clock = [this] { return now + wallStep; };
        s.monotonic = [this] { return now; };
        s.online = [this] { return online; };
        s.toast = [this](const QString& id, const QString&) { toasts << id; };
        s.ask = [this](const QString& text) {
            questions << text;
            return answer;
        };
        s.consent = consent;
        s.recording = recording.get();
        s.config = config.get();
        s.speaker = speaker.get();
        s.shareLink = shareLink.get();
        s.openUrl = [this](const QString& url) { urls << url; };
        s.deviceSource = [](std::vector<MediaDeviceItem>* c, std::vector<MediaDeviceItem>* m,
                            std::vector<MediaDeviceItem>* l) {
            *c = {device(0, "Cam")};
            *m = {device(0, "Mic")};
            *l = {device(0, "Speaker")};
        };
        bar = new NCMeetingBottomBar(&window, s);
        bar->setHeightOffset(20);
        bar->setGeometry(0, 720 - 20 - 64, width, 64);
        // The periodic check runs only when a test ticks it.
        bar->permissionTimer()->stop();
        window.show();
        QTest::qWaitForWindowExposed(&window);
        bar->reanchorPopups();
    }
    ~Rig() {
        delete bar;
        adapter.reset();
    }

    void join(const std::vector<std::string>& users) {
        meeting.setStatus(7);
        adapter->joinMeeting(kMid, QString(), true, true, "Me");
        std::string list;
        for (const std::string& u : users) list += (list.empty() ? "" : ",") + u;
        meeting.fire(kMid, confkit::MEETING_EVENT_JOIN_RES,
                     R"({"rescode":0,"creator":1,"start":1700000000000,"locked":0,"avd":1,"code":"777","users":[)" +
                         list + R"(],"rules":[]})");
    }
    void tick(uint64_t ms = 1000) { now += ms; }
    QStringList calls(const std::string& prefix) const {
        QStringList out;
        for (const std::string& c : meeting.calls(prefix)) out << QString::fromStdString(c);
        return out;
    }
    QWidget* named(const char* name) const { return window.findChild<QWidget*>(QLatin1String(name)); }
    // Where an arrow popup lands when handed the point p.
    static QPoint landing(QWidget* popup, QPoint p) {
        auto* arrow = qobject_cast<NCArrowWidget*>(popup);
        return arrow ? p + QPoint(2 + arrow->getArrowWidth(), arrow->getArrowHeight()) : p;
    }
};

QList<bool> bools(const QSignalSpy& spy) {
    QList<bool> out;
    for (const QList<QVariant>& args : spy) out << args.at(0).toBool();
    return out;
}

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
}

class BottomBarTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ProtoMyInfo* info = ProtoMyInfo::instance();
        info->setUid(kOwn);
        info->setDeviceType(4);
        info->setAppid(1);
        registerMeetingMetaTypes();
    }

    // Every action opens its popup at its anchor and leaves no other registered popup open.
    void popupsOpenAtTheirAnchors() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        QCOMPARE(bar->barTop(), 720 - 20 - 64);
        const BarGeometry g = bar->geometryInWindow();
        PopupRegistry& popups = bar->popups();
        struct Step {
            const char* what;
            std::function<void()> act;
            int id;
            std::function<QPoint()> anchor;  // empty: not checked
        };
        auto size = [&](int id) { return popups.popup(id)->size(); };
        const std::vector<Step> steps = {
            {"record triangle", [&] { bar->onSetRecordBtnClick(); }, popup::Record,
             [&] { return anchors::recordPopup(g, size(popup::Record)); }},
            {"mic settings", [&] { bar->onSetAudioBtnClick(); }, popup::AudioSettings, {}},
            {"mic settings again", [&] { bar->onSetAudioBtnClick(); }, popup::AudioSettings, {}},
            {"camera settings", [&] { bar->onSetVideoBtnClick(); }, popup::VideoSettings, {}},
            {"share settings", [&] { bar->onShareMoreBtnClick(); }, popup::Share,
             [&] { return anchors::sharePopup(g, size(popup::Share)); }},
            {"mic error icon", [&] { bar->onAudioErrorBtnClick(); }, popup::AudioError,
             [&] { return anchors::audioError(g, size(popup::AudioError)); }},
            {"camera error icon", [&] { bar->onVedioErrorBtnClick(); }, popup::VideoError,
             [&] { return anchors::videoError(g, size(popup::VideoError)); }},
            {"record refused", [&] { bar->onRecordButtonAction(); }, popup::RecordError,
             [&] { return anchors::recordError(g, size(popup::RecordError)); }},
            {"layout mode", [&] { bar->modeButton()->sigSmallTriaBtnClick(); }, popup::LayoutMode,
             [&] { return anchors::layoutMode(g, size(popup::LayoutMode)); }},
        };
        for (const Step& step : steps) {
            rig.tick();
            step.act();
            bar->deviceTool()->stopCheck();
            QCOMPARE(popups.visibleIds(), QList<int>{step.id});
            if (step.anchor) {
                QCOMPARE(popups.popup(step.id)->pos(), Rig::landing(popups.popup(step.id), step.anchor()));
            }
        }
        // The record popup holds the whole recording-folder panel: its fixed size and the frame
        // around it, both buttons inside.
        rig.tick();
        bar->onSetRecordBtnClick();
        QWidget* recordPopup = popups.popup(popup::Record);
        auto* folderPanel = recordPopup->findChild<QWidget*>(QStringLiteral("RECORDFILEWIDGET"));
        QVERIFY(folderPanel != nullptr);
        QCOMPARE(recordPopup->size(), folderPanel->size() + QSize(30, 50));
        for (const char* name : {"m_pBtnLookRecordFiles", "m_pBtnReplaceStoragePaths"}) {
            auto* button = folderPanel->findChild<QWidget*>(QLatin1String(name));
            QVERIFY(button != nullptr);
            const QRect inPopup(button->mapTo(recordPopup, QPoint(0, 0)), button->size());
            QVERIFY2(QRect(QPoint(0, 0), recordPopup->size()).contains(inPopup), name);
        }
        // The settings popups sit above their buttons.
        rig.tick();
        bar->onSetAudioBtnClick();
        QWidget* micPopup = popups.popup(popup::AudioSettings);
        QCOMPARE(micPopup->pos(), Rig::landing(micPopup, anchors::settingsPopup(g.mic, g.barTop, micPopup->size(),
                                                                                 bar->audioSettings()->size())));
        QVERIFY(bar->audioSettings()->isVisible());
        // A second click on the mode triangle closes the mode popup.
        rig.tick();
        bar->modeButton()->sigSmallTriaBtnClick();
        rig.tick();
        bar->modeButton()->sigSmallTriaBtnClick();
        QVERIFY(popups.visibleIds().isEmpty());

        // Audio mode: the camera and share hints.
        rig.join({member(kOwn, "Me")});
        bar->videoModeChange(VideoLayoutModeButton::kAudioMode);
        bar->setCameraBtnStatus(false);
        bar->onCameraAction();
        QCOMPARE(popups.visibleIds(), QList<int>{popup::AudioModeCamera});
        QCOMPARE(popups.popup(popup::AudioModeCamera)->pos(),
                 Rig::landing(popups.popup(popup::AudioModeCamera), anchors::audioModeCamera(g, size(popup::AudioModeCamera))));
        bar->onShareButtonAction();
        QCOMPARE(popups.visibleIds(), QList<int>{popup::AudioModeShare});
        QVERIFY(rig.calls("startCaptureVideo").isEmpty());

        // Denied consent: the notice stays up when the request then fails.
        bar->deviceTool()->stopCheck();
        bar->videoModeChange(VideoLayoutModeButton::kVideoMode);
        rig.consent->answer = MediaConsent{false, false};
        rig.tick();
        bar->onMuteButtonAction();
        QCOMPARE(rig.toasts.last(), QString("open_audio_fail"));
        QCOMPARE(popups.visibleIds(), QList<int>{popup::MicPermission});
        QCOMPARE(popups.popup(popup::MicPermission)->pos(),
                 Rig::landing(popups.popup(popup::MicPermission), anchors::micPermission(g, size(popup::MicPermission))));
        rig.tick();
        bar->onAudioErrorBtnClick();
        QCOMPARE(popups.visibleIds(), QList<int>{popup::MicPermission});
        QVERIFY(!bar->getMuteErrorButton()->isHidden());
        rig.tick();
        bar->onVedioErrorBtnClick();
        QCOMPARE(popups.visibleIds(), QList<int>{popup::CameraPermission});
        QCOMPARE(popups.popup(popup::CameraPermission)->pos(),
                 anchors::cameraPermissionBelowBar(g, bar->y(), bar->height()));

        bar->hideAllPopups();
        QVERIFY(popups.visibleIds().isEmpty());
        // The meeting window finds the popups by these names.
        for (const char* name : {"NCArrow_MemberConrols", "m_pAVTipArrowWidget", "m_pShareTipArrowWidget",
                                 "m_pRecordErrArrowWi", "m_pCamePerArrow", "m_pMicPerArrow", "shareBtn_arrowWidget",
                                 "m_pAudioErrWidget", "m_pVedioErrWidget", "m_pModeBtn_mode_widget",
                                 "meetingAudioSetttingWidget", "meetingVideoSetttingWidget", "RECORDFILEWIDGET"}) {
            QVERIFY2(rig.named(name) != nullptr, name);
        }
        // The help button of a permission notice opens the user guide.
        auto* help = rig.window.findChild<NCButton*>("m_pMicPerHelpButton");
        QVERIFY(help != nullptr);
        help->click();
        QCOMPARE(rig.urls.size(), 1);
        QVERIFY(rig.urls.first().endsWith("/guide"));
    }

    void spacingFollowsTheWindowWidth() {
        Rig narrow(1199);
        QCOMPARE(narrow.bar->rightSpacing(), 10);
        Rig wide(1200);
        QCOMPARE(wide.bar->rightSpacing(), 20);
    }

    // The click limit: a second click on the same control less than a second after the first
    // does nothing (members: no toast; the arrows: a toast), a click on another control is
    // taken at once, and the second is measured on the monotonic clock, whatever the wall clock
    // does meanwhile.
    void clickLimit_data() {
        QTest::addColumn<int>("startMs");  // where the first click falls in its wall-clock second
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("wallStepMs");  // the wall clock set back or forth meanwhile
        QTest::addColumn<bool>("taken");
        const int members = int(BarAction::Members);
        const int mic = int(BarAction::MicSettings);
        const int camera = int(BarAction::CameraSettings);
        const int record = int(BarAction::RecordSettings);
        QTest::newRow("double click on members") << 100 << members << members << 60 << 0 << false;
        QTest::newRow("double click across a wall-clock second") << 950 << members << members << 60 << 0 << false;
        QTest::newRow("double click on the camera arrow") << 100 << camera << camera << 300 << 0 << false;
        QTest::newRow("members, then the microphone arrow") << 100 << members << mic << 60 << 0 << true;
        QTest::newRow("microphone arrow, then members") << 100 << mic << members << 60 << 0 << true;
        QTest::newRow("camera arrow, then the record arrow") << 100 << camera << record << 60 << 0 << true;
        QTest::newRow("members a second later") << 100 << members << members << 1000 << 0 << true;
        QTest::newRow("wall clock set back meanwhile") << 100 << members << members << 1200 << -1200 << true;
        QTest::newRow("wall clock set forward meanwhile") << 100 << members << members << 60 << 5000 << false;
    }
    void clickLimit() {
        QFETCH(int, startMs);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, gapMs);
        QFETCH(int, wallStepMs);
        QFETCH(bool, taken);
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        QSignalSpy members(bar, &NCMeetingBottomBar::memberListAction);
        // Clicks a control; whether it acted.
        auto click = [&](int control) {
            const int before = members.count();
            bar->hideAllPopups();
            switch (BarAction(control)) {
            case BarAction::Members:
                bar->onMemberButtonAction();
                return members.count() > before;
            case BarAction::MicSettings:
                bar->onSetAudioBtnClick();
                return bar->popups().visibleIds().contains(popup::AudioSettings);
            case BarAction::CameraSettings:
                bar->onSetVideoBtnClick();
                return bar->popups().visibleIds().contains(popup::VideoSettings);
            case BarAction::RecordSettings:
                bar->onSetRecordBtnClick();
                return bar->popups().visibleIds().contains(popup::Record);
            default:
                return false;
            }
        };
        rig.now = 1'700'000'000'000ULL + startMs;
        QVERIFY(click(first));
        rig.now += gapMs;
        rig.wallStep += wallStepMs;
        QCOMPARE(click(second), taken);
        const bool toast = !taken && BarAction(second) != BarAction::Members;
        QCOMPARE(rig.toasts, toast ? QStringList{"operate_too_frequently"} : QStringList());
    }

    // A settings arrow reads the devices again; a device message less than a second after that
    // reading starts none, nor does the other arrow, which still opens its popup; a device
    // message a second later does. Offline, an arrow gives a toast and opens nothing.
    void deviceReadingOncePerSecond() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        bar->onSetAudioBtnClick();
        QVERIFY(bar->deviceTool()->isChecking());
        bar->deviceTool()->stopCheck();
        rig.now += 500;
        bar->onWinOsDeviceNotify(true);
        QVERIFY(!bar->deviceTool()->isChecking());
        bar->onSetVideoBtnClick();
        QVERIFY(!bar->deviceTool()->isChecking());
        QCOMPARE(bar->popups().visibleIds(), QList<int>{popup::VideoSettings});
        rig.now += 500;
        bar->onWinOsDeviceNotify(true);
        QVERIFY(bar->deviceTool()->isChecking());
        bar->deviceTool()->stopCheck();
        QVERIFY(rig.toasts.isEmpty());

        rig.online = false;
        rig.tick();
        bar->onSetRecordBtnClick();
        QCOMPARE(rig.toasts, QStringList{"error_net"});
        QCOMPARE(bar->popups().visibleIds(), QList<int>{popup::VideoSettings});
    }

    // The microphone button through the all-mute rule, capture results and refusals.
    void microphoneRules_data() {
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("capturing");
        QTest::addColumn<int>("speaker");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("captureOk");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("mutedAfter");
        QTest::newRow("open") << 0 << false << false << 0 << false << true << "" << "startAudioCapture" << false;
        QTest::newRow("close") << 0 << false << true << 0 << false << true << "" << "stopAudioCapture" << true;
        QTest::newRow("all muted: member may not open") << 1 << false << false << 0 << false << true
                                                        << "meeting_no_Allowed" << "" << true;
        QTest::newRow("all muted: member may close") << 1 << false << true << 0 << false << true << "" << "stopAudioCapture"
                                                     << true;
        QTest::newRow("all muted: host opens") << 1 << true << false << 0 << false << true << "" << "startAudioCapture"
                                               << false;
        QTest::newRow("all muted: speaker opens") << 1 << false << false << 1 << false << true << "" << "startAudioCapture"
                                                  << false;
        QTest::newRow("all muted: asked to unmute") << 1 << false << false << 0 << true << true << "" << "startAudioCapture"
                                                    << false;
        QTest::newRow("all muted, may unmute") << 2 << false << false << 0 << false << true << "" << "startAudioCapture"
                                               << false;
        QTest::newRow("open fails") << 0 << false << false << 0 << false << false << "open_audio_fail"
                                    << "startAudioCapture" << true;
        QTest::newRow("close fails") << 0 << false << true << 0 << false << false << "close_audio_fail"
                                     << "stopAudioCapture" << false;
    }
    void microphoneRules() {
        QFETCH(int, rule);
        QFETCH(bool, admin);
        QFETCH(bool, capturing);
        QFETCH(int, speaker);
        QFETCH(bool, asked);
        QFETCH(bool, captureOk);
        QFETCH(QString, toast);
        QFETCH(QString, call);
        QFETCH(bool, mutedAfter);
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        rig.join({member(kOwn, "Me", speaker)});
        bar->setRoleType(admin);
        bar->setMeetingRule(rule);
        bar->setUnmuteAllowed(asked);
        bar->setMicBtnStatus(!capturing);
        rig.meeting.setAnswer("isAudioCapturing", capturing);
        rig.meeting.setAnswer("startAudioCapture", captureOk);
        rig.meeting.setAnswer("stopAudioCapture", captureOk);
        rig.meeting.clearCalls();
        QSignalSpy audio(bar, &NCMeetingBottomBar::audioStatusChanged);
        bar->onMuteButtonAction();
        QCOMPARE(rig.toasts.join(","), toast);
        QCOMPARE(rig.calls("startAudioCapture").size() + rig.calls("stopAudioCapture").size(), call.isEmpty() ? 0 : 1);
        if (!call.isEmpty()) {
            QCOMPARE(rig.calls(call.toStdString()).size(), 1);
        }
        QCOMPARE(bar->getMicButton()->getStatus(), mutedAfter);
        const bool changed = toast.isEmpty();
        QCOMPARE(audio.count(), changed ? 1 : 0);
        if (changed) {
            QCOMPARE(bools(audio), QList<bool>{capturing});
        }
        // A granted unmute is used up by a successful open.
        if (asked && changed && !capturing) {
            QVERIFY(!bar->micCamera()->unmuteAllowed());
        }
    }

    // Each button's own 200 ms guard, across a second boundary; offline and outside a meeting.
    void buttonGuardsAndRefusals() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        rig.meeting.setAnswer("startAudioCapture", true);
        rig.meeting.setAnswer("stopAudioCapture", true);
        bar->onMuteButtonAction();
        QCOMPARE(rig.toasts, QStringList{"no_meeting"});
        rig.toasts.clear();
        rig.join({member(kOwn, "Me")});
        rig.meeting.clearCalls();
        rig.now = 1'700'000'010'950ULL;
        bar->onMuteButtonAction();
        QCOMPARE(rig.calls("startAudioCapture").size(), 1);
        rig.now = 1'700'000'011'100ULL;  // 150 ms later, next second
        bar->onMuteButtonAction();
        QCOMPARE(rig.calls("stopAudioCapture").size(), 0);
        bar->onCameraAction();  // the camera keeps its own stamps
        QVERIFY(rig.meeting.waitForCall("stopCaptureVideo", 1));
        rig.now += 200;
        rig.meeting.setAnswer("isAudioCapturing", true);
        bar->onMuteButtonAction();
        QCOMPARE(rig.calls("stopAudioCapture").size(), 1);
        QVERIFY(rig.toasts.isEmpty());

        rig.online = false;
        rig.tick();
        bar->onMuteButtonAction();
        bar->onCameraAction();
        QCOMPARE(rig.toasts, (QStringList{"error_net", "error_net"}));
        rig.online = true;
        rig.toasts.clear();

        // setMuteStatus(false) does nothing; true closes the microphone.
        rig.meeting.clearCalls();
        bar->setMuteStatus(false);
        QVERIFY(rig.meeting.calls().empty());
        bar->setMuteStatus(true);
        QCOMPARE(rig.calls("stopAudioCapture").size(), 1);
        // The window's own request: no guard, no rule.
        bar->setMeetingRule(1);
        bar->setMicStatus(false, true);
        QCOMPARE(rig.calls("startAudioCapture").size(), 1);
        QVERIFY(!bar->getMicButton()->getStatus());

        // Microphones unplugged: the button is disabled and says so.
        bar->onNotifyMicStatus(false);
        rig.tick();
        bar->onMuteButtonAction();
        QCOMPARE(rig.toasts, QStringList{"mute_disable"});
    }

    // The camera: off and on with the video status, the toast request by layout mode, audio mode,
    // and the last camera unplugged.
    void cameraButton() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        rig.join({member(kOwn, "Me")});
        rig.meeting.clearCalls();
        QSignalSpy video(bar, &NCMeetingBottomBar::videoStatusChanged);
        QSignalSpy toastFunc(bar, &NCMeetingBottomBar::clickToastFuncOnBottomBar);
        QVERIFY(bar->getCameraBtnStatus());
        bar->onCameraAction();
        QVERIFY(!bar->getCameraBtnStatus());
        QVERIFY(rig.meeting.waitForCall("stopCaptureVideo", 1));
        QCOMPARE(toastFunc.takeFirst().at(0).toInt(), 0);
        rig.tick();
        bar->onCameraAction();
        QVERIFY(bar->getCameraBtnStatus());
        QVERIFY(rig.meeting.waitForCall("startCaptureVideo", 1));
        QCOMPARE(bools(video), (QList<bool>{false, true}));
        // Audio mode: an open camera may still be closed, with toast request 1.
        bar->videoModeChange(VideoLayoutModeButton::kAudioMode);
        rig.tick();
        bar->onCameraAction();
        QVERIFY(!bar->getCameraBtnStatus());
        QCOMPARE(toastFunc.takeFirst().at(0).toInt(), 1);
        QVERIFY(rig.meeting.waitForCall("stopCaptureVideo", 2));
        rig.tick();
        bar->onCameraAction();
        QVERIFY(!bar->getCameraBtnStatus());
        QCOMPARE(bar->popups().visibleIds(), QList<int>{popup::AudioModeCamera});
        bar->videoModeChange(VideoLayoutModeButton::kVideoMode);

        // The last camera unplugged: disabled; the window's call is refused with a toast.
        bar->onNotifyCameraStatus(false);
        QVERIFY(!bar->cameraButton()->isEnabled());
        rig.tick();
        bar->onCameraAction();
        QCOMPARE(rig.toasts, QStringList{"camera_disable"});
        bar->onNotifyCameraStatus(true);
        QVERIFY(bar->cameraButton()->isEnabled());
        // The window's own requests.
        bar->setCaptureVideoStatus(true);
        QVERIFY(bar->getCameraBtnStatus());
        QCOMPARE(toastFunc.count(), 0);
    }

    // The share: the countdown handshake, the running share stopped, a cancelled countdown shares
    // nothing, the same-second click, and the speaker gate.
    void shareCountdown() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        rig.join({member(kOwn, "Me")});
        rig.meeting.clearCalls();
        QSignalSpy status(bar, &NCMeetingBottomBar::shareDesktopStatusChanged);
        QSignalSpy countdown(bar, &NCMeetingBottomBar::shareCountDown);
        QSignalSpy cancelled(bar, &NCMeetingBottomBar::shareCountDownCancelled);

        bar->onShareButtonAction();
        QCOMPARE(bools(status), QList<bool>{false});
        QCOMPARE(bools(countdown), QList<bool>{false});
        QCOMPARE(rig.calls("stopShare").size(), 1);
        QVERIFY(bar->shareButton()->getStatus());
        QVERIFY(!bar->getShareMoreButton()->isHidden());
        QVERIFY(rig.calls("startShare").isEmpty());
        bar->onShareButtonAction();  // same second: nothing
        QCOMPARE(countdown.count(), 1);
        bar->onShareCountDown(true);
        QCOMPARE(bools(status), (QList<bool>{false, true}));
        QVERIFY(rig.meeting.waitForCall("startShare 77 2"));

        // A click during the share stops it.
        rig.meeting.setAnswer("isSharing", true);
        rig.tick();
        bar->onShareButtonAction();
        QCOMPARE(rig.calls("stopShare").size(), 2);
        QVERIFY(!bar->shareButton()->getStatus());
        QVERIFY(bar->getShareMoreButton()->isHidden());
        rig.meeting.setAnswer("isSharing", false);

        // A second click during the countdown cancels it; its end then shares nothing.
        rig.tick();
        bar->onShareButtonAction();
        QCOMPARE(countdown.count(), 2);
        rig.tick();
        bar->onShareButtonAction();
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(countdown.count(), 2);
        QVERIFY(!bar->shareButton()->getStatus());
        bar->onShareCountDown(true);
        // The share ended elsewhere during a countdown: cancelled too.
        rig.tick();
        bar->onShareButtonAction();
        bar->onShareStatusChanged(false);
        QCOMPARE(cancelled.count(), 2);
        bar->onShareCountDown(true);
        adapterDrain(rig);
        QCOMPARE(rig.calls("startShare").size(), 1);

        // The share tile's button asks to start: the state it gives is honoured once.
        rig.tick();
        bar->clickVideoScreenBtnStatus(true);
        QCOMPARE(bar->share()->shareClickState(), -1);
        QCOMPARE(countdown.count(), 4);
    }

    // The speaker hint shows over the speaker button, and where the window's page label sits
    // under it, it is lifted to end above the label; it comes back down when the label goes.
    void speakerHintStaysClearOfThePageLabel() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        auto* hint = qobject_cast<NCArrowWidget*>(bar->speakerHint());
        QVERIFY(hint != nullptr);
        bar->onUpdateMediaSettingPos();
        const QPoint part = Rig::landing(hint, anchors::speakerPopup(bar->geometryInWindow(), hint->size()));
        QCOMPARE(hint->pos(), part);
        const auto tipY = [&] { return hint->y() + hint->arrowTip().y(); };
        const int tipX = hint->x() + hint->arrowTip().x();
        // A label right under the arrow, on the stack's bottom edge.
        const QRect label(tipX - 40, bar->barTop() - 3 - 24, 72, 24);
        bar->keepSpeakerHintClearOf(label);
        QVERIFY2(tipY() < label.top(), qPrintable(QStringLiteral("%1 %2").arg(tipY()).arg(label.top())));
        QVERIFY(tipY() >= label.top() - 6);
        QCOMPARE(hint->x(), part.x());
        // Placed again by the bar (a resize), it stays clear.
        bar->onUpdateMediaSettingPos();
        QVERIFY(tipY() < label.top());
        // A label far to the left leaves it where the bar puts it; so does no label.
        bar->keepSpeakerHintClearOf(label.translated(-400, 0));
        QCOMPARE(hint->pos(), part);
        bar->keepSpeakerHintClearOf(label);
        bar->keepSpeakerHintClearOf(QRect());
        QCOMPARE(hint->pos(), part);
    }

    // The one-time speaker hint, up since the bar was first placed, goes away when the user opens
    // a popup of the bar or the member panel: the share popup opened right over it, half of each
    // hidden under the other, and the panel cut it in two.
    void speakerHintGivesWayToTheBarsPopups() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        QWidget* hint = bar->speakerHint();
        QVERIFY(hint->isVisible());
        PopupRegistry& popups = bar->popups();
        const std::vector<std::pair<int, std::function<void()>>> opens = {
            {popup::Share, [&] { bar->onShareMoreBtnClick(); }},
            {popup::Record, [&] { bar->onSetRecordBtnClick(); }},
            {popup::AudioSettings, [&] { bar->onSetAudioBtnClick(); }},
            {popup::LayoutMode, [&] { bar->modeButton()->sigSmallTriaBtnClick(); }},
        };
        for (const auto& [id, open] : opens) {
            hint->show();
            rig.tick();
            open();
            bar->deviceTool()->stopCheck();
            QCOMPARE(popups.visibleIds(), QList<int>{id});
            QVERIFY2(!hint->isVisible(), qPrintable(QString::number(id)));
        }
        // The member panel, which slides in over it, sends it away too.
        hint->show();
        rig.tick();
        bar->onMemberButtonAction();
        QVERIFY(!hint->isVisible());
        // Closing every popup does not bring it back, nor does placing the bar again.
        bar->hideAllPopups();
        bar->reanchorPopups();
        QVERIFY(!hint->isVisible());
    }

    void speakerGate() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        rig.join({member(kOwn, "Me"), member(kAnn, "Ann", 1)});
        QCOMPARE(rig.adapter->getMeetingMembers().first().uid, kAnn);
        QSignalSpy countdown(bar, &NCMeetingBottomBar::shareCountDown);
        bar->onShareButtonAction();
        QCOMPARE(rig.toasts, QStringList{"noSpeaker_cannotAllow"});
        QCOMPARE(countdown.count(), 0);
        QVERIFY(!bar->shareButton()->getStatus());

        Rig mine;
        mine.join({member(kOwn, "Me", 1), member(kAnn, "Ann")});
        QSignalSpy mineCountdown(mine.bar, &NCMeetingBottomBar::shareCountDown);
        mine.bar->onShareButtonAction();
        QCOMPARE(mineCountdown.count(), 1);
        QVERIFY(mine.toasts.isEmpty());
    }

    // Each quality switch sends the state it shows, in the order (share, video, HD).
    void qualitySwitches() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        QCOMPARE(bar->getAutoAdjustShare(), true);
        QCOMPARE(bar->getAutoAdjustVideo(), true);
        QCOMPARE(bar->getEnableHdMode(), false);
        QSignalSpy hd(bar, &NCMeetingBottomBar::shareHdStatusChanged);
        bar->shareHdRadio()->click();
        QCOMPARE(rig.calls("setconfig"), QStringList{"setconfig 0 1 0"});
        bar->shareHdRadio()->click();
        bar->setShareHdBtnChecked(true);
        bar->setShareHdBtnChecked();
        bar->onHighVqosClick(true);
        bar->onHighVqosClick(true);  // a repeated state stays what it says
        bar->onHighVqosClick(false);
        QCOMPARE(rig.calls("setconfig"),
                 (QStringList{"setconfig 0 1 0", "setconfig 1 1 0", "setconfig 0 1 0", "setconfig 1 1 0",
                              "setconfig 1 0 1", "setconfig 1 0 1", "setconfig 1 1 0"}));
        QCOMPARE(bools(hd), (QList<bool>{true, false, true, false}));
        // The video popup's switch reaches the bar queued.
        bar->videoSettings()->highVqosBtnCLick(true);
        QTRY_COMPARE(rig.calls("setconfig").size(), 8);
        QCOMPARE(rig.calls("setconfig").last(), QString("setconfig 1 0 1"));
    }

    // Device lists: empty, one, several, the chosen one unplugged; the microphone closed when
    // devices go; the camera restarted when one comes back (not the first time).
    void deviceLists() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        BarDevices* devices = bar->devices();
        rig.join({member(kOwn, "Me")});
        rig.meeting.setAnswer("isAudioCapturing", true);
        rig.meeting.setAnswer("stopAudioCapture", true);
        rig.meeting.clearCalls();
        QSignalSpy audio(bar, &NCMeetingBottomBar::audioStatusChanged);

        devices->applyDeviceLists({}, {}, {}, true);
        QVERIFY(!bar->getMuteErrorButton()->isHidden());
        QVERIFY(!bar->cameraButton()->getErrorButton()->isHidden());
        QCOMPARE(rig.calls("stopAudioCapture").size(), 1);
        QVERIFY(bar->getMicButton()->getStatus());
        QCOMPARE(bools(audio), QList<bool>{true});
        QVERIFY(bar->deviceTool()->isChecking());  // an empty list asks again
        bar->deviceTool()->stopCheck();
        QCOMPARE(bar->audioSettings()->defaultList()->count(), 0);

        rig.meeting.setAnswer("isAudioCapturing", false);
        devices->applyDeviceLists({device(0, "Cam")}, {device(0, "Mic A")}, {device(0, "Out")}, true);
        QVERIFY(bar->getMuteErrorButton()->isHidden());
        QVERIFY(bar->cameraButton()->getErrorButton()->isHidden());
        QCOMPARE(bar->audioSettings()->defaultList()->count(), 1);
        QCOMPARE(bar->videoSettings()->defaultList()->count(), 1);
        // The first camera back after an empty list restarts nothing.
        QVERIFY(rig.calls("startCaptureVideo").isEmpty());

        const std::vector<MediaDeviceItem> three = {device(0, "Mic A"), device(1, "Mic B"), device(2, "Mic C")};
        devices->applyDeviceLists({device(0, "Cam")}, three, {device(0, "Out")}, true);
        QCOMPARE(bar->audioSettings()->defaultList()->count(), 3);
        CMediaSettingWidget::rowButton(bar->audioSettings()->defaultList(), 2)->click();
        QCOMPARE(bar->audioSettings()->getCurDeviceName(), QString("Mic C"));
        // The chosen microphone unplugged: the list is handed on and the choice moves.
        devices->applyDeviceLists({device(0, "Cam")}, {device(0, "Mic A"), device(1, "Mic B")}, {device(0, "Out")}, true);
        QCOMPARE(bar->audioSettings()->defaultList()->count(), 2);
        QVERIFY(bar->audioSettings()->getCurDeviceName() != QString("Mic C"));

        // Cameras gone and back: the second return restarts the capture.
        devices->applyDeviceLists({}, three, {device(0, "Out")}, true);
        QVERIFY(!bar->cameraButton()->getErrorButton()->isHidden());
        rig.meeting.clearCalls();
        devices->applyDeviceLists({device(0, "Cam")}, three, {device(0, "Out")}, true);
        QVERIFY(rig.meeting.waitForCall("stopCaptureVideo"));
        QVERIFY(rig.meeting.waitForCall("startCaptureVideo"));
    }

    // Consent denied: the notices on the first list, the icons from the third tick, the camera
    // stopped while the button stays on, and started again when consent returns.
    void consentNotices() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        BarDevices* devices = bar->devices();
        rig.join({member(kOwn, "Me")});
        rig.consent->answer = MediaConsent{false, true};
        devices->applyDeviceLists({device(0, "Cam")}, {device(0, "Mic")}, {device(0, "Out")}, true);
        QCOMPARE(bar->popups().visibleIds(), QList<int>{popup::MicPermission});
        QVERIFY(!bar->getMuteErrorButton()->isHidden());
        rig.consent->answer = MediaConsent{true, true};
        devices->applyDeviceLists({device(0, "Cam")}, {device(0, "Mic")}, {device(0, "Out")}, true);
        QVERIFY(bar->popups().visibleIds().isEmpty());

        Rig fresh;
        fresh.join({member(kOwn, "Me")});
        fresh.consent->answer = MediaConsent{true, false};
        BarDevices* d = fresh.bar->devices();
        const std::vector<MediaDeviceItem> cams = {device(0, "Cam")};
        const std::vector<MediaDeviceItem> mics = {device(0, "Mic")};
        fresh.meeting.clearCalls();
        QSignalSpy video(fresh.bar, &NCMeetingBottomBar::videoStatusChanged);
        d->permissionTick(cams, mics, mics);
        QVERIFY(fresh.bar->cameraButton()->getErrorButton()->isHidden());  // first two ticks only count
        QVERIFY(fresh.meeting.waitForCall("stopCaptureVideo", 1));
        QVERIFY(fresh.bar->getCameraBtnStatus());
        QCOMPARE(bools(video), QList<bool>{false});
        d->permissionTick(cams, mics, mics);
        QVERIFY(fresh.bar->cameraButton()->getErrorButton()->isHidden());
        d->permissionTick(cams, mics, mics);
        QVERIFY(!fresh.bar->cameraButton()->getErrorButton()->isHidden());
        QCOMPARE(fresh.calls("stopCaptureVideo").size(), 1);
        fresh.consent->answer = MediaConsent{true, true};
        d->permissionTick(cams, mics, mics);
        QVERIFY(fresh.bar->cameraButton()->getErrorButton()->isHidden());
        QVERIFY(fresh.meeting.waitForCall("startCaptureVideo"));
        QCOMPARE(bools(video), (QList<bool>{false, true}));
        QVERIFY(!d->cameraStoppedByPermission());

        // The consent check never starts anything on its own: it is asked on each tick.
        QVERIFY(fresh.consent->checks >= 4);
    }

    // Chat: sending, the bubbles and the toggle, and the log beside the running recording.
    void chatAndItsLog() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        rig.join({member(kOwn, "Me"), member(kAnn, "Ann"), member(9002, "")});
        QString clock;
        connect(bar, &NCMeetingBottomBar::getMeetingTime, bar, [&] { bar->setMeetingTime(clock); }, Qt::DirectConnection);

        bar->chatInput()->getLineEdit()->setText(QString(61, QChar('x')));
        QCOMPARE(bar->chatInput()->text().size(), 60);
        bar->chatInput()->getLineEdit()->setText("hello");
        rig.online = false;
        bar->onImSendMsg("hello");
        QCOMPARE(rig.toasts, QStringList{"error_net"});
        QCOMPARE(bar->chatInput()->text(), QString("hello"));
        rig.online = true;
        bar->onImSendMsg("hello");
        QCOMPARE(rig.calls("sendImMsg"), QStringList{"sendImMsg hello 1 0"});
        QVERIFY(bar->chatInput()->text().isEmpty());

        // No recording: bubbles, but no log.
        bar->onImMsg(kAnn, "first");
        QCOMPARE(bar->chatBubbles()->messageCount(), 1);
        QVERIFY(bar->chatBubbles()->widget()->isVisible());
        QVERIFY(bar->chat()->logFolder().isEmpty());

        // Recording: every incoming line goes to im.txt beside the piece.
        rig.recording->updateRole(4);
        bar->recordButton()->onRecordBtnClick();
        QCOMPARE(bar->recordButton()->getState(), 1);
        const QString folder = bar->chat()->logFolder();
        QVERIFY(!folder.isEmpty());
        QCOMPARE(folder, QFileInfo(rig.recording->currentPiecePath()).path());
        QVERIFY(!QFile::exists(folder + "/im.txt"));
        clock = "00:05:07";
        bar->onImMsg(kAnn, "hello");
        clock.clear();
        bar->onImMsg(kAnn, "again");
        bar->onImMsg(9002, "nameless");
        bar->onImMsg(4242, "stranger");
        QCOMPARE(readFile(folder + "/im.txt"), QString("[00:05:07] Ann : hello\n[00:00:00] Ann : again\n"
                                                       "[00:00:00] 9002 : nameless\n[00:00:00] 0 : stranger\n"));
        QCOMPARE(bar->chatBubbles()->messageCount(), 5);

        // The toggle: closing hides bubbles and input; opening shows the bubbles only when the
        // window allows them.
        bar->onBarrageButtonAction();
        QVERIFY(!bar->chatBubbles()->widget()->isVisible());
        QVERIFY(!bar->chatInput()->isVisible());
        bar->showChatWidget(false);
        bar->onBarrageButtonAction();
        QVERIFY(bar->chatInput()->isVisible());
        QVERIFY(!bar->chatBubbles()->widget()->isVisible());
        bar->showChatWidget(true);
        QVERIFY(bar->chatBubbles()->widget()->isVisible());
    }

    // The room echoes the user's own messages: they carry his name like everybody's, also when
    // his roster record has none (he created the meeting): the in-meeting name, else the name he
    // signed in with. Another member without a name still shows his id.
    void ownChatEchoShowsTheOwnName() {
        Rig rig;
        NCMeetingBottomBar* bar = rig.bar;
        NCUser login;
        login.userId = kOwn;
        login.cookie = "c";
        login.displayName = "Lea";
        rig.adapter->setLoginInfo(login);
        rig.meeting.fire(kMid, 1, R"({"rescode":0,"avd":1,"code":"123456"})");
        QCOMPARE(rig.adapter->getMeetingUserInfo(kOwn).uid, kOwn);
        QVERIFY(rig.adapter->getMeetingUserInfo(kOwn).name.isEmpty());
        auto bubbles = [bar] {
            QStringList texts;
            for (NCLabel* label : bar->chatBubbles()->widget()->findChildren<NCLabel*>(QStringLiteral("NCChatItemLabel")))
                texts << label->text();
            return texts.join("|");
        };
        bar->onImMsg(kOwn, "mine");
        QVERIFY2(bubbles().contains("Lea:") && !bubbles().contains("5150:"), qPrintable(bubbles()));
        rig.adapter->setOnMeetingUserName("Lea K");
        bar->onImMsg(kOwn, "again");
        QVERIFY2(bubbles().contains("Lea K:"), qPrintable(bubbles()));
        rig.meeting.fire(kMid, 100, R"({"mid":77,"uid":9002,"dt":4,"camera":1,"mic":1,"role":0,"flag":0,"device":"d","name":""})");
        bar->onImMsg(9002, "nameless");
        QVERIFY2(bubbles().contains("9002:"), qPrintable(bubbles()));
    }

private:
    static void adapterDrain(Rig& rig) { rig.adapter->waitForPoolTasks(); }
};

} // namespace bottom_bar_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(bottom_bar_test::BottomBarTest)
#include "bottom_bar_test.moc"
