// The machine's camera comes from the plugin beside the library, loaded on first use: the
// library alone does not bring OpenCV's camera module into the process, and a plugin that cannot
// be loaded gives no camera and an error line, not a crash.
#include "camera_plugin.h"
#include "camera_source.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kelo {
namespace video {
namespace camera_plugin_test {

bool loaded(const char* piece) {
    struct Search {
        const char* piece;
        bool found;
    } search{piece, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            s->found = s->found || (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->piece) != nullptr);
            return 0;
        },
        &search);
    return search.found;
}

// Sets KELO_CAMERA_SOURCE for one test and puts back what was there.
class CameraSetting {
public:
    explicit CameraSetting(const char* value) {
        if (const char* old = std::getenv("KELO_CAMERA_SOURCE")) {
            m_old = old;
            m_had = true;
        }
        if (value != nullptr) {
            setenv("KELO_CAMERA_SOURCE", value, 1);
        } else {
            unsetenv("KELO_CAMERA_SOURCE");
        }
    }
    ~CameraSetting() {
        if (m_had) {
            setenv("KELO_CAMERA_SOURCE", m_old.c_str(), 1);
        } else {
            unsetenv("KELO_CAMERA_SOURCE");
        }
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST(CameraPluginTest, TheMachinesCameraComesFromThePluginBesideTheLibrary) {
    const std::string path = cameraPluginPath();
    ASSERT_NE(path.rfind("/liblenskit_opencv_camera.so"), std::string::npos) << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path << " is built beside the library";
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr) {
        EXPECT_FALSE(loaded("libopencv_videoio")) << "the camera module is loaded before any camera was asked for";
    }

    {
        CameraSetting synthetic("synthetic");
        std::unique_ptr<ICameraSource> camera = createCameraSource();
        ASSERT_NE(camera, nullptr);
        EXPECT_NE(dynamic_cast<SyntheticCamera*>(camera.get()), nullptr);
    }
    CameraSetting machine(nullptr);
    std::unique_ptr<ICameraSource> camera = createCameraSource();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(dynamic_cast<SyntheticCamera*>(camera.get()), nullptr);
    EXPECT_TRUE(loaded("libopencv_videoio"));
    // A capture node no machine has: the plugin's camera answers as OpenCV's does.
    EXPECT_FALSE(camera->open(250, cv::CAP_V4L2));
    EXPECT_FALSE(camera->isOpened());
    camera->release();
}

TEST(CameraPluginTest, APluginThatCannotBeLoadedGivesNoCameraAndSaysWhy) {
    kelo::test::LogCapture log;
    EXPECT_EQ(cameraFromPlugin("/nonexistent/liblenskit_opencv_camera.so"), nullptr);
    EXPECT_TRUE(log.contains("/nonexistent/liblenskit_opencv_camera.so cannot be loaded"));
    // A library without the camera entry.
    EXPECT_EQ(cameraFromPlugin("libz.so.1"), nullptr);
    EXPECT_TRUE(log.contains("has no camera entry"));
}

} // namespace camera_plugin_test
} // namespace video
} // namespace kelo
