// Text the program did not write (members' names, chat, texts from the servers) shown as it was
// written. Qt takes a label's or a tooltip's text that looks like markup (Qt::mightBeRichText)
// for rich text: a name such as "<h1>x</h1>" would come out as a heading, and an <img> tag would
// have Qt load a file by its path. A label holding such text is set to Qt::PlainText; a tooltip,
// which has no such switch, takes its text through toolTip() below.
// Such text may also hold Unicode direction controls (an override such as U+202E, embeddings,
// isolates) that would run on past its end: set into a text of the program's ("【%1】退出会议",
// "name: message"), a name ending in an open override would reverse the words after it. Text
// set into other text goes through isolated(); text cut short goes through closedDirections().
#pragma once

#include <QString>

namespace kelo {
namespace plaintext {

// A tooltip that shows text exactly as written. Text that Qt would take for markup comes back
// escaped inside a paragraph that keeps its spaces and line breaks (and does not wrap, as a
// plain tooltip does not); any other text, the empty text included, comes back unchanged.
QString toolTip(const QString& text);

// Outside text to be set into other text, as a directional isolate: wrapped in FIRST STRONG
// ISOLATE (U+2068) ... POP DIRECTIONAL ISOLATE (U+2069) (each paragraph of it, when it holds a
// paragraph separator), so that every override, embedding and isolate it opens ends with it,
// and the text around it keeps its order and its own direction. Its characters are kept as they
// are and keep their own order inside (right-to-left names show as they should); only a POP
// DIRECTIONAL ISOLATE that closes nothing of its own is dropped, as it would end the isolate
// early, and the isolates the text leaves open are closed before the wrapper's end. Text with
// no right-to-left character, Arabic digit or direction control (and so no effect on the text
// around it) comes back unchanged, the empty text included.
QString isolated(const QString& text);

// The text followed by the closing controls (POP DIRECTIONAL FORMATTING, POP DIRECTIONAL
// ISOLATE) of every embedding, override and isolate still open at its end: for a text that was
// cut short (elided), which may have lost the closing control of an isolate made by isolated().
QString closedDirections(const QString& text);

} // namespace plaintext
} // namespace kelo
