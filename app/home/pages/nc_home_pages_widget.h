// NCHomePagesWidget: the window a signed-in user sees when no meeting window is in front: the
// user bar, the three actions (start, join, cast), the tip strip, and the user's meeting rooms
// with a refresh button. The join and cast dialogs and the profile panel open beside it.
//
// It turns clicks into signals that the main window connects to the meeting and cast windows,
// and takes their results back through its slots. Rooms joined from it move to the top of their
// group after the next refresh. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "doors/web/nc_user.h"
#include "shell/widgets/nc_widget.h"

class NCArrowWidget;
class NCButton;
class NCDownloadManager;
class NCHomeModel;
class NCHomeTileWidget;
class NCHomeTipWidget;
class NCHttpManager;
class NCLabel;
class NCLoginJionWidget;
class NCLoginShareWidget;
class TranslucentWindow;
class NCPersonCenterWidget;
class NCRotateImageWidget;
class NCSDKAdapter;
class NCTitleBar;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;

class NCHomePagesWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCHomePagesWidget(QWidget* parent = nullptr, NCHttpManager* http = nullptr,
                               NCDownloadManager* downloads = nullptr, NCSDKAdapter* adapter = nullptr);
    ~NCHomePagesWidget() override;

    int getCurrentRow() const;
    void setUserInfo(int index, const NCUser& user);
    void setUpdateTipHidden(bool hidden);
    void minimizeWindow();
    void showJoinWidget();
    void showJoinWidgetWithInfo(const QString& code);
    void setJoinCode(const QString& code);
    void clearListSelection(bool enable);
    void clearListSelectionAndStyle(bool enable);
    void showNormalWithTip();
    void clearUserInfo();

    NCHomeModel* model() const { return m_model; }
    NCHomeTileWidget* tile() const { return m_tile; }
    NCHomeTipWidget* tipWidget() const { return m_tip; }
    QListWidget* actionList() const { return m_actionList; }
    QListWidget* roomList() const { return m_roomList; }
    NCWidget* roomHeader() const { return m_roomHeader; }
    NCButton* refreshButton() const { return m_refresh; }
    QWidget* mask() const { return m_mask; }
    QStackedWidget* tipStrip() const { return m_strip; }
    NCLoginJionWidget* joinPanel() const { return m_joinPanel; }
    NCLoginShareWidget* castPanel() const { return m_castPanel; }
    NCPersonCenterWidget* personCenter() const { return m_person; }
    NCArrowWidget* personPopup() const { return m_personPopup; }
    QStringList recentCodes() const { return m_recentCodes; }
    QStringList shownCodes() const { return m_shownCodes; }

    // The x of a pop-up beside the list whose top-left is at globalX and width listWidth: on the
    // right unless it would pass the screen's right edge, then on the left.
    static int popupX(int globalX, int listWidth, int panelWidth, int screenWidth);

signals:
    void startMeetingAction(int nType = 0);
    void joinMeetingAction(int nType = 1);
    void closeJoinMeetingAction();
    void closeShareAction();
    void castScreenAction();
    void castEndBtnClick();
    void switchtoMeetingClick(int nType = 2);
    void updateTip(int nIndex);
    void joinInputChanged(QString str);
    void joinBtnClick(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame, bool bOpenMic,
                      std::string name = std::string());
    void joinPwdInputChanged(QString str);
    void videoStatusChanged(bool bIsOpen);
    void audioStatusChanged(bool bIsOpen);
    void joinByInvite(bool isError = true);
    void shareInputChanged(QString str);
    void sharePwdChanged(QString str);
    void shareBntClick();
    void updateUinfo();
    void updateAction();
    void logoutAction();
    void sigBackToMeeting();
    void sigCrashTipClose();

public slots:
    void showPasswordText(const QString& pwd);
    void joinMeeting(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame, bool bOpenMic,
                     std::string name);
    void emitJoinInputChanged(const QString& text) { emit joinInputChanged(text); }
    void hideJoinWidget();
    void showTipWidget(int type);
    void operaItem(QListWidgetItem* item);
    void onAliasItemClicked(QListWidgetItem* item);
    void onRefreshClicked();
    void updateAliasList();
    void showPersonCenter();
    void setPerCenterSize(const QSize& size);
    void onUpdateUserLogo(const QString& path);
    void onCreateSuccess();
    void onJoinSuccess();
    void setJoinErrorTip(const QString& text);
    void onCastSuccess();
    void setShareErrorTip(const QString& text);
    void onSetPerCenterEmail(const QString& email);
    void onJoinWidgetClosed();
    void onCastWidgetClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TranslucentWindow* m_translucency = nullptr;
    void initUI();
    void initLayout();
    void connectSignals();
    void placePopup(QWidget* panel, int offset);
    void removeRoomRows();
    void setRoomListHeight();
    void startLoading();
    void stopLoading();
    void openJoinPanel(int offset);

    NCHttpManager* m_http;
    NCSDKAdapter* m_adapter;
    NCHomeModel* m_model;
    QListWidget* m_actionList = nullptr;
    QListWidget* m_roomList = nullptr;
    NCHomeTileWidget* m_tile = nullptr;
    NCTitleBar* m_titleBar = nullptr;
    QWidget* m_mask = nullptr;
    NCHomeTipWidget* m_tip = nullptr;
    NCWidget* m_roomHeader = nullptr;
    NCLabel* m_headerLabel = nullptr;
    NCButton* m_refresh = nullptr;
    NCRotateImageWidget* m_loading = nullptr;
    QStringList m_recentCodes;
    QStringList m_shownCodes;
    int m_chosenRow = -1;
    bool m_chosenHasPassword = false;
    bool m_joinSucceeded = false;
    bool m_castSucceeded = false;
    NCLoginJionWidget* m_joinPanel = nullptr;
    NCLoginShareWidget* m_castPanel = nullptr;
    NCArrowWidget* m_personPopup = nullptr;
    NCPersonCenterWidget* m_person = nullptr;
    QStackedWidget* m_strip = nullptr;
    uint32_t m_lastActionTime = 0;
    int m_listHeight = 0;
};
