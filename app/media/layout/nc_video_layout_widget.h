// NCVideoLayoutWidget: the video area of the meeting window. It keeps the tiles of the page on
// display in order, maps each member's key to its tile, parks idle tiles in pools for reuse, and
// places the displayed tiles in the grid or the focus arrangement (a share leads the focus
// arrangement). Every operation runs on the GUI thread.
#pragma once

#include <QList>
#include <QMap>
#include <QRect>
#include <QStringList>
#include <QVector>

#include <vector>

#include "media/video/nc_video_widget.h"
#include "shell/widgets/nc_widget.h"

class NCVideoLayoutWidget : public NCWidget {
    Q_OBJECT
public:
    // Tiles get their renderers from factory (OpenGL renderers by default).
    explicit NCVideoLayoutWidget(QWidget* parent = nullptr,
                                 kelo::tiles::RendererFactory factory = kelo::tiles::yuvRendererFactory());
    ~NCVideoLayoutWidget() override;

    NCUserVideoWidget* addPlayer(const kelo::video::UserKey& key);
    NCShareVideoWidget* addSharePlayer(const kelo::video::UserKey& key);
    NCUserVideoWidget* removePlayer(const kelo::video::UserKey& key);
    QList<NCUserVideoWidget*> removePlayers(const QList<kelo::video::UserKey>& keys);
    NCShareVideoWidget* removeSharePlayer(const kelo::video::UserKey& key);
    void removeMemberPlayers();
    // Gives back every member tile whose uid is not among uids (decimal 64-bit texts).
    void reconcilePlayersAfterJoin(const QStringList& uids);
    void sortByModel(std::vector<kelo::video::UserKey> order);
    void layoutView(bool isNormal);
    void layoutShareView();
    void focusLayoutView(int index);

    NCUserVideoWidget* getPlayer(const kelo::video::UserKey& key) const;
    kelo::video::UserKey getShareUserKey() const;
    NCShareVideoWidget* getSharePlayer() const;
    QList<NCVideoWidget*> getUseWidgetQueue() const { return m_useWidgetQueue; }
    QMap<kelo::video::UserKey, NCUserVideoWidget*> getUserPlayerMap() const { return m_userWidgetMap; }
    int freeTileCount() const { return m_freeWidgetQueue.size(); }
    int freeShareTileCount() const { return m_freeShareWidgetQueue.size(); }
    bool isFocus() const { return m_isFocus; }

    void setMeetingName(const kelo::video::UserKey& key, const QString& name);
    QString getMeetingName() const { return m_meetingName; }
    void setCameraStatus(const kelo::video::UserKey& key, bool open);
    void setRole(uint64_t uid, int roleType);
    void setSpeakerStatus(uint64_t uid, int status);
    void setAllMute();
    void setIsFirstPage(const bool& first) { m_bIsFirstPage = first; }
    void setSplitViewCount(const int& count) { m_splitViewCount = count; }
    void setUserNum(int num);

    // The grid cells and focus rectangles of n tiles at the widget's current size.
    QVector<QRect> getLayoutRect(int size) const;
    QVector<QRect> getFocusLayoutRect(int size) const;

signals:
    void playerChange();
    void videoIsFullScreen(bool full);
    void setLayoutFullScreen();

public slots:
    // Voice levels keyed by 64-bit uid; key 0 is the local user.
    void volumeChange(QMap<qulonglong, int> levels);
    void setNoVideoFilter(bool filter) { m_noVideoFilter = filter; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool standardIsNormal() const;
    bool isMine(const NCVideoWidget* tile) const;
    void park(NCVideoWidget* tile);
    NCShareVideoWidget* makeShareTile();

    kelo::tiles::RendererFactory m_factory;
    QList<NCUserVideoWidget*> m_freeWidgetQueue;
    QList<NCVideoWidget*> m_useWidgetQueue;
    QMap<kelo::video::UserKey, NCUserVideoWidget*> m_userWidgetMap;
    QList<NCShareVideoWidget*> m_freeShareWidgetQueue;
    QMap<kelo::video::UserKey, NCShareVideoWidget*> m_shareWidgetMap;
    bool m_isFocus = false;
    bool m_bIsFirstPage = true;
    int m_splitViewCount = 1;
    QString m_meetingName;
    bool m_noVideoFilter = false;
    int m_userNum = 0;
};
