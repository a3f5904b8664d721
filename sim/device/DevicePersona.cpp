/*
 * Turns plain tables of routes into personas and keeps the built-in ones in a single list, the
 * minimal persona first and then those from AxisPersonas. Lookup and name listing both walk that
 * list, so a persona added to it becomes available to both.
 */
#include "DevicePersona.h"

#include "AxisPersonas.h"

namespace devicesim {
namespace {

// A device that knows only the transport: enough to try the HTTP client by hand.
DevicePersona MakeMinimal() {
    return MakePersona("minimal", {
                                      {"GET", "/", 200, "text/plain", "axis-devicesim\r\n"},
                                      {"", "/axis-cgi/unavailable.cgi", 503, "text/plain", "Busy\r\n"},
                                  });
}

const std::vector<DevicePersona>& Personas() {
    // Built on first use, which C++ makes thread-safe, and not changed afterwards; this is why
    // FindPersona can hand out pointers into it.
    static const std::vector<DevicePersona> personas = [] {
        std::vector<DevicePersona> all = {MakeMinimal()};
        for (DevicePersona& p : AxisPersonas()) all.push_back(std::move(p));
        return all;
    }();
    return personas;
}

}  // namespace

SimAnswer MakeAnswer(int status, const std::string& contentType, const std::string& body) {
    SimAnswer a;
    a.status = status;
    if (!contentType.empty()) a.headers.emplace_back("Content-Type", contentType);
    a.body = body;
    return a;
}

// Null columns become empty strings, so a row with a null method matches any method and one with a
// null content type gets no such header.
DevicePersona MakePersona(const std::string& name, const std::vector<RouteRow>& rows) {
    DevicePersona p;
    p.name = name;
    for (const RouteRow& r : rows)
        p.routes.push_back({r.method ? r.method : "", r.target ? r.target : "",
                            MakeAnswer(r.status, r.contentType ? r.contentType : "", r.body ? r.body : "")});
    return p;
}

const DevicePersona* FindPersona(const std::string& name) {
    // The comparison is exact and case-sensitive; if a name occurred twice, the earlier entry
    // would win.
    for (const DevicePersona& p : Personas())
        if (p.name == name) return &p;
    return nullptr;
}

std::vector<std::string> PersonaNames() {
    std::vector<std::string> names;
    for (const DevicePersona& p : Personas()) names.push_back(p.name);
    return names;
}

}  // namespace devicesim
