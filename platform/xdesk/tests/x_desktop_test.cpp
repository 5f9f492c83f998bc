// The X desktop layer on an X server of the test's own: the compositor selection's owner seen
// (and its coming and going reported), and a window's shape set, read back and removed.
#include "xdesk/x_desktop.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <support/xvfb.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace x_desktop_test {

using kelo::xdesk::CompositorWatch;

// One Xvfb and one application on it for the whole program.
struct Desktop {
    kelo::test::XvfbServer xvfb{640, 480};
    std::unique_ptr<QGuiApplication> app;
    Desktop() {
        if (!xvfb.ok())
            return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "xdesk_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
};

Desktop& desktop() {
    static Desktop* d = new Desktop();  // lives as long as the program
    return *d;
}

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done())
            return true;
    }
    return done();
}

// A second client of the display that takes the compositor selection, as a compositing manager
// does when it starts, and gives it up by closing its connection.
class FakeCompositor {
public:
    FakeCompositor() {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, sizeof(name) - 1, name), nullptr);
        xcb_set_selection_owner(m_c, m_window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        xcb_flush(m_c);
    }
    ~FakeCompositor() { xcb_disconnect(m_c); }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = 0;
};

class XDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop().xvfb.ok())
            GTEST_SKIP() << "no X server: " << desktop().xvfb.error();
        kelo::xdesk::setCompositorOverride(std::nullopt);
    }
};

TEST_F(XDesktop, CompositorSelectionOwnerIsSeenAndWatched) {
    ASSERT_TRUE(kelo::xdesk::onX11());
    EXPECT_FALSE(kelo::xdesk::compositorRunning());
    CompositorWatch watch(50);
    EXPECT_FALSE(watch.isRunning());
    QSignalSpy changes(&watch, &CompositorWatch::runningChanged);
    {
        FakeCompositor compositor;
        ASSERT_TRUE(waitFor([&] { return changes.count() == 1; }));
        EXPECT_TRUE(changes.at(0).at(0).toBool());
        EXPECT_TRUE(watch.isRunning());
        EXPECT_TRUE(kelo::xdesk::compositorRunning());
    }
    // The compositor ended: its selection has no owner any more.
    ASSERT_TRUE(waitFor([&] { return changes.count() == 2; }));
    EXPECT_FALSE(changes.at(1).at(0).toBool());
    EXPECT_FALSE(watch.isRunning());

    // A test's fixed answer holds over the display's until it is lifted.
    kelo::xdesk::setCompositorOverride(true);
    watch.poll();
    EXPECT_TRUE(watch.isRunning());
    kelo::xdesk::setCompositorOverride(std::nullopt);
    watch.poll();
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(XDesktop, WindowShapeIsSetReadBackAndRemoved) {
    QRasterWindow window;
    // Before the window has a native window nothing can be shaped.
    EXPECT_FALSE(kelo::xdesk::setWindowShape(&window, QRegion(0, 0, 10, 10)));
    window.setGeometry(20, 20, 200, 100);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isExposed(); }));
    EXPECT_FALSE(kelo::xdesk::windowShape(&window).has_value());

    const QRegion region = QRegion(10, 10, 30, 20) + QRegion(100, 50, 40, 40);
    ASSERT_TRUE(kelo::xdesk::setWindowShape(&window, region));
    const std::optional<QRegion> shape = kelo::xdesk::windowShape(&window);
    ASSERT_TRUE(shape.has_value());
    ASSERT_EQ(window.devicePixelRatio(), 1.0);
    EXPECT_EQ(*shape, region);
    EXPECT_EQ(shape->boundingRect(), QRect(10, 10, 130, 80));
    EXPECT_TRUE(shape->contains(QPoint(15, 15)));
    EXPECT_FALSE(shape->contains(QPoint(60, 15)));

    // An empty region hides everything; clearing shows the whole window again.
    ASSERT_TRUE(kelo::xdesk::setWindowShape(&window, QRegion()));
    ASSERT_TRUE(kelo::xdesk::windowShape(&window).has_value());
    EXPECT_TRUE(kelo::xdesk::windowShape(&window)->isEmpty());
    ASSERT_TRUE(kelo::xdesk::clearWindowShape(&window));
    EXPECT_FALSE(kelo::xdesk::windowShape(&window).has_value());
}

} // namespace x_desktop_test
