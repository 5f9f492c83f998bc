// The member list's data side without widgets: the eight roles of a row, the score and the order
// (speaker, host, co-host, the local user, open camera, guests last by falling uid; ties in the
// order listed, also after a bulk insertion, and a row whose score changes behind the rows that
// had its new score), the search over names and uid digits with pattern
// characters and invalid patterns, and the manager that keeps one row per uid, hands the host and
// speaker marks over and yields to the event loop during long runs of additions.
#include <QRegExp>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/members/member_list_model.h"
#include "widget_test_support.h"

namespace member_list_model_test {

constexpr uint64_t kMid = 77;
constexpr uint64_t kOwn = 5150;
constexpr uint64_t kBig = 18446744073709551000ULL;  // above every 32-bit and signed 64-bit value

MeetingUser member(uint64_t uid, const QString& name, int camera = 1, int role = 0, int speaker = 0, int flag = 0) {
    MeetingUser user(uid, 4, 0);
    user.name = name;
    user.camera = camera;
    user.mic = 1;
    user.role = role;
    user.speaker = speaker;
    user.flag = flag;
    return user;
}

std::string userJson(uint64_t uid, int role, int speaker, const char* name) {
    return QString(R"({"uid":%1,"dt":4,"mic":1,"camera":1,"role":%2,"speaker":%3,"flag":0,"device":"d","name":"%4"})")
        .arg(uid).arg(role).arg(speaker).arg(name).toStdString();
}

// The panel's wiring of a manager to a model, as the meeting window makes it.
void wire(MemberListItemMgr& mgr, MemberListModel& model) {
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItem, &model, &MemberListModel::addItem);
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItems, &model, &MemberListModel::addItems);
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateDelUserItem, &model, &MemberListModel::removeItem);
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateUserInfo, &model, &MemberListModel::updateUserInfo);
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateUserRole, &model, &MemberListModel::setUserRole);
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateUserSpeak, &model, &MemberListModel::setUserSpeak);
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateUserImage, &model, &MemberListModel::updateUserHeadImage);
    QObject::connect(&mgr, &MemberListItemMgr::sigClearList, &model, &MemberListModel::onCleatList);
}

QList<uint64_t> uids(std::initializer_list<uint64_t> list) { return QList<uint64_t>(list); }

// A meeting library, an adapter over it, and a list wired as in the window.
struct Fixture {
    kelo::test::FakeMeeting meeting;
    NCSDKAdapter adapter{&meeting, nullptr};
    MemberListModel model{&adapter};
    MemberListItemMgr mgr{&adapter};

    Fixture() {
        wire(mgr, model);
        model.setMyUid(kOwn);
    }

    void join(const std::string& users) {
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        meeting.fire(kMid, confkit::MEETING_EVENT_JOIN_RES,
                     R"({"rescode":0,"creator":1,"start":1700000000000,"locked":0,"avd":1,"code":"777","users":[)" +
                         users + R"(],"rules":[]})");
    }

    QStandardItem* itemOf(uint64_t uid) const {
        for (int row = 0; row < model.rowCount(); ++row) {
            QStandardItem* item = model.sourceModel()->item(row);
            if (item->data(UidRole).toULongLong() == uid) return item;
        }
        return nullptr;
    }
};


// What the list must show for a search text, worked out from the pattern's definition alone: the
// lower-cased text as a QRegExp over each lower-cased name (the uid's digits for a nameless
// member), nothing for an invalid pattern; the rows found in the list's order.
QList<uint64_t> expectedShown(const QList<MeetingUser>& listed, const QString& text) {
    const QRegExp pattern(text.toLower(), Qt::CaseSensitive, QRegExp::RegExp);
    QList<MeetingUser> found;
    for (const MeetingUser& user : listed) {
        const QString subject = user.name.isEmpty() ? QString::number(user.uid) : user.name.toLower();
        if (text.isEmpty() || (pattern.isValid() && pattern.indexIn(subject) >= 0)) found << user;
    }
    const auto key = [](const MeetingUser& user) {
        MemberSortKey k;
        k.uid = user.uid;
        k.speaker = user.speaker;
        k.role = user.role;
        k.camera = user.camera;
        k.flag = user.flag;
        return k;
    };
    std::stable_sort(found.begin(), found.end(), [&](const MeetingUser& a, const MeetingUser& b) {
        return memberListedBefore(key(a), key(b), kOwn);
    });
    QList<uint64_t> shown;
    for (const MeetingUser& user : found) shown << user.uid;
    return shown;
}

// Names that put the search's edge cases to work: pattern characters, case, CJK, a character
// outside the basic plane, white space, a name past thirty characters, a nameless member; with
// ranks and guests so that the order is checked too.
QList<MeetingUser> searchedMembers() {
    return {member(1, "Anna"), member(2, "张 Hanna", 0), member(3, "ABC"), member(4, "a.c", 1, 4),
            member(5, "ac Bob"), member(6, "Zoe", 0), member(98765432, QString()), member(8, "x*y [lee] a\\b"),
            member(9, "Ünal ÖZ", 1, 0, 1), member(10, "😀 smile"), member(11, "tab\tand\nline"),
            member(12, "  spaced  ", 0), member(13, "member 4 张"), member(14, "member 49", 0),
            member(15, "MEMBER 409"), member(16, "member 4.9 张三"),
            member(17, "a display name that runs well past thirty characters, member 4x9"),
            member(18, "guest Anna", 0, 0, 0, kMemberFlagGuest), member(19, "guest a.c", 1, 0, 0, kMemberFlagGuest),
            member(kOwn, "me (Anna)"), member(20, "(-,:#/~&%'\"<>!=)"), member(21, "張偉 ÇAĞRI")};
}
} // namespace member_list_model_test

namespace member_list_model_test {

class MemberListModelTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ProtoMyInfo::instance()->setUid(kOwn);
        ProtoMyInfo::instance()->setDeviceType(4);
        qRegisterMetaType<QStandardItem*>("QStandardItem*");
    }

    void itemCarriesTheRecordInItsRoles() {
        MeetingUser user = member(kBig, QStringLiteral("安娜"), 0, 4, 1, 0);
        user.mic = 0;
        user.headImage = QStringLiteral("https://img.example/a.png");
        std::unique_ptr<QStandardItem> item(makeMemberItem(user));
        QCOMPARE(item->data(UidRole).toULongLong(), kBig);
        QCOMPARE(item->data(NameRole).toString(), QStringLiteral("安娜"));
        QCOMPARE(item->data(HeadPathRole).toString(), user.headImage);
        QCOMPARE(item->data(RoleTypeRole).toInt(), 4);
        QCOMPARE(item->data(SpeakerRole).toInt(), 1);
        QCOMPARE(item->data(CameraRole).toInt(), 0);
        QCOMPARE(item->data(MicRole).toInt(), 0);
        QCOMPARE(item->data(FlagRole).toInt(), 0);
        QCOMPARE(item->foreground().color().alpha(), 0);
        QCOMPARE(int(HeadPathRole), 257);
        QCOMPARE(int(FlagRole), 264);
        // A member without a name is listed under its uid in decimal.
        std::unique_ptr<QStandardItem> nameless(makeMemberItem(member(kBig, QString())));
        QCOMPARE(nameless->data(NameRole).toString(), QStringLiteral("18446744073709551000"));
    }

    void score_data() {
        QTest::addColumn<int>("speaker");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("me");
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("score");
        QTest::newRow("ordinary, camera closed") << 0 << 0 << false << 1 << 0;
        QTest::newRow("ordinary, camera open") << 0 << 0 << false << 0 << 1;
        QTest::newRow("camera value 2 counts as closed") << 0 << 0 << false << 2 << 0;
        QTest::newRow("local user") << 0 << 0 << true << 1 << 3;
        QTest::newRow("local user, camera open") << 0 << 0 << true << 0 << 4;
        QTest::newRow("co-host (role 1)") << 0 << 1 << false << 1 << 4;
        QTest::newRow("host") << 0 << 4 << false << 1 << 4;
        QTest::newRow("speaker") << 1 << 0 << false << 1 << 5;
        QTest::newRow("speaker value 2 is no speaker") << 2 << 0 << false << 1 << 0;
        QTest::newRow("host and speaker") << 1 << 4 << false << 1 << 9;
        QTest::newRow("everything") << 1 << 4 << true << 0 << 13;
    }

    void score() {
        QFETCH(int, speaker);
        QFETCH(int, role);
        QFETCH(bool, me);
        QFETCH(int, camera);
        QFETCH(int, score);
        MemberSortKey key;
        key.uid = me ? kOwn : 42;
        key.speaker = speaker;
        key.role = role;
        key.camera = camera;
        QCOMPARE(memberScore(key, kOwn), score);
    }

    void listOrder_data() {
        QTest::addColumn<QList<MeetingUser>>("added");
        QTest::addColumn<QList<uint64_t>>("shown");
        const MeetingUser speaker = member(1, "speaker", 1, 0, 1);
        const MeetingUser host = member(2, "host", 1, 4);
        const MeetingUser cohost = member(3, "co-host", 1, 1);
        const MeetingUser me = member(kOwn, "me");
        const MeetingUser open = member(5, "open camera", 0);
        const MeetingUser plain = member(6, "plain");
        const MeetingUser plain2 = member(7, "plain two");
        const MeetingUser guestLow = member(100, "guest", 0, 4, 1, kMemberFlagGuest);
        const MeetingUser guestHigh = member(kBig, "guest high", 0, 0, 0, kMemberFlagGuest);
        QTest::newRow("each rank, added backwards")
            << QList<MeetingUser>{guestLow, guestHigh, plain, open, me, cohost, host, speaker}
            << uids({1, 3, 2, kOwn, 5, 6, kBig, 100});
        // Host and co-host score alike: they stay in the order they were listed.
        QTest::newRow("equal scores keep the listed order")
            << QList<MeetingUser>{plain2, cohost, plain, host} << uids({3, 2, 7, 6});
        QTest::newRow("guests below everyone, by falling uid, whatever their score")
            << QList<MeetingUser>{guestLow, plain, guestHigh} << uids({6, kBig, 100});
        QTest::newRow("local user with open camera ties with a host with closed camera")
            << QList<MeetingUser>{member(kOwn, "me", 0), host} << uids({kOwn, 2});
    }

    // One member at a time and the same members in one bulk insertion give the same list.
    void listOrder() {
        QFETCH(QList<MeetingUser>, added);
        QFETCH(QList<uint64_t>, shown);
        Fixture one;
        for (const MeetingUser& user : added) one.mgr.updateAddUserItem(user);
        QCOMPARE(one.model.shownUids(), shown);
        Fixture bulk;
        bulk.mgr.updateAddUserItems(added);
        QCOMPARE(bulk.model.shownUids(), shown);
        QCOMPARE(bulk.model.rowCount(), added.size());
    }

    // A row whose score changes goes behind the rows that already have its new score, as a new
    // row would; a change that leaves the score as it was moves nothing. A search typed and
    // cleared afterwards shows the list as it was.
    void changedRowGoesBehindItsNewEquals_data() {
        QTest::addColumn<QList<MeetingUser>>("added");
        QTest::addColumn<QList<MeetingUser>>("changes");
        QTest::addColumn<QList<uint64_t>>("shown");
        const MeetingUser a = member(1, "a"), b = member(2, "b"), c = member(3, "c"), d = member(4, "d");
        const auto opened = [](MeetingUser user) {
            user.camera = 0;
            return user;
        };
        const auto closed = [](MeetingUser user) {
            user.camera = 1;
            return user;
        };
        QTest::newRow("an earlier row opens its camera behind a later one")
            << QList<MeetingUser>{a, b, c} << QList<MeetingUser>{opened(c), opened(a)} << uids({3, 1, 2});
        QTest::newRow("a row closes its camera behind the closed ones")
            << QList<MeetingUser>{opened(a), b, c} << QList<MeetingUser>{closed(a)} << uids({2, 3, 1});
        QTest::newRow("camera opened and closed again: behind its old equals")
            << QList<MeetingUser>{a, b, c} << QList<MeetingUser>{opened(a), closed(a)} << uids({2, 3, 1});
        QTest::newRow("one after another: in the order of their changes")
            << QList<MeetingUser>{a, b, c, d} << QList<MeetingUser>{opened(d), opened(b), opened(a)}
            << uids({4, 2, 1, 3});
        QTest::newRow("host handed on: behind the co-host")
            << QList<MeetingUser>{a, member(2, "b", 1, 1), c}
            << QList<MeetingUser>{member(1, "a", 1, 4)} << uids({2, 1, 3});
        QTest::newRow("a new name or microphone moves nothing")
            << QList<MeetingUser>{a, b, c} << QList<MeetingUser>{member(1, "renamed"), [&] {
                   MeetingUser talking = b;
                   talking.mic = 0;
                   return talking;
               }()}
            << uids({1, 2, 3});
    }
    void changedRowGoesBehindItsNewEquals() {
        QFETCH(QList<MeetingUser>, added);
        QFETCH(QList<MeetingUser>, changes);
        QFETCH(QList<uint64_t>, shown);
        for (const bool bulk : {false, true}) {
            Fixture f;
            if (bulk) {
                f.mgr.updateAddUserItems(added);
            } else {
                for (const MeetingUser& user : added) f.mgr.updateAddUserItem(user);
            }
            for (const MeetingUser& change : changes) f.mgr.updateUserInfo(change);
            QCOMPARE(f.model.shownUids(), shown);
            f.model.onSearchMember(QStringLiteral("^[ab]"));
            f.model.onSearchMember(QString());
            QCOMPARE(f.model.shownUids(), shown);
            // A member added now goes behind all of them.
            f.mgr.updateAddUserItem(member(9, "late"));
            QCOMPARE(f.model.shownUids().last(), uint64_t(9));
        }
    }

    // A row item of another kind is ordered from its roles; a member item from the key it keeps
    // beside them, also after its roles change.
    void itemsOfAnyKindOrderAlike() {
        Fixture f;
        auto* plain = new QStandardItem();
        plain->setData(QVariant::fromValue<quint64>(3), UidRole);
        plain->setData(QStringLiteral("plain host"), NameRole);
        plain->setData(4, RoleTypeRole);
        plain->setData(1, CameraRole);
        f.model.addItem(makeMemberItem(member(1, "one")));
        f.model.addItem(plain);
        f.model.addItem(makeMemberItem(member(2, "two", 0)));
        QCOMPARE(f.model.shownUids(), uids({3, 2, 1}));
        f.model.sourceModel()->item(0)->setData(1, SpeakerRole);
        QCOMPARE(f.model.shownUids(), uids({1, 3, 2}));
        f.model.sourceModel()->item(1)->setData(kMemberFlagGuest, FlagRole);
        QCOMPARE(f.model.shownUids(), uids({1, 2, 3}));
        QCOMPARE(f.model.sourceModel()->item(0)->type(), int(MemberItem::Type));
    }

    void bulkInsertionIsOneInsertionAndOneOrdering() {
        Fixture f;
        f.mgr.updateAddUserItem(member(10, "early plain"));
        QSignalSpy inserted(f.model.sourceModel(), &QAbstractItemModel::rowsInserted);
        int layouts = 0;
        QObject::connect(f.model.sortModel(), &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
        QList<MeetingUser> batch;
        for (uint64_t uid = 1000; uid < 1300; ++uid) batch << member(uid, QString("m%1").arg(uid), uid % 3 == 0 ? 0 : 1);
        batch << member(10, "again") << member(1000, "twice in the batch") << member(0, "nobody")
              << member(77, "cast", 0, 0, 0, kMemberFlagCastEntry);
        f.mgr.updateAddUserItems(batch);
        QCOMPARE(inserted.count(), 1);
        QVERIFY(layouts <= 1);
        QCOMPARE(f.model.rowCount(), 301);
        const QList<uint64_t> shown = f.model.shownUids();
        // Open cameras first in the order listed, then the closed ones, the early row before
        // the batch's rows of its score.
        QList<uint64_t> expected;
        for (uint64_t uid = 1000; uid < 1300; ++uid) if (uid % 3 == 0) expected << uid;
        expected << 10;
        for (uint64_t uid = 1000; uid < 1300; ++uid) if (uid % 3 != 0) expected << uid;
        QCOMPARE(shown, expected);
        // A later single row of equal score goes behind them; a changed row moves at once.
        f.mgr.updateAddUserItem(member(20, "late", 0));
        QCOMPARE(f.model.shownUids().indexOf(20), 100);
        f.mgr.updateUserInfo(member(1299, "now speaker", 1, 0, 1));
        QCOMPARE(f.model.shownUids().first(), uint64_t(1299));
    }

    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<uint64_t>>("found");
        QTest::newRow("empty shows all") << QString() << uids({1, 2, 3, 4, 5, 6, 98765432});
        QTest::newRow("plain text, any case") << QStringLiteral("ANN") << uids({1, 2});
        QTest::newRow("full stop is any character") << QStringLiteral("a.c") << uids({3, 4});
        QTest::newRow("escaped full stop is a full stop") << QStringLiteral("a\\.c") << uids({4});
        QTest::newRow("asterisk repeats") << QStringLiteral("^ab*c") << uids({3, 5});
        QTest::newRow("bracket is a class") << QStringLiteral("[xz]oe") << uids({6});
        QTest::newRow("nameless member by uid digits") << QStringLiteral("9876") << uids({98765432});
        QTest::newRow("digits match nowhere else") << QStringLiteral("4321") << uids({});
        QTest::newRow("chinese name") << QStringLiteral("张") << uids({2});
        QTest::newRow("open bracket is invalid") << QStringLiteral("ann[") << uids({});
        QTest::newRow("open parenthesis is invalid") << QStringLiteral("(ann") << uids({});
        QTest::newRow("lone asterisk is invalid") << QStringLiteral("*") << uids({});
    }

    void search() {
        QFETCH(QString, text);
        QFETCH(QList<uint64_t>, found);
        Fixture f;
        f.mgr.updateAddUserItems({member(1, "Anna"), member(2, "张 Hanna"), member(3, "ABC"), member(4, "a.c"),
                                  member(5, "ac Bob"), member(6, "Zoe"), member(98765432, QString())});
        f.model.onSearchMember(text);
        QList<uint64_t> shown = f.model.shownUids();
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, found);
        // The search only hides rows: clearing it shows every row again.
        f.model.onSearchMember(QString());
        QCOMPARE(f.model.shownUids().size(), 7);
        QCOMPARE(f.model.rowCount(), 7);
    }

    // Every prefix of a text as it is typed, then as it is erased again, shows exactly the rows the
    // pattern finds, in the list's order.
    void searchShowsWhatThePatternFinds_data() {
        QTest::addColumn<QString>("text");
        for (const char* text : {" ", "  s", "anna", "ANNA", "a.c", "a..", ".", "a\\.c", "a\\", "\\\\",
                                 "\\d", "[", "[lee]", "\\[lee", "x*y", "x\\*y", "*", "^a", "c$", "(a", "(a)",
                                 "a|z", "+", "?", "{", "}", "]", "|", "张 h", "張偉", "ü", "ÜNAL", "😀", "ça",
                                 "-,:#/~&%'\"<>!=", "member 4.9", "MEMBER 4", "member 4x", "past thirty",
                                 "9876", "b\tand", "\t", "e\nl", "d.l", "b.a", ". smile", ".. smile"}) {
            QTest::newRow(text) << QString::fromUtf8(text);
        }
    }

    void searchShowsWhatThePatternFinds() {
        QFETCH(QString, text);
        Fixture f;
        const QList<MeetingUser> listed = searchedMembers();
        f.mgr.updateAddUserItems(listed);
        for (int length = 0; length <= text.size(); ++length) {
            f.model.onSearchMember(text.left(length));
            QCOMPARE(f.model.shownUids(), expectedShown(listed, text.left(length)));
        }
        for (int length = text.size() - 1; length >= 0; --length) {
            f.model.onSearchMember(text.left(length));
            QCOMPARE(f.model.shownUids(), expectedShown(listed, text.left(length)));
        }
    }

    // Texts that hide or show many rows at once (the list is then sorted anew rather than changed
    // row by row) show the same rows in the same order.
    void searchChangingManyRowsShowsWhatThePatternFinds() {
        Fixture f;
        QList<MeetingUser> listed;
        for (uint64_t uid = 1000; uid < 1300; ++uid) {
            listed << member(uid, QString("m%1 张").arg(uid), uid % 3 == 0 ? 0 : 1, uid % 41 == 0 ? 4 : 0,
                             uid == 1234 ? 1 : 0, uid % 50 == 7 ? kMemberFlagGuest : 0);
        }
        f.mgr.updateAddUserItems(listed);
        for (const char* text : {"m1", "m11", "m1.", "m1.9", "", "2", "1[", "m", "m1.9", "1.", "张", "x", ""}) {
            f.model.onSearchMember(QString::fromUtf8(text));
            QCOMPARE(f.model.shownUids(), expectedShown(listed, QString::fromUtf8(text)));
        }
    }

    // Rows added, renamed, re-ranked and removed while a search is shown are searched as they are
    // now when the next keystroke narrows the search.
    void narrowingSearchSeesRowsChangedMeanwhile() {
        Fixture f;
        QList<MeetingUser> listed = {member(1, "Bob"), member(2, "Ann"), member(3, "Zoe"), member(4, "Robert"),
                                     member(5, "bo.b")};
        f.mgr.updateAddUserItems(listed);
        const auto check = [&](const QString& text) {
            f.model.onSearchMember(text);
            QCOMPARE(f.model.shownUids(), expectedShown(listed, text));
        };
        check("b");
        listed[1].name = "Bobby Ann";  // rejected by "b"'s pass... now found by "bo"
        f.mgr.updateUserInfo(listed[1]);
        listed[0].name = "Rob";
        f.mgr.updateUserInfo(listed[0]);
        f.mgr.updateDelUserItem(listed[2]);
        listed.removeAt(2);
        listed << member(6, "Boris", 0);
        f.mgr.updateAddUserItem(listed.last());
        check("bo");
        listed[2].camera = 0;  // Robert
        listed[2].speaker = 1;
        f.mgr.updateUserInfo(listed[2]);
        check("bo.");
        check("bo.b");
        listed[2].name = "bob";
        f.mgr.updateUserInfo(listed[2]);
        check("bob");
        check("bo");
    }

    // Rows a search hid come back in the order the members were listed, not behind the rows of
    // their rank that stayed shown.
    void clearedSearchShowsTheListedOrder() {
        Fixture f;
        f.mgr.updateAddUserItems({member(1, "Bob Lee"), member(2, "Bob Lee 2"), member(3, "Bob Lee 3"),
                                  member(4, "Bob Lee 4"), member(5, "Bob Lee 5"), member(6, "Ann", 0)});
        const QList<uint64_t> listed = uids({6, 1, 2, 3, 4, 5});  // an open camera ranks first
        QCOMPARE(f.model.shownUids(), listed);
        f.model.onSearchMember(QStringLiteral("lee [24]"));
        QCOMPARE(f.model.shownUids(), uids({2, 4}));
        f.model.onSearchMember(QString());
        QCOMPARE(f.model.shownUids(), listed);
        f.model.onSearchMember(QStringLiteral("5"));
        f.model.onSearchMember(QStringLiteral("bob"));
        QCOMPARE(f.model.shownUids(), uids({1, 2, 3, 4, 5}));
    }

    void aRowAddedWhileSearchingIsFiltered() {
        Fixture f;
        f.model.onSearchMember(QStringLiteral("b.b"));
        f.mgr.updateAddUserItem(member(1, "Bob"));
        f.mgr.updateAddUserItem(member(2, "Ann"));
        QCOMPARE(f.model.shownUids(), uids({1}));
    }

    // A row's name written while a search is shown is searched by its new name at once.
    void aRenamedRowIsFoundByItsNewName() {
        Fixture f;
        f.mgr.updateAddUserItems({member(1, "Bob"), member(2, "Ann"), member(3, "Zoe")});
        f.model.onSearchMember(QStringLiteral("bo"));
        QCOMPARE(f.model.shownUids(), uids({1}));
        f.mgr.updateUserInfo(member(2, "BOBBY"));
        f.mgr.updateUserInfo(member(1, "Rob"));
        QCOMPARE(f.model.shownUids(), uids({2}));
        f.model.sourceModel()->item(2)->setData(QStringLiteral("Bo Zoe"), NameRole);
        QList<uint64_t> shown = f.model.shownUids();
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, uids({2, 3}));
    }

    void managerListsEachMemberOnce() {
        Fixture f;
        QSignalSpy added(&f.mgr, &MemberListItemMgr::sigUpdateAddUserItem);
        f.mgr.updateAddUserItem(member(0, "nobody"));
        f.mgr.updateAddUserItem(member(9, "cast", 0, 4, 1, kMemberFlagCastEntry));
        f.mgr.updateAddUserItem(member(kBig, "first"));
        f.mgr.updateAddUserItem(member(kBig, "second", 0, 4));
        QCOMPARE(added.count(), 1);
        QCOMPARE(f.model.rowCount(), 1);
        QCOMPARE(f.itemOf(kBig)->data(NameRole).toString(), QStringLiteral("first"));
        // Removal by uid; unknown uids and uid 0 change nothing.
        f.mgr.updateAddUserItem(member(2, "two"));
        f.mgr.updateDelUserItem(member(3, "unknown"));
        f.mgr.updateDelUserItem(member(0, ""));
        QCOMPARE(f.model.rowCount(), 2);
        f.mgr.updateDelUserItem(member(kBig, ""));
        QCOMPARE(f.model.shownUids(), uids({2}));
        QVERIFY(!f.mgr.isListed(kBig));
        // Cleared: empty, marks forgotten; a member added again gets a row at the end.
        f.mgr.updateUserInfo(member(2, "two", 1, 4, 1));
        f.mgr.clearUserItems();
        QCOMPARE(f.model.rowCount(), 0);
        QCOMPARE(f.mgr.hostUid(), uint64_t(0));
        QCOMPARE(f.mgr.speakerUid(), uint64_t(0));
        f.mgr.updateAddUserItem(member(5, "five"));
        f.mgr.updateAddUserItem(member(2, "two"));
        QCOMPARE(f.model.sourceModel()->item(1)->data(UidRole).toULongLong(), uint64_t(2));
        // The list still orders rows after being emptied.
        f.mgr.updateUserInfo(member(2, "two", 1, 4));
        QCOMPARE(f.model.shownUids(), uids({2, 5}));
    }

    void hostAndSpeakerMarksAreHandedOver() {
        Fixture f;
        // The roster says: A (1) was host and speaker, B (2) has become both.
        f.join(userJson(kOwn, 0, 0, "Me") + "," + userJson(1, 0, 0, "A") + "," + userJson(2, 4, 1, "B"));
        f.mgr.updateAddUserItems({member(kOwn, "Me"), member(1, "A"), member(2, "B")});
        f.mgr.updateUserInfo(member(1, "A", 1, 4, 1));
        QCOMPARE(f.model.shownUids().first(), uint64_t(1));
        f.mgr.updateUserInfo(member(2, "B", 1, 4, 1));
        QCOMPARE(f.itemOf(1)->data(RoleTypeRole).toInt(), 0);
        QCOMPARE(f.itemOf(1)->data(SpeakerRole).toInt(), 0);
        QCOMPARE(f.model.shownUids(), uids({2, kOwn, 1}));
        QCOMPARE(f.mgr.hostUid(), uint64_t(2));
        // A former holder the roster no longer has keeps its row and uid, and loses the mark.
        f.mgr.updateAddUserItem(member(3, "C"));
        f.mgr.updateUserInfo(member(3, "C", 1, 4, 1));
        f.mgr.updateUserInfo(member(2, "B", 1, 4, 1));
        QCOMPARE(f.itemOf(3)->data(UidRole).toULongLong(), uint64_t(3));
        QCOMPARE(f.itemOf(3)->data(RoleTypeRole).toInt(), 0);
        QCOMPARE(f.itemOf(3)->data(SpeakerRole).toInt(), 0);
    }

    void rowWriteKeepsDownloadedHeadImageAndAnnouncesHostPower() {
        Fixture f;
        f.join(userJson(kOwn, 4, 0, "Me") + "," + userJson(1, 0, 0, "A"));
        MeetingUser a = member(1, "A");
        a.headImage = QStringLiteral("https://img/a.png");
        MeetingUser b = member(2, "B");
        b.headImage = a.headImage;
        f.mgr.updateAddUserItems({a, b});
        f.model.updateUserHeadImage(a.headImage, QStringLiteral("/tmp/a.png"));
        QCOMPARE(f.itemOf(1)->data(HeadPathRole).toString(), QStringLiteral("/tmp/a.png"));
        QCOMPARE(f.itemOf(2)->data(HeadPathRole).toString(), a.headImage);  // only the first row
        QSignalSpy power(&f.model, &MemberListModel::hostPowerChanged);
        f.mgr.updateUserInfo(a);
        QCOMPARE(f.itemOf(1)->data(HeadPathRole).toString(), QStringLiteral("/tmp/a.png"));
        QCOMPARE(power.count(), 1);
        QCOMPARE(power.first().first().toBool(), true);  // the local user is host in the roster
        // A row that does not exist still announces the power.
        f.model.updateUserInfo(99, a);
        QCOMPARE(power.count(), 2);
    }

    void longRunsOfAdditionsLetOtherHandlersRun() {
        Fixture f;
        // A handler queued before the run lists all forty members itself when it gets to run;
        // the addition it interrupted must then not list its member a second time.
        bool ran = false;
        QTimer::singleShot(0, &f.mgr, [&] {
            ran = true;
            for (uint64_t uid = 1; uid <= 40; ++uid) f.mgr.updateAddUserItem(member(uid, QString("m%1").arg(uid)));
        });
        for (uint64_t uid = 1; uid <= 40; ++uid) f.mgr.updateAddUserItem(member(uid, QString("m%1").arg(uid)));
        QVERIFY(ran);
        QCOMPARE(f.model.rowCount(), 40);
        QCOMPARE(f.mgr.listedCount(), 40);
    }
};

} // namespace member_list_model_test

KELO_WIDGET_TEST_MAIN(member_list_model_test::MemberListModelTest)
#include "member_list_model_test.moc"
