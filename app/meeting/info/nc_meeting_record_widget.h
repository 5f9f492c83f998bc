// NCMeetingRecordWidget: the badge shown while the meeting is recorded locally: a red point that
// blinks once a second, the text "recording" and a stop button. The stop button asks for the
// recording to stop only while the network is up; offline it shows the network toast instead.
// GUI thread only.
#pragma once

#include <QWidget>

#include <functional>

class NCButton;
class NCImageWidget;
class NCLabel;
class NCSDKAdapter;
class SecondTicker;

class NCMeetingRecordWidget : public QWidget {
    Q_OBJECT
public:
    // isOnline: the network check (the process-wide adapter's when empty); ticker: the blink's
    // beat (a running one-second ticker of its own when null; not owned otherwise).
    explicit NCMeetingRecordWidget(QWidget* parent = nullptr, std::function<bool()> isOnline = {},
                                   SecondTicker* ticker = nullptr);
    ~NCMeetingRecordWidget() override;

    int tickCount() const { return m_nTickCount; }
    // Whether the point shows its picture now.
    bool pointVisible() const;
    NCButton* stopButton() const { return m_pStopBtn; }
    NCLabel* textLabel() const { return m_pText; }

signals:
    void recordingStopNotify();

public slots:
    void onStopRecordAction();
    void onTimeOut();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<bool()> m_isOnline;
    QWidget* m_pParentWindow;
    NCImageWidget* m_pPoint = nullptr;
    NCLabel* m_pText = nullptr;
    NCButton* m_pStopBtn = nullptr;
    SecondTicker* m_pTicker = nullptr;
    int m_nTickCount = 0;
};
