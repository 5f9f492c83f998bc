/*
 * Takes the members' packets in and gives out one mixed PCM frame per tick. addPacket wraps a
 * packet in a pool frame and hands it to the buffer of its uid; getFrame asks each buffer for the
 * frame due now, decodes it in place, mixes the results and returns the frames to the pool. A
 * member is heard only once addUser has opened a decoder, while a buffer also appears by itself
 * with the first packet.
 */
#include "ajt_mgr.h"

#include <tonebuffer/tonebuffer.h>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/json_util.h>

#include <cstring>
#include <vector>

namespace kelo {
namespace video {
namespace {
using ull = unsigned long long;
}

AJTMgr::~AJTMgr() {
    AutoLockWrap lock(&m_mutex);
    m_buffers.clear();
    m_memberDumps.clear();
    m_mixedDump.reset();
}

void AJTMgr::init(void* context, const UserKey& self) {
    AutoLockWrap lock(&m_mutex);
    m_context = context;
    m_self = self;
}

void AJTMgr::enableTestFile(int enable, const std::string& folder) {
    AutoLockWrap lock(&m_mutex);
    m_dumpFlag = enable;
    m_dumpFolder = folder;
    const std::string path = folder + "/tonebuffer.wav";
    m_mixedDump.reset(new WavWriter());
    m_mixedDump->open(path, kChannels, kSampleRate, 16);
    xlog::logi("[%s]: audioOutFilePath:%s", "AJTMgr::enableTestFile", path.c_str());
}

void AJTMgr::addUser(const UserKey& key) {
    AutoLockWrap lock(&m_mutex);
    xlog::logi("[%s]: add user, uid=%llu, dt=%d", "AJTMgr::addUser", static_cast<ull>(key.uid), key.dt);
    // An existing buffer is kept, for instance one that addPacket made earlier, but the decoder is
    // replaced on each call, so the member's decoding state starts afresh.
    if (m_buffers.count(key.uid) == 0) {
        m_buffers[key.uid].reset(new AJTBuffer(key));
    }
    m_decoders.open(key, kSampleRate, kChannels);
    const DumpKey dumpKey(key.uid, key.dt);
    // Member dumps are opened only here, so enableTestFile has to come before addUser for the
    // member to get one.
    if (m_dumpFlag != 0 && m_memberDumps.count(dumpKey) == 0) {
        const std::string path = m_dumpFolder + "/tonebuffer-" + std::to_string(key.uid) + ".wav";
        std::unique_ptr<WavWriter> dump(new WavWriter());
        dump->open(path, kChannels, kSampleRate, 16);
        m_memberDumps[dumpKey] = std::move(dump);
        xlog::logi("[%s]: audioInFilePath:%s", "AJTMgr::addUser", path.c_str());
    }
}

void AJTMgr::removeUser(const UserKey& key) {
    AutoLockWrap lock(&m_mutex);
    xlog::logi("[%s]: remove user, uid=%llu", "AJTMgr::removeUser", static_cast<ull>(key.uid));
    auto it = m_buffers.find(key.uid);
    if (it != m_buffers.end()) {
        // The buffer is reset but stays in the map, so the uid's next packet reuses it. The
        // decoder is closed below, and later packets fail to decode until addUser runs again.
        it->second->reset(true);
    }
    m_decoders.close(key);
    if (m_dumpFlag != 0) {
        m_memberDumps.erase(DumpKey(key.uid, key.dt));
    }
}

void AJTMgr::reset() {
    AutoLockWrap lock(&m_mutex);
    xlog::logi("[%s]: reset", "AJTMgr::reset");
    // The buffers go before the pool is emptied below, so that any frames they give back are freed
    // as well. Decoders are left open.
    m_buffers.clear();
    if (m_dumpFlag != 0) {
        m_memberDumps.clear();
    }
    if (m_mixedDump) {
        m_mixedDump->close();
    }
    AJTFramePool::instance().clear();
}

void AJTMgr::addPacket(uint64_t stamp, const UserKey& key, uint32_t seq, const void* data, int len, uint8_t tag,
                       uint8_t mute) {
    AutoLockWrap lock(&m_mutex);
    AJTFrame* frame = AJTFramePool::instance().get();
    frame->assign(key, stamp, seq, data, len, tag, mute);
    auto it = m_buffers.find(key.uid);
    if (it == m_buffers.end()) {
        std::unique_ptr<AJTBuffer> buffer(new AJTBuffer(key));
        // addFrame takes the frame over and may put it back in the pool at once, so it must not be
        // touched after this call.
        buffer->addFrame(stamp, frame);
        m_buffers[key.uid] = std::move(buffer);
        xlog::logi("[%s]:  new jtbuffer uid=%s map_size=%u", "AJTMgr::addPacket", key.toString().c_str(),
                   static_cast<unsigned>(m_buffers.size()));
        return;
    }
    it->second->addFrame(stamp, frame);
}

bool AJTMgr::decodeInto(AJTFrame* frame) {
    // The payload is the decoder's input, so the PCM goes to a scratch buffer first and replaces
    // the payload afterwards. All members share that buffer, which is why the caller must hold
    // m_mutex.
    const int decoded =
        m_decoders.decode(frame->key, frame->payload, static_cast<int>(frame->len), m_decodeBuffer, kTonebufferFrameBytes);
    // A tick mixes and plays one 20-ms frame: a packet that decodes to a shorter stretch (Opus
    // allows 2.5 to 10 ms) would cut the mix of every member short, and the engine plays a short
    // frame as silence, so such a packet is dropped like a corrupt one.
    if (decoded != kTonebufferFrameBytes || !frame->setPayload(m_decodeBuffer, decoded)) {
        xlog::loge("[%s]: audio jitter get frame, invalid out_len=%d, uid=%llu", "AJTMgr::getFrame", decoded,
                   static_cast<ull>(frame->key.uid));
        AJTFramePool::instance().put(frame);
        return false;
    }
    return true;
}

bool AJTMgr::getFrame(uint64_t now, void* out, int* outLen) {
    if (outLen != nullptr) {
        *outLen = 0;
    }
    if (out == nullptr || outLen == nullptr) {
        return false;
    }
    AutoLockWrap lock(&m_mutex);
    std::vector<AJTFrame*> tick;
    for (auto& entry : m_buffers) {
        AJTFrame* frame = entry.second->getFrame(now);
        // decodeInto has already returned a rejected frame to the pool, so skipping is enough, and
        // the other members still play this tick.
        if (frame == nullptr || !decodeInto(frame)) {
            continue;
        }
        tick.push_back(frame);
        if (m_dumpFlag != 0) {
            auto dump = m_memberDumps.find(DumpKey(frame->key.uid, frame->key.dt));
            if (dump != m_memberDumps.end()) {
                // Written before mixing, because the mixer overwrites the first frame with the
                // sum.
                dump->second->write(frame->payload, static_cast<int32_t>(frame->len));
            }
        }
    }
    if (tick.empty()) {
        return false;
    }
    m_mixer.mix(tick);
    // The mix lands in the first frame; with a single member the mixer does nothing and that
    // member's PCM goes out as it is. out must have room for kTonebufferFrameBytes, the length of
    // each decoded frame.
    AJTFrame* result = tick.front();
    std::memcpy(out, result->payload, result->len);
    *outLen = static_cast<int>(result->len);
    if (m_dumpFlag != 0 && m_mixedDump) {
        m_mixedDump->write(result->payload, static_cast<int32_t>(result->len));
    }
    for (AJTFrame* frame : tick) {
        AJTFramePool::instance().put(frame);
    }
    return true;
}

void AJTMgr::setRtt(int rttMs) {
    AutoLockWrap lock(&m_mutex);
    // A negative round trip counts as 0. The value reaches existing buffers only; one created
    // later starts from its policy's defaults.
    const uint32_t rtt = rttMs < 0 ? 0 : static_cast<uint32_t>(rttMs);
    for (auto& entry : m_buffers) {
        entry.second->setRtt(rtt);
    }
}

bool AJTMgr::isTalking(const UserKey& key) {
    AutoLockWrap lock(&m_mutex);
    auto it = m_buffers.find(key.uid);
    return it != m_buffers.end() && it->second->talking(protoSystemTime64());
}

std::string AJTMgr::getStatInfo() {
    AutoLockWrap lock(&m_mutex);
    Json::Value root;
    for (auto& entry : m_buffers) {
        if (entry.first != m_self.uid) {
            // Each entry is JSON text appended as a string, so a reader has to parse it a second
            // time.
            root["data"].append(entry.second->statText());
        }
    }
    const std::string text = JsonUtil::toString(root);
    xlog::logi("[%s]: statInfo:%s", "AJTMgr::getStatInfo", text.c_str());
    return text;
}

} // namespace video
} // namespace kelo
