// NCButton's looks and states, NCLabel's signal, fitting, eliding and splitting.
#include <QTemporaryDir>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "widget_test_support.h"

using kelo::test::grabImage;
using kelo::test::near;
using kelo::test::over;

namespace {

// Has no spaces, and its full-width commas give wrapTextReplacesOnlyWhenSplit something to
// replace. The tests cut it by index, so the split test needs at least 25 characters here.
const QString kLongChinese = QStringLiteral(
    "欢迎参加本次线上视频会议，请在会议开始前检查您的摄像头、麦克风和扬声器是否工作正常，并保持网络连接稳定");
// Must contain spaces but no underscore and no newline: the wrap test turns spaces into "_" and
// reverses that to get this text back. Its first 23 characters, "Welcome to the weekly p", are
// what labelWidths measures.
const QString kLongEnglish = QStringLiteral(
    "Welcome to the weekly planning meeting of the video team; please check your camera, microphone and "
    "speakers before the meeting starts and keep your network connection steady");

// A white panel with one button on it, shown, so style-sheet states can be painted.
struct ButtonOnPanel {
    // Owns the button through Qt's parent link, so the raw pointer below needs no delete and is
    // valid as long as this struct.
    QWidget panel;
    NCButton* button;
    ButtonOnPanel() {
        panel.setStyleSheet("background:#FFFFFF;");
        panel.resize(120, 50);
        button = new NCButton(&panel);
        button->setGeometry(10, 10, 100, 30);
        panel.show();
        // Grabs and mouse events need a window that is really on screen, hence the wait before any
        // test goes on.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
    }
    // Point (14, 14) of the panel is (4, 4) inside the button, whose corner is at (10, 10). That
    // is past a thin border and a small corner radius, and left of a centred text, so the pixel
    // shows the plain background.
    QColor face() { return grabImage(&panel).pixelColor(14, 14); }
};

} // namespace

// Qt Test runs each private slot as a test and feeds a slot from the one with the same name plus
// "_data". There are no members: each test builds its own widgets, so the tests do not depend on
// their order.
class ButtonLabelTest : public QObject {
    Q_OBJECT
private slots:
    void newButton() {
        NCButton button;
        QCOMPARE(button.objectName(), QStringLiteral("NCButton"));
        // Qt reads eight hex digits as alpha first, so this is a fully transparent background.
        QCOMPARE(button.styleSheet(), QStringLiteral("background-color:#00000000;"));
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        QVERIFY(button.autoFillBackground());
    }

    // One field setter writes the whole sheet, with all four states. Fields not yet set leave a
    // blank value, except the normal border, which falls back to gray. The single text colour goes
    // into every state.
    void firstFieldSetterBuildsDefaults() {
        NCButton button;
        button.setTextColor("black");
        QCOMPARE(button.styleSheet(),
                 QStringLiteral("#NCButton{border-radius:0px;border: 0px solid gray;color:black;text-align : center;"
                                "background-color: ;}"
                                "#NCButton::hover {border-radius:0px;border: 0px solid ;background-color: ;color:black;}"
                                "#NCButton::pressed {border-radius:0px;border: 0px solid ;background-color: ;color:black;}"
                                "#NCButton::disabled {border-radius:0px;border: 0px solid ;background-color: ;"
                                "color:black;}"));
    }

    void fieldsFillEveryPlace() {
        NCButton button;
        // The name goes into the selectors, so it is set before the setters that build the sheet;
        // the rules then start with "#ok" instead of "#NCButton".
        button.setObjectName("ok");
        button.setRadius(6);
        button.setBorderWidth(2);
        button.setBackgroundColor("#111111", "#222222", "#333333", "#444444");
        button.setBorderColor("#AAAAAA", "#BBBBBB", "#CCCCCC", "#DDDDDD");
        button.setActiveTextColor("#EEEEEE");
        const QString sheet = button.styleSheet();
        // Four matches: the normal, hover, pressed and disabled rules share one radius and one
        // border width.
        QCOMPARE(sheet.count("border-radius:6px;border: 2px solid"), 4);
        QVERIFY(sheet.contains("#ok::hover {border-radius:6px;border: 2px solid #BBBBBB;background-color: #222222;"
                               "color:#EEEEEE;}"));
        QVERIFY(sheet.contains("#ok::disabled {border-radius:6px;border: 2px solid #DDDDDD;background-color: #444444;"));
        // The closing brace ties this match to the normal rule, the only one that ends with its
        // background; in the other three the text colour comes last.
        QVERIFY(sheet.contains("background-color: #111111;}"));
    }

    void borderWithoutHoverColourIsOneColour() {
        NCButton button;
        // The empty second argument is the hover colour. Without it the first colour serves all
        // four states, and the pressed and disabled colours are ignored even though they are
        // given.
        button.setBorderColor("#123456", "", "#FF0000", "#00FF00");
        QCOMPARE(button.styleSheet().count("solid #123456"), 4);
        QVERIFY(!button.styleSheet().contains("#FF0000"));
    }

    // 1 centres and 0 aligns left; the rows 7 and -1 show that values outside these two, on either
    // side, end up as right.
    void textAlignment_data() {
        QTest::addColumn<int>("align");
        QTest::addColumn<QString>("value");
        QTest::newRow("1") << 1 << "center";
        QTest::newRow("0") << 0 << "left";
        QTest::newRow("7") << 7 << "right";
        QTest::newRow("-1") << -1 << "right";
    }
    void textAlignment() {
        QFETCH(int, align);
        QFETCH(QString, value);
        NCButton button;
        button.setTextAlign(align);
        QVERIFY(button.styleSheet().contains("text-align : " + value + ";"));
    }

    // A preset replaces the sheet built from fields, and a field setter rebuilds the sheet from
    // the fields alone. The steps go preset, field, preset to check both directions.
    void presetAndFieldsExcludeEachOther() {
        NCButton button;
        button.setConfirmStyle();
        QVERIFY(button.styleSheet().startsWith(
            "#NCButton{border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB; "
            "background-color: #118BFB;color:#FFFFFF;}#NCButton::hover {"));
        button.setTextColor("#FFFFFF");
        QVERIFY(!button.styleSheet().contains("#118BFB"));
        // The background is blank again: the preset wrote its colours into the sheet, not into the
        // fields.
        QVERIFY(button.styleSheet().contains("background-color: ;"));
        button.setLinkStyle();
        // The whole sheet is compared, so the white text colour set as a field just before cannot
        // linger in it.
        QCOMPARE(button.styleSheet(),
                 QStringLiteral("#NCButton{background-color: transparent; color:#009CFF;}"
                                "#NCButton::hover {border-radius:2px;border-style: solid;border-width: 1px;"
                                "border-color: #009CFF; background-color: transparent; color:#009CFF;}"
                                "#NCButton::pressed {border-radius:2px;border-style: solid;border-width: 1px;"
                                "border-color: #009CFF; background-color: transparent; color:#009CFF;}"
                                "#NCButton::disabled {background-color: transparent; color:#69B7FF;}"));
    }

    void iconsOnlyForGivenStates() {
        NCButton button;
        button.setObjectName("cam");
        // Without a normal icon the call changes nothing, even with a hover icon given; the sheet
        // is still the one from the constructor.
        button.setIcons("", ":/theme/max_hover.png");
        QCOMPARE(button.styleSheet(), QStringLiteral("background-color:#00000000;"));
        // The empty hover path yields no hover rule at all, rather than a rule with an empty
        // image.
        button.setIcons(":/theme/max_normal.png", "", ":/theme/max_click.png");
        // The offscreen screen has ratio 1: the given paths stay although "@2x" files exist.
        QCOMPARE(button.styleSheet(),
                 QStringLiteral("#cam{border-radius:0px;border:0px;background-color:#00000000;"
                                "image: url(':/theme/max_normal.png');}"
                                "#cam::pressed {image: url(':/theme/max_click.png');}"));
        // QString compares null and empty as equal, so this accepts either.
        QCOMPARE(NCButton::dpiIconPath(""), QString());
    }

    void textFixedWidth() {
        NCButton button;
        // Set before the width call, because the text is measured with the button's current font.
        button.setFont(NCTheme::getFont(14));
        button.setTextFixedWidth(QStringLiteral("加入会议"), 20);
        QCOMPARE(button.width(), QFontMetrics(button.font()).horizontalAdvance(QStringLiteral("加入会议")) + 20);
        QCOMPARE(button.text(), QStringLiteral("加入会议"));
    }

    void confirmStates() {
        // Normal, hover, pressed and disabled faces of the confirm look, painted.
        ButtonOnPanel ui;
        ui.button->setConfirmStyle();
        QSignalSpy clicks(ui.button, &QPushButton::clicked);
        // Read before any mouse event, while the button is neither hovered nor pressed.
        QVERIFY(near(ui.face(), QColor("#118BFB")));

        QTest::mouseMove(ui.button, QPoint(50, 15));
        // The hover flag is set when the move event is processed, so it is polled instead of read
        // once.
        QTRY_VERIFY(ui.button->underMouse());
        QVERIFY(near(ui.face(), QColor("#40A2FB")));

        // Pressed without a release, so the button stays down while its face is read.
        QTest::mousePress(ui.button, Qt::LeftButton, {}, QPoint(50, 15));
        QVERIFY(ui.button->isDown());
        QVERIFY(near(ui.face(), QColor("#1083EE")));
        // The release inside the button completes the click; the count of 1 covers press and
        // release together.
        QTest::mouseRelease(ui.button, Qt::LeftButton, {}, QPoint(50, 15));
        QCOMPARE(clicks.count(), 1);

        ui.button->setEnabled(false);
        // The disabled colour is half transparent, alpha 0x7F or 127 of 255, so the expected pixel
        // is its blend with the white panel: about (136, 197, 253).
        QVERIFY(near(ui.face(), over(QColor(0x11, 0x8B, 0xFB, 0x7F), Qt::white)));
        QTest::mouseClick(ui.button, Qt::LeftButton, {}, QPoint(50, 15));
        // Still 1: a disabled button takes the click without emitting the signal.
        QCOMPARE(clicks.count(), 1);
    }

    // Every preset is read whole by the style-sheet parser in every state: a colour it refuses
    // would leave that state's text or face at the default.
    void presetsParseInEveryState_data() {
        QTest::addColumn<int>("preset");
        // Same order and same length as the list of setters in presetsParseInEveryState. The row
        // carries only the index, so a new preset must be added at the same position in both, and
        // the loop bound raised.
        const char* names[] = {"confirm", "cancel", "secondary", "orange", "red", "grey", "round outline",
                               "outline", "grey outline", "link"};
        for (int i = 0; i < 10; ++i) QTest::newRow(names[i]) << i;
    }
    void presetsParseInEveryState() {
        QFETCH(int, preset);
        const QList<void (NCButton::*)()> presets = {
            &NCButton::setConfirmStyle,      &NCButton::setCancelStyle,  &NCButton::setSecondaryStyle,
            &NCButton::setOrangeStyle,       &NCButton::setRedStyle,     &NCButton::setGreyStyle,
            &NCButton::setRoundOutlineStyle, &NCButton::setOutlineStyle, &NCButton::setGreyOutlineStyle,
            &NCButton::setLinkStyle};
        // Created before the button gets its preset, so that complaints from the first use of the
        // sheet are included.
        kelo::test::QtWarnings warnings(QStringLiteral("QCssParser")); // the style-sheet parser's complaints
        ButtonOnPanel ui;
        ui.button->setText(QStringLiteral("全体静音"));
        (ui.button->*presets[preset])();
        // The colour is dropped on purpose. The call is made for the grab, which paints the button
        // in its current state; the same goes for the pressed and disabled states below.
        ui.face();
        QTest::mousePress(ui.button, Qt::LeftButton, {}, QPoint(50, 15));
        ui.face();
        QTest::mouseRelease(ui.button, Qt::LeftButton, {}, QPoint(50, 15));
        ui.button->setEnabled(false);
        ui.face();
        QVERIFY2(warnings.seen().isEmpty(), qPrintable(warnings.seen().join('\n')));
    }

    void transparentFaceShowsTheParent() {
        // A plain button and a link keep the panel's white behind them.
        ButtonOnPanel plain;
        QVERIFY(near(plain.face(), Qt::white));
        ButtonOnPanel link;
        link.button->setLinkStyle();
        QVERIFY(near(link.face(), Qt::white));
    }

    // The signal comes with the press itself: no release is sent here, and the count is already 1
    // after the left press.
    void labelClicksOnLeftPressOnly() {
        NCLabel label;
        label.resize(80, 20);
        QSignalSpy clicked(&label, &NCLabel::clicked);
        QTest::mousePress(&label, Qt::RightButton);
        QTest::mousePress(&label, Qt::MiddleButton);
        QCOMPARE(clicked.count(), 0);
        QTest::mousePress(&label, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(label.font().pixelSize(), 12);
        QCOMPARE(label.font().family(), NCTheme::fontFamily());
    }

    // Width is the text's advance plus a margin, 10 unless given. The second setter,
    // setFixedWidthByText, differs in two ways: it measures at most the first 23 characters and
    // leaves the label's text alone, which is why "Kelo" is still there at the end.
    void labelWidths() {
        NCLabel label;
        const QFontMetrics fm(label.font());
        label.setTextFixedWidth(kLongChinese.left(6));
        QCOMPARE(label.width(), fm.horizontalAdvance(kLongChinese.left(6)) + 10);
        QCOMPARE(label.text(), kLongChinese.left(6));
        label.setTextFixedWidth("Kelo", 4);
        QCOMPARE(label.width(), fm.horizontalAdvance("Kelo") + 4);
        label.setFixedWidthByText(kLongEnglish, 8);
        QCOMPARE(label.width(), fm.horizontalAdvance(kLongEnglish.left(23)) + 8);
        QCOMPARE(label.text(), QStringLiteral("Kelo"));
    }

    void labelTextColour() {
        NCLabel label;
        QPalette custom = label.palette();
        // A marker to show where setTextColor starts from: it builds on the application's palette,
        // so this red is gone afterwards and other custom roles set earlier would be lost too.
        custom.setColor(QPalette::Base, Qt::red);
        label.setPalette(custom);
        label.setTextColor(QColor(51, 51, 51));
        QCOMPARE(label.palette().color(QPalette::Active, QPalette::WindowText), QColor(51, 51, 51));
        QCOMPARE(label.palette().color(QPalette::Disabled, QPalette::WindowText), QColor(51, 51, 51));
        QCOMPARE(label.palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    }

    void elision_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("chinese") << kLongChinese;
        QTest::newRow("english") << kLongEnglish;
        QTest::newRow("mixed") << (kLongEnglish.left(40) + kLongChinese);
    }
    // All texts are far wider than 160 px, so each mode must shorten them, and the result,
    // ellipsis included, must fit the label's width.
    void elision() {
        QFETCH(QString, text);
        NCLabel label;
        label.setFixedWidth(160);
        const QFontMetrics fm(label.font());
        for (auto mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
            const QString shown = label.elidedText(text, mode);
            QVERIFY(shown.contains(QChar(0x2026)));
            QVERIFY(fm.horizontalAdvance(shown) <= 160);
        }
        // With no mode given the start of the text is kept; eliding on the left keeps the end
        // instead.
        QVERIFY(label.elidedText(text).startsWith(text.left(3)));
        QVERIFY(label.elidedText(text, Qt::ElideLeft).endsWith(text.right(2)));
        const QString shortText = text.left(3);
        QCOMPARE(label.elidedText(shortText), shortText);
        // The static form takes font and width from the caller, so no label is needed. A text that
        // fits comes back unchanged, without an ellipsis.
        QCOMPARE(NCLabel::elideText(label.font(), text, 100000), text);
        QVERIFY(NCLabel::elideText(NCTheme::getFont(20), text, 200).contains(QChar(0x2026)));
    }

    void splitTenPixelCharacters() {
        // Chinese characters are one em wide: 25 of them at 10 px each against 100 px give
        // 8, 8 and 9 (nine would fit; the tenth reaches the maximum).
        const QFontMetrics fm(NCTheme::getFont(10));
        const QString text = kLongChinese.left(25);
        // The counts below hold only if every character, the full-width comma included, is exactly
        // 10 px wide; a different fallback font fails here rather than at the line lengths.
        for (const QChar c : text) {
            QCOMPARE(fm.horizontalAdvance(c), 10);
        }
        const QStringList lines = NCLabel::splitText(text, 100, fm).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], text.left(8));
        QCOMPARE(lines[1], text.mid(8, 8));
        // After two cuts 25 - 16 = 9 characters remain, 90 px, which stays under 100 and needs no
        // further cut.
        QCOMPARE(lines[2], text.mid(16));
        // Ten characters are exactly 100 px and stay on one line, although in a longer text the
        // tenth character triggers a cut: a text as wide as the maximum is not split.
        QCOMPARE(NCLabel::splitText(text.left(10), 100, fm), text.left(10));
    }

    void splitKeepsEveryCharacterAndEnds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maximum");
        QTest::newRow("chinese") << kLongChinese << 150;
        QTest::newRow("english") << kLongEnglish << 120;
        QTest::newRow("mixed") << (kLongEnglish.left(50) + kLongChinese) << 90;
        // Narrower than two characters: no cut can keep anything, the text stays on one line.
        QTest::newRow("too narrow") << kLongChinese << 15;
        // With zero or a negative maximum every character is too wide, so these rows also check
        // that the splitting ends.
        QTest::newRow("zero width") << kLongEnglish << 0;
        QTest::newRow("negative width") << kLongEnglish << -40;
        // Each emoji is two QChars, a surrogate pair, so a cut by index could fall inside one.
        QTest::newRow("emoji pairs") << QString::fromUtf8("会议😀😀😀😀😀😀😀😀😀😀😀😀结束") << 50;
    }
    void splitKeepsEveryCharacterAndEnds() {
        QFETCH(QString, text);
        QFETCH(int, maximum);
        const QFontMetrics fm(NCTheme::getFont(12));
        const QString split = NCLabel::splitText(text, maximum, fm);
        // Splitting may only insert newlines. remove() edits in place, hence the temporary copy.
        QCOMPARE(QString(split).remove('\n'), text);
        const QStringList lines = split.split('\n');
        // The last line is left out because it has no cut after it. In the too narrow rows it is
        // the whole text and wider than the maximum.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            QVERIFY(!lines[i].isEmpty());
            QVERIFY2(fm.horizontalAdvance(lines[i]) < maximum, qPrintable(lines[i]));
            // A line ending in a high surrogate would mean that its pair was torn apart.
            QVERIFY(!lines[i].back().isHighSurrogate());
        }
        // Matches the rows with 15, 0 and -40, where the text must come back as one line.
        if (maximum < 20) {
            QCOMPARE(lines.size(), 1);
        }
    }

    void wrapTextReplacesOnlyWhenSplit() {
        NCLabel label;
        label.setFixedWidth(120);
        label.setWrapText(kLongEnglish, " ", "_");
        QVERIFY(label.text().contains('\n'));
        QVERIFY(!label.text().contains(' '));
        // text() returns a copy, so the edits leave the label as it is. Undoing the newlines and
        // the replacement must give the source text exactly.
        QCOMPARE(label.text().remove('\n').replace('_', ' '), kLongEnglish);

        // This fits in 120 px, so nothing is split and the space is kept.
        label.setWrapText("short text", " ", "_");
        QCOMPARE(label.text(), QStringLiteral("short text"));

        // An empty replacement does not delete the commas: the text is split as usual and
        // otherwise left as it was.
        label.setWrapText(kLongChinese, "，", "");
        QVERIFY(label.text().contains("，"));
        QCOMPARE(label.text(), NCLabel::splitText(kLongChinese, 120, label.fontMetrics()));
    }
};

// The .moc file is included after this because the Q_OBJECT class is defined in a .cpp file, and
// its generated code needs the full class definition.
KELO_WIDGET_TEST_MAIN(ButtonLabelTest)
#include "button_label_test.moc"
