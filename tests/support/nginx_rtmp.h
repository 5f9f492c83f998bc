// NginxRtmp: a real RTMP server for tests: nginx with its RTMP module, listening on a free
// loopback port with a configuration of its own in a temporary folder, application "live".
//
//     kelo::test::NginxRtmp server;
//     if (!server.start()) GTEST_SKIP() << server.error();
//     publish to / play from server.url("stream1")   // rtmp://127.0.0.1:<port>/live/stream1
//
// stop() ends the server (the port stays reserved for a later start()); the destructor stops
// it and removes the folder.
#pragma once

#include <string>
#include <sys/types.h>

namespace kelo {
namespace test {

class NginxRtmp {
public:
    NginxRtmp();
    ~NginxRtmp();
    NginxRtmp(const NginxRtmp&) = delete;
    NginxRtmp& operator=(const NginxRtmp&) = delete;

    // Starts the server and waits until it accepts connections; false with error() set when
    // nginx or its RTMP module is missing or the server does not come up.
    bool start();
    void stop();
    bool running() const { return m_pid > 0; }
    int port() const { return m_port; }
    std::string url(const std::string& stream) const;
    const std::string& error() const { return m_error; }
    // More directives for the application "live" at the next start(), for example
    // "on_play http://127.0.0.1:8080/play;" to be told when a player has joined.
    void setApplicationDirectives(const std::string& directives) { m_directives = directives; }

private:
    std::string m_folder;
    int m_port = 0;
    pid_t m_pid = -1;
    std::string m_error;
    std::string m_directives;
};

// Runs a shell command line; its exit status (-1 when it could not run).
int runCommand(const std::string& command);

} // namespace test
} // namespace kelo
