// Runs a body in a loop on a thread of its own, beside what the test's own thread does, until Stop or
// the object goes away. Rounds counts the finished passes, so a test can insist the two really overlapped.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class RepeatOnThread {
public:
    template <typename Fn>
    explicit RepeatOnThread(Fn body)
        : m_thread([this, body] {
              while (!m_stop.load()) {
                  body();
                  ++m_rounds;
              }
          }) {}
    ~RepeatOnThread() { Stop(); }
    RepeatOnThread(const RepeatOnThread&) = delete;
    RepeatOnThread& operator=(const RepeatOnThread&) = delete;
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    uint64_t Rounds() const { return m_rounds.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_rounds{0};
    std::thread m_thread;  // last: it starts once the counters exist
};
