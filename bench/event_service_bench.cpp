// One whole event-service query (a new proxy and connection, the saved Digest answer, the recorded
// 31 KB topic set read and registered) against the simulated device on 127.0.0.1, beside a bare
// libcurl POST of the same request to the same route, kept alive with its own Digest state (and with a
// new connection per POST, for the share of the connection set-up). A third
// case asks a route that answers without a topic set, which isolates the SOAP exchange from the
// registration.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "AxisPersonas.h"
#include "CAxisModels.h"
#include "CDeviceSim.h"

namespace {

const char kServices[] = "/vapix/services";

devicesim::CDeviceSim& Device() {
    static devicesim::CDeviceSim* sim = [] {
        curl_global_init(CURL_GLOBAL_ALL);
        devicesim::SimOptions options;
        options.user = "root";
        options.password = "pass";
        options.auth = devicesim::AuthMode::Digest;
        auto* s = new devicesim::CDeviceSim(options);  // lives for the process
        s->LoadPersona(*devicesim::FindPersona(devicesim::persona::kCamera980));
        if (!s->Start()) std::abort();
        return s;
    }();
    return *sim;
}

// The request the query sends, as the device received it.
const devicesim::SimRequest& QueryRequest() {
    static const devicesim::SimRequest request = [] {
        CAxisGenericCamera camera(1, "root", "pass", Device().Port(), "127.0.0.1");
        Device().ClearLog();
        if (!camera.QueryEventInstances()) std::abort();
        return Device().Requests().back();
    }();
    return request;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_EventServiceQuery(benchmark::State& state) {
    CAxisGenericCamera camera(1, "root", "pass", Device().Port(), "127.0.0.1");
    if (!camera.QueryEventInstances() || !camera.EventService().DigestSaved()) {
        state.SkipWithError("no digest saved");
        return;
    }
    uint64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(camera.QueryEventInstances());
        if ((++n & 255) == 0) Device().ClearLog();  // the simulator's log would grow without end
    }
    if (!camera.EventService().DigestSaved()) state.SkipWithError("the digest was lost");
}

void BM_BareCurlPost(benchmark::State& state) {
    const devicesim::SimRequest& request = QueryRequest();
    const std::string url = "http://127.0.0.1:" + std::to_string(Device().Port()) + kServices;
    CURL* handle = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + request.Header("Content-Type")).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_USERPWD, "root:pass");
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
    // Argument 1: a new connection per POST, as every query opens one.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, state.range(0) != 0 ? 1L : 0L);
    for (auto _ : state) {
        if (curl_easy_perform(handle) != CURLE_OK) {
            state.SkipWithError("POST failed");
            break;
        }
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) state.SkipWithError("the POST was not answered with 200");
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
}

// The query's SOAP exchange alone: the same route answering without a topic set (the device's nonces
// hold for one path only, so the route stays and its answer changes).
void BM_EventServiceExchangeOnly(benchmark::State& state) {
    CAxisGenericCamera camera(1, "root", "pass", Device().Port(), "127.0.0.1");
    // Saved by a query of the full answer (an answer after a challenge without topics keeps nothing).
    (void)camera.QueryEventInstances();
    Device().SetRoute("POST", kServices,
                      devicesim::EventServiceAnswer(devicesim::EventServiceBody(devicesim::persona::kEventServiceNoTopics)));
    for (auto _ : state) benchmark::DoNotOptimize(camera.QueryEventInstances());
    if (!camera.EventService().DigestSaved()) state.SkipWithError("the digest was lost");
    Device().LoadPersona(*devicesim::FindPersona(devicesim::persona::kCamera980));
}

}  // namespace

BENCHMARK(BM_EventServiceQuery)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_EventServiceExchangeOnly)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_BareCurlPost)->Arg(0)->Arg(1)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();
