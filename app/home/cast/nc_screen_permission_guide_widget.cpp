/*
 * Lays out a fixed-size, frameless dialog with a title bar, an icon beside a wrapped text, and two
 * buttons at the bottom right that end it as accepted or rejected. The constructor fills in
 * default translated texts, and the setters replace them in place afterwards. The dialog deletes
 * itself once it closes, so a caller creates it with new and drops its pointer after that.
 */
#include "home/cast/nc_screen_permission_guide_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"

namespace {
// Passed along with each button text, in the constructor and in the setters, so a replaced text
// gets the same margin as the default one.
constexpr int kGuideButtonMargin = 48;
} // namespace

NCScreenPermissionGuideWidget::NCScreenPermissionGuideWidget(QWidget* parent) : QDialog(parent) {
    // Added to the existing flags, because replacing them would lose the dialog window type that
    // QDialog sets.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // accept() and reject() also end in QDialog::done(), which honours this attribute, so either
    // button destroys the dialog as closing it does.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(440, 164);
    // The style sheet below selects by this name, which keeps the border off the child widgets;
    // change both together.
    setObjectName(QStringLiteral("NCScreenPermissionGuideWidget"));
    setStyleSheet(QStringLiteral("#NCScreenPermissionGuideWidget{background-color:#F4F4F4;border: 1px solid #118BFB;}"));

    m_pTitleBar = new NCTitleBar(this, NCTitleBar::CloseButton);
    m_pTitleBar->setFixedHeight(32);
    m_pTitleBar->setBackgroundColor(QColor(244, 244, 244));
    m_pTitleBar->setStyleSheet(QStringLiteral("background:transparent;"));

    auto* icon = new NCImageWidget(this);
    icon->setObjectName(QStringLiteral("guideIcon"));
    icon->setFixedSize(50, 50);
    icon->setImagePath(QStringLiteral(":/theme/icon_50x50.png"));

    m_pContent = new NCLabel(this);
    m_pContent->setObjectName(QStringLiteral("guideContent"));
    m_pContent->setFixedWidth(340);
    m_pContent->setWordWrap(true);
    m_pContent->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pContent->setFont(NCTheme::getFont(14));
    m_pContent->setTextColor(QColor(51, 51, 51));
    m_pContent->setText(tr("screen_permission_btn_content"));

    m_pSureBtn = new NCButton(this);
    m_pSureBtn->setObjectName(QStringLiteral("guideSureButton"));
    m_pSureBtn->setConfirmStyle();
    m_pSureBtn->setFixedHeight(32);
    m_pSureBtn->setTextFixedWidth(tr("screen_permission_btn_sure"), kGuideButtonMargin);
    m_pCancelBtn = new NCButton(this);
    m_pCancelBtn->setObjectName(QStringLiteral("guideCancelButton"));
    m_pCancelBtn->setCancelStyle();
    m_pCancelBtn->setFixedHeight(32);
    m_pCancelBtn->setTextFixedWidth(tr("screen_permission_btn_cancel"), kGuideButtonMargin);

    auto* textRow = new QHBoxLayout;
    textRow->setContentsMargins(0, 0, 0, 0);
    textRow->setSpacing(8);
    textRow->addWidget(icon, 0, Qt::AlignTop);
    textRow->addWidget(m_pContent);
    textRow->addStretch();

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 24, 16);
    buttonRow->setSpacing(0);
    buttonRow->addStretch();
    buttonRow->addWidget(m_pSureBtn);
    buttonRow->addSpacing(16);
    buttonRow->addWidget(m_pCancelBtn);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(24, 8, 0, 0);
    content->setSpacing(0);
    content->addLayout(textRow);
    content->addStretch();

    // Of the 164 pixels of height, the title bar takes 32 and the button row 32 + 16, leaving 84
    // for the content.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(m_pTitleBar);
    box->addLayout(content, 1);
    box->addLayout(buttonRow);

    connect(m_pSureBtn, &NCButton::clicked, this, &QDialog::accept);
    connect(m_pCancelBtn, &NCButton::clicked, this, &QDialog::reject);
}

NCScreenPermissionGuideWidget::~NCScreenPermissionGuideWidget() = default;

void NCScreenPermissionGuideWidget::setAcceptText(const QString& text) {
    m_pSureBtn->setTextFixedWidth(text, kGuideButtonMargin);
}

void NCScreenPermissionGuideWidget::setRejectText(const QString& text) {
    m_pCancelBtn->setTextFixedWidth(text, kGuideButtonMargin);
}

// The label keeps its width of 340 and the dialog its height, so a longer text wraps into more
// lines without enlarging the window.
void NCScreenPermissionGuideWidget::setContentText(const QString& text) {
    m_pContent->setText(text);
}
