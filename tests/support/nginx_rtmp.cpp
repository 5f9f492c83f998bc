/*
 * Runs nginx as a child process that a test can start, reach and end. The constructor only makes a
 * temporary folder and settles on a port; start() writes the configuration there, forks, and polls
 * the port until a connection succeeds or the child exits. stop() ends and reaps the child, and
 * the destructor calls it before deleting the folder. m_pid ties these together: above 0 there is
 * a child to signal and wait for, and -1 means none.
 */
#include "support/nginx_rtmp.h"
#include "support/loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kelo {
namespace test {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// Binds with port 0, so the kernel picks an unused port, and reads the choice back with
// getsockname. Returns 0 when that fails, which start() later reports.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A completed TCP handshake is the whole test: no RTMP is spoken and the connection is closed at
// once.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    // system() gives a wait status, not an exit code: a shell that ends with exit 3 comes back as
    // 3 only through WEXITSTATUS. A shell killed by a signal also yields -1.
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

NginxRtmp::NginxRtmp() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelo-nginx-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, hence the writable string. On failure m_folder stays
    // empty, which makes start() refuse and the destructor delete nothing.
    if (::mkdtemp(&pattern[0]) != nullptr) {
        m_folder = pattern;
    }
    const int planned = kelo::test::nextLoopbackPort();
    m_port = planned != 0 ? planned : freeLoopbackPort();
}

NginxRtmp::~NginxRtmp() {
    stop();
    if (!m_folder.empty()) {
        runCommand("rm -rf '" + m_folder + "'");
    }
}

std::string NginxRtmp::url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live/" + stream;
}

bool NginxRtmp::start() {
    if (running()) {
        return true;
    }
    if (::access(kNginx, X_OK) != 0 || ::access(kModule, R_OK) != 0) {
        m_error = "nginx or its RTMP module (libnginx-mod-rtmp) is not installed";
        return false;
    }
    if (m_folder.empty() || m_port == 0) {
        m_error = "no temporary folder or free port";
        return false;
    }
    ::mkdir((m_folder + "/logs").c_str(), 0700);
    const std::string config = m_folder + "/nginx.conf";
    std::ofstream out(config);
    // With no daemon and no master process nginx stays in the forked process, so m_pid is the
    // server itself for kill and waitpid.
    out << "load_module " << kModule << ";\n"
        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "error_log " << m_folder << "/logs/error.log warn;\n"
        << "pid " << m_folder << "/nginx.pid;\n"
        << "events { worker_connections 64; }\n"
        << "rtmp { server { listen 127.0.0.1:" << m_port << "; chunk_size 4096;\n"
        << "  application live { live on; record off; wait_key on; " << m_directives << " } } }\n";
    // Closed before the fork so that the whole configuration is written out when nginx opens it.
    out.close();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test (or kelo-cloud) that dies takes its server along; the signal comes when the
        // thread that started the server ends, and the parent may be gone before it was asked.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::execl(kNginx, kNginx, "-p", m_folder.c_str(), "-c", config.c_str(), "-e",
                (m_folder + "/logs/error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        m_error = "fork failed";
        return false;
    }
    m_pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(m_port)) {
            return true;
        }
        int status = 0;
        // This waitpid also reaps the child, so m_pid must be reset here: stop() would otherwise
        // signal a number that the system may have given to another process.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "nginx exited at start; see " + m_folder + "/logs/error.log";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    m_error = "nginx did not accept connections within 10 s";
    return false;
}

void NginxRtmp::stop() {
    // Makes a second stop() harmless and keeps -1 away from kill(), where it would mean every
    // process the user may signal.
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With WNOHANG 0 means still running; the pid or an error ends the loop. After 5 s SIGKILL
    // follows, and the blocking wait then leaves no zombie.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

} // namespace test
} // namespace kelo
