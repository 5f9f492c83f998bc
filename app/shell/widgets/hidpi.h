// The "@2x" picture rule of the widget set: on a high-density screen a ".png" picture is replaced
// by the file of the same name ending in "@2x.png" when that file can be read.
#pragma once

#include <QString>

namespace kelo {
namespace hidpi {

// The primary screen's device pixel ratio (1.0 without a screen).
qreal screenRatio();
// That ratio truncated to an integer: 1.5 gives 1.
int screenRatioInt();
// The path with every ".png" replaced by "@2x.png".
QString doublePath(const QString& path);
// Whether an image reader that decides the format from the content can read the file.
bool canRead(const QString& path);

} // namespace hidpi
} // namespace kelo
