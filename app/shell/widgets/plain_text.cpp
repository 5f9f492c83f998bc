#include "shell/widgets/plain_text.h"

#include <QTextDocument>

#include <algorithm>
#include <iterator>
#include <vector>

namespace kelo {
namespace plaintext {

namespace {

constexpr ushort kLre = 0x202A;
constexpr ushort kRle = 0x202B;
constexpr ushort kPdf = 0x202C;
constexpr ushort kLro = 0x202D;
constexpr ushort kRlo = 0x202E;
constexpr ushort kLri = 0x2066;
constexpr ushort kRli = 0x2067;
constexpr ushort kFsi = 0x2068;
constexpr ushort kPdi = 0x2069;

bool opensEmbedding(ushort c) { return c == kLre || c == kRle || c == kLro || c == kRlo; }
bool opensIsolate(ushort c) { return c == kLri || c == kRli || c == kFsi; }

// A character that ends a paragraph for the bidirectional algorithm (and with it every open
// embedding, override and isolate).
bool endsParagraph(QChar c) { return c.direction() == QChar::DirB; }

// Whether the text can change the order of text around it: it holds a right-to-left letter, an
// Arabic digit, a direction control or a paragraph separator. Surrogate pairs are read as one
// character (the right-to-left scripts past the first plane).
bool mayReorder(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        uint code = text.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        switch (QChar::direction(code)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirB:
        case QChar::DirLRE:
        case QChar::DirRLE:
        case QChar::DirLRO:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

QString toolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString isolated(const QString& text) {
    if (!mayReorder(text)) {
        return text;
    }
    QString out;
    out.reserve(text.size() + 2);
    out += QChar(kFsi);
    int openIsolates = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (endsParagraph(c)) {
            // The separator ends the isolates with the paragraph: each paragraph gets its own.
            out += QString(openIsolates + 1, QChar(kPdi));
            out += c;
            out += QChar(kFsi);
            openIsolates = 0;
            continue;
        }
        if (opensIsolate(u)) {
            ++openIsolates;
        } else if (u == kPdi) {
            if (openIsolates == 0) {
                continue;
            }
            --openIsolates;
        }
        out += c;
    }
    // The isolates the text left open are closed first, so the last one closes the wrapper.
    out += QString(openIsolates + 1, QChar(kPdi));
    return out;
}

QString closedDirections(const QString& text) {
    // The open embeddings (false) and isolates (true), innermost last, as the bidirectional
    // algorithm keeps them: a PDF closes the innermost embedding, never an isolate; a PDI closes
    // the innermost isolate and every embedding opened inside it; a paragraph ends them all.
    std::vector<bool> open;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (opensEmbedding(u)) {
            open.push_back(false);
        } else if (opensIsolate(u)) {
            open.push_back(true);
        } else if (u == kPdf) {
            if (!open.empty() && !open.back()) {
                open.pop_back();
            }
        } else if (u == kPdi) {
            const auto isolate = std::find(open.rbegin(), open.rend(), true);
            if (isolate != open.rend()) {
                open.erase(std::prev(isolate.base()), open.end());
            }
        } else if (endsParagraph(c)) {
            open.clear();
        }
    }
    if (open.empty()) {
        return text;
    }
    QString out = text;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        out += QChar(*it ? kPdi : kPdf);
    }
    return out;
}

} // namespace plaintext
} // namespace kelo
