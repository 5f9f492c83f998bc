// The views whose actions the toolbar managers carry out: the speaker, invite and layout-mode
// buttons of the meeting's bottom bar, and the host button bar of the member panel (a stack of
// five pages of round buttons, of which BtnWidgetMgr chooses the one shown).
#pragma once

#include <QList>
#include <QPointer>

#include <cstdint>

#include "doors/adapter/meeting_user.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_widget.h"

class GetHostPerMgr;
class LockMeetingMgr;
class MuteMgr;
class NCButton;
class NCLabel;
class NCRadioButton;
class NCSDKAdapter;
class QStackedWidget;

class SpeakerButton : public IconTitleButton {
    Q_OBJECT
public:
    explicit SpeakerButton(QWidget* parent = nullptr);
    ~SpeakerButton() override;

    int getStatus() const { return m_status; }

signals:
    void sigSpeakerBtnClick(int nStatus);

public slots:
    // Emits sigSpeakerBtnClick with the state when it is 0, 1 or 2.
    void onSpeakerBtnClick();
    // Shows state 0 (take the role), 1 (give it up) or 2 (someone else has it, disabled); any
    // other value is only stored.
    void onStatusChanged(int nStatus);

private:
    int m_status = 0;
};

class ShareLinkButton : public IconTitleButton {
    Q_OBJECT
public:
    explicit ShareLinkButton(QWidget* parent = nullptr);
    ~ShareLinkButton() override;
};

class VideoLayoutModeButton : public IconTitleButton {
    Q_OBJECT
public:
    static constexpr int kVideoMode = 0;
    static constexpr int kSpeedMode = 1;
    static constexpr int kAudioMode = 2;

    explicit VideoLayoutModeButton(QWidget* parent = nullptr);
    ~VideoLayoutModeButton() override;

    int getMode() const { return m_mode; }
    // A new mode menu (without parent, for the owner's popup); the button works with the newest.
    NCWidget* getModeWidget();
    NCLabel* modeLabel() const { return m_modeLabel; }
    NCButton* triangleButton() const { return m_triangle; }
    // The newest menu's entry for a mode (null before the first menu or for another value).
    NCRadioButton* modeEntry(int mode) const;

signals:
    void sigSmallTriaBtnClick();
    void sigModeChange(int mode);

public slots:
    // Shows a mode chosen elsewhere, without sigModeChange.
    void onModeChange(int mode);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void pickMode(int mode);
    static QString labelText(int mode);

    int m_mode = kVideoMode;
    NCLabel* m_modeLabel = nullptr;
    NCButton* m_triangle = nullptr;
    QPointer<NCWidget> m_pMeetingModeWidget;
    QPointer<NCRadioButton> m_entries[3];
};

class BtnWidget : public NCWidget {
    Q_OBJECT
public:
    // Over the process-wide adapter and managers unless others are given.
    explicit BtnWidget(QWidget* parent = nullptr, NCSDKAdapter* adapter = nullptr, MuteMgr* mute = nullptr,
                       GetHostPerMgr* getHost = nullptr);
    ~BtnWidget() override;

    // Shows page index; page 4 collapses the bar to height 0, any other page is 57 high.
    void setCurIndex(int index);
    int curIndex() const;
    int allMuteValue() const { return m_allMuteValue; }
    LockMeetingMgr* lockManager() const { return m_lock; }
    QStackedWidget* stack() const { return m_stack; }
    // The buttons of a page, left to right.
    QList<NCButton*> pageButtons(int page) const;
    NCButton* lockButton() const { return m_lockButton; }

public slots:
    void onJoinMeetingRes(uint32_t resCode, uint64_t meetingId, double dwTimeStamp, uint32_t nLockStatus,
                          QList<MeetingUser> lstUid);
    void onUpdateLockBtnStatus(bool locked);

private:
    NCButton* makeButton(QWidget* page, const QString& name, const QString& text, int width);
    void updateMuteBtnStyle(NCButton* button);
    void onMuteStatus(int page);

    MuteMgr* m_mute;
    LockMeetingMgr* m_lock = nullptr;
    QStackedWidget* m_stack = nullptr;
    QList<NCButton*> m_pages[5];
    NCButton* m_allMute[4] = {nullptr, nullptr, nullptr, nullptr};
    NCButton* m_lockButton = nullptr;
    int m_allMuteValue = 0;
};
