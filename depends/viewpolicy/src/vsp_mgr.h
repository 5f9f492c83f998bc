// The engine's manager: owns every part and serialises every call under one lock.
#pragma once

#include "vsp_dft_map.h"
#include "vsp_dl_policy.h"
#include "vsp_select_mgr.h"
#include "vsp_state.h"
#include "vsp_ul_policy.h"

#include <viewpolicy/viewpolicy.h>

#include <mutex>

namespace kelo {
namespace video {

class VSPMgr {
public:
    // Without a source the download policy draws from its own default-seeded generator.
    explicit VSPMgr(RandomSource random = nullptr);
    VSPMgr(const VSPMgr&) = delete;
    VSPMgr& operator=(const VSPMgr&) = delete;

    // The operations of the interface; each takes the lock for its whole duration.
    void init(uint64_t uid, uint32_t dt);
    void setNetType(uint32_t netType);
    void setConfig(const VSPConfig& config);
    void addUser(const UserKey& key);
    void removeUser(const UserKey& key);
    void setPeers(const std::vector<UserKey>& peers);
    void setSharing(bool sharing, uint64_t uid);
    void setSpeaker(bool speaker, uint64_t uid);
    bool adjustDownload(uint32_t channel, std::map<uint64_t, VideoStreamInfo>& infos);
    bool adjustUpload(uint32_t channel, std::vector<VideoStreamInfo>& infos);
    void getHDUids(std::set<uint64_t>& mainUids, std::set<uint64_t>& lowerUids);
    void addSelectReq(int32_t width, int32_t height, int32_t fps, int32_t bitrate);
    void clearSelectReqs();
    void addPeerReport(uint64_t uid, const std::vector<VideoStreamInfo>& infos);
    void clearPeers();
    void setUploadNetStatus(int32_t netStatus, int32_t score, int32_t bitrate, int32_t maxBitrate);
    void setDownloadNetStatus(int32_t netStatus, int32_t score, int32_t bitrate, int32_t maxBitrate);
    void initStreamInfosForDft(const std::vector<VideoStreamInfo>& infos);
    void getDftInfoByBitrate(int32_t bitrate, VideoStreamInfo& info);

    // The parts reach their siblings through these, already under the lock.
    const VSPConfig& config() const { return m_config; }
    VSPSelectMgr& selectMgr() { return m_selectMgr; }
    const VSPNetMgr& downloadNet() const { return m_downloadNet; }
    const VSPNetMgr& uploadNet() const { return m_uploadNet; }
    VSPDLPolicy& dlPolicy() { return m_dlPolicy; }
    const VSPPeerMgr& peerMgr() const { return m_peerMgr; }
    const VSPDFTMap& dftMap() const { return m_dftMap; }
    const VSPSceneMgr& scene() const { return m_scene; }

private:
    void logLargeMeeting(const char* method, const char* action, const UserKey& key) const;

    std::mutex m_mutex;
    VSPConfig m_config;
    VSPSelectMgr m_selectMgr;
    VSPNetMgr m_downloadNet{false};
    VSPNetMgr m_uploadNet{true};
    VSPULPolicy m_ulPolicy;
    VSPDLPolicy m_dlPolicy;
    VSPPeerMgr m_peerMgr;
    VSPDFTMap m_dftMap;
    VSPSceneMgr m_scene;
};

} // namespace video
} // namespace kelo
