#!/usr/bin/env python3
"""Writes the pinyin tables of GB2312 as C++ source, from the Unihan database (Debian's
unicode-data package): the GB2312 code of each character (kIRG_GSource "G0-") and its readings
(kMandarin first, then the dictionaries' readings).

Level 1 (qu-wei 1601-5589) is in pinyin order: the table is a list of runs, one per syllable, the
reading of each character chosen among its readings so that the order holds. Level 2 (5601-8794)
lists each character that has a reading under its first reading. Syllables are upper case without
tones; lüe and nüe are written LUE and NUE, lü and nü of level 2 are written "Lü" and "Nǖ", and
level 1 counts lü and nü under LU and NU, where GB2312 puts them.

The rows of our own table written down below hold over what Unihan gives: level-2 characters
whose Unihan reading differs (6328 呒 reads "M", not "WU") take the written syllable, and the
written level-1 runs are checked, the tables not written when one does not hold.

usage: pinyin_tables.py <Unihan folder> <output .inc>
"""
import bz2
import os
import sys
import unicodedata


# Level-1 runs of our table as written: (first, last, syllable).
WRITTEN_RUNS = [
    (1601, 1602, "A"), (1603, 1615, "AI"), (1616, 1624, "AN"), (1625, 1627, "ANG"), (1628, 1636, "AO"),
    (1637, 1654, "BA"), (5566, 5573, "ZU"), (5574, 5575, "ZUAN"), (5576, 5579, "ZUI"), (5580, 5581, "ZUN"),
    (5582, 5589, "ZUO"),
]
# Level-2 rows of our table as written: qu-wei -> syllable.
WRITTEN_LEVEL2 = {
    5601: "CHU", 5603: "WU", 5604: "GAI", 5605: "NIAN", 5634: "MI", 5635: "BEI", 6328: "M", 6437: "N",
    8793: "HAN", 8794: "ZHA",
}


def open_unihan(folder, name):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return open(path, encoding="utf-8")
    return bz2.open(path + ".bz2", "rt", encoding="utf-8")


def plain(reading):
    """A reading without tone marks, lower case, keeping ü."""
    out = []
    for ch in unicodedata.normalize("NFD", reading.strip().lower()):
        if unicodedata.combining(ch) and ch != "\u0308":
            continue
        out.append(ch)
    return unicodedata.normalize("NFC", "".join(out))


def collation(syllable):
    """GB2312's order of syllables: ü counts as u."""
    return syllable.replace("ü", "u")


def level1_text(syllable):
    s = syllable.replace("üe", "ue").replace("ü", "u")
    return s.upper()


def level2_text(syllable):
    if syllable == "lü":
        return "Lü"
    if syllable == "nü":
        return "N\u01d6"
    return syllable.replace("üe", "ue").upper()


def main():
    folder, output = sys.argv[1], sys.argv[2]
    gb = {}  # code point -> qu-wei
    with open_unihan(folder, "Unihan_IRGSources.txt") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[1] == "kIRG_GSource" and parts[2].startswith("G0-"):
                code = int(parts[2][3:7], 16)
                row, col = (code >> 8) - 0x20, (code & 0xFF) - 0x20
                gb[int(parts[0][2:], 16)] = row * 100 + col
    readings = {}  # code point -> ordered readings
    order = {"kMandarin": 0, "kTGHZ2013": 1, "kXHC1983": 2, "kHanyuPinyin": 3}
    found = {}
    with open_unihan(folder, "Unihan_Readings.txt") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3 or parts[1] not in order:
                continue
            cp = int(parts[0][2:], 16)
            if cp not in gb:
                continue
            values = []
            for item in parts[2].split(" "):
                if ":" in item:
                    values.extend(item.split(":", 1)[1].split(","))
                else:
                    values.append(item)
            found.setdefault(cp, []).append((order[parts[1]], [plain(v) for v in values if v]))
    for cp, lists in found.items():
        seen = []
        for _, values in sorted(lists, key=lambda x: x[0]):
            for v in values:
                if v and v not in seen:
                    seen.append(v)
        readings[cp] = seen
    by_quwei = {q: cp for cp, q in gb.items()}

    # Level 1: the reading that keeps the order.
    runs = []
    current = ""
    for q in range(1601, 5590):
        cp = by_quwei.get(q)
        if cp is None or cp not in readings:
            continue
        options = readings[cp]
        if any(collation(o) == collation(current) for o in options):
            chosen = current
        else:
            later = sorted((o for o in options if collation(o) > collation(current)), key=collation)
            chosen = later[0] if later else current
        text = level1_text(chosen)
        current = chosen
        if runs and runs[-1][2] == text:
            runs[-1][1] = q
        else:
            runs.append([q, q, text])

    for first, last, text in WRITTEN_RUNS:
        held = [r for r in runs if r[0] == first and r[1] == last and r[2] == text]
        if not held:
            sys.exit("pinyin_tables.py: the written run %d-%d %s does not follow from Unihan" % (first, last, text))

    level2 = []
    for q in range(5601, 8795):
        cp = by_quwei.get(q)
        if q in WRITTEN_LEVEL2:
            level2.append((q, WRITTEN_LEVEL2[q]))
            continue
        if cp is None or not readings.get(cp):
            continue
        level2.append((q, level2_text(readings[cp][0])))

    syllables = sorted({r[2] for r in runs} | {s for _, s in level2})
    index = {s: i for i, s in enumerate(syllables)}

    def cstr(s):
        return '"' + "".join(c if ord(c) < 128 else "".join("\\x%02x" % b for b in c.encode("utf-8")) + '""' for c in s) + '"'

    with open(output, "w", encoding="utf-8") as out:
        out.write("// Generated by pinyin_tables.py from the Unihan database; do not edit.\n")
        out.write("namespace pinyin_tables {\n")
        out.write("const char* const kSyllables[] = {\n")
        for s in syllables:
            out.write("    %s,\n" % cstr(s))
        out.write("};\n")
        out.write("struct Run { unsigned short first; unsigned short last; unsigned short syllable; };\n")
        out.write("const Run kLevel1Runs[] = {\n")
        for first, last, text in runs:
            out.write("    {%d, %d, %d},\n" % (first, last, index[text]))
        out.write("};\n")
        out.write("struct Entry { unsigned short quwei; unsigned short syllable; };\n")
        out.write("const Entry kLevel2[] = {\n")
        for q, s in level2:
            out.write("    {%d, %d},\n" % (q, index[s]))
        out.write("};\n")
        out.write("struct CodePoint { unsigned short unicode; unsigned short gb; };\n")
        out.write("// GB2312 code of each character of levels 1 and 2, by code point (used without a codec).\n")
        out.write("const CodePoint kCodePoints[] = {\n")
        for cp in sorted(gb):
            q = gb[cp]
            code = ((q // 100 + 0xA0) << 8) | (q % 100 + 0xA0)
            if cp <= 0xFFFF:
                out.write("    {0x%04X, 0x%04X},\n" % (cp, code))
        out.write("};\n")
        out.write("} // namespace pinyin_tables\n")
    sys.stderr.write("pinyin tables: %d runs, %d level-2 characters, %d syllables\n" % (len(runs), len(level2), len(syllables)))


if __name__ == "__main__":
    main()
