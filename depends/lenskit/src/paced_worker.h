// A worker thread that runs one pass at a time, paced to an interval: the common loop of the
// desktop sender and the window recording writer. Stopping asks the loop to end, wakes it from
// its pause and joins the thread, so the object can be freed as soon as stop() returns.
#pragma once

#include <norvicore/clock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kelo {
namespace video {

// Replaces the pause between passes (tests: move a manual clock instead of waiting). It returns
// the milliseconds of real time the worker still waits; a stop ends that wait at once, so a pace
// can hold its worker until it is stopped.
using PaceFunction = std::function<int(int milliseconds)>;

class PacedWorker {
public:
    virtual ~PacedWorker() = default;

    bool running() const { return m_running.load(); }
    void setPace(PaceFunction pace) { m_pace = std::move(pace); }

protected:
    // Starts the thread; false when it runs already.
    bool startLoop()
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        if (m_thread.joinable())
            return false;
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_stopping = false;
        }
        m_running = true;
        m_thread = std::thread([this] {
            loopBegin();
            while (!stopAsked()) {
                const uint64_t start = protoSystemTime64();
                onePass();
                const uint64_t now = protoSystemTime64();
                const uint64_t took = now > start ? now - start : 0;
                const uint64_t interval = intervalMs();
                pause(took < interval ? static_cast<int>(std::max<uint64_t>(interval - took, 3)) : 3);
            }
            loopEnd();
        });
        return true;
    }

    // Ends the loop after its current pass and joins the thread; false when none ran. Never call
    // it with a lock that onePass takes.
    bool stopLoop()
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        if (!m_thread.joinable())
            return false;
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_running = false;
        return true;
    }

    virtual void loopBegin() = 0;
    virtual void onePass() = 0;
    virtual void loopEnd() = 0;
    virtual uint64_t intervalMs() const = 0;

private:
    bool stopAsked()
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        return m_stopping;
    }

    void pause(int ms)
    {
        const int wait = m_pace ? m_pace(ms) : ms;
        if (wait <= 0)
            return;
        std::unique_lock<std::mutex> lock(m_waitMutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return m_stopping; });
    }

    std::mutex m_controlMutex; // start against stop
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::atomic<bool> m_running{false};
    PaceFunction m_pace;
    std::thread m_thread;
};

} // namespace video
} // namespace kelo
