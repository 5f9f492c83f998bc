// Test dumps of the processed captured and far-end blocks.
#pragma once

#include <norvicore/wav_writer.h>

#include <string>

namespace kelo {
namespace video {

class TonefxFileMgr {
public:
    // Opens both dumps in the folder whatever the flag; blocks are written only while it is set.
    void enableTestFile(bool enable, const std::string& folder);
    void writeCaptured(const char* pcm, int len);
    void writeRemote(const char* pcm, int len);
    void close();

private:
    bool m_bEnabled = false;
    std::string m_folder;
    WavWriter m_captured;
    WavWriter m_remote;
};

} // namespace video
} // namespace kelo
