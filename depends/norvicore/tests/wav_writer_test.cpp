/*
 * Writes WAV files and a raw dump into a temporary folder and checks them in two ways: header
 * fields and sizes from the bytes themselves, format and samples through Python's wave module as
 * an independent reader. The fixture makes a folder before each test and removes it afterwards.
 * Tests that need the reader are skipped where it cannot be run; the others do without it. The
 * header takes 44 bytes, with the size of what follows the first eight at offset 4, bytes per
 * second at 28 and the data size at 40.
 */
#include <norvicore/wav_writer.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string readFile(const std::string& path)
{
    // Binary mode and stream-buffer iterators keep each byte, white space included. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::string& bytes, size_t at)
{
    // Read as unsigned, because a plain char above 127 could be extended with its sign. The top
    // byte is widened before its shift, which could overflow an int. Bytes C4 0F 00 00 give
    // 0x0FC4, which is 4036.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// What Python's standard wave module reads back from a file.
struct WaveInfo {
    int channels = 0;
    int rate = 0;
    int sampleBytes = 0;
    int frames = 0;
    std::string samplesHex;
};

bool haveReader()
{
    // A static local, so the interpreter is started for this question once per process.
    static const bool have = std::system("python3 -c 'import wave' >/dev/null 2>&1") == 0;
    return have;
}

WaveInfo readWithPython(const std::string& path)
{
    // The script prints five fields separated by blanks, with '-' for an empty sample string so
    // that the fifth is present too. The path stands in single quotes for the shell and must not
    // contain one itself.
    const std::string command =
        "python3 -c \"import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes(),"
        " w.readframes(w.getnframes()).hex() or '-')\" '" + path + "'";
    // Stays at zero when the reader cannot be started, so the comparisons in the tests fail
    // instead of crashing.
    WaveInfo info;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return info;
    }
    std::string output;
    char chunk[4096];
    while (size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) {
        output.append(chunk, got);
    }
    ::pclose(pipe);
    std::istringstream fields(output);
    fields >> info.channels >> info.rate >> info.sampleBytes >> info.frames >> info.samplesHex;
    return info;
}

std::string hexOf(const std::vector<unsigned char>& bytes)
{
    // Lower case, to match what Python's hex() prints.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

class WavFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the real name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/kelo-wav-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
};

std::vector<unsigned char> ramp(size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // Gives 3, 10, 17 and so on, wrapping at 256. As 7 is odd, the pattern repeats only after
        // 256 bytes, so a lost or shifted piece shows.
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return bytes;
}

} // namespace

TEST_F(WavFiles, StereoFileReadsBackWithItsFormatAndSamples)
{
    if (!haveReader()) {
        GTEST_SKIP() << "python3 with its wave module is needed to read the file back";
    }
    const std::vector<unsigned char> samples = ramp(4000);
    WavWriter writer;
    writer.open(path("stereo.wav"), 2, 44100, 16);
    ASSERT_TRUE(writer.isOpen());
    // Two writes of unequal size must join without a gap: 4000 bytes at 4 bytes a frame make the
    // 1000 frames expected below.
    writer.write(samples.data(), 1000);
    writer.write(samples.data() + 1000, 3000);
    writer.close();
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(writer.lastError(), WavWriter::kErrorNone);

    const std::string bytes = readFile(path("stereo.wav"));
    ASSERT_EQ(bytes.size(), 4044u);
    // The file's 4044 bytes less the first eight.
    EXPECT_EQ(le32(bytes, 4), 4036u);
    EXPECT_EQ(le32(bytes, 28), 44100u * 4); // bytes per second
    EXPECT_EQ(le32(bytes, 40), 4000u);

    const WaveInfo info = readWithPython(path("stereo.wav"));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.sampleBytes, 2);
    EXPECT_EQ(info.frames, 1000);
    EXPECT_EQ(info.samplesHex, hexOf(samples));
}

TEST_F(WavFiles, OddDataIsPaddedAndBothSizesCountThePad)
{
    if (!haveReader()) {
        GTEST_SKIP() << "python3 with its wave module is needed to read the file back";
    }
    const unsigned char samples[] = {0x10, 0x80, 0xF0};
    {
        WavWriter writer;
        writer.open(path("odd.wav"), 1, 8000, 8);
        writer.write(samples, 3);
    } // the destructor finishes the file too

    const std::string bytes = readFile(path("odd.wav"));
    ASSERT_EQ(bytes.size(), 48u);
    // Three samples and one pad byte make 4 bytes of data; with the 44 of the header the file has
    // 48, and 48 less 8 is 40.
    EXPECT_EQ(le32(bytes, 4), 40u);
    EXPECT_EQ(le32(bytes, 40), 4u);
    EXPECT_EQ(bytes[47], '\0');

    const WaveInfo info = readWithPython(path("odd.wav"));
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.rate, 8000);
    EXPECT_EQ(info.sampleBytes, 1);
    // The pad is counted in the data size, so the reader returns it as a fourth sample; the
    // comparison stops after the three real ones.
    EXPECT_EQ(info.samplesHex.substr(0, 6), "1080f0");
}

TEST_F(WavFiles, WritesWholeFramesOnly)
{
    WavWriter writer;
    writer.open(path("frames.wav"), 2, 16000, 24); // 6 bytes a frame
    const std::vector<unsigned char> samples = ramp(20);
    // Three frames, 18 bytes, are kept and 2 bytes dropped. Were those carried over, the next 5
    // would complete another frame and the size would be 24. A negative length adds nothing.
    writer.write(samples.data(), 20);
    writer.write(samples.data(), 5);
    writer.write(samples.data(), -6);
    writer.close();
    const std::string bytes = readFile(path("frames.wav"));
    EXPECT_EQ(le32(bytes, 40), 18u);
    EXPECT_EQ(bytes.size(), 44u + 18u);
}

TEST_F(WavFiles, RefusesFormatsItDoesNotAccept)
{
    const struct {
        // Each row has one value that is refused: the rate, too many channels, 32 bits, no
        // channels, 12 bits.
        int channels, rate, bits;
    } cases[] = {{1, 12000, 16}, {9, 16000, 16}, {1, 16000, 32}, {0, 16000, 16}, {2, 48000, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.rate << "Hz " << c.bits << "bit");
        WavWriter writer;
        writer.open(path("refused.wav"), c.channels, c.rate, c.bits);
        EXPECT_EQ(writer.lastError(), WavWriter::kErrorFormat);
        EXPECT_FALSE(writer.isOpen());
        writer.write("abcd", 4);
        // The format has to be checked before the file is created, so a refusal leaves nothing on
        // disk.
        EXPECT_FALSE(fileExists(path("refused.wav")));
    }
}

TEST_F(WavFiles, FailedCreateLeavesNoFileOpen)
{
    WavWriter writer;
    writer.open(path("missing/dir/x.wav"), 1, 16000, 16);
    EXPECT_EQ(writer.lastError(), WavWriter::kErrorCreate);
    EXPECT_FALSE(writer.isOpen());
    writer.write("abcd", 4); // nothing happens
    writer.close();
}

TEST_F(WavFiles, OpenOverAnOpenFileFinishesTheFirst)
{
    if (!haveReader()) {
        GTEST_SKIP() << "python3 with its wave module is needed to read the file back";
    }
    WavWriter writer;
    writer.open(path("first.wav"), 1, 16000, 16);
    const std::vector<unsigned char> samples = ramp(640);
    writer.write(samples.data(), 640);
    writer.open(path("second.wav"), 1, 48000, 16);
    ASSERT_TRUE(writer.isOpen());

    // Read while the writer is busy with the second file, so the first header must have been
    // completed by the second open(). Its 640 bytes at 2 bytes a frame are 320 frames.
    const WaveInfo first = readWithPython(path("first.wav"));
    EXPECT_EQ(first.rate, 16000);
    EXPECT_EQ(first.frames, 320);
    EXPECT_EQ(first.samplesHex, hexOf(samples));

    writer.close();
    const WaveInfo second = readWithPython(path("second.wav"));
    EXPECT_EQ(second.rate, 48000);
    // A file closed without samples still has a header the reader accepts.
    EXPECT_EQ(second.frames, 0);
}

TEST_F(WavFiles, TestFileWriterWritesAndRemovesItsFile)
{
    // A name given to the constructor opens nothing; the file is opened by setFileName(), so
    // writing returns 0 and removing returns -1 until then.
    TestFileWriter writer("dump.pcm");
    EXPECT_FALSE(writer.isHadFile());
    EXPECT_EQ(writer.write("abc", 3), 0);
    EXPECT_EQ(writer.removeFile(), -1);

    writer.setFileName(path("dump.pcm"));
    ASSERT_TRUE(writer.isHadFile());
    EXPECT_EQ(writer.write("abcdef", 6), 6);
    writer.closeFile();
    EXPECT_FALSE(writer.isHadFile());
    EXPECT_EQ(readFile(path("dump.pcm")), "abcdef");

    writer.setFileName(path("dump.pcm")); // truncates
    EXPECT_EQ(writer.write("xy", 2), 2);
    // The file is still open here, so removeFile() has to let go of it as well as delete it.
    EXPECT_EQ(writer.removeFile(), 0);
    EXPECT_FALSE(fileExists(path("dump.pcm")));
    EXPECT_FALSE(writer.isHadFile());

    writer.setFileName(path("missing/dir/dump.pcm"));
    EXPECT_FALSE(writer.isHadFile());
}
