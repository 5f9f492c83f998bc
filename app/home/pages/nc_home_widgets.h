// The small widgets of the home page: an operation row, the user bar at the top, one meeting
// room row and the tip bar above the content.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include "shell/widgets/nc_widget.h"

class NCButton;
class NCImageWidget;
class NCLabel;
class NCSDKAdapter;
class QStackedWidget;

// One entry of the home page's operation list: an icon on a 44 x 44 square and a title.
class NCHomeOperaWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCHomeOperaWidget(QWidget* parent = nullptr);
    // The icon, the colour of its square (a style text such as "background:rgba(...);") and, by
    // type, the title: 0 start, 1 join, 2 casting, 3 room list; another type keeps the title.
    void setInfo(const QString& iconPath, int type, const QString& text = QString());
    NCLabel* titleLabel() const { return m_title; }
    NCImageWidget* icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NCWidget* m_iconHolder;
    NCImageWidget* m_icon;
    NCLabel* m_title;
};

// The blue bar at the top of the home page: the round avatar (a button that opens the
// personal centre) and the product name, marked while offline.
class NCHomeTileWidget : public NCWidget {
    Q_OBJECT
public:
    static constexpr const char* kDefaultLogo = ":/theme/default_logo.png";

    // On the given meeting adapter (the program's one when none is given).
    explicit NCHomeTileWidget(QWidget* parent = nullptr, NCSDKAdapter* adapter = nullptr);

    // Shows the picture file at path as the round avatar. A file that does not load under its
    // name is read by its content; a copy under the other picture ending goes only into the
    // program's image folder, under a name of the program's own.
    void setHeadImage(const QString& path);
    void setLogo(const QString& path) { setHeadImage(path); }
    QString headImagePath() const { return m_avatarPath; }
    // The picture at path cut round by the mask, at size; null when it cannot be read.
    static QImage makeMaskedImage(const QString& path, const QSize& size);

    NCLabel* avatar() const { return m_avatar; }
    NCLabel* titleLabel() const { return m_title; }
    NCButton* avatarButton() const { return m_avatarButton; }

signals:
    void userLogoClicked();

public slots:
    void setNetworkStatus(bool online);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintAvatar();

    NCSDKAdapter* m_adapter;
    NCLabel* m_avatar;
    NCLabel* m_title;
    NCButton* m_avatarButton;
    QString m_avatarPath;
};

// One row of the meeting room list: room icon, name, lock mark, management mark and the code.
class NCAliasMeetingList : public NCWidget {
    Q_OBJECT
public:
    explicit NCAliasMeetingList(QWidget* parent = nullptr);
    void setInfo(const QString& name, const QString& code);
    void setLockVisible(bool visible);
    void setManageVisible(bool visible);

    NCLabel* nameLabel() const { return m_name; }
    NCLabel* codeLabel() const { return m_code; }
    NCImageWidget* lockMark() const { return m_lock; }
    NCImageWidget* manageMark() const { return m_manage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NCImageWidget* m_roomIcon;
    NCLabel* m_name;
    NCLabel* m_codeCaption;
    NCLabel* m_code;
    NCImageWidget* m_lock;
    NCImageWidget* m_manage;
};

// The thin tip bar: page 0 hidden, 1 in a meeting, 2 casting, 3 casting taken over, 4 a meeting
// left running by an abnormal end. The owner chooses the page.
class NCHomeTipWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCHomeTipWidget(QWidget* parent = nullptr);
    static NCHomeTipWidget* getInstance();

    void showTip(int page);
    void setTipIndex(int page) { showTip(page); }
    int currentTip() const;

    NCButton* switchButton() const { return m_switchButton; }
    NCButton* endShareButton() const { return m_endShareButton; }
    NCButton* kickedCloseButton() const { return m_kickedClose; }
    NCButton* recoverCloseButton() const { return m_recoverClose; }
    NCButton* returnButton() const { return m_returnButton; }

signals:
    void endShareBtnClick();
    void switchToMeetingClick();
    void sigBackToMeeting();
    void sigCrashTipClose();
    void updateTipType(int nType);

public slots:
    void emitEndShare() { emit endShareBtnClick(); }
    void emitSwitchToMeeting() { emit switchToMeetingClick(); }
    void onCloseBtnClick();

private:
    NCLabel* m_meetingText;
    NCButton* m_switchButton;
    NCLabel* m_castText;
    NCButton* m_endShareButton;
    NCLabel* m_kickedText;
    NCButton* m_kickedClose;
    NCButton* m_recoverClose;
    NCLabel* m_recoverText;
    NCButton* m_returnButton;
    QStackedWidget* m_pages;
};
