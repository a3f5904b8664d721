// Requests per second of CHttpClient::Get against the simulated device on 127.0.0.1, beside a bare
// libcurl easy-handle loop doing the same GET, and with a new client (new connection) per request.
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "CDeviceSim.h"
#include "CHttpClient.h"
#include "CStringBuffer.h"

namespace {

const char kPath[] = "/axis-cgi/param.cgi?action=list&group=Brand";
const char kBody[] = "root.Brand.Brand=AXIS\r\nroot.Brand.ProdNbr=M3045-V\r\nroot.Brand.ProdType=Network Camera\r\n";

devicesim::CDeviceSim& Device() {
    static devicesim::CDeviceSim* sim = [] {
        curl_global_init(CURL_GLOBAL_ALL);
        auto* s = new devicesim::CDeviceSim;  // lives for the process
        s->SetRoute("GET", "/axis-cgi/param.cgi", devicesim::MakeAnswer(200, "text/plain", kBody));
        if (!s->Start()) std::abort();
        return s;
    }();
    return *sim;
}

size_t Collect(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

void BM_HttpClientGetKeepAlive(benchmark::State& state) {
    CHttpClient client("127.0.0.1", "", "", Device().Port());
    HttpClient::CStringBuffer sink(256);
    for (auto _ : state) {
        int32_t status = 0;
        if (!client.Get(kPath, &sink, &status) || status != 200) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(sink.m_text.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareCurlGetKeepAlive(benchmark::State& state) {
    const std::string url = "http://127.0.0.1:" + std::to_string(Device().Port()) + kPath;
    CURL* handle = curl_easy_init();
    std::string text;
    text.reserve(256);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &text);
    for (auto _ : state) {
        text.clear();
        long status = 0;
        if (curl_easy_perform(handle) != CURLE_OK) state.SkipWithError("request failed");
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) state.SkipWithError("bad status");
        benchmark::DoNotOptimize(text.data());
    }
    curl_easy_cleanup(handle);
    state.SetItemsProcessed(state.iterations());
}

void BM_HttpClientGetNewConnection(benchmark::State& state) {
    HttpClient::CStringBuffer sink(256);
    for (auto _ : state) {
        CHttpClient client("127.0.0.1", "", "", Device().Port());
        int32_t status = 0;
        if (!client.Get(kPath, &sink, &status) || status != 200) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HttpClientGetKeepAlive)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_BareCurlGetKeepAlive)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_HttpClientGetNewConnection)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();
