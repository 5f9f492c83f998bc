// The home page list against the loopback fake web API, with the meeting adapter over a scripted
// meeting library: the room rows and their order after joins, the one password query per row
// click and the password text, the join through the dialog into the list's signal with the
// saved name, the action guard on a manual clock, the tip states, logout, and the placement of
// the pop-ups.
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>

#include <support/fake_meeting.h>
#include <support/manual_clock.h>

#include "login_test_support.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_download_manager.h"
#include "home/pages/nc_home_model.h"
#include "home/pages/nc_home_pages_widget.h"
#include "home/pages/nc_home_widgets.h"
#include "home/pages/nc_join_dialogs.h"
#include "home/pages/nc_person_center_widget.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "widget_test_support.h"

using kelo::test::FakeMeeting;
using kelo::test::HttpReply;
using kelo::test::LoginWorld;
using kelo::test::ManualClock;

namespace home_pages_test {

constexpr char kAliasListPath[] = "/api/v1/vmt/alias/list";
constexpr char kAliasPwdPath[] = "/api/v1/vmt/alias/query/password";

const char* const kRooms = R"({"code":0,"data":{
    "selfItems":[{"name":"Own A","code":"111","has_password":true,"id":1},{"name":"Own B","code":"222","id":2}],
    "tenantItems":[{"name":"Own B again","code":"222","id":3},{"name":"Tenant C","code":"333","id":4},
                   {"name":"Tenant D","code":"444","has_password":true,"id":5}]}})";

QStringList rowCodes(QListWidget* list) {
    QStringList codes;
    for (int i = 0; i < list->count(); ++i) {
        auto* row = qobject_cast<NCAliasMeetingList*>(list->itemWidget(list->item(i)));
        codes << (row != nullptr ? row->codeLabel()->text() : QString("?"));
    }
    return codes;
}

class HomePagesTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<LoginWorld> world;
    std::unique_ptr<FakeMeeting> meeting;
    std::unique_ptr<NCSDKAdapter> adapter;
    std::unique_ptr<NCDownloadManager> downloads;
    std::unique_ptr<NCHomePagesWidget> home;

    void loadRooms() {
        world->api.reply(kAliasListPath, HttpReply(200, kRooms));
        QSignalSpy filled(home->model(), &NCHomeModel::getAListListFinish);
        home->refreshButton()->click();
        QTRY_COMPARE(filled.count(), 1);
    }

private slots:
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }
    void init() {
        clock = std::make_unique<ManualClock>();
        world = std::make_unique<LoginWorld>();
        meeting = std::make_unique<FakeMeeting>();
        adapter = std::make_unique<NCSDKAdapter>(meeting.get(), nullptr);
        NCUser me;
        me.userId = 9007199254740993ULL;
        me.displayName = "Me";
        adapter->setLoginInfo(me);
        downloads = std::make_unique<NCDownloadManager>();
        home = std::make_unique<NCHomePagesWidget>(nullptr, world->http.get(), downloads.get(), adapter.get());
        home->show();
        QVERIFY(QTest::qWaitForWindowExposed(home.get()));
    }
    void cleanup() {
        home.reset();
        downloads.reset();
        adapter.reset();
        meeting.reset();
        world.reset();
        clock.reset();
    }

    void roomRowsAndTheirOrderAfterJoins() {
        QVERIFY(home->roomHeader()->isHidden());
        loadRooms();
        QVERIFY(!home->roomHeader()->isHidden());
        // The tenant copy of an own room is listed once, as the own room.
        QCOMPARE(rowCodes(home->roomList()), QStringList({"111", "222", "333", "444"}));
        auto* first = qobject_cast<NCAliasMeetingList*>(home->roomList()->itemWidget(home->roomList()->item(0)));
        auto* third = qobject_cast<NCAliasMeetingList*>(home->roomList()->itemWidget(home->roomList()->item(2)));
        QVERIFY(!first->lockMark()->isHidden());
        QVERIFY(!first->manageMark()->isHidden());
        QVERIFY(third->lockMark()->isHidden());
        QVERIFY(third->manageMark()->isHidden());

        // Joins move their rooms to the top of their group, the latest first.
        for (const QString& code : {QStringLiteral("444"), QStringLiteral("222")}) {
            home->setJoinCode(code);
            QSignalSpy filled(home->model(), &NCHomeModel::getAListListFinish);
            home->onJoinSuccess();
            QTRY_COMPARE(filled.count(), 1);
        }
        QCOMPARE(home->recentCodes(), QStringList({"222", "444"}));
        QCOMPARE(rowCodes(home->roomList()), QStringList({"222", "111", "444", "333"}));
        // A code that is not a listed room is not remembered.
        home->setJoinCode("999");
        home->onJoinSuccess();
        QCOMPARE(home->recentCodes(), QStringList({"222", "444"}));

        // An empty refresh keeps the header; logout hides it and forgets the joins.
        world->api.reply(kAliasListPath, HttpReply(200, R"({"code":0,"data":{"selfItems":[],"tenantItems":[]}})"));
        QSignalSpy filled(home->model(), &NCHomeModel::getAListListFinish);
        home->refreshButton()->click();
        QTRY_COMPARE(filled.count(), 1);
        QCOMPARE(home->roomList()->count(), 0);
        QVERIFY(!home->roomHeader()->isHidden());
        home->clearUserInfo();
        QVERIFY(home->roomHeader()->isHidden());
        QVERIFY(home->recentCodes().isEmpty());
    }

    void rowClickAsksOnePasswordAndShowsIt() {
        loadRooms();
        world->api.reply(kAliasPwdPath, HttpReply(200, R"({"code":0,"data":{"password":""}})"));
        // An own row, then a tenant row right after: one query each, for its own room.
        home->onAliasItemClicked(home->roomList()->item(0));
        QTRY_COMPARE(home->joinPanel()->passwordInput()->text(), QStringLiteral("****"));
        QCOMPARE(home->joinPanel()->getMeetingCode(), QStringLiteral("111"));
        home->onAliasItemClicked(home->roomList()->item(2));
        QTRY_COMPARE(home->joinPanel()->passwordInput()->text(), home->tr("no password"));
        const auto requests = world->api.requests(kAliasPwdPath);
        QCOMPARE(requests.size(), size_t(2));
        QVERIFY(QString::fromStdString(requests[0].body).contains("\"aid\": 1"));
        QVERIFY(QString::fromStdString(requests[1].body).contains("\"aid\": 4"));
        QVERIFY(!home->mask()->isHidden());
        world->api.reply(kAliasPwdPath, HttpReply(200, R"({"code":0,"data":{"password":"9876"}})"));
        home->onAliasItemClicked(home->roomList()->item(3));
        QTRY_COMPARE(home->joinPanel()->passwordInput()->text(), QStringLiteral("9876"));
        home->joinPanel()->close();
        QVERIFY(home->mask()->isHidden());
    }

    void joinThroughTheDialog() {
        meeting->setCodeReply(R"({"code":0,"data":{"id":9007199254740995}})");
        home->personCenter()->onSetNickName("Saved Name");
        QSignalSpy joins(home.get(), &NCHomePagesWidget::joinBtnClick);
        QSignalSpy actions(home.get(), &NCHomePagesWidget::joinMeetingAction);
        home->showJoinWidgetWithInfo("123 456");
        home->joinPanel()->setMeetingPwd("****");
        home->joinPanel()->onClickJoinBtn();
        QTRY_COMPARE(joins.count(), 1);
        QCOMPARE(actions.count(), 1);
        QCOMPARE(joins.at(0).at(0).value<uint64_t>(), uint64_t(9007199254740995ULL));
        QCOMPARE(joins.at(0).at(1).toString(), QString()); // the placeholder is no password
        QCOMPARE(joins.at(0).at(2).toString(), QStringLiteral("123456"));
        QCOMPARE(joins.at(0).at(5).value<std::string>(), std::string("Saved Name"));
        QVERIFY(!adapter->getIsCustomName());
        home->joinMeeting(5, "pw", "555", true, true, "Typed");
        QCOMPARE(joins.at(1).at(5).value<std::string>(), std::string("Typed"));
        QVERIFY(adapter->getIsCustomName());
        // The meeting window's error text reaches the dialog and marks the invite join failed.
        QSignalSpy invites(home.get(), &NCHomePagesWidget::joinByInvite);
        home->setJoinErrorTip("wrong");
        QCOMPARE(home->joinPanel()->errorLabel()->text(), QStringLiteral("wrong"));
        QCOMPARE(invites.count(), 1);
        QCOMPARE(invites.at(0).at(0).toBool(), false);
    }

    void actionGuardAndTips() {
        QSignalSpy starts(home.get(), &NCHomePagesWidget::startMeetingAction);
        home->operaItem(home->actionList()->item(0));
        clock->advance(2000);
        home->operaItem(home->actionList()->item(0));
        QCOMPARE(starts.count(), 1);
        // One stamp guards all three rows.
        home->operaItem(home->actionList()->item(1));
        QVERIFY(home->joinPanel()->isHidden());
        clock->advance(1000);
        home->operaItem(home->actionList()->item(1));
        QTRY_VERIFY(!home->joinPanel()->isHidden());
        home->joinPanel()->close();

        home->showTipWidget(1);
        // The cover lies on the card's lists and ends with the card, whatever the screen's height.
        const QRect card = home->rect().adjusted(20, 20, -20, -20);
        QVERIFY2(card.contains(home->mask()->geometry()), qPrintable(QStringLiteral("cover %1,%2 %3x%4 in a card of height %5")
                                                                         .arg(home->mask()->x()).arg(home->mask()->y())
                                                                         .arg(home->mask()->width()).arg(home->mask()->height())
                                                                         .arg(card.height())));
        QCOMPARE(home->mask()->geometry().bottom(), card.bottom());
        QVERIFY(!home->tipStrip()->isHidden());
        QCOMPARE(home->tipStrip()->currentIndex(), 0);
        QVERIFY(!home->actionList()->isEnabled());
        QVERIFY(!home->roomList()->isEnabled());
        QVERIFY(!home->mask()->isHidden());
        home->showTipWidget(3);
        QVERIFY(home->tipStrip()->isHidden());
        QCOMPARE(home->tipWidget()->currentTip(), 3);
        QVERIFY(home->actionList()->isEnabled());
        QVERIFY(home->mask()->isHidden());
        home->showTipWidget(4);
        QVERIFY(!home->actionList()->isEnabled());
        QSignalSpy types(home.get(), &NCHomePagesWidget::sigCrashTipClose);
        home->tipWidget()->recoverCloseButton()->click();
        QCOMPARE(types.count(), 1);
        QCOMPARE(home->tipWidget()->currentTip(), 0);
        QVERIFY(home->actionList()->isEnabled());
        // End share on the strip ends the cast and returns to idle.
        home->showTipWidget(2);
        QSignalSpy ends(home.get(), &NCHomePagesWidget::castEndBtnClick);
        home->tipWidget()->emitEndShare();
        QCOMPARE(ends.count(), 1);
        QVERIFY(home->tipStrip()->isHidden());
    }

    // The profile pop-up holds the whole panel: the name above the first row, the new-version
    // mark and the logout button inside it; Escape closes it and cancels editing.
    void profilePopupHoldsItsRowsAndClosesOnEscape() {
        NCPersonCenterWidget* person = home->personCenter();
        person->onSetNickName("QR User");
        person->setUpdateTipHidden(false);
        home->showPersonCenter();
        NCArrowWidget* popup = home->personPopup();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QTRY_COMPARE(person->height(), person->sizeHint().height());
        const QRect panel = QRect(QPoint(0, 0), person->size());
        const auto inPanel = [person](QWidget* w) {
            return QRect(w->mapTo(person, QPoint(0, 0)), w->size());
        };
        QVERIFY(panel.contains(inPanel(person->logoutButton())));
        QVERIFY(panel.contains(inPanel(person->newVersionMark())));
        QVERIFY(QRect(QPoint(0, 0), person->updateButton()->size())
                    .contains(person->newVersionMark()->geometry()));
        QVERIFY(inPanel(person->nameLabel()).bottom() < inPanel(person->accountValue()).top());
        // The pop-up is as big as the panel, its margins and the arrow need.
        QVERIFY(QRect(QPoint(0, 0), popup->size()).contains(QRect(person->pos(), person->size())));

        person->showNameEditor();
        QVERIFY(person->isEditing());
        QVERIFY(QTest::qWaitForWindowActive(popup));
        QTest::keyClick(person->nameEditor(), Qt::Key_Escape);
        QVERIFY(popup->isHidden());
        QVERIFY(!person->isEditing());
    }

    void popupPlacement() {
        QCOMPARE(NCHomePagesWidget::popupX(100, 390, 460, 1920), 465);
        QCOMPARE(NCHomePagesWidget::popupX(1500, 390, 460, 1920), 1065);
        QCOMPARE(NCHomePagesWidget::popupX(1155, 390, 460, 1920), 1520); // 1520 + 400 just fits
        QCOMPARE(NCHomePagesWidget::popupX(1156, 390, 460, 1920), 721);
    }
};

} // namespace home_pages_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(home_pages_test::HomePagesTest)
#include "home_pages_test.moc"
