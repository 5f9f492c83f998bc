/*
 * Stacks short notices over a parent widget and takes them away again by timer ticks, clicks or
 * connection changes. setMsgOnAnimation drops repeated messages, builds the content if needed,
 * sizes the toast and, when animated, hands over to onSlideAnimation, which puts it in the shared
 * list and moves every toast to its place. Showing a Plain toast connects it to ToastTimer, and
 * onToastTimeOut later hides and unlists it. The removing slots search the same list, so they
 * reach only toasts that were shown with animation.
 */
#include "shell/widgets/nc_style_toast.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>

#include <journal/xlog.h>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/toast_timer.h"

namespace {

// Every toast of the process, top of the stack first. GUI thread only; it does not own them.
QList<NCStyleToast*>& toastList() {
    static QList<NCStyleToast*> list;
    return list;
}

// Shared by all toasts and read when a slide starts, so a change does not affect slides already
// running.
int g_slideDurationMs = 300;

constexpr int kStartY = 70;
constexpr int kPlaceGap = 30;
constexpr int kMaxListed = 3;

const char kMsgColorStyle[] = "border: 0px solid red; color: MSGCOLOR;";

// A toast made without a parent places itself as if over an empty area.
QSize parentSize(const QWidget* parent) {
    // A default QSize is -1 by -1, so without a parent the first place works out as -1 / 6 = 0.
    return parent != nullptr ? parent->size() : QSize();
}

// Being listed is not enough: a toast hidden by someone else keeps its text but must not count as
// a notice on screen.
bool visibleWithText(const NCStyleToast* toast, const QStringList& texts) {
    return toast->isVisible() && texts.contains(toast->text());
}

} // namespace

NCStyleToast::NCStyleToast(QWidget* parent, int style) : NCWidget(parent, false), m_parent(parent), m_style(style) {
    xlog::logi("PC_APP:%d:[%s]: style=%d", __LINE__, "NCStyleToast::NCStyleToast", style);
    auto* opacity = new QGraphicsOpacityEffect(this);
    opacity->setOpacity(1.0);
    setGraphicsEffect(opacity);
}

NCStyleToast::~NCStyleToast() {
    toastList().clear();
}

NCStyleToast* NCStyleToast::createFuncToast(QWidget* parent, int style) {
    auto* toast = new NCStyleToast(parent, style);
    // Building the content now, with the given style, means that setMsgOnAnimation finds a label
    // and does not choose the look from its function text.
    toast->initView(style);
    toast->hide();
    return toast;
}

QList<NCStyleToast*> NCStyleToast::listedToasts() {
    // The caller gets a copy, so changing it does not touch the stack.
    return toastList();
}

void NCStyleToast::setSlideDuration(int ms) {
    g_slideDurationMs = qMax(0, ms);
}

int NCStyleToast::slideDuration() {
    return g_slideDurationMs;
}

QString NCStyleToast::text() const {
    // Empty until initView has run, so an unbuilt toast matches no notice text.
    return m_label != nullptr ? m_label->text() : QString();
}

void NCStyleToast::initView(int style) {
    m_label = new NCLabel(this);
    m_label->setFont(NCTheme::getFont(m_fontSize));
    // Toasts carry members' names and servers' texts: shown as written, never as markup.
    m_label->setTextFormat(Qt::PlainText);
    // Any other style gets just the label and the fixed height, without a layout or a sheet.
    if (style == Plain || style == Sticky) {
        // The content centred between margins: the message, then a function toast's link and cross.
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addStretch(1);
        row->addSpacing(m_margin);
        row->addWidget(m_label, 0, Qt::AlignHCenter);
        if (style == Plain) {
            m_label->setStyleSheet(QStringLiteral("border: 0px solid red; color: #FFFFFF;"));
            setObjectName(QStringLiteral("NCStyleToast"));
            setStyleSheet(QStringLiteral(
                "#NCStyleToast{background:rgba(0,0,0,0.8);border-radius: 8px; border:0px solid red;}"));
        } else {
            m_label->setStyleSheet(QStringLiteral("border: 0px solid red; color: #856071;"));
            m_funcButton = new NCButton(this);
            m_funcButton->setFont(NCTheme::getFont(m_fontSize));
            m_funcButton->setStyleSheet(QStringLiteral(
                "color:#118BFB; border-width:1px;border-style:none none solid none;border-color:#118BFB;"));
            m_closeButton = new NCButton(this);
            m_closeButton->setIcons(QStringLiteral(":/theme/close_toast.png"));
            m_closeButton->setFixedSize(17, 17);
            connect(m_closeButton, &QPushButton::clicked, this, &NCStyleToast::onFuncBtnHidden);
            row->addSpacing(5);
            row->addWidget(m_funcButton);
            row->addSpacing(5);
            row->addWidget(m_closeButton);
            // The name must match the selector in the sheet below, and it differs from the plain
            // toast's so that neither look's rules apply to the other.
            setObjectName(QStringLiteral("NCStyleToasta"));
            setStyleSheet(
                QStringLiteral("#NCStyleToasta{background:#FFFFFF;border-radius: 8px; border:0px solid red;}"));
        }
        row->addSpacing(m_margin);
        row->addStretch(1);
    }
    setFixedHeight(m_height);
}

void NCStyleToast::setMsgOnAnimation(const QString& message, const QString& funcText, int displayMs, bool animate) {
    Q_UNUSED(displayMs);
    xlog::logi("PC_APP:%d:[%s]: toast msg %s", __LINE__, "NCStyleToast::setMsgOnAnimation",
               message.toUtf8().constData());
    QList<NCStyleToast*>& list = toastList();

    // The notice about the closed microphone is dropped while another toast already gives the
    // crowded meeting as the reason.
    if (message == tr("admin_close_mic")) {
        const QStringList tooMany = {tr("member too much, close camera and mic"), tr("member too much, close mic"),
                                     tr("member too much, close camera")};
        for (const NCStyleToast* other : list) {
            if (other != this && visibleWithText(other, tooMany)) {
                return;
            }
        }
    }
    for (int i = 0; i < list.size(); ++i) {
        // This toast itself is left out, so a kept toast may show its own message again; the same
        // text on any other visible toast ends the call.
        if (list[i] != this && list[i]->isVisible() && list[i]->text() == message) {
            xlog::logi("PC_APP:%d:[%s]: show text repeat idx:%d, return", __LINE__, "NCStyleToast::setMsgOnAnimation", i);
            return;
        }
    }

    // Without a function text there is nothing to click, so content built here gets the plain look
    // even when m_style is Sticky. m_style itself stays, and with it the rules for stacking and
    // expiry.
    const int effective = funcText.isEmpty() ? Plain : m_style;
    if (m_label == nullptr) {
        initView(effective);
    }

    if (animate) {
        const QString offline = tr("offline_tip");
        const QString reconnecting = tr("offline_svr_tip");
        for (int i = 0; i < list.size(); ++i) {
            NCStyleToast* toast = list[i];
            // The offline notice replaces a visible reconnecting notice instead of stacking on top
            // of it.
            if (toast->isVisible() && toast->text() == reconnecting && message == offline) {
                toast->hide();
                list.removeAt(i);
                xlog::logi("PC_APP:%d:[%s]: remove and hide idx : %d ", __LINE__, "NCStyleToast::setMsgOnAnimation", i);
            }
            // After a removal index i holds the next toast, or none, hence the bound check. Other
            // toasts with this message already ended the call in the repeat check, so this matches
            // only the toast itself: an offline notice still on screen is not slid in a second
            // time.
            if (i < list.size() && list[i]->isVisible() && list[i]->text() == offline && list[i]->text() == message) {
                return;
            }
        }
    }

    // The widths below are taken from the label, so the message has to go in first.
    m_label->setTextFixedWidth(message, 1);
    if (effective == Plain) {
        setFixedWidth(m_label->width() + 2 * m_margin);
    } else if (effective == Sticky && m_funcButton != nullptr) {
        m_funcButton->setTextFixedWidth(funcText, 0);
        // A kept toast passes here with every message; without the unique connection one click
        // would then emit funcTypeSignals several times.
        connect(m_funcButton, &QPushButton::clicked, this, &NCStyleToast::onFunvBtnClicked, Qt::UniqueConnection);
        // The 10 stands for the two 5-pixel spacings around the link. A label of 200 and a link of
        // 60 give 200 + 17 + 60 + 50 + 10 = 337.
        setFixedWidth(m_label->width() + m_closeButton->width() + m_funcButton->width() + 2 * m_margin + 10);
        emit funcToastHidden(false);
    }

    if (animate) {
        onSlideAnimation();
    }
}

void NCStyleToast::setMsgColor(const QString& color) {
    if (m_label == nullptr) {
        return;
    }
    QString sheet = QString::fromLatin1(kMsgColorStyle);
    sheet.replace(QLatin1String("MSGCOLOR"), color);
    m_label->setStyleSheet(sheet);
}

void NCStyleToast::onSlideAnimation() {
    QList<NCStyleToast*>& list = toastList();
    // The three places from the top down, each one toast height plus the gap below the last. With
    // a parent 720 high and a toast 44 high they are 120, 194 and 268.
    m_y1 = parentSize(m_parent).height() / 6;
    m_y2 = height() + m_y1 + kPlaceGap;
    m_y3 = height() + m_y2 + kPlaceGap;

    // A kept toast shown again while listed takes one place, not two.
    list.removeAll(this);
    if (list.isEmpty()) {
        list.insert(0, this);
    } else {
        // The lowest toast gives way, so the list never grows past three here. The check follows
        // the removal of this toast, so showing a listed one again pushes nobody out.
        if (list.size() >= kMaxListed) {
            const int last = list.size() - 1;
            list[last]->hide();
            list.removeAt(last);
            xlog::logi("PC_APP:%d:[%s]: remove and hide last idx : %d ", __LINE__, "NCStyleToast::onSlideAnimation", last);
        }
        // A sticky toast on top keeps its place and the new one goes right below it: sticky, A, B
        // becomes sticky, new, A.
        list.insert(list[0]->style() == Sticky ? 1 : 0, this);
    }

    const int n = list.size();
    NCStyleToast* top = list[0];
    // The new toast enters from kStartY while the others each slide from their former place to the
    // next one down.
    if (top->style() != Sticky) {
        addPropertyAnimation(top, top->width(), kStartY, m_y1);
        if (n >= 2) {
            addPropertyAnimation(list[1], list[1]->width(), m_y1, m_y2);
        }
        if (n >= 3) {
            addPropertyAnimation(list[2], list[2]->width(), m_y2, m_y3);
        }
    } else {
        // A sticky toast already on screen stays where it is; it slides in only when it is alone
        // or not yet visible. The ones below start at the lower edge of the place above: with the
        // numbers above, the second moves from 164 to 194.
        if (n == 1 || !top->isVisible()) {
            addPropertyAnimation(top, top->width(), kStartY, m_y1);
        }
        if (n >= 2) {
            addPropertyAnimation(list[1], list[1]->width(), top->height() + m_y1, m_y2);
        }
        if (n >= 3) {
            addPropertyAnimation(list[2], list[2]->width(), top->height() + m_y2, m_y3);
        }
    }

    for (int i = 0; i < list.size(); ++i) {
        xlog::logi("PC_APP:%d:[%s]: show idx:%d", __LINE__, "NCStyleToast::onSlideAnimation", i);
        // show() on a visible widget sends no show event, so each toast is hidden first. For Plain
        // toasts every such round raises m_tickWeight, which makes older toasts in the stack
        // expire sooner.
        list[i]->hide();
        list[i]->show();
    }
}

void NCStyleToast::addPropertyAnimation(NCStyleToast* target, int width, int startY, int endY) {
    const int parentWidth = parentSize(m_parent).width();
    // Centred in the parent of the toast that runs the slide, not of the target: a width of 250 in
    // 1000 gives x = 375.
    const int x = (parentWidth - width) / 2;
    xlog::logi("PC_APP:%d:[%s]: nWidth:%d, Parent width:%d", __LINE__, "NCStyleToast::addPropertyAnimation", width,
               parentWidth);
    xlog::logi("PC_APP:%d:[%s]: start point x:%d, y:%d", __LINE__, "NCStyleToast::addPropertyAnimation", x, startY);
    xlog::logi("PC_APP:%d:[%s]: end point x:%d, y:%d", __LINE__, "NCStyleToast::addPropertyAnimation", x, endY);
    // A slide still running on the target gives way to the new one.
    for (QPropertyAnimation* running : target->findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
        running->stop();
    }
    // Owned by the toast it moves, so it never outlives its target.
    auto* animation = new QPropertyAnimation(target, "pos", target);
    animation->setDuration(g_slideDurationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(QPoint(x, startY));
    animation->setEndValue(QPoint(x, endY));
    // The animation deletes itself once it ends or is stopped, so no pointer to it is kept; a
    // later slide finds a running one among the target's children.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NCStyleToast::moveToCenter(int kind) {
    if (kind != 0) {
        return;
    }
    // Uses the toast's present size, so the message must be set before this call.
    const QSize area = parentSize(m_parent);
    move((area.width() - width()) / 2, (area.height() - height()) / 2);
    QList<NCStyleToast*>& list = toastList();
    if (!list.isEmpty() && list[0]->text() == tr("createMetting_ing")) {
        list.clear();
    }
}

void NCStyleToast::updateToastPos() {
    const int parentWidth = parentSize(m_parent).width();
    for (NCStyleToast* toast : toastList()) {
        toast->move((parentWidth - toast->width()) / 2, toast->y());
    }
}

void NCStyleToast::showEvent(QShowEvent* event) {
    xlog::logi("PC_APP:%d:[%s]: style=%d", __LINE__, "NCStyleToast::showEvent", m_style);
    // The style from the constructor decides, not the look: a Sticky toast without a function text
    // looks plain but does not expire by ticks.
    if (m_style == Plain) {
        xlog::logi("PC_APP:%d:[%s]: QTimer::singleShot start", __LINE__, "NCStyleToast::showEvent");
        // Only the first show since the last expiry connects. Further shows just raise the weight,
        // so there is one connection however often the stack is rearranged.
        if (m_tickWeight++ == 0) {
            connect(ToastTimer::getInstance(), &ToastTimer::sigToastTimeOut, this, &NCStyleToast::onToastTimeOut,
                    Qt::QueuedConnection);
        }
    }
    NCWidget::showEvent(event);
}

void NCStyleToast::onToastTimeOut() {
    xlog::logi("%d,NCStyleToast time out conut=%d", __LINE__, m_tickCount);
    // A tick still queued when the toast expired finds it disconnected.
    for (int i = 0; i < m_tickWeight; ++i) {
        // One step is taken per show counted. With a weight of 1 five ticks bring the count to 5
        // and the sixth hides the toast; with 2 the count goes 2, 4, 5 and the toast is hidden
        // within the third tick.
        if (m_tickCount < 5) {
            ++m_tickCount;
            continue;
        }
        hide();
        if (m_parent != nullptr) {
            m_parent->update();
        }
        QList<NCStyleToast*>& list = toastList();
        for (int idx = list.indexOf(this); idx >= 0; idx = list.indexOf(this)) {
            xlog::logi("NCStyleToast::hide idx:%d", idx);
            list.removeAt(idx);
        }
        // Both counters go back to 0 so that the next show connects again and gets the full time.
        // A weight of 0 also keeps the loop from doing anything on a late tick.
        m_tickCount = 0;
        m_tickWeight = 0;
        disconnect(ToastTimer::getInstance(), &ToastTimer::sigToastTimeOut, this, &NCStyleToast::onToastTimeOut);
        break;
    }
}

void NCStyleToast::removeFirstSticky() {
    QList<NCStyleToast*>& list = toastList();
    if (!list.isEmpty() && list[0]->style() == Sticky) {
        list[0]->hide();
        list.removeAt(0);
        xlog::logi("PC_APP:%d:[%s]: remove and hide first", __LINE__, "NCStyleToast::removeFirstSticky");
    }
}

void NCStyleToast::onFuncBtnHidden() {
    // Sent before the removal, so a directly connected slot still finds the list as it was.
    emit funcToastHidden(true);
    removeFirstSticky();
}

void NCStyleToast::onFunvBtnClicked() {
    const QString chosen = m_funcButton != nullptr ? m_funcButton->text() : QString();
    // The position in this list is the number funcTypeSignals carries, from 0 for audio mode to 3
    // for the split view; reordering it changes what receivers get. A text not listed gives -1 and
    // no signal, but the toast is still removed.
    const QStringList actions = {tr("audio mode"), tr("close camera"), tr("open autoAdapta"), tr("change 4split")};
    const int type = actions.indexOf(chosen);
    if (type >= 0) {
        emit funcTypeSignals(type);
    }
    removeFirstSticky();
}

void NCStyleToast::onFuncToast(int nType) {
    QList<NCStyleToast*>& list = toastList();
    for (int i = 0; i < list.size(); ++i) {
        NCStyleToast* toast = list[i];
        if (!toast->isVisible() || toast->style() != Sticky) {
            continue;
        }
        // Types 0 and 1 each remove only the toast with their own text; any other type takes the
        // first visible sticky toast whatever it says.
        if ((nType == 0 && toast->text() != tr("net is poor, switch to")) ||
            (nType == 1 && toast->text() != tr("net is poor, pls"))) {
            continue;
        }
        toast->hide();
        // Removing inside the loop is fine because the function returns at once and does not use
        // the shifted indexes.
        list.removeAt(i);
        xlog::logi("PC_APP:%d:[%s]: remove and hide idx:%d", __LINE__, "NCStyleToast::onFuncToast", i);
        return;
    }
}

void NCStyleToast::onFuncToast() {
    // Any value but 0 and 1 would do: 4 passes both text checks, so the first visible sticky toast
    // goes.
    onFuncToast(4);
}

void NCStyleToast::onOfflineToast(bool bIsOffline) {
    // Only the return of the connection, a false value, clears a notice.
    if (bIsOffline) {
        return;
    }
    const QStringList notices = {tr("error_net"), tr("createMetting_ing"), tr("offline_tip")};
    QList<NCStyleToast*>& list = toastList();
    for (int i = 0; i < list.size(); ++i) {
        // Plain toasts with these texts are left to expire by ticks; only sticky ones need taking
        // away.
        if (list[i]->style() == Sticky && visibleWithText(list[i], notices)) {
            list[i]->hide();
            list.removeAt(i);
            xlog::logi("PC_APP:%d:[%s]: remove and hide idx:%d", __LINE__, "NCStyleToast::onOfflineToast", i);
            return;
        }
    }
}

void NCStyleToast::onReConnectSvrToast(bool bIsOfflineSvr) {
    if (bIsOfflineSvr) {
        return;
    }
    const QStringList notices = {tr("offline_svr_tip")};
    QList<NCStyleToast*>& list = toastList();
    for (int i = 0; i < list.size(); ++i) {
        // The style is not checked here, so a plain reconnecting notice is removed as well, before
        // its ticks run out.
        if (visibleWithText(list[i], notices)) {
            list[i]->hide();
            list.removeAt(i);
            xlog::logi("PC_APP:%d:[%s]: remove and hide idx:%d", __LINE__, "NCStyleToast::onReConnectSvrToast", i);
            return;
        }
    }
}
