// Reading the WAV files that the file device captures from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tonekit {

struct WavAudio {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples; // interleaved
};

// Reads a RIFF/WAVE file of 16-bit PCM. Every chunk length is checked against the file; a file
// that is not such a WAV file, or holds more than maxBytes of samples, gives false and a reason.
bool readWav(const std::string& path, WavAudio& out, std::string& error, std::size_t maxBytes = 64u << 20);

// The same from bytes in memory.
bool parseWav(const std::string& bytes, WavAudio& out, std::string& error, std::size_t maxBytes = 64u << 20);

// Writes 16-bit mono PCM at that rate (for tests and tools).
bool writeWav(const std::string& path, uint32_t sampleRate, const std::vector<int16_t>& samples);

} // namespace tonekit
