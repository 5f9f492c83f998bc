/*
 * Takes pictures from player threads, checks them and passes them to a tile's renderer, while an
 * overlay shows names and loading state. A picture enters through play(), where a member tile also
 * compares uids, and goes on to deliver(), which drops bad ones and those of a closed camera. The
 * start and stop hooks reset the counters, and stopping resets the user key too. The threads share
 * that key, under a mutex, and a few atomics. A share tile needs its key set before onPlayStart(),
 * which looks up the uid.
 */
#include "media/video/nc_video_widget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>

#include <journal/xlog.h>

#include "media/video/member_directory.h"
#include "media/video/nc_video_top_widget.h"
#include "media/video/yuv_frame_store.h"
#include "shell/widgets/plain_text.h"

using kelo::video::UserKey;

NCVideoWidget::NCVideoWidget(QWidget* parent) : NCContentWidget(parent) {
    setBackgroundColor(QColor(QStringLiteral("#111111")));
    setMouseTracking(true);
    m_overlay = new NCVideoTopWidget(this);
    setContentWidget(m_overlay);
    m_overlay->setMouseTracking(true);
    connect(m_overlay, &NCVideoTopWidget::videoIsFullScreen, this, &NCVideoWidget::videoIsFullScreen);
}

NCVideoWidget::~NCVideoWidget() {
    emit tileClosing(this);
    // The derived part is gone by now, so isShareTile() answers false even for a share tile, and
    // basePlayStop() leaves out its hideLoading().
    basePlayStop();
    xlog::logi("[%s]: video widget destructed.", "NCVideoWidget::~NCVideoWidget");
}

bool NCVideoWidget::pictureAcceptable(int len, int width, int height) {
    if (!kelo::tiles::YuvFrameStore::fits(width, height) || len <= 0) {
        return false;
    }
    // The test for len <= 0 has to come first: a negative length cast to size_t would turn huge
    // and pass. A 3x3 picture needs 9 + 2 * 4 = 17 bytes; a longer buffer is accepted.
    return static_cast<size_t>(len) >= kelo::tiles::YuvFrameStore::i420Bytes(width, height);
}

void NCVideoWidget::addRenderer(const kelo::tiles::RendererFactory& factory) {
    setStyleSheet(QStringLiteral("background-color: rgb(54, 61, 76);"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_renderer = factory(this);
    if (m_renderer.widget) {
        layout->addWidget(m_renderer.widget);
    }
    // The renderer was created after the overlay and therefore lies above it; without this it
    // would cover the names and the loading state.
    m_overlay->raise();
}

void NCVideoWidget::play(UserKey key, const unsigned char* data, int len, int width, int height) {
    deliver(key, data, len, width, height);
}

void NCVideoWidget::deliver(const UserKey& key, const unsigned char* data, int len, int width, int height) {
    if (data == nullptr || !pictureAcceptable(len, width, height)) {
        xlog::logw("[%s]: bad picture dropped: uid=%s len=%d width=%d height=%d", "NCVideoWidget::play",
                   key.toString().c_str(), len, width, height);
        return;
    }
    // A closed camera's player goes on delivering until its stop has run on the meeting's pool.
    if (m_cameraClosed.load()) {
        // Left before the overlay and the counters are touched, so a late picture neither ends the
        // loading state nor counts as played.
        return;
    }
    m_overlay->hideLoading();
    const int count = m_playCount.load();
    // The count starts at 0, so the 1st picture is logged; the 101st finds 100, is logged and sets
    // the count back to 0 before the increment. After a delivery the count is thus between 1 and
    // 100.
    if (count % 100 == 0) {
        xlog::logi("[%s]: uid=%s, m_playCount=%d, pWidget=%p", "NCVideoWidget::play", key.toString().c_str(), count,
                   static_cast<void*>(this));
        m_playCount.store(0);
    }
    m_playCount.fetch_add(1);
    m_pictures.fetch_add(1);
    if (m_renderer.sink) {
        m_renderer.sink->setFrame(data, width, height);
    }
}

void NCVideoWidget::showDebugInfo(UserKey, const std::string& name, const std::string& value) {
    m_overlay->showDebugInfo(QString::fromStdString(name), QString::fromStdString(value));
}

void NCVideoWidget::hideDebugInfo() { m_overlay->hideDebugInfo(); }

void NCVideoWidget::onPlayStart() { basePlayStart(); }

void NCVideoWidget::onPlayStop() { basePlayStop(); }

void NCVideoWidget::basePlayStart() {
    m_playing = true;
    m_playCount.store(0);
    m_pictures.store(0);
    // Only a share tile that carries the local user's uid swaps the ordinary loading state for the
    // share one, so the key must be set before this runs.
    if (isShareTile() && getUserKey().uid == kelo::tiles::memberDirectory()->myUserKey().uid) {
        m_overlay->hideLoading();
        m_overlay->showShareLoading(true);
    }
    m_overlay->setLoadingVideoStatusThread(true);
}

void NCVideoWidget::basePlayStop() {
    m_playCount.store(0);
    m_pictures.store(0);
    // If the empty key's uid differs from the tile's, setUserKey() also lifts the closed-camera
    // gate for whoever gets the tile next.
    setUserKey(UserKey());
    m_playing = false;
    if (isShareTile()) {
        m_overlay->hideLoading();
    }
    m_overlay->setLoadingVideoStatusThread(false);
}

void NCVideoWidget::setMicStatus(bool muted) { m_overlay->setMicStatus(muted); }
void NCVideoWidget::setRole(const int& role) { m_overlay->setRole(role); }
int NCVideoWidget::getRole() const { return m_overlay ? m_overlay->getRole() : 0; }

void NCVideoWidget::setUserKey(const UserKey& key) {
    std::lock_guard<std::mutex> lock(m_keyMutex);
    // Another user's camera: whether it is closed is told anew.
    if (key.uid != m_key.uid) {
        m_cameraClosed.store(false);
    }
    m_key = key;
}

UserKey NCVideoWidget::getUserKey() const {
    std::lock_guard<std::mutex> lock(m_keyMutex);
    return m_key;
}

void NCVideoWidget::setTileGeometry(const QRect& rect) {
    setGeometry(rect);
    if (getUserKey().uid == 1) {
        hide();
    }
}

void NCVideoWidget::shrinkRenderer() {
    // Only the renderer: the tile's overlay keeps its size, and with it the avatar's text.
    if (m_renderer.widget != nullptr && m_renderer.widget->isVisible() && m_renderer.widget->size() != QSize(1, 1)) {
        m_renderer.widget->resize(1, 1);
    }
}

void NCVideoWidget::initTileStyle() {
    setObjectName(QStringLiteral("NCVideoWidget"));
    // This replaces the style sheet that addRenderer() set. The object name in the selector keeps
    // the border off child widgets.
    setStyleSheet(QStringLiteral("#NCVideoWidget{border:1px solid #111111;}"));
}

void NCVideoWidget::setMeetingName(const QString& name) {
    xlog::logi("[%s]: pShareVideoWidget name=%s", "NCVideoWidget::setMeetingName", name.toUtf8().constData());
    m_overlay->setMeetingName(name);
}

QString NCVideoWidget::getMeetingName() const { return m_overlay->getMeetingName(); }

void NCVideoWidget::setHeadImage(uint64_t uid, const QString& path) {
    m_overlay->setHeadImage(uid, path);
    m_overlay->update();
}

void NCVideoWidget::setCameraStatus(bool on) {
    // A shared screen has no camera.
    if (!isShareTile()) {
        // The gate closes before the blank is asked for; the other way round, a picture let in
        // after the blank was painted would show again. Opening only lifts the gate: the blank
        // stays until a new picture comes.
        m_cameraClosed.store(!on);
        if (!on && m_renderer.sink) {
            m_renderer.sink->blankPicture();
        }
    }
    m_overlay->setCameraStatus(on);
}
void NCVideoWidget::setShareStatus(bool share) { m_overlay->setShareStatus(share); }
void NCVideoWidget::setNetLevel(int level) { m_overlay->setNetLevel(level); }
void NCVideoWidget::setSpeakerStatus(const int& status) { m_overlay->setSpeakerStatus(status); }
void NCVideoWidget::showVideoError() { m_overlay->loadingVideo(true); }
void NCVideoWidget::setVolume(int volume) { m_overlay->setVolume(volume); }

void NCVideoWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    emit leftButtonDoubleClick(this);
    NCContentWidget::mouseDoubleClickEvent(event);
}

NCUserVideoWidget::NCUserVideoWidget(QWidget* parent, const kelo::tiles::RendererFactory& factory)
    : NCVideoWidget(parent) {
    addRenderer(factory);
    if (m_renderer.widget) {
        m_renderer.widget->setMouseTracking(true);
    }
    m_overlay->setMouseTracking(true);
}

// Emitted while play() still resolves to this class. The base destructor emits the signal again,
// so receivers must cope with getting it twice.
NCUserVideoWidget::~NCUserVideoWidget() { emit tileClosing(this); }

// Pictures with uid 0 are taken only by the tile keyed with the local user. With a local uid of
// 42, a tile keyed 42 accepts uids 0 and 42 and drops 7.
void NCUserVideoWidget::play(UserKey key, const unsigned char* data, int len, int width, int height) {
    const UserKey shown = getUserKey();
    if (key.uid == 0) {
        if (shown.uid != kelo::tiles::memberDirectory()->myUserKey().uid) {
            xlog::logw("[%s]: m_nUid.uid != UserKey::myUserKey().uid", "NCUserVideoWidget::play");
            return;
        }
    } else if (key.uid != shown.uid) {
        xlog::logw("[%s]: uid=%s, pWidget=%p", "NCUserVideoWidget::play", key.toString().c_str(),
                   static_cast<void*>(this));
        xlog::logw("[%s]: m_nUid.uid != uid.uid , m_nUid.uid=%llu", "NCUserVideoWidget::play",
                   static_cast<unsigned long long>(shown.uid));
        return;
    }
    deliver(key, data, len, width, height);
}

void NCUserVideoWidget::onPlayStart() {
    clearVideo();
    basePlayStart();
}

void NCUserVideoWidget::onPlayStop() {
    // The key goes before the blank, so pictures that arrive afterwards are compared with the
    // empty key and not with the departed user's.
    basePlayStop();
    clearVideo();
}

void NCUserVideoWidget::clearVideo() {
    if (m_renderer.sink) {
        m_renderer.sink->blankPicture();
    }
}

NCShareVideoWidget::NCShareVideoWidget(QWidget* parent, const kelo::tiles::RendererFactory& factory)
    : NCVideoWidget(parent) {
    addRenderer(factory);
    setShareStatus(true);
    m_startButton = new QPushButton(tr("share_tile_start"), this);
    m_startButton->setObjectName(QStringLiteral("shareTileStartButton"));
    m_startButton->setCursor(Qt::PointingHandCursor);
    m_startButton->setFixedSize(160, 40);
    m_startButton->setStyleSheet(QStringLiteral(
        "QPushButton{color:#FFFFFF; background-color:#1E89FF; border:none; border-radius:4px; font-size:16px;}"
        "QPushButton:hover{background-color:#4BA0FF;}"));
    m_startButton->hide();
    connect(m_startButton, &QPushButton::clicked, this, [this] { emit clickScreenBtnStatus(true); });
}

void NCShareVideoWidget::setStartOffered(bool offered) {
    m_startButton->setVisible(offered);
    if (offered)
        placeStartButton();
}

void NCShareVideoWidget::resizeEvent(QResizeEvent* event) {
    NCVideoWidget::resizeEvent(event);
    placeStartButton();
}

// Below the middle, under the "nothing shared" text of the share view.
void NCShareVideoWidget::placeStartButton() {
    // In an 800x600 tile the 160 wide button lands at x = (800 - 160) / 2 = 320 and y = 300 + 40 =
    // 340.
    m_startButton->move((width() - m_startButton->width()) / 2, height() / 2 + 40);
    m_startButton->raise();
}

NCShareVideoWidget::~NCShareVideoWidget() { emit tileClosing(this); }

void NCShareVideoWidget::play(UserKey key, const unsigned char* data, int len, int width, int height) {
    deliver(key, data, len, width, height);
}

void NCShareVideoWidget::onPlayStart() {
    // A repeated start must not blank a running share or reset its counters; onPlayStop() arms
    // this again.
    if (m_started) {
        return;
    }
    m_started = true;
    clearVideo();
    basePlayStart();
    const uint64_t uid = getUserKey().uid;
    for (const kelo::tiles::TileMember& m : kelo::tiles::memberDirectory()->members()) {
        if (m.uid != uid) {
            continue;
        }
        const QString name = m.name.isEmpty() ? QString::number(m.uid) : m.name;
        // Both parts go into one arg() call, which replaces in a single pass, so a "%2" inside a
        // member's name stays text. If the uid is not in the directory, the former title stays.
        setMeetingName(tr("%1-%2").arg(kelo::plaintext::isolated(name), tr("title_DesktopScreen_sharing")));
        break;
    }
}

void NCShareVideoWidget::onPlayStop() {
    m_started = false;
    basePlayStop();
    clearVideo();
}

void NCShareVideoWidget::clearVideo() {
    if (m_renderer.sink) {
        m_renderer.sink->blankPicture();
    }
}
