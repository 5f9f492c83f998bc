/*
 * Turns a tile count and an area size into pixel rectangles, keeping no state between calls. Sizes
 * are mostly worked out in doubles and cut to whole pixels as the rectangles are built, so a gap
 * of a pixel can show between neighbours. The order of the result matters as much as the sizes,
 * because callers pair rectangles with tiles by index.
 */
#include "media/layout/tile_geometry.h"

namespace kelo {
namespace tiles {

namespace {

constexpr double kRatio = 16.0 / 9.0;

// Cuts toward zero: 426.67 gives 426 and -30.5 gives -30.
int trunc(double v) { return static_cast<int>(v); }

} // namespace

QVector<QRect> gridRects(int k, int width, int height) {
    QVector<QRect> cells;
    if (width <= 0 || height <= 0) {
        return cells;
    }
    const double W = width;
    const double H = height;
    double w = 0;
    double h = 0;
    switch (k) {
    case 1:
        cells << QRect(0, 0, width, height);
        break;
    case 2: {
        // The height is not limited: a cell may be taller than the area, y then being negative.
        w = W * 0.5;
        h = w / kRatio;
        // At 1280x720 a cell is 640x360 and y is 180; at 1280x300 the cell stays 360 high and y is
        // -30.
        const int y = trunc((H - h) * 0.5);
        cells << QRect(0, y, trunc(w), trunc(h)) << QRect(trunc(w), y, trunc(w), trunc(h));
        break;
    }
    case 3: {
        w = W * 0.5;
        h = w / kRatio;
        // Two rows must fit. At 1280x600 a half-width cell is 360 high and 720 > 600, so it
        // becomes 300 high and 533 wide, while the second column still starts at 640.
        if (h + h > H) {
            h = H * 0.5;
            w = h * kRatio;
        }
        const QSize s(trunc(w), trunc(h));
        cells << QRect(QPoint(0, 0), s) << QRect(QPoint(trunc(W * 0.5), 0), s)
              << QRect(QPoint(0, trunc(H * 0.5)), s);
        break;
    }
    case 4: {
        h = H * 0.5;
        w = h * kRatio;
        // At 1000x720 w starts at 640 and 1280 > 1000, so the cells become 500x360.
        if (w + w > W) {
            w = width / 2; // integer halving; the height stays, so the cells leave 16:9
        }
        const QSize s(trunc(w), trunc(h));
        const int x0 = trunc((W - (w + w)) * 0.5);
        const int x1 = trunc(W * 0.5);
        cells << QRect(QPoint(x0, 0), s) << QRect(QPoint(x1, 0), s) << QRect(QPoint(x0, s.height()), s)
              << QRect(QPoint(x1, s.height()), s);
        break;
    }
    case 5: {
        w = W / 3;
        h = w / kRatio;
        if (h > H * 0.5) {
            h = H * 0.5;
            w = h * kRatio;
        }
        const QSize s(trunc(w), trunc(h));
        const int y0 = trunc((H - (h + h)) * 0.5);
        const int y1 = trunc(y0 + h);
        // Columns two and three are measured from the right edge, so spare width gathers after the
        // first column: at 1920x600 the cells are 533 wide and start at 0, 853 and 1386.
        const int x1 = trunc(W - (w + w));
        const int x2 = trunc(W - w);
        cells << QRect(QPoint(0, y0), s) << QRect(QPoint(x1, y0), s) << QRect(QPoint(x2, y0), s)
              << QRect(QPoint(0, y1), s) << QRect(QPoint(x1, y1), s);
        break;
    }
    case 6:
    case 7:
    case 8:
    case 9: {
        h = H / 3;
        w = h * kRatio;
        // At 1260x720 the first try is 426.67 wide against a third of 420, so h drops from 240 to
        // 230 and w to 408.89.
        if (w > W / 3) {
            h = H / 3 - 10; // one step only: a still narrower area gives overlapping cells
            w = h * kRatio;
        }
        const QSize s(trunc(w), trunc(h));
        const int cw = s.width();
        if (k == 9) {
            const int x0 = trunc((W - w * 3) * 0.5);
            const int x1 = trunc(x0 + w);
            const int x2 = trunc(x1 + w);
            const int y0 = trunc((H - h * 3) * 0.5);
            const int y1 = trunc(y0 + h);
            const int y2 = trunc(h + h + y0);
            for (int y : {y0, y1, y2}) {
                for (int x : {x0, x1, x2}) {
                    cells << QRect(QPoint(x, y), s);
                }
            }
            break;
        }
        const int y0 = k == 6 ? trunc((H - (h + h)) * 0.5) : trunc((H - h * 3) * 0.5);
        const int y1 = trunc(y0 + h);
        // The third column sticks to the right edge, unlike the centred block of nine: at 1260x720
        // the columns start at 0, 408 and 851.
        const int x2 = trunc(W - w);
        cells << QRect(QPoint(0, y0), s) << QRect(QPoint(cw, y0), s) << QRect(QPoint(x2, y0), s)
              << QRect(QPoint(0, y1), s) << QRect(QPoint(cw, y1), s) << QRect(QPoint(x2, y1), s);
        if (k >= 7) {
            const int y2 = trunc(h + h + y0);
            cells << QRect(QPoint(0, y2), s);
            if (k == 8) {
                cells << QRect(QPoint(cw, y2), s);
            }
        }
        break;
    }
    default:
        break;
    }
    return cells;
}

QVector<QRect> focusRects(int n, int width, int height, bool smallFirst) {
    QVector<QRect> rects;
    // Only the count is checked; unlike the grid, an empty area still yields n rectangles.
    if (n <= 0 || n > 6) {
        return rects;
    }
    const QRect full(0, 0, width, height);
    if (n == 1) {
        rects << full;
        return rects;
    }
    if (n == 2) {
        // At 1280x720 the small picture is 280x157 at (975, 24), lying over the full view.
        const double th = static_cast<double>(height - 90) * 0.25;
        const double tw = th * kRatio;
        const QRect small(trunc((width - 1) - tw - 24), 24, trunc(tw), trunc(th));
        if (smallFirst) {
            rects << small << full;
        } else {
            rects << full << small;
        }
        return rects;
    }
    const int mainW = trunc(height * 1.6);
    const int stripW = width - mainW - 3;
    const int th = trunc(stripW / kRatio);
    rects << QRect(0, 0, mainW, height);
    // Centres the column of n - 1 tiles and n - 2 gaps of 3. For n = 3 at 1280x720, stripW is 125
    // and th 70, so y is (-3 - 140 + 720) / 2 = 288 and the next tile starts at 361.
    int y = ((2 - n) * 3 - (n - 1) * th + height) / 2;
    for (int i = 1; i < n; ++i) {
        // A negative strip width (an area narrower than 1.6 H + 3) leaves these tiles empty.
        rects << QRect(mainW + 3, y, stripW, th);
        y += th + 3;
    }
    return rects;
}

} // namespace tiles
} // namespace kelo
