// Debugging dumps: PCM samples into a RIFF/WAVE file, raw bytes into a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
public:
    // Error codes of the last failed open or close.
    static constexpr uint32_t kErrorNone = 0;
    static constexpr uint32_t kErrorCreate = 1; // the file could not be created
    static constexpr uint32_t kErrorHeader = 2; // the header could not be written or rewritten
    static constexpr uint32_t kErrorMemory = 3; // no memory for the file record
    static constexpr uint32_t kErrorFormat = 4; // channels, rate or bits not accepted

    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Opens a new file (closing the current one first). Accepts 1 to 8 channels, 8, 16 or 24
    // bits and the usual rates from 8000 to 48000 Hz.
    void open(const std::string& path, int channels, int sampleRate, int bitsPerSample);
    // Appends the whole frames among the bytes; nothing without an open file.
    void write(const void* data, int32_t bytes);
    // Rewrites the header with the final sizes and closes the file.
    void close();

    bool isOpen() const { return m_pFile != nullptr; }
    uint32_t lastError() const { return m_nError; }

private:
    struct WavFile {
        uint16_t formatTag;
        uint16_t channels;
        uint32_t sampleRate;
        uint16_t bitsPerSample;
        uint32_t frames;
        FILE* handle;
    };

    void finish();

    WavFile* m_pFile = nullptr;
    uint32_t m_nError = kErrorNone;
    int32_t m_nChannels = 0;
    int32_t m_nSampleRate = 0;
    int32_t m_nBitsPerSample = 0;
    std::string m_path;
};

class TestFileWriter {
public:
    // Makes a writer without a file; setFileName opens one.
    explicit TestFileWriter(const std::string& name);
    ~TestFileWriter();
    TestFileWriter(const TestFileWriter&) = delete;
    TestFileWriter& operator=(const TestFileWriter&) = delete;

    // Opens (truncating) a new file of that name, closing the current one.
    void setFileName(const std::string& name);
    // Bytes written, 0 without a file.
    int write(const void* data, int32_t length);
    void closeFile();
    bool isHadFile() const { return m_pFile != nullptr; }
    // -1 without a file; otherwise closes and deletes it: 0 on success, -1 on failure.
    int removeFile();

private:
    FILE* m_pFile = nullptr;
    std::string m_fileName;
};
