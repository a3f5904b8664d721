// What the simulated device answers, as data: a persona is a table of routes, each with its scripted
// answer. Later device behaviours are new tables, not new server code.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CStreamFeed.h"
#include "CUploadSink.h"

namespace devicesim {

struct SimRequest;
struct SimAnswer;

// Makes the answer from the whole request (headers and body), for routes that check what they are sent.
using SimResponder = std::function<SimAnswer(const SimRequest&)>;

enum class AuthMode { None, Basic, Digest };

// Bodies that one route hands out in turn, a different one per request (a camera's successive
// pictures). Shared by every copy of the route's answer; Next is thread-safe.
struct SimBodyCycle {
    explicit SimBodyCycle(std::vector<std::string> b)
        : bodies(b.empty() ? std::vector<std::string>(1) : std::move(b)) {}
    const std::string& Next() const { return bodies[next.fetch_add(1) % bodies.size()]; }
    const std::vector<std::string> bodies;  // never empty: no bodies given means one empty body
    mutable std::atomic<size_t> next{0};
};

// The scripted answer of one route.
struct SimAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int delayMs = 0;                       // wait before answering (the request body is read first)
    bool stall = false;                    // read the request, then never answer
    std::shared_ptr<CStreamFeed> stream;   // body that never ends by itself, chunked
    bool endless = false;                  // body (or cycle) repeated without end, as fast as read
                                           // (a broken connection after 256 MiB, as a safety net)
    std::shared_ptr<CUploadSink> upload;   // records the request body as it arrives
    std::optional<AuthMode> auth;          // overrides the device's authentication for this route
    std::shared_ptr<const SimBodyCycle> cycle;  // when set, the body of each answer instead of body
    // When set, the answer is the responder's. Its request body is read before the authentication
    // check too, so a challenge keeps the connection open (as a SOAP client expects of a device).
    SimResponder respond;
};

// target is a path ("/axis-cgi/param.cgi") or a path with its exact query
// ("/axis-cgi/param.cgi?action=list&group=Brand"); an exact target wins over its bare path.
// An empty method matches any method.
struct SimRoute {
    std::string method;
    std::string target;
    SimAnswer answer;
};

struct DevicePersona {
    std::string name;
    std::vector<SimRoute> routes;
};

// One row of a persona table: a plain scripted answer.
struct RouteRow {
    const char* method;
    const char* target;
    int status;
    const char* contentType;  // null: no Content-Type header
    const char* body;
};

SimAnswer MakeAnswer(int status, const std::string& contentType, const std::string& body);
DevicePersona MakePersona(const std::string& name, const std::vector<RouteRow>& rows);

// The built-in personas by name; null when there is none of that name.
const DevicePersona* FindPersona(const std::string& name);
std::vector<std::string> PersonaNames();

}  // namespace devicesim
