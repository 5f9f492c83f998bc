// Shared by the tile and layout tests: a renderer that needs no OpenGL and records what it was
// given, and a member directory of the test's own.
#pragma once

#include <QMap>
#include <QWidget>

#include <mutex>
#include <vector>

#include "media/video/member_directory.h"
#include "media/video/nc_yuv_widget.h"

namespace kelo {
namespace test {

class StandInRenderer : public QWidget, public INCYUVWidget {
public:
    explicit StandInRenderer(QWidget* parent) : QWidget(parent) {}
    // The GUI thread blanks while a camera's thread may be storing a picture: both under one lock,
    // as the real renderer's store does.
    void blankPicture() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++blanks;
        picture.clear();
    }
    void setFrame(const unsigned char* data, int w, int h) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        width = w;
        height = h;
        picture.assign(data, data + size_t(w) * h * 3 / 2);
    }
    int blanks = 0;
    int frames = 0;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> picture;
    std::mutex mutex;
};

inline kelo::tiles::RendererFactory standInFactory() {
    return [](QWidget* parent) {
        auto* r = new StandInRenderer(parent);
        return kelo::tiles::TileRenderer{r, r};
    };
}

inline StandInRenderer* standIn(INCYUVWidget* sink) { return static_cast<StandInRenderer*>(sink); }

class TestDirectory : public kelo::tiles::IMemberDirectory {
public:
    TestDirectory() { kelo::tiles::setMemberDirectory(this); }
    ~TestDirectory() override { kelo::tiles::setMemberDirectory(nullptr); }
    kelo::video::UserKey myUserKey() const override { return kelo::video::UserKey(myUid, 1, 4); }
    kelo::tiles::TileMember member(uint64_t uid) const override { return byUid.value(uid); }
    QList<kelo::tiles::TileMember> members() const override { return byUid.values(); }
    int memberCount() const override { return count; }
    void add(uint64_t uid, const QString& name, int speaker = 0, int camera = 0) {
        kelo::tiles::TileMember m;
        m.uid = uid;
        m.name = name;
        m.speaker = speaker;
        m.camera = camera;
        byUid.insert(uid, m);
    }
    uint64_t myUid = 500;
    int count = 5;
    QMap<uint64_t, kelo::tiles::TileMember> byUid;
};

inline std::vector<unsigned char> grey(int w, int h, unsigned char y) {
    std::vector<unsigned char> p(size_t(w) * h * 3 / 2, 128);
    std::fill(p.begin(), p.begin() + size_t(w) * h, y);
    return p;
}

} // namespace test
} // namespace kelo
