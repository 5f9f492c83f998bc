// NCMeetingRttWidget: the meeting window's information strip: on its left the running meeting
// clock, in its middle the lock mark, the meeting code, the password, the meeting name, the member
// count, a status text (the all-mute title, for instance) and the number of open microphones. It
// shows what the meeting window and the adapter give it and computes only the clock, from the
// base library's wall clock (so tests move it with a manual clock). It also tells the user with a
// toast when the meeting is locked or unlocked. GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "shell/widgets/nc_title_bar.h"

class NCImageWidget;
class NCLabel;
class NCSDKAdapter;
class NCWidget;
class SecondTicker;

class NCMeetingRttWidget : public NCContentWidget {
    Q_OBJECT
public:
    // adapter: whose lock notifications and network state count (the process-wide one when
    // null); ticker: the clock's beat (a one-second ticker of its own when null; not owned).
    explicit NCMeetingRttWidget(QWidget* parent = nullptr, NCSDKAdapter* adapter = nullptr,
                                SecondTicker* ticker = nullptr);
    ~NCMeetingRttWidget() override;

    // Starts the clock from startMs (milliseconds since the epoch; 0: now) unless it runs.
    void startMeetingTime(double startMs);
    QString getMeetingTime() const;
    bool isClockRunning() const;
    // "hh:mm:ss" of a whole number of seconds; the hours are not wrapped.
    static QString formatElapsed(int64_t seconds);

    void setMeetingCode(const QString& code, const QString& unused = QString());
    void setMeetingCodeVisible(bool visible);
    void setMeetingPwd(const QString& password);
    void setMeetingName(const QString& name);
    void setMemberCount(int count);
    void showMemberCount();
    void setStatusText(const QString& text);
    bool hasStatusText() const;
    void setMicOpenCount(int count);
    // The network check of the lock toast (the adapter's when not set).
    void setOnlineCheck(std::function<bool()> isOnline) { m_isOnline = std::move(isOnline); }

    NCLabel* clockLabel() const { return m_pClock; }
    NCImageWidget* lockMark() const { return m_pLock; }
    NCLabel* codeLabel() const { return m_pCode; }
    NCLabel* passwordLabel() const { return m_pPassword; }
    NCLabel* nameLabel() const { return m_pName; }
    NCLabel* countMark() const { return m_pCountMark; }
    NCLabel* countLabel() const { return m_pCount; }
    NCWidget* statusGroup() const { return m_pStatusGroup; }
    NCLabel* statusLabel() const { return m_pStatus; }
    NCImageWidget* micMark() const { return m_pMicMark; }
    NCLabel* micCountLabel() const { return m_pMicCount; }

signals:
    // The clock's text after every tick (for the floating toolbar of a screen share).
    void meetingTimeChanged(const QString& text);

public slots:
    void onMeetingLockStatusChanged(uint64_t nLockStatus);
    void onMeetingLockStatusChangedToast(uint64_t nLockStatus);
    void onTimeout();

private:
    NCSDKAdapter* m_pAdapter;
    std::function<bool()> m_isOnline;
    QWidget* m_pParentWindow;
    NCLabel* m_pClock = nullptr;
    NCImageWidget* m_pLock = nullptr;
    NCLabel* m_pCode = nullptr;
    NCLabel* m_pPassword = nullptr;
    NCLabel* m_pName = nullptr;
    NCLabel* m_pCountMark = nullptr;
    NCLabel* m_pCount = nullptr;
    NCWidget* m_pStatusGroup = nullptr;
    NCLabel* m_pStatus = nullptr;
    NCImageWidget* m_pMicMark = nullptr;
    NCLabel* m_pMicCount = nullptr;
    SecondTicker* m_pTicker = nullptr;
    double m_dStartTime = 0;
};
