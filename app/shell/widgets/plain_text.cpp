#include "shell/widgets/plain_text.h"

#include <QTextDocument>

namespace kelo {
namespace plaintext {

QString toolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace plaintext
} // namespace kelo
