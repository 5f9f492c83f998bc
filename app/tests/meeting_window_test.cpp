// The meeting window on the offscreen platform over the scripted meeting library: its frame
// (title, pages, names), keys (Ctrl+D, Esc in and out of full screen), the popups a click
// outside hides, the close that always asks through the leave flow, and device and sleep notices.
#include <QtTest>

#include <QLabel>
#include <atomic>
#include <thread>
#include <vector>
#include <QScreen>
#include <QStackedWidget>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/fake_web_api.h>

#include "media/settings/c_media_setting_widget.h"
#include "media/settings/media_device_actions.h"
#include "meeting/bottombar/bar_devices.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/members/member_list_model.h"
#include "meeting/members/member_list_view.h"
#include "meeting/members/member_list_widget.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "shell/widgets/constants.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_radio_button.h"
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/code/nc_meeting_code_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "meeting/window/video_pass.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_title_bar.h"
#include "tile_test_support.h"
#include "meeting_window_seams.h"
#include "widget_test_support.h"

using kelo::meetingwindow::Question;
using kelo::meetingwindow::SystemEvents;
using kelo::test::FakeMeeting;

namespace meeting_window_test {

constexpr uint64_t kOwn = 5150;

QString toText(const QRect& r) {
    return QString("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

struct Rig {
    FakeMeeting meeting;
    std::atomic<int> deviceLists{0};
    QStringList barToasts;
    NCSDKAdapter adapter{&meeting, nullptr};
    SystemEvents events;
    QList<Question> questions;
    int answer = 1;
    int recording = 0;
    std::unique_ptr<NCMeetingWidget> window;

    Rig() {
        NCMeetingWidget::Options options;
        options.adapter = &adapter;
        options.ask = [this](const Question& q) {
            questions << q;
            return answer;
        };
        options.rendererFactory = kelo::test::standInFactory();
        options.recordingStatus = [this] { return recording; };
        options.recordingLeave = [] {};
        options.systemEvents = &events;
        options.isOnline = [] { return true; };
        kelo::bottombar::BarServices& bar = options.barServices;
        bar.online = [] { return true; };
        bar.toast = [this](const QString& id, const QString&) { barToasts << id; };
        bar.ask = [](const QString&) { return 1; };
        bar.openUrl = [](const QString&) {};
        bar.deviceSource = [this](std::vector<confkit::MediaDeviceItem>*, std::vector<confkit::MediaDeviceItem>*,
                                  std::vector<confkit::MediaDeviceItem>*) { ++deviceLists; };
        window = std::make_unique<NCMeetingWidget>(options);
    }
};

} // namespace meeting_window_test

namespace meeting_window_test {

class MeetingWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        kelo::test::setOwnIdentity(kOwn);
        // The window's web-API requests (alias lists) stay on this machine.
        for (const char* name : {"KELO_WEB_ACCOUNT_URL", "KELO_WEB_UPDATE_URL", "KELO_WEB_ROOM_URL",
                                 "KELO_WEB_DEV_URL", "KELO_WEB_TEST_URL", "KELO_WEB_PROD_URL"})
            qputenv(name, QByteArray::fromStdString(api.base()));
    }

    void frame() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        QCOMPARE(w.windowTitle(), kelo::constants::kMeetingWindowTitle);
        QCOMPARE(w.windowTitle(), QString("Kelo_NCMeetingWidget"));
        QCOMPARE(w.objectName(), QString("NCMeetingWidget"));
        QStackedWidget* stack = w.stackedWidget();
        QCOMPARE(stack->count(), 7);
        QCOMPARE(stack->widget(NCMeetingWidget::MEETING_TAB_ALL), static_cast<QWidget*>(w.videoLayoutWidget()));
        QCOMPARE(stack->widget(NCMeetingWidget::MEETING_TAB_SCREEN), static_cast<QWidget*>(w.screenLayoutWidget()));
        w.setCurStackedWidget(3);
        QCOMPARE(stack->currentWidget()->findChild<QLabel*>("waitingCaption")->text(), QString("正在创建会议"));
        w.setCurStackedWidget(4);
        QCOMPARE(stack->currentWidget()->findChild<QLabel*>("waitingCaption")->text(), QString("正在加入会议"));
        QCOMPARE(stack->widget(2)->objectName(), QString("m_pAudioLayoutWidget"));
        QCOMPARE(stack->widget(5)->objectName(), QString("m_pSpeedLayoutWidget"));
        QCOMPARE(stack->widget(6)->objectName(), QString("m_hideWithoutVideoWidget"));
        // The window's first size: an even page plus the shadow border.
        QCOMPARE((w.width() - 40) % 2, 0);
        QCOMPARE((w.height() - 40) % 2, 0);

        rig.meeting.fire(77, 66, R"({"mid":77,"name":"Team\nweekly"})");
        QTRY_COMPARE(w.infoStrip()->nameLabel()->text(), QString("Teamweekly"));
        // The meeting's audio engine decides the watermark.
        rig.meeting.fire(77, 1, R"({"rescode":0,"avd":1,"code":"123456"})");
        QTRY_VERIFY(!w.flow()->isJoinFirst());
        QVERIFY(!w.waterMark()->isHidden());
        QCOMPARE(w.stackedWidget()->currentIndex(), 0);
    }

    void keys() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_D);
        QCOMPARE(rig.meeting.calls("setShowDebugInfo"),
                 std::vector<std::string>({"setShowDebugInfo 1", "setShowDebugInfo 0"}));

        const QSize normal = w.size();
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.getMeetingWidgetIsFullScreen());
        QCOMPARE(w.size(), normal);
        w.onVideoIsFullScreen(true);
        QVERIFY(w.getMeetingWidgetIsFullScreen());
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QCOMPARE(w.videoLayoutWidget()->size(), screen);
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.getMeetingWidgetIsFullScreen());
        QVERIFY(w.videoLayoutWidget()->width() < screen.width());
        // Esc seen by the page stack.
        w.onVideoIsFullScreen(true);
        QTest::keyClick(w.stackedWidget(), Qt::Key_Escape);
        QVERIFY(!w.getMeetingWidgetIsFullScreen());
        // A double-click on a mode page toggles full screen.
        QWidget* audioPage = w.stackedWidget()->widget(2);
        w.setCurStackedWidget(2);
        QTest::mouseDClick(audioPage, Qt::LeftButton);
        QVERIFY(w.getMeetingWidgetIsFullScreen());
        QTest::mouseDClick(audioPage, Qt::LeftButton);
        QVERIFY(!w.getMeetingWidgetIsFullScreen());
    }

    void popupsHideOnClickOutside() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* settings = new CMediaSettingWidget(0, &w);
        settings->setObjectName("meetingAudioSetttingWidget");
        settings->setGeometry(300, 300, 200, 150);
        settings->show();
        auto* arrow = new NCArrowWidget(&w);
        arrow->setObjectName("m_pAVTipArrowWidget");
        arrow->setGeometry(40, 60, 120, 80);
        arrow->show();
        QSignalSpy hidden(settings, &CMediaSettingWidget::setWidgetHidden);

        // A right click hides nothing; a left click inside a popup keeps that one.
        QTest::mousePress(&w, Qt::RightButton, Qt::NoModifier, QPoint(30, 30));
        QVERIFY(settings->isVisible());
        QVERIFY(arrow->isVisible());
        QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(60, 80));
        QVERIFY(arrow->isVisible());
        QVERIFY(!settings->isVisible());
        QCOMPARE(hidden.count(), 1);
        QCOMPARE(hidden.at(0).at(0).toInt(), 0);

        // A left press seen through a watched child (the page stack) measures on the screen too.
        arrow->show();
        QTest::mousePress(w.stackedWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 200));
        QVERIFY(!arrow->isVisible());
    }

    // Every close asks through the leave flow, full screen included; cancel keeps the meeting.
    void closeAlwaysLeaves() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        QSignalSpy closed(&w, &NCMeetingWidget::closeWindow);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        rig.recording = 1;
        rig.answer = 0;
        w.onVideoIsFullScreen(true);
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QCOMPARE(rig.questions.size(), 1);
        QCOMPARE(rig.questions.at(0).content, QString("正在进行录制，是否确定退出 ?"));
        QVERIFY(!w.getMeetingWidgetIsFullScreen());
        QCOMPARE(closed.count(), 0);
        // The title bar's close button takes the same path.
        QMetaObject::invokeMethod(w.titleBar(), "onCloseButtonClick");
        QCOMPARE(rig.questions.size(), 2);
        QVERIFY(w.isVisible());
        rig.answer = 1;
        QVERIFY(w.close());
        QCOMPARE(rig.questions.size(), 3);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!w.isVisible());
    }

    void devicesAndSleep() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        QSignalSpy changed(&w, &NCMeetingWidget::deviceChanged);
        emit rig.events.deviceChanged();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        // The bar's device poll runs (its lists come a few seconds later).
        QVERIFY(w.bottomBar()->deviceTool()->isChecking());

        rig.meeting.setAnswer("isVideoCapturing", true);
        emit rig.events.sleeping(true);
        rig.adapter.waitForPoolTasks();
        QVERIFY(rig.meeting.waitForCall("stopCaptureVideo"));
        rig.meeting.clearCalls();
        // Woken with the camera button on: the camera starts again.
        w.bottomBar()->setCameraBtnStatus(true);
        emit rig.events.sleeping(false);
        QVERIFY(rig.meeting.waitForCall("startCaptureVideo 0 30 0"));
        QCOMPARE(rig.meeting.count("stopCaptureVideo"), size_t(1));
        rig.meeting.clearCalls();
        w.bottomBar()->setCameraBtnStatus(false);
        emit rig.events.sleeping(false);
        rig.adapter.waitForPoolTasks();
        QCOMPARE(rig.meeting.count("startCaptureVideo"), size_t(0));
    }

    // The function toast's buttons act on the bottom bar; each hides the toast after.
    void functionToast() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        QSignalSpy hidden(&w, &NCMeetingWidget::funcToastHidden);
        rig.meeting.setStatus(7);
        w.bottomBar()->setCameraBtnStatus(true);
        w.toastFunc(0);
        QVERIFY(w.bottomBar()->getCameraBtnStatus());
        w.toastFunc(1);
        QVERIFY(!w.bottomBar()->getCameraBtnStatus());
        // The camera going off closes the function toast itself (type 0 in video mode), then
        // the toast's own button does.
        QCOMPARE(hidden.count(), 3);
        QCOMPARE(hidden.at(1).at(0).toInt(), 0);
        hidden.removeAt(1);
        QVERIFY(rig.meeting.waitForCall("stopCaptureVideo"));
        QVERIFY(!w.flow()->isVideoCaptureOn());
        w.bottomBar()->shareHdRadio()->setChecked(true);
        rig.meeting.clearCalls();
        w.toastFunc(2);
        QVERIFY(!w.bottomBar()->shareHdRadio()->isChecked());
        QVERIFY(rig.meeting.waitForCall("setconfig 1 1 0"));
        QSignalSpy split(w.bottomBar(), &NCMeetingBottomBar::splitViewChanged);
        w.toastFunc(3);
        QTRY_COMPARE(split.count(), 1);
        QCOMPARE(split.at(0).at(0).toInt(), 4);
        w.toastFunc(7);
        QCOMPARE(hidden.count(), 5);
        for (const QList<QVariant>& args : hidden) QCOMPARE(args.at(0).toInt(), 4);
        w.onClickToastFuncOnBottomBar(1);
        QCOMPARE(hidden.last().at(0).toInt(), 1);
    }

    // The title bar's maximise button and back: the window and its pages follow.
    void maximiseAndRestore() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
        QMetaObject::invokeMethod(w.titleBar(), "onMaxButtonClick");
        QVERIFY(w.titleBar()->isMax());
        QCOMPARE(w.size(), available + QSize(40, 40));
        QCOMPARE(w.videoLayoutWidget()->size(),
                 QSize(w.width() - 40, w.height() - w.bottomBar()->height() - 32 - 30));
        QCOMPARE(w.screenLayoutWidget()->size(), w.videoLayoutWidget()->size());
        QMetaObject::invokeMethod(w.titleBar(), "onMaxButtonClick");
        QVERIFY(!w.titleBar()->isMax());
        QCOMPARE(w.geometry(), NCTitleBar::meetingRestoreGeometry(available));
        QCOMPARE(w.videoLayoutWidget()->size(),
                 QSize(w.width() - 40, w.height() - w.bottomBar()->height() - 32 - 40));
    }

    // The painted page: opaque inside the border, a shadow fading outwards, clear at the corner.
    void painting() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        w.resize(w.size());
        const QImage image = kelo::test::grabImage(&w);
        const int y = w.height() / 2;
        QCOMPARE(kelo::test::pixelAt(image, 20, y).alpha(), 255);
        const int inner = kelo::test::pixelAt(image, 19, y).alpha();
        const int outer = kelo::test::pixelAt(image, 8, y).alpha();
        QVERIFY2(inner > outer && outer > 0, qPrintable(QString("%1 %2").arg(inner).arg(outer)));
        QCOMPARE(kelo::test::pixelAt(image, 0, 0).alpha(), 0);
    }

    // The member list follows the results: the creator's own row; a join's members afresh.
    void memberListFollowsResults() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        MemberListItemMgr* rows = w.memberListItemMgr();
        rig.meeting.fire(77, 1, R"({"rescode":0,"avd":1,"code":"123456"})");
        QTRY_VERIFY(!w.flow()->isJoinFirst());
        QCOMPARE(rows->listedCount(), 1);
        QVERIFY(rows->isListed(kOwn));
        const std::string users =
            R"({"uid":5150,"dt":4,"mic":1,"camera":1,"role":0,"flag":0,"device":"dev-5150","name":"me"},)"
            R"({"uid":9001,"dt":4,"mic":0,"camera":1,"role":4,"flag":0,"device":"d-9001","name":"Bo"},)"
            R"({"uid":9002,"dt":4,"mic":1,"camera":1,"role":0,"flag":0,"device":"d-9002","name":"Cy"})";
        rig.meeting.fire(77, 2, R"({"rescode":0,"creator":9001,"start":1700000000000,"locked":0,"avd":1,)"
                                R"("code":"777","users":[)" + users + R"(],"rules":[]})");
        QTRY_COMPARE(rows->listedCount(), 3);
        QVERIFY(rows->isListed(9001) && rows->isListed(9002) && rows->isListed(kOwn));
    }

    // The bottom bar's member button opens the member panel at the window's right edge with the
    // members' rows, its search narrows them, the host's row menu sends its operation for the
    // row's member, the host bar shows the host's page; the button closes it again.
    void memberPanelFromTheBar() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        MemberListWidget* panel = w.memberListWidget();
        QVERIFY(panel != nullptr);
        QVERIFY(panel->isHidden());
        const std::string users =
            R"({"uid":5150,"dt":4,"mic":0,"camera":1,"role":4,"flag":0,"device":"dev-5150","name":"Me"},)"
            R"({"uid":9001,"dt":4,"mic":0,"camera":1,"role":0,"flag":0,"device":"d-9001","name":"Bo"})";
        rig.meeting.fire(77, 2, R"({"rescode":0,"creator":5150,"start":1700000000000,"locked":0,"avd":1,)"
                                R"("code":"777","users":[)" + users + R"(],"rules":[]})");
        QTRY_COMPARE(w.memberListItemMgr()->listedCount(), 2);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The button's own click (its icon).
        auto* icon = w.bottomBar()->memberButton()->findChild<QPushButton*>();
        QVERIFY(icon != nullptr);
        icon->click();
        QTRY_VERIFY(panel->isVisible());
        QCOMPARE(panel->geometry(), QRect(w.width() - 20 - panel->width(), 50, panel->width(), w.height() - 134));
        MemberListModel* rows = panel->list()->model();
        QTRY_COMPARE(rows->sortModel()->rowCount(), 2);
        QStringList names;
        for (int r = 0; r < rows->sortModel()->rowCount(); ++r)
            names << rows->sortModel()->index(r, 0).data(NameRole).toString();
        QCOMPARE(names, QStringList({"Me", "Bo"}));
        // The host sees the host's page of the button bar: all mute, cancel all mute, lock.
        QTRY_COMPARE(panel->buttonBar()->curIndex(), 3);
        QVERIFY(panel->buttonBar()->lockButton()->isVisible());

        QTest::keyClicks(panel->searchBox()->lineEdit(), "bo");
        QTRY_COMPARE(rows->sortModel()->rowCount(), 1);
        QCOMPARE(rows->sortModel()->index(0, 0).data(UidRole).toULongLong(), 9001ULL);

        // The row menu of Bo: the microphone entry closes his microphone.
        QListView* view = panel->list()->view();
        view->setCurrentIndex(view->model()->index(0, 0));
        MemberListMenuButton* editor = nullptr;
        QTRY_VERIFY((editor = view->findChild<MemberListMenuButton*>()) != nullptr);
        editor->moreButton()->click();
        QCOMPARE(editor->record().uid, 9001ULL);
        QVERIFY(editor->offeredEntries().contains(MemberListMenuButton::MicEntry));
        editor->entry(MemberListMenuButton::MicEntry)->trigger();
        editor->menu()->hide();
        const std::vector<std::string> ops = rig.meeting.calls("adminOperation");
        QVERIFY2(!ops.empty() && ops.back().find(" 9001 9001") != std::string::npos,
                 ops.empty() ? "none" : ops.back().c_str());
        QTest::keyClick(panel->searchBox()->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(panel->searchBox()->lineEdit(), Qt::Key_Delete);
        QTRY_COMPARE(rows->sortModel()->rowCount(), 2);

        // The button again (in a later second: the bar takes one click a second).
        w.onMemberListClick();
        QVERIFY(panel->isHidden());
        QVERIFY(!w.bottomBar()->memberButton()->getStatus());
    }

    // The mode menu's audio entry: the audio page with every member's name where the tiles were,
    // the menu closed; the quick-speed and no-video pages carry their texts.
    void modePages() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        const std::string users =
            R"({"uid":5150,"dt":4,"mic":0,"camera":1,"role":4,"flag":0,"device":"dev-5150","name":"Me"},)"
            R"({"uid":9001,"dt":4,"mic":0,"camera":1,"role":0,"flag":0,"device":"d-9001","name":"Bo"})";
        rig.meeting.fire(77, 2, R"({"rescode":0,"creator":5150,"start":1700000000000,"locked":0,"avd":1,)"
                                R"("code":"777","users":[)" + users + R"(],"rules":[]})");
        QTRY_COMPARE(w.memberListItemMgr()->listedCount(), 2);
        VideoLayoutModeButton* mode = w.bottomBar()->modeButton();
        QWidget* menu = mode->getArrowWidget();
        QVERIFY(menu != nullptr && mode->modeEntry(2) != nullptr);
        menu->show();
        mode->modeEntry(2)->click();
        QTRY_COMPARE(w.stackedWidget()->currentWidget(), w.audioPage());
        QVERIFY(menu->isHidden());
        QStringList shown;
        for (QLabel* name : w.audioPage()->findChildren<QLabel*>("audioMemberName"))
            shown << name->toolTip();
        QCOMPARE(shown, QStringList({"Me", "Bo"}));
        // A member who comes shows on the page too.
        rig.meeting.fire(77, 100, R"({"mid":77,"uid":9002,"dt":4,"camera":1,"mic":1,"role":0,"flag":0,"device":"d2","name":"Cy"})");
        QTRY_COMPARE(w.audioPage()->findChildren<QLabel*>("audioMemberName").size(), 3);
        // A name that looks like markup shows as written: on the label (shortened to its width)
        // and in its tooltip.
        const QString markup = QStringLiteral("<u>Di</u><img src=\"/nonexistent.png\">&amp;");
        const QJsonObject di{{"mid", 77},  {"uid", 9003}, {"dt", 4},        {"camera", 1},
                             {"mic", 1},   {"role", 0},   {"flag", 0},      {"device", "d3"},
                             {"name", markup}};
        rig.meeting.fire(77, 100, QJsonDocument(di).toJson(QJsonDocument::Compact).toStdString());
        const auto tipShows = [](const QString& tip) {
            QTextDocument document;
            document.setHtml(tip);
            return Qt::mightBeRichText(tip) ? document.toPlainText() : tip;
        };
        const auto markedLabel = [&]() -> QLabel* {
            for (QLabel* name : w.audioPage()->findChildren<QLabel*>("audioMemberName"))
                if (name->text().startsWith(QStringLiteral("<u>Di")))
                    return name;
            return nullptr;
        };
        QLabel* marked = nullptr;
        QTRY_VERIFY((marked = markedLabel()) != nullptr);
        QCOMPARE(marked->textFormat(), Qt::PlainText);
        QCOMPARE(tipShows(marked->toolTip()), markup);

        auto texts = [](QWidget* page) {
            QStringList all;
            for (QLabel* label : page->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    all << label->text();
            return all;
        };
        QCOMPARE(texts(w.speedPage()).value(0), QString("极速模式"));
        QVERIFY(texts(w.speedPage()).value(1).startsWith("极速模式只显示主讲或共享画面"));
        QCOMPARE(texts(w.noVideoPage()), QStringList({"无视频过滤", "您已开启无视频过滤模式", "当前无参会方开启视频"}));
        QCOMPARE(texts(w.speedCard()).value(0), QString("极速模式"));
    }

    // The code panel shows while the user is alone on the first page and hides when a member comes.
    void codePanelWhileAlone() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const std::string own =
            R"({"uid":5150,"dt":4,"mic":0,"camera":1,"role":4,"flag":0,"device":"dev-5150","name":"Me"})";
        rig.meeting.fire(77, 2, R"({"rescode":0,"creator":5150,"start":1700000000000,"locked":0,"avd":1,)"
                                R"("code":"777","users":[)" + own + R"(],"rules":[]})");
        QTRY_VERIFY(!w.flow()->isJoinFirst());
        QTRY_VERIFY(w.codePanel()->isVisible());
        rig.meeting.fire(77, 100, R"({"mid":77,"uid":9001,"dt":4,"camera":1,"mic":1,"role":0,"flag":0,"device":"d","name":"Bo"})");
        QTRY_VERIFY(w.codePanel()->isHidden());
    }

    // The device popups' choices go to the meeting through the window's adapter while it lives:
    // another camera restarts the camera with that camera, another microphone the microphone.
    void deviceChoiceRestartsTheDevice() {
        auto devices = [](const QStringList& names) {
            std::vector<confkit::MediaDeviceItem> list;
            for (int i = 0; i < names.size(); ++i) {
                confkit::MediaDeviceItem d;
                d.index = i;
                d.name = names.at(i).toStdString();
                d.id = ("id-" + names.at(i)).toStdString();
                list.push_back(d);
            }
            return list;
        };
        {
            Rig rig;
            NCMeetingWidget& w = *rig.window;
            rig.meeting.setAnswer("isVideoCapturing", true);
            rig.meeting.setAnswer("isAudioCapturing", true);
            rig.meeting.setAnswer("startAudioCapture", true);
            CMediaSettingWidget* video = w.bottomBar()->videoSettings();
            video->updateData(devices({"Cam A", "Cam B"}), {}, true);
            rig.meeting.clearCalls();
            CMediaSettingWidget::rowButton(video->defaultList(), 1)->click();
            rig.adapter.waitForPoolTasks();
            QCOMPARE(rig.meeting.calls("stopCaptureVideo").size(), std::size_t(1));
            const std::vector<std::string> starts = rig.meeting.calls("startCaptureVideo");
            QVERIFY(!starts.empty());
            QVERIFY2(starts.back().substr(starts.back().size() - 2) == " 1", starts.back().c_str());
            QCOMPARE(video->getCurDeviceName(), QString("Cam B"));

            CMediaSettingWidget* audio = w.bottomBar()->audioSettings();
            audio->updateData(devices({"Mic A", "Mic B"}), devices({"Out A"}), true);
            rig.meeting.clearCalls();
            CMediaSettingWidget::rowButton(audio->defaultList(), 1)->click();
            rig.adapter.waitForPoolTasks();
            const std::vector<std::string> mics = rig.meeting.calls("startAudioCapture");
            QVERIFY(!mics.empty());
            QVERIFY2(mics.back().find("id-Mic B") != std::string::npos, mics.back().c_str());
            QCOMPARE(audio->getCurDeviceName(), QString("Mic B"));
        }
        // Without the window the popups reach no meeting.
        QVERIFY(!kelo::settings::mediaDeviceActions()->isVideoCapturing());
    }

    // The join-by-code panel's join reaches the meeting library through the flow; a pending
    // invite code is joined through the panel's own query.
    void joinByCodePanel() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        emit w.codePanel()->joinAction(77, "pw", "777", true, false, "Ann");
        QCOMPARE(rig.meeting.calls("joinMeeting"), std::vector<std::string>{"joinMeeting 77 pw 1 0 Ann"});
        QCOMPARE(w.codePanel()->getMeetingCode(), QString("777"));
        QSignalSpy tips(&w, &NCMeetingWidget::setJoinErrTip);
        emit w.codePanel()->joinAction(7, "", "7");
        QCOMPARE(tips.count(), 1);
        QCOMPARE(tips.at(0).at(0).toString(), QString("加入会议失败"));

        Rig invited;
        invited.meeting.setCodeReply(R"({"code":0,"data":{"id":88}})");
        invited.adapter.setInviteCode("888");
        invited.window->pCreateMeeting(true);
        QVERIFY(invited.meeting.waitForCall("getMeetingIdByCode 888"));
        QTRY_COMPARE(invited.meeting.count("joinMeeting 88"), size_t(1));
        QCOMPARE(invited.meeting.count("createMeeting"), size_t(0));
        QVERIFY(invited.window->codePanel()->isHidden());
    }

    // Before the main window deletes it: the own preview stops and the invite code is gone.
    void markClosed() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        rig.meeting.fire(77, 1, R"({"rescode":0,"avd":1,"code":"123456"})");
        QTRY_VERIFY(!w.flow()->isJoinFirst());
        QVERIFY(rig.meeting.waitForCall("startPlayVideo 5150-4"));
        QCOMPARE(rig.adapter.getInviteCode(), QString("123456"));
        w.onMarkCloseFlag();
        QVERIFY(rig.meeting.waitForCall("stopPlayVideo 5150-4"));
        QCOMPARE(rig.adapter.getInviteCode(), QString());
        QVERIFY(w.flow()->isClosing());
    }

    // The tiles are cut off the meeting's video before they go, while the library's thread still
    // delivers (the camera's preview runs on until the library stops it): a tile announcing that
    // it goes at once, and every tile as the window goes.
    void tilesAreCutOffBeforeTheyGo() {
        Rig rig;
        NCMeetingWidget& w = *rig.window;
        rig.meeting.fire(77, 1, R"({"rescode":0,"avd":1,"code":"123456"})");
        QTRY_VERIFY(!w.flow()->isJoinFirst());
        QVERIFY(rig.meeting.waitForCall("startPlayVideo 5150-4"));
        const UserKey ownKey = UserKey::myUserKey();
        NCUserVideoWidget* own = w.videoLayoutWidget()->getPlayer(ownKey);
        QVERIFY(own != nullptr);
        QVERIFY(rig.adapter.videoSinkOf(own) != nullptr);
        emit own->tileClosing(own);
        QCOMPARE(rig.adapter.videoSinkOf(own), static_cast<kelo::video::IVideoWidget*>(nullptr));
        QVERIFY(rig.meeting.waitForCall("stopPlayVideo 5150-4"));

        w.videoPass()->pStartPlay(ownKey, true);
        kelo::video::IVideoWidget* sink = rig.adapter.videoSinkOf(own);
        QVERIFY(sink != nullptr);
        const std::vector<unsigned char> picture(32 * 32 * 3 / 2, 0x80);
        std::atomic<bool> stop{false};
        std::thread camera([&] {
            while (!stop.load()) sink->play(kelo::video::UserKey(), picture.data(), int(picture.size()), 32, 32);
        });
        QTRY_VERIFY(own->playCount() > 0);
        rig.window.reset();
        const uint64_t dropped = rig.adapter.droppedVideoPictures();
        QTRY_VERIFY(rig.adapter.droppedVideoPictures() > dropped + 100);
        stop = true;
        camera.join();
    }

    // The tiles of the page fill the video area the window gives them, and nothing covers them:
    // members join one by one as in a meeting of the user's own, so at the fifth the member list
    // opens by itself beside the tiles; the grid then fills what is left of the area, and the
    // whole area again once the list closes.
    void tilesFillTheirArea_data() {
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("listOpens");
        QTest::addColumn<bool>("maximised");
        QTest::newRow("3 members") << 3 << false << false;
        QTest::newRow("4 members") << 4 << false << false;
        QTest::newRow("5 members, the list opens") << 5 << true << false;
        QTest::newRow("9 members, two pages") << 9 << true << false;
        QTest::newRow("5 members, maximised") << 5 << true << true;
    }
    void tilesFillTheirArea() {
        QFETCH(int, members);
        QFETCH(bool, listOpens);
        QFETCH(bool, maximised);
        Rig rig;
        kelo::test::signInAdapter(rig.adapter, kOwn);
        NCMeetingWidget& w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Maximised, the pages have a fixed size of their own.
        if (maximised)
            QMetaObject::invokeMethod(w.titleBar(), "onMaxButtonClick");
        rig.meeting.fire(77, 2, R"({"rescode":0,"creator":5150,"start":1700000000000,"locked":0,"avd":1,)"
                                R"("code":"777","users":[{"uid":5150,"dt":4,"mic":0,"camera":0,"role":4,)"
                                R"("flag":0,"device":"dev-5150","name":"Me"}],"rules":[]})");
        QTRY_VERIFY(!w.flow()->isJoinFirst());
        for (int i = 1; i < members; ++i) {
            const QString joined = QString("{\"mid\":77,\"uid\":%1,\"dt\":4,\"camera\":0,\"mic\":0,\"role\":0,"
                                           "\"flag\":0,\"device\":\"d%1\",\"name\":\"M%1\"}")
                                       .arg(9000 + i);
            rig.meeting.fire(77, 100, joined.toStdString());
            QTRY_COMPARE(w.memberListItemMgr()->listedCount(), i + 1);
        }
        MemberListWidget* list = w.memberListWidget();
        QTRY_COMPARE(list->isVisible(), listOpens);
        const int tiles = std::min(members, 4);
        NCVideoLayoutWidget* area = w.videoLayoutWidget();
        QTRY_COMPARE(area->getUseWidgetQueue().size(), tiles);

        // Where the tiles may be: the page stack less what the member list covers (as high as
        // the page, which a maximised window makes a little higher than the stack).
        auto free = [&] {
            const QRect stack = w.stackedWidget()->geometry();
            QRect out(stack.topLeft(), QSize(stack.width(), area->height()));
            if (list->isVisible())
                out.setRight(std::min(stack.right(), list->geometry().left() - 1));
            return out;
        };
        // What is wrong with the tiles' places: one that leaves the free area, or (on a full
        // page) cells that leave part of it empty. Empty when they fill it.
        auto fault = [&]() -> QString {
            const QRect room = free();
            qint64 covered = 0;
            for (NCVideoWidget* tile : area->getUseWidgetQueue()) {
                const QRect at(tile->mapTo(&w, QPoint(0, 0)), tile->size());
                if (!tile->isVisible() || at.isEmpty())
                    return QString("a hidden tile");
                if (!room.contains(at))
                    return QString("tile %1 outside the free area %2").arg(toText(at), toText(room));
                covered += qint64(at.width()) * at.height();
            }
            const qint64 all = qint64(room.width()) * room.height();
            if (tiles == 4 && covered < all * 99 / 100)
                return QString("the tiles cover %1 of %2 pixels of %3").arg(covered).arg(all).arg(toText(room));
            return QString();
        };
        QTRY_COMPARE(fault(), QString());
        if (listOpens) {
            QVERIFY(free().width() < w.stackedWidget()->parentWidget()->width() - 40 - 100);
            // The list closes: the tiles take the whole area again.
            w.onMemberListClick();
            QTRY_VERIFY(list->isHidden());
            QTRY_COMPARE(free().width(), w.width() - 40);
            QTRY_COMPARE(fault(), QString());
        }
    }

private:
    kelo::test::FakeWebApi api;
};

} // namespace meeting_window_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(meeting_window_test::MeetingWindowTest)
#include "meeting_window_test.moc"
