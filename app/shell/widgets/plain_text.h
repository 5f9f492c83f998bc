// Text the program did not write (members' names, chat, texts from the servers) shown as it was
// written. Qt takes a label's or a tooltip's text that looks like markup (Qt::mightBeRichText)
// for rich text: a name such as "<h1>x</h1>" would come out as a heading, and an <img> tag would
// have Qt load a file by its path. A label holding such text is set to Qt::PlainText; a tooltip,
// which has no such switch, takes its text through toolTip() below.
#pragma once

#include <QString>

namespace kelo {
namespace plaintext {

// A tooltip that shows text exactly as written. Text that Qt would take for markup comes back
// escaped inside a paragraph that keeps its spaces and line breaks (and does not wrap, as a
// plain tooltip does not); any other text, the empty text included, comes back unchanged.
QString toolTip(const QString& text);

} // namespace plaintext
} // namespace kelo
