// Tasks and timer tasks: the units of work that workers run (see worker.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// A unit of work. A worker deletes the tasks it owns through this interface.
class IProtoTask {
public:
    virtual ~IProtoTask() = default;
    virtual void run() = 0;
    virtual int getTaskId() const = 0;
    virtual std::string getName() const = 0;
};

// A named, numbered task; every task of the system derives from it and defines run().
// Ids are unique in the process and follow the order of construction; a copy keeps the id of
// its source.
class ProtoTask : public IProtoTask {
public:
    explicit ProtoTask(const char* name);
    ProtoTask(const ProtoTask& other) = default;
    ProtoTask& operator=(const ProtoTask& other) = default;
    ~ProtoTask() override = default;

    int getTaskId() const override { return m_nTaskId; }
    std::string getName() const override { return m_strName; }

    // The id the next task will take; the first task of the process takes 1.
    static std::atomic<int> s_nLastTaskId;

private:
    std::string m_strName;
    int m_nTaskId;
};

// Delayed or periodic work. A worker fires it when more than the interval has passed since its
// last update, on the monotonic clock (protoMonotonicTime64), and then counts the next interval
// from the scan that fired it. A timer stays its creator's, except a non-repeating one with the
// delete flag, which the worker deletes after running it.
class TimerTask : public ProtoTask {
public:
    TimerTask(int intervalMs, bool repeat, const char* name, bool needDelete, bool startNow);
    TimerTask(const TimerTask& other);
    TimerTask& operator=(const TimerTask& other);

    void run() override {}

    // True when now lies strictly more than the interval after the last update.
    bool expire(uint64_t now) const;

    bool isRepeat() const { return m_bRepeat.load(); }
    bool isNeedDeleteTask() const { return m_bNeedDelete; }
    uint32_t getInterval() const { return m_nInterval.load(); }
    uint64_t getLastUpdate() const { return m_nLastUpdate.load(); }

    void setInterval(uint32_t intervalMs) { m_nInterval.store(intervalMs); }
    void setLastUpdate(uint64_t stamp) { m_nLastUpdate.store(stamp); }
    void setRepeat(bool repeat) { m_bRepeat.store(repeat); }

private:
    // Atomic: the creator may retune an armed timer while its worker reads it.
    std::atomic<uint32_t> m_nInterval;
    std::atomic<bool> m_bRepeat;
    std::atomic<uint64_t> m_nLastUpdate; // monotonic ms where the interval starts; 0: never
    bool m_bNeedDelete;
};
