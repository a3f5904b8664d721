// Many host threads calling random exports of a few devices at once, as a busy host would: the plug-in
// loaded through dlopen, each device against a simulated device of its own (a camera in event mode with
// a metadata callback, a camera in polling mode with I/O and motion on, a dome and a speaker), module
// threads delivering frames, metadata, alarms and auxiliary events into whatever instances are alive.
// At the end one thread quits every device.
//
// It passes when nothing hangs and the modules saw no fault; under the sanitizers, when they stay
// quiet as well. A watchdog ends the run with exit code 3 when one call takes longer than the bound,
// naming the export and the thread; a SIGPIPE ends it with exit code 4. The callbacks only count:
// none calls back into a device.
//
//   nc-random-export-stress [--seconds S] [--threads N] [--seed X] [--call-limit S] [--trace]
//
// The seed is printed first; the same seed draws the same sequence of calls on each thread (the
// interleaving is the scheduler's).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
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
    bool trace = false;     // each call to stderr before it is made
};

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace") {
            o->trace = true;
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

// ---- Host callbacks: count, touch what they are handed, nothing else ----

struct Counters {
    std::atomic<uint64_t> video{0}, audio{0}, metadata{0}, alarm{0}, alarmState{0}, auxEvent{0}, auxState{0},
        domeData{0}, configChanged{0}, fwUpload{0}, import{0}, errorLog{0}, bytes{0};
};

Counters& From(uintptr_t first) { return *reinterpret_cast<Counters*>(first); }
// Reads every byte of a text the plug-in hands over, so a sanitizer sees one that is already freed.
uint64_t Touch(const char* text, size_t length) {
    uint64_t sum = 0;
    for (size_t i = 0; text != nullptr && i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    return sum;
}
uint64_t Touch(const char* text) { return text ? Touch(text, std::strlen(text)) : 0; }

uint32_t NC_STDCALL OnVideo(uintptr_t, const uint8_t* data, uint32_t length, uintptr_t, uint64_t, NCFrameInfo* info,
                            int32_t, uintptr_t first) {
    From(first).video++;
    From(first).bytes += Touch(reinterpret_cast<const char*>(data), length) + (info ? info->width : 0);
    return 0;
}
uint32_t NC_STDCALL OnAudio(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, NCAudioInfo*,
                            uintptr_t first) {
    From(first).audio++;
    return 0;
}
uint32_t NC_STDCALL OnMetadata(uintptr_t, const char* text, uint32_t length, uint64_t, uint32_t, uint32_t,
                               uintptr_t first) {
    From(first).metadata++;
    From(first).bytes += Touch(text, length);
    return 0;
}
uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t, uint32_t, const char* text, uint32_t, uint32_t, uintptr_t first) {
    From(first).alarm++;
    From(first).bytes += Touch(text);
    return 0;
}
uint32_t NC_STDCALL OnAlarmState(uintptr_t, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t,
                                 uintptr_t first) {
    From(first).alarmState++;
    return 0;
}
uint32_t NC_STDCALL OnAuxEvent(uintptr_t, uint32_t, uint32_t, const char* text, uint32_t, uintptr_t first) {
    From(first).auxEvent++;
    From(first).bytes += Touch(text);
    return 0;
}
uint32_t NC_STDCALL OnAuxState(uintptr_t, uint32_t, uint32_t, uintptr_t first) {
    From(first).auxState++;
    return 0;
}
uint32_t NC_STDCALL OnDomeData(uintptr_t, uintptr_t, uintptr_t first) {
    From(first).domeData++;
    return 0;
}
uint32_t NC_STDCALL OnConfigChanged(uintptr_t, const char* text, uintptr_t first) {
    From(first).configChanged++;
    From(first).bytes += Touch(text);
    return 0;
}
uint32_t NC_STDCALL OnFwUpload(uintptr_t, uint32_t, uintptr_t first) {
    From(first).fwUpload++;
    return 0;
}
uint32_t NC_STDCALL OnImport(uintptr_t, uint32_t, uint32_t, const char* text, uintptr_t first) {
    From(first).import++;
    From(first).bytes += Touch(text);
    return 0;
}
uint32_t NC_STDCALL OnErrorLog(const char* text, int32_t length, int32_t, void* context) {
    Counters& c = *static_cast<Counters*>(context);
    c.errorLog++;
    c.bytes += Touch(text, length > 0 ? static_cast<size_t>(length) : 0);
    return 0;
}

// ---- Devices ----

enum Model : int { kCamera = 0, kDome = 1, kSpeaker = 5 };

struct Device {
    const char* label;
    const char* personaName;
    int model;
    bool metadata;   // the host asks for stream metadata
    bool monitorIo;  // I/O and motion switched on
    std::unique_ptr<CDeviceSim> sim;
    NCDeviceHandle handle = nullptr;
};

const nchost::PluginExports* g_api = nullptr;
Counters g_counters;

void RegisterCallbacks(NCDeviceHandle d, bool metadata) {
    const nchost::PluginExports& api = *g_api;
    const uintptr_t first = reinterpret_cast<uintptr_t>(&g_counters);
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
    api.SetErrorLogClbk(&OnErrorLog, &g_counters, d);
    api.SetImportClbk(0, 0, 0, &OnImport, first, second, d);
}

// ---- Random exports ----

using Rng = std::mt19937_64;

uint32_t Pick(Rng& rng, uint32_t n) {
    return static_cast<uint32_t>(std::uniform_int_distribution<uint32_t>(0, n - 1)(rng));
}
template <typename T, size_t N>
const T& PickOf(Rng& rng, const T (&items)[N]) {
    return items[Pick(rng, N)];
}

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

// An export the host's list leaves untyped (its arguments carry C++ types or plain words).
template <typename Fn>
Fn As(nchost::UntypedExport fn) {
    return reinterpret_cast<Fn>(fn);
}

struct Action {
    const char* name;
    unsigned weight;
    void (*run)(Device& d, Rng& rng);
};

// The body may hold commas, so it is the variadic rest.
#define NC_ACTION(name, weight, ...)                   \
    {                                                  \
        name, weight, [](Device& d, Rng& rng) {        \
            (void)rng;                                 \
            (void)d;                                   \
            const nchost::PluginExports& api = *g_api; \
            NCDeviceHandle h = d.handle;               \
            (void)api;                                 \
            __VA_ARGS__;                               \
        }                                              \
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
    NC_ACTION("SetMotionEnabled", 1, api.SetMotionEnabled(d.monitorIo ? 1 : Pick(rng, 2), h)),
    NC_ACTION("SetIOEnabled", 1, api.SetIOEnabled(d.monitorIo ? 1 : Pick(rng, 2), h)),
    NC_ACTION("SetAI_Enabled", 1, (void)api.SetAI_Enabled(Pick(rng, 2), h)),
    NC_ACTION("SetCapabilities", 1, api.SetCapabilities(0, PickOf(rng, kCapabilityMasks), 0, h)),
    NC_ACTION("RegisterCallbacks", 1, RegisterCallbacks(h, d.metadata)),
    // Connection.
    NC_ACTION("Connect", 4, (void)api.Connect(h, Channel(rng))),
    NC_ACTION("Disconnect", 3, (void)api.Disconnect(h, Channel(rng))),
    NC_ACTION("SetToDisconnect", 1, api.SetToDisconnect(h, Channel(rng))),
    NC_ACTION("UpdateData", 4, (void)api.UpdateData(h)),
    NC_ACTION("DeviceConnect", 1, (void)api.DeviceConnect(h)),
    NC_ACTION("DeviceSetToDisconnect", 1, api.DeviceSetToDisconnect(h)),
    NC_ACTION("DeviceDisconnect", 1, (void)api.DeviceDisconnect(h)),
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

// ---- Watchdog: every call in flight is stamped; one older than the bound ends the run ----

struct Slot {
    std::atomic<int64_t> startedNs{0};  // 0: no call in flight
    std::atomic<int> action{-1};        // index into kActions, or -1 for Quit
    std::atomic<int> device{-1};
};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class Watchdog {
public:
    Watchdog(std::vector<Slot>& slots, const std::vector<Device>& devices, double limitSeconds, uint64_t seed)
        : m_slots(slots), m_devices(devices), m_limitNs(static_cast<int64_t>(limitSeconds * 1e9)), m_seed(seed),
          m_thread([this] { Run(); }) {}
    ~Watchdog() {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run() {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t now = NowNs();
            for (size_t t = 0; t < m_slots.size(); ++t) {
                const int64_t started = m_slots[t].startedNs.load();
                if (started == 0 || now - started < m_limitNs) continue;
                const int a = m_slots[t].action.load();
                const int dev = m_slots[t].device.load();
                std::fprintf(stderr, "HANG: thread %zu in %s on %s for more than %.1f s (seed %llu)\n", t,
                             a >= 0 ? kActions[a].name : "Quit", dev >= 0 ? m_devices[dev].label : "?",
                             static_cast<double>(m_limitNs) / 1e9, static_cast<unsigned long long>(m_seed));
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::vector<Slot>& m_slots;
    const std::vector<Device>& m_devices;
    const int64_t m_limitNs;
    const uint64_t m_seed;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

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
    const std::vector<uintptr_t> handles = module.LiveHandles();
    if (handles.empty()) return;
    const uintptr_t h = handles[Pick(rng, static_cast<uint32_t>(handles.size()))];
    switch (Pick(rng, 6)) {
        case 0: {
            NCFrameInfo info{};
            info.keyFlag = -1;
            (void)module.DeliverVideo(h, what.frame.data(), static_cast<uint32_t>(what.frame.size()), &info, 0);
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
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: nc-random-export-stress [--seconds S] [--threads N] [--seed X] [--call-limit S]"
                     " [--trace]\n");
        return 2;
    }
    if (!options.seedGiven) options.seed = std::random_device()();
    const int textLength =
        std::snprintf(g_sigpipeText, sizeof g_sigpipeText,
                      "SIGPIPE: a write to a closed connection raised the signal (seed %llu)\n",
                      static_cast<unsigned long long>(options.seed));
    g_sigpipeLength = textLength > 0 ? std::min(static_cast<size_t>(textLength), sizeof g_sigpipeText - 1) : 0;
    struct sigaction pipeAction {};
    pipeAction.sa_handler = &OnSigpipe;
    (void)sigaction(SIGPIPE, &pipeAction, nullptr);
    std::printf("seed %llu, %u threads, %.1f s\n", static_cast<unsigned long long>(options.seed), options.threads,
                options.seconds);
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

    std::vector<Device> devices;
    devices.push_back({"event camera", persona::kCamera980, kCamera, true, false, nullptr});
    devices.push_back({"polling camera", persona::kCamera540, kCamera, false, true, nullptr});
    devices.push_back({"dome", persona::kDome, kDome, true, false, nullptr});
    devices.push_back({"speaker", persona::kSpeaker, kSpeaker, false, false, nullptr});
    using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
    const CreateFn create[6] = {api.createDevice_0, api.createDevice_1, api.createDevice_2,
                                api.createDevice_3, api.createDevice_4, api.createDevice_5};
    uint32_t id = 1;
    for (Device& d : devices) {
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
        d.handle = create[d.model](id++, "root", "pass", d.sim->Port(), "127.0.0.1");
        if (d.handle == nullptr) {
            std::fprintf(stderr, "no %s from createDevice_%d\n", d.label, d.model);
            return 2;
        }
        RegisterCallbacks(d.handle, d.metadata);
        api.SetVideoChannel(0, 0, d.handle);
        api.SetCodec(NC_CODEC_H264, 0, d.handle);
        api.SetProtocol("RTSP", 0, d.handle);
        api.SetResolution("1280x720", 0, d.handle);
        api.SetCodec(NC_CODEC_JPEG, 1, d.handle);
        api.SetProtocol("Web based", 1, d.handle);
        api.SetResolution("640x480", 1, d.handle);
        if (d.monitorIo) {
            api.SetMotionEnabled(1, d.handle);
            api.SetIOEnabled(1, d.handle);
        }
        (void)api.UpdateData(d.handle);
        const int32_t answer = api.Connect(d.handle, 0);
        std::printf("%s: Connect channel 0 answers %d\n", d.label, answer);
    }
    std::fflush(stdout);

    unsigned total = 0;
    for (const Action& a : kActions) total += a.weight;

    // One slot per host thread, one for the final Quit.
    std::vector<Slot> slots(options.threads + 1);
    std::vector<std::vector<uint64_t>> calls(options.threads, std::vector<uint64_t>(kActionCount, 0));
    {
        Watchdog watchdog(slots, devices, options.callLimit, options.seed);
        module->StartThreads(2, [&](unsigned thread, uint64_t iteration) {
            Rng rng(options.seed ^ (0x9E3779B97F4A7C15ull * (thread + 101)) ^ iteration);
            Deliver(*module, deliveries, rng);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });

        const Clock::time_point end =
            Clock::now() + std::chrono::microseconds(static_cast<int64_t>(options.seconds * 1e6));
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < options.threads; ++t) {
            threads.emplace_back([&, t] {
                Rng rng(options.seed + 7919ull * (t + 1));
                while (Clock::now() < end) {
                    unsigned draw = Pick(rng, total);
                    size_t a = 0;
                    while (draw >= kActions[a].weight) draw -= kActions[a++].weight;
                    const uint32_t dev = Pick(rng, static_cast<uint32_t>(devices.size()));
                    slots[t].action = static_cast<int>(a);
                    slots[t].device = static_cast<int>(dev);
                    slots[t].startedNs = NowNs();
                    if (options.trace)
                        std::fprintf(stderr, "thread %u: %s on %s\n", t, kActions[a].name, devices[dev].label);
                    kActions[a].run(devices[dev], rng);
                    slots[t].startedNs = 0;
                    ++calls[t][a];
                }
            });
        }
        for (std::thread& t : threads) t.join();

        // The end: one thread quits every device while the module threads still deliver.
        Slot& quit = slots[options.threads];
        for (size_t n = 0; n < devices.size(); ++n) {
            quit.action = -1;
            quit.device = static_cast<int>(n);
            quit.startedNs = NowNs();
            api.Quit(devices[n].handle);
            quit.startedNs = 0;
            devices[n].handle = nullptr;
        }
        module->StopThreads();
    }

    int failures = 0;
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
    api.SetProtInt(nullptr, nullptr, nullptr);

    uint64_t sum = 0;
    for (size_t a = 0; a < kActionCount; ++a) {
        uint64_t n = 0;
        for (const auto& perThread : calls) n += perThread[a];
        sum += n;
    }
    auto n = [](const std::atomic<uint64_t>& v) { return static_cast<unsigned long long>(v.load()); };
    std::printf("%llu calls; callbacks: video %llu, metadata %llu, alarm %llu, alarm state %llu, aux %llu, aux state "
                "%llu, firmware %llu, error log %llu\n",
                static_cast<unsigned long long>(sum), n(g_counters.video), n(g_counters.metadata), n(g_counters.alarm),
                n(g_counters.alarmState), n(g_counters.auxEvent), n(g_counters.auxState), n(g_counters.fwUpload),
                n(g_counters.errorLog));
    for (Device& d : devices) d.sim->Stop();
    if (failures != 0) {
        std::fprintf(stderr, "FAILED (seed %llu)\n", static_cast<unsigned long long>(options.seed));
        return 1;
    }
    std::printf("passed\n");
    return 0;
}
