// The guest tip and the three-button box: the tip's strip and label, the box's answers through
// exec() for each button, a box whose buttons are not wired to its slots, and its growth with
// a long message.
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/tip_widget.h"
#include "widget_test_support.h"

namespace {

// Runs exec() on the box while act works it from inside the dialog's loop; returns the result,
// or -1 when the box outlived its exec.
int runBox(MyMessageBox* box, const std::function<void(MyMessageBox*)>& act) {
    // The guarded pointer turns null when the box is destroyed, so it can still be asked after
    // exec(), when the raw pointer may dangle.
    QPointer<MyMessageBox> alive(box);
    // A zero timer fires only once an event loop runs, so act is queued now and runs inside the
    // exec() below. With the box as context, the call is dropped if the box dies first.
    QTimer::singleShot(0, box, [box, act] {
        if (!QTest::qWaitForWindowExposed(box)) {
            qWarning("the box never showed");
        }
        // Runs even when the box never showed, so that exec() still gets its chance to end.
        act(box);
    });
    const int result = box->exec();
    // A deletion requested with deleteLater() waits as a posted event; it is carried out here so
    // that the check on the next line can see it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // No row of answers_data() expects -1, so a box that was not deleted fails the comparison
    // there.
    return alive.isNull() ? result : -1;
}

// After the message come the left, middle and right button texts, and the title last.
MyMessageBox* wiredBox(const QString& message = QStringLiteral("磁盘空间不足")) {
    MyMessageBox* box = MyMessageBox::createMessageBox(nullptr, message, QStringLiteral("继续录制"),
                                                       QStringLiteral("更换路径"), QStringLiteral("停止录制"),
                                                       QStringLiteral("提示"));
    // The factory leaves these connections to its caller. Without them a click only emits its
    // signal and the box stays open, as unwiredButtonsOnlySignal() shows.
    QObject::connect(box, &MyMessageBox::sigLeftBtnClick, box, &MyMessageBox::onLeftBtnClick);
    QObject::connect(box, &MyMessageBox::sigMidBtnClick, box, &MyMessageBox::onMidBtnClick);
    QObject::connect(box, &MyMessageBox::sigRightBtnClick, box, &MyMessageBox::onRightBtnClick);
    return box;
}

} // namespace

// Each slot builds its own widgets. The boxes have no parent and delete themselves when closed, so
// the slots close them or let runBox() confirm that they are gone.
class TipWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void guestTip() {
        QWidget owner;
        owner.resize(300, 200);
        // The owner is declared first and so outlives the maker; the tip is the owner's child and
        // is deleted with it.
        TipWidget maker(&owner);
        NCWidget* tip = maker.createTipWidget();
        QCOMPARE(tip->parentWidget(), &owner);
        QCOMPARE(tip->width(), 300);
        auto* label = tip->findChild<NCLabel*>();
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QStringLiteral("该用户为游客，无法对其设置"));
        QCOMPARE(label->size(), QSize(180, 26));
        QCOMPARE(label->font().pixelSize(), 12);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        tip->resize(300, 40);
        owner.show();
        tip->show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        // The label sits in the bottom right corner of the 300 x 40 tip: 300 - 180 = 120 and 40 -
        // 26 = 14.
        QCOMPARE(label->geometry(), QRect(120, 14, 180, 26));
        // Transparent strip, grey label at its right end.
        const QImage shot = owner.grab().toImage();
        // The grabbed image is in device pixels, so widget coordinates are multiplied by the ratio
        // before a pixel is read.
        const qreal r = shot.devicePixelRatio();
        // Five pixels in from the label's left edge and two down from its top, clear of the
        // centred text.
        QVERIFY(kelo::test::near(shot.pixelColor(int(125 * r), int(16 * r)), QColor("#F0F2F4")));
    }

    void answers_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("result");
        // 1 and 0 are QDialog's accepted and rejected codes; the middle button needs a third
        // value, 100.
        QTest::newRow("left accepts") << 0 << 1;
        QTest::newRow("middle") << 1 << 100;
        QTest::newRow("right rejects") << 2 << 0;
        QTest::newRow("title bar close rejects") << 3 << 0;
    }

    void answers() {
        QFETCH(int, which);
        QFETCH(int, result);
        MyMessageBox* box = wiredBox();
        QSignalSpy left(box, &MyMessageBox::sigLeftBtnClick);
        const int got = runBox(box, [which](MyMessageBox* b) {
            // The order has to match the "which" column: 0 left, 1 middle, 2 right, 3 the title
            // bar's close button.
            QWidget* targets[4] = {b->leftButton(), b->middleButton(), b->rightButton(), b->titleBar()->closeButton()};
            QTest::mouseClick(targets[which], Qt::LeftButton);
        });
        QCOMPARE(got, result);
    }

    void unwiredButtonsOnlySignal() {
        MyMessageBox* box = MyMessageBox::createMessageBox(nullptr, "m", "a", "b", "c", "t");
        QPointer<MyMessageBox> alive(box);
        QSignalSpy left(box, &MyMessageBox::sigLeftBtnClick);
        QSignalSpy middle(box, &MyMessageBox::sigMidBtnClick);
        QSignalSpy right(box, &MyMessageBox::sigRightBtnClick);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QTest::mouseClick(box->leftButton(), Qt::LeftButton);
        QTest::mouseClick(box->middleButton(), Qt::LeftButton);
        QTest::mouseClick(box->rightButton(), Qt::LeftButton);
        QCOMPARE(left.count() + middle.count() + right.count(), 3);
        // Carries out pending deletions first, so a box that had scheduled its own would be caught
        // by the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!alive.isNull());
        QVERIFY(box->isVisible());
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(alive.isNull());
    }

    void construction() {
        MyMessageBox* box = wiredBox();
        QCOMPARE(box->objectName(), QStringLiteral("MyMessageBox"));
        QVERIFY(box->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(box->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(box->minimumWidth(), 430);
        // Equal minimum and maximum fix the width, so a long message can only make the box taller.
        QCOMPARE(box->maximumWidth(), 430);
        QCOMPARE(box->titleBar()->size(), QSize(420, 32));
        QVERIFY(box->titleBar()->minButton() == nullptr && box->titleBar()->maxButton() == nullptr);
        QCOMPARE(box->titleBar()->titleLabel()->text(), QStringLiteral("提示"));
        for (NCButton* b : {box->leftButton(), box->middleButton(), box->rightButton()}) {
            QCOMPARE(b->size(), QSize(104, 32));
            QVERIFY(b->styleSheet().contains("#118BFB"));
        }
        QCOMPARE(box->middleButton()->text(), QStringLiteral("更换路径"));
        QCOMPARE(box->messageLabel()->width(), 350);
        QVERIFY(box->messageLabel()->wordWrap());
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        // The height for a message that fits; longMessageWrapsAndGrows() uses the same 174 as its
        // lower bound.
        QCOMPARE(box->height(), 174);
        // The card: light grey inside the shadow rings, see-through outside them.
        const QImage shot = box->grab().toImage();
        const qreal r = shot.devicePixelRatio();
        QVERIFY(kelo::test::near(shot.pixelColor(int(200 * r), int(100 * r)), QColor(248, 248, 248)));
        // The corner pixel must be fully transparent, which needs the translucent background
        // attribute checked above.
        QCOMPARE(shot.pixelColor(0, 0).alpha(), 0);
        box->close();
    }

    void longMessageWrapsAndGrows() {
        // Twenty characters six times over, far more than one line of the 350-pixel label can
        // hold.
        const QString message = QStringLiteral("磁盘空间不足，录制文件可能无法完整保存。").repeated(6);
        MyMessageBox* box = wiredBox(message);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->messageLabel()->width(), 350);
        QVERIFY(box->messageLabel()->height() > 3 * QFontMetrics(box->messageLabel()->font()).height());
        QVERIFY(box->height() > 174);
        box->close();
    }
};

KELO_WIDGET_TEST_MAIN(TipWidgetTest)
#include "tip_widget_test.moc"
