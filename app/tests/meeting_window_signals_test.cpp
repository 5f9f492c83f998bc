// Every signal of the meeting window's parts reaches something in the assembled window: the
// bottom bar with its buttons and settings popups, the title bar, the toolbar managers, the share
// view, the flow, the member panel with its list, row painter and host bar, and the annotation
// layer. A signal nothing receives is a control that does nothing,
// so each one left unconnected is named below with the reason it may stay so.
#include <QtTest>

#include <QMetaMethod>
#include <QMap>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/fake_web_api.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/recording/recording_button.h"
#include "media/settings/c_media_setting_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/members/member_list_view.h"
#include "meeting/members/member_list_widget.h"
#include "meeting/window/meeting_flow.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/share_view.h"
#include "meeting/window/system_events.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_title_bar.h"
#include "tile_test_support.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "widget_test_support.h"

namespace meeting_window_signals_test {

using kelo::test::FakeMeeting;

// Signals that may have no receiver in the window, with the reason: "Class::signature" for the
// signal of every part, "part: Class::signature" for that part's alone.
const QMap<QString, QString>& allowedUnconnected() {
    // Built on the first call and kept for the whole run. A key must match, character for
    // character, what unconnectedSignals builds, with moc's normalised signature (no argument
    // names, no stray spaces), after the part's label and ": " if the entry is for that part
    // alone. A bare key excuses the signal on every part examined, so a class used for several
    // buttons mostly gets labelled keys: "share: NCIconTitleButton::errBtnClickAction()" leaves
    // the microphone's error icon still needing a receiver.
    static const QMap<QString, QString> allowed{
        // The bottom bar's buttons: a part a button does not show cannot be clicked.
        {QStringLiteral("speaker: IconTitleButton::smallTriangleBtnClick()"),
         QStringLiteral("the speaker button has no arrow (hidden)")},
        {QStringLiteral("invite: IconTitleButton::smallTriangleBtnClick()"),
         QStringLiteral("the invite button has no arrow (hidden)")},
        {QStringLiteral("mode: IconTitleButton::smallTriangleBtnClick()"),
         QStringLiteral("the mode button's own triangle is its sigSmallTriaBtnClick; the base's is hidden")},
        {QStringLiteral("mode: IconTitleButton::iconTitleBtnClick()"),
         QStringLiteral("the mode button sets no icon or title of the base; a press on it is sigSmallTriaBtnClick")},
        {QStringLiteral("IconTitleButton::errIconBtnClick()"),
         QStringLiteral("the error icon of the speaker, invite, mode and record buttons is never placed or shown; "
                        "a record error shows through the record button's state")},
        {QStringLiteral("members: NCIconTitleButton::moreBtnClickAction()"),
         QStringLiteral("the member button has no settings arrow (hidden)")},
        {QStringLiteral("leave: NCIconTitleButton::moreBtnClickAction()"),
         QStringLiteral("the leave button has no settings arrow (hidden)")},
        {QStringLiteral("members: NCIconTitleButton::statusChanged(bool)"),
         QStringLiteral("only the microphone's and the camera's state shows elsewhere (the share toolbar)")},
        {QStringLiteral("share: NCIconTitleButton::statusChanged(bool)"),
         QStringLiteral("only the microphone's and the camera's state shows elsewhere (the share toolbar)")},
        {QStringLiteral("leave: NCIconTitleButton::statusChanged(bool)"),
         QStringLiteral("only the microphone's and the camera's state shows elsewhere (the share toolbar)")},
        {QStringLiteral("members: NCIconTitleButton::errBtnClickAction()"),
         QStringLiteral("the member button never shows its error icon")},
        {QStringLiteral("share: NCIconTitleButton::errBtnClickAction()"),
         QStringLiteral("the share button never shows its error icon")},
        {QStringLiteral("leave: NCIconTitleButton::errBtnClickAction()"),
         QStringLiteral("the leave button never shows its error icon")},
        // The two settings popups are one class: each emits only its own kind's signals.
        {QStringLiteral("audio popup: CMediaSettingWidget::splitViewChanged(int)"),
         QStringLiteral("the layout choice is the video popup's")},
        {QStringLiteral("audio popup: CMediaSettingWidget::highVqosBtnCLick(bool)"),
         QStringLiteral("the HD switch is the video popup's")},
        {QStringLiteral("audio popup: CMediaSettingWidget::sigHideWithoutVideo(bool)"),
         QStringLiteral("the no-video filter is the video popup's")},
        {QStringLiteral("audio popup: CMediaSettingWidget::vedioWidgetSize(QSize)"),
         QStringLiteral("the audio popup reports audioWidgetSize")},
        {QStringLiteral("video popup: CMediaSettingWidget::audioWidgetSize(QSize)"),
         QStringLiteral("the video popup reports vedioWidgetSize")},
        {QStringLiteral("NCTitleBar::minButtonClick()"),
         QStringLiteral("the bar minimises the window itself; a refused minimise is minBtnInvalid, which toasts")},
        {QStringLiteral("NCTitleBar::fullButtonClick()"),
         QStringLiteral("the meeting window's bar has no full-screen button; full screen is the tiles' double click")},
        {QStringLiteral("MemberListDelegate::sigClickItemMenu(uint64_t)"),
         QStringLiteral("received by the row editor while one is open (connected when the view makes it)")},
        {QStringLiteral("MemberListDelegate::sigLoseHostPower()"),
         QStringLiteral("received by the row editor while one is open (connected when the view makes it)")},
        {QStringLiteral("NCMeetingBottomBar::micOpenNumFull()"), QStringLiteral("declared; nothing emits it")},
        {QStringLiteral("NCMeetingBottomBar::updateLowRatioWidth(int)"),
         QStringLiteral("for a narrow-window layout the meeting window does not have")},
        {QStringLiteral("NCVideoWidget::leftButtonDoubleClick(NCVideoWidget*)"),
         QStringLiteral("the double click reaches the window as videoIsFullScreen; nothing else takes this one")},
        {QStringLiteral("NCScreenWhiteboardWidget::showHomePages()"),
         QStringLiteral("for the home window; the layer never emits it")},
    };
    // Handing out the one static map by reference matters to the caller, which compares an
    // iterator from one call with constEnd() from another; with a copy for each call the two would
    // belong to different maps.
    return allowed;
}

// QObject::isSignalConnected, reached through a class that makes it public.
struct SignalPeek : QObject {
    using QObject::isSignalConnected;
};

// The signals declared by the object's own classes (below the first Qt class) that have no
// receiver, as "Class::signature".
QStringList unconnectedSignals(QObject* object) {
    // Asks Qt about each signal without emitting any, so no slot runs. Any connection counts, one
    // to another signal included, and so would a QSignalSpy; nothing of the test's own may be
    // attached to the object beforehand.
    QStringList missing;
    // Starts at the object's real class and climbs, so a button also answers for the signals of
    // its own base classes, each named after the class that declares it. That is why the mode
    // button has entries under IconTitleButton.
    for (const QMetaObject* meta = object->metaObject(); meta != nullptr; meta = meta->superClass()) {
        const QString className = QString::fromLatin1(meta->className());
        // The climb ends at the first class name beginning with Q, which keeps out signals such as
        // QObject::destroyed that need no receiver here. A project class whose name began with Q
        // would end it too, and its signals would go unchecked.
        if (className.startsWith(QLatin1Char('Q')))
            break;
        // methodOffset() skips the inherited methods, which get their turn when the loop reaches
        // their own class; starting at 0 would list them again for each subclass.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            // A signal with default arguments is listed once per cloned form; the full one counts.
            if (method.attributes() & QMetaMethod::Cloned)
                continue;
            // isSignalConnected is protected in QObject. Named through SignalPeek it is
            // accessible, yet the pointer's type is still a member of QObject, so it can be called
            // on any object here without casting that object to SignalPeek.
            const auto connected = &SignalPeek::isSignalConnected;
            if (!(object->*connected)(method))
                missing << className + QStringLiteral("::") + QString::fromLatin1(method.methodSignature());
        }
    }
    return missing;
}

// QtTest runs initTestCase once before the check, so the process-wide identity and the web
// addresses are in place before a window is built.
class MeetingWindowSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ProtoMyInfo* info = ProtoMyInfo::instance();
        info->setUid(6160);
        info->setDeviceType(4);
        info->setAppid(1);
        info->setDeviceId("dev-6160");
        NCConfig::getInstance();
        // All six variables get the address of the local fake server, so whichever of them a
        // request uses, it stays on this machine. They are set for the whole process and are not
        // put back.
        for (const char* name : {"KELO_WEB_ACCOUNT_URL", "KELO_WEB_UPDATE_URL", "KELO_WEB_ROOM_URL",
                                 "KELO_WEB_DEV_URL", "KELO_WEB_TEST_URL", "KELO_WEB_PROD_URL"})
            qputenv(name, QByteArray::fromStdString(m_api.base()));
    }

    // Each part of the assembled window, each signal it declares: a receiver, or a reason why
    // none is needed.
    void everySignalHasAReceiver() {
        // The order of these locals matters: the window is declared last and so is destroyed
        // first, while the meeting, adapter, events and layer it was given by pointer still exist.
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        kelo::meetingwindow::SystemEvents events;
        NCScreenWhiteboardWidget layer;
        NCMeetingWidget::Options options;
        options.adapter = &adapter;
        // 1 stands for the main button, so no question waits for a person.
        options.ask = [](const kelo::meetingwindow::Question&) { return 1; };
        options.rendererFactory = kelo::test::standInFactory();
        options.recordingStatus = [] { return 0; };
        options.recordingLeave = [] {};
        options.systemEvents = &events;
        options.isOnline = [] { return true; };
        // The window is handed the very layer that is examined below. With another one, whatever
        // the window connects would be on an object the test never looks at.
        options.screenTools = [&layer] { return &layer; };
        options.barServices.online = [] { return true; };
        options.barServices.toast = [](const QString&, const QString&) {};
        options.barServices.ask = [](const QString&) { return 1; };
        options.barServices.openUrl = [](const QString&) {};
        // Leaves the three device lists untouched, so the result does not depend on the machine's
        // cameras and microphones.
        options.barServices.deviceSource = [](std::vector<confkit::MediaDeviceItem>*,
                                              std::vector<confkit::MediaDeviceItem>*,
                                              std::vector<confkit::MediaDeviceItem>*) {};
        // The test neither shows the window nor fires a meeting result, so what counts is the
        // wiring made while the window is built. A connection made only later, such as the row
        // editor's to the delegate, reads as absent and needs an entry in the allowed map.
        NCMeetingWidget window(options);

        // Checked at once because the lists below call through the panel.
        MemberListWidget* panel = window.memberListWidget();
        QVERIFY(panel != nullptr);
        NCMeetingBottomBar* bar = window.bottomBar();
        // The labels are the prefixes used in the allowed map, so renaming one here means renaming
        // its keys there. No key starts with "microphone" or "camera": those two buttons are
        // excused only by bare keys.
        const QList<QPair<QString, QObject*>> named{{QStringLiteral("speaker"), bar->speakerButton()},
                                                    {QStringLiteral("invite"), bar->shareLinkButton()},
                                                    {QStringLiteral("mode"), bar->modeButton()},
                                                    {QStringLiteral("members"), bar->memberButton()},
                                                    {QStringLiteral("share"), bar->shareButton()},
                                                    {QStringLiteral("microphone"), bar->getMicButton()},
                                                    {QStringLiteral("camera"), bar->cameraButton()},
                                                    {QStringLiteral("leave"), bar->exitButton()},
                                                    {QStringLiteral("record"), bar->recordButton()},
                                                    {QStringLiteral("audio popup"), bar->audioSettings()},
                                                    {QStringLiteral("video popup"), bar->videoSettings()},
                                                    {QStringLiteral("title bar"), window.titleBar()},
                                                    {QStringLiteral("row painter"), panel->list()->delegate()}};
        // These parts carry no label, so only a bare "Class::signature" key can excuse their
        // signals, and a failure names the class alone.
        const QList<QObject*> parts{bar,
                                    window.speakerMgr(),
                                    window.muteMgr(),
                                    window.hostBarPages(),
                                    window.shareView(),
                                    window.flow(),
                                    panel,
                                    panel->list(),
                                    panel->buttonBar(),
                                    panel->buttonBar()->lockManager(),
                                    window.memberListItemMgr(),
                                    window.screenLayoutWidget()->getSharePlayer(),
                                    &layer};
        QList<QPair<QString, QObject*>> all = named;
        for (QObject* part : parts)
            all.append({QString(), part});
        QStringList missing;
        QStringList allowedSeen;
        for (const auto& part : all) {
            // Must come before unconnectedSignals, which dereferences the part. A null part ends
            // the test here.
            QVERIFY2(part.second != nullptr, qPrintable(part.first));
            for (const QString& signal : unconnectedSignals(part.second)) {
                // The part's own key is tried first, then the bare one. For "record" with
                // IconTitleButton::errIconBtnClick(), the labelled key is not found but the bare
                // one is, so it is excused. For "microphone" with
                // NCIconTitleButton::statusChanged(bool) neither exists, so without a receiver it
                // would be reported as missing.
                const QString own = part.first.isEmpty() ? signal : part.first + QStringLiteral(": ") + signal;
                auto allowed = allowedUnconnected().constFind(own);
                if (allowed == allowedUnconnected().constEnd())
                    allowed = allowedUnconnected().constFind(signal);
                // An entry with an empty reason excuses nothing: the signal is still reported. The
                // end check comes first because an end iterator has no value to read.
                if (allowed != allowedUnconnected().constEnd() && !allowed.value().isEmpty())
                    allowedSeen << own + QStringLiteral(": ") + allowed.value();
                else
                    missing << own;
            }
        }
        // Logged before the verdict, so the excused signals and their reasons appear even when the
        // check fails.
        for (const QString& line : allowedSeen)
            qInfo("left without a receiver: %s", qPrintable(line));
        // Failures are gathered over all parts first, so one run names every signal that lacks a
        // receiver.
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("signals nothing receives: ") +
                                               missing.join(QStringLiteral(", "))));
    }

private:
    // A member rather than a local of initTestCase, so the server the variables point to lives as
    // long as the test object.
    kelo::test::FakeWebApi m_api;
};

} // namespace meeting_window_signals_test

// The class is named with its namespace because the macro stands outside it.
KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(meeting_window_signals_test::MeetingWindowSignalsTest)
#include "meeting_window_signals_test.moc"
