// The exported xlog functions: each hands its level, tag and arguments to the logger.
#include <journal/xlog.h>

#include "logger.h"

#include <cstdarg>

namespace xlog {
namespace {

// TagSize is deduced from the array and counts its terminating zero, hence the minus one: "INFO"
// is an array of 5 and passes 4.
template <std::size_t TagSize>
int logWith(int level, const char (&tag)[TagSize], const char* format, va_list args)
{
    return Logger::instance().logv(level, tag, TagSize - 1, format, args);
}

} // namespace

int init(const InitInfo& info)
{
    return Logger::instance().init(info);
}

// Fixed settings for callers that only choose a folder. The mode is nonzero, which means queued,
// and at level 3 logd (4) and logv (5) lie above what the logger accepts.
int init(const std::string& folder)
{
    InitInfo info;
    info.mode = 1;
    info.level = 3;
    info.count = 1000;
    info.maxFileSizeMB = 1;
    info.maxFileCount = 5;
    info.folder = folder;
    info.echo = true;
    return init(info);
}

// The result is held in a variable because va_end has to run before the function returns.
#define XLOG_DEFINE_LEVEL(name, level, tag)              \
    int name(const char* format, ...)                    \
    {                                                    \
        va_list args;                                    \
        va_start(args, format);                          \
        const int result = logWith(level, tag, format, args); \
        va_end(args);                                    \
        return result;                                   \
    }

XLOG_DEFINE_LEVEL(loge, 1, kErrorTag)
XLOG_DEFINE_LEVEL(logw, 2, kWarnTag)
XLOG_DEFINE_LEVEL(log, 3, kInfoTag)
XLOG_DEFINE_LEVEL(logi, 3, kInfoTag)
XLOG_DEFINE_LEVEL(logd, 4, kDebugTag)
XLOG_DEFINE_LEVEL(logv, 5, kVerboseTag)

#undef XLOG_DEFINE_LEVEL

int release()
{
    // Goes through the static call rather than instance(), so releasing before any use does not
    // create a logger.
    Logger::releaseInstance();
    return kOk;
}

} // namespace xlog
