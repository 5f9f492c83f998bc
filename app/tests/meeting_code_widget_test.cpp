// The meeting-code panel on the meeting adapter over a scripted meeting library: the resolution
// table (found, not found, the query's failure codes, a slow query), answers to other queries,
// the closed and offline panels, the grouped code, the invite link and its invitation text, and
// the small rules of the inputs.
#include <QClipboard>
#include <QGuiApplication>

#include <support/fake_meeting.h>

#include "doors/adapter/meeting_user.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/code/nc_meeting_code_rules.h"
#include "home/code/nc_meeting_code_widget.h"
#include "shell/tools/nc_tools.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "widget_test_support.h"

using kelo::test::FakeMeeting;

namespace {

// The name the tests use for everything they ask of the scripted library about this query: its
// call count, its call log and the gate that can hold it back. Log entries begin with the same
// word, as in "getMeetingIdByCode 1234567".
constexpr char kCodeQuery[] = "getMeetingIdByCode";

} // namespace

// Runs the real panel and the real adapter; only the library beneath them is scripted. A press
// sends the typed code through the adapter to the library, and the answer returns as an adapter
// signal, which the panel turns into joinAction or setJoinErrTip. The answer may arrive after the
// press has returned, so tests that need it wait with the QTRY macros.
class MeetingCodeWidgetTest : public QObject {
    Q_OBJECT
private:
    // The adapter holds a raw pointer to this object and the panel holds one to the adapter. The
    // declaration order therefore matters: members are destroyed from the last to the first, so
    // users go before what they use.
    std::unique_ptr<FakeMeeting> meeting;
    std::unique_ptr<NCSDKAdapter> adapter;
    std::unique_ptr<QWidget> owner;
    // Owned by the owner widget as its Qt child, so it is not deleted here. The pointer dangles
    // from cleanup() until the next init() sets it again.
    NCMeetingCodeWidget* panel = nullptr;

    // Counts the queries that reached the library, which shows whether a press was really ignored
    // or merely had no visible effect.
    size_t queries() const { return meeting->count(kCodeQuery); }

private slots:
    // joinAction carries a uint64_t, and a signal spy or a queued connection may need to find such
    // a type by its registered name. This runs once, before the first init().
    void initTestCase() {
        qRegisterMetaType<std::string>("std::string");
        qRegisterMetaType<uint64_t>("uint64_t");
    }
    // Runs before every test function and every data row, so no typed code, pending query or
    // online state carries over from one row to the next.
    void init() {
        meeting = std::make_unique<FakeMeeting>();
        adapter = std::make_unique<NCSDKAdapter>(meeting.get(), nullptr);
        adapter->setInviteCode("abcdef123");
        owner = std::make_unique<QWidget>();
        owner->resize(800, 600);
        panel = new NCMeetingCodeWidget(owner.get(), adapter.get());
        panel->showPwdInput(true);
    }
    void cleanup() {
        // A test that fails between closeGate and openGate leaves its query held. Opening the gate
        // here releases it before the objects it works with are destroyed.
        meeting->openGate(kCodeQuery);
        // The panel goes first, with its owner, then the adapter it points to, then the library
        // the adapter points to.
        owner.reset();
        adapter.reset();
        meeting.reset();
    }

    // The meeting library's reply to the code query, as the adapter reads it into its record.
    void resolution_data() {
        // reply is the library's raw answer. joins is the meeting id expected in joinAction; 0
        // means that no join may happen, and then error holds the translation key of the expected
        // tip.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<quint64>("joins");
        QTest::addColumn<QString>("error");
        // Ids this large must stay integers all the way: read as a double, this one would become
        // 8000000000000000000 and the wrong meeting would be joined.
        QTest::newRow("found") << R"({"code":0,"data":{"id":8000000000000000001}})" << quint64(8000000000000000001ULL)
                               << "";
        // The smallest positive integer a double cannot hold; it would round to 9007199254740992.
        QTest::newRow("found, 2^53 + 1") << R"({"code":0,"data":{"id":9007199254740993}})"
                                         << quint64(9007199254740993ULL) << "";
        QTest::newRow("not found") << R"({"code":2001,"data":{}})" << quint64(0) << "joinMeeting_NoExist";
        QTest::newRow("no answer (time-out)") << R"({"code":2,"data":{}})" << quint64(0) << "joinMeeting_error";
        QTest::newRow("empty answer") << R"({"code":3,"data":{}})" << quint64(0) << "error_net";
        QTest::newRow("answer not understood") << R"({"code":4,"data":{}})" << quint64(0) << "joinMeeting_error";
        QTest::newRow("no JSON from the library") << "" << quint64(0) << "joinMeeting_error";
        QTest::newRow("meeting ended") << R"({"code":2002,"data":{}})" << quint64(0) << "joinMeeting_ended";
        // The code decides, not the data: an id is present, yet a non-zero code still means
        // failure, and a code without its own text gets the general one.
        QTest::newRow("another service code") << R"({"code":77,"data":{"id":5}})" << quint64(0) << "joinMeeting_error";
        // Success without a usable id counts as a failure, here and in the next row, so a join
        // with id 0 is never sent out.
        QTest::newRow("found without an id") << R"({"code":0,"data":{}})" << quint64(0) << "joinMeeting_error";
        QTest::newRow("found with id 0") << R"({"code":0,"data":{"id":0}})" << quint64(0) << "joinMeeting_error";
    }
    void resolution() {
        QFETCH(QString, reply);
        QFETCH(quint64, joins);
        QFETCH(QString, error);
        // Set before the click, because the click starts the query that will get this reply.
        meeting->setCodeReply(reply.toStdString());
        panel->pInputMeeitngPwd("pw");
        QSignalSpy joinsSpy(panel, &NCMeetingCodeWidget::joinAction);
        QSignalSpy errors(panel, &NCMeetingCodeWidget::setJoinErrTip);
        QSignalSpy toasts(panel, &NCMeetingCodeWidget::toastShown);
        QTest::keyClicks(panel->codeInput(), "1234567");
        QTest::mouseClick(panel->joinButton(), Qt::LeftButton);
        // The sum is 1 for a join alone or an error alone. Waiting for isResolving() to end as
        // well keeps the checks below from reading the controls while they are still locked.
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isResolving() && (joinsSpy.count() + errors.count()) == 1, 10000);
        QCOMPARE(meeting->calls(kCodeQuery), std::vector<std::string>{"getMeetingIdByCode 1234567"});
        QVERIFY(!panel->codeInput()->isReadOnly());
        QVERIFY(panel->joinButton()->isEnabled());
        if (joins != 0) {
            // Compared as uint64_t, because a detour through double would hide exactly the
            // rounding the large ids are there to catch.
            QCOMPARE(joinsSpy.at(0).at(0).value<uint64_t>(), uint64_t(joins));
            QCOMPARE(joinsSpy.at(0).at(1).toString(), QStringLiteral("pw"));
            QCOMPARE(joinsSpy.at(0).at(2).toString(), QStringLiteral("1234567"));
            QCOMPARE(joinsSpy.at(0).at(3).toBool(), true);
            QCOMPARE(joinsSpy.at(0).at(4).toBool(), true);
            QCOMPARE(panel->getMeetingCode(), QStringLiteral("1234567"));
            // Seven characters are shown as four and three, the grouping groupedCodes() checks.
            QCOMPARE(panel->codeLabel()->text(), QStringLiteral("1234 567"));
            QCOMPARE(errors.count(), 0);
        } else {
            QCOMPARE(joinsSpy.count(), 0);
            // Translated through the panel, since tr() looks a key up in the context of the class
            // it is called on; the test class has a different one.
            QCOMPARE(errors.at(0).at(0).toString(), panel->tr(error.toUtf8().constData()));
            QCOMPARE(toasts.last().at(0).toString(), panel->tr(error.toUtf8().constData()));
        }
    }

    // Closing the gate freezes the query midway, so the locked state can be checked without racing
    // against the answer.
    void slowQueryKeepsTheInputLocked() {
        meeting->setCodeReply(R"({"code":0,"data":{"id":42}})");
        meeting->closeGate(kCodeQuery);
        QSignalSpy joins(panel, &NCMeetingCodeWidget::joinAction);
        QTest::keyClicks(panel->codeInput(), "888");
        panel->onJoinBtnClick();
        // Returns once the library really holds the query, so the checks below see a query in
        // flight and not one about to start.
        QVERIFY(meeting->waitForHeld(kCodeQuery, 1));
        QVERIFY(panel->isResolving());
        QVERIFY(panel->codeInput()->isReadOnly());
        QVERIFY(!panel->joinButton()->isEnabled());
        // A second press while the first runs asks nothing more.
        panel->onJoinBtnClick();
        meeting->openGate(kCodeQuery);
        QTRY_COMPARE_WITH_TIMEOUT(joins.count(), 1, 10000);
        // Counted after the answer has come, so the second press had its chance to send a query.
        QCOMPARE(queries(), size_t(1));
        QCOMPARE(joins.at(0).at(0).value<uint64_t>(), uint64_t(42));
        QVERIFY(!panel->codeInput()->isReadOnly());
    }

    void answersToOtherQueriesAreNotThePanels() {
        // Another window's query (the join dialog's) answers through the same adapter signal.
        meeting->setCodeReply(R"({"code":0,"data":{"id":42}})");
        QSignalSpy joins(panel, &NCMeetingCodeWidget::joinAction);
        QSignalSpy errors(panel, &NCMeetingCodeWidget::setJoinErrTip);
        QSignalSpy answers(adapter.get(), &NCSDKAdapter::meetingIdByCodeRes);
        // Sent past the panel, which has no query of its own running and so must ignore the
        // answer, although it is a valid one with id 42.
        adapter->getMeetingIdByCode("555");
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, 10000);
        MeetingCodeResult stray;
        stray.meetingId = 99;
        // The first argument says which query is answered. Both 0 and an arbitrary number must be
        // refused while the panel waits for nothing.
        panel->onMeetingIdByCodeRes(0, "x", stray);
        panel->onMeetingIdByCodeRes(12345, "x", stray);
        // Delivers signals still queued, so the zero counts below do not pass merely because
        // nothing had arrived yet.
        QCoreApplication::processEvents();
        QCOMPARE(joins.count(), 0);
        QCOMPARE(errors.count(), 0);
        QVERIFY(!panel->isResolving());
    }

    void offlineAndClosedPanelsJoinNothing() {
        meeting->setCodeReply(R"({"code":0,"data":{"id":42}})");
        QSignalSpy joins(panel, &NCMeetingCodeWidget::joinAction);
        QSignalSpy errors(panel, &NCMeetingCodeWidget::setJoinErrTip);
        QSignalSpy toasts(panel, &NCMeetingCodeWidget::toastShown);
        // Empty input: the button stays disabled and Enter does nothing.
        QVERIFY(!panel->joinButton()->isEnabled());
        panel->onEnterAction();
        QVERIFY(!panel->isResolving());
        adapter->onOnlineStateChanged(false);
        QTest::keyClicks(panel->codeInput(), "888");
        panel->onJoinBtnClick();
        QCOMPARE(toasts.last().at(0).toString(), panel->tr("error_net"));
        QVERIFY(!panel->errorLabel()->isHidden());
        // Being offline is reported by toast and label only; setJoinErrTip stays silent because no
        // query was made.
        QCOMPARE(errors.count(), 0);
        adapter->onOnlineStateChanged(true);
        // The panel is online again, but the "888" typed while offline must no longer be joinable
        // by click, Enter or direct call.
        panel->resetState();
        QTest::mouseClick(panel->joinButton(), Qt::LeftButton);
        panel->onEnterAction();
        panel->onJoinBtnClick();
        QVERIFY(!panel->isResolving());
        QCOMPARE(queries(), size_t(0));
        QCOMPARE(joins.count(), 0);
    }

    // Groups are cut from the end: three characters, then four, then the rest. A single leftover
    // joins the group of four, so 8 gives 5+3 and 12 gives 5+4+3, while 9 gives 2+4+3. Six
    // characters stay whole.
    void groupedCodes() {
        const QList<QPair<QString, QString>> table = {
            {"ABCDEF", "ABCDEF"},         {"ABCDEFG", "ABCD EFG"},       {"ABCDEFGH", "ABCDE FGH"},
            {"ABCDEFGHI", "AB CDEF GHI"}, {"ABCDEFGHIJ", "ABC DEFG HIJ"}, {"ABCDEFGHIJKL", "ABCDE FGHI JKL"},
            {"", ""}};
        for (const auto& row : table) {
            QCOMPARE(kelo::code::groupResolvedCode(row.first), row.second);
        }
    }

    // A password goes into the link only if it is a real one: empty text, the mask "****" and "no
    // password" add no verification_code. Reserved characters must be escaped, or the & in "p&w=1
    // #x" would start a new parameter and the # would cut off the rest as a fragment.
    void inviteLinks() {
        const QUrl site("https://www.kelo.example");
        struct Row {
            QString invite, password, link;
        };
        const QList<Row> table = {
            {"abc123", "", "https://www.kelo.example/openApp?invite_code=abc123"},
            {"abc123", "9876", "https://www.kelo.example/openApp?invite_code=abc123&verification_code=9876"},
            {"abc123", "p&w=1 #x", "https://www.kelo.example/openApp?invite_code=abc123&verification_code=p%26w%3D1%20%23x"},
            {"a&b", "", "https://www.kelo.example/openApp?invite_code=a%26b"},
            {"abc123", "****", "https://www.kelo.example/openApp?invite_code=abc123"},
            {"abc123", "no password", "https://www.kelo.example/openApp?invite_code=abc123"},
        };
        for (const Row& row : table) {
            QCOMPARE(kelo::code::inviteLink(site, row.invite, row.password).toString(QUrl::FullyEncoded), row.link);
        }
        // Always over https, on the site's host.
        QCOMPARE(kelo::code::inviteLink(QUrl("http://meet.example:8443"), "x", "").toString(QUrl::FullyEncoded),
                 QStringLiteral("https://meet.example:8443/openApp?invite_code=x"));
    }

    void invitationGoesToTheClipboard() {
        adapter->setMeetingPwd("9876");
        panel->showPwdInput(false);
        QSignalSpy toasts(panel, &NCMeetingCodeWidget::toastShown);
        QTest::mouseClick(panel->copyButton(), Qt::LeftButton);
        const QString text = QGuiApplication::clipboard()->text();
        // Both values go into one arg() call, which fills the placeholders in a single pass. With
        // chained calls, a percent escape in an inserted link could be taken for a placeholder.
        QCOMPARE(text, panel->tr("InveiteCodeDefaultInfo")
                           .arg(formatMeetingCode("abcdef123"),
                                "https://www.kelo.example/openApp?invite_code=abcdef123&verification_code=9876"));
        QCOMPARE(toasts.last().at(0).toString(), panel->tr("copy_finish"));
        panel->onNotifyNetworkStatus(false);
        // Emptied first, so text left from the successful copy cannot be mistaken for a copy made
        // while offline.
        QGuiApplication::clipboard()->clear();
        panel->onCopyBtnClick();
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        QCOMPARE(toasts.last().at(0).toString(), panel->tr("error_net"));
    }

    void codeAndPasswordLabels() {
        panel->setMeetingCode("123456789");
        QCOMPARE(panel->codeInput()->text(), QStringLiteral("123456789"));
        QCOMPARE(panel->codeLabel()->text(), formatMeetingCode("123456789"));
        panel->setMeetingPwd("4321");
        QVERIFY(!panel->passwordLabel()->isHidden());
        // An empty password does not wipe the label: the 4321 set before stays shown.
        panel->setMeetingPwd("");
        QCOMPARE(panel->passwordLabel()->text(), panel->tr("meeting_pwd") + "4321");
        QVERIFY(!panel->passwordLabel()->isHidden());
        panel->onNotifyNetworkStatus(false);
        QVERIFY(!panel->errorLabel()->isHidden());
        panel->onNotifyNetworkStatus(true);
        QVERIFY(panel->errorLabel()->isHidden());
        QCOMPARE(panel->currentPage(), 1);
        QSignalSpy joins(panel, &NCMeetingCodeWidget::joinAction);
        QJsonObject reply{{"code", 0}, {"data", QJsonObject{{"id", 77}}}};
        // Hands the panel a reply directly, with no press before it, and id 77 is still joined.
        // The failure code below adds no second join.
        panel->onQueryMeetingIdResult(0, reply);
        QCOMPARE(joins.count(), 1);
        QCOMPARE(joins.at(0).at(0).value<uint64_t>(), uint64_t(77));
        panel->onQueryMeetingIdResult(2002, QJsonObject());
        QCOMPARE(joins.count(), 1);
    }

    // Over the dark meeting area, at the size the meeting window gives it (larger than the one
    // it picks on a narrow desktop), the panel shows the card alone: the card fills the panel,
    // and nothing light shows around its rounded corners.
    void cardFillsThePanelOverTheVideoArea() {
        owner->setAutoFillBackground(true);
        QPalette dark = owner->palette();
        dark.setColor(QPalette::Window, QColor(0x11, 0x11, 0x11));
        owner->setPalette(dark);
        panel->showPwdInput(false);
        const QSize given(496, 358);
        panel->setFixedSize(given);
        panel->move(100, 50);
        panel->show();
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
        QWidget* card = panel->findChild<QWidget*>(QStringLiteral("meetingCodePage"));
        QVERIFY(card != nullptr);
        // The layout may resize the card only after the window is shown, so the size is retried
        // instead of read once.
        QTRY_COMPARE(card->size(), given);
        // The owner is grabbed, not the panel, so whatever shows through at the card's corners is
        // the dark area behind it.
        const QImage shot = owner->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = panel->pos();
        // Takes panel coordinates and shifts them by the panel's position in the owner. The
        // background has grey value 17, far below the limit of 128.
        const auto light = [&](int x, int y) { return qGray(shot.pixel(at.x() + x, at.y() + y)) > 128; };
        // The four corners, outside the card's rounding.
        for (const QPoint& corner : {QPoint(0, 0), QPoint(given.width() - 1, 0), QPoint(0, given.height() - 1),
                                     QPoint(given.width() - 1, given.height() - 1)}) {
            QVERIFY2(!light(corner.x(), corner.y()), qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
        }
        // The card itself, near its right and bottom edges.
        QVERIFY(light(given.width() - 12, given.height() / 2));
        QVERIFY(light(given.width() / 2, given.height() - 12));
    }

    void everyControlIsNamed() {
        // The search is recursive and includes hidden children, so controls on the page not
        // currently shown are checked too.
        for (QWidget* child : panel->findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QLineEdit*>(child)) {
                // The class name is printed on failure because an unnamed control has no object
                // name to report.
                QVERIFY2(!child->objectName().isEmpty(), child->metaObject()->className());
            }
        }
    }
};

KELO_WIDGET_TEST_MAIN(MeetingCodeWidgetTest)
#include "meeting_code_widget_test.moc"
