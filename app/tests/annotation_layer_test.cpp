// The annotation layer over a shared screen, on an X server of the test's own: pen strokes,
// rectangles (drawn either way, selected, dragged) and texts drawn with QTest's mouse and key
// events and read back from the grabbed layer's pixels; undo and clear; the text box after undo
// or clear; Escape; the share status, the toolbar's requests and the layer's rebirth.
#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/xvfb.h>
#include <xcb/xcb.h>
#include <xdesk/x_desktop.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "compositor_stand_in.h"
#include "widget_test_support.h"

namespace annotation_layer_test {

const QColor kRed(QStringLiteral("#d81e06"));
const QColor kBlue(QStringLiteral("#118BFB"));

kelo::test::FakeMeeting* fakeMeeting() {
    static auto* meeting = new kelo::test::FakeMeeting();  // lives as long as the adapter
    return meeting;
}

void press(QWidget* w, const QPoint& p) { QTest::mousePress(w, Qt::LeftButton, {}, p); }
void release(QWidget* w, const QPoint& p) { QTest::mouseRelease(w, Qt::LeftButton, {}, p); }
// A pointer move with the left button held, delivered at once.
void move(QWidget* w, const QPoint& p) {
    QMouseEvent event(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}
void drag(QWidget* w, const QVector<QPoint>& points) {
    press(w, points.first());
    for (int i = 1; i < points.size(); ++i)
        move(w, points[i]);
    release(w, points.last());
}

QImage grab(QWidget* w) { return kelo::test::grabImage(w); }

// Whether any pixel within radius of p has colour c (antialiased edges around it).
bool colourNear(const QImage& image, const QPoint& p, const QColor& c, int radius = 1, int tolerance = 40) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QColor got = kelo::test::pixelAt(image, p.x() + dx, p.y() + dy);
            if (got.alpha() == 255 && kelo::test::near(got, c, tolerance))
                return true;
        }
    return false;
}

// Pixels of a colour inside a box of the layer.
int countColour(const QImage& image, const QRect& box, const QColor& c, int tolerance = 40) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor got = kelo::test::pixelAt(image, x, y);
            if (got.alpha() > 200 && kelo::test::near(got, c, tolerance))
                ++n;
        }
    return n;
}

bool blank(const QImage& image, const QPoint& p) { return kelo::test::pixelAt(image, p.x(), p.y()).alpha() <= 1; }

// The bounding box of the pixels of a colour inside a box of the layer.
QRect colourBounds(const QImage& image, const QRect& box, const QColor& c) {
    QRect bounds;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor got = kelo::test::pixelAt(image, x, y);
            if (got.alpha() > 200 && kelo::test::near(got, c, 40))
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

using kelo::test::CompositorStandIn;

} // namespace annotation_layer_test

using namespace annotation_layer_test;

class AnnotationLayerTest : public QObject {
    Q_OBJECT

    NCScreenWhiteboardWidget* m_layer = nullptr;
    QVector<QPoint> m_pointerMoves;

    // A fresh layer, shown as a share shows it, in annotation mode with tool.
    NCScreenWhiteboardWidget* freshLayer(int tool = NCScreenWhiteboardWidget::kPenTool) {
        if (m_layer != nullptr) {
            m_layer->stopScreenTool();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        m_layer = NCScreenWhiteboardWidget::instance();
        m_pointerMoves.clear();
        m_layer->setPointerMover([this](const QPoint& p) { m_pointerMoves << p; });
        m_layer->setShareStatus(true, false);
        if (!QTest::qWaitForWindowExposed(m_layer))
            return nullptr;
        m_layer->onSetPaintType(tool);
        m_layer->onToolClickPaintState(true);
        return m_layer;
    }

private slots:
    void initTestCase() {
        ProtoMyInfo::instance()->setUid(5150);
        NCSDKAdapter::installMeeting(fakeMeeting());
        NCSDKAdapter::getAdapter()->setInviteCode("987654321");
    }

    void cleanupTestCase() {
        if (m_layer != nullptr)
            m_layer->stopScreenTool();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The layer covers the whole desktop, on top, frameless and see-through; the toolbar hangs centred
    // from its top edge with the meeting's code.
    void coversTheScreen() {
        NCScreenWhiteboardWidget* layer = freshLayer();
        QVERIFY(layer != nullptr);
        QCOMPARE(layer->geometry(), QGuiApplication::primaryScreen()->virtualGeometry());
        QCOMPARE(layer->size(), QSize(1280, 800));
        QVERIFY(layer->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(layer->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(layer->testAttribute(Qt::WA_TranslucentBackground));
        NCScreenFloatingWidget* bar = layer->toolbar();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->parentWidget(), layer);
        QCOMPARE(bar->size(), QSize(548, 60));
        QCOMPARE(bar->pos(), QPoint((1280 - 548) / 2, 0));
        QCOMPARE(bar->findChild<QLabel*>("m_pCodeLabel")->text(), QStringLiteral("会议号：987654321"));
        QVERIFY(layer->findChild<QGraphicsView*>()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Annotation off: nothing but the frame catches the mouse (fully transparent inside).
        layer->onToolClickPaintState(false);
        QImage image = grab(layer);
        QVERIFY(blank(image, QPoint(600, 500)));
        QVERIFY(colourNear(image, QPoint(1, 400), QColor("#27BFFD"), 0, 10));
        // On: white of alpha 1 everywhere, so the layer takes every press.
        layer->onToolClickPaintState(true);
        image = grab(layer);
        QCOMPARE(kelo::test::pixelAt(image, 600, 500).alpha(), 1);
    }

    // Pen strokes in the current colour, 5 px wide, along the pointer's path; a colour chosen on
    // the toolbar's menu colours the next stroke.
    void penStrokes() {
        NCScreenWhiteboardWidget* layer = freshLayer();
        QVERIFY(layer != nullptr);
        drag(layer, {{100, 300}, {200, 300}, {200, 400}});
        QImage image = grab(layer);
        QVERIFY(colourNear(image, {150, 300}, kRed));
        QVERIFY(colourNear(image, {200, 350}, kRed));
        QVERIFY(blank(image, {150, 350}));
        // 5 px wide: rows 298 to 301 fully covered, 303 and beyond untouched.
        QVERIFY(colourNear(image, {150, 298}, kRed, 0));
        QVERIFY(colourNear(image, {150, 301}, kRed, 0));
        QVERIFY(blank(image, {150, 303}));
        QVERIFY(blank(image, {150, 296}));

        layer->onToolMenuColorSelected("#118BFB");
        drag(layer, {{400, 300}, {500, 300}});
        image = grab(layer);
        QVERIFY(colourNear(image, {450, 300}, kBlue));
        QVERIFY(colourNear(image, {150, 300}, kRed));
        QCOMPARE(layer->drawing().kinds(), (QVector<int>{1, 1}));
        // A font size change leaves strokes 5 wide.
        layer->onToolMenuFontSizeChanged(72);
        drag(layer, {{400, 500}, {500, 500}});
        QCOMPARE(layer->drawing().styles().last().size, 5);
        // A click without a move: one point, nothing drawn, one undo removes it.
        const int before = countColour(grab(layer), QRect(590, 590, 20, 20), kBlue);
        press(layer, {600, 600});
        release(layer, {600, 600});
        QCOMPARE(layer->drawing().strokes().last().size(), 2);  // press and release at one point
        QCOMPARE(countColour(grab(layer), QRect(590, 590, 20, 20), kBlue), before);
        QCOMPARE(layer->drawing().shapeCount(), 4);
        layer->onToolClickUnMake();
        QCOMPARE(layer->drawing().shapeCount(), 3);
    }

    // Rectangles: outlined, the pointer sent to the middle, dragged while it stays inside, a
    // release outside ends the selection; one drawn from bottom-right to top-left is outlined too.
    void rectangles() {
        NCScreenWhiteboardWidget* layer = freshLayer(NCScreenWhiteboardWidget::kRectangleTool);
        QVERIFY(layer != nullptr);
        press(layer, {100, 100});
        move(layer, {200, 180});
        release(layer, {300, 200});
        QImage image = grab(layer);
        QVERIFY(colourNear(image, {200, 100}, kRed));  // top edge
        QVERIFY(colourNear(image, {300, 150}, kRed));  // right edge
        QVERIFY(blank(image, {200, 150}));             // no fill
        QCOMPARE(m_pointerMoves.size(), 1);
        QCOMPARE(m_pointerMoves.first(), layer->mapToGlobal(QPoint(300, 200)) - QPoint(201 / 2, 101 / 2));
        QVERIFY(layer->isRectangleSelected());
        QCOMPARE(layer->cursor().shape(), Qt::SizeAllCursor);

        // Dragged by a press inside it; the drag stops where the pointer leaves it.
        press(layer, {200, 150});
        move(layer, {230, 170});
        move(layer, {260, 190});
        release(layer, {260, 190});
        QCOMPARE(layer->drawing().lastRectangle(), QRect(QPoint(160, 140), QPoint(360, 240)));
        QCOMPARE(layer->drawing().rectangles().size(), 1);
        QVERIFY(layer->isRectangleSelected());
        image = grab(layer);
        QVERIFY(colourNear(image, {260, 140}, kRed));
        QVERIFY(blank(image, {200, 100}));

        // A press and release outside end the selection without a new rectangle; the next press
        // starts one, drawn from bottom-right to top-left.
        press(layer, {700, 700});
        release(layer, {700, 700});
        QVERIFY(!layer->isRectangleSelected());
        QCOMPARE(layer->drawing().rectangles().size(), 1);
        press(layer, {700, 600});
        move(layer, {650, 550});
        release(layer, {600, 500});
        const QRect backwards = layer->drawing().lastRectangle();
        QVERIFY(backwards.width() < 0 && backwards.height() < 0);
        QCOMPARE(m_pointerMoves.last(), layer->mapToGlobal(QPoint(600, 500)) -
                                            QPoint(backwards.width() / 2, backwards.height() / 2));
        image = grab(layer);
        QVERIFY(colourNear(image, {650, 500}, kRed));
        QVERIFY(colourNear(image, {700, 550}, kRed));

        // Undo ends the selection too: a press then starts a new rectangle instead of dragging
        // one that no longer exists.
        layer->onToolClickUnMake();
        QVERIFY(!layer->isRectangleSelected());
        layer->onToolClickUnMake();
        QCOMPARE(layer->drawing().rectangles().size(), 0);
        drag(layer, {{50, 50}, {80, 80}});
        QCOMPARE(layer->drawing().rectangles().size(), 1);
    }

    // Texts: typed into the box at the click, drawn on one line where the box showed the first in
    // the font size current when the box opened or chosen while it is open; a click closes the box.
    void texts() {
        NCScreenWhiteboardWidget* layer = freshLayer(NCScreenWhiteboardWidget::kTextTool);
        QVERIFY(layer != nullptr);
        QTextEdit* box = layer->textBox();
        layer->onToolMenuFontSizeChanged(48);
        press(layer, {300, 300});
        QVERIFY(box->isVisible());
        QCOMPARE(box->geometry(), QRect(294, 283, 450, 250));
        QTest::keyClicks(box, "HI");
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, "YOU");
        QCOMPARE(layer->drawing().texts().last(), QString("HI\nYOU"));
        layer->onToolMenuColorSelected("#118BFB");  // while open: the text takes it
        press(layer, {900, 700});                   // closes the box only
        QVERIFY(!box->isVisible());
        QCOMPARE(layer->drawing().texts().size(), 1);
        const QImage image = grab(layer);
        // One line of 48 px glyphs where the box showed its first line (its top at 283), in blue;
        // nothing on a second line, nor above the box.
        QVERIFY(countColour(image, QRect(300, 284, 250, 60), kBlue) > 100);
        QCOMPARE(countColour(image, QRect(300, 350, 250, 60), kBlue), 0);
        QCOMPARE(countColour(image, QRect(300, 220, 250, 60), kBlue), 0);
        QCOMPARE(layer->drawing().styles().last().size, 48);
        QCOMPARE(layer->drawing().styles().last().color, QString("#118BFB"));
        // The next click opens a new text.
        press(layer, {300, 600});
        QVERIFY(box->isVisible());
        QCOMPARE(layer->drawing().texts().size(), 2);
        QVERIFY(box->toPlainText().isEmpty());
    }

    // A text committed stays where it was typed: the glyphs the layer draws once the box closes
    // cover the place the box showed them on, with and without a compositor (the layer draws
    // its pixels differently without one), at the smallest and the largest font size.
    void textStaysWhereTyped_data() {
        QTest::addColumn<bool>("compositor");
        QTest::addColumn<int>("fontSize");
        QTest::newRow("no compositor, 36 px") << false << 36;
        QTest::newRow("no compositor, 72 px") << false << 72;
        QTest::newRow("compositor, 36 px") << true << 36;
        QTest::newRow("compositor, 72 px") << true << 72;
    }
    void textStaysWhereTyped() {
        QFETCH(bool, compositor);
        QFETCH(int, fontSize);
        std::unique_ptr<CompositorStandIn> manager;
        if (compositor)
            manager = std::make_unique<CompositorStandIn>();
        QTRY_COMPARE_WITH_TIMEOUT(kelo::xdesk::CompositorWatch::instance()->isRunning(), compositor, 10000);
        NCScreenWhiteboardWidget* layer = freshLayer(NCScreenWhiteboardWidget::kTextTool);
        QVERIFY(layer != nullptr);
        layer->onToolMenuFontSizeChanged(fontSize);
        QTextEdit* box = layer->textBox();
        press(layer, {300, 300});
        QVERIFY(box->isVisible());
        // Only the glyphs are compared: the box's text cursor, drawn in the text's colour, is
        // left out.
        box->setCursorWidth(0);
        QTest::keyClicks(box, "Hello Kelo");
        const QRect inside = box->geometry().adjusted(2, 2, -2, -2);
        const QRect typed = colourBounds(grab(layer), inside, kRed);
        QVERIFY2(typed.height() > fontSize / 2 && typed.width() > fontSize * 2, qPrintable(rectText(typed)));

        press(layer, {900, 700});  // commits the text
        QVERIFY(!box->isVisible());
        const QRect around = box->geometry().adjusted(-100, -100, 100, 100);
        const QRect drawn = colourBounds(grab(layer), around, kRed);
        const QString where = QStringLiteral("typed at %1, drawn at %2").arg(rectText(typed), rectText(drawn));
        QVERIFY2(!drawn.isEmpty(), qPrintable(where));
        QVERIFY2(qAbs(drawn.top() - typed.top()) <= 2 && qAbs(drawn.bottom() - typed.bottom()) <= 2 &&
                     qAbs(drawn.left() - typed.left()) <= 2 && qAbs(drawn.right() - typed.right()) <= 2,
                 qPrintable(where));
        layer->stopScreenTool();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_layer = nullptr;
        manager.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!kelo::xdesk::CompositorWatch::instance()->isRunning(), 10000);
    }

    // Undo or clear while the box is open: further typing starts a new text at the box's place,
    // and never writes into the text that was removed or into an older one.
    void textBoxAfterUndoOrClear_data() {
        QTest::addColumn<bool>("clear");
        QTest::newRow("undo") << false;
        QTest::newRow("clear") << true;
    }
    void textBoxAfterUndoOrClear() {
        QFETCH(bool, clear);
        NCScreenWhiteboardWidget* layer = freshLayer(NCScreenWhiteboardWidget::kTextTool);
        QVERIFY(layer != nullptr);
        QTextEdit* box = layer->textBox();
        press(layer, {100, 100});
        QTest::keyClicks(box, "OLD");
        press(layer, {5, 5});  // closes it
        press(layer, {400, 400});
        QTest::keyClicks(box, "AB");
        if (clear)
            layer->onToolClearPainter();
        else
            layer->onToolClickUnMake();
        QCOMPARE(layer->drawing().texts(), clear ? QVector<QString>{} : QVector<QString>{"OLD"});
        layer->onToolMenuColorSelected("#118BFB");  // restyles nothing that was removed
        QCOMPARE(layer->drawing().texts(), clear ? QVector<QString>{} : QVector<QString>{"OLD"});
        QTest::keyClicks(box, "C");
        const QVector<QString> expected = clear ? QVector<QString>{"ABC"} : QVector<QString>{"OLD", "ABC"};
        QCOMPARE(layer->drawing().texts(), expected);
        QCOMPARE(layer->drawing().anchors().last(), QPoint(400, 400));
        QCOMPARE(layer->drawing().styles().last().color, QString("#118BFB"));
        QCOMPARE(layer->drawing().kinds().size(), expected.size());
        QTest::keyClicks(box, "D");
        QCOMPARE(layer->drawing().texts().last(), QString("ABCD"));
        QCOMPARE(layer->drawing().texts().size(), expected.size());
    }

    // Undo takes the shapes back one at a time whatever their kind; clear empties the drawing;
    // both show on the grabbed layer.
    void undoAndClear() {
        NCScreenWhiteboardWidget* layer = freshLayer();
        QVERIFY(layer != nullptr);
        drag(layer, {{100, 200}, {300, 200}});
        layer->onSetPaintType(NCScreenWhiteboardWidget::kRectangleTool);
        drag(layer, {{400, 100}, {500, 300}});
        layer->onSetPaintType(NCScreenWhiteboardWidget::kTextTool);
        press(layer, {600, 500});
        QTest::keyClicks(layer->textBox(), "WWW");
        press(layer, {5, 5});
        QCOMPARE(layer->drawing().kinds(), (QVector<int>{1, 2, 5}));
        QImage image = grab(layer);
        QVERIFY(countColour(image, QRect(595, 484, 150, 45), kRed) > 50);

        layer->onToolClickUnMake();
        image = grab(layer);
        QCOMPARE(countColour(image, QRect(595, 484, 150, 45), kRed), 0);
        QVERIFY(colourNear(image, {500, 200}, kRed));
        layer->onToolClickUnMake();
        image = grab(layer);
        QVERIFY(blank(image, {500, 200}));
        QVERIFY(colourNear(image, {200, 200}, kRed));
        layer->onToolClickUnMake();
        layer->onToolClickUnMake();  // nothing left: nothing happens
        QCOMPARE(layer->drawing().shapeCount(), 0);
        QVERIFY(blank(grab(layer), {200, 200}));

        layer->onSetPaintType(NCScreenWhiteboardWidget::kPenTool);
        drag(layer, {{100, 600}, {300, 600}});
        drag(layer, {{100, 650}, {300, 650}});
        // Through the toolbar's clear button.
        QTest::mouseClick(layer->toolbar()->findChild<NCIconToolButton*>("m_pClearTool")->getIconButton(), Qt::LeftButton);
        QCOMPARE(layer->drawing().shapeCount(), 0);
        image = grab(layer);
        QCOMPARE(countColour(image, QRect(90, 590, 220, 70), kRed), 0);
    }

    // The toolbar drives the layer: a tool click enters annotation mode with that tool; Escape
    // leaves it, resets the tools and tells the window; drawing needs annotation mode.
    void toolbarAndEscape() {
        NCScreenWhiteboardWidget* layer = freshLayer();
        QVERIFY(layer != nullptr);
        layer->onToolClickPaintState(false);
        drag(layer, {{100, 100}, {200, 100}});
        QCOMPARE(layer->drawing().shapeCount(), 0);
        NCScreenFloatingWidget* bar = layer->toolbar();
        QTest::mouseClick(bar->findChild<NCIconToolButton*>("m_pRectangleTool")->getIconButton(), Qt::LeftButton);
        QVERIFY(layer->isAnnotating());
        QCOMPARE(layer->currentTool(), int(NCScreenWhiteboardWidget::kRectangleTool));
        drag(layer, {{100, 100}, {200, 200}});
        QCOMPARE(layer->drawing().rectangles().size(), 1);

        QSignalSpy focus(layer, &NCScreenWhiteboardWidget::sigScreenBoardClearFoucs);
        layer->onSetPaintType(NCScreenWhiteboardWidget::kTextTool);
        press(layer, {400, 400});
        QVERIFY(layer->textBox()->isVisible());
        QTest::keyClick(layer, Qt::Key_Escape);
        QCOMPARE(focus.count(), 1);
        QVERIFY(!layer->isAnnotating());
        QVERIFY(!bar->isPainting());
        QVERIFY(!layer->textBox()->isVisible());
        QTest::keyClick(layer, Qt::Key_Escape);  // already off: nothing
        QCOMPARE(focus.count(), 1);

        // The toolbar's requests reach the window.
        QSignalSpy stop(layer, &NCScreenWhiteboardWidget::screenToolStopSharing);
        QSignalSpy audio(layer, &NCScreenWhiteboardWidget::screenToolOperateAudio);
        QSignalSpy video(layer, &NCScreenWhiteboardWidget::screenToolOperateVideo);
        QTest::mouseClick(bar->findChild<QPushButton*>("m_pBtnStopShareing"), Qt::LeftButton);
        QTest::mouseClick(bar->findChild<NCIconToolButton*>("m_pAudioTool")->getIconButton(), Qt::LeftButton);
        QTest::mouseClick(bar->findChild<NCIconToolButton*>("m_pVideoTool")->getIconButton(), Qt::LeftButton);
        QCOMPARE(stop.count(), 1);
        QCOMPARE(audio.count(), 1);
        QCOMPARE(audio.at(0).at(0).toBool(), false);
        QCOMPARE(video.count(), 1);
        // A cast's quality choice sets the meeting's adjustment through the adapter.
        fakeMeeting()->clearCalls();
        layer->onToolSetMeetingConfig(true);
        QCOMPARE(fakeMeeting()->calls("setconfig").size(), size_t(1));
    }

    // The pointer near the top middle brings back a hidden toolbar; the share's end clears the
    // drawing and hides the layer; stopScreenTool destroys it and the next layer starts empty.
    void shareCycle() {
        NCScreenWhiteboardWidget* layer = freshLayer();
        QVERIFY(layer != nullptr);
        drag(layer, {{100, 300}, {200, 300}});
        NCScreenFloatingWidget* bar = layer->toolbar();
        bar->hide();
        QMouseEvent low(QEvent::MouseMove, QPoint(640, 100), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(layer, &low);
        QVERIFY(bar->isHidden());
        QMouseEvent aside(QEvent::MouseMove, QPoint(1000, 20), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(layer, &aside);
        QVERIFY(bar->isHidden());
        QMouseEvent top(QEvent::MouseMove, QPoint(640, 99), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(layer, &top);
        QVERIFY(bar->isVisible());

        layer->setShareStatus(false, true);
        QVERIFY(!layer->isVisible());
        QVERIFY(!bar->isVisible());
        QCOMPARE(layer->drawing().shapeCount(), 0);
        layer->setShareStatus(true, false);
        drag(layer, {{100, 300}, {200, 300}});
        QPointer<NCScreenWhiteboardWidget> old(layer);
        QPointer<NCScreenFloatingWidget> oldBar(bar);
        layer->stopScreenTool();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
        QVERIFY(oldBar.isNull());
        m_layer = nullptr;
        NCScreenWhiteboardWidget* fresh = NCScreenWhiteboardWidget::instance();
        QCOMPARE(fresh->drawing().shapeCount(), 0);
        QCOMPARE(fresh->currentColor(), QString("#d81e06"));
        QCOMPARE(fresh->currentFontSize(), 36);
        QVERIFY(!fresh->isAnnotating());
        m_layer = fresh;
    }
};

int main(int argc, char** argv) {
    kelo::test::XvfbServer xvfb(1280, 800);
    if (!xvfb.ok()) {
        qWarning("no X server for the layer: %s", xvfb.error().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    AnnotationLayerTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "annotation_layer_test.moc"
