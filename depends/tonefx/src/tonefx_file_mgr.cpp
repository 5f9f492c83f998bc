/*
 * Writes processed blocks to two WAV files for testing. enableTestFile sets the switch and opens
 * both files, and the write methods drop blocks while the switch is off. There is no lock here;
 * Tonefx makes each call under its own mutex.
 */
#include "tonefx_file_mgr.h"

#include <journal/xlog.h>

namespace kelo {
namespace video {
namespace {

constexpr int kDumpChannels = 1;
constexpr int kDumpRate = 16000;
constexpr int kDumpBits = 16;

} // namespace

void TonefxFileMgr::enableTestFile(bool enable, const std::string& folder) {
    xlog::logi("[%s]: enable test file, enabel=%d, path=%s", "TonefxFileMgr::enableTestFile", enable ? 1 : 0,
               folder.c_str());
    m_bEnabled = enable;
    m_folder = folder;
    // The file names are appended directly, so "/tmp/a" becomes "/tmp/a/" and "/tmp/a/" stays as
    // it is.
    if (m_folder.empty() || m_folder.back() != '/') {
        m_folder += '/';
    }
    m_captured.open(m_folder + "audio_process_captured.wav", kDumpChannels, kDumpRate, kDumpBits);
    m_remote.open(m_folder + "audio_process_remote.wav", kDumpChannels, kDumpRate, kDumpBits);
}

void TonefxFileMgr::writeCaptured(const char* pcm, int len) {
    if (m_bEnabled) {
        m_captured.write(pcm, len);
    }
}

void TonefxFileMgr::writeRemote(const char* pcm, int len) {
    if (m_bEnabled) {
        m_remote.write(pcm, len);
    }
}

void TonefxFileMgr::close() {
    m_captured.close();
    m_remote.close();
}

} // namespace video
} // namespace kelo
