// The ffmpeg programs as the third-party peer of the streaming tests: command lines run in the
// background, files they write read back, and raw I420 pictures compared.
#pragma once

#include "support/nginx_rtmp.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelo {
namespace video {

// A command line running in the background until it ends or is stopped.
class Background {
public:
    explicit Background(const std::string& command) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Background() { stop(); }
    // Exit status once it ended.
    int wait() {
        int status = 0;
        if (m_pid > 0) {
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM); // the shell and the ffmpeg it started
            wait();
        }
    }

private:
    pid_t m_pid = -1;
};

inline bool haveFfmpeg() {
    return kelo::test::runCommand("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0 &&
           kelo::test::runCommand("ffprobe -hide_banner -version > /dev/null 2>&1") == 0;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a command line prints on its standard output.
inline std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        out += buffer;
    }
    ::pclose(pipe);
    return out;
}

// A temporary folder of the test's own, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelo-streamkit-XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempFolder() {
        if (!m_path.empty()) {
            kelo::test::runCommand("rm -rf '" + m_path + "'");
        }
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// How far two I420 pictures of one size are apart: the largest difference of a luma sample and
// of a chroma sample.
struct PictureDistance {
    int luma = 0;
    int chroma = 0;
};

inline PictureDistance distance(const uint8_t* a, const uint8_t* b, int width, int height) {
    PictureDistance d;
    const size_t lumaSize = static_cast<size_t>(width) * height;
    const size_t total = lumaSize + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    for (size_t i = 0; i < total; ++i) {
        const int diff = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        int& worst = i < lumaSize ? d.luma : d.chroma;
        worst = diff > worst ? diff : worst;
    }
    return d;
}

} // namespace video
} // namespace kelo
