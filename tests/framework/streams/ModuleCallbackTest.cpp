// What the framework's stream callbacks owe the host's protocol modules, which call them from C code on
// their own threads: a model operation that throws inside them does not unwind into the module, a frame
// whose metadata or key-frame test failed still reaches the host, and a host that registers its alarm,
// auxiliary, dome-data or configuration callbacks again while notices flow never gets one registration's
// function with another's contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CNetworkCamera.h"

namespace {

// The static module callbacks get this object as their context and reach the two overrides through
// virtual calls. Both switches start off, so construction and setup run undisturbed.
class ThrowingCamera : public CNetworkCamera {
public:
    ThrowingCamera() : CNetworkCamera(3, "root", "pass", 80, "10.0.0.5") {}
    bool throwInMetadata = false;
    bool throwInKeyFrame = false;
    NCResult HandleMetadataPacket(const uint8_t*, uint32_t, uint64_t, uint32_t, uint32_t) override {
        if (throwInMetadata) throw std::runtime_error("unreadable packet");
        return ENC_SUCCESSFUL;
    }
    // With its switch off the base class does the real test, which the metadata row needs for its
    // expected key flag of 1. The exception differs in type from the metadata one: a handler
    // written for std::runtime_error alone would let std::bad_alloc through.
    int32_t IsKeyFrame(const uint8_t* data, uint32_t length, NCFrameInfo* info) override {
        if (throwInKeyFrame) throw std::bad_alloc();
        return CNetworkCamera::IsKeyFrame(data, length, info);
    }
};

struct Delivered {
    int frames = 0;
    int32_t keyFlag = 0;
    uint32_t codec = 0;
};

// The values are copied out during the call because info may not outlive it; in the module frame
// row it points to a local variable of the lambda.
uint32_t NC_STDCALL OnVideo(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo* info, int32_t,
                            uintptr_t first) {
    auto* d = reinterpret_cast<Delivered*>(first);
    ++d->frames;
    d->keyFlag = info->keyFlag;
    d->codec = info->codec;
    return 0;
}

// Each row names one static callback, the failure armed for it, what the module gets as its answer
// and what the host sees. The key flag is compared only if the row expects a frame.
struct Case {
    const char* name;
    bool throwInMetadata;
    bool throwInKeyFrame;
    std::function<uint32_t(ThrowingCamera&, const std::vector<uint8_t>&)> call;
    uint32_t answer;
    int frames;       // frames the host receives
    int32_t keyFlag;  // key flag of the delivered frame
};

TEST(CallbackExceptions, NothingThrownIntoTheModuleAndFramesStillArrive) {
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'x', 'y', 0xFF, 0xD9};
    const std::vector<Case> cases = {
        {"metadata packet of a JPEG frame", true, false,
         [](ThrowingCamera& c, const std::vector<uint8_t>& f) {
             return CNetworkCamera::ProtStreamDataClbk(f.data(), static_cast<uint32_t>(f.size()), 0, 1, &c, 8);
         },
         1, 1, 1},
        {"key-frame test of a JPEG frame", false, true,
         [](ThrowingCamera& c, const std::vector<uint8_t>& f) {
             // The frame still arrives when the key-frame test throws, with the flag left at -1
             // and the module answered 1 as for a delivered frame.
             return CNetworkCamera::ProtStreamDataClbk(f.data(), static_cast<uint32_t>(f.size()), 0, 0, &c, 8);
         },
         1, 1, -1},
        {"key-frame test of a module frame", false, true,
         [](ThrowingCamera& c, const std::vector<uint8_t>& f) {
             NCFrameInfo info{};
             info.keyFlag = -1;
             info.codec = 8;
             return CNetworkCamera::ProtVideoClbk(f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0, &info, 0, &c);
         },
         1, 1, -1},
        {"stream metadata packet", true, false,
         [](ThrowingCamera& c, const std::vector<uint8_t>& f) {
             // This packet carries no frame for the host, so there is nothing to deliver in spite
             // of the failure. The exception shows up as an error code instead, and the delivery
             // count stays at 0.
             return CNetworkCamera::ProtMetaDataClbk(f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0, &c);
         },
         ENC_INTERNAL_ERROR, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThrowingCamera camera;
        Delivered delivered;
        camera.SetVideoClbk(MakeClbkRecord(&OnVideo, reinterpret_cast<const void*>(&NullVideoClbk),
                                           reinterpret_cast<uintptr_t>(&delivered), 0));
        camera.SetCodec(8, 0);
        // The failures are armed after the callback and codec are set, so that only the call under
        // test can run into them.
        camera.throwInMetadata = c.throwInMetadata;
        camera.throwInKeyFrame = c.throwInKeyFrame;
        uint32_t answer = 0;
        // If an exception escaped, the assignment would not happen and answer would keep its 0,
        // which also fails the comparison with the 1 that the frame rows expect.
        EXPECT_NO_THROW(answer = c.call(camera, jpeg));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(delivered.frames, c.frames);
        if (c.frames > 0) {
            EXPECT_EQ(delivered.keyFlag, c.keyFlag);
            EXPECT_EQ(delivered.codec, 8u);
        }
    }
}

// Two host registrations; each function knows the contexts it was registered with.
struct Registration {
    uintptr_t first;
    uintptr_t second;
};
// All four words differ, so a function paired with the other registration's contexts is noticed,
// and so is one that gets its own two words swapped.
Registration g_a{0xA1, 0xA2};
Registration g_b{0xB1, 0xB2};
std::atomic<int> g_notices{0};
std::atomic<int> g_foreign{0};

// The arguments come in the order the host callbacks receive them, the second context at the front
// and the first at the end. A notice counts as foreign once, even if both words are wrong.
void Check(const Registration& r, uintptr_t second, uintptr_t first) {
    ++g_notices;
    if (second != r.second || first != r.first) ++g_foreign;
}
// Each function compares against the registration it belongs to, not against the one the main
// thread set last. The check therefore needs no agreement between the threads about which
// registration is current.
uint32_t NC_STDCALL AlarmA(uintptr_t s, uint32_t, uint32_t, const char*, uint32_t, uint32_t, uintptr_t f) {
    Check(g_a, s, f);
    return 0;
}
uint32_t NC_STDCALL AlarmB(uintptr_t s, uint32_t, uint32_t, const char*, uint32_t, uint32_t, uintptr_t f) {
    Check(g_b, s, f);
    return 0;
}
uint32_t NC_STDCALL StateA(uintptr_t s, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t f) {
    Check(g_a, s, f);
    return 0;
}
uint32_t NC_STDCALL StateB(uintptr_t s, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t f) {
    Check(g_b, s, f);
    return 0;
}
uint32_t NC_STDCALL AuxA(uintptr_t s, uint32_t, uint32_t, const char*, uint32_t, uintptr_t f) {
    Check(g_a, s, f);
    return 0;
}
uint32_t NC_STDCALL AuxB(uintptr_t s, uint32_t, uint32_t, const char*, uint32_t, uintptr_t f) {
    Check(g_b, s, f);
    return 0;
}
uint32_t NC_STDCALL AuxStateA(uintptr_t s, uint32_t, uint32_t, uintptr_t f) {
    Check(g_a, s, f);
    return 0;
}
uint32_t NC_STDCALL AuxStateB(uintptr_t s, uint32_t, uint32_t, uintptr_t f) {
    Check(g_b, s, f);
    return 0;
}
uint32_t NC_STDCALL DomeA(uintptr_t s, uintptr_t, uintptr_t f) {
    Check(g_a, s, f);
    return 0;
}
uint32_t NC_STDCALL DomeB(uintptr_t s, uintptr_t, uintptr_t f) {
    Check(g_b, s, f);
    return 0;
}
uint32_t NC_STDCALL ConfigA(uintptr_t s, const char*, uintptr_t f) {
    Check(g_a, s, f);
    return 0;
}
uint32_t NC_STDCALL ConfigB(uintptr_t s, const char*, uintptr_t f) {
    Check(g_b, s, f);
    return 0;
}

// One thread raises notices as a module would while this one keeps swapping the registrations. A
// function and contexts read from two different registrations would show up as a foreign notice.
TEST(CallbackRegistration, ReRegisteringWhileNoticesFlowKeepsFunctionAndContextsTogether) {
    CNetworkCamera device(5, "root", "pass", 80, "10.0.0.5");
    // Registration A is in place before the thread starts, so even the first notices find a host
    // function.
    device.SetAlarmClbk(&AlarmA, &StateA, g_a.first, g_a.second);
    device.SetAuxClbk(&AuxA, &AuxStateA, g_a.first, g_a.second);
    device.SetDomeDataClbk(&DomeA, g_a.first, g_a.second);
    device.SetConfigChangedClbk(&ConfigA, g_a.first, g_a.second);
    // Clearing the counters after the first registration and before the thread starts limits them
    // to the concurrent phase.
    g_notices = 0;
    g_foreign = 0;
    std::atomic<bool> done{false};
    std::thread module([&] {
        // What a protocol module's thread raises: presence and state of one alarm and one output.
        for (int i = 0; i < 20000; ++i) {
            // Each round registers alarm 9, sets its state and removes it again, so the next round
            // begins with the entry absent and has a new presence to tell.
            CNetworkCamera::ProtAlarmClbk(9, 1, "Input 1", 0, ENC_ALARM_DIGITAL_INPUT, &device);
            // State callbacks take the state first and the key second, the reverse of the presence
            // callbacks. The state follows the lowest bit of i: 0, 1, 0 and so on.
            CNetworkCamera::ProtAlarmStateClbk(static_cast<uint32_t>(i & 1), 9, 0, 0, 0, &device);
            CNetworkCamera::ProtAlarmClbk(9, 0, nullptr, 0, 0, &device);
            CNetworkCamera::ProtAuxEventClbk(2, 1, "Siren", 0, &device);
            // Here 1 is the state and 2 the key of the output registered in the line before.
            CNetworkCamera::ProtAuxStateClbk(1, 2, &device);
            CNetworkCamera::ProtAuxEventClbk(2, 0, nullptr, 0, &device);
            CNetworkCamera::ProtDomeDataClbk(7, &device);
            CNetworkCamera::ProtConfigChangedClbk("sig", &device);
        }
        done = true;
    });
    // Re-registering goes on until the module thread has finished, so the two overlap for as long
    // as notices are raised. Even passes set A and odd passes set B.
    for (int i = 0; !done.load(); ++i) {
        const bool a = (i & 1) == 0;
        const Registration& r = a ? g_a : g_b;
        // Functions and contexts change in a single call. Setting them separately would open a gap
        // in which a notice could see half of each.
        device.SetAlarmClbk(a ? &AlarmA : &AlarmB, a ? &StateA : &StateB, r.first, r.second);
        device.SetAuxClbk(a ? &AuxA : &AuxB, a ? &AuxStateA : &AuxStateB, r.first, r.second);
        device.SetDomeDataClbk(a ? &DomeA : &DomeB, r.first, r.second);
        device.SetConfigChangedClbk(a ? &ConfigA : &ConfigB, r.first, r.second);
    }
    // The thread holds a pointer to device and references to locals, so it must end before they
    // leave scope and before the counters are judged.
    module.join();
    // Without any notice, the zero foreign ones below would say nothing.
    EXPECT_GT(g_notices.load(), 0);
    EXPECT_EQ(g_foreign.load(), 0) << "a notice carried another registration's contexts";
}

}  // namespace
