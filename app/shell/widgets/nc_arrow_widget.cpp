/*
 * Draws a floating panel whose rounded body and triangle come from one geometry, and builds two
 * widgets meant as panel content. panelRect and arrowPolygon feed the painting, the window cut and
 * the rim alike, so the three follow the same outline. A change of the triangle is passed on to
 * the translucency helper, but the content's layout keeps the spacing it got when it was set, so
 * the triangle has to be configured first. The recording widget's buttons work through folder
 * actions shared by its instances, and both content widgets report to their owner by signals.
 */
#include "shell/widgets/nc_arrow_widget.h"

#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/translucent_window.h"

namespace {

// Free margin on each side of the panel, equal to the shadow's blur radius of 15, so the blur has
// room to fade out inside the widget.
constexpr int kShadowRoom = 15;
// The rim of a panel shown without its shadow (no compositor).
const QColor kRimColour(208, 208, 208);

// One set of actions serves the whole process; being local, it is created on first use and starts
// with empty functions.
NCRecordFolderActions& folderActions() {
    static NCRecordFolderActions actions; // GUI thread only
    return actions;
}

// The row has no parent yet. It gets its owner when the caller adds it to a column layout, so a
// row that is never added would leak.
QHBoxLayout* bareRow() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

const char kLookSheet[] =
    "#m_pBtnLookRecordFiles{ color:rgba(88, 96, 113, 1);line-height:22px;border: none;background:transparent;}";
const char kReplaceSheet[] =
    "#m_pBtnReplaceStoragePaths{ color:rgba(88, 96, 113, 1);line-height:22px;border: none;background:transparent;}";
// Same selector as kReplaceSheet with a paler text colour: the sheets name no disabled state, so
// setRecordingState swaps them.
const char kReplaceGreySheet[] =
    "#m_pBtnReplaceStoragePaths{ color:#CDD1D6;line-height:22px;border: none;background:transparent;}";

// The panel's rim, over the content: where no compositor draws the popup's shadow, nothing
// else sets the panel apart from a window of its colour beneath.
class PanelRim : public QWidget {
public:
    // The rim is a child of the popup, which therefore outlives it and keeps m_popup valid. It
    // covers the whole popup, so mouse events must pass through it or the content beneath would
    // get no clicks.
    explicit PanelRim(NCArrowWidget* popup) : QWidget(popup), m_popup(popup) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // With a compositor the shadow marks the edge, and a panel embedded in another widget is
        // no window of its own; in both cases no rim is drawn.
        if (!m_popup->isWindow() || m_popup->translucency()->composed())
            return;
        const QRegion cut = m_popup->panelRegion(m_popup->size());
        // A pixel stays in inner when its left, right, upper and lower neighbours all belong to
        // the panel too. Subtracting inner leaves a rim one pixel thick that also follows the
        // triangle. In a 3 by 3 square only the centre would survive, giving 8 rim pixels.
        const QRegion inner = cut.intersected(cut.translated(1, 0))
                                  .intersected(cut.translated(-1, 0))
                                  .intersected(cut.translated(0, 1))
                                  .intersected(cut.translated(0, -1));
        QPainter painter(this);
        for (const QRect& r : cut.subtracted(inner))
            painter.fillRect(r, kRimColour);
    }

private:
    NCArrowWidget* m_popup;
};

} // namespace

// ---- NCArrowWidget ----

NCArrowWidget::NCArrowWidget(QWidget* parent) : NCWidget(parent, false) {
    // The flag carries no window type: with a parent the panel remains a child widget, without one
    // it is a top-level window. The isWindow() tests in the painting code tell the two apart.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The panel paints itself; the corners and the shadow's room stay see-through.
    setAutoFillBackground(false);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(Qt::gray);
    shadow->setBlurRadius(15);
    setGraphicsEffect(shadow);
    // A hidden widget gets its resize event only when it is about to be shown, so resizeEvent does
    // not run here, before m_rim exists.
    setFixedSize(150, 200);
    // Without a compositor the shadow's room would be black: the window is cut to the panel.
    m_translucency = new TranslucentWindow(
        this, [this](const QSize& size) { return panelRegion(size); }, shadow);
    // Created last, so at this point it lies above the other children; its geometry is set by hand
    // because no layout manages it.
    m_rim = new PanelRim(this);
    m_rim->setGeometry(rect());
}

namespace {

// The panel and its triangle as one path; they overlap at the base: both filled, whatever the
// winding.
QPainterPath panelPath(const QRect& panel, const QPolygon& arrow) {
    QPainterPath path;
    path.addRoundedRect(panel, 5, 5);
    // The polygon is added as an open outline of three points; filling closes it implicitly.
    path.addPolygon(arrow);
    path.setFillRule(Qt::WindingFill);
    return path;
}

} // namespace

QRegion NCArrowWidget::panelRegion(const QSize& size) const {
    // The pixels the panel is painted on without antialiasing, exactly: a polygon's region
    // differs from them by a pixel here and there along the rounded corners.
    QBitmap mask(size);
    // A new bitmap holds undefined pixels. Without clearing, stray ones would end up in the
    // region.
    mask.clear();
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    // In a bitmap color1 sets a pixel, and the region is made of the set pixels. The painter must
    // have ended before the bitmap is read.
    painter.setBrush(Qt::color1);
    painter.drawPath(panelPath(panelRect(size, m_arrowHeight, m_arrowOnTop),
                               arrowPolygon(size, m_arrowStart, m_arrowWidth, m_arrowHeight, m_arrowOnTop)));
    painter.end();
    return QRegion(mask);
}

NCArrowWidget::~NCArrowWidget() = default;

void NCArrowWidget::setBackgroundColor(int r, int g, int b, int a) {
    m_fill = QColor(r, g, b, a);
    // Paints immediately instead of queueing an update.
    repaint();
}

void NCArrowWidget::setArrowStart(int x) {
    m_arrowStart = x;
    // The outline returned by panelRegion depends on the triangle, so the window cut has to be
    // worked out again.
    m_translucency->apply();
}

// Call this before setCenterWidget, which reads the height and side once for its spacing; content
// already laid out does not move.
void NCArrowWidget::setArrowSize(int width, int height, bool onTop) {
    m_arrowWidth = width;
    m_arrowHeight = height;
    m_arrowOnTop = onTop;
    m_translucency->apply();
}

// Passing null leaves the panel with an empty layout. The content is centred at its own size
// rather than stretched to the panel.
void NCArrowWidget::setCenterWidget(QWidget* widget) {
    if (m_layout != nullptr) {
        // A second content: the old layout goes, its widgets stay children of the panel.
        delete m_layout;
    }
    // A widget accepts a single top-level layout, so the old one must be gone before this one can
    // be installed.
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom);
    // The arrow's height is reserved on the side where the triangle sits, which centres the
    // content in the rounded body and not in the whole widget.
    if (m_arrowOnTop) {
        m_layout->addSpacing(m_arrowHeight);
    }
    if (widget != nullptr) {
        m_layout->addWidget(widget, 0, Qt::AlignCenter);
    }
    if (!m_arrowOnTop) {
        m_layout->addSpacing(m_arrowHeight);
    }
    // Adding the content makes it a child of the panel, stacked above the rim; raising puts the
    // rim back over it.
    m_rim->raise();
}

void NCArrowWidget::moveToPos(int x, int y) {
    // With the default triangle of 15 by 10, moveToPos(100, 50) puts the top-left corner at (117,
    // 60).
    setGeometry(x + 2 + m_arrowWidth, y + m_arrowHeight, width(), height());
}

// The points run base left, tip, base right for both sides; arrowTip relies on the tip being at
// index 1. For the default 150 by 200 panel with start 50, width 15 and height 10 on top they are
// (50, 25), (57, 15) and (65, 25): half of 15 is cut to 7. At the bottom the tip lies at y 185 and
// the base at y 175.
QPolygon NCArrowWidget::arrowPolygon(const QSize& size, int start, int width, int height, bool onTop) {
    QPolygon triangle;
    if (onTop) {
        triangle << QPoint(start, height + kShadowRoom) << QPoint(start + width / 2, kShadowRoom)
                 << QPoint(start + width, height + kShadowRoom);
    } else {
        const int h = size.height();
        triangle << QPoint(start, h - kShadowRoom - height) << QPoint(start + width / 2, h - kShadowRoom)
                 << QPoint(start + width, h - kShadowRoom - height);
    }
    return triangle;
}

// The arrow's height is taken off the body on either side, but only a triangle on top moves the
// body down. A 150 by 200 widget with height 10 gives a body of 120 by 160, starting at (15, 25)
// with the arrow on top and at (15, 15) with it at the bottom.
QRect NCArrowWidget::panelRect(const QSize& size, int height, bool onTop) {
    const int top = onTop ? height + kShadowRoom : kShadowRoom;
    return QRect(kShadowRoom, top, size.width() - 2 * kShadowRoom, size.height() - 2 * kShadowRoom - height);
}

QPoint NCArrowWidget::arrowTip() const {
    return arrowPolygon(size(), m_arrowStart, m_arrowWidth, m_arrowHeight, m_arrowOnTop).at(1);
}

// Uses the same path as panelRegion. With antialiasing off, the painted pixels match the region
// the window is cut to.
void NCArrowWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A window cut to its panel where no compositor runs shows its edge pixels as they are: a
    // half see-through one would come out dark, so the edge is drawn without antialiasing.
    painter.setRenderHint(QPainter::Antialiasing, !isWindow() || m_translucency->composed());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(m_fill));
    painter.drawPath(panelPath(panelRect(size(), m_arrowHeight, m_arrowOnTop),
                               arrowPolygon(size(), m_arrowStart, m_arrowWidth, m_arrowHeight, m_arrowOnTop)));
}

void NCArrowWidget::resizeEvent(QResizeEvent* event) {
    // No layout manages the rim, so it has to follow the panel's size here.
    m_rim->setGeometry(rect());
    NCWidget::resizeEvent(event);
}

void NCArrowWidget::showEvent(QShowEvent* event) {
    // Children added since the last raise would otherwise cover the rim.
    m_rim->raise();
    NCWidget::showEvent(event);
}

// ---- NCAudioErrorWidget ----

NCAudioErrorWidget::NCAudioErrorWidget(QWidget* parent) : NCWidget(parent, false) {
    m_icon = new NCImageWidget(this);
    m_icon->setFixedSize(18, 18);
    m_icon->setImagePath(QStringLiteral(":/theme/abnormal_icon.png"));

    m_title = new NCLabel(this);
    m_title->setObjectName(QStringLiteral("ERRORTILE"));
    m_title->setStyleSheet(QStringLiteral("#ERRORTILE{font-weight:600; color:rgba(88, 96, 113, 1); line-height:18px;}"));
    m_title->setFont(NCTheme::getFont(13));
    m_title->setText(tr("audio_equipment_jion_error"));

    m_heading = new NCLabel(this);
    m_heading->setObjectName(QStringLiteral("DEALTILE"));
    m_heading->setFixedSize(55, 22);
    m_heading->setFont(NCTheme::getFont(13));
    m_heading->setStyleSheet(QStringLiteral("#DEALTILE{color:rgba(88, 96, 113, 1); line-height:18px;}"));
    m_heading->setText(tr("deal_ways"));

    // The middle text is the one setErrorMsg replaces later; the other two stay as set here.
    const QString hints[3] = {tr("audio_error_main_content1"), tr("audio_error_main_content2"),
                              tr("audio_error_main_content3")};
    const int heights[3] = {23, 23, 22};
    for (int i = 0; i < 3; ++i) {
        auto* hint = new NCLabel(this);
        // The style rule selects its label by this name, so both are made from the same string:
        // MAINLABEL1 to MAINLABEL3.
        const QString name = QStringLiteral("MAINLABEL%1").arg(i + 1);
        hint->setObjectName(name);
        hint->setText(hints[i]);
        hint->setFixedSize(215, heights[i]);
        hint->setWordWrap(true);
        hint->setFont(NCTheme::getFont(13));
        hint->setStyleSheet(QStringLiteral("#%1{color:rgba(88, 96, 113, 1);line-height:22px;}").arg(name));
        m_hints[i] = hint;
    }

    QHBoxLayout* titleRow = bareRow();
    // Stretches of equal weight on both ends keep icon and title centred together, whatever the
    // title's length.
    titleRow->addStretch();
    titleRow->addWidget(m_icon);
    titleRow->addSpacing(5);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    QHBoxLayout* headingRow = bareRow();
    headingRow->addSpacing(18);
    headingRow->addWidget(m_heading);
    headingRow->addStretch();
    QHBoxLayout* hintRows[3];
    for (int i = 0; i < 3; ++i) {
        hintRows[i] = bareRow();
        // 20 pixels of indent and a label 215 wide take 235 of the panel's 240 pixels; a longer
        // hint wraps within its label.
        hintRows[i]->addSpacing(20);
        hintRows[i]->addWidget(m_hints[i]);
        hintRows[i]->addStretch();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(10);
    column->addLayout(titleRow);
    column->addSpacing(5);
    column->addLayout(headingRow);
    for (int i = 0; i < 3; ++i) {
        column->addSpacing(2);
        column->addLayout(hintRows[i]);
    }
    column->addSpacing(16);

    setFixedSize(240, 134);
    setObjectName(QStringLiteral("AUDIOERRORWIDGET"));
    setStyleSheet(QStringLiteral(
        "#AUDIOERRORWIDGET{ width:240px;height:154px;border-radius:6px;opacity:0.8;}"));
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);"));
}

NCAudioErrorWidget::~NCAudioErrorWidget() = default;

void NCAudioErrorWidget::setErrorTitle(const QString& text) {
    m_title->setText(text);
}

void NCAudioErrorWidget::setErrorMsg(const QString& text) {
    m_hints[1]->setText(text);
}

// Hides nothing itself: nType goes out unchanged, and the popup closes only if a receiver of the
// signal does it.
void NCAudioErrorWidget::hideWidget(int nType) {
    emit setWidgetHidden(nType);
}

NCLabel* NCAudioErrorWidget::hintLabel(int index) const {
    // An index outside 0 to 2 gives null, so callers have to check the result.
    return index >= 0 && index < 3 ? m_hints[index] : nullptr;
}

// ---- NCRecordFileWidget ----

NCRecordFileWidget::NCRecordFileWidget(QWidget* parent) : NCWidget(parent, false) {
    m_look = new NCButton(this);
    m_look->setObjectName(QStringLiteral("m_pBtnLookRecordFiles"));
    m_look->setText(tr("btn_look_record_file"));
    m_look->setFixedSize(100, 25);
    m_look->setFont(NCTheme::getFont(16));
    m_look->setCursor(Qt::PointingHandCursor);
    // The sheets select the buttons by object name, so a renamed button would lose its look.
    m_look->setStyleSheet(QString::fromLatin1(kLookSheet));

    m_line = new NCWidget(this);
    m_line->setObjectName(QStringLiteral("m_pRecordFileLine"));
    m_line->setFixedSize(140, 1);
    m_line->setBackgroundColor(QColor(QStringLiteral("#EEEEEE")));

    m_replace = new NCButton(this);
    m_replace->setObjectName(QStringLiteral("m_pBtnReplaceStoragePaths"));
    m_replace->setText(tr("btn_replace_storage_path"));
    m_replace->setFont(NCTheme::getFont(16));
    m_replace->setFixedSize(100, 25);
    m_replace->setCursor(Qt::PointingHandCursor);
    m_replace->setStyleSheet(QString::fromLatin1(kReplaceSheet));

    QHBoxLayout* rows[3];
    // Top to bottom: look button, separating line, replace button, each centred by the stretches
    // around it.
    QWidget* widgets[3] = {m_look, m_line, m_replace};
    for (int i = 0; i < 3; ++i) {
        rows[i] = bareRow();
        rows[i]->addStretch();
        rows[i]->addWidget(widgets[i]);
        rows[i]->addStretch();
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Buttons, line and the two margins take 25 + 1 + 25 + 20 = 71 of the 96 pixels; the two
    // stretches around the line share the other 25.
    column->addSpacing(10);
    column->addLayout(rows[0]);
    column->addStretch();
    column->addLayout(rows[1]);
    column->addStretch();
    column->addLayout(rows[2]);
    column->addSpacing(10);

    setFixedSize(180, 96);
    setObjectName(QStringLiteral("RECORDFILEWIDGET"));
    setStyleSheet(QStringLiteral("#RECORDFILEWIDGET{ width:180px;height:220px;background: transparent;"
                                 "border-radius:5px;opacity:0.8;}"));

    // The click signal follows the action of each button: the folder is opened, or the chooser
    // closed, before the owner hears of the click.
    connect(m_look, &QPushButton::clicked, this, &NCRecordFileWidget::openRecordFolder);
    connect(m_replace, &QPushButton::clicked, this, &NCRecordFileWidget::onReplaceStoragePaths);
    connect(m_look, &QPushButton::clicked, this, &NCRecordFileWidget::sigBtnClick);
    connect(m_replace, &QPushButton::clicked, this, &NCRecordFileWidget::sigBtnClick);
}

NCRecordFileWidget::~NCRecordFileWidget() = default;

NCRecordFolderActions NCRecordFileWidget::setFolderActions(NCRecordFolderActions actions) {
    // The old set is copied out before it is overwritten, so a caller can install it again
    // afterwards.
    NCRecordFolderActions previous = folderActions();
    folderActions() = std::move(actions);
    return previous;
}

// Blocks in the dialog's own event loop until it is closed. A cancelled dialog and an empty
// selection both return an empty text, which onReplaceStoragePaths takes as no choice.
QString NCRecordFileWidget::runFolderChooser() {
    QFileDialog chooser(nullptr, QString(), QString(), QString());
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setFilter(QDir::AllDirs);
    chooser.setWindowTitle(tr("OpenSaveDirectory"));
    if (chooser.exec() != QDialog::Accepted) {
        return QString();
    }
    const QStringList chosen = chooser.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

void NCRecordFileWidget::openRecordFolder() {
    const NCRecordFolderActions& actions = folderActions();
    if (actions.openFolder) {
        actions.openFolder();
    } else {
        xlog::logw("[%s]: no recording folder to open in this program", "NCRecordFileWidget::openRecordFolder");
    }
}

void NCRecordFileWidget::onLookRecordFiles() {}

// An empty folder ends the slot before storing, so cancelling keeps the folder used so far. The
// owner still receives sigBtnClick, because that signal is connected to the button separately.
// Without a storeFolder action the choice is logged as a warning and dropped.
void NCRecordFileWidget::onReplaceStoragePaths() {
    const NCRecordFolderActions& actions = folderActions();
    const QString folder = actions.chooseFolder ? actions.chooseFolder() : runFolderChooser();
    if (folder.isEmpty()) {
        return;
    }
    if (actions.storeFolder) {
        actions.storeFolder(folder);
    } else {
        xlog::logw("[%s]: no place to keep the recording folder", "NCRecordFileWidget::onReplaceStoragePaths");
    }
}

// Just the value 1 counts as recording; 0 or 2, for instance, make the button usable again.
// Enabled state and sheet change together, so the grey look and the blocked click do not drift
// apart.
void NCRecordFileWidget::setRecordingState(int state) {
    const bool recording = state == 1;
    m_replace->setEnabled(!recording);
    m_replace->setStyleSheet(QString::fromLatin1(recording ? kReplaceGreySheet : kReplaceSheet));
}

void NCRecordFileWidget::hideWidget(int nType) {
    emit setWidgetHidden(nType);
}
