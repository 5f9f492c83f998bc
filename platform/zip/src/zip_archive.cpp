/*
 * Wraps one libzip handle that lives from open() to close() or discard(), with m_archive null
 * whenever nothing is open. Added files are read into memory at once and handed to libzip, which
 * writes the archive only in close(). For reading, getEntries() lists the slots with their libzip
 * index, and readEntry() goes back to the archive by that index. Failing calls leave their reason
 * in m_error.
 */
#include "zip/zip_archive.h"

#include <zip.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kelo {
namespace zip {

namespace {

std::string errorText(int code) {
    // A failed zip_open gives no archive to ask for a message, only a code, so a temporary error
    // object turns it into text. The text is copied before zip_error_fini releases it.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The whole file into a malloc'd buffer (libzip frees it); nullptr with why when it cannot be
// read or is larger than maxBytes.
void* readWholeFile(const std::string& path, uint64_t maxBytes, uint64_t& size, std::string& why) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Measures the opened file rather than the path, so the size belongs to the file being read.
    // Folders and devices are turned away here.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(file);
        why = path + " is not a regular file";
        return nullptr;
    }
    // The spare byte leaves room for the read that finds the end: a file of 10 bytes gets 11, the
    // first read takes 10 and the next returns 0 without growing the buffer.
    uint64_t capacity = static_cast<uint64_t>(st.st_size) + 1;
    if (capacity > maxBytes + 1) {
        std::fclose(file);
        why = path + " is larger than the limit";
        return nullptr;
    }
    auto* buffer = static_cast<char*>(std::malloc(capacity));
    size = 0;
    while (buffer != nullptr) {
        if (size == capacity) {
            // The file grew since it was measured.
            if (capacity > maxBytes) {
                std::free(buffer);
                std::fclose(file);
                why = path + " is larger than the limit";
                return nullptr;
            }
            // Doubles, but stops one byte above the limit, enough to notice a file that is too
            // large. With a limit of 100 and 39 bytes measured, the capacity goes 40, 80, 101, and
            // a full 101 is refused above.
            uint64_t grown = capacity * 2 > maxBytes + 1 ? maxBytes + 1 : capacity * 2;
            auto* bigger = static_cast<char*>(std::realloc(buffer, grown));
            if (bigger == nullptr) {
                break;
            }
            buffer = bigger;
            capacity = grown;
        }
        const size_t got = std::fread(buffer + size, 1, capacity - size, file);
        size += got;
        if (got == 0) {
            if (std::ferror(file)) {
                std::free(buffer);
                std::fclose(file);
                why = "cannot read " + path;
                return nullptr;
            }
            break;
        }
    }
    std::fclose(file);
    if (buffer == nullptr) {
        why = "out of memory reading " + path;
        return nullptr;
    }
    if (size > maxBytes) {
        std::free(buffer);
        why = path + " is larger than the limit";
        return nullptr;
    }
    return buffer;
}

} // namespace

ZipArchive::ZipArchive(std::string path) : m_path(std::move(path)) {}

ZipArchive::~ZipArchive() {
    discard();
}

bool ZipArchive::open(OpenMode mode) {
    if (m_archive != nullptr) {
        m_error = "already open";
        return false;
    }
    // Write and New differ only in ZIP_TRUNCATE, which ignores the existing entries; the file on
    // disk is not replaced until close().
    int flags = ZIP_RDONLY;
    if (mode == Write) {
        flags = ZIP_CREATE;
    } else if (mode == New) {
        flags = ZIP_CREATE | ZIP_TRUNCATE;
    }
    int code = 0;
    m_archive = zip_open(m_path.c_str(), flags, &code);
    if (m_archive == nullptr) {
        m_error = "cannot open " + m_path + ": " + errorText(code);
        return false;
    }
    // Keeps its value after the archive is closed, which is why addFile() tests m_archive as well.
    m_writable = mode != ReadOnly;
    m_error.clear();
    return true;
}

bool ZipArchive::addFile(const std::string& entryName, const std::string& filePath, uint64_t maxBytes) {
    if (m_archive == nullptr || !m_writable) {
        m_error = "the archive is not open for writing";
        return false;
    }
    if (entryName.empty()) {
        m_error = "an entry needs a name";
        return false;
    }
    uint64_t size = 0;
    // m_error is passed as the reason, so a failed read needs no message of its own here.
    void* bytes = readWholeFile(filePath, maxBytes, size, m_error);
    if (bytes == nullptr) {
        return false;
    }
    if (size == 0) {
        // libzip takes no buffer of length zero into its care: it would never be freed.
        std::free(bytes);
        bytes = nullptr;
    }
    // The last argument hands the buffer to libzip, which frees it with the source. If no source
    // is made, the bytes are still ours to free.
    zip_source_t* source = zip_source_buffer(m_archive, bytes, size, 1);
    if (source == nullptr) {
        std::free(bytes);
        m_error = zip_strerror(m_archive);
        return false;
    }
    // Without an overwrite flag a name already in the archive makes this fail. On success the
    // archive owns the source; on failure it stays with the caller.
    if (zip_file_add(m_archive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        m_error = zip_strerror(m_archive);
        zip_source_free(source); // frees the bytes too
        return false;
    }
    return true;
}

bool ZipArchive::close() {
    if (m_archive == nullptr) {
        m_error = "the archive is not open";
        return false;
    }
    // A failed zip_close leaves the handle open, so it must be discarded. The message is copied
    // first because it belongs to the archive.
    if (zip_close(m_archive) != 0) {
        m_error = zip_strerror(m_archive);
        zip_discard(m_archive);
        m_archive = nullptr;
        return false;
    }
    m_archive = nullptr;
    return true;
}

void ZipArchive::discard() {
    // Does nothing when no archive is open, so the destructor can call it after close() too.
    if (m_archive != nullptr) {
        zip_discard(m_archive);
        m_archive = nullptr;
    }
}

std::vector<ZipEntry> ZipArchive::getEntries() const {
    std::vector<ZipEntry> entries;
    if (m_archive == nullptr) {
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Skipped slots leave gaps: if slot 1 of 0, 1 and 2 is passed over, the second entry
        // returned has index 2. Use entry.index, not the position in the list.
        if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            continue; // a deleted or unreadable slot
        }
        ZipEntry entry;
        entry.index = static_cast<uint64_t>(i);
        entry.name = st.name != nullptr ? st.name : "";
        // An unstated size shows as 0 here, but readEntry() refuses such an entry.
        entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(m_archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // Archives made on Unix keep the file mode in the upper 16 bits: 0120777 shifted up by
            // 16 comes back as 0120777, whose type bits mean a symbolic link.
            const mode_t mode = static_cast<mode_t>(attributes >> 16);
            entry.isLink = S_ISLNK(mode);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool ZipArchive::readEntry(const ZipEntry& entry, std::string& out, uint64_t maxBytes) const {
    // Cleared first, so no earlier content survives a failed call.
    out.clear();
    if (m_archive == nullptr) {
        m_error = "the archive is not open";
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // The archive is asked again: only entry.index is used, so a changed entry.size has no effect
    // on the checks.
    if (zip_stat_index(m_archive, entry.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        m_error = "no such entry";
        return false;
    }
    // Must come before the resize below, or the stated size alone could demand any amount of
    // memory.
    if (st.size > maxBytes) {
        m_error = "the entry is larger than the limit";
        return false;
    }
    zip_file_t* file = zip_fopen_index(m_archive, entry.index, 0);
    if (file == nullptr) {
        m_error = zip_strerror(m_archive);
        return false;
    }
    out.resize(static_cast<size_t>(st.size));
    uint64_t done = 0;
    bool ok = true;
    // zip_fread may return fewer bytes than asked, so reading goes on until the stated size is
    // filled.
    while (done < st.size) {
        const zip_int64_t got = zip_fread(file, &out[static_cast<size_t>(done)], st.size - done);
        if (got < 0) {
            m_error = zip_file_strerror(file);
            ok = false;
            break;
        }
        if (got == 0) {
            m_error = "the entry ends before its stated size";
            ok = false;
            break;
        }
        done += static_cast<uint64_t>(got);
    }
    if (ok) {
        // Bytes beyond the stated size, or a checksum that only fails at the end.
        char extra = 0;
        const zip_int64_t more = zip_fread(file, &extra, 1);
        // Zero means the data ends exactly here; for a 3-byte entry the loop takes 3 and this read
        // must find nothing.
        if (more != 0) {
            m_error = more < 0 ? zip_file_strerror(file) : "the entry is longer than its stated size";
            ok = false;
        }
    }
    // An empty entry that states no checksum at all is refused too.
    if (ok && st.size == 0 && (!(st.valid & ZIP_STAT_CRC) || st.crc != 0)) {
        // libzip hands out an entry with nothing stored without reaching the check at its end;
        // no bytes have the checksum 0, so any other stated checksum marks a damaged entry.
        m_error = "the entry's checksum does not match its bytes";
        ok = false;
    }
    // Closed only now, since the error texts copied above belong to the open entry.
    zip_fclose(file);
    if (!ok) {
        // Bytes already read are dropped, so the caller never gets part of an entry.
        out.clear();
    }
    return ok;
}

} // namespace zip
} // namespace kelo
