/*
 * Works out the plugin's path from where this code itself was loaded, then opens the plugin and
 * calls its C entry for a camera. Failure to load it or find the entry is logged and yields
 * nullptr.
 */
#include "camera_plugin.h"

#include <journal/xlog.h>

#include <dlfcn.h>

namespace kelo {
namespace video {

std::string cameraPluginPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&cameraPluginPath), &info) == 0 || info.dli_fname == nullptr) {
        return "liblenskit_opencv_camera.so";
    }
    // For /opt/app/libx.so the last slash is at 8, so nine characters, /opt/app/, are kept.
    // Without a slash the bare name reaches dlopen, which then searches the loader's library
    // paths.
    const std::string self = info.dli_fname;
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "liblenskit_opencv_camera.so";
}

std::unique_ptr<ICameraSource> cameraFromPlugin(const std::string& path) {
    // Never unloaded: cameras made by it may live to the process's end, and OpenCV keeps
    // process-wide state of its own.
    void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        const char* reason = dlerror();
        xlog::loge("[%s]: the camera plugin %s cannot be loaded (%s): no camera", "cameraFromPlugin", path.c_str(),
                   reason != nullptr ? reason : "unknown");
        return nullptr;
    }
    using Entry = decltype(&kelo_lenskit_create_camera);
    auto entry = reinterpret_cast<Entry>(dlsym(plugin, kCameraPluginEntry));
    if (entry == nullptr) {
        xlog::loge("[%s]: the camera plugin %s has no camera entry: no camera", "cameraFromPlugin", path.c_str());
        return nullptr;
    }
    return std::unique_ptr<ICameraSource>(entry());
}

} // namespace video
} // namespace kelo
