// NCMessageBox: layout, button widths, the results of exec for every way out, the quit box's
// texts, title eliding and the painted background.
#include <QPointer>
#include <QTimer>

#include <functional>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/nc_widget.h"
#include "widget_test_support.h"

using kelo::test::grabImage;
using kelo::test::near;
using kelo::test::pixelAt;

namespace {

// Runs exec() on the box while act works it from inside the dialog's loop; the box must be gone
// afterwards.
int runBox(NCMessageBox* box, const std::function<void(NCMessageBox*)>& act) {
    // A QPointer turns null when its object is destroyed, so the check after exec can ask whether
    // the box still exists without touching freed memory.
    QPointer<NCMessageBox> alive(box);
    // exec blocks until the box closes, so the action has to be queued beforehand; the zero timer
    // fires once the dialog's loop is turning. With the box as context, the callback is dropped if
    // the box dies before that.
    QTimer::singleShot(0, box, [box, act] {
        if (!QTest::qWaitForWindowExposed(box)) {
            qWarning("the box never showed");
        }
        act(box);
    });
    const int result = box->exec();
    // An object handed to deleteLater goes only when its deferred delete event is delivered.
    // Flushing those events here settles the deletion before the pointer is looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!alive.isNull()) {
        qWarning("the box outlived its exec");
        return -1;
    }
    return result;
}

int textWidth(const QWidget* widget, const QString& text) {
    return QFontMetrics(widget->font()).horizontalAdvance(text);
}

} // namespace

// Qt Test runs the private slots as tests, with results_data feeding rows to results. Boxes from
// the create functions live on the heap and are deleted on closing, so each test ends them with
// close or runBox and does not use the pointer afterwards.
class MessageBoxTest : public QObject {
    Q_OBJECT
private slots:
    void construction() {
        NCMessageBox box;
        QCOMPARE(box.objectName(), QStringLiteral("NCMessageBox"));
        QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(box.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(box.testAttribute(Qt::WA_DeleteOnClose));
        // Equal minimum and maximum pin the width, while the height has a lower bound and may
        // grow. The numbers fit the painted panel of 420 by 164 with 5 px around it: 5 + 420 + 5 =
        // 430 and 5 + 164 + 5 = 174.
        QCOMPARE(box.minimumWidth(), 430);
        QCOMPARE(box.maximumWidth(), 430);
        QCOMPARE(box.minimumHeight(), 174);
        QCOMPARE(box.titleBar()->size(), QSize(420, 32));
        QVERIFY(box.titleBar()->closeButton() != nullptr);
        QVERIFY(box.titleBar()->minButton() == nullptr && box.titleBar()->maxButton() == nullptr);
        QCOMPARE(box.mainButton()->size(), QSize(104, 32));
        QCOMPARE(box.cancelButton()->size(), QSize(76, 32));
        QCOMPARE(box.contentLabel()->width(), 350);
        QVERIFY(box.contentLabel()->wordWrap());
        QCOMPARE(box.contentLabel()->font().pixelSize(), 14);
        QCOMPARE(box.checkBox()->objectName(), QStringLiteral("checkBoxMessage"));
        QVERIFY(box.checkBox()->isHidden());
        QVERIFY(box.checkBox()->styleSheet().contains("url(:/theme/select_square.png)"));
        // With the attribute on, closing the box would delete an object that lives on the stack.
        // It is cleared last because its default is checked above.
        box.setAttribute(Qt::WA_DeleteOnClose, false); // on the stack here
    }

    void buttonsSitAtTheRight() {
        NCMessageBox* withCancel = NCMessageBox::createMessageBox(nullptr, "内容", "确定", "取消", "标题");
        withCancel->show();
        QVERIFY(QTest::qWaitForWindowExposed(withCancel));
        const int bodyWidth = withCancel->body()->width();
        QCOMPARE(bodyWidth, 430);
        const QRect main = withCancel->mainButton()->geometry();
        const QRect cancel = withCancel->cancelButton()->geometry();
        QCOMPARE(main.width(), textWidth(withCancel->mainButton(), "确定") + 48);
        QCOMPARE(cancel.width(), textWidth(withCancel->cancelButton(), "取消") + 48);
        // QRect::right() is the last pixel inside, so adding 1 gives the outer edge. For a cancel
        // text 28 px wide the button is 76 wide and spans 330 to 406, and the main button ends at
        // 314, 16 px before it.
        QCOMPARE(cancel.right() + 1, bodyWidth - 24);
        QCOMPARE(main.right() + 1 + 16, cancel.left());
        // 24 px under the buttons.
        QCOMPARE(main.bottom() + 1, withCancel->body()->height() - 24);
        QCOMPARE(withCancel->mainButton()->text(), QStringLiteral("确定"));
        QCOMPARE(withCancel->contentLabel()->text(), QStringLiteral("内容"));
        QCOMPARE(withCancel->titleBar()->titleLabel()->text(), QStringLiteral("标题"));
        withCancel->close();

        NCMessageBox* alone = NCMessageBox::createMessageBox(nullptr, "内容", "我知道了", QString(), "标题");
        QVERIFY(alone->isHidden());
        alone->show();
        QVERIFY(QTest::qWaitForWindowExposed(alone));
        QVERIFY(!alone->cancelButton()->isVisible());
        // The spacer and the final 24 px stay.
        QCOMPARE(alone->mainButton()->geometry().right() + 1, alone->body()->width() - 40);
        alone->close();
    }

    // exec tells three outcomes apart: 100 for the main button with the option ticked, 1 for the
    // main button otherwise, and 0 for cancel, Escape and the title bar's close button, even with
    // the option ticked. Each click on the option toggles it, so two clicks from unticked end at
    // 1.
    void results_data() {
        QTest::addColumn<bool>("withOption");
        QTest::addColumn<bool>("startsTicked");
        QTest::addColumn<int>("optionClicks");
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("expected");
        QTest::newRow("main") << false << false << 0 << "main" << 1;
        QTest::newRow("main, option left unticked") << true << false << 0 << "main" << 1;
        QTest::newRow("main, option ticked by the user") << true << false << 1 << "main" << 100;
        QTest::newRow("main, option ticked from the start") << true << true << 0 << "main" << 100;
        QTest::newRow("main, option ticked and unticked") << true << false << 2 << "main" << 1;
        QTest::newRow("cancel, option ticked") << true << true << 0 << "cancel" << 0;
        QTest::newRow("escape") << false << false << 0 << "escape" << 0;
        QTest::newRow("title bar close") << true << true << 0 << "close" << 0;
    }
    void results() {
        QFETCH(bool, withOption);
        QFETCH(bool, startsTicked);
        QFETCH(int, optionClicks);
        QFETCH(QString, way);
        QFETCH(int, expected);
        NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, "停止转码？", "停止", "取消", "提示");
        if (withOption) {
            box->setCheckBox("不再提示", startsTicked);
        }
        const int result = runBox(box, [&](NCMessageBox* shown) {
            if (withOption) {
                QVERIFY(shown->checkBox()->isVisible());
                QCOMPARE(shown->checkBox()->text(), QStringLiteral("不再提示"));
            }
            for (int i = 0; i < optionClicks; ++i) {
                // mouseClick aims at the widget's centre unless given a point, and the centre of a
                // wide option may lie past its text. The click therefore goes 8 px in from the
                // left edge, at mid height.
                QTest::mouseClick(shown->checkBox(), Qt::LeftButton, {}, QPoint(8, shown->checkBox()->height() / 2));
            }
            if (way == "main") {
                QTest::mouseClick(shown->mainButton(), Qt::LeftButton);
            } else if (way == "cancel") {
                QTest::mouseClick(shown->cancelButton(), Qt::LeftButton);
            } else if (way == "escape") {
                QTest::keyClick(shown, Qt::Key_Escape);
            } else {
                QTest::mouseClick(shown->titleBar()->closeButton(), Qt::LeftButton);
            }
        });
        QCOMPARE(result, expected);
    }

    void quitBox() {
        NCMessageBox* box = NCMessageBox::createQuitMessageBox(nullptr);
        QCOMPARE(box->titleBar()->titleLabel()->text(), QStringLiteral("退出应用"));
        QCOMPARE(box->mainButton()->text(), QStringLiteral("退出应用"));
        QCOMPARE(box->cancelButton()->text(), QStringLiteral("取消"));
        QCOMPARE(box->contentLabel()->text(), QStringLiteral("正在会议中，是否退出应用?"));
        QVERIFY(!box->cancelButton()->isHidden());
        QCOMPARE(runBox(box, [](NCMessageBox* shown) { QTest::mouseClick(shown->cancelButton(), Qt::LeftButton); }),
                 0);
        // A parent's box is a window of its own over it.
        QWidget window;
        // The window would delete its child when it leaves scope, but runBox has already destroyed
        // the box by then, and a destroyed child takes itself off its parent's list, so it is
        // deleted once.
        NCMessageBox* child = NCMessageBox::createQuitMessageBox(&window);
        QVERIFY(child->isWindow());
        QCOMPARE(child->parentWidget(), &window);
        QCOMPARE(runBox(child, [](NCMessageBox* shown) { QTest::mouseClick(shown->mainButton(), Qt::LeftButton); }),
                 1);
    }

    void longTitleIsElided() {
        NCMessageBox box;
        box.setAttribute(Qt::WA_DeleteOnClose, false);
        const QFont font = box.titleBar()->titleLabel()->font();
        QString title = QStringLiteral("会议");
        // Adds text until the title measures at least 330 px in the label's own font, so the
        // length does not depend on the machine's fonts. At 28 px per pair of characters, 12 pairs
        // give 336.
        while (QFontMetrics(font).horizontalAdvance(title) < 330) {
            title += QStringLiteral("会议");
        }
        box.setTitle(title);
        const QString shown = box.titleBar()->titleLabel()->text();
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(QFontMetrics(font).horizontalAdvance(shown) <= 330);
        box.setTitle(QStringLiteral("提示"));
        QCOMPARE(box.titleBar()->titleLabel()->text(), QStringLiteral("提示"));
    }

    void hiddenContentKeepsTheSpacings() {
        NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, "内容", "确定", "取消", "标题");
        box->setCheckBox("不再提示", false);
        box->setContentVisible(false);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(!box->contentLabel()->isVisible());
        QCOMPARE(box->height(), 174);
        // 21 px and 10 px above the option remain.
        QCOMPARE(box->checkBox()->y(), 21 + 10);
        box->setContentVisible(true);
        // Showing the label again moves the option only once the layout has run, so the comparison
        // is retried while events are processed. The label's height is read afresh on each try; a
        // label 20 px high would put the option at 21 + 20 + 10 = 51.
        QTRY_COMPARE(box->checkBox()->y(), 21 + box->contentLabel()->height() + 10);
        QCOMPARE(box->contentLabel()->x(), 24 + 18);
        box->close();
    }

    void longContentGrowsTheBoxNotThePanel() {
        NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, QString(), "确定", "取消", "提示");
        box->setContent(QStringLiteral("会议录制转换尚未完成，退出后可以在下次启动时继续转换。").repeated(6));
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY2(box->height() > 174, qPrintable(QString::number(box->height())));
        const QImage shot = grabImage(box);
        // The painted panel is (5, 5, 420, 164) whatever the height; nothing else is painted in
        // the left margin below it.
        QVERIFY(near(pixelAt(shot, 12, 100), QColor(248, 248, 248)));
        // The panel covers rows 5 to 168 and the 5 px of rings end at row 173. Row 166 is
        // therefore still panel, while row 180 must be fully transparent.
        QVERIFY(near(pixelAt(shot, 12, 166), QColor(248, 248, 248)));
        QCOMPARE(pixelAt(shot, 12, 180).alpha(), 0);
        QCOMPARE(pixelAt(shot, 12, box->height() - 10).alpha(), 0);
        box->close();
    }

    void shadowRings() {
        NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, "内容", "确定", "取消", "提示");
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        const QImage shot = grabImage(box);
        if (qRound(shot.devicePixelRatio()) != 1) {
            box->close();
            QSKIP("ring alphas are read at scale 1");
        }
        // Along the left edge at mid height: the panel, then the rings from the inside out with
        // alphas 20, 6, 5, 5, 4, each smoothed over two pixels: faint and fading outwards.
        const int y = 90;
        QCOMPARE(pixelAt(shot, 5, y).alpha(), 255);
        int outer = 0;
        for (int x = 0; x <= 4; ++x) {
            const int alpha = pixelAt(shot, x, y).alpha();
            // Walking inwards from the window's edge, outer holds the alpha of the column before,
            // so no column may be fainter than its outer neighbour. The limit is the innermost
            // ring's 20, which smoothing over two pixels keeps out of reach.
            QVERIFY2(alpha > 0 && alpha >= outer && alpha < 20, qPrintable(QStringLiteral("x=%1 alpha=%2").arg(x).arg(alpha)));
            outer = alpha;
        }
        box->close();
    }
};

KELO_WIDGET_TEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
