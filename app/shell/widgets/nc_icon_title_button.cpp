/*
 * Composes toolbar buttons from child buttons and labels, turns clicks on those children into
 * signals of the whole widget, and restyles the result as its state or the pointer changes. Small
 * helpers build the shared parts, and each constructor lays them out and wires them up. In the two
 * buttons with an on/off state, the paths are stored first and a refresh step then picks the one
 * to show. Entering or leaving a titled button sets a sheet on the whole widget, then the title
 * colour again, then a separate sheet on the side button. Popups exist only after initArrowWidget;
 * sizing or moving one before that does nothing.
 */
#include "shell/widgets/nc_icon_title_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"

namespace {

// Also enters the title width: a 58 wide button leaves 58 - 14 = 44 for the title, even while the
// side button is hidden.
constexpr int kSideButtonWidth = 14;

// Without a selector, a sheet applies to the widget it is set on and to its children, so the icon
// and title take this background too.
const char kHoverSheet[] = "border-radius:4px;background-color: #E5E5E5;";
const char kPlainSheet[] = "border-radius:4px;background-color: #FFFFFF;";
// The first rule matches the grey of the hovered parent, so the side button blends in; the :hover
// rule darkens it once the pointer is over the side button itself.
const char kSideHoverSheet[] =
    "QPushButton{border-radius:4px; background-color: #E5E5E5;image: url(DEFAULT_PATH);} "
    "QPushButton:hover{border-radius:4px; background-color: #D4D4D4;image: url(DEFAULT_PATH);}";
const char kSidePlainSheet[] = "border-radius:4px; background-color: #FFFFFF;image: url(DEFAULT_PATH); ";

// Fills in every DEFAULT_PATH, which matters for the hover sheet because it holds two. With
// ":/theme/show_more_normal.png" each becomes "image: url(:/theme/show_more_normal.png)".
QString sideSheet(const char* sheet, const QString& icon) {
    return QString::fromLatin1(sheet).replace(QStringLiteral("DEFAULT_PATH"), icon);
}

NCButton* makeButton(QWidget* parent, const char* name, int width, int height) {
    auto* button = new NCButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(width, height);
    // Clicking the button leaves keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

NCLabel* makeTitle(QWidget* parent, const char* name) {
    auto* title = new NCLabel(parent);
    title->setObjectName(QLatin1String(name));
    title->setFixedHeight(14);
    title->setFont(NCTheme::getFont(11));
    title->setTextColor(QColor(QStringLiteral("#222222")));
    title->setAlignment(Qt::AlignHCenter);
    title->setCursor(Qt::PointingHandCursor);
    return title;
}

// Icon and title in a column, centred horizontally, then a stretch.
QVBoxLayout* iconColumn(QWidget* icon, QWidget* title) {
    // Has no parent yet; the caller's addLayout takes ownership.
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    // Pushes icon and title to the top: 36 + 14 = 50 of the 56 pixels are used, and the other 6
    // stay below the title.
    column->addStretch();
    return column;
}

// Passing owner to the constructor installs the row as its layout, so owner must not have a layout
// already.
QHBoxLayout* bareRow(QWidget* owner) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

} // namespace

// ---- NCIconTitleButton ----

NCIconTitleButton::NCIconTitleButton(QWidget* parent) : NCWidget(parent, false) {
    setBackgroundStyle(QStringLiteral("NCIconTitleButton"), QString());
    setObjectName(QStringLiteral("NCIconTitleButton"));
    setFixedSize(m_width, 56);

    m_icon = makeButton(this, "m_pIconButton", m_iconSize, m_iconSize);
    m_title = makeTitle(this, "m_pTitleLabel");
    m_title->installEventFilter(this);
    m_more = makeButton(this, "m_pMoreButton", kSideButtonWidth, 56);
    m_more->setIcons(m_moreNormal, m_moreHover, m_morePressed, m_moreDisabled);
    // An explicit hide keeps the child hidden when the button itself is shown, until the owner
    // asks for it.
    m_more->hide();
    // A child of the icon button, not of the whole widget, so its position is relative to the icon
    // and it moves along with it. It is in no layout; showErrorButton places it.
    m_error = makeButton(m_icon, "m_pErrorButton", 18, 18);
    const QString badge = QStringLiteral(":/theme/abnormal_icon.png");
    m_error->setIcons(badge, badge, badge, QString());
    m_error->hide();
    connect(m_more, &QPushButton::clicked, this, &NCIconTitleButton::moreBtnClickAction);
    connect(m_error, &QPushButton::clicked, this, &NCIconTitleButton::errBtnClickAction);

    QHBoxLayout* row = bareRow(this);
    row->addStretch();
    row->addLayout(iconColumn(m_icon, m_title));
    // A hidden side button takes no room in the layout, so the equal stretches centre the icon
    // column until the side button appears.
    row->addStretch();
    row->addWidget(m_more);
    row->addStretch();
    connect(m_icon, &QPushButton::clicked, this, &NCIconTitleButton::clickAction);
    connect(m_title, &NCLabel::clicked, this, &NCIconTitleButton::clickAction);

    setStyleSheet(QStringLiteral("border:0px solid red;"));
}

NCIconTitleButton::~NCIconTitleButton() = default;

void NCIconTitleButton::setIcons(const QString& on, const QString& off, const QString& disabled) {
    m_onIcon = on;
    m_offIcon = off;
    m_disabledIcon = disabled;
    refreshIcon();
}

// Shows the images at once, whatever the status, but stores only the on path. A later refresh
// while the status is off goes back to the off path, or keeps these images if that path is empty.
void NCIconTitleButton::setIcon(const QString& normal, const QString& hover) {
    m_icon->setIcons(normal, hover, hover, QString());
    m_onIcon = normal;
}

// Refreshes the icon even when the state is the same, but signals only a real change. The signal
// comes last, so a slot that calls getStatus already sees the new state.
void NCIconTitleButton::setStatus(bool status) {
    const bool changed = status != m_status;
    m_status = status;
    refreshIcon();
    if (changed)
        emit statusChanged(status);
}

// m_disabled must be set before the refresh, which reads it to choose the image.
void NCIconTitleButton::setDisable(bool disabled) {
    setEnabled(!disabled);
    m_disabled = disabled;
    refreshIcon();
}

// Works in two layers: the on or off image first, then the disabled image over it.
// NCButton::setIcons ignores an empty path, so a disabled button without a disabled image keeps
// its on or off look.
void NCIconTitleButton::refreshIcon() {
    m_icon->setIcons(m_status ? m_onIcon : m_offIcon);
    if (m_disabled) {
        m_icon->setIcons(m_disabledIcon);
    }
}

void NCIconTitleButton::setTitle(const QString& text) {
    m_title->setText(text);
    // 58 - 14 = 44, so title and side button together fill the width exactly. The icon is centred
    // over the title.
    m_title->setMinimumWidth(m_width - m_more->width());
}

// The name is stored as well as applied because enterEvent and leaveEvent set the colour again
// after changing the sheet.
void NCIconTitleButton::setTitleColor(const QString& colorName) {
    m_titleColor = colorName;
    applyTitleColor();
}

void NCIconTitleButton::applyTitleColor() {
    // No colour named yet: the title keeps its first colour.
    if (!m_titleColor.isEmpty()) {
        m_title->setTextColor(QColor(m_titleColor));
    }
}

// The paths are kept because the enter and leave sheets are built from m_moreNormal, not from what
// the side button currently shows.
void NCIconTitleButton::setMoreIcons(const QString& normal, const QString& hover, const QString& pressed,
                                     const QString& disabled) {
    m_moreNormal = normal;
    m_moreHover = hover;
    m_morePressed = pressed;
    m_moreDisabled = disabled;
    m_more->setIcons(normal, hover, pressed, disabled);
}

void NCIconTitleButton::setMoreButtonHidden(bool hidden) {
    m_more->setHidden(hidden);
}

void NCIconTitleButton::showErrorButton() {
    // With a 36 wide icon and an 18 wide badge, x is 36 - 18 = 18, which puts the badge flush with
    // the icon's right edge.
    m_error->move(m_icon->width() - m_error->width(), 0);
    m_error->show();
}

void NCIconTitleButton::setErrorButtonHidden(bool hidden) {
    m_error->setHidden(hidden);
}

// The popup belongs to parent, not to this button, which keeps a plain pointer. The parent must
// therefore outlive any use of the popup through this button.
void NCIconTitleButton::initArrowWidget(QWidget* content, int arrowWidth, int arrowHeight, bool arrowOnTop,
                                        QWidget* parent) {
    m_arrow = new NCArrowWidget(parent);
    m_arrow->setArrowSize(arrowWidth, arrowHeight, arrowOnTop);
    m_arrow->setCenterWidget(content);
}

void NCIconTitleButton::setArrowWidgetSize(int width, int height) {
    if (m_arrow == nullptr) {
        return;
    }
    m_arrow->setFixedSize(width, height);
    // Both halves round down: width 201 with arrow width 20 gives 100 - 10 = 90, leaving 91 pixels
    // on the other side.
    m_arrow->setArrowStart(width / 2 - m_arrow->getArrowWidth() / 2);
}

void NCIconTitleButton::moveArrowWidget(int x, int y) {
    if (m_arrow == nullptr) {
        return;
    }
    // The tip is an offset inside the popup: for a target of (300, 500) and a tip at (90, 100),
    // the popup's corner goes to (210, 400). Set the size first, since that shifts the arrow.
    m_arrow->move(QPoint(x, y) - m_arrow->arrowTip());
}

// Makes the title react on press, while the icon reacts on a completed click. Returning true stops
// the press before the label handles it.
bool NCIconTitleButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_title && event->type() == QEvent::MouseButtonPress) {
        emit clickAction();
        return true;
    }
    return NCWidget::eventFilter(watched, event);
}

void NCIconTitleButton::enterEvent(QEvent* event) {
    setStyleSheet(QString::fromLatin1(kHoverSheet));
    applyTitleColor();
    // Replaces the sheet that setIcons installed on the side button, so the image has to be named
    // again here.
    m_more->setStyleSheet(sideSheet(kSideHoverSheet, m_moreNormal));
    NCWidget::enterEvent(event);
}

void NCIconTitleButton::leaveEvent(QEvent* event) {
    setStyleSheet(QString::fromLatin1(kPlainSheet));
    applyTitleColor();
    m_more->setStyleSheet(sideSheet(kSidePlainSheet, m_moreNormal));
    NCWidget::leaveEvent(event);
}

// Qt also delivers a resize before the first show, so this white sheet takes over from the
// constructor's. A resize under the pointer drops the grey until the next enter.
void NCIconTitleButton::resizeEvent(QResizeEvent* event) {
    setStyleSheet(QString::fromLatin1(kPlainSheet));
    NCWidget::resizeEvent(event);
}

// ---- ArrowWigdet ----

ArrowWigdet::ArrowWigdet(QWidget* parent) : NCArrowWidget(parent) {}

ArrowWigdet::~ArrowWigdet() = default;

void ArrowWigdet::init(QWidget* content, int arrowWidth, int arrowHeight, bool arrowOnTop, QWidget* parent) {
    setArrowSize(arrowWidth, arrowHeight, arrowOnTop);
    setCenterWidget(content);
    // Qt hides a widget when its parent is set, so the popup must be shown after this call.
    setParent(parent);
}

void ArrowWigdet::setArrowWidgetSize(int width, int height) {
    setFixedSize(width, height);
    setArrowStart(width / 2 - getArrowWidth() / 2);
}

// ---- IconTitleButton ----

IconTitleButton::IconTitleButton(QWidget* parent) : NCWidget(parent, false) {
    setFixedSize(58, 56);
    m_icon = makeButton(this, "m_pIconButton", 36, 36);
    m_title = makeTitle(this, "m_pTitleLabel");
    m_triangle = makeButton(this, "m_pSmallTriangleButton", kSideButtonWidth, 56);
    m_triangle->setIcons(m_triangleNormal, m_triangleHover, m_trianglePressed, m_triangleDisabled);
    m_triangle->hide();
    // A child of the whole button and in no layout, so it sits at (0, 0) unless the owner moves it
    // through getErrorButton. Being created last, it is stacked above the icon and the triangle.
    m_error = makeButton(this, "m_pErrorButton", 18, 18);
    const QString badge = QStringLiteral(":/theme/abnormal_icon.png");
    m_error->setIcons(badge, badge, badge, QString());
    m_error->hide();
    connect(m_triangle, &QPushButton::clicked, this, &IconTitleButton::smallTriangleBtnClick);
    connect(m_error, &QPushButton::clicked, this, &IconTitleButton::errIconBtnClick);

    QHBoxLayout* row = bareRow(this);
    row->addStretch();
    row->addLayout(iconColumn(m_icon, m_title));
    row->addSpacing(1);
    row->addWidget(m_triangle);
    row->addStretch();
    connect(m_icon, &QPushButton::clicked, this, &IconTitleButton::iconTitleBtnClick);
    connect(m_title, &NCLabel::clicked, this, &IconTitleButton::iconTitleBtnClick);

    setStyleSheet(QStringLiteral("border: 0px solid green;"));
}

IconTitleButton::~IconTitleButton() = default;

void IconTitleButton::setIconTitle(const QString& normal, const QString& title, const QColor& titleColor,
                                   const QString& hover, const QString& pressed, const QString& disabled) {
    m_icon->setIcons(normal, hover, pressed, disabled);
    m_title->setText(title);
    m_title->setMinimumWidth(width() - m_triangle->width());
    m_titleColor = titleColor;
    applyTitleColor();
}

void IconTitleButton::applyTitleColor() {
    // A default-constructed QColor is invalid; passing one to setIconTitle leaves the label's
    // current colour alone.
    if (m_titleColor.isValid()) {
        m_title->setTextColor(m_titleColor);
    }
}

void IconTitleButton::setSmallTriangleIcons(const QString& normal, const QString& hover, const QString& pressed,
                                            const QString& disabled) {
    m_triangleNormal = normal;
    m_triangleHover = hover;
    m_trianglePressed = pressed;
    m_triangleDisabled = disabled;
    m_triangle->setIcons(normal, hover, pressed, disabled);
}

void IconTitleButton::setSmallTriangleHidden(bool hidden) {
    m_triangle->setHidden(hidden);
}

void IconTitleButton::initArrowWidget(QWidget* content, int arrowWidth, int arrowHeight, bool arrowOnTop,
                                      QWidget* parent) {
    // Created without a parent; init hands it to the given one as its last step.
    m_arrows[0] = new ArrowWigdet(nullptr);
    m_arrows[0]->init(content, arrowWidth, arrowHeight, arrowOnTop, parent);
}

void IconTitleButton::setArrowWidgetSize(int width, int height) {
    if (m_arrows[0] != nullptr) {
        m_arrows[0]->setArrowWidgetSize(width, height);
    }
}

void IconTitleButton::setArrowWidgetColor(int r, int g, int b, int a) {
    if (m_arrows[0] != nullptr) {
        m_arrows[0]->setBackgroundColor(r, g, b, a);
    }
}

void IconTitleButton::moveArrowWidget(int x, int y) {
    if (m_arrows[0] != nullptr) {
        m_arrows[0]->moveToPos(x, y);
    }
}

// Counterpart of the hover styling in enterEvent: it resets the same three things, so a change to
// one needs the matching change in the other.
void IconTitleButton::whiten() {
    setStyleSheet(QString::fromLatin1(kPlainSheet));
    applyTitleColor();
    m_triangle->setStyleSheet(sideSheet(kSidePlainSheet, m_triangleNormal));
}

void IconTitleButton::enterEvent(QEvent* event) {
    // With hover disabled, enter, leave and resize all leave the current sheet untouched, so one
    // set by the owner survives.
    if (m_hoverEnabled && !m_noHover) {
        setStyleSheet(QString::fromLatin1(kHoverSheet));
        applyTitleColor();
        m_triangle->setStyleSheet(sideSheet(kSideHoverSheet, m_triangleNormal));
    }
    NCWidget::enterEvent(event);
}

void IconTitleButton::leaveEvent(QEvent* event) {
    if (m_hoverEnabled) {
        whiten();
    }
    NCWidget::leaveEvent(event);
}

void IconTitleButton::resizeEvent(QResizeEvent* event) {
    if (m_hoverEnabled) {
        setStyleSheet(QString::fromLatin1(kPlainSheet));
    }
    NCWidget::resizeEvent(event);
}

// ---- NCIconToolButton ----

NCIconToolButton::NCIconToolButton(QWidget* parent) : NCWidget(parent, false) {
    setBackgroundStyle(QStringLiteral("NCIconTitleButton"), QString());
    setFixedSize(m_width, m_width);
    m_icon = makeButton(this, "m_pIconButton", m_iconSize, m_iconSize);
    m_title = new NCLabel(this);
    m_title->setObjectName(QStringLiteral("m_pTitleLabel"));
    m_title->setFixedSize(28, 14);
    m_title->setFont(NCTheme::getFont(10));
    m_title->setTextColor(QColor(QStringLiteral("#586071")));
    m_title->setAlignment(Qt::AlignCenter);
    // The title is in no layout and stays hidden, so the button shows only its icon; the owner can
    // still reach the label through getTitleLabel.
    m_title->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(m_icon, 0, Qt::AlignCenter);
    column->addStretch();
    connect(m_icon, &QPushButton::clicked, this, &NCIconToolButton::clickAction);
}

NCIconToolButton::~NCIconToolButton() = default;

void NCIconToolButton::setIcons(const QString& on, const QString& off, const QString& disabled) {
    m_onIcon = on;
    m_offIcon = off;
    m_disabledIcon = disabled;
    refreshIcon();
}

void NCIconToolButton::setStatus(bool status) {
    m_status = status;
    refreshIcon();
}

// Stores no path, so the next setStatus or setIcons call shows the stored on, off or disabled
// image again where one is set.
void NCIconToolButton::setIcon(const QString& normal, const QString& hover) {
    m_icon->setIcons(normal, hover, hover, hover);
}

void NCIconToolButton::setTitle(const QString& text) {
    m_title->setText(text);
}

// Reads the widget's real enabled state, which is also false when a parent is disabled. It runs
// only from setIcons and setStatus, so after setEnabled call setStatus again to update the image.
void NCIconToolButton::refreshIcon() {
    m_icon->setIcons(m_status ? m_onIcon : m_offIcon);
    if (!isEnabled()) {
        m_icon->setIcons(m_disabledIcon);
    }
}
