// The meeting toolbar's managers and the host button bar over the real adapter and a scripted
// meeting library: the admin operation (type, key, value) each action sends, the button state
// each meeting notification leads to, the host bar's page for every role, speaker and creator
// case, the invitation on the clipboard, the click guard, and the return to the first state
// when a meeting ends.
#include <QClipboard>
#include <QSignalSpy>
#include <QUrl>
#include <QUrlQuery>

#include <string>
#include <vector>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/manual_clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "home/code/nc_meeting_code_rules.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "widget_test_support.h"
#include "meeting_window_seams.h"

using kelo::test::FakeMeeting;

namespace {

// These numbers also stand as literals in the event JSON ("mid":77) and in the expected operations
// ("5150-4", "9001-4", "9002-4"), so a change here has to be made there too.
constexpr uint64_t kMid = 77;
constexpr uint64_t kOwn = 5150;
constexpr uint64_t kA = 9001;
constexpr uint64_t kB = 9002;

// The process-wide adapter runs over this scripted library for the whole program (it outlives
// every test, as the adapter does).
FakeMeeting* fakeMeeting() {
    // Held by a pointer that is not deleted, so no static destructor can take the library away
    // from the adapter while the program exits.
    static FakeMeeting* meeting = new FakeMeeting();
    return meeting;
}

// Builds one roster entry. QString::arg fills the lowest-numbered marker first and in all its
// places, so the uid lands in uid, device and name, and the calls must keep the order uid, dt,
// role, speaker. user(kA, 4) is member 9001 with role 4, the host, on device type 4.
std::string user(uint64_t uid, int role = 0, int dt = 4, int speaker = 0) {
    return QString(R"({"uid":%1,"dt":%2,"mic":1,"camera":1,"role":%3,"speaker":%4,"flag":0,"device":"d-%1","name":"n%1"})")
        .arg(uid).arg(dt).arg(role).arg(speaker).toStdString();
}

// Joins meeting kMid with the given members and creator.
void join(const std::vector<std::string>& users, uint64_t creator, int locked = 0) {
    // The join is requested first and its result fired afterwards. Creator and role are separate
    // inputs: the creator is named in the result itself, the host by role 4 in a member's entry.
    NCSDKAdapter::getAdapter()->joinMeeting(kMid, QString(), true, true, "Me");
    std::string list;
    for (const std::string& u : users) list += (list.empty() ? "" : ",") + u;
    fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_JOIN_RES,
                        R"({"rescode":0,"creator":)" + std::to_string(creator) + R"(,"start":1700000000000,"locked":)" +
                            std::to_string(locked) + R"(,"avd":1,"code":"777","users":[)" + list + R"(],"rules":[]})");
}

// A flag of 1 means that uid has taken the speaker role, 0 that it has given it up.
void speakerEvent(uint64_t uid, int speaker) {
    fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_SPEAKER,
                        QString(R"({"mid":77,"uid":%1,"speaker":%2})").arg(uid).arg(speaker).toStdString());
}

// Rule 1001 is the key the mute actions send. The value travels as a JSON string: "0" lifts the
// mute, "1" mutes without self-unmute, "2" mutes with it allowed.
void ruleEvent(const char* value) {
    fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_USER_RULE,
                        std::string(R"({"status":0,"rule":1001,"mid":77,"value":")") + value + "\"}");
}

void lockEvent(int locked) {
    fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_USER_LOCK, R"({"locked":)" + std::to_string(locked) + "}");
}

// Status 9 ends the meeting on the client's side; meetingEndResetsTheManagers relies on it.
void leaveEvent() {
    fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_STATUS_CHANGE, R"({"status":9})");
}

// Keeps the calls in the order they were made. Each reads as target uid and device type, key,
// value: "adminOperation 9002-4 9060 1" gives member 9002 on device type 4 the speaker role.
QStringList adminCalls() {
    QStringList out;
    for (const std::string& call : fakeMeeting()->calls("adminOperation")) out << QString::fromStdString(call);
    return out;
}

// Lets queued signals of the adapter reach the managers.
void deliver() {
    // A handler run by the first call may post further events; the second call sends those before
    // the test goes on to its checks.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

QString sheetOf(const NCButton* button) { return button->styleSheet(); }
// Matches the exact text of the sheet, spacing included, so reformatting the button's style makes
// this false even if the colour is the same.
bool filledBlue(const NCButton* button) { return sheetOf(button).contains("background-color: rgba(0, 156, 255, 1); color:rgb(255, 255, 255)"); }

} // namespace

// The managers and the adapter live as long as the process, so their state carries over from test
// to test, and init() joins anew to give each a known roster. Tests that need speaker, rule or
// role notices to reach the managers build a local ToolbarNotifier; the others call the managers
// directly or use what reacts without one.
class ToolbarManagersTest : public QObject {
    Q_OBJECT
private slots:
    // The identity and the scripted library are put in place before the adapter is first asked
    // for. The uid must be kOwn, since the roster entry for this user is built with it.
    void initTestCase() {
        kelo::test::setOwnIdentity(kOwn);
        NCSDKAdapter::installMeeting(fakeMeeting());
        QVERIFY(NCSDKAdapter::getAdapter() != nullptr);
    }

    // Qt Test runs this before each data row as well. The user starts as a plain member, with kA
    // as host and creator and kB as another member. Calls are cleared last, after the join has
    // been delivered, so adminCalls() lists just what the test causes.
    void init() {
        join({user(kOwn), user(kA, 4), user(kB)}, kA);
        deliver();
        fakeMeeting()->clearCalls();
    }

    // Keys in the expected strings: 9060 sets the speaker flag, 6 the role (4 is host), 8 the lock
    // and 1001 the all-mute rule. An empty list means the action must send nothing.
    void actionsSendOneOperation_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("sent");
        const auto row = [](const char* name, int action, QStringList sent) { QTest::newRow(name) << action << sent; };
        row("speaker click, nobody speaks: take the role", 0, {"adminOperation 5150-4 9060 1"});
        row("speaker click as speaker: give it up", 1, {"adminOperation 5150-4 9060 0"});
        row("speaker click while another speaks: nothing", 2, {});
        row("speaker click in an unknown state: nothing", 3, {});
        row("member made speaker", 4, {"adminOperation 9002-4 9060 1"});
        row("member's speaker role taken", 5, {"adminOperation 9001-4 9060 0"});
        // Looking up an unknown uid yields a record with uid 0, so without a check the operation
        // would go out addressed to 0.
        row("member not in the roster: nothing, never uid 0", 6, {});
        row("get host power", 7, {"adminOperation 5150-4 6 4"});
        // A click does not flip the stored lock state; a lock notice does. Until one arrives, each
        // click repeats the same request, here 1 and 1 again.
        row("lock twice without a notice: locks twice", 8, {"adminOperation 5150-4 8 1", "adminOperation 5150-4 8 1"});
        row("after a lock notice: unlock", 9, {"adminOperation 5150-4 8 0"});
        row("mute all, no self-unmute", 10, {"adminOperation 5150-4 1001 1"});
        // The argument is the mute dialog's result, not the rule value: 1 is sent as 1, 100 as 2,
        // and 0 means cancelled.
        row("mute all, self-unmute allowed", 11, {"adminOperation 5150-4 1001 2"});
        row("mute dialog cancelled", 12, {});
        row("cancel all mute", 13, {"adminOperation 5150-4 1001 0"});
    }

    void actionsSendOneOperation() {
        QFETCH(int, action);
        QFETCH(QStringList, sent);
        // Built anew for each row, so it starts unlocked whatever the rows before it did.
        LockMeetingMgr lock(NCSDKAdapter::getAdapter());
        switch (action) {
        // Actions 0 to 2 double as the speaker state passed in. Action 3 is turned into 7, a state
        // the manager does not know.
        case 0: case 1: case 2: case 3: SpeakerMgr::instance()->onSpeakerBtnClick(action == 3 ? 7 : action); break;
        case 4: SpeakerMgr::instance()->setUserSpeaker(kB, 1); break;
        case 5: SpeakerMgr::instance()->setUserSpeaker(kA, 0); break;
        case 6: SpeakerMgr::instance()->setUserSpeaker(4242, 1); break;
        case 7: GetHostPerMgr::instance()->onGetHostBtnClick(); break;
        case 8: lock.onLockBtnClick(); lock.onLockBtnClick(); break;
        // setLockStatus(true) takes the place of a lock notice, after which the next click asks
        // for 0, unlock.
        case 9: lock.setLockStatus(true); lock.onLockBtnClick(); break;
        case 10: MuteMgr::instance()->onMuteBtnClick(1); break;
        case 11: MuteMgr::instance()->onMuteBtnClick(100); break;
        case 12: MuteMgr::instance()->onMuteBtnClick(0); break;
        case 13: MuteMgr::instance()->onUnMuteBtnClick(); break;
        }
        QCOMPARE(adminCalls(), sent);
    }

    // The host bar's buttons reach the meeting through the managers.
    void hostBarButtonsSend() {
        BtnWidget bar;
        QSignalSpy asks(MuteMgr::instance(), &MuteMgr::sigMuteBtnClick);
        // The bar is never shown; the clicks go straight to the buttons, those on pages other than
        // the current one included. Page 0's single button and page 2's third both ask for host
        // power, which gives the two "6 4" operations expected below.
        QTest::mouseClick(bar.pageButtons(0).at(0), Qt::LeftButton);
        QTest::mouseClick(bar.pageButtons(2).at(2), Qt::LeftButton);
        // On pages 1 to 3 button 0 is all-mute and button 1 its cancel. Three pages give three
        // sigMuteBtnClick signals and three "1001 0" operations.
        for (int page = 1; page <= 3; ++page) {
            QTest::mouseClick(bar.pageButtons(page).at(0), Qt::LeftButton);
            QTest::mouseClick(bar.pageButtons(page).at(1), Qt::LeftButton);
        }
        QTest::mouseClick(bar.lockButton(), Qt::LeftButton);
        // All-mute only asks the meeting window; nothing is sent until it answers.
        QCOMPARE(asks.count(), 3);
        QCOMPARE(adminCalls(), QStringList({"adminOperation 5150-4 6 4", "adminOperation 5150-4 6 4",
                                            "adminOperation 5150-4 1001 0", "adminOperation 5150-4 1001 0",
                                            "adminOperation 5150-4 1001 0", "adminOperation 5150-4 8 1"}));
    }

    // Speaker notices through the notifier into the speaker button.
    void speakerNoticesDriveTheButton_data() {
        // Packs uid and flag into one number: kOwn * 10 + 1 is 51501, which the test splits into
        // uid 5150 (/ 10) and flag 1 (% 10).
        QTest::addColumn<QList<quint64>>("events");  // uid * 10 + speaker flag
        QTest::addColumn<int>("state");
        QTest::addColumn<quint64>("speaker");
        QTest::newRow("I speak") << QList<quint64>{kOwn * 10 + 1} << 1 << quint64(kOwn);
        QTest::newRow("another speaks") << QList<quint64>{kA * 10 + 1} << 2 << quint64(kA);
        // Once the speaker stops, the state goes back to 0 and the current speaker to uid 0,
        // meaning nobody.
        QTest::newRow("another stops") << QList<quint64>{kA * 10 + 1, kA * 10} << 0 << quint64(0);
        QTest::newRow("I stop") << QList<quint64>{kOwn * 10 + 1, kOwn * 10} << 0 << quint64(0);
    }

    void speakerNoticesDriveTheButton() {
        QFETCH(QList<quint64>, events);
        QFETCH(int, state);
        QFETCH(quint64, speaker);
        ToolbarNotifier notifier(NCSDKAdapter::getAdapter(), SpeakerMgr::instance(), MuteMgr::instance(),
                                 BtnWidgetMgr::instance());
        SpeakerButton button;
        // Connected before the events are fired, because the button learns of a state through this
        // signal alone and would miss an earlier one.
        connect(SpeakerMgr::instance(), &SpeakerMgr::sigSpeakerStatusChange, &button, &SpeakerButton::onStatusChanged);
        for (quint64 e : events) speakerEvent(e / 10, int(e % 10));
        deliver();
        QCOMPARE(button.getStatus(), state);
        QCOMPARE(button.isEnabled(), state != 2);
        QCOMPARE(SpeakerMgr::instance()->curSpeaker(), speaker);
    }

    void speakerBeforeTheOwnRecordIsOther() {
        // A manager of its own rather than the shared instance, so the odd state set here does not
        // reach later tests.
        SpeakerMgr manager(NCSDKAdapter::getAdapter());
        QSignalSpy states(&manager, &SpeakerMgr::sigSpeakerStatusChange);
        // A join result in which the join failed leaves the own record out of the roster.
        NCSDKAdapter::getAdapter()->joinMeeting(kMid, QString(), true, true, "Me");
        fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_JOIN_RES,
                            R"({"rescode":5,"creator":1,"start":0,"locked":0,"avd":1,"code":"7","users":[],"rules":[]})");
        // Confirms the starting point: init() had put the own record into the roster, and after
        // the failed join a lookup gives a record with uid 0.
        QCOMPARE(NCSDKAdapter::getAdapter()->getMeetingUserInfo(kOwn).uid, quint64(0));
        // Without an own record the manager cannot tell that kOwn is this user, so state 2 comes
        // out instead of 1. The three calls give two signals, both 2, and the speaker remains kOwn
        // from the first call: neither 2 nor 5 stores kA.
        manager.setCurSpeakerStatusChange(1, kOwn);
        manager.setCurSpeakerStatusChange(2, kA);
        manager.setCurSpeakerStatusChange(5, kA);
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(0).at(0).toInt(), 2);
        QCOMPARE(states.at(1).at(0).toInt(), 2);
        QCOMPARE(manager.curSpeaker(), quint64(kOwn));
    }

    // Rule notices: every all-mute button of every page follows at once.
    void allMuteRuleRestylesEveryPage() {
        ToolbarNotifier notifier(NCSDKAdapter::getAdapter(), SpeakerMgr::instance(), MuteMgr::instance(),
                                 BtnWidgetMgr::instance());
        BtnWidget bar;
        // Kept to show that the restyling touches the all-mute button and leaves its cancel
        // neighbour as it was.
        const QString cancelSheet = sheetOf(bar.pageButtons(1).at(1));
        ruleEvent("2");
        deliver();
        QCOMPARE(MuteMgr::instance()->getStatus(), 2);
        QCOMPARE(bar.allMuteValue(), 2);
        // The bar's current page is still 0, so the three pages checked are not the one on top;
        // whichever is chosen later already has the right look.
        for (int page = 1; page <= 3; ++page) QVERIFY(filledBlue(bar.pageButtons(page).at(0)));
        QCOMPARE(sheetOf(bar.pageButtons(1).at(1)), cancelSheet);
        ruleEvent("0");
        deliver();
        for (int page = 1; page <= 3; ++page) {
            NCButton* button = bar.pageButtons(page).at(0);
            QVERIFY(!filledBlue(button));
            // The plain outline, with no pressed rule any more.
            QVERIFY(!sheetOf(button).contains("pressed"));
        }
        // The same value again is announced again.
        QSignalSpy announced(MuteMgr::instance(), &MuteMgr::sigUpdateMuteUnBtnStatus);
        // The status is 0 already, yet the signal has to come again: the manager does not filter
        // out an unchanged value. The spy is made just before, so it counts this notice alone.
        ruleEvent("0");
        deliver();
        QCOMPARE(announced.count(), 1);
        ruleEvent("1");
        deliver();
        // Value 1 fills the button just as 2 does; the look depends on whether all are muted, not
        // on whether they may unmute themselves.
        QVERIFY(filledBlue(bar.pageButtons(3).at(0)));
    }

    // No ToolbarNotifier is built here: the bar's own lock manager follows lock notices and join
    // results without it.
    void lockNoticesAndJoinResult() {
        BtnWidget bar;
        QCOMPARE(bar.lockButton()->text(), QStringLiteral("锁定会议"));
        lockEvent(1);
        deliver();
        QCOMPARE(bar.lockButton()->text(), QStringLiteral("解锁会议"));
        QVERIFY(bar.lockButton()->styleSheet().startsWith("NCButton{"));
        // nextLockAction() is the value the next click sends, the opposite of the current state: 0
        // while locked, 1 while open.
        QCOMPARE(bar.lockManager()->nextLockAction(), 0);
        lockEvent(0);
        deliver();
        QCOMPARE(bar.lockButton()->text(), QStringLiteral("锁定会议"));
        QCOMPARE(bar.lockManager()->nextLockAction(), 1);

        // A join result of a locked meeting: unlock shown, and the next click unlocks.
        join({user(kOwn, 4)}, kOwn, 1);
        deliver();
        QCOMPARE(bar.lockButton()->text(), QStringLiteral("解锁会议"));
        fakeMeeting()->clearCalls();
        QTest::mouseClick(bar.lockButton(), Qt::LeftButton);
        QCOMPARE(adminCalls(), QStringList({"adminOperation 5150-4 8 0"}));
    }

    // The host bar's page for every case of own role, speaker flag, creator and host device.
    void hostBarPage_data() {
        QTest::addColumn<int>("ownRole");
        QTest::addColumn<int>("ownSpeaker");
        QTest::addColumn<bool>("creator");
        QTest::addColumn<int>("hostDt");  // 0: no other host
        // The pages announced by one check, in order; the last one stands. Page 0 has the get-host
        // button, 1 the two mute buttons, 2 both sets, 3 is the host's and 4 is empty.
        QTest::addColumn<QList<int>>("pages");
        const auto row = [](const char* name, int role, int speaker, bool creator, int hostDt, QList<int> pages) {
            QTest::newRow(name) << role << speaker << creator << hostDt << pages;
        };
        row("member", 0, 0, false, 4, {4});
        row("member, speaker", 0, 1, false, 4, {1});
        row("creator", 0, 0, true, 4, {0});
        row("creator, speaker", 0, 1, true, 4, {2});
        // The own host role decides before speaker and creator do: this row and the next both end
        // on page 3.
        row("host", 4, 0, false, 0, {3});
        row("host, speaker", 4, 1, true, 0, {3});
        // When the host is on a device of type 8 or 16, a second page follows the usual one and
        // adds the get-host button: 4 is followed by 0, and 1 by 2. For a creator the page is 0
        // both times and is still announced twice.
        row("member, room-device host", 0, 0, false, 8, {4, 0});
        row("member speaker, room-device host", 0, 1, false, 16, {1, 2});
        row("creator, room-device host", 0, 0, true, 16, {0, 0});
    }

    void hostBarPage() {
        QFETCH(int, ownRole);
        QFETCH(int, ownSpeaker);
        QFETCH(bool, creator);
        QFETCH(int, hostDt);
        QFETCH(QList<int>, pages);
        // The user joins with role 0 in all rows; a host role comes later as a role notice. kB is
        // there to be the creator when the user is not, and kA joins as host only if hostDt is
        // set.
        std::vector<std::string> users = {user(kOwn, 0), user(kB)};
        if (hostDt != 0) users.push_back(user(kA, 4, hostDt));
        join(users, creator ? kOwn : kB);
        if (ownRole != 0) {
            fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_USER_ROLE,
                                QString(R"({"mid":77,"uid":%1,"dt":4,"role":%2})").arg(kOwn).arg(ownRole).toStdString());
        }
        if (ownSpeaker != 0) speakerEvent(kOwn, 1);
        deliver();
        BtnWidgetMgr* manager = BtnWidgetMgr::instance();
        BtnWidget bar;
        connect(manager, &BtnWidgetMgr::sigUpdateCurIndex, &bar, &BtnWidget::setCurIndex);
        QSignalSpy chosen(manager, &BtnWidgetMgr::sigUpdateCurIndex);
        const int before = manager->getCurIndex();
        // No notifier exists in this test, so the role and speaker notices above change the
        // adapter's roster but choose no page. This explicit call makes the choice, and the spy
        // sees its signals alone.
        manager->checkAndUpdateCurStackIndex();
        QList<int> got;
        for (const QList<QVariant>& args : chosen) got << args.at(0).toInt();
        QCOMPARE(got, pages);
        const int page = pages.isEmpty() ? before : pages.last();
        QCOMPARE(manager->getCurIndex(), page);
        if (!pages.isEmpty()) {
            QCOMPARE(bar.curIndex(), page);
            // The empty page folds the bar away to height 0; the other pages use 57.
            QCOMPARE(bar.height(), page == 4 ? 0 : 57);
        }
    }

    // Notices reach the page through the notifier: the join result, a role change, a speaker change.
    void noticesChooseThePage() {
        ToolbarNotifier notifier(NCSDKAdapter::getAdapter(), SpeakerMgr::instance(), MuteMgr::instance(),
                                 BtnWidgetMgr::instance());
        BtnWidget bar;
        connect(BtnWidgetMgr::instance(), &BtnWidgetMgr::sigUpdateCurIndex, &bar, &BtnWidget::setCurIndex);
        // The host kA is on device type 4, so a plain member has nothing to do here and gets the
        // empty page.
        join({user(kOwn), user(kA, 4)}, kA);
        deliver();
        QCOMPARE(bar.curIndex(), kPageEmpty);
        QCOMPARE(bar.height(), 0);
        speakerEvent(kOwn, 1);
        deliver();
        QCOMPARE(bar.curIndex(), kPageMute);
        fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_USER_ROLE,
                            QString(R"({"mid":77,"uid":%1,"dt":4,"role":4})").arg(kOwn).toStdString());
        deliver();
        // The user is still the speaker at this point; the new host role takes precedence over the
        // mute page.
        QCOMPARE(bar.curIndex(), kPageHost);
        QCOMPARE(bar.height(), 57);
    }

    void hostBarLayout() {
        BtnWidget bar;
        QCOMPARE(bar.curIndex(), 0);
        // One list per page, left to right. Page 2 is page 1 plus the 120 wide get-host button of
        // page 0; the last list is empty because page 4 has no buttons.
        const QList<QList<int>> widths = {{120}, {75, 105}, {75, 105, 120}, {75, 105, 88}, {}};
        for (int page = 0; page < 5; ++page) {
            const QList<NCButton*> buttons = bar.pageButtons(page);
            QCOMPARE(buttons.size(), widths[page].size());
            for (int i = 0; i < buttons.size(); ++i) {
                QCOMPARE(buttons[i]->size(), QSize(widths[page][i], 32));
                QVERIFY(!buttons[i]->objectName().isEmpty());
                QCOMPARE(buttons[i]->font().pixelSize(), 14);
            }
        }
        QCOMPARE(bar.pageButtons(0).at(0)->text(), QStringLiteral("获取主持人权限"));
        QCOMPARE(bar.pageButtons(1).at(0)->text(), QStringLiteral("全体静音"));
        QCOMPARE(bar.pageButtons(1).at(1)->text(), QStringLiteral("解除全体静音"));
        bar.setCurIndex(4);
        QCOMPARE(bar.height(), 0);
        // Leaving the empty page has to restore the height, or the bar would stay folded.
        bar.setCurIndex(3);
        QCOMPARE(bar.height(), 57);
        bar.resize(400, 57);
        // Positions are read after the window is exposed, since a layout places its widgets when
        // they are shown.
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QList<NCButton*> host = bar.pageButtons(3);
        // At least 17 pixels at the edges and 12 between; the page's spare width spreads evenly.
        QVERIFY(host[0]->x() >= 17);
        // Edge and gap grow by the same share, so a gap stays 17 - 12 = 5 narrower than the edge.
        // The buttons take 75 + 105 + 88 = 268 of 350 pixels, leaving 82; the minimums use 2 * 17
        // + 2 * 12 = 58, and the other 24 give 6 to each of four places: edges 23, gaps 18. The -
        // 1 is there because QRect::right() is the last pixel inside.
        QCOMPARE(host[1]->x() - host[0]->geometry().right() - 1, host[0]->x() - 5);
        QCOMPARE(host[2]->x() - host[1]->geometry().right() - 1, host[0]->x() - 5);
        QCOMPARE(350 - host[2]->geometry().right() - 1, host[0]->x());
    }

    void invitationOnTheClipboard_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("link");
        QTest::newRow("no password") << "123456789" << ""
                                     << "https://www.kelo.example/openApp?invite_code=123456789";
        QTest::newRow("with password") << "123456789" << "8888"
                                       << "https://www.kelo.example/openApp?invite_code=123456789&verification_code=8888";
        // Unescaped, the "&" would start a new query item and the "#" a fragment, cutting the
        // password to "a". Escaped, they become %26 and %23, and the space %20.
        QTest::newRow("password with separators stays one value")
            << "42" << "a&b c#d" << "https://www.kelo.example/openApp?invite_code=42&verification_code=a%26b%20c%23d";
    }

    void invitationOnTheClipboard() {
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, link);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        adapter->setInviteCode(code);
        adapter->setMeetingPwd(password);
        QGuiApplication::clipboard()->clear();
        ShareLinkMgr::instance()->copyInviteInfo();
        const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QStringLiteral("您好："));
        QCOMPARE(lines[2], QStringLiteral("会议号：") + code);
        QCOMPARE(lines[3], QStringLiteral("会议链接：") + link);
        // Decodes the expected link and compares it with the password, which guards the table
        // itself against a wrong escape. Without a password the item is missing and reads as an
        // empty string, equal to the empty column.
        QCOMPARE(QUrlQuery(QUrl(link)).queryItemValue("verification_code", QUrl::FullyDecoded), password);
    }

    // The toolbar's link and the meeting-code panel's are built on one host: KELO_SITE_URL, or
    // KELO_INVITE_HOST, its older name, when that alone is set.
    void bothInviteLinksTakeOneSiteSetting_data() {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("inviteHost");
        QTest::addColumn<QString>("link");
        QTest::newRow("neither") << "" << "" << "https://www.kelo.example/openApp?invite_code=42&verification_code=7";
        QTest::newRow("site") << "https://meet.test:8443" << ""
                              << "https://meet.test:8443/openApp?invite_code=42&verification_code=7";
        QTest::newRow("older name alone") << "" << "old.test"
                                          << "https://old.test/openApp?invite_code=42&verification_code=7";
        QTest::newRow("site before the older name")
            << "https://meet.test" << "old.test" << "https://meet.test/openApp?invite_code=42&verification_code=7";
    }

    void bothInviteLinksTakeOneSiteSetting() {
        QFETCH(QString, site);
        QFETCH(QString, inviteHost);
        QFETCH(QString, link);
        // An empty column removes the variable instead of setting it to an empty text, so the
        // "neither" row runs with both truly unset.
        const auto set = [](const char* name, const QString& value) {
            if (value.isEmpty()) {
                qunsetenv(name);
            } else {
                qputenv(name, value.toUtf8());
            }
        };
        set("KELO_SITE_URL", site);
        set("KELO_INVITE_HOST", inviteHost);
        const QString toolbar = ShareLinkMgr::inviteLink("42", "7");
        const QString panel = kelo::code::inviteLink(kelo::code::siteUrl(), "42", "7").toString(QUrl::FullyEncoded);
        // Unset before the comparisons: a failing QCOMPARE returns from the function at once, and
        // the variables would then remain for later tests.
        qunsetenv("KELO_SITE_URL");
        qunsetenv("KELO_INVITE_HOST");
        QCOMPARE(toolbar, link);
        QCOMPARE(panel, link);
    }

    void clickGuard() {
        NCIconTitleButton button;
        // Milliseconds since the epoch; the button stores them split in two, 1700000000 seconds
        // and 123 milliseconds.
        const uint64_t t = 1'700'000'000'123ULL;
        QVERIFY(acceptToolbarClick(&button, t));
        QCOMPARE(button.getLastClickSec(), 1'700'000'000LL);
        QCOMPARE(button.getLastClickMsec(), 123LL);
        // Clicks less than 200 ms after the last accepted one are refused: 199 is too early, 200
        // is accepted. A refused click leaves the stored time alone, so the milliseconds stay 123
        // and become 323 only with the next accepted click.
        QVERIFY(!acceptToolbarClick(&button, t + 199));
        QCOMPARE(button.getLastClickMsec(), 123LL);
        QVERIFY(acceptToolbarClick(&button, t + 200));
        QCOMPARE(button.getLastClickMsec(), 323LL);
        // On the process clock.
        kelo::test::ManualClock clock;
        // A new button has no earlier click, so its first one is accepted whatever the clock says.
        NCIconTitleButton other;
        QVERIFY(acceptToolbarClick(&other));
        clock.advance(150);
        QVERIFY(!acceptToolbarClick(&other));
        // 150 + 60 = 210 ms since the accepted click, but only 60 since the refused one.
        // Acceptance here shows that a refused click does not restart the wait.
        clock.advance(60);
        QVERIFY(acceptToolbarClick(&other));
        QCOMPARE(other.getLastClickSec() * 1000 + other.getLastClickMsec(),
                 qint64(kelo::test::ManualClock::kDefaultWallMs + 210));
    }

    // A second meeting starts from the first state of every per-process manager.
    void meetingEndResetsTheManagers() {
        ToolbarNotifier notifier(NCSDKAdapter::getAdapter(), SpeakerMgr::instance(), MuteMgr::instance(),
                                 BtnWidgetMgr::instance());
        // The user is creator but not host, and becomes speaker through the notice below, which
        // together lead to page 2.
        join({user(kOwn, 0), user(kA, 4)}, kOwn);
        speakerEvent(kOwn, 1);
        ruleEvent("1");
        deliver();
        QCOMPARE(SpeakerMgr::instance()->curSpeaker(), quint64(kOwn));
        QCOMPARE(MuteMgr::instance()->getStatus(), 1);
        QCOMPARE(BtnWidgetMgr::instance()->getCurIndex(), 2);
        SpeakerButton button;
        // Set by hand because the connection below is made after the speaking notice. The button
        // thus stands at 1 when the meeting ends, and the 0 checked later can only come from the
        // reset's signal.
        button.onStatusChanged(1);
        connect(SpeakerMgr::instance(), &SpeakerMgr::sigSpeakerStatusChange, &button, &SpeakerButton::onStatusChanged);

        leaveEvent();
        deliver();
        QCOMPARE(SpeakerMgr::instance()->curSpeaker(), quint64(0));
        QCOMPARE(button.getStatus(), 0);
        QCOMPARE(MuteMgr::instance()->getStatus(), 0);
        // The page manager's first index is 3, while a new BtnWidget starts at 0; the reset
        // restores the manager's value.
        QCOMPARE(BtnWidgetMgr::instance()->getCurIndex(), 3);

        // The meeting closed by the server ends it too.
        ruleEvent("2");
        join({user(kOwn, 0), user(kA, 4)}, kOwn);
        ruleEvent("2");
        deliver();
        // Shows that the new meeting has set the status again, so the 0 after the close is a fresh
        // reset and not left over from the first ending.
        QCOMPARE(MuteMgr::instance()->getStatus(), 2);
        fakeMeeting()->fire(kMid, confkit::MEETING_EVENT_CLOSE, R"({"reason":1})");
        deliver();
        QCOMPARE(MuteMgr::instance()->getStatus(), 0);
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(ToolbarManagersTest)
#include "toolbar_managers_test.moc"
