// CMediaSettingWidget: the white panel above the microphone (kind 1, audio) or camera (kind 2,
// video) button of the meeting's bottom bar. It lists the devices, keeps or moves the selection
// when the lists change (keeping the current device, moving to a newly plugged preferred
// headset, or back to the first row when the current one is gone) and restarts the device
// through the meeting; the video panel also offers the 4 or 9 tile layout, the HD switch and
// the switch that hides members without video.
#pragma once

#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

#include <vector>

#include <confkit/meeting_types.h>

class NCLabel;
class NCRadioButton;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimer;
class QVBoxLayout;

class CMediaSettingWidget : public QWidget {
    Q_OBJECT
public:
    enum Kind { Audio = 1, Video = 2 };

    explicit CMediaSettingWidget(int kind, QWidget* parent = nullptr);
    ~CMediaSettingWidget() override;

    // Rebuilds the lists: microphones and loudspeakers (audio), or cameras and nothing (video).
    void updateData(const std::vector<confkit::MediaDeviceItem>& defaults,
                    const std::vector<confkit::MediaDeviceItem>& speakers, bool bNeedOperate);
    void setRuleAndAdmin(int rule, bool isAdmin);
    void setMicClosed(bool closed) { m_micClosed = closed; }
    QString getCurDeviceName() const { return m_curDefaultName; }
    QString getCurSpeakerName() const { return m_curSpeakerName; }
    int getCurDeviceIndex() const;
    QString getCheckedDeviceId() const;
    void notifyWidgetHidden(int which) { emit setWidgetHidden(which); }

    QListWidget* defaultList() const { return m_defaultList; }
    QListWidget* speakerList() const { return m_speakerList; }
    QWidget* noDeviceBox() const { return m_noDeviceBox; }
    QAbstractButton* hdSwitch() const;
    QAbstractButton* hideSwitch() const;
    QList<QAbstractButton*> layoutButtons() const;
    // The radio button of a row of a list.
    static QRadioButton* rowButton(QListWidget* list, int row);

    // The name a device is shown under: the stand-in devices (the synthetic cameras, the null
    // and the file audio device) in the program's language, the machine's devices as the system
    // names them. The lists, the choice and getCurDeviceName keep the name as listed.
    static QString shownName(const QString& name);
    // The panel's width for the names of both lists.
    static int panelWidth(const QStringList& names);
    // The height of a list of n devices with item spacing s.
    static int listHeight(int n, int spacing);

signals:
    void updateMediaSettingPos();
    void splitViewChanged(int nIndex);
    void audioWidgetSize(QSize size);
    void vedioWidgetSize(QSize size);
    void setWidgetHidden(int which);
    void highVqosBtnCLick(bool on);
    void sigHideWithoutVideo(bool hide);
    // The user asked for the system's device settings: "recording", "playback" or "camera".
    void deviceHelpRequested(QString page);

public slots:
    void onRadioClick(bool bIsChecked);
    void onLoudSpeakerRadioClick(bool bIsChecked);
    void onDealDefaultError();
    void onDealLoudSpeakerError();
    void onSplitViewGropClick(int nIndex);
    void onSplitViewTimeout();
    void onHighVqosBtnCLick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QListWidget* makeList(const QString& name);
    QWidget* makeNoDeviceBox(const QString& text, const QString& name, QPushButton** check);
    QRadioButton* makeRow(QListWidget* list, const QString& name, const QString& id);
    bool preferred(const QString& name) const;
    void restartMicrophone(int index, const QString& id);
    void restartSpeaker(int index, const QString& id);
    int rebuildSpeakers(const std::vector<confkit::MediaDeviceItem>& speakers, bool bNeedOperate);

    int m_kind;
    QStringList m_defaultNames;
    QString m_curDefaultName;
    QStringList m_speakerNames;
    QString m_curSpeakerName;
    int m_rule = -1;
    bool m_isAdmin = false;
    bool m_micClosed = false;

    QListWidget* m_defaultList = nullptr;
    QListWidget* m_speakerList = nullptr;
    QWidget* m_noDeviceBox = nullptr;
    QWidget* m_noSpeakerBox = nullptr;
    NCRadioButton* m_hd = nullptr;
    NCRadioButton* m_hide = nullptr;
    QListWidget* m_layoutList = nullptr;
    QButtonGroup* m_layoutGroup = nullptr;
    QTimer* m_layoutTimer = nullptr;
};
