// The member roster: display order, the add/reset/remove rules, role and speaker changes, the
// counts, and a roster of 5000 members.
#include <QtTest>

#include <algorithm>
#include <random>

#include <norvicore/proto_my_info.h>

#include "doors/adapter/meeting_info.h"
#include "widget_test_support.h"

namespace {

// Drives MeetingInfo through its public calls and compares the lists, counts and fields it returns
// with expected ones. Tests write members as short Spec rows, which member() and members() turn
// into MeetingUser values; uids() and bucket() reduce a roster to something easy to compare. Each
// test builds its own roster, so what they share is the local user's uid, set once before the
// first of them runs. It has to equal kLocal, because bucket() and the expected orders place the
// local user by that value.
constexpr uint64_t kLocal = 5150;

// Rows are brace lists filled by position, so the field order here is part of every table below:
// {1, 0, 4, 0, 1, 0} is uid 1, camera open, host, not speaking, stamp 1, flag 0.
struct Spec {
    uint64_t uid;
    // 0 is open and 1 is closed, the same sense as the mic field.
    int camera;
    int role;
    int speaker;
    uint64_t stamp;
    int flag;
};

MeetingUser member(const Spec& s) {
    MeetingUser user(s.uid, 4, 0);
    user.camera = s.camera;
    // The microphone starts closed; a test that needs it open sets mic to 0 itself.
    user.mic = 1;
    user.role = s.role;
    user.speaker = s.speaker;
    user.stamp = s.stamp;
    user.flag = s.flag;
    user.name = QStringLiteral("m%1").arg(s.uid);
    return user;
}

QList<MeetingUser> members(const QList<Spec>& specs) {
    QList<MeetingUser> out;
    for (const Spec& s : specs) out.append(member(s));
    return out;
}

// Returns quint64 to match the type of the order column, since QCOMPARE wants the same type on
// both sides.
QList<quint64> uids(const QList<MeetingUser>& users) {
    QList<quint64> out;
    for (const MeetingUser& user : users) out.append(user.uid);
    return out;
}

// 0 speaker, 1 host, 2 local, 3 camera open, 4 camera closed.
int bucket(const MeetingUser& user) {
    // The first match wins, so the order of these tests is the rule: a speaking host is 0, and a
    // local user who is host is 1, not 2.
    if (user.speaker == 1) return 0;
    if (user.role == 4) return 1;
    if (user.uid == kLocal) return 2;
    return user.camera == 0 ? 3 : 4;
}

} // namespace

// Lets QVariant carry the specs column for addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the namespace above.
Q_DECLARE_METATYPE(QList<Spec>)

class MeetingRosterTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ProtoMyInfo::instance()->setUid(kLocal); }

    void displayOrder_data() {
        QTest::addColumn<QList<Spec>>("specs");
        QTest::addColumn<QList<quint64>>("order");
        // uid, camera, role, speaker, stamp, flag
        QTest::newRow("closed cameras by stamp after the local user and open cameras")
            << QList<Spec>{{1, 0, 0, 0, 50, 0}, {2, 1, 0, 0, 200, 0}, {3, 1, 0, 0, 100, 0}, {kLocal, 1, 0, 0, 10, 0}}
            << QList<quint64>{kLocal, 1, 3, 2};
        QTest::newRow("speaker, hosts, local, open, closed")
            << QList<Spec>{{1, 1, 0, 0, 1, 0}, {2, 0, 0, 0, 1, 0}, {kLocal, 0, 0, 0, 1, 0}, {4, 1, 4, 0, 1, 0},
                           {5, 1, 0, 1, 1, 0}}
            << QList<quint64>{5, 4, kLocal, 2, 1};
        // Hosts of a reset list go to the front as they come: the later one first.
        QTest::newRow("a host who is the local user stays with the hosts")
            << QList<Spec>{{1, 0, 0, 0, 1, 0}, {kLocal, 1, 4, 0, 1, 0}, {3, 1, 4, 0, 1, 0}}
            << QList<quint64>{3, kLocal, 1};
        // Both are hosts and 3 comes later, so the host rule alone would give 3, 2; speaking puts
        // 2 ahead.
        QTest::newRow("a speaking host stays first")
            << QList<Spec>{{kLocal, 0, 0, 0, 1, 0}, {2, 1, 4, 1, 1, 0}, {3, 1, 4, 0, 1, 0}}
            << QList<quint64>{2, 3, kLocal};
        // Only 7 has a lower stamp (3 against 7) and moves up; 9, 8 and 6 tie and stay as given.
        QTest::newRow("equal stamps keep their order")
            << QList<Spec>{{9, 1, 0, 0, 7, 0}, {8, 1, 0, 0, 7, 0}, {7, 1, 0, 0, 3, 0}, {6, 1, 0, 0, 7, 0}}
            << QList<quint64>{7, 9, 8, 6};
    }
    void displayOrder() {
        QFETCH(QList<Spec>, specs);
        QFETCH(QList<quint64>, order);
        MeetingInfo roster;
        QCOMPARE(roster.resetUsers(members(specs)), order.size());
        QCOMPARE(uids(roster.getAllUsers()), order);
        // Members arriving one by one in another order land in the same groups.
        MeetingInfo grown;
        // Added from the last row to the first, so hosts or equal stamps may end up in another
        // order than after a reset.
        for (int i = specs.size() - 1; i >= 0; --i) grown.addUser(member(specs[i]));
        const QList<MeetingUser> all = grown.getAllUsers();
        QCOMPARE(all.size(), order.size());
        // Compares groups rather than uids for that reason; checking neighbours is enough to show
        // that the groups never step back.
        for (int i = 1; i < all.size(); ++i) QVERIFY(bucket(all[i - 1]) <= bucket(all[i]));
    }

    void addKeepsTheFirstEntryAndHostsGoFirst() {
        MeetingInfo roster;
        QCOMPARE(roster.addUser(member({1, 1, 0, 0, 5, 0})), 1);
        MeetingUser again = member({1, 0, 4, 0, 9, 0});
        again.name = "changed";
        // The count stays 1: a known uid is not added again, and its new name and role are
        // ignored.
        QCOMPARE(roster.addUser(again), 1);
        QCOMPARE(roster.getUser(1).name, QString("m1"));
        QCOMPARE(roster.getUser(1).role, 0);
        QVERIFY(roster.getUser(1).addTime != 0);

        roster.addUser(member({2, 1, 0, 1, 5, 0}));  // the speaker
        roster.addUser(member({3, 1, 4, 0, 5, 0}));  // a host
        // The host arrived after the speaker, yet goes in behind it and ahead of 1.
        QCOMPARE(uids(roster.getAllUsers()), (QList<quint64>{2, 3, 1}));
        // An unknown uid yields an entry whose uid is 0, which is how later tests see that
        // somebody is gone.
        QCOMPARE(roster.getUser(99).uid, quint64(0));
    }

    void resetKeepsLocalNamesAndDropsRepeats() {
        MeetingInfo roster;
        roster.resetUsers(members({{1, 1, 0, 0, 5, 0}, {2, 1, 0, 0, 6, 0}}));
        roster.setUserName(1, "Local name");
        roster.setHeadImage(1, "/tmp/1.png");
        MeetingUser fresh1 = member({1, 0, 0, 0, 7, 0});
        fresh1.name = "server name";
        MeetingUser fresh3 = member({3, 1, 0, 0, 8, 0});
        fresh3.name = "new member";
        MeetingUser repeat = member({3, 0, 4, 0, 9, 0});
        QCOMPARE(roster.resetUsers({fresh1, fresh3, repeat}), 2);
        QCOMPARE(roster.getUser(1).name, QString("Local name"));
        QCOMPARE(roster.getUser(1).headImage, QString("/tmp/1.png"));
        // Only the name and picture outlive the reset; the camera state comes from the new list.
        QCOMPARE(roster.getUser(1).camera, 0);
        QCOMPARE(roster.getUser(3).name, QString("new member"));
        QCOMPARE(roster.getUser(3).role, 0);  // the first entry for a uid wins
        QCOMPARE(roster.getUser(2).uid, quint64(0));
    }

    void speakerAndRoleChanges() {
        MeetingInfo roster;
        roster.resetUsers(members({{1, 1, 4, 0, 1, 0}, {2, 1, 0, 1, 2, 0}, {3, 1, 0, 0, 3, 0}, {4, 0, 4, 0, 4, 0}}));
        // Member 2 was speaking, so this must also take the speaker mark off 2 for the count below
        // to be 1.
        roster.updateSpeaker(3, 1);
        int speakers = 0;
        for (const MeetingUser& user : roster.getAllUsers()) speakers += user.speaker == 1;
        QCOMPARE(speakers, 1);
        QCOMPARE(roster.getAllUsers().first().uid, quint64(3));
        QCOMPARE(uids(roster.getNonSpeakerMembers()).contains(3), false);
        roster.updateSpeaker(3, 0);
        QCOMPARE(roster.getUser(3).speaker, 0);

        roster.updateRoleStatus(3, 0);  // taking a role away changes nothing here
        QCOMPARE(roster.getUser(1).role, 4);
        // The list began with two hosts, 1 and 4; naming 3 host clears both.
        roster.updateRoleStatus(3, 4);
        QCOMPARE(roster.getUser(3).role, 4);
        QCOMPARE(roster.getUser(1).role, 0);
        QCOMPARE(roster.getUser(4).role, 0);
        // Nobody speaks since 3 was cleared, so the only host comes first.
        QCOMPARE(roster.getAllUsers().first().uid, quint64(3));

        roster.updateCameraStatus(member({1, 0, 0, 0, 1, 0}));
        QCOMPARE(roster.getUser(1).camera, 0);
        roster.updateFlag(4, 2);
        QCOMPARE(uids(roster.getListedMembers()).contains(4), false);
        // The camera and stamp passed differ from the stored ones, so the uid alone picks the
        // entry: 4 members become 3. Uid 77 is unknown and leaves the count at 3.
        QCOMPARE(roster.removeUser(member({2, 0, 0, 0, 0, 0})), 3);
        QCOMPARE(roster.removeUser(member({77, 0, 0, 0, 0, 0})), 3);
    }

    void countsSkipEntriesThatAreNotMembers() {
        MeetingInfo roster;
        QList<MeetingUser> list = members({{1, 0, 4, 0, 1, 0}, {2, 0, 0, 0, 1, 1}, {3, 1, 0, 0, 1, 2},
                                           {4, 0, 0, 0, 1, 32}, {5, 1, 0, 0, 1, 3}, {6, 0, 0, 0, 1, 0}});
        for (MeetingUser& user : list) user.mic = 0;
        list[4].mic = 1;
        roster.resetUsers(list);
        QCOMPARE(roster.size(), 6);
        // Flags 0 and 3 count as members; 1, 2 and 32 do not.
        QCOMPARE(roster.getValidMemberCount(), 3);    // 1, 5, 6
        QCOMPARE(roster.getMicOpenMemberCount(), 2);  // 1, 6
        QCOMPARE(roster.getCameraOpenMemberCount(), 2);
        QCOMPARE(roster.getListedMemberCount(), 4);
        QCOMPARE(roster.getNonGuestMembers().size(), 5);
        roster.setAllMute();
        QCOMPARE(roster.getUser(1).mic, 0);  // the host keeps the microphone
        QCOMPARE(roster.getUser(6).mic, 1);
        QCOMPARE(roster.getMicOpenMemberCount(), 1);
        QList<uint64_t> all;
        roster.getUids(all);
        QCOMPARE(all.size(), 6);
        roster.clear();
        QCOMPARE(roster.size(), 0);
    }

    void fiveThousandMembers() {
        // A fixed seed and plain remainders give the same list on each run.
        std::mt19937 random(7);
        QList<MeetingUser> list;
        for (uint64_t uid = 100000; uid < 105000; ++uid) {
            MeetingUser user(uid, 4, 0);
            user.camera = random() % 3 == 0 ? 0 : 1;
            user.mic = random() % 2;
            user.stamp = random() % 1000;
            user.flag = random() % 50 == 0 ? 2 : 0;
            list.append(user);
        }
        // 5150 lies outside 100000 to 104999, so no uid repeats and the reset keeps all 5000.
        list[1234].uid = kLocal;
        list[4000].role = 4;
        list[17].speaker = 1;
        MeetingInfo roster;
        QCOMPARE(roster.resetUsers(list), 5000);
        // Returns bool because QVERIFY holds a bare return and would not compile in a lambda with
        // a result. Stamps are compared only between closed cameras (group 4).
        auto checkOrder = [&](uint64_t speaker, uint64_t host) {
            const QList<MeetingUser> all = roster.getAllUsers();
            if (all.size() != 5000) return false;
            for (int i = 1; i < all.size(); ++i) {
                const int a = bucket(all[i - 1]), b = bucket(all[i]);
                if (a > b) return false;
                if (a == 4 && b == 4 && all[i - 1].stamp > all[i].stamp) return false;
            }
            return all[0].uid == speaker && all[1].uid == host && all[2].uid == kLocal;
        };
        QVERIFY(checkOrder(list[17].uid, list[4000].uid));

        int valid = 0, micOpen = 0, cameraOpen = 0;
        for (const MeetingUser& user : list) {
            // Flags here are only 0 or 2, so flag 0 alone decides who counts.
            if (user.flag != 0) continue;
            ++valid;
            micOpen += user.mic == 0;
            cameraOpen += user.camera == 0;
        }
        QCOMPARE(roster.getValidMemberCount(), valid);
        QCOMPARE(roster.getMicOpenMemberCount(), micOpen);
        QCOMPARE(roster.getCameraOpenMemberCount(), cameraOpen);
        QCOMPARE(roster.getListedMembers().size(), valid);

        // Another host and another speaker: one of each, in front.
        roster.updateRoleStatus(list[2500].uid, 4);
        roster.updateSpeaker(list[3000].uid, 1);
        QVERIFY(checkOrder(list[3000].uid, list[2500].uid));
        QCOMPARE(roster.getUser(list[4000].uid).role, 0);
        roster.updateCameraStatus(member({list[2].uid, 0, 0, 0, 0, 0}));
        QVERIFY(checkOrder(list[3000].uid, list[2500].uid));
        QCOMPARE(roster.removeUser(list[99]), 4999);
    }
};

KELO_WIDGET_TEST_MAIN(MeetingRosterTest)
#include "meeting_roster_test.moc"
