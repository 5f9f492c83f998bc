// The application's and the signed-in user's identity, kept by the meeting manager across
// meetings and read by every controller it creates. The program writes it on its thread while
// the room-server threads read it, so it is handed out as a copy under its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace confkit {

struct AppInfo {
    int32_t appid = 0;
    int32_t dt = 0;
    int32_t os = 4;
    int32_t env = 0;
    std::string deviceId;
    std::string model;
    uint64_t uid = 0;
    int32_t tenant = 0;
    std::string cookie;
    int32_t netType = 0;
    std::string servers;
};

class AppInfoStore {
public:
    AppInfo get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_info;
    }

    // Changes the record under the lock.
    template <class Change>
    void update(Change change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_info);
    }

private:
    mutable std::mutex m_mutex;
    AppInfo m_info;
};

}  // namespace confkit
