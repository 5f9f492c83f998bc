// Ending a window that may be asking the user something.
//
// A window's question is a modal loop run inside one of its own slots. When the window is ended
// from within that loop (the meeting ends under "join the new meeting?", a join finishes under
// "stop joining?") and freed there, the slot goes on in a freed object once the question returns.
// endWindowLater turns the window's open questions down and frees it only once the event loop is
// back at its top level.
#pragma once

class QWidget;

namespace kelo {
namespace widgets {

// Rejects the window's visible dialogs (its questions, answered "no"), then frees the window:
// deleteLater at once when no modal loop runs, else as soon as the event loop is back at its top
// level. The caller has hidden or closed it and forgotten it.
void endWindowLater(QWidget* window);

} // namespace widgets
} // namespace kelo
