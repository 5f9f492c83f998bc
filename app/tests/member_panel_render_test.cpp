// Render checks of the meeting's side panels at scale 1 and 2: the member panel with its rows
// (speaker, host, the local user, a member without a name, a long name, a guest), the chat stack
// over a dark video, and the information strip with the recording badge.
//
// To refresh the references after a deliberate change of look:
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.member_panel_render_test
#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/manual_clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/chat/meeting_chat_widget.h"
#include "meeting/info/nc_meeting_record_widget.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/members/member_list_model.h"
#include "meeting/members/member_list_widget.h"
#include "render_reference.h"
#include "meeting/info/second_ticker.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"

namespace member_panel_render_test {

// Fills only the fields the picture varies by. Camera and mic must be given, while role, speaker
// and flag default to 0, so a plain member needs four arguments.
MeetingUser row(uint64_t uid, const QString& name, int camera, int mic, int role = 0, int speaker = 0, int flag = 0) {
    MeetingUser user(uid, 4, 0);
    user.name = name;
    user.camera = camera;
    user.mic = mic;
    user.role = role;
    user.speaker = speaker;
    user.flag = flag;
    return user;
}

} // namespace member_panel_render_test

using namespace member_panel_render_test;

// Each slot builds its widgets on a fresh Stage, takes one shot of it and compares that with the
// reference of the given name. An empty string from compareWithReference means a match; other text
// becomes the failure message.
class MemberPanelRenderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A screen ratio that differs from the scale under test fails here, and Qt Test then runs
        // none of the render slots.
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
        // The same uid goes to setMyUid and the first row in memberPanel; change all three
        // together.
        ProtoMyInfo::instance()->setUid(5150);
    }

    void memberPanel() {
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        SpeakerMgr speaker(&adapter);
        BtnWidgetMgr page(&adapter);
        MuteMgr mute(&adapter);
        GetHostPerMgr getHost(&adapter);
        // The services hold plain pointers to the locals above. Those are declared before the
        // stage, so they are destroyed after it and the panel on it.
        MemberListServices services;
        services.adapter = &adapter;
        services.speaker = &speaker;
        services.page = &page;
        services.mute = &mute;
        services.getHost = &getHost;
        Stage stage(QSize(400, 560));
        auto* panel = new MemberListWidget(&stage.widget, services);
        panel->setGeometry(0, 0, 400, 560);
        panel->setMyUid(5150);
        // Set by hand to match the six rows added below.
        panel->updateMemberCount(6);
        panel->buttonBar()->hide();
        MemberListItemMgr mgr(&adapter);
        // The rows reach the panel through this signal, so the connection has to exist before
        // updateAddUserItems is called.
        QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItems, panel, &MemberListWidget::sigAddItems);
        mgr.updateAddUserItems({row(5150, QStringLiteral("我"), 1, 0),
                                row(9001, QStringLiteral("Ann Lee"), 0, 0, 0, 1),
                                row(9002, QStringLiteral("张三"), 1, 1, 4),
                                row(18446744073709551000ULL, QString(), 1, 1),
                                row(9003, QStringLiteral("Maximilian Alexander von Habsburg-Lothringen"), 0, 1),
                                row(77, QStringLiteral("访客"), 1, 1, 0, 0, kMemberFlagGuest)});
        const QString failure = compareWithReference(stage.shoot(), "member_panel");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void chatStack() {
        Stage stage(QSize(400, 365));
        // The #stage selector keeps the background off the child widgets, which would otherwise
        // inherit the rule.
        stage.widget.setStyleSheet("#stage{background:#3A4A5A;}");
        auto* chat = new MeetingChatWidget(&stage.widget);
        chat->move(0, 0);
        chat->addMessage(QStringLiteral("Ann:"), QStringLiteral("first, scrolled out"));
        // Tag, entity and emoji are given as raw text, so the picture changes if the bubble starts
        // to read messages as markup.
        chat->addMessage(QStringLiteral("张三:"), QStringLiteral("<b>not bold</b> &lt; 👍"));
        chat->addMessage(QStringLiteral("A very long display name:"), QStringLiteral("short"));
        // The run of 40 letters has no space to break at, so it tests more than wrapping between
        // words.
        chat->addMessage(QStringLiteral("Bob:"),
                         QStringLiteral("a long message that does not fit on one line of the bubble and wraps ") +
                             QString(40, QLatin1Char('w')));
        const QString failure = compareWithReference(stage.shoot(), "chat_stack");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void infoStrip() {
        kelo::test::ManualClock clock;
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        // The tickers outlive the stage: its widgets stop them when they end.
        SecondTicker beat(nullptr, false);
        SecondTicker blink(nullptr, false);
        Stage stage(QSize(900, 90));
        stage.widget.setStyleSheet("#stage{background:#F5F6F8;}");
        auto* strip = new NCMeetingRttWidget(&stage.widget, &adapter, &beat);
        strip->setGeometry(0, 0, 900, 40);
        // The start lies 3725 s before the manual clock's time: 3600 + 120 + 5, or 1 h 2 min 5 s
        // of meeting.
        strip->startMeetingTime(double(clock.wallMs() - 3725 * 1000));
        // Sent by hand once the start time is set, so the shot needs no wait for a real second.
        emit beat.tick();
        strip->onMeetingLockStatusChanged(1);
        strip->setMeetingCode(QStringLiteral("1234567890"));
        strip->setMeetingCodeVisible(true);
        strip->setMeetingPwd(QStringLiteral("8812"));
        strip->setMeetingName(QStringLiteral("周会 Weekly"));
        strip->setMemberCount(6);
        strip->showMemberCount();
        strip->setStatusText(QStringLiteral("全体静音"));
        strip->setMicOpenCount(2);
        // The callback's answer is fixed at true, and unlike beat, blink gets no tick from this
        // test.
        auto* badge = new NCMeetingRecordWidget(&stage.widget, [] { return true; }, &blink);
        // The strip ends at y 40, so the badge sits 8 pixels below it.
        badge->move(10, 48);
        const QString failure = compareWithReference(stage.shoot(), "info_strip");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(MemberPanelRenderTest)
#include "member_panel_render_test.moc"
