// Answers that trickle: each request on a trickling route gets a 200 whose body comes one byte per
// period (one second by default, far inside any request's limit) and never ends while the helper
// lives, so only a request's total limit, or a cut, ends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CDeviceSim.h"
#include "DevicePersona.h"

namespace axistest {

class TricklingDevice {
public:
    explicit TricklingDevice(std::chrono::milliseconds period = std::chrono::milliseconds(1000))
        : m_period(period), m_thread([this] { Run(); }) {}
    ~TricklingDevice() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        for (auto& feed : m_feeds) feed->Close();
    }
    TricklingDevice(const TricklingDevice&) = delete;
    TricklingDevice& operator=(const TricklingDevice&) = delete;

    // A fresh body per request, so requests one after another each trickle from their start.
    devicesim::SimAnswer Route() {
        devicesim::SimAnswer route;
        route.auth = devicesim::AuthMode::None;
        route.respond = [this](const devicesim::SimRequest&) {
            devicesim::SimAnswer answer = devicesim::MakeAnswer(200, "text/plain", "");
            answer.stream = std::make_shared<devicesim::CStreamFeed>();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_feeds.push_back(answer.stream);
            return answer;
        };
        return route;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            for (auto& feed : m_feeds) feed->Push("r");
            m_wake.wait_for(lock, m_period, [this] { return m_stop; });
        }
    }

    const std::chrono::milliseconds m_period;
    std::mutex m_mutex;  // guards the two below
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<std::shared_ptr<devicesim::CStreamFeed>> m_feeds;
    std::thread m_thread;
};

}  // namespace axistest
