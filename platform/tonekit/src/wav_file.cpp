/*
 * Turns WAV bytes into 16-bit samples and writes mono samples out through WavWriter. readWav loads
 * the whole file into memory and passes it to parseWav, which walks the chunks in order, takes
 * rate and channel count from the format chunk and returns at the first data chunk. A refusal
 * gives false with a reason in error, and out may already hold the format fields by then.
 */
#include "wav_file.h"

#include <norvicore/wav_writer.h>

#include <fstream>
#include <iterator>

namespace tonekit {

namespace {

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xfffe;

} // namespace

bool parseWav(const std::string& bytes, WavAudio& out, std::string& error, std::size_t maxBytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    uint16_t bits = 0;
    // The first chunk follows the 12 bytes of "RIFF", a size and "WAVE". That size is not read;
    // the bounds come from the real byte count.
    std::size_t offset = 12;
    while (offset + 8 <= size) {
        const std::string id = bytes.substr(offset, 4);
        const uint32_t length = le32(data + offset + 4);
        const std::size_t body = offset + 8;
        // The loop condition guarantees body <= size, so the subtraction cannot wrap, whereas body
        // + length could where size_t has 32 bits.
        if (length > size - body) {
            error = "chunk \"" + id + "\" runs past the end of the file";
            return false;
        }
        if (id == "fmt ") {
            if (length < 16) {
                error = "format chunk too short";
                return false;
            }
            const uint16_t tag = le16(data + body);
            out.channels = le16(data + body + 2);
            out.sampleRate = le32(data + body + 4);
            bits = le16(data + body + 14);
            if ((tag != kFormatPcm && tag != kFormatExtensible) || bits != 16 || out.channels == 0) {
                error = "not 16-bit PCM";
                return false;
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                error = "data before the format chunk";
                return false;
            }
            // Tested before the resize, so a file cannot make this allocate more than maxBytes of
            // samples.
            if (length > maxBytes) {
                error = "more samples than accepted";
                return false;
            }
            // An odd last byte is dropped: a length of 5 gives 2 samples.
            const std::size_t count = length / 2;
            out.samples.resize(count);
            for (std::size_t i = 0; i < count; ++i)
                out.samples[i] = static_cast<int16_t>(le16(data + body + 2 * i));
            return true;
        }
        // Chunks are padded to an even length.
        offset = body + length + (length & 1u);
    }
    // Reached when fewer than 8 bytes remain, too few for another chunk header.
    error = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}

bool readWav(const std::string& path, WavAudio& out, std::string& error, std::size_t maxBytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    // The extra 4096 bytes leave room for headers and other chunks; parseWav applies the exact
    // limit to the data chunk.
    if (length < 0 || static_cast<std::size_t>(length) > maxBytes + 4096) {
        error = "file too large";
        return false;
    }
    file.seekg(0);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (!file.read(&bytes[0], length)) {
        error = "cannot read " + path;
        return false;
    }
    return parseWav(bytes, out, error, maxBytes);
}

bool writeWav(const std::string& path, uint32_t sampleRate, const std::vector<int16_t>& samples) {
    WavWriter writer;
    writer.open(path, 1, static_cast<int>(sampleRate), 16);
    if (!writer.isOpen())
        return false;
    writer.write(samples.data(), static_cast<int32_t>(samples.size() * 2));
    writer.close();
    return writer.lastError() == WavWriter::kErrorNone;
}

} // namespace tonekit
