// An event service that trickles: every answer is sent a space at a time (every 200 ms, well inside
// the read limit) until the helper goes. With a challenge, a request without credentials is answered
// 401 with a readable Digest challenge whose body trickles for challengeFor and then ends; a request
// with credentials gets a 200 whose body never ends.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "CDeviceSim.h"
#include "DevicePersona.h"

namespace axistest {

class TrickledEventService {
public:
    using Clock = std::chrono::steady_clock;

    explicit TrickledEventService(std::chrono::milliseconds challengeFor = std::chrono::milliseconds(0))
        : m_challengeFor(challengeFor), m_thread([this] { Run(); }) {}
    ~TrickledEventService() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_thread.join();
        for (auto& feed : m_feeds) feed.first->Close();
    }
    TrickledEventService(const TrickledEventService&) = delete;
    TrickledEventService& operator=(const TrickledEventService&) = delete;

    devicesim::SimAnswer Route() {
        devicesim::SimAnswer route;
        route.auth = devicesim::AuthMode::None;
        route.respond = [this](const devicesim::SimRequest& request) {
            const bool challenge = m_challengeFor.count() > 0 && !request.HasHeader("Authorization");
            devicesim::SimAnswer answer = challenge
                ? devicesim::MakeAnswer(401, "text/html", "")
                : devicesim::MakeAnswer(200, "application/soap+xml; charset=utf-8", "");
            if (challenge) {
                answer.headers.emplace_back("WWW-Authenticate",
                                            "Digest realm=\"AXIS_ACCC8E000000\", nonce=\"00112233445566778899\", "
                                            "qop=\"auth\"");
            }
            answer.stream = std::make_shared<devicesim::CStreamFeed>();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_feeds.emplace_back(answer.stream, challenge ? Clock::now() + m_challengeFor : Clock::time_point::max());
            return answer;
        };
        return route;
    }

private:
    void Run() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop) return;
                for (auto& feed : m_feeds) {
                    if (Clock::now() < feed.second) {
                        feed.first->Push(" ");
                    } else {
                        feed.first->Close();
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    const std::chrono::milliseconds m_challengeFor;
    std::mutex m_mutex;  // guards the two below
    bool m_stop = false;
    std::vector<std::pair<std::shared_ptr<devicesim::CStreamFeed>, Clock::time_point>> m_feeds;
    std::thread m_thread;
};

}  // namespace axistest
