// Runs each fuzz input on a thread with the 256 KiB stack of the device's worker threads (the monitor
// thread, the firmware upload), so that a parser that recurses or keeps large locals there overflows
// here too. One thread lives for the whole run; a failed check or a sanitizer report on it ends the
// process as on the main thread, and libFuzzer keeps the input.
#pragma once

#include <pthread.h>

#include <cstdlib>
#include <functional>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace fuzzstack {

constexpr size_t kWorkerStackSize = 0x40000;

class CSmallStackRunner {
public:
    static CSmallStackRunner& Instance() {
        static CSmallStackRunner runner;
        return runner;
    }
    CSmallStackRunner(const CSmallStackRunner&) = delete;
    CSmallStackRunner& operator=(const CSmallStackRunner&) = delete;

    // Runs work on the small-stack thread and returns when it is done.
    void Run(const std::function<void()>& work) {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        m_work = &work;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_work == nullptr; });
    }

private:
    CSmallStackRunner() {
        boost::thread::attributes attributes;
        attributes.set_stack_size(kWorkerStackSize);
        m_thread = boost::thread(attributes, [this] { Loop(); });
    }
    // Static destruction at the end of the run: the thread is idle and ends at once.
    ~CSmallStackRunner() {
        {
            boost::mutex::scoped_lock lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void Loop() {
        // A run on any other stack would prove nothing about the workers' limit.
        pthread_attr_t attributes;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        if (size != kWorkerStackSize) std::abort();
        boost::unique_lock<boost::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_work != nullptr; });
            if (m_stop) return;
            (*m_work)();
            m_work = nullptr;
            m_changed.notify_all();
        }
    }

    boost::mutex m_mutex;  // guards the two fields below
    boost::condition_variable m_changed;
    const std::function<void()>* m_work = nullptr;  // input under way; null when idle
    bool m_stop = false;
    boost::thread m_thread;  // 256 KiB stack
};

inline void RunOnWorkerStack(const std::function<void()>& work) { CSmallStackRunner::Instance().Run(work); }

}  // namespace fuzzstack
