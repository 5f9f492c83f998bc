// The rounded, softly shadowed face that the program's small dialogs paint under their content.
#pragma once

#include <QRegion>

class QPainter;
class TranslucentWindow;
class QWidget;

namespace kelo {

// The face of a width x height dialog face at (5, 5): what the dialog is cut to where no
// compositor runs.
QRegion dialogFace(int width, int height);
// Follows the compositor for dialog, whose face is width x height at (5, 5): without one the
// dialog is cut to its face (dialogFace), so that no black frame shows around it.
TranslucentWindow* followCompositor(QWidget* dialog, int width, int height);
// Fills a rounded rectangle of width x height at (5, 5) in (248, 248, 248), then draws five
// outlines around it, each one pixel further out and fainter, as its shadow. Without a
// compositor the face fills exactly the pixels of translucency's cut.
void paintDialogFrame(QPainter& painter, int width, int height, const TranslucentWindow* translucency);
// The alpha of the shadow outline i (0 the innermost).
int dialogShadowAlpha(int i);

} // namespace kelo
