/*
 * Turns text into pinyin one UTF-16 unit at a time. Each unit is encoded to GB2312 bytes, which
 * then take one of two ways: as a 16-bit code into the initial-letter ranges, or as a qu-wei
 * number into the syllable tables. A unit that cannot be encoded becomes empty bytes and then 0,
 * for which both lookups find nothing, so it drops out of the result without an error.
 */
#include "meeting/members/pinyin_initials.h"

#include <QDebug>
#include <QTextCodec>

#include <algorithm>
#include <iterator>

#include "pinyin_tables.inc"

namespace {

struct LetterRange {
    char letter;
    uint16_t first;
    uint16_t last;
};

// Level 1 of GB2312 in pinyin order: each initial's codes, without gaps from 0xB0A1 to 0xD7F9.
constexpr LetterRange kLetterRanges[] = {
    {'A', 0xB0A1, 0xB0C4}, {'B', 0xB0C5, 0xB2C0}, {'C', 0xB2C1, 0xB4ED}, {'D', 0xB4EE, 0xB6E9},
    {'E', 0xB6EA, 0xB7A1}, {'F', 0xB7A2, 0xB8C0}, {'G', 0xB8C1, 0xB9FD}, {'H', 0xB9FE, 0xBBF6},
    {'J', 0xBBF7, 0xBFA5}, {'K', 0xBFA6, 0xC0AB}, {'L', 0xC0AC, 0xC2E7}, {'M', 0xC2E8, 0xC4C2},
    {'N', 0xC4C3, 0xC5B5}, {'O', 0xC5B6, 0xC5BD}, {'P', 0xC5BE, 0xC6D9}, {'Q', 0xC6DA, 0xC8BA},
    {'R', 0xC8BB, 0xC8F5}, {'S', 0xC8F6, 0xCBF9}, {'T', 0xCBFA, 0xCDD9}, {'W', 0xCDDA, 0xCEF3},
    {'X', 0xCEF4, 0xD1B8}, {'Y', 0xD1B9, 0xD4D0}, {'Z', 0xD4D1, 0xD7F9},
};

QTextCodec* gbCodec() { return QTextCodec::codecForName("gb2312"); }

// The qu-wei number of a two-byte encoding whose bytes are both 0xA1 or more, else 0.
int quweiOf(const QByteArray& bytes) {
    if (bytes.size() != 2) return 0;
    const int b1 = static_cast<unsigned char>(bytes[0]);
    const int b2 = static_cast<unsigned char>(bytes[1]);
    if (b1 < 0xA1 || b2 < 0xA1) return 0;
    // The lead byte gives the row and the trail byte the column: 0xB0A1 is row 16, column 1, so
    // 1601.
    return (b1 - 160) * 100 + (b2 - 160);
}

uint16_t codeOf(const QByteArray& bytes) {
    if (bytes.size() == 1) return static_cast<unsigned char>(bytes[0]);
    if (bytes.size() == 2) {
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[0]) * 256 + static_cast<unsigned char>(bytes[1]));
    }
    return 0;
}

QString syllablesOf(const QString& text, bool firstLetterOnly) {
    QString out;
    for (const QChar c : text) {
        const QString syllable = PinyinInitials::syllableOfCode(quweiOf(PinyinInitials::encode(c)));
        // ASCII has one byte and so number 0, which has no syllable; Latin letters and digits are
        // therefore left out here, while initials() keeps them.
        if (syllable.isEmpty()) continue;
        out += firstLetterOnly ? syllable.left(1) : syllable;
    }
    return out;
}

} // namespace

bool PinyinInitials::hasCodec() { return gbCodec() != nullptr; }

QByteArray PinyinInitials::encode(QChar c) {
    if (c.unicode() < 0x80) return QByteArray(1, static_cast<char>(c.unicode()));
    if (QTextCodec* codec = gbCodec()) {
        // Without this flag the codec would write a question mark for a character it lacks, and
        // that would pass as ASCII. A NUL in the result can only mean failure, since U+0000 was
        // returned above.
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        const QByteArray bytes = codec->fromUnicode(&c, 1, &state);
        if (state.invalidChars > 0 || bytes.isEmpty() || bytes.contains('\0')) return QByteArray();
        return bytes;
    }
    return encodeWithTable(c);
}

QByteArray PinyinInitials::encodeWithTable(QChar c) {
    if (c.unicode() < 0x80) return QByteArray(1, static_cast<char>(c.unicode()));
    const auto* begin = std::begin(pinyin_tables::kCodePoints);
    const auto* end = std::end(pinyin_tables::kCodePoints);
    // The binary search needs the table sorted by rising code point. It stops at the first entry
    // not below the character, hence the check for an exact match after it.
    const auto* found = std::lower_bound(begin, end, c.unicode(), [](const pinyin_tables::CodePoint& entry, ushort u) {
        return entry.unicode < u;
    });
    if (found == end || found->unicode != c.unicode()) return QByteArray();
    QByteArray bytes(2, '\0');
    bytes[0] = static_cast<char>(found->gb >> 8);
    bytes[1] = static_cast<char>(found->gb & 0xFF);
    return bytes;
}

char PinyinInitials::letterOfCode(uint16_t code) {
    for (const LetterRange& range : kLetterRanges) {
        if (code >= range.first && code <= range.last) return range.letter;
    }
    // The ranges start at 0xB0A1, so ASCII cannot fall into one: 0x41 stays A, while 0xB0C5
    // becomes B.
    if (code <= 0x7F) return static_cast<char>(code);
    return 0;
}

QString PinyinInitials::firstLetter(const QString& text) {
    if (text.isEmpty()) return QString();
    const QByteArray bytes = encode(text.at(0));
    if (bytes.size() != 1 && bytes.size() != 2) {
        // This only logs; the empty encoding goes on as code 0 and yields an empty string.
        qDebug() << "unknown word";
    }
    const char letter = letterOfCode(codeOf(bytes));
    return letter == 0 ? QString() : QString(QLatin1Char(letter));
}

QString PinyinInitials::initials(const QString& text) {
    QString out;
    for (const QChar c : text) {
        const char letter = letterOfCode(codeOf(encode(c)));
        if (letter != 0) out += QLatin1Char(letter);
    }
    return out;
}

QString PinyinInitials::syllableOfCode(int quwei) {
    using namespace pinyin_tables;
    // Level 2 numbers are found by binary search, so kLevel2 must be sorted by number; level 1
    // numbers share a syllable over inclusive runs. The upper bound 5589 below is the qu-wei form
    // of 0xD7F9.
    if (quwei >= 5601 && quwei <= 8794) {
        const auto* begin = std::begin(kLevel2);
        const auto* end = std::end(kLevel2);
        const auto* found = std::lower_bound(begin, end, quwei, [](const Entry& entry, int q) { return entry.quwei < q; });
        if (found != end && found->quwei == quwei) return QString::fromUtf8(kSyllables[found->syllable]);
        return QString();
    }
    if (quwei >= 1601 && quwei <= 5589) {
        for (const Run& run : kLevel1Runs) {
            if (quwei >= run.first && quwei <= run.last) return QString::fromUtf8(kSyllables[run.syllable]);
        }
    }
    return QString();
}

QString PinyinInitials::syllableInitials(const QString& text) { return syllablesOf(text, true); }

QString PinyinInitials::fullPinyin(const QString& text) { return syllablesOf(text, false); }
