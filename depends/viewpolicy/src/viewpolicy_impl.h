// The exported engine: every operation of the interface forwards to the manager.
#pragma once

#include "vsp_mgr.h"

#include <viewpolicy/viewpolicy.h>

#include <memory>

namespace kelo {
namespace video {

// Binds the exported interface to a manager that it creates in its constructor and destroys with
// itself. Callers normally hold it as an IViewpolicy pointer from the factory, while code inside
// the library can construct it directly to supply its own random source or to reach the manager.
class Viewpolicy : public IViewpolicy {
public:
    explicit Viewpolicy(RandomSource random = nullptr);

    void init(uint64_t uid, uint32_t dt) override;
    void setNetType(uint32_t netType) override;
    void setConfig(const VSPConfig& config) override;
    void addUser(const UserKey& key) override;
    void removeUser(const UserKey& key) override;
    void setPeers(const std::vector<UserKey>& peers) override;
    void setSharing(bool sharing, uint64_t uid, bool autoAdjust = false) override;
    void setSpeaker(bool speaker, uint64_t uid, bool autoAdjust = false) override;
    bool adjustDownload(uint32_t channel, std::map<uint64_t, VideoStreamInfo>& infos) override;
    bool adjustUpload(uint32_t channel, std::vector<VideoStreamInfo>& infos) override;
    void getHDUids(std::set<uint64_t>& mainUids, std::set<uint64_t>& lowerUids) override;
    void addSelectReq(uint32_t width, uint32_t height, int32_t fps, int32_t bitrate) override;
    void clearSelectReqs() override;
    void addPeerReport(uint64_t uid, const std::vector<VideoStreamInfo>& infos) override;
    void clearPeers() override;
    void setUploadNetStatus(uint32_t netStatus, uint32_t score, uint32_t bitrate, uint32_t maxBitrate) override;
    void setDownloadNetStatus(uint32_t netStatus, uint32_t score, uint32_t bitrate, uint32_t maxBitrate) override;
    void initStreamInfosForDft(const std::vector<VideoStreamInfo>& infos) override;
    void getDftInfoByBitrate(int32_t bitrate, VideoStreamInfo& info) override;

    // Bypasses the interface; the reference stays valid only as long as this engine exists.
    VSPMgr& mgr() { return *m_pMgr; }

private:
    // Sole owner of the manager, which also makes the engine impossible to copy.
    std::unique_ptr<VSPMgr> m_pMgr;
};

} // namespace video
} // namespace kelo
