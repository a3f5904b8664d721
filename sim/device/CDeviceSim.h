// The simulated Axis device: a real HTTP/1.1 server on libmicrohttpd, run in-process by tests (port 0
// on 127.0.0.1) and by the axis-devicesim program. Authentication (Basic, Digest MD5 with qop=auth) and
// TLS (GnuTLS) are libmicrohttpd's own; no HTTP parsing or digest arithmetic here. libmicrohttpd 0.9.75
// challenges with qop="auth" and refuses answers without qop (RFC 2069 style).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <microhttpd.h>

#include "DevicePersona.h"

namespace devicesim {

struct SimOptions {
    std::string user;
    std::string password;
    AuthMode auth = AuthMode::None;  // default for every route
    std::string realm = "AXIS_ACCC8E000000";
    std::string certFile;            // PEM; both files given: HTTPS
    std::string keyFile;
    uint16_t port = 0;               // 0: an ephemeral port, see Port()
    bool errorLog = false;           // libmicrohttpd's own messages to stderr
    bool keepLog = true;             // false: requests are counted, not kept (long runs)
};

// One request as the device saw it.
struct SimRequest {
    using Clock = std::chrono::steady_clock;
    uint64_t connection = 0;  // serial number of the TCP connection, from 1
    std::string method;
    std::string target;       // path with query, as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;
    int status = 0;           // answered status; 0 while unanswered
    Clock::time_point arrived;
    Clock::time_point answered;
    bool complete = false;    // the answer was fully sent or the connection ended

    // Value of the first header of that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// Thread-safe: routes may be changed and the log read while the server runs; each connection is served
// on its own libmicrohttpd thread. Stop (also run by the destructor) wakes delayed, stalled and
// streaming answers and joins every server thread. Non-copyable.
class CDeviceSim {
public:
    explicit CDeviceSim(SimOptions options = SimOptions());
    ~CDeviceSim();
    CDeviceSim(const CDeviceSim&) = delete;
    CDeviceSim& operator=(const CDeviceSim&) = delete;

    // Listens on 127.0.0.1 once this returns true.
    bool Start();
    void Stop();
    uint16_t Port() const;
    bool IsHttps() const;

    void SetRoute(const std::string& method, const std::string& target, const SimAnswer& answer);
    void LoadPersona(const DevicePersona& persona);
    void ClearRoutes();

    std::vector<SimRequest> Requests() const;
    void ClearLog();
    // True once n requests are logged (and, with complete, all of them answered and done).
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout, bool complete = false) const;
    // TCP connections accepted so far.
    uint64_t Connections() const;
    // Requests received so far, and how many were answered with each status (kept with or without log).
    uint64_t RequestCount() const;
    std::map<int, uint64_t> StatusCounts() const;

private:
    struct RequestContext;
    struct StreamReader;
    struct EndlessReader;

    static void* OnUri(void* cls, const char* uri, MHD_Connection* connection);
    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* uploadData, size_t* uploadDataSize,
                                void** context);
    static void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode termination);
    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    static ssize_t ReadStream(void* cls, uint64_t position, char* buffer, size_t max);
    static void FreeStream(void* cls);
    static ssize_t ReadEndless(void* cls, uint64_t position, char* buffer, size_t max);
    static void FreeEndless(void* cls);

    // Answers the route's 401 challenge and sets *result when the request is not authorised.
    bool Authorised(MHD_Connection* connection, AuthMode mode, MHD_Result* result);
    // Queues 401 or 404 when the request gets no scripted answer; MHD_YES and nothing queued otherwise.
    MHD_Result Reject(MHD_Connection* connection, RequestContext* ctx);
    MHD_Result Answer(MHD_Connection* connection, RequestContext* ctx);
    bool FindRoute(const std::string& method, const std::string& target, SimAnswer* answer) const;
    void SetStatus(size_t index, int status);
    // Waits for the delay; false when the server is stopping.
    bool Sleep(std::chrono::milliseconds delay);

    const SimOptions m_options;
    std::string m_certPem;
    std::string m_keyPem;
    std::string m_nonceSeed;  // secret of libmicrohttpd's nonces; never sent
    std::string m_opaque;     // the challenge's opaque value
    MHD_Daemon* m_daemon = nullptr;
    uint16_t m_port = 0;

    mutable std::mutex m_mutex;  // guards routes, log and connection count
    mutable std::condition_variable m_logChanged;
    std::map<std::pair<std::string, std::string>, SimAnswer> m_routes;  // (method, target)
    std::vector<SimRequest> m_log;
    uint64_t m_connections = 0;
    uint64_t m_requests = 0;
    std::map<int, uint64_t> m_statuses;

    std::atomic<bool> m_stopping{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
};

}  // namespace devicesim
