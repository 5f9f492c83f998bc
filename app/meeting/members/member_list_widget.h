// MemberListWidget: the member panel at the meeting window's right edge: the title with the member
// count, the search box, the member list and the host's button bar. It relays the manager's row
// signals to the list, and asks before removing a member or handing the speaker role over.
//
// Each confirmation is bound to the member it was opened for: accepting an older dialog that is
// still open acts on its own member, never on a later request. Dialogs are shown without a modal
// loop; tests take them through the dialog presenter. GUI thread only.
#pragma once

#include <QList>
#include <QStandardItem>
#include <QString>

#include <cstdint>
#include <functional>

#include "doors/adapter/meeting_user.h"
#include "shell/widgets/nc_widget.h"

class BtnWidget;
class BtnWidgetMgr;
class GetHostPerMgr;
class MemberListItem;
class MuteMgr;
class NCCustomLineEdit;
class NCLabel;
class NCMessageBox;
class NCSDKAdapter;
class SpeakerMgr;

// What the panel works with; a null member means the process-wide one.
struct MemberListServices {
    NCSDKAdapter* adapter = nullptr;
    SpeakerMgr* speaker = nullptr;
    BtnWidgetMgr* page = nullptr;
    MuteMgr* mute = nullptr;
    GetHostPerMgr* getHost = nullptr;
};

class MemberListWidget : public NCWidget {
    Q_OBJECT
public:
    // Shows a confirmation box that the panel made (connected, not yet shown).
    using DialogPresenter = std::function<void(NCMessageBox*)>;

    explicit MemberListWidget(QWidget* parent = nullptr, const MemberListServices& services = MemberListServices());
    ~MemberListWidget() override;

    void setMyUid(uint64_t uid);
    void updateMemberCount(int count);
    void adjustWidth();
    // 350 when 0.8 of the desktop's height is more than the window's height, else 400.
    static int widthFor(int desktopHeight, int windowHeight);
    void setSpeakerCancelRequested(bool requested) { m_bSpeakerCancelRequested = requested; }
    bool isSpeakerCancelRequested() const { return m_bSpeakerCancelRequested; }
    void updateBtnWidget();

    // By default a box is shown non-modal over the parent window.
    void setDialogPresenter(DialogPresenter presenter) { m_presenter = std::move(presenter); }

    NCLabel* titleLabel() const { return m_pTitle; }
    NCCustomLineEdit* searchBox() const { return m_pSearch; }
    MemberListItem* list() const { return m_pList; }
    BtnWidget* buttonBar() const { return m_pBtnWidget; }

signals:
    void sigAddItem(QStandardItem* pItem);
    void sigDelItem(int nRow);
    void sigUpdateUserInfo(int nRow, MeetingUser user);
    void sigSetUserRole(int nRow, MeetingUser user);
    void sigSetUserSpeak(int nRow, MeetingUser user);
    void sigUpdateUserHeadImage(QString url, QString headPath);
    void sigClearList();
    void sigAddItems(QList<QStandardItem*> items);

public slots:
    void onMenuSpeakBtnClick(uint64_t nUid, int nType);
    void onMenuRemoveBtnClick(MeetingUser user);
    // Sends the speaker request that a confirmation was opened for.
    void setUserSpeak(uint64_t nUid, int nType);
    // Removes the member whose key a confirmation was opened for.
    void removeMember(const UserKey& key);

private:
    NCSDKAdapter* adapter() const;
    SpeakerMgr* speakerMgr() const;
    void present(NCMessageBox* box);

    MemberListServices m_services;
    QWidget* m_pParentWindow;
    NCLabel* m_pTitle = nullptr;
    NCCustomLineEdit* m_pSearch = nullptr;
    MemberListItem* m_pList = nullptr;
    BtnWidget* m_pBtnWidget = nullptr;
    bool m_bSpeakerCancelRequested = false;
    DialogPresenter m_presenter;
};
