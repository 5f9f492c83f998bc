// AdtsReader: the frames of an ADTS AAC file, read in blocks, each handed over whole (header and
// payload) as the ADTS demuxer would give it: an ID3v2 tag before or between frames is skipped,
// seven bytes that are no frame header are passed over up to the next sync word after them, and
// the reading ends
// at a header that declares less than a header's length or at the end of the file (a frame cut
// by the end is given as far as it goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelo {
namespace video {

class AdtsReader {
public:
    AdtsReader() = default;
    ~AdtsReader();
    AdtsReader(const AdtsReader&) = delete;
    AdtsReader& operator=(const AdtsReader&) = delete;

    // Opens path; the stamps in an ID3v2 tag at its head are read (startStamp, stopStamp).
    bool open(const std::string& path);
    // When the file's first sample was made (see start_stamps.h); nothing without a stamp.
    std::optional<int64_t> startStamp() const { return m_startStamp; }
    // When the recording was stopped; nothing for one killed on its way, or without a stamp.
    std::optional<int64_t> stopStamp() const { return m_stopStamp; }
    // The next frame; false at the end (or on a read error, see failed()). The bytes stay valid
    // until the next call.
    bool next(const uint8_t*& frame, size_t& size);
    bool failed() const { return m_failed; }

private:
    static constexpr size_t kBlockSize = 1 << 16;
    static constexpr size_t kHeaderSize = 7;
    static constexpr size_t kId3HeaderSize = 10;

    // At least count bytes buffered from m_pos on, unless the file ends first.
    size_t fill(size_t count);
    // Skips count bytes, past the buffer when needed.
    void skip(size_t count);

    FILE* m_file = nullptr;
    std::vector<uint8_t> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_eof = false;
    bool m_failed = false;
    std::optional<int64_t> m_startStamp;
    std::optional<int64_t> m_stopStamp;
};

} // namespace video
} // namespace kelo
