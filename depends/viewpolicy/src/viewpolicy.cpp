/*
 * Forwards the engine's whole interface to the one VSPMgr that a Viewpolicy owns and holds no
 * policy state itself. A call enters through IViewpolicy, has its argument types adapted where the
 * manager works with signed values, and returns the manager's result unchanged. The factory at the
 * end is how callers obtain and give back an engine through the interface pointer.
 */
#include "viewpolicy_impl.h"

namespace kelo {
namespace video {

Viewpolicy::Viewpolicy(RandomSource random) : m_pMgr(std::make_unique<VSPMgr>(std::move(random)))
{
}

void Viewpolicy::init(uint64_t uid, uint32_t dt) { m_pMgr->init(uid, dt); }
void Viewpolicy::setNetType(uint32_t netType) { m_pMgr->setNetType(netType); }
void Viewpolicy::setConfig(const VSPConfig& config) { m_pMgr->setConfig(config); }
void Viewpolicy::addUser(const UserKey& key) { m_pMgr->addUser(key); }
void Viewpolicy::removeUser(const UserKey& key) { m_pMgr->removeUser(key); }
void Viewpolicy::setPeers(const std::vector<UserKey>& peers) { m_pMgr->setPeers(peers); }
// The unnamed third argument is dropped here and in setSpeaker, so both values of the switch lead
// to the same manager call.
void Viewpolicy::setSharing(bool sharing, uint64_t uid, bool) { m_pMgr->setSharing(sharing, uid); }
void Viewpolicy::setSpeaker(bool speaker, uint64_t uid, bool) { m_pMgr->setSpeaker(speaker, uid); }

bool Viewpolicy::adjustDownload(uint32_t channel, std::map<uint64_t, VideoStreamInfo>& infos)
{
    return m_pMgr->adjustDownload(channel, infos);
}

bool Viewpolicy::adjustUpload(uint32_t channel, std::vector<VideoStreamInfo>& infos)
{
    return m_pMgr->adjustUpload(channel, infos);
}

void Viewpolicy::getHDUids(std::set<uint64_t>& mainUids, std::set<uint64_t>& lowerUids)
{
    m_pMgr->getHDUids(mainUids, lowerUids);
}

void Viewpolicy::addSelectReq(uint32_t width, uint32_t height, int32_t fps, int32_t bitrate)
{
    // The manager takes signed sizes: 1280 by 720 passes unchanged, but values must stay below
    // 2147483648 to keep their meaning.
    m_pMgr->addSelectReq(static_cast<int32_t>(width), static_cast<int32_t>(height), fps, bitrate);
}

void Viewpolicy::clearSelectReqs() { m_pMgr->clearSelectReqs(); }

void Viewpolicy::addPeerReport(uint64_t uid, const std::vector<VideoStreamInfo>& infos)
{
    m_pMgr->addPeerReport(uid, infos);
}

void Viewpolicy::clearPeers() { m_pMgr->clearPeers(); }

void Viewpolicy::setUploadNetStatus(uint32_t netStatus, uint32_t score, uint32_t bitrate, uint32_t maxBitrate)
{
    m_pMgr->setUploadNetStatus(static_cast<int32_t>(netStatus), static_cast<int32_t>(score),
                               static_cast<int32_t>(bitrate), static_cast<int32_t>(maxBitrate));
}

void Viewpolicy::setDownloadNetStatus(uint32_t netStatus, uint32_t score, uint32_t bitrate, uint32_t maxBitrate)
{
    m_pMgr->setDownloadNetStatus(static_cast<int32_t>(netStatus), static_cast<int32_t>(score),
                                 static_cast<int32_t>(bitrate), static_cast<int32_t>(maxBitrate));
}

void Viewpolicy::initStreamInfosForDft(const std::vector<VideoStreamInfo>& infos)
{
    m_pMgr->initStreamInfosForDft(infos);
}

void Viewpolicy::getDftInfoByBitrate(int32_t bitrate, VideoStreamInfo& info)
{
    m_pMgr->getDftInfoByBitrate(bitrate, info);
}

IViewpolicy* ViewpolicyFactory::createViewpolicy()
{
    // The caller owns the returned engine and must hand it back to releaseViewpolicy, which keeps
    // new and delete in the same library.
    return new Viewpolicy();
}

void ViewpolicyFactory::releaseViewpolicy(IViewpolicy* policy)
{
    // The interface's virtual destructor lets this delete destroy the manager too; a null pointer
    // does nothing.
    delete policy;
}

} // namespace video
} // namespace kelo
