// The video tiles: NCVideoWidget, the base tile that the video library's players draw into
// through kelo::video::IVideoWidget; NCUserVideoWidget, a member's camera (or the local preview);
// NCShareVideoWidget, a shared screen. A tile forwards each checked picture to its renderer and
// drives its overlay (name bar, loading state, avatar, debug text).
#pragma once

#include <QRect>

#include <atomic>
#include <mutex>

#include <sightkit/video_widget.h>

#include "media/video/nc_yuv_widget.h"
#include "shell/widgets/nc_title_bar.h"

class NCVideoTopWidget;
class QPushButton;

class NCVideoWidget : public NCContentWidget, public kelo::video::IVideoWidget {
    Q_OBJECT
public:
    explicit NCVideoWidget(QWidget* parent = nullptr);
    ~NCVideoWidget() override;

    // Player threads. A picture is checked before it reaches the renderer: sizes positive and
    // inside the renderer's buffer, length at least the I420 size; a bad one is dropped with a
    // log line.
    void play(kelo::video::UserKey key, const unsigned char* data, int len, int width, int height) override;
    void showDebugInfo(kelo::video::UserKey key, const std::string& name, const std::string& value) override;
    void hideDebugInfo() override;
    // GUI thread, right after the meeting was asked to play a stream into the tile or to stop it.
    void onPlayStart() override;
    void onPlayStop() override;

    virtual bool isShareTile() const { return false; }
    virtual void setMicStatus(bool muted);
    virtual void setRole(const int& role);
    virtual int getRole() const;

    void setUserKey(const kelo::video::UserKey& key);
    kelo::video::UserKey getUserKey() const;
    void setTileGeometry(const QRect& rect);
    // A tile leaving the page, while it is still shown: its renderer drops what it keeps at the
    // tile's size (an OpenGL view's frame buffer). A hidden tile keeps it at its last size until
    // shown again, however it is resized meanwhile. The next size the tile is given brings it back.
    void shrinkRenderer();
    void stopAnimation() {}
    void initTileStyle();
    void setMeetingName(const QString& name);
    QString getMeetingName() const;
    void setHeadImage(uint64_t uid, const QString& path);
    // A member tile whose camera is closed shows the renderer's blank picture under the avatar,
    // and keeps it: pictures its player still delivers until its stop has run are not drawn.
    // The camera opened again, or the tile given to another user, lets pictures through again.
    void setCameraStatus(bool on);
    void setShareStatus(bool share);
    void setNetLevel(int level);
    void setSpeakerStatus(const int& status);
    void showVideoError();
    bool isPlaying() const { return m_playing; }
    int playCount() const { return m_playCount.load(); }
    // Pictures taken since the player started (playCount starts again after every 100).
    uint64_t pictureCount() const { return m_pictures.load(); }

    NCVideoTopWidget* overlay() const { return m_overlay; }
    // The renderer's sink; null in the base tile.
    INCYUVWidget* renderer() const { return m_renderer.sink; }
    QWidget* rendererWidget() const { return m_renderer.widget; }

    // Whether a picture of that length and size may reach a renderer.
    static bool pictureAcceptable(int len, int width, int height);

signals:
    // Emitted first thing when the tile goes (GUI thread): a receiver connected directly cuts the
    // tile off whatever delivers pictures into it, before any part of it is freed.
    void tileClosing(NCVideoWidget* tile);
    void leftButtonDoubleClick(NCVideoWidget* tile);
    void videoIsFullScreen(bool full);
    // Share tiles only: the placeholder's start button, the user asks to share his screen.
    void clickScreenBtnStatus(bool bIsShare);

public slots:
    void setVolume(int volume);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // The bookkeeping of every delivered picture, then the renderer's copy.
    void deliver(const kelo::video::UserKey& key, const unsigned char* data, int len, int width, int height);
    void basePlayStart();
    void basePlayStop();
    // Builds the renderer of member and share tiles.
    void addRenderer(const kelo::tiles::RendererFactory& factory);

    NCVideoTopWidget* m_overlay = nullptr;
    kelo::tiles::TileRenderer m_renderer;
    mutable std::mutex m_keyMutex;
    kelo::video::UserKey m_key; // guarded by m_keyMutex
    bool m_playing = false;
    // Told closed by setCameraStatus; read by the player threads.
    std::atomic<bool> m_cameraClosed{false};
    std::atomic<int> m_playCount{0};
    std::atomic<uint64_t> m_pictures{0};
};

class NCUserVideoWidget : public NCVideoWidget {
    Q_OBJECT
public:
    explicit NCUserVideoWidget(QWidget* parent = nullptr,
                               const kelo::tiles::RendererFactory& factory = kelo::tiles::yuvRendererFactory());
    ~NCUserVideoWidget() override;
    void play(kelo::video::UserKey key, const unsigned char* data, int len, int width, int height) override;
    void onPlayStart() override;
    void onPlayStop() override;
    void clearVideo();
};

class NCShareVideoWidget : public NCVideoWidget {
    Q_OBJECT
public:
    explicit NCShareVideoWidget(QWidget* parent = nullptr,
                                const kelo::tiles::RendererFactory& factory = kelo::tiles::yuvRendererFactory());
    ~NCShareVideoWidget() override;
    bool isShareTile() const override { return true; }
    void play(kelo::video::UserKey key, const unsigned char* data, int len, int width, int height) override;
    void onPlayStart() override;
    void onPlayStop() override;
    void clearVideo();
    // The start button shows while the tile is the placeholder (nothing shared in it).
    void setStartOffered(bool offered);
    QPushButton* startButton() const { return m_startButton; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeStartButton();

    bool m_started = false;
    QPushButton* m_startButton = nullptr;
};
