#include "meeting/chat/meeting_chat_widget.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <QVBoxLayout>

#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/plain_text.h"

namespace {

const int kBottomSpace = 35;
const char* const kSenderColourTemplate = "<font color = #FF69B7FF>%1</font>";
const char* const kBubbleStyle =
    " padding: 5px 12px 5px 12px;background-color:rgba(0, 0,0, 0.6);border-radius:4px; border:0px solid red;";

// The bubble's rich text as one paragraph read left to right, the program's direction. Without
// it the paragraph would take the direction of its first letter, and a rich text's paragraph
// looks for it inside isolates too: an Arabic sender's name would turn the whole bubble around.
QString inProgramDirection(const QString& html) {
    return QStringLiteral("<div dir=\"ltr\">") + html + QStringLiteral("</div>");
}

void paintStyledBackground(QWidget* widget) {
    QStyleOption option;
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

} // namespace

NCChatItemWidget::NCChatItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("NCChatItemWidget"));
    m_pLabel = new NCLabel(this);
    m_pLabel->setObjectName(QStringLiteral("NCChatItemLabel"));
    m_pLabel->setFont(NCTheme::getFont(16, QFont::Normal));
    m_pLabel->setTextFormat(Qt::RichText);
    m_pLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pLabel->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette palette = m_pLabel->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, Qt::white);
        palette.setColor(group, QPalette::WindowText, Qt::white);
    }
    m_pLabel->setPalette(palette);
    m_pLabel->setMinimumHeight(20);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(8);
    row->addWidget(m_pLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    row->addStretch();
}

NCChatItemWidget::~NCChatItemWidget() = default;

QString NCChatItemWidget::bubbleText(const QFontMetrics& metrics, const QString& sender, const QString& rawMessage,
                                     bool* wrapped) {
    // Elision may cut off the end of the sender's isolated name: what it left open is closed
    // before the colon, so the colon and the message keep their places and order.
    QString shownSender = kelo::plaintext::closedDirections(metrics.elidedText(sender, Qt::ElideRight, kSenderWidth));
    if (metrics.horizontalAdvance(sender) > kSenderWidth) {
        shownSender += QLatin1Char(':');  // the colon that elision cut off
    }
    // The message, the member's own words, ends the bubble: isolated, its direction is its own
    // and does not turn the bubble around the sender's name.
    const QString message = kelo::plaintext::isolated(rawMessage);
    const QString colouredSender = QString::fromLatin1(kSenderColourTemplate).arg(shownSender.toHtmlEscaped());
    const int width = metrics.horizontalAdvance(sender + message);
    if (wrapped != nullptr) *wrapped = width >= kWrapWidth;
    if (width < kWrapWidth) {
        return inProgramDirection(colouredSender + QLatin1Char(' ') + message.toHtmlEscaped());
    }
    // Lines are cut on the text as shown (long words included) and escaped one by one; the
    // sender at the start of the first line keeps its colour.
    // Each line is the longest start of the rest that fits the wrapped bubble's text width (its
    // width less the padding of 12 px and the text's own margin of 4 px on each side), measured
    // as a whole: the rounded advances of single characters do not add up to the line's width,
    // and a line that came out wider would be broken again by the label, which then keeps room
    // for more lines than it shows.
    const int maximum = kWrappedWidth - 2 * 12 - 2 * 4 - 2;
    QStringList lines;
    QString rest = shownSender + QLatin1Char(' ') + message;
    while (!rest.isEmpty()) {
        if (metrics.horizontalAdvance(rest) <= maximum) {
            lines << rest;
            break;
        }
        int fits = 1;
        int over = rest.size();
        while (over - fits > 1) {
            const int middle = (fits + over) / 2;
            if (metrics.horizontalAdvance(rest.left(middle)) <= maximum) {
                fits = middle;
            } else {
                over = middle;
            }
        }
        // A surrogate pair is one character: it stays whole.
        if (rest.at(fits).isLowSurrogate()) {
            fits = fits > 1 ? fits - 1 : fits + 1;
        }
        lines << rest.left(fits);
        rest = rest.mid(fits);
    }
    if (lines.size() > kMaxLines) {
        lines.erase(lines.begin() + kMaxLines, lines.end());
        const QString ellipsis(QChar(0x2026));
        QString last = lines.last();
        while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > maximum) {
            last.chop(last.size() > 1 && last.at(last.size() - 1).isLowSurrogate() ? 2 : 1);
        }
        // The lines are one paragraph: what the kept text leaves open (the message's isolate) is
        // closed before the ellipsis.
        const QString kept = QStringList(lines.mid(0, lines.size() - 1)).join(QString()) + last;
        lines.last() = last + kelo::plaintext::closedDirections(kept).mid(kept.size()) + ellipsis;
    }
    QStringList out;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (i == 0 && line.startsWith(shownSender)) {
            out << colouredSender + line.mid(shownSender.size()).toHtmlEscaped();
        } else {
            out << line.toHtmlEscaped();
        }
    }
    return inProgramDirection(out.join(QStringLiteral("<br>")));
}

void NCChatItemWidget::setMessage(const QString& sender, const QString& message) {
    const QString text = bubbleText(m_pLabel->fontMetrics(), sender, message, &m_bWrapped);
    m_pLabel->setStyleSheet(QString::fromLatin1(kBubbleStyle));
    if (!m_bWrapped) {
        m_pLabel->setWordWrap(false);
        m_pLabel->setText(text);
        m_pLabel->setMinimumWidth(m_pLabel->fontMetrics().horizontalAdvance(sender + message));
    } else {
        m_pLabel->setFixedWidth(kWrapWidth);
        m_pLabel->setWordWrap(true);
        m_pLabel->setText(text);
        m_pLabel->setFixedWidth(kWrappedWidth);
    }
    m_pLabel->adjustSize();
}

void NCChatItemWidget::paintEvent(QPaintEvent* event) {
    paintStyledBackground(this);
    QWidget::paintEvent(event);
}

// ---------------------------------------------------------------------------------------------
MeetingChatWidget::MeetingChatWidget(QWidget* parent) : NCWidget(parent, false) {
    setObjectName(QStringLiteral("MeetingChatWidget"));
    setFixedSize(400, 365);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("background-color: transparent; border: 0px solid red;"));
    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("MeetingChatList"));
    m_pList->setSpacing(6);
    m_pList->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pList->setFocusPolicy(Qt::NoFocus);
    m_pList->setFrameShape(QFrame::NoFrame);
    m_pList->setStyleSheet(QStringLiteral(
        "QListWidget{background:transparent;color:#FFFFFF;margin:0px;border:0px;padding:0px;}"
        "QListWidget::item{border:0px;padding:0px;margin:0px;}"
        "QListWidget::item:selected{background:transparent;color:#FFFFFF;}"
        "QScrollBar:vertical{width:8px;background:transparent;}"
        "QScrollBar::handle:vertical{background:rgba(0,0,0,0.1);border-radius:4px;}"));
    m_pList->setFixedHeight(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(m_pList, 0, Qt::AlignBottom);
    column->addSpacing(kBottomSpace);
}

MeetingChatWidget::~MeetingChatWidget() = default;

int MeetingChatWidget::listHeightFor(const QList<int>& itemHeights) {
    const int n = itemHeights.size();
    if (n == 0) return 0;
    int sum = 0;
    if (n <= 2) {
        for (int h : itemHeights) sum += h;
        return sum + 12 * n;
    }
    for (int i = n - 3; i < n; ++i) sum += itemHeights.at(i);
    return sum + 36;
}

void MeetingChatWidget::addMessage(const QString& sender, const QString& message, bool show) {
    Q_UNUSED(show);
    auto* bubble = new NCChatItemWidget();
    auto* item = new QListWidgetItem();
    bubble->setFixedWidth(width());
    bubble->setMessage(sender, message);
    item->setSizeHint(QSize(width(), bubble->label()->height()));
    m_pList->addItem(item);
    m_pList->setItemWidget(item, bubble);
    QList<int> heights;
    for (int i = 0; i < m_pList->count(); ++i) heights << m_pList->item(i)->sizeHint().height();
    // Past the room above the bottom space, as many of the newest bubbles as fit whole: the list
    // scrolls per item, so a bubble cut at the top would leave a gap under the newest.
    const int room = height() - kBottomSpace;
    int listHeight = listHeightFor(heights);
    for (int kept = qMin(heights.size(), 3) - 1; listHeight > room; --kept) {
        listHeight = kept > 0 ? listHeightFor(heights.mid(heights.size() - kept)) : room;
    }
    m_pList->setFixedHeight(listHeight);
    m_pList->doItemsLayout();
    m_pList->scrollToBottom();
    m_pList->verticalScrollBar()->setValue(m_pList->verticalScrollBar()->maximum());
}

int MeetingChatWidget::messageCount() const { return m_pList->count(); }

void MeetingChatWidget::paintEvent(QPaintEvent* event) {
    paintStyledBackground(this);
    NCWidget::paintEvent(event);
}
