/*
 * Builds a fixed-height bar whose exit click is passed on as exitAction, and keeps the camera,
 * microphone and device-check state that the window reads back.
 */
#include "meeting_panels.h"

#include <QHBoxLayout>

#include "nc_button.h"
#include "nc_sdk_adapter.h"

namespace kelo {
namespace meetingwindow {

MeetingBottomBarPanel::MeetingBottomBarPanel(QWidget* parent) : NCWidget(parent) {
    setObjectName("NCMeetingBottomBar");
    setFixedHeight(kHeight);
    // The id selector must match the object name set above, and keeps the background off child
    // widgets.
    setStyleSheet("#NCMeetingBottomBar{background-color:#FFFFFF;}");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 12, 20, 12);
    row->addStretch();
    m_exit = new NCButton(this);
    m_exit->setObjectName("exitButton");
    m_exit->setText(tr("leave_meeting"));
    m_exit->setFixedSize(96, 36);
    row->addWidget(m_exit);
    connect(m_exit, &NCButton::clicked, this, &MeetingBottomBarPanel::exitAction);
}

void MeetingBottomBarPanel::startDeviceCheck(bool needOperate) {
    (void)needOperate;
    ++m_deviceChecks;
}

void MeetingBottomBarPanel::onMuteButtonAction() {
    m_micClosed = true;
}

// The flag is set before the signal goes out, so a slot that reads getCameraBtnStatus sees the new
// state. Without an adapter nothing changes and no signal is sent.
void MeetingBottomBarPanel::onCameraAction() {
    if (m_adapter == nullptr)
        return;
    if (m_cameraOn) {
        m_adapter->stopCaptureVideo();
        m_cameraOn = false;
        emit videoStatusChanged(false);
    } else {
        m_adapter->startCaptureVideo(0, 0);
        m_cameraOn = true;
        emit videoStatusChanged(true);
    }
}

void MeetingBottomBarPanel::onWinOsDeviceNotify(bool needOperate) {
    startDeviceCheck(needOperate);
}

void MeetingBottomBarPanel::closePopupsOnMax() {}

} // namespace meetingwindow
} // namespace kelo
