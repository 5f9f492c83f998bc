// How much of the log the logger copies to standard error when InitInfo::echo is on: the lines
// up to this level (1 ERROR .. 5 VERBOSE; 5, every written line, unless set). A program keeps its
// terminal to errors and warnings with 2, while its file still gets every line of its level.
#pragma once

namespace xlog {

// Holds for the current run and the later ones until set again; any thread.
void setEchoLevel(int level);
int echoLevel();

} // namespace xlog
