// The in-meeting chat bubbles: a member's text shown exactly as written (tags, entities, emoji),
// long words cut into lines that fit a wrapped bubble, the long sender cut with its colon kept,
// and the stack as high as the newest three bubbles.
#include <QListWidget>
#include <QRegularExpression>
#include <QTextDocument>

#include "meeting/chat/meeting_chat_widget.h"
#include "shell/widgets/nc_label.h"
#include "widget_test_support.h"

namespace meeting_chat_widget_test {

// What a reader sees of a bubble: its rich text rendered to plain text, lines joined.
QString shownText(const NCChatItemWidget& bubble) {
    QTextDocument document;
    document.setHtml(bubble.label()->text());
    return document.toPlainText().remove(QChar::LineSeparator).remove(QLatin1Char('\n'));
}

} // namespace meeting_chat_widget_test

using namespace meeting_chat_widget_test;

class MeetingChatWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void messagesAreShownAsWritten_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("a tag stays text") << QStringLiteral("<b>bold</b> <img src=x>");
        QTest::newRow("an entity stays text") << QStringLiteral("a &lt; b &amp; c &#60;");
        QTest::newRow("a half entity stays text") << QStringLiteral("&lt");
        QTest::newRow("emoji") << QStringLiteral("ok 👍🏽 🎉");
        QTest::newRow("quotes and ampersand") << QStringLiteral("\"q\" 'a' & b");
        QTest::newRow("chinese") << QStringLiteral("大家好，会议开始了");
    }

    void messagesAreShownAsWritten() {
        QFETCH(QString, message);
        NCChatItemWidget bubble;
        bubble.setMessage(QStringLiteral("Ann:"), message);
        QVERIFY(!bubble.isWrapped());
        QCOMPARE(shownText(bubble), QStringLiteral("Ann: ") + message);
        QVERIFY(!bubble.label()->text().contains(QStringLiteral("<b>")));
        // The sender alone is coloured, the paragraph read left to right.
        QVERIFY(bubble.label()->text().startsWith(
            QStringLiteral("<div dir=\"ltr\"><font color = #FF69B7FF>Ann:</font>")));
        QVERIFY(bubble.label()->text().contains(QStringLiteral(">Ann:</font>")));
    }

    void aTagInTheSenderStaysText() {
        NCChatItemWidget bubble;
        bubble.setMessage(QStringLiteral("<i>x</i>:"), QStringLiteral("hi"));
        QCOMPARE(shownText(bubble), QStringLiteral("<i>x</i>: hi"));
    }

    void longTextWrapsIntoLinesThatFit_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("one long word") << QString(300, QLatin1Char('w'));
        QTest::newRow("long word of tags") << QStringLiteral("<b>").repeated(60);
        QTest::newRow("words") << QStringLiteral("the quick brown fox jumps over the lazy dog ").repeated(6);
        QTest::newRow("emoji run") << QStringLiteral("😀").repeated(80);
    }

    void longTextWrapsIntoLinesThatFit() {
        QFETCH(QString, message);
        NCChatItemWidget bubble;
        bubble.setMessage(QStringLiteral("Ann:"), message);
        QVERIFY(bubble.isWrapped());
        QCOMPARE(bubble.label()->width(), NCChatItemWidget::kWrappedWidth);
        // Every character is shown (a blank at a line's end may fold into the break).
        QCOMPARE(QString(shownText(bubble)).remove(QLatin1Char(0x20)), QString(QStringLiteral("Ann: ") + message).remove(QLatin1Char(0x20)));
        QTextDocument document;
        document.setHtml(bubble.label()->text());
        const QStringList lines = document.toPlainText().split(QRegularExpression(QStringLiteral("[\\n\\x2028]")));
        QVERIFY(lines.size() > 1);
        for (const QString& line : lines) {
            QVERIFY2(bubble.label()->fontMetrics().horizontalAdvance(line) <= NCChatItemWidget::kWrappedWidth - 24,
                     qPrintable(line));
        }
        // A wrapped bubble is taller than a one-line one.
        NCChatItemWidget shortBubble;
        shortBubble.setMessage(QStringLiteral("Ann:"), QStringLiteral("hi"));
        QVERIFY(bubble.label()->height() > shortBubble.label()->height());
    }

    // Messages seen in a meeting: the label breaks none of the bubble's lines again, so it is no
    // taller than its lines (room for more lines showed as an empty band in the bubble).
    void wrappedBubbleHasNoEmptyBand_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("message");
        QTest::newRow("words") << QStringLiteral("Kelo Member:")
                               << QStringLiteral("plain ascii message that is long enough to wrap over three lines of "
                                                 "the chat bubble in the meeting window, with no emoji at all in it");
        QTest::newRow("chinese, emoji and words")
            << QStringLiteral("Kelo Member:")
            << QStringLiteral("来自成员的消息 😀👍 with emoji and a fairly long line of text that should wrap over several "
                              "lines in the chat bubble of the meeting window, still going, and going, until it is long");
        QTest::newRow("long word") << QStringLiteral("Ann:") << QString(300, QLatin1Char('w'));
    }

    void wrappedBubbleHasNoEmptyBand() {
        QFETCH(QString, sender);
        QFETCH(QString, message);
        NCChatItemWidget bubble;
        bubble.setMessage(sender, message);
        QVERIFY(bubble.isWrapped());
        const int lines = bubble.label()->text().count(QStringLiteral("<br>")) + 1;
        const int spacing = bubble.label()->fontMetrics().lineSpacing();
        QVERIFY2(bubble.label()->height() < (lines + 1) * spacing + 10,
                 qPrintable(QStringLiteral("%1 px for %2 lines").arg(bubble.label()->height()).arg(lines)));
    }

    // Another program's member may send far more than our 60-character input takes: the bubble
    // shows the start of it, ending in an ellipsis, and stays short enough for the stack.
    void aVeryLongMessageIsCutToTheBubblesLines_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("one word of 990") << QString(990, QLatin1Char('W'));
        QTest::newRow("words, 1000 bytes") << QStringLiteral("lorem ipsum dolor sit amet ").repeated(37);
        QTest::newRow("emoji") << QStringLiteral("😀").repeated(250);
        QTest::newRow("chinese") << QStringLiteral("会议开始了，").repeated(55);
    }

    void aVeryLongMessageIsCutToTheBubblesLines() {
        QFETCH(QString, message);
        const QString sender = QStringLiteral("Kelo Member:");
        NCChatItemWidget bubble;
        bubble.setMessage(sender, message);
        QVERIFY(bubble.isWrapped());
        QCOMPARE(bubble.label()->text().count(QStringLiteral("<br>")) + 1, NCChatItemWidget::kMaxLines);
        const QString shown = shownText(bubble);
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown.right(20)));
        QString start = shown;
        start.chop(1);
        const QString whole = sender + QLatin1Char(' ') + message;
        QVERIFY(QString(whole).remove(QLatin1Char(' ')).startsWith(QString(start).remove(QLatin1Char(' '))));
        QVERIFY(start.size() < whole.size());
        // No line was broken again by the label, and the last still fits with its ellipsis.
        const int spacing = bubble.label()->fontMetrics().lineSpacing();
        QVERIFY(bubble.label()->height() < (NCChatItemWidget::kMaxLines + 1) * spacing + 10);

        // Three of them in the stack: the list stays inside the widget and the newest is whole.
        MeetingChatWidget chat;
        chat.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chat));
        for (int i = 0; i < 3; ++i) chat.addMessage(sender, message);
        chat.addMessage(QStringLiteral("Ann:"), QStringLiteral("short"));
        chat.addMessage(sender, message);
        QCoreApplication::processEvents();
        QVERIFY(chat.list()->height() <= chat.height() - 35);
        QCOMPARE(chat.list()->geometry().bottom(), chat.height() - 35 - 1);
        // The newest bubble is whole and at the bottom (within its spacing).
        const QRect newest = chat.list()->visualItemRect(chat.list()->item(chat.list()->count() - 1));
        const int viewHeight = chat.list()->viewport()->height();
        QVERIFY2(newest.top() >= 0 && newest.bottom() < viewHeight && viewHeight - newest.bottom() <= 13,
                 qPrintable(QStringLiteral("rows %1 to %2 in %3 px").arg(newest.top()).arg(newest.bottom()).arg(viewHeight)));
    }

    void longSenderIsCutAndKeepsItsColon() {
        NCChatItemWidget bubble;
        const QString sender = QStringLiteral("A very long display name of somebody:");
        bubble.setMessage(sender, QStringLiteral("hi"));
        const QString shown = shownText(bubble);
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(shown.endsWith(QStringLiteral(": hi")));
        QVERIFY(bubble.label()->fontMetrics().horizontalAdvance(shown.section(QStringLiteral(": hi"), 0, 0)) <= 140);
    }

    void shortBubbleIsAsWideAsItsText() {
        NCChatItemWidget bubble;
        bubble.setMessage(QStringLiteral("Ann:"), QStringLiteral("hello"));
        const int text = bubble.label()->fontMetrics().horizontalAdvance(QStringLiteral("Ann:hello"));
        QVERIFY(bubble.label()->width() >= text);
        QVERIFY(bubble.label()->width() < NCChatItemWidget::kWrapWidth);
    }

    void listHeightRule_data() {
        QTest::addColumn<QList<int>>("heights");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << QList<int>{} << 0;
        QTest::newRow("one") << QList<int>{30} << 42;
        QTest::newRow("two") << QList<int>{30, 50} << 104;
        QTest::newRow("three") << QList<int>{30, 50, 70} << 186;
        QTest::newRow("five: the last three") << QList<int>{90, 90, 30, 50, 70} << 186;
    }

    void listHeightRule() {
        QFETCH(QList<int>, heights);
        QFETCH(int, expected);
        QCOMPARE(MeetingChatWidget::listHeightFor(heights), expected);
    }

    void stackShowsTheNewestThree() {
        MeetingChatWidget chat;
        chat.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chat));
        QCOMPARE(chat.size(), QSize(400, 365));
        QVERIFY(chat.testAttribute(Qt::WA_TransparentForMouseEvents));
        chat.addMessage(QStringLiteral("Ann:"), QStringLiteral("first"));
        const int first = chat.list()->item(0)->sizeHint().height();
        QCOMPARE(chat.list()->height(), first + 12);
        chat.addMessage(QStringLiteral("Bob:"), QString(200, QLatin1Char('x')));
        chat.addMessage(QStringLiteral("Cat:"), QStringLiteral("third"));
        chat.addMessage(QStringLiteral("Dan:"), QStringLiteral("fourth"));
        chat.addMessage(QStringLiteral("Eve:"), QStringLiteral("fifth"));
        QCOMPARE(chat.messageCount(), 5);
        int lastThree = 0;
        for (int i = 2; i < 5; ++i) lastThree += chat.list()->item(i)->sizeHint().height();
        QCOMPARE(chat.list()->height(), lastThree + 36);
        // The newest is at the bottom and in view; the oldest is scrolled out above.
        QCoreApplication::processEvents();
        const QRect newest = chat.list()->visualItemRect(chat.list()->item(4));
        QVERIFY(chat.list()->viewport()->rect().contains(newest.center()));
        QVERIFY(chat.list()->visualItemRect(chat.list()->item(0)).bottom() < 0);
        // The list sits 35 px above the widget's bottom edge.
        QCOMPARE(chat.list()->geometry().bottom(), chat.height() - 35 - 1);
    }
};

KELO_WIDGET_TEST_MAIN(MeetingChatWidgetTest)
#include "meeting_chat_widget_test.moc"
