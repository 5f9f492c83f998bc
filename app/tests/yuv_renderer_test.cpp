// The YUV renderer: the picture store's padding to the widget's shape, the blank that wins over
// pictures arriving before it is painted, sizes that never reach the buffers; and the OpenGL
// view on an X server of the test's own (Mesa), its grabbed frame checked for the background,
// the dark columns of a padded picture and the picture's colour.
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "media/video/nc_yuv_widget.h"
#include "tile_test_support.h"
#include "widget_test_support.h"
#include "support/xvfb.h"
#include "media/video/yuv_frame_store.h"

using kelo::tiles::YuvFrameStore;

namespace {

// An I420 picture of one colour.
std::vector<uint8_t> flat(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> p(YuvFrameStore::i420Bytes(w, h));
    const size_t ys = size_t(w) * h;
    const size_t cs = size_t((w + 1) / 2) * ((h + 1) / 2);
    std::fill(p.begin(), p.begin() + ys, y);
    std::fill(p.begin() + ys, p.begin() + ys + cs, u);
    std::fill(p.begin() + ys + cs, p.end(), v);
    return p;
}

// The colour the renderer's shader gives a Y, U, V triple.
QColor shaderColour(int y, int u, int v) {
    const double Y = y / 255.0;
    const double U = u / 255.0 - 0.5;
    const double V = v / 255.0 - 0.5;
    auto c = [](double x) { return qBound(0, int(std::lround(x * 255.0)), 255); };
    return QColor(c(Y + 1.13983 * V), c(Y - 0.39465 * U - 0.58060 * V), c(Y + 2.03211 * U));
}

// The size of the colour buffer an OpenGL view draws into.
QSize frameBufferSize(NCYUVWidget* view) {
    view->makeCurrent();
    QOpenGLFunctions* f = view->context()->functions();
    QOpenGLExtraFunctions* ef = view->context()->extraFunctions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebufferObject());
    GLint name = 0;
    f->glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    GLint w = 0;
    GLint h = 0;
    f->glBindTexture(GL_TEXTURE_2D, GLuint(name));
    ef->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    ef->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    view->doneCurrent();
    return QSize(w, h);
}

// The colour at the centre of what an OpenGL view last drew, read from its frame buffer without
// drawing it again.
QColor drawnCentre(NCYUVWidget* view) {
    view->makeCurrent();
    QOpenGLFunctions* f = view->context()->functions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebufferObject());
    const qreal ratio = view->devicePixelRatioF();
    uchar rgba[4] = {0, 0, 0, 0};
    f->glReadPixels(qRound(view->width() * ratio / 2), qRound(view->height() * ratio / 2), 1, 1, GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba);
    view->doneCurrent();
    return QColor(rgba[0], rgba[1], rgba[2]);
}

QString sizeText(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

// Columns of row y of a stored luma plane that hold the pad value.
int padColumnsLeft(const YuvFrameStore::Paint& p, int y) {
    int n = 0;
    while (n < p.width && p.data[size_t(y) * p.width + n] == YuvFrameStore::kPadY) {
        ++n;
    }
    return n;
}
int padColumnsRight(const YuvFrameStore::Paint& p, int y) {
    int n = 0;
    while (n < p.width && p.data[size_t(y) * p.width + p.width - 1 - n] == YuvFrameStore::kPadY) {
        ++n;
    }
    return n;
}

} // namespace

class YuvRendererTest : public QObject {
    Q_OBJECT
private slots:
    void storedForm_data() {
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("storedWidth");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("same shape") << QSize(1280, 720) << QSize(1280, 720) << 1280 << 0 << 0;
        QTest::newRow("4:3 in 16:9") << QSize(1280, 720) << QSize(640, 480) << 864 << 112 << 112;
        QTest::newRow("odd margin stays even") << QSize(1280, 720) << QSize(642, 480) << 864 << 110 << 112;
        QTest::newRow("within 20 pixels is stretched") << QSize(1280, 720) << QSize(1264, 720) << 1264 << 0 << 0;
        QTest::newRow("no widget size yet") << QSize(0, 0) << QSize(640, 480) << 640 << 0 << 0;
        QTest::newRow("wider than the widget") << QSize(640, 480) << QSize(1280, 720) << 1280 << 0 << 0;
        // The padded form would pass the buffers: stored as it is instead.
        QTest::newRow("huge padding refused") << QSize(8000, 100) << QSize(100, 4000) << 100 << 0 << 0;
    }
    void storedForm() {
        QFETCH(QSize, widget);
        QFETCH(QSize, picture);
        QFETCH(int, storedWidth);
        QFETCH(int, left);
        QFETCH(int, right);
        YuvFrameStore store;
        store.setKnownSize(widget.width(), widget.height());
        const auto pic = flat(picture.width(), picture.height(), 200, 90, 160);
        QVERIFY(store.setFrame(pic.data(), picture.width(), picture.height()) != YuvFrameStore::Stored::Refused);
        const YuvFrameStore::Paint p = store.takeForPaint();
        QCOMPARE(p.what, YuvFrameStore::Paint::Picture);
        QCOMPARE(p.width, storedWidth);
        QCOMPARE(p.height, picture.height());
        for (int y : {0, picture.height() / 2, picture.height() - 1}) {
            QCOMPARE(padColumnsLeft(p, y), left);
            QCOMPARE(padColumnsRight(p, y), right);
        }
        if (left > 0) {
            // Chroma margins are half the luma ones, the picture's chroma between them.
            const size_t ys = size_t(p.width) * p.height;
            const int cw = p.width / 2;
            QCOMPARE(int(p.data[ys + left / 2 - 1]), 128);
            QCOMPARE(int(p.data[ys + left / 2]), 90);
            QCOMPARE(int(p.data[ys + size_t(cw) * (p.height / 2) + cw - right / 2]), 128);
            QCOMPARE(int(p.data[ys + size_t(cw) * (p.height / 2) + cw - right / 2 - 1]), 160);
        }
    }

    void refusedSizes_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("zero width") << 0 << 480;
        QTest::newRow("zero height") << 640 << 0;
        QTest::newRow("negative") << -640 << 480;
        QTest::newRow("too wide") << YuvFrameStore::kMaxSide + 2 << 16;
        QTest::newRow("beyond the buffer") << 4096 << 4096;
    }
    void refusedSizes() {
        QFETCH(int, w);
        QFETCH(int, h);
        YuvFrameStore store;
        store.setKnownSize(1280, 720);
        std::vector<uint8_t> big(16, 0);
        QCOMPARE(store.setFrame(big.data(), w, h), YuvFrameStore::Stored::Refused);
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Nothing);
        // The tile refuses the same sizes, and any length short of the picture.
        QVERIFY(!NCVideoWidget::pictureAcceptable(1 << 30, w, h));
    }

    void shortLengthRefusedByTile() {
        QVERIFY(NCVideoWidget::pictureAcceptable(640 * 480 * 3 / 2, 640, 480));
        QVERIFY(!NCVideoWidget::pictureAcceptable(640 * 480 * 3 / 2 - 1, 640, 480));
        QVERIFY(!NCVideoWidget::pictureAcceptable(0, 640, 480));
        QVERIFY(!NCVideoWidget::pictureAcceptable(-5, 640, 480));
    }

    // A blank is painted before any picture that arrives while it is pending; the picture after
    // that paint is shown.
    void blankWinsOnce() {
        YuvFrameStore store;
        store.setKnownSize(640, 360);
        const auto pic = flat(640, 360, 100, 128, 128);
        store.blank();
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Nothing); // no picture yet
        store.setFrame(pic.data(), 640, 360);
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Background);
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Background);
        store.setFrame(pic.data(), 640, 360);
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Picture);
        store.blank();
        store.setFrame(pic.data(), 640, 360);
        store.setFrame(pic.data(), 640, 360);
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Background);
        store.setFrame(pic.data(), 640, 360);
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Picture);
    }

    // A store that held a large picture (a page's only tile) keeps no more memory than the small
    // pictures it shows after a blank (the next page), and shows them as they are.
    void blankGivesLargePicturesMemoryBack() {
        YuvFrameStore store;
        store.setKnownSize(1920, 1080);
        const auto large = flat(1920, 1080, 90, 128, 128);
        store.setFrame(large.data(), 1920, 1080);
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Picture);
        const size_t held = store.residentBytes();
        QVERIFY2(held >= 2 * large.size(), qPrintable(QString::number(held)));
        store.setKnownSize(320, 180);
        store.blank();
        QCOMPARE(store.takeForPaint().what, YuvFrameStore::Paint::Background);
        const auto small = flat(320, 180, 150, 100, 200);
        store.setFrame(small.data(), 320, 180);
        const YuvFrameStore::Paint paint = store.takeForPaint();
        QCOMPARE(paint.what, YuvFrameStore::Paint::Picture);
        QCOMPARE(paint.width, 320);
        QVERIFY(std::equal(small.begin(), small.end(), paint.data));
        // Two copies of the small picture and a page or two each side.
        const size_t kept = store.residentBytes();
        qInfo("store: %zu bytes in memory with a 1920x1080 picture, %zu with a 320x180 one after a blank", held, kept);
        QVERIFY2(kept <= 2 * small.size() + 4 * 4096, qPrintable(QString::number(kept)));
    }

    // The OpenGL view: background before a picture, the picture's colour, and a narrower
    // picture centred between dark columns.
    void renderedFrame() {
        NCYUVWidget view;
        view.resize(640, 360);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QImage frame = view.grabFramebuffer();
        QVERIFY(!frame.isNull());
        const QColor background(34, 34, 34);
        QVERIFY2(kelo::test::near(frame.pixelColor(frame.width() / 2, frame.height() / 2), background, 2),
                 qPrintable(frame.pixelColor(frame.width() / 2, frame.height() / 2).name()));

        const auto full = flat(640, 360, 150, 100, 180);
        view.setFrame(full.data(), 640, 360);
        frame = view.grabFramebuffer();
        const QColor want = shaderColour(150, 100, 180);
        for (QPoint at : {QPoint(5, 5), QPoint(320, 180), QPoint(630, 350)}) {
            const QPoint px(at.x() * frame.width() / 640, at.y() * frame.height() / 360);
            QVERIFY2(kelo::test::near(frame.pixelColor(px), want, 3),
                     qPrintable(frame.pixelColor(px).name() + " vs " + want.name()));
        }

        // 320x360 in 640x360: padded to 640 wide with 160 dark columns each side.
        const auto narrow = flat(320, 360, 150, 100, 180);
        view.setFrame(narrow.data(), 320, 360);
        QCOMPARE(view.store().width(), 640);
        frame = view.grabFramebuffer();
        const double sx = frame.width() / 640.0;
        const QColor pad = shaderColour(31, 128, 128);
        for (int x : {4, 150, 490, 636}) {
            QVERIFY2(kelo::test::near(frame.pixelColor(int(x * sx), frame.height() / 2), pad, 3),
                     qPrintable(QString::number(x)));
        }
        for (int x : {170, 320, 470}) {
            QVERIFY2(kelo::test::near(frame.pixelColor(int(x * sx), frame.height() / 2), want, 3),
                     qPrintable(QString::number(x)));
        }

        // Blanked: the background again, until a picture after the blank's paint.
        view.blankPicture();
        view.setFrame(full.data(), 640, 360);
        frame = view.grabFramebuffer();
        QVERIFY(kelo::test::near(frame.pixelColor(frame.width() / 2, frame.height() / 2), background, 2));
        view.setFrame(full.data(), 640, 360);
        frame = view.grabFramebuffer();
        QVERIFY(kelo::test::near(frame.pixelColor(frame.width() / 2, frame.height() / 2), want, 3));
    }

    // Four tiles of a meeting window, each handed 30 changing pictures a second by a thread of its
    // own, out of step with the others: the window is drawn about 30 times a second (each drawing
    // takes what every tile has new), not once per picture, and every tile ends on its last picture.
    void picturesOfSeveralTilesAreDrawnTogether() {
        constexpr int kTiles = 4;
        constexpr int kPicturesEach = 60;
        constexpr double kMostDrawingsPerSecond = 32.0;
        QWidget window;
        window.resize(1206, 790);
        std::vector<NCYUVWidget*> views;
        for (int i = 0; i < kTiles; ++i) {
            auto* view = new NCYUVWidget(&window);
            view->setGeometry((i % 2) * 603, (i / 2) * 395, 600, 392);
            views.push_back(view);
        }
        int drawings = 0;
        connect(views[0], &QOpenGLWidget::frameSwapped, &window, [&drawings] { ++drawings; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(std::all_of(views.begin(), views.end(), [](NCYUVWidget* v) { return v->isValid(); }));

        const auto lumaOf = [](int picture) { return 40 + 3 * picture; };
        std::atomic<int> finished{0};
        std::vector<std::thread> producers;
        const int drawingsBefore = drawings;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kTiles; ++i) {
            producers.emplace_back([&views, &finished, &lumaOf, i] {
                auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(7 * i);
                for (int n = 0; n < kPicturesEach; ++n) {
                    std::this_thread::sleep_until(next);
                    next += std::chrono::microseconds(33333);
                    const auto picture = flat(320, 180, uint8_t(lumaOf(n)), 128, 128);
                    views[i]->setFrame(picture.data(), 320, 180);
                }
                ++finished;
            });
        }
        const bool allSent = QTest::qWaitFor([&finished] { return finished.load() == kTiles; }, 60000);
        const double seconds = clock.elapsed() / 1000.0;
        const int drawn = drawings - drawingsBefore;
        for (std::thread& producer : producers) {
            producer.join();
        }
        QVERIFY(allSent);
        const double perSecond = drawn / seconds;
        qInfo("%d tiles at 30 pictures a second: the window drawn %d times in %.2f s (%.1f a second)", kTiles,
              drawn, seconds, perSecond);
        QVERIFY2(perSecond <= kMostDrawingsPerSecond,
                 qPrintable(QStringLiteral("the window was drawn %1 times a second").arg(perSecond)));
        QVERIFY2(drawn > 0, "the window was never drawn");
        const QColor last = shaderColour(lumaOf(kPicturesEach - 1), 128, 128);
        for (int i = 0; i < kTiles; ++i) {
            QTRY_VERIFY2_WITH_TIMEOUT(kelo::test::near(drawnCentre(views[i]), last, 3),
                                      qPrintable(QStringLiteral("tile %1 shows %2, not its last picture %3")
                                                     .arg(i)
                                                     .arg(drawnCentre(views[i]).name(), last.name())),
                                      20000);
        }
    }

    // A renderer moved between windows (a tile parked and taken again at each page change) gets
    // a new context each time: it keeps one shader program, and still shows its picture.
    void movedBetweenWindowsKeepsOneProgram() {
        QWidget first;
        QWidget second;
        first.resize(320, 180);
        second.resize(320, 180);
        auto* view = new NCYUVWidget(&first);
        view->resize(320, 180);
        first.show();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        const auto full = flat(320, 180, 150, 100, 180);
        for (int move = 0; move < 6; ++move) {
            QWidget* to = move % 2 == 0 ? &second : &first;
            view->setParent(nullptr); // parked
            view->setParent(to);
            view->resize(320, 180);
            view->show();
            view->setFrame(full.data(), 320, 180);
            const QImage frame = view->grabFramebuffer();
            QVERIFY(kelo::test::near(frame.pixelColor(frame.width() / 2, frame.height() / 2),
                                     shaderColour(150, 100, 180), 3));
            QCOMPARE(view->findChildren<QOpenGLShaderProgram*>().size(), 1);
            QCOMPARE(view->findChildren<QOpenGLShader*>().size(), 2);
        }
    }

    // Page changes in a meeting of 9 at 4 tiles per page: the tiles of the page left go back to
    // the pool and come again for the next page's members. Each tile's OpenGL view keeps the
    // context it was made with (no context is destroyed, none made beyond the first page's), and
    // shows the picture of the member it now holds.
    void pageChangesKeepEachTileContext() {
        kelo::test::TestDirectory directory;
        directory.count = 9;
        // Outlive the area, whose contexts go with it.
        QSet<QOpenGLContext*> contexts;
        int destroyed = 0;
        NCVideoLayoutWidget area;
        area.resize(960, 540);
        area.setSplitViewCount(4);
        area.setUserNum(9);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QList<QList<quint64>> pages = {{11, 12, 13, 14}, {15, 16, 17, 18}, {19}};
        const auto full = flat(320, 180, 150, 100, 180);
        QList<quint64> shown;
        // One trip: pages 1, 2, 3, 2, 1, twice.
        const QList<int> walk = {0, 1, 2, 1, 0, 1, 2, 1, 0};
        for (int step = 0; step < walk.size(); ++step) {
            for (quint64 uid : shown) {
                QVERIFY(area.removePlayer(kelo::video::UserKey(uid, 1, 4)) != nullptr);
            }
            shown = pages.at(walk.at(step));
            for (quint64 uid : shown) {
                QVERIFY(area.addPlayer(kelo::video::UserKey(uid, 1, 4)) != nullptr);
            }
            const QList<NCVideoWidget*> tiles = area.getUseWidgetQueue();
            QCOMPARE(tiles.size(), shown.size());
            for (NCVideoWidget* tile : tiles) {
                auto* view = static_cast<NCYUVWidget*>(tile->rendererWidget());
                QTRY_VERIFY(view->isVisible() && view->context() != nullptr && view->context()->isValid());
                if (step == 0) {
                    contexts.insert(view->context());
                    connect(view->context(), &QOpenGLContext::aboutToBeDestroyed, this, [&destroyed] { ++destroyed; });
                }
                QVERIFY2(contexts.contains(view->context()), qPrintable(QStringLiteral("step %1").arg(step)));
                tile->play(tile->getUserKey(), full.data(), int(full.size()), 320, 180);
                const QImage frame = view->grabFramebuffer();
                QVERIFY2(kelo::test::near(frame.pixelColor(frame.width() / 2, frame.height() / 2),
                                          shaderColour(150, 100, 180), 3),
                         qPrintable(QStringLiteral("step %1, member %2").arg(step).arg(tile->getUserKey().uid)));
            }
            QCOMPARE(destroyed, 0);
        }
        QCOMPARE(contexts.size(), 4);
    }

    // A tile that leaves the page keeps no frame buffer at its last size while it waits in the
    // pool (a hidden view is not resized, so the buffer stayed at the size it was shown at), and
    // shows its next member at its new size when it is taken again.
    void parkedTileKeepsNoFrameBufferOfItsSize() {
        kelo::test::TestDirectory directory;
        directory.count = 5;
        NCVideoLayoutWidget area;
        area.resize(960, 540);
        area.setSplitViewCount(4);
        area.setUserNum(5);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const auto full = flat(320, 180, 150, 100, 180);
        for (quint64 uid : {11, 12, 13, 14}) {
            QVERIFY(area.addPlayer(kelo::video::UserKey(uid, 1, 4)) != nullptr);
        }
        NCVideoWidget* leaving = area.getPlayer(kelo::video::UserKey(14, 1, 4));
        QVERIFY(leaving != nullptr);
        auto* view = static_cast<NCYUVWidget*>(leaving->rendererWidget());
        QTRY_VERIFY(view->isVisible() && view->context() != nullptr);
        leaving->play(leaving->getUserKey(), full.data(), int(full.size()), 320, 180);
        view->grabFramebuffer();
        const QSize shown = frameBufferSize(view);
        QVERIFY2(shown.width() >= 400 && shown.height() >= 200, qPrintable(sizeText(shown)));

        QCOMPARE(area.removePlayer(kelo::video::UserKey(14, 1, 4)), leaving);
        QVERIFY(!leaving->isVisible());
        const QSize parked = frameBufferSize(view);
        QVERIFY2(parked.width() * parked.height() <= 64 * 64, qPrintable(sizeText(parked)));

        // Taken again for another member: the buffer has the tile's size and shows his picture.
        QCOMPARE(area.addPlayer(kelo::video::UserKey(15, 1, 4)), leaving);
        QTRY_VERIFY(view->isVisible());
        leaving->play(leaving->getUserKey(), full.data(), int(full.size()), 320, 180);
        const QImage frame = view->grabFramebuffer();
        QCOMPARE(frameBufferSize(view), shown);
        QCOMPARE(frame.size(), shown);
        QVERIFY(kelo::test::near(frame.pixelColor(frame.width() / 2, frame.height() / 2), shaderColour(150, 100, 180), 3));
    }

    // A tile drops a bad picture before its renderer: the last good one stays.
    void tileDropsBadPictures() {
        NCShareVideoWidget tile;
        tile.resize(640, 360);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        auto* view = static_cast<NCYUVWidget*>(tile.rendererWidget());
        const auto good = flat(640, 360, 150, 100, 180);
        tile.play(kelo::video::UserKey(7, 0, 0), good.data(), int(good.size()), 640, 360);
        QCOMPARE(view->store().width(), 640);
        const auto other = flat(320, 240, 40, 128, 128);
        tile.play(kelo::video::UserKey(7, 0, 0), other.data(), int(other.size()) - 1, 320, 240);
        tile.play(kelo::video::UserKey(7, 0, 0), other.data(), int(other.size()), 0, 240);
        tile.play(kelo::video::UserKey(7, 0, 0), nullptr, int(other.size()), 320, 240);
        QCOMPARE(view->store().width(), 640);
        QCOMPARE(view->store().height(), 360);
    }
};

int main(int argc, char** argv) {
    kelo::test::XvfbServer xvfb(1280, 800);
    if (!xvfb.ok()) {
        qWarning("no X server for the OpenGL view: %s", xvfb.error().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    YuvRendererTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "yuv_renderer_test.moc"
