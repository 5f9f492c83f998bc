// Render references of the home page (user bar, actions, meeting rooms), the join and cast
// dialogs and the profile panel, at scale 1 and 2; the profile popup as the home page opens it,
// with a compositor (its shadow) and without one (the panel alone).
//
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.home_render_test
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <support/fake_meeting.h>
#include <xdesk/x_desktop.h>

#include "login_test_support.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_download_manager.h"
#include "home/pages/nc_home_model.h"
#include "home/pages/nc_home_pages_widget.h"
#include "home/pages/nc_join_dialogs.h"
#include "home/pages/nc_person_center_widget.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "render_reference.h"

using kelo::test::FakeMeeting;
using kelo::test::HttpReply;
using kelo::test::LoginWorld;

namespace {

// The widget shown, every input without focus, grabbed.
QImage shootHome(QWidget* widget) {
    // findChildren walks the whole widget tree, so line edits nested in inner panels are reached
    // too. A focused input draws a blinking caret, which would make two grabs of the same widget
    // differ.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(child)) {
            child->setFocusPolicy(Qt::NoFocus);
            child->clearFocus();
        }
    }
    widget->show();
    // A window that is not exposed in time gives a null image instead of stopping here: QVERIFY
    // returns from the enclosing function, which has to be void. The caller's comparison then
    // receives the null image.
    if (!QTest::qWaitForWindowExposed(widget)) {
        return QImage();
    }
    return widget->grab().toImage();
}

} // namespace

// Each test function gets a new world, meeting and adapter from init(). The widgets are locals of
// the functions, so they are gone before cleanup() destroys the objects whose raw pointers they
// were given.
class HomeRenderTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<LoginWorld> world;
    std::unique_ptr<FakeMeeting> meeting;
    // Built from a raw pointer to meeting, so it must be destroyed first. Being declared last
    // gives that order even without cleanup().
    std::unique_ptr<NCSDKAdapter> adapter;

private slots:
    void initTestCase() {
        // grab() yields device pixels, so a screen ratio that differs from renderScale() would
        // change the size of the images. A failure here makes Qt Test skip the test functions.
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
    }
    void init() {
        world = std::make_unique<LoginWorld>();
        meeting = std::make_unique<FakeMeeting>();
        adapter = std::make_unique<NCSDKAdapter>(meeting.get(), nullptr);
    }
    void cleanup() {
        // The override set by profilePopup outlives that function, also when a check returns
        // early. Clearing it here keeps one row's value out of the next test.
        kelo::xdesk::setCompositorOverride(std::nullopt);
        adapter.reset();
        meeting.reset();
        world.reset();
    }

    void homePage() {
        // Declared before the page that receives its address, so it is destroyed after the page.
        NCDownloadManager downloads;
        NCHomePagesWidget home(nullptr, world->http.get(), &downloads, adapter.get());
        // The answer is registered before the click, so it is ready when the refresh sends its
        // request.
        world->api.reply("/api/v1/vmt/alias/list", HttpReply(200, R"({"code":0,"data":{
            "selfItems":[{"name":"Weekly review","code":"123456789","has_password":true,"id":1}],
            "tenantItems":[{"name":"Design room","code":"987654321","id":2}]}})"));
        QSignalSpy filled(home.model(), &NCHomeModel::getAListListFinish);
        home.refreshButton()->click();
        // The answer arrives through the event loop, which this check keeps running. Grabbing the
        // page before the signal could catch it without its rooms.
        QTRY_COMPARE(filled.count(), 1);
        const QString failure = compareWithReference(shootHome(&home), "home_page");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void dialogs() {
        NCLoginJionWidget join(nullptr, adapter.get());
        join.setMeetingCode("123 456 789");
        join.setMeetingPwd("****");
        QString failure = compareWithReference(shootHome(&join), "home_join_dialog");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        NCLoginShareWidget cast(nullptr, adapter.get());
        // tr() is called on the dialog itself, so the key is looked up in that class's translation
        // context.
        cast.setErrorTip(cast.tr("joinMeeting_NoExist"));
        failure = compareWithReference(shootHome(&cast), "home_cast_dialog");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        NCPersonCenterWidget profile(nullptr, world->http.get(), adapter.get());
        profile.onSetNickName("Ann");
        profile.setMobile("13800000000");
        profile.setUpdateTipHidden(false);
        // Sized last, after the name, the number and the update tip are in place, so the panel
        // fits what it then shows.
        profile.adjustSize();
        failure = compareWithReference(shootHome(&profile), "home_profile");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void profilePopup_data() {
        QTest::addColumn<bool>("composed");
        QTest::addColumn<QString>("reference");
        QTest::newRow("compositor") << true << "home_profile_popup";
        QTest::newRow("no compositor") << false << "home_profile_popup_plain";
    }

    // The user's picture clicked: the popup under it with the name, the numbers, the update row
    // with its badge and the sign-out button.
    void profilePopup() {
        QFETCH(bool, composed);
        QFETCH(QString, reference);
        // Set before the page is built, so the page and its popup see the chosen compositor state
        // from their construction on.
        kelo::xdesk::setCompositorOverride(composed);
        NCDownloadManager downloads;
        NCHomePagesWidget home(nullptr, world->http.get(), &downloads, adapter.get());
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        NCPersonCenterWidget* profile = home.personCenter();
        profile->onSetNickName(QStringLiteral("Tester Two"));
        profile->setMobile(QStringLiteral("13800000000"));
        profile->setUpdateTipHidden(false);
        home.showPersonCenter();
        NCArrowWidget* popup = home.personPopup();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QVERIFY(popup->graphicsEffect() != nullptr);
        // The effect object exists in both rows; the compositor decides only whether it is
        // enabled.
        QCOMPARE(popup->graphicsEffect()->isEnabled(), composed);
        const QString failure = compareWithReference(popup->grab().toImage(), reference);
        // Hidden before the verdict, because a failing QVERIFY2 returns at once and would leave
        // the popup open.
        popup->hide();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(HomeRenderTest)
#include "home_render_test.moc"
