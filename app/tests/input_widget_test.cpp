// The form inputs: NCInputWidget's focus styling and Enter signal, the member list's search box,
// and NCRadioButton's style template.
#include <QLayout>
#include <QLineEdit>

#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_radio_button.h"
#include "widget_test_support.h"

using kelo::test::grabImage;
using kelo::test::near;

namespace {

// Filled by the three-argument arg(): %1 is the object name, %2 the background and %3 the text
// colour. The tests compare the whole sheet as text, so even a changed space fails them.
const QString kFocused = QStringLiteral(
    "#%1{background:%2;border: 2px solid rgba(17,139,251,0.50);color:%3;padding: 9px 8px 9px 8px;border-radius: 2px;}");
// Differs from the focused sheet in the border alone; the padding is the same in both.
const QString kNormal = QStringLiteral(
    "#%1{background:%2;border: 1px solid #DDDDDD;color:%3;padding: 9px 8px 9px 8px;border-radius: 2px;}");

// A white window holding two named inputs, shown and active so that focus moves for real.
struct Form {
    // Owns both inputs as their parent, so the two pointers below stay valid as long as the form
    // does and are not deleted by hand.
    QWidget window;
    NCInputWidget* account;
    NCInputWidget* password;
    // Only builds the window. Showing is left to show(), so that a test can still set texts before
    // the first paint. The account input is created first, which puts it first in the Tab order.
    Form() {
        // The name limits the white background to the window itself; a sheet without a selector
        // would be inherited by the inputs too.
        window.setObjectName("form");
        window.setStyleSheet("#form{background:#FFFFFF;}");
        window.resize(300, 120);
        account = new NCInputWidget(&window);
        account->setObjectName("account");
        // The pixel checks rely on these positions: the account input covers rows 10 to 53, the
        // password input rows 64 to 107.
        account->setGeometry(10, 10, 280, 44);
        password = new NCInputWidget(&window);
        password->setObjectName("password");
        password->setGeometry(10, 64, 280, 44);
    }
    // Returns false when the window does not become active in time, so callers wrap it in QVERIFY.
    bool show() {
        window.show();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }
};

} // namespace

// Each test builds its own widgets on the stack and shares no state with the others, so they can
// run alone or in any order. Style checks read the sheet text; the tests that show widgets also
// grab them and look at single pixels, which covers what the sheet really draws.
class InputWidgetTest : public QObject {
    Q_OBJECT
private slots:
    // Checks the values set by the constructor first, then the sheet that the first show writes.
    void inputBuild() {
        NCInputWidget input;
        QCOMPARE(input.m_placeholderColor, QColor(204, 204, 204));
        QCOMPARE(input.font().pixelSize(), 16);
        QCOMPARE(input.alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(input.echoMode(), QLineEdit::Normal);
        QVERIFY(!input.testAttribute(Qt::WA_InputMethodEnabled));
        QCOMPARE(input.contextMenuPolicy(), Qt::NoContextMenu);
        // Styled only once shown (or coloured), then under the name its owner gave it.
        QVERIFY(input.styleSheet().isEmpty());
        input.setObjectName("code");
        // Without focus the input takes the normal border when shown; as the only widget in an
        // active window it might otherwise get the focused one.
        input.setFocusPolicy(Qt::NoFocus);
        input.show();
        QVERIFY(QTest::qWaitForWindowExposed(&input));
        QCOMPARE(input.styleSheet(), kNormal.arg("code", "#ffffff", "#333333"));
        input.setText("123");
        input.clearText();
        QCOMPARE(input.text(), QString());
    }

    // Enter must be reported through enterAction without being swallowed, so a second spy watches
    // the line edit's own returnPressed.
    void enterIsReportedAndTyped() {
        Form form;
        QVERIFY(form.show());
        QSignalSpy enter(form.account, &NCInputWidget::enterAction);
        QSignalSpy returned(form.account, &QLineEdit::returnPressed);
        form.account->setFocus();
        QTest::keyClicks(form.account, "abc");
        QCOMPARE(enter.count(), 0);
        // Key_Return is the main key and Key_Enter the one on the keypad; each has to give one
        // signal, two in all.
        QTest::keyClick(form.account, Qt::Key_Return);
        QTest::keyClick(form.account, Qt::Key_Enter);
        QCOMPARE(enter.count(), 2);
        // The field saw both keys too.
        QCOMPARE(returned.count(), 2);
        // The input stays editable after Enter: the letter lands behind "abc" and raises no
        // further signal.
        QTest::keyClick(form.account, Qt::Key_D);
        QCOMPARE(form.account->text(), QStringLiteral("abcd"));
        QCOMPARE(enter.count(), 2);
    }

    // Follows the focus from the account input to the password input and back through a hide and
    // show, comparing sheets at each stop and the drawn border once.
    void focusSwitchesTheBorder() {
        Form form;
        QVERIFY(form.show());
        // The window's activation gave the first input the focus.
        QTRY_VERIFY(form.account->isFocusStyled());
        QCOMPARE(form.account->styleSheet(), kFocused.arg("account", "#ffffff", "#333333"));
        QCOMPARE(form.password->styleSheet(), kNormal.arg("password", "#ffffff", "#333333"));
        // A colour set while focused keeps the blue border.
        form.account->setBackgroundColor("#F5F5F5");
        // Each setter has to keep what the other one set: the sheet below carries both the new
        // background and the new text colour.
        form.account->setTextColor("#111111");
        QCOMPARE(form.account->styleSheet(), kFocused.arg("account", "#F5F5F5", "#111111"));
        // The 2 px border is the half-transparent blue over white; the grey one is 1 px.
        QImage shot = grabImage(&form.window);
        // Half of the border colour and half of white: (17+255)/2 = 136, (139+255)/2 = 197,
        // (251+255)/2 = 253. Column 150 is the middle of the top edge, away from the rounded
        // corners, and rows 10 and 11 are the two border rows.
        QVERIFY(near(kelo::test::pixelAt(shot, 10 + 140, 10), QColor(136, 197, 253), 12));
        QVERIFY(near(kelo::test::pixelAt(shot, 10 + 140, 11), QColor(136, 197, 253), 12));
        // The unfocused input starts at row 64: one grey row, then its white background already at
        // row 65.
        QVERIFY(near(kelo::test::pixelAt(shot, 10 + 140, 64), QColor("#DDDDDD"), 6));
        QVERIFY(near(kelo::test::pixelAt(shot, 10 + 140, 65), QColor("#FFFFFF"), 6));

        QTest::keyClick(form.account, Qt::Key_Tab);
        QTRY_VERIFY(form.password->isFocusStyled());
        QVERIFY(!form.account->isFocusStyled());
        QCOMPARE(form.account->styleSheet(), kNormal.arg("account", "#F5F5F5", "#111111"));
        QCOMPARE(form.password->styleSheet(), kFocused.arg("password", "#ffffff", "#333333"));

        // Shown again, it restyles for the focus state it last had.
        form.window.hide();
        // Emptied while hidden, so the sheet compared below can only have been written by showing
        // the window again. It is compared right after show(), with no wait, so the restyling has
        // to happen within that call.
        form.account->setStyleSheet(QString());
        form.window.show();
        QCOMPARE(form.account->styleSheet(), kNormal.arg("account", "#F5F5F5", "#111111"));
    }

    // The placeholder keeps its own grey under the style sheet's text colour, focused or not;
    // typed text is drawn in the text colour.
    void placeholderIsGreyAndTypedTextDark() {
        // Reads the darkest grey drawn in each input: a light minimum means that only placeholder
        // text is there, a dark one that typed text is.
        Form form;
        form.account->setPlaceholderText(QStringLiteral("Account name"));
        form.password->setPlaceholderText(QStringLiteral("Password"));
        QVERIFY(form.show());
        QTRY_VERIFY(form.account->isFocusStyled());
        // The darkest pixel inside an input's text area, right of the caret.
        auto darkest = [&form](NCInputWidget* input) {
            // Grabs the whole window anew on each call, so a result reflects the current text and
            // focus.
            const QImage shot = grabImage(&form.window);
            // When the variable is set, its value is the start of the picture's path: the object
            // name and ".png" are appended to it, and a later grab of the same input overwrites
            // the earlier one.
            if (!qEnvironmentVariableIsEmpty("KELO_SAVE_SHOT"))
                shot.save(qEnvironmentVariable("KELO_SAVE_SHOT") + input->objectName() + ".png");
            // Cuts 24 px on the left to pass the border, padding and caret, and 4 px on the other
            // sides to pass the border. A dark caret inside the area would be taken for text.
            const QRect area = input->geometry().adjusted(24, 4, -4, -4);
            int value = 255;
            // The area is in window coordinates, while the grab may have more pixels on a scaled
            // screen. With a grab twice as wide, x = 34 reads column 68. The bounds are inclusive,
            // as QRect's right() and bottom() are.
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    value = qMin(value, qGray(shot.pixel(x * shot.width() / form.window.width(),
                                                         y * shot.height() / form.window.height())));
            return value;
        };
        // Covers both states in one pass: at this point the account input has the focus and the
        // password input does not.
        for (NCInputWidget* input : {form.account, form.password}) {
            const int placeholder = darkest(input);
            // The placeholder grey is 204 and the text colour #333333 is 51, so a limit of 170
            // leaves room for font smoothing and still catches a placeholder drawn in the text
            // colour.
            QVERIFY2(placeholder >= 170, qPrintable(QString("%1: placeholder drawn at grey %2")
                                                         .arg(input->objectName()).arg(placeholder)));
        }
        QTest::keyClicks(form.account, "typed");
        QVERIFY2(darkest(form.account) < 110, "typed text is dark");
        // Focus moves: the restyled inputs keep the grey placeholder.
        QTest::keyClick(form.account, Qt::Key_Tab);
        QTRY_VERIFY(form.password->isFocusStyled());
        QVERIFY(darkest(form.password) >= 170);
    }

    // The input's event filter may act on the input's own events only. Here it is installed on a
    // foreign line edit, whose typing, Enter, show and focus events all pass through it.
    void filterLeavesOtherObjectsAlone() {
        NCInputWidget input;
        input.setObjectName("code");
        QLineEdit other;
        other.installEventFilter(&input);
        QSignalSpy enter(&input, &NCInputWidget::enterAction);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QTest::keyClicks(&other, "x");
        QTest::keyClick(&other, Qt::Key_Return);
        QCOMPARE(enter.count(), 0);
        QCOMPARE(other.text(), QStringLiteral("x"));
        // The input itself was never shown, so a sheet here would mean that it had styled itself
        // on the other edit's events.
        QVERIFY(input.styleSheet().isEmpty());
    }

    // Goes from the built parts, through the layout once shown, to the signal that passes on the
    // inner edit's text.
    void searchBox() {
        NCCustomLineEdit box;
        // The frame's expected width comes from this size: 240 less 10 px of margin on either side
        // is 220.
        box.resize(240, 30);
        QLineEdit* edit = box.lineEdit();
        QCOMPARE(edit->placeholderText(), QStringLiteral("search"));
        QCOMPARE(edit->font().pixelSize(), 14);
        QCOMPARE(edit->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(edit->objectName(), QStringLiteral("m_pInputeditInfo"));
        // Only the start of the sheet is compared. The selector uses the object name checked
        // above, so renaming the edit without its sheet would lose the style.
        QVERIFY(edit->styleSheet().startsWith("QLineEdit#m_pInputeditInfo{background:transparent;color:#1E2126;"));
        QCOMPARE(box.searchIcon()->size(), QSize(12, 12));
        QVERIFY(!box.searchIcon()->pixmap().isNull());
        QCOMPARE(box.frame()->styleSheet(),
                 QStringLiteral("background-color:#FAFAFA;border-radius:3px;border:1px solid #A8B5C3"));
        QCOMPARE(box.layout()->contentsMargins(), QMargins(10, 0, 10, 0));
        box.setPlaceholderText("搜索成员");
        QCOMPARE(edit->placeholderText(), QStringLiteral("搜索成员"));

        box.show();
        QApplication::setActiveWindow(&box);
        QVERIFY(QTest::qWaitForWindowActive(&box));
        // The frame fills the box but for the 10 px margins; icon before the edit.
        QCOMPARE(box.frame()->geometry(), QRect(10, 0, 220, 30));
        QVERIFY(box.searchIcon()->geometry().right() <= edit->geometry().left());

        // Spies on the box and not on the inner edit, so the counts prove that the box passes the
        // edit's changes on.
        QSignalSpy changed(&box, &NCCustomLineEdit::textChanged);
        edit->setFocus();
        QTest::keyClicks(edit, "li");
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(changed.count(), 3);
        // The argument is the whole text after the change, not the typed character: "l", then
        // "li", then "l" again after Backspace.
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("l"));
        QCOMPARE(changed.at(1).at(0).toString(), QStringLiteral("li"));
        QCOMPARE(changed.at(2).at(0).toString(), QStringLiteral("l"));
        edit->setText("l"); // no change, no signal
        QCOMPARE(changed.count(), 3);
    }

    // The constructor leaves the button without a sheet; the first updateStyle() fills the
    // template from the initial values.
    void radioBuild() {
        NCRadioButton radio;
        QCOMPARE(radio.objectName(), QStringLiteral("NCRadioButton"));
        QVERIFY(radio.autoFillBackground());
        QCOMPARE(radio.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(radio.focusPolicy(), Qt::NoFocus);
        QVERIFY(radio.styleSheet().isEmpty());
        // The template with the initial values.
        radio.updateStyle();
        // Compared in full, so spaces and rule order count. With no icon set, each of the four
        // picture rules reads "image: none" and not an empty url().
        QCOMPARE(radio.styleSheet(),
                 QStringLiteral("#NCRadioButton{spacing: 1px;margin:0px 0px 0px 0px;color:black; "
                                "padding:0px 0px 0px 0px;outline: 0px;border: 0px solid red;}"
                                "#NCRadioButton::hover {background-color: rgba(255,255,255,1);}"
                                "#NCRadioButton::indicator {width: 10px;height:10px;}"
                                "#NCRadioButton::indicator:checked {image: none;}"
                                "#NCRadioButton::indicator:unchecked:hover {image: none;}"
                                "#NCRadioButton::indicator:checked:hover {image: none;}"
                                "#NCRadioButton::indicator:unchecked {image: none;}"));
    }

    // A state without a picture (the mode menu's unchecked entries) draws nothing there, and
    // showing or checking the button opens no file: no warning about a file without a name.
    void radioWithoutPictureOpensNoFile() {
        // Created before the panel and the button, so that warnings raised while building, styling
        // or painting them are collected as well.
        kelo::test::QtWarnings warnings;
        QWidget panel;
        panel.setObjectName("panel");
        panel.setStyleSheet("#panel{background:#FFFFFF;}");
        panel.resize(200, 40);
        auto* radio = new NCRadioButton(&panel);
        radio->setGeometry(10, 10, 150, 20);
        radio->setText("会议");
        radio->setIndicatorSize(16, 16);
        // The null second path stands for the unchecked state's missing picture.
        radio->setIcon(":/theme/select_square.png", QString());
        panel.show();
        const bool exposed = QTest::qWaitForWindowExposed(&panel);
        const QImage unchecked = grabImage(&panel);
        radio->setChecked(true);
        const QImage checked = grabImage(&panel);
        QVERIFY(exposed);
        // Checked only after both states have been grabbed, because a missing picture would be
        // looked for while that state is styled or painted.
        QVERIFY2(warnings.seen().isEmpty(), qPrintable(warnings.seen().join('\n')));
        const QPoint inside(10 + 8, 10 + 10);
        // The point (14, 16) lies within the 16 px indicator, 4 px left of and above its centre.
        // It shows the white panel while unchecked, and the picture's blue in the same place once
        // checked.
        QVERIFY(near(kelo::test::pixelAt(unchecked, inside.x() - 4, inside.y() - 4), QColor("#FFFFFF"), 10));
        const QColor blue = kelo::test::pixelAt(checked, inside.x() - 4, inside.y() - 4);
        QVERIFY2(near(blue, QColor("#118BFB"), 12), qPrintable(blue.name()));
    }

    void radioTemplate_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("unselected");
        QTest::newRow("renamed") << "meetingType" << ":/theme/select_square.png" << ":/theme/unSelect_square.png";
        // Values are put in once: markers inside them stay as they are.
        QTest::newRow("marker in a path") << "SELECT_ICON_name" << "/p/UNSELECT.png" << "/p/DEFAULTOBJECTNAME.png";
    }
    // Sets each value through its setter and reads the sheet without calling updateStyle(), so the
    // setters must bring the sheet up to date themselves. The second data row puts template
    // markers into the values: replacing one marker after another would rewrite them and break the
    // counts.
    void radioTemplate() {
        QFETCH(QString, name);
        QFETCH(QString, selected);
        QFETCH(QString, unselected);
        NCRadioButton radio;
        radio.setObjectName(name);
        radio.setIcon(selected, unselected);
        radio.setIndicatorSize(16, 14);
        radio.setSpacing(6);
        radio.setTextColor("#333333");
        const QString sheet = radio.styleSheet();
        QVERIFY(sheet.startsWith(QStringLiteral("#%1{spacing: 6px;margin:0px 0px 0px 0px;color:#333333; ").arg(name)));
        QVERIFY(sheet.contains(QStringLiteral("#%1::indicator {width: 16px;height:14px;}").arg(name)));
        // The selected picture serves the checked and the checked:hover rule, the other one the
        // unchecked and the unchecked:hover rule, hence two each.
        QCOMPARE(sheet.count(QStringLiteral("url(%1)").arg(selected)), 2);
        QCOMPARE(sheet.count(QStringLiteral("url(%1)").arg(unselected)), 2);
        // One selector for each of the template's seven rules. The paths hold no "#", so they
        // cannot add to the count.
        QCOMPARE(sheet.count(QStringLiteral("#%1").arg(name)), 7);
        QVERIFY(sheet.endsWith(QStringLiteral("#%1::indicator:unchecked {image: url(%2);}").arg(name, unselected)));
    }

    // Draws the button with a picture for both states and toggles it by a real click, where the
    // test above uses setChecked().
    void radioShowsItsPictures() {
        QWidget panel;
        panel.setObjectName("panel");
        panel.setStyleSheet("#panel{background:#FFFFFF;}");
        panel.resize(200, 40);
        auto* radio = new NCRadioButton(&panel);
        radio->setGeometry(10, 10, 150, 20);
        radio->setText("会议");
        radio->setIndicatorSize(16, 16);
        radio->setIcon(":/theme/select_square.png", ":/theme/unSelect_square.png");
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QSignalSpy toggled(radio, &QAbstractButton::toggled);

        // Indicator at the left, vertically centred: 16 px high in a 20 px button.
        const QPoint inside(10 + 8, 10 + 10);
        QVERIFY(near(kelo::test::pixelAt(grabImage(&panel), inside.x(), inside.y()), QColor("#FFFFFF"), 10));
        // Given in the button's own coordinates: (8, 10) is (18, 20) in the panel, the centre of
        // the indicator.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, 10));
        QVERIFY(radio->isChecked());
        QCOMPARE(toggled.count(), 1);
        // Read off the centre, at (14, 16), the same spot the test without an unchecked picture
        // uses.
        const QColor blue = kelo::test::pixelAt(grabImage(&panel), inside.x() - 4, inside.y() - 4);
        QVERIFY2(near(blue, QColor("#118BFB"), 12), qPrintable(blue.name()));
    }
};

// The class is declared with Q_OBJECT in a .cpp, so its moc output has to be included below it.
KELO_WIDGET_TEST_MAIN(InputWidgetTest)
#include "input_widget_test.moc"
