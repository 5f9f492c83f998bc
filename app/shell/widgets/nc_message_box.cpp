/*
 * Builds a frameless confirmation dialog, paints its rounded panel and shadow, and turns its
 * buttons into a result code. The constructor lays out title, text, option and buttons, and the
 * factory functions fill them and return a box that is not yet shown. The window shape used
 * without a compositor and the painting share one panel rectangle and radius. The clicks end in
 * done, accept or reject, which close the box.
 */
#include "shell/widgets/nc_message_box.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/nc_widget.h"
#include "shell/widgets/questions_in_front.h"
#include "shell/widgets/translucent_window.h"

namespace {

// The panel leaves 5 px on each side for the shadow: 5 + 420 + 5 gives the fixed width of 430, and
// 5 + 164 + 5 the minimum height of 174. The title bar's width and the spacings around it repeat
// these numbers, so they must change together.
const QRect kPanel(5, 5, 420, 164);
constexpr int kRadius = 6;

// The rules select by object name and have no effect unless the option keeps the name
// checkBoxMessage.
const char kCheckBoxStyle[] =
    "#checkBoxMessage {background-color: transparent;}"
    "#checkBoxMessage:checked {color: #FF000000;}"
    "#checkBoxMessage::unchecked:unchecked {color: #FF000000;}"
    "#checkBoxMessage::indicator:checked  {image: url(:/theme/select_square.png);color: #118BFB;}"
    "#checkBoxMessage::indicator:unchecked {image: url(:/theme/unSelect_square.png);color: #666666;}";

// The row has no parent here; the layout it is added to takes ownership.
QHBoxLayout* bareRow() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

} // namespace

NCMessageBox::NCMessageBox(QWidget* parent) : QDialog(parent) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing deletes the object, so a box must be created with new, never on the stack, and its
    // pointer must not be used after exec() returns.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without a compositor the box is cut to its panel.
    m_translucency =
        new TranslucentWindow(this, [](const QSize&) { return TranslucentWindow::roundedPanel(kPanel, kRadius); });
    // A window of the program shown or raised after the box does not hide it.
    kelo::widgets::keepInFront(this);

    m_titleBar = new NCTitleBar(this, NCTitleBar::CloseButton);
    m_titleBar->setFixedSize(420, 32);
    m_titleBar->setBackgroundColor(QColor(244, 244, 244));
    m_titleBar->setStyleSheet(QStringLiteral("background-color:transparent; border:0px solid red;"));

    // Created without a parent; adding it to the column below makes the dialog its parent, and the
    // labels and buttons likewise pass to m_body through its layout.
    m_body = new NCWidget(nullptr, false);
    m_body->setStyleSheet(QStringLiteral("background-color:transparent; border:0px solid red;"));

    m_contentLabel = new NCLabel();
    m_contentLabel->setWordWrap(true);
    m_contentLabel->setAlignment(Qt::AlignLeft);
    // With word wrap on, the fixed width makes a longer text grow downwards instead of widening
    // the box.
    m_contentLabel->setFixedWidth(350);
    m_contentLabel->setScaledContents(true);
    m_contentLabel->setFont(NCTheme::getFont(14));
    m_contentLabel->setTextColor(QColor(51, 51, 51));
    // Questions name members: shown as written, never as markup.
    m_contentLabel->setTextFormat(Qt::PlainText);

    m_mainButton = new NCButton();
    m_mainButton->setConfirmStyle();
    m_mainButton->setFixedSize(104, 32);
    m_cancelButton = new NCButton();
    m_cancelButton->setCancelStyle();
    m_cancelButton->setFixedSize(76, 32);

    m_checkBox = new NCRadioButton();
    m_checkBox->setObjectName(QStringLiteral("checkBoxMessage"));
    // An option the user can untick again: a lone radio button could only be ticked.
    m_checkBox->setAutoExclusive(false);
    // The option stays hidden and unticked until setCheckBox is called, so a box without one
    // answers a confirmation with Accepted.
    m_checkBox->hide();
    m_checkBox->setFont(NCTheme::getFont(14));
    m_checkBox->setStyleSheet(QString::fromLatin1(kCheckBoxStyle));

    QHBoxLayout* titleRow = bareRow();
    titleRow->addSpacing(5);
    titleRow->addWidget(m_titleBar);
    titleRow->addSpacing(5);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(5);
    column->addLayout(titleRow);
    column->addWidget(m_body);

    QHBoxLayout* buttonRow = bareRow();
    buttonRow->addStretch();
    buttonRow->addWidget(m_mainButton);
    // The spacer stays when the cancel button is hidden, so the main button then ends 16 + 24 = 40
    // px from the right edge.
    m_buttonSpacer = new QSpacerItem(16, 24, QSizePolicy::Minimum, QSizePolicy::Minimum);
    buttonRow->addItem(m_buttonSpacer);
    buttonRow->addWidget(m_cancelButton);
    buttonRow->addSpacing(24);

    QHBoxLayout* contentRow = bareRow();
    contentRow->addSpacing(18);
    contentRow->addWidget(m_contentLabel);
    contentRow->addStretch();

    auto* bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(24, 0, 0, 0);
    bodyColumn->setSpacing(0);
    bodyColumn->addSpacing(21);
    bodyColumn->addLayout(contentRow);
    bodyColumn->addSpacing(10);
    bodyColumn->addWidget(m_checkBox);
    bodyColumn->addStretch();
    bodyColumn->addLayout(buttonRow);
    bodyColumn->addSpacing(24);

    setFixedWidth(430);
    setMinimumHeight(174);
    setObjectName(QStringLiteral("NCMessageBox"));
    setStyleSheet(QStringLiteral("#NCMessageBox{background-color: transparent;border: 0px solid #118BFB;}"));

    connect(m_mainButton, &QPushButton::clicked, this, &NCMessageBox::onMainClick);
    connect(m_cancelButton, &QPushButton::clicked, this, &NCMessageBox::onCancelClick);
}

NCMessageBox::~NCMessageBox() = default;

NCMessageBox* NCMessageBox::createMessageBox(QWidget* parent, const QString& content, const QString& mainText,
                                             const QString& cancelText, const QString& title) {
    auto* box = new NCMessageBox(parent);
    box->setTitle(title);
    box->setMainText(mainText);
    box->setCancelText(cancelText);
    box->setContent(content);
    return box;
}

NCMessageBox* NCMessageBox::createQuitMessageBox(QWidget* parent) {
    // These are translation keys: without a loaded translation tr() returns the key itself, and
    // the box would show it as text.
    return createMessageBox(parent, tr("quit_content"), tr("quit_main_button"), tr("quit_cancel_button"),
                            tr("quit_title"));
}

void NCMessageBox::setTitle(const QString& text) {
    m_titleBar->setTitle(text, QString());
}

void NCMessageBox::setContent(const QString& text) {
    m_contentLabel->setText(text);
}

void NCMessageBox::setContentVisible(bool visible) {
    m_contentLabel->setVisible(visible);
}

void NCMessageBox::setMainText(const QString& text) {
    m_mainButton->setTextFixedWidth(text, 48);
}

void NCMessageBox::setCancelText(const QString& text) {
    m_cancelButton->setTextFixedWidth(text, 48);
    // A button hidden explicitly stays hidden when the dialog is shown, so this call works before
    // exec().
    m_cancelButton->setVisible(!text.isEmpty());
}

void NCMessageBox::setCheckBox(const QString& text, bool checked) {
    m_checkBox->setText(text);
    m_checkBox->setChecked(checked);
    m_checkBox->setVisible(true);
}

void NCMessageBox::onMainClick() {
    if (m_checkBox->isChecked()) {
        // For this code QDialog emits finished() but neither accepted() nor rejected(). A caller
        // that compares the result only with Accepted would miss a confirmation with the option
        // ticked.
        done(kOptionTicked);
    } else {
        accept();
    }
}

void NCMessageBox::onCancelClick() {
    reject();
}

void NCMessageBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QPainterPath panel;
    panel.addRoundedRect(kPanel, kRadius, kRadius);
    m_translucency->fillPanel(painter, panel, QColor(248, 248, 248));
    painter.setRenderHint(QPainter::Antialiasing);

    // Five shadow rings outwards; each ring takes the alpha chosen in the step before it.
    QColor color(50, 50, 50, 20);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i) {
        painter.setPen(color);
        // The new alpha serves the next ring, as the pen is already set. The cast drops the
        // fraction, so the rings from the inside out get 20, 6, 5, 5 and 4; the value computed in
        // the last step is not used.
        color.setAlpha(static_cast<int>(6 - i * 0.5));
        // The outermost ring lies 4 px outside the panel, which keeps it within the 5 px margin.
        painter.drawRoundedRect(kPanel.adjusted(-i, -i, i, i), kRadius, kRadius);
    }
    painter.end();
    QDialog::paintEvent(event);
}
