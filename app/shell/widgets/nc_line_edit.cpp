/*
 * Paints a placeholder in its own colour for an empty edit, and builds a chat input from a text
 * field and a send button. Return and the button lead to the same slot, which limits sends by the
 * clock and emits the text. The slot leaves the text in the field; clear() is the call that
 * empties it. A press on the field goes through an event filter that removes the placeholder.
 */
#include "shell/widgets/nc_line_edit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <norvicore/clock.h>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_theme.h"

NCLineEdit::NCLineEdit(QWidget* parent) : QLineEdit(parent) {
    setAutoFillBackground(false);
}

NCLineEdit::~NCLineEdit() = default;

void NCLineEdit::paintEvent(QPaintEvent* event) {
    // m_placeholderText is separate from the placeholder QLineEdit keeps itself, so
    // setPlaceholderText does not reach this branch.
    if (text().isEmpty() && !m_placeholderText.isEmpty()) {
        QPainter painter(this);
        painter.setPen(m_placeholderColor);
        const QFontMetrics metrics = fontMetrics();
        QRect area = rect();
        // Moving only the left edge also narrows the area: an edit 200 wide leaves 187 for the
        // text when the font has no negative left bearing. A negative bearing is added so that a
        // glyph reaching left of its origin is not cut.
        area.setLeft(area.left() + 13 + qMax(0, -metrics.minLeftBearing()));
        const QString shown = metrics.elidedText(m_placeholderText, Qt::ElideRight, area.width());
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    QLineEdit::paintEvent(event);
}

NCIMMessageLineEdit::NCIMMessageLineEdit(QWidget* parent) : QWidget(parent) {
    setFixedSize(175, 36);

    auto* panel = new QWidget(this);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    panel->setStyleSheet(QStringLiteral("background-color:#E5E5E5;border-radius:0px;border:0px solid red"));

    m_lineEdit = new QLineEdit(panel);
    m_lineEdit->setFixedHeight(24);
    m_lineEdit->setFixedWidth(125);
    m_lineEdit->setFont(NCTheme::getFont(14));
    m_lineEdit->setPlaceholderText(QStringLiteral("search"));
    m_lineEdit->setContextMenuPolicy(Qt::NoContextMenu);
    // Click focus keeps the field out of the Tab order.
    m_lineEdit->setFocusPolicy(Qt::ClickFocus);
    m_lineEdit->installEventFilter(this);
    m_lineEdit->setObjectName(QStringLiteral("IMMessageLineEditInfo"));
    m_lineEdit->setStyleSheet(QStringLiteral(
        "QLineEdit#IMMessageLineEditInfo{background-color:#E5E5E5;background:transparent;color:#1E2126;"
        "border:0px solid red;margin:0px 0px 0px 0px;border-width:0px;}"
        "QLineEdit#IMMessageLineEditInfo:focus{border:0px solid red;border-width:0px;border-style:none;}"));
    // The parts fill the fixed width exactly: 6 of spacing, 125 of field and 44 of button make
    // 175.
    panelLayout->addSpacing(6);
    panelLayout->addWidget(m_lineEdit);

    m_sendButton = new NCButton(this);
    m_sendButton->setFixedSize(44, 36);
    m_sendButton->setFont(NCTheme::getFont(14));
    m_sendButton->setText(tr("ImBtnSend"));
    m_sendButton->setTextColor(QStringLiteral("#FFFFFF"));
    m_sendButton->setActiveTextColor(QStringLiteral("#FFFFFF"));
    m_sendButton->setBackgroundColor(QStringLiteral("#717A8C"), QStringLiteral("#4C5566"), QStringLiteral("#77859D"),
                                     QStringLiteral("#717A8C"));
    m_sendButton->setObjectName(QStringLiteral("m_pBtnSend"));
    m_sendButton->setStyleSheet(QStringLiteral(
        "#m_pBtnSend{border-top-right-radius:4px;border-bottom-right-radius: 4px;color:#FFFFFF;background-color: #444444;}"
        "#m_pBtnSend::hover {border-top-right-radius:4px;border-bottom-right-radius: 4px;color:#FFFFFF;background-color:#111111;}"
        "#m_pBtnSend::pressed {border-top-right-radius:4px;border-bottom-right-radius: 4px;color:#FFFFFF;background-color:#4C5566;}"
        "#m_pBtnSend::disabled {border-top-right-radius:4px;border-bottom-right-radius: 4px;color:#FFFFFF;background-color:#717A8C;}"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_sendButton, 0, Qt::AlignCenter);

    // The name has to be set before the sheet is built, since the sheet's selector is made from
    // objectName().
    setObjectName(QStringLiteral("NCIMMessageLineEdit"));
    setStyleSheet(QStringLiteral("#%1{background-color:#E5E5E5;border:0px solid #909BA7;border-width:0px;"
                                 "border-radius:4px;color#1E2126;}")
                      .arg(objectName()));

    connect(m_lineEdit, &QLineEdit::returnPressed, this, &NCIMMessageLineEdit::onSendMsg);
    connect(m_sendButton, &QPushButton::clicked, this, &NCIMMessageLineEdit::onSendMsg);
}

NCIMMessageLineEdit::~NCIMMessageLineEdit() = default;

void NCIMMessageLineEdit::clear() {
    m_lineEdit->clear();
}

QString NCIMMessageLineEdit::text() const {
    return m_lineEdit->text();
}

void NCIMMessageLineEdit::setMaxLength(int length) {
    m_lineEdit->setMaxLength(length);
}

void NCIMMessageLineEdit::setPlaceholderText(const QString& text) {
    if (m_lineEdit != nullptr) {
        m_lineEdit->setPlaceholderText(text);
    }
}

void NCIMMessageLineEdit::setEditWidth(int width) {
    setFixedWidth(width);
    // At a width of 270 the wide field fills the row: 6 + 220 + 44. The height stays at the 36
    // fixed in the constructor.
    m_lineEdit->setFixedWidth(width < 201 ? 125 : 220);
}

void NCIMMessageLineEdit::onSendMsg() {
    const uint32_t now = protoSystemTimeInSecond();
    // Zero means that nothing has been sent yet. The limit is the clock second, not a full second
    // of waiting: two calls at 500 emit once, while calls at 500 and 501 both emit, however close
    // they are. A dropped call changes neither the text nor the stored second.
    if (m_lastSendSecond != 0 && m_lastSendSecond == now) {
        return;
    }
    m_lastSendSecond = now;
    // An empty field is emitted too, so the receiver has to expect empty text.
    emit clickSend(m_lineEdit->text());
}

bool NCIMMessageLineEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_lineEdit && event->type() == QEvent::MouseButtonPress) {
        // Nothing in this class puts the placeholder back; it returns only when setPlaceholderText
        // is called again.
        m_lineEdit->setPlaceholderText(QString());
        // Returning true keeps the press from the edit, so this press neither places the cursor
        // nor starts a selection.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void NCIMMessageLineEdit::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A QWidget subclass with its own paintEvent must draw this primitive itself, or the
    // background and radius of its style sheet do not appear.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.end();
    QWidget::paintEvent(event);
}
