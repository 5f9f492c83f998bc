// The screen-share button of the bottom bar and the two quality switches.
//
// A click while not sharing asks the meeting window for its countdown (shareCountDown false) and
// shows the button as sharing; the share starts only when the countdown ends
// (onShareCountDown true). A countdown that was cancelled meanwhile (a second click, or the share
// ended by other means) shares nothing. Another member presenting first in the member list
// refuses the share.
//
// The quality flags go to the meeting library as (autoAdjustShare, autoAdjustVideo,
// enableHdMode): the share popup's HD box sets autoAdjustShare to its opposite, the video
// popup's HD switch sets enableHdMode to its state and autoAdjustVideo to the opposite; each
// switch sends the state it shows.
#pragma once

#include <QObject>

#include "meeting/bottombar/bar_services.h"
#include "meeting/bottombar/popup_registry.h"

class NCIconTitleButton;
class NCRadioButton;
class VideoLayoutModeButton;

namespace kelo {
namespace bottombar {

class ShareControl : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        NCIconTitleButton* share = nullptr;
        NCRadioButton* hd = nullptr;
        PopupRegistry* popups = nullptr;
        VideoLayoutModeButton* mode = nullptr;
    };

    ShareControl(const BarServices& services, Widgets widgets, QObject* parent = nullptr);
    ~ShareControl() override;

    bool getAutoAdjustShare() const { return m_autoAdjustShare; }
    bool getAutoAdjustVideo() const { return m_autoAdjustVideo; }
    bool getEnableHdMode() const { return m_enableHdMode; }
    int shareClickState() const { return m_shareClickState; }
    bool countDownPending() const { return m_countDownPending; }
    // The share button enabled (normal look) or greyed.
    void setShareBtnStatus(bool bEnable);

signals:
    void shareDesktopStatusChanged(bool bIsShare);
    void shareCountDown(bool isStart);
    // A requested countdown was cancelled: the window stops showing it.
    void shareCountDownCancelled();
    // The HD state of the shared screen, for the annotation layer.
    void shareHdStatusChanged(bool hd);

public slots:
    void onShareButtonAction();
    void clickVideoScreenBtnStatus(bool bIsShare);
    void onShareCountDown(bool isStart);
    void onShareStatusChanged(bool isShared);
    void onShareHdClick();
    void setShareHdBtnChecked(bool bChecked = false);
    void onHighVqosClick(bool bIsHigh);

private:
    void showArrow(bool sharing);
    void stopShare();
    void sendConfig();

    BarServices m_services;
    Widgets m_w;
    int m_shareClickState = -1;
    bool m_countDownPending = false;
    bool m_autoAdjustShare = true;
    bool m_autoAdjustVideo = true;
    bool m_enableHdMode = false;
};

} // namespace bottombar
} // namespace kelo
