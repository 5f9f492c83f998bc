// The rectangles of the tile layouts as plain functions of the area's size: the grid of k equal
// cells of a page, and the focus arrangement (one large view with a column of small tiles on the
// right, or a full view with a small picture in the top-right corner for two tiles). The layout
// widget gives rectangle i to its i-th displayed tile.
#pragma once

#include <QRect>
#include <QVector>

namespace kelo {
namespace tiles {

// The k cells of a page of width x height, row by row; none for k outside 1..9 or an empty area.
QVector<QRect> gridRects(int k, int width, int height);

// The focus arrangement for n tiles; none for n of 0 or above 6. With two tiles the small
// picture comes first when smallFirst is set (the local user's tile leads the display), else
// the full view comes first.
QVector<QRect> focusRects(int n, int width, int height, bool smallFirst);

} // namespace tiles
} // namespace kelo
