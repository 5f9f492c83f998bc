/*
 * Numbers and names tasks, and tells when a timer is due. One atomic counter hands out the ids, so
 * tasks built at the same time on different threads still get different ones.
 */
#include <norvicore/proto_task.h>

#include <norvicore/clock.h>

std::atomic<int> ProtoTask::s_nLastTaskId{1};

ProtoTask::ProtoTask(const char* name)
    : m_strName(name != nullptr ? name : ""), m_nTaskId(s_nLastTaskId.fetch_add(1)) {}

TimerTask::TimerTask(int intervalMs, bool repeat, const char* name, bool needDelete, bool startNow)
    : ProtoTask(name),
      m_nInterval(static_cast<uint32_t>(intervalMs)),
      m_bRepeat(repeat),
      m_nLastUpdate(startNow ? protoMonotonicTime64() : 0),
      m_bNeedDelete(needDelete) {}

TimerTask::TimerTask(const TimerTask& other)
    : ProtoTask(other),
      m_nInterval(other.m_nInterval.load()),
      m_bRepeat(other.m_bRepeat.load()),
      m_nLastUpdate(other.m_nLastUpdate.load()),
      m_bNeedDelete(other.m_bNeedDelete) {}

TimerTask& TimerTask::operator=(const TimerTask& other) {
    ProtoTask::operator=(other);
    m_nInterval.store(other.m_nInterval.load());
    m_bRepeat.store(other.m_bRepeat.load());
    m_nLastUpdate.store(other.m_nLastUpdate.load());
    m_bNeedDelete = other.m_bNeedDelete;
    return *this;
}

// Due only strictly after the interval: last updated at 1000 with an interval of 50, not at 1050
// but at 1051. The first test keeps the unsigned subtraction from wrapping.
bool TimerTask::expire(uint64_t now) const {
    const uint64_t lastUpdate = m_nLastUpdate.load();
    return now > lastUpdate && now - lastUpdate > m_nInterval.load();
}
