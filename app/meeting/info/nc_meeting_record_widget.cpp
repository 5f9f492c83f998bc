/*
 * Draws a small white badge and makes its point blink: each tick of the ticker reaches onTimeOut,
 * which swaps the point's picture by the parity of a count. The constructor builds the row, fills
 * in the network check and the ticker if the caller left them out, and starts the beat itself, so
 * no separate start call is needed. A click on the button runs onStopRecordAction, which only
 * emits a signal or shows a toast; ending the recording and removing the badge are left to the
 * receiver.
 */
#include "meeting/info/nc_meeting_record_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOption>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/info/second_ticker.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_theme.h"

namespace {
const char* const kRecordingPoint = ":/theme/recording_point.png";
const char* const kStopIcon = ":/theme/record_stop_small.png";
} // namespace

NCMeetingRecordWidget::NCMeetingRecordWidget(QWidget* parent, std::function<bool()> isOnline, SecondTicker* ticker)
    : QWidget(parent), m_isOnline(std::move(isOnline)), m_pParentWindow(parent), m_pTicker(ticker) {
    if (!m_isOnline) {
        // The adapter is looked up at each check, not while the badge is built.
        m_isOnline = [] { return NCSDKAdapter::getAdapter()->isNetworkOnline(); };
    }
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(150, 36);
    setObjectName(QStringLiteral("NCMeetingRecordWidget"));
    setStyleSheet(QStringLiteral("#NCMeetingRecordWidget{background-color: rgba(255,255,255,1);border-radius:4px;}"));

    m_pPoint = new NCImageWidget(this);
    m_pPoint->setObjectName(QStringLiteral("m_pRecordingPoint"));
    m_pPoint->setFixedSize(12, 12);
    m_pPoint->setImagePath(QString::fromLatin1(kRecordingPoint));
    m_pText = new NCLabel(this);
    m_pText->setObjectName(QStringLiteral("m_pRecordingText"));
    m_pText->setText(tr("meetingRecordingTip"));
    m_pText->setFont(NCTheme::getFont(14));
    m_pText->setStyleSheet(QStringLiteral("color: rgb(88, 96, 113);"));
    m_pStopBtn = new NCButton(this);
    m_pStopBtn->setObjectName(QStringLiteral("m_pRecordStopBtn"));
    m_pStopBtn->setFixedSize(26, 26);
    m_pStopBtn->setIcons(QString::fromLatin1(kStopIcon), QString::fromLatin1(kStopIcon), QString::fromLatin1(kStopIcon),
                         QString());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The fixed parts take 10 + 12 + 10 + 6 + 26 + 12 = 76 of the 150 px, which leaves 74 px for
    // the translated text.
    row->addSpacing(10);
    row->addWidget(m_pPoint, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    row->addWidget(m_pText, 0, Qt::AlignVCenter);
    row->addSpacing(6);
    row->addWidget(m_pStopBtn, 0, Qt::AlignVCenter);
    row->addSpacing(12);

    connect(m_pStopBtn, &QPushButton::clicked, this, &NCMeetingRecordWidget::onStopRecordAction);
    if (m_pTicker == nullptr) {
        m_pTicker = new SecondTicker(this);
    }
    connect(m_pTicker, &SecondTicker::tick, this, &NCMeetingRecordWidget::onTimeOut);
    m_pTicker->start();
}

NCMeetingRecordWidget::~NCMeetingRecordWidget() = default;

bool NCMeetingRecordWidget::pointVisible() const { return !m_pPoint->pixmap().isNull(); }

void NCMeetingRecordWidget::onTimeOut() {
    ++m_nTickCount;
    // Tick 1 clears the picture, tick 2 brings it back. The point is emptied, not hidden: a hidden
    // widget gives up its place in the row, and the text would jump sideways.
    m_pPoint->setImagePath(m_nTickCount % 2 == 0 ? QString::fromLatin1(kRecordingPoint) : QString());
}

void NCMeetingRecordWidget::onStopRecordAction() {
    if (m_isOnline()) {
        emit recordingStopNotify();
        return;
    }
    auto* toast = new NCStyleToast(m_pParentWindow, NCStyleToast::Plain);
    toast->setMsgOnAnimation(tr("error_net"), QString(), 5000, true);
    xlog::logi("[%s]: onStopRecordAction___errorNet___End", "NCMeetingRecordWidget::onStopRecordAction");
}

void NCMeetingRecordWidget::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A QWidget subclass does not paint its style sheet's background by itself; without this the
    // white rounded box would be missing.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}
