// What every Kelo process with widgets sets up once, after its QApplication exists: the compiled-in
// resources, the program's Chinese catalogue with Qt's own, one widget style and the interface font.
#pragma once

class QApplication;
class QStyle;

namespace kelo {

// Makes the program's pictures, style sheets and catalogue reachable under ":/".
void initResources();
// Installs the program's catalogue and Qt's Chinese catalogue (from Qt's translations folder);
// returns false when the program's own catalogue could not be loaded.
bool installTranslations(QApplication& app);
// The program's widget style: Fusion, except that a push button with a fully transparent face
// paints no face at all.
QStyle* createStyle();
// Resources, catalogues, that style (the same look on every desktop) and the theme font
// as the application font.
bool setupApplication(QApplication& app);

} // namespace kelo
