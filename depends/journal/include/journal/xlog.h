// Journal: the process-wide logger.
//
// One call, one time-stamped and tagged line in the log file of this run. Every library logs
// through these functions with a printf-style format that begins "[%s]: " and whose first
// argument is the qualified "Class::method" name.
#pragma once

#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define XLOG_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define XLOG_PRINTF_FORMAT(fmt, args)
#endif

namespace xlog {

// Shared layout between the program and the library: keep the field order.
struct InitInfo {
    int mode = 0;            // 1: lines are queued and written by the writer thread; 0: written at once
    int level = 3;           // highest level written (1 ERROR .. 5 VERBOSE)
    int count = 100;         // kept with the configuration; nothing depends on it
    int maxFileSizeMB = 100; // a new file is started once the current one reaches this size
    int maxFileCount = 10;   // log files kept in the folder, the newly opened one included
    std::string folder;      // existing folder without trailing separator; empty: current directory
    bool echo = true;        // copy each written line to the diagnostic output (standard error)
};

// Result codes.
constexpr int kOk = 0;
constexpr int kNoFile = -999;       // no log file is open
constexpr int kOpenFailed = -1000;  // the log file could not be opened
constexpr int kThreadFailed = -998; // the writer thread could not be created

int init(const InitInfo& info);
int init(const std::string& folder);

int log(const char* format, ...) XLOG_PRINTF_FORMAT(1, 2);
int logd(const char* format, ...) XLOG_PRINTF_FORMAT(1, 2);
int loge(const char* format, ...) XLOG_PRINTF_FORMAT(1, 2);
int logi(const char* format, ...) XLOG_PRINTF_FORMAT(1, 2);
int logv(const char* format, ...) XLOG_PRINTF_FORMAT(1, 2);
int logw(const char* format, ...) XLOG_PRINTF_FORMAT(1, 2);

// A 64-bit id or count as the "%llu" conversion takes it.
inline unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// Ends the run: what is queued is written, the file closed. Safe while other threads still log:
// their lines from then on are not written (kNoFile) until the next init.
int release();

} // namespace xlog
