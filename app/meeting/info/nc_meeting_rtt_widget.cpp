/*
 * Lays out a strip of labels and marks and keeps an elapsed-time clock in it. The clock has a
 * layout on the panel itself, while the other items share a centred row in the content widget.
 * startMeetingTime stores the start and starts the ticker; each tick then runs onTimeout, which
 * works out the text afresh and passes it on by signal. Lock changes arrive from the adapter
 * through the event loop and go to two slots, one for the mark and one for the toast. The setters
 * write to the labels directly, so the labels themselves hold the displayed state.
 */
#include "meeting/info/nc_meeting_rtt_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <norvicore/clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/info/second_ticker.h"
#include "shell/tools/nc_tools.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/plain_text.h"

namespace {

NCLabel* infoLabel(QWidget* parent, const char* name, int pixelSize, const char* colour) {
    auto* label = new NCLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(NCTheme::getFont(pixelSize));
    label->setStyleSheet(QStringLiteral("color:%1;").arg(QString::fromLatin1(colour)));
    // The meeting's name and password come from the room services: shown as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

NCMeetingRttWidget::NCMeetingRttWidget(QWidget* parent, NCSDKAdapter* adapter, SecondTicker* ticker)
    : NCContentWidget(parent), m_pAdapter(adapter), m_pParentWindow(parent), m_pTicker(ticker) {
    setObjectName(QStringLiteral("NCMeetingRttWidget"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background-color:transparent; border: 0px solid red;"));
    // Resolved once: the lock signals and the default network check use this same adapter, which
    // has to outlive the check that captures it. m_pAdapter itself stays null when none was given.
    NCSDKAdapter* sdk = m_pAdapter != nullptr ? m_pAdapter : NCSDKAdapter::getAdapter();
    m_isOnline = [sdk] { return sdk->isNetworkOnline(); };

    // The clock, on the panel itself.
    auto* clockHolder = new QWidget(this);
    clockHolder->setObjectName(QStringLiteral("m_pClockHolder"));
    // The fixed width belongs to the holder, so the clock's changing text does not alter the
    // panel's layout.
    clockHolder->setFixedWidth(68);
    clockHolder->setStyleSheet(QStringLiteral("background: transparent; border:0px solid red;"));
    m_pClock = infoLabel(clockHolder, "m_pMeetingTime", 14, "#586071");
    auto* clockBox = new QHBoxLayout(clockHolder);
    clockBox->setContentsMargins(0, 0, 0, 0);
    clockBox->addWidget(m_pClock);
    auto* panelRow = new QHBoxLayout(this);
    panelRow->setContentsMargins(0, 0, 0, 0);
    panelRow->setSpacing(0);
    panelRow->addSpacing(8);
    panelRow->addWidget(clockHolder);
    panelRow->addStretch();

    // The middle row, in the content widget.
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("m_pRttContent"));
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pLock = new NCImageWidget(content);
    m_pLock->setObjectName(QStringLiteral("m_pLockMark"));
    m_pLock->setFixedSize(21, 21);
    m_pLock->setImagePath(QStringLiteral(":/theme/lock.png"));
    m_pLock->hide();
    auto* lockBox = new QVBoxLayout();
    lockBox->setContentsMargins(0, 0, 0, 0);
    lockBox->setSpacing(0);
    lockBox->addStretch();
    lockBox->addSpacing(3);
    lockBox->addWidget(m_pLock);
    lockBox->addStretch();
    m_pCode = infoLabel(content, "m_pMeetingCode", 16, "#1E2126");
    m_pCode->hide();
    m_pPassword = infoLabel(content, "m_pMeetingPwd", 16, "#1E2126");
    m_pPassword->hide();
    m_pName = infoLabel(content, "m_pMeetingName", 15, "#1E2126");
    m_pName->hide();
    m_pCountMark = new NCLabel(content);
    m_pCountMark->setObjectName(QStringLiteral("m_pMemberCountMark"));
    m_pCountMark->setFixedSize(18, 18);
    NCPixmap countPixmap;
    countPixmap.loadForScreen(QStringLiteral(":/theme/member_count.png"));
    m_pCountMark->setPixmap(countPixmap);
    m_pCountMark->setScaledContents(true);
    m_pCountMark->hide();
    m_pCount = infoLabel(content, "m_pMemberCount", 16, "#1E2126");
    m_pCount->hide();
    m_pStatusGroup = new NCWidget(content, false);
    m_pStatusGroup->setObjectName(QStringLiteral("m_pStatusGroup"));
    // Hiding the group hides its children whatever their own state: a status text or microphone
    // count set early stays unseen until showMemberCount shows the group.
    m_pStatusGroup->hide();
    m_pStatus = infoLabel(m_pStatusGroup, "m_pStatusText", 16, "#1E2126");
    m_pStatus->hide();
    m_pMicMark = new NCImageWidget(m_pStatusGroup);
    m_pMicMark->setObjectName(QStringLiteral("m_pMicMark"));
    m_pMicMark->setFixedSize(20, 20);
    m_pMicMark->setImagePath(QStringLiteral(":/theme/memberItem_mute.png"));
    m_pMicMark->hide();
    m_pMicCount = infoLabel(m_pStatusGroup, "m_pMicOpenCount", 16, "#1E2126");
    // The row is centred between two stretches, so a change in one item's width moves all of it;
    // the minimum keeps narrow counts from doing that.
    m_pMicCount->setMinimumWidth(25);
    m_pMicCount->hide();
    auto* statusRow = new QHBoxLayout(m_pStatusGroup);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(0);
    statusRow->addWidget(m_pStatus);
    statusRow->addSpacing(5);
    statusRow->addWidget(m_pMicMark);
    statusRow->addWidget(m_pMicCount);
    statusRow->addStretch();

    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    row->addLayout(lockBox);
    // The spacings are items of their own and stay when a neighbour is hidden: without a meeting
    // name, the password and the count mark are 10 + 10 = 20 px apart.
    row->addSpacing(10);
    row->addWidget(m_pCode);
    row->addSpacing(10);
    row->addWidget(m_pPassword);
    row->addSpacing(10);
    row->addWidget(m_pName);
    row->addSpacing(10);
    row->addWidget(m_pCountMark);
    row->addSpacing(2);
    row->addWidget(m_pCount);
    row->addSpacing(20);
    row->addWidget(m_pStatusGroup);
    row->addStretch();
    setContentWidget(content);

    // The ticker is only connected here, not started: a running ticker means that the start time
    // is set, so one passed in has to arrive stopped.
    if (m_pTicker == nullptr) {
        m_pTicker = new SecondTicker(this);
    }
    connect(m_pTicker, &SecondTicker::tick, this, &NCMeetingRttWidget::onTimeout);
    // Queued, so both slots run from the event loop after the adapter's emit has returned, in the
    // order connected: first the mark, then the toast.
    connect(sdk, &NCSDKAdapter::meetingLocked, this, &NCMeetingRttWidget::onMeetingLockStatusChanged,
            Qt::QueuedConnection);
    connect(sdk, &NCSDKAdapter::meetingLocked, this, &NCMeetingRttWidget::onMeetingLockStatusChangedToast,
            Qt::QueuedConnection);
    show();
}

NCMeetingRttWidget::~NCMeetingRttWidget() {
    // This stops a ticker passed in as well, so it must still exist when the strip is destroyed.
    m_pTicker->stop();
}

bool NCMeetingRttWidget::isClockRunning() const { return m_pTicker->isActive(); }

void NCMeetingRttWidget::startMeetingTime(double startMs) {
    // A second call while the clock runs is ignored and the first start time stays.
    if (m_pTicker->isActive()) return;
    m_pClock->show();
    // A double holds whole milliseconds of this size exactly, so the cast loses nothing. The label
    // gets its text from onTimeout, not here.
    m_dStartTime = startMs == 0 ? static_cast<double>(protoSystemTime64()) : startMs;
    m_pTicker->start();
}

QString NCMeetingRttWidget::getMeetingTime() const { return m_pClock->text(); }

QString NCMeetingRttWidget::formatElapsed(int64_t seconds) {
    // A start reported a little in the future (clocks of two machines) shows as the start.
    if (seconds < 0) seconds = 0;
    // For example, 3725 gives 3725 / 3600 = 1, 3725 / 60 % 60 = 62 % 60 = 2 and 3725 % 60 = 5, so
    // "01:02:05"; 360000 gives "100:00:00". The casts match %lld, as int64_t is not long long on
    // every platform.
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

void NCMeetingRttWidget::onTimeout() {
    if (!m_pTicker->isActive()) return;  // the clock has not started
    const int64_t nowMs = static_cast<int64_t>(protoSystemTime64());
    const int64_t startMs = static_cast<int64_t>(m_dStartTime);
    // Taken from the wall clock, not from a count of ticks, so a late or lost tick leaves no
    // lasting error. Part seconds are dropped: 61999 ms gives 61, shown as "00:01:01".
    const QString text = formatElapsed((nowMs - startMs) / 1000);
    m_pClock->setText(text);
    emit meetingTimeChanged(text);
}

void NCMeetingRttWidget::onMeetingLockStatusChanged(uint64_t nLockStatus) {
    // A status other than 0 or 1 leaves the mark as it is.
    if (nLockStatus == 1) {
        m_pLock->show();
    } else if (nLockStatus == 0) {
        m_pLock->hide();
    }
}

void NCMeetingRttWidget::onMeetingLockStatusChangedToast(uint64_t nLockStatus) {
    QString text;
    // Checked first, and when the slot runs: offline, every status gives the network text, even
    // one that would otherwise show no toast.
    if (!m_isOnline()) {
        text = tr("error_net");
    } else if (nLockStatus == 1) {
        text = tr("toast_lock_meeting");
    } else if (nLockStatus == 0) {
        text = tr("toast_unlock_meeting");
    } else {
        return;
    }
    auto* toast = new NCStyleToast(m_pParentWindow, NCStyleToast::Plain);
    toast->setMsgOnAnimation(text, QString(), 5000, true);
}

void NCMeetingRttWidget::setMeetingCode(const QString& code, const QString& unused) {
    Q_UNUSED(unused);
    // The code is isolated so that its direction cannot reorder the caption before it. Visibility
    // is not touched here; setMeetingCodeVisible decides it.
    m_pCode->setText(
        QStringLiteral("%1 %2").arg(tr("bottom_invited"), kelo::plaintext::isolated(formatMeetingCode(code))));
}

void NCMeetingRttWidget::setMeetingCodeVisible(bool visible) { m_pCode->setVisible(visible); }

void NCMeetingRttWidget::setMeetingPwd(const QString& password) {
    // An empty password hides the whole label, since the text set below would still hold the
    // caption.
    m_pPassword->setVisible(!password.isEmpty());
    m_pPassword->setText(QStringLiteral("%1 %2").arg(tr("password"), kelo::plaintext::isolated(password)));
}

void NCMeetingRttWidget::setMeetingName(const QString& name) {
    m_pName->setVisible(!name.isEmpty());
    m_pName->setText(name);
}

void NCMeetingRttWidget::setMemberCount(int count) { m_pCount->setText(QString::number(count)); }

// Until this call the member count stays hidden, though setMemberCount may already have filled it
// in.
void NCMeetingRttWidget::showMemberCount() {
    m_pCountMark->show();
    m_pCount->show();
    m_pStatusGroup->show();
    m_pMicCount->show();
}

void NCMeetingRttWidget::setStatusText(const QString& text) {
    if (text.isEmpty()) {
        // Clearing matters as well as hiding: hasStatusText reads the label's text, not its
        // visibility.
        m_pStatus->clear();
        m_pStatus->hide();
        return;
    }
    m_pStatus->setText(text);
    m_pStatus->show();
}

bool NCMeetingRttWidget::hasStatusText() const { return !m_pStatus->text().isEmpty(); }

void NCMeetingRttWidget::setMicOpenCount(int count) {
    m_pMicCount->setText(QString::number(count));
    // The mark appears with the first count set, even 0, while the number beside it is shown by
    // showMemberCount.
    m_pMicMark->show();
}
