// The member panel's widgets over the real adapter and a scripted meeting library: the name in
// the avatar circle, the row menu each kind of member gets and the admin operation each entry
// sends, the editor a privileged user gets (none, the guest tip, the "more" button), the loss of
// host power, and the confirmations of removal and speaker change, each bound to the member it
// was opened for even when a later one is open beside it.
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QWidgetAction>

#include <memory>
#include <string>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/members/member_list_model.h"
#include "meeting/members/member_list_view.h"
#include "meeting/members/member_list_widget.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_theme.h"
#include "widget_test_support.h"

namespace member_list_widget_test {

// The SPEAKER event in speakerWithoutCurrentSpeakerIsSentAtOnce spells this id as a literal 77, so
// the two change together. The guest's uid 77 in editorsOnlyForAPrivilegedUser is a user id that
// happens to share the number.
constexpr uint64_t kMid = 77;
// The uid of the local user. initTestCase puts the same value in ProtoMyInfo, and the expected
// calls spell it out as "5150-4".
constexpr uint64_t kOwn = 5150;
constexpr uint64_t kA = 9001;          // ordinary member, mic and camera closed, the speaker
constexpr uint64_t kB = 9002;          // device type 3
constexpr uint64_t kC = 9003;          // device type 8
constexpr uint64_t kD = 9004;          // camera value 2, mic open
// Above the signed 64-bit maximum and not exactly representable as a double, so a uid that passes
// through either type on its way to a label or a call comes out with other digits and fails the
// comparison.
constexpr uint64_t kBig = 18446744073709551000ULL;

// One roster entry as JSON. The name goes in unescaped, so a quote or backslash in it would break
// the document.
std::string userJson(uint64_t uid, int dt, int mic, int camera, int role, int speaker, const char* name) {
    // arg() replaces every occurrence of the lowest marker, so the first call fills both "uid" and
    // "device": 9001 gives "dev-9001". The name is substituted last, so a percent sign in it can't
    // swallow a later argument.
    return QString(R"({"uid":%1,"dt":%2,"mic":%3,"camera":%4,"role":%5,"speaker":%6,"flag":0,"device":"dev-%1","name":"%7"})")
        .arg(uid).arg(dt).arg(mic).arg(camera).arg(role).arg(speaker).arg(name).toStdString();
}

// Looks the key up in the translation context of MemberListMenuButton, so expected texts don't
// depend on whether a translation is loaded; without one, tr() returns the key itself.
QString menuText(const char* id) { return MemberListMenuButton::tr(id); }

// A joined meeting with six users. The members are declared in dependency order: the adapter takes
// a pointer to the fake, the managers take one to the adapter, and destruction runs in reverse, so
// no pointer outlives its target.
struct Meeting {
    kelo::test::FakeMeeting fake;
    NCSDKAdapter adapter{&fake, nullptr};
    SpeakerMgr speaker{&adapter};
    BtnWidgetMgr page{&adapter};
    MuteMgr mute{&adapter};
    GetHostPerMgr getHost{&adapter};

    // With the default role 4 the local user is host in the roster, which the host power and host
    // row tests rely on.
    explicit Meeting(int ownRole = 4) {
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        const std::string users = userJson(kOwn, 4, 0, 0, ownRole, 0, "Me") + "," +
                                  userJson(kA, 4, 1, 1, 0, 1, "Ann") + "," + userJson(kB, 3, 1, 1, 0, 0, "Bob") + "," +
                                  userJson(kC, 8, 1, 1, 0, 0, "Cat") + "," + userJson(kD, 4, 0, 2, 0, 0, "Dan") + "," +
                                  userJson(kBig, 4, 1, 1, 0, 0, "Big");
        // The roster arrives with the join result, as the library's event would bring it, so the
        // adapter fills its user records through its own event handling.
        fake.fire(kMid, confkit::MEETING_EVENT_JOIN_RES,
                  R"({"rescode":0,"creator":1,"start":1700000000000,"locked":0,"avd":1,"code":"777","users":[)" + users +
                      R"(],"rules":[]})");
        // Joining may leave calls in the fake's record; clearing them lets the tests compare
        // adminCalls() with exact lists.
        fake.clearCalls();
    }

    // Hands out pointers into this object, so the Meeting must outlive the panel. The tests
    // declare it first, which makes it the last to be destroyed.
    MemberListServices services() {
        MemberListServices s;
        s.adapter = &adapter;
        s.speaker = &speaker;
        s.page = &page;
        s.mute = &mute;
        s.getHost = &getHost;
        return s;
    }

    // The admin operations in the order recorded. In "adminOperation 9003-8 9060 1" the key is uid
    // and device type, followed by the operation number and its value. 9001 and 9002 also occur as
    // operation numbers, where they have nothing to do with kA and kB.
    QStringList adminCalls() const {
        QStringList out;
        for (const std::string& call : fake.calls("adminOperation")) out << QString::fromStdString(call);
        return out;
    }
};

// Builds a record by hand instead of reading the roster, so the same uid can carry other values
// here than in Meeting. Use adapter.getMeetingUserInfo() where the roster's role matters.
MeetingUser record(uint64_t uid, const QString& name, int flag = 0) {
    MeetingUser user(uid, 4, 0);
    user.name = name;
    user.flag = flag;
    user.device = QStringLiteral("dev-%1").arg(uid);
    return user;
}

using Entry = MemberListMenuButton::Entry;

// Needs a running application for its default font. Which names fit in full depends on these
// metrics, so the family has to be the theme's.
QFont avatarNormalFont() {
    QFont font = QGuiApplication::font();
    font.setFamily(NCTheme::fontFamily());
    return font;
}

} // namespace member_list_widget_test

// Lets QTest::addColumn and QFETCH carry the entry lists. The macro specializes a Qt template, so
// it must stand at global scope, outside the test namespace.
Q_DECLARE_METATYPE(QList<member_list_widget_test::Entry>)

using namespace member_list_widget_test;

// Slots that need a meeting build their own, so calls and roster changes don't leak from one to
// the next; the ProtoMyInfo singleton is what they share. A slot ending in _data feeds the slot of
// the same name, once per row.
class MemberListWidgetTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. The uid and device type must agree with the local user's
    // roster entry, 5150 and 4. QSignalSpy finds argument types by the name in the signal's
    // signature, so both names are registered before a spy is made.
    void initTestCase() {
        ProtoMyInfo::instance()->setUid(kOwn);
        ProtoMyInfo::instance()->setDeviceType(4);
        qRegisterMetaType<MeetingUser>("MeetingUser");
        qRegisterMetaType<uint64_t>("uint64_t");
    }

    // One line in the default font: the name when it fits, else its initials.
    void avatarText_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short name in full") << QStringLiteral("Al") << QStringLiteral("Al");
        QTest::newRow("two chinese characters in full") << QStringLiteral("张三") << QStringLiteral("张三");
        QTest::newRow("two words: their first letters") << QStringLiteral("Kelo Member") << QStringLiteral("KM");
        // The double space yields no empty word and the third word adds no letter: k and m are
        // taken and raised to KM.
        QTest::newRow("small letters become capitals") << QStringLiteral("kelo  member x") << QStringLiteral("KM");
        QTest::newRow("one long word: its first two characters")
            << QStringLiteral("9007199254741001") << QStringLiteral("90");
        QTest::newRow("long name of many words") << QStringLiteral("Maximilian Alexander von Habsburg")
                                                 << QStringLiteral("MA");
        // Only the first of the two characters is raised: "Ro", not "RO".
        QTest::newRow("one long word in small letters") << QStringLiteral("roboticsdepartment") << QStringLiteral("Ro");
    }

    void avatarText() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        const QFont font = avatarNormalFont();
        // The leading :: is needed because this slot has the same name and would hide the free
        // function.
        const QString text = ::avatarText(name, font, 40);
        QCOMPARE(text, shown);
        // One line that fits the circle with room to spare.
        QVERIFY(!text.contains(QLatin1Char('\n')));
        // Leaves at least 10 of the 40 passed above unused.
        QVERIFY(QFontMetrics(font).horizontalAdvance(text) <= 30);
    }

    // Both kinds of line break are dropped with nothing in their place, so "Ann" and "Lee" join
    // up. With an empty name the uid stands in, printed as an unsigned number.
    void rowNameDropsLineBreaks() {
        QCOMPARE(memberRowName(QStringLiteral("Ann\nLee\r"), 1), QStringLiteral("AnnLee"));
        QCOMPARE(memberRowName(QString(), kBig), QStringLiteral("18446744073709551000"));
    }

    void menuEntriesPerMember_data() {
        QTest::addColumn<quint64>("uid");
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("speakText");
        QTest::addColumn<QString>("micText");
        QTest::addColumn<QString>("cameraText");
        using E = MemberListMenuButton;
        QTest::newRow("ordinary member, mic and camera closed, speaker")
            << quint64(kA) << QList<Entry>{E::SpeakEntry, E::MicEntry, E::CameraEntry, E::HostEntry, E::RemoveEntry}
            << menuText("menu_cancel_speak") << menuText("menu_open_mic") << menuText("menu_open_camera");
        // None of the three texts is compared in this row, since the speaker, mic and camera
        // entries aren't offered; they only fill the columns.
        QTest::newRow("device type 3: host and remove only")
            << quint64(kB) << QList<Entry>{E::HostEntry, E::RemoveEntry} << menuText("menu_set_speak")
            << menuText("menu_open_mic") << menuText("menu_open_camera");
        QTest::newRow("device type 8: speaker, host and remove")
            << quint64(kC) << QList<Entry>{E::SpeakEntry, E::HostEntry, E::RemoveEntry} << menuText("menu_set_speak")
            << menuText("menu_open_mic") << menuText("menu_open_camera");
        QTest::newRow("camera value 2 offers to close it, mic open offers to close it")
            << quint64(kD) << QList<Entry>{E::SpeakEntry, E::MicEntry, E::CameraEntry, E::HostEntry, E::RemoveEntry}
            << menuText("menu_set_speak") << menuText("menu_close_mic") << menuText("menu_close_camera");
        // Here only the speaker text is compared, as the mic and camera entries are absent.
        QTest::newRow("the local user: speaker only")
            << quint64(kOwn) << QList<Entry>{E::SpeakEntry} << menuText("menu_set_speak") << menuText("menu_close_mic")
            << menuText("menu_close_camera");
    }

    void menuEntriesPerMember() {
        QFETCH(quint64, uid);
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, speakText);
        QFETCH(QString, micText);
        QFETCH(QString, cameraText);
        Meeting meeting;
        MemberListMenuButton editor(nullptr, &meeting.adapter);
        // A offers all five entries, so anything left over from this build would show up in the
        // shorter lists of the later rows.
        editor.buildMenu(kA);
        editor.buildMenu(uid);  // a second build starts from an empty menu
        QCOMPARE(editor.offeredEntries(), entries);
        const QString texts[] = {speakText, micText, cameraText};
        for (Entry offered : entries) {
            // The entry's value is used as the index into texts, so the speaker, mic and camera
            // entries must be 0, 1 and 2 in that order. The host and remove labels aren't compared
            // here.
            if (offered <= MemberListMenuButton::CameraEntry) {
                QCOMPARE(editor.entryLabel(offered)->text(), texts[offered]);
            }
        }
        QCOMPARE(editor.record().uid, uint64_t(uid));
        QCOMPARE(editor.menu()->objectName(), QStringLiteral("m_pMenu"));
        QCOMPARE(editor.entryLabel(MemberListMenuButton::HostEntry)->objectName(), QStringLiteral("m_pHostLabel"));
    }

    void menuEntriesSendOneOperation_data() {
        QTest::addColumn<quint64>("uid");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("labelAfter");
        // Mic and camera requests are sent to the local user's key, 5150-4, and name the member in
        // the last value, here 9001.
        QTest::newRow("closed mic: ask to open") << quint64(kA) << int(MemberListMenuButton::MicEntry)
                                                 << QStringList{"adminOperation 5150-4 9002 9001"} << menuText("menu_close_mic");
        QTest::newRow("open mic: close it") << quint64(kD) << int(MemberListMenuButton::MicEntry)
                                            << QStringList{"adminOperation 5150-4 9001 9004"} << menuText("menu_open_mic");
        QTest::newRow("closed camera: ask to open") << quint64(kA) << int(MemberListMenuButton::CameraEntry)
                                                    << QStringList{"adminOperation 5150-4 2012 9001"} << menuText("menu_close_camera");
        // menuEntriesPerMember shows this member's label starting out as the close text. The click
        // sends 2012, the same operation as for A's closed camera, and the close text stays.
        QTest::newRow("camera value 2 counts as closed") << quint64(kD) << int(MemberListMenuButton::CameraEntry)
                                                         << QStringList{"adminOperation 5150-4 2012 9004"} << menuText("menu_close_camera");
        // Here the key is the member's own, not the local user's, and the large uid must appear in
        // it digit for digit.
        QTest::newRow("host to the member's key") << quint64(kBig) << int(MemberListMenuButton::HostEntry)
                                                  << QStringList{"adminOperation 18446744073709551000-4 6 4"} << menuText("menu_host");
        // An empty list means the click alone sends nothing; the editor emits sigRemoveUser and
        // the panel sends the operation once it is confirmed.
        QTest::newRow("remove asks the panel first") << quint64(kA) << int(MemberListMenuButton::RemoveEntry)
                                                     << QStringList{} << menuText("menu_remove");
        QTest::newRow("speaker goes through the panel") << quint64(kA) << int(MemberListMenuButton::SpeakEntry)
                                                        << QStringList{} << menuText("menu_cancel_speak");
    }

    // No meeting event is fired after the click, so the label compared is the one the click itself
    // has set.
    void menuEntriesSendOneOperation() {
        QFETCH(quint64, uid);
        QFETCH(int, entry);
        QFETCH(QStringList, sent);
        QFETCH(QString, labelAfter);
        Meeting meeting;
        MemberListMenuButton editor(nullptr, &meeting.adapter);
        // The spies have to be connected before the trigger, or the signals would go unrecorded.
        QSignalSpy speak(&editor, &MemberListMenuButton::sigSpeakBtnClick);
        QSignalSpy remove(&editor, &MemberListMenuButton::sigRemoveUser);
        editor.buildMenu(uid);
        editor.entry(static_cast<MemberListMenuButton::Entry>(entry))->trigger();
        QCOMPARE(meeting.adminCalls(), sent);
        QCOMPARE(editor.entryLabel(static_cast<MemberListMenuButton::Entry>(entry))->text(), labelAfter);
        if (entry == MemberListMenuButton::SpeakEntry) {
            QCOMPARE(speak.count(), 1);
            // The speaker row is for A, so the uid is compared with kA directly; a row for another
            // member would need the fetched uid here.
            QCOMPARE(speak.first().at(0).value<uint64_t>(), uint64_t(kA));
            QCOMPARE(speak.first().at(1).toInt(), 0);  // A is speaker: the entry cancels it
        }
        if (entry == MemberListMenuButton::RemoveEntry) {
            QCOMPARE(remove.count(), 1);
            QCOMPARE(remove.first().first().value<MeetingUser>().uid, uint64_t(kA));
        }
        if (entry == MemberListMenuButton::HostEntry) {
            // Giving the host role away hides the button at once, before the role change arrives.
            QVERIFY(editor.moreButton()->isHidden());
        }
    }

    // Each editor decides by the record it was built for: A has role 0 and loses button and
    // entries, while the local user's row, with role 4, keeps its button.
    void losingHostPowerHidesTheMenuExceptOnAHostRow() {
        Meeting meeting;
        MemberListMenuButton editor(nullptr, &meeting.adapter);
        editor.buildMenu(kA);
        editor.onLoseHostPower();
        QVERIFY(editor.moreButton()->isHidden());
        QVERIFY(editor.offeredEntries().isEmpty());
        MemberListMenuButton hostRow(nullptr, &meeting.adapter);
        hostRow.buildMenu(kOwn);  // the local user is host in the roster
        hostRow.onLoseHostPower();
        QVERIFY(!hostRow.moreButton()->isHidden());
    }

    // Calls the delegate directly, so no view has to be shown or to open an editor. Rows come in
    // through the manager's signal, connected to the list as the source of its items.
    void editorsOnlyForAPrivilegedUser() {
        Meeting meeting;
        MemberListItem list(nullptr, &meeting.adapter);
        list.resize(400, 400);
        MemberListItemMgr mgr(&meeting.adapter);
        QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItems, &list, &MemberListItem::addItems);
        mgr.updateAddUserItems({record(kOwn, "Me"), record(kA, "Ann"), record(77, "Guest", kMemberFlagGuest)});
        QWidget* viewport = list.view()->viewport();
        QStyleOptionViewItem option;
        const QModelIndex guestRow = list.model()->sortModel()->index(2, 0);
        const QModelIndex memberRow = list.model()->sortModel()->index(1, 0);
        // Makes sure that sorting has put the guest in the third row before the editors are judged
        // by row number.
        QCOMPARE(guestRow.data(UidRole).toULongLong(), uint64_t(77));
        // The added records haven't given the local user host power, so an ordinary member's row
        // gets no editor at all.
        QVERIFY(list.delegate()->createEditor(viewport, option, memberRow) == nullptr);
        // The local user's record says host: the next row write gives the power.
        list.updateUserInfo(0, meeting.adapter.getMeetingUserInfo(kOwn));
        QVERIFY(list.delegate()->hostPower());
        // An editor created by hand belongs to the caller. The unique_ptr deletes it before the
        // list, declared earlier, goes away; the viewport would otherwise delete it as its child.
        std::unique_ptr<QWidget> tip(list.delegate()->createEditor(viewport, option, guestRow));
        QVERIFY(tip != nullptr);
        QCOMPARE(tip->objectName(), QStringLiteral("TipWidget_Strip"));
        std::unique_ptr<QWidget> editor(list.delegate()->createEditor(viewport, option, memberRow));
        QVERIFY(qobject_cast<MemberListMenuButton*>(editor.get()) != nullptr);
        // The hint is 20 narrower than the 400 given to the list.
        QCOMPARE(list.delegate()->sizeHint(option, memberRow), QSize(380, 60));
    }

    // The whole path through a visible panel: the current row opens an editor, and the click on
    // its button builds the menu from that row's record.
    void moreButtonOfTheCurrentRowBuildsItsMenu() {
        Meeting meeting;
        MemberListWidget panel(nullptr, meeting.services());
        panel.resize(400, 600);
        panel.show();
        // Menu visibility is checked below, so the panel must really be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        MemberListItemMgr mgr(&meeting.adapter);
        QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItems, &panel, &MemberListWidget::sigAddItems);
        QObject::connect(&mgr, &MemberListItemMgr::sigUpdateUserInfo, &panel, &MemberListWidget::sigUpdateUserInfo);
        mgr.updateAddUserItems({record(kOwn, "Me"), record(kD, "Dan")});
        // The roster record brings the host role. Without this update the delegate has no host
        // power and the row would get no menu button.
        mgr.updateUserInfo(meeting.adapter.getMeetingUserInfo(kOwn));
        QListView* view = panel.list()->view();
        // Row 0 is the local user and row 1 is Dan, which the uid check after the click confirms.
        view->setCurrentIndex(view->model()->index(1, 0));
        // The view creates its editors as children of the viewport, so the search starts there.
        auto* editor = view->viewport()->findChild<MemberListMenuButton*>();
        QVERIFY(editor != nullptr);
        editor->moreButton()->click();
        QCOMPARE(editor->record().uid, uint64_t(kD));
        QCOMPARE(editor->offeredEntries().size(), 5);
        // The mouse leaving the list for the open menu keeps the editor and its menu.
        QVERIFY(editor->menu()->isVisible());
        // Turns null when the editor is deleted, so its survival can be checked without touching a
        // dead object.
        QPointer<MemberListMenuButton> open(editor);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view, &leave);
        // Editors are commonly closed through deleteLater(). Running the pending deletions now
        // makes a closed editor disappear before the checks, instead of still looking alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(view->currentIndex().isValid());
        QVERIFY(!open.isNull());
        QVERIFY(editor->menu()->isVisible());
        editor->menu()->close();
        // Leaving the list with no menu open closes the editor.
        QCoreApplication::sendEvent(view, &leave);
        QVERIFY(!view->currentIndex().isValid());
    }

    void removeConfirmationsAreBoundToTheirMember() {
        Meeting meeting;
        MemberListWidget panel(nullptr, meeting.services());
        QList<NCMessageBox*> boxes;
        // Collects the boxes instead of displaying them, which lets two confirmations be open
        // together and be answered in either order.
        panel.setDialogPresenter([&](NCMessageBox* box) { boxes << box; });
        MeetingUser ann = record(kA, "Ann");
        ann.dt = 4;
        panel.onMenuRemoveBtnClick(ann);
        // With no name in the record the question must show the uid instead.
        panel.onMenuRemoveBtnClick(record(kBig, QString()));
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0]->contentLabel()->text(), MemberListWidget::tr("removeMemberTip").arg("Ann"));
        QCOMPARE(boxes[1]->contentLabel()->text(),
                 MemberListWidget::tr("removeMemberTip").arg(QStringLiteral("18446744073709551000")));
        QVERIFY(meeting.adminCalls().isEmpty());
        // The older dialog accepted while the newer is open: the older one's member goes.
        boxes[0]->mainButton()->click();
        // Key and value are both Ann's, though the box opened last was for the other member.
        QCOMPARE(meeting.adminCalls(), QStringList{"adminOperation 9001-4 7 9001"});
        boxes[1]->cancelButton()->click();
        // Cancelling adds no call: the count is still the one from Ann's removal.
        QCOMPARE(meeting.adminCalls().size(), 1);
    }

    void speakerChangeConfirmationsAreBoundToTheirTarget() {
        Meeting meeting;  // Ann (kA) is speaker
        MemberListWidget panel(nullptr, meeting.services());
        QList<NCMessageBox*> boxes;
        panel.setDialogPresenter([&](NCMessageBox* box) { boxes << box; });
        // The second argument is 1 to make the member speaker and 0 to cancel. Another member is
        // speaker, so the panel asks before it sends.
        panel.onMenuSpeakBtnClick(kC, 1);
        panel.onMenuSpeakBtnClick(kD, 1);
        QCOMPARE(boxes.size(), 2);
        // The call passed only a uid, so both names have to come from the roster: the current
        // speaker first, then the target.
        QCOMPARE(boxes[0]->contentLabel()->text(), MemberListWidget::tr("queryChangeSpeaker").arg("Ann", "Cat"));
        QVERIFY(meeting.adminCalls().isEmpty());
        boxes[0]->mainButton()->click();
        // The key carries device type 8, again from C's roster entry.
        QCOMPARE(meeting.adminCalls(), QStringList{"adminOperation 9003-8 9060 1"});
        boxes[1]->mainButton()->click();
        QCOMPARE(meeting.adminCalls().last(), QStringLiteral("adminOperation 9004-4 9060 1"));
        // Making someone speaker must not set the flag; only the cancel below does.
        QVERIFY(!panel.isSpeakerCancelRequested());
        // The speaker as target: sent at once, and the cancel is remembered for the window.
        panel.onMenuSpeakBtnClick(kA, 0);
        // Still the two earlier boxes, so cancelling asked no question.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(meeting.adminCalls().last(), QStringLiteral("adminOperation 9001-4 9060 0"));
        QVERIFY(panel.isSpeakerCancelRequested());
    }

    void speakerWithoutCurrentSpeakerIsSentAtOnce() {
        Meeting meeting;
        // Takes the speaker role from A, whom the roster made speaker. With nobody to replace
        // there is nothing to confirm.
        meeting.fake.fire(kMid, confkit::MEETING_EVENT_SPEAKER, R"({"mid":77,"uid":9001,"speaker":0})");
        MemberListWidget panel(nullptr, meeting.services());
        int shown = 0;
        panel.setDialogPresenter([&](NCMessageBox*) { ++shown; });
        panel.onMenuSpeakBtnClick(kC, 1);
        QCOMPARE(shown, 0);
        QCOMPARE(meeting.adminCalls(), QStringList{"adminOperation 9003-8 9060 1"});
    }

    void titleSearchAndWidth() {
        Meeting meeting;
        MemberListWidget panel(nullptr, meeting.services());
        // The placeholder that stands until the first count arrives.
        QCOMPARE(panel.titleLabel()->text(), QStringLiteral("membercount"));
        panel.updateMemberCount(12);
        QCOMPARE(panel.titleLabel()->text(), MemberListWidget::tr("meeting_member") + QStringLiteral("(12)"));
        QCOMPARE(panel.width(), 400);
        // The first argument stays at 1000 while the second varies: 700 gives 350, and both 800
        // and 850 give 400, so 800 is tested as the edge of the full width.
        QCOMPARE(MemberListWidget::widthFor(1000, 700), 350);
        QCOMPARE(MemberListWidget::widthFor(1000, 850), 400);
        QCOMPARE(MemberListWidget::widthFor(1000, 800), 400);
        // Every keystroke in the search box filters the list.
        MemberListItemMgr mgr(&meeting.adapter);
        QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItems, &panel, &MemberListWidget::sigAddItems);
        mgr.updateAddUserItems({record(kA, "Ann"), record(kB, "Bob"), record(kC, "Hannah")});
        // Matches inside names and regardless of case: Ann and Hannah stay, Bob goes.
        QTest::keyClicks(panel.searchBox()->lineEdit(), QStringLiteral("an"));
        QCOMPARE(panel.list()->model()->shownUids().size(), 2);
        // The box now holds "an[". An open bracket is an unfinished pattern in a regular
        // expression; here no name contains the text, and no row remains.
        QTest::keyClicks(panel.searchBox()->lineEdit(), QStringLiteral("["));
        QCOMPARE(panel.list()->model()->shownUids().size(), 0);
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included here, after the
// class, for the slots to be found and linked.
KELO_WIDGET_TEST_MAIN(MemberListWidgetTest)
#include "member_list_widget_test.moc"
