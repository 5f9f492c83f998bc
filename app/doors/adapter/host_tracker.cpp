/*
 * Tracks two member ids, the shown host and the host it displaced, and turns role changes and
 * departures into an ordered list of notices for the caller to announce. The id 0 stands for
 * nobody in both fields.
 */
#include "doors/adapter/host_tracker.h"
#include "doors/adapter/log_number.h"

#include <journal/xlog.h>

namespace {

constexpr int kHost = 4;

using kelo::ull;

} // namespace

HostTracker::Notices HostTracker::onRoleChanged(uint64_t uid, int role) {
    Notices out;
    if (role == kHost) {
        if (m_nCurRole != 0 && m_nCurRole != uid) {
            xlog::logi("[%s]: Two hosts, the former uid = %llu is not the host, the latter uid = %llu is the host",
                       "HostTracker::onRoleChanged", ull(m_nCurRole), ull(uid));
            m_nSaveRole = m_nCurRole;
            out.emplace_back(0, m_nSaveRole);
        }
        // Matters when nothing was displaced above, as when no host is shown and the kept member
        // gets the role: it must not stay kept as its own successor.
        if (m_nSaveRole == uid) m_nSaveRole = 0;
        m_nCurRole = uid;
    } else if (uid == m_nCurRole) {
        m_nCurRole = 0;
        if (m_nSaveRole != 0 && m_nSaveRole != uid) {
            xlog::logi("[%s]: host role back to the former host uid = %llu", "HostTracker::onRoleChanged",
                       ull(m_nSaveRole));
            // The demotion first: a window still sees its user as host when it hears of it.
            out.emplace_back(role, uid);
            out.emplace_back(kHost, m_nSaveRole);
            m_nCurRole = m_nSaveRole;
            m_nSaveRole = 0;
            return out;
        }
    } else if (uid == m_nSaveRole) {
        // The former host was demoted in its own right: nobody to hand the role back to.
        m_nSaveRole = 0;
    }
    out.emplace_back(role, uid);
    return out;
}

HostTracker::Notices HostTracker::onMemberLeft(uint64_t uid, bool wasHost) {
    Notices out;
    // With 7 shown and 5 kept, 7 leaving as host yields the notice (4, 5), and 5 is shown with
    // nobody kept.
    if (wasHost && (m_nCurRole == uid || m_nCurRole == 0) && m_nSaveRole != 0 && m_nSaveRole != uid) {
        xlog::logi("[%s]: set the latter m_nSaveRole uid = %llu is the host", "HostTracker::onMemberLeft",
                   ull(m_nSaveRole));
        out.emplace_back(kHost, m_nSaveRole);
        m_nCurRole = m_nSaveRole;
        m_nSaveRole = 0;
        return out;
    }
    // Without a successor the departed id is only forgotten; no notice is returned.
    if (m_nCurRole == uid) m_nCurRole = 0;
    if (m_nSaveRole == uid) m_nSaveRole = 0;
    return out;
}
