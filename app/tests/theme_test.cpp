// The theme's font, style templates and colours; the program-wide constants.
#include <QFontInfo>
#include <QTextDocument>
#include <QTranslator>

#include "shell/widgets/constants.h"
#include "shell/widgets/nc_theme.h"
#include "widget_test_support.h"

// Checks the exact text and values handed out by the theme's static helpers and the program-wide
// constants, so a changed template, colour or path fails a comparison. Style slots call a helper
// with an object name and compare the finished sheet, or its telling parts, as plain text, where
// even a space counts. Font slots depend on the translators installed on the application, a state
// shared by the whole process: one slot removes them and has to put them back for the slots that
// run after it. A slot with a _data partner runs once per row of that table.
class ThemeTest : public QObject {
    Q_OBJECT
private slots:
    void fontFromTheCatalogue() {
        // The catalogue names the CJK font the install script ships, by its Chinese name.
        QCOMPARE(NCTheme::fontFamily(), QStringLiteral("文泉驿微米黑"));
        // The size is in pixels; a font built from a point size would report -1 here.
        const QFont font = NCTheme::getFont(14);
        QCOMPARE(font.pixelSize(), 14);
        // QFont only repeats the family it was asked for, while QFontInfo reports the one really
        // matched. The Chinese name goes in and the installed font answers with its English name,
        // so this fails on a machine without the font.
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("WenQuanYi Micro Hei"));
        QCOMPARE(font.style(), QFont::StyleNormal);
        QCOMPARE(NCTheme::getFont(12, -1, true).style(), QFont::StyleItalic);
    }

    // translate() returns the source text when no catalogue has the context and text, so a missing
    // catalogue would show up as "Cancel".
    void qtsOwnCatalogue() {
        // Qt's standard texts (dialog buttons, context menus) come from Debian's Chinese catalogue.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }

    void weightOnlyWhenPositive_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("expected");
        // Read from a plain font of the same family, so the expected default is not tied to a
        // fixed number.
        const int plain = QFont(NCTheme::fontFamily()).weight();
        QTest::newRow("-1 keeps the default") << -1 << plain;
        QTest::newRow("0 keeps the default") << 0 << plain;
        // The casts are needed: Qt Test checks the type of each streamed value against the column,
        // which is declared as int.
        QTest::newRow("bold") << int(QFont::Bold) << int(QFont::Bold);
        QTest::newRow("light") << int(QFont::Light) << int(QFont::Light);
    }
    void weightOnlyWhenPositive() {
        QFETCH(int, weight);
        QFETCH(int, expected);
        QCOMPARE(NCTheme::getFont(12, weight).weight(), expected);
    }

    void fallbackFamilyWithoutTheCatalogue() {
        // Without the catalogue the untranslated id is no family: the shipped font stands in.
        const QList<QTranslator*> installed = qApp->findChildren<QTranslator*>();
        // Only translators that are children of the application object were collected; these are
        // taken off one by one.
        for (QTranslator* t : installed) {
            QCoreApplication::removeTranslator(t);
        }
        // An earlier slot already got the Chinese name, so a family cached at first use would fail
        // here.
        QCOMPARE(NCTheme::fontFamily(), QString::fromLatin1(NCTheme::kFallbackFamily));
        QCOMPARE(QFontInfo(NCTheme::getFont(12)).family(), QStringLiteral("WenQuanYi Micro Hei"));
        // Qt searches the translators from the last installed to the first, so the order of this
        // loop decides which one wins when two hold the same text.
        for (QTranslator* t : installed) {
            QCoreApplication::installTranslator(t);
        }
        QCOMPARE(NCTheme::fontFamily(), QStringLiteral("文泉驿微米黑"));
    }

    void verticalScrollBars() {
        const QString tail = QStringLiteral(
            "#bar::add-line:vertical {height:0px;subcontrol-position:bottom;}"
            "#bar::sub-line:vertical {height:0px;subcontrol-position:top;}"
            "#bar::add-page:vertical {background:transparent;}"
            "#bar::sub-page:vertical {background:transparent;}");
        const QString head = QStringLiteral(
            "#bar::vertical{border:0px;background:transparent;width: 6px;margin: 0px 0 0px 0;border-radius:3px;}");
        // The three vertical variants share head and tail and differ in the handle rule alone.
        // This one has a fixed colour, a minimum height of 80 and a radius of 3.
        QCOMPARE(NCTheme::getVScrollBarStyle("bar"),
                 head +
                     "#bar::handle:vertical{background: rgba(0, 0, 0,0.24);min-height: 80px;margin: 0px 0px 0px 0px;"
                     "border-radius: 3px;}" +
                     tail);
        // The caller's colour goes into the handle, and the radius is 4 instead of 3.
        QCOMPARE(NCTheme::getColorVScrollBarStyle("bar", "#119bfa"),
                 head +
                     "#bar::handle:vertical{background: #119bfa;min-height: 80px;margin: 0px 0px 0px 0px;"
                     "border-radius: 4px;}" +
                     tail);
        // The caller's height replaces the 80. The alpha is written 25 here and 0.24 in the plain
        // variant, and since text is compared the two spellings are not interchangeable.
        QCOMPARE(NCTheme::getVScrollBarStyleByHeight("bar", 36),
                 head +
                     "#bar::handle:vertical{background: rgba(0, 0, 0,25);min-height: 36px;margin: 0px 0px 0px 0px;"
                     "border-radius: 3px;}" +
                     tail);
    }

    void horizontalScrollBar() {
        const QString style = NCTheme::getHScrollBarStyle("h");
        QVERIFY(style.startsWith("#h::horizontal{border:0px;background:transparent;width: 6px;"));
        QVERIFY(style.contains("#h::handle:horizontal{background: rgba(0, 0, 0,25);min-height: 80px;"));
        QVERIFY(style.endsWith("#h::sub-page:horizontal {background:transparent;}"));
        // The name has to reach all six selectors; the next check then looks for a marker left
        // unfilled.
        QCOMPARE(style.count("#h::"), 6);
        QVERIFY(!style.contains("OBJECTNAME"));
    }

    void borderPanels_data() {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("top");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("bottom");
        QTest::addColumn<QString>("sides");
        // Arguments come left, top, right, bottom; the rule lists left, right, top, bottom.
        QTest::newRow("top only") << false << true << false << false
                                  << "border-left: 0px;border-right: 0px;border-top: 1px;border-bottom: 0px;";
        // Left and bottom are the first and fourth arguments and also the first and last sides in
        // the rule; the two in the middle trade places.
        QTest::newRow("left and bottom") << true << false << false << true
                                         << "border-left: 1px;border-right: 0px;border-top: 0px;border-bottom: 1px;";
        QTest::newRow("right only") << false << false << true << false
                                    << "border-left: 0px;border-right: 1px;border-top: 0px;border-bottom: 0px;";
    }
    void borderPanels() {
        QFETCH(bool, left);
        QFETCH(bool, top);
        QFETCH(bool, right);
        QFETCH(bool, bottom);
        QFETCH(QString, sides);
        QString style = NCTheme::getBorderStyle("panel", "#F0F2F4", left, top, right, bottom);
        QVERIFY(style.startsWith("#panel{background-color: #F0F2F4;"));
        // Removes every occurrence, so "border-top: 1px solid rgba(0,0,0,21);" becomes
        // "border-top: 1px;" and the rows can stay short.
        style.remove(" solid rgba(0,0,0,21)");
        QVERIFY2(style.contains(sides), qPrintable(style));
    }

    void fixedPanels() {
        QCOMPARE(NCTheme::getTransparentBorderStyle("p"),
                 QStringLiteral("#p{background-color: transparent;border-left: 1px solid rgba(0,0,0,21);"
                                "border-right: 1px solid rgba(0,0,0,21);border-top: 1px solid rgba(0,0,0,21);"
                                "border-bottom: 1px solid rgba(0,0,0,21);}"));
        // The sides stay in the rule with a width of 0px. The eight-digit colour starts with its
        // alpha, here 00, so the panel is see-through.
        QCOMPARE(NCTheme::getNoBorderStyle("p"),
                 QStringLiteral("#p{background-color: #00000000;border-left: 0px solid rgba(0,0,0,21);"
                                "border-right: 0px solid rgba(0,0,0,21);border-top: 0px solid rgba(0,0,0,21);"
                                "border-bottom: 0px solid rgba(0,0,0,21);}"));
    }

    void namesAndColoursAreInsertedOnce() {
        // A name containing the marker is not replaced again; a colour containing "%2" does
        // not feed the next numbered place.
        const QString style = NCTheme::getBorderStyle("xOBJECTNAMEx", "%2", true, false, false, false);
        // Replacing the marker again inside the inserted name would give a longer name than the
        // one passed in, and a "%2" taken for a place would be lost from the background.
        QVERIFY(style.startsWith("#xOBJECTNAMEx{background-color: %2;border-left: 1px"));
        // The one hit is the name itself; a second would be a marker left in the template.
        QCOMPARE(NCTheme::getTransparentBorderStyle("OBJECTNAME").count("OBJECTNAME"), 1);
    }

    void colours() {
        QCOMPARE(NCTheme::getRedColor(), QColor(255, 93, 74));
        QCOMPARE(NCTheme::getBlueColor(), QColor(17, 139, 250));
        QCOMPARE(NCTheme::getRedText(), QStringLiteral("#ff5d4a"));
        // The text and the colour object are kept separately and have to agree: ff is 255, 5d is
        // 93 and 4a is 74.
        QCOMPARE(QColor(NCTheme::getRedText()), NCTheme::getRedColor());
        QCOMPARE(NCTheme::getLineColor(), QStringLiteral("#e5e5e5"));
    }

    void programConstants() {
        using namespace kelo::constants;
        // The pattern brings its own leading slash and the piece number 01; only the base name is
        // filled in.
        QCOMPARE(kVideoPiecePattern.arg("rec"), QStringLiteral("/rec_01.kelodata"));
        QCOMPARE(kAudioPiecePattern.arg("rec"), QStringLiteral("/rec_01.aac"));
        QCOMPARE(kMemberListElementSize, QSize(40, 28));
        QCOMPARE(kKeyLastHeartbeatTime, QStringLiteral("LastHeartbeatTime"));
        QCOMPARE(kKeyUserId, QStringLiteral("userId"));
        QCOMPARE(kHomeTileBackgrounds.size(), 3);
        QCOMPARE(kHomeTileIcons.value(1), QStringLiteral(":/theme/joinIcon.png"));
        QVERIFY(kelo::pendingInviteCode().isEmpty());
        // Every icon the constants name is packed in the resources.
        for (const QString& icon : kHomeTileIcons) {
            // QImage loads the path at once and is null when the resource is absent or cannot be
            // decoded.
            QVERIFY2(!QImage(icon).isNull(), qPrintable(icon));
        }
        // Both places are filled in one call, the text first and the pixel size second.
        const QString html = kRichTextTemplate.arg(QStringLiteral("会议即将结束"), QStringLiteral("16"));
        QVERIFY(html.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
                                "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n<html><head>"));
        QVERIFY(html.contains("font-size:16px; font-weight:496;\">会议即将结束</span></p></body></html>"));
        QTextDocument doc;
        doc.setHtml(html);
        // Reading the text back through Qt's HTML parser shows that the template adds no visible
        // characters or lines around the message.
        QCOMPARE(doc.toPlainText(), QStringLiteral("会议即将结束"));
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
KELO_WIDGET_TEST_MAIN(ThemeTest)
#include "theme_test.moc"
