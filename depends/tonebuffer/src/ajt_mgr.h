// The manager behind one Tonebuffer: the members' jitter buffers, their decoders, the mixer and
// the optional WAV dumps, all under one mutex. Lock order: this mutex, then the decoder
// manager's or the frame pool's.
#pragma once

#include "ajt_buffer.h"
#include "ajt_decoder_mgr.h"
#include "ajt_mixer.h"

#include <norvicore/thread.h>
#include <norvicore/wav_writer.h>
#include <sightkit/video_stream.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kelo {
namespace video {

class AJTMgr {
public:
    static constexpr uint32_t kSampleRate = 16000;
    static constexpr uint8_t kChannels = 1;
    static constexpr int kDecodeBufferSize = 4096;

    AJTMgr() = default;
    ~AJTMgr();
    AJTMgr(const AJTMgr&) = delete;
    AJTMgr& operator=(const AJTMgr&) = delete;

    void init(void* context, const UserKey& self);
    void enableTestFile(int enable, const std::string& folder);
    void addUser(const UserKey& key);
    void removeUser(const UserKey& key);
    void reset();
    void addPacket(uint64_t stamp, const UserKey& key, uint32_t seq, const void* data, int len, uint8_t tag,
                   uint8_t mute);
    bool getFrame(uint64_t now, void* out, int* outLen);
    void setRtt(int rttMs);
    bool isTalking(const UserKey& key);
    std::string getStatInfo();

private:
    using DumpKey = std::pair<uint64_t, uint16_t>;

    // Decodes the released frame in place; false (frame back to the pool) when that fails.
    bool decodeInto(AJTFrame* frame);
    void closeMemberDumps();

    Mutex m_mutex;
    void* m_context = nullptr;
    UserKey m_self;
    AJTMixer m_mixer;
    AJTDecoderMgr m_decoders;
    uint8_t m_decodeBuffer[kDecodeBufferSize] = {};
    std::map<uint64_t, std::unique_ptr<AJTBuffer>> m_buffers;
    std::map<DumpKey, std::unique_ptr<WavWriter>> m_memberDumps;
    std::unique_ptr<WavWriter> m_mixedDump;
    int m_dumpFlag = 0;
    std::string m_dumpFolder;
};

} // namespace video
} // namespace kelo
