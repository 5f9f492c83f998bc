/*
 * Builds two pieces of interface in code: a transparent strip that carries a grey tip, and a
 * frameless question dialog that paints its own card and shadow. A press in the dialog leaves it
 * as a signal and must come back through the slot of the same side, which ends the dialog with
 * that side's number. One card rectangle serves both the painting and the window's cut on desktops
 * without a compositor, so the two cannot drift apart.
 */
#include "shell/widgets/tip_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/questions_in_front.h"
#include "shell/widgets/translucent_window.h"

namespace {

QHBoxLayout* bareRow() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

// Five pixels of room on each side hold the shadow rings: 5 + 420 + 5 is the box's fixed width of
// 430, and 5 + 164 + 5 its minimum height of 174. The sizes set in the constructor have to change
// along with this rectangle.
const QRect kCard(5, 5, 420, 164);
constexpr int kRadius = 6;

} // namespace

// ---- TipWidget ----

TipWidget::TipWidget(QWidget* owner) : NCWidget(nullptr, false), m_owner(owner) {}

TipWidget::~TipWidget() = default;

NCWidget* TipWidget::createTipWidget() {
    // Parented to the owner, not to this object, so the strip stays when this object goes. With no
    // owner it has neither parent nor width, and the caller must free it.
    auto* strip = new NCWidget(m_owner, false);
    strip->setObjectName(QStringLiteral("TipWidget_Strip"));
    strip->setStyleSheet(QStringLiteral("background-color:rgba(0, 0, 0, 0);border: 0px solid red;"));
    strip->setFixedWidth(m_owner != nullptr ? m_owner->width() : 0);

    auto* label = new NCLabel(strip);
    label->setObjectName(QStringLiteral("TipWidget_Label"));
    label->setText(tr("can't operate guest"));
    label->setFont(NCTheme::getFont(12));
    label->setStyleSheet(QStringLiteral("color:#717A8C; background-color:#F0F2F4;"));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(180, 26);

    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(label, 0, Qt::AlignRight | Qt::AlignBottom);
    return strip;
}

// ---- MyMessageBox ----

MyMessageBox::MyMessageBox(QWidget* parent) : QDialog(parent) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // exec() reads the result before it deletes the box, so a caller may use the returned number
    // but must not touch the box afterwards. The box has to be made with new.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without a compositor the box is cut to its card.
    m_translucency =
        new TranslucentWindow(this, [](const QSize&) { return TranslucentWindow::roundedPanel(kCard, kRadius); });
    // A window of the program shown or raised after the box does not hide it.
    kelo::widgets::keepInFront(this);
    setFixedWidth(430);
    setMinimumHeight(174);
    setObjectName(QStringLiteral("MyMessageBox"));
    setStyleSheet(QStringLiteral("#MyMessageBox{background-color: transparent;border: 0px solid #118BFB;}"));

    m_titleBar = new NCTitleBar(this, NCTitleBar::CloseButton);
    m_titleBar->setFixedSize(420, 32);
    m_titleBar->setBackgroundColor(QColor(244, 244, 244));
    m_titleBar->setStyleSheet(QStringLiteral("background-color:transparent; border:0px solid red;"));

    m_panel = new NCWidget(this, false);
    m_panel->setObjectName(QStringLiteral("MyMessageBox_Panel"));
    m_panel->setStyleSheet(QStringLiteral("background-color:transparent; border:0px solid red;"));

    m_message = new NCLabel(m_panel);
    m_message->setObjectName(QStringLiteral("MyMessageBox_Message"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft);
    m_message->setFixedWidth(350);
    m_message->setScaledContents(true);
    m_message->setFont(NCTheme::getFont(14));
    m_message->setTextColor(QColor(51, 51, 51));
    // A message that happens to contain something like a tag is shown letter by letter, not read
    // as rich text.
    m_message->setTextFormat(Qt::PlainText);

    const char* names[3] = {"MyMessageBox_Left", "MyMessageBox_Middle", "MyMessageBox_Right"};
    NCButton** buttons[3] = {&m_left, &m_middle, &m_right};
    for (int i = 0; i < 3; ++i) {
        auto* button = new NCButton(m_panel);
        button->setObjectName(QLatin1String(names[i]));
        button->setConfirmStyle();
        button->setFixedSize(104, 32);
        *buttons[i] = button;
    }

    QHBoxLayout* buttonRow = bareRow();
    buttonRow->addWidget(m_left);
    buttonRow->addWidget(m_middle);
    buttonRow->addWidget(m_right);
    QHBoxLayout* messageRow = bareRow();
    messageRow->addWidget(m_message);

    auto* panelColumn = new QVBoxLayout(m_panel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(0);
    // At the minimum height the panel gets 174 - 5 - 32 = 137 pixels. Less 18, 24 and the 32 of
    // the buttons, 63 remain for the message, and the stretch takes what it leaves over.
    panelColumn->addSpacing(18);
    panelColumn->addLayout(messageRow);
    panelColumn->addStretch();
    panelColumn->addLayout(buttonRow);
    panelColumn->addSpacing(24);

    QHBoxLayout* titleRow = bareRow();
    titleRow->addSpacing(5);
    titleRow->addWidget(m_titleBar);
    titleRow->addSpacing(5);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(5);
    column->addLayout(titleRow);
    column->addWidget(m_panel);

    connect(m_left, &QPushButton::clicked, this, &MyMessageBox::sigLeftBtnClick);
    connect(m_middle, &QPushButton::clicked, this, &MyMessageBox::sigMidBtnClick);
    connect(m_right, &QPushButton::clicked, this, &MyMessageBox::sigRightBtnClick);
}

MyMessageBox::~MyMessageBox() = default;

MyMessageBox* MyMessageBox::createMessageBox(QWidget* parent, const QString& message, const QString& leftText,
                                             const QString& middleText, const QString& rightText,
                                             const QString& title) {
    auto* box = new MyMessageBox(parent);
    box->m_titleBar->setTitle(title, QString());
    box->m_left->setText(leftText);
    box->m_middle->setText(middleText);
    box->m_right->setText(rightText);
    box->m_message->setText(message);
    return box;
}

void MyMessageBox::onLeftBtnClick() {
    accept();
}

void MyMessageBox::onMidBtnClick() {
    // done() with 100 emits finished() but neither accepted() nor rejected(), so code listening to
    // those two misses this button.
    done(kMiddleResult);
}

void MyMessageBox::onRightBtnClick() {
    // Escape ends in reject() too, so a result of 0 can also mean that no button was pressed.
    reject();
}

void MyMessageBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QPainterPath card;
    card.addRoundedRect(kCard, kRadius, kRadius);
    m_translucency->fillPanel(painter, card, QColor(248, 248, 248));
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft shadow, ring by ring outwards.
    const int alphas[5] = {20, 6, 5, 5, 4};
    painter.setBrush(Qt::NoBrush);
    // Ring 0 lies on the card's edge and ring 4 starts at (1, 1), still inside the window; a sixth
    // would run past the right edge. Without a compositor the cut removes the rings outside the
    // card.
    for (int i = 0; i < 5; ++i) {
        painter.setPen(QColor(50, 50, 50, alphas[i]));
        painter.drawRoundedRect(kCard.adjusted(-i, -i, i, i), kRadius, kRadius);
    }
    painter.end();
    QDialog::paintEvent(event);
}
