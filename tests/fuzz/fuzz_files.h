// Files for fuzz targets whose reader works on a folder: one scratch folder for the process,
// removed when it ends, and a plain whole-file write.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_files {

// A fresh folder under /tmp named after tag, with a trailing slash; removed at exit. Empty when
// it cannot be made.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag)
    {
        std::string name = "/tmp/kelo-fuzz-" + tag + "-XXXXXX";
        if (const char* made = mkdtemp(name.data()))
            m_path = std::string(made) + "/";
    }
    ~ScratchFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Writes size bytes as the whole file at path; false when the file cannot be written whole.
inline bool writeFile(const std::string& path, const void* bytes, std::size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
    return writeFile(path, bytes.data(), bytes.size());
}

} // namespace fuzz_files
