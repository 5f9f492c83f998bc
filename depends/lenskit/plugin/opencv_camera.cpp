// The machine's camera through OpenCV's video capture, as a plugin of the capture library: OpenCV's
// camera module brings a few hundred libraries of its own (its image codecs, media frameworks),
// which only a camera thread needs, so the library loads this plugin when a camera thread first
// asks for the machine's camera, not at the program's start.
#include "camera_source.h"
#include "camera_plugin.h"

#include <opencv2/videoio.hpp>

namespace {

class OpenCvCamera : public kelo::video::ICameraSource {
public:
    bool open(int index, int apiPreference) override { return m_capture.open(index, apiPreference); }
    bool isOpened() const override { return m_capture.isOpened(); }
    bool read(cv::Mat& picture) override { return m_capture.read(picture); }
    bool set(int property, double value) override { return m_capture.set(property, value); }
    double get(int property) const override { return m_capture.get(property); }
    void release() override { m_capture.release(); }

private:
    cv::VideoCapture m_capture;
};

} // namespace

extern "C" __attribute__((visibility("default"))) kelo::video::ICameraSource* kelo_lenskit_create_camera() {
    return new OpenCvCamera();
}
