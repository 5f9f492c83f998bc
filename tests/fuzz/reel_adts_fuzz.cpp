// An ADTS AAC piece of a recording as the joiner reads it: the file opened (its head ID3v2 tag
// read for the start stamp), then frame by frame to its end. The whole input also goes to the
// stamp reader as one tag.
#include "adts_reader.h"
#include "start_stamps.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One file for the process, rewritten for every input and removed at exit.
struct ScratchFile {
    std::string path;
    ScratchFile()
    {
        char name[] = "/tmp/kelo-fuzz-adts-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            path = name;
        }
    }
    ~ScratchFile()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
};

const std::string& scratchFile()
{
    static const ScratchFile file;
    return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    kelo::video::audioStartStamp(bytes.data(), bytes.size());

    const std::string& path = scratchFile();
    if (path.empty())
        return 0;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    kelo::video::AdtsReader reader;
    if (!reader.open(path))
        return 0;
    const uint8_t* frame = nullptr;
    size_t frameSize = 0;
    size_t total = 0;
    while (reader.next(frame, frameSize)) {
        // Every frame handed over lies inside the file and is read here in full.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < frameSize; ++i)
            sum = sum + frame[i];
        total += frameSize;
        if (frameSize == 0 || total > size)
            std::abort();
    }
    return 0;
}
