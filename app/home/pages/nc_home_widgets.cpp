/*
 * Draws the pieces the home window is made of: an action row, the blue user bar with its round
 * avatar, a meeting-room row and the tip bar. The rows only display what setInfo and the
 * visibility setters give them and keep no meeting state. The user bar follows the adapter's
 * network signal and redraws its avatar from one stored path, which starts as the built-in logo.
 * The tip bar is a stack of pages whose index is the tip number, and its own size follows the page
 * shown. Clicks leave as signals, so the owner decides what happens to meetings and casts. These
 * are widgets, so they belong on the GUI thread.
 */
#include "home/pages/nc_home_widgets.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOption>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "doors/adapter/meeting_user.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"

namespace {

// Draws the style sheet background and border of a QWidget subclass, which Qt does not do for
// custom subclasses unless they ask for it. The painter is local, so it has finished by the time
// the paintEvent callers go on to NCWidget::paintEvent. That matters because a widget may have
// only one active painter. Call it from inside a paint event only.
void paintStyledBackground(QWidget* widget) {
    QStyleOption option;
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

// The page styles have no selector, so Qt applies them to the page and to its children as well.
// The labels and buttons placed on a page therefore carry style sheets of their own to override
// what they would inherit.
const char* const kTipNormalStyle = "background:rgba(105,183,255,1);font-weight:400;color:rgba(255,255,255,1);";
const char* const kTipWarningStyle =
    "background:#FF9C91;font-weight:400;color:rgba(255,255,255,1);line-height:22px;";
const char* const kTipButtonStyle = "background:rgba(255,255,255,1);border-radius:4px; color:rgba(17,139,251,1);";

// The parent given here is temporary: adding the button to a page's layout moves it to that page.
// The fixed width counts in the page layouts, which are laid out around these buttons.
NCButton* tipButton(QWidget* parent, const QString& name, const QString& text, int width) {
    auto* button = new NCButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setFixedSize(width, 22);
    button->setFont(NCTheme::getFont(12));
    button->setStyleSheet(QString::fromLatin1(kTipButtonStyle));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

NCButton* closeMark(QWidget* parent, const QString& name) {
    auto* button = new NCButton(parent);
    button->setObjectName(name);
    button->setFixedSize(16, 16);
    button->setIcons(QStringLiteral(":/theme/close.png"), QStringLiteral(":/theme/close.png"));
    return button;
}

NCLabel* tipText(QWidget* parent, const QString& name, const QString& text) {
    auto* label = new NCLabel(parent);
    label->setObjectName(name);
    label->setText(text);
    label->setFont(NCTheme::getFont(14));
    label->setStyleSheet(QStringLiteral("background:transparent;color:rgba(255,255,255,1);"));
    return label;
}

// The fixed size set here is what NCHomeTipWidget::showTip copies to the whole bar, so a height of
// 0 makes a page that folds the bar away. A null style leaves the page unstyled.
NCWidget* tipPage(QWidget* parent, const char* style, int height) {
    auto* page = new NCWidget(parent);
    page->setFixedSize(350, height);
    if (style != nullptr) {
        page->setStyleSheet(QString::fromLatin1(style));
    }
    return page;
}

} // namespace

// ---- operation row

NCHomeOperaWidget::NCHomeOperaWidget(QWidget* parent)
    : NCWidget(parent), m_iconHolder(new NCWidget(this)), m_icon(new NCImageWidget(m_iconHolder)), m_title(new NCLabel(this)) {
    // The style is tied to the object name, so the bottom line is drawn under the row and not
    // repeated under the icon and title. Renaming the object without changing the selector would
    // lose the line.
    setObjectName(QStringLiteral("NCHomeOperaWidget"));
    setStyleSheet(QStringLiteral(
        "#NCHomeOperaWidget{border-bottom: 1px solid #EEEEEE; background-color:transparent; border-radius:0px;}"));
    setBackgroundColor(QColor(200, 10, 28));
    m_iconHolder->setObjectName(QStringLiteral("m_pIconFirstWidget"));
    // Makes the holder paint its style sheet background, which is where setInfo puts the row's
    // colour.
    m_iconHolder->setAttribute(Qt::WA_StyledBackground);
    m_iconHolder->setFixedSize(44, 44);
    m_iconHolder->setStyleSheet(QStringLiteral("#m_pIconFirstWidget{border-radius:4px;}"));
    m_icon->setFixedSize(44, 44);
    m_title->setObjectName(QStringLiteral("operaTitle"));
    m_title->setFont(NCTheme::getFont(15));
    m_title->setStyleSheet(QStringLiteral("background-color:transparent; border-radius:0px;"));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    m_title->setPalette(palette);

    auto* iconBox = new QHBoxLayout(m_iconHolder);
    iconBox->setContentsMargins(0, 0, 0, 0);
    iconBox->setSpacing(0);
    iconBox->addStretch();
    iconBox->addWidget(m_icon);
    iconBox->addStretch();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addSpacing(16);
    row->addWidget(m_iconHolder);
    row->addWidget(m_title);
}

// Despite its name, text is a style declaration and not the title; the title follows from type.
// With "background:blue;" the holder's sheet becomes
// "#m_pIconFirstWidget{border-radius:4px;background:blue;}". It replaces the sheet from the
// constructor, so the corner radius has to be repeated here.
void NCHomeOperaWidget::setInfo(const QString& iconPath, int type, const QString& text) {
    m_iconHolder->setBackgroundColor(QColor(200, 10, 28));
    // The row's colour ("background:...;") goes behind the white icon.
    m_iconHolder->setStyleSheet(QStringLiteral("#m_pIconFirstWidget{border-radius:4px;%1}").arg(text));
    m_icon->setImagePath(iconPath);
    // An unknown type leaves the title as it was, which is empty on a new row.
    switch (type) {
    case 0: m_title->setText(tr("start")); break;
    case 1: m_title->setText(tr("join")); break;
    case 2: m_title->setText(tr("sharing")); break;
    case 3: m_title->setText(tr("managing meeting list")); break;
    default: break;
    }
}

void NCHomeOperaWidget::paintEvent(QPaintEvent* event) {
    paintStyledBackground(this);
    NCWidget::paintEvent(event);
}

// ---- user bar

NCHomeTileWidget::NCHomeTileWidget(QWidget* parent, NCSDKAdapter* adapter)
    : NCWidget(parent), m_adapter(adapter != nullptr ? adapter : NCSDKAdapter::getAdapter()), m_avatar(new NCLabel), m_title(new NCLabel(this)), m_avatarButton(new NCButton(this)),
      m_avatarPath(QString::fromLatin1(kDefaultLogo)) {
    // A null adapter argument has already been replaced by the shared one in the initializer list,
    // and that may be null too, so later uses still test m_adapter.
    setObjectName(QStringLiteral("NCHomeTileWidget"));
    setFixedSize(350, 54);
    setMouseTracking(true);
    setBackgroundColor(Qt::white);
    m_avatar->setObjectName(QStringLiteral("tileAvatar"));
    m_avatar->setFixedSize(36, 36);
    m_avatar->setStyleSheet(QStringLiteral(
        "max-width:34px; max-height: 34px;border-radius: 17px;  border:0px solid rgba(149, 201, 248, 1);"));
    m_title->setObjectName(QStringLiteral("tileTitle"));
    m_title->setTextColor(QColor(QStringLiteral("#DFF0FF")));
    m_title->setText(tr("KELO"));
    m_title->setFont(NCTheme::getFont(16));
    m_title->setFixedHeight(25);
    m_avatarButton->setObjectName(QStringLiteral("tileAvatarButton"));
    m_avatarButton->setFixedSize(50, 50);
    m_avatarButton->setStyleSheet(QStringLiteral("background:transparent;border:0px;"));
    m_avatarButton->setCursor(Qt::PointingHandCursor);
    auto* inButton = new QHBoxLayout(m_avatarButton);
    inButton->setContentsMargins(0, 0, 0, 0);
    // The avatar label was created without a parent; this layout hands it to the button, which
    // then owns it.
    inButton->addWidget(m_avatar, 0, Qt::AlignCenter);

    setStyleSheet(QStringLiteral("border:0px solid red;"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(10);
    row->addWidget(m_avatarButton);
    row->addStretch();
    row->addWidget(m_title, 0, Qt::AlignHCenter);
    // Balances the avatar on the left so that the title is centred in the whole bar: 10 + 50
    // pixels stand before the first stretch, and 50 + 10 are reserved after the title. Change the
    // button's size or the left gap and this must still match.
    row->addSpacing(m_avatarButton->width() + 10);
    row->addStretch();
    setStyleSheet(QStringLiteral(
        "#NCHomeTileWidget{background-color:#118BFB;border-top-left-radius:8px;border-top-right-radius :8px; "
        "border-bottom-left-radius: 0px;border-bottom-right-radius: 0px;}"));

    connect(m_avatarButton, &NCButton::clicked, this, &NCHomeTileWidget::userLogoClicked);
    // The queued connection runs setNetworkStatus from the event loop of this widget's thread, so
    // the adapter may emit from another thread without touching the label there.
    if (m_adapter != nullptr) {
        connect(m_adapter, &NCSDKAdapter::notifyNetworkStatus, this, &NCHomeTileWidget::setNetworkStatus,
                Qt::QueuedConnection);
    }
    // Shows the default logo until setHeadImage supplies a picture.
    paintAvatar();
}

// Rebuilds the whole title each time, so repeated calls with the same state do not add the offline
// mark twice. Offline, the mark follows the name in a coloured font tag, so the label has to treat
// this text as rich text.
void NCHomeTileWidget::setNetworkStatus(bool online) {
    if (online) {
        m_title->setText(tr("KELO"));
        return;
    }
    m_title->setText(QObject::tr("%1<font color = #FF9C91>%2</font>").arg(tr("KELO"), 0, QLatin1Char(' ')).arg(tr("no net"), 0, QLatin1Char(' ')));
}

// Returns the picture stretched to size and cut to shape by the mask, or a null image if the file
// cannot be read either way. The proportions are not kept: a 200x100 picture asked for at 36x36 is
// squeezed to a square.
QImage NCHomeTileWidget::makeMaskedImage(const QString& path, const QSize& size) {
    QImage source(path);
    if (source.isNull()) {
        // A file whose name does not match its content is read by its content.
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        if (!reader.canRead()) {
            return QImage();
        }
        if (!reader.read(&source)) {
            qDebug() << "open is failed...." << reader.errorString();
            return QImage();
        }
        qDebug() << "open is successful....";
    }
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // A new QImage holds undefined pixels, so it is cleared before the mask is blended in.
    painter.fillRect(result.rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QImage mask(QStringLiteral(":/theme/mask.png"));
    painter.drawImage(QRect(QPoint(0, 0), size), mask);
    // SourceOut keeps the picture only where the image so far is transparent. The opaque parts of
    // the mask are thus the parts cut away, and the picture shows through its clear parts. If the
    // mask did not load, nothing is cut and the full square remains.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOut);
    painter.drawImage(0, 0, source.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.end();
    return result;
}

// Chooses the avatar file and redraws. A given path wins; with an empty one, the picture the
// adapter holds for our own user is used. If both are empty the call returns early and the current
// avatar stays.
void NCHomeTileWidget::setHeadImage(const QString& path) {
    QString probe;
    if (m_adapter != nullptr) {
        probe = m_adapter->getMeetingUserInfo(UserKey::myUserKey().uid).headImage;
    }
    if (probe.isEmpty()) {
        if (path.isEmpty()) {
            return;
        }
        probe = path;
    }
    m_avatarPath = path.isEmpty() ? probe : path;
    QPixmap check(probe);
    // Paths starting with a colon are Qt resources built into the program, so they get no copy.
    if (check.isNull() && !m_avatarPath.startsWith(QLatin1Char(':'))) {
        // A picture whose ending names the wrong format: a copy under the other ending, in the
        // image folder under our own name, never beside the user's file.
        const QString other = m_avatarPath.contains(QLatin1String(".png"))    ? QStringLiteral("jpeg")
                              : m_avatarPath.contains(QLatin1String(".jpeg")) ? QStringLiteral("png")
                                                                               : QString();
        // The ending is searched for anywhere in the path, .png first. "me.png" gets a copy ending
        // in .jpeg and "me.jpeg" one ending in .png, while "me.jpg" matches neither and is left as
        // it is.
        if (!other.isEmpty() && QFileInfo(m_avatarPath).isFile()) {
            // The hash is taken of the path, not of the content. It gives each source path a
            // stable file name, so a later call for the same path finds the existing copy and does
            // not write another.
            const QString copy = NCPathManager::getImagePath() + QStringLiteral("/avatar-copy-") +
                                 QString::fromLatin1(QCryptographicHash::hash(m_avatarPath.toUtf8(),
                                                                              QCryptographicHash::Md5).toHex()) +
                                 QLatin1Char('.') + other;
            if (!QFileInfo::exists(copy)) {
                QFile::copy(m_avatarPath, copy);
            }
            // The copy is taken only if it loads. Otherwise the original path stays, and
            // makeMaskedImage still tries to read that file by its content.
            if (QPixmap(copy).isNull() == false) {
                m_avatarPath = copy;
            }
        }
    }
    paintAvatar();
}

// Starts from a clear pixmap, so an unreadable file leaves an empty avatar and not the previous
// user's picture.
void NCHomeTileWidget::paintAvatar() {
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QImage masked = makeMaskedImage(m_avatarPath, QSize(36, 36));
    if (!masked.isNull()) {
        painter.drawImage(0, 0, masked);
    }
    // The painter must let go of the pixmap before the label takes it.
    painter.end();
    m_avatar->setPixmap(pixmap);
}

void NCHomeTileWidget::paintEvent(QPaintEvent* event) {
    paintStyledBackground(this);
    NCWidget::paintEvent(event);
}

// ---- room row

NCAliasMeetingList::NCAliasMeetingList(QWidget* parent)
    : NCWidget(parent), m_roomIcon(new NCImageWidget(this)), m_name(new NCLabel(this)), m_codeCaption(new NCLabel(this)),
      m_code(new NCLabel(this)), m_lock(new NCImageWidget(this)), m_manage(new NCImageWidget(this)) {
    // The lock starts out visible and the manage icon hidden, so a caller must call
    // setLockVisible(false) for a room that should not show a lock.
    setObjectName(QStringLiteral("NCAliasMeetingList"));
    setStyleSheet(QStringLiteral(
        "#NCAliasMeetingList{border-bottom: 1px solid #EEEEEE;background-color:transparent;border-radius:0px;}"));
    const QString clear = QStringLiteral("background-color:transparent;");
    const QString grey = QStringLiteral("color:rgba(153,153,153,1);background-color:transparent;");
    m_roomIcon->setFixedSize(36, 36);
    m_roomIcon->setImagePath(QStringLiteral(":/theme/alias-circular.png"));
    m_roomIcon->setStyleSheet(clear);
    m_name->setObjectName(QStringLiteral("aliasName"));
    // A room's name and code come from the web service: shown as written, never as markup.
    m_name->setTextFormat(Qt::PlainText);
    m_code->setTextFormat(Qt::PlainText);
    m_name->setFont(NCTheme::getFont(15));
    m_name->setStyleSheet(clear);
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::WindowText, QColor(51, 51, 51));
    m_name->setPalette(palette);
    m_codeCaption->setText(tr("meeting code"));
    m_codeCaption->setFont(NCTheme::getFont(14));
    m_codeCaption->setStyleSheet(grey);
    m_code->setObjectName(QStringLiteral("aliasCode"));
    m_code->setFont(NCTheme::getFont(14));
    m_code->setStyleSheet(grey);
    m_lock->setFixedSize(20, 20);
    m_lock->setImagePath(QStringLiteral(":/theme/lock_gray.png"));
    m_lock->setStyleSheet(clear);
    m_manage->setFixedSize(20, 20);
    m_manage->setImagePath(QStringLiteral(":/theme/manage.png"));
    m_manage->setStyleSheet(clear);
    m_manage->hide();

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_name);
    top->addSpacing(5);
    top->addWidget(m_lock);
    top->addStretch();
    top->addWidget(m_manage);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    bottom->addWidget(m_codeCaption);
    bottom->addWidget(m_code);
    bottom->addStretch();
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretches above and below keep the name and code lines together in the middle, whatever
    // height the list gives the row.
    column->addStretch();
    column->addLayout(top);
    column->addLayout(bottom);
    column->addStretch();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(17);
    row->addSpacing(23);
    row->addWidget(m_roomIcon);
    row->addLayout(column);
    row->addSpacing(20);
}

void NCAliasMeetingList::setInfo(const QString& name, const QString& code) {
    m_name->setText(name);
    m_code->setText(code);
}

// Changes the icon only; the row does not remember whether the room has a password. A hidden icon
// gives up its place to the stretch behind it, so the name does not move.
void NCAliasMeetingList::setLockVisible(bool visible) {
    m_lock->setVisible(visible);
}

void NCAliasMeetingList::setManageVisible(bool visible) {
    m_manage->setVisible(visible);
}

void NCAliasMeetingList::paintEvent(QPaintEvent* event) {
    paintStyledBackground(this);
    NCWidget::paintEvent(event);
}

// ---- tip bar

NCHomeTipWidget::NCHomeTipWidget(QWidget* parent) : NCWidget(parent), m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("NCHomeTipWidget"));
    // With a parent the bar is embedded in it; without one it becomes a frameless window of its
    // own. Changing window flags hides a widget that is already showing, so this belongs in the
    // constructor.
    setWindowFlags(Qt::FramelessWindowHint | (parent != nullptr ? Qt::Widget : Qt::Window));
    setStyleSheet(QStringLiteral("border-radius :0px;"));

    // Texts and buttons are made before the pages because the first row below needs a button's
    // width. Adding them to a page's layout moves them to that page, so they show and hide with
    // it.
    m_meetingText = tipText(this, QStringLiteral("tipMeetingText"), tr("You are currently in a meeting"));
    m_switchButton = tipButton(this, QStringLiteral("tipSwitchButton"), tr("switch to meeting"), 78);
    m_castText = tipText(this, QStringLiteral("tipCastText"), tr("You are currently on screen"));
    m_endShareButton = tipButton(this, QStringLiteral("tipEndShareButton"), tr("end share"), 78);
    m_kickedText = tipText(this, QStringLiteral("tipKickedText"), tr("share kicked"));
    m_kickedClose = closeMark(this, QStringLiteral("tipKickedClose"));
    m_recoverClose = closeMark(this, QStringLiteral("tipRecoverClose"));
    m_recoverText = tipText(this, QStringLiteral("tipRecoverText"), tr("your meeting isn't end"));
    m_returnButton = tipButton(this, QStringLiteral("tipReturnButton"), tr("return meeting"), 66);

    // The order of addWidget calls sets the tip numbers: 0 empty, 1 in a meeting, 2 casting, 3
    // cast ended by a kick, 4 meeting to recover. Callers pass these numbers to showTip, and
    // onCloseBtnClick tests for 4, so a new page goes at the end.
    m_pages->addWidget(tipPage(m_pages, nullptr, 0));
    NCWidget* meeting = tipPage(m_pages, kTipNormalStyle, 40);
    auto* row1 = new QHBoxLayout(meeting);
    row1->setContentsMargins(0, 0, 0, 0);
    row1->addStretch();
    // Offsets the button on the right, 78 + 18 = 96 pixels, so the text sits about the middle of
    // the page.
    row1->addSpacing(m_switchButton->width() + 18);
    row1->addWidget(m_meetingText);
    row1->addStretch();
    row1->addWidget(m_switchButton);
    row1->addSpacing(18);
    m_pages->addWidget(meeting);
    NCWidget* cast = tipPage(m_pages, kTipNormalStyle, 40);
    auto* row2 = new QHBoxLayout(cast);
    row2->setContentsMargins(0, 0, 0, 0);
    row2->addSpacing(124);
    row2->addWidget(m_castText);
    row2->addSpacing(29);
    row2->addWidget(m_endShareButton);
    row2->addSpacing(17);
    m_pages->addWidget(cast);
    NCWidget* kicked = tipPage(m_pages, kTipWarningStyle, 40);
    auto* row3 = new QHBoxLayout(kicked);
    row3->setContentsMargins(0, 0, 0, 0);
    row3->addSpacing(42);
    row3->addWidget(m_kickedText);
    row3->addSpacing(15);
    row3->addWidget(m_kickedClose);
    row3->addSpacing(10);
    m_pages->addWidget(kicked);
    NCWidget* recover = tipPage(m_pages, kTipNormalStyle, 40);
    auto* row4 = new QHBoxLayout(recover);
    row4->setContentsMargins(0, 0, 0, 0);
    row4->setSpacing(0);
    // The fixed parts of this row take 20 + 16 + 74 + 46 + 66 = 222 of 350 pixels, which leaves
    // 128 for the text. A longer translation has to fit in that.
    row4->addSpacing(20);
    row4->addWidget(m_recoverClose);
    row4->addSpacing(74);
    row4->addWidget(m_recoverText);
    row4->addSpacing(46);
    row4->addWidget(m_returnButton);
    row4->addStretch();
    m_pages->addWidget(recover);

    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(m_pages);
    // Needs the pages in place, since it reads the current page's size.
    showTip(0);

    connect(m_kickedClose, &NCButton::clicked, this, &NCHomeTipWidget::onCloseBtnClick);
    connect(m_endShareButton, &NCButton::clicked, this, &NCHomeTipWidget::endShareBtnClick);
    connect(m_switchButton, &NCButton::clicked, this, &NCHomeTipWidget::emitSwitchToMeeting);
    connect(m_recoverClose, &NCButton::clicked, this, &NCHomeTipWidget::onCloseBtnClick);
    // The tip is cleared before the signal goes out, so a tip that a directly connected receiver
    // shows in answer is not wiped afterwards.
    connect(m_returnButton, &NCButton::clicked, this, [this] {
        showTip(0);
        emit sigBackToMeeting();
    });
}

// Created on the first call, without a parent, so this one is a separate top-level window and not
// the bar embedded in another widget. Nothing here deletes it. The first call needs a running
// QApplication.
NCHomeTipWidget* NCHomeTipWidget::getInstance() {
    static NCHomeTipWidget* bar = new NCHomeTipWidget(nullptr);
    return bar;
}

// A number outside the stack falls back to the empty page: with five pages, 4 is shown but 5 and
// -1 become 0. The page is switched first because the bar then takes that page's size, 350x0 for
// page 0 and 350x40 for the others.
void NCHomeTipWidget::showTip(int page) {
    if (page < 0 || page >= m_pages->count()) {
        page = 0;
    }
    m_pages->setCurrentIndex(page);
    setFixedSize(m_pages->currentWidget()->size());
}

int NCHomeTipWidget::currentTip() const {
    return m_pages->currentIndex();
}

// Serves both close marks and tells them apart by the page showing. Any page but the recovery one
// is simply cleared. The recovery page stays up until the owner calls showTip, so without a
// receiver for these signals it would not go away.
void NCHomeTipWidget::onCloseBtnClick() {
    if (m_pages->currentIndex() != 4) {
        showTip(0);
        return;
    }
    // The owner hides the recovery tip in answer.
    emit updateTipType(0);
    xlog::logi("PC_APP:%d:[%s]: CrashJoinWidget close", __LINE__, "NCHomeTipWidget::onCloseBtnClick");
    emit sigCrashTipClose();
}
