// Render checks of the floating share toolbar at scale 1 and 2: a cast's toolbar (no media
// buttons) and a meeting's (media buttons, a long code, a tool selected), each over a dark
// screen.
//
// To refresh the references after a deliberate change of look:
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.share_toolbar_render_test
#include "media/annotation/nc_screen_floating_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "render_reference.h"

class ShareToolbarRenderTest : public QObject {
    Q_OBJECT

    // The toolbar as the layer holds it: a child, its window flags gone.
    static NCScreenFloatingWidget* place(QWidget* stage, int x, int y) {
        auto* bar = new NCScreenFloatingWidget(nullptr);
        bar->setStyleSheet(QStringLiteral("border:0px solid red;"));
        bar->setParent(stage);
        bar->move(x, y);
        bar->show();
        return bar;
    }

private slots:
    void initTestCase() {
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
    }

    void castToolbar() {
        Stage stage(QSize(455, 80));
        stage.widget.setStyleSheet("#stage{background:#2B3340;}");
        NCScreenFloatingWidget* bar = place(&stage.widget, 10, 10);
        bar->setShowMedia(false);
        bar->setMeetingCode(QStringLiteral("12345678"));
        bar->setMeetingTime(QStringLiteral("00:12:34"));
        const QString failure = compareWithReference(stage.shoot(), "share_toolbar_cast");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void meetingToolbar() {
        Stage stage(QSize(568, 80));
        stage.widget.setStyleSheet("#stage{background:#2B3340;}");
        NCScreenFloatingWidget* bar = place(&stage.widget, 10, 10);
        bar->setShowMedia(true);
        bar->setAudioStatus(false);
        bar->setShareHdStatus(true);
        bar->setMeetingCode(QStringLiteral("987654321"));
        bar->setMeetingTime(QStringLiteral("01:02:03"));
        QTest::mouseClick(bar->findChild<NCIconToolButton*>("m_pPenTool")->getIconButton(), Qt::LeftButton);
        const QString failure = compareWithReference(stage.shoot(), "share_toolbar_meeting");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

KELO_WIDGET_TEST_MAIN(ShareToolbarRenderTest)
#include "share_toolbar_render_test.moc"
