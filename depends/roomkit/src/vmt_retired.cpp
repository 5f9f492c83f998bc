/*
 * Destroys a released client on the spot, or hands it to a background thread that polls until its
 * leave request is no longer on its way. release passes such a client to keep, which queues it and
 * starts run when no thread is working. run moves finished clients out of m_kept under m_mutex and
 * destroys them with the mutex free. m_running is set before the thread starts and cleared once
 * nothing is left, and the waiting calls watch it through m_done.
 */
#include "vmt_retired.h"

#include <atomic>
#include <chrono>
#include <utility>

#include <journal/xlog.h>

#include "vmt_mgr.h"

namespace {
// Set when the registry's static goes; constant-initialised, so valid for the whole process.
std::atomic<bool> g_registryGone{false};
}  // namespace

VmtRetiredClients* VmtRetiredClients::instance() {
    static VmtRetiredClients registry;
    // After the destructor has set the flag, callers get null instead of a pointer to a destroyed
    // mutex and list.
    return g_registryGone.load() ? nullptr : &registry;
}

VmtRetiredClients::~VmtRetiredClients() {
    // Every client is given up within kGiveUpMs, so this wait ends.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return !m_running; });
    if (m_thread.joinable()) {
        m_thread.join();
    }
    g_registryGone.store(true);
}

void VmtRetiredClients::release(std::unique_ptr<VmtMgr> client) {
    if (!client) {
        return;
    }
    VmtRetiredClients* registry = client->leaveOnItsWay() ? instance() : nullptr;
    if (registry == nullptr) {
        client.reset();
        return;
    }
    registry->keep(std::move(client));
}

bool VmtRetiredClients::waitUntilFreed(int timeoutMs) {
    VmtRetiredClients* registry = instance();
    return registry == nullptr || registry->waitForAll(timeoutMs);
}

void VmtRetiredClients::giveUpAll() {
    VmtRetiredClients* registry = instance();
    if (registry == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(registry->m_mutex);
    for (Kept& kept : registry->m_kept) {
        xlog::logi("[%s]: client=%p, its leave request is given up", "VmtRetiredClients::giveUpAll",
                   static_cast<void*>(kept.client.get()));
        kept.client->giveUp();
        // Marks the full wait as used up, so the next pass of run takes this client even if its
        // leave still counts as on its way.
        kept.waitedMs = kGiveUpMs;
    }
}

void VmtRetiredClients::keep(std::unique_ptr<VmtMgr> client) {
    xlog::logi("[%s]: client=%p keeps running until its leave request has gone",
               "VmtRetiredClients::release", static_cast<void*>(client.get()));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kept.push_back({std::move(client), 0});
    if (m_running) {
        return;
    }
    // A thread that found nothing left has ended, or is about to without touching the registry.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

bool VmtRetiredClients::waitForAll(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // On a timeout the thread keeps working and stays joinable for a later call.
    const bool freed = m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_running; });
    if (freed && m_thread.joinable()) {
        m_thread.join();
    }
    return freed;
}

void VmtRetiredClients::run() {
    for (;;) {
        std::vector<Kept> due;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (auto it = m_kept.begin(); it != m_kept.end();) {
                if (!it->client->leaveOnItsWay() || it->waitedMs >= kGiveUpMs) {
                    due.push_back(std::move(*it));
                    it = m_kept.erase(it);
                } else {
                    ++it;
                }
            }
            if (due.empty() && m_kept.empty()) {
                m_running = false;
                m_done.notify_all();
                return;
            }
        }
        // Freeing a client may wait for its leave, so it happens without m_mutex and other callers
        // can still hand clients in. m_running is still true here, so waiters do not return before
        // this batch is gone.
        for (Kept& kept : due) {
            xlog::logi("[%s]: client=%p freed, its leave request %s", "VmtRetiredClients::run",
                       static_cast<void*>(kept.client.get()),
                       kept.client->leaveOnItsWay() ? "given up" : "answered");
            kept.client.reset();
        }
        if (!due.empty()) {
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kCheckGapMs));
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the pauses are counted, so a client reaches the limit after 20000 / 20 = 1000 of
        // them.
        for (Kept& kept : m_kept) {
            kept.waitedMs += kCheckGapMs;
        }
    }
}
