// Pinyin initials over GB2312: Qt's "gb2312" codec on this system, the initial-letter ranges at
// their edges, the syllable runs of level 1 and the lists of level 2, the text operations on
// Chinese, ASCII and characters outside GB2312, and the built-in code-point table that stands in
// for a missing codec, checked against the codec for every Chinese character.
#include <QTextCodec>
#include <QtTest>

#include "meeting/members/pinyin_initials.h"

namespace pinyin_initials_test {

// The character at a qu-wei number, through the codec.
QString characterAt(int quwei) {
    // A qu-wei number is row times 100 plus position, and GB2312 stores each half as one byte
    // offset by 160. For example 1601 gives 16 + 160 = 0xB0 and 1 + 160 = 0xA1. The codec has to
    // be present, since the lookup's result is used directly.
    QByteArray bytes(2, '\0');
    bytes[0] = static_cast<char>(quwei / 100 + 160);
    bytes[1] = static_cast<char>(quwei % 100 + 160);
    return QTextCodec::codecForName("gb2312")->toUnicode(bytes);
}

} // namespace pinyin_initials_test

using namespace pinyin_initials_test;

class PinyinInitialsTest : public QObject {
    Q_OBJECT
private slots:
    void qtHasTheGb2312Codec() {
        // Debian's Qt 5.15 carries it; the table below stands in where a Qt has none.
        QVERIFY(PinyinInitials::hasCodec());
        // Decoding the first level-1 position shows that the codec really maps characters, beyond
        // being found by name.
        QCOMPARE(characterAt(1601), QStringLiteral("啊"));
    }

    // Codes are the two GB2312 bytes, high byte first. The rows sit on both sides of a boundary:
    // 0xB0C4 is position 1636, the end of the AO run, and 0xB0C5 is 1637, where BA begins. H is
    // followed directly by J because no pinyin syllable starts with I.
    void letterOfCode_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("letter");
        QTest::newRow("first of A") << 0xB0A1 << int('A');
        QTest::newRow("last of A") << 0xB0C4 << int('A');
        QTest::newRow("first of B") << 0xB0C5 << int('B');
        QTest::newRow("last of H") << 0xBBF6 << int('H');
        QTest::newRow("first of J") << 0xBBF7 << int('J');
        QTest::newRow("last of level 1") << 0xD7F9 << int('Z');
        // 0xD7F9 is position 5589, the last level-1 character, so the next code already has no
        // letter and gives 0.
        QTest::newRow("level 2") << 0xD7FA << 0;
        QTest::newRow("below level 1") << 0xB0A0 << 0;
        QTest::newRow("ASCII letter keeps its case") << int('q') << int('q');
        QTest::newRow("ASCII digit") << int('7') << int('7');
        QTest::newRow("DEL is ASCII") << 0x7F << 0x7F;
        QTest::newRow("0x80") << 0x80 << 0;
    }

    void letterOfCode() {
        QFETCH(int, code);
        QFETCH(int, letter);
        // Compared as int so that a failure prints numbers, which stays readable for the rows
        // expecting 0.
        QCOMPARE(int(PinyinInitials::letterOfCode(static_cast<uint16_t>(code))), letter);
    }

    void syllableOfCode_data() {
        QTest::addColumn<int>("quwei");
        QTest::addColumn<QString>("syllable");
        // Both ends of every run our table writes down for level 1.
        const struct {
            int first;
            int last;
            const char* syllable;
        } runs[] = {{1601, 1602, "A"},    {1603, 1615, "AI"},   {1616, 1624, "AN"},  {1625, 1627, "ANG"},
                    {1628, 1636, "AO"},   {1637, 1654, "BA"},   {5566, 5573, "ZU"},  {5574, 5575, "ZUAN"},
                    {5576, 5579, "ZUI"},  {5580, 5581, "ZUN"},  {5582, 5589, "ZUO"}};
        // Testing both ends of a run catches a boundary shifted by one in either direction; the
        // row is named by its qu-wei number.
        for (const auto& run : runs) {
            for (int q : {run.first, run.last}) {
                QTest::newRow(qPrintable(QString::number(q))) << q << QString::fromLatin1(run.syllable);
            }
        }
        // The neighbours just outside the listed runs: BA ends at 1654 and ZU begins at 5566, so
        // neither run may spread over these.
        QTest::newRow("1655 after BA") << 1655 << "BAI";
        QTest::newRow("5565 before ZU") << 5565 << "ZOU";
        // Every level-2 row it writes down; they hold over the Unihan reading (6328 is 呒, which
        // Unihan reads "WU").
        QTest::newRow("5601 (level 2)") << 5601 << "CHU";
        QTest::newRow("5603") << 5603 << "WU";
        QTest::newRow("5604") << 5604 << "GAI";
        QTest::newRow("5605") << 5605 << "NIAN";
        QTest::newRow("5634") << 5634 << "MI";
        QTest::newRow("5635") << 5635 << "BEI";
        QTest::newRow("6328 without a vowel") << 6328 << "M";
        QTest::newRow("6437 without a vowel") << 6437 << "N";
        QTest::newRow("8793") << 8793 << "HAN";
        QTest::newRow("8794") << 8794 << "ZHA";
        QTest::newRow("6744 lü") << 6744 << QStringLiteral("Lü");
        // Numbers that hold no Chinese character must give an empty syllable: a symbol row, the
        // gap after 5589, position 95 of a row that ends at 94, and zero.
        QTest::newRow("symbols row") << 901 << "";
        QTest::newRow("between the levels") << 5590 << "";
        QTest::newRow("beyond level 2") << 8795 << "";
        QTest::newRow("zero") << 0 << "";
    }

    void syllableOfCode() {
        QFETCH(int, quwei);
        QFETCH(QString, syllable);
        QCOMPARE(PinyinInitials::syllableOfCode(quwei), syllable);
    }

    void textOperations_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("syllableInitials");
        QTest::addColumn<QString>("full");
        QTest::newRow("empty") << "" << "" << "" << "" << "";
        QTest::newRow("chinese") << QStringLiteral("中国") << "Z" << "ZG" << "ZG" << "ZHONGGUO";
        QTest::newRow("a name") << QStringLiteral("张三丰") << "Z" << "ZSF" << "ZSF" << "ZHANGSANFENG";
        QTest::newRow("ascii passes through initials only") << "abc" << "a" << "abc" << "" << "";
        // The initials keep ASCII, the space included, and turn 李 into L, while both
        // syllable-based results skip whatever has no syllable.
        QTest::newRow("mixed") << QStringLiteral("Ann 李") << "A" << "Ann L" << "L" << "LI";
        // The first letter looks at the first character only, so it stays empty here even though
        // the initials go on to find W.
        QTest::newRow("outside GB2312 is dropped") << QStringLiteral("😀王") << "" << "W" << "W" << "WANG";
        QTest::newRow("GB2312 symbol gives nothing") << QStringLiteral("，好") << "" << "H" << "H" << "HAO";
        QTest::newRow("level 2 character: no initial, a syllable")
            << characterAt(6744) << "" << "" << "L" << QStringLiteral("Lü");
    }

    void textOperations() {
        QFETCH(QString, text);
        QFETCH(QString, first);
        QFETCH(QString, initials);
        QFETCH(QString, syllableInitials);
        QFETCH(QString, full);
        QCOMPARE(PinyinInitials::firstLetter(text), first);
        QCOMPARE(PinyinInitials::initials(text), initials);
        QCOMPARE(PinyinInitials::syllableInitials(text), syllableInitials);
        QCOMPARE(PinyinInitials::fullPinyin(text), full);
    }

    void syllablesCoverLevelOneAndMostOfLevelTwo() {
        for (int q = 1601; q <= 5589; ++q) {
            // Positions in a row run from 1 to 94, so after 1694 the next valid number is 1701.
            if (q % 100 == 0 || q % 100 > 94) continue;
            QVERIFY2(!PinyinInitials::syllableOfCode(q).isEmpty(), qPrintable(QString::number(q)));
            // A level-1 syllable starts with the letter of the initial table.
            const QByteArray bytes = PinyinInitials::encode(characterAt(q).at(0));
            // The bytes go through uchar because a plain char may be signed, and 0xB0 would then
            // spoil the combined code. For 1601 the bytes give 0xB0A1, whose letter A must match
            // the start of the syllable "A".
            QCOMPARE(PinyinInitials::syllableOfCode(q).at(0).toLatin1(),
                     PinyinInitials::letterOfCode(uint16_t((uchar(bytes[0]) << 8) | uchar(bytes[1]))));
        }
        int listed = 0;
        for (int q = 5601; q <= 8794; ++q) listed += PinyinInitials::syllableOfCode(q).isEmpty() ? 0 : 1;
        // Level 2 has 3008 characters, and a syllable is not required for every one: more than
        // 2800 must have one.
        QVERIFY(listed > 2800);
    }

    void tableAgreesWithTheCodec() {
        QTextCodec* codec = QTextCodec::codecForName("gb2312");
        QVERIFY(codec != nullptr);
        int chinese = 0;
        for (ushort u = 0x4E00; u <= 0x9FFF; ++u) {
            const QChar c(u);
            // A fresh state for each character makes the invalid count speak for that character
            // alone; without it, an unmappable one could not be told reliably from a real result.
            QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
            const QByteArray bytes = codec->fromUnicode(&c, 1, &state);
            // Only lead bytes 0xB0 to 0xF7, rows 16 to 87, with a trail byte from 0xA1 hold
            // Chinese characters; other results of the codec are left out of the comparison.
            const bool levelOneOrTwo = state.invalidChars == 0 && bytes.size() == 2 && uchar(bytes[0]) >= 0xB0 &&
                                       uchar(bytes[0]) <= 0xF7 && uchar(bytes[1]) >= 0xA1;
            if (levelOneOrTwo) {
                ++chinese;
                QCOMPARE(PinyinInitials::encodeWithTable(c), bytes);
            }
        }
        // The exact total keeps the loop from passing with too few comparisons. Level 1 is 40 rows
        // of 94 less the 5 unused places at its end, 3755; level 2 is 32 rows of 94, 3008.
        QCOMPARE(chinese, 3755 + 3008);
        // Outside the loop's range: a character GB2312 lacks encodes to nothing, and ASCII stays a
        // single byte.
        QVERIFY(PinyinInitials::encodeWithTable(QChar(0x3400)).isEmpty());
        QCOMPARE(PinyinInitials::encodeWithTable(QLatin1Char('x')), QByteArray("x"));
    }
};

// No widgets or windows are involved, so the test runs on a core application and needs no display.
QTEST_GUILESS_MAIN(PinyinInitialsTest)
#include "pinyin_initials_test.moc"
