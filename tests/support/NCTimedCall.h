// Timing a host call that may never return: a test that deadlocks cannot be failed and torn down like
// a test, so the program ends there, saying which call it was.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace nchost {

// Runs fn on a thread of its own and answers how long it took, in seconds; ends the program when fn
// has not returned after hang.
inline double TimeCall(const std::string& what, const std::function<void()>& fn,
                       std::chrono::steady_clock::duration hang) {
    using Clock = std::chrono::steady_clock;
    auto done = std::make_shared<std::promise<double>>();
    std::future<double> took = done->get_future();
    std::thread call([fn, done] {
        const auto t0 = Clock::now();
        fn();
        done->set_value(std::chrono::duration<double>(Clock::now() - t0).count());
    });
    if (took.wait_for(hang) != std::future_status::ready) {
        call.detach();
        std::fprintf(stderr, "%s did not return within %lld s\n", what.c_str(),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(hang).count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Joined, so that no thread that used the libraries is still ending when the program exits.
    call.join();
    return took.get();
}

// Seconds of a duration, for bounds and messages.
inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits for pred, polling every millisecond; false when timeout passed first.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::steady_clock::duration timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace nchost
