// Round-trip times of the room-server requests, one window for the tries sent to the meeting's
// server address and one for the tries by domain; the request engine sets its time-outs from them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

class HttpRttHelper {
public:
    static constexpr int kWindow = 51;

    // Adds one request time in ms; a time of 2^31 - 1 or more (a negative difference read as
    // unsigned) is ignored.
    void addRtt(uint64_t timeMs);
    // The time-out estimate: rto, or 4 x srtt before the first sample (400 ms).
    int32_t getRto() const;

    int32_t srtt() const { return m_srtt; }
    int32_t rttvar() const { return m_rttvar; }
    std::size_t sampleCount() const { return m_samples.size(); }
    uint32_t maxRtt() const { return m_max; }
    uint32_t minRtt() const { return m_min; }

private:
    void calculateSRTT(int32_t time);

    std::deque<int32_t> m_samples;
    int32_t m_srtt = 100;
    int32_t m_rttvar = 0;
    int32_t m_rto = 0;
    uint32_t m_max = 0;
    uint32_t m_min = 0;
};

// The two windows. Used on the worker; the lock only keeps a reader on another thread safe.
class HttpRttMgr {
public:
    // byAddress: true for the address window, false for the domain window.
    void addRtt(uint64_t timeMs, bool byAddress);
    int32_t getRto(bool byAddress) const;

private:
    mutable std::mutex m_mutex;
    HttpRttHelper m_address;
    HttpRttHelper m_domain;
};
