// The audio and video settings popups: which device row is selected as the lists change (first
// filling, a newly plugged preferred headset, the current device gone), when the microphone,
// loudspeaker or camera is restarted and with what, the panel's size, the layout choice locked
// for a second, and the two switches.
#include <QElapsedTimer>
#include <QListWidget>
#include <QRadioButton>

#include <devicelist/device_list.h>

#include "media/settings/c_media_setting_widget.h"
#include "media/settings/media_device_actions.h"
#include "shell/widgets/plain_text.h"
#include "widget_test_support.h"

using confkit::MediaDeviceItem;

namespace {

// Stands in for the real device actions and writes each start or stop into calls as text, in
// order, so a test can compare the whole sequence at once. Tests declare it before the panel:
// locals are destroyed in reverse order, so the panel goes first, while the recorder is still
// installed.
class RecordingActions : public kelo::settings::IMediaDeviceActions {
public:
    RecordingActions() { kelo::settings::setMediaDeviceActions(this); }
    // Puts back null, not whatever was installed before, so two recorders must not overlap: the
    // first to go would remove the other as well.
    ~RecordingActions() override { kelo::settings::setMediaDeviceActions(nullptr); }
    bool isAudioCapturing() const override { return audioOn; }
    bool isVideoCapturing() const override { return videoOn; }
    int getAvd() const override { return avd; }
    // The bool is dropped, so the expected texts say nothing about it. The id is filled in last,
    // so a percent sign in it is not taken for a placeholder. The device with index 0 and id
    // "id-A" is recorded as "mic start 0 id-A".
    bool startAudioCapture(const MediaDeviceItem& d, bool) override {
        calls << QStringLiteral("mic start %1 %2").arg(d.index).arg(QString::fromStdString(d.id));
        return true;
    }
    bool stopAudioCapture(bool) override {
        calls << QStringLiteral("mic stop");
        return true;
    }
    void startAudioPlay(const MediaDeviceItem& d) override {
        calls << QStringLiteral("speaker start %1 %2").arg(d.index).arg(QString::fromStdString(d.id));
    }
    void stopAudioPlay() override { calls << QStringLiteral("speaker stop"); }
    // Only the second number, the camera's index, is recorded; the first is ignored.
    void startCaptureVideo(int, int index) override { calls << QStringLiteral("camera start %1").arg(index); }
    void stopCaptureVideo() override { calls << QStringLiteral("camera stop"); }
    // These three are the answers the panel gets when it asks about the current state. The
    // defaults mean both devices are capturing, so a selection leads to a restart unless a test
    // changes them.
    bool audioOn = true;
    bool videoOn = true;
    int avd = 0;
    QStringList calls;
};

// Builds a device list in which the index is the position in this very list. The same name can
// therefore get another index in a later list: B is 1 in {"A", "B"} but 0 in {"B", "C"}. The id
// follows the name and stays the same, which is how the tests tell a device that moved from
// another device. The name is in the local 8-bit encoding, the id in UTF-8.
std::vector<MediaDeviceItem> devices(const QStringList& names) {
    std::vector<MediaDeviceItem> list;
    for (int i = 0; i < names.size(); ++i) {
        MediaDeviceItem d;
        d.index = i;
        d.name = names.at(i).toLocal8Bit().toStdString();
        d.id = ("id-" + names.at(i)).toStdString();
        list.push_back(d);
    }
    return list;
}

// Collects every checked row, not just the first, so a comparison with a one-element list fails
// both when no row is checked and when two are. Rows are identified by their tooltip.
QStringList checkedRows(QListWidget* list) {
    QStringList names;
    for (int r = 0; r < list->count(); ++r) {
        if (CMediaSettingWidget::rowButton(list, r)->isChecked()) {
            names << CMediaSettingWidget::rowButton(list, r)->toolTip();
        }
    }
    return names;
}

} // namespace

// A slot with a partner ending in _data runs once for each row that partner adds. Every run builds
// its own panel, so no selection carries over from one row or test to the next.
class MediaSettingTest : public QObject {
    Q_OBJECT
private slots:
    // Microphone rows over two updates: what ends up checked and what is restarted.
    void microphoneSelection_data() {
        QTest::addColumn<QStringList>("first");
        // An empty second list means that there is no second update, not an update with no
        // devices.
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("micClosed");
        QTest::addColumn<int>("avd");
        QTest::addColumn<QString>("current");
        // Microphone calls only; the test takes the loudspeaker's calls out before comparing.
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("first filling")
            << QStringList{"A", "B"} << QStringList{} << 0 << false << false << 0 << "A"
            << QStringList{"mic stop", "mic start 0 id-A"};
        // Differs from the row above only in avd being 2: the microphone is started without being
        // stopped first.
        QTest::newRow("first filling on the bridge: no stop")
            << QStringList{"A", "B"} << QStringList{} << 0 << false << false << 2 << "A"
            << QStringList{"mic start 0 id-A"};
        // The second update restarts A, which is still in the list, before it moves to the headset
        // at index 2. So three stop and start pairs are expected, and the last one decides which
        // device is in use.
        QTest::newRow("preferred headset plugged")
            << QStringList{"A", "B"} << QStringList{"A", "B", "Headset CP2114"} << 0 << false << false << 0
            << "Headset CP2114" << QStringList{"mic stop", "mic start 0 id-A", "mic stop", "mic start 0 id-A", "mic stop",
                                               "mic start 2 id-Headset CP2114"};
        // A is missing from the second list, so its first row takes over. B was at index 1 before
        // and is at 0 now; the start must carry the new index.
        QTest::newRow("current device gone")
            << QStringList{"A", "B"} << QStringList{"B", "C"} << 0 << false << false << 0 << "B"
            << QStringList{"mic stop", "mic start 0 id-A", "mic stop", "mic start 0 id-B"};
        // The row is still checked and reported as current although no call is made, so selection
        // and restart are separate outcomes.
        QTest::newRow("microphone closed: selected, not restarted")
            << QStringList{"A", "B"} << QStringList{} << 0 << false << true << 0 << "A" << QStringList{};
        QTest::newRow("rule 1, not admin: not restarted")
            << QStringList{"A", "B"} << QStringList{} << 1 << false << false << 0 << "A" << QStringList{};
        QTest::newRow("rule 1, admin: restarted")
            << QStringList{"A", "B"} << QStringList{} << 1 << true << false << 0 << "A"
            << QStringList{"mic stop", "mic start 0 id-A"};
    }
    void microphoneSelection() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(int, rule);
        QFETCH(bool, admin);
        QFETCH(bool, micClosed);
        QFETCH(int, avd);
        QFETCH(QString, current);
        QFETCH(QStringList, calls);
        RecordingActions actions;
        actions.avd = avd;
        CMediaSettingWidget panel(CMediaSettingWidget::Audio);
        // The rule, the admin flag and the closed microphone are set before the first update,
        // because that update already decides whether to restart.
        panel.setRuleAndAdmin(rule, admin);
        panel.setMicClosed(micClosed);
        panel.updateData(devices(first), devices({"S1"}), true);
        if (!second.isEmpty()) {
            panel.updateData(devices(second), devices({"S1"}), true);
        }
        // Both updates also pass loudspeaker S1, and its calls are mixed with the microphone's.
        // Removing these two exact texts leaves the microphone's calls in their original order;
        // any other loudspeaker call would stay and fail the comparison.
        actions.calls.removeAll(QStringLiteral("speaker stop"));
        actions.calls.removeAll(QStringLiteral("speaker start 0 id-S1"));
        QCOMPARE(panel.getCurDeviceName(), current);
        // Exactly one row may be checked, and it has to be the one the panel reports as current.
        QCOMPARE(checkedRows(panel.defaultList()), QStringList{current});
        QCOMPARE(panel.getCheckedDeviceId(), "id-" + current);
        QCOMPARE(actions.calls, calls);
    }

    // Which parts of a name mark a preferred headset is a setting.
    void preferredMarksAreASetting() {
        RecordingActions actions;
        // The marks are set by a free function, not on the panel, so they outlast this test. That
        // is why the last call here sets CP2114 and M400 again: the headset row of
        // microphoneSelection relies on the first of them.
        kelo::settings::setPreferredDeviceMarks({QStringLiteral("Jabra")});
        CMediaSettingWidget panel(CMediaSettingWidget::Audio);
        panel.setRuleAndAdmin(0, false);
        panel.updateData(devices({"A"}), {}, false);
        // This headset no longer carries a mark, so plugging it in leaves A selected. The next
        // update adds a device whose name contains the new mark, and that one is taken although it
        // comes last.
        panel.updateData(devices({"A", "Headset CP2114"}), {}, false);
        QCOMPARE(panel.getCurDeviceName(), QStringLiteral("A"));
        panel.updateData(devices({"A", "Headset CP2114", "Jabra Evolve"}), {}, false);
        QCOMPARE(panel.getCurDeviceName(), QStringLiteral("Jabra Evolve"));
        kelo::settings::setPreferredDeviceMarks({QStringLiteral("CP2114"), QStringLiteral("M400")});
        QVERIFY(actions.calls.isEmpty()); // nothing to restart without bNeedOperate
    }

    void loudspeakerSelection() {
        RecordingActions actions;
        CMediaSettingWidget panel(CMediaSettingWidget::Audio);
        // With the microphone closed no microphone calls are recorded, so the list of calls can be
        // compared whole.
        panel.setMicClosed(true);
        panel.updateData(devices({"A"}), devices({"S1", "S2"}), true);
        QCOMPARE(panel.getCurSpeakerName(), QStringLiteral("S1"));
        // S1 is gone and S2 moves from index 1 to index 0, hence the "speaker start 0 id-S2"
        // below.
        panel.updateData(devices({"A"}), devices({"S2"}), true);
        QCOMPARE(panel.getCurSpeakerName(), QStringLiteral("S2"));
        QCOMPARE(actions.calls, (QStringList{"speaker stop", "speaker start 0 id-S1", "speaker stop",
                                             "speaker start 0 id-S2"}));
        // Picked by hand among two.
        panel.updateData(devices({"A"}), devices({"S2", "S3"}), false);
        // Drops the calls of the updates, so that what follows comes from the click alone.
        actions.calls.clear();
        // The last update was passed false, yet a choice by hand still restarts the loudspeaker:
        // the flag governs what an update does, not what a click does.
        CMediaSettingWidget::rowButton(panel.speakerList(), 1)->click();
        QCOMPARE(panel.getCurSpeakerName(), QStringLiteral("S3"));
        QCOMPARE(actions.calls, (QStringList{"speaker stop", "speaker start 1 id-S3"}));
    }

    void cameraByHand_data() {
        QTest::addColumn<bool>("cameraOn");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("camera open") << true << QStringList{"camera stop", "camera start 1"};
        // With no video being captured the choice is kept for later use by name and index, but the
        // camera is neither stopped nor started.
        QTest::newRow("camera closed") << false << QStringList{};
    }
    void cameraByHand() {
        QFETCH(bool, cameraOn);
        QFETCH(QStringList, calls);
        RecordingActions actions;
        actions.videoOn = cameraOn;
        CMediaSettingWidget panel(CMediaSettingWidget::Video);
        panel.updateData(devices({"Cam A", "Cam B"}), {}, true);
        // Filling the camera list starts nothing, even with true as the last argument and a camera
        // open. In the audio panel the same flag leads to a restart.
        QVERIFY(actions.calls.isEmpty());
        CMediaSettingWidget::rowButton(panel.defaultList(), 1)->click();
        QCOMPARE(panel.getCurDeviceName(), QStringLiteral("Cam B"));
        QCOMPARE(panel.getCurDeviceIndex(), 1);
        QCOMPARE(actions.calls, calls);
    }

    // The stand-in devices (the synthetic cameras, the null and the file audio device) show in the
    // program's language, on the row and in its tooltip; the machine's devices as the system names
    // them, markup included. A row chosen by hand keeps the name as listed, by which the
    // libraries know the device, and stays chosen when the list comes again.
    void deviceNamesShown_data() {
        using namespace kelo::devices;
        const auto q = [](const std::string& name) { return QString::fromStdString(name); };
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("speakers");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("speakersShown");
        QTest::addColumn<int>("chosen");  // the row clicked, -1 for none
        QTest::newRow("null device") << int(CMediaSettingWidget::Audio) << QStringList{q(nullAudioDeviceName(true))}
                                     << QStringList{q(nullAudioDeviceName(false))} << QStringList{"无声卡：静音麦克风"}
                                     << QStringList{"无声卡：不播放声音"} << -1;
        QTest::newRow("file device without files")
            << int(CMediaSettingWidget::Audio) << QStringList{q(fileAudioDeviceName(true, ""))}
            << QStringList{q(fileAudioDeviceName(false, ""))} << QStringList{"WAV 文件：静音"}
            << QStringList{"WAV 文件：不保存声音"} << -1;
        // Only the file's name is shown, without its folder; the space in "tone 1.wav" is kept.
        QTest::newRow("file device with files")
            << int(CMediaSettingWidget::Audio) << QStringList{q(fileAudioDeviceName(true, "/tmp/tone 1.wav"))}
            << QStringList{q(fileAudioDeviceName(false, "/tmp/heard.wav"))} << QStringList{"WAV 文件：tone 1.wav"}
            << QStringList{"WAV 文件：heard.wav"} << -1;
        // The first camera has no number, and from the second on the number shown is the index
        // plus one: index 2 is shown with a 3. Row 2 is the one clicked, so a fallback to the
        // first row would be noticed.
        QTest::newRow("four synthetic cameras")
            << int(CMediaSettingWidget::Video)
            << QStringList{q(syntheticCameraName(0)), q(syntheticCameraName(1)), q(syntheticCameraName(2)),
                           q(syntheticCameraName(3))}
            << QStringList{}
            << QStringList{"模拟摄像头（测试画面）", "模拟摄像头 2（测试画面）", "模拟摄像头 3（测试画面）",
                           "模拟摄像头 4（测试画面）"}
            << QStringList{} << 2;
        // The name with markup is the row clicked, so it also has to survive the choice and the
        // second update unchanged. One device name stands in both the microphone and the
        // loudspeaker list.
        QTest::newRow("the machine's devices")
            << int(CMediaSettingWidget::Audio) << QStringList{"HDA Intel PCH: ALC3246 Analog", "<b>USB</b> Mic"}
            << QStringList{"HDA Intel PCH: ALC3246 Analog"} << QStringList{"HDA Intel PCH: ALC3246 Analog", "<b>USB</b> Mic"}
            << QStringList{"HDA Intel PCH: ALC3246 Analog"} << 1;
    }
    void deviceNamesShown() {
        QFETCH(int, kind);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, speakers);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, speakersShown);
        QFETCH(int, chosen);
        RecordingActions actions;
        CMediaSettingWidget panel(kind);
        panel.setRuleAndAdmin(0, false);
        panel.updateData(devices(listed), devices(speakers), false);
        // Returns the texts and the tooltips of all rows, in row order, as a pair.
        const auto rows = [](QListWidget* list) {
            QStringList texts;
            QStringList tips;
            for (int r = 0; r < list->count(); ++r) {
                texts << CMediaSettingWidget::rowButton(list, r)->text();
                tips << CMediaSettingWidget::rowButton(list, r)->toolTip();
            }
            return qMakePair(texts, tips);
        };
        // Qt renders a tooltip that looks like rich text as such, so the expected tooltips come
        // from the same helper instead of being taken as equal to the row texts. The loudspeaker
        // names in these rows hold no markup and are compared directly.
        QStringList tips;
        for (const QString& name : shown) {
            tips << kelo::plaintext::toolTip(name);
        }
        QCOMPARE(rows(panel.defaultList()).first, shown);
        QCOMPARE(rows(panel.defaultList()).second, tips);
        if (kind == CMediaSettingWidget::Audio) {
            QCOMPARE(rows(panel.speakerList()).first, speakersShown);
            QCOMPARE(rows(panel.speakerList()).second, speakersShown);
        }
        // The panel reports the name as listed, not the translated one on the row. Before any
        // click the first device is the current one.
        QCOMPARE(panel.getCurDeviceName(), listed.first());
        if (chosen < 0) {
            return;
        }
        CMediaSettingWidget::rowButton(panel.defaultList(), chosen)->click();
        QCOMPARE(panel.getCurDeviceName(), listed.at(chosen));
        QCOMPARE(panel.getCurDeviceIndex(), chosen);
        // The same lists again: the choice must hold. Each chosen row is 1 or 2, so a panel that
        // fell back to row 0 would fail here.
        panel.updateData(devices(listed), devices(speakers), false);
        QCOMPARE(panel.getCurDeviceName(), listed.at(chosen));
        QVERIFY(CMediaSettingWidget::rowButton(panel.defaultList(), chosen)->isChecked());
        QCOMPARE(panel.getCheckedDeviceId(), "id-" + listed.at(chosen));
    }

    void sizes() {
        // The arguments are the number of rows and the spacing. Two rows without spacing make 60,
        // which is 30 a row. With a spacing of 2, one row has 2 more than that (32) and three rows
        // have 8 more (98), so the extra does not grow evenly with the rows.
        QCOMPARE(CMediaSettingWidget::listHeight(0, 0), 0);
        QCOMPARE(CMediaSettingWidget::listHeight(1, 2), 32);
        QCOMPARE(CMediaSettingWidget::listHeight(2, 0), 60);
        QCOMPARE(CMediaSettingWidget::listHeight(3, 2), 98);
        // Short names give 225. Ten names of sixty wide letters must give exactly 400, so the
        // width stops following the text at that point.
        QCOMPARE(CMediaSettingWidget::panelWidth({"A", "B"}), 225);
        QStringList wide;
        for (int i = 0; i < 10; ++i) {
            wide << QString(60, QChar('W'));
        }
        QCOMPARE(CMediaSettingWidget::panelWidth(wide), 400);

        RecordingActions actions;
        CMediaSettingWidget empty(CMediaSettingWidget::Audio);
        empty.updateData({}, {}, false);
        // The panel is never shown here, so isVisible would be false for every child. isVisibleTo
        // asks instead whether the box would be seen if the panel were.
        QVERIFY(empty.noDeviceBox()->isVisibleTo(&empty));
        QVERIFY(empty.height() >= 240); // more where the fonts need it: see below
        CMediaSettingWidget video(CMediaSettingWidget::Video);
        video.updateData(devices({"Cam A", "Cam B"}), {}, false);
        QVERIFY(!video.noDeviceBox()->isVisibleTo(&video));
        // A lower bound, built on the list's actual spacing. With a spacing of 0 it would be 60 +
        // 80 + 166 = 306.
        QVERIFY(video.height() >= CMediaSettingWidget::listHeight(2, video.defaultList()->spacing()) + 80 + 166);

        // Without a device, the check button is wholly inside the popup, whatever the fonts.
        for (const auto kind : {CMediaSettingWidget::Audio, CMediaSettingWidget::Video}) {
            CMediaSettingWidget none(kind);
            none.updateData({}, {}, false);
            none.show();
            // The popup must really be on screen first, so that its layout has been applied and
            // the positions measured below are final.
            QVERIFY(QTest::qWaitForWindowExposed(&none));
            const QWidget* box = none.noDeviceBox();
            const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
            // Also guards the at(0) below, since a failed comparison leaves the test function.
            QCOMPARE(buttons.size(), 1);
            // A widget's own position is relative to its parent, so the button's corner is mapped
            // to the popup before being compared with the popup's rectangle.
            const QRect button(buttons.at(0)->mapTo(&none, QPoint(0, 0)), buttons.at(0)->size());
            QVERIFY2(none.rect().contains(button),
                     qPrintable(QStringLiteral("check button at %1,%2 %3x%4 in a popup of height %5")
                                    .arg(button.x()).arg(button.y()).arg(button.width()).arg(button.height())
                                    .arg(none.height())));
        }
    }

    void layoutChoiceLockedForASecond() {
        CMediaSettingWidget panel(CMediaSettingWidget::Video);
        QSignalSpy spy(&panel, &CMediaSettingWidget::splitViewChanged);
        const QList<QAbstractButton*> buttons = panel.layoutButtons();
        QCOMPARE(buttons.size(), 2);
        QVERIFY(buttons.at(0)->isChecked());
        buttons.at(1)->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        // Checked right after the click, without running the event loop: the lock has to be set
        // within the click itself, and on both buttons.
        QVERIFY(!buttons.at(0)->isEnabled() && !buttons.at(1)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(buttons.at(0)->isEnabled() && buttons.at(1)->isEnabled(), 5000);
        // The argument is not a row index: 4 checks the first button. The second was checked by
        // the click above, so this shows a real change.
        panel.onSplitViewGropClick(4);
        QVERIFY(buttons.at(0)->isChecked());
        // Never less than the whole second: the meeting takes one layout change per second of
        // the clock, and a choice the list took earlier would show a layout never applied. A
        // timer may come early, so a few rounds.
        for (int round = 0; round < 4; ++round) {
            // The wait comes before the click because a disabled button ignores click(), and the
            // round would then measure nothing.
            QTRY_VERIFY_WITH_TIMEOUT(buttons.at(0)->isEnabled() && buttons.at(1)->isEnabled(), 5000);
            QElapsedTimer locked;
            // Started before the click, so the time measured is never shorter than the lock.
            // Without any lock the wait below would end at once, with a time near 0 ms.
            locked.start();
            // The rounds alternate between the buttons. Round 0 clicks the first, which is already
            // checked after the call above, so choosing the current layout again has to lock as
            // well.
            buttons.at(round % 2)->click();
            QTRY_VERIFY_WITH_TIMEOUT(buttons.at(0)->isEnabled() && buttons.at(1)->isEnabled(), 5000);
            QVERIFY2(locked.elapsed() >= 1000, qPrintable(QString::number(locked.elapsed()) + " ms"));
        }
    }

    // A click on a layout row, on its button or beside it, leaves no row painted as selected: the
    // list's selection showed as a blue block beside the chosen layout.
    void layoutRowsShowNoSelection() {
        CMediaSettingWidget panel(CMediaSettingWidget::Video);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto* list = panel.findChild<QListWidget*>(QStringLiteral("videoLayoutList"));
        QVERIFY(list != nullptr);
        QAbstractButton* nine = panel.layoutButtons().at(1);
        // Sends real mouse events instead of calling click(), since a list view selects rows in
        // response to the mouse.
        QTest::mouseClick(nine, Qt::LeftButton, {}, nine->rect().center());
        QTRY_VERIFY(nine->isChecked());
        // visualItemRect gives viewport coordinates, so the clicks below go to the viewport and
        // not to the list itself. They land 4 pixels from its right edge, at the row's middle
        // height.
        const QRect row = list->visualItemRect(list->item(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(list->viewport()->width() - 4, row.center().y()));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(list->viewport()->width() - 4, row.center().y()));
        QVERIFY(list->selectedItems().isEmpty());
    }

    // Each switch sends the state it shows. The hide switch turns off with a second click; the HD
    // switch, once on, stays on whatever is clicked.
    void switches() {
        CMediaSettingWidget panel(CMediaSettingWidget::Video);
        QSignalSpy hd(&panel, &CMediaSettingWidget::highVqosBtnCLick);
        QSignalSpy hide(&panel, &CMediaSettingWidget::sigHideWithoutVideo);
        for (int click = 0; click < 3; ++click) {
            panel.hdSwitch()->click();
            QVERIFY(panel.hdSwitch()->isChecked());
        }
        // Every click sends the signal, including the second and third, which change nothing:
        // three clicks, three signals, all true.
        QCOMPARE(hd.count(), 3);
        for (const QList<QVariant>& sent : hd) {
            QCOMPARE(sent.at(0).toBool(), true);
        }
        panel.hideSwitch()->click();
        panel.hideSwitch()->click();
        // Two clicks give true and then false, so the signal carries the state after the click,
        // not before it.
        QCOMPARE(hide.count(), 2);
        QCOMPARE(hide.at(0).at(0).toBool(), true);
        QCOMPARE(hide.at(1).at(0).toBool(), false);
        QVERIFY(!panel.hideSwitch()->isChecked());
    }

    void everyButtonIsNamed() {
        for (int kind : {1, 2}) {
            CMediaSettingWidget panel(kind);
            // The lists are filled first so that the buttons of the device rows are covered too,
            // not only the fixed ones.
            panel.updateData(devices({"A", "B"}), devices({"S"}), false);
            // findChildren searches all levels and returns hidden buttons as well. A button
            // without an object name is reported by its text, the only thing left to find it by.
            for (QAbstractButton* b : panel.findChildren<QAbstractButton*>()) {
                QVERIFY2(!b->objectName().isEmpty(), qPrintable(b->text()));
            }
        }
    }
};

KELO_WIDGET_TEST_MAIN(MediaSettingTest)
#include "media_setting_test.moc"
