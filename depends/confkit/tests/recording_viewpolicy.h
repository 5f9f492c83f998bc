// RecordingViewpolicy: a video select policy engine that records every call as one line
// ("addUser 9001", "setSharing 1 5150", ...) and answers the download, upload and HD/LD questions
// with what the test set. Any thread may call it.
//
// A meeting controller takes it through confkit::setViewpolicyMaker; the test keeps the object
// and the controller's bridge only borrows it (install() returns the maker).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <viewpolicy/viewpolicy.h>

#include "video_policy_bridge.h"

namespace kelo {
namespace test {

// A definition with its eight values.
inline video::VideoStreamInfo stream(int channel, int type, int width, int height, int fps, int bitrate,
                                     int maxBitrate = 0, int minBitrate = 0)
{
    video::VideoStreamInfo info;
    info.channel = channel;
    info.type = type;
    info.width = width;
    info.height = height;
    info.fps = fps;
    info.bitrate = bitrate;
    info.maxBitrate = maxBitrate;
    info.minBitrate = minBitrate;
    return info;
}

// One mutex guards both the call lines and the prepared answers. Plain notifications go through
// add(), which locks; methods that also read an answer lock for themselves and push their line
// directly, because calling add() with the mutex held would lock it twice.
class RecordingViewpolicy : public video::IViewpolicy {
public:
    using UserKey = video::UserKey;
    using VideoStreamInfo = video::VideoStreamInfo;

    void init(uint64_t uid, uint32_t dt) override { add("init " + n(uid) + " " + n(dt)); }
    void setNetType(uint32_t type) override { add("setNetType " + n(type)); }
    void setConfig(const video::VSPConfig& config) override { add("setConfig " + n(config.forceHd)); }
    // The device type is left out, so two devices of one uid give the same line.
    void addUser(const UserKey& key) override { add("addUser " + n(key.uid)); }
    void removeUser(const UserKey& key) override { add("removeUser " + n(key.uid)); }
    void setPeers(const std::vector<UserKey>& peers) override { add("setPeers " + n(peers.size())); }
    // A bool is written as 1 or 0, so sharing by 9002 gives "setSharing 1 9002". The last argument
    // is not recorded.
    void setSharing(bool sharing, uint64_t uid, bool) override { add("setSharing " + n(sharing) + " " + n(uid)); }
    void setSpeaker(bool speaker, uint64_t uid, bool) override { add("setSpeaker " + n(speaker) + " " + n(uid)); }
    bool adjustDownload(uint32_t, std::map<uint64_t, VideoStreamInfo>& infos) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Replaces whatever the caller passed in; with no download set, the caller gets an empty
        // map and still true.
        infos = download;
        calls.push_back("adjustDownload");
        return true;
    }
    bool adjustUpload(uint32_t channel, std::vector<VideoStreamInfo>& infos) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("adjustUpload " + n(channel));
        const auto it = upload.find(channel);
        // A channel without a setUpload answers false and leaves infos alone, while a channel set
        // to an empty list answers true and empties infos.
        if (it == upload.end()) return false;
        infos = it->second;
        return true;
    }
    void getHDUids(std::set<uint64_t>& hd, std::set<uint64_t>& ld) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("getHDUids");
        // Adds to the caller's sets rather than replacing them, unlike the assignment in
        // adjustDownload.
        hd.insert(hdUids.begin(), hdUids.end());
        ld.insert(ldUids.begin(), ldUids.end());
    }
    void addSelectReq(uint32_t w, uint32_t h, int32_t, int32_t) override { add("addSelectReq " + n(w) + "x" + n(h)); }
    void clearSelectReqs() override { add("clearSelectReqs"); }
    void addPeerReport(uint64_t uid, const std::vector<VideoStreamInfo>&) override { add("addPeerReport " + n(uid)); }
    void clearPeers() override { add("clearPeers"); }
    void setUploadNetStatus(uint32_t s, uint32_t sc, uint32_t b, uint32_t m) override
    {
        add("setUploadNetStatus " + n(s) + " " + n(sc) + " " + n(b) + " " + n(m));
    }
    void setDownloadNetStatus(uint32_t s, uint32_t sc, uint32_t b, uint32_t m) override
    {
        add("setDownloadNetStatus " + n(s) + " " + n(sc) + " " + n(b) + " " + n(m));
    }
    void initStreamInfosForDft(const std::vector<VideoStreamInfo>& infos) override
    {
        add("initStreamInfosForDft " + n(infos.size()));
    }
    // Leaves no line and does not touch the info, so tests that compare the exact call list do not
    // see it.
    void getDftInfoByBitrate(int32_t, VideoStreamInfo&) override {}

    // The calls so far, emptied.
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        // Swapping under the lock takes and empties in one step, so a call from another thread
        // lands either in this result or in the next one, never in both or neither.
        out.swap(calls);
        return out;
    }
    // The calls so far, kept.
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Matches a whole line, so "addUser 900" does not find "addUser 9001". Calls already removed
    // by taken() are no longer found.
    bool saw(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    void setDownload(std::map<uint64_t, VideoStreamInfo> map)
    {
        std::lock_guard<std::mutex> lock(mutex);
        download = std::move(map);
    }
    // The definitions adjustUpload answers for a channel.
    void setUpload(uint32_t channel, std::vector<VideoStreamInfo> infos)
    {
        std::lock_guard<std::mutex> lock(mutex);
        upload[channel] = std::move(infos);
    }
    // Both sets change under one lock, so getHDUids cannot answer with the new HD set and the old
    // LD set.
    void setHdUids(std::set<uint64_t> hd, std::set<uint64_t> ld)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hdUids = std::move(hd);
        ldUids = std::move(ld);
    }

    // Makes every controller built from now on borrow this engine.
    void install()
    {
        confkit::setViewpolicyMaker([this] {
            // The empty deleter lets a controller drop its pointer without destroying this object.
            // The object must therefore outlive each controller that borrowed it.
            return confkit::VideoPolicyBridge::EnginePtr(this, [](video::IViewpolicy*) {});
        });
    }
    // The installed maker holds a pointer to this object, so call this before the object is
    // destroyed. It affects later makes only and does not take back engines already handed out.
    static void uninstall() { confkit::setViewpolicyMaker(nullptr); }

private:
    template <typename T>
    static std::string n(T value) { return std::to_string(value); }
    // The line is already built by the caller when the lock is taken, so the mutex is held only
    // for the push.
    void add(std::string call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<uint64_t, VideoStreamInfo> download;
    std::map<uint32_t, std::vector<VideoStreamInfo>> upload;
    std::set<uint64_t> hdUids;
    std::set<uint64_t> ldUids;
};

}  // namespace test
}  // namespace kelo
