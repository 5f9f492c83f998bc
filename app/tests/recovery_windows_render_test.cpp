// Render checks of the crash recovery's windows at scale 1 and 2: the tip with its two choices,
// the join's progress, and the result after a join that worked and after one that failed.
//
// To refresh the references after a deliberate change of look:
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.recovery_windows_render_test
#include "shell/recovery/crash_recovery_windows.h"
#include "render_reference.h"

class RecoveryWindowsRenderTest : public QObject {
    Q_OBJECT

    // A window of the recovery placed on the stage as a child.
    static void place(QWidget* window, QWidget* stage) {
        window->setParent(stage);
        window->move(10, 10);
        window->show();
    }

    static void check(Stage& stage, const char* name) {
        const QString failure = compareWithReference(stage.shoot(), QString::fromLatin1(name));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

private slots:
    void initTestCase() {
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
    }

    void tip() {
        Stage stage(QSize(440, 190));
        place(new RecoveryTipWindow, &stage.widget);
        check(stage, "recovery_tip");
    }

    void progress() {
        Stage stage(QSize(470, 194));
        auto* window = new RecoveryProgressWindow;
        window->setFolder(QStringLiteral("/home/user/Documents/KELO/kelo_会议号_880000040"));
        window->setPercent(40);
        place(window, &stage.widget);
        check(stage, "recovery_progress");
    }

    void result_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("recovery_result_ok") << true;
        QTest::newRow("recovery_result_failed") << false;
    }

    void result() {
        QFETCH(bool, ok);
        Stage stage(QSize(440, 190));
        auto* window = new RecoveryResultWindow;
        window->setResult(QStringLiteral("/home/user/Documents/KELO/kelo_会议号_880000040/会议视频.mp4"), ok);
        place(window, &stage.widget);
        check(stage, QTest::currentDataTag());
    }
};

KELO_WIDGET_TEST_MAIN(RecoveryWindowsRenderTest)
#include "recovery_windows_render_test.moc"
