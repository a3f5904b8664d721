/*
 * Implements a streaming module as a table of static functions that find their module through one
 * static pointer and their stream through a handle. Create only records a stream; Start gives it a
 * thread that loops over fetching the URL, cutting the answer into JPEG pictures, delivering them
 * and sleeping. The stop flag, the callbacks and the certificate file pass between callers and
 * that thread under the instance's mutex, while the module's mutex guards the handle map. Threads
 * are joined and callbacks made with neither mutex held, because the loop and the callbacks may
 * need them.
 */
#include "NCDemoWebModule.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "NCTextUtil.h"

namespace nchost {

namespace {

// Flag bit of the creation word that asks for HTTPS on a JPEG stream.
constexpr uint32_t kSecureFlag = 0x08;

// libcurl write callback. Returning a count other than the one offered makes curl_easy_perform
// fail with a write error, which Fetch then handles like any other failed transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    auto* body = static_cast<std::string*>(out);
    // A picture larger than any camera sends means a wrong path: stop reading.
    if (body->size() + size * count > 32u * 1024 * 1024) return 0;
    body->append(data, size * count);
    return size * count;
}

// The casts matter where char is signed: there the byte 0xFF reads as -1 and would never equal
// 0xFF.
bool IsJpeg(const std::string& data) {
    return data.size() >= 4 && static_cast<unsigned char>(data[0]) == 0xFF &&
           static_cast<unsigned char>(data[1]) == 0xD8;
}

// The pictures of one answer: the answer itself, or the parts of a multipart (Motion JPEG) answer.
std::vector<std::string> Pictures(const std::string& body) {
    if (IsJpeg(body)) return {body};
    std::vector<std::string> pictures;
    // A blank line ends the headers of a part. With one at 60 and a length of 1000, the data runs
    // from 64 to 1064 and the next search starts at 1068, past the line break and dashes of the
    // following boundary.
    for (size_t at = body.find("\r\n\r\n"); at != std::string::npos; at = body.find("\r\n\r\n", at + 4)) {
        const size_t start = at + 4;
        // Looks for the length from the last "--" before the blank line, normally this part's
        // boundary, so that an earlier part's header is not taken. The check against at below
        // rejects one that belongs to a later part; 15 is the length of "Content-Length:".
        const size_t headers = body.rfind("--", at);
        const size_t length = body.find("Content-Length:", headers == std::string::npos ? 0 : headers);
        size_t size = std::string::npos;
        if (length != std::string::npos && length < at) size = std::strtoul(body.c_str() + length + 15, nullptr, 10);
        // Without a usable length, or with one that runs past the body, the part ends at the next
        // boundary or at the end of the body.
        if (size == std::string::npos || start + size > body.size()) {
            const size_t next = body.find("\r\n--", start);
            size = (next == std::string::npos ? body.size() : next) - start;
        }
        std::string part = body.substr(start, size);
        if (IsJpeg(part)) pictures.push_back(std::move(part));
        at = start + size;
    }
    return pictures;
}

}  // namespace

DemoWebModule* DemoWebModule::s_current = nullptr;

// Held by shared_ptr from the map, from the fetch thread and from each entry at work on it, so
// erasing the handle does not free it under them. The fields above the mutex are set in Create
// before the handle is handed out and are only read afterwards, hence without a lock.
struct DemoWebModule::Instance {
    uintptr_t handle = 0;
    uint32_t streamIndex = 0;
    std::string url;
    std::string user, password;
    bool https = false;
    // When set, pictures go here and the callback from SetVideoClbk is not used.
    NCStreamDataClbk frameCallback = nullptr;
    void* frameContext = nullptr;

    std::mutex mutex;  // guards what follows and the sleep
    std::condition_variable wake;
    std::string caFile;
    NCProtVideoClbk video = nullptr;
    void* videoContext = nullptr;
    bool stop = false;
    std::thread thread;

    // Atomic because the fetch thread writes it while IsConnected reads it without the mutex.
    std::atomic<bool> connected{false};
};

struct WebModuleEntries {
    // Returns a shared_ptr copied under the lock, so the instance stays valid for the caller even
    // if another thread destroys the handle meanwhile. Null for an unknown handle or when no
    // module exists.
    static std::shared_ptr<DemoWebModule::Instance> Find(uintptr_t handle) {
        DemoWebModule* m = DemoWebModule::s_current;
        if (!m) return nullptr;
        std::lock_guard<std::mutex> lock(m->m_mutex);
        auto it = m->m_instances.find(handle);
        return it == m->m_instances.end() ? nullptr : it->second;
    }
    // Runs on the thread of the entry or on a fetch thread, so the report function can be entered
    // by several threads at once.
    static void Report(const WebModuleEvent& e) {
        if (DemoWebModule::s_current && DemoWebModule::s_current->m_report) DemoWebModule::s_current->m_report(e);
    }
    static unsigned Interval() { return DemoWebModule::s_current ? DemoWebModule::s_current->m_intervalMs : 250; }

    // Body of an instance's thread. It takes the shared_ptr by value to keep the instance alive
    // until the loop ends, and reuses one curl handle so that connections can be kept between
    // pictures.
    static void Fetch(std::shared_ptr<DemoWebModule::Instance> in) {
        CURL* curl = curl_easy_init();
        if (!curl) {
            Report({WebModuleEvent::Failed, in->handle, in->streamIndex, "libcurl could not start", 0});
            return;
        }
        std::string body;
        std::string lastFailure;
        char error[CURL_ERROR_SIZE] = {};
        const std::string userpwd = in->user + ":" + in->password;
        for (;;) {
            std::string caFile;
            {
                std::lock_guard<std::mutex> lock(in->mutex);
                if (in->stop) break;
                // Copied anew each round, so a file set by SetSecureParam counts from the next
                // request on.
                caFile = in->caFile;
            }
            body.clear();
            // libcurl may leave this buffer untouched on a failure, so an old message would
            // otherwise be attached to a new error.
            error[0] = '\0';
            // Puts the options back to their defaults but keeps live connections. Options set only
            // under a condition below thus do not linger from an earlier round.
            curl_easy_reset(curl);
            curl_easy_setopt(curl, CURLOPT_URL, in->url.c_str());
            // Keeps libcurl from using signals for its time limits, which does not work with
            // several threads.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            // Also bounds the wait in Halt: a stop request does not interrupt a transfer under
            // way, so a join can take up to these 10 seconds.
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
            if (!in->user.empty()) {
                curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
                // Lets libcurl choose the method from what the device offers, at the price of a
                // first request that is answered with 401.
                curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
            }
            if (in->https) {
                if (!caFile.empty()) {
                    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
                } else {
                    // As the plug-in's own requests: without a certificate file HTTPS is not verified.
                    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
                    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
                }
            }
            const CURLcode code = curl_easy_perform(curl);
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

            std::string failure;
            if (code != CURLE_OK)
                failure = std::string(curl_easy_strerror(code)) + (error[0] ? std::string(": ") + error : "");
            else if (status == 401)
                failure = "HTTP 401: the device refused the user name or password";
            else if (status != 200)
                failure = "HTTP " + std::to_string(status);
            std::vector<std::string> pictures;
            if (failure.empty()) {
                pictures = Pictures(body);
                if (pictures.empty()) failure = "the answer holds no JPEG picture";
            }

            in->connected = failure.empty();
            if (failure != lastFailure) {
                if (failure.empty())
                    Report({WebModuleEvent::Fetched, in->handle, in->streamIndex, "", status});
                else
                    Report({WebModuleEvent::Failed, in->handle, in->streamIndex, failure, status});
                lastFailure = failure;
            }
            for (const std::string& picture : pictures) Deliver(*in, picture);

            std::unique_lock<std::mutex> lock(in->mutex);
            // True only when stop is set, also when that happened before the wait began. The
            // interval starts after delivery, so a 100 ms fetch with a 250 ms interval gives a
            // picture about every 350 ms.
            if (in->wake.wait_for(lock, std::chrono::milliseconds(Interval()), [&] { return in->stop; })) break;
        }
        in->connected = false;
        curl_easy_cleanup(curl);
    }

    // Calls the plug-in on the fetch thread. The data pointer is valid only during the call, as
    // the picture belongs to Fetch's current round.
    static void Deliver(DemoWebModule::Instance& in, const std::string& jpeg) {
        const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
        const auto length = static_cast<uint32_t>(jpeg.size());
        if (in.frameCallback) {
            in.frameCallback(data, length, in.streamIndex, 0, in.frameContext, NC_CODEC_JPEG);
            return;
        }
        NCProtVideoClbk video = nullptr;
        void* context = nullptr;
        {
            // Function and context are copied as a pair and called after the lock is released, so
            // the callback may itself call entries that lock this instance.
            std::lock_guard<std::mutex> lock(in.mutex);
            video = in.video;
            context = in.videoContext;
        }
        if (!video) return;
        NCFrameInfo info{};
        // Neither 1 nor 0, the values the demo prints as key and delta. Width and height stay 0,
        // since the JPEG headers are not parsed.
        info.keyFlag = -1;
        info.codec = NC_CODEC_JPEG;
        video(data, length, 0, NowFileTime(), 0, &info, static_cast<int32_t>(in.streamIndex), context);
    }

    // Stops the fetch thread and waits for it; false when there was none (already stopped).
    static bool Halt(DemoWebModule::Instance& in) {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(in.mutex);
            in.stop = true;
            // Taking the thread out under the lock means that of two callers only one gets it to
            // join; the other finds it empty and returns false. The join comes after the unlock
            // because the loop needs this mutex to see the stop flag.
            thread = std::move(in.thread);
        }
        in.wake.notify_all();
        if (!thread.joinable()) return false;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // called back from our own delivery: the loop ends by itself
        else
            thread.join();
        return true;
    }

    // Builds the URL and registers the instance without starting it; 0 means that there is no
    // module. The stream address must bring its own leading slash, as none is inserted. Port 8443
    // adds ":8443", while port 0 adds nothing and leaves the scheme's default.
    static uintptr_t Create(uint32_t address, uint32_t flags, const char* user, const char* password,
                            const char* streamAddress, uint32_t videoPort, uint32_t, NCStreamDataClbk frameCallback,
                            uint32_t streamIndex, void* frameContext) {
        DemoWebModule* m = DemoWebModule::s_current;
        if (!m) return 0;
        auto in = std::make_shared<DemoWebModule::Instance>();
        in_addr a{};
        // Taken as it stands: the address must already be in network byte order, which inet_ntop
        // expects.
        a.s_addr = address;
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        in->https = (flags & kSecureFlag) != 0;
        const std::string path = streamAddress ? streamAddress : "";
        const uint16_t port = static_cast<uint16_t>(videoPort);
        in->url =
            std::string(in->https ? "https://" : "http://") + ip + (port ? ":" + std::to_string(port) : "") + path;
        in->user = user ? user : "";
        in->password = password ? password : "";
        in->streamIndex = streamIndex;
        in->frameCallback = frameCallback;
        in->frameContext = frameContext;
        {
            std::lock_guard<std::mutex> lock(m->m_mutex);
            // Numbering and insertion share one lock, so two concurrent calls cannot get the same
            // handle. Numbers are not reused after Destroy.
            in->handle = m->m_nextHandle++;
            m->m_instances[in->handle] = in;
        }
        Report({WebModuleEvent::Created, in->handle, streamIndex, in->url, 0});
        return in->handle;
    }

    // Does nothing for a stream already running. After a SetToStop the old thread may still be
    // finishing, and it has to be joined first: assigning to a std::thread that is still joinable
    // ends the process.
    static uint32_t Start(uintptr_t handle) {
        auto in = Find(handle);
        if (!in) return ENC_NOT_CONNECTED;
        std::thread ended;  // a loop told to stop by SetToStop, not yet joined
        {
            std::lock_guard<std::mutex> lock(in->mutex);
            if (in->thread.joinable() && !in->stop) return ENC_SUCCESSFUL;
            ended = std::move(in->thread);
        }
        // Joined without the lock, which the old loop may need to reach its end.
        if (ended.joinable()) ended.join();
        {
            std::lock_guard<std::mutex> lock(in->mutex);
            in->stop = false;
            in->thread = std::thread(&WebModuleEntries::Fetch, in);
        }
        Report({WebModuleEvent::Started, handle, in->streamIndex, "", 0});
        return ENC_SUCCESSFUL;
    }
    // Only signals and returns at once; the thread stays joinable until Stop, Destroy or the next
    // Start collects it.
    static uint32_t SetToStop(uintptr_t handle) {
        if (auto in = Find(handle)) {
            {
                std::lock_guard<std::mutex> lock(in->mutex);
                in->stop = true;
            }
            in->wake.notify_all();
        }
        return ENC_SUCCESSFUL;
    }
    static uint32_t Stop(uintptr_t handle) {
        auto in = Find(handle);
        if (!in) return ENC_NOT_CONNECTED;
        // The plug-in stops a stream at its Disconnect and again when the device quits: one report.
        if (Halt(*in)) Report({WebModuleEvent::Stopped, handle, in->streamIndex, "", 0});
        return ENC_SUCCESSFUL;
    }
    // Ends the thread before the handle leaves the map. The local shared_ptr keeps the instance
    // usable for the report after the erase, and a second call for the same handle answers
    // ENC_NOT_CONNECTED.
    static uint32_t Destroy(uintptr_t handle) {
        auto in = Find(handle);
        if (!in) return ENC_NOT_CONNECTED;
        Halt(*in);
        if (DemoWebModule* m = DemoWebModule::s_current) {
            std::lock_guard<std::mutex> lock(m->m_mutex);
            m->m_instances.erase(handle);
        }
        Report({WebModuleEvent::Destroyed, handle, in->streamIndex, "", 0});
        return ENC_SUCCESSFUL;
    }
    static uint32_t SetSecureParam(uintptr_t handle, const char* certificateFile) {
        if (auto in = Find(handle)) {
            std::lock_guard<std::mutex> lock(in->mutex);
            in->caFile = certificateFile ? certificateFile : "";
        }
        return ENC_SUCCESSFUL;
    }
    static uint32_t SetVideoClbk(uintptr_t handle, NCProtVideoClbk fn, void* context) {
        if (auto in = Find(handle)) {
            std::lock_guard<std::mutex> lock(in->mutex);
            // Set together with its context under the lock, so Deliver cannot pair a new function
            // with an old context.
            in->video = fn;
            in->videoContext = context;
        }
        return ENC_SUCCESSFUL;
    }
    static uint32_t IsConnected(uintptr_t handle) {
        auto in = Find(handle);
        return in && in->connected ? 1 : 0;
    }

    // Entries that a JPEG module has nothing to do for.
    static uint32_t Op1(uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
    static uint32_t Op0(uintptr_t) { return 0; }
    static uint32_t Op2Words(uintptr_t, uintptr_t, uintptr_t) { return 0; }
    template <typename Fn>
    static uint32_t Ignore2(uintptr_t, Fn, void*) {
        return 0;
    }
    template <typename A, typename B>
    static uint32_t Ignore3(uintptr_t, A, B, void*) {
        return 0;
    }
    static uint32_t SendMsg(uintptr_t, const char*, uint32_t) { return ENC_NOT_IMPLEMENTED; }

    static const NCProtocolTable kTable;
};

// Filled by position, so the order must follow the fields of NCProtocolTable. Start, Stop, Destroy
// and Op0 share one signature: swapping them would still compile.
const NCProtocolTable WebModuleEntries::kTable = {
    &WebModuleEntries::Create,
    &WebModuleEntries::Op1,
    &WebModuleEntries::Op0,
    &WebModuleEntries::Op0,
    &WebModuleEntries::Op0,
    &WebModuleEntries::Op0,
    &WebModuleEntries::SetSecureParam,
    &WebModuleEntries::Start,
    &WebModuleEntries::SetToStop,
    &WebModuleEntries::Stop,
    &WebModuleEntries::Op0,  // a JPEG picture is always a key frame
    &WebModuleEntries::Destroy,
    &WebModuleEntries::SetVideoClbk,
    &WebModuleEntries::Ignore2<NCProtAudioClbk>,
    &WebModuleEntries::Op2Words,
    &WebModuleEntries::Ignore2<NCProtDomeDataClbk>,
    &WebModuleEntries::Ignore2<NCProtNotifyClbk>,
    &WebModuleEntries::Ignore3<NCProtAlarmClbk, NCProtAlarmStateClbk>,
    &WebModuleEntries::Ignore3<NCProtAuxEventClbk, NCProtAuxStateClbk>,
    &WebModuleEntries::Ignore2<NCProtConfigChangedClbk>,
    &WebModuleEntries::Ignore2<NCProtMetaDataClbk>,
    &WebModuleEntries::Ignore2<ErrorLogClbk>,
    &WebModuleEntries::IsConnected,
    &WebModuleEntries::SendMsg,
    &WebModuleEntries::Op0,
    &WebModuleEntries::Op2Words,
};

DemoWebModule::DemoWebModule(std::function<void(const WebModuleEvent&)> report, unsigned intervalMs)
    : m_report(std::move(report)), m_intervalMs(intervalMs) {
    // The entries reach the module through this pointer, so only the module constructed last is
    // served.
    s_current = this;
}

DemoWebModule::~DemoWebModule() {
    std::vector<std::shared_ptr<Instance>> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moved to a local list so that the threads are joined without m_mutex: a callback still
        // running may call an entry that needs it in Find.
        for (auto& i : m_instances) left.push_back(i.second);
        m_instances.clear();
    }
    for (auto& in : left) WebModuleEntries::Halt(*in);
    // Cleared after the joins, because the fetch loops still read the interval and the report
    // function through it.
    s_current = nullptr;
}

const NCProtocolTable* DemoWebModule::Table() const { return &WebModuleEntries::kTable; }

// Counts stopped instances too; only Destroy or the destructor removes one.
size_t DemoWebModule::LiveCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_instances.size();
}

}  // namespace nchost
