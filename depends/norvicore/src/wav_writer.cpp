/*
 * Writes PCM audio to WAV files, and raw bytes to test files. WavWriter's open checks the format
 * and writes a header for zero frames, write appends whole frames and counts them, and finish goes
 * back to put the real sizes into the header. A null m_pFile means that nothing is open: writes
 * then do nothing, and a second finish returns at once. TestFileWriter keeps a plain file of its
 * own, without a header.
 */
#include <norvicore/wav_writer.h>

#include <norvicore/proto_my_info.h>

#include <journal/xlog.h>

#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr uint32_t kHeaderBytes = 44;

bool acceptedFormat(int channels, int rate, int bits)
{
    const bool rateOk = rate == 8000 || rate == 11025 || rate == 16000 || rate == 22050 ||
                        rate == 24000 || rate == 32000 || rate == 44100 || rate == 48000;
    return channels >= 1 && channels <= 8 && (bits == 8 || bits == 16 || bits == 24) && rateOk;
}

// Stores the low byte first, as WAV requires, whatever the machine's own order: 0x1234 becomes 34
// 12.
void put16(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, uint32_t value)
{
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

// Writes the 44-byte header at the current position; false when it could not.
bool writeHeader(FILE* file, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames)
{
    // The product is taken in 64 bits: 2 channels of 16 bits with 200,000,000 frames make 6.4
    // billion bits, too many for 32, though the 800,000,000 bytes fit.
    const uint32_t dataSize = static_cast<uint32_t>(uint64_t(channels) * bits * frames / 8);
    // RIFF chunks take up an even number of bytes: 3 mono frames of 24 bits make 9, so one more
    // follows.
    const uint32_t pad = dataSize % 2;
    unsigned char header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + dataSize + pad);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);
    put16(header + 22, channels);
    put32(header + 24, rate);
    put32(header + 28, channels * bits * rate / 8);
    put16(header + 32, channels * bits / 8);
    put16(header + 34, bits);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataSize + pad);
    return std::fwrite(header, 1, kHeaderBytes, file) == kHeaderBytes;
}

} // namespace

WavWriter::~WavWriter()
{
    finish();
}

void WavWriter::open(const std::string& path, int channels, int sampleRate, int bitsPerSample)
{
    xlog::logi("[%s]: wav open, file=%s", "WavWriter::open", path.c_str());
    // The old file is finished before the members change, so its log line names the old path.
    if (m_pFile != nullptr) {
        xlog::logi("[%s]: wav close, file=%s", "WavWriter::close", m_path.c_str());
        finish();
    }
    m_path = path;
    m_nChannels = channels;
    m_nSampleRate = sampleRate;
    m_nBitsPerSample = bitsPerSample;
    m_nError = kErrorNone;

    // Each failing branch undoes what the earlier ones made; m_pFile is set only when all steps
    // have succeeded.
    if (!acceptedFormat(channels, sampleRate, bitsPerSample)) {
        m_nError = kErrorFormat;
    } else if (auto* file = new (std::nothrow) WavFile{1, static_cast<uint16_t>(channels),
                                                        static_cast<uint32_t>(sampleRate),
                                                        static_cast<uint16_t>(bitsPerSample), 0, nullptr};
               file == nullptr) {
        m_nError = kErrorMemory;
    } else if ((file->handle = std::fopen(path.c_str(), "wb")) == nullptr) {
        m_nError = kErrorCreate;
        delete file;
    } else if (!writeHeader(file->handle, file->channels, file->sampleRate, file->bitsPerSample, 0)) {
        m_nError = kErrorHeader;
        std::fclose(file->handle);
        delete file;
    } else {
        m_pFile = file;
        return;
    }
    xlog::loge("[%s]: wav open failed, error=%d", "WavWriter::open", static_cast<int>(m_nError));
}

void WavWriter::write(const void* data, int32_t bytes)
{
    if (m_pFile == nullptr || data == nullptr || bytes <= 0) {
        return;
    }
    // Not zero, since open accepts only 1 to 8 channels of 8, 16 or 24 bits; the divisions below
    // rely on it.
    const uint32_t frameBytes = uint32_t(m_pFile->channels) * m_pFile->bitsPerSample / 8;
    uint32_t frames = static_cast<uint32_t>(bytes) / frameBytes;
    // The size fields are 32-bit: samples beyond what they can count are dropped rather than
    // written into a file whose header would then lie.
    const uint64_t maxData = std::numeric_limits<uint32_t>::max() - 36 - 1;
    // In maxData, the 36 covers the header bytes that the RIFF size counts and the 1 a pad byte.
    // Each write is cut to the room left, so the frame count stays within the limit and this
    // subtraction cannot wrap.
    const uint64_t room = maxData / frameBytes - m_pFile->frames;
    if (frames > room) {
        frames = static_cast<uint32_t>(room);
    }
    if (frames == 0) {
        return;
    }
    if (std::fwrite(data, frameBytes, frames, m_pFile->handle) == frames) {
        m_pFile->frames += frames;
    }
}

void WavWriter::close()
{
    xlog::logi("[%s]: wav close, file=%s", "WavWriter::close", m_path.c_str());
    finish();
}

void WavWriter::finish()
{
    if (m_pFile == nullptr) {
        return;
    }
    FILE* handle = m_pFile->handle;
    const uint64_t dataSize = uint64_t(m_pFile->channels) * m_pFile->bitsPerSample * m_pFile->frames / 8;
    bool ok = true;
    // The pad byte has to be written now, while the position is still at the end of the samples.
    if (dataSize % 2 == 1) {
        ok = std::fputc(0, handle) != EOF;
    }
    ok = std::fseek(handle, 0, SEEK_SET) == 0 && ok;
    // Replaces the zero-frame header from open with one of the same 44 bytes, so no sample moves.
    ok = ok && writeHeader(handle, m_pFile->channels, m_pFile->sampleRate, m_pFile->bitsPerSample,
                           m_pFile->frames);
    if (!ok) {
        m_nError = kErrorHeader;
    }
    std::fflush(handle);
    std::fclose(handle);
    delete m_pFile;
    m_pFile = nullptr;
}

TestFileWriter::TestFileWriter(const std::string& name)
{
    const std::string folder = ProtoMyInfo::instance()->getTonecleanSaveAudioPath();
    if (!folder.empty()) {
        const std::string path = folder + "/" + name;
        xlog::logi("[%s]: android file path = %s", "TestFileWriter::TestFileWriter", path.c_str());
    }
}

TestFileWriter::~TestFileWriter()
{
    closeFile();
}

void TestFileWriter::setFileName(const std::string& name)
{
    xlog::logw("[%s]: create test file:%s", "TestFileWriter::setFileName", name.c_str());
    m_fileName = name;
    closeFile();
    // The mode empties an existing file of that name.
    m_pFile = std::fopen(name.c_str(), "w+b");
    if (m_pFile == nullptr) {
        xlog::loge("[%s]: file create failed. name = %s", "TestFileWriter::setFileName", name.c_str());
    }
}

int TestFileWriter::write(const void* data, int32_t length)
{
    if (m_pFile == nullptr || data == nullptr || length <= 0) {
        return 0;
    }
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), m_pFile));
}

void TestFileWriter::closeFile()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

int TestFileWriter::removeFile()
{
    // Works only while the file is open: after closeFile it returns -1 and the file stays on disk.
    if (m_pFile == nullptr) {
        return -1;
    }
    closeFile();
    return std::remove(m_fileName.c_str()) == 0 ? 0 : -1;
}
