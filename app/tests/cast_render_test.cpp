// Render references of the cast-screen window (idle with a code typed, casting, taken over) and
// the screen-permission guide, at scale 1 and 2.
//
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.cast_render_test
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <confkit/confkit.h>
#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "home/cast/kelo_cast_screen_widget.h"
#include "home/cast/nc_screen_permission_guide_widget.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "shell/widgets/nc_input_widget.h"
#include "render_reference.h"

using kelo::cast::CastState;
using kelo::test::FakeMeeting;

namespace cast_render_test {

// Deadline of waits for the adapter's pool and queued signals on a loaded machine.
constexpr int kWait = 30000;

// Separate from the fixture's own meeting, which is replaced for each test. The static pointer is
// never deleted, so each call returns the same object, valid until the process ends.
FakeMeeting* layerMeeting() {
    static auto* meeting = new FakeMeeting();  // lives as long as the process-wide adapter
    return meeting;
}

// Takes focus away from every line edit first, since a blinking cursor would make the image depend
// on timing. Returns a null image if the window is not exposed in time.
QImage shootCast(QWidget* widget) {
    for (QLineEdit* edit : widget->findChildren<QLineEdit*>()) {
        // The policy is changed before show(), so that activating the window does not give the
        // focus back; clearFocus() handles an edit that already has it.
        edit->setFocusPolicy(Qt::NoFocus);
        edit->clearFocus();
    }
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget)) {
        return QImage();
    }
    return widget->grab().toImage();
}

class CastRenderTest : public QObject {
    Q_OBJECT
private:
    // Each member below holds a raw pointer to the one above it, so they are created in this order
    // and must be destroyed in reverse.
    std::unique_ptr<FakeMeeting> meeting;
    std::unique_ptr<NCSDKAdapter> adapter;
    std::unique_ptr<KeloCastScreenWidget> window;

private slots:
    void initTestCase() {
        // Stops the run early if the screen's ratio is not the scale the references are compared
        // at.
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
        // The user and device ids must equal those in the kick event of castingAndTakenOver.
        ProtoMyInfo::instance()->setUid(5150);
        ProtoMyInfo::instance()->setDeviceId("dev-5150");
        NCSDKAdapter::installMeeting(layerMeeting());
    }
    void init() {
        meeting = std::make_unique<FakeMeeting>();
        adapter = std::make_unique<NCSDKAdapter>(meeting.get(), nullptr);
        KeloCastScreenWidget::Options options;
        options.adapter = adapter.get();
        // A callback that does nothing, so the test leaves the machine's sleep settings alone.
        options.keepAwake = [](bool) {};
        window = std::make_unique<KeloCastScreenWidget>(options);
        // A fixed size keeps the grabbed image the same size as its reference.
        window->setFixedSize(965, 560);
    }
    void cleanup() {
        window.reset();
        NCScreenWhiteboardWidget::instance()->stopScreenTool();
        // Deferred deletions otherwise wait for the event loop. Running them here destroys those
        // objects while the adapter and the meeting still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        adapter.reset();
        meeting.reset();
    }

    void idle() {
        window->onMeetingCodeInputChanged("880001");
        const QString failure = compareWithReference(shootCast(window.get()), "cast_idle");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void castingAndTakenOver() {
        // The id 77 in this reply is the meeting the events below are fired for; the numbers must
        // stay the same.
        meeting->setCodeReply(R"({"code":0,"data":{"id":77}})");
        window->onMeetingCodeInputChanged("880001");
        window->onStartCastBtnClick();
        // The join result is fired only once the window is joining, as the reply to the code
        // arrives asynchronously.
        QTRY_COMPARE_WITH_TIMEOUT(window->stateMachine()->state(), CastState::Joining, kWait);
        meeting->fire(77, confkit::MEETING_EVENT_JOIN_RES, R"({"rescode":0,"start":0,"users":[]})");
        QTRY_COMPARE_WITH_TIMEOUT(window->stateMachine()->state(), CastState::Casting, kWait);
        QString failure = compareWithReference(shootCast(window.get()), "cast_casting");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // Names this test's own user, device and meeting, and ends the cast: the state returns to
        // Idle, but the picture has its own reference, apart from cast_idle.
        meeting->fire(77, confkit::MEETING_EVENT_KICK_SHARING,
                      R"({"uid":5150,"mid":77,"dt":4,"appid":1,"device":"dev-5150"})");
        QTRY_COMPARE_WITH_TIMEOUT(window->stateMachine()->state(), CastState::Idle, kWait);
        failure = compareWithReference(shootCast(window.get()), "cast_taken_over");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void permissionGuide() {
        auto* guide = new NCScreenPermissionGuideWidget;
        const QString failure = compareWithReference(shootCast(guide), "cast_permission_guide");
        // Closed before the check, because QVERIFY2 leaves the method on failure and the window
        // would stay open for the next test.
        guide->close();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

} // namespace cast_render_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(cast_render_test::CastRenderTest)
#include "cast_render_test.moc"
