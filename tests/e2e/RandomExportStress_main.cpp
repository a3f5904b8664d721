// Many host threads calling random exports of a few devices at once, as a busy host would: the plug-in
// loaded through dlopen, each device against a simulated device of its own (a camera in event mode with
// a metadata callback, a camera in polling mode with I/O and motion on, a dome and a speaker), module
// threads delivering frames, metadata, alarms and auxiliary events into whatever instances are alive.
// At the end one thread quits every device.
//
// With --call-back the host also calls back from its notices, as the README allows: a share of the
// notices, on whatever thread they come, calls a random export of the device they belong to (at most
// two calls deep on one thread; a state notice calls none that may wait for a thread switching a
// state of the same table); a notice that a thread of the device's own hands over (its monitor
// thread, a firmware upload, the speaker's keep-alive) may Quit the device instead, and a host thread
// now and then quits one. A quit device is replaced by a new one on the same simulated device. No call
// reaches a device once its Quit has begun: every call of the tool on a device is counted, and a Quit is
// made only while none runs (one from a notice gives up rather than wait). The module threads then
// deliver only into running instances, as a real module does.
//
// Whatever the mode, a notice that arrives after the device's Quit returned is a fault, and so is one
// after a stop returned and before a restart began (a stop made while none ran): after DeviceDisconnect
// until any Connect, UpdateData or DeviceConnect of the device, a notice of its monitor pass (a thread
// that stopped the device from its own notice finishes its step and is not counted) and, in the
// call-back mode, one from a module delivery begun after the return; after Disconnect of a channel
// until an UpdateData, a DeviceConnect or a Connect of that channel, in the call-back mode, a video
// frame of that channel's stream from a delivery begun after the return.
//
// It passes when nothing hangs, the modules saw no fault and the plug-in's threads have all ended after
// the last Quit; under the sanitizers, when they stay quiet as well (exit code 1 otherwise). A watchdog
// ends the run with exit code 3 when one call takes longer than the bound, naming the export, the
// device, the thread and the notice it was made from, and listing every call in flight; a SIGPIPE ends
// it with exit code 4.
//
//   nc-random-export-stress [--seconds S] [--threads N] [--seed X] [--call-limit S] [--call-back] [--trace]
//
// The seed is printed first; the same seed draws the same sequence of calls on each host thread (the
// interleaving is the scheduler's, and the notices' draws depend on it).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AxisPersonas.h"
#include "CDeviceSim.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"

using namespace devicesim;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    double seconds = 3;
    unsigned threads = 6;
    uint64_t seed = 0;
    bool seedGiven = false;
    double callLimit = 30;  // a device request may take up to 20 s by itself
    bool callBack = false;  // notices call exports back
    bool trace = false;     // each call to stderr before it is made
};

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace") {
            o->trace = true;
            continue;
        }
        if (a == "--call-back") {
            o->callBack = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        char* end = nullptr;
        if (a == "--seconds") {
            o->seconds = std::strtod(v, &end);
        } else if (a == "--threads") {
            o->threads = static_cast<unsigned>(std::strtoul(v, &end, 10));
        } else if (a == "--seed") {
            o->seed = std::strtoull(v, &end, 10);
            o->seedGiven = true;
        } else if (a == "--call-limit") {
            o->callLimit = std::strtod(v, &end);
        } else {
            return false;
        }
        if (end == v || *end != '\0') return false;
    }
    return o->seconds > 0 && o->threads > 0 && o->threads <= 64 && o->callLimit > 0;
}

Options g_options;
const nchost::PluginExports* g_api = nullptr;

using Rng = std::mt19937_64;

uint32_t Pick(Rng& rng, uint32_t n) {
    return static_cast<uint32_t>(std::uniform_int_distribution<uint32_t>(0, n - 1)(rng));
}
template <typename T, size_t N>
const T& PickOf(Rng& rng, const T (&items)[N]) {
    return items[Pick(rng, N)];
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- Notices and the threads they come on ----

enum Notice : int {
    kVideo,
    kAudio,
    kMetadata,
    kAlarm,
    kAlarmState,
    kAuxEvent,
    kAuxState,
    kDomeData,
    kConfigChanged,
    kFwUpload,
    kImport,
    kErrorLog,
    kNoticeCount
};
const char* const kNoticeNames[kNoticeCount] = {"video",         "audio",    "metadata",   "alarm",
                                                "alarm-state",   "auxiliary", "auxiliary-state", "dome-data",
                                                "configuration", "firmware-upload", "import", "error-log"};
const char* Article(int notice) {
    switch (notice) {
        case kAudio: case kAlarm: case kAlarmState: case kAuxEvent: case kAuxState: case kImport: case kErrorLog:
            return "an";
        default:
            return "a";
    }
}
// Per mille of the notices of each kind that call back: frames come hundreds a second, state notices
// a few. The few notices of the devices' own threads call back three times as often, and a quarter of
// those that may quit the device do.
const uint32_t kCallBackPerMille[kNoticeCount] = {15, 15, 100, 300, 300, 300, 300, 100, 300, 300, 300, 40};
constexpr uint32_t kDeviceThreadFactor = 3;
constexpr uint32_t kQuitOneIn = 4;
// One in this many of those that call back then stay in the notice a while (up to 300 ms), as a slow
// host does: the device's other threads and the host's calls go on meanwhile.
constexpr uint32_t kLingerOneIn = 4;

// Every thread the tool does not start is one of the plug-in's own (monitor, keep-alive, firmware).
enum Role : int { kDeviceThread, kHostThread, kModuleThread, kMainThread };
const char* const kRoleNames[] = {"device thread", "host thread", "module thread", "main thread"};

thread_local int t_role = kDeviceThread;
thread_local unsigned t_number = 0;       // host and module threads: their number
thread_local int t_depth = 0;             // exports the tool is calling on this thread
thread_local int t_frames = 0;            // stamped calls under way on this thread (deliveries too)
thread_local uint64_t t_deliveryStart = 0;  // module threads: the sequence at which the delivery began
thread_local bool t_firmware = false;     // this device thread has reported firmware progress

std::atomic<uint64_t> g_sequence{0};
uint64_t Tick() { return ++g_sequence; }

struct Counters {
    std::atomic<uint64_t> notices[kNoticeCount] = {};
    std::atomic<uint64_t> bytes{0}, quietStops{0}, noticesOnDeviceThreads{0}, callBacks{0}, callBacksOnDeviceThreads{0},
        quitsFromNotices{0},
        quitsFromHost{0}, quitsGivenUp{0}, newDevices{0};
};
Counters g_counters;

// Faults the tool sees itself; the first few are printed as they happen.
std::atomic<unsigned> g_faults{0};
void Fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fault(const char* format, ...) {
    if (g_faults++ >= 20) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "FAULT: %s (seed %llu)\n", text, static_cast<unsigned long long>(g_options.seed));
    std::fflush(stderr);
}

// Reads every byte of a text the plug-in hands over, so a sanitizer sees one that is already freed.
uint64_t Touch(const char* text, size_t length) {
    uint64_t sum = 0;
    for (size_t i = 0; text != nullptr && i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    return sum;
}
uint64_t Touch(const char* text) { return text ? Touch(text, std::strlen(text)) : 0; }

// ---- Devices and their lives ----

enum Model : int { kCamera = 0, kDome = 1, kSpeaker = 5 };
constexpr uint32_t kChannelSlots = 4;

enum LifeState : int { kLive, kQuitting, kGone };

// Calls of one kind that may start streams again.
struct Restarts {
    std::atomic<uint64_t> begun{0}, ended{0};
};

// A stop that returned: since when the device (or a channel) is quiet, until one of the restarts that
// concern it begins.
struct Quiet {
    Restarts* first = nullptr;
    Restarts* second = nullptr;  // may be null
    std::atomic<uint64_t> since{0};  // the sequence at the return; 0: none yet
    std::atomic<uint64_t> mark{0};   // Mark() by then

    uint64_t Mark() const { return first->begun.load() + (second ? second->begun.load() : 0); }
    bool Idle() const {
        return first->begun.load() == first->ended.load() &&
               (second == nullptr || second->begun.load() == second->ended.load());
    }
};

struct Device;

// One device object, from its createDevice to its Quit. Kept to the end of the run, so that a notice
// that comes late still names one.
struct Life {
    Device* device = nullptr;
    unsigned generation = 0;
    NCDeviceHandle handle = nullptr;
    std::atomic<int> users{0};  // calls of the tool under way on it
    std::atomic<int> state{kLive};
    std::atomic<bool> quitReturned{false};
    std::atomic<int> quitFrom{-1};         // the notice its Quit was called from; -1: a host thread's own call
    std::atomic<size_t> quitThread{0};     // the thread that quit it
    Restarts restarts;                    // Connect, UpdateData, DeviceConnect
    Restarts rebuilds;                    // UpdateData, DeviceConnect
    Restarts connects[kChannelSlots];     // Connect per channel
    Quiet all;                            // DeviceDisconnect: until any restart
    Quiet channel[kChannelSlots];         // Disconnect: until a rebuild or a Connect of that channel

    Life() {
        all.first = &restarts;
        for (uint32_t c = 0; c < kChannelSlots; ++c) {
            channel[c].first = &rebuilds;
            channel[c].second = &connects[c];
        }
    }
};

struct Device {
    const char* label;
    const char* personaName;
    int model;
    bool metadata;   // the host asks for stream metadata
    bool monitorIo;  // I/O and motion switched on
    int index = 0;
    std::unique_ptr<CDeviceSim> sim;
    std::atomic<Life*> life{nullptr};
    std::mutex replacing;                     // held while a new life is set up
    std::vector<std::unique_ptr<Life>> lives;  // changed under replacing
};

std::vector<std::unique_ptr<Device>> g_devices;

size_t ThisThread() { return std::hash<std::thread::id>()(std::this_thread::get_id()); }
std::atomic<bool> g_ending{false};  // the final Quits: no new device

// Device threads that stopped a life from its notice: the rest of their step may still report.
thread_local std::vector<const Life*> t_stopped;
bool StoppedHere(const Life& life) {
    return std::find(t_stopped.begin(), t_stopped.end(), &life) != t_stopped.end();
}

bool StillQuiet(const Quiet& q, uint64_t after) {
    const uint64_t since = q.since.load();
    return since != 0 && since < after && q.Mark() == q.mark.load();
}

// What each notice checks, whatever the mode.
void Observe(Life& life, int notice, int32_t streamIndex) {
    g_counters.notices[notice]++;
    if (t_role == kDeviceThread) g_counters.noticesOnDeviceThreads++;
    if (life.quitReturned.load()) {
        const int from = life.quitFrom.load();
        char how[96];
        if (from < 0) {
            std::snprintf(how, sizeof how, "a host thread");
        } else {
            std::snprintf(how, sizeof how, "%s %s notice on %s", Article(from), kNoticeNames[from],
                          life.quitThread.load() == ThisThread() ? "this thread" : "another device thread");
        }
        Fault("%s %s notice of the %s (device %u) on a %s after its Quit returned (called from %s)", Article(notice),
              kNoticeNames[notice], life.device->label, life.generation, kRoleNames[t_role], how);
    }
    // A notice inside a call of the tool is that call's: it may come after any stop.
    if (t_depth != 0 || notice == kFwUpload || notice == kErrorLog || notice == kImport) {
        if (notice == kFwUpload) t_firmware = true;
        return;
    }
    if (t_role == kDeviceThread) {
        if (t_firmware || life.device->model == kSpeaker || StoppedHere(life)) return;
        if (StillQuiet(life.all, UINT64_MAX))
            Fault("%s %s notice of the %s (device %u) from its monitor pass after DeviceDisconnect returned",
                  Article(notice), kNoticeNames[notice], life.device->label, life.generation);
    } else if (t_role == kModuleThread && g_options.callBack) {
        if (StillQuiet(life.all, t_deliveryStart)) {
            Fault("%s %s notice of the %s (device %u) from a module delivery begun after DeviceDisconnect "
                  "returned",
                  Article(notice), kNoticeNames[notice], life.device->label, life.generation);
        } else if (notice == kVideo && streamIndex >= 0 && streamIndex < static_cast<int32_t>(kChannelSlots) &&
                   StillQuiet(life.channel[streamIndex], t_deliveryStart)) {
            Fault("a video frame of stream %d of the %s (device %u) from a delivery begun after Disconnect(%d) "
                  "returned",
                  streamIndex, life.device->label, life.generation, streamIndex);
        }
    }
}

// ---- Watchdog: every call in flight is stamped, on every thread; one older than the bound ends the run ----

constexpr int kDepthShown = 4;
constexpr int kNestedCalls = 2;  // a notice calls back only while fewer calls than this run on its thread
constexpr size_t kSlotCount = 256;

enum SpecialCall : int { kQuitCall = -1, kDeliveryCall = -2, kNewDeviceCall = -3, kQuitWaitCall = -4 };

struct CallFrame {
    std::atomic<int64_t> startedNs{0};  // 0: no call at this depth
    std::atomic<int> action{0};         // index into kActions, or a SpecialCall
    std::atomic<int> device{-1};
    std::atomic<int> notice{-1};  // the notice the call is made from; for a delivery, what it delivers
    std::atomic<uintptr_t> context{0};  // a delivery: the context the plug-in registered on the instance
};

struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<int> role{kDeviceThread};
    std::atomic<unsigned> number{0};
    CallFrame frames[kDepthShown];
};

Slot g_slots[kSlotCount];
std::atomic<unsigned> g_deviceThreadsSeen{0};

struct SlotHold {
    Slot* slot = nullptr;
    ~SlotHold() {
        if (slot != nullptr) slot->taken = false;
    }
};
thread_local SlotHold t_slot;

// This thread's slot, taken on first use and given back when the thread ends; null when all are taken
// (the thread's calls then go unwatched).
Slot* MySlot() {
    if (t_slot.slot != nullptr) return t_slot.slot;
    for (Slot& s : g_slots) {
        bool free = false;
        if (!s.taken.compare_exchange_strong(free, true)) continue;
        s.role = t_role;
        s.number = t_role == kDeviceThread ? g_deviceThreadsSeen++ : t_number;
        t_slot.slot = &s;
        return &s;
    }
    return nullptr;
}

// Stamps a call for the watchdog; an export call also counts in t_depth, a module's delivery does not.
class CallScope {
public:
    CallScope(int action, int device, int notice, uintptr_t context = 0)
        : m_slot(MySlot()), m_level(t_frames++), m_export(action != kDeliveryCall) {
        if (m_slot != nullptr && m_level < kDepthShown) {
            CallFrame& f = m_slot->frames[m_level];
            f.action = action;
            f.device = device;
            f.notice = notice;
            f.context = context;
            f.startedNs = NowNs();
        }
        if (m_export) ++t_depth;
    }
    ~CallScope() {
        if (m_export) --t_depth;
        --t_frames;
        if (m_slot != nullptr && m_level < kDepthShown) m_slot->frames[m_level].startedNs = 0;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Slot* m_slot;
    int m_level;
    bool m_export;
};

// ---- Host callbacks: check, count, touch what they are handed, and in the call-back mode call back ----

void CallBackFrom(Life& life, int notice);

Life& From(uintptr_t first) { return *reinterpret_cast<Life*>(first); }

// Everything a notice does; the notice's own stamp keeps a notice that hangs by itself visible.
void Notice(Life& life, int notice, int32_t streamIndex, uint64_t bytes) {
    Observe(life, notice, streamIndex);
    g_counters.bytes += bytes;
    CallBackFrom(life, notice);
}

uint32_t NC_STDCALL OnVideo(uintptr_t, const uint8_t* data, uint32_t length, uintptr_t, uint64_t, NCFrameInfo* info,
                            int32_t streamIndex, uintptr_t first) {
    Notice(From(first), kVideo, streamIndex,
           Touch(reinterpret_cast<const char*>(data), length) + (info ? info->width : 0));
    return 0;
}
uint32_t NC_STDCALL OnAudio(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, NCAudioInfo*,
                            uintptr_t first) {
    Notice(From(first), kAudio, -1, 0);
    return 0;
}
uint32_t NC_STDCALL OnMetadata(uintptr_t, const char* text, uint32_t length, uint64_t, uint32_t, uint32_t,
                               uintptr_t first) {
    Notice(From(first), kMetadata, -1, Touch(text, length));
    return 0;
}
uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t, uint32_t, const char* text, uint32_t, uint32_t, uintptr_t first) {
    Notice(From(first), kAlarm, -1, Touch(text));
    return 0;
}
uint32_t NC_STDCALL OnAlarmState(uintptr_t, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t,
                                 uintptr_t first) {
    Notice(From(first), kAlarmState, -1, 0);
    return 0;
}
uint32_t NC_STDCALL OnAuxEvent(uintptr_t, uint32_t, uint32_t, const char* text, uint32_t, uintptr_t first) {
    Notice(From(first), kAuxEvent, -1, Touch(text));
    return 0;
}
uint32_t NC_STDCALL OnAuxState(uintptr_t, uint32_t, uint32_t, uintptr_t first) {
    Notice(From(first), kAuxState, -1, 0);
    return 0;
}
uint32_t NC_STDCALL OnDomeData(uintptr_t, uintptr_t, uintptr_t first) {
    Notice(From(first), kDomeData, -1, 0);
    return 0;
}
uint32_t NC_STDCALL OnConfigChanged(uintptr_t, const char* text, uintptr_t first) {
    Notice(From(first), kConfigChanged, -1, Touch(text));
    return 0;
}
uint32_t NC_STDCALL OnFwUpload(uintptr_t, uint32_t, uintptr_t first) {
    Notice(From(first), kFwUpload, -1, 0);
    return 0;
}
uint32_t NC_STDCALL OnImport(uintptr_t, uint32_t, uint32_t, const char* text, uintptr_t first) {
    Notice(From(first), kImport, -1, Touch(text));
    return 0;
}
uint32_t NC_STDCALL OnErrorLog(const char* text, int32_t length, int32_t, void* context) {
    Notice(*static_cast<Life*>(context), kErrorLog, -1, Touch(text, length > 0 ? static_cast<size_t>(length) : 0));
    return 0;
}

void RegisterCallbacks(Life& life, bool metadata) {
    const nchost::PluginExports& api = *g_api;
    const NCDeviceHandle d = life.handle;
    const uintptr_t first = reinterpret_cast<uintptr_t>(&life);
    const uintptr_t second = first ^ 1u;
    api.SetVideoClbk(&OnVideo, first, second, d);
    api.SetAudioClbk(&OnAudio, first, second, d);
    api.SetMetaDataClbk(metadata ? &OnMetadata : nullptr, first, second, d);
    api.SetAlarmClbk(&OnAlarm, &OnAlarmState, first, second, d);
    api.SetAuxClbk(&OnAuxEvent, &OnAuxState, first, second, d);
    api.SetDomeDataClbk(&OnDomeData, first, second, d);
    api.SetConfigChangedClbk(&OnConfigChanged, first, second, d);
    api.SetFwUploadClbk(&OnFwUpload, first, second, d);
    api.SetDisconnectClbk(nullptr, first, second, d);
    api.SetErrorLogClbk(&OnErrorLog, &life, d);
    api.SetImportClbk(0, 0, 0, &OnImport, first, second, d);
}

// ---- Random exports ----

const char* const kResolutions[] = {"Camera Settings", "1280x720", "640x480", "Full", "Half", "Low", "1920x1080", "x"};
const char* const kTransports[] = {"RTSP", "RTSP/RTP over HTTP", "Web based", "Motion Jpeg", "RTP Multicast",
                                   "a transport name long enough to live on the heap, not in the string itself"};
const uint32_t kCodecs[] = {NC_CODEC_H264, NC_CODEC_JPEG, NC_CODEC_MPEG4, NC_CODEC_STREAM_PROFILE, 0};
const char* const kUrls[] = {"", "rtsp://example/stream", "a URL long enough to live on the heap rather than inline"};
const char* const kAudioChannels[] = {"1", "2", nullptr};
const char* const kCertificateFiles[] = {"", "/nonexistent/ca.pem"};
// Mostly plain HTTP, which the simulated devices speak; now and then HTTPS, which then fails at once.
const uint32_t kSecureWords[] = {0, 0, 0, 1};
const uint32_t kChannels[] = {0, 0, 1, 1, 2, 4};
const uint32_t kIndexes[] = {0, 0, 1, 1, 3, 4};
const uint32_t kAddInfos[] = {0, 1, 3, 15, 255};
const uint32_t kVideoChannels[] = {0, 0, 1, 65535};
const uint64_t kCapabilityMasks[] = {0, 1, 3, 0x70003};

// The channel of most calls: 0 and 1 carry streams; 4 is out of range on purpose.
uint32_t Channel(Rng& rng) { return PickOf(rng, kChannels); }
uint32_t Index(Rng& rng) { return PickOf(rng, kIndexes); }
// I/O and motion stay on for the polling camera; in the call-back mode they go off now and then too,
// which tears down what its monitor pass may be running.
uint32_t Switch(const Device& d, Rng& rng) {
    if (!d.monitorIo) return Pick(rng, 2);
    return g_options.callBack ? (Pick(rng, 4) != 0 ? 1 : 0) : 1;
}

// A call that may start streams again: counted, so that a notice after it is not taken for one after a
// stop. channel: Connect's; kRebuild for UpdateData and DeviceConnect.
constexpr uint32_t kRebuild = ~0u;
template <typename Call>
int32_t Restart(Life& life, uint32_t channel, Call call) {
    Restarts* kind = channel == kRebuild ? &life.rebuilds : channel < kChannelSlots ? &life.connects[channel] : nullptr;
    life.restarts.begun++;
    if (kind != nullptr) kind->begun++;
    const int32_t answer = call();
    if (kind != nullptr) kind->ended++;
    life.restarts.ended++;
    return answer;
}

// A stop that succeeded with no restart under way or begun meanwhile makes the device (or the channel)
// quiet until the next restart.
template <typename Call>
int32_t Stopping(Life& life, Quiet* quiet, Call call) {
    if (t_role == kDeviceThread && !StoppedHere(life)) t_stopped.push_back(&life);
    if (quiet == nullptr) return call();
    const uint64_t mark = quiet->Mark();
    const bool idle = quiet->Idle();
    const int32_t answer = call();
    if (answer == 0 && idle && quiet->Mark() == mark) {
        quiet->mark = mark;
        quiet->since = Tick();
        g_counters.quietStops++;
    }
    return answer;
}

// An export the host's list leaves untyped (its arguments carry C++ types or plain words).
template <typename Fn>
Fn As(nchost::UntypedExport fn) {
    return reinterpret_cast<Fn>(fn);
}

struct Action {
    const char* name;
    unsigned weight;
    void (*run)(Device& d, Life& life, Rng& rng);  // null: the Quit of the call-back mode
};

// The body may hold commas, so it is the variadic rest.
#define NC_ACTION(name, weight, ...)                         \
    {                                                        \
        name, weight, [](Device& d, Life& life, Rng& rng) {  \
            (void)rng;                                       \
            (void)d;                                         \
            (void)life;                                      \
            const nchost::PluginExports& api = *g_api;       \
            NCDeviceHandle h = life.handle;                  \
            (void)api;                                       \
            (void)h;                                         \
            __VA_ARGS__;                                     \
        }                                                    \
    }

const Action kActions[] = {
    // Identity and settings getters.
    NC_ACTION("GetId", 2, (void)api.GetId(h)),
    NC_ACTION("GetIP", 3, (void)api.GetIP(h)),
    NC_ACTION("GetIPAddr", 3, (void)Touch(api.GetIPAddr(h))),
    NC_ACTION("GetSigPort", 1, (void)api.GetSigPort(h)),
    NC_ACTION("GetUser", 1, (void)Touch(api.GetUser(h))),
    NC_ACTION("GetPwd", 1, (void)Touch(api.GetPwd(h))),
    NC_ACTION("GetMountingType", 1, (void)api.GetMountingType(h)),
    NC_ACTION("GetVideoChannelIdx", 1, { uint16_t c = 0; (void)api.GetVideoChannelIdx(&c, h); }),
    NC_ACTION("GetCodec", 2, (void)api.GetCodec(Index(rng), h)),
    NC_ACTION("GetWidth", 2, (void)api.GetWidth(Index(rng), h)),
    NC_ACTION("GetHeight", 2, (void)api.GetHeight(Index(rng), h)),
    NC_ACTION("GetAddInfo", 1, (void)api.GetAddInfo(Index(rng), h)),
    NC_ACTION("GetVideoPort", 1, (void)api.GetVideoPort(Index(rng), h)),
    NC_ACTION("GetDeviceInformation", 2, {
        char vendor[100], model[100], firmware[100], serial[100], description[2048];
        (void)api.GetDeviceInformation(vendor, model, firmware, serial, description, h);
    }),
    NC_ACTION("IsConnected", 2, (void)api.IsConnected(h, Channel(rng))),
    NC_ACTION("IsCamConnected", 2, (void)api.IsCamConnected(h)),
    // Setters. The protocol and URL getters hand back the stored text, which a concurrent setter of
    // the same field may free (the host must not overlap the two), so they are called but not read.
    NC_ACTION("SetCodec", 2, (void)api.SetCodec(PickOf(rng, kCodecs), Index(rng), h)),
    NC_ACTION("SetResolution", 3, (void)api.SetResolution(PickOf(rng, kResolutions), Index(rng), h)),
    NC_ACTION("SetProtocol", 2, (void)api.SetProtocol(PickOf(rng, kTransports), Index(rng), h)),
    NC_ACTION("GetProtocol", 1, (void)api.GetProtocol(Index(rng), h)),
    NC_ACTION("SetUrl", 1, (void)api.SetUrl(PickOf(rng, kUrls), Index(rng), h)),
    NC_ACTION("GetUrl", 1, (void)api.GetUrl(Index(rng), h)),
    NC_ACTION("SetAddInfo", 1, (void)api.SetAddInfo(PickOf(rng, kAddInfos), Index(rng), h)),
    NC_ACTION("SetVideoPort", 1, api.SetVideoPort(Pick(rng, 65536), Index(rng), h)),
    NC_ACTION("SetVideoChannel", 2, (void)api.SetVideoChannel(PickOf(rng, kVideoChannels), 0, h)),
    NC_ACTION("SetAudioChannel", 1, (void)api.SetAudioChannel(PickOf(rng, kAudioChannels), Pick(rng, 2), h)),
    NC_ACTION("SetMountingType", 1, (void)api.SetMountingType(Pick(rng, 4), h)),
    NC_ACTION("SetSecureConn", 1,
              (void)api.SetSecureConn(h, PickOf(rng, kSecureWords), PickOf(rng, kCertificateFiles))),
    NC_ACTION("SetMotionEnabled", 1, api.SetMotionEnabled(Switch(d, rng), h)),
    NC_ACTION("SetIOEnabled", 1, api.SetIOEnabled(Switch(d, rng), h)),
    NC_ACTION("SetAI_Enabled", 1, (void)api.SetAI_Enabled(Pick(rng, 2), h)),
    NC_ACTION("SetCapabilities", 1, api.SetCapabilities(0, PickOf(rng, kCapabilityMasks), 0, h)),
    NC_ACTION("RegisterCallbacks", 1, RegisterCallbacks(life, d.metadata)),
    // Connection.
    NC_ACTION("Connect", 4, {
        const uint32_t c = Channel(rng);
        (void)Restart(life, c, [&] { return api.Connect(h, c); });
    }),
    NC_ACTION("Disconnect", 3, {
        const uint32_t c = Channel(rng);
        (void)Stopping(life, c < kChannelSlots ? &life.channel[c] : nullptr, [&] { return api.Disconnect(h, c); });
    }),
    NC_ACTION("SetToDisconnect", 1, api.SetToDisconnect(h, Channel(rng))),
    NC_ACTION("UpdateData", 4, (void)Restart(life, kRebuild, [&] { return api.UpdateData(h); })),
    NC_ACTION("DeviceConnect", 1, (void)Restart(life, kRebuild, [&] { return api.DeviceConnect(h); })),
    NC_ACTION("DeviceSetToDisconnect", 1, api.DeviceSetToDisconnect(h)),
    NC_ACTION("DeviceDisconnect", 1, (void)Stopping(life, &life.all, [&] { return api.DeviceDisconnect(h); })),
    // Quit and a new device in its place; drawn by host threads in the call-back mode only.
    {"Quit", 1, nullptr},
    NC_ACTION("ForceKeyFrame", 2, (void)api.ForceKeyFrame(h, Channel(rng))),
    NC_ACTION("SendMsg", 1, (void)api.SendMsg("AXIS-FORCEKEY", 14, 0, 0, 0, h)),
    // PTZ.
    NC_ACTION("Move", 2, (void)api.Move(2 + Pick(rng, 4), Pick(rng, 101), h)),
    NC_ACTION("Zoom", 1, (void)api.Zoom(6 + Pick(rng, 2), Pick(rng, 101), h)),
    NC_ACTION("Stop", 1, (void)api.Stop(h)),
    NC_ACTION("StopPanTilt", 1, (void)api.StopPanTilt(h)),
    NC_ACTION("SetAutoIris", 1, (void)api.SetAutoIris(Pick(rng, 2), h)),
    NC_ACTION("IncIris", 1, (void)api.IncIris(10 + Pick(rng, 2), Pick(rng, 10), h)),
    NC_ACTION("SetAutoFocus", 1, (void)api.SetAutoFocus(Pick(rng, 2), h)),
    NC_ACTION("IncFocus", 1, (void)api.IncFocus(12 + Pick(rng, 2), Pick(rng, 10), h)),
    NC_ACTION("SavePreset", 1, (void)api.SavePreset(1 + Pick(rng, 3), h)),
    NC_ACTION("GoToPreset", 1, (void)api.GoToPreset(1 + Pick(rng, 3), h)),
    NC_ACTION("SetDomeAuxState", 1, (void)api.SetDomeAuxState(1 + Pick(rng, 2), Pick(rng, 2), h)),
    // I/O, talk and the optional operations.
    NC_ACTION("SetAuxValue", 2, (void)api.SetAuxValue(1 + Pick(rng, 3), Pick(rng, 2), h)),
    NC_ACTION("TalkTurnOnOff", 1, {
        uint32_t format[4] = {};  // the talk format is four words
        (void)api.TalkTurnOnOff(0, Pick(rng, 2), format, h);
    }),
    NC_ACTION("SendTalk", 1, {
        static const uint8_t kSilence[160] = {};
        (void)api.SendTalk(0, kSilence, sizeof kSilence, h);
    }),
    // Firmware: a first chunk of a small image, a further one (refused unless the upload asked for
    // it), or the abort request.
    NC_ACTION("FirmwareUpgrade", 1, {
        static const uint8_t kImage[2048] = {};
        switch (Pick(rng, 3)) {
            case 0: (void)api.FirmwareUpgrade(kImage, 1024, 2048, 0, 0, h); break;
            case 1: (void)api.FirmwareUpgrade(kImage, 1024, 2048, 1, 1, h); break;
            default: (void)api.FirmwareUpgrade(nullptr, 0, 0, 1, 0, h); break;
        }
    }),
    // The attachment's exports without host factories: nothing to decode or analyse, only their locks.
    NC_ACTION("StartVideoDecoding", 1,
              (void)As<bool (*)(uint32_t, uintptr_t, NCDeviceHandle)>(api.StartVideoDecoding)(Channel(rng), 0, h)),
    NC_ACTION("StopVideoDecoding", 1,
              (void)As<bool (*)(uint32_t, NCDeviceHandle)>(api.StopVideoDecoding)(Pick(rng, 4), h)),
    NC_ACTION("StartAnalytics", 1, (void)As<bool (*)(uintptr_t, NCDeviceHandle)>(api.StartAnalytics)(0, h)),
    NC_ACTION("StopAnalytics", 1, (void)As<bool (*)(NCDeviceHandle)>(api.StopAnalytics)(h)),
    NC_ACTION("SendJSON_Kolvane", 1, {
        char out[256];
        using SendJson = int32_t (*)(const char*, char*, uint32_t, NCDeviceHandle);
        (void)As<SendJson>(api.SendJSON_Kolvane)("{}", out, sizeof out, h);
    }),
    NC_ACTION("GetConfig_Kolvane", 1, {
        char out[256];
        (void)As<int32_t (*)(char*, uint32_t, NCDeviceHandle)>(api.GetConfig_Kolvane)(out, sizeof out, h);
    }),
    NC_ACTION("GetILocalView", 1, (void)api.GetILocalView(h)),
    NC_ACTION("PtzTour", 1, (void)api.PtzTour(0, 0, 0, h)),
    NC_ACTION("StartImport", 1, (void)api.StartImport(1, 0, 0, 1, 100, 0, h)),
    NC_ACTION("AbortImport", 1, (void)api.AbortImport(1, h)),
};

#undef NC_ACTION

constexpr size_t kActionCount = sizeof kActions / sizeof kActions[0];

// Draws an action by weight; the Quit only where allowed.
size_t DrawAction(Rng& rng, bool withQuit) {
    unsigned total = 0;
    for (const Action& a : kActions) total += (a.run != nullptr || withQuit) ? a.weight : 0;
    unsigned draw = Pick(rng, total);
    size_t a = 0;
    for (;; ++a) {
        const unsigned w = (kActions[a].run != nullptr || withQuit) ? kActions[a].weight : 0;
        if (draw < w) return a;
        draw -= w;
    }
}

// A state notice (an alarm's or a relay's) comes while other state changes of its table wait for it to
// return, so the host must not wait in it for a thread that may be switching one: none of the locked
// exports (the holder of the device mutex may be such a thread, and they stop or rebuild the streams and
// the monitor thread), nor the switches that stop the monitor pass's own work or rebuild its clients.
bool StateNoticeMayCall(size_t action) {
    static const char* const kNot[] = {"Connect",    "Disconnect",       "UpdateData",   "DeviceConnect",
                                       "DeviceDisconnect", "SetMotionEnabled", "SetIOEnabled", "SetSecureConn"};
    for (const char* name : kNot)
        if (std::strcmp(kActions[action].name, name) == 0) return false;
    return true;
}

// A module's notice may call every export drawn here, UpdateData rebuilding its own stream included
// (the old instance goes once the delivery has returned); Quit from it is drawn nowhere.
bool ModuleNoticeMayCall(size_t) { return true; }

const char* CallName(int action) {
    switch (action) {
        case kQuitCall: return "Quit";
        case kDeliveryCall: return "a module delivery";
        case kNewDeviceCall: return "createDevice and its set-up";
        case kQuitWaitCall: return "the wait before Quit for the tool's other calls on the device to end";
        default: return action >= 0 && static_cast<size_t>(action) < kActionCount ? kActions[action].name : "?";
    }
}

// The device whose object is at context (the plug-in registers the device itself on its instances); for
// the watchdog's report only, which ends the run.
// An address may come back for a later device object, so the devices' current lives are asked first.
const char* DeviceOf(uintptr_t context) {
    for (const auto& d : g_devices) {
        const Life* life = d->life.load();
        if (life != nullptr && reinterpret_cast<uintptr_t>(life->handle) == context) return d->label;
    }
    for (const auto& d : g_devices) {
        std::unique_lock<std::mutex> lock(d->replacing, std::try_to_lock);
        if (!lock.owns_lock()) continue;
        for (const auto& life : d->lives)
            if (reinterpret_cast<uintptr_t>(life->handle) == context) return d->label;
    }
    return "?";
}

class Watchdog {
public:
    Watchdog(double limitSeconds, uint64_t seed)
        : m_limitNs(static_cast<int64_t>(limitSeconds * 1e9)), m_seed(seed), m_thread([this] { Run(); }) {}
    ~Watchdog() {
        m_stop = true;
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static void Describe(const Slot& s, int level, char* out, size_t size) {
        const CallFrame& f = s.frames[level];
        const int action = f.action.load();
        const int dev = f.device.load();
        const int notice = f.notice.load();
        const char* device = dev >= 0 && static_cast<size_t>(dev) < g_devices.size() ? g_devices[dev]->label : "?";
        if (action == kDeliveryCall) {
            std::snprintf(out, size, "a module's %s delivery into the %s", notice >= 0 ? kNoticeNames[notice] : "?",
                          DeviceOf(f.context.load()));
        } else if (notice >= 0) {
            std::snprintf(out, size, "%s on the %s, called from %s %s notice", CallName(action), device,
                          Article(notice), kNoticeNames[notice]);
        } else {
            std::snprintf(out, size, "%s on the %s", CallName(action), device);
        }
    }
    static void Chain(const Slot& s, int64_t now, char* out, size_t size) {
        size_t used = 0;
        out[0] = '\0';
        for (int level = kDepthShown - 1; level >= 0; --level) {
            const int64_t started = s.frames[level].startedNs.load();
            if (started == 0) continue;
            char one[256];
            Describe(s, level, one, sizeof one);
            const int n = std::snprintf(out + used, size - used, "%s%s (%.1f s)", used == 0 ? "" : ", inside ", one,
                                        static_cast<double>(now - started) / 1e9);
            if (n < 0 || static_cast<size_t>(n) >= size - used) break;
            used += static_cast<size_t>(n);
        }
    }

    void Run() {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t now = NowNs();
            // Of the threads with a call past the bound, the one deepest in calls is named first: a call
            // made from a notice is more often the cause than the delivery or the call around it.
            const Slot* hung = nullptr;
            int hungDepth = 0;
            for (const Slot& s : g_slots) {
                if (!s.taken.load()) continue;
                bool late = false;
                int depth = 0;
                for (const CallFrame& f : s.frames) {
                    const int64_t started = f.startedNs.load();
                    if (started == 0) continue;
                    ++depth;
                    late = late || now - started >= m_limitNs;
                }
                if (late && depth > hungDepth) {
                    hung = &s;
                    hungDepth = depth;
                }
            }
            if (hung == nullptr) continue;
            char chain[2048];
            Chain(*hung, now, chain, sizeof chain);
            std::fprintf(stderr, "HANG: %s %u in %s; more than %.1f s (seed %llu)\n", kRoleNames[hung->role.load()],
                         hung->number.load(), chain, static_cast<double>(m_limitNs) / 1e9,
                         static_cast<unsigned long long>(m_seed));
            std::fprintf(stderr, "calls in flight:\n");
            for (const Slot& s : g_slots) {
                if (!s.taken.load() || s.frames[0].startedNs.load() == 0) continue;
                Chain(s, now, chain, sizeof chain);
                std::fprintf(stderr, "  %s %u: %s\n", kRoleNames[s.role.load()], s.number.load(), chain);
            }
            std::fflush(stderr);
            std::_Exit(3);
        }
    }

    const int64_t m_limitNs;
    const uint64_t m_seed;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// ---- The gate: no call of the tool reaches a device once its Quit has begun ----

// Counts a call on life; false once its Quit has begun.
bool Enter(Life& life) {
    life.users++;
    if (life.state.load() == kLive) return true;
    life.users--;
    return false;
}
void Leave(Life& life) { life.users--; }

// notice: the one Quit is called from, or -1.
void Quit(Life& life, int notice) {
    {
        CallScope scope(kQuitCall, life.device->index, notice);
        g_api->Quit(life.handle);
    }
    life.quitFrom = notice;
    life.quitThread = ThisThread();
    life.quitReturned = true;
    life.state = kGone;
}

// From a host thread, which holds nothing of the device: waits for the tool's calls on it to end.
bool QuitWhenIdle(Life& life) {
    int live = kLive;
    if (!life.state.compare_exchange_strong(live, kQuitting)) return false;
    {
        CallScope scope(kQuitWaitCall, life.device->index, -1);
        while (life.users.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Quit(life, -1);
    return true;
}

// From a notice of one of the device's own threads: gives up when any call of the tool runs on the
// device (that call may itself wait for this thread).
void QuitFromNotice(Life& life, int notice) {
    int live = kLive;
    if (!life.state.compare_exchange_strong(live, kQuitting)) return;
    if (life.users.load() != 0) {
        life.state = kLive;
        g_counters.quitsGivenUp++;
        return;
    }
    Quit(life, notice);
    g_counters.quitsFromNotices++;
}

Rng& ThreadRng() {
    static std::atomic<uint64_t> threads{0};
    thread_local Rng rng(g_options.seed ^ (0xD1B54A32D192ED03ull * (++threads + 7)));
    return rng;
}

void CallBackFrom(Life& life, int notice) {
    if (!g_options.callBack || t_depth >= kNestedCalls) return;
    Rng& rng = ThreadRng();
    const bool own = t_role == kDeviceThread;
    if (Pick(rng, 1000) >= kCallBackPerMille[notice] * (own ? kDeviceThreadFactor : 1)) return;
    if (own && t_depth == 0 && Pick(rng, kQuitOneIn) == 0) {
        QuitFromNotice(life, notice);
        return;
    }
    size_t a = DrawAction(rng, false);
    // Values documents, like state notices, come one at a time while others wait for their turn.
    const bool ordered = notice == kAlarmState || notice == kAuxState || notice == kMetadata;
    while ((ordered && !StateNoticeMayCall(a)) || (t_role == kModuleThread && !ModuleNoticeMayCall(a)))
        a = DrawAction(rng, false);
    if (!Enter(life)) return;
    g_counters.callBacks++;
    if (t_role == kDeviceThread) g_counters.callBacksOnDeviceThreads++;
    if (g_options.trace)
        std::fprintf(stderr, "%s: %s on %s from %s %s notice\n", kRoleNames[t_role], kActions[a].name,
                     life.device->label, Article(notice), kNoticeNames[notice]);
    {
        CallScope scope(static_cast<int>(a), life.device->index, notice);
        kActions[a].run(*life.device, life, rng);
    }
    Leave(life);
    if (own && Pick(rng, kLingerOneIn) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(Pick(rng, 300)));
}

// ---- Setting a device up ----

using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
std::atomic<uint32_t> g_nextId{1};

// Creates the device object of a new life and brings it up as a host would; answers Connect's result.
int32_t SetUp(Device& d, Life& life) {
    const nchost::PluginExports& api = *g_api;
    const CreateFn create[6] = {api.createDevice_0, api.createDevice_1, api.createDevice_2,
                                api.createDevice_3, api.createDevice_4, api.createDevice_5};
    CallScope scope(kNewDeviceCall, d.index, -1);
    life.handle = create[d.model](g_nextId++, "root", "pass", d.sim->Port(), "127.0.0.1");
    if (life.handle == nullptr) return -1;
    RegisterCallbacks(life, d.metadata);
    api.SetVideoChannel(0, 0, life.handle);
    api.SetCodec(NC_CODEC_H264, 0, life.handle);
    api.SetProtocol("RTSP", 0, life.handle);
    api.SetResolution("1280x720", 0, life.handle);
    api.SetCodec(NC_CODEC_JPEG, 1, life.handle);
    api.SetProtocol("Web based", 1, life.handle);
    api.SetResolution("640x480", 1, life.handle);
    if (d.monitorIo) {
        api.SetMotionEnabled(1, life.handle);
        api.SetIOEnabled(1, life.handle);
    }
    (void)Restart(life, kRebuild, [&] { return api.UpdateData(life.handle); });
    return Restart(life, 0, [&] { return api.Connect(life.handle, 0); });
}

// A new life in place of one that has quit; whoever finds the device gone and the set-up free does it.
void Replace(Device& d) {
    std::unique_lock<std::mutex> lock(d.replacing, std::try_to_lock);
    if (!lock.owns_lock() || g_ending.load()) return;
    Life* old = d.life.load();
    if (old->state.load() != kGone) return;
    d.lives.push_back(std::make_unique<Life>());
    Life& life = *d.lives.back();
    life.device = &d;
    life.generation = old->generation + 1;
    life.users = 1;  // nothing may quit it before it is set up
    if (SetUp(d, life) == -1) {
        Fault("no new %s from createDevice_%d", d.label, d.model);
        life.state = kGone;
    }
    life.users--;
    d.life = &life;
    g_counters.newDevices++;
}

// A host thread's call: on the device's current life, unless that one is quitting or gone. False when
// no call was made.
bool HostCall(Device& d, size_t a, Rng& rng) {
    Life* life = d.life.load();
    if (life->state.load() == kGone) {
        if (g_options.callBack) Replace(d);
        return false;
    }
    if (kActions[a].run == nullptr) {
        if (!QuitWhenIdle(*life)) return false;
        g_counters.quitsFromHost++;
        Replace(d);
        return true;
    }
    if (!Enter(*life)) return false;
    {
        CallScope scope(static_cast<int>(a), d.index, -1);
        kActions[a].run(d, *life, rng);
    }
    Leave(*life);
    return true;
}

// ---- Module deliveries: what a stream instance hands the plug-in while it lives ----

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Deliveries {
    std::vector<std::string> metadata;  // event messages (kind 3)
    std::vector<uint8_t> trigger = {0x0A, 0x03, 6, 'I', 'O', '0', ':', '1', ';'};  // single trigger record
    std::vector<uint8_t> frame = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};   // an H.264 IDR slice
};

void Deliver(nchost::FakeProtocolModule& module, const Deliveries& what, Rng& rng) {
    // The sequence before the pick: a notice of this delivery is the device's only when the instance ran
    // after that.
    t_deliveryStart = Tick();
    const std::vector<uintptr_t> handles = g_options.callBack ? module.RunningHandles() : module.LiveHandles();
    if (handles.empty()) return;
    const uintptr_t h = handles[Pick(rng, static_cast<uint32_t>(handles.size()))];
    const std::optional<nchost::FakeInstanceInfo> instance = module.Instance(h);
    if (!instance) return;
    const uint32_t kind = Pick(rng, 6);
    static const int kAs[6] = {kVideo, kMetadata, kMetadata, kAlarm, kAlarmState, kAuxEvent};
    CallScope scope(kDeliveryCall, -1, kAs[kind], reinterpret_cast<uintptr_t>(instance->registered.alarmContext));
    switch (kind) {
        case 0: {
            NCFrameInfo info{};
            info.keyFlag = -1;
            // The plain mode has always handed stream index 0; the call-back mode tells the instance's own,
            // which the checks after Disconnect need.
            const int32_t stream = g_options.callBack ? static_cast<int32_t>(instance->streamIndex) : 0;
            (void)module.DeliverVideo(h, what.frame.data(), static_cast<uint32_t>(what.frame.size()), &info, stream);
            break;
        }
        case 1: {
            const std::string& m = what.metadata[Pick(rng, static_cast<uint32_t>(what.metadata.size()))];
            (void)module.DeliverMetadata(h, reinterpret_cast<const uint8_t*>(m.data()), static_cast<uint32_t>(m.size()),
                                         0, 0, 3);
            break;
        }
        case 2:
            (void)module.DeliverMetadata(h, what.trigger.data(), static_cast<uint32_t>(what.trigger.size()), 0, 0, 2);
            break;
        case 3:
            (void)module.DeliverAlarm(h, 9, Pick(rng, 2), "Input 1", Pick(rng, 2), 2);
            break;
        case 4:
            (void)module.DeliverAlarmState(h, Pick(rng, 2), 9);
            break;
        default:
            (void)module.DeliverAuxEvent(h, 1 + Pick(rng, 3), Pick(rng, 2), "Relay", 0);
            break;
    }
}

// Threads of the process now (Linux): the plug-in's own threads end after their device's Quit.
size_t ThreadCount() {
    size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

// The plug-in must never let a write raise SIGPIPE; the host keeps the default disposition, under
// which the signal would end it silently. Said plainly here instead (the text is made beforehand, as a
// signal handler may only write it).
char g_sigpipeText[160];
size_t g_sigpipeLength = 0;
void OnSigpipe(int) {
    (void)!::write(STDERR_FILENO, g_sigpipeText, g_sigpipeLength);
    std::_Exit(4);
}

}  // namespace

int main(int argc, char** argv) {
    Options& options = g_options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: nc-random-export-stress [--seconds S] [--threads N] [--seed X] [--call-limit S]"
                     " [--call-back] [--trace]\n");
        return 2;
    }
    t_role = kMainThread;
    if (!options.seedGiven) options.seed = std::random_device()();
    const int textLength =
        std::snprintf(g_sigpipeText, sizeof g_sigpipeText,
                      "SIGPIPE: a write to a closed connection raised the signal (seed %llu)\n",
                      static_cast<unsigned long long>(options.seed));
    g_sigpipeLength = textLength > 0 ? std::min(static_cast<size_t>(textLength), sizeof g_sigpipeText - 1) : 0;
    struct sigaction pipeAction {};
    pipeAction.sa_handler = &OnSigpipe;
    (void)sigaction(SIGPIPE, &pipeAction, nullptr);
    std::printf("seed %llu, %u threads, %.1f s%s\n", static_cast<unsigned long long>(options.seed), options.threads,
                options.seconds, options.callBack ? ", notices call back" : "");
    std::fflush(stdout);

    nchost::PluginLibrary library(NC_PLUGIN_PATH);
    g_api = &library.Api();
    const nchost::PluginExports& api = library.Api();
    uint8_t b1 = 0, b2 = 0;
    api.registerPlugin(&b1, &b2);
    auto module = std::make_unique<nchost::FakeProtocolModule>();
    module->SetRecording(false);  // a long run must not keep every table call
    module->Install(api);

    Deliveries deliveries;
    for (const char* name : {"port-0-init.xml", "vmd4-c1p1-change.xml", "object-analytics-any-change.xml",
                             "ptz-move-start.xml", "first-message.xml"}) {
        std::string text = ReadFile(std::string(NC_FIXTURES_DIR) + "/metadata-stream/" + name);
        if (!text.empty()) deliveries.metadata.push_back(std::move(text));
    }
    if (deliveries.metadata.empty()) {
        std::fprintf(stderr, "no metadata fixtures under %s\n", NC_FIXTURES_DIR);
        return 2;
    }

    struct Kind {
        const char* label;
        const char* persona;
        int model;
        bool metadata, monitorIo;
    };
    for (const Kind& k : {Kind{"event camera", persona::kCamera980, kCamera, true, false},
                          Kind{"polling camera", persona::kCamera540, kCamera, false, true},
                          Kind{"dome", persona::kDome, kDome, true, false},
                          Kind{"speaker", persona::kSpeaker, kSpeaker, false, false}}) {
        auto d = std::make_unique<Device>();
        d->label = k.label;
        d->personaName = k.persona;
        d->model = k.model;
        d->metadata = k.metadata;
        d->monitorIo = k.monitorIo;
        d->index = static_cast<int>(g_devices.size());
        g_devices.push_back(std::move(d));
    }
    for (auto& dp : g_devices) {
        Device& d = *dp;
        SimOptions simOptions;
        simOptions.user = "root";
        simOptions.password = "pass";
        simOptions.keepLog = false;
        d.sim = std::make_unique<CDeviceSim>(simOptions);
        d.sim->LoadPersona(*FindPersona(d.personaName));
        if (!d.sim->Start()) {
            std::fprintf(stderr, "the simulated %s does not start\n", d.label);
            return 2;
        }
    }
    const size_t threadsBefore = ThreadCount();
    for (auto& dp : g_devices) {
        Device& d = *dp;
        d.lives.push_back(std::make_unique<Life>());
        Life& life = *d.lives.back();
        life.device = &d;
        life.users = 1;  // a notice of its monitor thread must not quit it during the set-up
        const int32_t answer = SetUp(d, life);
        life.users--;
        if (answer == -1) {
            std::fprintf(stderr, "no %s from createDevice_%d\n", d.label, d.model);
            return 2;
        }
        d.life = &life;
        std::printf("%s: Connect channel 0 answers %d\n", d.label, answer);
    }
    std::fflush(stdout);

    std::vector<std::vector<uint64_t>> calls(options.threads, std::vector<uint64_t>(kActionCount, 0));
    {
        Watchdog watchdog(options.callLimit, options.seed);
        module->StartThreads(2, [&](unsigned thread, uint64_t iteration) {
            t_role = kModuleThread;
            t_number = thread;
            Rng rng(options.seed ^ (0x9E3779B97F4A7C15ull * (thread + 101)) ^ iteration);
            Deliver(*module, deliveries, rng);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });

        const Clock::time_point end =
            Clock::now() + std::chrono::microseconds(static_cast<int64_t>(options.seconds * 1e6));
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < options.threads; ++t) {
            threads.emplace_back([&, t] {
                t_role = kHostThread;
                t_number = t;
                Rng rng(options.seed + 7919ull * (t + 1));
                while (Clock::now() < end) {
                    const size_t a = DrawAction(rng, options.callBack);
                    Device& d = *g_devices[Pick(rng, static_cast<uint32_t>(g_devices.size()))];
                    if (options.trace) std::fprintf(stderr, "thread %u: %s on %s\n", t, kActions[a].name, d.label);
                    if (HostCall(d, a, rng)) {
                        ++calls[t][a];
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // it is being replaced
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();

        // The end: one thread quits every device while the module threads still deliver (and, in the
        // call-back mode, notices still call back or quit a device themselves).
        g_ending = true;
        for (auto& dp : g_devices) {
            Device& d = *dp;
            for (;;) {
                Life& life = *d.life.load();
                const int state = life.state.load();
                if (state == kGone || (state == kLive && QuitWhenIdle(life))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a notice quits it now
            }
        }
        module->StopThreads();
    }

    int failures = 0;
    // A Quit from a notice leaves the freeing to the device's thread once the notice has returned: the
    // plug-in's threads all end soon after the last Quit.
    const Clock::time_point settle = Clock::now() + std::chrono::seconds(10);
    while (ThreadCount() > threadsBefore && Clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ThreadCount() > threadsBefore) {
        std::fprintf(stderr, "%zu threads more than before the first device, 10 s after the last Quit\n",
                     ThreadCount() - threadsBefore);
        ++failures;
    }
    for (const std::string& fault : module->Faults()) {
        std::fprintf(stderr, "module fault: %s\n", fault.c_str());
        ++failures;
    }
    if (module->LiveCount() != 0) {
        std::fprintf(stderr, "%zu stream instances left after Quit\n", module->LiveCount());
        ++failures;
    }
    for (const char* name : {"RTSP", "RTSP GStreamer", "Web based"}) {
        if (module->TableGets(name) != module->TableReleases(name)) {
            std::fprintf(stderr, "module %s: %zu table gets, %zu releases\n", name, module->TableGets(name),
                         module->TableReleases(name));
            ++failures;
        }
    }
    if (g_faults.load() != 0) {
        std::fprintf(stderr, "%u faults seen by the host\n", g_faults.load());
        failures += static_cast<int>(g_faults.load());
    }
    api.SetProtInt(nullptr, nullptr, nullptr);

    uint64_t sum = 0;
    for (size_t a = 0; a < kActionCount; ++a) {
        uint64_t n = 0;
        for (const auto& perThread : calls) n += perThread[a];
        sum += n;
    }
    auto n = [](const std::atomic<uint64_t>& v) { return static_cast<unsigned long long>(v.load()); };
    const Counters& c = g_counters;
    std::printf("%llu calls (%llu stops with no restart about them); notices: video %llu, metadata %llu, alarm %llu, alarm state %llu, aux %llu, aux state "
                "%llu, firmware %llu, error log %llu\n",
                static_cast<unsigned long long>(sum), n(c.quietStops), n(c.notices[kVideo]), n(c.notices[kMetadata]),
                n(c.notices[kAlarm]), n(c.notices[kAlarmState]), n(c.notices[kAuxEvent]), n(c.notices[kAuxState]),
                n(c.notices[kFwUpload]), n(c.notices[kErrorLog]));
    if (options.callBack)
        std::printf("notices on the devices' own threads %llu; calls back from notices %llu (%llu on those threads); "
                    "Quit from a notice %llu (%llu given up), from a host thread %llu; new devices %llu\n",
                    n(c.noticesOnDeviceThreads), n(c.callBacks), n(c.callBacksOnDeviceThreads), n(c.quitsFromNotices),
                    n(c.quitsGivenUp), n(c.quitsFromHost), n(c.newDevices));
    for (auto& d : g_devices) d->sim->Stop();
    if (failures != 0) {
        std::fprintf(stderr, "FAILED (seed %llu)\n", static_cast<unsigned long long>(options.seed));
        return 1;
    }
    std::printf("passed\n");
    return 0;
}
