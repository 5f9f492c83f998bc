// The listener as the client's threads reach it. A callback either has returned before cut()
// does or finds the listener gone, so its owner may free the listener once cut() is back while
// the client itself lives on (a released client whose leave request is still on its way).
// Callbacks on different threads still run side by side; cut() is not called from a callback.
#pragma once

#include <condition_variable>
#include <mutex>

#include <roomkit/roomkit.h>

class VmtListenerGate {
public:
    explicit VmtListenerGate(IVmtListener* listener) : m_listener(listener) {}
    VmtListenerGate(const VmtListenerGate&) = delete;
    VmtListenerGate& operator=(const VmtListenerGate&) = delete;

    // Runs call(listener) unless there is no listener (none given, or cut); true when it ran.
    template <typename Call>
    bool call(Call&& call) {
        IVmtListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_listener == nullptr) {
                return false;
            }
            listener = m_listener;
            ++m_active;
        }
        call(*listener);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_active == 0) {
            m_idle.notify_all();
        }
        return true;
    }

    // No callback starts after this; returns once those running have returned.
    void cut() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_listener = nullptr;
        m_idle.wait(lock, [this] { return m_active == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    IVmtListener* m_listener;  // guarded by m_mutex
    int m_active = 0;          // callbacks running; guarded by m_mutex
};
