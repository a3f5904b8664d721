// The fake time of the test libraries that run a device's real monitor thread (the monitor model and
// the Axis driver's clock library): installed into the framework's clock and sleep seams of the
// library that includes it. One instance per library (Get).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "CNCMotionThread.h"
#include "MonitorModelControl.h"
#include "NCTextUtil.h"

namespace monitortest {

class FakeTime final : public IMonitorTime {
public:
    void Install(uint64_t start) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_now = start;
            m_sleeps.clear();
            m_allowed = 0;
            m_freeRun = false;
        }
        SetFileTimeClock(&FakeTime::Clock);
        SetMonitorSleep(&FakeTime::Sleep);
    }
    void Uninstall() override {
        FreeRun();
        SetMonitorSleep(nullptr);
        SetFileTimeClock(nullptr);
    }
    uint64_t Now() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void Set(uint64_t now) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = now;
    }
    void Advance(int64_t ticks) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += static_cast<uint64_t>(ticks);
    }
    std::vector<uint32_t> Sleeps() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    size_t SleepCount() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps.size();
    }
    void AllowSleeps(size_t n) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allowed += n;
        m_changed.notify_all();
    }
    bool WaitForSleeps(size_t n, std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_sleeps.size() >= n; });
    }
    void FreeRun() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_freeRun = true;
        m_changed.notify_all();
    }

    static FakeTime& Get() {
        static FakeTime time;
        return time;
    }

private:
    static uint64_t Clock() { return Get().Now(); }

    static void Sleep(uint32_t milliseconds) {
        FakeTime& t = Get();
        std::unique_lock<std::mutex> lock(t.m_mutex);
        t.m_now += static_cast<uint64_t>(milliseconds) * 10000;
        t.m_sleeps.push_back(milliseconds);
        t.m_changed.notify_all();
        if (t.m_freeRun) {
            // Keeps a free-running monitor from spinning flat out until it is stopped.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        t.m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return t.m_freeRun || t.m_allowed > 0; });
        if (t.m_allowed > 0) --t.m_allowed;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_now = 0;
    std::vector<uint32_t> m_sleeps;
    size_t m_allowed = 0;
    bool m_freeRun = false;
};


}  // namespace monitortest
