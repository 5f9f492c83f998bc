/*
 * Hands out the frames of an ADTS stream one at a time from a single buffer, in which m_pos to
 * m_end marks the bytes read but not yet consumed. open() only peeks at a leading tag for its
 * stamps, so next() still meets that tag and skips it. Both rely on fill(), which may move the
 * buffered bytes, so pointers taken before a call to it can go stale.
 */
#include "adts_reader.h"

#include "start_stamps.h"

#include <cstring>

namespace kelo {
namespace video {

AdtsReader::~AdtsReader()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool AdtsReader::open(const std::string& path)
{
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr)
        return false;
    // A stamp tag is a few dozen bytes; a larger head tag is someone else's and is only skipped.
    constexpr size_t kLongestStampTag = 1024;
    if (fill(kId3HeaderSize) >= kId3HeaderSize && std::memcmp(m_buffer.data(), "ID3", 3) == 0) {
        const uint8_t* header = m_buffer.data();
        const size_t tag = kId3HeaderSize + id3Syncsafe(header + 6);
        if (tag <= kLongestStampTag && fill(tag) >= tag) {
            m_startStamp = audioStartStamp(m_buffer.data() + m_pos, tag);
            // A stop stamp is looked up only when a start stamp was found.
            m_stopStamp = m_startStamp ? audioStopStamp(m_buffer.data() + m_pos, tag) : std::nullopt;
        }
    }
    return true;
}

size_t AdtsReader::fill(size_t count)
{
    // After the end of the file this returns what is left, so callers compare the result with what
    // they asked for.
    if (m_end - m_pos >= count || m_eof)
        return m_end - m_pos;
    // Keep the unread bytes at the front, then read on behind them.
    if (m_end > m_pos && m_pos > 0)
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_end - m_pos);
    m_end -= m_pos;
    m_pos = 0;
    if (m_buffer.size() < count || m_buffer.size() < kBlockSize)
        m_buffer.resize(count > kBlockSize ? count : kBlockSize);
    while (m_end < count && !m_eof) {
        const size_t got = std::fread(m_buffer.data() + m_end, 1, m_buffer.size() - m_end, m_file);
        m_end += got;
        // A short read just loops again; only a read of zero bytes ends the input, and ferror
        // tells a failure from a plain end.
        if (got == 0) {
            m_eof = true;
            m_failed = std::ferror(m_file) != 0;
        }
    }
    return m_end - m_pos;
}

void AdtsReader::skip(size_t count)
{
    while (count > 0) {
        // Refilling only once the buffer is empty lets a tag larger than the buffer be dropped
        // block by block without growing it.
        if (m_pos == m_end && fill(1) == 0)
            return;
        const size_t step = count < m_end - m_pos ? count : m_end - m_pos;
        m_pos += step;
        count -= step;
    }
}

bool AdtsReader::next(const uint8_t*& frame, size_t& size)
{
    if (m_file == nullptr)
        return false;
    for (;;) {
        if (fill(kHeaderSize) < kHeaderSize)
            return false;
        const uint8_t* header = m_buffer.data() + m_pos;
        if (((header[0] << 8 | header[1]) >> 4) == 0xfff) {
            // The 13-bit length covers header and payload: low bits 0 in byte 3, then 0x2E and
            // 0x60, give 46 * 8 + 3 = 371.
            const size_t length = (static_cast<size_t>(header[3] & 0x03) << 11) |
                                  (static_cast<size_t>(header[4]) << 3) | (header[5] >> 5);
            if (length < kHeaderSize)
                return false;
            const size_t available = fill(length);
            size = available < length ? available : length;
            // Taken after fill(), which may have moved the frame to the front.
            frame = m_buffer.data() + m_pos;
            m_pos += size;
            return true;
        }
        if (fill(kId3HeaderSize) >= kId3HeaderSize && std::memcmp(header, "ID3", 3) == 0) {
            header = m_buffer.data() + m_pos;
            // A footer of ten more bytes when flagged.
            const size_t tag = id3Syncsafe(header + 6);
            skip(kId3HeaderSize + tag + ((header[5] & 0x10) != 0 ? kId3HeaderSize : 0));
            continue;
        }
        // Not a frame: past these seven bytes, on to the next sync word.
        m_pos += kHeaderSize;
        for (;;) {
            // Asking for two bytes keeps a sync word that straddles two blocks in one piece.
            if (fill(2) < 2)
                return false;
            const uint8_t* at = m_buffer.data() + m_pos;
            if (((at[0] << 8 | at[1]) >> 4) == 0xfff)
                break;
            ++m_pos;
        }
    }
}

} // namespace video
} // namespace kelo
