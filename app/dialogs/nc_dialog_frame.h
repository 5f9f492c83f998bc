// The rounded, softly shadowed face that the program's small dialogs paint under their content.
#pragma once

class QPainter;

namespace kelo {

// Fills a rounded rectangle of width x height at (5, 5) in (248, 248, 248), then draws five
// outlines around it, each one pixel further out and fainter, as its shadow.
void paintDialogFrame(QPainter& painter, int width, int height);
// The alpha of the shadow outline i (0 the innermost).
int dialogShadowAlpha(int i);

} // namespace kelo
