/*
 * Draws the overlay of a video tile and keeps its child widgets in step with the member's state.
 * Calls from player threads become queued signals whose slots do the widget work on the overlay's
 * own thread. The setters store the camera state, the member record and the head image, and the
 * paint event decides from these three whether an avatar appears and which kind. The tile's width
 * selects a size class, which fixes the avatar's diameter and fonts; the name is fitted again when
 * a resize changes that class. The member record is a copy, so it has to be filled through the
 * head image setter before the loading box or the avatar can depend on it.
 */
#include "media/video/nc_video_top_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "shell/widgets/image.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_name_widget.h"

namespace {

const QColor kAvatarBlue("#118BFB");

// Measures for one size class: the avatar's diameter and the two fonts in pixels, and the extra
// distance between lines, negative to draw two lines closer together.
struct SizeClass {
    int mask;
    const char* maskImage;
    int oneLineFont;
    int twoLineFont;
    int lineDistance;
};
// Indexed by the result of sizeClass, so the order must stay largest first: a width of 1600 gives
// entry 0 and a 120 pixel circle, 800 gives 90, and 400 gives 60.
const SizeClass kClasses[] = {
    {120, ":/theme/mask_120.png", 32, 30, -7},
    {90, ":/theme/mask_90.png", 22, 20, -4},
    {60, ":/theme/mask_60.png", 18, 14, -2},
};

// The name as one centred paragraph at px pixels; the name is escaped, so markup in a member's
// name shows as text, and both go in in one pass, so a "%1" in the name stays as it is.
QString avatarHtml(const QString& name, int px) {
    return QStringLiteral(
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">"
               "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">"
               "p, li { white-space: pre-wrap; }</style></head>"
               "<body style=\" font-family:'Microsoft YaHei'; font-size:9pt; font-weight:400; font-style:normal;\">"
               "<p align=\"center\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
               "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-family:'Microsoft YaHei'; "
               "font-size:%2px; font-weight:496;\">%1</span></p></body></html>")
        .arg(name.toHtmlEscaped(), QString::number(px));
}

QString avatarStyle(const QString& background) {
    return QStringLiteral("QTextBrowser{background-color:%1;border:none;color:white;}").arg(background);
}

// The laid-out lines of a document, in order.
QStringList laidOutLines(QTextDocument* doc) {
    QStringList lines;
    doc->documentLayout(); // lays the document out
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (!layout) {
            continue;
        }
        // A line's textStart counts from the start of its block, so the line is cut from the
        // block's text and not from the whole document.
        const QString text = block.text();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << text.mid(line.textStart(), line.textLength());
        }
    }
    return lines;
}

// True when the document was laid out with a line starting inside a word: a word too wide for the
// box was cut, as "QR Us" over "er". Lines of ideographs may break between any two characters.
bool cutsAWord(QTextDocument* doc) {
    doc->documentLayout();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (!layout) {
            continue;
        }
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, block.text());
        // Starts at the second line, because the first one begins where the block begins and
        // cannot be the rest of a cut word.
        for (int i = 1; i < layout->lineCount(); ++i) {
            breaks.setPosition(layout->lineAt(i).textStart());
            if (!breaks.isAtBoundary()) {
                return true;
            }
        }
    }
    return false;
}

// The initials written in the avatar when the name does not fit it: the first letters of the
// first two words, or the first two characters of a single word.
QString initialsOf(const QString& name) {
    // Empty parts are skipped, so leading or doubled spaces do not count as words: " anna  maria
    // smith" gives "AM".
    const QStringList words = name.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.size() >= 2) {
        return words.at(0).left(1).toUpper() + words.at(1).left(1).toUpper();
    }
    // value(0) yields an empty string for a blank name, where at(0) would be out of range. A
    // single word keeps the case of its second character: "bob" becomes "Bo".
    const QString word = words.value(0);
    return word.left(1).toUpper() + word.mid(1, 1);
}

} // namespace

// Builds the children in stacking order: the stack with the loading box lies lowest, and the name
// bar, debug text and avatar text come above it. The last three are placed by hand, not by a
// layout, so resizing and name changes have to move them.
NCVideoTopWidget::NCVideoTopWidget(QWidget* parent) : NCContentWidget(parent) {
    setObjectName(QStringLiteral("NCVideoTopWidget"));
    setStyleSheet(QStringLiteral("background-color: transparent;"));

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("videoTopStack"));
    m_stack->setStyleSheet(QStringLiteral("QStackedWidget{border:1px solid #111111;background:transparent;}"));
    auto* page = new QWidget(m_stack);
    page->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_loadingBox = new QWidget(page);
    m_loadingBox->setObjectName(QStringLiteral("videoLoadingBox"));
    m_loadingBox->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* boxLayout = new QVBoxLayout(m_loadingBox);
    m_loadingLabel = new QLabel(m_loadingBox);
    m_loadingLabel->setObjectName(QStringLiteral("videoLoadingLabel"));
    // Lets the picture follow the label's size, which the paint event sets to the current avatar
    // diameter.
    m_loadingLabel->setScaledContents(true);
    m_loadingLabel->setPixmap(QPixmap(QStringLiteral(":/theme/loading.png")));
    boxLayout->addWidget(m_loadingLabel, 0, Qt::AlignCenter);
    pageLayout->addWidget(m_loadingBox);
    m_loadingBox->hide();
    m_stack->addWidget(page);
    setContentWidget(m_stack);

    // The bar keeps its own object name: its dark backdrop is the rule of that name, which keeps the
    // name readable over a bright picture.
    m_nameBar = new NCNameWidget(this);
    m_nameBar->move(2, 0);
    m_nameBar->hide();

    m_debug = new NCLabel(this);
    m_debug->setObjectName(QStringLiteral("videoDebugLabel"));
    m_debug->setStyleSheet(QStringLiteral("color:#00ff00;"));
    m_debug->setEnabled(false);
    // The debug text lies over the tile, so mouse events must pass through it for a double click
    // there to reach the overlay.
    m_debug->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeDebugLabel();

    m_avatar = new QTextBrowser(this);
    m_avatar->setObjectName(QStringLiteral("videoAvatarText"));
    m_avatar->setStyleSheet(avatarStyle(QStringLiteral("#111111")));
    m_avatar->document()->setMaximumBlockCount(2);
    m_avatar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_avatar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A word wider than the box is broken inside instead of running out of it; cutsAWord looks for
    // exactly that to decide that a name does not fit.
    m_avatar->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_avatar->setAcceptRichText(true);
    m_avatar->setTextInteractionFlags(Qt::NoTextInteraction);
    m_avatar->setReadOnly(true);
    m_avatar->setContextMenuPolicy(Qt::NoContextMenu);
    m_avatar->setOpenLinks(false);
    m_avatar->setOpenExternalLinks(false);
    m_avatar->setMouseTracking(true);
    m_avatar->setFrameShape(QFrame::NoFrame);
    m_avatar->hide();

    // Queued even when emitted on the GUI thread: the arguments are copied and the slot runs later
    // from the event loop. A caller therefore cannot expect the widgets to have changed when
    // showDebugInfo and its siblings return.
    connect(this, &NCVideoTopWidget::debugInfoChange, this, &NCVideoTopWidget::onDebugInfoChange,
            Qt::QueuedConnection);
    connect(this, &NCVideoTopWidget::loadStatusChange, this, &NCVideoTopWidget::onLoadStatusChange,
            Qt::QueuedConnection);
    connect(this, &NCVideoTopWidget::shareStatusChange, this, &NCVideoTopWidget::onShareStatusChange,
            Qt::QueuedConnection);
    connect(this, &NCVideoTopWidget::loadingVideoSingal, this, &NCVideoTopWidget::onloadingVideoThreadOperate,
            Qt::QueuedConnection);
}

NCVideoTopWidget::~NCVideoTopWidget() = default;

int NCVideoTopWidget::sizeClass(int width) {
    if (width >= 1500) {
        return 0;
    }
    return width > 500 ? 1 : 2;
}

void NCVideoTopWidget::showDebugInfo(const QString& key, const QString& value) { emit debugInfoChange(key, value); }

// An empty key is the request to clear, so a real entry needs a key that is not empty.
void NCVideoTopWidget::hideDebugInfo() { emit debugInfoChange(QString(), QString()); }

void NCVideoTopWidget::hideLoading() { emit loadStatusChange(false); }

void NCVideoTopWidget::setLoadingVideoStatusThread(bool show) {
    xlog::logi("[%s]: bIsVideo=%d", "NCVideoTopWidget::setLoadingVideoStatusThread", show ? 1 : 0);
    emit loadingVideoSingal(show);
}

void NCVideoTopWidget::showShareLoading(bool show) { emit shareStatusChange(show); }

void NCVideoTopWidget::onDebugInfoChange(QString key, QString value) {
    if (key.isEmpty()) {
        m_debugEntries.clear();
    } else {
        // A repeated key replaces its value. The map is sorted by key, so each entry keeps its
        // place among the others while values change: "bitrate=800" stays above "fps=25" whichever
        // came first.
        m_debugEntries[key] = value;
    }
    QString text;
    for (auto it = m_debugEntries.cbegin(); it != m_debugEntries.cend(); ++it) {
        text += QStringLiteral("%1=%2\n").arg(it.key(), it.value());
    }
    m_debug->setText(text);
    m_debug->adjustSize();
}

// The flag is not read, as this slot only hides; showing goes through loadingVideo or
// onShareStatusChange. isVisibleTo is used because isVisible would be false while the whole tile
// is hidden, and the box would then come back with the tile.
void NCVideoTopWidget::onLoadStatusChange(bool) {
    if (m_loadingBox->isVisibleTo(this)) {
        xlog::logi("[%s]: loadingVideo leave", "NCVideoTopWidget::onLoadStatusChange");
        m_loadingBox->hide();
    }
}

void NCVideoTopWidget::onShareStatusChange(bool isShow) {
    xlog::logi("[%s]: isShow=%d", "NCVideoTopWidget::onShareStatusChange", isShow ? 1 : 0);
    xlog::logi("[%s]: %s", "NCVideoTopWidget::onShareStatusChange", isShow ? "loadingVideo enter" : "loadingVideo leave");
    // Shows the box without the member check of loadingVideo, so it also works when no member has
    // been set.
    m_loadingBox->setVisible(isShow);
}

void NCVideoTopWidget::onloadingVideoThreadOperate(bool bIsVideo) { loadingVideo(bIsVideo); }

// Shows the box only for another member's stream or a share. The local user's own tile and a tile
// without a member (uid 0) get none outside share mode; a box already showing is then left as it
// is.
void NCVideoTopWidget::loadingVideo(bool show) {
    if (show) {
        m_stack->setCurrentIndex(0);
        const uint64_t myUid = kelo::tiles::memberDirectory()->myUserKey().uid;
        if ((m_member.uid != 0 && m_member.uid != myUid) || m_shareMode) {
            xlog::logi("[%s]: loadingVideo enter", "NCVideoTopWidget::loadingVideo");
            m_loadingBox->show();
        }
    } else if (m_loadingBox->isVisibleTo(this)) {
        xlog::logi("[%s]: loadingVideo leave", "NCVideoTopWidget::loadingVideo");
        m_loadingBox->hide();
    }
}

// Turning the camera on also asks for the loading box and hides the avatar text at once. Turning
// it off only schedules a paint, which brings the avatar back if the stored member record has
// camera 1.
void NCVideoTopWidget::setCameraStatus(bool on) {
    loadingVideo(on);
    m_cameraOn = on;
    update();
    if (on) {
        m_avatar->hide();
    }
}

// Uid 0 changes only the image and keeps the current member and name. Any other uid takes a fresh
// copy of the record, so later changes in the directory are not seen until the next call. With an
// empty path no repaint is forced here.
void NCVideoTopWidget::setHeadImage(uint64_t uid, const QString& path) {
    if (uid != 0) {
        m_member = kelo::tiles::memberDirectory()->member(uid);
        setAvatarName(m_member.name);
    }
    m_headImage = path;
    if (!path.isEmpty()) {
        repaint();
    }
}

void NCVideoTopWidget::setShareStatus(bool share) {
    // From here on loadingVideo may show the box whoever the member is.
    m_shareMode = share;
    if (share) {
        m_avatar->hide();
    }
}

// Sets the name in the bar and in the avatar; an empty name hides the bar. The avatar's name is
// also set by setHeadImage from the directory, and the later call wins.
void NCVideoTopWidget::setMeetingName(const QString& name) {
    m_nameBar->setVisible(!name.isEmpty());
    m_nameBar->setName(name);
    m_name = name;
    setAvatarName(name);
    // The text box turns from the dark start colour to the circle's blue, so its rectangle does
    // not stand out against the circle.
    m_avatar->setStyleSheet(avatarStyle(kAvatarBlue.name().toUpper()));
    placeDebugLabel();
}

void NCVideoTopWidget::setMicStatus(bool muted) { m_nameBar->setMicStatus(muted); }
void NCVideoTopWidget::setNetLevel(int level) { m_nameBar->setNetLevel(level); }
void NCVideoTopWidget::setRole(int role) { m_nameBar->setRole(role); }
int NCVideoTopWidget::getRole() const { return m_nameBar->getRole(); }
void NCVideoTopWidget::setSpeakerStatus(int status) { m_nameBar->setSpeaker(status); }
void NCVideoTopWidget::setVolume(int volume) { m_nameBar->setVolume(volume); }

// Fits the name by trial: each attempt sizes the box, lays out the text and counts the lines. In
// the 120 class the first box is 108 by 48 pixels with a 32 pixel font, and the second is 96 by 72
// with a 30 pixel font.
void NCVideoTopWidget::setAvatarName(const QString& name) {
    m_avatarName = name;
    // Remembered so that resizeEvent can tell when the fit belongs to another size class.
    m_avatarClass = sizeClass(width());
    const SizeClass& c = kClasses[m_avatarClass];
    const auto load = [this, &c](const QString& text, int font, double wide, double high) {
        m_avatar->setFixedSize(static_cast<int>(c.mask * wide), static_cast<int>(font * high));
        centreAvatar();
        // The line count depends on this width, so it must be set before the lines are read.
        m_avatar->document()->setTextWidth(m_avatar->viewport()->width());
        m_avatar->setHtml(avatarHtml(text, font));
        return laidOutLines(m_avatar->document());
    };
    // One line at the larger font when the name fits; else two lines at the smaller one, broken
    // between words; else the initials on one line.
    if (load(name, c.oneLineFont, 0.9, 1.5).size() >= 2) {
        // The two smaller classes get a slightly taller box for their font: 20 pixels give 52, and
        // 14 give 36 after truncation.
        const double factor = c.twoLineFont < 30 ? 2.6 : 2.43;
        const QStringList lines = load(name, c.twoLineFont, 0.8, factor);
        if (lines.size() > 2 || cutsAWord(m_avatar->document())) {
            load(initialsOf(name), c.oneLineFont, 0.9, 1.5);
        }
    }
    // Applied after the last attempt, since each setHtml replaces the block formats. The cursor
    // stands at the start, so this formats the first paragraph, the only one avatarHtml writes.
    QTextCursor cursor(m_avatar->document());
    QTextBlockFormat format = cursor.blockFormat();
    format.setLineHeight(c.lineDistance, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(format);
    m_avatar->moveCursor(QTextCursor::End);
    m_avatar->setTextInteractionFlags(Qt::NoTextInteraction);
    centreAvatar();
}

void NCVideoTopWidget::centreAvatar() {
    m_avatar->move((width() - m_avatar->width()) / 2, (height() - m_avatar->height()) / 2);
}

// Two pixels below the name bar, which sits at the top; call it again whenever the bar's height
// may have changed.
void NCVideoTopWidget::placeDebugLabel() { m_debug->move(2, m_nameBar->height() + 2); }

void NCVideoTopWidget::paintEvent(QPaintEvent* event) {
    NCContentWidget::paintEvent(event);
    const SizeClass& c = kClasses[sizeClass(width())];
    m_maskSize = c.mask;
    // Done before the early return, because the loading picture is needed while the camera is on
    // as well.
    m_loadingLabel->setFixedSize(c.mask, c.mask);
    // An avatar needs both signs of a closed camera: the overlay's own flag and camera 1 in the
    // record. A default record has camera 0, so nothing is drawn before a member is known.
    if (m_cameraOn || m_member.camera != 1) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const int m = c.mask;
    const QImage image = Image::instance()->getRoundImage(m_headImage, QSize(m, m), QString::fromLatin1(c.maskImage));
    // Centred like the text box in centreAvatar, so the two stay aligned: a 1600 by 900 tile puts
    // the 120 pixel circle at 740, 390.
    const int x = (width() - m) / 2;
    const int y = (height() - m) / 2;
    if (!image.isNull()) {
        // Child widgets paint over their parent, so a text box left visible would cover the head
        // image.
        m_avatar->hide();
        painter.drawImage(x, y, image);
        return;
    }
    m_avatar->show();
    QColor outline = kAvatarBlue;
    // Alpha 1 of 255 makes the outline practically invisible, leaving the filled shape.
    outline.setAlpha(1);
    painter.setPen(QPen(outline));
    painter.setBrush(kAvatarBlue);
    // A corner radius of half the side turns the square into a circle, 30 for a side of 60.
    painter.drawRoundedRect(QRect(x, y, m, m), m / 2.0, m / 2.0);
}

void NCVideoTopWidget::resizeEvent(QResizeEvent* event) {
    NCContentWidget::resizeEvent(event);
    // A tile that changes size class (a new page, the window resized) gets the avatar's text
    // fitted again to the circle of its new size.
    if (m_avatarClass >= 0 && sizeClass(width()) != m_avatarClass) {
        setAvatarName(m_avatarName);
    }
    centreAvatar();
    m_nameBar->updateWidth();
}

void NCVideoTopWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // The flag starts false and changes only here, so the first double click emits true and the
    // next false.
    m_fullScreen = !m_fullScreen;
    emit videoIsFullScreen(m_fullScreen);
    NCContentWidget::mouseDoubleClickEvent(event);
}
