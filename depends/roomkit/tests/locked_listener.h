// A RecordingListener that callbacks on the client's worker and a test thread can share: every
// callback runs under one lock, and the test reads through read() or waits with waitFor().
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording_listener.h"
#include "support/manual_clock.h"

// Wraps a RecordingListener, whose fields have no lock of their own, and puts one mutex in front
// of it. Callbacks enter through the KELO_FORWARD methods, which note the calling thread and pass
// the call on to m_inner. Tests come in through read(), on which count(), calls() and last() are
// built, so one access path keeps the locking right.
class LockedListener : public IVmtListener {
public:
    // Runs f on the recorded state under the lock and returns what it returns.
    template <typename F>
    auto read(F f) const {
        // The mutex is not recursive and stays held while f runs, so f must not call read(),
        // count(), calls() or last() on the same listener, or the thread would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The plain auto return type makes a copy even if f returns a reference. A pointer or
        // iterator into the state would still outlive the lock, so f should return values.
        return f(m_inner);
    }

    std::size_t count(const std::string& name) const {
        return read([&](const RecordingListener& r) {
            std::size_t n = 0;
            for (const ListenerCall& call : r.calls) n += call.name == name ? 1 : 0;
            return n;
        });
    }

    std::vector<ListenerCall> calls() const {
        // The lambda returns by value, so the caller gets a snapshot that later callbacks do not
        // change.
        return read([](const RecordingListener& r) { return r.calls; });
    }

    // The last call of that name; fails the wait when none arrives in time.
    bool waitFor(const std::string& name, std::size_t n = 1) const {
        // Each check takes the lock anew through count(), leaving callbacks free to run between
        // checks. The count covers the listener's whole life: after one onPing, waiting for onPing
        // returns at once, and only n = 2 waits for the next one.
        return kelo::test::waitUntil([&] { return count(name) >= n; });
    }

    ListenerCall last(const std::string& name) const {
        return read([&](const RecordingListener& r) {
            // Walks from the newest call backwards, so the first match is the latest one.
            for (auto it = r.calls.rbegin(); it != r.calls.rend(); ++it)
                if (it->name == name) return *it;
            // Without a match the result has an empty name and rescode -1; test the name, as a
            // real call might carry -1 too.
            return ListenerCall{};
        });
    }

    // Until the first callback this is the default id, which belongs to no running thread.
    std::thread::id lastThread() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastThread;
    }

// Defines one locked override. The commas inside the parentheses of a signature do not split the
// macro arguments, and override turns a signature that differs from the interface into a compile
// error.
#define KELO_FORWARD(signature, call)                  \
    void signature override {                          \
        std::lock_guard<std::mutex> lock(m_mutex);     \
        m_lastThread = std::this_thread::get_id();     \
        m_inner.call;                                  \
    }
    // Vectors taken by value are copied again on the way to m_inner, but the copies hold the same
    // pointers; the events of onPing thus end up owned by m_inner.
    KELO_FORWARD(onCreate(int c, VmtMeetingItem* m, const char* s), onCreate(c, m, s))
    KELO_FORWARD(onJoin(int c, uint64_t mid, uint64_t st, VmtMeetingItem* m, VmtSharingItem* sh,
                        std::vector<VmtUserItem*> us, std::vector<VmtRuleItem*> rs, const char* s,
                        uint32_t n),
                 onJoin(c, mid, st, m, sh, us, rs, s, n))
    KELO_FORWARD(onLeave(int c, VmtMeetingItem* m, const char* s), onLeave(c, m, s))
    KELO_FORWARD(onPing(int c, uint64_t u, uint32_t d, uint32_t n, std::vector<VmtEventItem*> es,
                        const char* s),
                 onPing(c, u, d, n, es, s))
    KELO_FORWARD(onCall(int c, uint64_t u, uint32_t o, const char* t), onCall(c, u, o, t))
    KELO_FORWARD(onStartSharing(int c, VmtSharingItem* i, const char* s), onStartSharing(c, i, s))
    KELO_FORWARD(onStopSharing(int c, VmtSharingItem* i, const char* s), onStopSharing(c, i, s))
    KELO_FORWARD(onSetMic(int c, VmtUserItem* i, const char* s), onSetMic(c, i, s))
    KELO_FORWARD(onSetCamera(int c, VmtUserItem* i, const char* s), onSetCamera(c, i, s))
    KELO_FORWARD(onSetRole(int c, VmtUserItem* i, const char* s), onSetRole(c, i, s))
    KELO_FORWARD(onSetLock(int c, VmtMeetingItem* i, const char* s), onSetLock(c, i, s))
    KELO_FORWARD(onSetRule(int c, VmtRuleItem* i, const char* s), onSetRule(c, i, s))
    KELO_FORWARD(onSetType(int c, VmtMeetingItem* i, const char* s), onSetType(c, i, s))
    KELO_FORWARD(onKick(int c, VmtMeetingItem* i, const char* s), onKick(c, i, s))
    KELO_FORWARD(onQueryUsers(int c, const std::vector<VmtUserItem*>& us, const char* s, int k),
                 onQueryUsers(c, us, s, k))
    KELO_FORWARD(onQueryUids(int c, const std::vector<uint64_t>& us, const char* s, int k),
                 onQueryUids(c, us, s, k))
    KELO_FORWARD(onQueryUsersByUids(int c, const std::vector<VmtUserItem*>& us, const char* s),
                 onQueryUsersByUids(c, us, s))
    KELO_FORWARD(onQueryUserCount(int c, uint32_t n, uint32_t g, const char* s),
                 onQueryUserCount(c, n, g, s))
    KELO_FORWARD(onQueryRules(int c, const std::vector<VmtRuleItem*>& rs, const char* s),
                 onQueryRules(c, rs, s))
    KELO_FORWARD(onIm(int c, VmtImItem* i, const char* s), onIm(c, i, s))
    KELO_FORWARD(onEvent(VmtEventItem* e), onEvent(e))
    KELO_FORWARD(onSetSpeaker(int c, VmtSpeakerItem* i, const char* s), onSetSpeaker(c, i, s))
    KELO_FORWARD(onAddBooking(int c, VmtBookingItem* b), onAddBooking(c, b))
    KELO_FORWARD(onQueryBooking(int c, const std::vector<VmtBookingItem>& bs), onQueryBooking(c, bs))
    KELO_FORWARD(onQueryBookingByAid(int c, uint64_t a, const std::vector<VmtBookingItem>& bs),
                 onQueryBookingByAid(c, a, bs))
    KELO_FORWARD(onRecordAclRequest(int c, const char* s), onRecordAclRequest(c, s))
    KELO_FORWARD(onRecordAclApprove(int c, VmtRecordAclItem* a, const char* s),
                 onRecordAclApprove(c, a, s))
    KELO_FORWARD(onRecordAclQuery(int c, VmtRecordAclItem* a, const char* s),
                 onRecordAclQuery(c, a, s))
    KELO_FORWARD(onHandRequest(int c, const char* s), onHandRequest(c, s))
    KELO_FORWARD(onHandApprove(int c, const char* s), onHandApprove(c, s))
    KELO_FORWARD(onNotifyNet(int c), onNotifyNet(c))
    KELO_FORWARD(onVideoSelect(int c), onVideoSelect(c))
    KELO_FORWARD(onSetUserName(int c, const char* s), onSetUserName(c, s))
#undef KELO_FORWARD

private:
    // Guards both fields below; mutable because the const readers lock it as well.
    mutable std::mutex m_mutex;
    RecordingListener m_inner;
    std::thread::id m_lastThread;
};
