// The tile layouts' rectangles: the grid of every page size and the focus arrangement over
// several areas, the known cells of common window sizes, and the shapes that narrow or short
// areas leave as they are.
#include <QtTest>

#include "media/layout/tile_geometry.h"

using kelo::tiles::focusRects;
using kelo::tiles::gridRects;

Q_DECLARE_METATYPE(QVector<QRect>)

namespace {

const QList<QSize> kAreas = {{1280, 720}, {1600, 900}, {1920, 1080}, {1024, 768}, {800, 600}, {2560, 1080}};

} // namespace

class TileGeometryTest : public QObject {
    Q_OBJECT
private slots:
    void knownCells_data() {
        QTest::addColumn<QVector<QRect>>("actual");
        QTest::addColumn<QVector<QRect>>("expected");
        QTest::newRow("grid 1 at 1280x720") << gridRects(1, 1280, 720) << QVector<QRect>{{0, 0, 1280, 720}};
        QTest::newRow("grid 4 at 1280x720")
            << gridRects(4, 1280, 720)
            << QVector<QRect>{{0, 0, 640, 360}, {640, 0, 640, 360}, {0, 360, 640, 360}, {640, 360, 640, 360}};
        QTest::newRow("grid 5 at 1280x720")
            << gridRects(5, 1280, 720)
            << QVector<QRect>{{0, 119, 426, 240}, {426, 119, 426, 240}, {853, 119, 426, 240}, {0, 359, 426, 240},
                              {426, 359, 426, 240}};
        QVector<QRect> nine;
        for (int y : {0, 240, 480}) {
            for (int x : {0, 426, 852}) {
                nine << QRect(x, y, 426, 240);
            }
        }
        QTest::newRow("grid 9 at 1280x720") << gridRects(9, 1280, 720) << nine;
        QTest::newRow("grid 6 at 1600x900")
            << gridRects(6, 1600, 900)
            << QVector<QRect>{{0, 150, 533, 300},   {533, 150, 533, 300}, {1066, 150, 533, 300},
                              {0, 450, 533, 300},   {533, 450, 533, 300}, {1066, 450, 533, 300}};
        QTest::newRow("grid 2 at 1280x720")
            << gridRects(2, 1280, 720) << QVector<QRect>{{0, 180, 640, 360}, {640, 180, 640, 360}};
        // A short area: the two cells are taller than it and start above it.
        QTest::newRow("grid 2 at 1280x300")
            << gridRects(2, 1280, 300) << QVector<QRect>{{0, -30, 640, 360}, {640, -30, 640, 360}};
        // A narrow area: the four cells take half the width each and leave 16:9.
        QTest::newRow("grid 4 at 800x720")
            << gridRects(4, 800, 720)
            << QVector<QRect>{{0, 0, 400, 360}, {400, 0, 400, 360}, {0, 360, 400, 360}, {400, 360, 400, 360}};
        QTest::newRow("focus 2 at 1280x720")
            << focusRects(2, 1280, 720, false) << QVector<QRect>{{0, 0, 1280, 720}, {975, 24, 280, 157}};
        QTest::newRow("focus 2 at 1280x720, local user first")
            << focusRects(2, 1280, 720, true) << QVector<QRect>{{975, 24, 280, 157}, {0, 0, 1280, 720}};
        QTest::newRow("focus 2 at 1600x900")
            << focusRects(2, 1600, 900, false) << QVector<QRect>{{0, 0, 1600, 900}, {1215, 24, 360, 202}};
        QTest::newRow("focus 4 at 1280x720")
            << focusRects(4, 1280, 720, false)
            << QVector<QRect>{{0, 0, 1152, 720}, {1155, 252, 125, 70}, {1155, 325, 125, 70}, {1155, 398, 125, 70}};
        QTest::newRow("focus 1") << focusRects(1, 1280, 720, false) << QVector<QRect>{{0, 0, 1280, 720}};
        QTest::newRow("focus 0") << focusRects(0, 1280, 720, false) << QVector<QRect>{};
        QTest::newRow("focus 7") << focusRects(7, 1280, 720, false) << QVector<QRect>{};
        QTest::newRow("grid 0") << gridRects(0, 1280, 720) << QVector<QRect>{};
        QTest::newRow("grid 10") << gridRects(10, 1280, 720) << QVector<QRect>{};
        QTest::newRow("grid of an empty area") << gridRects(4, 0, 0) << QVector<QRect>{};
    }
    void knownCells() {
        QFETCH(QVector<QRect>, actual);
        QFETCH(QVector<QRect>, expected);
        QCOMPARE(actual, expected);
    }

    // Every page size over every area: k cells of one size, 16:9 where the area allows it, rows
    // top to bottom and cells left to right, inside the area for the common shapes.
    void everyPageSize_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<QSize>("area");
        for (int k = 1; k <= 9; ++k) {
            for (const QSize& area : kAreas) {
                QTest::addRow("k=%d %dx%d", k, area.width(), area.height()) << k << area;
            }
        }
    }
    void everyPageSize() {
        QFETCH(int, k);
        QFETCH(QSize, area);
        const QVector<QRect> cells = gridRects(k, area.width(), area.height());
        QCOMPARE(cells.size(), k);
        for (const QRect& c : cells) {
            QCOMPARE(c.size(), cells.first().size());
        }
        if (k == 1) {
            QCOMPARE(cells.first(), QRect(QPoint(0, 0), area));
            return;
        }
        const double ratio = double(cells.first().width()) / cells.first().height();
        const bool narrowFour = k == 4 && area.height() * 16.0 / 9.0 > area.width();
        if (!narrowFour) {
            QVERIFY2(qAbs(ratio - 16.0 / 9.0) < 0.02, qPrintable(QString::number(ratio)));
        }
        for (int i = 1; i < cells.size(); ++i) {
            const QRect& a = cells.at(i - 1);
            const QRect& b = cells.at(i);
            QVERIFY(b.y() > a.y() || (b.y() == a.y() && b.x() > a.x()));
        }
        // 4 and 9 are centred horizontally.
        if (k == 4 || k == 9) {
            const int left = cells.first().x();
            const int right = area.width() - (cells.at(k == 4 ? 1 : 2).x() + cells.first().width());
            QVERIFY2(qAbs(left - right) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(left).arg(right)));
        }
        // 5 to 8 put the last column against the right edge.
        if (k >= 5 && k <= 8) {
            QCOMPARE(cells.first().x(), 0);
            QVERIFY(qAbs(cells.at(2).right() + 1 - area.width()) <= 1);
        }
    }

    // The focus arrangement for 3 to 6 tiles: a large view of 1.6 H, a column centred on its
    // right with 3-pixel gaps.
    void focusColumn_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QSize>("area");
        for (int n = 3; n <= 6; ++n) {
            for (const QSize& area : kAreas) {
                QTest::addRow("n=%d %dx%d", n, area.width(), area.height()) << n << area;
            }
        }
    }
    void focusColumn() {
        QFETCH(int, n);
        QFETCH(QSize, area);
        const QVector<QRect> r = focusRects(n, area.width(), area.height(), false);
        QCOMPARE(r.size(), n);
        const int mainW = int(area.height() * 1.6);
        QCOMPARE(r.first(), QRect(0, 0, mainW, area.height()));
        for (int i = 1; i < n; ++i) {
            QCOMPARE(r.at(i).x(), mainW + 3);
            QCOMPARE(r.at(i).width(), area.width() - mainW - 3);
            if (i > 1) {
                QCOMPARE(r.at(i).y(), r.at(i - 1).y() + r.at(i - 1).height() + 3);
            }
        }
        if (area.width() >= mainW + 3) {
            const int top = r.at(1).y();
            const int bottom = area.height() - (r.last().y() + r.last().height());
            QVERIFY(qAbs(top - bottom) <= 1);
        } else {
            // Narrower than the large view: the column has no room and its tiles are empty.
            QVERIFY(r.at(1).isEmpty());
        }
    }
};

QTEST_APPLESS_MAIN(TileGeometryTest)
#include "tile_geometry_test.moc"
