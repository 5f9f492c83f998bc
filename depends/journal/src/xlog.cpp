// The exported xlog functions: format on the caller's stack, then hand the line to the logger.
#include <journal/xlog.h>

#include "logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace xlog {
namespace {

constexpr std::size_t kBufferSize = 4096;
constexpr int kMaxTextLength = 4086; // the rest of the buffer leaves room for "\r\n"

const char kErrorTag[] = "\xE2\x9D?ERROR";
const char kWarnTag[] = "\xE2\x80\xBC\xEF\xB8\x8F WARN";
const char kInfoTag[] = "INFO";
const char kDebugTag[] = "DEBUG";
const char kVerboseTag[] = "VERBOSE";

int logWith(int level, const char* tag, const char* format, va_list args)
{
    Logger& logger = Logger::instance();
    if (!logger.accepts(level)) {
        return kOk;
    }
    char buffer[kBufferSize];
    int length = -1;
    if (format != nullptr) {
        length = std::vsnprintf(buffer, kMaxTextLength + 1, format, args);
    }
    // An empty, unformattable or too long message is logged as "logerror".
    if (length <= 0 || length > kMaxTextLength) {
        static const char kLogError[] = "logerror";
        std::memcpy(buffer, kLogError, sizeof kLogError - 1);
        length = sizeof kLogError - 1;
    }
    buffer[length++] = '\r';
    buffer[length++] = '\n';
    return logger.write(level, tag, buffer, static_cast<std::size_t>(length));
}

} // namespace

int init(const InitInfo& info)
{
    return Logger::instance().init(info);
}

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
    Logger::destroy();
    return kOk;
}

} // namespace xlog
