// NCVideoTopWidget: the transparent layer over a video tile's renderer. It shows the name bar,
// the loading state while a stream starts, the avatar while the member's camera is closed (the
// round head image, or a blue circle with the name), the video debug text, and turns a double
// click into a full-screen wish. What arrives from a player's thread reaches the GUI thread
// through queued signals of the overlay to itself.
#pragma once

#include <QMap>
#include <QString>

#include "media/video/member_directory.h"
#include "shell/widgets/nc_title_bar.h"

class NCLabel;
class NCNameWidget;
class QLabel;
class QStackedWidget;
class QTextBrowser;

class NCVideoTopWidget : public NCContentWidget {
    Q_OBJECT
public:
    explicit NCVideoTopWidget(QWidget* parent = nullptr);
    ~NCVideoTopWidget() override;

    // Any thread.
    void showDebugInfo(const QString& key, const QString& value);
    void hideDebugInfo();
    void hideLoading();
    void setLoadingVideoStatusThread(bool show);
    void showShareLoading(bool show);

    // GUI thread.
    void setCameraStatus(bool on);
    void setHeadImage(uint64_t uid, const QString& path);
    void setShareStatus(bool share);
    void setMeetingName(const QString& name);
    QString getMeetingName() const { return m_name; }
    void setMicStatus(bool muted);
    void setNetLevel(int level);
    void setRole(int role);
    int getRole() const;
    void setSpeakerStatus(int status);
    // The loading box shown (true) or hidden.
    void loadingVideo(bool show);

    NCNameWidget* nameBar() const { return m_nameBar; }
    NCLabel* debugLabel() const { return m_debug; }
    QWidget* loadingBox() const { return m_loadingBox; }
    QTextBrowser* avatarText() const { return m_avatar; }
    int maskSize() const { return m_maskSize; }
    // The size class of a width: 0 (1500 or more), 1 (501..1499), 2 (500 or less).
    static int sizeClass(int width);

signals:
    void debugInfoChange(QString key, QString value);
    void loadStatusChange(bool isShow);
    void shareStatusChange(bool isShare);
    void loadingVideoSingal(bool bIsLoad);
    void videoIsFullScreen(bool bIsFull);

public slots:
    void onDebugInfoChange(QString key, QString value);
    void onLoadStatusChange(bool isShow);
    void onShareStatusChange(bool isShow);
    void onloadingVideoThreadOperate(bool bIsVideo);
    void setVolume(int volume);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void setAvatarName(const QString& name);
    void centreAvatar();
    void placeDebugLabel();

    NCNameWidget* m_nameBar = nullptr;
    NCLabel* m_debug = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loadingBox = nullptr;
    QLabel* m_loadingLabel = nullptr;
    QTextBrowser* m_avatar = nullptr;
    QMap<QString, QString> m_debugEntries;
    bool m_shareMode = false;
    bool m_fullScreen = false;
    QString m_name;
    kelo::tiles::TileMember m_member;
    QString m_headImage;
    // The name written into the avatar and the size class it was fitted to.
    QString m_avatarName;
    int m_avatarClass = -1;
    int m_maskSize = 60;
    bool m_cameraOn = false;
};
