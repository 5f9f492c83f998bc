// The program's questions (its message boxes) in front of its own windows.
//
// A window manager keeps a dialog above the windows of its program. A desktop without one
// stacks windows only as the program maps and raises them, so a window shown or raised after a
// question (the home window coming back once a meeting is left) would cover it, and the question
// would wait unseen behind it. Each question kept here is raised again whenever another window
// of the program is shown or raised; the latest question shown ends on top. Popups, tool windows
// and windows that stay on top of everything are left above the questions.
// GUI thread only.
#pragma once

class QWidget;

namespace kelo {
namespace widgets {

// Keeps question (a top-level dialog) in front of the program's windows for as long as it lives.
void keepInFront(QWidget* question);

} // namespace widgets
} // namespace kelo
