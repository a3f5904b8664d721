// Host callback registrations as the device stores them, and the error-log sink that the device hands
// on to the objects that log.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "NCDecoderAnalyticsApi.h"  // NCClbkRecord, NCErrorLogSink and NullErrorLogClbk: shared with the host

// Do-nothing defaults of the video and audio/metadata registrations.
uint32_t NC_STDCALL NullVideoClbk(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*,
                                  int32_t, uintptr_t);
uint32_t NC_STDCALL NullDataClbk(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                 uintptr_t);

// How the plug-in itself logs (not through NCErrorLogSink::Write, which the host's objects use): a text
// written inside a locked export on the host's thread reaches the host once the device mutex is released,
// so the host may call back into the device from its log.
void NCWriteErrorLog(const NCErrorLogSink& sink, const std::string& message, int32_t level = 100);

// nullDefault is the record's do-nothing function (compared by address).
template <typename Fn>
NCClbkRecord MakeClbkRecord(Fn fn, const void* nullDefault, uintptr_t first, uintptr_t second) {
    NCClbkRecord r;
    r.function = reinterpret_cast<void*>(fn);
    r.first = first;
    r.second = second;
    r.set = fn != nullptr && r.function != nullDefault;
    return r;
}

// A registration that host threads replace (a new registration, a decoder or the analytics engine
// redirecting the path) while protocol-module threads call through it. A reader always gets one
// registration whole, never one's function with another's contexts; it takes no lock and allocates
// nothing (a sequence counter: readers retry while a store is under way or happened meanwhile).
class NCSharedClbkRecord {
public:
    explicit NCSharedClbkRecord(const NCClbkRecord& initial) { Store(initial); }
    NCSharedClbkRecord(const NCSharedClbkRecord&) = delete;
    NCSharedClbkRecord& operator=(const NCSharedClbkRecord&) = delete;

    void Store(const NCClbkRecord& r) {
        uint32_t seq = m_seq.load(std::memory_order_relaxed);
        // An odd count marks a store under way; stores from two host threads take turns.
        while ((seq & 1u) != 0 ||
               !m_seq.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            if ((seq & 1u) != 0) {
                std::this_thread::yield();
                seq = m_seq.load(std::memory_order_relaxed);
            }
        }
        // Release stores: a reader that sees any new word also sees the odd count, and retries.
        m_function.store(r.function, std::memory_order_release);
        m_first.store(r.first, std::memory_order_release);
        m_second.store(r.second, std::memory_order_release);
        m_set.store(r.set, std::memory_order_release);
        m_seq.store(seq + 2, std::memory_order_release);
    }

    NCClbkRecord Load() const {
        for (;;) {
            const uint32_t before = m_seq.load(std::memory_order_acquire);
            if ((before & 1u) == 0) {
                NCClbkRecord r;
                r.function = m_function.load(std::memory_order_acquire);
                r.first = m_first.load(std::memory_order_acquire);
                r.second = m_second.load(std::memory_order_acquire);
                r.set = m_set.load(std::memory_order_acquire);
                if (m_seq.load(std::memory_order_relaxed) == before) return r;
            }
            std::this_thread::yield();
        }
    }

private:
    std::atomic<uint32_t> m_seq{0};
    std::atomic<void*> m_function{nullptr};
    std::atomic<uintptr_t> m_first{0};
    std::atomic<uintptr_t> m_second{0};
    std::atomic<bool> m_set{false};
};

NCClbkRecord DefaultVideoRecord();
NCClbkRecord DefaultDataRecord();

// A plain registration (function plus two contexts); called only while the function is not null.
template <typename Fn>
struct NCHostClbk {
    Fn function = nullptr;
    uintptr_t first = 0;
    uintptr_t second = 0;
};
