// Render check of the user's own tile as the meeting window builds it, at scale 1 and 2: the
// display name on the tile's name bar, over the camera's picture while the camera is open and
// over the avatar while it is closed. The meeting runs over the scripted meeting library; the
// picture reaches the tile through the sink the meeting was given for the own preview. Each tile
// is checked whole and by its name bar's corner, where a name bar showing the uid, an empty one
// or none at all differs in far more than the share of pixels the check lets through.
// A camera closed, the user's own or a member's, leaves the renderer's blank picture under the
// avatar, also when the player still delivers a picture before its stop has run.
//
// To refresh the references after a deliberate change of look:
//     KELO_UPDATE_REFERENCES=1 ctest --test-dir build -R app.own_tile_render_test
#include <QDir>
#include <QPainter>
#include <QTextBrowser>

#include <algorithm>
#include <mutex>
#include <vector>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_top_widget.h"
#include "media/video/nc_video_widget.h"
#include "media/video/yuv_frame_store.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_name_widget.h"
#include "meeting_window_seams.h"
#include "render_reference.h"

namespace own_tile_render_test {

constexpr uint64_t kOwn = 5150;
const QString kDisplayName = QStringLiteral("张三 Zhang");
constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 92;

// The OpenGL renderer's stand-in for the offscreen platform: it paints the last I420 picture it
// was given, turned into RGB, over its whole area, as the real one does.
class PictureRenderer : public QWidget, public INCYUVWidget {
public:
    explicit PictureRenderer(QWidget* parent) : QWidget(parent) {}
    void blankPicture() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_image = QImage();
        update();
    }
    void setFrame(const unsigned char* data, int w, int h) override {
        QImage image(w, h, QImage::Format_RGB32);
        const unsigned char* yPlane = data;
        const unsigned char* uPlane = data + w * h;
        const unsigned char* vPlane = uPlane + (w / 2) * (h / 2);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double luma = yPlane[y * w + x];
                const double u = uPlane[(y / 2) * (w / 2) + x / 2] - 128.0;
                const double v = vPlane[(y / 2) * (w / 2) + x / 2] - 128.0;
                const auto clamp = [](double c) { return std::clamp(int(c + 0.5), 0, 255); };
                image.setPixel(x, y, qRgb(clamp(luma + 1.402 * v), clamp(luma - 0.344 * u - 0.714 * v),
                                          clamp(luma + 1.772 * u)));
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_image = image;
        }
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    }
    bool hasPicture() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_image.isNull();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_image.isNull())
            painter.fillRect(rect(), QColor(0x20, 0x20, 0x20));
        else
            painter.drawImage(rect(), m_image);
    }

private:
    std::mutex m_mutex;
    QImage m_image;
};

// The renderer's own picture store (its padding, its blank that wins over the pictures arriving
// before it is painted) painted without OpenGL: the background colour, or the stored picture
// turned into RGB.
class StoreRenderer : public QWidget, public INCYUVWidget {
public:
    static constexpr int kBackground = 34; // the OpenGL view's clear colour, 0.133 of 255
    explicit StoreRenderer(QWidget* parent) : QWidget(parent) {}
    void blankPicture() override {
        m_store.blank();
        update();
    }
    void setFrame(const unsigned char* data, int w, int h) override {
        if (m_store.setFrame(data, w, h) != kelo::tiles::YuvFrameStore::Stored::Refused)
            QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_store.setKnownSize(width(), height()); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const kelo::tiles::YuvFrameStore::Paint paint = m_store.takeForPaint();
        if (paint.what != kelo::tiles::YuvFrameStore::Paint::Picture) {
            painter.fillRect(rect(), QColor(kBackground, kBackground, kBackground));
            return;
        }
        painter.drawImage(rect(), rgbOf(paint.data, paint.width, paint.height));
    }

private:
    static QImage rgbOf(const unsigned char* data, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        const int cw = (w + 1) / 2;
        const unsigned char* uPlane = data + size_t(w) * h;
        const unsigned char* vPlane = uPlane + size_t(cw) * ((h + 1) / 2);
        const auto clamp = [](double c) { return std::clamp(int(c + 0.5), 0, 255); };
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double luma = data[size_t(y) * w + x];
                const double u = uPlane[(y / 2) * cw + x / 2] - 128.0;
                const double v = vPlane[(y / 2) * cw + x / 2] - 128.0;
                image.setPixel(x, y, qRgb(clamp(luma + 1.402 * v), clamp(luma - 0.344 * u - 0.714 * v),
                                          clamp(luma + 1.772 * u)));
            }
        }
        return image;
    }

    kelo::tiles::YuvFrameStore m_store;
};

// A camera's picture: four coloured bands over a grey gradient, in I420.
std::vector<unsigned char> cameraPicture() {
    QImage rgb(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    const QColor bands[] = {QColor("#C0504D"), QColor("#9BBB59"), QColor("#4F81BD"), QColor("#F0C040")};
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            const QColor band = bands[x * 4 / kPictureWidth];
            const int shade = 60 + 120 * y / kPictureHeight;
            rgb.setPixelColor(x, y, y < kPictureHeight / 2 ? band : QColor(shade, shade, shade));
        }
    }
    std::vector<unsigned char> out(size_t(kPictureWidth) * kPictureHeight * 3 / 2);
    unsigned char* yPlane = out.data();
    unsigned char* uPlane = yPlane + kPictureWidth * kPictureHeight;
    unsigned char* vPlane = uPlane + (kPictureWidth / 2) * (kPictureHeight / 2);
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            const QColor c = rgb.pixelColor(x, y);
            yPlane[y * kPictureWidth + x] =
                static_cast<unsigned char>(std::clamp(int(0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue()), 0, 255));
            if (x % 2 == 0 && y % 2 == 0) {
                const int i = (y / 2) * (kPictureWidth / 2) + x / 2;
                uPlane[i] = static_cast<unsigned char>(
                    std::clamp(int(128 - 0.169 * c.red() - 0.331 * c.green() + 0.5 * c.blue()), 0, 255));
                vPlane[i] = static_cast<unsigned char>(
                    std::clamp(int(128 + 0.5 * c.red() - 0.419 * c.green() - 0.081 * c.blue()), 0, 255));
            }
        }
    }
    return out;
}

// Pixels of a tile's grab in one of the camera picture's band colours.
int pictureColoured(const QImage& image) {
    const QColor bands[] = {QColor("#C0504D"), QColor("#9BBB59"), QColor("#4F81BD"), QColor("#F0C040")};
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            for (const QColor& band : bands) {
                if (qAbs(c.red() - band.red()) <= 24 && qAbs(c.green() - band.green()) <= 24 &&
                    qAbs(c.blue() - band.blue()) <= 24) {
                    ++n;
                    break;
                }
            }
        }
    }
    return n;
}

// The roster the meeting library answers a join with: the user alone, host, microphone open,
// named as his account is.
std::string joinResult(const QString& name, bool cameraOpen) {
    return QString(R"({"rescode":0,"creator":%1,"start":1700000000000,"locked":0,"avd":1,"code":"777",)"
                   R"("users":[{"uid":%1,"dt":4,"mic":0,"camera":%2,"role":4,"flag":0,"device":"dev-%1",)"
                   R"("name":"%3"}],"rules":[]})")
        .arg(kOwn)
        .arg(cameraOpen ? 0 : 1)
        .arg(name)
        .toStdString();
}

class OwnTileRenderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->devicePixelRatio()), renderScale());
        kelo::test::setOwnIdentity(kOwn);
    }

    void ownTile_data() {
        QTest::addColumn<bool>("cameraOpen");
        QTest::addColumn<QString>("reference");
        QTest::newRow("camera open") << true << "own_tile_camera";
        QTest::newRow("camera closed") << false << "own_tile_avatar";
    }
    void ownTile() {
        QFETCH(bool, cameraOpen);
        QFETCH(QString, reference);
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        kelo::test::signInAdapter(adapter, kOwn);
        NCUser login = adapter.loginUser();
        login.displayName = kDisplayName;
        adapter.setLoginInfo(login);
        kelo::meetingwindow::SystemEvents events;
        NCMeetingWidget::Options options = kelo::test::quietWindowOptions(&adapter, &events);
        options.rendererFactory = [](QWidget* parent) {
            auto* r = new PictureRenderer(parent);
            return kelo::tiles::TileRenderer{r, r};
        };
        NCMeetingWidget window(options);
        window.resize(window.minimumSize());
        // The user's choice at the join: the camera open or closed, the microphone open.
        window.setCameraAndMicStatus(cameraOpen, false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        meeting.fire(77, 2, joinResult(kDisplayName, cameraOpen));
        QTRY_VERIFY(!window.flow()->isJoinFirst());

        NCUserVideoWidget* own = nullptr;
        QTRY_VERIFY((own = window.videoLayoutWidget()->getPlayer(UserKey::myUserKey())) != nullptr);
        NCNameWidget* bar = own->overlay()->nameBar();
        QTRY_COMPARE(bar->nameLabel()->text(), kDisplayName);
        if (cameraOpen) {
            QVERIFY(meeting.waitForCall("startPlayVideo 5150-4"));
            kelo::video::IVideoWidget* sink = nullptr;
            QTRY_VERIFY((sink = adapter.videoSinkOf(own)) != nullptr);
            const std::vector<unsigned char> picture = cameraPicture();
            sink->play(kelo::video::UserKey(), picture.data(), int(picture.size()), kPictureWidth, kPictureHeight);
            auto* renderer = static_cast<PictureRenderer*>(own->renderer());
            QTRY_VERIFY(renderer->hasPicture());
        } else {
            // The closed camera's avatar: a blue circle with the name, whose text the tile shows as
            // it paints (a window larger than the screen of scale 2 may never be painted by itself).
            own->grab();
            QTRY_VERIFY(own->overlay()->avatarText()->isVisible());
        }
        QTRY_VERIFY(own->isVisible() && own->width() > 0);
        const QImage tile = own->grab().toImage();
        QString failure = compareWithReference(tile, reference);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The name bar's corner by itself.
        const QRect corner(QPoint(0, 0), QSize(240, 40) * renderScale());
        QVERIFY(tile.rect().contains(corner));
        QVERIFY(QRect(bar->mapTo(own, QPoint(0, 0)), bar->size()).intersects(QRect(0, 0, 240, 40)));
        failure = compareWithReference(tile.copy(corner), reference + "_name");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A camera closed while its pictures are shown: the tile shows the avatar over the renderer's
    // blank picture, not over the last picture, and keeps it when the player, whose stop runs
    // later on the meeting's pool, still delivers a picture after the blank was painted.
    void closedCameraBlanksThePicture_data() {
        QTest::addColumn<bool>("own");
        QTest::newRow("own tile, closed by the user") << true;
        QTest::newRow("member's tile, closed by the member") << false;
    }
    void closedCameraBlanksThePicture() {
        QFETCH(bool, own);
        constexpr uint64_t kMember = 9001;
        kelo::test::FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        kelo::test::signInAdapter(adapter, kOwn);
        kelo::meetingwindow::SystemEvents events;
        NCMeetingWidget::Options options = kelo::test::quietWindowOptions(&adapter, &events);
        options.rendererFactory = [](QWidget* parent) {
            auto* r = new StoreRenderer(parent);
            return kelo::tiles::TileRenderer{r, r};
        };
        NCMeetingWidget window(options);
        window.resize(window.minimumSize());
        window.setCameraAndMicStatus(true, false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The user alone (his tile fills the page), or with a member whose tile fills it.
        const QString member = QString(R"(,{"uid":%1,"dt":4,"mic":0,"camera":0,"role":0,"flag":0,)"
                                       R"("device":"dev-%1","name":"Member"})")
                                   .arg(kMember);
        meeting.fire(77, 2,
                     QString(R"({"rescode":0,"creator":%1,"start":1700000000000,"locked":0,"avd":1,"code":"777",)"
                             R"("users":[{"uid":%1,"dt":4,"mic":0,"camera":0,"role":4,"flag":0,"device":"dev-%1",)"
                             R"("name":"Own"}%2],"rules":[]})")
                         .arg(kOwn)
                         .arg(own ? QString() : member)
                         .toStdString());
        QTRY_VERIFY(!window.flow()->isJoinFirst());

        const uint64_t uid = own ? kOwn : kMember;
        const auto tileOf = [&window, uid]() -> NCVideoWidget* {
            for (NCVideoWidget* t : window.videoLayoutWidget()->getUseWidgetQueue())
                if (!t->isShareTile() && t->getUserKey().uid == uid)
                    return t;
            return nullptr;
        };
        NCVideoWidget* tile = nullptr;
        QTRY_VERIFY((tile = tileOf()) != nullptr && tile->isVisible());
        QVERIFY(meeting.waitForCall(QStringLiteral("startPlayVideo %1-4").arg(uid).toStdString()));
        kelo::video::IVideoWidget* sink = nullptr;
        QTRY_VERIFY((sink = adapter.videoSinkOf(tile)) != nullptr);
        const std::vector<unsigned char> picture = cameraPicture();
        const auto deliver = [&] {
            sink->play(own ? kelo::video::UserKey() : tile->getUserKey(), picture.data(),
                       int(picture.size()), kPictureWidth, kPictureHeight);
        };
        // The camera's pictures, as its player delivers them (the first after the start's blank
        // is not shown).
        QTRY_VERIFY((deliver(), pictureColoured(tile->grab().toImage()) > 1000));

        // The own camera closed by its button; the meeting library then tells every member, the
        // user too, that the camera is closed.
        if (own)
            emit window.bottomBar()->videoStatusChanged(false);
        meeting.fire(77, 106, QString(R"({"uid":%1,"dt":4,"appid":1,"camera":1,"mic":0})").arg(uid).toStdString());
        // The avatar, whose text the tile shows as it paints; the blank is painted with it.
        QImage shown;
        QTRY_VERIFY((shown = tile->grab().toImage(), tile->overlay()->avatarText()->isVisible()));
        QCOMPARE(pictureColoured(shown), 0);
        deliver();
        QCoreApplication::processEvents();
        shown = tile->grab().toImage();
        const int coloured = pictureColoured(shown);
        if (coloured != 0)
            shown.save(QDir::temp().filePath(QStringLiteral("kelo_closed_camera_tile_%1.png").arg(uid)));
        QVERIFY2(coloured == 0, qPrintable(QStringLiteral("%1 pixels of the last picture around the avatar").arg(coloured)));
        // Around the avatar, below the name bar: the renderer's blank picture.
        const qreal ratio = shown.devicePixelRatio();
        const QColor blank(StoreRenderer::kBackground, StoreRenderer::kBackground, StoreRenderer::kBackground);
        for (const QPointF& at : {QPointF(0.2, 0.5), QPointF(0.8, 0.5), QPointF(0.5, 0.85), QPointF(0.8, 0.2)}) {
            const QPoint px(int(at.x() * tile->width() * ratio), int(at.y() * tile->height() * ratio));
            const QColor got = shown.pixelColor(px);
            QVERIFY2(qAbs(got.red() - blank.red()) <= 3 && qAbs(got.green() - blank.green()) <= 3 &&
                         qAbs(got.blue() - blank.blue()) <= 3,
                     qPrintable(QStringLiteral("%1,%2: %3").arg(px.x()).arg(px.y()).arg(got.name())));
        }
    }
};

} // namespace own_tile_render_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(own_tile_render_test::OwnTileRenderTest)
#include "own_tile_render_test.moc"
