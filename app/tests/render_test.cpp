// Render checks: widgets grabbed at the screen's scale (1, or 2 with QT_SCALE_FACTOR=2) against
// reference pictures kept in tests/references, within a tolerance. The "@2x" picture choices
// are checked at the scale they depend on.
//
// To refresh the references after a deliberate change of look:
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.render_test
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

#include "shell/widgets/image.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_line_edit.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "render_reference.h"
#include "widget_test_support.h"


// Compares grabbed widgets with stored pictures and, in its last slot, checks icon paths and
// pixmap sizes directly. Most picture slots build their widgets as children of a local Stage,
// which shows and grabs them and destroys them when the slot returns. The picture then goes to
// compareWithReference, whose text is empty on a match and otherwise becomes the failure message.
// Qt Test runs initTestCase first and skips the remaining slots when it fails, so they can rely on
// renderScale() matching the screen.
class RenderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // renderScale() reads KELO_RENDER_SCALE, while the screen's ratio comes from Qt, so the
        // two are set separately. If they disagreed, pictures of one scale would be held against
        // references of the other.
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
    }

    void buttons() {
        Stage stage(QSize(300, 84));
        // The index ties a look to its text and its place, so texts needs an entry for each look.
        // The confirm style stands twice because the last button shows it disabled.
        const QList<void (NCButton::*)()> looks = {&NCButton::setConfirmStyle, &NCButton::setCancelStyle,
                                                   &NCButton::setRedStyle,     &NCButton::setSecondaryStyle,
                                                   &NCButton::setLinkStyle,    &NCButton::setConfirmStyle};
        const QStringList texts = {"确定", "取消", "结束", "Join", "Link", "禁用"};
        for (int i = 0; i < looks.size(); ++i) {
            auto* button = new NCButton(&stage.widget);
            button->setFont(NCTheme::getFont(14));
            // Three columns 96 apart and rows 40 apart: i = 4 is column 1, row 1, so it sits at
            // (106, 50). The last button ends at (290, 80), inside the 300x84 stage.
            button->setGeometry(10 + (i % 3) * 96, 10 + (i / 3) * 40, 88, 30);
            button->setText(texts[i]);
            (button->*looks[i])();
            button->setEnabled(i != 5);
        }
        const QImage shot = stage.shoot();
        // A stage that never gets exposed yields a null picture of width 0, which stops here
        // before the comparison. At scale 2 the expected width is 600.
        QCOMPARE(shot.width(), 300 * renderScale());
        const QString failure = compareWithReference(shot, "buttons");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void titleBar() {
        Stage stage(QSize(360, 32));
        // Renamed before the first show, so the Stage's white "#stage" rule no longer matches this
        // widget.
        stage.widget.setObjectName("Dialog");
        auto* bar = new NCTitleBar(&stage.widget, 7);
        bar->setGeometry(0, 0, 360, 32);
        bar->setTitle(QStringLiteral("Kelo 视频会议"));
        const QString failure = compareWithReference(stage.shoot(), "title_bar");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void labelsAndChatInput() {
        Stage stage(QSize(260, 110));
        auto* elided = new NCLabel(&stage.widget);
        elided->setGeometry(8, 4, 240, 20);
        elided->setText(elided->elidedText(QStringLiteral("欢迎参加本次线上视频会议，请检查摄像头和麦克风")));
        auto* wrapped = new NCLabel(&stage.widget);
        wrapped->setGeometry(8, 26, 240, 36);
        wrapped->setWrapText(QStringLiteral("Long English text splits into lines that fit the label."));
        auto* chat = new NCIMMessageLineEdit(&stage.widget);
        // Only the position is set, so the widget keeps its own size. The stage cuts off whatever
        // reaches beyond the 42 pixels left below y 68.
        chat->move(8, 68);
        const QString failure = compareWithReference(stage.shoot(), "labels_chat");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void pictures() {
        Stage stage(QSize(180, 64));
        auto* logo = new NCImageWidget(&stage.widget);
        logo->setGeometry(8, 8, 48, 48);
        logo->setImagePath(":/theme/logo.png");
        auto* avatar = new QLabel(&stage.widget);
        avatar->setGeometry(64, 8, 48, 48);
        // The round picture is requested in device pixels: 96x96 at scale 2 for a label of 48x48.
        QImage round = Image::instance()->getRoundImage(":/theme/avatar@2x.png", QSize(48, 48) * renderScale());
        // Without the ratio, a 96-pixel picture would count as 96 units wide and overflow the
        // 48-unit label.
        round.setDevicePixelRatio(renderScale());
        avatar->setPixmap(QPixmap::fromImage(round));
        auto* tile = new NCImageWidget(&stage.widget);
        tile->setObjectName("tile");
        tile->setStyleSheet("#tile{background:rgba(38,155,255,1);border-radius:8px;}");
        tile->setGeometry(120, 8, 48, 48);
        tile->setImagePath(":/theme/startIcon.png");
        const QString failure = compareWithReference(stage.shoot(), "pictures");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void inputs() {
        Stage stage(QSize(300, 150));
        auto* focused = new NCInputWidget(&stage.widget);
        focused->setObjectName("focused");
        focused->setGeometry(10, 8, 280, 40);
        focused->setText(QStringLiteral("88 123 456"));
        focused->setFocusStyle(true);
        auto* empty = new NCInputWidget(&stage.widget);
        empty->setObjectName("empty");
        empty->setGeometry(10, 54, 280, 40);
        empty->setPlaceholderText(QStringLiteral("请输入会议号"));
        for (NCInputWidget* input : {focused, empty}) {
            input->setFocusPolicy(Qt::NoFocus); // no blinking cursor
        }
        auto* search = new NCCustomLineEdit(&stage.widget);
        search->setGeometry(0, 100, 160, 28);
        // The inner line edit is a focus target of its own. With focus off here too, activating
        // the window cannot put a cursor in it that shows in one grab and not in the next.
        search->lineEdit()->setFocusPolicy(Qt::NoFocus);
        auto* radio = new NCRadioButton(&stage.widget);
        radio->setGeometry(180, 104, 100, 20);
        radio->setText(QStringLiteral("入会静音"));
        radio->setIndicatorSize(16, 16);
        radio->setSpacing(6);
        radio->setIcon(":/theme/select_square.png", ":/theme/unSelect_square.png");
        radio->setChecked(true);
        // This picture is replaced below. The call is needed to show the stage and wait for its
        // exposure, so that the style change on showing is over before the look is put back.
        QImage shot = stage.shoot();
        // The style applied when shown follows the real focus; put the look back for the picture.
        focused->setFocusStyle(true);
        shot = stage.widget.grab().toImage();
        const QString failure = compareWithReference(shot, "inputs");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void messageBox() {
        // The dialog has no parent and is a window of its own, so it is shown and awaited directly
        // instead of through a Stage.
        NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, QStringLiteral("会议正在录制，确定要停止录制吗？"),
                                                           QStringLiteral("停止录制"), QStringLiteral("取消"),
                                                           QStringLiteral("提示"));
        box->setCheckBox(QStringLiteral("不再提示"), true);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        // The translucent dialog over white, as over a light window.
        const QImage dialog = box->grab().toImage();
        QImage shot(dialog.size(), QImage::Format_ARGB32);
        // The painter works in units of the target's ratio. Without this line, a dialog grabbed at
        // ratio 2 would be drawn at half size into the top left quarter.
        shot.setDevicePixelRatio(dialog.devicePixelRatio());
        // A new QImage holds undefined pixels, and the dialog's translucent parts let the
        // background through, so the fill must come before the drawing.
        shot.fill(Qt::white);
        QPainter painter(&shot);
        painter.drawImage(0, 0, dialog);
        painter.end();
        box->close();
        const QString failure = compareWithReference(shot, "message_box");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void toasts() {
        Stage stage(QSize(460, 120));
        // Keeping the "#stage" selector confines the background to the stage; a rule without one
        // would also reach the toasts inside it.
        stage.widget.setStyleSheet("#stage{background:#E8EBF0;}");
        auto* plain = new NCStyleToast(&stage.widget, 0);
        plain->setMsgOnAnimation(QStringLiteral("主持人已开启会议录制"), QString(), 5000, false);
        plain->move(10, 10);
        // The stage is still hidden, so this only marks the toast as wanted; it appears when
        // shoot() shows the stage.
        plain->show();
        auto* function = new NCStyleToast(&stage.widget, 1);
        function->setMsgOnAnimation(QStringLiteral("当前网络质量较差，建议切换至"), QStringLiteral("语音模式"), 5000, false);
        function->move(10, 64);
        function->show();
        const QString failure = compareWithReference(stage.shoot(), "toasts");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void doublePicturesFollowTheScreen() {
        const bool doubled = renderScale() == 2;
        QCOMPARE(NCButton::dpiIconPath(":/theme/max_normal.png"),
                 doubled ? QStringLiteral(":/theme/max_normal@2x.png") : QStringLiteral(":/theme/max_normal.png"));
        // Without a "@2x" file the given path stays at every scale.
        QTemporaryDir dir;
        const QString lone = dir.filePath("lone.png");
        QImage(8, 8, QImage::Format_RGB32).save(lone);
        QCOMPARE(NCButton::dpiIconPath(lone), lone);

        NCImageWidget image;
        image.resize(64, 64);
        image.setImagePath(":/theme/logo.png");
        // A pixmap's width counts device pixels, so a widget 64 units wide holds 128 of them at
        // scale 2.
        QCOMPARE(image.pixmap().width(), doubled ? 128 : 64);

        // No widget size is involved here, yet the same 64 or 128 pixels are expected.
        NCPixmap pixmap;
        QVERIFY(pixmap.loadForScreen(":/theme/logo.png"));
        QCOMPARE(pixmap.width(), doubled ? 128 : 64);

        // A picture at least twice the widget keeps its pixels and takes the screen's ratio on
        // a 2x screen; on a 1x screen it is scaled to twice the widget.
        NCImageWidget large;
        large.resize(100, 100);
        QPixmap big(400, 400);
        big.fill(Qt::blue);
        large.setPixmap(big);
        // 400 pixels exceed twice the widget's 100. At scale 2 all 400 stay and ratio 2 makes them
        // 200 units wide; at scale 1 they shrink to 200 pixels with ratio 1.
        QCOMPARE(large.pixmap().width(), doubled ? 400 : 200);
        QCOMPARE(large.pixmap().devicePixelRatio(), doubled ? 2.0 : 1.0);

        NCRotateImageWidget spinner(":/theme/loading.png");
        // The spinner is neither sized nor shown first, so its pixmap must be ready once the
        // constructor returns.
        QCOMPARE(spinner.pixmap().width(), doubled ? 64 : 32);
    }
};

KELO_WIDGET_TEST_MAIN(RenderTest)
#include "render_test.moc"
