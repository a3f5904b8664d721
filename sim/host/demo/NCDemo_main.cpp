// nc-demo: a substitute host that drives one Axis device through the plug-in as a surveillance server
// would, and prints what such a host sees: the probe's device information, the stream instances the
// plug-in asks for, alarms, auxiliary events, metadata documents and frames.
//
//   nc-demo [--model NAME] [--address A] [--port N] [--user U] [--password P]
//           [--https [--ca FILE]] [--polling] [--seconds N] [--frames] [--plugin FILE]
//
// --polling drives the device as firmware before 5.50 is driven (the user name gets ":oldAPI"): inputs,
// relay outputs and motion windows are polled over HTTP instead of read from the stream. While it
// streams, the demo switches the device's first relay output on and off again, and a dome moves,
// zooms, stops and goes to its first preset.
//
// "RTSP" and "RTSP GStreamer" instances come from the fake module (they are recorded, and stream 0
// is fed a short real H.264 clip when one was built; in event mode it also carries recorded
// metadata-stream documents once a second: input, motion window with an analytics frame, tampering); "Web
// based" instances really fetch their JPEG path from the device. Frames are counted into one line per
// stream and second unless --frames asks for a line per frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "NCCallbackRecorder.h"
#include "NCDemoWebModule.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "NCResultCodes.h"
#include "NCTextUtil.h"

using namespace nchost;

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

const auto g_start = std::chrono::steady_clock::now();
std::mutex g_printMutex;

void Print(const std::string& line) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%7.3f] ", t);
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::cout << stamp << line << std::endl;
}

// A call into the plug-in that can wait for the device: with a device that stopped answering a request
// waits up to its 20-second limit, so after a while the demo says what it is waiting for rather than
// going quiet. Longer than a Quit or a Disconnect takes with a device that answers (up to a second of the
// monitor thread's sleep, then its step). Built and destroyed on the calling thread around the call.
class WaitNotice {
public:
    explicit WaitNotice(std::string what)
        : m_thread([this, what = std::move(what)] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::milliseconds(2500), [this] { return m_returned; }))
                  Print(what + ": still waiting for the device (each request it makes waits up to 20 s)");
          }) {}
    ~WaitNotice() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_returned = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_returned = false;  // guarded by m_mutex
    std::thread m_thread;     // last: it uses the members above
};

// call(), saying what it waits for when it takes long.
template <typename Call>
auto Waiting(const std::string& what, Call&& call) {
    WaitNotice notice(what);
    return call();
}

// The plug-in's own texts, so that the demo prints what the plug-in logs.
const char* ResultText(int code) {
    return code >= 0 && code < static_cast<int>(kNCResultCodeCount) ? g_NCResultCodeTexts[code].c_str()
                                                                    : "unknown result";
}

const char* CodecName(uint32_t codec) {
    switch (codec) {
        case NC_CODEC_MPEG4:
        case NC_CODEC_MPEG4_ALT:
            return "MPEG-4";
        case NC_CODEC_H264:
            return "H.264";
        case NC_CODEC_JPEG:
            return "JPEG";
        case NC_CODEC_H265:
            return "H.265";
        case NC_CODEC_STREAM_PROFILE:
            return "profile";
        default:
            return "codec ?";
    }
}

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

struct Options {
    std::string model = "Camera";
    std::string address = "127.0.0.1";
    std::string user = "root";
    std::string password = "pass";
    uint16_t port = 0;  // 0: 80, or 443 with --https
    bool https = false;
    bool polling = false;
    std::string ca;
    double seconds = 8;
    bool everyFrame = false;
    std::string plugin = NC_DEMO_PLUGIN;
    std::string clip = NC_DEMO_CLIP;
    std::string metadataFolder = NC_DEMO_METADATA;
};

void Usage(std::ostream& out = std::cerr) {
    out << "usage: nc-demo [--model Camera|Dome|\"Mega Jpeg\"|Encoders|360|Speaker] [--address A] [--port N]\n"
                 "               [--user U] [--password P] [--https [--ca FILE]] [--polling] [--seconds N]\n"
                 "               [--frames] [--plugin FILE]\n";
}

// An hour: a longer run is a soak, not a demo.
constexpr double kMaxSeconds = 3600;

// False to show the usage; *help tells an asked-for usage from a mistake.
bool ParseOptions(int argc, char** argv, Options* o, bool* help) {
    static const std::set<std::string> kWithValue = {"--model", "--address", "--user", "--password",
                                                     "--ca",    "--plugin",  "--port", "--seconds"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--https") {
            o->https = true;
            continue;
        }
        if (arg == "--polling") {
            o->polling = true;
            continue;
        }
        if (arg == "--frames") {
            o->everyFrame = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return false;
        }
        if (kWithValue.count(arg) == 0) {
            // Only the name: a mistyped --password=... must not echo the password.
            const std::string name = arg.substr(0, arg.find('='));
            if (name != arg && kWithValue.count(name) != 0)
                std::cerr << "nc-demo: write " << name << " VALUE, not " << name << "=...\n";
            else
                std::cerr << "nc-demo: unknown option " << name << "\n";
            return false;
        }
        if (i + 1 >= argc) {
            std::cerr << "nc-demo: " << arg << " needs a value\n";
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--model") {
            o->model = value;
        } else if (arg == "--address") {
            o->address = value;
        } else if (arg == "--user") {
            o->user = value;
        } else if (arg == "--password") {
            o->password = value;
        } else if (arg == "--ca") {
            o->ca = value;
        } else if (arg == "--plugin") {
            o->plugin = value;
        } else if (arg == "--port" || arg == "--seconds") {
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            // strtod also reads "nan" and "inf", which no length of time is.
            const bool bad = value.empty() || *end != '\0' || !std::isfinite(v) || v < 0 ||
                             (arg == "--port" && (v < 1 || v > 65535 || v != static_cast<int>(v))) ||
                             (arg == "--seconds" && v > kMaxSeconds);
            if (bad) {
                std::cerr << "nc-demo: bad value for " << arg << ": '" << value << "'\n";
                return false;
            }
            if (arg == "--port")
                o->port = static_cast<uint16_t>(v);
            else
                o->seconds = v;
        }
    }
    if (!o->ca.empty() && !o->https) {
        std::cerr << "nc-demo: --ca needs --https\n";
        return false;
    }
    if (!o->ca.empty() && !std::ifstream(o->ca)) {
        std::cerr << "nc-demo: cannot read the CA file " << o->ca << "\n";
        return false;
    }
    if (o->port == 0) o->port = o->https ? 443 : 80;
    return true;
}

// A TCP connection to the device within 3 seconds, so that an unreachable device is reported at once
// rather than after the probe's time limits.
bool Reachable(const std::string& address, uint16_t port, std::string* why) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0 || !list) {
        *why = std::string("cannot resolve the address: ") + gai_strerror(rc);
        return false;
    }
    const int fd = socket(list->ai_family, SOCK_STREAM, 0);
    bool ok = false;
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        int err = connect(fd, list->ai_addr, list->ai_addrlen) == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int n = poll(&p, 1, 3000);
            socklen_t len = sizeof err;
            if (n == 1)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            else
                err = ETIMEDOUT;
        }
        ok = err == 0;
        if (!ok) *why = std::strerror(err);
        close(fd);
    } else {
        *why = std::strerror(errno);
    }
    freeaddrinfo(list);
    return ok;
}

// Access units of an Annex B H.264 stream, each starting at an access-unit delimiter.
std::vector<std::string> AccessUnits(const std::string& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    std::vector<std::string> units;
    for (size_t k = 0; k < starts.size(); ++k)
        units.push_back(stream.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : stream.size()) - starts[k]));
    return units;
}

// The modules the host offers: the demo's "Web based" module, the fake one for the RTSP names.
struct HostModules {
    FakeProtocolModule rtsp{std::vector<std::string>{"RTSP", "RTSP GStreamer"}};
    DemoWebModule web;

    explicit HostModules(std::function<void(const WebModuleEvent&)> report) : web(std::move(report), 250) {}

    static const NCProtocolTable* NC_STDCALL GetTable(void* context, const char* name) {
        auto* self = static_cast<HostModules*>(context);
        if (name && std::strcmp(name, "Web based") == 0) return self->web.Table();
        return FakeProtocolModule::GetTable(self->rtsp.HostContext(), name);
    }
    static void NC_STDCALL ReleaseTable(void* context, const char* name) {
        auto* self = static_cast<HostModules*>(context);
        if (name && std::strcmp(name, "Web based") == 0) return;
        FakeProtocolModule::ReleaseTable(self->rtsp.HostContext(), name);
    }
};

// The frames of each stream in the second under way, printed as one line per stream.
class FrameTally {
public:
    void Add(const RecordedCall& c) {
        if (c.streamIndex < 0 || c.streamIndex >= 4) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        Stream& s = m_streams[c.streamIndex];
        ++s.frames;
        if (c.frame.keyFlag == 1) ++s.keys;
        s.bytes += c.length;
        s.codec = c.frame.codec;
        s.width = c.frame.width;
        s.height = c.frame.height;
    }
    void Flush() {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int i = 0; i < 4; ++i) {
                Stream& s = m_streams[i];
                if (s.frames == 0) continue;
                std::ostringstream line;
                line << "frames  stream " << i << ": " << CodecName(s.codec) << " " << s.width << "x" << s.height << ", "
                     << s.frames << (s.frames == 1 ? " frame, " : " frames, ") << s.keys
                     << (s.keys == 1 ? " key, " : " keys, ") << s.bytes << " bytes";
                lines.push_back(line.str());
                s = Stream{};
            }
        }
        for (const std::string& l : lines) Print(l);
    }

private:
    struct Stream {
        size_t frames = 0;
        size_t keys = 0;
        uint64_t bytes = 0;
        uint32_t codec = 0, width = 0, height = 0;
    };
    std::mutex m_mutex;
    Stream m_streams[4];
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// text with each (from, to) pair replaced once; empty when one of them is missing.
std::string Edited(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& e : edits) {
        const size_t at = text.find(e.first);
        if (at == std::string::npos) return "";
        text.replace(at, e.first.size(), e.second);
    }
    return text;
}

// Metadata-stream documents as the camera sends them in its RTSP metadata track, from recordings:
// on and off pairs for the input port, a motion window and tampering.
struct MetadataReplay {
    std::vector<std::pair<std::string, std::string>> steps[2];  // [0] on, [1] off: (what, document)

    bool Load(const std::string& folder) {
        const std::string port = ReadFile(folder + "/port-0-init.xml");
        const std::string motionOn = ReadFile(folder + "/vmd4-c1p1-change.xml");
        const std::string motionOff = ReadFile(folder + "/vmd4-c1p1-init.xml");
        // The recording reports port 1; the simulated camera's input is port 0.
        auto input = [&](const char* state) {
            return Edited(port, {{"Name=\"port\" Value=\"1\"", "Name=\"port\" Value=\"0\""},
                                 {"Name=\"state\" Value=\"0\"", std::string("Name=\"state\" Value=\"") + state + "\""}});
        };
        // The same message shape with the tampering topic of video channel 1.
        auto tampering = [&](const char* state) {
            return Edited(port, {{"tns1:Device/tnsaxis:IO/Port", "tns1:VideoSource/tnsaxis:Tampering"},
                                 {"Name=\"port\" Value=\"1\"", "Name=\"channel\" Value=\"1\""},
                                 {"Name=\"state\" Value=\"0\"", std::string("Name=\"tampering\" Value=\"") + state + "\""}});
        };
        // The motion window's documents also carry the frame of the device's video analytics (ONVIF's
        // VideoAnalytics element): one moving object while the window is on, none once it is off.
        auto analytics = [](const std::string& document, const std::string& boxes) {
            return Edited(document, {{"<tt:Event>", "<tt:VideoAnalytics><tt:Frame UtcTime=\"2020-09-04T21:01:36.676377Z\">" +
                                                        boxes + "</tt:Frame></tt:VideoAnalytics><tt:Event>"}});
        };
        const std::string object =
            "<tt:Object ObjectId=\"17\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"-0.2\" top=\"0.6\" "
            "right=\"0.5\" bottom=\"-0.3\"/><tt:CenterOfGravity x=\"0.15\" y=\"0.15\"/></tt:Shape></tt:Appearance>"
            "</tt:Object>";
        steps[0] = {{"input 1 on", input("1")}, {"motion window on", analytics(motionOn, object)},
                    {"tampering on", tampering("1")}};
        steps[1] = {{"input 1 off", input("0")}, {"motion window off", analytics(motionOff, "")},
                    {"tampering off", tampering("0")}};
        for (const auto& step : steps)
            for (const auto& doc : step)
                if (doc.second.empty()) return false;
        return true;
    }
};

// Alarm texts by key, so that a state change names its alarm.
std::mutex g_alarmTextMutex;
std::map<uint32_t, std::string> g_alarmTexts;

void PrintCall(const RecordedCall& c) {
    std::ostringstream s;
    switch (c.kind) {
        case CallKind::Video:
            s << "frame   stream " << c.streamIndex << ": " << CodecName(c.frame.codec) << " " << c.frame.width << "x"
              << c.frame.height
              << (c.frame.keyFlag == 1   ? " key"
                  : c.frame.keyFlag == 0 ? " delta"
                                         : " key?")
              << ", " << c.length << " bytes";
            break;
        case CallKind::Audio:
            s << "audio   info type " << c.audio.infoType;
            break;
        case CallKind::Metadata: {
            std::string doc = c.text.size() > 600 ? c.text.substr(0, 600) + "..." : c.text;
            s << "metadata kind " << c.value << ", " << c.length << " bytes:\n" << doc;
            break;
        }
        case CallKind::Alarm: {
            s << "alarm   key " << c.key << " type " << c.type << (c.present ? " added" : " removed") << " state "
              << c.state << ": " << c.text;
            std::lock_guard<std::mutex> lock(g_alarmTextMutex);
            g_alarmTexts[c.key] = c.text;
            break;
        }
        case CallKind::AlarmState: {
            s << "alarm   key " << c.key << " type " << c.type << " state " << c.state;
            std::lock_guard<std::mutex> lock(g_alarmTextMutex);
            const auto text = g_alarmTexts.find(c.key);
            if (text != g_alarmTexts.end()) s << " (" << text->second << ")";
            break;
        }
        case CallKind::AuxEvent:
            s << "aux     key " << c.key << (c.present ? " added" : " removed") << " flag " << c.flag << ": " << c.text;
            break;
        case CallKind::AuxState:
            s << "aux     key " << c.key << " state " << c.state;
            break;
        case CallKind::DomeData:
            s << "dome data";
            break;
        case CallKind::ConfigChanged:
            s << "config changed: " << c.text;
            break;
        case CallKind::ErrorLog:
            s << "log     [" << c.level << "] " << c.text;
            break;
        default:
            s << CallKindName(c.kind);
            break;
    }
    if (!c.contextsInPlace) s << "  (host contexts out of place!)";
    Print(s.str());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool help = false;
    if (!ParseOptions(argc, argv, &o, &help)) {
        if (help) {
            Usage(std::cout);
            return 0;
        }
        Usage();
        return 2;
    }
    const std::map<std::string, int> models = {{"Camera", 0},   {"Dome", 1}, {"Mega Jpeg", 2},
                                               {"Encoders", 3}, {"360", 4},  {"Speaker", 5}};
    const auto model = models.find(o.model);
    if (model == models.end()) {
        std::cerr << "nc-demo: unknown model '" << o.model << "'\n";
        Usage();
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    curl_global_init(CURL_GLOBAL_ALL);  // the demo's own module; the plug-in initialises its own use

    std::unique_ptr<PluginLibrary> plugin;
    try {
        plugin = std::make_unique<PluginLibrary>(o.plugin);
    } catch (const std::exception& e) {
        std::cerr << "nc-demo: cannot load the plug-in " << o.plugin << ": " << e.what() << "\n";
        return 4;
    }
    const PluginExports& api = plugin->Api();
    if (!plugin->Missing().empty()) {
        std::cerr << "nc-demo: the plug-in lacks " << plugin->Missing().size() << " exports, first "
                  << plugin->Missing().front() << "\n";
        return 4;
    }

    uint8_t first = 0, second = 0;
    api.registerPlugin(&first, &second);
    char vendor[16] = {};
    api.GetDeviceVendor(vendor);
    using ModelFn = int32_t (*)(char*);
    using DescFn = uint32_t (*)(const char**, uint32_t*);
    const ModelFn names[] = {api.GetDeviceModel_0, api.GetDeviceModel_1, api.GetDeviceModel_2,
                             api.GetDeviceModel_3, api.GetDeviceModel_4, api.GetDeviceModel_5};
    const DescFn descs[] = {api.GetXmlDesc_0, api.GetXmlDesc_1, api.GetXmlDesc_2,
                            api.GetXmlDesc_3, api.GetXmlDesc_4, api.GetXmlDesc_5};
    std::ostringstream offered;
    for (int i = 0; i < 6; ++i) {
        char name[16] = {};
        names[i](name);
        const char* data = nullptr;
        uint32_t size = 0;
        descs[i](&data, &size);
        offered << (i ? ", " : "") << "\"" << name << "\" (" << size << " bytes)";
    }
    Print("plug-in " + o.plugin + ": engine " + std::to_string(api.getEngineVersion()) + ", registered (" +
          std::to_string(first) + ", " + std::to_string(second) + "), vendor \"" + vendor + "\", models " +
          offered.str());

    std::string why;
    if (!Reachable(o.address, o.port, &why)) {
        std::cerr << "nc-demo: cannot reach " << o.address << ":" << o.port << ": " << why << "\n";
        return 3;
    }

    // What the "Web based" module does with its instances.
    auto webReport = [](const WebModuleEvent& e) {
        switch (e.kind) {
            case WebModuleEvent::Created:
                Print("stream  \"Web based\" instance " + Hex(e.handle) + " fetches " + e.text);
                break;
            case WebModuleEvent::Started:
                Print("stream  instance " + Hex(e.handle) + " started");
                break;
            case WebModuleEvent::Fetched:
                Print("stream  instance " + Hex(e.handle) + " receives pictures");
                break;
            case WebModuleEvent::Failed:
                Print("stream  instance " + Hex(e.handle) + " cannot fetch: " + e.text);
                break;
            case WebModuleEvent::Stopped:
                Print("stream  instance " + Hex(e.handle) + " stopped");
                break;
            case WebModuleEvent::Destroyed:
                Print("stream  instance " + Hex(e.handle) + " destroyed");
                break;
        }
    };
    auto modules = std::make_unique<HostModules>(webReport);
    api.SetProtInt(modules.get(), &HostModules::GetTable, &HostModules::ReleaseTable);

    const int index = model->second;
    using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
    const CreateFn creators[] = {api.createDevice_0, api.createDevice_1, api.createDevice_2,
                                 api.createDevice_3, api.createDevice_4, api.createDevice_5};
    // The plug-in strips the marker before the device sees the name.
    const std::string user = o.polling ? o.user + ":oldAPI" : o.user;
    NCDeviceHandle device = creators[index](1, user.c_str(), o.password.c_str(), o.port, o.address.c_str());
    if (!device) {
        std::cerr << "nc-demo: the plug-in could not create a \"" << o.model << "\" device\n";
        return 4;
    }
    Print("device  \"" + o.model + "\" created for " + o.user + "@" + o.address + ":" + std::to_string(o.port) +
          (o.https
               ? " over HTTPS" + (o.ca.empty() ? std::string(" (certificate not verified)") : " verified by " + o.ca)
               : "") +
          (o.polling ? ", polling mode" : ""));

    CallbackRecorder recorder;
    std::atomic<size_t> frames[4] = {};
    FrameTally tally;
    recorder.SetObserver([&frames, &tally, &o](const RecordedCall& c) {
        if (c.kind == CallKind::Video && c.streamIndex >= 0 && c.streamIndex < 4) ++frames[c.streamIndex];
        if (c.kind == CallKind::Video && !o.everyFrame)
            tally.Add(c);
        else
            PrintCall(c);
    });
    recorder.Register(api, device);
    api.SetSecureConn(device, o.https ? 1 : 0, o.ca.c_str());
    api.SetVideoChannel(0, 0, device);
    api.SetMotionEnabled(1, device);
    api.SetIOEnabled(1, device);
    // Motion levels reach the host as values documents; in event mode with the boxes of moving objects.
    constexpr uint64_t kMotionLevelCapability = 0x1;
    constexpr uint64_t kMotionBoxesCapability = 0x2;
    api.SetCapabilities(0, kMotionLevelCapability | (o.polling ? 0 : kMotionBoxesCapability), 0, device);

    // The two streams a host would configure from the "Camera" description.
    std::vector<uint32_t> channels;
    if (o.model == "Mega Jpeg") {
        api.SetCodec(NC_CODEC_JPEG, 0, device);
        api.SetResolution("640x480", 0, device);
        api.SetProtocol("Web based", 0, device);
        api.SetVideoPort(o.port, 0, device);
        channels = {0};
    } else if (o.model != "Speaker") {
        api.SetCodec(NC_CODEC_H264, 0, device);
        api.SetResolution("1280x720", 0, device);
        api.SetProtocol("RTSP/RTP over HTTP", 0, device);
        api.SetAddInfo(15, 0, device);
        api.SetVideoPort(o.port, 0, device);
        api.SetCodec(NC_CODEC_JPEG, 1, device);
        api.SetResolution("640x480", 1, device);
        api.SetProtocol("Web based", 1, device);
        api.SetVideoPort(o.port, 1, device);
        channels = {0, 1};
    } else {
        channels = {0};
    }

    std::set<uintptr_t> shown;
    auto showRtspInstances = [&] {
        for (const FakeInstanceInfo& i : modules->rtsp.Instances()) {
            if (!shown.insert(i.handle).second) continue;
            Print("stream  \"" + i.module + "\" instance " + Hex(static_cast<uint32_t>(i.handle)) + " for stream " +
                  std::to_string(i.streamIndex) + ": flags " + Hex(static_cast<uint32_t>(i.creation.words[1])) +
                  ", port " + std::to_string(i.creation.words[5]) + ", " + i.creation.streamAddress);
        }
    };

    const int updated = api.UpdateData(device);
    showRtspInstances();
    Print("UpdateData: " + std::to_string(updated) + " (" + ResultText(updated) + ")");

    int exitCode = 0;
    bool connected = false;
    for (uint32_t ch : channels) {
        Print("Connect channel " + std::to_string(ch) + " ...");
        const int r = api.Connect(device, ch);
        showRtspInstances();
        Print("Connect channel " + std::to_string(ch) + ": " + std::to_string(r) + " (" + ResultText(r) + ")");
        if (r != ENC_SUCCESSFUL && r != ENC_NO_AUDIO_DATA) {
            switch (r) {
                case ENC_WRONG_USER_OR_PASSWORD:
                    std::cerr << "nc-demo: the device refused user '" << o.user << "': wrong user name or password\n";
                    break;
                case ENC_CERTIFICATES_ERROR:
                    std::cerr << "nc-demo: the device's certificate failed verification"
                              << (o.ca.empty() ? "" : " against " + o.ca)
                              << " (wrong CA file, or a certificate not made for " << o.address << ")\n";
                    break;
                case ENC_CAMERA_ERROR:
                    std::cerr << "nc-demo: the device had its trigger data switched on and is restarting; "
                                 "connect again once it is back\n";
                    break;
                case ENC_COMMUNICATION_ERROR:
                    std::cerr << "nc-demo: the device did not answer the probe (is it an Axis device at " << o.address
                              << ":" << o.port << (o.https ? " speaking HTTPS" : "") << "?)\n";
                    break;
                default:
                    std::cerr << "nc-demo: Connect answered " << r << " (" << ResultText(r) << ")\n";
                    break;
            }
            exitCode = 1;
            break;
        }
        if (!connected) {
            connected = true;
            char info[4][100] = {};
            std::vector<char> description(2048);
            api.GetDeviceInformation(info[0], info[1], info[2], info[3], description.data(), device);
            if (o.model == "Mega Jpeg")
                Print("device  the \"Mega Jpeg\" model has no connect probe: it asks the device nothing about "
                      "itself, so vendor, model, firmware and serial stay empty");
            else
                Print(std::string("device  vendor \"") + info[0] + "\", model \"" + info[1] + "\", firmware \"" + info[2] +
                      "\", serial \"" + info[3] + "\"\n" + description.data());
            if (info[1][0] == '\0' && o.model != "Mega Jpeg")
                Print("warning: the device answered but told nothing about itself (is it an Axis device?)");
        }
    }

    // Stream 0 of a real host would now receive H.264 from its RTSP module; the fake one is fed a clip.
    std::thread feeder;
    std::atomic<bool> feederStop{false};
    if (exitCode == 0 && o.model != "Mega Jpeg" && o.model != "Speaker") {
        std::ifstream in(o.clip, std::ios::binary);
        const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> units = AccessUnits(clip);
        const uintptr_t handle = modules->rtsp.LiveHandle(0);
        if (!units.empty() && handle) {
            Print("stream  the host's RTSP module is simulated here: it plays a " + std::to_string(units.size()) +
                  "-frame H.264 clip into instance " + Hex(static_cast<uint32_t>(handle)) + " at 15 fps");
            feeder = std::thread([&, units, handle] {
                for (size_t n = 0; !feederStop; ++n) {
                    const std::string& u = units[n % units.size()];
                    NCFrameInfo frame{};
                    frame.keyFlag = -1;
                    frame.codec = NC_CODEC_H264;
                    modules->rtsp.DeliverVideo(handle, reinterpret_cast<const uint8_t*>(u.data()),
                                               static_cast<uint32_t>(u.size()), &frame, 0);
                    for (int i = 0; i < 6 && !feederStop; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(11));
                }
            });
        }
    }

    // In event mode the plug-in asked for events in stream 0 (its address says event=on): the fake module
    // carries recorded metadata documents there, as the camera's metadata track would. A polling device
    // reports over HTTP instead.
    MetadataReplay replay;
    uintptr_t metadataHandle = 0;
    if (exitCode == 0 && !o.polling) {
        const uintptr_t live = modules->rtsp.LiveHandle(0);
        const std::optional<FakeInstanceInfo> stream0 = modules->rtsp.Instance(live);
        if (stream0 && stream0->creation.streamAddress.find("event=on") != std::string::npos) metadataHandle = live;
        if (metadataHandle != 0 && !replay.Load(o.metadataFolder)) {
            Print("stream  no recorded metadata documents in " + o.metadataFolder + ": no events are replayed");
            metadataHandle = 0;
        }
        if (metadataHandle != 0)
            Print("stream  the simulated RTSP module replays recorded metadata-stream documents into instance " +
                  Hex(static_cast<uint32_t>(metadataHandle)) +
                  " once a second: input 1, a motion window with its moving object, and tampering, on and off in turn");
    }
    const bool dome = o.model == "Dome";

    if (exitCode == 0) {
        Print("streaming for " + std::to_string(o.seconds).substr(0, std::to_string(o.seconds).find('.') + 2) +
              " s (Ctrl-C stops)");
        const auto begin = std::chrono::steady_clock::now();
        const auto length = std::chrono::duration<double>(o.seconds);
        int relayStep = 0;  // 0: not switched yet, 1: switched on, 2: switched off again
        int ptzStep = 0;    // 0: not moved yet, 1: moving and zooming, 2: stopped and sent to preset 1
        int metadataStep = 0;
        auto nextFold = begin + std::chrono::seconds(1);
        while (!g_stop && std::chrono::steady_clock::now() < begin + length) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextFold) {
                tally.Flush();
                nextFold += std::chrono::seconds(1);
            }
            // A metadata document set half a second into every second.
            if (metadataHandle != 0 && now - begin > std::chrono::milliseconds(500 + 1000 * metadataStep)) {
                for (const auto& doc : replay.steps[metadataStep % 2]) {
                    modules->rtsp.DeliverMetadata(metadataHandle, reinterpret_cast<const uint8_t*>(doc.second.data()),
                                                  static_cast<uint32_t>(doc.second.size()), NowFileTime(), 0, 3);
                }
                ++metadataStep;
            }
            const auto elapsed = now - begin;
            // A dome moves and zooms at a quarter of the time, stops and goes to its first preset at half.
            if (dome && ptzStep < 2 && elapsed > length * (ptzStep + 1) / 4) {
                auto show = [](const std::string& what, int r) {
                    Print("ptz     " + what + ": " + std::to_string(r) + " (" + ResultText(r) + ")");
                };
                auto ptz = [](const std::string& what, auto call) { return Waiting("ptz     " + what, call); };
                if (ptzStep == 0) {
                    // The first of a pair only records; the second sends both axes.
                    show("Move right at 50%", ptz("Move right at 50%", [&] { return api.Move(3, 50, device); }));
                    show("Move up at 30%", ptz("Move up at 30%", [&] { return api.Move(4, 30, device); }));
                    show("Zoom in at 40%", ptz("Zoom in at 40%", [&] { return api.Zoom(6, 40, device); }));
                } else {
                    show("Stop", ptz("Stop", [&] { return api.Stop(device); }));
                    show("GoToPreset 1", ptz("GoToPreset 1", [&] { return api.GoToPreset(0, device); }));
                }
                ++ptzStep;
            }
            // The first relay output the plug-in reported, on at a third of the time and off at two thirds.
            if (relayStep < 2 && elapsed > length * (relayStep + 1) / 3) {
                uint32_t output = 0;
                for (const RecordedCall& c : recorder.Calls(CallKind::AuxEvent))
                    if (c.present != 0 && output == 0) output = c.key;
                if (output == 0) continue;
                const uint32_t on = relayStep == 0 ? 1 : 0;
                const std::string what = "relay   output " + std::to_string(output) + (on ? " on" : " off");
                const int r = Waiting(what, [&] { return api.SetAuxValue(output, on, device); });
                Print(what + ": " + std::to_string(r) + " (" + ResultText(r) + ")");
                ++relayStep;
            }
        }
        if (g_stop) Print("interrupted");
    }
    feederStop = true;
    if (feeder.joinable()) feeder.join();
    tally.Flush();

    for (auto it = channels.rbegin(); it != channels.rend(); ++it) {
        api.SetToDisconnect(device, *it);
        // The last stream's Disconnect waits for the monitor thread's request under way.
        const std::string what = "Disconnect channel " + std::to_string(*it);
        const int r = Waiting(what, [&] { return api.Disconnect(device, *it); });
        Print(what + ": " + std::to_string(r) + " (" + ResultText(r) + ")");
    }
    tally.Flush();
    Waiting("device  Quit", [&] {
        api.Quit(device);
        return 0;
    });
    Print("device  quit; frames per stream: " + std::to_string(frames[0]) + ", " + std::to_string(frames[1]) + ", " +
          std::to_string(frames[2]) + ", " + std::to_string(frames[3]));
    for (const std::string& f : modules->rtsp.Faults()) {
        Print("module fault: " + f);
        exitCode = exitCode ? exitCode : 5;
    }
    if (modules->web.LiveCount() != 0 || modules->rtsp.LiveCount() != 0) {
        Print("stream instances left after Quit");
        exitCode = exitCode ? exitCode : 5;
    }
    modules.reset();
    curl_global_cleanup();
    return exitCode;
}
