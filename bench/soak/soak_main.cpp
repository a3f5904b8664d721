// The soak: many devices in one host process for a long time, measured. The plug-in is loaded through
// dlopen as a host loads it; each device has a simulated Axis device of its own (one libmicrohttpd
// server each, all in a child process so that their threads and memory are not counted as the
// plug-in's) and two streams through the substitute host's protocol modules, delivering real H.264
// and JPEG frames at 15 frames per second. I/O and motion are enabled; half of the devices run in
// polling mode (a ":oldAPI" user), half in event mode. On a schedule the soak changes each device's
// input (and, in polling mode, its motion level): at the simulated device for polling devices, as an
// event message through the stream's metadata path for event-mode devices, and it times each change
// until the host's alarm callback reports it.
//
//   soak [--devices N] [--seconds S] [--report S] [--mode mixed|polling|event] [--in-process]
// defaults 256 devices, 600 s, a report a minute, half of the devices in each mode; --in-process runs
// the simulated devices on a thread of this process instead of a child (for heap profilers, which
// follow one process; the figures then include the simulators)
//
// It prints a report every interval and at the end, and exits 1 when a change was lost or reported
// twice, a device request failed, a device did not come up, or the live heap blocks (counted at each
// allocation and free) grew by more than 2% from the minute after the memory warm-up (the first two
// minutes) to the last minute of the run, each minute taken as the median of a sample a second: a
// leak of the plug-in's live data fails, the allocator's caches filling do not. glibc's heap in use
// and the resident size are reported beside it. Runs shorter than 4 minutes skip that check, and so do
// sanitizer builds (their allocator is not counted). All traffic stays on 127.0.0.1; the run ends by
// itself.
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AxisPersonas.h"
#include "CDeviceSim.h"
#include "KeyframeStreams.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"

// The bytes of the blocks that are allocated and not yet freed, counted at every allocation of the
// process (the plug-in's included, which resolves malloc to these). glibc's own count (mallinfo2) also
// holds the freed blocks that its per-thread caches keep for reuse, and with hundreds of threads those
// caches fill for many minutes: that count grows while nothing leaks. Sanitizers bring their own
// allocator, and the count then stays 0.
// GCC names the sanitizers with macros, clang through __has_feature (older releases only there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NC_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NC_SOAK_SANITIZED 1
#endif
#endif
#ifndef NC_SOAK_SANITIZED
#define NC_SOAK_COUNTS_LIVE_BLOCKS 1
namespace {
std::atomic<int64_t> g_liveBytes{0};
void CountIn(void* p) {
    if (p) g_liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
void CountOut(void* p) {
    if (p) g_liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    CountIn(p);
    return p;
}
void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    CountIn(p);
    return p;
}
void* realloc(void* p, size_t size) {
    const int64_t before = p ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    if (q) {
        g_liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(q)) - before, std::memory_order_relaxed);
    } else if (p && size == 0) {
        g_liveBytes.fetch_sub(before, std::memory_order_relaxed);  // freed
    }
    return q;
}
void* reallocarray(void* p, size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}
void free(void* p) {
    CountOut(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    CountIn(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p && size != 0) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t size) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }
void* pvalloc(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}
}  // extern "C"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kInputKey = 9;    // input port 0: alarm id 1, type 2
constexpr uint32_t kMotionKey = 0;   // motion window 0: alarm id 0, type 0
constexpr int kFramesPerSecond = 15;
constexpr auto kChangeEvery = std::chrono::seconds(3);  // per device; longer than a polling pass
constexpr auto kLostAfter = std::chrono::seconds(5);

struct Options {
    unsigned devices = 256;
    unsigned seconds = 600;
    unsigned report = 60;
};

enum class Modes { Mixed, Polling, Event };
Modes g_modes = Modes::Mixed;
bool g_inProcess = false;  // the simulated devices on a thread of this process (for heap profilers)

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](unsigned* out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || v == 0 || v > 100000) return false;
            *out = static_cast<unsigned>(v);
            return true;
        };
        if (arg == "--devices") {
            if (!value(&options->devices)) return false;
        } else if (arg == "--seconds") {
            if (!value(&options->seconds)) return false;
        } else if (arg == "--report") {
            if (!value(&options->report)) return false;
        } else if (arg == "--in-process") {
            g_inProcess = true;
        } else if (arg == "--mode" && i + 1 < argc) {
            const std::string mode = argv[++i];
            if (mode == "polling") {
                g_modes = Modes::Polling;
            } else if (mode == "event") {
                g_modes = Modes::Event;
            } else if (mode != "mixed") {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Device i: its model and mode. Models cycle Camera, Dome, Encoders, 360; modes alternate every four.
struct DeviceSpec {
    int model;
    bool polling;
};

DeviceSpec Spec(unsigned i) {
    static const int kModels[] = {0, 1, 3, 4};
    const bool polling = g_modes == Modes::Mixed ? (i / 4) % 2 == 0 : g_modes == Modes::Polling;
    return DeviceSpec{kModels[i % 4], polling};
}

const char* PersonaOf(int model) {
    switch (model) {
        case 1: return devicesim::persona::kDome;
        case 3: return devicesim::persona::kEncoder;
        case 4: return devicesim::persona::kCamera360;
        default: return devicesim::persona::kCamera980;
    }
}

// ---- The simulated devices (child process) ----

std::string PortState(bool active) { return std::string("port1=") + (active ? "active" : "inactive") + "\n"; }

std::string MotionRecord(int level) { return "group=0;level=" + std::to_string(level) + ";threshold=50;\r\n"; }

// Commands, one a line: "in <device> <0|1>", "mo <device> <level>", "stats", "quit".
int RunSimulators(unsigned count, int commands, int replies) {
    FILE* in = fdopen(commands, "r");
    FILE* out = fdopen(replies, "w");
    if (in == nullptr || out == nullptr) return 2;
    // The 9.80 camera's topic set (the recorded one with input 0 and relay output 1) for every model.
    const std::string instances = devicesim::EventServiceBody(devicesim::persona::kCamera980);
    std::vector<std::unique_ptr<devicesim::CDeviceSim>> sims;
    std::vector<std::shared_ptr<devicesim::CStreamFeed>> feeds;
    for (unsigned i = 0; i < count; ++i) {
        devicesim::SimOptions options;
        options.user = "root";
        options.password = "pass";
        options.auth = devicesim::AuthMode::Digest;
        options.keepLog = false;
        options.errorLog = getenv("SOAK_SIM_LOG") != nullptr;
        auto sim = std::make_unique<devicesim::CDeviceSim>(options);
        sim->LoadPersona(*devicesim::FindPersona(PersonaOf(Spec(i).model)));
        // Every device: input 0 "Door", output 1 "Siren", motion window 0, and the topic set naming them.
        sim->SetRoute("GET", "/axis-cgi/param.cgi?action=list&group=root.IOPort",
                      devicesim::MakeAnswer(200, "text/plain",
                                            "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\n"
                                            "root.IOPort.I1.Direction=output\nroot.IOPort.I1.Output.Name=Siren\n"));
        sim->SetRoute("GET", "/axis-cgi/io/port.cgi?checkactive=1", devicesim::MakeAnswer(200, "text/plain", PortState(false)));
        sim->SetRoute("GET", "/axis-cgi/operator/param.cgi?action=list&group=Motion",
                      devicesim::MakeAnswer(200, "text/plain",
                                            "root.Motion.M0.Name=Entrance\nroot.Motion.M0.ImageSource=0\n"));
        auto feed = std::make_shared<devicesim::CStreamFeed>();
        devicesim::SimAnswer motion = devicesim::MakeAnswer(200, "text/plain", "");
        motion.stream = feed;
        sim->SetRoute("GET", "/axis-cgi/motion/motiondata.cgi", motion);
        if (!instances.empty()) sim->SetRoute("POST", "/vapix/services", devicesim::EventServiceAnswer(instances));
        if (!sim->Start()) {
            std::fprintf(out, "failed %u\n", i);
            std::fflush(out);
            return 2;
        }
        std::fprintf(out, "port %u %u\n", i, static_cast<unsigned>(sim->Port()));
        sims.push_back(std::move(sim));
        feeds.push_back(std::move(feed));
    }
    std::fprintf(out, "ready\n");
    std::fflush(out);

    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        unsigned device = 0;
        int value = 0;
        if (std::sscanf(line, "in %u %d", &device, &value) == 2 && device < count) {
            sims[device]->SetRoute("GET", "/axis-cgi/io/port.cgi?checkactive=1",
                                   devicesim::MakeAnswer(200, "text/plain", PortState(value != 0)));
        } else if (std::sscanf(line, "mo %u %d", &device, &value) == 2 && device < count) {
            feeds[device]->Push(MotionRecord(value));
        } else if (std::strncmp(line, "stats", 5) == 0) {
            uint64_t requests = 0, challenged = 0, failed = 0;
            for (const auto& sim : sims) {
                requests += sim->RequestCount();
                for (const auto& status : sim->StatusCounts()) {
                    if (status.first == 401) challenged += status.second;
                    if (status.first == 404 || status.first >= 500) failed += status.second;
                }
            }
            std::fprintf(out, "stats %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", requests, challenged, failed);
            std::fflush(out);
        } else if (std::strncmp(line, "quit", 4) == 0) {
            break;
        }
    }
    for (auto& feed : feeds) feed->Close();
    for (auto& sim : sims) sim->Stop();
    return 0;
}

// ---- The host side ----

// Samples in storage made (and touched) before the baseline is measured: a store that grew while the
// soak runs would count as the plug-in's memory growth.
struct Latencies {
    std::vector<double> ms;
    size_t count = 0;
    void Prepare(size_t capacity) {
        ms.assign(capacity, 0.0);
        count = 0;
    }
    void Add(double v) {
        if (count < ms.size()) {
            ms[count++] = v;
        } else {
            ms.push_back(v);
            count = ms.size();
        }
    }
    void Clear() { count = 0; }
    std::string Text() {
        if (count == 0) return "none";
        std::sort(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(count));
        auto at = [&](double q) { return ms[std::min(count - 1, static_cast<size_t>(q * (count - 1) + 0.5))]; };
        char text[128];
        std::snprintf(text, sizeof text, "p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu)", at(0.5), at(0.99),
                      ms[count - 1], count);
        return text;
    }
};

// One alarm the soak switches: what it expects and what the host heard.
struct Tracked {
    bool present = false;
    uint32_t heard = 0;        // last state the host's callback reported
    bool pending = false;
    bool late = false;         // counted lost; a later report of the expected state is noted
    uint32_t expected = 0;
    Clock::time_point changed;
};

struct SoakDevice {
    unsigned index = 0;
    DeviceSpec spec{};
    NCDeviceHandle handle = nullptr;
    uintptr_t rtsp = 0;  // stream 0 (H.264 over RTSP)
    uintptr_t web = 0;   // stream 1 (JPEG, Web based)
    std::mutex mutex;    // guards the two trackers
    Tracked input, motion;
};

struct Totals {
    std::mutex mutex;  // guards the latencies
    Latencies polling, event, pollingAll, eventAll;
    std::atomic<uint64_t> lost{0}, doubled{0}, frames{0}, errorTexts{0}, documents{0}, announced{0}, withdrawn{0};
};
Totals g_totals;

Tracked* TrackerOf(SoakDevice* device, uint32_t key) {
    if (key == kInputKey) return &device->input;
    if (key == kMotionKey) return &device->motion;
    return nullptr;
}

uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t key, uint32_t present, const char*, uint32_t, uint32_t, uintptr_t first) {
    auto* device = reinterpret_cast<SoakDevice*>(first);
    ++(present != 0 ? g_totals.announced : g_totals.withdrawn);
    std::lock_guard<std::mutex> lock(device->mutex);
    if (Tracked* t = TrackerOf(device, key)) t->present = present != 0;
    return 0;
}

uint32_t NC_STDCALL OnAlarmState(uintptr_t, uint32_t state, uint32_t key, uint32_t, uintptr_t, uintptr_t, uintptr_t,
                                 uintptr_t first) {
    auto* device = reinterpret_cast<SoakDevice*>(first);
    const Clock::time_point now = Clock::now();
    double latency = -1;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        Tracked* t = TrackerOf(device, key);
        if (t == nullptr) return 0;
        if (state == t->heard) ++g_totals.doubled;
        t->heard = state;
        if (t->pending && state == t->expected) {
            latency = std::chrono::duration<double, std::milli>(now - t->changed).count();
            t->pending = false;
        } else if (t->late && state == t->expected) {
            std::fprintf(stderr, "soak: ... heard after %.0f ms\n",
                         std::chrono::duration<double, std::milli>(now - t->changed).count());
        }
        t->late = false;
    }
    if (latency >= 0) {
        std::lock_guard<std::mutex> lock(g_totals.mutex);
        (device->spec.polling ? g_totals.polling : g_totals.event).Add(latency);
        (device->spec.polling ? g_totals.pollingAll : g_totals.eventAll).Add(latency);
    }
    return 0;
}

uint32_t NC_STDCALL OnVideo(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*, int32_t, uintptr_t) {
    ++g_totals.frames;
    return 0;
}

uint32_t NC_STDCALL OnMetadata(uintptr_t, const char*, uint32_t, uint64_t, uint32_t, uint32_t, uintptr_t) {
    ++g_totals.documents;
    return 0;
}

uint32_t NC_STDCALL OnErrorLog(const char*, int32_t, int32_t, void*) {
    ++g_totals.errorTexts;
    return 0;
}

// An event message as the device sends it in the metadata track: input port 0 at state.
std::string PortMessage(int state) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<tt:Event><wsnt:NotificationMessage xmlns:tns1=\"http://www.onvif.org/ver10/topics\" xmlns:tnsaxis=\"http://"
           "www.axis.com/2009/event/topics\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><wsnt:Topic Dialect=\""
           "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Simple\">tns1:Device/tnsaxis:IO/Port</wsnt:Topic>"
           "<wsnt:Message><tt:Message UtcTime=\"2027-01-01T00:00:00Z\" PropertyOperation=\"Changed\"><tt:Source>"
           "<tt:SimpleItem Name=\"port\" Value=\"0\"/></tt:Source><tt:Key></tt:Key><tt:Data><tt:SimpleItem Name=\"state\" "
           "Value=\"" + std::to_string(state) + "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>"
           "</tt:Event></tt:MetadataStream>\n";
}

struct ProcessFigures {
    uint64_t heapKiB = 0;  // allocated and in use (glibc's count over every arena, its caches included)
    uint64_t liveKiB = 0;  // blocks allocated and not freed (0 when not counted)
    uint64_t rssKiB = 0;
    unsigned threads = 0;
    unsigned fds = 0;
    double cpuSeconds = 0;
};

ProcessFigures Measure() {
    ProcessFigures f;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) f.rssKiB = std::strtoull(line.c_str() + 6, nullptr, 10);
        if (line.rfind("Threads:", 0) == 0) f.threads = static_cast<unsigned>(std::strtoul(line.c_str() + 8, nullptr, 10));
    }
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) f.fds += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
        f.fds -= 1;  // the folder's own descriptor
    }
    const struct mallinfo2 heap = mallinfo2();
    f.heapKiB = (heap.uordblks + heap.hblkhd) / 1024;
#ifdef NC_SOAK_COUNTS_LIVE_BLOCKS
    f.liveKiB = static_cast<uint64_t>(std::max<int64_t>(0, g_liveBytes.load(std::memory_order_relaxed))) / 1024;
#endif
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    f.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return f;
}

struct SimStats {
    uint64_t requests = 0, challenged = 0, failed = 0;
};

class Simulators {
public:
    Simulators(FILE* commands, FILE* replies) : m_commands(commands), m_replies(replies) {}
    void Send(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fputs(line.c_str(), m_commands);
        std::fflush(m_commands);
    }
    SimStats Stats() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fputs("stats\n", m_commands);
        std::fflush(m_commands);
        SimStats s;
        char line[256];
        if (std::fgets(line, sizeof line, m_replies) != nullptr)
            (void)std::sscanf(line, "stats %" SCNu64 " %" SCNu64 " %" SCNu64, &s.requests, &s.challenged, &s.failed);
        return s;
    }

private:
    std::mutex m_mutex;
    FILE* m_commands;
    FILE* m_replies;
};

std::vector<uint8_t> g_h264, g_jpeg;
std::vector<kfstreams::Span> g_h264Units, g_jpegUnits;

bool LoadFrames() {
    const std::string dir = NC_KEYFRAME_STREAM_DIR;
    g_h264 = kfstreams::ReadFile(dir + "/h264-high-1280x720.h264");
    g_jpeg = kfstreams::ReadFile(dir + "/mjpeg-352x288.mjpeg");
    g_h264Units = kfstreams::SplitAccessUnits(g_h264, NC_CODEC_H264);
    g_jpegUnits = kfstreams::SplitAccessUnits(g_jpeg, NC_CODEC_JPEG);
    return !g_h264Units.empty() && !g_jpegUnits.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: soak [--devices N] [--seconds S] [--report S] [--mode mixed|polling|event]\n");
        return 2;
    }
    if (!LoadFrames()) {
        std::fprintf(stderr, "soak: the encoded test streams are missing in %s (build target keyframe_streams)\n",
                     NC_KEYFRAME_STREAM_DIR);
        return 2;
    }

    // The simulated devices run in a child made before any thread of this process exists.
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 2;
    pid_t child = 0;
    std::thread simThread;
    if (g_inProcess) {
        simThread = std::thread([&] { (void)RunSimulators(options.devices, toChild[0], fromChild[1]); });
    } else {
        child = fork();
        if (child < 0) return 2;
        if (child == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            _exit(RunSimulators(options.devices, toChild[0], fromChild[1]));
        }
        close(toChild[0]);
        close(fromChild[1]);
    }
    FILE* commands = fdopen(toChild[1], "w");
    FILE* replies = fdopen(fromChild[0], "r");
    std::vector<uint16_t> ports(options.devices, 0);
    char line[256];
    while (std::fgets(line, sizeof line, replies) != nullptr && std::strncmp(line, "ready", 5) != 0) {
        unsigned device = 0, port = 0;
        if (std::sscanf(line, "port %u %u", &device, &port) == 2 && device < ports.size())
            ports[device] = static_cast<uint16_t>(port);
    }
    if (std::count(ports.begin(), ports.end(), 0) != 0) {
        std::fprintf(stderr, "soak: the simulated devices did not start\n");
        return 2;
    }
    Simulators sims(commands, replies);

    nchost::PluginLibrary library(NC_PLUGIN_PATH);
    const nchost::PluginExports& api = library.Api();
    uint8_t first = 0, second = 0;
    api.registerPlugin(&first, &second);
    auto module = std::make_unique<nchost::FakeProtocolModule>();
    module->SetRecording(false);
    module->Install(api);
    // One change per device every kChangeEvery, with room to spare.
    const auto changes = [&](unsigned seconds) {
        return static_cast<size_t>(options.devices) *
               (seconds / static_cast<unsigned>(kChangeEvery.count()) + 2);
    };
    g_totals.pollingAll.Prepare(changes(options.seconds));
    g_totals.eventAll.Prepare(changes(options.seconds));
    g_totals.polling.Prepare(changes(options.report));
    g_totals.event.Prepare(changes(options.report));
    // The per-device figures leave out what the loaded and registered plug-in costs by itself.
    const ProcessFigures base = Measure();

    using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
    const CreateFn create[6] = {api.createDevice_0, api.createDevice_1, api.createDevice_2,
                                api.createDevice_3, api.createDevice_4, api.createDevice_5};
    std::vector<std::unique_ptr<SoakDevice>> devices;
    const Clock::time_point connectStart = Clock::now();
    unsigned connectFailures = 0;
    for (unsigned i = 0; i < options.devices; ++i) {
        auto d = std::make_unique<SoakDevice>();
        d->index = i;
        d->spec = Spec(i);
        const char* user = d->spec.polling ? "root:oldAPI" : "root";
        d->handle = create[d->spec.model](i + 1, user, "pass", ports[i], "127.0.0.1");
        const uintptr_t context = reinterpret_cast<uintptr_t>(d.get());
        api.SetAlarmClbk(&OnAlarm, &OnAlarmState, context, 0, d->handle);
        api.SetVideoClbk(&OnVideo, context, 0, d->handle);
        api.SetMetaDataClbk(&OnMetadata, context, 0, d->handle);
        api.SetErrorLogClbk(&OnErrorLog, nullptr, d->handle);
        api.SetVideoChannel(0, 0, d->handle);
        api.SetCodec(NC_CODEC_H264, 0, d->handle);
        api.SetProtocol("RTSP", 0, d->handle);
        api.SetResolution("1280x720", 0, d->handle);
        api.SetCodec(NC_CODEC_JPEG, 1, d->handle);
        api.SetProtocol("Web based", 1, d->handle);
        api.SetResolution("352x288", 1, d->handle);
        api.SetIOEnabled(1, d->handle);
        api.SetMotionEnabled(1, d->handle);
        api.SetCapabilities(0, 0x1, 0, d->handle);  // motion level: values documents to the host
        const std::vector<uintptr_t> before = module->LiveHandles();
        api.UpdateData(d->handle);
        for (uintptr_t h : module->LiveHandles()) {
            if (std::find(before.begin(), before.end(), h) != before.end()) continue;
            const auto info = module->Instance(h);
            if (info && info->streamIndex == 0) d->rtsp = h;
            if (info && info->streamIndex == 1) d->web = h;
        }
        const int32_t first = api.Connect(d->handle, 0);
        const int32_t second = d->rtsp != 0 && d->web != 0 ? api.Connect(d->handle, 1) : -1;
        if (first != 0 || second != 0) {
            ++connectFailures;
            std::fprintf(stderr, "soak: device %u did not connect (answers %d and %d, streams %s)\n", i, first, second,
                         d->rtsp != 0 && d->web != 0 ? "set up" : "missing");
        }
        devices.push_back(std::move(d));
    }
    const double connectMs = std::chrono::duration<double, std::milli>(Clock::now() - connectStart).count();
    const auto polling = std::count_if(devices.begin(), devices.end(), [](const auto& d) { return d->spec.polling; });
    std::printf("soak: %u devices (%ld polling, %ld event mode) connected in %.0f ms (%.2f ms each)\n",
                options.devices, static_cast<long>(polling), static_cast<long>(devices.size()) - static_cast<long>(polling),
                connectMs, connectMs / options.devices);

    // Frames: each module thread serves its share of the devices at 15 frames per second.
    const unsigned frameThreads = std::max(1u, std::min(8u, options.devices / 32));
    std::vector<Clock::time_point> nextFrame(frameThreads, Clock::now());
    module->StartThreads(frameThreads, [&](unsigned thread, uint64_t iteration) {
        const kfstreams::Span& h264 = g_h264Units[iteration % g_h264Units.size()];
        const kfstreams::Span& jpeg = g_jpegUnits[iteration % g_jpegUnits.size()];
        for (size_t i = thread; i < devices.size(); i += frameThreads) {
            NCFrameInfo info{};
            info.keyFlag = -1;
            (void)module->DeliverVideo(devices[i]->rtsp, g_h264.data() + h264.offset, static_cast<uint32_t>(h264.size),
                                       &info, 0);
            NCFrameInfo picture{};
            picture.keyFlag = -1;
            (void)module->DeliverVideo(devices[i]->web, g_jpeg.data() + jpeg.offset, static_cast<uint32_t>(jpeg.size),
                                       &picture, 1);
        }
        nextFrame[thread] += std::chrono::microseconds(1000000 / kFramesPerSecond);
        std::this_thread::sleep_until(nextFrame[thread]);
    });

    // Warm-up: every device has announced the input and, in polling mode, the motion window.
    const Clock::time_point warmupEnd = Clock::now() + std::chrono::seconds(60);
    unsigned missing = 0;
    do {
        missing = 0;
        for (const auto& d : devices) {
            std::lock_guard<std::mutex> lock(d->mutex);
            missing += !d->input.present || (d->spec.polling && !d->motion.present) ? 1 : 0;
        }
        if (missing != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (missing != 0 && Clock::now() < warmupEnd);
    std::printf("soak: warm-up %s (%u devices without their alarms)\n", missing == 0 ? "done" : "INCOMPLETE", missing);
    std::fflush(stdout);

    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(options.seconds);
    ProcessFigures last = Measure();
    SimStats lastStats = sims.Stats();
    Clock::time_point lastReport = start;
    uint64_t lastFrames = g_totals.frames.load();
    // Memory samples, one a second, for the growth check: the heap in use and the resident size.
    struct MemorySample {
        double at;  // seconds since start
        uint64_t liveKiB, heapKiB, rssKiB;
    };
    std::vector<MemorySample> memory;
    Clock::time_point nextSample = start;
    unsigned interval = 0;
    uint64_t failed = 0;
    std::vector<Clock::time_point> nextChange(devices.size());
    for (size_t i = 0; i < devices.size(); ++i)
        nextChange[i] = start + kChangeEvery * static_cast<int>(i) / static_cast<int>(devices.size());
    std::vector<unsigned> changeCount(devices.size(), 0);

    auto report = [&](const char* title) {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - lastReport).count();
        const ProcessFigures f = Measure();
        const SimStats s = sims.Stats();
        const uint64_t frames = g_totals.frames.load();
        failed += s.failed - lastStats.failed;
        const double n = static_cast<double>(devices.size());
        std::string polling, event;
        {
            std::lock_guard<std::mutex> lock(g_totals.mutex);
            polling = g_totals.polling.Text();
            event = g_totals.event.Text();
            g_totals.polling.Clear();
            g_totals.event.Clear();
        }
        std::printf("--- %s (%.0f s)\n", title, std::chrono::duration<double>(now - start).count());
        std::printf("    RSS %.1f MiB (%.1f KiB per device; heap in use %.1f KiB per device, live blocks %.1f KiB per "
                    "device), threads %u (%.2f per device), descriptors %u (%.2f per device)\n",
                    static_cast<double>(f.rssKiB) / 1024.0, static_cast<double>(f.rssKiB - base.rssKiB) / n,
                    (static_cast<double>(f.heapKiB) - static_cast<double>(base.heapKiB)) / n,
                    (static_cast<double>(f.liveKiB) - static_cast<double>(base.liveKiB)) / n, f.threads,
                    static_cast<double>(f.threads - base.threads) / n, f.fds,
                    static_cast<double>(f.fds - base.fds) / n);
        std::printf("    CPU %.1f%% of one core (%.3f ms per device per second), frames %.0f/s\n",
                    100.0 * (f.cpuSeconds - last.cpuSeconds) / seconds,
                    1000.0 * (f.cpuSeconds - last.cpuSeconds) / seconds / n,
                    static_cast<double>(frames - lastFrames) / seconds);
        std::printf("    device requests %.1f/s (challenges %.1f/s), failed %" PRIu64 ", error-log texts %" PRIu64
                    ", metadata documents %" PRIu64 "\n",
                    static_cast<double>(s.requests - lastStats.requests) / seconds,
                    static_cast<double>(s.challenged - lastStats.challenged) / seconds, s.failed - lastStats.failed,
                    g_totals.errorTexts.load(), g_totals.documents.load());
        std::printf("    alarm latency polling: %s\n    alarm latency event mode: %s\n", polling.c_str(), event.c_str());
        std::printf("    lost %" PRIu64 ", reported twice %" PRIu64 "; alarms announced %" PRIu64 ", withdrawn %" PRIu64 "\n",
                    g_totals.lost.load(), g_totals.doubled.load(), g_totals.announced.load(), g_totals.withdrawn.load());
        std::fflush(stdout);
        last = f;
        lastStats = s;
        lastFrames = frames;
        lastReport = now;
    };

    while (Clock::now() < end) {
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < devices.size(); ++i) {
            SoakDevice& d = *devices[i];
            // A change not heard within the limit is lost; the device's state is what was asked.
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                for (Tracked* t : {&d.input, &d.motion}) {
                    if (t->pending && now - t->changed > kLostAfter) {
                        ++g_totals.lost;
                        t->pending = false;
                        t->late = true;
                        std::fprintf(stderr, "soak: device %zu (model %d, %s mode): %s %u not heard within %lld s\n",
                                     i, d.spec.model, d.spec.polling ? "polling" : "event", t == &d.input ? "input" : "motion",
                                     t->expected, static_cast<long long>(kLostAfter.count()));
                    }
                }
            }
            if (now < nextChange[i]) continue;
            nextChange[i] += kChangeEvery;
            const bool motion = d.spec.polling && (changeCount[i]++ % 2 == 1);
            Tracked& t = motion ? d.motion : d.input;
            uint32_t state = 0;
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                if (t.pending || !t.present) continue;
                state = t.heard != 0 ? 0 : 1;
                t.pending = true;
                t.late = false;
                t.expected = state;
                t.changed = Clock::now();
            }
            if (motion) {
                sims.Send("mo " + std::to_string(i) + " " + (state != 0 ? "80" : "10") + "\n");
            } else if (d.spec.polling) {
                sims.Send("in " + std::to_string(i) + " " + std::to_string(state) + "\n");
            } else {
                const std::string text = PortMessage(static_cast<int>(state));
                (void)module->DeliverMetadata(d.rtsp, reinterpret_cast<const uint8_t*>(text.data()),
                                              static_cast<uint32_t>(text.size()), 0, 0, 3);
            }
        }
        if (Clock::now() >= nextSample) {
            const ProcessFigures f = Measure();
            memory.push_back(
                {std::chrono::duration<double>(Clock::now() - start).count(), f.liveKiB, f.heapKiB, f.rssKiB});
            nextSample += std::chrono::seconds(1);
        }
        if (Clock::now() - lastReport >= std::chrono::seconds(options.report)) {
            ++interval;
            report(("minute " + std::to_string(interval)).c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Let the last changes arrive.
    const Clock::time_point settle = Clock::now() + kLostAfter + std::chrono::seconds(1);
    while (Clock::now() < settle) {
        bool pending = false;
        for (const auto& d : devices) {
            std::lock_guard<std::mutex> lock(d->mutex);
            pending = pending || d->input.pending || d->motion.pending;
        }
        if (!pending) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const auto& d : devices) {
        std::lock_guard<std::mutex> lock(d->mutex);
        g_totals.lost += (d->input.pending ? 1 : 0) + (d->motion.pending ? 1 : 0);
    }
    report("end");
    {
        std::lock_guard<std::mutex> lock(g_totals.mutex);
        std::printf("--- whole run\n    alarm latency polling: %s\n    alarm latency event mode: %s\n",
                    g_totals.pollingAll.Text().c_str(), g_totals.eventAll.Text().c_str());
    }
    // Medians of the live blocks, glibc's heap in use and the resident size over the samples in
    // [from, to) seconds.
    struct MemoryMedians {
        uint64_t liveKiB = 0, heapKiB = 0, rssKiB = 0;
    };
    auto medians = [&memory](double from, double to, MemoryMedians* out) {
        std::vector<uint64_t> live, heap, rss;
        for (const MemorySample& m : memory)
            if (m.at >= from && m.at < to) {
                live.push_back(m.liveKiB);
                heap.push_back(m.heapKiB);
                rss.push_back(m.rssKiB);
            }
        if (heap.empty()) return false;
        auto median = [](std::vector<uint64_t>& v) {
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        out->liveKiB = median(live);
        out->heapKiB = median(heap);
        out->rssKiB = median(rss);
        return true;
    };
    constexpr double kMemoryWarmup = 120;  // threads' caches fill, event-topic maps are built
    constexpr double kMemoryWindow = 60;
    constexpr double kMaxLiveGrowth = 2.0;  // percent
    bool grew = false;
    const double measured = memory.empty() ? 0 : memory.back().at;
    MemoryMedians afterWarmup, lastMinute;
    const auto percent = [](uint64_t a, uint64_t b) {
        return a == 0 ? 0.0 : 100.0 * (static_cast<double>(b) - static_cast<double>(a)) / static_cast<double>(a);
    };
    const auto mib = [](uint64_t kib) { return static_cast<double>(kib) / 1024.0; };
    if (measured < kMemoryWarmup + 2 * kMemoryWindow) {
        std::printf("    memory growth not checked: the run is shorter than %.0f s\n", kMemoryWarmup + 2 * kMemoryWindow);
    } else if (medians(kMemoryWarmup, kMemoryWarmup + kMemoryWindow, &afterWarmup) &&
               medians(measured - kMemoryWindow, measured + 1, &lastMinute)) {
        if (afterWarmup.liveKiB > 0) {
            const double growth = percent(afterWarmup.liveKiB, lastMinute.liveKiB);
            grew = growth > kMaxLiveGrowth;
            std::printf("    live heap blocks (median of a minute) after the warm-up %.1f MiB, in the last minute %.1f MiB "
                        "(%+.2f%%, limit %+.1f%%)\n",
                        mib(afterWarmup.liveKiB), mib(lastMinute.liveKiB), growth, kMaxLiveGrowth);
        } else {
            std::printf("    memory growth not checked: live heap blocks are not counted with this allocator\n");
        }
        std::printf("    not checked: glibc's heap in use (its caches included) %.1f MiB -> %.1f MiB (%+.2f%%), "
                    "resident size %.1f MiB -> %.1f MiB (%+.2f%%)\n",
                    mib(afterWarmup.heapKiB), mib(lastMinute.heapKiB), percent(afterWarmup.heapKiB, lastMinute.heapKiB),
                    mib(afterWarmup.rssKiB), mib(lastMinute.rssKiB), percent(afterWarmup.rssKiB, lastMinute.rssKiB));
    }

    // What a sound plug-in never does to a protocol module (calls on dead handles, ...).
    const std::vector<std::string> faults = module->Faults();
    std::printf("    protocol-module faults %zu%s%s\n", faults.size(), faults.empty() ? "" : ", first: ",
                faults.empty() ? "" : faults.front().c_str());
    // Quit: half the devices one after another, the rest from eight threads at once.
    module->StopThreads();
    const size_t half = devices.size() / 2;
    double slowest = 0;
    const Clock::time_point quitStart = Clock::now();
    for (size_t i = 0; i < half; ++i) {
        const Clock::time_point t = Clock::now();
        api.Quit(devices[i]->handle);
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    const double sequentialMs = std::chrono::duration<double, std::milli>(Clock::now() - quitStart).count();
    const Clock::time_point parallelStart = Clock::now();
    std::atomic<size_t> next{half};
    std::vector<std::thread> quitters;
    for (int t = 0; t < 8; ++t)
        quitters.emplace_back([&] {
            for (size_t i = next++; i < devices.size(); i = next++) api.Quit(devices[i]->handle);
        });
    for (std::thread& t : quitters) t.join();
    const double parallelMs = std::chrono::duration<double, std::milli>(Clock::now() - parallelStart).count();
    std::printf("    Quit: %zu devices one after another %.0f ms (%.0f ms each, slowest %.0f ms); %zu from 8 threads %.0f ms\n",
                half, sequentialMs, half ? sequentialMs / static_cast<double>(half) : 0.0, slowest,
                devices.size() - half, parallelMs);
    module.reset();
    sims.Send("quit\n");
    if (simThread.joinable()) {
        simThread.join();
    } else {
        int status = 0;
        waitpid(child, &status, 0);
    }

    const bool ok = g_totals.lost == 0 && g_totals.doubled == 0 && failed == 0 && connectFailures == 0 &&
                    missing == 0 && !grew && faults.empty();
    std::printf("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
