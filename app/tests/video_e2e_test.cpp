// A member's camera end to end into a real tile: the video library's synthetic camera on one
// side, encoded and sent through the fake video proxy on loopback, played by the other side's
// player straight into an NCUserVideoWidget whose OpenGL view runs on an X server of the test's
// own. The grabbed frame must be close to the camera's own picture of the number it shows.
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <mutex>
#include <vector>

#include "camera_source.h"
#include "media/video/nc_video_widget.h"
#include "media/video/nc_yuv_widget.h"
#include "support/xvfb.h"
#include "two_member_session.h"
#include "widget_test_support.h"

using kelo::video::UserKey;

namespace {

// A member tile that also notes the number the camera stamped into the last picture it drew.
class CountingTile : public NCUserVideoWidget {
public:
    void play(UserKey key, const unsigned char* data, int len, int width, int height) override {
        if (data && width > 0 && height > 0 && len >= width * height * 3 / 2) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_counter = kelo::video::SyntheticCamera::readCounter(data, width, 16 * height / 720);
            ++m_pictures;
        }
        NCUserVideoWidget::play(key, data, len, width, height);
    }
    int pictures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }
    uint32_t counter() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counter;
    }

private:
    std::mutex m_mutex;
    int m_pictures = 0;
    uint32_t m_counter = 0;
};

// Luma PSNR of a grabbed RGB frame against the camera's BGR picture of the same size (both taken
// to BT.601 studio-range luma, as the encoder saw the camera's picture).
double lumaPsnr(const QImage& frame, const cv::Mat& bgr) {
    double squared = 0;
    for (int y = 0; y < frame.height(); ++y) {
        const uint8_t* row = bgr.ptr<uint8_t>(y);
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            const double shown = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
            const int want = ((66 * row[3 * x + 2] + 129 * row[3 * x + 1] + 25 * row[3 * x] + 128) >> 8) + 16;
            squared += (shown - want) * (shown - want);
        }
    }
    const double mse = squared / (double(frame.width()) * frame.height());
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

class VideoEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void cameraIntoTile() {
        kelo::test::TwoMemberSession session({1001, 1, 1}, {1002, 1, 1}, 4242, "synthetic");
        session.join();
        CountingTile tile;
        tile.setUserKey(session.keyA);
        tile.resize(640, 360);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        auto* view = static_cast<NCYUVWidget*>(tile.rendererWidget());

        std::vector<UserKey> hd{session.keyA};
        std::vector<UserKey> none;
        session.b->subscribe(hd, none, 0, false);
        QVERIFY(session.b->startPlay(session.keyA, &tile, 1, ""));
        tile.onPlayStart();
        session.a->startCapture();
        QTRY_VERIFY_WITH_TIMEOUT(tile.pictures() >= 20, 40000);
        session.a->stopCapture();
        // The pictures still on their way are drawn; then the tile stays on the last one.
        int seen = tile.pictures();
        for (int quiet = 0; quiet < 10;) {
            QTest::qWait(50);
            const int now = tile.pictures();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
        const QImage frame = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const uint32_t counter = tile.counter();
        session.b->stopPlay(session.keyA);
        tile.onPlayStop();
        QVERIFY(!frame.isNull());
        QVERIFY2(counter < 100000, "the shown picture carries no camera number");

        kelo::video::SyntheticCamera camera;
        camera.open(0, 0);
        cv::Mat full;
        for (uint32_t made = 0; made <= counter; ++made) {
            camera.read(full);
        }
        cv::Mat picture;
        cv::resize(full, picture, cv::Size(frame.width(), frame.height()), 0, 0, cv::INTER_AREA);
        const double psnr = lumaPsnr(frame, picture);
        qInfo("pictures drawn %d, last camera picture %u, grabbed %dx%d, luma PSNR %.1f dB", seen, counter,
              frame.width(), frame.height(), psnr);
        QVERIFY2(psnr >= 25.0, qPrintable(QString::number(psnr)));
    }
};

int main(int argc, char** argv) {
    kelo::test::XvfbServer xvfb(1280, 800);
    if (!xvfb.ok()) {
        qWarning("no X server for the OpenGL view: %s", xvfb.error().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    VideoEndToEndTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "video_e2e_test.moc"
