// Requests per second of CHttpClient::Get against the simulated device on 127.0.0.1, beside a bare
// libcurl easy-handle loop doing the same GET (separately and paired request by request), and with a
// new client (new connection) per request.
#include <chrono>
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

// The same GET on a bare libcurl easy handle, kept alive across requests; the baseline of the client.
class BareCurlGet {
public:
    BareCurlGet() : m_url("http://127.0.0.1:" + std::to_string(Device().Port()) + kPath), m_handle(curl_easy_init()) {
        m_text.reserve(256);
        curl_easy_setopt(m_handle, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &m_text);
    }
    ~BareCurlGet() { curl_easy_cleanup(m_handle); }
    BareCurlGet(const BareCurlGet&) = delete;
    BareCurlGet& operator=(const BareCurlGet&) = delete;

    bool Perform() {
        m_text.clear();
        return curl_easy_perform(m_handle) == CURLE_OK;
    }
    long Status() const {
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    const std::string& Text() const { return m_text; }

private:
    const std::string m_url;
    CURL* const m_handle;
    std::string m_text;
};

// TCP connections the device accepted per request: about 0 with reuse, 1 without.
void CountConnections(benchmark::State& state, uint64_t before) {
    state.counters["connections_per_request"] = benchmark::Counter(
        static_cast<double>(Device().Connections() - before) / static_cast<double>(state.iterations()));
}

void BM_HttpClientGetKeepAlive(benchmark::State& state) {
    const uint64_t before = Device().Connections();
    CHttpClient client("127.0.0.1", "", "", Device().Port());
    HttpClient::CStringBuffer sink(256);
    for (auto _ : state) {
        int32_t status = 0;
        if (!client.Get(kPath, &sink, &status) || status != 200) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(sink.m_text.data());
    }
    state.SetItemsProcessed(state.iterations());
    CountConnections(state, before);
}

void BM_BareCurlGetKeepAlive(benchmark::State& state) {
    const uint64_t before = Device().Connections();
    BareCurlGet bare;
    for (auto _ : state) {
        if (!bare.Perform()) state.SkipWithError("request failed");
        if (bare.Status() != 200) state.SkipWithError("bad status");
        benchmark::DoNotOptimize(bare.Text().data());
    }
    state.SetItemsProcessed(state.iterations());
    CountConnections(state, before);
}

void BM_HttpClientGetNewConnection(benchmark::State& state) {
    const uint64_t before = Device().Connections();
    HttpClient::CStringBuffer sink(256);
    for (auto _ : state) {
        CHttpClient client("127.0.0.1", "", "", Device().Port());
        int32_t status = 0;
        if (!client.Get(kPath, &sink, &status) || status != 200) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
    CountConnections(state, before);
}

// Both loops in one, request by request, so that load on the machine hits them alike; the counter
// throughput_ratio is the client's requests per second over the bare loop's.
void BM_PairedClientAndBareCurl(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    CHttpClient client("127.0.0.1", "", "", Device().Port());
    HttpClient::CStringBuffer sink(256);
    BareCurlGet bare;
    Clock::duration clientTime{};
    Clock::duration bareTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        int32_t status = 0;
        if (!client.Get(kPath, &sink, &status) || status != 200) state.SkipWithError("request failed");
        const auto t1 = Clock::now();
        if (!bare.Perform()) state.SkipWithError("request failed");
        const auto t2 = Clock::now();
        clientTime += t1 - t0;
        bareTime += t2 - t1;
    }
    const double clientNs = std::chrono::duration<double, std::nano>(clientTime).count();
    const double bareNs = std::chrono::duration<double, std::nano>(bareTime).count();
    const double n = static_cast<double>(state.iterations());
    state.counters["client_ns"] = benchmark::Counter(clientNs / n);
    state.counters["bare_ns"] = benchmark::Counter(bareNs / n);
    state.counters["throughput_ratio"] = benchmark::Counter(clientNs > 0 ? bareNs / clientNs : 0);
}

}  // namespace

BENCHMARK(BM_PairedClientAndBareCurl)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_HttpClientGetKeepAlive)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_BareCurlGetKeepAlive)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_HttpClientGetNewConnection)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();
