/*
 * Runs the floating toolbar of a shared screen: a row of drawing tools, an optional audio and
 * video group, a quality choice, and a strip with time, meeting code and stop button. Clicks and
 * menu choices update the buttons and leave as signals; nothing is drawn here but the bar itself.
 * The three drawing tools exclude one another and together decide m_painting, which also keeps the
 * bar from being pulled up. A clock tick moves an unused bar up, and hovering over it brings it
 * down and restarts the wait.
 */
#include "media/annotation/nc_screen_floating_widget.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/toast_timer.h"
#include "shell/widgets/plain_text.h"

namespace {

// The widths without and with the audio and video group. The height is the 36 px tool row plus the
// 24 px strip below it, so a change to either part has to be made here too.
constexpr int kWidth = 435;
constexpr int kMediaWidth = 548;
constexpr int kHeight = 60;
constexpr int kRowHeight = 36;
constexpr int kGap = 20;
const char kIcons[] = ":/theme/screenTool/";
// These strings serve twice: as colours in the style sheets and as object names of the menu
// actions, from which onMenuColorSelected reads the choice.
const char* const kColors[] = {"#D63419", "#FFEC00", "#61EE00", "#118BFB", "#5D5D5D", "#FFFFFF"};
const int kFontSizes[] = {9, 10, 11, 12, 14, 18, 24, 36, 48, 64, 72, 96};
// Name of the dynamic property that links a menu item's widgets to their action; addMenuItem
// writes it and eventFilter reads it.
const char kActionProperty[] = "keloMenuAction";

QString icon(const char* name) { return QLatin1String(kIcons) + QLatin1String(name); }

NCIconToolButton* makeTool(QWidget* parent, const char* name) {
    auto* tool = new NCIconToolButton(parent);
    tool->setObjectName(QLatin1String(name));
    tool->setFixedSize(28, 28);
    // Neither the tool nor its inner button takes the focus, so a click on it leaves the keyboard
    // focus where it was, for instance in a text being typed.
    tool->setFocusPolicy(Qt::NoFocus);
    tool->getIconButton()->setFocusPolicy(Qt::NoFocus);
    return tool;
}

NCButton* makeButton(QWidget* parent, const char* name) {
    auto* button = new NCButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

NCButton* makeArrow(QWidget* parent, const char* name) {
    NCButton* arrow = makeButton(parent, name);
    arrow->setFixedSize(8, 11);
    arrow->setIcons(icon("more.png"));
    return arrow;
}

// The style sheets passed in select by "#" and the object name, so the name and the selector have
// to be changed together or the style no longer applies.
NCWidget* makeGroup(QWidget* parent, const char* name, const QString& style) {
    auto* group = new NCWidget(parent);
    group->setObjectName(QLatin1String(name));
    group->setStyleSheet(style);
    return group;
}

// The template is written for one menu and the name in its selectors is replaced by the given one,
// so the menu must carry exactly this object name for the rules to match.
QString menuStyle(const QString& objectName) {
    QString style = QStringLiteral(
        "#m_pMoreColor{background-color: rgba(246,246,246,1); border: 1px solid rgba(82,97,130,1);}"
        "#m_pMoreColor::separator {height: 1px;background: rgb(69, 83, 110);}"
        "#m_pMoreColor::item {background-color: transparent;color: #F6F6F6;}"
        "#m_pMoreColor::item:selected {background-color: transparent;color: #F6F6F6;}");
    return style.replace(QStringLiteral("m_pMoreColor"), objectName);
}

} // namespace

NCScreenFloatingWidget::NCScreenFloatingWidget(QWidget* parent) : NCWidget(parent) {
    setObjectName(QStringLiteral("NCScreenFloatingWidget"));
    setStyleSheet(QStringLiteral("#NCScreenFloatingWidget{background:transparent;border: 0px solid #555555;"
                                 "border-bottom-left-radius: 0px;border-bottom-right-radius: 0px;}"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(false);
    setMouseTracking(true);
    // Needed for the HoverEnter and HoverMove events with which event() brings the bar down.
    setAttribute(Qt::WA_Hover, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    // The pointer is read through this function, so its source can be exchanged without a change
    // to onHideTimeOut.
    m_pointer = [] { return QCursor::pos(); };
    buildWidgets();
    buildMenus();
    // The 10-second period on the base library's monotonic clock, checked at every one-second
    // tick of the toasts' timer.
    m_nextHideMs = protoMonotonicTime64() + kHidePeriodMs;
    // Queued, so the tick is handled from the event loop and not inside the timer's own emit. The
    // deadline is set before the connection, so the first tick has a value to compare with.
    connect(ToastTimer::getInstance(), &ToastTimer::sigToastTimeOut, this, &NCScreenFloatingWidget::onClockTick,
            Qt::QueuedConnection);
}

NCScreenFloatingWidget::~NCScreenFloatingWidget() = default;

void NCScreenFloatingWidget::buildWidgets() {
    const QString grey = QStringLiteral("#566073");

    m_toolsRow = makeGroup(this, "NCScreen_Float_PaintWidget",
                           QStringLiteral("#NCScreen_Float_PaintWidget{background:rgba(246,246,246,1);"
                                          "border-bottom-left-radius: 8px;border-bottom-right-radius: 8px;}"));
    m_toolsRow->setFixedSize(kWidth, kRowHeight);

    m_fontTool = makeTool(m_toolsRow, "m_pFontTool");
    m_fontTool->setTitle(tr("Floating_font"));
    m_fontTool->setIcons(icon("font_hover.png"), icon("font.png"), icon("font.png"));
    m_penTool = makeTool(m_toolsRow, "m_pPenTool");
    m_penTool->setTitle(tr("Floating_pen"));
    m_penTool->setIcons(icon("pen_hover.png"), icon("pen.png"), icon("pen.png"));
    m_rectangleTool = makeTool(m_toolsRow, "m_pRectangleTool");
    m_rectangleTool->setTitle(tr("Floating_rectangle"));
    m_rectangleTool->setIcons(icon("rectangle_hover.png"), icon("rectangle.png"), icon("rectangle.png"));

    // The object name of this colour group and the selector in its style are the same string;
    // other code should reach the group through m_colorGroup.
    m_colorGroup = makeGroup(m_toolsRow, "pCreateFontSelectWidget",
                             QStringLiteral("#pCreateFontSelectWidget{background:rgba(246,246,246,1);}"));
    m_colorSwatch = new NCLabel(m_colorGroup);
    m_colorSwatch->setObjectName(QStringLiteral("NCScreen_pColorLabel"));
    m_colorSwatch->setFixedSize(21, 21);
    // The swatch starts with a red that is not among kColors, and no menuColorSelected is emitted
    // for it. The same goes for the "36" below: both are starting displays, and a signal follows
    // from a menu choice.
    m_colorSwatch->setStyleSheet(
        QStringLiteral("#NCScreen_pColorLabel{background-color:#FF0000;border-radius:4px;}"));
    m_colorArrow = makeArrow(m_colorGroup, "m_pColorArrow");
    auto* colorLayout = new QHBoxLayout(m_colorGroup);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    colorLayout->setSpacing(0);
    colorLayout->addWidget(m_colorSwatch);
    colorLayout->addWidget(m_colorArrow);

    m_sizeGroup = makeGroup(m_toolsRow, "pCreateColorSelectWidget",
                            QStringLiteral("#pCreateColorSelectWidget{background:rgba(246,246,246,1);}"));
    m_sizeButton = makeButton(m_sizeGroup, "m_pFontSizeButton");
    m_sizeButton->setFixedSize(20, 28);
    m_sizeButton->setFont(NCTheme::getFont(14));
    m_sizeButton->setTextColor(grey);
    m_sizeButton->setText(QStringLiteral("36"));
    m_unitButton = makeButton(m_sizeGroup, "m_pFontUnitButton");
    m_unitButton->setFixedHeight(28);
    m_unitButton->setFont(NCTheme::getFont(8));
    m_unitButton->setTextColor(grey);
    m_unitButton->setText(QStringLiteral("pt"));
    // Computed from the font set just above, so the font has to come first. The 2 px are spare
    // room beside the text.
    m_unitButton->setFixedWidth(QFontMetrics(m_unitButton->font()).horizontalAdvance(QStringLiteral("pt")) + 2);
    m_sizeArrow = makeArrow(m_sizeGroup, "m_pFontSizeArrow");
    auto* sizeLayout = new QHBoxLayout(m_sizeGroup);
    sizeLayout->setContentsMargins(0, 0, 0, 0);
    sizeLayout->setSpacing(0);
    sizeLayout->addWidget(m_sizeButton, 0, Qt::AlignRight);
    sizeLayout->addWidget(m_unitButton, 0, Qt::AlignBottom);
    sizeLayout->addWidget(m_sizeArrow);

    m_undo = makeTool(m_toolsRow, "m_pUnMakeTool");
    m_undo->setTitle(tr("Floating_unmake"));
    m_undo->setIcon(icon("unmake.png"), icon("unmake_hover.png"));
    m_clear = makeTool(m_toolsRow, "m_pClearTool");
    m_clear->setTitle(tr("Floating_del"));
    m_clear->setIcon(icon("del.png"), icon("del_hover.png"));

    m_mediaGroup = makeGroup(m_toolsRow, "m_pToolMediaWidget",
                             QStringLiteral("#m_pToolMediaWidget{background:transparent; border:0px solid red;}"));
    m_mediaGroup->setAutoFillBackground(false);
    // The contents need 1 + 16 + 28 + 20 + 28 = 93 of the 101 px; the stretch at the end takes the
    // remaining 8.
    m_mediaGroup->setFixedSize(101, kRowHeight);
    auto* separator = new NCWidget(m_mediaGroup);
    separator->setObjectName(QStringLiteral("NCScreenm_pSperateLine"));
    separator->setStyleSheet(QStringLiteral("#NCScreenm_pSperateLine{background-color:#DDDDDD;}"));
    separator->setFixedSize(1, 12);
    m_audio = makeTool(m_mediaGroup, "m_pAudioTool");
    m_audio->setIcons(icon("audioOn.png"), icon("audioOff.png"), icon("audioOff.png"));
    m_audio->setStatus(true);
    m_video = makeTool(m_mediaGroup, "m_pVideoTool");
    m_video->setIcons(icon("videoOn.png"), icon("videoOff.png"), icon("videoOff.png"));
    m_video->setStatus(true);
    auto* mediaLayout = new QHBoxLayout(m_mediaGroup);
    mediaLayout->setContentsMargins(0, 0, 0, 0);
    mediaLayout->setSpacing(0);
    mediaLayout->addWidget(separator);
    mediaLayout->addSpacing(16);
    mediaLayout->addWidget(m_audio);
    mediaLayout->addSpacing(kGap);
    mediaLayout->addWidget(m_video);
    mediaLayout->addStretch();
    // Starts hidden to match the narrow width set in the constructor; setShowMedia changes the
    // visibility and both widths together.
    m_mediaGroup->hide();

    m_qualityGroup = makeGroup(m_toolsRow, "m_pShareFuncWidget",
                               QStringLiteral("#m_pShareFuncWidget{background:transparent; border:0px solid red;}"));
    m_qualityGroup->setAutoFillBackground(false);
    // Button, gap and arrow take 32 + 2 + 8 = 42 of the 50 px, and the stretch keeps them at the
    // left.
    m_qualityGroup->setFixedSize(50, kRowHeight);
    m_qualityButton = makeButton(m_qualityGroup, "m_pShareFuncButton");
    m_qualityButton->setFixedSize(32, 20);
    m_qualityButton->setFont(NCTheme::getFont(11));
    m_qualityButton->setStyleSheet(
        QStringLiteral("border: 2px solid #FF717A8C; color: #FF717A8C;  border-radius : 4px;"));
    m_qualityButton->setText(tr("quick"));
    m_qualityArrow = makeArrow(m_qualityGroup, "m_pShareFuncArrow");
    auto* qualityLayout = new QHBoxLayout(m_qualityGroup);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    qualityLayout->setSpacing(0);
    qualityLayout->addWidget(m_qualityButton);
    qualityLayout->addSpacing(2);
    qualityLayout->addWidget(m_qualityArrow);
    qualityLayout->addStretch();

    auto* row = new QHBoxLayout(m_toolsRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    // The casts give the braced list one element type; with the mixed pointer types the loop could
    // not deduce it. The order in the list is the order on the bar, with the same gap after each
    // widget.
    for (QWidget* widget : {static_cast<QWidget*>(m_fontTool), static_cast<QWidget*>(m_penTool),
                            static_cast<QWidget*>(m_rectangleTool), static_cast<QWidget*>(m_colorGroup),
                            static_cast<QWidget*>(m_sizeGroup), static_cast<QWidget*>(m_undo),
                            static_cast<QWidget*>(m_clear)}) {
        row->addWidget(widget);
        row->addSpacing(kGap);
    }
    row->addWidget(m_mediaGroup);
    row->addSpacing(5);
    row->addWidget(m_qualityGroup);
    row->addStretch();

    m_bottomStrip = makeGroup(this, "m_pToolBottomWidget",
                              QStringLiteral("#m_pToolBottomWidget{background:#43CB5A;"
                                             "border-bottom-left-radius: 8px;border-bottom-right-radius: 8px;}"));
    m_bottomStrip->setFixedSize(300, 24);
    m_timeLabel = new NCLabel(m_bottomStrip);
    m_timeLabel->setObjectName(QStringLiteral("m_pTimeLabel"));
    m_timeLabel->setFont(NCTheme::getFont(12));
    m_timeLabel->setTextColor(QColor(QStringLiteral("#0F5B1C")));
    m_timeLabel->setText(QStringLiteral("00:00:00"));
    m_codeLabel = new NCLabel(m_bottomStrip);
    m_codeLabel->setObjectName(QStringLiteral("m_pCodeLabel"));
    // The code is the room service's: shown as written.
    m_codeLabel->setTextFormat(Qt::PlainText);
    m_codeLabel->setMinimumWidth(90);
    m_codeLabel->setFont(NCTheme::getFont(12));
    m_codeLabel->setTextColor(QColor(QStringLiteral("#0F5B1C")));
    m_codeLabel->setAlignment(Qt::AlignCenter);
    m_stopButton = makeButton(m_bottomStrip, "m_pBtnStopShareing");
    m_stopButton->setFixedSize(96, 24);
    m_stopButton->setFont(NCTheme::getFont(12));
    m_stopButton->setText(tr("Floating_paintToolCloseNormal"));
    m_stopButton->setIcon(QIcon(icon("paintToolCloseNormal.png")));
    m_stopButton->setIconSize(QSize(8, 8));
    m_stopButton->setStyleSheet(QStringLiteral("#m_pBtnStopShareing{background-color:#FF5245;"
                                               "border-bottom-right-radius: 8px;border:0px solid red;color:#FFFFFF;}"));
    // The stop button takes 96 of the 300 px; the two stretches centre the time and the code in
    // the 204 px to its left.
    auto* strip = new QHBoxLayout(m_bottomStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    strip->addStretch();
    strip->addWidget(m_timeLabel, 0, Qt::AlignVCenter);
    strip->addSpacing(10);
    strip->addWidget(m_codeLabel);
    strip->addStretch();
    strip->addWidget(m_stopButton);

    // The row and the strip are centred one above the other and fill the height without gaps: 36 +
    // 24 = 60.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolsRow, 0, Qt::AlignHCenter);
    column->addWidget(m_bottomStrip, 0, Qt::AlignHCenter);

    connect(m_fontTool, &NCIconToolButton::clickAction, this, &NCScreenFloatingWidget::onPaintFont);
    connect(m_penTool, &NCIconToolButton::clickAction, this, &NCScreenFloatingWidget::onPaintPen);
    connect(m_rectangleTool, &NCIconToolButton::clickAction, this, &NCScreenFloatingWidget::onPaintRectangle);
    // The arrow and the swatch are separate widgets, so both are connected for the whole colour
    // group to open its menu; the size and quality groups are wired the same way.
    connect(m_colorArrow, &QPushButton::clicked, this, &NCScreenFloatingWidget::onColorSelected);
    connect(m_colorSwatch, &NCLabel::clicked, this, &NCScreenFloatingWidget::onColorSelected);
    for (NCButton* button : {m_sizeButton, m_unitButton, m_sizeArrow})
        connect(button, &QPushButton::clicked, this, &NCScreenFloatingWidget::onFontSizeSelected);
    connect(m_undo, &NCIconToolButton::clickAction, this, &NCScreenFloatingWidget::onUnMake);
    connect(m_clear, &NCIconToolButton::clickAction, this, &NCScreenFloatingWidget::onPaintClear);
    connect(m_audio, &NCIconToolButton::clickAction, this, &NCScreenFloatingWidget::onToolAudioClick);
    connect(m_video, &NCIconToolButton::clickAction, this, &NCScreenFloatingWidget::onToolVideoClick);
    connect(m_qualityButton, &QPushButton::clicked, this, &NCScreenFloatingWidget::onTextSelected);
    connect(m_qualityArrow, &QPushButton::clicked, this, &NCScreenFloatingWidget::onTextSelected);
    connect(m_stopButton, &QPushButton::clicked, this, &NCScreenFloatingWidget::onStopShare);
}

// The name is used for the object and for the style sheet alike. The width of 40 px suits the
// colour and size rows; the quality menu sets its own size afterwards.
QMenu* NCScreenFloatingWidget::makeMenu(const QString& objectName) {
    auto* menu = new QMenu(this);
    menu->setObjectName(objectName);
    menu->setStyleSheet(menuStyle(objectName));
    menu->setFixedWidth(40);
    return menu;
}

// Stores the value as the action's object name, where the handlers of QMenu::triggered read it
// back. The menu is the action's parent, which lets eventFilter find the menu to close, and the
// action takes ownership of the item widget.
QAction* NCScreenFloatingWidget::addMenuItem(QMenu* menu, QWidget* item, const QString& value) {
    auto* action = new QWidgetAction(menu);
    action->setObjectName(value);
    action->setDefaultWidget(item);
    menu->addAction(action);
    // A click on the item chooses it (the item's label included).
    item->setProperty(kActionProperty, QVariant::fromValue<QObject*>(action));
    item->installEventFilter(this);
    // Reaches the children that exist at this moment, so the item has to be complete before it is
    // passed in; a label added later would not react to clicks.
    for (QWidget* child : item->findChildren<QWidget*>()) {
        child->setProperty(kActionProperty, QVariant::fromValue<QObject*>(action));
        child->installEventFilter(this);
    }
    return action;
}

void NCScreenFloatingWidget::buildMenus() {
    m_colorMenu = makeMenu(QStringLiteral("m_pMoreColor"));
    for (const char* color : kColors) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("menuItemColorRow"));
        row->setFixedSize(40, 31);
        auto* swatch = new QLabel(row);
        swatch->setObjectName(QStringLiteral("menuItemColorYellow"));
        swatch->setFixedSize(21, 21);
        // The single arg call fills both places marked %1, the normal and the hover rule, with the
        // same colour, so hovering does not change the swatch. The object name is put in
        // afterwards.
        QString style = QStringLiteral("#DEFAULTITEM {background-color:%1;border-radius:4px;border:1px solid #586071;}"
                                       "#DEFAULTITEM::hover {background-color: %1;border-radius:4px;border:1px solid #586071;}")
                            .arg(QLatin1String(color));
        swatch->setStyleSheet(style.replace(QStringLiteral("DEFAULTITEM"), swatch->objectName()));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(swatch, 0, Qt::AlignCenter);
        addMenuItem(m_colorMenu, row, QLatin1String(color));
    }
    connect(m_colorMenu, &QMenu::triggered, this, &NCScreenFloatingWidget::onMenuColorSelected);

    m_fontSizeMenu = makeMenu(QStringLiteral("m_pMoreFontSize"));
    for (int size : kFontSizes) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("menuItemFontRow"));
        row->setFixedSize(40, 24);
        auto* label = new NCLabel(row);
        label->setObjectName(QStringLiteral("pLabelFont"));
        label->setFont(NCTheme::getFont(12));
        label->setTextColor(QColor(QStringLiteral("#566073")));
        label->setText(QString::number(size));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label, 0, Qt::AlignCenter);
        addMenuItem(m_fontSizeMenu, row, QString::number(size));
    }
    connect(m_fontSizeMenu, &QMenu::triggered, this, &NCScreenFloatingWidget::onMenuFontSizeSelected);

    m_qualityMenu = makeMenu(QStringLiteral("m_pMoreHdMenu"));
    // Replaces the 40 px width from makeMenu; the height is exactly two items of 27 px, so a third
    // entry needs a larger value.
    m_qualityMenu->setFixedSize(51, 54);
    // The translated text itself is the stored value, so onMenuTextSelected has to compare it with
    // tr() of the same key and not with the key.
    for (const QString& text : {tr("high_vqos"), tr("quick")}) {
        auto* item = new QWidget;
        item->setObjectName(QStringLiteral("menuItemQuality"));
        item->setFixedSize(51, 27);
        item->setStyleSheet(QStringLiteral("border-radius: 4px;"));
        auto* label = new NCLabel(item);
        label->setObjectName(QStringLiteral("pLabelText"));
        label->setFont(NCTheme::getFont(12));
        label->setTextColor(QColor(QStringLiteral("#FF717A8C")));
        label->setText(text);
        auto* layout = new QHBoxLayout(item);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label, 0, Qt::AlignCenter);
        addMenuItem(m_qualityMenu, item, text);
    }
    connect(m_qualityMenu, &QMenu::triggered, this, &NCScreenFloatingWidget::onMenuTextSelected);
}

// A positive m_screenWidth takes precedence over the primary screen. With no screen at all the
// widget's own width is returned, which makes pullDown place the bar at x = 0.
int NCScreenFloatingWidget::screenWidth() const {
    if (m_screenWidth > 0)
        return m_screenWidth;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().width() : width();
}

// ---- plain operations

void NCScreenFloatingWidget::setShowMedia(bool show) {
    const int width = show ? kMediaWidth : kWidth;
    // The row and the widget both have fixed sizes, so both are set: 548 px with the media group,
    // 435 px without. The strip below keeps its own width.
    m_toolsRow->setFixedSize(width, kRowHeight);
    setFixedSize(width, kHeight);
    m_mediaGroup->setVisible(show);
}

// Sets the icon without emitting screenToolAudioClick, so a state reported from outside does not
// come back as a click. setVideoStatus works the same way.
void NCScreenFloatingWidget::setAudioStatus(bool open) { m_audio->setStatus(open); }

void NCScreenFloatingWidget::setVideoStatus(bool open) { m_video->setStatus(open); }

void NCScreenFloatingWidget::setMeetingCode(const QString& code) {
    m_codeLabel->setText(tr("ToolMeetingCode").arg(kelo::plaintext::isolated(code)));
    // Long codes widen the strip for good.
    if (code.size() >= 9)
        m_bottomStrip->setFixedSize(330, 24);
}

void NCScreenFloatingWidget::setMeetingTime(const QString& time) { m_timeLabel->setText(time); }

// Uses the same two texts as the quality menu and emits nothing, unlike a choice made in the menu.
void NCScreenFloatingWidget::setShareHdStatus(bool hd) { m_qualityButton->setText(hd ? tr("high_vqos") : tr("quick")); }

// Switches the tools off silently: no clickPaintState is emitted, so the caller has to end the
// painting on its own side. With m_painting false the bar may be pulled up again.
void NCScreenFloatingWidget::resetPaintTools() {
    m_painting = false;
    m_penTool->setStatus(false);
    m_rectangleTool->setStatus(false);
    m_fontTool->setStatus(false);
}

void NCScreenFloatingWidget::pullDown(bool down, bool animate) {
    // The position changes at once (the slide lasts no time); a repaint follows.
    Q_UNUSED(animate);
    // Centres the bar with its current width: on a screen of 1920 px the 435 px bar goes to x =
    // 742 and the 548 px bar to 686. The y value doubles as the state, since the hover and hide
    // code tell up from down by comparing y() with kUpY and 0.
    move((screenWidth() - width()) / 2, down ? 0 : kUpY);
    update();
}

// ---- tools

void NCScreenFloatingWidget::toggleTool(NCIconToolButton* tool, int type) {
    // A click on an idle tool selects it and switches the other two off; a click on the selected
    // one switches it off and leaves none selected. The type is sent before the painting state, so
    // a listener knows the tool when painting starts.
    if (!tool->getStatus()) {
        for (NCIconToolButton* other : {m_fontTool, m_penTool, m_rectangleTool})
            other->setStatus(other == tool);
        emit setPaintType(type);
    } else {
        tool->setStatus(false);
    }
    // Worked out from the three buttons after the change. Going from pen to text therefore sends
    // clickPaintState(true) once more, and switching the selected tool off sends false.
    m_painting = m_fontTool->getStatus() || m_penTool->getStatus() || m_rectangleTool->getStatus();
    emit clickPaintState(m_painting);
}

// The numbers 5, 1 and 2 here and below equal kText, kPen and kRectangle of
// AnnotationDrawing::Kind, so they have to change together.
void NCScreenFloatingWidget::onPaintFont() { toggleTool(m_fontTool, 5); }
void NCScreenFloatingWidget::onPaintPen() { toggleTool(m_penTool, 1); }
void NCScreenFloatingWidget::onPaintRectangle() { toggleTool(m_rectangleTool, 2); }
void NCScreenFloatingWidget::onStopShare() { emit clickStopSharing(); }
void NCScreenFloatingWidget::onUnMake() { emit clickUnMake(); }
void NCScreenFloatingWidget::onPaintClear() { emit clearPaint(); }

// The button changes first and the signal carries the new state: a click while audio is on sends
// false. If the change is not carried out, setAudioStatus can put the icon back.
void NCScreenFloatingWidget::onToolAudioClick() {
    m_audio->setStatus(!m_audio->getStatus());
    emit screenToolAudioClick(m_audio->getStatus());
}

void NCScreenFloatingWidget::onToolVideoClick() {
    m_video->setStatus(!m_video->getStatus());
    emit screenToolVideoClick(m_video->getStatus());
}

// ---- menus

QPoint NCScreenFloatingWidget::menuPosition(QWidget* group) const {
    const QPoint local((screenWidth() - kMediaWidth) / 2 + group->x(), group->y() + 40);
    // The layer's origin is the screen's top-left corner.
    return parentWidget() != nullptr ? parentWidget()->mapToGlobal(local) : local;
}

// popup returns at once; the choice arrives later through the menu's triggered signal, so nothing
// may be read from the menu here.
void NCScreenFloatingWidget::onColorSelected() { m_colorMenu->popup(menuPosition(m_colorGroup)); }
void NCScreenFloatingWidget::onFontSizeSelected() { m_fontSizeMenu->popup(menuPosition(m_sizeGroup)); }
void NCScreenFloatingWidget::onTextSelected() { m_qualityMenu->popup(menuPosition(m_qualityGroup)); }

void NCScreenFloatingWidget::onMenuColorSelected(QAction* action) {
    const QString color = action->objectName();
    // The whole style is written anew, so a change to the swatch's look has to be made here as
    // well as in buildWidgets.
    m_colorSwatch->setStyleSheet(
        QStringLiteral("#NCScreen_pColorLabel{background-color:%1;border-radius:4px;}").arg(color));
    emit menuColorSelected(color);
}

void NCScreenFloatingWidget::onMenuFontSizeSelected(QAction* action) {
    // An action whose name is not a number changes neither the button nor the font size.
    bool ok = false;
    const int size = action->objectName().toInt(&ok);
    if (!ok)
        return;
    m_sizeButton->setText(QString::number(size));
    emit setFontSize(size);
}

void NCScreenFloatingWidget::onMenuTextSelected(QAction* action) {
    const QString text = action->objectName();
    m_qualityButton->setText(text);
    // The same choice leaves by one of two signals: with the media group shown as the text,
    // otherwise as a flag that is true for "quick" and false for "high_vqos". isVisibleTo asks
    // about the group itself, so the answer holds even while the whole bar is hidden.
    if (m_mediaGroup->isVisibleTo(this))
        emit menuShareFuncSelected(text);
    else
        emit screenToolSetMeetingConfig(text != tr("high_vqos"));
}

// ---- pull-up

void NCScreenFloatingWidget::onClockTick() {
    const uint64_t now = protoMonotonicTime64();
    if (now < m_nextHideMs)
        return;
    // Counted from now and not from the missed deadline, so a late tick shifts the rhythm and does
    // not cause several calls in a row. If 10000 was due and the tick comes at 10400, the next
    // deadline is 20400.
    m_nextHideMs = now + kHidePeriodMs;
    onHideTimeOut();
}

void NCScreenFloatingWidget::onHideTimeOut() {
    // The first timeout after the bar came down just arms the hiding, and the next one may hide
    // it. A bar brought down 3 s into a 10 s period is armed after 7 s and can go up after about
    // 17 s, so it does not vanish right after it was fetched.
    if (!m_hideArmed) {
        m_hideArmed = true;
        return;
    }
    // The bar stays down while a tool is selected or the pointer is in the top rows of the screen.
    // It remains armed then, so the test is repeated at each later timeout.
    if (!m_painting && y() == 0 && m_pointer().y() >= kRevealRows) {
        xlog::logi("PC_APP:%d:[%s]: pull up", __LINE__, "NCScreenFloatingWidget::onHideTimeOut");
        pullDown(false, true);
    }
}

bool NCScreenFloatingWidget::event(QEvent* event) {
    // The comparison with kUpY makes the stream of HoverMove events harmless: once the bar is down
    // they no longer match.
    if ((event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverMove) && y() == kUpY) {
        pullDown(true, true);
        // Starts the two-step wait of onHideTimeOut again from its first step.
        m_hideArmed = false;
    }
    return NCWidget::event(event);
}

bool NCScreenFloatingWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Gives null for a widget without the property, and the event then goes to the base class.
        // The value is stored as a QObject pointer, so it is read as one before the cast to
        // QAction.
        auto* action = qobject_cast<QAction*>(watched->property(kActionProperty).value<QObject*>());
        if (action != nullptr) {
            // The menu is closed before the action runs, so its handlers and their listeners work
            // with the menu already gone.
            if (auto* menu = qobject_cast<QMenu*>(action->parent()))
                menu->hide();
            action->trigger();
            // Ends the release here. If it travelled on from a label to its row, which carries the
            // same property and filter, the action could be triggered twice.
            return true;
        }
    }
    return NCWidget::eventFilter(watched, event);
}

// Takes the key without acting on it and without calling the base class, so a key pressed while
// the bar has the focus has no effect here.
void NCScreenFloatingWidget::keyPressEvent(QKeyEvent* event) { event->accept(); }

void NCScreenFloatingWidget::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A QWidget subclass that paints itself has to draw this primitive for the background and
    // border of its style sheet to appear.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // Closes this painter before the base class may open its own on the same widget.
    painter.end();
    NCWidget::paintEvent(event);
}
