// Waits on a worker's own queue: returns once every step posted to the worker before the call
// has run (a marker task posted last has run).
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include <norvicore/worker.h>

#include "support/manual_clock.h"

inline void drain(IWorker* worker)
{
    struct Marker : ProtoTask {
        explicit Marker(std::atomic<bool>& flag) : ProtoTask("Marker"), flag(flag) {}
        void run() override { flag = true; }
        std::atomic<bool>& flag;
    };
    std::atomic<bool> passed{false};
    worker->post(new Marker(passed));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return passed.load(); }));
}
