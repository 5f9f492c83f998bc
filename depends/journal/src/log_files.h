// Names and bookkeeping of the log files: computer.pid.YYYYMMDD-HHMMSS.log, and
// computer.pid.YYYYMMDD-HHMMSS-N.log for a further file opened within the same second.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace xlog {
namespace files {

// The machine's name, at most 15 characters; "unknown" when it cannot be read.
const std::string& computerName();
// Read once per process and kept.
long processId();

// folder + "/" + computer.pid.date-time, without ".log"; no folder part when folder is empty.
std::string baseName(const std::string& folder, std::time_t openedAt);
// baseName + ".log" for sequence 0, baseName + "-N.log" for sequence N.
std::string fileName(const std::string& base, int sequence);

struct OwnLogFile {
    std::string path;
    std::int64_t createdNs = 0; // creation time where the file system keeps it, else last change
    std::string stamp;          // YYYYMMDD-HHMMSS from the name
    long sequence = 0;          // the -N of a same-second file, 0 without one
};

// Whether name has the logger's own pattern; fills stamp and sequence when it has.
bool parseOwnName(const std::string& name, OwnLogFile& file);
// The regular files of the folder (current directory when empty) with the logger's own pattern,
// oldest first. Entries that cannot be read are left out.
std::vector<OwnLogFile> listOwnFiles(const std::string& folder);
// Deletes the file unless a logger (of this or another process) has it open; true when deleted.
bool removeUnlessOpen(const std::string& path);

} // namespace files
} // namespace xlog
