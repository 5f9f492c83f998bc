// One recorded piece pair joined into an MP4 file, as the recovery of a recording does it: a
// raw H.264 piece and an ADTS AAC piece, both from the input (a stored piece may be cut short or
// damaged by a crash or by another program), written to a scratch folder and converted either
// as the user's own pair or by the folder procedure (which also joins the sound into the
// folder's cumulative file and removes the pieces).
//
// Input: one byte whose low bit picks the folder procedure (and its next bit writes the pair as
// the folder's second piece too, so that two pieces are joined), the H.264 piece as a run (a
// two-byte length, then the bytes), the AAC piece as the rest.
#include "fuzz_input.h"

#include "fuzz_files.h"

#include <reelmaker/reelmaker.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class QuietListener : public kelo::video::IReelmakerListener {
public:
    void on_GetProgressBar(int) override {}
    void onError(int) override {}
};

// One folder for the process, emptied for every input and removed at exit.
const std::string& scratchFolder()
{
    static const fuzz_files::ScratchFolder folder("piece");
    return folder.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    FuzzInput input(data, size);
    const uint8_t mode = input.take<uint8_t>();
    const bool folderProcedure = mode & 1;
    const bool twoPieces = mode & 2;
    const std::string h264 = input.takeRun(60000);
    const std::string aac = input.takeRest();

    const std::string& folder = scratchFolder();
    if (folder.empty())
        return 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(entry.path(), error);

    const std::string video = folder + kelo::video::kRecordVideoPiecePrefix + "01" +
                              kelo::video::kRecordVideoPieceExtension;
    const std::string audio = folder + kelo::video::kRecordAudioPiecePrefix + "01.aac";
    if (!fuzz_files::writeFile(video, h264) || !fuzz_files::writeFile(audio, aac))
        return 0;
    if (folderProcedure && twoPieces &&
        (!fuzz_files::writeFile(folder + kelo::video::kRecordVideoPiecePrefix + "02" + kelo::video::kRecordVideoPieceExtension, h264) ||
         !fuzz_files::writeFile(folder + kelo::video::kRecordAudioPiecePrefix + "02.aac", aac)))
        return 0;

    QuietListener listener;
    kelo::video::IReelmaker* reelmaker = kelo::video::ReelmakerFactory::CreateReelmakerInterface();
    reelmaker->init(&listener);
    if (folderProcedure)
        reelmaker->convertToMp4(folder, folder + "joined.mp4");
    else
        reelmaker->convertToMp4(audio, video, folder + "piece.mp4");
    kelo::video::ReelmakerFactory::ReleaseReelmakerInterface(reelmaker);
    return 0;
}
