// The device's attachment for the host's decoders and analytics engine. Holds the host's factories and
// the objects they made; splices them in front of the host's video and metadata callbacks.
//
// Threads: the control calls (factories, start, stop, RefreshAnalytics) come from host threads and are
// serialised by the attachment's mutex; the hooks run on the protocol modules' threads and the tick on
// the monitor thread, neither of which takes that mutex. A hook reaches its decoder or the engine only
// through its slot: it counts itself in, reads the slot's published object and counts itself out. A
// stop first takes the object out of the slot and then waits until nobody is counted in, so a hook never
// runs into an object being stopped or released and never hands one a frame or document after its Stop.
// The tick takes the decoders the same way, but the engine through a counted reference (Engine()): the
// engine is ticked whenever it exists, started or not, and a tick may overlap StopAnalytics. The hooks'
// context is the slot, which lives as long as the attachment, so a frame that read the callback record
// just before a stop still finds valid memory and simply passes on. Nothing on the frame path allocates
// or locks. Owned (embedded) by its device.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include <boost/thread/mutex.hpp>

#include "NCDecoderAnalyticsApi.h"
#include "NCCallbacks.h"
#include "NCStreamSettings.h"

class CNetworkCamera;

class CNC_DecoderAndAnalytics {
public:
    explicit CNC_DecoderAndAnalytics(CNetworkCamera* owner) : m_owner(owner) {}
    virtual ~CNC_DecoderAndAnalytics();
    CNC_DecoderAndAnalytics(const CNC_DecoderAndAnalytics&) = delete;
    CNC_DecoderAndAnalytics& operator=(const CNC_DecoderAndAnalytics&) = delete;

    void SetDecoderFactory(std::shared_ptr<INC_CameraDecoderFactory> factory);
    void SetAnalyticsFactory(std::shared_ptr<INC_CameraAnalyticsFactory> factory);

    // Run by UpdateData: takes a copy of the device's log sink and makes the engine once a factory is set.
    void RefreshAnalytics(uint8_t aiEnabled);

    // A decoder for channel 0 to 3 in front of the host's video callback. False without a factory, for a
    // channel out of range or already decoded, or when the factory makes nothing.
    bool StartVideoDecoding(uint32_t channel, uintptr_t word);
    // Stops the decoder with that id and takes its hook out of the video callback chain. Waits for the
    // decoder's frames and tick under way; a decoder must not stop itself from inside them.
    bool StopVideoDecoding(uint32_t id);
    // The engine in front of the host's metadata callback; false without an engine or while it runs.
    bool StartAnalytics(uintptr_t word);
    // Waits for the engine's metadata calls under way, like StopVideoDecoding.
    bool StopAnalytics();

    // Monitor pass, 5-second block: ticks the engine, then every decoder.
    void DecoderAnalyticsTick();

    // A counted reference to the engine, or empty. Lock-free: the engine, once made, stays until the
    // attachment goes away.
    std::shared_ptr<INC_CameraAnalytics> Engine() const;

    // Handed to the host's objects, which may read it on their own threads.
    const NCErrorLogSink& LogSink() const { return m_logSink; }

    // The hooks installed into the device's callback records (host callback forms; first context is
    // the decoder's or the engine's slot).
    static uint32_t NC_STDCALL DecoderVideoHook(uintptr_t second, const uint8_t* data, uint32_t length,
                                                uintptr_t moduleWord, uint64_t time, NCFrameInfo* info,
                                                int32_t streamIndex, uintptr_t first);
    static uint32_t NC_STDCALL AnalyticsMetadataHook(uintptr_t second, const char* text, uint32_t length,
                                                     uint64_t time, uint32_t word, uint32_t kind, uintptr_t first);

private:
    // Where a hook finds its object and the record it passes every call on to.
    template <typename T>
    struct HookSlot {
        explicit HookSlot(const NCClbkRecord& initialNext) : next(initialNext) {}
        std::atomic<T*> active{nullptr};  // set after the object's Start, cleared before its Stop
        std::atomic<uint32_t> users{0};   // hooks and ticks that may be using active
        NCSharedClbkRecord next;          // the record that was current when the hook went in
    };
    struct DecoderSlot : HookSlot<INC_CameraDecoder> {
        DecoderSlot() : HookSlot(DefaultVideoRecord()) {}
        std::shared_ptr<INC_CameraDecoder> decoder;  // the owning reference; under m_mutex
    };
    using EngineSlot = HookSlot<INC_CameraAnalytics>;

    // Counts the caller in on a slot for as long as it lives; Object() is what it may call, or null.
    template <typename T>
    class SlotUse {
    public:
        explicit SlotUse(HookSlot<T>& slot);
        ~SlotUse() { m_slot.users.fetch_sub(1, std::memory_order_release); }
        SlotUse(const SlotUse&) = delete;
        SlotUse& operator=(const SlotUse&) = delete;
        T* Object() const { return m_object; }

    private:
        HookSlot<T>& m_slot;
        T* m_object;
    };

    // Takes the slot's object away from hooks and ticks and waits for those still using it.
    template <typename T>
    static void Retire(HookSlot<T>& slot);

    // Takes a decoder's hook out of the video chain, wherever in the chain it is.
    void UnlinkDecoder(DecoderSlot& slot);
    // Takes the engine's hook out of the metadata path, unless the host has replaced it there.
    void UnlinkEngine();
    static bool IsHookOf(const NCClbkRecord& record, void* hook, const void* slot);

    boost::mutex m_mutex;  // control calls; never held by the hooks or the tick
    std::shared_ptr<INC_CameraDecoderFactory> m_decoderFactory;
    std::shared_ptr<INC_CameraAnalyticsFactory> m_analyticsFactory;
    std::array<DecoderSlot, kNCStreamCount> m_decoders;
    std::shared_ptr<INC_CameraAnalytics> m_engine;  // written once, before m_engineMade is set
    std::atomic<bool> m_engineMade{false};
    EngineSlot m_engineSlot{DefaultDataRecord()};
    CNetworkCamera* m_owner;  // the device that embeds this attachment
    NCErrorLogSink m_logSink;
    uint32_t m_version = 1;
    bool m_analyticsRunning = false;  // the engine's hook went into the metadata chain; under m_mutex
};
