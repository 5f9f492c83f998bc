/*
 * Builds two fixed-size windows in their constructors: a short notice with one button, and a long
 * read-only text with its own scroll bar. Both take their title bar from a shared helper, place it
 * by hand over the top edge and leave room for it in the layout below. Neither window hides
 * itself: a press is passed on as a signal, and whoever listens decides what happens to the
 * window.
 */
#include "home/login/kelo_login_help_widgets.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"

namespace {

// A transparent title bar with only the close button, as wide as the window.
NCTitleBar* makeTitleBar(QWidget* window, const QString& title) {
    // The bar's width is read from the window once, here, so the caller must set the window's size
    // first. It is outside the layout, and a window that later became resizable would have to
    // resize it too.
    auto* bar = new NCTitleBar(window, NCTitleBar::CloseButton);
    bar->setGeometry(0, 0, window->width(), 32);
    bar->setBackgroundColor(Qt::transparent);
    // The page keeps the window: the close button asks, the page closes.
    bar->setCloseParent(false);
    bar->setTitle(title);
    return bar;
}

} // namespace

KeloNotReceiveCodeWidget::KeloNotReceiveCodeWidget(QWidget* parent) : NCWidget(parent, true) {
    setBackgroundStyle(QStringLiteral("KeloNotReceiveCodeWidget"), QStringLiteral("#F8FBFE"));
    setGeometry(0, 0, 480, 300);
    setFixedSize(480, 300);
    m_titleBar = makeTitleBar(this, tr("APP_NAME"));
    m_titleBar->setObjectName(QStringLiteral("notReceiveCodeTitleBar"));

    // The texts are 432 wide in a window of 480, which leaves 24 on either side, the same margin
    // the button keeps on the right and below.
    auto* heading = new NCLabel(this);
    heading->setObjectName(QStringLiteral("notReceiveCodeTitle"));
    heading->setFixedSize(432, 22);
    heading->setTextColor(QColor(51, 51, 51));
    heading->setFont(NCTheme::getFont(16));
    heading->setAlignment(Qt::AlignCenter);
    heading->setText(tr("not_receive_code_title"));

    auto* content = new NCLabel(this);
    content->setObjectName(QStringLiteral("notReceiveCodeContent"));
    content->setFixedWidth(432);
    content->setTextColor(QColor(51, 51, 51));
    content->setFont(NCTheme::getFont(13));
    content->setAlignment(Qt::AlignCenter);
    // The width is fixed and the height is not, so a longer translation wraps and grows downwards
    // into the stretch above the button.
    content->setWordWrap(true);
    content->setText(tr("not_receive_code_content"));

    m_knowButton = new NCButton(this);
    m_knowButton->setObjectName(QStringLiteral("knowAndExitButton"));
    m_knowButton->setFixedSize(116, 32);
    m_knowButton->setConfirmStyle();
    m_knowButton->setFont(NCTheme::getFont(14));
    m_knowButton->setText(tr("know_and_exit"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title bar takes the top 32 pixels without the layout knowing it; 54 puts the heading 22
    // below the bar.
    column->addSpacing(54);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(content, 0, Qt::AlignHCenter);
    column->addStretch();
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(m_knowButton);
    row->addSpacing(24);
    column->addLayout(row);
    column->addSpacing(24);
    // Children made later lie above earlier ones, so the bar is raised last to keep its close
    // button on top.
    m_titleBar->raise();

    // The close button and the confirm button end in the same signal, so a listener cannot tell
    // them apart and needs only one connection.
    connect(m_titleBar, &NCTitleBar::closeButtonClick, this, &KeloNotReceiveCodeWidget::closeNotReceiveCodeWidgetSignal);
    connect(m_knowButton, &NCButton::clicked, this, &KeloNotReceiveCodeWidget::closeNotReceiveCodeWidgetSignal);
}

KeloNotReceiveCodeWidget::~KeloNotReceiveCodeWidget() {
    xlog::logi("[%s]: dealloc", "KeloNotReceiveCodeWidget::~KeloNotReceiveCodeWidget");
}

KeloServeProtocolWidget::KeloServeProtocolWidget(QWidget* parent) : NCWidget(parent, true) {
    setBackgroundStyle(QStringLiteral("KeloNotReceiveCodeWidget"), QStringLiteral("#F8FBFE"));
    setGeometry(0, 0, 480, 540);
    setFixedSize(480, 540);
    m_titleBar = makeTitleBar(this, tr("kelo_server_protocol"));
    m_titleBar->setObjectName(QStringLiteral("serveProtocolTitleBar"));

    m_text = new QTextEdit(this);
    m_text->setObjectName(QStringLiteral("ContentTextEdit"));
    // The selector matches the object name set just above; renaming one without the other loses
    // the background.
    m_text->setStyleSheet(QStringLiteral("#ContentTextEdit{background: #F8FBFE; border-radius: 2px;}"));
    m_text->setReadOnly(true);
    // Without focus the text shows no cursor and takes no keys, but the wheel and the scroll bar
    // still move it.
    m_text->setFocusPolicy(Qt::NoFocus);
    m_text->setFixedSize(455, 462);
    m_text->setFont(NCTheme::getFont(12));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Text, QColor(51, 51, 51));
    m_text->setPalette(palette);
    // Set as plain text, so markup in a translation would appear as typed characters.
    m_text->setPlainText(tr("server_protocol"));
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setLineWrapMode(QTextEdit::WidgetWidth);
    QScrollBar* bar = m_text->verticalScrollBar();
    bar->setObjectName(QStringLiteral("KeloServeProtocolScrollBar"));
    // The style is requested for the same name the bar was just given; keep the two equal.
    bar->setStyleSheet(NCTheme::getVScrollBarStyle(QStringLiteral("KeloServeProtocolScrollBar")));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(35);
    // The row fills the width exactly: 20 + 455 + 5 = 480. A change to one of these numbers needs
    // a matching change in another.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addSpacing(20);
    row->addWidget(m_text);
    row->addSpacing(5);
    column->addLayout(row);
    column->addSpacing(24);
    m_titleBar->raise();

    connect(m_titleBar, &NCTitleBar::closeButtonClick, this, &KeloServeProtocolWidget::closeServeProtocolWidgetSignal);
}

KeloServeProtocolWidget::~KeloServeProtocolWidget() = default;
