/*
 * Implements a self-drawn title bar on top of a holder that keeps one content widget at its own
 * size. Clicks on the window buttons arrive in slots that act on the window first and then, on
 * most paths, emit a signal for outside listeners. What a slot does depends on the window's object
 * name, which is read again at each call. A mouse press stores the drag offset that later moves
 * use, and a double click takes the same path as the maximise button.
 */
#include "shell/widgets/nc_title_bar.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QtGlobal>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"

namespace {

// These must equal the object names the windows give themselves, letter for letter. A window
// renamed on one side only falls back to the general behaviour.
const char kMainWindowName[] = "NCAppMainWindow";
const char kMeetingWindowName[] = "NCMeetingWidget";
const char kUpdaterName[] = "NCUpdaterWidget";

// Title and tool bar of the meeting window below the video, in pixels.
constexpr double kMeetingChromeHeight = 64 + 30;
constexpr double kMeetingMaxVideoWidth = 2560;
constexpr int kMeetingFrame = 20;

NCButton* makeWindowButton(QWidget* parent, const char* name, const char* normal, const char* hover,
                           const char* pressed, const char* disabled) {
    auto* button = new NCButton(parent);
    button->setFixedSize(34, 34);
    button->setIconSize(QSize(32, 32));
    button->setObjectName(QLatin1String(name));
    button->setIcons(QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed), QLatin1String(disabled));
    return button;
}

} // namespace

NCContentWidget::NCContentWidget(QWidget* parent, bool frameless) : NCWidget(parent, frameless) {
    auto* content = new NCWidget(this);
    content->setBackgroundColor(QColor(0, 0, 0, 0));
    m_content = content;
    m_content->setGeometry(0, 0, width(), height());
}

NCContentWidget::~NCContentWidget() = default;

void NCContentWidget::setContentWidget(QWidget* widget) {
    // Passing the current content again must stop here, or deleteLater() below would destroy the
    // widget that is being kept.
    if (widget == nullptr || widget == m_content) {
        return;
    }
    if (m_content != nullptr) {
        m_content->deleteLater();
    }
    m_content = widget;
    // The holder takes ownership here. Qt hides a widget when its parent changes, so content set
    // into a holder that is already visible has to be shown by the caller.
    m_content->setParent(this);
    m_content->setGeometry(0, 0, width(), height());
}

void NCContentWidget::fitContentWidget() {
    if (m_content != nullptr) {
        m_content->setGeometry(0, 0, width(), height());
    }
}

// The content sits in no layout of the holder, so its geometry has to follow each resize by hand.
void NCContentWidget::resizeEvent(QResizeEvent*) {
    fitContentWidget();
}

NCTitleBar::NCTitleBar(QWidget* window, uint32_t kind)
    : NCContentWidget(window, false), m_kind(kind), m_window(window) {
    setAutoFillBackground(true);
    setFixedHeight(32);
    setBackgroundColor(QColor(244, 244, 244));

    m_title = new NCLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(NCTheme::getFont(14));
    m_title->setFixedSize(50, 20);
    m_title->setTextColor(QColor(51, 51, 51));

    // Created without a parent; adding it to m_row below makes it a child of the bar.
    m_slot = new NCContentWidget(nullptr);

    // The tip is a child of the content widget and shares its lifetime. The base constructor made
    // that widget before the title and buttons, so it lies beneath them and does not take their
    // clicks.
    m_tip = new NCLabel(getContentWidget());
    m_tip->setFont(NCTheme::getFont(14));
    m_tip->setTextColor(QColor(255, 93, 74));
    m_tip->setAlignment(Qt::AlignCenter);

    m_buttonRow = new QHBoxLayout();
    m_buttonRow->setContentsMargins(0, 0, 0, 0);
    // The kind is a set of bits: 5 (1 + 4) gives a maximise and a close button and leaves m_min
    // null, so code using a button pointer has to allow for null.
    if (m_kind & MinButton) {
        m_min = makeWindowButton(this, "CoolButtonMinScreen", ":/theme/win/min_normal.png", ":/theme/win/min_hover.png",
                                 ":/theme/win/min_click.png", ":/theme/win/min_normal.png");
        m_buttonRow->addWidget(m_min, 0, Qt::AlignTop);
        connect(m_min, &QPushButton::clicked, this, &NCTitleBar::onMinButtonClick);
    }
    if (m_kind & MaxButton) {
        m_max = new NCButton(this);
        m_max->setFixedSize(34, 34);
        m_max->setIconSize(QSize(32, 32));
        m_max->setObjectName(QStringLiteral("CoolButtonMaxScreen"));
        // This already looks at the window's object name, so a meeting window must be named before
        // its bar is built to start with its own icons.
        setMaxLook(false);
        m_buttonRow->addWidget(m_max, 0, Qt::AlignTop);
        connect(m_max, &QPushButton::clicked, this, &NCTitleBar::onMaxButtonClick);
    }
    if (m_kind & CloseButton) {
        m_close = makeWindowButton(this, "CoolButtonCloseScreen", ":/theme/win/close_normal.png",
                                   ":/theme/win/close_hover.png", ":/theme/win/close_click.png",
                                   ":/theme/win/close_normal.png");
        m_buttonRow->addWidget(m_close, 0, Qt::AlignTop);
        connect(m_close, &QPushButton::clicked, this, &NCTitleBar::onCloseButtonClick);
    }

    m_titleRow = new QHBoxLayout();
    m_titleRow->setContentsMargins(0, 0, 0, 0);
    m_titleRow->setSpacing(0);
    m_titleRow->addSpacing(10);
    m_titleRow->addWidget(m_title, 0, Qt::AlignLeft);

    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_row->addLayout(m_titleRow);
    m_row->addStretch(1);
    m_row->addWidget(m_slot, 0, Qt::AlignRight);
    m_row->addStretch(0);
    m_row->addLayout(m_buttonRow);

    // Equal stretches on both sides centre the tip over the whole bar, whatever the width of the
    // title.
    auto* tipRow = new QHBoxLayout(getContentWidget());
    tipRow->setContentsMargins(0, 0, 0, 0);
    tipRow->addStretch();
    tipRow->addWidget(m_tip, 0, Qt::AlignVCenter);
    tipRow->addStretch();
}

NCTitleBar::~NCTitleBar() = default;

bool NCTitleBar::windowIs(const char* name) const {
    return m_window != nullptr && m_window->objectName() == QLatin1String(name);
}

void NCTitleBar::setMaxLook(bool restore) {
    if (m_max == nullptr) {
        return;
    }
    if (restore) {
        m_max->setIcons(QStringLiteral(":/theme/win/restore3_normal.png"), QStringLiteral(":/theme/win/restore2_hover.png"),
                        QStringLiteral(":/theme/win/restore2_click.png"), QStringLiteral(":/theme/win/restore2_normal.png"));
    } else if (windowIs(kMeetingWindowName)) {
        m_max->setIcons(QStringLiteral(":/theme/win/max3_normal.png"), QStringLiteral(":/theme/win/max2_hover.png"),
                        QStringLiteral(":/theme/win/max2_click.png"), QStringLiteral(":/theme/win/max2_normal.png"));
    } else {
        m_max->setIcons(QStringLiteral(":/theme/max_normal.png"), QStringLiteral(":/theme/max_hover.png"),
                        QStringLiteral(":/theme/max_click.png"), QStringLiteral(":/theme/max_normal.png"));
    }
}

void NCTitleBar::setTitle(const QString& title, const QString& tip) {
    const QFontMetrics metrics(m_title->font());
    // In a window 400 px wide the limit is 300, so a title measuring 300 px or more is elided.
    // Below 100 px the limit turns negative, hence the qMax. The full title is not kept, so after
    // a change of font or window width setTitle has to be called again to refit it.
    const int limit = (m_window != nullptr ? m_window->width() : width()) - 100;
    QString shown = title;
    if (metrics.horizontalAdvance(title) >= limit) {
        shown = metrics.elidedText(title, Qt::ElideRight, qMax(0, limit));
    }
    m_title->setTextFixedWidth(shown);
    m_tip->setText(tip);
}

// Hides the base class method of the same name. It starts from the application palette, so other
// palette changes made to the bar are lost.
void NCTitleBar::setBackgroundColor(const QColor& color) {
    QPalette pal = QApplication::palette();
    pal.setBrush(QPalette::All, backgroundRole(), QBrush(color));
    setPalette(pal);
}

void NCTitleBar::setTitleColor(const QColor& color) {
    m_title->setTextColor(color);
}

void NCTitleBar::setTitleFont(const QFont& font) {
    m_title->setFont(font);
}

int NCTitleBar::getTitleWidth() const {
    return m_title->width();
}

QRect NCTitleBar::meetingRestoreGeometry(const QSize& available) {
    const double w = available.width();
    const double h = available.height();
    const double f = w < 1367 ? 0.85 : 0.75;
    // The height decides the size; the screen width only picks the factor and the position. For
    // 1920 x 1040 the factor is 0.75: 780 px less 94 leaves 686 for the video, which is about
    // 1219.6 wide at 16:9, and the returned width is 1259 with the frame. The cap of 2560 limits
    // the video height to 1440.
    const double videoWidth = qMin(kMeetingMaxVideoWidth, (h * f - kMeetingChromeHeight) * 16 / 9);
    const double videoHeight = videoWidth * 9 / 16 + kMeetingChromeHeight;
    return QRect(static_cast<int>((w - videoWidth) * 0.5), static_cast<int>((h - videoHeight) * 0.5),
                 static_cast<int>(videoWidth + 2 * kMeetingFrame), static_cast<int>(videoHeight + 2 * kMeetingFrame));
}

// For 1920 x 1040 this gives position (-20, -20) and size 1960 x 1080, which puts the frame just
// outside the available area.
QRect NCTitleBar::meetingMaximizedGeometry(const QSize& available) {
    return QRect(-kMeetingFrame, -kMeetingFrame, available.width() + 2 * kMeetingFrame,
                 available.height() + 2 * kMeetingFrame);
}

void NCTitleBar::onMaxButtonClick() {
    if (windowIs(kMainWindowName)) {
        m_window->showMinimized();
        return;
    }
    if (!windowIs(kMeetingWindowName)) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize available = screen != nullptr ? screen->availableGeometry().size() : QSize(1366, 728);
    if (!m_isMax) {
        const QRect geometry = meetingMaximizedGeometry(available);
        // The fixed size of the previous state would clamp setGeometry(), so the new one is set
        // first.
        m_window->setFixedSize(geometry.size());
        m_window->setGeometry(geometry);
        setMaxLook(true);
    } else {
        // The geometry is computed afresh, so the window does not return to a place it was dragged
        // to earlier.
        const QRect geometry = meetingRestoreGeometry(available);
        m_window->setFixedSize(geometry.size());
        m_window->move(geometry.topLeft());
        setMaxLook(false);
    }
    // Flipped before the signal, so that a listener calling isMax() sees the new state.
    m_isMax = !m_isMax;
    emit maxButtonClick();
}

void NCTitleBar::onMinButtonClick() {
    // The setMinEnable flag counts for the meeting window only. minButtonClick is emitted here
    // too, so that signal alone does not mean the window was minimised.
    if (windowIs(kMeetingWindowName) && !m_minEnabled) {
        emit minBtnInvalid();
        emit minButtonClick();
        return;
    }
    if (m_window != nullptr) {
        m_window->showMinimized();
    }
    emit minButtonClick();
}

void NCTitleBar::onCloseButtonClick() {
    if (m_closeParent && m_window != nullptr) {
        m_window->close();
    }
    if (windowIs(kUpdaterName)) {
        // The update dialog closes, or ends the program when the offered version is forced.
        bool forced = false;
        // The method is found by name at run time, so isForce must be a slot or invokable. The
        // direct connection fills the result before the call returns, and if the call fails,
        // forced stays false and the window is closed.
        QMetaObject::invokeMethod(m_window, "isForce", Qt::DirectConnection, Q_RETURN_ARG(bool, forced));
        if (forced) {
            QCoreApplication::quit();
        } else {
            m_window->close();
        }
    }
    emit closeButtonClick();
}

void NCTitleBar::onFullButtonClick() {
    if (m_window != nullptr) {
        if (m_window->isFullScreen()) {
            m_window->showNormal();
        } else {
            if (m_window->isMaximized()) {
                m_window->showNormal();
            }
            m_window->showFullScreen();
        }
        // The state is read after the switch, so minimising is off in full screen and on again
        // after leaving it.
        if (m_min != nullptr) {
            m_min->setEnabled(!m_window->isFullScreen());
        }
    }
    emit fullButtonClick();
}

void NCTitleBar::mousePressEvent(QMouseEvent* event) {
    m_pressed = true;
    if (m_window != nullptr) {
        // With the window at (100, 100), a press at (150, 110) stores (50, 10); moving the mouse
        // to (200, 130) then puts the window at (150, 120), and the grabbed point stays under the
        // cursor.
        m_dragOffset = m_window->mapFromGlobal(event->globalPos());
    }
    event->accept();
}

void NCTitleBar::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = false;
    event->accept();
}

void NCTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click keeps the drag offset of the first.
    m_pressed = true;
    event->accept();
    // This works without a maximise button on the bar, and does nothing for windows other than the
    // main and meeting ones.
    onMaxButtonClick();
}

void NCTitleBar::mouseMoveEvent(QMouseEvent* event) {
    if (m_window == nullptr) {
        return;
    }
    if (m_window->isFullScreen() || m_window->isMaximized()) {
        return;
    }
    if (m_pressed) {
        m_window->move(event->globalPos() - m_dragOffset);
    }
}
