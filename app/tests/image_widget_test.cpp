// NCImageWidget, NCRotateImageWidget, NCPixmap and the round-image helper.
#include <QTemporaryDir>

#include "shell/widgets/image.h"
#include "shell/widgets/nc_image_widget.h"
#include "widget_test_support.h"

using kelo::test::grabImage;
using kelo::test::near;

namespace {

QPixmap solid(int w, int h, const QColor& color) {
    QPixmap pixmap(w, h);
    // A new QPixmap has undefined contents until it is filled.
    pixmap.fill(color);
    return pixmap;
}

// Three vertical thirds: red, green, blue.
QPixmap thirds(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int x = 0; x < w; ++x) {
        // Integer limits: for a width of 300, columns 0 to 99 are red, 100 to 199 green and 200 to
        // 299 blue.
        const QColor c = x < w / 3 ? Qt::red : x < 2 * w / 3 ? Qt::green : Qt::blue;
        for (int y = 0; y < h; ++y) {
            image.setPixelColor(x, y, c);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

// Checks sizes and offsets as exact numbers and the painting by sampling pixels of a grab. Many
// samples allow for a tolerance, since scaling and antialiasing shift colours slightly.
class ImageWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void missingPictureColoursNothing() {
        QWidget panel;
        panel.setStyleSheet("background:#FFFFFF;");
        panel.resize(60, 60);
        auto* image = new NCImageWidget(&panel);
        image->setObjectName("img");
        // The id rule wins over the white that the panel's sheet hands down, so any painting of
        // the background would show up red.
        image->setStyleSheet("#img{background:#FF0000;}");
        image->setGeometry(10, 10, 40, 40);
        image->setImagePath(":/theme/no_such_picture.png");
        QVERIFY(image->pixmap().isNull());
        // Not even the widget's own style-sheet background is painted.
        QVERIFY(near(grabImage(&panel).pixelColor(30, 30), Qt::white));
        image->setImagePath(":/theme/logo.png");
        QVERIFY(!image->pixmap().isNull());
        // The panel's point (30, 14) is (20, 4) inside the image, which starts at (10, 10).
        QVERIFY(near(grabImage(&panel).pixelColor(30, 14), QColor("#118BFB"), 10));
    }

    void largePictureOnRatioOneScreen() {
        NCImageWidget image;
        // Resized first, because setPixmap uses the size the widget has at that moment.
        image.resize(100, 100);
        image.setPixmap(solid(400, 400, Qt::blue));
        // 400 is at least twice 100 in both directions, so the picture is reduced to twice the
        // widget, 200 by 200, and not to the widget's own size.
        QCOMPARE(image.pixmap().size(), QSize(200, 200));
        QCOMPARE(image.pixmap().devicePixelRatio(), 1.0);
        QVERIFY(near(grabImage(&image).pixelColor(0, 0), Qt::blue));
        QVERIFY(near(grabImage(&image).pixelColor(99, 99), Qt::blue));
        // Smaller than twice the widget in one direction: kept as it is.
        image.setPixmap(solid(400, 150, Qt::blue));
        // The height of 150 is below twice the widget's 100, and one short side is enough to leave
        // the picture alone.
        QCOMPARE(image.pixmap().size(), QSize(400, 150));
        // Sized after the picture was set: no adaptation.
        NCImageWidget late;
        late.setPixmap(solid(400, 400, Qt::blue));
        late.resize(100, 100);
        QCOMPARE(late.pixmap().size(), QSize(400, 400));
    }

    void coverCropsTheLongerSide() {
        // Covering takes the larger scale and centres the overflow. For 300 by 100 the scales are
        // 1/3 and 1, so the picture keeps its size and starts at (100 - 300) / 2 = -100. Fitting
        // takes 1/3 instead: 100 by 33, with (100 - 33) / 2 = 33 above it. In the third case 50 by
        // 50 doubles to 100 by 100 and starts at (80 - 100) / 2 = -10.
        QCOMPARE(NCImageWidget::paintRect(QSize(300, 100), QSize(100, 100), Qt::KeepAspectRatioByExpanding),
                 QRect(-100, 0, 300, 100));
        QCOMPARE(NCImageWidget::paintRect(QSize(300, 100), QSize(100, 100), Qt::KeepAspectRatio),
                 QRect(0, 33, 100, 33));
        QCOMPARE(NCImageWidget::paintRect(QSize(50, 50), QSize(100, 80), Qt::KeepAspectRatioByExpanding),
                 QRect(0, -10, 100, 100));
        NCImageWidget image;
        image.resize(100, 100);
        // Drawn from x -100, so the widget's columns 0 to 99 show the picture's columns 100 to
        // 199, which are the green ones.
        image.setPixmap(thirds(300, 100));
        const QImage shot = grabImage(&image);
        // The middle third covers the widget.
        QVERIFY(near(shot.pixelColor(2, 50), Qt::green, 10));
        QVERIFY(near(shot.pixelColor(97, 50), Qt::green, 10));
    }

    void spinnerOffsets() {
        // The offset is minus half the drawn size, which puts the picture's middle on the origin.
        // The 64 pixel picture drawn 32 wide gives the same -16 as the 32 pixel one. Odd sizes
        // round down: 33 gives 16 and 31 gives 15.
        QCOMPARE(NCRotateImageWidget::drawOffset(QSize(32, 32), 32), QPoint(-16, -16));
        QCOMPARE(NCRotateImageWidget::drawOffset(QSize(64, 64), 32), QPoint(-16, -16));
        QCOMPARE(NCRotateImageWidget::drawOffset(QSize(33, 31), 33), QPoint(-16, -15));
    }

    void spinnersShareOneAngle() {
        NCRotateImageWidget first(":/theme/loading.png");
        NCRotateImageWidget second(":/theme/loading.png");
        first.resize(32, 32);
        second.resize(32, 32);
        QVERIFY(!first.pixmap().isNull());
        QVERIFY(first.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(first.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(first.testAttribute(Qt::WA_TranslucentBackground));
        // The angle belongs to the class and not to an object, so whatever earlier painting left
        // behind has to be cleared before counting.
        NCRotateImageWidget::resetSharedAngle();
        QList<int> angles;
        // A grab paints once and moves the shared angle on by 2, whichever spinner is grabbed.
        // Entry i is therefore 2 * (i + 1) until the full turn: entry 178 is 358, entry 179 wraps
        // to 0, and entry 180 starts again at 2.
        for (int i = 0; i < 181; ++i) {
            (i % 2 ? first : second).grab();
            angles << NCRotateImageWidget::sharedAngle();
        }
        QCOMPARE(angles[0], 2);
        QCOMPARE(angles[1], 4);
        QCOMPARE(angles[178], 358);
        QCOMPARE(angles[179], 0); // 360 drawn, then reset
        QCOMPARE(angles[180], 2);
        // The repaint timer keeps asking while the spinner lives.
        NCRotateImageWidget::resetSharedAngle();
        first.show();
        // Reaching 10 takes five repaints at 2 degrees each, so a single paint on showing is not
        // enough and the timer must have fired.
        QTRY_VERIFY(NCRotateImageWidget::sharedAngle() >= 10);
    }

    void pixmapPrefersReadableDoubleFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The plain file is 10 wide and the later double one 20, so the loaded width tells which
        // of them was used.
        const QString plain = dir.filePath("icon.png");
        QVERIFY(solid(10, 10, Qt::red).save(plain));
        NCPixmap pixmap;
        QVERIFY(pixmap.loadFile(plain));
        QCOMPARE(pixmap.width(), 10);
        // An unreadable "@2x" file is passed over.
        QFile broken(dir.filePath("icon@2x.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
        broken.close();
        QVERIFY(pixmap.loadFile(plain));
        QCOMPARE(pixmap.width(), 10);
        QVERIFY(QFile::remove(dir.filePath("icon@2x.png")));
        QVERIFY(solid(20, 20, Qt::red).save(dir.filePath("icon@2x.png")));
        // The same object and the same path give a new result once the double file is readable, so
        // neither the failed attempt nor the earlier picture is remembered.
        QVERIFY(pixmap.loadFile(plain));
        QCOMPARE(pixmap.width(), 20);
        // On this ratio-1 screen the screen variant loads the plain file.
        QVERIFY(pixmap.loadForScreen(plain));
        QCOMPARE(pixmap.width(), 10);
    }

    void roundImage() {
        QTemporaryDir dir;
        const QString path = dir.filePath("wide.png");
        QVERIFY(solid(100, 50, QColor(0, 128, 255)).save(path));
        // The source is twice as wide as high, while the result is square and cut round by the
        // mask: clear corners, and the picture's colour in the middle.
        const QImage round = Image::instance()->getRoundImage(path, QSize(40, 40), ":/theme/mask.png");
        QCOMPARE(round.size(), QSize(40, 40));
        QCOMPARE(round.format(), QImage::Format_ARGB32_Premultiplied);
        for (const QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 39), QPoint(39, 39)}) {
            QCOMPARE(round.pixelColor(corner).alpha(), 0);
        }
        QVERIFY(near(round.pixelColor(20, 20), QColor(0, 128, 255)));
        // The edge is antialiased: some pixels are neither clear nor opaque.
        int partial = 0;
        // Row 6 lies 14 above the middle of a circle of radius 20, so the rim crosses it about
        // 14.3 to either side, near x 6 and x 34. That is where the partly covered pixels are
        // expected.
        for (int x = 0; x < 40; ++x) {
            const int a = round.pixelColor(x, 6).alpha();
            partial += (a > 0 && a < 255) ? 1 : 0;
        }
        QVERIFY(partial > 0);
        // Compares two pointers: the helper is one shared object.
        QCOMPARE(Image::instance(), Image::instance());

        // A "@2x" file (loaded with ratio 2) still fills the whole round picture.
        const QImage doubled = Image::instance()->getRoundImage(":/theme/avatar@2x.png", QSize(40, 40));
        QCOMPARE(doubled.size(), QSize(40, 40));
        for (const QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 39), QPoint(39, 39)}) {
            QCOMPARE(doubled.pixelColor(corner).alpha(), 0);
        }
        // The sample is in the right half on purpose: a picture drawn at half size from the top
        // left corner would end at column 19 and leave this pixel empty.
        QVERIFY(near(doubled.pixelColor(30, 12), QColor("#69B7FF"), 10));
    }

    void roundImageReadsByContent() {
        QTemporaryDir dir;
        const QString png = dir.filePath("face.png");
        QVERIFY(solid(30, 30, Qt::green).save(png, "PNG"));
        const QString misnamed = dir.filePath("face.jpg");
        // A PNG under a JPEG name. A loader that chose its decoder by the extension would fail on
        // it.
        QVERIFY(QFile::copy(png, misnamed));
        QVERIFY(!Image::instance()->getRoundImage(misnamed, QSize(20, 20), "").isNull());
        QVERIFY(Image::instance()->getRoundImage(dir.filePath("missing.png"), QSize(20, 20), "").isNull());
        QFile junk(dir.filePath("junk.png"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // Sixty-four equal bytes match no image format, so this file opens but cannot be decoded.
        // The result is null, just as for the missing file.
        junk.write(QByteArray(64, 'x'));
        junk.close();
        QVERIFY(Image::instance()->getRoundImage(junk.fileName(), QSize(20, 20), "").isNull());
        // The picture itself is readable here; the zero width alone makes the result null.
        QVERIFY(Image::instance()->getRoundImage(png, QSize(0, 20), "").isNull());
    }

    // A member without a head image has an empty path: every paint of his tile asks for it, and
    // nothing is opened (no warning about a file without a name).
    void roundImageWithoutPathOpensNothing() {
        // Installed before the call so that it catches what the call prints. The null image alone
        // would not show whether an open had been tried.
        kelo::test::QtWarnings warnings;
        const QImage none = Image::instance()->getRoundImage(QString(), QSize(40, 40), ":/theme/mask.png");
        QVERIFY(none.isNull());
        QVERIFY2(warnings.seen().isEmpty(), qPrintable(warnings.seen().join('\n')));
    }
};

KELO_WIDGET_TEST_MAIN(ImageWidgetTest)
#include "image_widget_test.moc"
