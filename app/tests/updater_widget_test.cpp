// The update-check dialog over the update checker and the loopback version service: the page
// each check result leads to, the offered version with its notes, forced records, the buttons
// (check again, got it, ignore, download) and the title bar's close.
#include <QScrollBar>
#include <QTextEdit>

#include <support/fake_web_api.h>

#include "dialog_test_support.h"
#include "dialogs/nc_updater_widget.h"
#include "doors/web/nc_http_manager.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_title_bar.h"
#include "widget_test_support.h"

using kelo::test::FakeWebApi;
using kelo::test::HttpReply;

namespace updater_widget_test {

namespace {

// The path on which the tests script the fake service's answer and count the requests; it must
// equal the path the checker really asks, or the counts would stay at zero.
const char* const kCheckPath = "/api/v1/version/check";
const char* const kAppVersion = "3.6.5";

// The endpoints assigned here share the loopback base address, so whichever of them the manager
// picks, the request lands on the fake. logUpload is set apart because it carries its own path.
NCWebEndpoints endpointsOf(const FakeWebApi& api) {
    NCWebEndpoints e;
    e.account = e.update = e.room = e.development = e.test = e.production = QString::fromStdString(api.base());
    e.logUpload = QString::fromStdString(api.base("/api/v1/file/log/upload"));
    return e;
}

// Builds the record as a check would deliver it. force is 1 for an update the user may not put off
// and 0 otherwise; the download address and checksum stay unset unless a test fills them in.
NCVersion offer(const QString& version, int force, const QString& notes = QString()) {
    NCVersion record;
    record.version = version;
    record.force = force;
    record.desc = notes;
    return record;
}

// Qt's translate returns the id itself when the catalogue has no entry, so a comparison through
// this helper also passes when no translation is loaded. The last check of constructionAndNames
// rules that case out.
QString catalogue(const char* context, const char* id) {
    return QCoreApplication::translate(context, id);
}

} // namespace

class UpdaterWidgetTest : public QObject {
    Q_OBJECT
private:
    // Declared in order of dependence: the checker gets a raw pointer to the HTTP manager and the
    // dialog one to the checker, so a later member must not outlive an earlier one.
    std::unique_ptr<FakeWebApi> api;
    std::unique_ptr<NCHttpManager> http;
    std::unique_ptr<NCUpdaterTool> tool;
    std::unique_ptr<NCUpdaterWidget> dialog;

private slots:
    // Qt Test runs this before each test function and again for each data row, so page, manual
    // flag and request counts start afresh every time.
    void init() {
        api = std::make_unique<FakeWebApi>();
        http = std::make_unique<NCHttpManager>(endpointsOf(*api));
        tool = std::make_unique<NCUpdaterTool>(http.get());
        dialog = std::make_unique<NCUpdaterWidget>(tool.get(), nullptr, kAppVersion);
    }
    // Reverse of the order in init, so that nothing is destroyed while a later object still holds
    // a pointer to it.
    void cleanup() {
        dialog.reset();
        tool.reset();
        http.reset();
        api.reset();
    }

    void constructionAndNames() {
        QCOMPARE(dialog->objectName(), QStringLiteral("NCUpdaterWidget"));
        QCOMPARE(dialog->size(), QSize(450, 310));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog->currentPage(), 0);
        // Page 0 has two states, the spinner and the network error. The page number alone does not
        // tell them apart, hence the isError checks here and below.
        QVERIFY(!dialog->checkingPage()->isError());
        QCOMPARE(dialog->titleBar()->titleLabel()->text(), catalogue("NCUpdaterWidget", "check_update"));
        QCOMPARE(dialog->checkingPage()->objectName(), QStringLiteral("NCUpdateCheckingWidget"));
        QCOMPARE(dialog->infoPage()->objectName(), QStringLiteral("NCUpdateInfoWidget"));
        QCOMPARE(dialog->contentPage()->objectName(), QStringLiteral("NCUpdateContentWidget"));
        QVERIFY(dialog->findChild<QWidget*>("NCCheckingWidget") != nullptr);
        QVERIFY(dialog->findChild<QWidget*>("NCCheckErrorWidget") != nullptr);
        QVERIFY(dialog->contentPage()->notes()->isReadOnly());
        QCOMPARE(dialog->contentPage()->notes()->verticalScrollBar()->objectName(),
                 QStringLiteral("NCUpdateWidgetScrollBar"));
        QCOMPARE(kelo::test::unnamedInteractiveChildren(dialog.get()), QStringList());
        // Texts come from the catalogue: no id is shown as it stands.
        QVERIFY(catalogue("NCUpdateContentWidget", "download") != QLatin1String("download"));
    }

    // Pages are 0 for checking, 1 for the info message and 2 for the offer. noNetwork is compared
    // only on page 0 and upToDate only on page 1; in the other rows they are placeholders. version
    // is used only with code 0.
    void resultLeadsToItsPage_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("noNetwork");
        QTest::addColumn<bool>("upToDate");
        QTest::addColumn<QString>("version");
        QTest::newRow("offer") << 0 << 2 << false << false << "3.7.0";
        // A reply whose data names no version offers no update: no "new version ( )" page.
        QTest::newRow("offer without a version") << 0 << 1 << false << true << "";
        QTest::newRow("up to date") << 5001 << 1 << false << true << "";
        QTest::newRow("network error") << 104 << 0 << true << false << "";
        QTest::newRow("time-out is a failed check") << 103 << 1 << false << false << "";
        QTest::newRow("answer without data") << 1 << 1 << false << false << "";
        QTest::newRow("service's own failure") << 77 << 1 << false << false << "";
    }
    void resultLeadsToItsPage() {
        QFETCH(int, code);
        QFETCH(int, page);
        QFETCH(bool, noNetwork);
        QFETCH(bool, upToDate);
        QFETCH(QString, version);
        // The dialog follows the checker while it is hidden, as after a periodic check.
        QVERIFY(dialog->isHidden());
        // Emits the checker's signal directly, without a request. The page is compared on the next
        // line with no event loop in between, so the dialog has to react within the emit.
        emit tool->checkUpdateResult(code, code == 0 ? offer(version, 0, "notes") : NCVersion());
        QCOMPARE(dialog->currentPage(), page);
        if (page == 0) {
            QCOMPARE(dialog->checkingPage()->isError(), noNetwork);
        }
        if (page == 1) {
            NCUpdateInfoWidget* info = dialog->infoPage();
            QCOMPARE(info->isUpToDate(), upToDate);
            const QString label = upToDate ? catalogue("NCUpdateInfoWidget", "no_need_update").arg(kAppVersion)
                                           : catalogue("NCUpdateInfoWidget", "update_fail");
            QCOMPARE(info->messageLabel()->text(), label);
            // The info page has one button with two roles: "ok" closes the dialog after an
            // up-to-date answer, "reupdate" starts another check after a failure.
            QCOMPARE(info->button()->text(), catalogue("NCUpdateInfoWidget", upToDate ? "ok" : "reupdate"));
        }
        if (page == 2) {
            QCOMPARE(dialog->contentPage()->titleLabel()->text(),
                     catalogue("NCUpdateContentWidget", "new_version").arg("3.7.0"));
            QCOMPARE(dialog->contentPage()->notes()->toPlainText(), QStringLiteral("notes"));
            QCOMPARE(dialog->shownVersion().version, QStringLiteral("3.7.0"));
        }
    }

    void startCheckAsksTheServiceAndShowsItsAnswer() {
        // A failed periodic check left the failed page; a manual check shows the spinner first.
        emit tool->checkUpdateResult(77, NCVersion());
        QCOMPARE(dialog->currentPage(), 1);
        // The 200 ms delay holds the answer back while the spinner page is checked; the
        // QTRY_COMPARE below then runs the event loop until the answer has changed the page.
        api->reply(kCheckPath, HttpReply(200, R"({"code":5001})").after(std::chrono::milliseconds(200)));
        dialog->setManualCheck(true);
        dialog->startCheck();
        QCOMPARE(dialog->currentPage(), 0);
        QVERIFY(!dialog->checkingPage()->isError());
        QTRY_COMPARE(dialog->currentPage(), 1);
        QVERIFY(dialog->infoPage()->isUpToDate());
        QCOMPARE(api->requests(kCheckPath).size(), std::size_t(1));

        // "ok" closes the dialog.
        dialog->show();
        // The dialog has to be shown before this click, since a dialog that was never shown would
        // pass the isHidden check without the button doing anything.
        dialog->infoPage()->button()->click();
        QVERIFY(dialog->isHidden());

        // After a failure "reupdate" asks again, from the spinner.
        api->reply(kCheckPath, HttpReply(200, R"({"code":0,"data":{"version":"3.8.0","desc":"more"}})"));
        // Code 103 brings back the failed page, so the same button now means "reupdate". The new
        // reply is scripted before the click because the click itself sends the request.
        emit tool->checkUpdateResult(103, NCVersion());
        dialog->show();
        dialog->infoPage()->button()->click();
        QCOMPARE(dialog->currentPage(), 0);
        QTRY_COMPARE(dialog->currentPage(), 2);
        QCOMPARE(api->requests(kCheckPath).size(), std::size_t(2));
        QVERIFY(!dialog->isHidden());
        // The manual flag set at the start still holds after the second check, so the button reads
        // "no_update" rather than "ignore".
        QCOMPARE(dialog->contentPage()->ignoreButton()->text(), catalogue("NCUpdateContentWidget", "no_update"));
    }

    void secondButtonFollowsTheManualFlagAndForce_data() {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<int>("force");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::newRow("hint from the home page") << false << 0 << "ignore" << true;
        QTest::newRow("manual check") << true << 0 << "no_update" << true;
        QTest::newRow("forced") << false << 1 << "ignore" << false;
    }
    void secondButtonFollowsTheManualFlagAndForce() {
        QFETCH(bool, manual);
        QFETCH(int, force);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        // Taken before the text changes: swapping between the two captions must not resize the
        // button.
        const int widthBefore = dialog->contentPage()->ignoreButton()->width();
        dialog->setManualCheck(manual);
        // Handing a record straight to the dialog opens page 2 even with an empty version, whereas
        // the same empty version arriving as a check result leads to page 1.
        dialog->setVersion(offer("", force));
        dialog->show();
        QCOMPARE(dialog->currentPage(), 2);
        QCOMPARE(dialog->contentPage()->ignoreButton()->text(), catalogue("NCUpdateContentWidget", qPrintable(text)));
        QCOMPARE(dialog->contentPage()->ignoreButton()->width(), widthBefore);
        // isVisible is false for any child of a hidden window, so this tells a forced offer from
        // an optional one only because the dialog was shown above.
        QCOMPARE(dialog->contentPage()->ignoreButton()->isVisible(), shown);
        // An empty version text leaves the marker empty.
        QCOMPARE(dialog->contentPage()->titleLabel()->text(), catalogue("NCUpdateContentWidget", "new_version").arg(""));
        // The title bar asks the dialog by name whether closing ends the program.
        bool forced = false;
        // The method is looked up by its name at run time, so renaming isForce or hiding it from
        // the meta-object still compiles and fails only here. The direct connection fills the
        // return value before the call returns.
        QVERIFY(QMetaObject::invokeMethod(dialog.get(), "isForce", Qt::DirectConnection, Q_RETURN_ARG(bool, forced)));
        QCOMPARE(forced, force == 1);
    }

    void downloadClosesAndHandsOverTheRecord() {
        // The spy stores the signal's argument in a QVariant, which needs the type registered
        // before the spy is created.
        qRegisterMetaType<NCVersion>("NCVersion");
        QSignalSpy downloads(dialog.get(), &NCUpdaterWidget::startDownload);
        NCVersion record = offer("3.7.2", 0, "notes");
        record.winUrl = "https://d/kelo.deb";
        record.winMd5 = "0123456789abcdef0123456789abcdef";
        emit tool->checkUpdateResult(0, record);
        dialog->show();
        dialog->contentPage()->downloadButton()->click();
        QVERIFY(dialog->isHidden());
        QCOMPARE(downloads.count(), 1);
        const NCVersion sent = downloads.at(0).at(0).value<NCVersion>();
        QCOMPARE(sent.version, record.version);
        QCOMPARE(sent.winUrl, record.winUrl);
        QCOMPARE(sent.winMd5, record.winMd5);
    }

    // Both ways out must have the same effect: the dialog hides and the offered version counts as
    // ignored.
    void ignoreAndTitleBarCloseIgnoreTheVersion_data() {
        QTest::addColumn<bool>("byTitleBar");
        QTest::newRow("ignore button") << false;
        QTest::newRow("title bar close") << true;
    }
    void ignoreAndTitleBarCloseIgnoreTheVersion() {
        QFETCH(bool, byTitleBar);
        // The rows offer different versions, so an ignore remembered from one row cannot suppress
        // the offer in the other.
        const QString version = byTitleBar ? "5.0.1" : "5.0.2";
        // Goes through the checker's own result handler, not just its signal, because
        // hasNewVersion is read from the checker, and emitting the signal alone would bypass that
        // handler.
        tool->onCheckUpdaterFinish(0, QJsonObject{{"data", QJsonObject{{"version", version}}}});
        QVERIFY(tool->hasNewVersion());
        QCOMPARE(dialog->currentPage(), 2);
        dialog->show();
        if (byTitleBar) {
            dialog->titleBar()->closeButton()->click();
        } else {
            dialog->contentPage()->ignoreButton()->click();
        }
        QVERIFY(dialog->isHidden());
        // It was true before the click, so the change shows that closing reached the checker and
        // did not merely hide the window.
        QVERIFY(!tool->hasNewVersion());
    }
};

} // namespace updater_widget_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(updater_widget_test::UpdaterWidgetTest)
#include "updater_widget_test.moc"
