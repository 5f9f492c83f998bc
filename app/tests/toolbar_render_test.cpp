// Render checks of the meeting toolbars' pieces: the name bar of a tile, the arrow popups with
// the recording and device-error panels, the bottom-bar buttons and the host button bar, at
// scale 1 and 2.
//
// To refresh the references after a deliberate change of look:
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.toolbar_render_test
#include "doors/adapter/nc_sdk_adapter.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_name_widget.h"
#include "render_reference.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"

#include <support/fake_meeting.h>

// Each case lays widgets out at fixed positions on a Stage, takes one picture with shoot() and
// compares it with the reference of the given name. An empty string from compareWithReference
// means a match, and other text is the reason shown on failure. The widgets are children of the
// stage's widget, so they go away with the stage when the case ends.
class ToolbarRenderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A picture taken at another pixel ratio could not match its reference. A failure here
        // makes QtTest skip the cases, so a wrong scale shows up as one clear error.
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
    }

    void nameBar() {
        Stage stage(QSize(420, 76));
        stage.widget.setStyleSheet("#stage{background:#3A4A5A;}");
        auto* tile = new QWidget(&stage.widget);
        tile->setGeometry(0, 0, 420, 76);
        auto* host = new NCNameWidget(tile);
        host->move(0, 4);
        host->setName(QStringLiteral("张三 Zhang"));
        host->setVolume(160);
        host->setSpeaker(1);
        auto* muted = new NCNameWidget(tile);
        muted->move(0, 42);
        muted->setRole(0);
        muted->setMicStatus(true);
        // The suffix is looked up at run time in the NCNameWidget context, so the drawn text
        // depends on the installed translator; with none, the key itself is appended.
        muted->setName(QStringLiteral("李四") + QCoreApplication::translate("NCNameWidget", "title_DesktopScreen_sharing"));
        const QString failure = compareWithReference(stage.shoot(), "name_bar");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void popups() {
        Stage stage(QSize(520, 240));
        stage.widget.setStyleSheet("#stage{background:#F2F3F5;}");
        auto* record = new NCArrowWidget(&stage.widget);
        record->setFixedSize(210, 136);
        record->setArrowSize(16, 8, false);
        // The start is the arrow's left end: 105 - 8 = 97 puts the middle of the 16 wide arrow at
        // 105, half of the popup's width.
        record->setArrowStart(210 / 2 - 8);
        record->setCenterWidget(new NCRecordFileWidget());
        record->move(0, 10);
        auto* error = new NCArrowWidget(&stage.widget);
        error->setFixedSize(270, 182);
        // The last argument is true here and false for the popup above, so one picture covers the
        // arrow on both sides.
        error->setArrowSize(16, 8, true);
        error->setArrowStart(40);
        error->setCenterWidget(new NCAudioErrorWidget());
        error->move(230, 10);
        const QString failure = compareWithReference(stage.shoot(), "popups");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void bottomBarButtons() {
        Stage stage(QSize(220, 64));
        auto* plain = new NCIconTitleButton(&stage.widget);
        plain->move(4, 4);
        plain->setIcons(QStringLiteral(":/theme/photo/bottombar/beSpeaker.png"),
                        QStringLiteral(":/theme/photo/bottombar/beSpeaker.png"),
                        QStringLiteral(":/theme/photo/bottombar/beSpeaker_disable.png"));
        plain->setTitle(QStringLiteral("主讲"));
        auto* withMore = new NCIconTitleButton(&stage.widget);
        withMore->move(70, 4);
        withMore->setIcons(QStringLiteral(":/theme/shareOthers.png"), QStringLiteral(":/theme/shareOthers.png"),
                           QString());
        withMore->setTitle(QStringLiteral("邀请"));
        withMore->setMoreButtonHidden(false);
        withMore->showErrorButton();
        auto* disabled = new IconTitleButton(&stage.widget);
        disabled->move(140, 4);
        // This class takes icon, title and colour in one call. The greyed look comes from the
        // picture and colour given here; the widget itself is not disabled.
        disabled->setIconTitle(QStringLiteral(":/theme/photo/bottombar/beSpeaker_disable.png"), QStringLiteral("主讲"),
                               QColor("#CDD1D6"));
        const QString failure = compareWithReference(stage.shoot(), "bottom_bar_buttons");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void hostBar() {
        // The meeting, the adapter and both managers are declared before the stage. Locals are
        // destroyed in reverse order, so the bars, which are given pointers to them, are gone
        // first.
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        MuteMgr mute(&adapter);
        GetHostPerMgr getHost(&adapter);
        Stage stage(QSize(360, 126));
        stage.widget.setStyleSheet("#stage{background:#F5F6F8;}");
        auto* host = new BtnWidget(&stage.widget, &adapter, &mute, &getHost);
        host->setGeometry(5, 4, 350, 57);
        host->setCurIndex(kPageHost);
        host->onUpdateLockBtnStatus(true);
        mute.setStatus(kAllMuteUnlockable);
        // This bar gets a MuteMgr of its own, because the status set just above belongs to the
        // first bar's manager; the adapter and getHost are shared.
        auto* creator = new BtnWidget(&stage.widget, &adapter, new MuteMgr(&adapter), &getHost);
        // The first bar ends at 4 + 57 = 61 and this one at 65 + 57 = 122, which leaves 4 pixels
        // between them and 4 below in the 126 high stage.
        creator->setGeometry(5, 65, 350, 57);
        creator->setCurIndex(kPageMuteAndGetHost);
        const QString failure = compareWithReference(stage.shoot(), "host_bar");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(ToolbarRenderTest)
#include "toolbar_render_test.moc"
