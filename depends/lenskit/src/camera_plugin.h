// The machine's camera lives in a plugin beside the capture library (liblenskit_opencv_camera.so
// in the library's own folder), loaded on first use, so that a program that never opens a camera
// never loads OpenCV's camera module and what it brings.
#pragma once

#include "camera_source.h"

#include <memory>
#include <string>

// The plugin's one entry: a new camera, owned by the caller.
extern "C" kelo::video::ICameraSource* kelo_lenskit_create_camera();

namespace kelo {
namespace video {

constexpr char kCameraPluginEntry[] = "kelo_lenskit_create_camera";

// The plugin's file name, in the folder of the loaded capture library.
std::string cameraPluginPath();

// A camera made by the plugin at path, the plugin loaded if it is not yet; nullptr, with an error
// in the log naming the file and the loader's reason, when it cannot be loaded.
std::unique_ptr<ICameraSource> cameraFromPlugin(const std::string& path);

} // namespace video
} // namespace kelo
