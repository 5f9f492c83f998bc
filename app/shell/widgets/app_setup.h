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
// The C library's allocator gives every block of kLargeBlockBytes or more back to the system
// when it is freed. Left to itself, glibc raises that limit to the largest block freed so far
// (up to 32 MiB): after the first meeting's tiles went, pictures, tile stores and codec buffers
// of every later meeting came from its heaps, which keep what is freed, and the program grew
// by some 10 MB with each meeting and each page of tiles.
constexpr unsigned long kLargeBlockBytes = 128 * 1024;
// It also keeps its heaps to kHeapArenas: left to itself, glibc gives threads up to 8 heaps per
// core, each keeping what its threads freed, and with the players, decoders and links that come
// and go at each page change the program held some 17 MB free in its heaps after a few trips
// through the pages of a meeting of 9 (5 MB with four heaps).
constexpr int kHeapArenas = 4;
void returnLargeBlocks();
// Gives the heaps' free pages back to the system, after a change that freed much at once (the
// players, decoders and tiles of a page of the meeting, or the whole meeting once it is left and
// its window freed): the heaps keep what they freed, and their free pages between blocks in use
// stay with the program otherwise.
void returnFreeMemory();
// Resources, catalogues, that style (the same look on every desktop), the theme font as the
// application font, and the allocator's limit above.
bool setupApplication(QApplication& app);

} // namespace kelo
