// The meeting-code panel on a scripted code service: the resolution table (found, not found,
// failed queries and a slow one), the closed panel, the grouped code, the invite link and its
// invitation text, and the small rules of the inputs.
#include <QClipboard>
#include <QGuiApplication>

#include <condition_variable>
#include <mutex>

#include "nc_button.h"
#include "nc_input_widget.h"
#include "nc_label.h"
#include "nc_meeting_code_rules.h"
#include "nc_meeting_code_service.h"
#include "nc_meeting_code_widget.h"
#include "nc_tools.h"
#include "widget_test_support.h"

using kelo::code::MeetingCodeAnswer;

namespace {

// Answers every query with the scripted answer; a held query waits until released.
class ScriptedCodeService : public kelo::code::IMeetingCodeService {
public:
    bool online = true;
    QString invite = "abcdef123";
    QString password;

    void script(const MeetingCodeAnswer& answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }
    void hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_wake.notify_all();
    }
    std::vector<std::string> codes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }

    bool isNetworkOnline() override { return online; }
    MeetingCodeAnswer resolve(const std::string& code) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_codes.push_back(code);
        m_wake.wait(lock, [this] { return !m_held; });
        return m_answer;
    }
    QString inviteCode() override { return invite; }
    QString meetingPassword() override { return password; }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    MeetingCodeAnswer m_answer;
    bool m_held = false;
    std::vector<std::string> m_codes;
};

MeetingCodeAnswer found(quint64 id) {
    MeetingCodeAnswer a;
    a.found = true;
    a.meetingId = id;
    return a;
}

MeetingCodeAnswer failed(int error) {
    MeetingCodeAnswer a;
    a.error = error;
    return a;
}

} // namespace

Q_DECLARE_METATYPE(MeetingCodeAnswer)
Q_DECLARE_METATYPE(std::string)

class MeetingCodeWidgetTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<ScriptedCodeService> service;
    std::unique_ptr<QWidget> owner;
    NCMeetingCodeWidget* panel = nullptr;

private slots:
    void initTestCase() {
        qRegisterMetaType<std::string>("std::string");
        qRegisterMetaType<uint64_t>("uint64_t");
    }
    void init() {
        service = std::make_shared<ScriptedCodeService>();
        owner = std::make_unique<QWidget>();
        owner->resize(800, 600);
        panel = new NCMeetingCodeWidget(owner.get(), service);
        panel->showPwdInput(true);
    }
    void cleanup() {
        service->release();
        owner.reset();
        service.reset();
    }

    void resolution_data() {
        QTest::addColumn<MeetingCodeAnswer>("answer");
        QTest::addColumn<bool>("joins");
        QTest::addColumn<QString>("error");
        QTest::newRow("found") << found(8000000000000000001ULL) << true << "";
        QTest::newRow("not found") << failed(2001) << false << "joinMeeting_NoExist";
        QTest::newRow("query not made") << failed(2) << false << "joinMeeting_error";
        QTest::newRow("network or time-out") << failed(3) << false << "error_net";
        QTest::newRow("answer not understood") << failed(4) << false << "joinMeeting_error";
        QTest::newRow("meeting ended") << failed(2002) << false << "joinMeeting_error";
        QTest::newRow("found without an id") << found(0) << false << "joinMeeting_error";
        // Small error codes are never taken for meeting ids.
        QTest::newRow("code 3 is no id") << failed(3) << false << "error_net";
    }
    void resolution() {
        QFETCH(MeetingCodeAnswer, answer);
        QFETCH(bool, joins);
        QFETCH(QString, error);
        service->script(answer);
        panel->pInputMeeitngPwd("pw");
        QSignalSpy joinsSpy(panel, &NCMeetingCodeWidget::joinAction);
        QSignalSpy errors(panel, &NCMeetingCodeWidget::setJoinErrTip);
        QSignalSpy toasts(panel, &NCMeetingCodeWidget::toastShown);
        QTest::keyClicks(panel->codeInput(), "1234567");
        QTest::mouseClick(panel->joinButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isResolving() && (joinsSpy.count() + errors.count()) == 1, 10000);
        QCOMPARE(service->codes(), std::vector<std::string>{"1234567"});
        QVERIFY(!panel->codeInput()->isReadOnly());
        QVERIFY(panel->joinButton()->isEnabled());
        if (joins) {
            QCOMPARE(joinsSpy.at(0).at(0).value<uint64_t>(), uint64_t(answer.meetingId));
            QCOMPARE(joinsSpy.at(0).at(1).toString(), QStringLiteral("pw"));
            QCOMPARE(joinsSpy.at(0).at(2).toString(), QStringLiteral("1234567"));
            QCOMPARE(joinsSpy.at(0).at(3).toBool(), true);
            QCOMPARE(joinsSpy.at(0).at(4).toBool(), true);
            QCOMPARE(panel->getMeetingCode(), QStringLiteral("1234567"));
            QCOMPARE(panel->codeLabel()->text(), QStringLiteral("1234 567"));
            QCOMPARE(errors.count(), 0);
        } else {
            QCOMPARE(joinsSpy.count(), 0);
            QCOMPARE(errors.at(0).at(0).toString(), panel->tr(error.toUtf8().constData()));
            QCOMPARE(toasts.last().at(0).toString(), panel->tr(error.toUtf8().constData()));
        }
    }

    void slowQueryKeepsTheInputLocked() {
        service->script(found(42));
        service->hold();
        QSignalSpy joins(panel, &NCMeetingCodeWidget::joinAction);
        QTest::keyClicks(panel->codeInput(), "888");
        panel->onJoinBtnClick();
        QTRY_COMPARE_WITH_TIMEOUT(service->codes().size(), size_t(1), 10000);
        QVERIFY(panel->isResolving());
        QVERIFY(panel->codeInput()->isReadOnly());
        QVERIFY(!panel->joinButton()->isEnabled());
        // A second press while the first runs asks nothing more.
        panel->onJoinBtnClick();
        service->release();
        QTRY_COMPARE_WITH_TIMEOUT(joins.count(), 1, 10000);
        QCOMPARE(service->codes().size(), size_t(1));
        QVERIFY(!panel->codeInput()->isReadOnly());
    }

    void offlineAndClosedPanelsJoinNothing() {
        service->script(found(42));
        QSignalSpy joins(panel, &NCMeetingCodeWidget::joinAction);
        QSignalSpy errors(panel, &NCMeetingCodeWidget::setJoinErrTip);
        QSignalSpy toasts(panel, &NCMeetingCodeWidget::toastShown);
        // Empty input: the button stays disabled and Enter does nothing.
        QVERIFY(!panel->joinButton()->isEnabled());
        panel->onEnterAction();
        QVERIFY(!panel->isResolving());
        service->online = false;
        QTest::keyClicks(panel->codeInput(), "888");
        panel->onJoinBtnClick();
        QCOMPARE(toasts.last().at(0).toString(), panel->tr("error_net"));
        QCOMPARE(errors.count(), 0);
        service->online = true;
        panel->resetState();
        QTest::mouseClick(panel->joinButton(), Qt::LeftButton);
        panel->onEnterAction();
        panel->onJoinBtnClick();
        QVERIFY(!panel->isResolving());
        QVERIFY(service->codes().empty());
        QCOMPARE(joins.count(), 0);
    }

    void groupedCodes() {
        const QList<QPair<QString, QString>> table = {
            {"ABCDEF", "ABCDEF"},         {"ABCDEFG", "ABCD EFG"},       {"ABCDEFGH", "ABCDE FGH"},
            {"ABCDEFGHI", "AB CDEF GHI"}, {"ABCDEFGHIJ", "ABC DEFG HIJ"}, {"ABCDEFGHIJKL", "ABCDE FGHI JKL"},
            {"", ""}};
        for (const auto& row : table) {
            QCOMPARE(kelo::code::groupResolvedCode(row.first), row.second);
        }
    }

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
        service->password = "9876";
        panel->showPwdInput(false);
        QSignalSpy toasts(panel, &NCMeetingCodeWidget::toastShown);
        QTest::mouseClick(panel->copyButton(), Qt::LeftButton);
        const QString text = QGuiApplication::clipboard()->text();
        QCOMPARE(text, panel->tr("InveiteCodeDefaultInfo")
                           .arg(formatMeetingCode("abcdef123"),
                                "https://www.kelo.example/openApp?invite_code=abcdef123&verification_code=9876"));
        QCOMPARE(toasts.last().at(0).toString(), panel->tr("copy_finish"));
        service->online = false;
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
        panel->onQueryMeetingIdResult(0, reply);
        QCOMPARE(joins.count(), 1);
        QCOMPARE(joins.at(0).at(0).value<uint64_t>(), uint64_t(77));
        panel->onQueryMeetingIdResult(2002, QJsonObject());
        QCOMPARE(joins.count(), 1);
    }

    void everyControlIsNamed() {
        for (QWidget* child : panel->findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QLineEdit*>(child)) {
                QVERIFY2(!child->objectName().isEmpty(), child->metaObject()->className());
            }
        }
    }
};

KELO_WIDGET_TEST_MAIN(MeetingCodeWidgetTest)
#include "meeting_code_widget_test.moc"
