// Runs the simulated device as a program for demos: serves one persona until interrupted.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include "CDeviceSim.h"

namespace {

// The only state shared with the signal handler, of the type that C and C++ allow a handler to
// write; the loop in main polls it.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage() {
    std::cerr << "usage: axis-devicesim [--port N] [--user U --password P [--auth basic|digest]]\n"
                 "                      [--cert FILE --key FILE] [--persona NAME] [--requests FILE]\n"
                 "--requests writes every request served (method, target, status) to FILE when stopped.\n"
                 "Listens on 127.0.0.1 only. Personas:";
    // Taken from the persona list itself, so the help text follows any change to it.
    for (const std::string& n : devicesim::PersonaNames()) std::cerr << ' ' << n;
    std::cerr << '\n';
}

}  // namespace

// Exit status: 2 for bad arguments, 1 when the server cannot start, 0 after a stop by signal.
int main(int argc, char** argv) {
    devicesim::SimOptions options;
    options.errorLog = true;
    std::string persona = "minimal";
    std::string requestLog;
    // Every option takes a value: the pair is consumed together.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        // Null when the last option has no partner, as in "--port" alone; that ends in the usage
        // text.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            Usage();
            return 2;
        }
        if (arg == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value, &end, 10);
            // strtol stops at the first character it cannot use, so "80x" leaves end at the x and
            // is refused. An empty value leaves end on the terminator and would pass as 0, hence
            // the separate test.
            if (*value == '\0' || *end != '\0' || port < 0 || port > 65535) {
                std::cerr << "axis-devicesim: bad port '" << value << "'\n";
                return 2;
            }
            options.port = static_cast<uint16_t>(port);
        } else if (arg == "--user") {
            options.user = value;
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--auth") {
            if (std::strcmp(value, "basic") == 0) {
                options.auth = devicesim::AuthMode::Basic;
            } else if (std::strcmp(value, "digest") == 0) {
                options.auth = devicesim::AuthMode::Digest;
            } else {
                Usage();
                return 2;
            }
        } else if (arg == "--cert") {
            options.certFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else if (arg == "--persona") {
            persona = value;
        } else if (arg == "--requests") {
            requestLog = value;
        } else {
            Usage();
            return 2;
        }
    }
    // Credentials without --auth mean digest. This waits until all options are read, so --auth may
    // come before or after --user.
    if (!options.user.empty() && options.auth == devicesim::AuthMode::None) options.auth = devicesim::AuthMode::Digest;
    const devicesim::DevicePersona* table = devicesim::FindPersona(persona);
    if (!table) {
        Usage();
        return 2;
    }
    // True when exactly one of the two is given; both or neither pass.
    if (options.certFile.empty() != options.keyFile.empty()) {
        std::cerr << "axis-devicesim: --cert and --key go together\n";
        return 2;
    }
    devicesim::CDeviceSim sim(options);
    sim.LoadPersona(*table);
    if (!sim.Start()) {
        std::cerr << "axis-devicesim: cannot listen (port in use, or unreadable TLS files)\n";
        return 1;
    }
    // The port comes from the running server, not from the options. std::endl flushes, so a script
    // reading this through a pipe gets the address while the program still runs.
    std::cout << (sim.IsHttps() ? "https" : "http") << "://127.0.0.1:" << sim.Port() << "/ persona " << persona
              << std::endl;
    // Until these handlers are installed, either signal ends the process by its default action,
    // without the request log or the summary.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop) usleep(200 * 1000);
    // Stop comes before the copy of the requests, so the log and the count below describe the
    // finished run and agree with each other.
    sim.Stop();
    const std::vector<devicesim::SimRequest> requests = sim.Requests();
    if (!requestLog.empty()) {
        std::ofstream out(requestLog);
        for (const devicesim::SimRequest& r : requests) out << r.method << ' ' << r.target << ' ' << r.status << '\n';
        // A log file that cannot be opened leaves the stream in a failed state; this only prints a
        // message, and the exit status stays 0.
        if (!out) std::cerr << "axis-devicesim: cannot write " << requestLog << "\n";
    }
    std::cout << requests.size() << " requests served" << std::endl;
    return 0;
}
