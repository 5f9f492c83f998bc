// The home page's dialogs and small widgets on the meeting adapter over a scripted meeting
// library: the join dialog's resolution table, its inputs, placeholder passwords, click guard
// on a manual clock, switches and close; the cast dialog's guard, keys, network line and close;
// the tip bar's pages; the user bar's title and avatar; the room row; the profile panel's name
// editing and rows.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QStackedWidget>

#include <support/fake_meeting.h>
#include <support/manual_clock.h>

#include "login_test_support.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/pages/nc_home_widgets.h"
#include "home/pages/nc_join_dialogs.h"
#include "home/pages/nc_person_center_widget.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_radio_button.h"
#include "widget_test_support.h"

using kelo::test::FakeMeeting;
using kelo::test::LoginWorld;
using kelo::test::ManualClock;

namespace home_dialogs_test {

namespace {

// Doubles as the key for openGate, calls and count on the fake meeting. The fake records a lookup
// as this name, a space and the code, as in "getMeetingIdByCode 1234567890".
constexpr char kCodeQuery[] = "getMeetingIdByCode";

// Whether every pixel of the picture is fully transparent.
bool allTransparent(const QImage& image) {
    // An image without pixels skips both loops and counts as fully transparent. A picture that
    // failed to load therefore passes the "empty avatar" check and fails the "still shows" checks,
    // which is what userBarAndRows relies on.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so call counts, clock
// time and the scripted reply never carry over. Tests build their dialogs as locals on the raw
// adapter pointer; those locals are gone before cleanup destroys the adapter. Lookups finish
// asynchronously, so their results are awaited with the QTRY macros, while plain QCOMPARE marks
// effects that must already be in place.
class HomeDialogsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeMeeting> meeting;
    std::unique_ptr<NCSDKAdapter> adapter;

private slots:
    // joinBntClick carries a std::string name. QSignalSpy can only store argument types known to
    // the meta-type system, so this must run before the first spy is made.
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }
    void init() {
        clock = std::make_unique<ManualClock>();
        meeting = std::make_unique<FakeMeeting>();
        // The adapter gets a plain pointer and the fixture keeps ownership of the fake, so the
        // fake has to be created first and outlive the adapter.
        adapter = std::make_unique<NCSDKAdapter>(meeting.get(), nullptr);
    }
    void cleanup() {
        // The gate is opened while the adapter and the fake both still exist. After that the order
        // is the reverse of init: the adapter goes before the fake it points to, and the clock
        // goes last.
        meeting->openGate(kCodeQuery);
        adapter.reset();
        meeting.reset();
        clock.reset();
    }

    // A joins value of 0 means that no join may be emitted; the error column then holds the
    // translation key whose text the dialog must show.
    void joinResolution_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<quint64>("joins");
        QTest::addColumn<QString>("error");
        // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would round to
        // 9007199254740992. The row fails if the id passes through a floating-point number
        // anywhere between the reply and the signal.
        QTest::newRow("found above 2^53") << R"({"code":0,"data":{"id":9007199254740993}})"
                                          << quint64(9007199254740993ULL) << "";
        QTest::newRow("not found") << R"({"code":2001,"data":{}})" << quint64(0) << "joinMeeting_NoExist";
        QTest::newRow("no answer") << R"({"code":2,"data":{}})" << quint64(0) << "joinMeeting_error";
        QTest::newRow("empty answer") << R"({"code":3,"data":{}})" << quint64(0) << "error_net";
        QTest::newRow("unusable answer") << R"({"code":4,"data":{}})" << quint64(0) << "joinMeeting_error";
        // The reply carries a usable, non-zero id next to a failure code, so a dialog that looked
        // only at the id would join meeting 1234.
        QTest::newRow("other code, no id taken") << R"({"code":1234,"data":{"id":1234}})" << quint64(0)
                                                  << "joinMeeting_error";
    }
    void joinResolution() {
        QFETCH(QString, reply);
        QFETCH(quint64, joins);
        QFETCH(QString, error);
        meeting->setCodeReply(reply.toStdString());
        NCLoginJionWidget dialog(nullptr, adapter.get());
        QSignalSpy joinSpy(&dialog, &NCLoginJionWidget::joinBntClick);
        // The spaces typed into the code must be gone both in the query and in the signal, while
        // the space in the password "pw 1" must survive.
        QTest::keyClicks(dialog.codeInput(), "123 456 7890");
        QTest::keyClicks(dialog.passwordInput(), "pw 1");
        QTest::keyClicks(dialog.nicknameInput(), "Ann");
        dialog.micSwitch()->setChecked(false);
        // The first click works without moving the clock; the cast dialog, by contrast, refuses
        // clicks right after its creation.
        QTest::mouseClick(dialog.joinButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog.isResolving());
        // Comparing the whole list, not just its last entry, also proves that one click sent
        // exactly one query.
        QCOMPARE(meeting->calls(kCodeQuery), std::vector<std::string>{"getMeetingIdByCode 1234567890"});
        if (joins != 0) {
            QCOMPARE(joinSpy.count(), 1);
            const QList<QVariant> args = joinSpy.at(0);
            // quint64 and uint64_t can be distinct types of the same width, and QCOMPARE needs
            // both sides to have one type, hence the cast.
            QCOMPARE(args.at(0).value<uint64_t>(), uint64_t(joins));
            QCOMPARE(args.at(1).toString(), QStringLiteral("pw 1"));
            QCOMPARE(args.at(2).toString(), QStringLiteral("1234567890"));
            // Arguments 3 and 4 are camera and microphone, in that order. Only the microphone was
            // switched off above, so swapped arguments would show up here.
            QCOMPARE(args.at(3).toBool(), true);
            QCOMPARE(args.at(4).toBool(), false);
            QCOMPARE(args.at(5).value<std::string>(), std::string("Ann"));
            QVERIFY(dialog.errorLabel()->text().isEmpty());
        } else {
            QCOMPARE(joinSpy.count(), 0);
            // The key is translated through the dialog itself so that the lookup uses the dialog's
            // own translation context.
            QCOMPARE(dialog.errorLabel()->text(), dialog.tr(error.toUtf8().constData()));
        }
    }

    void joinInputsAndPlaceholders() {
        meeting->setCodeReply(R"({"code":0,"data":{"id":42}})");
        NCLoginJionWidget dialog(nullptr, adapter.get());
        QSignalSpy codes(&dialog, &NCLoginJionWidget::joinInputChanged);
        // "123 456 7890" fills twelve places, "a" and "b" are refused, "1" takes the thirteenth
        // and "2" no longer fits.
        QTest::keyClicks(dialog.codeInput(), "123 456 7890ab12");
        // Thirteen characters at most, digits and spaces only.
        QCOMPARE(dialog.codeInput()->text(), QStringLiteral("123 456 78901"));
        QCOMPARE(codes.last().at(0).toString(), QStringLiteral("12345678901"));
        // The space is refused and does not count towards the limit: "Ab" plus eighteen digits
        // makes 20 characters, and the last three digits are dropped.
        QTest::keyClicks(dialog.nicknameInput(), "A b123456789012345678901");
        QCOMPARE(dialog.nicknameInput()->text(), QStringLiteral("Ab123456789012345678"));
        // Placeholders are cleared on focus and never sent as a password.
        for (const QString& placeholder : {QStringLiteral("****"), dialog.tr("no password")}) {
            // The dialog has not been shown yet, so no focus change can clear the field; the join
            // itself has to leave the placeholder out.
            dialog.setMeetingPwd(placeholder);
            QSignalSpy joins(&dialog, &NCLoginJionWidget::joinBntClick);
            // Moves past the 3 s click guard, which would otherwise swallow the second round's
            // click.
            clock->advance(3000);
            dialog.onClickJoinBtn();
            QTRY_COMPARE(joins.count(), 1);
            QCOMPARE(joins.at(0).at(1).toString(), QString());
        }
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Set again after the window is exposed, so that the focus given below is what clears it.
        dialog.setMeetingPwd("****");
        dialog.activateWindow();
        dialog.passwordInput()->setFocus();
        QTRY_VERIFY(dialog.passwordInput()->text().isEmpty());
        // An empty code asks nothing.
        dialog.codeInput()->clear();
        // With the guard expired, only the empty code can be the reason that no query goes out.
        clock->advance(3000);
        const size_t before = meeting->count(kCodeQuery);
        dialog.onClickJoinBtn();
        QCOMPARE(dialog.errorLabel()->text(), dialog.tr("pls input code"));
        QCOMPARE(meeting->count(kCodeQuery), before);
    }

    void joinClickGuardAndSwitches() {
        meeting->setCodeReply(R"({"code":2001})");
        NCLoginJionWidget dialog(nullptr, adapter.get());
        QTest::keyClicks(dialog.codeInput(), "123456");
        dialog.onClickJoinBtn();
        QTRY_VERIFY(!dialog.isResolving());
        // The guard is pinned from both sides: a click after 2000 ms is ignored and one after 3000
        // ms passes. The ignored click must not restart the interval, or only 1000 ms would have
        // gone by at the third click.
        clock->advance(2000);
        dialog.onClickJoinBtn();
        QCOMPARE(meeting->count(kCodeQuery), size_t(1));
        clock->advance(1000);
        dialog.onClickJoinBtn();
        QTRY_COMPARE(meeting->count(kCodeQuery), size_t(2));

        QSignalSpy audio(&dialog, &NCLoginJionWidget::audioStatusChanged);
        QSignalSpy video(&dialog, &NCLoginJionWidget::videoStatusChanged);
        QTest::mouseClick(dialog.micSwitch(), Qt::LeftButton);
        QTest::mouseClick(dialog.micSwitch(), Qt::LeftButton);
        QCOMPARE(audio.count(), 2);
        // The two status signals cannot be read alike: the first microphone click reports true,
        // while the first camera click below reports false.
        QCOMPARE(audio.at(0).at(0).toBool(), true);
        QCOMPARE(audio.at(1).at(0).toBool(), false);
        QCOMPARE(meeting->count("stopAudioCapture"), size_t(1));
        QCOMPARE(meeting->count("startAudioCapture"), size_t(1));
        QTest::mouseClick(dialog.cameraSwitch(), Qt::LeftButton);
        QCOMPARE(video.last().at(0).toBool(), false);
        // The camera call may reach the fake after the click has returned, so it is waited for,
        // unlike the audio calls counted above.
        QVERIFY(meeting->waitForCall("stopCaptureVideo"));
        // A third click leaves the microphone switch in the opposite of its starting position, so
        // closing has something to restore.
        QTest::mouseClick(dialog.micSwitch(), Qt::LeftButton);
        // Closing clears the inputs and turns both switches on without the adapter.
        QSignalSpy closed(&dialog, &NCLoginJionWidget::loginWidgetClose);
        // Emptying the record first lets the final check show that resetting the switches sent no
        // capture call.
        meeting->clearCalls();
        dialog.close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(dialog.micSwitch()->isChecked());
        QVERIFY(dialog.cameraSwitch()->isChecked());
        QVERIFY(dialog.codeInput()->text().isEmpty());
        QVERIFY(dialog.errorLabel()->text().isEmpty());
        QVERIFY(meeting->calls().empty());
    }

    void castDialog() {
        meeting->setCodeReply(R"({"code":0,"data":{"id":42}})");
        NCLoginShareWidget dialog(nullptr, adapter.get());
        QSignalSpy starts(&dialog, &NCLoginShareWidget::shareBntClick);
        QSignalSpy codes(&dialog, &NCLoginShareWidget::shareInputChanged);
        QSignalSpy passwords(&dialog, &NCLoginShareWidget::sharePwdChanged);
        // The signal carries the code without the space, but the field keeps "12 34", as the
        // closing check at the end of this test shows.
        QTest::keyClicks(dialog.codeInput(), "12 34");
        QCOMPARE(codes.last().at(0).toString(), QStringLiteral("1234"));
        QTest::keyClicks(dialog.passwordInput(), "x");
        QCOMPARE(passwords.last().at(0).toString(), QStringLiteral("x"));
        // Within 3 s of its creation the button asks nothing.
        dialog.onShareBtnClick();
        QCOMPARE(meeting->count(kCodeQuery), size_t(0));
        clock->advance(3000);
        dialog.onShareBtnClick();
        QTRY_COMPARE(starts.count(), 1);
        // Return has no guard: two presses, two queries.
        QTest::keyClick(&dialog, Qt::Key_Return);
        // The clock has stood still since the button's query, so a guarded key would be ignored
        // here. The total of 3 is one button click plus these two keys.
        QTest::keyClick(&dialog, Qt::Key_Enter);
        QTRY_COMPARE(meeting->count(kCodeQuery), size_t(3));
        meeting->setCodeReply(R"({"code":2001})");
        clock->advance(3000);
        dialog.onShareBtnClick();
        QTRY_COMPARE(dialog.errorLabel()->text(), dialog.tr("joinMeeting_NoExist"));
        dialog.setNetworkStatus(false);
        QCOMPARE(dialog.errorLabel()->text(), dialog.tr("net_offline"));
        // Coming back online empties the line; the earlier "not found" text is not brought back.
        dialog.setNetworkStatus(true);
        QVERIFY(dialog.errorLabel()->text().isEmpty());
        QStringList order;
        // Each handler records the field's text at the moment of its signal. A shareWidgetClose
        // listener can still read the code, whereas by widgetClose the inputs have been cleared.
        connect(&dialog, &NCLoginShareWidget::shareWidgetClose, [&] { order << "shareWidgetClose:" + dialog.codeInput()->text(); });
        connect(&dialog, &NCLoginShareWidget::widgetClose, [&] { order << "widgetClose:" + dialog.codeInput()->text(); });
        dialog.close();
        QCOMPARE(order, QStringList({"shareWidgetClose:12 34", "widgetClose:"}));
    }

    void tipBarPages() {
        NCHomeTipWidget bar;
        // The bar starts with no height and takes up its 40 pixels once a tip is shown.
        QCOMPARE(bar.size(), QSize(350, 0));
        bar.showTip(3);
        QCOMPARE(bar.size(), QSize(350, 40));
        QSignalSpy types(&bar, &NCHomeTipWidget::updateTipType);
        QSignalSpy crashClose(&bar, &NCHomeTipWidget::sigCrashTipClose);
        // This close button resets the page silently, unlike the recover page's button below,
        // which emits two signals and leaves the page as it is.
        bar.kickedCloseButton()->click();
        QCOMPARE(bar.currentTip(), 0);
        QCOMPARE(types.count() + crashClose.count(), 0);
        bar.showTip(4);
        QStringList order;
        connect(&bar, &NCHomeTipWidget::updateTipType, [&](int type) { order << QString("type %1").arg(type); });
        connect(&bar, &NCHomeTipWidget::sigCrashTipClose, [&] { order << "close"; });
        bar.recoverCloseButton()->click();
        QCOMPARE(order, QStringList({"type 0", "close"}));
        QCOMPARE(bar.currentTip(), 4); // the owner hides it
        // Starting at -1 makes the check fail if the signal never comes. Reading the page inside
        // the handler proves that the bar had left page 4 before its owner was told.
        int pageWhenBack = -1;
        connect(&bar, &NCHomeTipWidget::sigBackToMeeting, [&] { pageWhenBack = bar.currentTip(); });
        bar.returnButton()->click();
        QCOMPARE(pageWhenBack, 0);
        bar.showTip(1);
        QSignalSpy switches(&bar, &NCHomeTipWidget::switchToMeetingClick);
        bar.switchButton()->click();
        QCOMPARE(switches.count(), 1);
    }

    void userBarAndRows() {
        NCHomeTileWidget tile(nullptr, adapter.get());
        QSignalSpy clicks(&tile, &NCHomeTileWidget::userLogoClicked);
        tile.avatarButton()->click();
        QCOMPARE(clicks.count(), 1);
        tile.setNetworkStatus(false);
        QVERIFY(tile.titleLabel()->text().contains(tile.tr("no net")));
        QVERIFY(tile.titleLabel()->text().contains("#FF9C91"));
        tile.setNetworkStatus(true);
        QCOMPARE(tile.titleLabel()->text(), tile.tr("KELO"));

        // A JPEG under a ".png" name still shows, and nothing is written beside the user's file.
        QTemporaryDir dir;
        const QString file = dir.filePath("face.png");
        QImage face(40, 40, QImage::Format_RGB32);
        face.fill(Qt::red);
        // The explicit format overrides the suffix, so the file holds JPEG data under a ".png"
        // name and can only be read by its content.
        QVERIFY(face.save(file, "JPEG"));
        tile.setHeadImage(file);
        QVERIFY(!allTransparent(tile.avatar()->pixmap(Qt::ReturnByValue).toImage()));
        // An exact directory listing would reveal a converted copy left next to the picture.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"face.png"}));
        // A missing file gives an empty avatar; an empty path keeps the current one.
        tile.setHeadImage(dir.filePath("missing.png"));
        QVERIFY(allTransparent(tile.avatar()->pixmap(Qt::ReturnByValue).toImage()));
        // The picture is loaded again first, because the missing file has just emptied the avatar
        // and there would be nothing to keep.
        tile.setHeadImage(file);
        tile.setHeadImage(QString());
        QVERIFY(!allTransparent(tile.avatar()->pixmap(Qt::ReturnByValue).toImage()));

        NCHomeOperaWidget opera;
        opera.setInfo(":/theme/joinIcon.png", 1);
        QCOMPARE(opera.titleLabel()->text(), opera.tr("join"));
        opera.setInfo(":/theme/startIcon.png", 4);
        QCOMPARE(opera.titleLabel()->text(), opera.tr("join"));

        NCAliasMeetingList row;
        // The row is never shown, so isVisible would be false for both marks; isHidden tells which
        // one was hidden explicitly.
        QVERIFY(!row.lockMark()->isHidden());
        QVERIFY(row.manageMark()->isHidden());
        row.setInfo("Room <b>A</b>", "123 456");
        QCOMPARE(row.nameLabel()->text(), QStringLiteral("Room <b>A</b>"));
        QCOMPARE(row.codeLabel()->text(), QStringLiteral("123 456"));
    }

    void profilePanel() {
        LoginWorld world;
        NCUser me;
        // Again 2^53 + 1: the query's body must contain the exact digits, which a trip through a
        // double would change.
        me.userId = 9007199254740993ULL;
        me.displayName = "Me";
        me.mobile = "13800000000";
        me.account = "me@kelo.example";
        adapter->setLoginInfo(me);
        NCPersonCenterWidget panel(nullptr, world.http.get(), adapter.get());
        panel.setUserInfo(0, me);
        QCOMPARE(panel.getSaveName(), QStringLiteral("Me"));
        QTRY_COMPARE(world.count("/api/v1/udb/uinfo/query"), size_t(1));
        QVERIFY(QString::fromStdString(world.api.requests("/api/v1/udb/uinfo/query").at(0).body).contains("9007199254740993"));
        QCOMPARE(panel.mobileValue()->text(), QStringLiteral("13800000000"));
        QCOMPARE(panel.accountValue()->toolTip(), QStringLiteral("me@kelo.example"));

        // Spaces and a 21st character are refused.
        panel.editButton()->click();
        QVERIFY(panel.isEditing());
        panel.nameEditor()->clear();
        // The space is refused, "ab" and eighteen digits fill the 20 places, and the remaining
        // "901" is dropped.
        QTest::keyClicks(panel.nameEditor(), "a b123456789012345678901");
        QCOMPARE(panel.nameEditor()->text(), QStringLiteral("ab123456789012345678"));
        // Saving the unchanged name still sends it.
        panel.nameEditor()->setText("Me");
        QSignalSpy saved(&panel, &NCPersonCenterWidget::updateUinfo);
        // The signal and the end of editing are checked at once, while the request is waited for:
        // the panel leaves edit mode without waiting for the server's answer.
        panel.saveButton()->click();
        QCOMPARE(saved.count(), 1);
        QVERIFY(!panel.isEditing());
        QTRY_COMPARE(world.count("/api/v1/udb/uinfo/name/set"), size_t(1));
        // An empty name is not saved: the editor takes the login name back.
        panel.editButton()->click();
        panel.nameEditor()->clear();
        panel.saveButton()->click();
        QVERIFY(panel.isEditing());
        QCOMPARE(panel.nameEditor()->text(), QStringLiteral("Me"));
        panel.nameEditor()->setText("Changing");
        panel.cancelSetName();
        QCOMPARE(panel.nameEditor()->text(), QStringLiteral("Me"));
        QVERIFY(!panel.isEditing());
        // A long name is elided in the label only.
        const QString longName = "Averyveryverylongname";
        panel.onSetNickName(longName.left(20));
        QCOMPARE(panel.getSaveName(), longName.left(20));
        QVERIFY(panel.nameLabel()->text() != longName.left(20));

        // A mobile number fills the account and empties the e-mail row.
        panel.setEmail("mail@kelo.example");
        panel.setMobile("13900000000");
        QCOMPARE(panel.accountValue()->toolTip(), QStringLiteral("13900000000"));
        QVERIFY(panel.emailValue()->text().isEmpty());
        QSignalSpy logout(&panel, &NCPersonCenterWidget::logoutAction);
        panel.logoutButton()->click();
        QCOMPARE(logout.count(), 1);
    }
};

} // namespace home_dialogs_test

// Stands outside the namespace because it supplies the program's main, so the class name is
// written in full.
KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(home_dialogs_test::HomeDialogsTest)
#include "home_dialogs_test.moc"
