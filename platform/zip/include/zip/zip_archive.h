// ZipArchive: one zip file on disk, opened to read its entries or to write a new archive.
//
//     kelo::zip::ZipArchive archive("/tmp/logs.zip");
//     archive.open(kelo::zip::ZipArchive::New);
//     archive.addFile("kelo.log", "/home/u/.local/share/KELO/log/kelo.log");
//     if (!archive.close()) { ... archive.lastError() ... }
//
// addFile takes the file's bytes when it is called, so a log still being written is packed as
// it was at that moment. Entry names are stored as UTF-8 and used as given; a reader that
// extracts them checks them itself (an entry may name "../x", an absolute path or a link).
// Entry sizes and contents come from the file and are checked before use: an entry larger than
// the reader's limit, or whose bytes do not match its size or checksum, is not read.
//
// One thread at a time per object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct zip; // libzip's archive

namespace kelo {
namespace zip {

struct ZipEntry {
    uint64_t index = 0;
    std::string name;        // as stored, UTF-8 when the archive says so
    uint64_t size = 0;       // uncompressed bytes, as the archive states it
    bool isDirectory = false; // the name ends with "/"
    bool isLink = false;      // a symbolic link by its Unix mode bits
};

class ZipArchive {
public:
    enum OpenMode {
        ReadOnly, // an existing archive
        Write,    // an existing archive to add to, created when missing
        New,      // an empty archive, replacing any file of that path when closed
    };

    explicit ZipArchive(std::string path);
    // Drops what was added and not yet closed; the file stays as it was.
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::string& path() const { return m_path; }
    // False (with lastError) when the file cannot be opened as the mode asks or is no zip file.
    bool open(OpenMode mode);
    bool isOpen() const { return m_archive != nullptr; }

    // Adds the file's current bytes under entryName, compressed. False when not open for
    // writing, the name is empty or taken, the file cannot be read or is larger than maxBytes.
    bool addFile(const std::string& entryName, const std::string& filePath,
                 uint64_t maxBytes = kDefaultMaxEntryBytes);

    // Writes the archive (an archive left without entries writes no file) and closes it; false
    // when the write failed, in which case nothing is written and the archive is closed too.
    bool close();
    // Closes without writing anything.
    void discard();

    // Every entry in archive order; empty when not open.
    std::vector<ZipEntry> getEntries() const;
    // The entry's whole content. False when it is larger than maxBytes, is not there, or its
    // bytes do not match the size and checksum the archive states.
    bool readEntry(const ZipEntry& entry, std::string& out, uint64_t maxBytes = kDefaultMaxEntryBytes) const;

    const std::string& lastError() const { return m_error; }

    static constexpr uint64_t kDefaultMaxEntryBytes = 256ULL * 1024 * 1024;

private:
    std::string m_path;
    ::zip* m_archive = nullptr;
    bool m_writable = false;
    mutable std::string m_error;
};

} // namespace zip
} // namespace kelo
