// How much of the log the logger copies to standard error when InitInfo::echo is on: the lines
// up to this level (1 ERROR .. 5 VERBOSE; 5, every written line, unless set). A program keeps its
// terminal to errors and warnings with 2, while its file still gets every line of its level.
#pragma once

namespace xlog {

// Holds for the current run and the later ones until set again; any thread.
void setEchoLevel(int level);
int echoLevel();

// The terminal's share of the echoed warnings and errors, for a program whose terminal must stay
// readable while its libraries log a warning per packet: at most `count` warning lines a minute
// (of different messages) reach standard error, and an error like one shown less than a minute
// ago (the same text apart from its numbers) is held back. What is held back is counted; each
// count goes out as one line once its minute is over (or the run ends). The file still gets every
// line. 0, the default: every echoed line goes out. Holds like the echo level; any thread.
void setEchoWarningsPerMinute(int count);
int echoWarningsPerMinute();

} // namespace xlog
