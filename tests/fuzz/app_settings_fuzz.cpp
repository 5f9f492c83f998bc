// The program's files as it reads them at start: the settings file (config.ini, which a crash, a
// full disk or another version may have left in any state) and the build configuration, then
// what the crash recovery decides from the values the previous run left there.
//
// Input: a run of bytes for the build configuration (JSON), one byte for the recovery's answers,
// the rest for the settings file.
#include "fuzz_input.h"

#include "shell/config/nc_config.h"
#include "shell/recovery/crashed_deal.h"

#include <secretstore/secret_store.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::abort();
}

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "app_settings_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// A folder of this process's own for the files, removed when the run ends.
const QString& folder()
{
    static QTemporaryDir made(QDir::tempPath() + QStringLiteral("/app_settings_fuzz-XXXXXX"));
    static const QString path = made.path();
    return path;
}

void writeFile(const QString& path, const std::string& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("the fuzz folder cannot be written");
    file.write(bytes.data(), qint64(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    FuzzInput in(data, size);
    const std::string build = in.takeRun(4096);
    const uint8_t answers = in.take<uint8_t>();
    const std::string settings = in.takeRest();
    const QString ini = folder() + QStringLiteral("/config.ini");
    const QString json = folder() + QStringLiteral("/config.json");
    QFile::remove(ini);
    QFile::remove(ini + QStringLiteral(".lock"));
    writeFile(ini, settings);
    writeFile(json, build);

    {
        NCConfig config(ini, json, nullptr);
        uint64_t sum = uint64_t(config.getVersion().size() + config.getBuildCode().size());
        sum += config.getLastExitNormally() + uint64_t(config.getLastHeartbeatTime());
        sum += uint64_t(config.getLastUserId().size() + config.getLastMeetingCode().size());
        sum += uint64_t(config.getUserId().size() + config.getUserName().size() + config.getCellphone().size());
        sum += config.getIsAutoLogin() + uint64_t(config.getLastAuthType()) + config.getIsFirstRun();
        sum += uint64_t(config.getRecordFilePath().size()) + config.getRecording() + config.getNeedTipReturnMeeting();
        sum += config.getLastMeetingPwdNeed() + config.getLastRecordingMid();
        sum += uint64_t(config.getLastRecordingPath().size());
        const QStringList marks = config.getUnjoinedRecordings();
        if (marks.size() > NCConfig::kMaxUnjoinedRecordings)
            fail("more recordings marked than the settings keep");
        sum += config.getNewFunTip(QStringLiteral("share"));
        if (config.getPassWord().size() || config.getUserCookie().size())
            fail("a secret read from the settings file");

        // What the crash recovery does with the previous run's values.
        CrashedDeal deal(&config);
        deal.setMeetingCodeQuery([answers](const QString&, CrashedDeal::MeetingCodeAnswer answer) {
            answer((answers & 1) ? 880000001ull : 2001ull);
        });
        int merges = 0;
        QObject::connect(&deal, &CrashedDeal::sigMergeRecording, [&](const QString&, bool) { ++merges; });
        deal.dealCrashed(config.getLastUserId());
        if (answers & 2)
            deal.recoverMeeting();
        else
            deal.closeRecover();
        if (merges > 2 * NCConfig::kMaxUnjoinedRecordings + 4)
            fail("more joins than recordings marked");
        (void)sum;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
