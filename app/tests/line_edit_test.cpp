// NCLineEdit's own placeholder and the chat input's throttle, placeholder and layout.
#include <support/manual_clock.h>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_line_edit.h"
#include "widget_test_support.h"

using kelo::test::grabImage;

// Slots share no state: each builds its own widget on the stack, so they can run alone or in
// another order.
class LineEditTest : public QObject {
    Q_OBJECT
private slots:
    // Sizes, names and texts are checked before show(), so they must already be set by the
    // constructor. Positions are checked after exposure, once the layout has run. QRect::right()
    // is left + width - 1, which makes 174 the last column of a 175 pixel wide input.
    void chatInputLayout() {
        NCIMMessageLineEdit input;
        QCOMPARE(input.size(), QSize(175, 36));
        QCOMPARE(input.objectName(), QStringLiteral("NCIMMessageLineEdit"));
        QCOMPARE(input.getLineEdit()->size(), QSize(125, 24));
        QCOMPARE(input.getLineEdit()->placeholderText(), QStringLiteral("search"));
        QCOMPARE(input.getLineEdit()->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(input.getSendButton()->objectName(), QStringLiteral("m_pBtnSend"));
        QCOMPARE(input.getSendButton()->size(), QSize(44, 36));
        QCOMPARE(input.getSendButton()->text(), QStringLiteral("发送"));
        QVERIFY(input.getSendButton()->styleSheet().startsWith(
            "#m_pBtnSend{border-top-right-radius:4px;border-bottom-right-radius: 4px;color:#FFFFFF;"
            "background-color: #444444;}"));
        input.show();
        QVERIFY(QTest::qWaitForWindowExposed(&input));
        // The send button sits at the right edge, the field at the left.
        QCOMPARE(input.getSendButton()->geometry().right(), 174);
        QVERIFY(input.getLineEdit()->mapTo(&input, QPoint(0, 0)).x() <= 10);
        // The widget's own sheet paints its grey face.
        QVERIFY(kelo::test::near(grabImage(&input).pixelColor(2, 2), QColor("#E5E5E5")));
    }

    // The rows sit on both sides of a step: 200 still gives the 125 pixel field, 201 already gives
    // 220. The field does not grow further with the input, as 300 gives 220 too.
    void editWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("field");
        QTest::newRow("200") << 200 << 125;
        QTest::newRow("201") << 201 << 220;
        QTest::newRow("300") << 300 << 220;
    }
    void editWidth() {
        QFETCH(int, width);
        QFETCH(int, field);
        NCIMMessageLineEdit input;
        // This sets the width of the whole input; the inner field gets one of two fixed widths
        // from it.
        input.setEditWidth(width);
        QCOMPARE(input.width(), width);
        QCOMPARE(input.getLineEdit()->width(), field);
    }

    // Return, Enter and the button share one throttle. On the manual clock, sends pass at 0, 1000
    // and 2000 ms, while the press at 1999 is dropped. That dropped press must not restart the
    // second, or the one at 2000 would fail as well.
    void sendAtMostOncePerSecond() {
        kelo::test::ManualClock clock;
        NCIMMessageLineEdit input;
        input.show();
        QVERIFY(QTest::qWaitForWindowExposed(&input));
        QSignalSpy sent(&input, &NCIMMessageLineEdit::clickSend);
        input.getLineEdit()->setFocus();
        input.getLineEdit()->setText(QStringLiteral("大家好"));
        QTest::keyClick(input.getLineEdit(), Qt::Key_Return);
        QTest::keyClick(input.getLineEdit(), Qt::Key_Return);
        QTest::mouseClick(input.getSendButton(), Qt::LeftButton);
        QCOMPARE(sent.count(), 1);
        QCOMPARE(sent.at(0).at(0).toString(), QStringLiteral("大家好"));
        // The text is the receiver's to clear.
        QCOMPARE(input.text(), QStringLiteral("大家好"));

        clock.advance(1000);
        // An empty field is still sent: the second signal carries an empty string, which compares
        // equal to QString().
        input.clear();
        QTest::mouseClick(input.getSendButton(), Qt::LeftButton);
        QCOMPARE(sent.count(), 2);
        QCOMPARE(sent.at(1).at(0).toString(), QString());

        clock.advance(999);
        QTest::keyClick(input.getLineEdit(), Qt::Key_Enter);
        QCOMPARE(sent.count(), 2);
        clock.advance(1);
        QTest::keyClick(input.getLineEdit(), Qt::Key_Enter);
        QCOMPARE(sent.count(), 3);
    }

    // The first mouse press is used up clearing the placeholder. A click at x = 3 would otherwise
    // move the cursor from 5 to the start of "hello", so the unchanged position shows that the
    // field did not get it.
    void firstPressClearsThePlaceholder() {
        NCIMMessageLineEdit input;
        input.show();
        QVERIFY(QTest::qWaitForWindowExposed(&input));
        QLineEdit* edit = input.getLineEdit();
        edit->setText("hello");
        edit->setCursorPosition(5);
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, 12));
        QCOMPARE(edit->placeholderText(), QString());
        // The press never reached the field: the cursor stays, focus follows the click.
        QCOMPARE(edit->cursorPosition(), 5);
        QVERIFY(edit->hasFocus());
        input.setPlaceholderText("输入消息");
        QCOMPARE(edit->placeholderText(), QStringLiteral("输入消息"));
        input.setMaxLength(4);
        QCOMPARE(edit->maxLength(), 4);
        // Key presses still reach the field.
        edit->clear();
        QTest::keyClicks(edit, "abcdef");
        QCOMPARE(input.text(), QStringLiteral("abcd"));
    }

    // Both fields have the same size and style sheet on a white panel, 210 pixels apart, so any
    // difference in the picture comes from NCLineEdit's own painting.
    void ownPlaceholder() {
        QWidget panel;
        panel.setStyleSheet("background:#FFFFFF;");
        panel.resize(420, 40);
        auto* plain = new QLineEdit(&panel);
        auto* mine = new NCLineEdit(&panel);
        const QString css = "background:transparent;border:0px;";
        plain->setStyleSheet(css);
        plain->setFocusPolicy(Qt::NoFocus); // no blinking cursor in either
        mine->setFocusPolicy(Qt::NoFocus);
        mine->setStyleSheet(css);
        plain->setGeometry(0, 0, 200, 32);
        mine->setGeometry(210, 0, 200, 32);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // With no own placeholder it paints exactly like a QLineEdit.
        QImage shot = grabImage(&panel);
        QCOMPARE(shot.copy(0, 0, 200, 32), shot.copy(210, 0, 200, 32));

        mine->m_placeholderText = QStringLiteral("请输入会议号");
        mine->m_placeholderColor = QColor(204, 0, 0);
        shot = grabImage(&panel);
        // Counts pixels that are clearly the placeholder colour. Blended over white, green drops
        // below 120 only when the glyph covers more than about half of the pixel, so faint edges
        // are left out.
        int reddish = 0;
        // Starts above the largest possible offset, 199. With no red pixel it would stay at 1000
        // and pass the check on firstX, which is why the count is checked too.
        int firstX = 1000;
        for (int x = 210; x < 410; ++x) {
            for (int y = 0; y < 32; ++y) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 120 && c.blue() < 120) {
                    ++reddish;
                    firstX = qMin(firstX, x - 210);
                }
            }
        }
        QVERIFY(reddish > 20);
        QVERIFY(firstX >= 13);
        // Typed text hides it.
        mine->setText("1");
        shot = grabImage(&panel);
        bool anyRed = false;
        // Scans only the middle row, from 20 pixels into the field, and stops at the first red
        // pixel.
        for (int x = 230; x < 410 && !anyRed; ++x) {
            anyRed = shot.pixelColor(x, 16).red() > 150 && shot.pixelColor(x, 16).green() < 120;
        }
        QVERIFY(!anyRed);
    }
};

KELO_WIDGET_TEST_MAIN(LineEditTest)
#include "line_edit_test.moc"
