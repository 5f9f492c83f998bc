// PinyinInitials: Chinese text to pinyin through the GB2312 code page: the initial letter of the
// first character, the initials of all characters, or the full syllables. Each character is
// encoded with Qt's "gb2312" codec (or, where Qt has none, with the GB2312 code-point table built
// with the program) and its code looked up in an initial-letter table over GB2312 code ranges and a
// syllable table over qu-wei numbers (row x 100 + column). Pure functions, any thread.
#pragma once

#include <QString>

#include <cstdint>

class PinyinInitials {
public:
    // The initial letter of the GB2312 code, the code itself for ASCII, else 0.
    static char letterOfCode(uint16_t code);
    // The initial of the text's first character; empty for an empty text or a character without one.
    static QString firstLetter(const QString& text);
    // The initials of all characters; ASCII passes through, anything else without an initial is dropped.
    static QString initials(const QString& text);
    // The syllable of the qu-wei number, upper case without tones; empty when none is known.
    static QString syllableOfCode(int quwei);
    // The first letters of the syllables of all characters (only two-byte GB2312 characters count).
    static QString syllableInitials(const QString& text);
    // The syllables of all characters, joined without separator.
    static QString fullPinyin(const QString& text);

    // Whether Qt's "gb2312" codec is present (else the built-in code-point table encodes).
    static bool hasCodec();
    // The GB2312 encoding of one UTF-16 unit: 1 byte (ASCII), 2 bytes, or empty when it has none.
    static QByteArray encode(QChar c);
    // The same from the built-in code-point table alone (Chinese characters of levels 1 and 2).
    static QByteArray encodeWithTable(QChar c);
};
