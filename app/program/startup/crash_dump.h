// Crash dumps: on SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL the handler writes the signal and a
// backtrace of the crashing thread into "<dump folder>/<start time yyyyMMdd_hhmmsszzz>.dmp", then
// lets the signal end the process as it would have without it.
#pragma once

#include <QString>

namespace kelo::startup {

// The dump folder of a log folder: "<log folder>/dump".
QString dumpFolderOf(const QString& logFolder);

// Creates `dumpFolder` when missing, prepares the dump file's path (named after the current
// local time) and installs the handler for the crash signals. Returns the prepared path, or
// empty when the folder could not be made (the handler is then not installed).
QString installCrashHandler(const QString& dumpFolder);

} // namespace kelo::startup
